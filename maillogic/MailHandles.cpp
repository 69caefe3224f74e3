// Edit handles, status, assignee, confirmer, folder and warning changes of
// mails, with the work lists kept in step.

#include "maillogic/MailHandles.h"

#include <cstdlib>
#include <vector>

#include "app/HLRSystem.h"
#include "app/HLRViewIndex.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/MailComments.h"
#include "maillogic/MailKeys.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HNamedItems.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

// Without a login the user counts as 0. CheckRecordHandle compares only holders other than 0 with
// it, so such a caller never passes for the holder of a mail.
uint32_t CurrentUID(HGeneralSystem& system) { return system.IsLoggedIn() ? system.GetCurrentUID() : 0; }

// Takes a work record out of the named list. An object that is no target is left alone.
void Unlink(HObject* work, const char* name)
{
    if (HTarget* target = ToTarget(work); target != nullptr)
        target->UnlinkRelation(name);
}

int32_t WorkTimeStamp(HObject* work) { return work->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef(); }

bool IsType(HObject* work, const char* type) { return work->GetProperty(MailLogicProp::Type).GetText().CompareNoCase(type) == 0; }

// The presence of "DeleteTime" decides, not its value.
bool InTrash(HObject* record) { return !record->GetProperty(MailLogicProp::DeleteTime).IsEmpty(); }

// The mail record of a work record's type, or null.
HObject* RecordOf(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const HString& type, bool write)
{
    HMailApplication mailApp(aid, system);
    if (type.CompareNoCase("Received") == 0)
        return mailApp.FindReceivedMailData(mid, dbid, write);
    // Drafts and sent mails share one lookup; only received mails have their own.
    if (type.CompareNoCase("Sent") == 0 || type.CompareNoCase("Draft") == 0)
        return mailApp.FindSentMailData(mid, dbid, write);
    return nullptr;
}

// Accepts the same three names that RecordOf resolves, in any letter case. A null type is no mail
// type, so ChangeMailProperties can build a string from type after this test.
bool IsMailType(const char* type)
{
    const HString t(type != nullptr ? type : "");
    return t.CompareNoCase("Received") == 0 || t.CompareNoCase("Sent") == 0 || t.CompareNoCase("Draft") == 0;
}

// Gives a reference to the value inside the argument list, or to the shared empty value when the
// list or the name is missing. A caller that keeps the reference must leave the list unchanged
// meanwhile.
const HValue& Argument(HProperties* arguments, const char* name)
{
    HProperty* item = arguments != nullptr ? arguments->Find(name, nullptr) : nullptr;
    return item != nullptr ? item->value : HValue::GetEmptyValue();
}

// The text "0" is not blank. For the group changes this separates "UID" given as 0, which sets the
// assignee to 0, from a missing or empty "UID", which keeps the present one.
bool IsBlank(const HValue& value) { return value.IsEmpty() || value.GetText().GetLength() == 0; }

// Custom item values live in a map below the record, from item id to a vector of values. Map and
// vector are created on first use, so the result can be written at once. With empty set, a vector
// that already exists loses its values; a new one has none to lose.
HObject* ItemValues(HObject* record, uint32_t itemId, bool empty)
{
    HObject* map = GetChildObject(record, "Items", kInterfaceMap, "DWordMap");
    HObject* values = ToMap(map)->Find(IntKey(itemId));
    if (values == nullptr) {
        values = CreateStoredObject("Items", record);
        ToMap(map)->Insert(IntKey(itemId), values);
    } else if (empty) {
        ToVector(values)->RemoveAll();
    }
    return values;
}

// Compares whole texts with Compare, not CompareNoCase as the type tests do, and gives the index
// of the first match or -1.
int FindValue(HVector* list, const HString& text)
{
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetAt(i).GetText().Compare(text.GetText()) == 0)
            return i;
    return -1;
}

template <class F>
void ForEachItem(HLRSystem& system, uint32_t aid, F&& f)
{
    HMailApplication mailApp(aid, system);
    HCollection* items = ToCollection(mailApp.GetMailItemList(false));
    if (items == nullptr)
        return;
    HIterator* it = items->GetIterator();
    // Ids and flags are gathered before the first call of f, so the iterator is finished by the
    // time f changes stored objects.
    std::vector<std::pair<uint32_t, bool>> list;
    while (it != nullptr && it->HasNext())
        if (HObject* item = it->GetNext(); item != nullptr)
            list.emplace_back(item->GetOID(), item->GetProperty(MailLogicProp::Multiple).GetInt() != 0);
    for (auto& [id, multiple] : list)
        f(id, multiple);
}

// Every argument whose name, read as a number, is id.
template <class F>
void ForEachArgumentOf(HProperties* arguments, uint32_t id, F&& f)
{
    if (arguments == nullptr)
        return;
    for (HPosition pos = arguments->GetHeadPosition(); pos;) {
        const HProperty* argument = arguments->GetNext(pos);
        // atoi reads names such as "Status" as 0, and the test of id against 0 keeps those from
        // matching. It also stops at the first character that is no digit, so "12" and "12x" both
        // belong to item 12.
        if (argument != nullptr && std::atoi(argument->name.GetText()) == static_cast<int>(id) && id != 0)
            f(argument->value);
    }
}

HString Decimal(uint32_t id)
{
    HString s;
    s.Format("%u", id);
    return s;
}

}  // namespace

// ---- edit handle -----------------------------------------------------------------------------

uint32_t CheckRecordHandle(HGeneralSystem& system, HObject* record, bool required)
{
    const HValue& holder = record->GetProperty(MailLogicProp::ModifyUID);
    const uint32_t h = holder.IsEmpty() ? 0 : holder.GetDWord();
    if (h != 0) {
        // A holder who no longer exists as a user counts as none. The return comes before the test
        // of required, so no MailNotHeld is raised for such a mail.
        if (!ExistUser(h))
            return 0;
        if (h == CurrentUID(system))
            return h;
        throw HLRException(LrError::MailHeldByOther, __FILE__, __LINE__);
    }
    if (required)
        throw HLRException(LrError::MailNotHeld, __FILE__, __LINE__);
    return 0;
}

void ClearRecordHandle(HGeneralSystem& system, HObject* record, bool onlyOwn)
{
    // With onlyOwn a foreign or missing handle is left as it is, without an error. Otherwise the
    // handle goes whoever holds it.
    if (onlyOwn) {
        const HValue& holder = record->GetProperty(MailLogicProp::ModifyUID);
        if (holder.IsEmpty() || holder.GetDWord() != CurrentUID(system))
            return;
    }
    // Holder and time are set together in SetMailHandle and must go together.
    record->RemoveProperty(MailLogicProp::ModifyUID);
    record->RemoveProperty(MailLogicProp::MTime);
}

// The strict form of release: where ClearRecordHandle with onlyOwn returns silently, this throws
// for a mail that is not held or is held by another. Ownership is settled by then, so the clearing
// itself needs no further test.
void ReleaseOwnHandle(HGeneralSystem& system, HObject* record)
{
    const HValue& holder = record->GetProperty(MailLogicProp::ModifyUID);
    if (holder.IsEmpty() || holder.GetDWord() == 0)
        throw HLRException(LrError::MailNotHeld, __FILE__, __LINE__);
    if (holder.GetDWord() != CurrentUID(system))
        throw HLRException(LrError::MailHeldByOther, __FILE__, __LINE__);
    ClearRecordHandle(system, record, false);
}

// Demands that the current user holds the mail. Only "Received" and "Draft" are tested; any other
// type, "Sent" included, passes without a lookup.
void CheckMailHandle(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type)
{
    HMailApplication mailApp(aid, system);
    const HString t(type != nullptr ? type : "");
    if (t.CompareNoCase("Received") == 0)
        CheckRecordHandle(system, mailApp.GetReceivedMailData(mid, dbid, false), true);
    else if (t.CompareNoCase("Draft") == 0)
        CheckRecordHandle(system, mailApp.GetSentMailData(mid, dbid, false), true);
}

// Gives the current user the edit handle. A received mail without an assignee is also assigned to
// that user, and status 0 becomes -1; "SetUID" and "SetStatus" mark these two changes as
// provisional, so that ReleaseMailHandle can take them back. A mail with UID 0 and status 0 opened
// by user 5 thus ends with both marks, status -1 and holder 5.
void SetMailHandle(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, bool force)
{
    HMailApplication mailApp(aid, system);
    const HString t(type != nullptr ? type : "");
    HObject* record = nullptr;
    if (t.CompareNoCase("Sent") == 0 || t.CompareNoCase("Draft") == 0) {
        record = mailApp.GetSentMailData(mid, dbid, true);
        // Status -3 is refused even with force, which lifts only the refusal of status -2 for
        // received mails.
        if (record->GetProperty(MailLogicProp::Status).GetInt() == -3)
            throw HLRException(LrError::MailIsSent, __FILE__, __LINE__);
    } else if (t.CompareNoCase("Received") == 0) {
        // The work index, which every writer of the application waits for,
        // is written only for a mail nobody is in charge of yet: it is read
        // without its write lock first and opened for writing (and read
        // again under the lock) only then.
        if (mailApp.FindWorkMail(mid, false) == nullptr)
            throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
        record = mailApp.GetReceivedMailData(mid, dbid, true);
        if (!force && record->GetProperty(MailLogicProp::Status).GetInt() == -2)
            throw HLRException(LrError::MailFinished, __FILE__, __LINE__);
        // Another holder is refused before anything provisional is set.
        CheckRecordHandle(system, record, false);
        if (record->GetProperty(MailLogicProp::UID).GetDWord() == 0) {
            HObject* work = mailApp.FindWorkMail(mid, true);
            if (work == nullptr)
                throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
            // Set only when the assignment is made here. A mail that already had an assignee
            // carries no mark from this call and keeps the assignee on release.
            record->SetPropertyInt(MailLogicProp::SetUID, 1);
            AddMailToUserInbox(aid, work, record, CurrentUID(system));
        }
        // A mail already at another status is neither changed nor marked.
        if (record->GetProperty(MailLogicProp::Status).GetInt() == 0) {
            record->SetPropertyInt(MailLogicProp::SetStatus, 1);
            record->SetPropertyInt(MailLogicProp::Status, -1);
        }
    } else {
        return;
    }
    // For sent mails and drafts this is the first look at the holder. A user who already holds the
    // mail passes and gets a fresh "MTime".
    CheckRecordHandle(system, record, false);
    record->SetPropertyInt(MailLogicProp::ModifyUID, static_cast<int32_t>(CurrentUID(system)));
    record->SetPropertyTimeStamp(MailLogicProp::MTime, system.GetRequestTime());
}

void ReleaseMailHandle(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, bool onlyOwn)
{
    HMailApplication mailApp(aid, system);
    const HString t(type != nullptr ? type : "");
    if (t.CompareNoCase("Sent") == 0 || t.CompareNoCase("Draft") == 0) {
        // SetMailHandle makes no provisional changes to sent mails and drafts, so clearing the
        // handle is all there is to undo.
        ClearRecordHandle(system, mailApp.GetSentMailData(mid, dbid, true), onlyOwn);
        return;
    }
    if (t.CompareNoCase("Received") != 0)
        return;
    HObject* record = mailApp.GetReceivedMailData(mid, dbid, true);
    ClearRecordHandle(system, record, onlyOwn);
    if (!record->GetProperty(MailLogicProp::SetUID).IsEmpty()) {
        HObject* work = mailApp.FindWorkMail(mid, true);
        // The assignment is taken back only while the mail still belongs to the current user. One
        // that was given to somebody else in the meantime stays there, and only the mark goes.
        if (work != nullptr && record->GetProperty(MailLogicProp::UID).GetDWord() == CurrentUID(system))
            AddMailToUserInbox(aid, work, record, 0);
        record->RemoveProperty(MailLogicProp::SetUID);
    }
    if (!record->GetProperty(MailLogicProp::SetStatus).IsEmpty()) {
        // A status changed since the handle was taken, say to -2, is kept. Only the provisional -1
        // is removed, which brings the mail back to having no status property.
        if (record->GetProperty(MailLogicProp::Status).GetInt() == -1)
            record->RemoveProperty(MailLogicProp::Status);
        record->RemoveProperty(MailLogicProp::SetStatus);
    }
}

// ---- the state a page showed -------------------------------------------------------------------

namespace {

// The four values whose change means that a page no longer shows the mail as it is.
// GetMailShownState writes them as text in this order and ParseState reads them back in the same
// order, so a new field must be added to both, to StateOf and to the size of parts.
struct ShownState {
    uint32_t uid = 0;
    uint32_t holder = 0;
    int32_t status = 0;
    int32_t answered = 0;
    bool operator==(const ShownState&) const = default;
};

// "Forward" leads to the received mail's record. An unknown type gives null, which both callers
// treat as having no state to compare.
HObject* ShownRecord(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type)
{
    HMailApplication mailApp(aid, system);
    const HString t(type != nullptr ? type : "");
    if (t.CompareNoCase("Received") == 0 || t.CompareNoCase("Forward") == 0)
        return mailApp.GetReceivedMailData(mid, dbid, false);
    if (t.CompareNoCase("Sent") == 0 || t.CompareNoCase("Draft") == 0)
        return mailApp.GetSentMailData(mid, dbid, false);
    return nullptr;
}

ShownState StateOf(HObject* record)
{
    ShownState state;
    state.uid = record->GetProperty(MailLogicProp::UID).GetDWord();
    state.holder = record->GetProperty(MailLogicProp::ModifyUID).GetDWord();
    state.status = record->GetProperty(MailLogicProp::Status).GetInt();
    const HValue& answered = record->GetProperty(MailLogicProp::ReplyTime);
    // A mail without a reply time gets 0, so that it compares equal to the 0 in the text.
    state.answered = answered.IsEmpty() ? 0 : answered.GetTimeStampRef();
    return state;
}

// Reads the text of GetMailShownState. The state is written only after all four parts have parsed,
// so a failure leaves it untouched.
bool ParseState(const char* text, ShownState& state)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    const char* at = text;
    long long parts[4] = {};
    for (int i = 0; i < 4; ++i) {
        parts[i] = std::strtoll(at, &end, 10);
        // Each part must contain a number and end in '-', the last one at the end of the text. In
        // "5-7--1-0" the third part starts at the second of the two dashes, which strtoll takes as
        // a sign: uid 5, holder 7, status -1, answered 0. "5-7" fails because the text ends where
        // a dash is due.
        if (end == at || *end != (i < 3 ? '-' : '\0'))
            return false;
        at = end + 1;
    }
    state.uid = static_cast<uint32_t>(parts[0]);
    state.holder = static_cast<uint32_t>(parts[1]);
    state.status = static_cast<int32_t>(parts[2]);
    state.answered = static_cast<int32_t>(parts[3]);
    return true;
}

}  // namespace

HString GetMailShownState(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type)
{
    HString text;
    HObject* record = ShownRecord(system, aid, mid, dbid, type);
    // The empty text given here makes ParseState fail later, so CheckMailShownState reports no
    // conflict for it.
    if (record == nullptr)
        return text;
    const ShownState state = StateOf(record);
    text.Format("%u-%u-%d-%d", state.uid, state.holder, state.status, state.answered);
    return text;
}

// Compares the state a page was built from with the present one. 0 means go on; otherwise the
// result is an error code and who names the user to blame, or 0 when nobody can be named. A text
// that does not parse and a type without a record both count as no conflict.
int32_t CheckMailShownState(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type,
                            const char* shown, uint32_t& who)
{
    who = 0;
    ShownState then;
    if (!ParseState(shown, then))
        return 0;
    HObject* record = ShownRecord(system, aid, mid, dbid, type);
    if (record == nullptr)
        return 0;
    const ShownState now = StateOf(record);
    if (now == then)
        return 0;
    // A holder who is no user any more holds nothing (as for the handle).
    const uint32_t holder = now.holder != 0 && ExistUser(now.holder) ? now.holder : 0;
    // A changed reply time is reported first, even to a user who holds the mail.
    if (now.answered != then.answered) {
        who = holder != 0 ? holder : now.uid;
        return LrError::MailAnsweredSinceShown;
    }
    // Taking the handle changes the holder and often the assignee and status as well, so a page
    // shown before that would differ by the user's own doing. Such differences are no conflict.
    if (holder != 0 && holder == CurrentUID(system))
        return 0;
    // who stays 0 when neither a valid holder nor a new assignee explains the difference, for
    // example when only the status changed.
    if (holder != 0)
        who = holder;
    else if (now.uid != then.uid)
        who = now.uid;
    return LrError::MailTakenSinceShown;
}

// ---- work lists -------------------------------------------------------------------------------

void SetMailConfirmer(HLRSystem& system, uint32_t aid, HObject* work, HObject* record, uint32_t uid)
{
    HMailApplication mailApp(aid, system);
    // The old link goes first in every case, so changing the confirmer never leaves the mail in
    // the former one's list.
    Unlink(work, "ToDo");
    const int32_t status = record->GetProperty(MailLogicProp::Status).GetInt();
    // Only an open mail is linked to a confirmer's list. For sent or finished mails and those in
    // the trash the code below still stores "NextUID", so the link can be rebuilt when
    // SetMailState reopens the mail.
    if (!IsType(work, "Sent") && status != -3 && status != -2 && !InTrash(record)) {
        if (uid == 0) {
            record->RemoveProperty(MailLogicProp::NextUID);
            return;
        }
        HObject* user = mailApp.GetWorkUser(uid, true);
        // Despite its name the property takes the mail's MID here, not a count.
        user->SetPropertyInt(MailLogicProp::UnreadToDos, record->GetProperty(MailLogicProp::MID).GetInt());
        ToMap(GetRelationObject(user, "ToDo", 4, "ToDo", "LRTimeStampRelation"))->Insert(TimeKey(WorkTimeStamp(work)),
                                                                                        work);
    }
    if (uid == 0)
        record->RemoveProperty(MailLogicProp::NextUID);
    else
        record->SetPropertyInt(MailLogicProp::NextUID, static_cast<int32_t>(uid));
}

void SetMailWarningTime(HLRSystem& system, uint32_t aid, HObject* work, HObject* record, const HDate& date,
                        const HTime& time)
{
    HMailApplication mailApp(aid, system);
    // Three negative fields mean that no time was given; the warning then falls on midnight of the
    // date.
    const bool emptyTime = time.hour < 0 && time.minute < 0 && time.second < 0;
    // Both checks come before the unlinking, so a refused date or time leaves the earlier warning
    // in force.
    if (date.IsSet() && !date.IsValid())
        throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    // A time that is set must be a time at all; one that merely runs past
    // its field ranges (23:60) clears the warning below.
    if (!emptyTime && (time.hour < 0 || time.hour > 24 || time.minute < 0 || time.minute > 60 || time.second > 60 ||
                       time.hundredths > 99))
        throw HServerException(RequestError::BadTime, __FILE__, __LINE__);
    Unlink(work, "Warning");
    if (!date.IsSet()) {
        work->RemoveProperty(MailLogicProp::WarningTime);
        record->RemoveProperty(MailLogicProp::WarningTime);
        return;
    }
    // Missing seconds and hundredths become 0: 9:30 with second -1 is stored as 9:30:00.
    const HTime at = emptyTime ? HTime(0, 0, 0, 0)
                               : HTime(time.hour, time.minute, time.second < 0 ? 0 : time.second,
                                       time.hundredths < 0 ? 0 : time.hundredths);
    int32_t stamp = 0;
    // A date and time that cannot be expressed as a time stamp clears the warning just as an unset
    // date does.
    if (!at.IsValid() || !TimeStampFromDateTime(stamp, HDateTime(date, at))) {
        work->RemoveProperty(MailLogicProp::WarningTime);
        record->RemoveProperty(MailLogicProp::WarningTime);
        return;
    }
    // The time is kept on both the work record and the mail record, so every branch here has to
    // change the two together.
    work->SetPropertyTimeStamp(MailLogicProp::WarningTime, stamp);
    record->SetPropertyTimeStamp(MailLogicProp::WarningTime, stamp);
    const int32_t status = record->GetProperty(MailLogicProp::Status).GetInt();
    // Closed or trashed mails keep the stored time but get no entry in the warning relation.
    if (!IsType(work, "Sent") && status != -3 && status != -2 && !InTrash(record))
        ToMap(mailApp.GetWarningRelation(true))->Insert(TimeKey(stamp), work);
}

// Reads the stored warning in the form SetMailWarningTime takes. Both values stay at their
// defaults when there is none, so the result can be passed on to leave a mail's warning as it is.
void GetMailWarningDateTime(HObject* record, HDate& date, HTime& time)
{
    date = HDate();
    time = HTime();
    const HValue& warning = record->GetProperty(MailLogicProp::WarningTime);
    if (warning.IsEmpty())
        return;
    HDateTime at;
    if (at.SetTimeStamp(warning.GetTimeStampRef())) {
        date = at.date;
        time = at.time;
    }
}

// ---- changes ----------------------------------------------------------------------------------

void SetMailState(HLRSystem& system, uint32_t aid, HObject* work, HObject* record, int32_t status, uint32_t uid,
                  uint32_t nextUid, uint32_t fid, const HDate& date, const HTime& time)
{
    HMailApplication mailApp(aid, system);
    // With folders disabled the fid given by the caller is replaced by the mail's own, so the mail
    // is not moved.
    HObject* folderRoot = mailApp.GetMailFolderRoot(false);
    if (folderRoot != nullptr && folderRoot->GetProperty(MailLogicProp::Disable).GetInt() != 0)
        fid = record->GetProperty(MailLogicProp::FID).GetDWord();
    // A missing "FID" has to be told apart from a stored 0. Compared by number alone, a mail never
    // filed would seem to be in folder 0 already and would not be filed there.
    const bool fidEmpty = record->GetProperty(MailLogicProp::FID).IsEmpty();
    // For a sent mail only assignee and folder can change; status, confirmer, date and time are
    // ignored.
    if (IsType(work, "Sent")) {
        if (uid != record->GetProperty(MailLogicProp::UID).GetDWord())
            AddMailToUserInbox(aid, work, record, uid);
        if (fidEmpty || fid != record->GetProperty(MailLogicProp::FID).GetDWord())
            FileMailInFolder(aid, work, record, fid);
        return;
    }
    const int32_t old = record->GetProperty(MailLogicProp::Status).GetInt();
    if (status == kStatusKeep)
        status = old;
    // Refused changes leave the mail as it was.
    if (status == -2 && old != -2 && IsType(work, "Draft"))
        throw HLRException(LrError::NoWarningTime, __FILE__, __LINE__);
    // Status -5 needs a "Draft" object on the received mail. A mail already at -5 is not tested
    // again.
    if (status == -5 && old != -5 && IsType(work, "Received") && record->GetObject("Draft") == nullptr)
        throw HLRException(LrError::WaitingWithoutReply, __FILE__, __LINE__);
    // Written before the lists are touched, because SetMailConfirmer and SetMailWarningTime read
    // the status back from the record.
    if (status != old)
        record->SetPropertyInt(MailLogicProp::Status, status);

    // Whether a mail belongs in a list depends on its status as well as on the ids. When the mail
    // is closed or reopened, relink therefore forces the three calls below even if assignee,
    // confirmer and folder are unchanged.
    bool relink = false;
    if (status == -2 && old != -2) {
        Unlink(work, "Inbox");
        relink = true;
    } else if (status == -3 && old != -3) {
        Unlink(work, "Inbox");
        relink = true;
    } else if (status != -2 && (old == -2 || old == -20)) {
        // Going from -2 to -1, for example, puts the mail back into the Inbox under its original
        // time, and relink then renews its other links.
        ToMap(mailApp.GetInboxRelation(true))->Insert(TimeKey(WorkTimeStamp(work)), work);
        relink = true;
    }
    // The Waiting relation follows status -5 alone: entering it inserts the mail, leaving it
    // unlinks.
    if (status == -5 && old != -5) {
        ToMap(mailApp.GetWaitingRelation(true))->Insert(TimeKey(WorkTimeStamp(work)), work);
    } else if (status != -5 && old == -5) {
        Unlink(work, "Waiting");
    }
    if (relink || nextUid != record->GetProperty(MailLogicProp::NextUID).GetDWord())
        SetMailConfirmer(system, aid, work, record, nextUid);
    if (relink || uid != record->GetProperty(MailLogicProp::UID).GetDWord())
        AddMailToUserInbox(aid, work, record, uid);
    if (relink || record->GetProperty(MailLogicProp::FID).IsEmpty() || fid != record->GetProperty(MailLogicProp::FID).GetDWord())
        FileMailInFolder(aid, work, record, fid);
    // Runs on every call, since the link also depends on the new status. A caller that wants to
    // keep the warning must pass its present date and time; an unset date removes it.
    SetMailWarningTime(system, aid, work, record, date, time);
}

void SetMailProperties(HLRSystem& system, uint32_t aid, HObject* work, HObject* record, int32_t status, int32_t quick,
                       uint32_t uid, uint32_t nextUid, uint32_t fid, const HDate& date, const HTime& time,
                       const char* comment, HProperties* arguments)
{
    // Comes first because it can refuse the change by an exception, and then quick mark, comment
    // and items are still untouched.
    SetMailState(system, aid, work, record, status, uid, nextUid, fid, date, time);
    if (quick != 0)
        record->SetPropertyInt(MailLogicProp::Quick, quick);
    else
        record->RemoveProperty(MailLogicProp::Quick);
    AddRecordComment(system, aid, record->GetProperty(MailLogicProp::MID).GetDWord(), record, comment);
    if (Argument(arguments, "NoChangeItems").GetInt() != 0)
        return;
    ForEachItem(system, aid, [&](uint32_t id, bool multiple) {
        // The values are replaced as a whole. An item with no argument ends up empty, unlike in
        // SetMailPropertiesForGroups, where a missing argument changes nothing.
        HObject* values = ItemValues(record, id, true);
        if (multiple) {
            ForEachArgumentOf(arguments, id, [&](const HValue& value) { ToVector(values)->Add(value); });
            return;
        }
        const HValue& value = Argument(arguments, Decimal(id).GetText());
        if (!IsBlank(value))
            ToVector(values)->Add(value);
    });
}

namespace {

// The shared body of SetMailProperty and SetAjaxMailProperty; keep: status
// and folder stay the mail's own.
bool ChangeMailProperties(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, bool keep,
                          int32_t status, int32_t quick, uint32_t uid, uint32_t nextUid, uint32_t fid,
                          const HDate& date, const HTime& time, const char* comment, HProperties* arguments)
{
    HMailApplication mailApp(aid, system);
    mailApp.GetMailTop(false);
    if (mailApp.GetMail(mid, true) == nullptr)
        throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
    HObject* work = mailApp.FindWorkMail(mid, true);
    if (work == nullptr)
        throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
    // keep also decides how failure is reported: the Ajax form throws, the plain form returns
    // false.
    if (!IsMailType(type)) {
        if (keep)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        return false;
    }
    const HString kind(type);
    HObject* record = RecordOf(system, aid, mid, dbid, kind, true);
    if (record == nullptr) {
        if (keep)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        return false;
    }
    if (keep) {
        status = record->GetProperty(MailLogicProp::Status).GetInt();
        fid = record->GetProperty(MailLogicProp::FID).GetDWord();
    }
    // Both questions are asked while the record still holds the old status and ids; after
    // SetMailProperties it would already show the new ones.
    const bool assigned = ShouldNotifyAssigned(system, aid, record, status, uid);
    const bool toDo = ShouldNotifyToDo(system, aid, record, status, nextUid);
    SetMailProperties(system, aid, work, record, status, quick, uid, nextUid, fid, date, time, comment, arguments);
    // When one user becomes both assignee and confirmer, a single notice goes out:
    // NotifyAssignedNow is told so through same, and the second call is skipped. With uid 5 and
    // nextUid 5 user 5 gets one notice, with 5 and 6 each gets their own.
    const bool same = assigned && toDo && uid == nextUid;
    if (assigned)
        NotifyAssignedNow(system, aid, uid, mid, dbid, type, same, record);
    if (toDo && !same) {
        // After an assigned notice the record is looked up afresh instead of relying on the
        // earlier pointer, which serves only if the lookup finds nothing.
        HObject* current = assigned ? RecordOf(system, aid, mid, dbid, kind, false) : record;
        NotifyToDoNow(system, aid, nextUid, mid, dbid, type, current != nullptr ? current : record);
    }
    // Tells only whether the assignee was to be notified; a notice to the confirmer does not show
    // in the result.
    return assigned;
}

}  // namespace

bool SetMailProperty(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, int32_t status,
                     int32_t quick, uint32_t uid, uint32_t nextUid, uint32_t fid, const HDate& date, const HTime& time,
                     const char* comment, HProperties* arguments)
{
    return ChangeMailProperties(system, aid, mid, dbid, type, false, status, quick, uid, nextUid, fid, date, time,
                                comment, arguments);
}

bool SetAjaxMailProperty(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, int32_t quick,
                         uint32_t uid, uint32_t nextUid, const HDate& date, const HTime& time, const char* comment,
                         HProperties* arguments)
{
    // The two zeros for status and folder have no effect, because keep makes the shared body read
    // both from the record.
    return ChangeMailProperties(system, aid, mid, dbid, type, true, 0, quick, uid, nextUid, 0, date, time, comment,
                                arguments);
}

// Applies one set of changes to all mails the user has checked. They are sorted by database,
// received mails apart from the others, and the notices of both groups are collected and sent
// together at the end.
void SetEachMailProperty(HLRSystem& system, uint32_t aid, const HDate& date, const HTime& time, HProperties* arguments)
{
    HMailApplication mailApp(aid, system);
    HLRSortDBNodes received;
    HLRSortDBNodes others;
    if (HCollection* list = ToCollection(GetCheckedMailList(aid)); list != nullptr) {
        std::vector<uint32_t> mids;
        HIterator* it = list->GetIterator();
        while (it != nullptr && it->HasNext())
            if (HObject* entry = it->GetNext(); entry != nullptr)
                mids.push_back(entry->GetProperty(MailLogicProp::OID).GetDWord());
        for (uint32_t mid : mids) {
            HObject* work = mailApp.FindWorkMail(mid, true);
            // A checked mail that is no longer in the work index is skipped, and the rest still go
            // through.
            if (work == nullptr)
                continue;
            AddSortDBEntry(IsType(work, "Received") ? received : others, work->GetProperty(MailLogicProp::DBID).GetDWord(), mid,
                           work);
        }
    }
    HLRNotifyItems notices;
    // Both results are stored before they are combined. Written directly into the condition, the
    // second call would be skipped whenever the first returned true.
    const bool a = SetMailPropertiesForGroups(system, aid, received, date, time, arguments, notices);
    const bool b = SetMailPropertiesForGroups(system, aid, others, date, time, arguments, notices);
    if (a || b)
        SendNotifyMails(system, aid, notices);
}

// Changes many mails at once, where a blank argument means that each mail keeps its own value.
// Notices are only added to notices; the result tells the caller whether there is something to
// send.
bool SetMailPropertiesForGroups(HLRSystem& system, uint32_t aid, const HLRSortDBNodes& groups, const HDate& date,
                                const HTime& time, HProperties* arguments, HLRNotifyItems& notices)
{
    const HValue statusArg = Argument(arguments, "Status");
    const HValue uidArg = Argument(arguments, "UID");
    const HValue nextArg = Argument(arguments, "NextUID");
    const HValue quickArg = Argument(arguments, "Quick");
    const HValue fidArg = Argument(arguments, "SFID");
    const HString comment = Argument(arguments, "Comment").GetText();
    const bool warning = Argument(arguments, "WarningTime").GetInt() != 0;
    bool queued = false;
    for (const auto& [dbid, pairs] : groups) {
        for (const auto& [mid, work] : pairs) {
            const HString type = work->GetProperty(MailLogicProp::Type).GetText();
            HObject* record = RecordOf(system, aid, mid, dbid, type, true);
            if (record == nullptr)
                continue;
            // A mail with an edit handle keeps its status whatever was asked for, even if the
            // handle is the current user's. The other changes still apply to it.
            const int32_t status = IsBlank(statusArg) || !record->GetProperty(MailLogicProp::ModifyUID).IsEmpty()
                                       ? record->GetProperty(MailLogicProp::Status).GetInt()
                                       : statusArg.GetInt();
            const uint32_t uid = IsBlank(uidArg) ? record->GetProperty(MailLogicProp::UID).GetDWord() : uidArg.GetDWord();
            const uint32_t nextUid = IsBlank(nextArg) ? record->GetProperty(MailLogicProp::NextUID).GetDWord() : nextArg.GetDWord();
            const uint32_t fid = IsBlank(fidArg) ? record->GetProperty(MailLogicProp::FID).GetDWord() : fidArg.GetDWord();
            // Asked before SetMailState, while the record still has its old assignee and
            // confirmer.
            if (ShouldNotifyAssigned(system, aid, record, status, uid)) {
                CollectAssignedNotify(aid, uid, dbid, type.GetText(), record, notices);
                queued = true;
            }
            if (ShouldNotifyToDo(system, aid, record, status, nextUid)) {
                CollectToDoNotify(aid, nextUid, dbid, type.GetText(), record, notices);
                queued = true;
            }
            HDate d = date;
            HTime t = time;
            // SetMailState rewrites the warning on every call, so the mail's own date and time are
            // passed in when no change was requested.
            if (!warning)
                GetMailWarningDateTime(record, d, t);
            SetMailState(system, aid, work, record, status, uid, nextUid, fid, d, t);
            if (comment.GetLength() > 0)
                AddRecordComment(system, aid, mid, record, comment.GetText());
            // Three cases: blank leaves the mark, 0 removes it, any other number sets it.
            if (!IsBlank(quickArg)) {
                if (quickArg.GetInt() != 0)
                    record->SetPropertyInt(MailLogicProp::Quick, quickArg.GetInt());
                else
                    record->RemoveProperty(MailLogicProp::Quick);
            }
            ForEachItem(system, aid, [&](uint32_t id, bool multiple) {
                // The present values are kept here, because the arguments describe changes to
                // them.
                HObject* values = ItemValues(record, id, false);
                HVector* list = ToVector(values);
                if (multiple) {
                    ForEachArgumentOf(arguments, id, [&](const HValue& value) {
                        const HString text = value.GetText();
                        if (text.GetLength() < 1)
                            return;
                        // The first character is the sign and the rest the value. With values a
                        // and b, "+c" gives a, b, c; "-a" then leaves b, c; "+b" changes nothing
                        // since b is present. Texts with another first character have no effect.
                        HValue x;
                        x.SetCString(text.GetText() + 1);
                        const int at = FindValue(list, x.GetText());
                        if (text.GetText()[0] == '+' && at < 0)
                            list->Add(x);
                        else if (text.GetText()[0] == '-' && at >= 0)
                            list->RemoveAt(at);
                    });
                    return;
                }
                const HValue& value = Argument(arguments, Decimal(id).GetText());
                if (IsBlank(value))
                    return;
                // A single-valued item is emptied by any argument that is not blank, and only "+"
                // puts a new value in: "+x" replaces the old value by x, "-x" just clears it.
                list->RemoveAll();
                const HString text = value.GetText();
                if (text.GetText()[0] == '+') {
                    HValue x;
                    x.SetCString(text.GetText() + 1);
                    list->Add(x);
                }
            });
        }
    }
    return queued;
}

// Changes the folder only and leaves status, assignee and lists of confirmers alone. Ids without a
// work record or mail record are skipped, and a mail already in the folder is filed again.
void MoveMailsToFolder(HLRSystem& system, uint32_t aid, uint32_t fid, const std::vector<uint32_t>& mids)
{
    HMailApplication mailApp(aid, system);
    HLRSortDBNodes received;
    HLRSortDBNodes others;
    for (uint32_t mid : mids) {
        HObject* work = mailApp.FindWorkMail(mid, true);
        if (work == nullptr)
            continue;
        AddSortDBEntry(IsType(work, "Received") ? received : others, work->GetProperty(MailLogicProp::DBID).GetDWord(), mid, work);
    }
    for (auto* groups : {&received, &others})
        for (auto& [dbid, pairs] : *groups)
            for (auto& [mid, work] : pairs) {
                // The group a mail was sorted into stands for its type, so the lookup needs no
                // second look at the work record.
                HObject* record = groups == &received ? mailApp.FindReceivedMailData(mid, dbid, true)
                                                      : mailApp.FindSentMailData(mid, dbid, true);
                if (record != nullptr)
                    FileMailInFolder(aid, work, record, fid);
            }
}

// Closes a received mail directly, without the comparisons of SetMailState.
void MakeStatusFinished(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid)
{
    HMailApplication mailApp(aid, system);
    HObject* work = mailApp.FindWorkMail(mid, true);
    if (work == nullptr)
        throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
    // Only the links go. Confirmer, folder and warning time stay stored on the record.
    for (const char* name : {"Inbox", "Waiting", "FolderInbox", "User", "ToDo", "Warning"})
        Unlink(work, name);
    HObject* record = mailApp.GetReceivedMailData(mid, dbid, true);
    record->SetPropertyInt(MailLogicProp::Status, -2);
    // A mail finished without an assignee is credited to the current user. This comes after the
    // unlinking, which would otherwise take the new "User" link away again.
    if (record->GetProperty(MailLogicProp::UID).GetDWord() == 0)
        AddMailToUserInbox(aid, work, record, CurrentUID(system));
}
