/*
 * Turns bulk-mail cards into editable drafts and drafts back into cards. InitPostDraft clears out
 * expired drafts and makes a new one, blank or filled from a card; for an edit it also locks the
 * card and notes its PCID in the draft. SetPostDraft and the file functions then change the draft
 * alone, until CreatePostCard writes it into the locked card or a new one and builds the "Targets"
 * from the selection. Attached files travel along: they lie in the user's personal folder while
 * the draft exists and move to the workspace's post folder with the card. CancelPostDraft ends the
 * work instead, giving back the lock and deleting the draft.
 */
#include "maillogic/PostDrafts.h"

#include <vector>

#include "addressbook/CustomerQueries.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "app/TemplateDatabase.h"
#include "core/HException.h"
#include "core/HHashMap.h"
#include "core/HValue.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSettings.h"
#include "mailstore/MailSystemLogic.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HRecord.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

// An empty value is written too, so a field unset in the source is also cleared in the target.
void Copy(HObject* to, HObject* from, const char* name) { to->SetProperty(name, from->GetProperty(name)); }

HObject* NewMember(HObject* container)
{
    HObject* object = CreateStoredObject("Object", container);
    // Add answers 0 on failure. Callers take the OID of the new member as draft, file or card id,
    // so an object that was not added must not be returned.
    if (ToCollection(container)->Add(ToPersist(object)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return object;
}

HObject* Files(HObject* holder) { return GetChildObject(holder, "Files", kInterfaceCollection, "List"); }

HString PostFileFolder(uint32_t wid)
{
    HString dir;
    dir.Format("ws%u/%s", wid, "post");
    return dir;
}

// <file root>/<folder>/<id> copied to the draft file <file root>/personal/
// <UID>/<draft file id> when the request commits.
void QueueCopyToDraftFile(HLRSystem& system, const char* folder, uint32_t sourceId, uint32_t draftFileId)
{
    HString source;
    HString target;
    if (!BuildFilePath(source, folder, int32_t(sourceId), 0) ||
        !BuildFilePath(target, "personal", int32_t(system.GetCurrentUID()), int32_t(draftFileId)))
        return;
    // A copy, not a move: the card or template keeps its own file, whatever becomes of the draft.
    system.GetFileActions().AddCopy(source, target, false);
}

HObject* EntryAccount(HObject* entry)
{
    HTarget* target = ToTarget(entry);
    return target != nullptr ? target->GetRelatedObject("Account") : nullptr;
}

HObject* FirstMember(HObject* container)
{
    std::vector<HObject*> members = GetCollectionMembers(container);
    return members.empty() ? nullptr : members.front();
}

bool IsAvailable(HLRSystem& system, uint32_t bs)
{
    HMailApplication mailApp(bs, system);
    return bs != 0 && mailApp.IsAvailableMailSystem() != 0;
}

// The fields of a "Result" record in its order: (key, value).
std::vector<std::pair<int32_t, int32_t>> RecordFields(HObject* object)
{
    // Callers use the key as CID and the value as the number of the customer's "pc" file. An
    // object that is no record, or null, gives an empty list.
    std::vector<std::pair<int32_t, int32_t>> out;
    if (HRecord* record = dynamic_cast<HRecord*>(object)) {
        HPersistItems<HValueItem>& fields = record->GetFieldItems();
        for (HPosition pos = fields.GetHeadPosition(); pos != nullptr;) {
            HValueItem* field = fields.GetNext(pos);
            out.emplace_back(field->id, field->value.GetInt());
        }
    }
    return out;
}

void CopyRemovedCustomers(HObject* from, HObject* to, bool listMode)
{
    HVector* source = ToVector(from->GetObject("RemoveCIDs"));
    if (source == nullptr)
        return;
    HVector* target = ToVector(GetChildObject(to, "RemoveCIDs", kInterfaceVector, "Items"));
    // Emptied before the copy so that saving an edited card again does not pile up ids. In list
    // mode it stays empty, as the listed recipients have no CID to leave out.
    target->RemoveAll();
    if (listMode)
        return;
    for (int i = 0; i < source->GetCount(); ++i)
        target->Add(source->GetAt(i));
}

void CopySelection(HObject* from, HObject* to)
{
    Copy(to, from, "CGID");
    Copy(to, from, "Search");
    if (from->GetProperty(MailLogicProp::Search).GetInt() == 1) {
        Copy(to, from, "QID");
        CopyCustomerConditions(to, from);
        // The conditions travel with their group.
        Copy(to, from, "CGID");
    }
    Copy(to, from, "Status");
}

// The card's selection and targets become the draft's; the number of
// targets.
int32_t CopyCardTargets(HObject* card, HObject* draft)
{
    // Search 2 is a list of recipients, kept as rows in the draft's "Customers"; other modes keep
    // customers in "Result" as CID to file number. CreatePostCard tells the two forms apart by the
    // same value.
    const bool listMode = card->GetProperty(MailLogicProp::Search).GetInt() == 2;
    CopyRemovedCustomers(card, draft, listMode);
    if (listMode) {
        HObject* customers = GetChildObject(draft, "Customers", kInterfaceCollection, "TreeSet");
        ToCollection(customers)->RemoveAll();
        int32_t count = 0;
        for (HObject* target : GetCollectionMembers(card->GetObject("Targets"))) {
            HObject* entry = NewMember(customers);
            for (const char* name : {"To", "Name", "CompanyName", "Section"})
                Copy(entry, target, name);
            count++;
        }
        return count;
    }
    HRecordInterface* result = ToRecord(GetChildObject(draft, "Result", kInterfaceRecord, "Record"));
    result->RemoveAllFields();
    HObject* map = card->GetObject("Customers");
    HMap* customers = ToMap(map);
    if (customers != nullptr) {
        map->SetProperty(MailLogicProp::CanIterate, HValue().SetInt(1));
        HIterator* it = customers->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* entry = it->GetNext();
            HTarget* holder = ToTarget(entry);
            // One target per customer is enough, since just CID and DBID are needed: customer 7
            // with two targets becomes the single field 7 and counts once in the result.
            HObject* targets = holder != nullptr ? holder->GetRelation("Targets", 2) : nullptr;
            HObject* target = FirstMember(targets);
            if (target != nullptr)
                result->SetField(target->GetProperty(MailLogicProp::CID).GetInt(), target->GetProperty(MailLogicProp::DBID));
        }
    }
    return int32_t(RecordFields(draft->GetObject("Result")).size());
}

// Sender, account and signature of a new draft of application bs.
void ChooseSender(HLRSystem& system, HObject* draft, uint32_t bs)
{
    HMailApplication mailApp(bs, system);
    SetInt(draft, MailLogicProp::BS, int32_t(bs));
    // The user's own choice for this application comes first, stored under a name such as
    // FirstFRID4 for bs 4. When it is unset or no longer found, the first sender of the
    // application is taken.
    HObject* entry = nullptr;
    if (HObject* user = GetLoginUser()) {
        HString name;
        name.Format("%s%d", "FirstFRID", int(bs));
        const uint32_t frid = user->GetProperty(name.GetText()).GetDWord();
        if (frid != 0)
            entry = mailApp.FindMailFrom(frid, false);
    }
    if (entry == nullptr)
        entry = FirstMember(mailApp.GetMailFromList(false));
    HObject* account = nullptr;
    if (entry != nullptr) {
        SetInt(draft, MailLogicProp::FRID, int32_t(entry->GetOID()));
        HString from;
        FormatFromAddress(entry, from, false);
        draft->SetPropertyString(MailLogicProp::From, from);
        account = EntryAccount(entry);
    }
    // -1 means no preference, 0 that the account wants no signature, and a positive number names
    // one. With -1, or a number no longer found, the first signature of the application is used;
    // if there is none at all, the draft gets an empty one and SGID 0.
    int32_t sgid = -1;
    if (account != nullptr) {
        SetInt(draft, MailLogicProp::ACID, int32_t(account->GetOID()));
        if (!account->GetProperty(MailLogicProp::SGID).IsEmpty())
            sgid = account->GetProperty(MailLogicProp::SGID).GetInt();
    }
    if (sgid == 0) {
        SetInt(draft, MailLogicProp::SGID, 0);
        return;
    }
    HObject* signatures = mailApp.GetMailSignatures(false);
    HObject* signature = sgid > 0 && ToCollection(signatures) != nullptr
                             ? ToCollection(signatures)->GetObjectByOID(uint32_t(sgid))
                             : nullptr;
    if (signature == nullptr)
        signature = FirstMember(signatures);
    if (signature != nullptr) {
        draft->SetProperty(MailLogicProp::Signature, signature->GetProperty(MailLogicProp::Data));
        SetInt(draft, MailLogicProp::SGID, int32_t(signature->GetOID()));
    } else {
        draft->SetProperty(MailLogicProp::Signature, HValue::GetEmptyValue());
        SetInt(draft, MailLogicProp::SGID, 0);
    }
}

void RemoveExpiredDrafts(uint32_t wid, int32_t now)
{
    std::vector<HObject*> expired;
    for (HObject* draft : GetCollectionMembers(GetPostDrafts(wid))) {
        const HValue& stamp = draft->GetProperty(MailLogicProp::TimeStamp);
        // The sum is made in 64 bits because a late stamp plus the life time could overflow 32
        // bits. A draft without a stamp counts as expired, as does one whose time ends exactly
        // now.
        if (stamp.IsEmpty() || int64_t(stamp.GetTimeStampRef()) + kPostDraftLifeSeconds <= now)
            expired.push_back(draft);
    }
    for (HObject* draft : expired)
        DeletePostDraft(wid, draft);
}

}  // namespace

uint32_t InitPostDraft(HLRSystem& system, uint32_t wid, uint32_t pcid, bool edit, uint32_t bs)
{
    const int32_t now = system.GetRequestTime();
    RemoveExpiredDrafts(wid, now);
    HObject* draft = NewMember(GetPostDrafts(wid));
    draft->SetPropertyTimeStamp(MailLogicProp::TimeStamp, now);
    const uint32_t pdid = draft->GetOID();
    // With pcid 0 the draft starts blank. With a card and edit unset it is a copy: PCID stays
    // empty, and CreatePostCard later makes a new card from it.
    if (pcid != 0) {
        HObject* card = RequirePostCard(wid, pcid, true);
        if (edit) {
            if (card->GetProperty(MailLogicProp::Sent).GetInt() != 0)
                throw HLRException(LrError::PostAlreadySent, __FILE__, __LINE__);
            // The lock holds other users off while the draft is worked on. PCID, set after it,
            // tells CreatePostCard to overwrite this card and CancelPostDraft to unlock it.
            LockPostCard(system, card);
            SetInt(draft, MailLogicProp::PCID, int32_t(pcid));
        }
        const uint32_t cardBs = card->GetProperty(MailLogicProp::BS).GetDWord();
        const bool available = IsAvailable(system, cardBs);
        // The card's sender is taken over if its application is available to this user. If not, a
        // card with an empty Sent is refused, and one with a value there goes on without a sender,
        // which is then chosen below.
        if (available) {
            for (const char* name : {"BS", "FRID", "ACID", "SGID", "Signature"})
                Copy(draft, card, name);
        } else if (card->GetProperty(MailLogicProp::Sent).IsEmpty()) {
            throw HLRException(LrError::PostWithoutSender, __FILE__, __LINE__);
        }
        for (const char* name : {"Subject", "HtmlData", "Data"})
            Copy(draft, card, name);
        for (HObject* file : GetCollectionMembers(card->GetObject("Files"))) {
            HObject* copy = NewMember(Files(draft));
            Copy(copy, file, "FileName");
            QueueCopyToDraftFile(system, PostFileFolder(wid).GetText(), file->GetOID(), copy->GetOID());
        }
        CopySelection(card, draft);
        SetInt(draft, MailLogicProp::Count, CopyCardTargets(card, draft));
        if (available)
            return pdid;
    }
    if (bs != 0) {
        if (!IsAvailable(system, bs))
            throw HLRException(LrError::PostWithoutSender, __FILE__, __LINE__);
    } else {
        HObject* workspace = system.GetObject("WorkSpace");
        if (workspace == nullptr)
            throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
        // The number of usable applications decides: none is an error, one is taken at once,
        // several leave BS empty.
        std::vector<uint32_t> available;
        for (HObject* application : GetCollectionMembers(workspace->GetObject("Mails")))
            if (IsAvailable(system, application->GetOID()))
                available.push_back(application->GetOID());
        if (available.empty())
            throw HLRException(LrError::PostWithoutSender, __FILE__, __LINE__);
        // With several applications the user chooses one on the page.
        if (available.size() > 1)
            return pdid;
        bs = available.front();
    }
    ChooseSender(system, draft, bs);
    return pdid;
}

int32_t SetPostDraft(uint32_t wid, uint32_t pdid, uint32_t frid, const HString& subject, const HString& plainBody,
                     const HString& htmlBody, const HString& signature, bool richText, int32_t sgid,
                     const HString& comment)
{
    HObject* draft = GetPostDraft(wid, pdid);
    const uint32_t bs = draft->GetProperty(MailLogicProp::BS).GetDWord();
    HMailApplication mailApp(bs);
    HObject* top = mailApp.GetMailTop(false);
    HObject* entry = mailApp.FindMailFrom(frid, false);
    if (entry == nullptr)
        throw HLRException(LrError::SenderNotFound, __FILE__, __LINE__);
    HObject* account = EntryAccount(entry);
    if (account == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    // Must run before ACID is stored below, as the old value shows whether the account changed. On
    // a change to an account with SGID 0 the signature is dropped, whatever the caller passed; if
    // the account names a signature that is gone, the caller's sgid stays.
    if (draft->GetProperty(MailLogicProp::ACID).GetDWord() != account->GetOID()) {
        // Another account brings its own default signature.
        const HValue& preferred = account->GetProperty(MailLogicProp::SGID);
        HCollection* signatures = ToCollection(mailApp.GetMailSignatures(false));
        if (preferred.IsEmpty()) {
            if (HObject* first = FirstMember(mailApp.GetMailSignatures(false)))
                sgid = int32_t(first->GetOID());
        } else if (preferred.GetInt() == 0) {
            sgid = 0;
        } else if (signatures != nullptr && signatures->GetObjectByOID(uint32_t(preferred.GetInt())) != nullptr) {
            sgid = preferred.GetInt();
        }
    }
    SetInt(draft, MailLogicProp::ACID, int32_t(account->GetOID()));
    SetInt(draft, MailLogicProp::FRID, int32_t(frid));
    HString from;
    FormatFromAddress(entry, from, false);
    draft->SetPropertyString(MailLogicProp::From, from);
    draft->SetPropertyString(MailLogicProp::Subject, subject);
    // NoRichText of the application overrules htmlBody. If richText is set all the same, plainBody
    // goes through the sanitizer in its place.
    const bool html = !htmlBody.IsEmpty() && top->GetProperty(MailLogicProp::NoRichText).GetInt() == 0;
    if (html || richText) {
        HHtmlSanitizer sanitizer;
        // The plain text is derived from the sanitizer's output, not from plainBody, so both forms
        // say the same. A result of 0 leaves the stored body unchanged.
        if (sanitizer.Sanitize(html ? htmlBody : plainBody) != 0) {
            HString plain;
            HtmlToText(sanitizer.GetOutput().GetText(), plain);
            draft->SetPropertyString(MailLogicProp::HtmlData, sanitizer.GetOutput());
            draft->SetPropertyString(MailLogicProp::Data, plain);
        }
    } else {
        draft->SetPropertyString(MailLogicProp::Data, plainBody);
        // Without this, markup from an earlier save would stay beside the new plain text.
        draft->SetProperty(MailLogicProp::HtmlData, HValue::GetEmptyValue());
    }
    const int32_t old = draft->GetProperty(MailLogicProp::SGID).GetInt();
    // An unchanged choice keeps the text as the caller passes it, with the user's edits. A new
    // choice ignores that argument: from 4 to 6, the Data of signature 6 is stored. An sgid of 0
    // against an empty SGID counts as unchanged, because empty reads as 0.
    if (sgid == old) {
        draft->SetPropertyString(MailLogicProp::Signature, signature);
    } else if (sgid != 0) {
        HObject* chosen = mailApp.GetMailSignature(uint32_t(sgid), false);
        if (chosen == nullptr)
            throw HLRException(LrError::SignatureNotFound, __FILE__, __LINE__);
        draft->SetProperty(MailLogicProp::Signature, chosen->GetProperty(MailLogicProp::Data));
        SetInt(draft, MailLogicProp::SGID, int32_t(chosen->GetOID()));
    } else {
        draft->SetProperty(MailLogicProp::Signature, HValue::GetEmptyValue());
        draft->SetProperty(MailLogicProp::SGID, HValue::GetEmptyValue());
    }
    draft->SetPropertyString(MailLogicProp::Comment, comment);
    return 1;
}

void DeletePostDraft(uint32_t wid, HObject* draft)
{
    // Files go first, while the draft still lists them. A card lock is not released here;
    // CancelPostDraft does that before it calls.
    for (HObject* file : GetCollectionMembers(draft->GetObject("Files")))
        DeleteDraftFile(file->GetOID());
    ToCollection(GetPostDrafts(wid))->RemoveOID(draft->GetOID());
}

void CancelPostDraft(HLRSystem& system, uint32_t wid, uint32_t pdid)
{
    HCollection* drafts = ToCollection(GetPostDrafts(wid));
    // Looked up without GetPostDraft, so that a draft already gone, or pdid 0, ends the call
    // quietly instead of with an error.
    HObject* draft = drafts != nullptr && pdid != 0 ? drafts->GetObjectByOID(pdid) : nullptr;
    if (draft == nullptr)
        return;
    // Read before the draft is deleted. The card may have been deleted meanwhile, and then there
    // is no lock to release.
    const uint32_t pcid = draft->GetProperty(MailLogicProp::PCID).GetDWord();
    if (pcid != 0)
        if (HObject* card = GetPostCard(wid, pcid, true))
            UnlockPostCard(system, card);
    DeletePostDraft(wid, draft);
}

uint32_t AddPostDraftFile(uint32_t wid, uint32_t pdid, HUploadedFile* upload, const char* fileName)
{
    HObject* draft = GetPostDraft(wid, pdid);
    // The entry is made first because its OID is the id under which the upload is stored.
    HObject* file = NewMember(Files(draft));
    file->SetPropertyCString(MailLogicProp::FileName, fileName != nullptr ? fileName : "");
    AddDraftFile(upload, file->GetOID());
    return file->GetOID();
}

int32_t DeletePostDraftFile(uint32_t wid, uint32_t pdid, uint32_t fileId)
{
    if (fileId == 0)
        return 0;
    HObject* draft = GetPostDraft(wid, pdid);
    DeleteDraftFile(fileId);
    if (HCollection* files = ToCollection(draft->GetObject("Files")))
        files->RemoveOID(fileId);
    return 1;
}

void SetPostTemplateFiles(HLRSystem& system, uint32_t wid, uint32_t pdid, uint32_t tid)
{
    HObject* templ = GetTemplate(wid, tid, false);
    if (templ == nullptr || templ->GetObject("Files") == nullptr)
        return;
    HObject* draft = GetPostDraft(wid, pdid);
    HString folder;
    folder.Format("ws%u/%s", wid, "template");
    // Template files are added to those the draft already has, and the copies get ids of their
    // own.
    for (HObject* file : GetCollectionMembers(templ->GetObject("Files"))) {
        HObject* copy = NewMember(Files(draft));
        for (const char* name : {"FileName", "Type", "SubType"})
            Copy(copy, file, name);
        QueueCopyToDraftFile(system, folder.GetText(), file->GetOID(), copy->GetOID());
    }
}

uint32_t CreatePostCard(HLRSystem& system, uint32_t wid, uint32_t pdid)
{
    const uint32_t uid = system.GetCurrentUID();
    if (!IsPostEnabled(wid))
        throw HLRException(LrError::PostSwitchedOff, __FILE__, __LINE__);
    HObject* root = OpenPostFile(wid, true);
    HObject* draft = GetPostDraft(wid, pdid);
    const uint32_t bs = draft->GetProperty(MailLogicProp::BS).GetDWord();
    HMailApplication mailApp(bs, system);
    const uint32_t editedId = draft->GetProperty(MailLogicProp::PCID).GetDWord();
    const HString folder = PostFileFolder(wid);
    HObject* card = nullptr;
    if (editedId != 0) {
        card = RequirePostCard(wid, editedId, true);
        // Sent is set in both cases and SendTime tells them apart: present while the sending runs,
        // empty once it is over.
        if (card->GetProperty(MailLogicProp::Sent).GetInt() != 0)
            throw HLRException(card->GetProperty(MailLogicProp::SendTime).IsEmpty() ? LrError::PostAlreadySent : LrError::PostBeingSent, __FILE__, __LINE__);
        // The lock may have passed to another user since the draft was made, and saving would then
        // overwrite that user's work. The test must come before UnlockPostCard, which gives the
        // lock up.
        if (card->GetProperty(MailLogicProp::ModifyUID).GetDWord() != uid)
            throw HLRException(LrError::PostLockNotOwn, __FILE__, __LINE__);
        UnlockPostCard(system, card);
        // All old files go, also those the user kept: InitPostDraft gave the draft its own copies,
        // and the loop over the draft's files below brings them back under new ids.
        if (HCollection* files = ToCollection(card->GetObject("Files"))) {
            for (HObject* file : GetCollectionMembers(card->GetObject("Files")))
                RemoveFileEntry(folder.GetText(), int32_t(file->GetOID()), 0);
            files->RemoveAll();
        }
    } else {
        // Deleting a single card does not lower Count, so its number is not reused: after card 6
        // is deleted the next is 7, until DeleteAllPostCards empties Count.
        const int32_t number = root->GetProperty(MailLogicProp::Count).GetInt() + 1;
        SetInt(root, MailLogicProp::Count, number);
        HObject* cards = GetPostCards(wid, true);
        card = NewMember(cards);
        SetInt(card, MailLogicProp::No, number);
        HObject* user = GetLoginUser();
        SetInt(card, MailLogicProp::UID, int32_t(uid));
        const char* fields[][2] = {{"UserName", "Name"}, {"LastName", "LastName"}, {"Mail", "Mail"}, {"Tel", "Tel"}};
        for (const auto& field : fields)
            card->SetProperty(field[0], user != nullptr ? user->GetProperty(field[1]) : HValue::GetEmptyValue());
        const int32_t now = system.GetRequestTime();
        card->SetPropertyTimeStamp(MailLogicProp::TimeStamp, now);
        card->SetPropertyTimeStamp(MailLogicProp::CTime, now);
        // The index key must equal the card's TimeStamp, because DeletePostCard finds the entry by
        // it. Insert therefore comes after the stamp is set.
        if (ToMap(GetPostIndex(wid, true))->Insert(card->GetProperty(MailLogicProp::TimeStamp), card) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    }
    // From here a new and an edited card are filled alike; the edited one has kept its No, creator
    // and TimeStamp, and so its place in the index.
    SetModifyInfo(card);
    for (const char* name : {"BS", "ACID", "FRID"})
        Copy(card, draft, name);
    // The sender is looked up again, as it may have been removed since the draft was saved.
    // FromName and From then follow its present state, not the draft's.
    HObject* entry = mailApp.FindMailFrom(draft->GetProperty(MailLogicProp::FRID).GetDWord(), false);
    if (entry == nullptr)
        throw HLRException(LrError::SenderNotFound, __FILE__, __LINE__);
    Copy(card, entry, "FromName");
    HString from;
    FormatFromAddress(entry, from, false);
    card->SetPropertyString(MailLogicProp::From, from);
    for (const char* name : {"Subject", "HtmlData", "Data", "SGID", "Signature"})
        Copy(card, draft, name);
    for (HObject* file : GetCollectionMembers(draft->GetObject("Files"))) {
        HObject* moved = NewMember(Files(card));
        Copy(moved, file, "FileName");
        MoveFileEntry(system.GetFileActions(), "personal", int32_t(uid), int32_t(file->GetOID()),
                      folder.GetText(), int32_t(moved->GetOID()), 0);
    }
    const HValue& comment = draft->GetProperty(MailLogicProp::Comment);
    // The text joins the comments the card already has, so a later edit does not replace earlier
    // ones.
    if (!comment.IsEmpty())
        AddPostComment(system, card, comment.GetText().GetText());
    CopySelection(draft, card);
    const bool listMode = draft->GetProperty(MailLogicProp::Search).GetInt() == 2;
    CopyRemovedCustomers(draft, card, listMode);
    HObject* targets = GetChildObject(card, "Targets", kInterfaceCollection, "TreeSet");
    // An edited card still holds the targets of its last save, which would otherwise stay beside
    // the new ones.
    ToCollection(targets)->RemoveAll();
    if (!listMode) {
        HObject* customers = GetChildObject(card, "Customers", kInterfaceMap, "DWordMap");
        if (HMap* entries = ToMap(customers))
            entries->Clear();
        // A field 7 with value 2 becomes a target with CID 7 and DBID 2, linked under customer 7.
        // CopyCardTargets follows this link when the card is opened again, and deleting a sent
        // card groups its customers by the DBID.
        for (const auto& [cid, m] : RecordFields(draft->GetObject("Result"))) {
            HObject* target = NewMember(targets);
            SetInt(target, MailLogicProp::CID, cid);
            SetInt(target, MailLogicProp::DBID, m);
            LinkPostCustomerTarget(card, uint32_t(cid), target);
        }
    } else {
        for (HObject* listed : GetCollectionMembers(draft->GetObject("Customers"))) {
            HObject* target = NewMember(targets);
            HTarget* source = ToTarget(listed);
            if (source == nullptr)
                continue;
            HHashMapStringToValue& properties = source->GetPropertyMap().map;
            HString name;
            HValue value;
            for (HPosition pos = properties.GetStartPosition(); pos != nullptr;) {
                properties.GetNextAssoc(pos, name, value);
                target->SetProperty(name.GetText(), value);
            }
        }
    }
    // The drafts are dropped without DeletePostDraft, which would also delete the files just
    // handed over to the card.
    if (HObject* settings = GetPersonalPostSettings(wid))
        settings->RemoveObject("Draft");
    return card->GetOID();
}
