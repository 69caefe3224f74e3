/*
 * Tells chosen users by mail about a form document and records the notice as a comment on that
 * document. The form's "Notify" object steers both the text and the sender: its flags switch parts
 * of the body off, and it may name a mail server of its own, with the workspace's mail application
 * as the fallback. What is needed from the form database is copied into strings and a header
 * record first; then the database is closed, the recipients are filtered and the mail goes out.
 * The access log entry and the comment come last, so an exception on the way leaves neither
 * behind.
 */
#include "maillogic/FormNotification.h"

#include "addressbook/CustomerDatabase.h"
#include "forms/FormAccess.h"
#include "forms/FormDatabase.h"
#include "forms/FormDocument.h"
#include "forms/FormNotify.h"
#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "maillogic/HMailHeaderCreator.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/HMailSend.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

// A null object counts as off. The body builder relies on this: a form without a "Notify" object
// hides nothing.
bool IsOn(HObject* object, const char* name) { return object != nullptr && object->GetProperty(name).GetInt() != 0; }

// Null for uid 0 and for a user who no longer exists, so each caller has to handle null.
HObject* FindUser(uint32_t uid) { return uid != 0 && ExistUser(uid) ? GetUser(uid) : nullptr; }

// Month and day are not padded: 5 March 2024 gives "2024/3/5".
void AppendDate(HString& out, const HValue& value)
{
    const HDate date = value.GetDate().date;
    HString text;
    text.Format("%d/%d/%d", date.year, date.month, date.day);
    out += text;
}

// " H:MM" of a valid time value; nothing for an empty or invalid one.
void AppendTime(HString& out, const HValue& value)
{
    if (value.GetType() != HValue::kTime)
        return;
    const HTime time = value.GetTime();
    if (!time.IsValid())
        return;
    HString text;
    text.Format(" %d:%02d", time.hour, time.minute);
    out += text;
}

void AppendLabel(HString& body, const HString& label)
{
    body += label;
    body += " : ";
}

// Type 1 is a range of days, 2 a day with a time, 3 a range with times, and any other value the
// start day alone. Type 3 gives for example "2024/3/5 9:05 - 2024/3/6 17:30"; with an empty end
// date the end time is dropped as well, leaving "2024/3/5 9:05".
void DateText(HObject* document, int32_t type, HString& out)
{
    AppendDate(out, document->GetProperty(MailLogicProp::SetDate));
    const HValue& endDate = document->GetProperty(MailLogicProp::EndDate);
    switch (type) {
    case 1:
        if (!endDate.IsEmpty()) {
            out += " - ";
            AppendDate(out, endDate);
        }
        break;
    case 2:
        AppendTime(out, document->GetProperty(MailLogicProp::SetTime));
        break;
    case 3:
        AppendTime(out, document->GetProperty(MailLogicProp::SetTime));
        if (!endDate.IsEmpty()) {
            out += " - ";
            AppendDate(out, endDate);
            AppendTime(out, document->GetProperty(MailLogicProp::EndTime));
        }
        break;
    default:
        break;
    }
}

// The comma depends on the caller's flag and not on the text, so a list can be appended to a line
// that already holds something. An empty name still clears the flag: "A", "" and "B" give "A,,B".
void AppendName(HString& line, bool& first, const HString& name)
{
    if (!first)
        line += ",";
    line += name;
    first = false;
}

// The ids in "IIDs" are the object ids of form items. Without a "Notify" object or without the
// list, no item is hidden.
bool IsHiddenItem(HObject* notify, uint32_t id)
{
    HVector* hidden = notify != nullptr ? ToVector(notify->GetObject("IIDs")) : nullptr;
    for (int i = 0; hidden != nullptr && i < hidden->GetCount(); ++i)
        if (hidden->GetAt(i).GetDWord() == id)
            return true;
    return false;
}

// Writes one "name : values" line for a form item. The document keeps its values in a map keyed by
// the item's object id; an item with no entry or an empty list gets no line at all.
void AppendItemLine(HObject* item, HObject* document, HString& body)
{
    HMap* items = ToMap(document->GetObject("Items"));
    HValue key;
    key.SetInt(static_cast<int32_t>(item->GetOID()));
    HVector* values = items != nullptr ? ToVector(items->Find(key)) : nullptr;
    if (values == nullptr || values->GetCount() == 0)
        return;
    const HString type(item->GetProperty(MailLogicProp::Type).GetText());
    // An item not marked as multiple shows its first value only, even if the document holds more.
    const int count = item->GetProperty(MailLogicProp::Multiple).GetInt() != 0 ? values->GetCount() : 1;
    HString line;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const HValue& value = values->GetAt(i);
        // A "Date" item whose value is not of a date type falls through to the plain text branch
        // below.
        if (type.CompareNoCase("Date") == 0 && (value.GetType() == HValue::kDate || value.GetType() == HValue::kDateTime)) {
            HString date;
            AppendDate(date, value);
            AppendName(line, first, date);
        } else if (type.CompareNoCase("User") == 0) {
            // A user who is gone is passed over.
            if (HObject* user = FindUser(value.GetDWord()))
                AppendName(line, first, PropertyText(user, MailLogicProp::Name));
        } else {
            AppendName(line, first, HString(value.GetText()));
        }
    }
    // The label is written even if the loop added no name, for example when each user in the list
    // is gone; the line then ends after " : ".
    AppendLabel(body, PropertyText(item, MailLogicProp::Name));
    body += line;
    body += "\n";
}

// The workspace's first mail application with a server, its sending
// settings; false without.
bool ApplicationSender(HLRSystem& system, uint32_t aid, HLRAccountItem& account, HString& from, HString& replyTo, bool& noXMailer)
{
    HMailApplication mailApp(aid, system);
    if (aid == 0 || !GetNotifyAccount(aid, account, from, replyTo))
        return false;
    // Set on success only, so after a false return the caller's own default still stands.
    noXMailer = IsOn(mailApp.GetMailTop(false), "DisableXMailer");
    return true;
}

}  // namespace

// Each flag on "Notify" hides its part when it is nonzero. formRoot and document must not be null,
// while message, url and the "Notify" object may be.
void BuildFormNotifyBody(HObject* formRoot, HObject* document, const char* message, const char* url,
                         const HLRFormNotifyLabels& labels, HString& body)
{
    HObject* notify = formRoot->GetObject("Notify");
    // Earlier content of body is discarded, not extended.
    body = "";
    if (message != nullptr && !IsBlankText(message)) {
        body += message;
        body += "\n";
    }
    if (!IsOn(notify, "URL")) {
        body += url != nullptr ? url : "";
        body += "\n\n";
    }
    if (!IsOn(notify, "Creator")) {
        AppendLabel(body, labels.creator);
        HObject* user = FindUser(document->GetProperty(MailLogicProp::UID).GetDWord());
        // If the creator's user is gone, the name stored in the document is used instead.
        body += user != nullptr ? PropertyText(user, MailLogicProp::Name) : PropertyText(document, MailLogicProp::Creator);
        body += "\n";
    }
    if (!IsOn(notify, "Subject")) {
        AppendLabel(body, labels.subject);
        body += PropertyText(document, MailLogicProp::Subject);
        body += "\n";
    }
    if (!IsOn(notify, "DateTime")) {
        AppendLabel(body, labels.dateTime);
        HObject* dateTime = formRoot->GetObject("DateTime");
        // A form without a "DateTime" object gets type 0, which prints the start day alone.
        DateText(document, dateTime != nullptr ? dateTime->GetProperty(MailLogicProp::Type).GetInt() : 0, body);
        body += "\n";
    }
    const bool companies = !IsOn(notify, "Company");
    const bool persons = !IsOn(notify, "Person");
    std::vector<HObject*> customers = GetCollectionMembers(document->GetObject("Customers"));
    if ((companies || persons) && !customers.empty()) {
        // This setting removes company names only; the persons listed under a company are still
        // shown.
        const bool companiesOff = IsCompanyDisabled() != 0;
        HString line;
        bool first = true;
        for (HObject* customer : customers) {
            const bool isCompany = IsOn(customer, "Company");
            // A customer that is not a company follows the "Person" flag. For company C with
            // persons P and Q the line reads "C,P,Q"; with "Company" hidden it reads "P,Q", and
            // with "Person" hidden just "C".
            if ((!isCompany && persons) || (isCompany && companies && !companiesOff))
                AppendName(line, first, PropertyText(customer, MailLogicProp::Name));
            if (persons)
                for (HObject* person : GetCollectionMembers(customer->GetObject("Persons")))
                    AppendName(line, first, PropertyText(person, MailLogicProp::Name));
        }
        // A list without a name to show is left out.
        if (!first) {
            AppendLabel(body, labels.customer);
            body += line;
            body += "\n";
        }
    }
    for (HObject* item : GetCollectionMembers(formRoot->GetObject("Items")))
        if (!IsHiddenItem(notify, item->GetOID()))
            AppendItemLine(item, document, body);
    std::vector<HObject*> files = GetCollectionMembers(document->GetObject("Files"));
    if (!IsOn(notify, "File") && !files.empty()) {
        AppendLabel(body, labels.file);
        // Starts true although body already has text, so no comma stands between the label and the
        // first file name.
        bool first = true;
        for (HObject* file : files)
            AppendName(body, first, PropertyText(file, MailLogicProp::FileName));
        body += "\n";
    }
}

void SendFormNotification(HLRSystem& lr, const HLRFormNotifyRequest& request)
{
    const uint32_t n = request.n;
    HObject* application = FindFormApplication(n);
    const uint32_t wid = GetFormWorkSpaceId(n);
    HObject* system = GetSystemRoot();
    // Checked before the form is opened, so a system with notices switched off raises without
    // sending or recording anything.
    if (IsOn(system, "DisableNotify"))
        throw HLRException(LrError::NoticeRequestIncomplete, __FILE__, __LINE__);
    HObject* formRoot = OpenFormFile(n, false);
    uint32_t m = request.m;
    // A caller that does not know m passes 0, and it is looked up in the form's index. The value
    // found is used again for the comment at the end.
    if (m == 0) {
        HObject* entry = GetFormIndexEntry(n, request.rid, false);
        m = entry != nullptr ? entry->GetProperty(MailLogicProp::DBID).GetDWord() : 0;
    }
    HObject* document = GetFormDocument(n, request.rid, m, false);

    HObject* notify = formRoot->GetObject("Notify");
    HString subject = PropertyText(notify, MailLogicProp::Name);
    if (subject.IsEmpty())
        subject = request.defaultSubject;
    HString url = PropertyText(system, MailLogicProp::URL);
    url += request.urlSuffix;
    HString body;
    BuildFormNotifyBody(formRoot, document, request.message.GetText(), url.GetText(), request.labels, body);

    NotifyHeaderData record;
    record.appUrl = url;
    // With product ID "P", n 3 and rid 12 this gives "P-3-12-0".
    record.appUniqueId.Format("%s-%d-%d-%d", lr.GetInstallation().GetProductID().GetText().GetText(),
                              static_cast<int32_t>(n), static_cast<int32_t>(request.rid), 0);
    record.date = GetCurrentTimeStamp();
    HObject* login = lr.GetCurrentUser();
    record.name = PropertyText(login, MailLogicProp::Name);
    record.subject = PropertyText(document, MailLogicProp::Subject);
    HString abstract = request.message;
    // The message is put on a single line for the header record: "a\r\nb" becomes "ab". The
    // comment and the body keep the line breaks.
    abstract.ReplaceAll("\n", "");
    abstract.ReplaceAll("\r", "");
    // A message that is empty, or was nothing but line breaks, becomes one space.
    record.abstract = abstract.IsEmpty() ? HString(" ") : abstract;
    const bool withHeaders = !IsOn(system, "DisableXHeader");

    const uint32_t aid = FindMailApplicationWithServer(wid);
    HMailApplication mailApp(aid, lr);
    HString charset;
    if (aid != 0)
        charset = PropertyText(mailApp.GetMailTop(false), MailLogicProp::CharSet);
    if (charset.IsEmpty())
        charset = "ISO-2022-JP";

    HLRAccountItem account;
    HString from;
    HString replyTo;
    bool noXMailer = false;
    bool sender = false;
    const uint32_t msid = notify != nullptr ? notify->GetProperty(MailLogicProp::MSID).GetDWord() : 0;
    // The form's own server wins if it is set and still exists; otherwise the mail application's
    // account is used. On this first path noXMailer stays false.
    if (msid != 0 && GetMailServer(msid) != nullptr) {
        account.msid = msid;
        account.account = PropertyText(notify, MailLogicProp::Account);
        GetFormNotifyPassword(notify, account.password);
        const HString name = PropertyText(notify, MailLogicProp::FromName);
        const HString address = PropertyText(notify, MailLogicProp::Address);
        if (name.IsEmpty())
            from = address;
        else
            from.Format("\"%s\" <%s>", name.GetText(), address.GetText());
        replyTo = PropertyText(notify, MailLogicProp::Reply);
        sender = true;
    } else {
        // False here means there is no way to send: the mail and the log entry are skipped, but
        // the comment is still added.
        sender = ApplicationSender(lr, aid, account, from, replyTo, noXMailer);
    }
    // Copied before the database is closed; after that the application pointer is only compared
    // with null.
    const HString applicationName = PropertyText(application, MailLogicProp::Name);
    CloseFormDatabase();

    // Only users who may use the form are told about its documents.
    std::vector<uint32_t> told;
    HString names;
    for (uint32_t uid : request.uids) {
        HObject* user = FindUser(uid);
        if (user == nullptr || IsFormAccessDisabled(n, uid))
            continue;
        told.push_back(uid);
        if (!names.IsEmpty())
            names += ", ";
        names += PropertyText(user, MailLogicProp::Name);
    }
    if (sender) {
        HString to;
        for (uint32_t uid : told) {
            const HString address = PropertyText(FindUser(uid), MailLogicProp::Mail);
            // A user without a mail address is left out of the mail but stays in names, which was
            // built above.
            if (address.IsEmpty())
                continue;
            if (!to.IsEmpty())
                to += ",";
            to += address;
        }
        HString messageId;
        // messageId is filled in for the log entry below. A null record stands for sending without
        // the extra headers.
        SendSimpleMail(lr, account, from.GetText(), replyTo.GetText(), subject.GetText(), body.GetText(), to.GetText(),
                       charset.GetText(), noXMailer, messageId, withHeaders ? &record : nullptr, true);
        if (application != nullptr) {
            HString title;
            title.Format("%s(%s)", "メール送信", "通知");
            HString detail;
            // For a form named "Orders" and rid 12 the entry starts "Orders=12,Message-ID=".
            detail.Format("%s=%d,%s=%s", applicationName.GetText(), static_cast<int32_t>(request.rid), "Message-ID",
                          messageId.GetText());
            WriteAccessLog(static_cast<int32_t>(wid), "Send", title.GetText(), detail.GetText());
        }
    }

    // Stores the user's choice about names with their personal form: an empty "Comment" means the
    // names are added, 1 means they are not.
    HObject* personal = GetChildObject(GetPersonalForm(n), "Notify", kInterfaceTarget, "Object");
    HString comment = request.message;
    if (request.withRecipients) {
        personal->SetProperty(MailLogicProp::Comment, HValue::GetEmptyValue());
        // Nobody was told without a server: the comment names nobody then.
        if (sender)
            AppendNotifiedNames(comment, names);
    } else {
        personal->SetPropertyInt(MailLogicProp::Comment, 1);
    }
    AddFormComment(n, request.rid, m, comment.GetText());
}
