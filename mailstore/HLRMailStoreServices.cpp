/*
 * Builds an HMailApplication for the given application id in each call that has one, asks it for
 * the root or index objects, and turns them into report lines or hands them on. The report methods
 * append to the caller's vector and leave what is already there. They request their objects with
 * false, whereas GetMailTop passes on the caller's own flag.
 */
#include "mailstore/HLRMailStoreServices.h"

#include <vector>

#include "core/HValue.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemLogic.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"

namespace {

// A missing object counts as 0, so the report methods can pass on a lookup result without checking
// it.
int32_t IntProperty(HObject* object, const char* name)
{
    return object != nullptr ? object->GetProperty(name).GetInt() : 0;
}

int32_t CountOf(HObject* object)
{
    if (object == nullptr)
        return 0;
    // The collection face is preferred; the "Count" property serves only objects without one.
    if (HCollection* list = ToCollection(object))
        return list->GetCount();
    return object->GetProperty(MailProp::Count).GetInt();
}

std::vector<HObject*> Members(HObject* object) { return GetCollectionMembers(object); }

// The format must hold exactly two %d, the id first and the value second. The id is cast to match
// %d, so one above 2147483647 would print as negative.
void AddLine(std::vector<HString>& lines, const char* format, uint32_t id, int32_t value)
{
    HString line;
    line.Format(format, static_cast<int32_t>(id), value);
    lines.push_back(line);
}

}  // namespace

HObject* HLRMailStoreServices::GetMailTop(HLRSystem& system, uint32_t aid, bool write)
{
    HMailApplication mailApp(aid, system);
    return mailApp.GetMailTop(write);
}

void HLRMailStoreServices::VisitWorkSpaceFiles(HLRSystem& system, HObject* workspace)
{
    if (workspace == nullptr)
        return;
    const uint32_t wid = workspace->GetOID();
    // Members returns a vector of its own, so the loop runs over a list taken before the first
    // file is opened.
    for (HObject* mail : Members(workspace->GetObject("Mails")))
        OpenCloseMailFiles(system, wid, mail->GetOID(), GetMailDBGroup(system));
}

void HLRMailStoreServices::AppendDataLines(HLRSystem& system, uint32_t aid, std::vector<HString>& lines)
{
    HMailApplication mailApp(aid, system);
    HObject* index = mailApp.GetMailIndexTop(false);
    AddLine(lines, "Mail%d Received DB Count: %d", aid, IntProperty(index, "ReceivedDBID"));
    AddLine(lines, "Mail%d Received Data Count: %d", aid, CountOf(mailApp.GetReceivedMap(false)));
    AddLine(lines, "Mail%d Sent DB Count: %d", aid, IntProperty(index, "SentDBID"));
    AddLine(lines, "Mail%d Sent Data Count: %d", aid, CountOf(mailApp.GetSentMap(false)));
    AddLine(lines, "Mail%d Draft Data Count: %d", aid, CountOf(mailApp.GetDraftsMap(false)));
}

void HLRMailStoreServices::AppendCustomerLines(HLRSystem& system, uint32_t aid, std::vector<HString>& lines)
{
    HMailApplication mailApp(aid, system);
    AddLine(lines, "Mail%d Customer Temp DB Count: %d", aid, IntProperty(mailApp.GetMailCustomerIndexTop(false), "DBID"));
    AddLine(lines, "Mail%d Customer Temp Data Count: %d", aid, CountOf(mailApp.GetMailCustomerIndex(false)));
}

void HLRMailStoreServices::AppendAccountLines(HLRSystem& system, uint32_t aid, std::vector<HString>& lines)
{
    HMailApplication mailApp(aid, system);
    for (HObject* account : Members(GetAccountList(mailApp.GetMailTop(false)))) {
        HString line;
        // YES or NO is part of the chosen format, which leaves the account's id as its one
        // argument: account 3 with "Leave" 0 gives "Account(3) - Leave : NO".
        line.Format(IntProperty(account, "Leave") != 0 ? "Account(%d) - Leave : YES" : "Account(%d) - Leave : NO",
                    static_cast<int32_t>(account->GetOID()));
        lines.push_back(line);
    }
}

bool HLRMailStoreServices::MakeMailToQuery(HLRSystem& system, uint32_t aid, const char* extra, HString& query)
{
    HMailApplication mailApp(aid, system);
    return mailApp.MakeMailToQuery(extra, query);
}

HLRMailStore& GetMailStore()
{
    // Made on the first call and shared by all later ones; the caller gets a reference and must
    // not delete it.
    static HLRMailStoreServices s_store;
    return s_store;
}
