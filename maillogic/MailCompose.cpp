/*
 * Builds the personal draft behind the compose page and fills it for a new mail, a reply, a
 * forward or a stored mail opened again. InitDraft creates the record in the user's draft list and
 * hands it to one of four fill functions; new mails and replies without a saved draft end in
 * FinishDraft, which adds signature and template. TranslateTexts replaces placeholders and finds
 * the draft by its object ID, so the draft must be in the list, with its sender and recipients
 * set, before it runs. Stored files are queued for copying under the new file object's ID, while
 * attachments of a received mail are decoded and written at once.
 */
#include "maillogic/MailCompose.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <utility>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerPlaceholders.h"
#include "addressbook/RecipientAddress.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "app/TemplateDatabase.h"
#include "app/TemplatePlaceholders.h"
#include "core/FileSystem.h"
#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/HMailPart.h"
#include "mailnet/MailAddress.h"
#include "maillogic/HMailSend.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailQuote.h"
#include "mailstore/MailSystemLogic.h"
#include "mailstore/MailSenders.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "search/MailRuleMatcher.h"
#include "system/HGeneralSystem.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

HCollection* Collection(HObject* object)
{
    return object != nullptr ? static_cast<HCollection*>(object->GetInterface(kInterfaceCollection)) : nullptr;
}

HTarget* Target(HObject* object)
{
    return object != nullptr ? static_cast<HTarget*>(object->GetInterface(kInterfaceTarget)) : nullptr;
}

// Unlike the two helpers above, this one needs an object; it is called on freshly created ones.
HPersist* Persist(HObject* object) { return static_cast<HPersist*>(object->GetInterface(kInterfacePersist)); }

void CopyValue(HObject* from, HObject* to, const char* name) { to->SetProperty(name, from->GetProperty(name)); }

template <class Visit>
void ForEach(HObject* list, Visit visit)
{
    // The members are gathered before the first visit, so a visitor can change the list without
    // disturbing the iterator. A visitor returns false to stop early. A null list, or one that is
    // no collection, is simply not visited.
    HCollection* members = Collection(list);
    HIterator* walk = members != nullptr ? members->GetIterator() : nullptr;
    std::vector<HObject*> items;
    while (walk != nullptr && walk->HasNext())
        if (HObject* item = walk->GetNext())
            items.push_back(item);
    for (HObject* item : items)
        if (!visit(item))
            return;
}

HObject* FirstMember(HObject* list)
{
    HCollection* members = Collection(list);
    return members != nullptr ? members->GetHead() : nullptr;
}

bool AttachmentsDisabled(HObject* top)
{
    // A missing "File" object means that attachments are enabled.
    HObject* file = top->GetObject("File");
    return file != nullptr && file->GetProperty(MailLogicProp::Disable).GetInt() != 0;
}

// A new file object in the draft's "Files".
HObject* AddFileObject(HObject* record)
{
    HObject* files = GetChildObject(record, "Files", kInterfaceCollection, "List");
    HObject* file = CreateStoredObject("Object", files);
    // The object must be in the list before its ID is used, since that ID becomes the name of the
    // file on disk.
    if (Collection(files)->Add(Persist(file)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return file;
}

// Nothing is copied here, the copy joins the request's file actions. Without a source or a target
// path the call does nothing.
void QueueCopy(HLRSystem& system, const HString& source, uint32_t draftFileId)
{
    HString target;
    if (source.IsEmpty() || !DraftFilePath(system, draftFileId, target))
        return;
    system.GetFileActions().AddCopy(source, target, false);
}

// ---- sender entries ----

HObject* EntryAccount(HObject* entry)
{
    // Accepts a null entry, so callers can pass the result of a search straight on.
    HTarget* target = Target(entry);
    return target != nullptr ? target->GetRelatedObject("Account") : nullptr;
}

HObject* AccountFromList(HObject* account)
{
    HTarget* target = Target(account);
    return target != nullptr ? target->GetRelation("FromList", 2) : nullptr;
}

HObject* PreferredEntry(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    HObject* user = GetLoginUser();
    if (user == nullptr)
        return nullptr;
    HString name;
    // The user's preferred sender is stored per application: for application 12 the property is
    // "FirstFRID12". Null without a login user, without a stored choice, or when the chosen entry
    // is gone; callers then go on to their next choice.
    name.Format("FirstFRID%u", aid);
    const uint32_t frid = user->GetProperty(name.GetText()).GetDWord();
    return frid != 0 ? mailApp.FindMailFrom(frid, false) : nullptr;
}

// A null account or entry leaves its property as it is, so an entry without an account still sets
// FRID.
void SetSender(HObject* draft, HObject* account, HObject* entry)
{
    if (account != nullptr)
        draft->SetPropertyInt(MailLogicProp::ACID, static_cast<int32_t>(account->GetOID()));
    if (entry != nullptr)
        draft->SetPropertyInt(MailLogicProp::FRID, static_cast<int32_t>(entry->GetOID()));
}

// The address parts of an address-list text.
void AddressParts(const char* text, std::vector<HString>& out)
{
    StringList pieces;
    SplitAddresses(text, pieces);
    for (HPosition pos = pieces.GetHeadPosition(); pos != nullptr;) {
        const HString* piece = pieces.GetNext(pos);
        HString name;
        HString address;
        SplitMailAddress(piece->GetText(), name, address, 0);
        out.push_back(address);
    }
}

// The account's own list decides the order, not the mail's recipients. With the entries A, B and a
// mail addressed to "B, A" the result is A. Entries without an address are passed over, so an
// empty recipient cannot match one.
HObject* FindAccountSenderInList(HObject* account, const std::vector<HString>& addresses)
{
    HObject* hit = nullptr;
    ForEach(AccountFromList(account), [&](HObject* entry) {
        HString name;
        HString address;
        SplitMailAddress(PropertyText(entry, MailLogicProp::Address).GetText(), name, address, 0);
        for (const HString& each : addresses) {
            if (!address.IsEmpty() && address.CompareNoCase(each.GetText()) == 0) {
                hit = entry;
                return false;
            }
        }
        return true;
    });
    return hit;
}

HObject* FindAccountSenderInText(HObject* account, const char* text)
{
    std::vector<HString> addresses;
    AddressParts(text, addresses);
    return addresses.empty() ? nullptr : FindAccountSenderInList(account, addresses);
}

// To is searched before CC, so being addressed directly counts more than being copied in. The
// draft is not touched when the result is false.
bool TryAccount(HObject* mail, HObject* draft, HObject* account)
{
    HObject* entry = FindAccountSenderInText(account, PropertyText(mail, MailLogicProp::To).GetText());
    if (entry == nullptr)
        entry = FindAccountSenderInText(account, PropertyText(mail, MailLogicProp::CC).GetText());
    if (entry == nullptr)
        return false;
    SetSender(draft, account, entry);
    return true;
}

// ---- templates ----

HObject* FindTemplate(HLRSystem& system, uint32_t aid, uint32_t tid)
{
    // Template ID 0 stands for no template and skips the lookup.
    HMailApplication mailApp(aid, system);
    return tid != 0 ? GetTemplate(mailApp.GetMailApplicationWID(), tid, false) : nullptr;
}

// Texts of one template, read once. With exists false the other members keep their defaults, so
// setSubject and html imply exists.
struct TemplateTexts {
    bool exists = false;
    bool setSubject = false;
    bool html = false;
    HString subject, data, htmlData, to, cc, bcc;
};

void ReadTemplate(HLRSystem& system, uint32_t aid, uint32_t tid, TemplateTexts& out)
{
    HObject* record = FindTemplate(system, aid, tid);
    // Covers both template ID 0 and a template deleted since it was chosen. FinishDraft tells the
    // two apart by the ID.
    if (record == nullptr)
        return;
    out.exists = true;
    out.setSubject = record->GetProperty(MailLogicProp::SetSubject).GetInt() != 0;
    if (out.setSubject)
        out.subject = PropertyText(record, MailLogicProp::Subject);
    out.data = PropertyText(record, MailLogicProp::Data);
    out.htmlData = PropertyText(record, MailLogicProp::HtmlData);
    out.html = !out.htmlData.IsEmpty();
    out.to = PropertyText(record, MailLogicProp::To);
    out.cc = PropertyText(record, MailLogicProp::CC);
    out.bcc = PropertyText(record, MailLogicProp::BCC);
}

void CopyTemplateFileEntries(HLRSystem& system, uint32_t aid, HObject* record, HObject* draft, bool withTypes)
{
    HMailApplication mailApp(aid, system);
    const uint32_t wid = mailApp.GetMailApplicationWID();
    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    ForEach(record->GetObject("Files"), [&](HObject* entry) {
        // The draft gets file objects of its own. The source path is built from the template
        // entry's ID, the target path from the new object's ID, so later changes to the draft's
        // file do not reach the template.
        HObject* file = AddFileObject(draft);
        CopyValue(entry, file, "FileName");
        if (withTypes) {
            CopyValue(entry, file, "Type");
            CopyValue(entry, file, "SubType");
        }
        HString source;
        if (BuildFilePath2(source, folder.GetText(), "template", static_cast<int32_t>(entry->GetOID()), 0))
            QueueCopy(system, source, file->GetOID());
        return true;
    });
}

// Steps shared by the new mail and the reply: signature, template
// recipients, translation, body, files and subject.
void FinishDraft(HLRSystem& system, uint32_t aid, HObject* draft, uint32_t tid, const TemplateTexts& t, int32_t sgid,
                 const HString* plainBody)
{
    // The caller must have set the sender, the recipients and, for a reply, the subject and quote
    // first: the translation below reads sender and recipients from the draft, and template values
    // are laid over what is there.
    HString signature;
    uint32_t signatureId = 0;
    SelectSignature(system, aid, sgid, signature, signatureId);
    draft->SetPropertyInt(MailLogicProp::SGID, static_cast<int32_t>(signatureId));
    // The template's recipients are added before the translation because a new mail takes its
    // customers from the draft's To; added later, they would be missing from the customer
    // placeholders.
    if (tid != 0) {
        AppendAddressText("To", t.to.GetText(), draft);
        AppendAddressText("CC", t.cc.GetText(), draft);
        AppendAddressText("BCC", t.bcc.GetText(), draft);
    }
    const uint32_t mid = draft->GetProperty(MailLogicProp::MID).GetDWord();
    const uint32_t dbid = draft->GetProperty(MailLogicProp::DBID).GetDWord();
    const HString type = PropertyText(draft, MailLogicProp::Type);
    const uint32_t did = draft->GetOID();

    // Positions matter: the signature is at 0, the body of an existing template at 1, and a
    // template subject is last. With a subject the list is {signature, body, subject}; without a
    // template it is {signature}. Translating them in one call shares a single lookup of mail and
    // customers.
    std::vector<HString> texts{signature};
    if (tid != 0 && t.exists)
        texts.push_back(t.data);
    // setSubject is true only for an existing template, so texts.back() below is the subject and
    // cannot be the signature.
    if (t.setSubject)
        texts.push_back(t.subject);
    TranslateTexts(system, aid, mid, dbid, type.GetText(), did, texts, false);

    draft->SetPropertyString(MailLogicProp::Signature, texts[0]);
    // With template ID 0 the body is left as the caller set it, which is how a reply keeps its
    // quote unwrapped.
    if (tid != 0) {
        // A template that no longer exists leaves the quote as the body. It
        // is the source mail's own text, so it is wrapped but not
        // translated: its "%...%" stay as they came.
        const HString& body = t.exists ? texts[1] : (plainBody != nullptr ? *plainBody : HString());
        HString wrapped;
        WrapToLineWidth(aid, body, wrapped);
        draft->SetPropertyString(MailLogicProp::Data, wrapped);
        // Needs a call of its own, since TranslateTexts takes one html flag for its whole batch.
        // The HTML body is not wrapped.
        if (t.html) {
            HString html;
            TranslateText(system, aid, mid, dbid, type.GetText(), did, t.htmlData, html, true);
            draft->SetPropertyString(MailLogicProp::HtmlData, html);
        }
        CopyTemplateFiles(system, aid, tid, draft);
    }
    if (t.setSubject)
        draft->SetPropertyString(MailLogicProp::Subject, texts.back());
}

// ---- quotes ----

void QuoteStored(HObject* quoteSource, HString& plain, HString& html)
{
    // Puts an empty line above the quote. For an HTML quote both forms are filled, the plain one
    // made from the HTML; for a plain quote html is left untouched, so callers can test it for
    // being empty.
    HString quoted;
    int isHtml = 0;
    MakeQuotedMessage(quoteSource, quoted, isHtml);
    if (isHtml != 0) {
        html = "<br>\r\n";
        html += quoted;
        HtmlToText(html.GetText(), plain);
    } else {
        plain = "\r\n";
        plain += quoted;
    }
}

// ---- customers of a mail ----

uint32_t CustomerOfAddress(uint32_t wid, const char* address)
{
    // Returns 0 for an address without a customer, the same value that stands for no customer in
    // the records.
    HObject* entry = FindCustomerByMail(wid, false, address, true);
    return entry != nullptr ? entry->GetProperty(MailLogicProp::CID).GetDWord() : 0;
}

// One of these tags in one text switches on the field placeholders for the whole batch in
// TranslateTexts.
bool HasCustomerFieldTag(const HString& text)
{
    return text.FindText("%Section%") >= 0 || text.FindText("%CustomerCode%") >= 0 ||
           text.FindText("%CompanyCode%") >= 0 || text.FindText("%CustomerItem%") >= 0;
}

}  // namespace

// ---- drafts -------------------------------------------------------------------------------

uint32_t InitDraft(HLRSystem& system, uint32_t aid, const char* type, uint32_t mid, uint32_t dbid, const char* to, uint32_t fid)
{
    HMailApplication mailApp(aid, system);
    HObject* drafts = mailApp.GetPersonalDrafts();
    HCollection* list = Collection(drafts);
    // Clears out drafts from before today. For a request on the 10th at 15:20 midnight is the 10th
    // at 00:00: a draft of the 9th at 23:50 goes, one of the 10th at 00:05 stays. New drafts are
    // appended with the current time, so the oldest is at the head and the first one of today ends
    // the search.
    HDateTime today;
    today.SetTimeStamp(system.GetRequestTime());
    today.time = HTime(0, 0, 0, 0);
    const int32_t midnight = today.GetTimeStamp();
    while (HObject* first = list->GetHead()) {
        if (first->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef() >= midnight)
            break;
        // Must take the head out of the list, or the loop would meet the same draft again.
        DeletePersonalDraft(system, aid, first);
    }

    HObject* draft = CreateStoredObject("Object", drafts);
    if (list->Add(Persist(draft)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    // MID, DBID, Type and To are stored before the fill functions run, because these take only the
    // draft and read the values back from it.
    draft->SetPropertyInt(MailLogicProp::MID, static_cast<int32_t>(mid));
    draft->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(dbid));
    draft->SetPropertyCString(MailLogicProp::Type, type != nullptr ? type : "");
    draft->SetPropertyTimeStamp(MailLogicProp::TimeStamp, system.GetRequestTime());
    draft->SetPropertyCString(MailLogicProp::To, to != nullptr ? to : "");

    // "Received" means a reply to that mail and "Forward" a forward of it. "Draft" and "Sent" both
    // open a record of the sent mail store; other types start a new mail.
    if (SameName(type, "Draft") || SameName(type, "Sent"))
        InitDraftFromStored(system, aid, draft);
    else if (SameName(type, "Received"))
        InitReplyDraft(system, aid, draft);
    else if (SameName(type, "Forward"))
        InitForwardDraft(system, aid, draft);
    else
        InitNewMailDraft(system, aid, draft, fid);
    return draft->GetOID();
}

bool DraftFilePath(HLRSystem& system, uint32_t fileId, HString& out)
{
    out = "";
    char uid[16];
    // Draft files lie in a folder per user, named by the user ID, so the path is right only within
    // a request of the draft's own user.
    std::snprintf(uid, sizeof uid, "%u", system.GetCurrentUID());
    return BuildFilePath2(out, "personal", uid, static_cast<int32_t>(fileId), 0);
}

void DeletePersonalDraft(HLRSystem& system, uint32_t aid, HObject* draft)
{
    HMailApplication mailApp(aid, system);
    // The files go first, because their IDs are known only from the draft record removed below.
    ForEach(draft->GetObject("Files"), [](HObject* file) {
        DeleteDraftFile(file->GetOID());
        return true;
    });
    Collection(mailApp.GetPersonalDrafts())->RemoveOID(draft->GetOID());
}

void InitNewMailDraft(HLRSystem& system, uint32_t aid, HObject* draft, uint32_t fid)
{
    HMailApplication mailApp(aid, system);
    HObject* top = mailApp.GetMailTop(false);
    // The user's preferred sender wins, otherwise the first entry of the application's list. If
    // there is none the draft is still made, just without sender; a reply throws in that case.
    HObject* entry = PreferredEntry(system, aid);
    if (entry == nullptr)
        entry = FirstMember(mailApp.GetMailFromList(false));
    HObject* account = EntryAccount(entry);
    // -1 asks SelectSignature for the first signature, 0 for none. The account's setting is
    // therefore tested as text: an unset value keeps -1, while a stored 0 is respected as no
    // signature.
    int32_t sgid = -1;
    if (account != nullptr) {
        draft->SetPropertyInt(MailLogicProp::ACID, static_cast<int32_t>(account->GetOID()));
        if (!account->GetProperty(MailLogicProp::SGID).GetText().IsEmpty())
            sgid = account->GetProperty(MailLogicProp::SGID).GetInt();
    }
    if (entry != nullptr)
        draft->SetPropertyInt(MailLogicProp::FRID, static_cast<int32_t>(entry->GetOID()));
    for (const char* name : {"CC", "BCC"})
        if (!top->GetProperty(name).GetText().IsEmpty())
            CopyValue(top, draft, name);
    draft->SetPropertyInt(MailLogicProp::UID, static_cast<int32_t>(system.GetCurrentUID()));
    if (fid != 0)
        draft->SetPropertyInt(MailLogicProp::FID, static_cast<int32_t>(fid));
    draft->SetPropertyInt(MailLogicProp::Status, -1);

    const uint32_t tid = top->GetProperty(MailLogicProp::SendTemplate).GetDWord();
    TemplateTexts t;
    ReadTemplate(system, aid, tid, t);
    // Runs last, as it needs the sender and default recipients set above. There is no quote to
    // hand over, so a template that is gone gives an empty body.
    FinishDraft(system, aid, draft, tid, t, sgid, nullptr);
}

void InitReplyDraft(HLRSystem& system, uint32_t aid, HObject* draft)
{
    HMailApplication mailApp(aid, system);
    const uint32_t mid = draft->GetProperty(MailLogicProp::MID).GetDWord();
    const uint32_t dbid = draft->GetProperty(MailLogicProp::DBID).GetDWord();
    HObject* mail = mailApp.GetReceivedMailData(mid, dbid, false);
    draft->SetProperty(MailLogicProp::In_Reply_To, mail->GetProperty(MailLogicProp::Message_ID));
    HString references;
    MakeReferences(mail, references);
    draft->SetPropertyString(MailLogicProp::References, references);
    // Done before the saved draft is looked at, so a resumed reply also takes its status, user and
    // items from the mail and not from the saved text.
    CopyMailManagement(system, aid, mail, draft);

    HString quotedHtml;
    // The test for an HTML body is needed because QuoteOriginalHtml also returns true for an empty
    // one. If sanitizing fails, the reply falls back to the plain quote.
    const bool hasHtml = !PropertyText(mail, MailLogicProp::HtmlData).IsEmpty() && QuoteOriginalHtml(system, aid, mail, quotedHtml);
    if (hasHtml)
        draft->SetPropertyString(MailLogicProp::QuotedHtmlMessage, quotedHtml);
    HString quoted;
    QuoteOriginalText(system, aid, mail, quoted);
    draft->SetPropertyString(MailLogicProp::QuotedMessage, quoted);

    // A reply begun earlier is stored with the received mail. Its own sender, recipients and texts
    // are taken over, so choosing them again and applying a template are skipped; the thread
    // headers and quotes set above remain.
    if (HObject* saved = mail->GetObject("Draft")) {
        HString dir;
        mailApp.GetReceivedFileDir(dbid, dir, false);
        CopyDraftContent(system, aid, saved, draft, dir.GetText());
        return;
    }

    // The signature follows the account that received the mail, even if ChooseReplySender settles
    // on a sender of another account.
    int32_t sgid = -1;
    HObject* account = mailApp.FindMailAccount(mail->GetProperty(MailLogicProp::ACID).GetDWord(), false);
    if (account != nullptr && !account->GetProperty(MailLogicProp::SGID).GetText().IsEmpty())
        sgid = account->GetProperty(MailLogicProp::SGID).GetInt();
    ChooseReplySender(system, aid, mail, draft, mail->GetProperty(MailLogicProp::ACID).GetDWord());
    SetReplyRecipients(system, aid, mail, draft);

    const uint32_t tid = ChooseReplyTemplate(system, aid, mail);
    TemplateTexts t;
    ReadTemplate(system, aid, tid, t);
    // The quote becomes the body when no template text will replace it. If a template ID is set
    // but the template is gone, FinishDraft writes Data once more, this time with the quote
    // wrapped.
    if (!t.exists) {
        if (hasHtml)
            draft->SetPropertyString(MailLogicProp::HtmlData, quotedHtml);
        draft->SetPropertyString(MailLogicProp::Data, quoted);
    }
    // The mail's own reply subject stands unless the template brings one, which FinishDraft then
    // sets.
    if (!t.setSubject)
        draft->SetProperty(MailLogicProp::Subject, mail->GetProperty(MailLogicProp::ReplySubject));
    FinishDraft(system, aid, draft, tid, t, sgid, &quoted);
}

void InitForwardDraft(HLRSystem& system, uint32_t aid, HObject* draft)
{
    HMailApplication mailApp(aid, system);
    const uint32_t mid = draft->GetProperty(MailLogicProp::MID).GetDWord();
    const uint32_t dbid = draft->GetProperty(MailLogicProp::DBID).GetDWord();
    // A forward picks its sender as a reply does, but To stays what InitDraft was given. Signature
    // and template are not applied: the body is the quote alone.
    HObject* mail = mailApp.GetReceivedMailData(mid, dbid, false);
    ChooseReplySender(system, aid, mail, draft, mail->GetProperty(MailLogicProp::ACID).GetDWord());
    HObject* top = mailApp.GetMailTop(false);
    for (const char* name : {"CC", "BCC"})
        if (!top->GetProperty(name).GetText().IsEmpty())
            CopyValue(top, draft, name);
    draft->SetProperty(MailLogicProp::Subject, mail->GetProperty(MailLogicProp::ForwardSubject));

    HString plain;
    HString html;
    QuoteStored(mail, plain, html);
    if (!html.IsEmpty()) {
        // The quote is stored twice: as the body, which the user edits, and as the quoted message,
        // which keeps the original text.
        draft->SetPropertyString(MailLogicProp::HtmlData, html);
        draft->SetPropertyString(MailLogicProp::QuotedHtmlMessage, html);
    }
    draft->SetPropertyString(MailLogicProp::Data, plain);
    draft->SetPropertyString(MailLogicProp::QuotedMessage, plain);

    if (!AttachmentsDisabled(top)) {
        // Must be the same folder that DraftFilePath builds, or the written attachments would not
        // be found as files of this draft.
        char uid[16];
        std::snprintf(uid, sizeof uid, "%u", system.GetCurrentUID());
        CopyAttachmentParts(system, aid, mail, draft, "personal", uid);
    }
    draft->SetProperty(MailLogicProp::In_Reply_To, mail->GetProperty(MailLogicProp::Message_ID));
    HString references;
    MakeReferences(mail, references);
    draft->SetPropertyString(MailLogicProp::References, references);
    CopyMailManagement(system, aid, mail, draft);
}

void InitDraftFromStored(HLRSystem& system, uint32_t aid, HObject* draft)
{
    HMailApplication mailApp(aid, system);
    const uint32_t mid = draft->GetProperty(MailLogicProp::MID).GetDWord();
    const uint32_t dbid = draft->GetProperty(MailLogicProp::DBID).GetDWord();
    HObject* record = mailApp.GetSentMailData(mid, dbid, false);
    HString dir;
    mailApp.GetSentFileDir(dbid, dir, false);
    CopyDraftContent(system, aid, record, draft, dir.GetText());
    CopyMailManagement(system, aid, record, draft);
    if (SameName(PropertyText(draft, MailLogicProp::Type).GetText(), "Sent")) {
        // Has to follow CopyMailManagement, which has just copied the old user and status. A sent
        // mail opened again is a new mail of the current user and refers to the sent one; a stored
        // draft keeps its own values.
        draft->SetPropertyInt(MailLogicProp::UID, static_cast<int32_t>(system.GetCurrentUID()));
        draft->SetPropertyInt(MailLogicProp::Status, -1);
        draft->SetProperty(MailLogicProp::In_Reply_To, record->GetProperty(MailLogicProp::Message_ID));
        HString references;
        MakeReferences(record, references);
        draft->SetPropertyString(MailLogicProp::References, references);
    }

    // The quote belongs to the mail this one answers, found through the index entry's "Ref" link.
    // Without an index entry or a link there is nothing to quote.
    HObject* index = mailApp.GetMail(mid, false);
    HTarget* target = Target(index);
    HObject* ref = target != nullptr ? target->GetRelatedObject("Ref") : nullptr;
    if (ref == nullptr)
        return;
    HString plain = PropertyText(record, MailLogicProp::QuotedMessage);
    HString html = PropertyText(record, MailLogicProp::QuotedHtmlMessage);
    // The quote stored with the record is preferred. The original is read just when the plain form
    // is missing, which spares opening another database.
    if (plain.IsEmpty()) {
        // The quote is a convenience: a referenced mail that cannot be read
        // leaves it empty rather than failing the draft.
        try {
            HObject* original =
                mailApp.GetReceivedMailData(ref->GetOID(), ref->GetProperty(MailLogicProp::DBID).GetDWord(), false);
            QuoteStored(original, plain, html);
        } catch (const HToolsException&) {
            // Both are cleared, since QuoteStored may have filled the HTML before the exception.
            plain = "";
            html = "";
        }
    }
    if (!plain.IsEmpty())
        draft->SetPropertyString(MailLogicProp::QuotedMessage, plain);
    if (!html.IsEmpty())
        draft->SetPropertyString(MailLogicProp::QuotedHtmlMessage, html);
}

// ---- sender and recipients ---------------------------------------------------------------

void ChooseReplySender(HLRSystem& system, uint32_t aid, HObject* mail, HObject* draft, uint32_t acid)
{
    // Tries in turn: an address of the receiving account in the mail's To or CC, an address of
    // another account there, the user's preferred sender, the receiving account's first entry, and
    // the application's first entry. An acid of 0 or a deleted account skips the steps that need
    // it.
    HMailApplication mailApp(aid, system);
    HObject* account = acid != 0 ? mailApp.FindMailAccount(acid, false) : nullptr;
    if (account != nullptr && TryAccount(mail, draft, account))
        return;
    bool done = false;
    ForEach(mailApp.GetMailAccounts(false), [&](HObject* other) {
        // The receiving account was already tried above and is passed over.
        if (account != nullptr && other->GetOID() == account->GetOID())
            return true;
        done = TryAccount(mail, draft, other);
        return !done;
    });
    if (done)
        return;
    // From here on no own address was found among the recipients, for instance because the mail
    // came as a blind copy or through a list.
    if (GetLoginUser() != nullptr) {
        if (HObject* entry = PreferredEntry(system, aid)) {
            SetSender(draft, EntryAccount(entry), entry);
            return;
        }
    }
    if (account != nullptr) {
        if (HObject* entry = FirstMember(AccountFromList(account))) {
            SetSender(draft, account, entry);
            return;
        }
    }
    HObject* entry = FirstMember(mailApp.GetMailFromList(false));
    // Without a single sender entry a reply cannot be made, so this is an error and not a draft
    // without sender.
    if (entry == nullptr)
        throw HLRException(LrError::NoSenderEntry, __FILE__, __LINE__);
    SetSender(draft, EntryAccount(entry), entry);
}

void SetReplyRecipients(HLRSystem& system, uint32_t aid, HObject* mail, HObject* draft)
{
    HMailApplication mailApp(aid, system);
    HObject* top = mailApp.GetMailTop(false);
    HString replyName;
    HString replyAddress;
    // To is the mail's reply address alone. The other recipients can appear only in CC.
    SplitMailAddress(PropertyText(mail, MailLogicProp::ReplyTo).GetText(), replyName, replyAddress, 0);
    HString to;
    FormatRecipientAddress(aid, replyName.GetText(), replyAddress.GetText(), to);
    draft->SetPropertyString(MailLogicProp::To, to);

    // (display name, address) items of a setting.
    auto parse = [](const HString& text, std::vector<std::pair<HString, HString>>& items) {
        // The vector is used first for the default CC and then for the default BCC, so it is
        // emptied here.
        items.clear();
        StringList pieces;
        SplitAddresses(text.GetText(), pieces);
        for (HPosition pos = pieces.GetHeadPosition(); pos != nullptr;) {
            const HString* piece = pieces.GetNext(pos);
            HString name;
            HString address;
            SplitMailAddress(piece->GetText(), name, address, 0);
            items.emplace_back(name, address);
        }
    };
    auto append = [&](HString& list, const HString& name, const HString& address) {
        HString piece;
        FormatRecipientAddress(aid, name.GetText(), address.GetText(), piece);
        // An address the formatter turns into nothing is skipped before the separator is added, so
        // no stray comma appears in the list.
        if (piece.IsEmpty())
            return;
        if (!list.IsEmpty())
            list += ", ";
        list += piece;
    };

    std::vector<std::pair<HString, HString>> defaults;
    const HString defaultCC = PropertyText(top, MailLogicProp::CC);
    if (!defaultCC.IsEmpty())
        parse(defaultCC, defaults);

    HString cc;
    // On the settings object ReplyTo is a number, unlike the mail's property of the same name: 0
    // answers all recipients, other values the sender alone. The default CC applies in both cases.
    if (top->GetProperty(MailLogicProp::ReplyTo).GetInt() == 0) {
        // The application's own addresses are collected to keep them out of CC; otherwise the
        // reply would come back to it.
        std::vector<HString> own;
        ForEach(mailApp.GetMailFromList(false), [&](HObject* entry) {
            HString name;
            HString address;
            SplitMailAddress(PropertyText(entry, MailLogicProp::Address).GetText(), name, address, 0);
            own.push_back(address);
            return true;
        });
        auto isOwn = [&](const HString& address) {
            for (const HString& each : own)
                if (each.CompareNoCase(address.GetText()) == 0)
                    return true;
            return false;
        };
        // To and CC fall back to the decoded header separately. The raw text is split before its
        // names are decoded, so a comma inside an encoded name does not tear an address apart.
        for (const auto& [rawName, decodedName] : {std::pair{"ToRaw", "To"}, std::pair{"CCRaw", "CC"}}) {
            const HString raw = PropertyText(mail, rawName);
            const bool useRaw = !raw.IsEmpty();
            StringList pieces;
            SplitAddresses(useRaw ? raw.GetText() : PropertyText(mail, decodedName).GetText(), pieces);
            for (HPosition pos = pieces.GetHeadPosition(); pos != nullptr;) {
                const HString* piece = pieces.GetNext(pos);
                HString name;
                HString address;
                if (useRaw) {
                    // The recipient formatter quotes the name itself: take
                    // the decoded name back out of its escaped form.
                    HString quotable;
                    MakeQuotableDisplayName(piece->GetText(), quotable, address);
                    // Undoes the escaping byte by byte: a backslash is dropped and the byte after
                    // it taken literally, so \" becomes " and a doubled backslash becomes one. A
                    // lone backslash at the end is kept, because the test of p[1] stops the loop
                    // from stepping past the terminator.
                    for (const char* p = quotable.GetText(); *p != '\0'; ++p) {
                        if (*p == '\\' && p[1] != '\0')
                            ++p;
                        const char one[2] = {*p, '\0'};
                        name += one;
                    }
                } else
                    SplitMailAddress(piece->GetText(), name, address, 0);
                // A group ("undisclosed-recipients:;") names nobody to answer.
                if (isOwn(address) || !IsMailboxAddress(address.GetText(), static_cast<size_t>(address.GetLength())))
                    continue;
                append(cc, name, address);
                // A default address the mail already names is struck from the defaults, so it is
                // not listed twice. Example: defaults A, B and a mail with CC "B, C" give "B, C,
                // A".
                for (auto it = defaults.begin(); it != defaults.end();) {
                    if (it->second.CompareNoCase(address.GetText()) == 0)
                        it = defaults.erase(it);
                    else
                        ++it;
                }
            }
        }
    }
    // The defaults left over come last. The reply address is left out because it is already in To.
    for (const auto& [name, address] : defaults)
        if (address.CompareNoCase(replyAddress.GetText()) != 0)
            append(cc, name, address);
    draft->SetPropertyString(MailLogicProp::CC, cc);

    HString bcc;
    const HString defaultBCC = PropertyText(top, MailLogicProp::BCC);
    if (!defaultBCC.IsEmpty()) {
        // Default BCC addresses are compared with the reply address alone and not with CC.
        parse(defaultBCC, defaults);
        for (const auto& [name, address] : defaults)
            if (address.CompareNoCase(replyAddress.GetText()) != 0)
                append(bcc, name, address);
    }
    draft->SetPropertyString(MailLogicProp::BCC, bcc);
}

// The first matching rule in list order wins, so the order of the rules is their priority. Null
// when none matches.
HObject* FindMatchingRule(HLRSystem& system, uint32_t aid, HObject* rules, HObject* mail)
{
    HMailRuleMatcher matcher(aid);
    HObject* found = nullptr;
    ForEach(rules, [&](HObject* rule) {
        if (!matcher.Matches(rule, mail))
            return true;
        found = rule;
        return false;
    });
    return found;
}

uint32_t ChooseReplyTemplate(HLRSystem& system, uint32_t aid, HObject* mail)
{
    HMailApplication mailApp(aid, system);
    // The edit handle's provisional values are not the mail's own: they
    // are left out of the test and put back afterwards.
    HValue savedUID;
    HValue savedStatus;
    // The user ID is taken as provisional only if the mail is marked SetUID and the value is the
    // current user's. Another user's ID is the mail's own and stays visible to the rules.
    if (mail->GetProperty(MailLogicProp::SetUID).GetInt() != 0 && mail->GetProperty(MailLogicProp::UID).GetDWord() == system.GetCurrentUID()) {
        savedUID = mail->GetProperty(MailLogicProp::UID);
        mail->RemoveProperty(MailLogicProp::UID);
    }
    if (mail->GetProperty(MailLogicProp::SetStatus).GetInt() != 0 && mail->GetProperty(MailLogicProp::Status).GetInt() == -1) {
        savedStatus = mail->GetProperty(MailLogicProp::Status);
        mail->RemoveProperty(MailLogicProp::Status);
    }
    // An empty saved value means that nothing was taken out, so a property the mail did not have
    // is not added to it.
    auto restore = [&] {
        if (savedUID.GetType() != HValue::kEmpty)
            mail->SetProperty(MailLogicProp::UID, savedUID);
        if (savedStatus.GetType() != HValue::kEmpty)
            mail->SetProperty(MailLogicProp::Status, savedStatus);
    };
    HObject* rule = nullptr;
    // The values are put back on an exception as well, or the mail object would go on without its
    // user and status.
    try {
        rule = FindMatchingRule(system, aid, mailApp.GetMailTemplateRules(false), mail);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    // A matching rule decides even if its template ID is 0: the reply then has no template, and
    // the default ReplyTemplate is not consulted.
    if (rule != nullptr)
        return rule->GetProperty(MailLogicProp::TID).GetDWord();
    return mailApp.GetMailTop(false)->GetProperty(MailLogicProp::ReplyTemplate).GetDWord();
}

HLRViewNode* GetDefaultCustomer(HLRSystem& system, uint32_t aid, HObject* mail, HLRViewIndex& index)
{
    HMailApplication mailApp(aid, system);
    // Without a matching rule the result is null and index stays as it was.
    HObject* rule = FindMatchingRule(system, aid, mailApp.GetMailCustomerRules(false), mail);
    if (rule == nullptr)
        return nullptr;
    return BuildDefaultCustomer(aid, mail->GetProperty(MailLogicProp::Data).GetText(), rule, index);
}

// ---- quotes and text ----------------------------------------------------------------------

void QuoteOriginalText(HLRSystem& system, uint32_t aid, HObject* mail, HString& out)
{
    HMailApplication mailApp(aid, system);
    HObject* top = mailApp.GetMailTop(false);
    const int32_t lf = top->GetProperty(MailLogicProp::LF).GetInt();
    const HString quote = PropertyText(top, MailLogicProp::Quot);
    // The quote mark counts toward the line width. With LF 72 and the mark "> " of width 2 the
    // text is wrapped at 70, so quoted lines reach 72. If LF is 0, or no wider than the mark,
    // width becomes 0 and the lines are quoted unwrapped.
    const int32_t w = GetDisplayWidth(quote.GetText());
    const int32_t width = lf != 0 && lf - w > 0 ? lf - w : 0;
    const HString data = PropertyText(mail, MailLogicProp::Data);
    if (width == 0) {
        QuoteLines(data, out, quote.GetText());
    } else if (w == 0) {
        WrapText(data, out, width);
    } else {
        HString wrapped;
        // Wrapped first and quoted second, so that the lines made by wrapping get the mark too.
        WrapText(data, wrapped, width);
        QuoteLines(wrapped, out, quote.GetText());
    }
}

bool QuoteOriginalHtml(HLRSystem& system, uint32_t aid, HObject* mail, HString& out)
{
    (void)aid;
    // An empty HTML body counts as success and leaves out untouched; callers who need to know must
    // test the body themselves. Only a sanitizer result of 1 is accepted, so HTML that could not
    // be cleaned does not get into the quote.
    const HString html = PropertyText(mail, MailLogicProp::HtmlData);
    if (html.IsEmpty())
        return true;
    HHtmlSanitizer sanitizer;
    if (sanitizer.Sanitize(html) != 1)
        return false;
    out = "<div></div><blockquote>\n";
    out += sanitizer.GetOutput();
    out += "\n</blockquote>\n";
    return true;
}

void WrapToLineWidth(uint32_t aid, const HString& text, HString& out)
{
    HMailApplication mailApp(aid);
    WrapText(text, out, mailApp.GetMailTop(false)->GetProperty(MailLogicProp::LF).GetInt());
}

void SelectSignature(HLRSystem& system, uint32_t aid, int32_t sgid, HString& text, uint32_t& id)
{
    HMailApplication mailApp(aid, system);
    id = 0;
    // 0 means no signature: id is 0 and text is left as passed in. A positive number asks for that
    // signature, a negative one for the first. A signature that no longer exists also gives the
    // first, and the ID actually used is returned for the draft.
    if (sgid == 0)
        return;
    HObject* list = mailApp.GetMailSignatures(false);
    HObject* signature = sgid > 0 ? Collection(list)->GetObjectByOID(static_cast<uint32_t>(sgid)) : nullptr;
    if (signature == nullptr)
        signature = FirstMember(list);
    if (signature == nullptr)
        return;
    id = signature->GetOID();
    text = PropertyText(signature, MailLogicProp::Data);
}

// ---- attachments and copies -------------------------------------------------------------

void CopyAttachmentParts(HLRSystem& system, uint32_t aid, HObject* mail, HObject* record, const char* part1, const char* part2)
{
    (void)aid;
    // Called for its effect: the record has its "Files" list even if no attachment is stored
    // below.
    GetChildObject(record, "Files", kInterfaceCollection, "List");
    HObject* parts = mail->GetObject("AllAttachmentParts");
    // A mail without the parts list is an error, whereas an empty list is a mail without
    // attachments.
    if (Collection(parts) == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    HString dir;
    if (!BuildFilePath2(dir, part1, part2, 0, 0))
        throw HServerException(ServerError::FileWriteFailed, __FILE__, __LINE__);
    ForEach(parts, [&](HObject* object) {
        auto* part = dynamic_cast<HMailPart*>(object);
        if (part == nullptr)
            return true;
        // Comes first because kind, name and types are read from the parsed headers.
        part->ParseContentHeaders();
        HByteBuffer content;
        const int32_t kind = part->GetKind();
        bool ok;
        // A multipart attachment has no single content to decode, so its raw source is stored,
        // with its inner parts still encoded.
        if (kind == kPartMultipartAlternative || kind == kPartMultipartRelated || kind == kPartMultipart) {
            CMimeEntity* entity = part->GetEntity();
            ok = entity != nullptr && entity->AppendRaw(content);
        } else {
            ok = part->DecodeContents(content);
        }
        const HString name = part->GetProperty(MailLogicProp::Name).GetText();
        // Parts that cannot be decoded, are empty or have no name are passed over before a file
        // object is made, so no entry without a file is left behind.
        if (!ok || content.length == 0 || name.IsEmpty())
            return true;
        HObject* file = AddFileObject(record);
        if (!IsDirectory(dir.GetText()) && !CreateDirectories(dir.GetText(), true))
            throw HServerException(ServerError::FileWriteFailed, __FILE__, __LINE__);
        HString path;
        // The file on disk is named by the object's ID; the name from the mail is kept as a
        // property alone.
        path.Format("%s/%u", dir.GetText(), file->GetOID());
        std::FILE* out = std::fopen(path.GetText(), "wb");
        if (out == nullptr)
            throw HServerException(ServerError::FileWriteFailed, __FILE__, __LINE__);
        const size_t written = std::fwrite(content.data, 1, content.length, out);
        // The result of closing counts as well: buffered bytes may be written only then, and a
        // full disk can show up here first.
        const bool closed = std::fclose(out) == 0;
        if (written != content.length || !closed)
            throw HServerException(ServerError::FileWriteFailed, __FILE__, __LINE__);
        file->SetPropertyString(MailLogicProp::FileName, name);
        file->SetPropertyString(MailLogicProp::Type, part->GetMainType());
        file->SetPropertyString(MailLogicProp::SubType, part->GetSubType());
        return true;
    });
}

void CopyDraftContent(HLRSystem& system, uint32_t aid, HObject* source, HObject* draft, const char* sourceDirectory)
{
    HMailApplication mailApp(aid, system);
    for (const char* name : {"ACID", "FRID", "From", "To", "CC", "BCC", "Subject", "Data", "HtmlData", "Signature",
                             "SGID"})
        CopyValue(source, draft, name);
    // The texts are copied in any case. The files are skipped when attachments are disabled or the
    // source is marked DeleteFiles.
    if (AttachmentsDisabled(mailApp.GetMailTop(false)) || source->GetProperty(MailLogicProp::DeleteFiles).GetInt() != 0)
        return;
    ForEach(source->GetObject("Files"), [&](HObject* entry) {
        // The copy gets an object and ID of its own, so changing or deleting the draft's file
        // leaves the stored mail's file alone.
        HObject* file = AddFileObject(draft);
        CopyValue(entry, file, "FileName");
        HString path;
        if (BuildFilePath2(path, sourceDirectory, nullptr, static_cast<int32_t>(entry->GetOID()), 0))
            QueueCopy(system, path, file->GetOID());
        return true;
    });
}

void CopyMailManagement(HLRSystem& system, uint32_t aid, HObject* mail, HObject* draft)
{
    for (const char* name : {"Status", "Quick", "UID", "NextUID", "FID"})
        CopyValue(mail, draft, name);
    HObject* items = GetChildObject(draft, "Items", kInterfaceMap, "DWordMap");
    // Emptied first, so the draft ends up with this mail's items and none from an earlier call.
    static_cast<HMap*>(items->GetInterface(kInterfaceMap))->Clear();
    CopyItemValues(aid, mail, draft);
    if (PropertyText(mail, MailLogicProp::Type).Compare("Sent") != 0) {
        const HValue& warning = mail->GetProperty(MailLogicProp::WarningTime);
        // An empty value is passed over and not read as a time stamp. A real one is split into the
        // date and time properties that the draft uses; for a mail of type "Sent" it is not taken
        // over.
        if (warning.GetType() != HValue::kEmpty) {
            HDateTime when;
            if (when.SetTimeStamp(warning.GetTimeStampRef())) {
                draft->SetPropertyDate(MailLogicProp::SetDate, when.date);
                draft->SetPropertyTime(MailLogicProp::SetTime, when.time);
            }
        }
    }
}

void CopyTemplateFiles(HLRSystem& system, uint32_t aid, uint32_t tid, HObject* draft)
{
    HMailApplication mailApp(aid, system);
    if (AttachmentsDisabled(mailApp.GetMailTop(false)))
        return;
    // The draft's files come without their types here; SetTemplateFiles copies the types as well.
    if (HObject* record = FindTemplate(system, aid, tid))
        CopyTemplateFileEntries(system, aid, record, draft, false);
}

bool SetTemplateFiles(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t tid)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    HObject* record = FindTemplate(system, aid, tid);
    // False when the template is gone or has no "Files" list at all; an empty list counts as done
    // and gives true.
    if (record == nullptr || record->GetObject("Files") == nullptr)
        return false;
    CopyTemplateFileEntries(system, aid, record, draft, true);
    return true;
}

// ---- template texts ----------------------------------------------------------------------

bool GetTemplateSubject(HLRSystem& system, uint32_t aid, uint32_t tid, HString& out)
{
    HObject* record = FindTemplate(system, aid, tid);
    // A template may hold a subject that it is not meant to set, so the flag decides. On false out
    // is untouched, and the text returned on true still has its placeholders.
    if (record == nullptr || record->GetProperty(MailLogicProp::SetSubject).GetInt() == 0)
        return false;
    out = PropertyText(record, MailLogicProp::Subject);
    return true;
}

bool IsHtmlTemplate(HLRSystem& system, uint32_t aid, uint32_t tid)
{
    HObject* record = FindTemplate(system, aid, tid);
    return record != nullptr && !PropertyText(record, MailLogicProp::HtmlData).IsEmpty();
}

void GetTemplateBody(HLRSystem& system, uint32_t aid, uint32_t tid, bool html, HString& out)
{
    // out keeps its earlier value if the template does not exist.
    if (HObject* record = FindTemplate(system, aid, tid))
        out = PropertyText(record, html ? "HtmlData" : "Data");
}

void GetTemplateText(HLRSystem& system, uint32_t aid, uint32_t tid, const char* name, HString& out)
{
    if (HObject* record = FindTemplate(system, aid, tid))
        out = PropertyText(record, name);
}

void AppendAddressText(const char* name, const char* text, HObject* draft)
{
    if (text == nullptr || *text == '\0')
        return;
    HString value = PropertyText(draft, name);
    // Trimmed before the test, so a list of blanks counts as empty and gets no leading comma: "A"
    // with "B" appended gives "A, B", blanks with "B" give "B". Addresses already in the list are
    // not filtered out.
    value.TrimLeft();
    value.TrimRight();
    if (!value.IsEmpty())
        value += ", ";
    value += text;
    draft->SetPropertyString(name, value);
}

// ---- placeholders -------------------------------------------------------------------------

void TranslateTexts(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, uint32_t did,
                    std::vector<HString>& texts, bool html)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    const uint32_t wid = mailApp.GetMailApplicationWID();

    // Include tags are expanded first, because the text they bring in may hold placeholders that
    // the scans below have to see.
    for (HString& text : texts)
        ExpandIncludeTags(wid, text, html);

    static const char* const kMailTags[] = {"%User%", "%Name%",  "%Tel%",   "%Mail%",  "%Subject%",
                                            "%Ref%",  "%RefFrom%", "%RefTo%", "%RefCC%", "%RefDate%"};
    bool wantCustomers = false;
    bool wantMail = false;
    bool fieldTags = false;
    // This scan has to finish before the next loop starts: a field tag in the last text also
    // affects how the first one is judged.
    for (const HString& text : texts)
        fieldTags = fieldTags || HasCustomerFieldTag(text);
    for (const HString& text : texts) {
        if (text.FindText("%Customer%") >= 0 || text.FindText("%Company%") >= 0 ||
            (fieldTags && (HasPersonTags(wid, text) || HasCompanyTags(wid, text)))) {
            wantCustomers = true;
            wantMail = true;
            // Both flags are set by now, so the remaining texts cannot change them.
            break;
        }
        for (const char* tag : kMailTags)
            wantMail = wantMail || text.FindText(tag) >= 0;
    }

    const bool received = SameName(type, "Received") || SameName(type, "Forward");
    const bool stored = SameName(type, "Sent") || SameName(type, "Draft");
    // Files opened only for these values are closed again; one the request
    // had open already stays, with whatever it changed there.
    HString mailFolder;
    mailApp.MakeMailDirName(mailFolder);
    HString mailFile;
    if (received)
        mailApp.MakeReceivedDBName(dbid, mailFile);
    else
        mailApp.MakeSentDBName(dbid, mailFile);
    HString customerFolder;
    MakeWorkSpaceDirName(wid, customerFolder);
    HLRInner& customerGroup = GetCustomerDatabaseGroup();
    // Noted before the first lookup, since the lookups below open these files themselves and it
    // could no longer be told who opened them.
    const bool mailWasOpen = GetMailDBGroup(system).IsOpen(mailFolder.GetText(), mailFile.GetText());
    const bool mailIndexWasOpen = customerGroup.IsOpen(customerFolder.GetText(), "cmailindex");
    const bool cardsWereOpen = customerGroup.IsOpen(customerFolder.GetText(), "cindex");
    HObject* mail = nullptr;
    // The mail is read just when a placeholder needs it and there is a stored mail to read.
    if (wantMail && mid != 0 && (received || stored))
        mail = received ? mailApp.FindReceivedMailData(mid, dbid, false) : mailApp.FindSentMailData(mid, dbid, false);

    HObject* entry = mailApp.FindMailFrom(draft->GetProperty(MailLogicProp::FRID).GetDWord(), false);
    if (entry == nullptr)
        entry = FirstMember(mailApp.GetMailFromList(false));
    const HString senderName = PropertyText(entry, MailLogicProp::FromName);

    HString quoted, subject, from, to, cc, fallback;
    HDateTime when;
    uint32_t uid = 0;
    std::vector<uint32_t> customers;
    if (wantMail) {
        // For a stored draft the quote, subject and addresses stay empty, and only its user and
        // customers are used below.
        if (mail != nullptr && (received || SameName(type, "Sent"))) {
            QuoteOriginalText(system, aid, mail, quoted);
            subject = PropertyText(mail, MailLogicProp::Subject);
            from = PropertyText(mail, MailLogicProp::From);
            to = PropertyText(mail, MailLogicProp::To);
            cc = PropertyText(mail, MailLogicProp::CC);
            const HValue& stamp = mail->GetProperty(MailLogicProp::TimeStamp);
            if (stamp.GetType() != HValue::kEmpty)
                when.SetTimeStamp(stamp.GetTimeStampRef());
        }
        if (SameName(type, "Received")) {
            if (mail != nullptr) {
                if (mail->GetProperty(MailLogicProp::Status).GetInt() != -2)
                    uid = mail->GetProperty(MailLogicProp::UID).GetDWord();
                if (wantCustomers) {
                    // The customer stored with the mail comes first; the sender's address is
                    // looked up only if none is stored. The sender's name is kept for the customer
                    // name tags to fall back on.
                    uint32_t cid = mail->GetProperty(MailLogicProp::CID).GetDWord();
                    if (cid == 0)
                        cid = CustomerOfAddress(wid, PropertyText(mail, MailLogicProp::FromMail).GetText());
                    if (cid != 0)
                        customers.push_back(cid);
                }
                fallback = PropertyText(mail, MailLogicProp::FromName);
            }
        } else if (stored) {
            if (mail != nullptr) {
                uid = mail->GetProperty(MailLogicProp::UID).GetDWord();
                if (wantCustomers) {
                    ForEach(mail->GetObject("Customers"), [&](HObject* each) {
                        uint32_t cid = each->GetProperty(MailLogicProp::CID).GetDWord();
                        if (cid == 0)
                            cid = CustomerOfAddress(wid, PropertyText(each, MailLogicProp::Mail).GetText());
                        if (cid != 0)
                            customers.push_back(cid);
                        return true;
                    });
                }
            }
        } else if (wantCustomers) {
            // New mails and forwards: the customers are those the draft is addressed to. A forward
            // thus quotes the received mail but names its new recipients.
            std::vector<HString> addresses;
            AddressParts(PropertyText(draft, MailLogicProp::To).GetText(), addresses);
            for (const HString& address : addresses)
                if (const uint32_t cid = CustomerOfAddress(wid, address.GetText()))
                    customers.push_back(cid);
        }
    }
    // Safe to close only now, after everything needed was copied into local strings. The pointer
    // is cleared next, because the object belongs to the closed database.
    if (mail != nullptr && !mailWasOpen)
        mailApp.CloseMailDataDatabase(received ? "Received" : "Sent", dbid);
    mail = nullptr;
    if (!mailIndexWasOpen)
        CloseCustomerDBFile(wid, "cmailindex");
    // With no user found on the mail, the user tags describe the current user.
    if (uid == 0)
        uid = system.GetCurrentUID();

    HTemplateTags tags;
    AddDateTags(tags);
    AddUserTags(tags, uid, html);
    AddReferenceTags(tags, senderName.GetText(), subject.GetText(), quoted.GetText(), from.GetText(), to.GetText(),
                     cc.GetText(), when, html);
    AddCustomerNameTags(tags, wid, customers, html, fallback.GetText());

    if (fieldTags) {
        HObject* person = nullptr;
        HObject* company = nullptr;
        if (!customers.empty()) {
            // Field placeholders describe a single customer, the first one found. The card leads
            // to the person's data and, if it names a company, to the company's; each is loaded
            // only if some text uses its tags.
            HObject* card = FindCustomerCard(wid, false, customers.front());
            bool personTags = false;
            bool companyTags = false;
            for (const HString& text : texts) {
                personTags = personTags || HasPersonTags(wid, text);
                companyTags = companyTags || HasCompanyTags(wid, text);
            }
            if (card != nullptr && personTags)
                person = GetCustomerData(wid, card->GetProperty(MailLogicProp::DBID).GetDWord(), customers.front(), false);
            if (card != nullptr && companyTags) {
                const int32_t companyId = card->GetProperty(MailLogicProp::CompanyID).GetInt();
                if (companyId > 0)
                    company = GetCustomerData(wid, card->GetProperty(MailLogicProp::CompanyDB).GetDWord(),
                                              static_cast<uint32_t>(companyId), false);
            }
        }
        // Called even with neither person nor company, so the field tags are handled also for a
        // mail without a known customer.
        AddCustomerTags(tags, wid, company, person, html, nullptr);
    }
    // The card file is closed later than the mail index, because the cards are still used for the
    // field tags above.
    if (!cardsWereOpen)
        CloseCustomerDBFile(wid, "cindex");
    for (HString& text : texts)
        tags.Apply(text);
}

void TranslateText(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, uint32_t did, const HString& text,
                   HString& out, bool html)
{
    // The text is copied before out is written, so both may be the same string.
    std::vector<HString> texts{text};
    TranslateTexts(system, aid, mid, dbid, type, did, texts, html);
    out = texts[0];
}
