/*
 * Tells users by mail that a mail was assigned to them, put on their to-do list or received, and
 * sends the details of one mail to chosen users. Notices are either collected per user in
 * HLRNotifyItems and sent together by SendNotifyMails, or built and sent at once by NotifyNow;
 * both ways end in SendNotice, which logs a failed send and goes on. NotifyMailToUsers is the
 * separate path for one mail: it builds the body, sends it, writes the access log and comments on
 * the mail. Settings objects under the mail root decide which parts a text shows, and many of
 * their flags mean "hide".
 */
#include "maillogic/HMailNotify.h"

#include <string.h>
#include <strings.h>

#include <exception>
#include <string>

#include "app/HLRAccessLog.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/HFileMail.h"
#include "mailnet/HMailPart.h"
#include "maillogic/HMailHeaderCreator.h"
#include "maillogic/HMailSend.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailAccounts.h"
#include "maillogic/MailComments.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSettings.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

constexpr const char* kProduct = "ルマリンド";
constexpr const char* kAssignedTitle = "担当メールのお知らせ";
constexpr const char* kToDoTitle = "確認メールのお知らせ";
constexpr const char* kReceivedTitle = "メール受信のお知らせ";
constexpr const char* kAssignedHead = "さんがメールの担当者に設定されました。";
constexpr const char* kToDoHead = "さんがメールの確認者に設定されました。";
constexpr const char* kReceivedHead = "で以下のメールを受信しました。";
constexpr const char* kMark = "■";
// These go into the FID parameter of the index link, so the link of an assigned notice ends in
// "FID=-1" and that of a to-do notice in "FID=-7".
constexpr int32_t kFidAssigned = -1;
constexpr int32_t kFidToDo = -7;

// A flag of a settings object; a missing object has none set.
bool IsSet(HObject* object, const char* name) { return object != nullptr && !object->GetProperty(name).IsEmpty(); }

// One switch for the whole system, kept on the system root and not per mail application. Any
// non-empty value turns notices off.
bool NotifyDisabled() { return IsSet(GetSystemRoot(), "DisableNotify"); }

HString SystemUrl() { return PropertyText(GetSystemRoot(), MailLogicProp::URL); }

// Gives null for uid 0 and for a user who no longer exists, so a stale uid in a list can be
// skipped by testing the result.
HObject* FindUser(uint32_t uid) { return uid != 0 && ExistUser(uid) ? GetUser(uid) : nullptr; }

// "<name><N>" of a user record.
HString UserKey(const char* name, uint32_t aid)
{
    // A user's choices are kept per mail application as separate properties of the user record:
    // "ReceivedNotify" with application 12 is read from "ReceivedNotify12".
    HString key;
    key.Format("%s%d", name, static_cast<int32_t>(aid));
    return key;
}

HObject* SettingsOf(HObject* mailRoot, const char* name)
{
    return GetChildObject(mailRoot, name, kInterfaceTarget, "Object");
}

// Read-only: a missing settings object reads as every part left as created.
HObject* ReadSettings(uint32_t aid, const char* name)
{
    HMailApplication mailApp(aid);
    return mailApp.GetMailTop(false)->GetObject(name);
}

void FormatStamp(int32_t stamp, const char* format, HString& out)
{
    // The format must take exactly five integers in the order year, month, day, hour, minute.
    // "%d/%d/%d %d:%02d" gives for example "2024/3/5 9:07".
    HDateTime dt;
    dt.SetTimeStamp(stamp);
    out.Format(format, dt.date.year, dt.date.month, dt.date.day, dt.time.hour, dt.time.minute);
}

HString ApplicationName(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return PropertyText(mailApp.GetMailApplication(), MailLogicProp::Name);
}

// The notice's sender name: the logged-in user, else the application.
HString NoticeName(uint32_t aid)
{
    if (HObject* login = GetLoginUser(); login != nullptr)
        return login->GetProperty(MailLogicProp::Name).GetText();
    return ApplicationName(aid);
}

HString MailIndexLink(const HString& url, uint32_t aid, const int32_t* fid)
{
    HMailApplication mailApp(aid);
    HString link;
    // Without a system URL the link stays empty, and SendNotice takes an empty link as a sign to
    // send no header record.
    if (url.IsEmpty())
        return link;
    const int32_t wid = static_cast<int32_t>(mailApp.GetMailApplicationWID());
    // The folder is passed by pointer so that null can mean "no FID parameter" while negative
    // numbers stay usable. The URL is followed directly by "page=", as in
    // "page=MailIndex&WID=3&BS=12&FID=-1", so it has to bring its own separator.
    if (fid != nullptr)
        link.Format("%s%s=%s&%s=%d&%s=%d&%s=%d", url.GetText(), "page", "MailIndex", "WID", wid, "BS",
                    static_cast<int32_t>(aid), "FID", *fid);
    else
        link.Format("%s%s=%s&%s=%d&%s=%d", url.GetText(), "page", "MailIndex", "WID", wid, "BS",
                    static_cast<int32_t>(aid));
    return link;
}

// What a notification mail goes out with: the mail application's charset
// and X-Mailer setting, whether it carries the header record, and the
// account, From and Reply-To it is sent from (filled in by the caller).
struct NotifyEnvelope {
    // root is read directly for the charset and must not be null. The header record goes out only
    // when there is a link and the system has not switched the extra headers off.
    NotifyEnvelope(HObject* root, bool withLink)
        : noXMailer(IsSet(root, "DisableXMailer")),
          passRecord(withLink && !IsSet(GetSystemRoot(), "DisableXHeader")),
          charset(root->GetProperty(MailLogicProp::CharSet).GetText())
    {
        if (charset.IsEmpty())
            charset = "ISO-2022-JP";
    }
    bool noXMailer;
    bool passRecord;
    HString charset;
    HLRAccountItem account;
    HString from;
    HString replyTo;
};

int32_t CodeOf(const std::exception_ptr& error)
{
    // Rethrowing is the way to find out the type behind an exception_ptr. Errors other than
    // HToolsException and types derived from it are logged with code 0. The pointer must hold an
    // exception.
    try {
        std::rethrow_exception(error);
    } catch (const HToolsException& e) {
        return e.GetCode();
    } catch (...) {
        return 0;
    }
}

enum class Notice { Assigned, ToDo, Received };

void SendNotice(HLRSystem& system, Notice kind, uint32_t aid, uint32_t uid, const char* body, const char* link)
{
    // Sends one notice to one user. The subject, the header record and the sending account are
    // settled first; the mail then goes out with the body as given. Nothing is reported back to
    // the caller, who learns of a failure only through the error log.
    HMailApplication mailApp(aid, system);
    HObject* user = FindUser(uid);
    // A deleted user or switched-off notices end the call without a log line.
    if (user == nullptr || NotifyDisabled())
        return;
    const char* settingsName = kind == Notice::Assigned ? "AssignedNotify"
                               : kind == Notice::ToDo   ? "ToDoNotify"
                                                        : "ReceivedNotify";
    const char* title = kind == Notice::Assigned ? kAssignedTitle : kind == Notice::ToDo ? kToDoTitle : kReceivedTitle;
    HObject* root = mailApp.GetMailTop(false);
    HString subject = PropertyText(root->GetObject(settingsName), MailLogicProp::Name);
    // The name set in the settings is the subject; when it is empty the fixed title is used with
    // the product in front, as in "[ルマリンド]担当メールのお知らせ".
    if (subject.IsEmpty())
        subject.Format("[%s]%s", kProduct, title);
    const HString to = user->GetProperty(MailLogicProp::Mail).GetText();

    NotifyHeaderData record;
    const bool withLink = link != nullptr && *link != '\0';
    if (withLink) {
        // A received notice carries the application's name even when someone is logged in; the
        // other two carry the name of the logged-in user if there is one.
        const HString name = kind == Notice::Received ? ApplicationName(aid) : NoticeName(aid);
        // The record takes the fixed title, not the subject set in the settings. The kind is 2 for
        // received notices and 1 for both others, so an assigned and a to-do notice to the same
        // user get the same unique ID.
        FillNotifyHeaderData(system, record, aid, uid, kind == Notice::Received ? 2 : 1, link, title, name.GetText(), "");
    }
    NotifyEnvelope envelope(root, withLink);
    if (!GetNotifyAccount(aid, envelope.account, envelope.from, envelope.replyTo)) {
        LogNotifyError(aid, LrError::NoticeNotSent, to.GetText());
        return;
    }
    // The error is caught here so that the loop in SendNotifyMails still reaches the users after
    // this one.
    try {
        HString messageId;
        SendSimpleMail(system, envelope.account, envelope.from.GetText(), envelope.replyTo.GetText(), subject.GetText(), body,
                       to.GetText(), envelope.charset.GetText(), envelope.noXMailer, messageId,
                       envelope.passRecord ? &record : nullptr, true);
    } catch (...) {
        LogNotifyError(aid, CodeOf(std::current_exception()), to.GetText());
    }
}

HLRNotifyItem& ItemOf(uint32_t uid, HLRNotifyItems& items)
{
    // Keeps one item per user: a known uid gets its item back, a new one is appended. Use the
    // reference only until the next call, since appending may move the items.
    for (HLRNotifyItem& item : items)
        if (item.uid == uid)
            return item;
    items.push_back(HLRNotifyItem());
    items.back().uid = uid;
    return items.back();
}

void Head(const HString& name, const char* text, HString& out)
{
    HString head;
    head.Format("%s%s\n\n", name.GetText(), text);
    out += head;
}

// The assigned or to-do text of uid's item: the head once, then the block.
void CollectUserNotice(Notice kind, uint32_t aid, uint32_t uid, uint32_t dbid, const char* type, HObject* mail,
                       HLRNotifyItems& items)
{
    // This test has to come before ItemOf. An item created for a deleted mail would have no text,
    // and SendNotifyMails sends a mail for each item it is given.
    if (!mail->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
        return;
    const bool assigned = kind == Notice::Assigned;
    HLRNotifyItem& item = ItemOf(uid, items);
    HString& text = assigned ? item.assigned : item.toDo;
    // The head is written only while the text is empty, so three mails assigned to one user give
    // one head and three blocks. The uid must belong to an existing user, as the record is used
    // without a test.
    if (text.IsEmpty())
        Head(GetUser(uid)->GetProperty(MailLogicProp::Name).GetText(), assigned ? kAssignedHead : kToDoHead, text);
    AppendNotifyMailBlock(aid, ReadSettings(aid, assigned ? "AssignedNotify" : "ToDoNotify"), dbid, type, mail, text);
}

bool IsNotifyUser(HLRSystem& system, const char* key, uint32_t aid, int32_t status, uint32_t uid)
{
    // All tests must pass before a user is told: notices are on, the user is not the one logged
    // in, still exists, may use the mail application, has a mail address, has asked for this kind
    // of notice and the status is neither -2 nor -3.
    HMailApplication mailApp(aid, system);
    if (NotifyDisabled())
        return false;
    // Nobody is told about what they have just done themselves. Without a login, as in automatic
    // processing, this test drops no one.
    if (system.IsLoggedIn() && system.GetCurrentUID() == uid)
        return false;
    HObject* user = FindUser(uid);
    if (user == nullptr)
        return false;
    if (mailApp.IsMailAccessDisable(uid))
        return false;
    return !user->GetProperty(MailLogicProp::Mail).IsEmpty() && !user->GetProperty(UserKey(key, aid).GetText()).IsEmpty() &&
           status != -2 && status != -3;
}

void SetNoticeSettings(uint32_t aid, const char* objectName, const char* name, const HLRNoticeParts& parts)
{
    HMailApplication mailApp(aid);
    HObject* settings = SettingsOf(mailApp.GetMailTop(true), objectName);
    // A blank name is refused before any property is changed, so the stored settings stay as they
    // were.
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    settings->SetPropertyCString(MailLogicProp::Name, name);
    // The first four parts are stored as "hide" flags, the last two as "show" flags. A settings
    // object with nothing set therefore shows subject, date, sender and link, and leaves out text
    // and recipients. AppendNotifyMailBlock reads them the same way, so change both together.
    SetFlag(settings, MailLogicProp::DateTime, !parts.dateTime);
    SetFlag(settings, MailLogicProp::From, !parts.from);
    SetFlag(settings, MailLogicProp::Subject, !parts.subject);
    SetFlag(settings, MailLogicProp::URL, !parts.url);
    SetFlag(settings, MailLogicProp::Data, parts.data);
    SetFlag(settings, MailLogicProp::To, parts.to);
}

void NotifyNow(HLRSystem& system, Notice kind, uint32_t aid, uint32_t uid, uint32_t dbid, const char* type, bool withToDo,
               HObject* mail)
{
    // Writes the head and one block for this mail and sends them straight away, without an
    // HLRNotifyItem. Whether the user wants the notice is not asked here; the caller has to settle
    // that, for instance with ShouldNotifyAssigned.
    const bool assigned = kind == Notice::Assigned;
    HString text;
    Head(GetUser(uid)->GetProperty(MailLogicProp::Name).GetText(), assigned ? kAssignedHead : kToDoHead, text);
    AppendNotifyMailBlock(aid, ReadSettings(aid, assigned ? "AssignedNotify" : "ToDoNotify"), dbid, type, mail,
                          text);
    // When the same user gets the mail as both assignee and to-do user, the to-do text follows in
    // the same mail, built from its own settings. Subject and link remain those of the assigned
    // notice.
    if (assigned && withToDo) {
        HString second;
        Head(GetUser(uid)->GetProperty(MailLogicProp::Name).GetText(), kToDoHead, second);
        AppendNotifyMailBlock(aid, ReadSettings(aid, "ToDoNotify"), dbid, type, mail, second);
        text += "\n";
        text += second;
    }
    const HString url = SystemUrl();
    const int32_t fid = assigned ? kFidAssigned : kFidToDo;
    if (!url.IsEmpty()) {
        if (!ExistUser(uid))
            return;
        SendNotice(system, kind, aid, uid, text.GetText(), MailIndexLink(url, aid, &fid).GetText());
    } else {
        // Without a system URL there is nothing to link to; the null link makes SendNotice leave
        // out the header record.
        SendNotice(system, kind, aid, uid, text.GetText(), nullptr);
    }
}

}  // namespace

// ---- settings ----------------------------------------------------------------------------------------

HObject* GetNotifySettings(HObject* mailRoot) { return SettingsOf(mailRoot, "Notify"); }
HObject* GetAssignedNotifySettings(HObject* mailRoot) { return SettingsOf(mailRoot, "AssignedNotify"); }
HObject* GetToDoNotifySettings(HObject* mailRoot) { return SettingsOf(mailRoot, "ToDoNotify"); }
HObject* GetReceivedNotifySettings(HObject* mailRoot) { return SettingsOf(mailRoot, "ReceivedNotify"); }
// The overloads taking an application ID open the mail top for writing. Code that only reads the
// settings, such as ReadSettings, opens it with false instead.
HObject* GetNotifySettings(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return GetNotifySettings(mailApp.GetMailTop(true));
}
HObject* GetAssignedNotifySettings(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return GetAssignedNotifySettings(mailApp.GetMailTop(true));
}
HObject* GetToDoNotifySettings(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return GetToDoNotifySettings(mailApp.GetMailTop(true));
}
HObject* GetReceivedNotifySettings(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return GetReceivedNotifySettings(mailApp.GetMailTop(true));
}

void SetNotifySettings(uint32_t aid, const char* name, const HLRNotifyParts& parts,
                       const std::vector<uint32_t>& shownItems)
{
    HMailApplication mailApp(aid);
    HObject* settings = GetNotifySettings(aid);
    // Checked before the first change, so a refused name leaves flags and item list untouched.
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    settings->SetPropertyCString(MailLogicProp::Name, name);
    // Every part is stored inverted, as "hide". An application whose settings were never saved
    // thus shows all of them.
    SetFlag(settings, MailLogicProp::URL, !parts.url);
    SetFlag(settings, MailLogicProp::Status, !parts.status);
    SetFlag(settings, MailLogicProp::Quick, !parts.quick);
    SetFlag(settings, MailLogicProp::User, !parts.user);
    SetFlag(settings, MailLogicProp::Subject, !parts.subject);
    SetFlag(settings, MailLogicProp::DateTime, !parts.dateTime);
    SetFlag(settings, MailLogicProp::From, !parts.from);
    SetFlag(settings, MailLogicProp::To, !parts.to);
    SetFlag(settings, MailLogicProp::Folder, !parts.folder);
    SetFlag(settings, MailLogicProp::Data, !parts.data);
    SetFlag(settings, MailLogicProp::File, !parts.file);
    // The list keeps the items to hide, not those to show, and is emptied before it is rebuilt.
    // With items 1, 2 and 3 and shownItems {1, 3} it ends as [2]; an item 4 created later is shown
    // until someone saves the settings without it.
    HVector* hidden = ToVector(GetChildObject(settings, "IIDs", kInterfaceVector, "Items"));
    while (hidden->GetCount() > 0)
        hidden->RemoveAt(hidden->GetCount() - 1);
    HCollection* items = ToCollection(mailApp.GetMailItemList(false));
    HIterator* it = items != nullptr ? items->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item == nullptr)
            continue;
        bool shown = false;
        // IDs in shownItems that match no existing item have no effect, since only the
        // application's own items are walked.
        for (uint32_t id : shownItems)
            shown = shown || id == item->GetOID();
        if (!shown) {
            HValue v;
            hidden->Add(v.SetInt(static_cast<int32_t>(item->GetOID())));
        }
    }
}

void SetAssignedNotifySettings(uint32_t aid, const char* name, const HLRNoticeParts& parts)
{
    SetNoticeSettings(aid, "AssignedNotify", name, parts);
}
void SetToDoNotifySettings(uint32_t aid, const char* name, const HLRNoticeParts& parts)
{
    SetNoticeSettings(aid, "ToDoNotify", name, parts);
}
void SetReceivedNotifySettings(uint32_t aid, const char* name, const HLRNoticeParts& parts)
{
    SetNoticeSettings(aid, "ReceivedNotify", name, parts);
}

// ---- who is told --------------------------------------------------------------------------------------

bool IsAssignedNotifyUser(HLRSystem& system, uint32_t aid, int32_t status, uint32_t uid)
{
    return IsNotifyUser(system, "AssignedNotify", aid, status, uid);
}

bool IsToDoNotifyUser(HLRSystem& system, uint32_t aid, int32_t status, uint32_t uid) { return IsNotifyUser(system, "ToDoNotify", aid, status, uid); }

bool ShouldNotifyAssigned(HLRSystem& system, uint32_t aid, HObject* mail, int32_t status, uint32_t uid)
{
    // A user who is already the assignee is not told again, unless the mail's stored status is -2.
    // With UID 7 and status 0 stored, user 7 gets false; with -2 stored, or another UID, the
    // answer rests on the user test alone. Ask before the new UID is stored in the mail, or the
    // user counts as already assigned. The status argument is separate from the stored one.
    return IsAssignedNotifyUser(system, aid, status, uid) &&
           !(mail->GetProperty(MailLogicProp::UID).GetDWord() == uid && mail->GetProperty(MailLogicProp::Status).GetInt() != -2);
}

bool ShouldNotifyToDo(HLRSystem& system, uint32_t aid, HObject* mail, int32_t status, uint32_t uid)
{
    // The same rule for the to-do user, compared with NextUID; it too must be asked before the new
    // value is stored.
    return IsToDoNotifyUser(system, aid, status, uid) &&
           !(mail->GetProperty(MailLogicProp::NextUID).GetDWord() == uid && mail->GetProperty(MailLogicProp::Status).GetInt() != -2);
}

bool IsOwnAutoGeneratedMail(uint32_t aid, HObject* node)
{
    // True needs both signs: a marker other than "no", and a sender that is one of this
    // application's own sender addresses. An automatic mail from elsewhere gives false.
    HMailApplication mailApp(aid);
    HString marker = node->GetProperty(MailLogicProp::Auto_Submitted).GetText();
    marker.TrimLeft();
    // "no" (with parameters or a comment after it) marks a mail a person sent.
    const char* text = marker.GetText();
    // "No", "no;x" and "no (comment)" count as sent by a person; a longer word such as "none" does
    // not, because the character after "no" must end the word. A mail without the marker also
    // counts as sent by a person.
    if (marker.IsEmpty() ||
        (strncasecmp(text, "no", 2) == 0 && (text[2] == '\0' || strchr(" \t;(", text[2]) != nullptr)))
        return false;
    const HString sender = node->GetProperty(MailLogicProp::FromMail).GetText();
    if (sender.IsEmpty())
        return false;
    // Addresses are compared without regard to case, and the first match decides. With no sender
    // list the answer is false.
    HCollection* senders = ToCollection(mailApp.GetMailFromList(false));
    HIterator* it = senders != nullptr ? senders->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext())
        if (HObject* entry = it->GetNext();
            entry != nullptr && strcasecmp(entry->GetProperty(MailLogicProp::Address).GetText().GetText(), sender.GetText()) == 0)
            return true;
    return false;
}

// ---- texts -----------------------------------------------------------------------------------------------

void AppendNotifyMailBlock(uint32_t aid, HObject* settings, uint32_t dbid, const char* type, HObject* mail,
                           HString& text)
{
    HMailApplication mailApp(aid);
    // Tells whether the block is still empty. The first part shown gets the mark "■", so each mail
    // in a collected text starts with exactly one, whichever parts are hidden.
    bool first = true;
    if (!IsSet(settings, "Subject")) {
        text += kMark;
        text += mail->GetProperty(MailLogicProp::Subject).GetText();
        text += "\n";
        first = false;
    }
    if (!IsSet(settings, "DateTime")) {
        // Below a subject the date is indented by two spaces; as the first part it gets the mark
        // instead.
        text += first ? kMark : "  ";
        HString date;
        FormatStamp(mail->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef(), "%d/%d/%d %d:%02d ", date);
        text += date;
        // The date text ends in a space because the sender follows on the same line. Only when the
        // sender is hidden must the line be ended here.
        if (IsSet(settings, "From"))
            text += "\n";
        first = false;
    }
    if (!IsSet(settings, "From")) {
        if (first)
            text += kMark;
        text += mail->GetProperty(MailLogicProp::From).GetText();
        text += "\n";
        first = false;
    }
    if (!IsSet(settings, "URL")) {
        const HString url = SystemUrl();
        if (!url.IsEmpty()) {
            HString link;
            // A mail is addressed by application, MID, DBID and type together, so all of them go
            // into the link.
            link.Format("  %s%s=%s&%s=%d&%s=%d&%s=%d&%s=%d&%s=%s", url.GetText(), "page", "MailView", "WID",
                        static_cast<int32_t>(mailApp.GetMailApplicationWID()), "BS", static_cast<int32_t>(aid), "MID",
                        mail->GetProperty(MailLogicProp::MID).GetInt(), "DBID", static_cast<int32_t>(dbid), "Type",
                        type);
            text += link;
            text += "\n";
        }
        first = false;
    }
    // Text and recipients are added only when their flag is set, the reverse of the parts above.
    // After another part, a line break first sets them off with a blank line.
    if (IsSet(settings, "Data")) {
        text += first ? kMark : "\n";
        text += mail->GetProperty(MailLogicProp::Data).GetText();
        text += "\n";
        first = false;
    }
    if (IsSet(settings, "To")) {
        text += first ? kMark : "\n";
        text += "To : ";
        text += mail->GetProperty(MailLogicProp::To).GetText();
        const HString cc = mail->GetProperty(MailLogicProp::CC).GetText();
        if (!cc.IsEmpty()) {
            text += ", CC : ";
            text += cc;
        }
        text += "\n";
    } else if (first) {
        // With no part shown nothing is appended, not even the closing line break. Otherwise an
        // empty line ends the block and separates it from the next mail's.
        return;
    }
    text += "\n";
}

// ---- collected notices --------------------------------------------------------------------------------

void CollectAssignedNotify(uint32_t aid, uint32_t uid, uint32_t dbid, const char* type, HObject* mail,
                           HLRNotifyItems& items)
{
    CollectUserNotice(Notice::Assigned, aid, uid, dbid, type, mail, items);
}

void CollectToDoNotify(uint32_t aid, uint32_t uid, uint32_t dbid, const char* type, HObject* mail,
                       HLRNotifyItems& items)
{
    CollectUserNotice(Notice::ToDo, aid, uid, dbid, type, mail, items);
}

void CollectReceivedNotify(uint32_t aid, uint32_t uid, uint32_t dbid, HObject* mail, HLRNotifyItems& items)
{
    // The head names the mail application, not the user, as the mail came in there. Whether the
    // user wants the notice has been decided by CollectReceivedNotifications, which calls this.
    HLRNotifyItem& item = ItemOf(uid, items);
    if (item.received.IsEmpty())
        Head(ApplicationName(aid), kReceivedHead, item.received);
    AppendNotifyMailBlock(aid, ReadSettings(aid, "ReceivedNotify"), dbid, "Received", mail, item.received);
}

void CollectAssignedNotifyIfWanted(HLRSystem& system, uint32_t aid, uint32_t uid, int32_t status, uint32_t dbid, const char* type,
                                   HObject* mail, HLRNotifyItems& items)
{
    if (IsAssignedNotifyUser(system, aid, status, uid))
        CollectAssignedNotify(aid, uid, dbid, type, mail, items);
}

void CollectReceivedNotifications(uint32_t aid, uint32_t fid, uint32_t dbid, HObject* mail, HLRNotifyItems& items)
{
    HMailApplication mailApp(aid);
    if (NotifyDisabled())
        return;
    // Finds the folders above the mail's folder once, then tests each user against them. For
    // folder 3 inside 2 inside 1 the list becomes [2, 1]; folder 3 itself is not in it and is
    // compared separately.
    std::vector<int32_t> ancestors;
    HObject* folder = fid != 0 ? mailApp.FindMailFolder(fid, false) : nullptr;
    // A mail without a folder, or whose folder is gone, counts as folder 0 and reaches the users
    // whose watched folder reads as 0.
    if (folder == nullptr)
        fid = 0;
    HObject* folderSet = folder != nullptr ? mailApp.GetMailFolderSet(false) : nullptr;
    // The walk stops at the root (not in the folder set) and never loops.
    for (int guard = 0; folder != nullptr && guard < 10000; ++guard) {
        HTarget* target = ToTarget(folder);
        HObject* parent = target != nullptr ? target->GetRelatedObject("Parent") : nullptr;
        if (parent == nullptr || folderSet == nullptr || ToCollection(folderSet) == nullptr ||
            ToCollection(folderSet)->GetObjectByOID(parent->GetOID()) == nullptr)
            break;
        ancestors.push_back(static_cast<int32_t>(parent->GetOID()));
        folder = parent;
    }
    HCollection* users = ToCollection(GetUsersRoot());
    HIterator* it = users != nullptr ? users->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* user = it->GetNext();
        if (user == nullptr)
            continue;
        const uint32_t uid = user->GetOID();
        // Users without access to the application are skipped whatever they chose, so a choice
        // left over from earlier gives no view of its mails.
        if (mailApp.IsMailAccessDisable(uid) ||
            user->GetProperty(UserKey("ReceivedNotify", aid).GetText()).GetInt() == 0)
            continue;
        const int32_t watched = user->GetProperty(UserKey("NotifyFID", aid).GetText()).GetInt();
        // A watched folder of -5 matches every mail. Otherwise the mail must lie in the watched
        // folder itself or, if NotifySF is set, somewhere below it: for a mail in folder 3 of [2,
        // 1], a user watching 1 is told only with NotifySF set.
        bool wanted = watched == -5 || watched == static_cast<int32_t>(fid);
        if (!wanted && user->GetProperty(UserKey("NotifySF", aid).GetText()).GetInt() != 0)
            for (int32_t id : ancestors)
                wanted = wanted || id == watched;
        if (wanted)
            CollectReceivedNotify(aid, uid, dbid, mail, items);
    }
}

void SendNotifyMails(HLRSystem& system, uint32_t aid, const HLRNotifyItems& items)
{
    // Nothing to send opens no file to ask whether sending is off.
    if (items.empty() || NotifyDisabled())
        return;
    const HString url = SystemUrl();
    // Each user gets one mail, however many texts were collected. The first text present, in the
    // order assigned, to-do, received, sets the subject, sender name and link, and the others are
    // appended. An item with to-do and received texts goes out as a to-do notice with the received
    // part below.
    for (const HLRNotifyItem& item : items) {
        HString body;
        if (!item.assigned.IsEmpty()) {
            body = item.assigned;
            if (!item.toDo.IsEmpty()) {
                body += "\n";
                body += item.toDo;
            }
            if (!item.received.IsEmpty()) {
                body += "\n";
                body += item.received;
            }
            const HString link = MailIndexLink(url, aid, &kFidAssigned);
            SendAssignedNotifyMail(system, aid, item.uid, body.GetText(), link.GetText());
        } else if (!item.toDo.IsEmpty()) {
            body = item.toDo;
            if (!item.received.IsEmpty()) {
                body += "\n";
                body += item.received;
            }
            const HString link = MailIndexLink(url, aid, &kFidToDo);
            SendToDoNotifyMail(system, aid, item.uid, body.GetText(), link.GetText());
        } else {
            // Reached when neither of the other texts exists, so the item must hold a received
            // text. The link has no FID and opens the index without naming a folder.
            const HString link = MailIndexLink(url, aid, nullptr);
            SendReceivedNotifyMail(system, aid, item.uid, item.received.GetText(), link.GetText());
        }
    }
}

// ---- immediate notices ------------------------------------------------------------------------------------

void NotifyAssignedNow(HLRSystem& system, uint32_t aid, uint32_t uid, uint32_t mid, uint32_t dbid, const char* type, bool withToDo,
                       HObject* mail)
{
    (void)mid;
    NotifyNow(system, Notice::Assigned, aid, uid, dbid, type, withToDo, mail);
}

void NotifyToDoNow(HLRSystem& system, uint32_t aid, uint32_t uid, uint32_t mid, uint32_t dbid, const char* type, HObject* mail)
{
    (void)mid;
    NotifyNow(system, Notice::ToDo, aid, uid, dbid, type, false, mail);
}

// ---- sending ----------------------------------------------------------------------------------------------------

void SendAssignedNotifyMail(HLRSystem& system, uint32_t aid, uint32_t uid, const char* body, const char* link)
{
    SendNotice(system, Notice::Assigned, aid, uid, body, link);
}
void SendToDoNotifyMail(HLRSystem& system, uint32_t aid, uint32_t uid, const char* body, const char* link)
{
    SendNotice(system, Notice::ToDo, aid, uid, body, link);
}
void SendReceivedNotifyMail(HLRSystem& system, uint32_t aid, uint32_t uid, const char* body, const char* link)
{
    SendNotice(system, Notice::Received, aid, uid, body, link);
}

void FillNotifyHeaderData(HLRSystem& system, NotifyHeaderData& record, uint32_t aid, uint32_t number, int32_t kind, const char* link,
                          const char* title, const char* name, const char* abstract)
{
    record.appUrl = link != nullptr ? link : "";
    // The ID reads "<product ID>-<application>-<number>-<kind>". The number is a user for notices
    // (kinds 1 and 2) and a mail for NotifyMailToUsers (kind 0); the kind keeps them apart, so
    // user 5 gives "-12-5-1" and mail 5 "-12-5-0". Later notices of the same kind to one user in
    // one application repeat the ID.
    record.appUniqueId.Format("%s-%d-%d-%d", system.GetInstallation().GetProductID().GetText().GetText(),
                              static_cast<int32_t>(aid), static_cast<int32_t>(number), kind);
    record.subject = title != nullptr ? title : "";
    record.name = name != nullptr ? name : "";
    // A single space stands for "no abstract" because HMailHeaderCreator::AddHeader skips an empty
    // value, and the header would then be missing.
    record.abstract = abstract != nullptr && *abstract != '\0' ? abstract : " ";
    record.date = system.GetRequestTime();
}

bool GetNotifyAccount(uint32_t aid, HLRAccountItem& account, HString& from, HString& replyTo)
{
    HMailApplication mailApp(aid);
    HCollection* senders = ToCollection(mailApp.GetMailFromList(false));
    // The first entry of the sender list provides the From address, and the account related to it
    // does the sending. The order of that list thus decides which account notices use.
    HObject* entry = senders != nullptr ? senders->GetHead() : nullptr;
    if (entry == nullptr)
        return false;
    FormatFromAddress(entry, from, false);
    HTarget* target = ToTarget(entry);
    HObject* owner = target != nullptr ? target->GetRelatedObject("Account") : nullptr;
    // From is already filled at this point, so callers must ignore all three results when this
    // returns false.
    if (owner == nullptr)
        return false;
    FillAccountItem(owner, account, nullptr);
    replyTo = mailApp.GetMailTop(false)->GetProperty(MailLogicProp::Reply).GetText();
    return true;
}

void LogNotifyError(uint32_t aid, int32_t code, const char* to)
{
    HString line;
    // A null address is printed as empty, since "%s" must not be given a null pointer.
    line.Format("Notify Error(ID=%d, Code=%d, To=%s)", static_cast<int32_t>(aid), code, to != nullptr ? to : "");
    WriteErrorLog(line.GetText());
}

// ---- the mail notification ---------------------------------------------------------------------------------------

void BuildNotifyMailBody(uint32_t aid, HObject* mailRoot, HObject* mail, const char* comment, const char* link,
                         const char* status, const char* quick, const char* user, const HLRNotifyLabels& labels,
                         HString& body)
{
    HMailApplication mailApp(aid);
    // Opened for reading and possibly null. shown() then answers true for every part, and the item
    // list below hides nothing.
    HObject* settings = mailRoot->GetObject("Notify");
    auto shown = [settings](const char* name) { return !IsSet(settings, name); };
    auto line = [&body](const char* text) {
        // A null text still ends the line, so a missing status, quick or user text leaves an empty
        // line when its part is shown.
        body += text != nullptr ? text : "";
        body += "\n";
    };
    auto labelled = [&body](const HString& label, const HString& value) {
        body += label;
        body += " : ";
        body += value;
        body += "\n";
    };
    if (comment != nullptr && !IsBlankText(comment))
        line(comment);
    if (shown("URL") && link != nullptr && !IsBlankText(link))
        line(link);
    if (shown("Status"))
        line(status);
    if (shown("Quick"))
        line(quick);
    if (shown("User"))
        line(user);
    if (shown("Subject"))
        labelled(labels.subject, mail->GetProperty(MailLogicProp::Subject).GetText());
    if (shown("DateTime")) {
        HString date;
        FormatStamp(mail->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef(), "%d/%d/%d %d:%02d", date);
        labelled(labels.dateTime, date);
    }
    if (shown("From"))
        labelled(labels.from, mail->GetProperty(MailLogicProp::From).GetText());
    if (shown("To")) {
        labelled(labels.to, mail->GetProperty(MailLogicProp::To).GetText());
        // CC has no flag of its own: it follows the recipients, and is left out when empty.
        const HString cc = mail->GetProperty(MailLogicProp::CC).GetText();
        if (!cc.IsEmpty())
            labelled(HString("CC"), cc);
    }

    // The application's own items come in the order of its item list, not in the order the mail
    // stores them. The values lie in a map of the mail keyed by item ID, each as a list.
    HVector* hidden = ToVector(settings != nullptr ? settings->GetObject("IIDs") : nullptr);
    HMap* values = ToMap(mail->GetObject("Items"));
    HCollection* items = ToCollection(mailRoot->GetObject("Items"));
    HIterator* it = items != nullptr && values != nullptr ? items->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item == nullptr)
            continue;
        // Here "left" means left out: the item's ID is in the list of hidden items that
        // SetNotifySettings wrote.
        bool left = false;
        for (int i = 0; hidden != nullptr && i < hidden->GetCount(); ++i)
            left = left || hidden->GetAt(i).GetDWord() == item->GetOID();
        if (left)
            continue;
        HValue key;
        key.SetInt(static_cast<int32_t>(item->GetOID()));
        HVector* list = ToVector(values->Find(key));
        // An item without a value gets no line at all, unlike an empty status above.
        if (list == nullptr || list->GetCount() == 0)
            continue;
        const bool multiple = item->GetProperty(MailLogicProp::Multiple).GetInt() != 0;
        HString joined;
        // For stored values "A" and "B" an item that allows several prints "A,B"; any other prints
        // just "A", even if more are stored.
        for (int i = 0; i < (multiple ? list->GetCount() : 1); ++i) {
            if (i > 0)
                joined += ",";
            joined += list->GetAt(i).GetText();
        }
        labelled(item->GetProperty(MailLogicProp::Name).GetText(), joined);
    }

    if (shown("Folder")) {
        HObject* folderRoot = GetFolderRoot(mailRoot);
        HCollection* folders = ToCollection(GetFolderSet(folderRoot));
        // The line is dropped when folders are switched off or none exist, as it would say
        // nothing.
        if (!IsSet(folderRoot, "Disable") && folders != nullptr && folders->GetCount() != 0) {
            const uint32_t fid = mail->GetProperty(MailLogicProp::FID).GetDWord();
            HObject* folder = fid != 0 ? folders->GetObjectByOID(fid) : nullptr;
            HString name = folder != nullptr ? folder->GetProperty(MailLogicProp::Name).GetText() : HString();
            // Covers a mail without a folder, one whose folder has been deleted and a folder with
            // an empty name.
            if (name.IsEmpty())
                name = "[未分類]";
            labelled(labels.folder, name);
        }
    }
    // An empty line sets the text off from the labelled lines. No line break is added after the
    // text or the signature.
    if (shown("Data")) {
        body += "\n";
        body += mail->GetProperty(MailLogicProp::Data).GetText();
        const HString signature = mail->GetProperty(MailLogicProp::Signature).GetText();
        if (!signature.IsEmpty()) {
            body += "\n";
            body += signature;
        }
    }
    if (shown("File")) {
        std::vector<HString> names;
        const HString type = mail->GetProperty(MailLogicProp::Type).GetText();
        // Only these three types, compared whole and without regard to case, have their file names
        // read from the mail source. Every other type takes them from the Files object.
        const bool multipart = type.CompareNoCase("multipart") == 0 || type.CompareNoCase("multipart/related") == 0 ||
                               type.CompareNoCase("multipart/alternative") == 0;
        if (!multipart) {
            // Received mails keep the names, sent mails one object a file.
            HObject* files = mail->GetObject("Files");
            if (HVector* list = ToVector(files); list != nullptr) {
                for (int i = 0; i < list->GetCount(); ++i)
                    names.push_back(list->GetAt(i).GetText());
            } else if (HCollection* objects = ToCollection(files); objects != nullptr) {
                HIterator* fi = objects->GetIterator();
                while (fi != nullptr && fi->HasNext())
                    if (HObject* file = fi->GetNext(); file != nullptr)
                        names.push_back(file->GetProperty(MailLogicProp::FileName).GetText());
            }
        } else {
            HString dir;
            const uint32_t mid = mail->GetProperty(MailLogicProp::MID).GetDWord();
            mailApp.GetMailSourceDir(mid, dir, true);
            HString path;
            // The source file is named after the mail's ID inside its source directory, so mail
            // 345 is read from "<dir>/345".
            path.Format("%s/%u", dir.GetText(), mid);
            HFileMail source;
            source.SetFile(path.GetText());
            HCollection* parts = ToCollection(source.GetAllAttachmentParts(0, nullptr, 0));
            HIterator* pi = parts != nullptr ? parts->GetIterator() : nullptr;
            while (pi != nullptr && pi->HasNext())
                if (HObject* part = pi->GetNext(); part != nullptr) {
                    HString name = part->GetProperty(MailLogicProp::Name).GetText();
                    // A part without a name is listed as "(無題)", so the number of names still
                    // matches the number of attachments found.
                    names.push_back(name.IsEmpty() ? HString("(無題)") : name);
                }
        }
        for (size_t i = 0; i < names.size(); ++i) {
            // The label is written with the first name only, giving "<label> : a.pdf,b.txt" after
            // a line break. Without files nothing is added, not even the label.
            if (i == 0) {
                body += "\n";
                body += labels.file;
                body += " : ";
            } else {
                body += ",";
            }
            body += names[i];
        }
    }
}

void SendMailToUsers(HLRSystem& system, uint32_t aid, const HLRAccountItem& account, const char* from, const char* replyTo,
                     const char* subject, const char* body, const std::vector<uint32_t>& uids, const char* charset,
                     bool noXMailer, HString& messageId, const NotifyHeaderData* record)
{
    HMailApplication mailApp(aid, system);
    // Sends one mail to all users, with the addresses joined by commas, where SendNotice sends one
    // per user. Errors of the sending are not caught here but reach the caller.
    HString to;
    for (uint32_t uid : uids) {
        HObject* user = FindUser(uid);
        // A mail's text reaches only users who may see its application.
        if (user == nullptr || mailApp.IsMailAccessDisable(uid))
            continue;
        const HString address = user->GetProperty(MailLogicProp::Mail).GetText();
        // A user without an address is skipped; appending it would leave an empty entry between
        // two commas.
        if (address.IsEmpty())
            continue;
        if (!to.IsEmpty())
            to += ",";
        to += address;
    }
    SendSimpleMail(system, account, from, replyTo, subject, body, to.GetText(), charset, noXMailer, messageId, record, true);
}

void AppendNotifiedNames(HString& comment, const HString& names)
{
    // For the comment "Done" and the names "A, B" the result is "Done (通知:A, B)". With no names
    // the brackets are still added.
    comment += " (";
    comment += "通知";
    comment += ":";
    comment += names;
    comment += ")";
}

void NotifyMailToUsers(HLRSystem& system, const HLRNotifyMailRequest& request)
{
    // Switched-off notices raise an error here, before anything is read or written, where
    // SendNotice just returns.
    if (NotifyDisabled())
        throw HLRException(LrError::NoticeRequestIncomplete, __FILE__, __LINE__);
    const uint32_t aid = request.aid;
    HMailApplication mailApp(aid, system);
    // Any type other than "Received" is looked up among the sent mails.
    HObject* mail = request.type.CompareNoCase("Received") == 0
                        ? mailApp.GetReceivedMailData(request.mid, request.dbid, false)
                        : mailApp.GetSentMailData(request.mid, request.dbid, false);
    HObject* root = mailApp.GetMailTop(false);
    HString subject = PropertyText(root->GetObject("Notify"), MailLogicProp::Name);
    if (subject.IsEmpty())
        subject = request.title;
    HString link = SystemUrl();
    link += request.url;

    HString body;
    BuildNotifyMailBody(aid, root, mail, request.comment.GetText(), link.GetText(), request.status.GetText(),
                        request.quick.GetText(), request.user.GetText(), request.labels, body);
    NotifyHeaderData record;
    // The record is filled under the same condition that is given to NotifyEnvelope below, so
    // passRecord can't select a record that was left empty. Keep the two conditions alike.
    if (!link.IsEmpty()) {
        HString abstract = request.comment;
        // The abstract becomes a header value, which must stay on one line. The breaks are removed
        // without a space in their place, so "a\r\nb" turns into "ab".
        abstract.ReplaceAll("\n", "");
        abstract.ReplaceAll("\r", "");
        FillNotifyHeaderData(system, record, aid, request.mid, 0, link.GetText(), mail->GetProperty(MailLogicProp::Subject).GetText().GetText(),
                             NoticeName(aid).GetText(), abstract.GetText());
    }
    NotifyEnvelope envelope(root, !link.IsEmpty());
    bool sender = false;
    const uint32_t acid = mail->GetProperty(MailLogicProp::ACID).GetDWord();
    // The mail's own account is preferred, so the notification comes from the address that handled
    // the mail. If the mail names none, or the account no longer exists, the application's first
    // sender is used.
    if (HObject* owner = acid != 0 ? mailApp.FindMailAccount(acid, false) : nullptr; owner != nullptr) {
        FillAccountItem(owner, envelope.account, nullptr);
        FormatFromAddress(owner, envelope.from, false);
        envelope.replyTo = root->GetProperty(MailLogicProp::Reply).GetText();
        sender = true;
    } else {
        sender = GetNotifyAccount(aid, envelope.account, envelope.from, envelope.replyTo);
    }
    const HString mailType = request.type;
    // Everything needed from mail and root has been copied into body, record and envelope by now.
    // Don't use either pointer below this line, as their databases are closed before the sending.
    GetMailDBGroup(system).CloseAll();
    // Without a sender nothing is sent or logged, but the comment is still written below. If the
    // sending throws, neither the log record nor the comment is written.
    if (sender) {
        HString messageId;
        SendMailToUsers(system, aid, envelope.account, envelope.from.GetText(), envelope.replyTo.GetText(), subject.GetText(),
                        body.GetText(), request.uids, envelope.charset.GetText(), envelope.noXMailer, messageId,
                        envelope.passRecord ? &record : nullptr);
        HString category;
        category.Format("%s(%s)", "メール送信", "通知");
        HString detail;
        detail.Format("%s=%d,%s=%s", "メール", static_cast<int32_t>(request.mid), "Message-ID", messageId.GetText());
        WriteAccessLog(static_cast<int32_t>(mailApp.GetMailApplicationWID()), "Send", category.GetText(),
                       detail.GetText());
    }

    HObject* personal = GetChildObject(mailApp.GetPersonalMail(), "Notify", kInterfaceTarget, "Object");
    HString comment = request.comment;
    // The choice is remembered in the user's personal settings in inverted form: 1 means the names
    // are not listed, and a missing property means they are, which is also what a user who never
    // chose has.
    if (request.userReceived) {
        personal->RemoveProperty(MailLogicProp::Comment);
        HString names;
        for (uint32_t uid : request.uids) {
            HObject* user = FindUser(uid);
            // Users who no longer exist have no name to show and are passed over.
            if (user == nullptr)
                continue;
            if (!names.IsEmpty())
                names += ", ";
            names += user->GetProperty(MailLogicProp::Name).GetText();
        }
        AppendNotifiedNames(comment, names);
    } else {
        personal->SetPropertyInt(MailLogicProp::Comment, 1);
    }
    // Comes last, so the comment appears on the mail only once the sending, if there was one, has
    // gone through without an error.
    AddMailComment(system, aid, request.mid, request.dbid, mailType.GetText(), comment.GetText());
}
