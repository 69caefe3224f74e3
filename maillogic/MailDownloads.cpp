/*
 * Serves stored mails, their parts and their files as browser downloads, and extracts mails
 * attached inside received mails into files of their own. A download first finds its file and
 * checks size or part while an error can still be raised, then BeginDownload sends the headers,
 * the body follows and EndDownload restores the output mode. The zip downloads collect entries and
 * providers first and share WriteZipResponse, which writes the archive. Extraction goes through
 * the record's list and path index, so asking again for the same part finds the mail made before;
 * RemoveIncludedMails undoes it.
 */
#include "maillogic/MailDownloads.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/HLRSystem.h"
#include "core/FileSystem.h"
#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HZipWriter.h"
#include "core/TextUtils.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/HFileMail.h"
#include "mailnet/HMailPart.h"
#include "mailnet/HZipMailFileMemoryProvider.h"
#include "maillogic/HMailLogic.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HZipMemoryProvider.h"
#include "platform/PlatformStdout.h"
#include "system/FileLinks.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "system/RunSettings.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

const char kZipType[] = "application/x-zip-compressed";
const char kZipName[] = "attachments.zip";
// Sent in place of the rest of the archive when writing it fails, since the headers are out by
// then and no error page can follow.
const char kBrokenZip[] = "**BROKEN FILE** UNRECOVERABLE ERROR. PLEASE TRY AGAIN.";

// The download limit in bytes ("ExportMaxAttachedFileSize", MiB).
int64_t DownloadLimit()
{
    // Without a web front (a batch tool or a test) the default holds.
    return static_cast<int64_t>(GetRunSettings().GetExportMaxAttachedFileSizeMB()) << 20;
}

// The mail file of a download: the included mail id of received file
// folder dbid, or the raw source of mail id.
HString MailFilePath(HLRSystem& system, uint32_t aid, uint32_t id, uint32_t dbid, bool included)
{
    HMailApplication mailApp(aid, system);
    HString dir;
    if (included)
        mailApp.GetReceivedFileDir(dbid, dir, true);
    else
        mailApp.GetMailSourceDir(id, dir, true);
    HString path;
    path.Format("%s/%u", dir.GetText(), id);
    return path;
}

bool WriteBytes(const void* data, size_t length) { return platform::WriteStdout(data, length); }

bool WriteText(const HString& text) { return WriteBytes(text.GetText(), static_cast<size_t>(text.GetLength())); }

// The header block of a download up to the Content-Type line; the caller
// ends it. Nothing of the page's own output may follow the headers.
void BeginDownload()
{
    // The order matters: the check comes before any output, the protective headers are flushed
    // ahead of the download's own lines, and the caller must still write the Content-Type line and
    // the blank line that ends the headers.
    HFileSendHost& host = GetFileSendHost();
    if (host.AreHeadersWritten())
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    host.WriteProtectiveHeaders();
    FlushOutput();
    SetOutputBuffering(0, 65536);
    // A zip or a decoded part may hold any byte; in text mode some platforms would change line
    // ends and damage it.
    platform::SetStdoutBinary(true);
    // Marks the response as taken, so a second BeginDownload in the same request ends in the
    // exception above.
    host.SetHeadersWritten();
    // Without a web front no protective header went out: the download
    // carries its own.
    if (!GetRunSettings().HasWebFront())
        WriteText(HString("X-Content-Type-Options: nosniff\r\n"));
    WriteText(HString("Content-Security-Policy: sandbox\r\n"));
}

// Flushes before leaving binary mode, because bytes still buffered would otherwise go out under
// text mode rules.
void EndDownload()
{
    platform::FlushStdout();
    platform::SetStdoutBinary(false);
}

// Makes text fit for a header line: a carriage return or line feed would end the line early and
// start another header. Each becomes one space, so "a\r\nb" turns into "a", two spaces and "b".
// Null gives an empty text.
HString OneLineText(const char* text)
{
    HString out(text != nullptr ? text : "");
    out.ReplaceChar('\r', ' ');
    out.ReplaceChar('\n', ' ');
    return out;
}

// Writes the zip of entries; a failure while writing leaves the archive
// visibly broken.
void WriteZipResponse(HZipWriter& writer)
{
    BeginDownload();
    // A name of its own, so that the browser saves it as a zip and not
    // under the page's address.
    HString line;
    MakeDownloadDisposition(kZipName, "attachment", kZipType, line);
    WriteText(line);
    line.Format("Content-Type: %s\r\n\r\n", kZipType);
    WriteText(line);
    // The status and headers have gone out, so a failure here can only be shown inside the body.
    // It is caught rather than passed on, and EndDownload still runs afterwards.
    try {
        writer.Finish();
    } catch (const HException&) {
        WriteText(HString(kBrokenZip));
    }
    EndDownload();
}

// Null for a null object as well as for one without the collection interface, so callers need a
// single test.
HCollection* ListInterface(HObject* object)
{
    return object != nullptr ? static_cast<HCollection*>(object->GetInterface(kInterfaceCollection)) : nullptr;
}

}  // namespace

// ---- pieces ------------------------------------------------------------------------------

void HZipEntryNames::Make(const char* name, HString& out)
{
    // A null name counts as empty. The separators are replaced before the comparison, so "a/b.txt"
    // and "a_b.txt" count as the same name and the second one gets a number.
    HString base(name != nullptr ? name : "");
    base.ReplaceChar('/', '_');
    base.ReplaceChar('\\', '_');
    auto taken = [this](const HString& candidate) {
        for (const HString& used : m_names)
            if (used.Compare(candidate.GetText()) == 0)
                return true;
        return false;
    };
    out = base;
    if (taken(out)) {
        // Only the last dot splits the name: a second "a.tar.gz" becomes "a.tar (2).gz". A dot in
        // first place is no extension, so a second ".profile" becomes ".profile (2)".
        const int dot = base.ReverseFind('.');
        const HString stem = dot > 0 ? base.Left(dot) : base;
        const HString extension = dot > 0 ? base.MidFrom(dot) : HString();
        for (int n = 2;; ++n) {
            out.Format("%s (%d)%s", stem.GetText(), n, extension.GetText());
            if (!taken(out))
                break;
        }
    }
    // The name handed out is remembered, not the one asked for, so a later file really called "a
    // (2).pdf" is moved on as well.
    m_names.push_back(out);
}

// ---- included mails ----------------------------------------------------------------------

bool LoadIncludedMailEntity(CMimeEntity& entity, HObject* container, const char* path)
{
    // The part is looked up through the container's own "GetPartFromPath" method, so path counts
    // from that mail and not from the outermost one.
    if (container == nullptr || container->GetInterface(kInterfaceCollection) == nullptr)
        return false;
    HArgs arguments;
    HValue pathValue;
    pathValue.SetCString(path != nullptr ? path : "");
    arguments.Add(pathValue);
    const HValue& answer = container->CallMethod("GetPartFromPath", arguments);
    HMailPart* part = answer.GetType() == HValue::kObject ? dynamic_cast<HMailPart*>(answer.GetObject()) : nullptr;
    if (part == nullptr)
        return false;
    // The headers are parsed before the MIME type is asked for, the same order WriteContents
    // keeps.
    part->ParseContentHeaders();
    CMimeEntity* source = part->GetEntity();
    if (source == nullptr || part->GetMimeType().CompareNoCase("message/rfc822") != 0)
        return false;
    HByteBuffer body;
    std::string text;
    // The decoded body is the attached mail. When decoding fails or yields nothing, the raw part
    // is used instead; it begins with the part's own headers, so everything up to and including
    // the first blank line is cut off. Without a blank line the whole raw text is parsed.
    if (source->DecodeBody(body, 0, nullptr) && body.length > 0) {
        text.assign(reinterpret_cast<const char*>(body.data), body.length);
    } else {
        HByteBuffer raw;
        source->AppendRaw(raw);
        text.assign(reinterpret_cast<const char*>(raw.data), raw.length);
        const size_t end = text.find("\r\n\r\n");
        if (end != std::string::npos)
            text.erase(0, end + 4);
    }
    return entity.Parse(text.data(), static_cast<uint32_t>(text.size()), source->GetCharsetKind());
}

// Works in three steps: look for an earlier extraction, parse the part, then create the list
// entry, the index entry and the file. The mail object has to exist before the file, because its
// id is the file name.
uint32_t CreateIncludedMailData(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, uint32_t imid,
                                const char* path)
{
    HMailApplication mailApp(aid, system);
    HObject* record = mailApp.GetReceivedMailData(mid, dbid, true);
    HObject* container = record;
    // For a mail inside an included mail the path and the index belong to that inner container,
    // while the new mail still joins the list of the outer record. Included mails of every depth
    // thus lie in one flat list.
    if (imid != 0) {
        container = mailApp.FindIncludedMailData(mid, dbid, imid, true);
        if (container == nullptr)
            throw HLRException(LrError::IncludedMailNotFound, __FILE__, __LINE__);
    }
    HObject* list = GetChildObject(record, "IncludedMails", kInterfaceCollection, "List");
    HObject* index = GetChildObject(container, "IncludedPartsIndex", kInterfaceMap, "UniqueStringMap");
    HValue key;
    key.SetCString(path != nullptr ? path : "");
    HMap* map = ToMap(index);
    // An index entry counts only while its mail is still in the list. If the mail is gone, the
    // part is extracted again and the stale entry is replaced below.
    if (HObject* entry = map->Find(key)) {
        const uint32_t known = entry->GetProperty(MailLogicProp::IMID).GetDWord();
        if (known != 0 && ListInterface(list)->GetObjectByOID(known) != nullptr)
            return known;
    }

    CMimeEntity entity;
    if (!LoadIncludedMailEntity(entity, container, path))
        return 0;
    HByteBuffer raw;
    entity.AppendRaw(raw);

    HObject* mail = CreateStoredObject("LRMail", list);
    ListInterface(list)->AddObject(mail);
    const uint32_t newId = mail->GetOID();
    HObject* entry = CreateStoredObject("Object", index);
    // The old entry for this path, if there was one, is removed first so that the key leads to the
    // new mail alone.
    map->RemoveKey(key);
    map->Insert(key, entry);
    entry->SetPropertyInt(MailLogicProp::IMID, static_cast<int32_t>(newId));

    HString dir;
    mailApp.GetReceivedFileDir(dbid, dir, true);
    HString file;
    file.Format("%s/%u", dir.GetText(), newId);
    {
        // The inner block closes the file before its path goes to SetReceivedMail, which must find
        // it complete.
        HFile out;
        if (!out.Open(file.GetText(), kFileCreate | kFileWrite | kFileBinary, nullptr))
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        if (raw.length > 0)
            out.Write(raw.data, static_cast<int32_t>(raw.length));
        out.Close();
    }
    // The account id comes from the outer received record, also for a mail nested more deeply.
    HMailLogic::SetReceivedMail(system, static_cast<int>(aid), file.GetText(),
                                record->GetProperty(MailLogicProp::ACID).GetInt(), nullptr, mail);
    mail->SetPropertyInt(MailLogicProp::MailSchemeVer, 1);
    return newId;
}

void RemoveIncludedMails(HLRSystem& system, uint32_t aid, uint32_t dbid, HObject* record, const char* backupDir)
{
    HMailApplication mailApp(aid, system);
    if (record == nullptr)
        return;
    HCollection* list = ListInterface(record->GetObject("IncludedMails"));
    if (list != nullptr) {
        // Two forms of the same directory are needed: the relative one names the file for the
        // queued removal and is repeated below the backup directory, the full one finds the file
        // on disk.
        HString folder;
        mailApp.GetReceivedFileDir(dbid, folder, false);
        HString fileDir;
        mailApp.GetReceivedFileDir(dbid, fileDir, true);
        std::vector<uint32_t> ids;
        HIterator* it = list->GetIterator();
        while (it != nullptr && it->HasNext())
            if (HObject* mail = it->GetNext())
                ids.push_back(mail->GetOID());
        for (uint32_t id : ids) {
            HString file;
            file.Format("%s/%u", fileDir.GetText(), id);
            if (backupDir == nullptr || *backupDir == '\0') {
                RemoveFileEntry(folder.GetText(), static_cast<int32_t>(id), 0);
                continue;
            }
            // Checked before the target directory is made, so a missing file leaves no empty
            // directory in the backup.
            if (!IsFile(file.GetText()))
                continue;
            // With backupDir "/b", folder "mail1/m1r5" and id 9 the file ends up as
            // "/b/mail1/m1r5/9".
            HString target;
            target.Format("%s/%s", backupDir, folder.GetText());
            CreateDirectories(target.GetText(), true);
            HString moved;
            moved.Format("%s/%u", target.GetText(), id);
            // A file that cannot be archived is kept: removing it would lose
            // the only copy.
            MoveFileTo(file.GetText(), moved.GetText(), false);
        }
    }
    // The children go last, since the ids that name the files come from the list. They are removed
    // even when the record has no such list.
    record->RemoveObject("IncludedMails");
    record->RemoveObject("IncludedPart");
    record->RemoveObject("IncludedPartsIndex");
}

// ---- downloads ----------------------------------------------------------------------------

void WriteContents(HLRSystem& system, uint32_t aid, uint32_t id, uint32_t dbid, bool included, const char* path,
                   const char* type, const char* fileName, const char* disposition)
{
    system.Close();
    const HString file = MailFilePath(system, aid, id, dbid, included);
    if (!IsFile(file.GetText()))
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    HFileMail mail;
    mail.SetFile(file.GetText());
    const HString given(type != nullptr ? type : "");
    HString typeText = given;
    typeText.TrimLeft();
    typeText.TrimRight();
    HMailCore* target = &mail;
    HString ownType;
    // Path "-1" selects the mail itself, anything else one of its parts. Both are kept as an
    // HMailCore, so the writing below needs no second case.
    if (path != nullptr && std::strcmp(path, "-1") == 0) {
        mail.ParseContentHeaders();
        ownType = mail.GetContentType();
    } else {
        HMailPart* part = dynamic_cast<HMailPart*>(mail.GetPartFromPath(path != nullptr ? path : ""));
        if (part == nullptr)
            throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
        part->ParseContentHeaders();
        ownType = part->GetMimeType();
        target = part;
    }
    // A type that was null or only blanks has been trimmed to nothing here, and the part's own
    // type takes over, then the general binary type.
    if (typeText.IsEmpty())
        typeText = ownType.IsEmpty() ? HString("application/octet-stream") : ownType;
    // The type may come from the caller or from the mail's headers, and it is written into a
    // header line below.
    typeText = OneLineText(typeText.GetText());

    // Everything that can fail for a missing file or part is done above; from here on the response
    // has begun.
    BeginDownload();
    if (!GetFileSendHost().GetBrowserTests().msie55) {
        HString line;
        // The part's own type counts too: a given type chooses the bytes,
        // and a browser may still guess from them.
        MakeDownloadDisposition(fileName, disposition,
                                IsActiveContentType(ownType.GetText()) ? ownType.GetText() : typeText.GetText(),
                                line);
        WriteText(line);
    }
    HString line;
    line.Format("Content-Type: %s\r\n\r\n", typeText.GetText());
    WriteText(line);
    target->WriteContentsToOutput(typeText.GetText());
    EndDownload();
}

void WriteFilesFromMailSource(HLRSystem& system, uint32_t aid, uint32_t id, uint32_t dbid, bool included)
{
    system.Close();
    HFileMail mail;
    mail.SetFile(MailFilePath(system, aid, id, dbid, included).GetText());
    HCollection* parts = ListInterface(mail.GetAllAttachmentParts(0, &mail.GetBodyPaths(), 1));
    // The limit is held against the size of the whole mail, not the sum of its attachments, and
    // reaching it is enough: a setting of 10 refuses a mail of 10485760 bytes.
    if (static_cast<int64_t>(mail.GetProperty(MailLogicProp::Size).GetInt()) >= DownloadLimit())
        throw HLRException(LrError::MailSourceMissing, __FILE__, __LINE__);

    HZipWriter writer(false);
    HZipEntryNames names;
    std::vector<std::unique_ptr<HZipMailFileMemoryProvider>> providers;
    const int count = parts != nullptr ? parts->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        // The ids in this list are used as positions, running from 0 to count - 1.
        HMailPart* part = dynamic_cast<HMailPart*>(parts->GetObjectByOID(static_cast<uint32_t>(i)));
        if (part == nullptr)
            continue;
        // Decoded only to leave out parts that are empty or cannot be decoded. The buffer is
        // dropped again; the zip entry gets the mail and the part's path, not the bytes, so the
        // attachments are not all held in memory at once.
        HByteBuffer data;
        if (!part->DecodeContents(data) || data.length == 0)
            continue;
        part->GetFileName();
        HString name;
        names.Make(part->GetFileNameText().GetText(), name);
        auto provider = std::make_unique<HZipMailFileMemoryProvider>();
        HValue value;
        // Every provider points at the same local mail object, which has to live until
        // WriteZipResponse has returned.
        value.SetObject(&mail);
        provider->AddProperty("MailFile", value);
        value.SetString(part->GetPath());
        provider->AddProperty("MultipartPath", value);
        writer.AddEntry(name.GetText(), 0, provider.get());
        // The writer holds plain pointers to the providers; this vector owns them and keeps them
        // alive until the archive is written.
        providers.push_back(std::move(provider));
    }
    WriteZipResponse(writer);
}

void WriteFiles(HLRSystem& system, HObject* list, uint32_t aid, uint32_t dbid)
{
    HMailApplication mailApp(aid, system);
    HString folder;
    mailApp.GetSentFileDir(dbid, folder, true);
    const int64_t limit = DownloadLimit();

    HZipWriter writer(false);
    HZipEntryNames names;
    std::vector<std::unique_ptr<HZipFileMemoryProvider>> providers;
    int64_t total = 0;
    HCollection* entries = ListInterface(list);
    HIterator* it = entries != nullptr ? entries->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* entry = it->GetNext();
        if (entry == nullptr)
            continue;
        HString path;
        // The stored file is named by the entry's id; the "FileName" property serves only as the
        // name inside the zip.
        path.Format("%s/%d", folder.GetText(), static_cast<int32_t>(entry->GetOID()));
        if (!IsFile(path.GetText()))
            continue;
        const int32_t size = GetFileSizeByName(path.GetText());
        // Summed in 64 bits and tested after each file: with a limit of 10 MiB, two files of 6 MiB
        // are refused at the second, where the total is 12582912. Nothing has been written by
        // then.
        total += size;
        if (total >= limit)
            throw HLRException(LrError::MailSourceMissing, __FILE__, __LINE__);
        HString name;
        names.Make(HString(entry->GetProperty(MailLogicProp::FileName).GetText()).GetText(), name);
        auto provider = std::make_unique<HZipFileMemoryProvider>();
        HValue value;
        value.SetString(path);
        provider->AddProperty("FilePath", value);
        writer.AddEntry(name.GetText(), 0, provider.get());
        providers.push_back(std::move(provider));
    }
    // Closed only now, because the loop above still reads the stored entries; the archive itself
    // needs just the paths and names gathered there.
    system.Close();
    WriteZipResponse(writer);
}
