/*
 * Files, changes and removes form documents, keeping their index entry, data record and lookup
 * maps in step. A finished draft flows in through AddFormDocument or ModifyFormDocument, which
 * copy its content into the document, bring the customer histories up to date and then drop the
 * draft. The time stamp is the key in both "Documents" maps, so a changed date moves the document
 * in both. The bulk deletions all pass through DeleteFormDocumentRange, which calls
 * DeleteFormDocument for one row at a time. Comments and the notice text are edited directly on
 * the stored objects, without a draft.
 */
#include "forms/FormDocument.h"

#include "forms/FormDatabase.h"
#include "forms/FormDraft.h"
#include "forms/FormSupport.h"
#include "app/ArchiveMove.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "forms/PropertyNames.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HTimeStampMap.h"
#include "system/HGeneralSystem.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "platform/PlatformFault.h"

namespace {

// An unset, zero or negative setting falls back to kFormDeletionsPerCall, so the limit is at least
// 1 and a bulk call can get ahead.
int32_t DeletionsPerCall()
{
    const int32_t limit = platform::FaultSetting("forms.deletions-per-call", 0);
    return limit > 0 ? limit : kFormDeletionsPerCall;
}

int32_t StampOf(HObject* record) { return TimeStampKeyOf(record->GetProperty(FormProp::TimeStamp)); }

bool HasArchive(const char* archive) { return archive != nullptr && *archive != '\0'; }

// Moves one attached file into the archive folder; a file that cannot be
// moved stays in place, so it is neither lost nor removed, and is logged.
void ArchiveFile(uint32_t n, uint32_t m, uint32_t fileId, const char* archive)
{
    HString folder;
    MakeFormFileFolder(n, m, folder);
    HString source;
    // An entry whose file is not on disk is passed over quietly, so the deletion of its document
    // goes on.
    if (!BuildFilePath(source, folder.GetText(), static_cast<int32_t>(fileId), 0) || !IsFile(source.GetText()))
        return;
    HString targetDir;
    targetDir.Format("%s/%s", archive, folder.GetText());
    HString name;
    name.Format("%u", fileId);
    MoveFileIntoArchive(source, targetDir, name.GetText(), "Form file");
}

HValue DayStart(const HDate& day)
{
    HValue value;
    HTimeStamp stamp;
    if (stamp.Set(day.year, day.month, day.day, 0, 0, 0))
        value.SetTimeStamp(stamp.GetSeconds());
    return value;
}

}  // namespace

// The index entry comes first because its OID becomes the RID under which everything else is
// filed. The data file is chosen next, and its number goes into the entry as "DBID", which is how
// later calls given m = 0 find the record.
HObject* PlaceNewFormDocument(uint32_t n, int32_t stamp, uint32_t& m, HObject*& document)
{
    const HValue key = FormStampKey(stamp);

    HObject* documents = GetFormDocuments(n, true);
    HObject* entry = CreateStoredObject("Object", documents);
    if (ToMap(documents)->Insert(key, entry) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    entry->SetPropertyTimeStamp(FormProp::TimeStamp, stamp);
    const uint32_t rid = entry->GetOID();
    m = AllocateFormDataFile(n);
    entry->SetPropertyInt(FormProp::DBID, static_cast<int32_t>(m));

    HObject* dataDocuments = GetFormDataDocuments(n, m, true);
    document = CreateStoredObject("FormDocument", dataDocuments);
    if (ToMap(dataDocuments)->Insert(key, document) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    // The data file's index leads from the RID to the record, while the code index filled further
    // down leads from the code to the index entry, not to the record.
    HMap* index = ToMap(GetFormDataIndex(n, m, true));
    if (index == nullptr || index->Insert(FormIntKey(rid), document) == 0)
        throw HLRException(LrError::FormDataMissing, __FILE__, __LINE__);
    document->SetPropertyInt(FormProp::RID, static_cast<int32_t>(rid));
    document->SetPropertyTimeStamp(FormProp::TimeStamp, stamp);

    const int32_t code = NextFormCode(n);
    document->SetPropertyInt(FormProp::Code, code);
    if (ToMap(GetFormCodeIndex(n, true))->Insert(FormIntKey(static_cast<uint32_t>(code)), entry) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return entry;
}

HObject* AddFormDocument(uint32_t n, uint32_t draftId)
{
    HObject* draft = GetFormDraft(n, draftId);
    OpenFormFile(n, false);
    uint32_t m = 0;
    HObject* document = nullptr;
    // ParseDocumentTime runs as an argument, before PlaceNewFormDocument is entered, so a draft
    // with a bad date fails while nothing has been filed yet.
    HObject* entry = PlaceNewFormDocument(n, ParseDocumentTime(draft), m, document);
    SaveDraftToDocument(n, entry->GetOID(), m, draft, document);
    DeleteFormDraft(n, draft);
    // The histories are built from the document, so this has to follow SaveDraftToDocument, which
    // gives the new record its customers.
    AddFormHistories(n, m, document);
    SetCreateInfo(document);
    SetModifyInfo(document);
    return entry;
}

void ModifyFormDocument(uint32_t n, uint32_t draftId, uint32_t rid, uint32_t m)
{
    OpenFormFile(n, false);
    HObject* entry = GetFormIndexEntry(n, rid, true);
    if (entry == nullptr)
        throw HLRException(LrError::FormIndexEntryNotFound, __FILE__, __LINE__);
    if (m == 0)
        m = entry->GetProperty(FormProp::DBID).GetDWord();
    HObject* document = GetFormDocument(n, rid, m, true);
    HObject* draft = GetFormDraft(n, draftId);
    const int32_t newStamp = ParseDocumentTime(draft);
    // The old stamp has to be read before it is overwritten: it is the key under which both maps
    // still hold the document, and the history update needs it too.
    const int32_t oldStamp = StampOf(entry);
    // Both maps are rekeyed before the "TimeStamp" properties change, so the stored stamp and the
    // map key agree afterwards. DeleteFormDocument relies on this, as it builds its key from the
    // entry's stamp. RID identifies the document in findex, the record's own OID in the data file.
    if (newStamp != oldStamp) {
        if (ToMap(GetFormDocuments(n, true))->Rekey(FormStampKey(oldStamp), rid, FormStampKey(newStamp)) == 0)
            throw HLRException(LrError::FormIndexStampNotChanged, __FILE__, __LINE__);
        if (ToMap(GetFormDataDocuments(n, m, true))
                ->Rekey(FormStampKey(oldStamp), document->GetOID(), FormStampKey(newStamp)) == 0)
            throw HLRException(LrError::FormDataStampNotChanged, __FILE__, __LINE__);
        entry->SetPropertyTimeStamp(FormProp::TimeStamp, newStamp);
        document->SetPropertyTimeStamp(FormProp::TimeStamp, newStamp);
    }
    // A draft without customer entries leaves the document's customers as
    // they are (the saving below keeps them), so their histories stay too.
    HObject* customersFrom = draft->GetObject("Customers") != nullptr ? draft : document;
    // This runs while the document still holds its former customers and the draft still exists.
    // After the next two calls the old and new customers could no longer be told apart.
    UpdateFormHistories(n, rid, m, document, customersFrom, oldStamp, newStamp);
    SaveDraftToDocument(n, rid, m, draft, document);
    DeleteFormDraft(n, draft);
    SetModifyInfo(document);
}

void DeleteFormDocument(uint32_t n, uint32_t rid, uint32_t m, const char* archive)
{
    HObject* entry = GetFormIndexEntry(n, rid, true);
    // A document without an index entry counts as already deleted, so a repeated call does
    // nothing.
    if (entry == nullptr)
        return;
    const int32_t stamp = StampOf(entry);
    if (m == 0)
        m = entry->GetProperty(FormProp::DBID).GetDWord();
    HObject* document = GetFormDocument(n, rid, m, true);

    HObject* files = GetChildObject(document, "Files", kInterfaceCollection, "List");
    HString folder;
    MakeFormFileFolder(n, m, folder);
    if (HasArchive(archive) && !IsDirectory(archive))
        CreateDirectories(archive, true);
    for (HObject* file : GetCollectionMembers(files)) {
        if (HasArchive(archive))
            ArchiveFile(n, m, file->GetOID(), archive);
        else
            RemoveFileEntry(GetSystem().GetFileActions(), folder.GetText(), static_cast<int32_t>(file->GetOID()), 0);
    }
    // The list is emptied only after the loop, because the OIDs of its entries are the names of
    // the files on disk.
    ToCollection(files)->RemoveAll();
    // Needs the document's customer entries, so it comes before the record is removed.
    RemoveFormHistories(n, document);

    // The relations only unlink their members; the plain maps then delete
    // the record and the index entry.
    const HValue key = FormStampKey(stamp);
    ToMap(GetFormDataIndex(n, m, true))->RemoveObject(FormIntKey(rid), document);
    // The code is read while the record still exists, since it is the key for the code index and
    // removing the record from "Documents" deletes it.
    const uint32_t code = document->GetProperty(FormProp::Code).GetDWord();
    ToMap(GetFormCodeIndex(n, true))->RemoveObject(FormIntKey(code), entry);
    HObject* dataDocuments = GetFormDataDocuments(n, m, true);
    ToMap(dataDocuments)->Remove(key, document->GetOID());
    ToMap(GetFormDocuments(n, true))->Remove(key, rid);

    HObject* root = OpenFormIndexFile(n, true);
    // The root keeps a count for one data file only, the one its "DBID" names. It is refreshed
    // after the removal so that it shows the reduced number; deletions in other data files leave
    // it alone.
    if (root->GetProperty(FormProp::DBID).GetDWord() == m)
        root->SetPropertyInt(FormProp::Count, dataDocuments->GetProperty(FormProp::Count).GetInt());
}

int DeleteFormDocumentRange(uint32_t n, const HValue& head, const HValue& end, const char* archive)
{
    const int32_t deadline = GetCurrentTimeStamp() + 10;
    HObject* documents = GetFormDocuments(n, true);
    HValue off;
    off.SetInt(0);
    // Rows must come in ascending time order, because the loop ends at the first row that reaches
    // the end stamp.
    documents->SetProperty(FormProp::Reverse, off);
    HObject* rows = documents->GetObject("RowSet");
    HValue one;
    one.SetInt(1);
    for (int32_t deleted = 0;;) {
        rows->SetProperty(FormProp::Rows, one);
        // An empty head starts at the oldest document and an empty end sets no upper limit, which
        // is how DeleteAllFormDocuments asks for everything.
        if (!head.IsEmpty())
            rows->SetProperty(FormProp::Head, head);
        HIterator* it = ToCollection(rows)->GetIterator();
        HObject* row = it != nullptr && it->HasNext() ? it->GetNext() : nullptr;
        if (row == nullptr)
            return 0;
        const int32_t stamp = StampOf(row);
        // The end is exclusive: a document stamped exactly at it stays.
        if (!end.IsEmpty() && TimeStampKeyOf(end) <= stamp)
            return 0;
        const uint32_t rid = row->GetOID();
        const uint32_t m = row->GetProperty(FormProp::DBID).GetDWord();
        // The page points into the map, which the deletion changes.
        rows->SetProperty(FormProp::Rows, one);
        DeleteFormDocument(n, rid, m, archive);
        platform::FaultStep("forms.deleted", {n, rid});
        // Tested after a deletion, so each call that finds a matching row removes at least one.
        // With a limit of 1000 and exactly 1000 matching documents the call answers 1, and the
        // next one finds no row and answers 0.
        if (++deleted >= DeletionsPerCall() || GetCurrentTimeStamp() >= deadline)
            return 1;
    }
}

int DeleteAllFormDocuments(uint32_t n, const char* archive)
{
    const int more = DeleteFormDocumentRange(n, HValue(), HValue(), archive);
    // The root's "Code" is cleared only when no document is left, as the codes of remaining
    // documents are still in use.
    if (more == 0)
        OpenFormIndexFile(n, true)->SetProperty(FormProp::Code, HValue::GetEmptyValue());
    return more;
}

int DeleteAllForms(uint32_t n, const HDate& begin, const HDate& end, const char* archive)
{
    CheckDateRange(begin, end);
    HValue head;
    if (begin.IsValid())
        head = DayStart(begin);
    HValue stop;
    // The end day itself is included by stopping at the next midnight. For an end of 31 March the
    // stop is 1 April 00:00:00, so a document of 31 March 23:59:59 is deleted and one of 1 April
    // 00:00:00 stays.
    if (end.IsValid()) {
        HDate next = end;
        next.NextDay();
        stop = DayStart(next);
    }
    return DeleteFormDocumentRange(n, head, stop, archive);
}

HObject* AddFormComment(uint32_t n, uint32_t rid, uint32_t m, const char* text)
{
    if (text == nullptr || IsBlankText(text))
        return nullptr;
    HObject* document = GetFormDocument(n, rid, m, true);
    HObject* comment =
        AddFormListMember(GetChildObject(document, "Comments", kInterfaceCollection, "List"), true);
    comment->SetPropertyCString(FormProp::Data, text);
    HObject* user = GetLoginUser();
    // Without a login user the comment gets UID 0 and an empty name. The name is stored next to
    // the id, so showing a comment needs no user lookup.
    comment->SetPropertyInt(FormProp::UID, user != nullptr ? static_cast<int32_t>(user->GetOID()) : 0);
    comment->SetPropertyString(FormProp::UserName, user != nullptr ? user->GetProperty(FormProp::Name).GetText() : HString());
    comment->SetPropertyTimeStamp(FormProp::TimeStamp, GetCurrentTimeStamp());
    return comment;
}

void DeleteFormComment(uint32_t n, uint32_t rid, uint32_t m, uint32_t commentId)
{
    HObject* document = GetFormDocument(n, rid, m, true);
    HCollection* comments = ToCollection(document->GetObject("Comments"));
    // A document that never had a comment may have no list at all, and then there is nothing to
    // remove.
    if (comments != nullptr)
        comments->RemoveOID(commentId);
}

void SetFormInformation(uint32_t n, const char* text, bool isHtml)
{
    HObject* root = OpenFormIndexFile(n, true);
    if (isHtml) {
        HHtmlSanitizer sanitizer;
        // The plain text is made from the sanitizer's output and not from the input, so both
        // properties carry the same content. If Sanitize answers 0, both keep their former values.
        if (sanitizer.Sanitize(text) != 0) {
            root->SetPropertyString(FormProp::InformationHtml, sanitizer.GetOutput());
            HString plain;
            HtmlToText(sanitizer.GetOutput().GetText(), plain);
            root->SetPropertyString(FormProp::Information, plain);
        }
    } else {
        // The HTML form has to go, or it would remain beside a plain text it no longer matches.
        root->RemoveProperty(FormProp::InformationHtml);
        root->SetPropertyCString(FormProp::Information, text != nullptr ? text : "");
    }
    SetModifyInfo(root);
}
