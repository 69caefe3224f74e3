/*
 * Connects the view code's abstract data source to the mail, form, customer and bulk-mail stores.
 * Record lookups run through Quietly, so a store failure reads as a record not found, while the
 * history collectors and the subject translation let exceptions through. The close methods let the
 * caller give files back once it has finished with their records. The class has no data members,
 * and one shared instance serves all callers.
 */
#include "maillogic/ViewSources.h"

#include <algorithm>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "forms/FormDatabase.h"
#include "app/HLRHistoryList.h"
#include "app/HLRViewIndex.h"
#include "core/HException.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemLogic.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostTranslation.h"

namespace {

// A lookup whose file is missing or does not open finds nothing: the row
// stays unread and the walk goes on.
template <class F>
HObject* Quietly(F lookup)
{
    // Only HServerException and types derived from it become null; any other exception still
    // reaches the caller.
    try {
        return lookup();
    } catch (const HServerException&) {
        return nullptr;
    }
}

class StoreViewSources : public HLRViewSources {
public:
    // The interface passes the file number before the mail id, but the store functions take the id
    // first. Both are uint32_t, so the compiler would not notice a swap; FindCustomer reorders its
    // arguments in the same way.
    HObject* FindMail(uint32_t aid, bool received, uint32_t dbid, uint32_t mid) override
    {
        HMailApplication mailApp(aid);
        return Quietly([&] {
            return received ? mailApp.FindReceivedMailData(mid, dbid, false)
                            : mailApp.FindSentMailData(mid, dbid, false);
        });
    }
    HObject* FindMailIndexRecord(uint32_t aid, uint32_t mid) override
    {
        HMailApplication mailApp(aid);
        return Quietly([&] { return mailApp.GetMail(mid, false); });
    }
    HObject* FindFormDocument(uint32_t aid, uint32_t dbid, uint32_t rid) override
    {
        return Quietly([&] { return PeekFormDocument(aid, dbid, rid, false); });
    }
    HObject* FindCustomer(uint32_t wid, uint32_t dbid, uint32_t cid) override
    {
        return Quietly([&] { return PeekCustomerData(wid, cid, dbid, false); });
    }
    HObject* FindCustomerCard(uint32_t wid, uint32_t cid) override
    {
        return Quietly([&] { return PeekCustomerCard(wid, false, cid); });
    }
    HObject* FindPostCard(uint32_t wid, uint32_t pcid) override
    {
        return Quietly([&] { return GetPostCard(wid, pcid, false); });
    }
    // Both card and target must be non-null. The card is fetched again by its object id, for
    // reading only, and the subject is neither wrapped nor HTML-escaped. As GetPostTranslation
    // returns 1 whenever it returns, a failure arrives as an exception and not as false.
    bool TranslatePostSubject(uint32_t wid, HObject* card, HObject* target, HString& out) override
    {
        const HString subject = card->GetProperty(MailLogicProp::Subject).GetText();
        return GetPostTranslation(wid, subject, card->GetOID(), target->GetOID(), true, out, false, false) != 0;
    }

    void CloseMailData(uint32_t aid, const char* type, uint32_t dbid) override
    {
        HMailApplication mailApp(aid);
        mailApp.CloseMailDataDatabase(type, dbid);
    }
    void CloseMailIndex(uint32_t aid) override
    {
        HMailApplication mailApp(aid);
        mailApp.CloseMailIndexDatabase();
    }
    void CloseFormData(uint32_t aid, uint32_t dbid) override { CloseFormDataFile(aid, dbid); }
    // A file the request has written stays open for the commit.
    void CloseCustomerData(uint32_t wid, uint32_t dbid) override { ReleaseCustomerDataFile(wid, dbid); }
    void CloseCustomerCards(uint32_t wid) override { CloseCustomerDBFile(wid, "cindex"); }
    void ClosePost(uint32_t wid) override { ClosePostFile(wid); }

    int32_t CollectCustomerMailHistory(uint32_t aid, uint32_t cid, uint32_t cdbid, HLRHistoryList& list) override
    {
        return ListCustomerMailHistory(aid, cid, cdbid, list);
    }
    int32_t CollectFormHistory(uint32_t aid, uint32_t cid, uint32_t cdbid, HLRHistoryList& list) override
    {
        // The leading :: is needed: without it the name would find this member, which takes the
        // same arguments and would call itself without end.
        return ::CollectFormHistory(aid, cid, cdbid, list);
    }
    int32_t CollectPostHistory(uint32_t wid, uint32_t cid, uint32_t cdbid, HLRHistoryList& list) override
    {
        // A negative result is reported as 0, so -1 becomes 0 while 25 stays 25. The lookup by
        // address below does the same.
        return std::max(0, ReadPostHistoryPage(wid, cid, cdbid, list));
    }
    int32_t CollectTempCustomerMailHistory(uint32_t aid, uint32_t ctid, uint32_t tdbid, HLRHistoryList& list) override
    {
        return ListTempCustomerMailHistory(aid, ctid, tdbid, list);
    }
    int32_t CollectTempCustomerMailHistoryByAddress(uint32_t aid, const char* address, HLRHistoryList& list) override
    {
        return ListTempCustomerMailHistoryByMail(aid, address, list);
    }
    int32_t CollectPostHistoryByAddress(uint32_t wid, const char* address, HLRHistoryList& list) override
    {
        return std::max(0, ReadPostTempHistoryPageByMail(wid, address, list));
    }
    // When nothing is found, address keeps its old value. The file is not closed here;
    // CloseTempCustomer does that as a separate call.
    bool FindTempCustomerAddress(uint32_t aid, uint32_t ctid, uint32_t tdbid, HString& address) override
    {
        HObject* entry = Quietly([&] { return FindTempCustomerMailEntry(aid, ctid, tdbid); });
        if (entry == nullptr)
            return false;
        address = entry->GetProperty(MailLogicProp::Mail).GetText();
        return true;
    }
    void CloseTempCustomer(uint32_t aid, uint32_t tdbid) override
    {
        HMailApplication mailApp(aid);
        mailApp.CloseMailTempCustomerMap(tdbid);
    }
    bool FindPostTempCustomerAddress(uint32_t wid, uint32_t ctid, uint32_t tdbid, HString& address) override
    {
        HObject* entry = Quietly([&] { return GetPostTempCustomer(wid, ctid, tdbid, false, false, nullptr); });
        if (entry != nullptr)
            address = entry->GetProperty(MailLogicProp::Mail).GetText();
        // Closes the file whether or not an entry was found. The address has to be read before
        // this point; afterwards entry is only compared with null, not dereferenced.
        ClosePostTempCustomerFile(wid, tdbid);
        return entry != nullptr;
    }
};

}  // namespace

HLRViewSources& GetStoreViewSources()
{
    // Built on the first call and kept until the program ends, so callers must not delete it. A
    // data member added to the class would be shared by all of them.
    static StoreViewSources sources;
    return sources;
}
