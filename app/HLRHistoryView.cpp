// The history view: one page of a customer's histories over every mail and
// form application of the workspace and its bulk mail, newest first.

#include "app/HLRApplication.h"
#include "app/HLRInner.h"
#include "app/HLRHistoryList.h"
#include "app/HLRViewIndex.h"
#include "app/HLRWorkSpace.h"
#include "app/PropertyNames.h"
#include "objdb/HArgs.h"

namespace {

bool Contains(const std::vector<uint32_t>& ids, int32_t id)
{
    // Ids are compared as signed numbers because the scope is signed; negative scopes carry a
    // meaning of their own and are not looked up here.
    for (uint32_t one : ids)
        if (static_cast<int32_t>(one) == id)
            return true;
    return false;
}

// The workspace has bulk mail and it is not switched off for the user.
bool HasPost(HLRWorkSpace* workspace)
{
    auto* post = dynamic_cast<HLRApplication*>(workspace->GetObject("Post"));
    return post != nullptr && post->m_id != 0 && post->GetProperty(AppProp::Disable).GetInt() == 0;
}

// One listing of histories, started with the count at 0: the files it
// reads stay open while it lives (as ReadNodes); not ready (nothing to list,
// the rows stay) without the user's view of the workspace or without stores.
struct HistoryListing {
    // While this lives, HLRInner::Close leaves alone the files that were already open on
    // construction; files opened later get higher serials and close as usual. As the first member
    // it is destroyed last, after the list.
    HLRInner::KeepOpenScope keep;
    HLRHistoryList list;
    HLRWorkSpace* workspace = nullptr;
    HLRViewSources* sources = nullptr;
    std::vector<uint32_t> mails;
    bool ready = false;

    HistoryListing(HLRViewIndex& index, int32_t limit, const HValue& key, uint32_t startAid, uint32_t startId)
        : list(limit, key, startAid, startId)
    {
        // Reset before the checks below, so a listing that never becomes ready still leaves the
        // count at 0.
        index.m_historyCount = 0;
        workspace = index.GetWorkSpace();
        sources = GetViewSources();
        if (workspace == nullptr || sources == nullptr)
            return;
        mails = GetCollectionMemberIds(workspace->GetObject("Mails"));
        ready = true;
    }
};

const HValue& Argument(HArgs& arguments, int index)
{
    // Trailing arguments may be left out: a missing start key reads as empty, which starts the
    // page at the newest entry.
    return index < arguments.GetCount() ? arguments.GetAt(index) : HValue::GetEmptyValue();
}

}  // namespace

// A scope above 0 names one mail or form application, 0 takes in everything and -1 bulk mail
// alone. The collectors file into one shared list, which merges their entries by order, while
// m_historyCount adds up what they return and is therefore not bound by the list's size. A scope
// that matches nothing still rebuilds the rows, as an empty page.
void HLRViewIndex::CollectHistory(uint32_t cid, uint32_t cdbid, int32_t scope, int32_t limit, const HValue& key,
                                  uint32_t startAid, uint32_t startId)
{
    HistoryListing listing(*this, limit, key, startAid, startId);
    if (!listing.ready)
        return;
    const std::vector<uint32_t> forms = GetCollectionMemberIds(listing.workspace->GetObject("Forms"));
    if (scope > 0) {
        if (Contains(listing.mails, scope))
            m_historyCount += listing.sources->CollectCustomerMailHistory(static_cast<uint32_t>(scope), cid, cdbid, listing.list);
        if (Contains(forms, scope))
            m_historyCount += listing.sources->CollectFormHistory(static_cast<uint32_t>(scope), cid, cdbid, listing.list);
    } else if (scope == 0) {
        for (uint32_t aid : listing.mails)
            m_historyCount += listing.sources->CollectCustomerMailHistory(aid, cid, cdbid, listing.list);
        for (uint32_t aid : forms)
            m_historyCount += listing.sources->CollectFormHistory(aid, cid, cdbid, listing.list);
    }
    if ((scope == -1 || scope == 0) && HasPost(listing.workspace))
        m_historyCount += listing.sources->CollectPostHistory(m_wid, cid, cdbid, listing.list);
    BuildHistoryNodes(listing.list);
}

void HLRViewIndex::SetHistoryView(HArgs& arguments)
{
    // The customer's two ids, the scope and the limit are required; with fewer arguments the rows
    // and the count stay as they were.
    if (arguments.GetCount() < 4)
        return;
    CollectHistory(Argument(arguments, 0).GetDWord(), Argument(arguments, 1).GetDWord(), Argument(arguments, 2).GetInt(),
                   Argument(arguments, 3).GetInt(), Argument(arguments, 4), Argument(arguments, 5).GetDWord(),
                   Argument(arguments, 6).GetDWord());
}

// Lists the history of a temporary customer, who is known by id only in the application aid, or in
// bulk mail when aid is -1. The address found there is what links the customer to the other mail
// applications and to bulk mail. Without an address the method returns before BuildHistoryNodes,
// so the old rows stay although the count is already 0. Form applications are not consulted.
void HLRViewIndex::CollectTempHistory(int32_t aid, uint32_t ctid, uint32_t tdbid, int32_t scope, int32_t limit,
                                      const HValue& key, uint32_t startAid, uint32_t startId)
{
    HistoryListing listing(*this, limit, key, startAid, startId);
    if (!listing.ready)
        return;
    const bool post = HasPost(listing.workspace);
    HString address;
    if (aid == -1) {
        if (!post || !listing.sources->FindPostTempCustomerAddress(m_wid, ctid, tdbid, address))
            return;
    } else if (!listing.sources->FindTempCustomerAddress(static_cast<uint32_t>(aid), ctid, tdbid, address) ||
               address.IsEmpty()) {
        // The failed lookup also ends with CloseTempCustomer, just as the successful path does
        // after collecting.
        listing.sources->CloseTempCustomer(static_cast<uint32_t>(aid), tdbid);
        return;
    }
    if (address.IsEmpty())
        return;
    // The customer's own application is read by id first, and its temporary customer closed before
    // other applications are searched by address. With aid -1 this whole block is skipped, leaving
    // only bulk mail.
    if (aid != -1) {
        if (scope == 0 || scope == aid)
            m_historyCount += listing.sources->CollectTempCustomerMailHistory(static_cast<uint32_t>(aid), ctid, tdbid, listing.list);
        listing.sources->CloseTempCustomer(static_cast<uint32_t>(aid), tdbid);
        if (scope > 0 && scope != aid) {
            if (Contains(listing.mails, scope))
                m_historyCount += listing.sources->CollectTempCustomerMailHistoryByAddress(static_cast<uint32_t>(scope),
                                                                                   address.GetText(), listing.list);
        } else if (scope == 0) {
            // The own application was already collected by id; searching it again by address could
            // add the same entries to m_historyCount twice.
            for (uint32_t other : listing.mails)
                if (static_cast<int32_t>(other) != aid)
                    m_historyCount += listing.sources->CollectTempCustomerMailHistoryByAddress(other, address.GetText(), listing.list);
        }
    }
    if (post && (scope == -1 || scope == 0))
        m_historyCount += listing.sources->CollectPostHistoryByAddress(m_wid, address.GetText(), listing.list);
    BuildHistoryNodes(listing.list);
}

void HLRViewIndex::SetTempHistoryView(HArgs& arguments)
{
    if (arguments.GetCount() < 5)
        return;
    CollectTempHistory(Argument(arguments, 0).GetInt(), Argument(arguments, 1).GetDWord(),
                       Argument(arguments, 2).GetDWord(), Argument(arguments, 3).GetInt(),
                       Argument(arguments, 4).GetInt(), Argument(arguments, 5), Argument(arguments, 6).GetDWord(),
                       Argument(arguments, 7).GetDWord());
}

// Turns the collected window into the rows of one page and the starts of its neighbours. With
// limit 2, start 70 and entries 90, 80, 70, 60, 50, two lie before the start: the rows are 70 and
// 60, the previous page starts at 90 and the next at 50.
void HLRViewIndex::BuildHistoryNodes(HLRHistoryList& list)
{
    DropNodes();
    const int32_t count = static_cast<int32_t>(list.GetCount());
    const int32_t before = list.GetBefore();
    const int32_t limit = list.GetLimit();
    const HLRHistoryItem* first = list.GetHead();
    // The list keeps at most limit entries before the start, so its head is where the previous
    // page begins, or the newest entry when fewer are left. An empty key means there is no
    // previous page.
    if (before > 0 && first != nullptr) {
        m_prev = first->key;
        m_paid = first->aid;
        m_pid = first->id;
    } else {
        m_prev = HValue::GetEmptyValue();
        m_paid = 0;
        m_pid = 0;
    }
    // More than limit entries from the start on means that the extra one was kept; it is not shown
    // but opens the next page.
    if (count - before > limit) {
        HPosition lastPos = list.FindIndex(count - 1);
        const HLRHistoryItem* last = list.GetNext(lastPos);
        m_next = last->key;
        m_naid = last->aid;
        m_nid = last->id;
    } else {
        m_next = HValue::GetEmptyValue();
        m_naid = 0;
        m_nid = 0;
    }
    // The first m_before entries belong to the previous page and are skipped.
    HPosition pos = list.FindIndex(before > 0 ? before : 0);
    for (int32_t shown = 0; pos != nullptr && shown < limit; ++shown) {
        const HLRHistoryItem* entry = list.GetNext(pos);
        HLRViewNode* node = AddNode();
        // The signed cast turns bulk mail's 0xFFFFFFFF into -1, the same number the scope and aid
        // arguments use for it.
        node->SetReference(static_cast<int32_t>(entry->aid), entry->oid, entry->dbid, entry->type.GetText());
        node->SetKey(entry->key);
    }
}
