/*
 * Manages the working copies in which a user edits templates, kept in that user's personal
 * settings for the workspace. InitTemplateDraft clears out expired drafts and starts a new one,
 * blank or copied from a template. SetTemplateDraft then stores what the editor sends, and the
 * file functions add or remove attachments by entry id. Names and category ids are accepted
 * unchecked here; they are tested when the draft is saved as a template. File content is handled
 * apart from the records, so an entry must exist before its content is added and must still be
 * listed when its removal is requested.
 */
#include "app/TemplateDrafts.h"

#include <vector>

#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "app/TemplateDatabase.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

// One day, 24 * 60 * 60 seconds.
constexpr int32_t kDraftLifeSeconds = 86400;

// Makes the list when it is missing. Code that just reads or clears files uses GetObject("Files")
// instead, so it does not create an empty list.
HObject* DraftFiles(HObject* draft) { return GetChildObject(draft, "Files", kInterfaceCollection, "List"); }

void CopyFromTemplate(uint32_t wid, HObject* source, HObject* draft)
{
    draft->SetProperty(AppProp::Name, source->GetProperty(AppProp::Name));
    HObject* category = nullptr;
    if (HTarget* target = ToTarget(source))
        category = target->GetRelatedObject("Category");
    // The draft keeps the category as a plain number and is not linked into the category's
    // relation, so it does not show up among the filed templates.
    if (category != nullptr)
        draft->SetPropertyInt(AppProp::CTID, static_cast<int32_t>(category->GetOID()));
    else
        draft->RemoveProperty(AppProp::CTID);
    for (const char* name : {"Subject", "SetSubject", "Data", "HtmlData"})
        draft->SetProperty(name, source->GetProperty(name));
    // Written directly, without the blank test of SetRecipientText; WriteTemplateFields applies
    // that test when the draft is saved.
    for (const char* name : {"To", "CC", "BCC"})
        draft->SetPropertyString(name, source->GetProperty(name).GetText());
    HObject* files = nullptr;
    for (HObject* entry : GetCollectionMembers(source->GetObject("Files"))) {
        // The list is made on the first entry, so a template without files gives a draft without a
        // "Files" child.
        if (files == nullptr)
            files = DraftFiles(draft);
        // The new entry has its own id and so its own path. The content is copied rather than
        // moved, because the template keeps its files while the draft is being edited.
        HObject* copy = AppendFileEntry(files, entry->GetProperty(AppProp::FileName).GetText().GetText());
        HString from;
        HString to;
        if (BuildTemplateFilePath(wid, entry->GetOID(), from) && BuildDraftPath(copy->GetOID(), to))
            GetSystem().GetFileActions().AddCopy(from, to, false);
    }
}

}  // namespace

HObject* GetPersonalTemplate(uint32_t wid)
{
    return GetChildObject(GetPersonalWorkSpace(wid), "Template", kInterfaceTarget, "Object");
}

HObject* GetTemplateDrafts(uint32_t wid)
{
    return GetChildObject(GetPersonalTemplate(wid), "Drafts", kInterfaceCollection, "List");
}

// Used where a draft has to exist; DeleteTemplateDraft makes the same lookup but accepts a missing
// one.
HObject* GetTemplateDraft(uint32_t wid, uint32_t tdid)
{
    HObject* draft = tdid != 0 ? ToCollection(GetTemplateDrafts(wid))->GetObjectByOID(tdid) : nullptr;
    if (draft == nullptr)
        throw HLRException(LrError::DraftNotFound, __FILE__, __LINE__);
    return draft;
}

uint32_t InitTemplateDraft(uint32_t wid, uint32_t tid, uint32_t ctid, int32_t now)
{
    HObject* drafts = GetTemplateDrafts(wid);
    // Collected first and removed afterwards, so the list is not changed while it is being walked.
    // A draft stamped 1000 expires once now reaches 87400; the 64-bit sum keeps a late stamp from
    // overflowing.
    std::vector<HObject*> expired;
    for (HObject* draft : GetCollectionMembers(drafts)) {
        // A draft without a time stamp counts as started at time 0.
        if (static_cast<int64_t>(draft->GetProperty(AppProp::TimeStamp).GetInt()) + kDraftLifeSeconds <= now)
            expired.push_back(draft);
    }
    for (HObject* draft : expired)
        RemoveTemplateDraft(wid, draft);

    HObject* draft = CreateStoredObject("Object", drafts);
    if (ToCollection(drafts)->Add(ToPersist(draft)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    draft->SetPropertyTimeStamp(AppProp::TimeStamp, now);
    // Read access is enough, as the template is just copied. Id 0 and an unknown id both give null
    // and lead to the blank draft.
    HObject* source = GetTemplate(wid, tid, false);
    if (source != nullptr) {
        CopyFromTemplate(wid, source, draft);
    } else {
        for (const char* name : {"Name", "Subject", "SetSubject", "Data", "HtmlData", "To", "CC", "BCC"})
            draft->RemoveProperty(name);
        // Stored as given, even when 0 or unknown; the category is looked up when the draft is
        // saved.
        draft->SetPropertyInt(AppProp::CTID, static_cast<int32_t>(ctid));
    }
    return draft->GetOID();
}

void SetTemplateDraft(uint32_t wid, uint32_t tdid, const char* name, bool setSubject, const char* subject,
                      uint32_t ctid, const char* data, bool richText, const char* to, const char* cc,
                      const char* bcc)
{
    HObject* draft = GetTemplateDraft(wid, tdid);
    // A blank name is allowed while editing; CheckName refuses it when the draft becomes a
    // template.
    draft->SetPropertyCString(AppProp::Name, name != nullptr ? name : "");
    if (setSubject) {
        draft->SetPropertyInt(AppProp::SetSubject, 1);
        draft->SetPropertyCString(AppProp::Subject, subject != nullptr ? subject : "");
    } else {
        draft->RemoveProperty(AppProp::SetSubject);
        draft->RemoveProperty(AppProp::Subject);
    }
    if (ctid != 0)
        draft->SetPropertyInt(AppProp::CTID, static_cast<int32_t>(ctid));
    else
        draft->RemoveProperty(AppProp::CTID);
    if (richText) {
        HHtmlSanitizer sanitizer;
        if (sanitizer.Sanitize(data != nullptr ? data : "") != 0) {
            HString plain;
            // The plain text is derived from the sanitized output rather than from the raw input,
            // so both stored bodies come from the same content.
            HtmlToText(sanitizer.GetOutput().GetText(), plain);
            draft->SetPropertyString(AppProp::HtmlData, sanitizer.GetOutput());
            draft->SetPropertyString(AppProp::Data, plain);
        }
    } else {
        // Has to go, because a remaining "HtmlData" would make FieldsOfDraft treat the draft as an
        // HTML template.
        draft->RemoveProperty(AppProp::HtmlData);
        draft->SetPropertyCString(AppProp::Data, data != nullptr ? data : "");
    }
    SetRecipientText(draft, "To", to);
    SetRecipientText(draft, "CC", cc);
    SetRecipientText(draft, "BCC", bcc);
}

void DeleteTemplateDraft(uint32_t wid, uint32_t tdid)
{
    HObject* draft = tdid != 0 ? ToCollection(GetTemplateDrafts(wid))->GetObjectByOID(tdid) : nullptr;
    if (draft != nullptr)
        RemoveTemplateDraft(wid, draft);
}

void RemoveTemplateDraft(uint32_t wid, HObject* draft)
{
    // Done first, because the file ids are read from the draft's own list, which is out of reach
    // once the draft is removed.
    DeleteTemplateDraftFiles(draft);
    ToCollection(GetTemplateDrafts(wid))->RemoveOID(draft->GetOID());
}

void DeleteTemplateDraftFiles(HObject* draft)
{
    HObject* files = draft->GetObject("Files");
    if (ToCollection(files) == nullptr)
        return;
    for (HObject* entry : GetCollectionMembers(files))
        DeleteDraftFile(entry->GetOID());
    ToCollection(files)->RemoveAll();
}

uint32_t AddTemplateDraftFile(uint32_t wid, uint32_t tdid, const char* fileName, HUploadedFile* upload)
{
    // The entry comes before the content because its id identifies the uploaded file.
    HObject* entry = AppendFileEntry(DraftFiles(GetTemplateDraft(wid, tdid)), fileName);
    AddDraftFile(upload, entry->GetOID());
    return entry->GetOID();
}

void RemoveTemplateDraftFile(uint32_t wid, uint32_t tdid, uint32_t fid)
{
    HCollection* files = ToCollection(GetTemplateDraft(wid, tdid)->GetObject("Files"));
    // DeleteDraftFile receives a bare id, so the membership test is what ties fid to this draft;
    // without it an id from another draft would be passed on.
    if (files == nullptr || fid == 0 || files->ContainsOID(fid) == 0)
        return;
    DeleteDraftFile(fid);
    files->RemoveOID(fid);
}
