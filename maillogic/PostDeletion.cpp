/*
 * Deletes bulk-mail cards with what hangs on them: attached files, the entries in customer
 * histories and the row in the time index. The functions for a period or for all cards lead to
 * DeletePostsInSpan, which takes the oldest row again and again and passes it to DeletePostCard.
 * The loop moves on because that call removes the row from the index. Files and histories go
 * first, as both are found through the card. An answer of 1 means that a limit ended the call, and
 * 0 that no further card was found in the span.
 */
#include "maillogic/PostDeletion.h"

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "app/ArchiveMove.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HString.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "system/HServerFileAction.h"
#include "system/SystemAccess.h"
#include "platform/PlatformFault.h"

namespace {

// A deletion request works about this long; the caller calls again.
constexpr int32_t kDeletionSeconds = 10;

int32_t DeletionsPerCall()
{
    const int32_t limit = platform::FaultSetting("post.deletions-per-call", 0);
    return limit > 0 ? limit : kPostDeletionsPerCall;
}

// The time stamp of the day's midnight, empty when it has none.
HValue MidnightOf(const HDate& day)
{
    HValue out;
    const int32_t seconds = HDateTime(day, HTime(0, 0, 0, 0)).GetTimeStamp();
    // -1 counts as no time stamp; out then stays empty, which DeletePostsInSpan reads as no bound
    // on that side.
    if (seconds != -1)
        out.SetTimeStamp(seconds);
    return out;
}

bool HasArchive(const char* archive) { return archive != nullptr && *archive != '\0'; }

// Moves one attached file into the archive at once.
void ArchivePostFile(uint32_t wid, const char* dir, uint32_t fileId, const char* archive)
{
    HString source;
    if (!BuildFilePath(source, dir, int32_t(fileId), 0) || !IsFile(source.GetText()))
        return;
    HString targetDir;
    targetDir.Format("%s/ws%u/post", archive, wid);
    HString name;
    name.Format("%u", fileId);
    MoveFileIntoArchive(source, targetDir, name.GetText(), "Post file");
}

void RemoveCardFiles(uint32_t wid, HObject* card, const char* archive)
{
    HString dir;
    dir.Format("ws%u/%s", wid, "post");
    if (HasArchive(archive) && !IsDirectory(archive))
        CreateDirectories(archive, true);
    for (HObject* file : GetCollectionMembers(card->GetObject("Files"))) {
        if (HasArchive(archive))
            ArchivePostFile(wid, dir.GetText(), file->GetOID(), archive);
        else
            RemoveFileEntry(dir.GetText(), int32_t(file->GetOID()), 0);
    }
}

// Takes the sent card's targets out and their entries out of the
// histories they were added to when the card was sent.
void RemoveSentTargets(uint32_t wid, HObject* card)
{
    HPostOwnerGroups customers;
    HPostOwnerGroups temporaries;
    HObject* targetsObject = card->GetObject("Targets");
    HCollection* targets = ToCollection(targetsObject);
    // The loop walks a list of members taken beforehand, so RemoveOID can take targets out on the
    // way.
    for (HObject* target : GetCollectionMembers(targetsObject)) {
        const uint32_t cid = target->GetProperty(MailLogicProp::CID).GetDWord();
        if (cid == 0) {
            const uint32_t ctid = target->GetProperty(MailLogicProp::CTID).GetDWord();
            if (ctid != 0)
                temporaries[target->GetProperty(MailLogicProp::TDBID).GetDWord()].push_back(ctid);
        } else {
            customers[target->GetProperty(MailLogicProp::DBID).GetDWord()].push_back(cid);
            if (HObject* person = FindCustomerCard(wid, false, cid)) {
                // A customer's company holds an entry for each of its people reached: three
                // targets from company 9 put 9 into the group three times, and three entries go.
                const int32_t companyId = person->GetProperty(MailLogicProp::CompanyID).GetInt();
                if (companyId > 0)
                    if (HObject* company = FindCustomerCard(wid, false, uint32_t(companyId)))
                        customers[company->GetProperty(MailLogicProp::DBID).GetDWord()].push_back(uint32_t(companyId));
            }
        }
        if (targets != nullptr)
            targets->RemoveOID(target->GetOID());
    }
    CloseCustomerIndexDatabase(wid);
    RemovePostCardHistories(wid, card, customers);
    RemovePostCardTempHistories(wid, card, temporaries);
}

}  // namespace


void RemovePostCardHistories(uint32_t wid, HObject* card, const HPostOwnerGroups& groups)
{
    const uint32_t pcid = card->GetOID();
    // An entry is matched by card id and time stamp, so the card must still carry the stamp it was
    // sent with.
    const int32_t stamp = card->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
    for (const auto& [m, cids] : groups)
        for (uint32_t cid : cids)
            if (HObject* owner = GetPostCustomer(wid, cid, m, false, true))
                RemoveCustomerHistory(owner, pcid, stamp);
}

void RemovePostCardTempHistories(uint32_t wid, HObject* card, const HPostOwnerGroups& groups)
{
    const uint32_t pcid = card->GetOID();
    const int32_t stamp = card->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
    for (const auto& [m, ctids] : groups)
        for (uint32_t ctid : ctids)
            if (HObject* owner = GetPostTempCustomer(wid, ctid, m, false, true, nullptr))
                RemoveCustomerHistory(owner, pcid, stamp);
}

void DeletePostCard(uint32_t wid, uint32_t pcid, const char* archive)
{
    HCollection* cards = ToCollection(GetPostCards(wid, true));
    HObject* card = GetPostCard(wid, pcid, true);
    if (card == nullptr || cards == nullptr)
        return;
    // Tested before anything is changed, so a refused card keeps its files, targets and histories.
    if (IsPostCardSending(wid, card))
        throw HLRException(LrError::PostDeleteWhileSending, __FILE__, __LINE__);
    RemoveCardFiles(wid, card, archive);
    if (card->GetProperty(MailLogicProp::Sent).GetInt() != 0)
        RemoveSentTargets(wid, card);
    // The histories may have closed the post file: the card is looked up
    // again before it goes.
    GetPostCards(wid, true);
    card = GetPostCard(wid, pcid, true);
    if (card == nullptr)
        return;
    // Cards can share a time stamp, so the entry is named by stamp and id together. Left in the
    // index, it would come up again as the first row in DeletePostsInSpan.
    if (HMap* index = ToMap(GetPostIndex(wid, true)); index != nullptr && !card->GetProperty(MailLogicProp::TimeStamp).IsEmpty())
        index->Remove(card->GetProperty(MailLogicProp::TimeStamp), pcid);
    // The collection is fetched again because the one in cards may date from before the post file
    // was closed.
    ToCollection(GetPostCards(wid, true))->RemoveOID(pcid);
}

int DeletePostsInSpan(uint32_t wid, const HValue& begin, const HValue& end, const char* archive)
{
    const int32_t deadline = GetCurrentTimeStamp() + kDeletionSeconds;
    HValue one;
    one.SetInt(1);
    for (int32_t deleted = 0;;) {
        HObject* index = GetPostIndex(wid, true);
        index->SetProperty(MailLogicProp::Reverse, HValue().SetInt(0));
        HObject* rows = index->GetObject("RowSet");
        if (rows == nullptr)
            return 0;
        rows->SetProperty(MailLogicProp::Rows, one);
        if (!begin.IsEmpty())
            rows->SetProperty(MailLogicProp::Head, begin);
        HIterator* it = ToCollection(rows)->GetIterator();
        HObject* row = it != nullptr && it->HasNext() ? it->GetNext() : nullptr;
        if (row == nullptr)
            return 0;
        // Rows come in rising time order, so the first one at or past end finishes the span: with
        // end 1000 a card stamped 999 goes and one stamped 1000 stays.
        if (!end.IsEmpty() && end.GetTimeStampRef() <= row->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef())
            return 0;
        DeletePostCard(wid, row->GetOID(), archive);
        // Tested after a deletion, so the limits cannot end a call before its first card. If the
        // limit falls on the last card the answer is still 1, and the next call answers 0.
        if (++deleted >= DeletionsPerCall() || GetCurrentTimeStamp() >= deadline)
            return 1;
    }
}

int DeleteAllPostCards(uint32_t wid, const char* archive)
{
    if (DeletePostsInSpan(wid, HValue(), HValue(), archive) == 1)
        return 1;
    // CreatePostCard adds 1 to Count, so an emptied Count gives number 1. The early return above
    // skips this while cards may remain, whose numbers must not be given out twice.
    OpenPostFile(wid, true)->SetProperty(MailLogicProp::Count, HValue::GetEmptyValue());
    return 0;
}

int DeleteAllPosts(uint32_t wid, const HDate& begin, const HDate& end, const char* archive)
{
    CheckDateRange(begin, end);
    HValue head;
    if (begin.IsValidMonth() && begin.IsValid())
        head = MidnightOf(begin);
    HValue stop;
    if (end.IsValidMonth() && end.IsValid()) {
        // The end day counts in full: for 5 March stop is midnight of 6 March, so a card of 5
        // March 23:59 is still deleted.
        HDate next = end;
        next.NextDay();
        stop = MidnightOf(next);
    }
    return DeletePostsInSpan(wid, head, stop, archive);
}
