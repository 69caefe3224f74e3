/*
 * Changes comments, checked mails, the application's notice, the list markers and the thread link
 * of stored mails, and moves a received mail from one application to another. Most functions fetch
 * a record through HMailApplication and set its properties directly, leaving the commit to their
 * caller. The move is the exception: it files a copy in the target, carries over the old record's
 * values and comments, commits, and then removes the original. AddRecordComment is shared by the
 * plain comment call and the move, so both write comments in the same form.
 */
#include "maillogic/MailComments.h"
#include "maillogic/MailTrash.h"

#include <strings.h>

#include <algorithm>

#include "addressbook/CustomerDatabase.h"
#include "app/HLRSystem.h"
#include "app/HLRViewIndex.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "system/HServerFileAction.h"
#include "core/TextUtils.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/HMailSend.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSystemLogic.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"

namespace {

// Chooses the store by type, ignoring letter case: "Sent" and "Draft" share the sent mail store. A
// null or unknown type gives null, which AddMailComment and DeleteMailComment take as nothing to
// do.
HObject* MailRecord(uint32_t aid, uint32_t mid, uint32_t dbid, const char* type)
{
    HMailApplication mailApp(aid);
    if (type == nullptr)
        return nullptr;
    if (strcasecmp(type, "Received") == 0)
        return mailApp.GetReceivedMailData(mid, dbid, true);
    if (strcasecmp(type, "Sent") == 0 || strcasecmp(type, "Draft") == 0)
        return mailApp.GetSentMailData(mid, dbid, true);
    return nullptr;
}

HCollection* Comments(HObject* record) { return ToCollection(GetChildObject(record, "Comments", kInterfaceCollection, "List")); }

// Both parts must be negative. A time with one negative part is not empty, so StoreMarker puts it
// through the validity check.
bool IsEmptyTime(const HTime& time) { return time.hour < 0 && time.minute < 0; }

// One marker: "LineMessage<suffix>", and with a date "LineDate", "LineTime"
// and "Line" (the date at the time's hour and minute).
void StoreMarker(HObject* top, const char* suffix, const HDate& date, const HTime& time, const char* message)
{
    // Builds the property names of one marker: with suffix "2" the base "LineDate" becomes
    // "LineDate2", with an empty suffix it stays as it is.
    auto name = [suffix](const char* base) {
        HString n;
        n.Format("%s%s", base, suffix);
        return n;
    };
    top->SetPropertyCString(name("LineMessage").GetText(), message != nullptr ? message : "");
    // A date that CheckDate answers with 0 is not an error here. The message stays and the three
    // dated properties go, so no date of an earlier marker is left beside the new text.
    if (CheckDate(date) == 0) {
        for (const char* base : {"Line", "LineDate", "LineTime"})
            top->RemoveProperty(name(base).GetText());
        return;
    }
    // The time is tested before the new date is written, so a bad time leaves the stored date
    // properties as they were.
    if (!IsEmptyTime(time) && !time.IsValid())
        throw HServerException(RequestError::BadTime, __FILE__, __LINE__);
    top->SetPropertyDate(name("LineDate").GetText(), date);
    // Without a time "LineTime" is removed, not set to 0:00. That keeps a marker for the whole day
    // apart from one at midnight, since "Line" holds the same stamp for both.
    if (IsEmptyTime(time))
        top->RemoveProperty(name("LineTime").GetText());
    else
        top->SetPropertyTime(name("LineTime").GetText(), time);
    HDateTime at;
    at.date = date;
    // Seconds are dropped: 14:30:45 is stamped as 14:30:00, and an empty time as 00:00:00.
    at.time = HTime(IsEmptyTime(time) ? 0 : time.hour, IsEmptyTime(time) ? 0 : time.minute, 0, 0);
    int32_t stamp = 0;
    if (!TimeStampFromDateTime(stamp, at))
        throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    top->SetPropertyTimeStamp(name("Line").GetText(), stamp);
}

// One step up the thread. Null at the top of a thread, which ends the walk in ModifyThread.
HObject* RefOf(HObject* entry)
{
    HTarget* target = ToTarget(entry);
    return target != nullptr ? target->GetRelatedObject("Ref") : nullptr;
}

}  // namespace

// The text is tested before the list is touched, so a blank comment changes nothing. The new
// comment goes to the head of the list, which is what keeps the newest first.
HObject* AddRecordComment(HLRSystem& system, uint32_t aid, uint32_t mid, HObject* record, const char* text)
{
    (void)aid;
    (void)mid;
    if (text == nullptr || IsBlankText(text))
        return nullptr;
    HObject* list = GetChildObject(record, "Comments", kInterfaceCollection, "List");
    HObject* comment = CreateStoredObject("Object", list);
    if (!ToCollection(list)->AddHead(ToPersist(comment)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    comment->SetPropertyCString(MailLogicProp::Data, text);
    // Without a login the comment carries UID 0. The user's name is stored as text beside the UID,
    // as it reads at this moment; with no login user the property is not set.
    const uint32_t uid = system.IsLoggedIn() ? system.GetCurrentUID() : 0;
    comment->SetPropertyInt(MailLogicProp::UID, static_cast<int32_t>(uid));
    if (HObject* user = GetLoginUser(); user != nullptr)
        comment->SetPropertyString(MailLogicProp::UserName, user->GetProperty(MailLogicProp::Name).GetText());
    comment->SetPropertyTimeStamp(MailLogicProp::TimeStamp, system.GetRequestTime());
    return comment;
}

HObject* AddMailComment(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type,
                        const char* text)
{
    // Tested here as well as in AddRecordComment, so that a blank text does not fetch the record
    // at all.
    if (text == nullptr || IsBlankText(text))
        return nullptr;
    HObject* record = MailRecord(aid, mid, dbid, type);
    return record != nullptr ? AddRecordComment(system, aid, mid, record, text) : nullptr;
}

// cmid is the comment's object ID within this record's list, not a number of its own kept in a
// property.
void RemoveComment(HObject* record, uint32_t cmid) { Comments(record)->RemoveOID(cmid); }

void DeleteMailComment(uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, uint32_t cmid)
{
    if (HObject* record = MailRecord(aid, mid, dbid, type); record != nullptr)
        RemoveComment(record, cmid);
}

HObject* GetCheckedMailList(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return GetChildObject(mailApp.GetPersonalMail(), "Mails", kInterfaceCollection, "List");
}

// Replaces the whole list and does not merge with the earlier one. The order of mids is kept, and
// each item copies DBID and Type from the index record, so a reader of the list can find the
// mail's data without the index.
void SetCheckedMails(uint32_t aid, const std::vector<uint32_t>& mids)
{
    HMailApplication mailApp(aid);
    HObject* list = GetCheckedMailList(aid);
    ToCollection(list)->RemoveAll();
    for (uint32_t mid : mids) {
        HObject* entry = mailApp.GetMail(mid, true);
        if (entry == nullptr)
            continue;
        HObject* item = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(item));
        item->SetPropertyInt(MailLogicProp::OID, static_cast<int32_t>(mid));
        item->SetProperty(MailLogicProp::DBID, entry->GetProperty(MailLogicProp::DBID));
        item->SetProperty(MailLogicProp::Type, entry->GetProperty(MailLogicProp::Type));
    }
}

void SetInformation(uint32_t aid, const char* text, bool rich)
{
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetWorkIndexTop(true);
    if (rich) {
        HHtmlSanitizer sanitizer;
        // The plain text is made from the sanitized output and not from the input, so both stored
        // forms say the same and nothing the sanitizer took out comes back through the plain one.
        if (sanitizer.Sanitize(text != nullptr ? text : "") != 0) {
            HString plain;
            HtmlToText(sanitizer.GetOutput().GetText(), plain);
            top->SetPropertyString(MailLogicProp::InformationHtml, sanitizer.GetOutput());
            top->SetPropertyString(MailLogicProp::Information, plain);
        }
    } else {
        // The rich form has to go when a plain notice is set, or the old notice would remain
        // beside the new one.
        top->RemoveProperty(MailLogicProp::InformationHtml);
        top->SetPropertyCString(MailLogicProp::Information, text != nullptr ? text : "");
    }
    SetModifyInfo(top);
}

void SetLine(uint32_t aid, const HDate& date1, const HTime& time1, const char* message1, const HDate& date2,
             const HTime& time2, const char* message2)
{
    HMailApplication mailApp(aid);
    // Both markers live on the same settings object and differ by the suffix alone. Each call
    // replaces its marker completely, so a caller that changes one must pass the other's current
    // values too.
    HObject* top = mailApp.GetMailTop(true);
    StoreMarker(top, "", date1, time1, message1);
    StoreMarker(top, "2", date2, time2, message2);
}

// All checks come before the old link is cut, so a refused request leaves the mail in the thread
// it was in.
void ModifyThread(uint32_t aid, uint32_t mid, uint32_t parentMid)
{
    HMailApplication mailApp(aid);
    HObject* entry = mailApp.GetMail(mid, true);
    if (entry == nullptr)
        throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
    if (parentMid == mid)
        throw HLRException(LrError::CommentNotFound, __FILE__, __LINE__);
    HObject* parent = nullptr;
    if (parentMid != 0) {
        parent = mailApp.GetMail(parentMid, true);
        if (parent == nullptr)
            throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
        if (parent->GetProperty(MailLogicProp::Type).GetText().CompareNoCase("Draft") == 0)
            throw HLRException(LrError::CommentNotFound, __FILE__, __LINE__);
        // Walks up from the new parent and refuses if it meets the mail itself. Example: mail 9
        // answers mail 7, and 7 is to be put under 9. met starts as {7, 9}, the step up from 9
        // gives 7, which is in met, so it throws. Recording the mails passed also ends the walk if
        // the stored links already form a loop above the parent.
        std::vector<uint32_t> met{mid, parentMid};
        for (HObject* up = RefOf(parent); up != nullptr; up = RefOf(up)) {
            if (std::find(met.begin(), met.end(), up->GetOID()) != met.end())
                throw HLRException(LrError::CommentNotFound, __FILE__, __LINE__);
            met.push_back(up->GetOID());
        }
    }
    // The old parent is unlinked in either case; with parentMid 0 nothing is linked afterwards and
    // the mail stands alone.
    if (HTarget* target = ToTarget(entry); target != nullptr)
        target->UnlinkRelation("Ref");
    if (parent != nullptr)
        LinkReply(parent, entry);
}

bool MoveMailToOtherSystem(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, uint32_t targetAid,
                           uint32_t targetAcid, const char* comment, int32_t targetFid)
{
    HMailApplication mailApp(aid, system);
    HMailApplication mailApp2(targetAid);
    const uint32_t uid = system.IsLoggedIn() ? system.GetCurrentUID() : 0;
    // Tested for both applications before anything is declared or read, because the move writes to
    // the target and deletes from the source.
    if (!mailApp.IsMailAccessModify(uid) || !mailApp2.IsMailAccessModify(uid))
        throw HLRException(LrError::MailModifyNotAllowed, __FILE__, __LINE__);
    if (targetAcid != 0 && mailApp2.FindMailAccount(targetAcid, false) == nullptr)
        targetAcid = 0;
    // Both applications and their workspaces are written: a request that
    // writes the shared files takes their folders first.
    HLRSystem& lr = system;
    for (const uint32_t app : {aid, targetAid})
        lr.DeclareWorkSpaceWrite(HMailApplication(app, system).GetMailApplicationWID());
    lr.DeclareApplicationWrite(aid);
    lr.DeclareApplicationWrite(targetAid);

    HObject* old = mailApp.GetReceivedMailData(mid, dbid, false);
    HString dir;
    mailApp.GetMailSourceDir(mid, dir, true);
    HString source;
    source.Format("%s/%u", dir.GetText(), mid);

    HLRViewIndex index;
    HLRViewNode* node = index.AddNode();
    node->SetPropertyInt(MailLogicProp::AID, static_cast<int32_t>(targetAid));
    // The order matters: the file must exist before it is parsed, and the node counts only once
    // parsing has filled it. Up to here no mail record has been written, so returning false needs
    // no undoing.
    if (!IsFile(source.GetText()) ||
        !HMailLogic::SetReceivedMail(system, static_cast<int>(targetAid), source.GetText(),
                                     static_cast<int>(targetAcid), nullptr, node) ||
        !node->IsInit())
        return false;

    // The customer the mail was linked to stays linked when its card still
    // exists; otherwise the addresses decide, as on receiving.
    const uint32_t cid = old->GetProperty(MailLogicProp::CID).GetDWord();
    const uint32_t wid = mailApp.GetMailApplicationWID();
    HObject* card = cid != 0 ? FindCustomerCard(wid, false, cid) : nullptr;
    if (card != nullptr) {
        node->SetPropertyInt(MailLogicProp::CID, static_cast<int32_t>(cid));
        // The card's database and company are taken from the card as it stands now and not from
        // the old mail record, which may date from before a change of the card.
        node->SetPropertyInt(MailLogicProp::CDBID, card->GetProperty(MailLogicProp::DBID).GetInt());
        const uint32_t companyId = card->GetProperty(MailLogicProp::CompanyID).GetDWord();
        if (companyId != 0)
            if (HObject* company = FindCustomerCard(wid, false, companyId); company != nullptr) {
                node->SetPropertyInt(MailLogicProp::CompanyID, static_cast<int32_t>(companyId));
                node->SetPropertyInt(MailLogicProp::CompanyDB, company->GetProperty(MailLogicProp::DBID).GetInt());
            }
        mailApp.CloseMailCustomerDatabaseFile("cindex");
    } else {
        LinkReceivedMailCustomers(targetAid, index);
    }

    HLRNotifyItems notices;
    HLRSetAsideList setAside;
    // This call files the mail in the target. The new MID and database are read from the node
    // after it, so everything that needs them has to follow.
    HMailLogic::SetReceivedMailData(system, static_cast<int>(targetAid), index, notices, setAside, false, targetFid);
    const uint32_t newMid = node->oid();
    HObject* record = mailApp2.GetReceivedMailData(newMid, node->dbid(), true);
    // The new record was built from the source file, which does not hold these values, so they are
    // copied from the old record.
    for (const char* name : {"Quick", "ReplyTime", "Forward"})
        record->SetProperty(name, old->GetProperty(name));
    if (HCollection* comments = ToCollection(old->GetObject("Comments")); comments != nullptr) {
        HObject* list = GetChildObject(record, "Comments", kInterfaceCollection, "List");
        HIterator* it = comments->GetIterator();
        // The walk starts at the newest comment and appends, so the order stays newest first.
        // Time, UID and name are copied too: the comments keep their authors and are not credited
        // to the user who moves the mail.
        while (it != nullptr && it->HasNext()) {
            HObject* from = it->GetNext();
            if (from == nullptr)
                continue;
            HObject* copy = CreateStoredObject("Object", list);
            ToCollection(list)->Add(ToPersist(copy));
            for (const char* name : {"TimeStamp", "UID", "UserName", "Data"})
                copy->SetProperty(name, from->GetProperty(name));
        }
    }
    // Added after the old comments were copied, so that it lands at the head of the list. A null
    // or blank comment adds nothing.
    AddRecordComment(system, targetAid, newMid, record, comment);

    HString targetDir;
    mailApp2.GetMailSourceDir(newMid, targetDir, true);
    HString target;
    target.Format("%s/%u", targetDir.GetText(), newMid);
    // A file left under the new mail's number is cleared away before the copy is queued.
    if (IsFile(target.GetText()))
        RemoveFile(target.GetText());
    system.GetFileActions().AddCopy(source, target, false);

    // What is filed stays filed; the removals below open what they need.
    CommitAndCloseDatabases(system);

    if (!setAside.empty())
        RemoveSelectedMail(system, targetAid, setAside, true, true, nullptr);
    // Comes after the commit of the target's copy: if the removal fails, the mail exists in both
    // applications and is not lost.
    RemoveMail(system, aid, mid, false, false, nullptr);
    SendNotifyMails(system, targetAid, notices);
    return true;
}
