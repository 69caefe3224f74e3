// Editing and saving personal drafts.

#include "maillogic/MailDraftSave.h"

#include <cstdio>
#include <cstdlib>

#include "addressbook/CustomerHistory.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/HMailSend.h"
#include "maillogic/MailCompose.h"
#include "maillogic/MailHandles.h"
#include "maillogic/MailTrash.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailQuote.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSettings.h"
#include "mailstore/MailSystemLogic.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HNamedItems.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/HServerFileAction.h"
#include "system/SystemAccess.h"
#include "platform/PlatformFault.h"

namespace {

// The id 0 stands for a request without a logged-in user.
uint32_t CurrentUID(HGeneralSystem& system) { return system.IsLoggedIn() ? system.GetCurrentUID() : 0; }

// Returns a reference to the argument's value or to the shared empty value, so callers can read a
// missing argument without a null test.
const HValue& Request(const char* name)
{
    HProperties* arguments = GetRequestArguments();
    HProperty* item = arguments != nullptr ? arguments->Find(name, nullptr) : nullptr;
    return item != nullptr ? item->value : HValue::GetEmptyValue();
}

// Covers both an unset value and an empty text. SetDraft relies on a stored 0 not being blank: it
// tells an account that wants no signature from one without a setting.
bool IsBlank(const HValue& v) { return v.IsEmpty() || v.GetText().GetLength() == 0; }

HString Decimal(uint32_t id)
{
    HString s;
    s.Format("%u", id);
    return s;
}

// Decides who supplies the management values. When set, SetDraft takes user, comment, warning and
// items from the request and ApplyDraftManagement passes them on; otherwise the mail record's own
// values largely stand.
bool ViewProperty(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    return !IsBlank(mailApp.GetMailTop(false)->GetProperty(MailLogicProp::ViewProperty));
}

// Appends an empty entry to the holder's "Files" list. The entry's id becomes the name of the
// stored file, so it must be in the list before any file is written or moved for it.
HObject* AddFileObject(HObject* holder)
{
    HObject* files = GetChildObject(holder, "Files", kInterfaceCollection, "List");
    HObject* file = CreateStoredObject("Object", files);
    if (ToCollection(files)->Add(ToPersist(file)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return file;
}

}  // namespace

void AppendNumberText(std::vector<HString>& texts, int32_t number)
{
    HString s;
    s.Format("%d", number);
    texts.push_back(s);
}

// ---- editing -------------------------------------------------------------------------------------

void SetDraft(HLRSystem& system, uint32_t aid, const HLRDraftEdit& edit)
{
    // Both lookups and their checks come before the first change, so an unknown sender entry or
    // one without an account leaves the draft as it was.
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(edit.did);
    HObject* entry = mailApp.FindMailFrom(edit.frid, false);
    if (entry == nullptr)
        throw HLRException(LrError::SenderNotFound, __FILE__, __LINE__);
    HTarget* entryTarget = ToTarget(entry);
    HObject* account = entryTarget != nullptr ? entryTarget->GetRelatedObject("Account") : nullptr;
    if (account == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);

    int32_t sgid = edit.sgid;
    // Compared with the account the draft had until now, so this must stay above the line that
    // stores the new ACID. An account without a setting gives the first signature, a setting of 0
    // gives none, and an id counts only while that signature exists; otherwise the signature of
    // the edit is kept.
    if (edit.selectMode && draft->GetProperty(MailLogicProp::ACID).GetDWord() != account->GetOID()) {
        const HValue accountSgid = account->GetProperty(MailLogicProp::SGID);
        if (IsBlank(accountSgid)) {
            HCollection* signatures = ToCollection(mailApp.GetMailSignatures(false));
            if (HObject* first = signatures != nullptr ? signatures->GetHead() : nullptr; first != nullptr)
                sgid = static_cast<int32_t>(first->GetOID());
        } else if (accountSgid.GetInt() == 0) {
            sgid = 0;
        } else if (HCollection* signatures = ToCollection(mailApp.GetMailSignatures(false));
                   signatures != nullptr && signatures->GetObjectByOID(accountSgid.GetDWord()) != nullptr) {
            sgid = accountSgid.GetInt();
        }
    }

    HObject* provider = account->GetObject("Rakuten");
    // One matching address in any of the three recipient fields is enough. Without a match the
    // flag is removed, since an earlier edit may have set it.
    const bool useProvider = provider != nullptr && (HasProviderForwardAddress(edit.to.GetText()) ||
                                                     HasProviderForwardAddress(edit.cc.GetText()) ||
                                                     HasProviderForwardAddress(edit.bcc.GetText()));
    if (useProvider)
        draft->SetPropertyInt(MailLogicProp::Rakuten, 1);
    else
        draft->RemoveProperty(MailLogicProp::Rakuten);
    draft->SetPropertyInt(MailLogicProp::ACID, static_cast<int32_t>(account->GetOID()));
    draft->SetPropertyInt(MailLogicProp::FRID, static_cast<int32_t>(entry->GetOID()));
    HString from;
    FormatFromAddress(entry, from, useProvider);
    draft->SetPropertyCString(MailLogicProp::From, from.GetText());
    const HString address = entry->GetProperty(MailLogicProp::Address).GetText();
    // The sender entry's own address is kept aside only when the provider's address differs from
    // it. In all other cases a value left by an earlier edit has to go.
    if (useProvider && address.Compare(provider->GetProperty(MailLogicProp::Address).GetText().GetText()) != 0)
        draft->SetPropertyCString(MailLogicProp::FromOrg, address.GetText());
    else
        draft->RemoveProperty(MailLogicProp::FromOrg);
    draft->SetPropertyCString(MailLogicProp::To, edit.to.GetText());
    draft->SetPropertyCString(MailLogicProp::CC, edit.cc.GetText());
    draft->SetPropertyCString(MailLogicProp::BCC, edit.bcc.GetText());
    draft->SetPropertyCString(MailLogicProp::Subject, edit.subject.GetText());

    if (edit.richText) {
        HHtmlSanitizer body;
        // The HTML body and the plain body change together and only when the sanitizer accepts the
        // input; otherwise both keep their stored text.
        if (body.Sanitize(edit.data) == 1) {
            const HString html = body.GetOutput();
            draft->SetPropertyCString(MailLogicProp::HtmlData, html.GetText());
            // The plain text is derived from the sanitized HTML, not from the input, so both
            // bodies say the same.
            HString text;
            HtmlToText(html.GetText(), text);
            draft->SetPropertyCString(MailLogicProp::Data, text.GetText());
            // The quoted mail is not part of the edit but comes straight from the request, so it
            // is sanitized on its own. An empty or refused quote leaves the stored one in place.
            const HString quote = Request("QuotedHtmlMessage").GetText();
            HHtmlSanitizer quoted;
            if (quote.GetLength() > 0 && quoted.Sanitize(quote) == 1)
                draft->SetPropertyCString(MailLogicProp::QuotedHtmlMessage, quoted.GetOutput().GetText());
        }
    } else {
        // Switching to plain text removes whatever belongs to an HTML mail; StoreDraftInto would
        // otherwise carry it into the saved mail.
        draft->RemoveProperty(MailLogicProp::HtmlData);
        HString wrapped;
        WrapToLineWidth(aid, edit.data, wrapped);
        draft->SetPropertyCString(MailLogicProp::Data, wrapped.GetText());
        draft->RemoveProperty(MailLogicProp::QuotedHtmlMessage);
        draft->RemoveProperty(MailLogicProp::SignaturePosforHTML);
    }
    // Runs after both branches, when the bodies it may look at have been stored.
    SetSignaturePositions(draft, edit.type.GetText());

    // Set only when another signature has been picked; its text is filled in at the very end of
    // this method.
    HObject* chosen = nullptr;
    // With 3 stored, an sgid of 5 picks signature 5, an sgid of 0 removes text and id, and an sgid
    // of 3 falls to the other branch, which keeps the signature text as the user edited it.
    if (edit.selectMode && draft->GetProperty(MailLogicProp::SGID).GetInt() != sgid) {
        if (sgid != 0) {
            chosen = mailApp.GetMailSignature(static_cast<uint32_t>(sgid), false);
            draft->SetPropertyInt(MailLogicProp::SGID, sgid);
        } else {
            draft->RemoveProperty(MailLogicProp::Signature);
            draft->RemoveProperty(MailLogicProp::SGID);
        }
    } else {
        draft->SetPropertyCString(MailLogicProp::Signature, edit.signature.GetText());
    }
    draft->SetPropertyInt(MailLogicProp::Status, edit.status);
    draft->SetPropertyInt(MailLogicProp::FID, static_cast<int32_t>(edit.sfid));
    draft->SetPropertyInt(MailLogicProp::NextUID, static_cast<int32_t>(edit.nextUid));

    if (ViewProperty(system, aid)) {
        // An argument the request does not carry is stored as the empty value, so a field that was
        // not sent is cleared.
        for (const char* name : {"UID", "Quick", "Comment"})
            draft->SetProperty(name, Request(name));
        if (edit.warningDate.IsSet())
            draft->SetPropertyDate(MailLogicProp::SetDate, edit.warningDate);
        else
            draft->RemoveProperty(MailLogicProp::SetDate);
        // A negative hour marks a time that was not given; hour 0 is midnight and is stored.
        if (edit.warningTime.hour >= 0)
            draft->SetPropertyTime(MailLogicProp::SetTime, edit.warningTime);
        else
            draft->RemoveProperty(MailLogicProp::SetTime);
        HCollection* items = ToCollection(mailApp.GetMailItemList(false));
        // The ids and the multiple flags are copied out first, so the definitions are not being
        // iterated while the draft's own values are changed.
        std::vector<std::pair<uint32_t, bool>> list;
        HIterator* it = items != nullptr ? items->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext())
            if (HObject* item = it->GetNext(); item != nullptr)
                list.emplace_back(item->GetOID(), item->GetProperty(MailLogicProp::Multiple).GetInt() != 0);
        HObject* map = GetChildObject(draft, "Items", kInterfaceMap, "DWordMap");
        HProperties* arguments = GetRequestArguments();
        for (auto& [id, multiple] : list) {
            HValue key;
            key.SetInt(static_cast<int32_t>(id));
            HObject* values = ToMap(map)->Find(key);
            // The values of one item are replaced, not merged: an existing vector is emptied, so a
            // choice the user has taken back disappears even when nothing new is added below.
            if (values == nullptr) {
                values = CreateStoredObject("Items", draft);
                ToMap(map)->Insert(key, values);
            } else {
                ToVector(values)->RemoveAll();
            }
            if (multiple) {
                // The form sends one argument per chosen value, named by the item's id. Looking up
                // the name once would find just one of them, so all arguments are walked: two
                // named "12" put two values into item 12.
                for (HPosition pos = arguments != nullptr ? arguments->GetHeadPosition() : nullptr; pos;) {
                    const HProperty* argument = arguments->GetNext(pos);
                    if (argument != nullptr && std::atoi(argument->name.GetText()) == static_cast<int>(id))
                        ToVector(values)->Add(argument->value);
                }
            } else if (const HValue& value = Request(Decimal(id).GetText()); !IsBlank(value)) {
                ToVector(values)->Add(value);
            }
        }
    }

    // Done last because the placeholders are replaced for this draft, whose recipients, subject
    // and bodies should already be the new ones. The HTML flag is off, so the inserted values are
    // not escaped in this plain text.
    if (chosen != nullptr) {
        std::vector<HString> texts{chosen->GetProperty(MailLogicProp::Data).GetText()};
        TranslateTexts(system, aid, edit.mid, edit.dbid, edit.type.GetText(), edit.did, texts, false);
        draft->SetPropertyCString(MailLogicProp::Signature, texts[0].GetText());
    }
}

// Searches the list of drafts directly so that a missing draft gives false instead of an
// exception. A null text empties the field.
bool SetDraftTo(HLRSystem& system, uint32_t aid, uint32_t did, const char* text)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = ToCollection(mailApp.GetPersonalDrafts())->GetObjectByOID(did);
    if (draft == nullptr)
        return false;
    draft->SetPropertyCString(MailLogicProp::To, text != nullptr ? text : "");
    return true;
}

// The entry is created before the upload is stored, because its id names the file and is also what
// the caller gets back.
uint32_t AddDraftFileEntry(HLRSystem& system, uint32_t aid, uint32_t did, HUploadedFile* upload, const char* fileName)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    HObject* file = AddFileObject(draft);
    file->SetPropertyCString(MailLogicProp::FileName, fileName != nullptr ? fileName : "");
    AddDraftFile(upload, file->GetOID());
    return file->GetOID();
}

// Removes both halves of an attachment, the file and its list entry. The id 0 stands for no entry
// and is answered with false before anything is deleted.
bool RemoveDraftFileEntry(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t fileId)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    if (fileId == 0)
        return false;
    DeleteDraftFile(fileId);
    if (HCollection* files = ToCollection(draft->GetObject("Files")); files != nullptr)
        files->RemoveOID(fileId);
    return true;
}

// For "Draft" and "Received" the user was working on an existing mail and holds its handle, which
// has to be given back. Other types have no such mail. A draft that is already gone is not an
// error, so cancelling twice works.
void CancelDraft(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t mid, uint32_t dbid, const char* type)
{
    HMailApplication mailApp(aid, system);
    const HString t(type != nullptr ? type : "");
    if (t.CompareNoCase("Draft") == 0 || t.CompareNoCase("Received") == 0)
        ReleaseMailHandle(system, aid, mid, dbid, type, true);
    if (HObject* draft = ToCollection(mailApp.GetPersonalDrafts())->GetObjectByOID(did); draft != nullptr)
        DeletePersonalDraft(system, aid, draft);
}

// ---- storing --------------------------------------------------------------------------------------

void ApplyDraftManagement(HLRSystem& system, uint32_t aid, uint32_t did, HObject* work, HObject* record)
{
    // Must run before StoreDraftInto, which deletes the draft all values are read from. The two
    // branches differ in where user, warning and items come from; status, next user and folder
    // come from the draft in both.
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    const int32_t status = draft->GetProperty(MailLogicProp::Status).GetInt();
    const uint32_t fid = draft->GetProperty(MailLogicProp::FID).GetDWord();
    const uint32_t nextUid = draft->GetProperty(MailLogicProp::NextUID).GetDWord();
    if (ViewProperty(system, aid)) {
        // Rebuilds the arguments as the form would send them, the reverse of what SetDraft stored:
        // an item 12 with two values becomes two arguments named "12".
        HProperties arguments;
        HCollection* items = ToCollection(mailApp.GetMailItemList(false));
        HObject* map = draft->GetObject("Items");
        HIterator* it = items != nullptr ? items->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext()) {
            HObject* item = it->GetNext();
            if (item == nullptr || ToMap(map) == nullptr)
                continue;
            HValue key;
            key.SetInt(static_cast<int32_t>(item->GetOID()));
            HVector* values = ToVector(ToMap(map)->Find(key));
            for (int i = 0; values != nullptr && i < values->GetCount(); ++i)
                arguments.AddNew(Decimal(item->GetOID()).GetText())->value = values->GetAt(i);
        }
        HDate date;
        HTime time;
        // The type is tested first, so a date or time that was never stored stays unset.
        if (const HValue& d = draft->GetProperty(MailLogicProp::SetDate); d.GetType() == HValue::kDate)
            date = d.GetDate().date;
        if (const HValue& t = draft->GetProperty(MailLogicProp::SetTime); t.GetType() == HValue::kTime)
            time = t.GetTime();
        SetMailProperties(system, aid, work, record, status, draft->GetProperty(MailLogicProp::Quick).GetInt(),
                          draft->GetProperty(MailLogicProp::UID).GetDWord(), nextUid, fid, date, time,
                          draft->GetProperty(MailLogicProp::Comment).GetText().GetText(), &arguments);
        return;
    }
    // A draft without a user keeps the one the mail has, and the warning is read back from the
    // record and handed on, so saving the text does not clear it.
    uint32_t uid = draft->GetProperty(MailLogicProp::UID).GetDWord();
    if (IsBlank(draft->GetProperty(MailLogicProp::UID)))
        uid = record->GetProperty(MailLogicProp::UID).GetDWord();
    HDate date;
    HTime time;
    GetMailWarningDateTime(record, date, time);
    SetMailState(system, aid, work, record, status, uid, nextUid, fid, date, time);
}

void StoreDraftInto(HLRSystem& system, uint32_t aid, uint32_t did, HObject* target, const HString& directory,
                    bool keepMessageId, bool dropFiles)
{
    // Moves the draft's content and files into target and ends the draft's life. Callers must have
    // taken everything else they need from it, and must not use it afterwards.
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    // These are copied even when empty, so a field the user has cleared is cleared in the target
    // too. The groups below are copied only when set and otherwise leave the target's value alone.
    for (const char* name : {"ACID", "FRID", "From", "To", "CC", "BCC", "Subject", "Data", "HtmlData", "Signature",
                             "SGID", "Rakuten", "FromOrg"})
        target->SetProperty(name, draft->GetProperty(name));
    if (keepMessageId && !IsBlank(draft->GetProperty(MailLogicProp::Message_ID)))
        target->SetProperty(MailLogicProp::Message_ID, draft->GetProperty(MailLogicProp::Message_ID));
    for (const char* name : {"QuotedMessage", "QuotedHtmlMessage"})
        if (!IsBlank(draft->GetProperty(name)))
            target->SetProperty(name, draft->GetProperty(name));
    for (const char* name : {"SignaturePos", "SignaturePosforHTML"})
        if (!draft->GetProperty(name).IsEmpty())
            target->SetProperty(name, draft->GetProperty(name));

    // The target's old files go; the draft's files take their place.
    if (HCollection* old = ToCollection(target->GetObject("Files")); old != nullptr) {
        // The ids are collected before anything is removed, because the list must not shrink while
        // it is being walked.
        std::vector<uint32_t> ids;
        ForEachMember(target->GetObject("Files"), [&](HObject* file) { ids.push_back(file->GetOID()); });
        for (uint32_t id : ids) {
            QueueRemoveMailFile(system.GetFileActions(), directory.GetText(), nullptr, id, 0);
            old->RemoveOID(id);
        }
    }
    HServerFileActions& actions = system.GetFileActions();
    ForEachMember(draft->GetObject("Files"), [&](HObject* file) {
        // Each file gets a new entry and so a new id in the target: draft file 4 may become file
        // 17, and the queued move renames it to match.
        HObject* copy = AddFileObject(target);
        copy->SetProperty(MailLogicProp::FileName, file->GetProperty(MailLogicProp::FileName));
        HString source;
        DraftFilePath(system, file->GetOID(), source);
        // The entry and its name stay so that the mail still shows what was attached, while the
        // file itself is queued for removal and the target is marked with "DeleteFiles".
        if (dropFiles) {
            target->SetPropertyInt(MailLogicProp::DeleteFiles, 1);
            actions.AddRemove(source);
            return;
        }
        HString destination;
        if (BuildFilePath2(destination, directory.GetText(), nullptr, static_cast<int32_t>(copy->GetOID()), 0))
            actions.AddMove(source, destination);
    });
    // Last, since the properties and the file list above are read from the draft.
    DeletePersonalDraft(system, aid, draft);
}

void StoreDraftAsSentRecord(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t dbid, HObject* record,
                            bool dropFiles)
{
    HMailApplication mailApp(aid, system);
    HString directory;
    mailApp.GetSentFileDir(dbid, directory, false);
    StoreDraftInto(system, aid, did, record, directory, true, dropFiles);
    // The quoted mail was only needed for editing, so StoreDraftInto's copies are dropped again.
    // The signature positions stay only if the application puts the signature above the quote.
    record->RemoveProperty(MailLogicProp::QuotedMessage);
    record->RemoveProperty(MailLogicProp::QuotedHtmlMessage);
    if (mailApp.GetMailTop(false)->GetProperty(MailLogicProp::SignatureAboveQuotedMessage).GetInt() == 0) {
        record->RemoveProperty(MailLogicProp::SignaturePos);
        record->RemoveProperty(MailLogicProp::SignaturePosforHTML);
    }
}

// The order is fixed: the management values are read from the draft, and the second call deletes
// it.
void StoreDraftAsSent(HLRSystem& system, uint32_t aid, uint32_t did, HObject* work, HObject* record, bool dropFiles)
{
    ApplyDraftManagement(system, aid, did, work, record);
    StoreDraftAsSentRecord(system, aid, did, work->GetProperty(MailLogicProp::DBID).GetDWord(), record, dropFiles);
}

// The reply text is stored in the "Draft" child of the received mail, which the caller must have
// created, and its files go to the received mail's directory. Status, users and folder are applied
// to the received mail itself, not to the reply.
void StoreReplyDraft(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t dbid, HObject* work, HObject* received)
{
    HMailApplication mailApp(aid, system);
    HObject* reply = received->GetObject("Draft");
    if (reply == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    ApplyDraftManagement(system, aid, did, work, received);
    HString directory;
    mailApp.GetReceivedFileDir(dbid, directory, false);
    StoreDraftInto(system, aid, did, reply, directory, false, false);
}

// ---- saving ---------------------------------------------------------------------------------------

namespace {

// What a save has to tell other users. The first three values are taken from the draft before it
// is deleted; the two flags are set during the save and read by SendSaveNotices after storing.
struct Notices {
    int32_t status = 0;
    uint32_t uid = 0;
    uint32_t next = 0;
    bool assigned = false;
    bool toDo = false;
};

// Sends at most one notice to a user who is both assigned and next: with uid 7 and next 7 the
// first notice goes out with same set and the second is skipped. With different users each gets
// their own.
void SendSaveNotices(HLRSystem& system, uint32_t aid, const Notices& n, uint32_t mid, uint32_t dbid, const char* type,
                     HObject* record, bool received)
{
    HMailApplication mailApp(aid, system);
    const bool same = n.assigned && n.toDo && n.uid == n.next;
    if (n.assigned)
        NotifyAssignedNow(system, aid, n.uid, mid, dbid, type, same, record);
    if (n.toDo && !same) {
        // The record is looked up again after the first notice; the caller's record serves if it
        // is no longer found.
        HObject* again =
            received ? mailApp.FindReceivedMailData(mid, dbid, false) : mailApp.FindSentMailData(mid, dbid, false);
        NotifyToDoNow(system, aid, n.next, mid, dbid, type, again != nullptr ? again : record);
    }
}

// The index record of the saved mail; code when it is gone.
HObject* SavedIndex(HLRSystem& system, uint32_t aid, uint32_t mid, int code)
{
    HMailApplication mailApp(aid, system);
    HObject* saved = mailApp.GetMail(mid, false);
    if (saved == nullptr)
        throw HLRException(code, __FILE__, __LINE__);
    return saved;
}

// Works in two passes: customers are parsed, compared and entered in the histories first, then the
// record is fetched again and the draft stored. The "Update" counter ties the passes together, so
// a save by someone else in between is noticed.
HObject* SaveStoredDraft(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t mid, uint32_t dbid, Notices& n)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    HLRMailCustomerItems added;
    ParseMailCustomerItems(aid, added, draft->GetProperty(MailLogicProp::To).GetText().GetText());
    // The full customer list is copied here because added is cut down below to what differs from
    // the old list, while the record must receive all of it at the end.
    HLRMailCustomerItems stored;
    CopyMailCustomerItems(stored, added);
    HObject* record = mailApp.GetSentMailData(mid, dbid, false);
    // A mail with a deletion time counts as missing, although its record can still be read.
    if (!record->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
        throw HLRException(LrError::StoredDraftNotFound, __FILE__, __LINE__);
    // Remembered for the comparison in the second pass and raised by one when the save succeeds.
    const int32_t update = record->GetProperty(MailLogicProp::Update).GetInt();
    HLRMailCustomerItems old;
    LoadMailCustomerItems(old, record, "Mail");
    ResolveMailCustomerCompanies(aid, added);
    ResolveMailCustomerCompanies(aid, old);
    CancelCommonMailCustomerItems(added, old);

    HObject* index = mailApp.GetMail(mid, true);
    HObject* work = mailApp.FindWorkMail(mid, true);
    if (index == nullptr || work == nullptr)
        throw HLRException(LrError::StoredDraftNotFound, __FILE__, __LINE__);
    const int32_t ts = index->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
    AddMailCustomerHistoriesMerged(aid, mid, dbid, "Draft", ts, ts, added, old, CurrentUID(system));
    platform::FaultStep("mail.between-passes", {aid, mid});

    record = mailApp.GetSentMailData(mid, dbid, true);
    // If the first pass read 4 and another save has made it 5, this one stops here, before the
    // draft has been stored or deleted.
    if (record->GetProperty(MailLogicProp::Update).GetInt() != update)
        throw HLRException(LrError::ChangedMeanwhile, __FILE__, __LINE__);
    // Both questions compare the new status and users with what the record holds, so they must be
    // asked before StoreDraftAsSent overwrites it.
    n.assigned = ShouldNotifyAssigned(system, aid, record, n.status, n.uid);
    n.toDo = ShouldNotifyToDo(system, aid, record, n.status, n.next);
    StoreDraftAsSent(system, aid, did, work, record, false);
    // The index record repeats the subject and whether there are files, so both are brought up to
    // date from the record just stored. The file mark is written in either case, as the last file
    // may have been removed.
    index->SetProperty(MailLogicProp::Subject, record->GetProperty(MailLogicProp::Subject));
    HCollection* files = ToCollection(record->GetObject("Files"));
    index->SetPropertyInt(MailLogicProp::IsFile, files != nullptr && files->GetCount() > 0 ? 1 : 0);
    ReleaseOwnHandle(system, record);
    StoreMailCustomerItems(aid, record, stored, true);
    record->SetPropertyInt(MailLogicProp::Update, update + 1);
    SendSaveNotices(system, aid, n, mid, dbid, "Draft", record, false);
    return SavedIndex(system, aid, mid, LrError::StoredDraftNotFound);
}

// The mail being saved is the received one; the reply lives inside it. Index, work entry and
// record must all exist and the record must not be deleted, or nothing is changed.
HObject* SaveReplyDraft(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t mid, uint32_t dbid, Notices& n)
{
    HMailApplication mailApp(aid, system);
    HObject* index = mailApp.GetMail(mid, true);
    HObject* work = mailApp.FindWorkMail(mid, true);
    HObject* record = mailApp.FindReceivedMailData(mid, dbid, true);
    if (index == nullptr || work == nullptr || record == nullptr || !record->GetProperty(MailLogicProp::DeleteTime).IsEmpty())
        throw HLRException(LrError::ReceivedMailNotFound, __FILE__, __LINE__);
    // What taking the handle set provisionally becomes permanent.
    record->RemoveProperty(MailLogicProp::SetUID);
    record->RemoveProperty(MailLogicProp::SetStatus);
    // Asked while the record still has its previous status and users, as in SaveStoredDraft.
    n.assigned = ShouldNotifyAssigned(system, aid, record, n.status, n.uid);
    n.toDo = ShouldNotifyToDo(system, aid, record, n.status, n.next);
    // The first saved reply creates the child that StoreReplyDraft insists on; later saves write
    // into the same one.
    if (record->GetObject("Draft") == nullptr)
        GetChildObject(record, "Draft", kInterfaceTarget, "Object");
    StoreReplyDraft(system, aid, did, dbid, work, record);
    ReleaseOwnHandle(system, record);
    SendSaveNotices(system, aid, n, mid, dbid, "Received", record, true);
    return SavedIndex(system, aid, mid, LrError::ReceivedMailNotFound);
}

// Builds a stored draft from nothing: index, work entry and record, all with the same creation
// time, and then the content. The index comes first because its id is the new mail's id, which the
// other two need.
HObject* SaveNewDraft(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t sourceMid, bool forward, Notices& n)
{
    HMailApplication mailApp(aid, system);
    HObject* draft = mailApp.GetPersonalDraft(did);
    HLRMailCustomerItems items;
    ParseMailCustomerItems(aid, items, draft->GetProperty(MailLogicProp::To).GetText().GetText());
    ResolveMailCustomerCompanies(aid, items);

    const int32_t now = system.GetRequestTime();
    HObject* drafts = mailApp.GetDraftsMap(true);
    HObject* index = CreateStoredObject("Object", drafts);
    // The drafts map is keyed by time, so the entry is filed under the request time that it also
    // stores as its own.
    HValue key;
    key.SetTimeStamp(now);
    ToMap(drafts)->Insert(key, index);
    index->SetPropertyTimeStamp(MailLogicProp::TimeStamp, now);
    const uint32_t mid = index->GetOID();
    const uint32_t dbid = AllocSentDBID(aid);
    index->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(dbid));
    // A forward is linked to the mail it came from. If that mail is gone, the draft is saved
    // without the link.
    if (forward)
        if (HObject* source = mailApp.GetMail(sourceMid, true); source != nullptr)
            LinkReply(source, index);
    HObject* work = GetOrCreateWorkMail(aid, mid, dbid, "Draft", now);
    AddMailCustomerHistories(aid, mid, dbid, "Draft", now, items, CurrentUID(system));
    if (forward)
        if (HObject* sourceWork = mailApp.FindWorkMail(sourceMid, true); sourceWork != nullptr) {
            // The folder chosen in the draft is applied to the forwarded source as well. It has to
            // be read here, before StoreDraftAsSent deletes the draft.
            HObject* source =
                mailApp.FindReceivedMailData(sourceMid, sourceWork->GetProperty(MailLogicProp::DBID).GetDWord(), true);
            if (source != nullptr)
                FileMailInFolder(aid, sourceWork, source, draft->GetProperty(MailLogicProp::FID).GetDWord());
        }
    HObject* record = CreateSentMailRecord(aid, mid, dbid, now);
    index->SetPropertyCString(MailLogicProp::Type, "Draft");
    record->SetPropertyInt(MailLogicProp::Draft, 1);
    record->SetPropertyInt(MailLogicProp::CreateUID, static_cast<int32_t>(CurrentUID(system)));
    // A starting value only: StoreDraftAsSent applies the status of the draft right after.
    record->SetPropertyInt(MailLogicProp::Status, -20);
    StoreDraftAsSent(system, aid, did, work, record, false);
    index->SetProperty(MailLogicProp::Subject, record->GetProperty(MailLogicProp::Subject));
    HCollection* files = ToCollection(record->GetObject("Files"));
    // Set only when there are files, as a newly created index has no older mark to clear.
    if (files != nullptr && files->GetCount() > 0)
        index->SetPropertyInt(MailLogicProp::IsFile, 1);
    if (!ViewProperty(system, aid))
        AddMailToUserInbox(aid, work, record, CurrentUID(system));
    StoreMailCustomerItems(aid, record, items, true);
    // There is no earlier state to compare with, so these ask about status and user alone, unlike
    // the checks in the other two saves.
    n.assigned = IsAssignedNotifyUser(system, aid, n.status, n.uid);
    n.toDo = IsToDoNotifyUser(system, aid, n.status, n.next);
    SendSaveNotices(system, aid, n, mid, dbid, "Draft", record, false);
    return SavedIndex(system, aid, mid, LrError::StoredDraftNotFound);
}

}  // namespace

// Chooses the save by type: "Draft" updates a stored draft, "Received" stores a reply within its
// mail, and everything else makes a new stored draft, with mid as the source for "Forward". Null
// counts as a new draft, and upper and lower case are the same.
HObject* SaveDraftMail(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t mid, uint32_t dbid, const char* type)
{
    HMailApplication mailApp(aid, system);
    mailApp.GetMailTop(false);
    HObject* draft = mailApp.GetPersonalDraft(did);
    Notices n;
    // Read here because the draft no longer exists when the notices are sent.
    n.status = draft->GetProperty(MailLogicProp::Status).GetInt();
    n.uid = draft->GetProperty(MailLogicProp::UID).GetDWord();
    n.next = draft->GetProperty(MailLogicProp::NextUID).GetDWord();
    const HString t(type != nullptr ? type : "");
    if (t.CompareNoCase("Draft") == 0)
        return SaveStoredDraft(system, aid, did, mid, dbid, n);
    if (t.CompareNoCase("Received") == 0)
        return SaveReplyDraft(system, aid, did, mid, dbid, n);
    return SaveNewDraft(system, aid, did, mid, t.CompareNoCase("Forward") == 0, n);
}
