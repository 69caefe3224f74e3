// Importing raw mail files as received or sent mails.

#include "maillogic/MailImport.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "addressbook/CustomerHistory.h"
#include "app/HLRSystem.h"
#include "app/HLRViewIndex.h"
#include "app/LRDataAccess.h"
#include "core/DebugLog.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HStdioFile.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/HMailSend.h"
#include "maillogic/MailCompose.h"
#include "maillogic/MailPartials.h"
#include "maillogic/MailTrash.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/HFileMail.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSystemLogic.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "platform/PlatformFault.h"

namespace {

// The log switch is tested before the HString is built, so a call costs almost nothing while
// logging is off.
void Trace(const char* text)
{
    if (IsDebugLogEnabled())
        WriteDebugLog(HString(text));
}

// Builds "<import dir>/<sub>" in out and makes sure the folder exists. Both batch imports call
// this first, with "mr" for received and "ms" for sent mails, so a missing folder becomes an empty
// one, and one that cannot be created ends the run with FolderNotCreated.
void ImportFolder(const char* sub, HString& out)
{
    HString import;
    GetImportDir(import);
    out.Format("%s/%s", import.GetText(), sub);
    if (!IsDirectory(out.GetText()) && !CreateDirectories(out.GetText(), true))
        throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
}

// The folder's plain files in name order.
std::vector<std::string> ListFiles(const char* folder)
{
    std::vector<std::string> names;
    // With an error code passed in, a folder that cannot be opened gives an empty list instead of
    // an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // An entry whose type cannot be read counts as not regular and is skipped, as subfolders
        // are.
        std::error_code e;
        if (entry.is_regular_file(e))
            names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so sorting is what makes the mails come in by file
    // name, and with it the order in which they get their ids.
    std::sort(names.begin(), names.end());
    return names;
}

// True only when the whole file was read. An empty file is a success with empty out; after a read
// error out may hold the first part of the file, so callers must not use it then.
bool ReadBytes(const char* path, std::string& out)
{
    HFile file;
    if (!file.Open(path, kFileRead | kFileBinary | kFileShareDenyWrite))
        return false;
    out.clear();
    char buffer[65536];
    int32_t n;
    while ((n = file.Read(buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    file.Close();
    // The loop ends on 0 at the end of the file or on a negative count after an error, and only
    // the first is a success.
    return n == 0;
}

// The mail parser needs CR LF line ends: a file with a bare LF gets them,
// written beside the import folder and renamed over the file.
void MakeCrLfLineEnds(const char* folder, const std::string& name)
{
    HString path;
    path.Format("%s/%s", folder, name.c_str());
    std::string bytes;
    if (!ReadBytes(path.GetText(), bytes))
        return;
    // A file that already has CR LF throughout is left untouched. A LF at position 0 has no byte
    // before it and counts as bare.
    bool bare = false;
    for (size_t i = 0; i < bytes.size() && !bare; ++i)
        bare = bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
    if (!bare)
        return;
    std::string converted;
    converted.reserve(bytes.size() + bytes.size() / 16);
    // Only a LF without a CR before it gets one: "a\nb\r\n" becomes "a\r\nb\r\n", and the second
    // line end is not doubled.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            converted += '\r';
        converted += bytes[i];
    }
    HString temp;
    // For folder "x/ms" and file "a.eml" this gives "x/ms.crlf-a.eml". The name lies next to the
    // folder, not in it, so a copy left by a died run is never listed as a mail.
    temp.Format("%s.crlf-%s", folder, name.c_str());
    HFile file;
    if (!file.Open(temp.GetText(), kFileCreate | kFileWrite | kFileBinary | kFileShareDenyAll))
        return;
    const bool written = file.Write(converted.data(), static_cast<int32_t>(converted.size())) ==
                         static_cast<int32_t>(converted.size());
    file.Flush();
    file.Close();
    // The original is replaced only after the copy was written in full. After a short write or a
    // failed rename the copy is dropped and the original stays as it was.
    if (!written || !MoveFileTo(temp.GetText(), path.GetText(), false))
        TryRemoveFile(temp.GetText());
}

// Must run before the passes, since they parse the files as they then are on disk. A file that
// cannot be converted is left for the parser unchanged.
void MakeFolderCrLf(const char* folder, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        MakeCrLfLineEnds(folder, name);
}

// "Files" may be held as a collection or as plain text. A collection decides by its count alone;
// the text is looked at only when there is none.
bool HasFiles(HObject* node)
{
    if (HCollection* files = ToCollection(node->GetObject("Files")); files != nullptr)
        return files->GetCount() > 0;
    return !node->GetProperty(MailLogicProp::Files).GetText().IsEmpty();
}

}  // namespace

// Imports the "mr" folder in passes. Each pass stores a batch of mails, writes the journal,
// commits, moves the mail files and drops the journal, so that a run that dies in between can be
// finished by the replay at the start of the next one.
bool HMailImportLogic::BatchImportReceived(HLRSystem& system, int nID, int nACID, int nFID, bool bFinish)
{
    Trace("##### Enter HMailLogic::BatchImportReceived #####\n");
    const uint32_t aid = static_cast<uint32_t>(nID);
    HMailApplication mailApp(aid, system);
    HString folder;
    ImportFolder("mr", folder);
    HString fileDir;
    mailApp.MakeMailFileDir(fileDir);
    HString progressPath;
    progressPath.Format("%s/%s", fileDir.GetText(), "Receive");
    // The progress file stays open with sharing denied for the whole run. If it cannot be opened,
    // the import returns false before it touches a mail file.
    HStdioFile progress;
    if (!progress.Open(progressPath.GetText(), kFileCreate | kFileReadWrite | kFileText | kFileShareDenyAll))
        return false;
    // Closes the progress file when an exception leaves the function. After the normal Close
    // below, IsOpen is false and the destructor does nothing.
    struct Closer {
        HStdioFile& file;
        ~Closer()
        {
            if (file.IsOpen())
                file.Close();
        }
    } closer{progress};
    CommitAndCloseDatabases(system);
    // A receiving run or import that died between a commit and its moves
    // is finished first.
    HString staging;
    mailApp.MakeMailStagingDir(staging);
    ReplayReceiveJournal(system, aid, staging.GetText());
    // The folder is listed once per run: the passes take their files from
    // that listing, and files that arrive meanwhile wait for the next run.
    bool listed = false;
    const std::vector<std::string> names = HMailReceiveLogic::ListReceivedFiles(folder.GetText(), listed);
    if (!listed)
        throw HLRException(LrError::ImportFolderUnreadable, __FILE__, __LINE__);
    MakeFolderCrLf(folder.GetText(), names);
    // Position in names, kept across the passes so that each goes on where the last one stopped.
    size_t next = 0;
    for (;;) {
        // New for each pass, so the journal and the file moves cover just the mails of this pass.
        HLRViewIndex index;
        HLRNotifyItems notifyItems;
        HLRSetAsideList setAside;
        const long left = HMailReceiveLogic::CommitReceivedFiles(system, nID, folder.GetText(), names, next, index,
                                                                 notifyItems, setAside, bFinish, nACID, nFID);
        // Split mails are joined as receiving joins them.
        std::vector<uint32_t> partialSets;
        CollectCompletePartialSets(system, aid, partialSets, true);
        // The journal has to be written before the commit and removed after the moves. Written
        // later, a crash right after the commit would leave stored mails whose files nobody knows
        // to move.
        WriteReceiveJournal(aid, index, folder.GetText());
        CommitAndCloseDatabases(system);
        // The exception skips RemoveReceiveJournal, so the journal remains for the next run's
        // replay.
        if (!MoveStagedMailFiles(system, nID, folder.GetText(), index))
            throw HLRException(LrError::ReceivedFilesNotMoved, __FILE__, __LINE__);
        RemoveReceiveJournal(aid);
        if (!setAside.empty())
            RemoveSelectedMail(system, aid, setAside, true, true, nullptr);
        setAside.clear();
        // The complete sets were collected before the commit but are joined only now, when the
        // part files have been moved. The commit that follows stores the joined mails.
        FileCompletePartialSets(system, nID, partialSets, notifyItems, setAside);
        CommitAndCloseDatabases(system);
        platform::FaultStep("import.pass", {static_cast<int64_t>(index.GetCount())});
        // Files that cannot be read stay in the folder for a later run; the
        // passes go on past them.
        if (left == 0)
            break;
    }
    progress.Close();
    // A single file's failure does not stop the run; it shows up here, through the error detail
    // left on the system object.
    return system.GetProperty(MailLogicProp::ErrorDetail).IsEmpty();
}

// Imports the "ms" folder in passes of at most 101 files. Returns false when at least one file was
// gone or could not be read as a mail, though the others are still imported.
bool HMailImportLogic::BatchImportSent(HLRSystem& system, int nID, int nACID, int nFID)
{
    Trace("##### Enter HMailLogic::BatchImportSent #####\n");
    HString folder;
    ImportFolder("ms", folder);
    // A pass that died during or after its commit is finished first.
    CommitAndCloseDatabases(system);
    // Has to come before the listing, so that names holds the folder as the replay leaves it.
    ReplaySentImportJournal(system, static_cast<uint32_t>(nID));
    // Listed once per run, as the received mails are.
    const std::vector<std::string> names = ListFiles(folder.GetText());
    MakeFolderCrLf(folder.GetText(), names);
    bool result = true;
    size_t next = 0;
    for (;;) {
        // done holds the paths to delete after the commit, journal the file name with the MID of
        // the mail made from it. Both cover this pass only.
        std::vector<std::string> done;
        std::vector<std::pair<std::string, uint32_t>> journal;
        bool limit = false;
        int counter = 0;
        for (; next < names.size(); ++next) {
            const std::string& name = names[next];
            HString path;
            path.Format("%s/%s", folder.GetText(), name.c_str());
            HLRViewIndex index;
            HLRViewNode* node = index.AddNode();
            node->SetPropertyInt(MailLogicProp::AID, nID);
            node->SetPropertyCString(MailLogicProp::FileName, name.c_str());
            // A file gone since the listing is no mail either.
            if (IsFile(path.GetText()) &&
                HMailReceiveLogic::SetReceivedMail(system, nID, path.GetText(), nACID, nullptr, node)) {
                journal.emplace_back(name, SetSentMailData(system, nID, path.GetText(), node, nFID));
                done.push_back(path.GetText());
            } else {
                // The file is not added to done, so it stays in the folder, and the loop goes on
                // with the next name.
                result = false;
            }
            // Failed files count too. The pass ends when the counter reaches 101, so 250 files
            // make passes of 101, 101 and 48.
            if (++counter > 100) {
                // The break skips the loop's own increment; without this step the next pass would
                // import the same file again.
                ++next;
                limit = true;
                break;
            }
        }
        // An import file goes only once its mail is whole: the journal lets
        // the next run tell a whole mail from a half-made one.
        WriteMailJournal(static_cast<uint32_t>(nID), kSentImportJournal, journal, folder.GetText());
        CommitAndCloseDatabases(system);
        for (const std::string& path : done) {
            TryRemoveFile(path.c_str());
            platform::FaultPoint("import.sent-file-removed");
        }
        RemoveMailJournal(static_cast<uint32_t>(nID), kSentImportJournal);
        platform::FaultStep("import.pass", {static_cast<int64_t>(done.size())});
        if (!limit)
            break;
    }
    return result;
}

// Turns a parsed mail into a stored sent mail: index entry, work mail, customer histories and mail
// record, tied together by MID and DBID. Returns the MID for the import journal. Nothing is
// committed here, and the raw file must still exist, because attachments are read from it.
uint32_t HMailImportLogic::SetSentMailData(HLRSystem& system, int nID, const char* pszFile, HObject* node, int nFID)
{
    if (IsDebugLogEnabled()) {
        Trace("##### Enter HMailLogic::SetSentMailData #####\n");
        HString line;
        line.Format("Input Argument : nID = %d/pszFile = %s\n", nID, pszFile != nullptr ? pszFile : "");
        Trace(line.GetText());
        line.Format("Input Argument : nFID = %d\n", nFID);
        Trace(line.GetText());
    }
    const uint32_t aid = static_cast<uint32_t>(nID);
    HMailApplication mailApp(aid, system);
    // The mail's own time stamp, not the time of import, goes into the index, the work mail, the
    // histories and the record.
    const int32_t timeStamp = node->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
    // Customers are taken from "To" alone; "CC" and "BCC" are copied to the record but add no
    // customer.
    HLRMailCustomerItems items;
    ParseMailCustomerItems(aid, items, node->GetProperty(MailLogicProp::To).GetText().GetText());
    ResolveMailCustomerCompanies(aid, items);

    HObject* index = AddSentIndexEntry(aid, timeStamp);
    // The index entry's object id is the MID, so the entry must exist before the other objects can
    // refer to the mail.
    const uint32_t mid = index->GetOID();
    const uint32_t dbid = AllocSentDBID(aid);
    index->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(dbid));
    HObject* work = GetOrCreateWorkMail(aid, mid, dbid, "Sent", timeStamp);
    AddMailCustomerHistories(aid, mid, dbid, "Sent", timeStamp, items, 0);

    HObject* record = CreateSentMailRecord(aid, mid, dbid, timeStamp);
    for (const char* name : {"ACID", "From", "To", "CC", "BCC", "Subject", "Data"})
        record->SetProperty(name, node->GetProperty(name));
    const HString inReplyTo = node->GetProperty(MailLogicProp::In_Reply_To).GetText();
    if (!inReplyTo.IsEmpty())
        LinkReplyByMessageID(aid, inReplyTo.GetText(), index);
    // Read back from the record, so this must follow the copy loop above.
    index->SetProperty(MailLogicProp::Subject, record->GetProperty(MailLogicProp::Subject));
    // -3 is the sent status; an imported mail never passes through the to-do or working states.
    record->SetPropertyInt(MailLogicProp::Status, -3);
    FileMailInFolder(aid, work, record, static_cast<uint32_t>(nFID));
    const HString messageId = node->GetProperty(MailLogicProp::Message_ID).GetText();
    if (!messageId.IsEmpty()) {
        record->SetPropertyString(MailLogicProp::Message_ID, messageId);
        HValue key;
        key.SetString(messageId);
        // Makes the index entry findable by its Message-ID. Mails without one are left out, so
        // they do not share an empty key.
        ToMap(mailApp.GetSentMessageIDMap(true))->Insert(key, index);
    }
    StoreMailCustomerItems(aid, record, items, true);

    // The raw file is parsed a second time only when the first parse found attachments. The
    // attachment mark is set only if that parse yields an entity with a type.
    if (HasFiles(node)) {
        HFileMail mail;
        mail.SetFile(pszFile);
        if (mail.GetEntity() != nullptr && !mail.GetProperty(MailLogicProp::Type).IsEmpty()) {
            index->SetPropertyInt(MailLogicProp::IsFile, 1);
            HString part1;
            HString part2;
            mailApp.MakeMailDirName(part1);
            mailApp.MakeSentDBName(dbid, part2);
            CopyAttachmentParts(system, aid, &mail, record, part1.GetText(), part2.GetText());
        }
    }
    Trace("##### Leave HMailLogic::SetSentMailData #####\n");
    return mid;
}

// Removes every mail application listed under the workspace's "Mails". A null workspace or a
// missing list is no error and does nothing.
void RemoveWorkSpaceMailSystems(HObject* workspace)
{
    HCollection* mails = ToCollection(workspace != nullptr ? workspace->GetObject("Mails") : nullptr);
    if (mails == nullptr)
        return;
    // The list changes while its applications are removed.
    std::vector<uint32_t> ids;
    HIterator* it = mails->GetIterator();
    // Only the ids are kept, not the entries, so the removal loop does not depend on objects that
    // the removal itself may delete.
    while (it != nullptr && it->HasNext())
        if (HObject* entry = it->GetNext(); entry != nullptr)
            ids.push_back(entry->GetOID());
    for (uint32_t aid : ids)
        RemoveMailSystem(workspace, aid);
}
