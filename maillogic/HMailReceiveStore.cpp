// Staging, commit, the received-mail record and the filing of received mail.

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "addressbook/CustomerHistory.h"
#include "core/BuildVersion.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HStringArray.h"
#include "core/TextUtils.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/HFileMail.h"
#include "mailnet/MailAddress.h"
#include "mailnet/MailDate.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSystemLogic.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/MailPartials.h"
#include "maillogic/MailKeys.h"
#include "maillogic/MailTrash.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "platform/PlatformFault.h"
#include "system/SystemAccess.h"

namespace {

// The limit counts bytes, 10,485,760 of them, not characters. LimitTextProperty applies it to the
// plain text and to the HTML text separately.
constexpr int32_t kMaxTextBytes = 0xA00000;
// The number of names one call of CommitReceivedFiles takes, with empty files counted too, so it
// bounds the work of one batch. A folder of 250 files needs three calls, of 101, 101 and 48 names.
constexpr int kMaxFilesPerCommit = 101;

// A value that is empty takes the property away instead of being stored, so a later IsEmpty test
// on the object tells "not there" without a second check.
void SetText(HObject* o, const char* name, const HValue& v)
{
    if (v.IsEmpty())
        o->RemoveProperty(name);
    else
        o->SetProperty(name, v);
}

// Because this goes through SetText, a property that the source lacks is also removed from the
// target. ReparseReceivedMail depends on that to clear values of the earlier reading which the new
// reading no longer yields.
void CopyProperty(HObject* to, HObject* from, const char* name) { SetText(to, name, from->GetProperty(name)); }

// The error codes carry no file name, so the path concerned is left on the system object before
// the caller reports failure or throws. There is one slot: a later call replaces the text of an
// earlier one.
void SetErrorDetail(HLRSystem& system, const char* text)
{
    HValue v(text);
    system.SetProperty(MailLogicProp::ErrorDetail, v);
}

// The staging name's ACID: the number before the first "-", 0 without one.
int AcidOfName(const std::string& name)
{
    const size_t dash = name.find('-');
    if (dash == std::string::npos)
        return 0;
    // With "12-5" this gives 12. A first piece that is no number, as in "abc-5", gives 0, the same
    // as a name without a dash.
    return atoi(name.substr(0, dash).c_str());
}

// The staging folder's files in (ACID, message number, k) order; names that
// are not of that form after them, by name.
std::vector<std::string> ListStagingFiles(const char* dir, bool& ok)
{
    // The caller must look at ok, not at the size of the result: an unreadable folder and an empty
    // one both return no names, and ok is false for the unreadable one alone.
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    ok = !error;
    if (!ok)
        return names;
    for (const auto& entry : it) {
        // The error_code overloads do not throw, so a file that vanishes between the listing and
        // this test is passed over like a folder and does not end the whole listing.
        std::error_code e;
        if (entry.is_directory(e) || !entry.is_regular_file(e))
            continue;
        names.push_back(entry.path().filename().string());
    }
    // The sort key splits a name at its dashes and compares the pieces as numbers, so "12-9" comes
    // before "12-10", which a text comparison would turn round. "12-5-1" becomes (0, {12, 5, 1}).
    // An empty or non-numeric piece, as in "12-" or "a-1", makes the key (1, {}), and the leading
    // 1 puts such names behind the numeric ones.
    auto key = [](const std::string& n) {
        std::vector<long> parts;
        size_t start = 0;
        while (true) {
            const size_t dash = n.find('-', start);
            const std::string piece = n.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
            if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos)
                return std::make_pair(1, std::vector<long>{});
            parts.push_back(atol(piece.c_str()));
            if (dash == std::string::npos)
                break;
            start = dash + 1;
        }
        return std::make_pair(0, parts);
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        auto ka = key(a);
        auto kb = key(b);
        // Different names can share a key: "07-1" and "7-1" both give {7, 1}, and the names with
        // non-numeric pieces share (1, {}). Falling back to the name keeps the order the same from
        // run to run.
        if (ka != kb)
            return ka < kb;
        return a < b;
    });
    return names;
}

// Writes a list of names in one of two forms, which ReadList tells apart again: a vector child for
// a stored object, or one text property for a transient node. An existing vector is emptied first,
// so a second call replaces the list and does not append to it.
void FillList(HObject* owner, const char* name, const HStringArray& values, bool stored)
{
    HObject* list = stored ? GetChildObject(owner, name, kInterfaceVector, "Items") : nullptr;
    if (list == nullptr) {
        // A transient node keeps the names as one LF-joined text.
        HString joined;
        for (int i = 0; i < values.GetCount(); ++i) {
            if (i > 0)
                joined += "\n";
            joined += values.GetAt(i);
        }
        SetText(owner, name, HValue(joined));
        return;
    }
    HVector* vector = ToVector(list);
    vector->RemoveAll();
    for (int i = 0; i < values.GetCount(); ++i)
        vector->Add(HValue(values.GetAt(i)));
}

// Takes either form that FillList writes and appends to out without clearing it. The vector is
// tried first; without one the text is split at LF.
void ReadList(HObject* owner, const char* name, HStringArray& out)
{
    if (HVector* vector = ToVector(owner->GetObject(name)); vector != nullptr) {
        for (int i = 0; i < vector->GetCount(); ++i)
            out.AddStringToVector(vector->GetAt(i).GetText().GetText());
        return;
    }
    const HString text = owner->GetProperty(name).GetText();
    int start = 0;
    // For "a\nb" the first turn takes 0 to 1 and moves start to 2, the second finds no LF, takes
    // the rest up to 3 and moves start past the end. An empty text gives no entries at all.
    while (start < text.GetLength()) {
        int end = text.Find('\n', start);
        if (end < 0)
            end = text.GetLength();
        out.AddStringToVector(text.Mid(start, end - start).GetText());
        start = end + 1;
    }
}

}  // namespace

// ---- staging and commit ------------------------------------------------------------------

void CommitAndCloseDatabases(HLRSystem& system)
{
    system.Commit();
    CloseMailDatabasesInOrder(system);
}

void CommitAndCloseAllDatabases(HLRSystem& system)
{
    CommitAndCloseDatabases(system);
    system.CloseDatabases();
}

// Journals lie in the mail file folder of the aid. The name keeps the receive journal and the sent
// import journal apart, so the two can exist side by side and be replayed independently.
static void JournalPath(uint32_t aid, HString& out, const char* name = "ReceiveJournal")
{
    HMailApplication mailApp(aid);
    HString dir;
    mailApp.MakeMailFileDir(dir);
    out.Format("%s/%s", dir.GetText(), name);
}

// The journal links file names to mail ids, so that a run that died between the commit and the end
// of the file moves can be finished later. ForEachJournalMail reads this format back. Lines
// starting with a tab set the folder for the lines after them, and the other lines are "name, tab,
// id".
void WriteMailJournal(uint32_t aid, const char* name, const std::vector<std::pair<std::string, uint32_t>>& mails,
                      const char* folder)
{
    HString text;
    // A batch of another folder than the staging folder (an import) names
    // its folder first, so that whoever finishes it finds the right files.
    const bool named = folder != nullptr && *folder != '\0';
    if (named) {
        text += "\t";
        text += folder;
        text += "\n";
    }
    // A file in a subfolder of that folder ("sub/name") goes under a line
    // naming the subfolder: the lines themselves hold bare names only.
    std::string current;
    for (const auto& [file, mid] : mails) {
        // Id 0 means that no record was made for the file. It gets no line, and so the file stays
        // where it is for a later commit.
        if (mid == 0)
            continue;
        const size_t slash = named ? file.rfind('/') : std::string::npos;
        const std::string sub = slash == std::string::npos ? std::string() : file.substr(0, slash);
        // A folder line is written when the subfolder changes, so files of one subfolder should
        // come together to keep the journal short. With folder "/in", the file "a/1-1" and id 12,
        // the text is "\t/in\n", then "\t/in/a\n", then "1-1\t12\n". Going back to a file without
        // subfolder writes "\t/in\n" again, else that file would be looked for in "a".
        if (sub != current) {
            text += "\t";
            text += folder;
            if (!sub.empty()) {
                text += "/";
                text += sub.c_str();
            }
            text += "\n";
            current = sub;
        }
        HString line;
        line.Format("%s\t%u\n", file.c_str() + (slash == std::string::npos ? 0 : slash + 1), mid);
        text += line;
    }
    HString path;
    JournalPath(aid, path, name);
    // The text is written under a temporary name and takes the journal's name after the flush and
    // the close. A run that dies while writing therefore leaves no half journal under the name the
    // replay looks for.
    HString temp(path);
    temp += ".tmp";
    HFile file;
    if (!file.Open(temp.GetText(), kFileCreate | kFileWrite | kFileBinary | kFileShareDenyAll))
        throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
    file.Write(text.GetText(), text.GetLength());
    file.Flush();
    file.Close();
    if (RenameFile(temp.GetText(), path.GetText()) != 0)
        throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
}

void RemoveMailJournal(uint32_t aid, const char* name)
{
    HString path;
    JournalPath(aid, path, name);
    TryRemoveFile(path.GetText());
}

// The ids must already be on the nodes, so this belongs after SetReceivedMailData; before it the
// ids would be 0 and WriteMailJournal would leave the files out. It also has to come before
// MoveStagedMailFiles, because the journal is what lets an interrupted move be completed.
void WriteReceiveJournal(uint32_t aid, HLRViewIndex& index, const char* folder)
{
    std::vector<std::pair<std::string, uint32_t>> mails;
    for (size_t i = 0; i < index.GetCount(); ++i) {
        HLRViewNode* node = index.GetAt(i);
        mails.emplace_back(node->GetProperty(MailLogicProp::FileName).GetText().GetText(), node->oid());
    }
    WriteMailJournal(aid, "ReceiveJournal", mails, folder);
}

void RemoveReceiveJournal(uint32_t aid) { RemoveMailJournal(aid, "ReceiveJournal"); }

// A received mail of a died batch is kept when its data record is durable:
// files are closed index first and data last, so the data record is the
// last part of a mail to become durable, and a mail without one may hold an
// index entry and a work record that nothing else completes.
static bool IsReceivedMailComplete(uint32_t aid, HObject* entry)
{
    HMailApplication mailApp(aid);
    return mailApp.FindReceivedMailData(entry->GetOID(), entry->GetProperty(MailLogicProp::DBID).GetDWord(), false) !=
           nullptr;
}

// A journal that cannot be opened leaves text empty. The replay then sees no mails in it and goes
// on to remove the journal as if it had none.
static void ReadJournal(const HString& path, std::string& text)
{
    HFile file;
    if (!file.Open(path.GetText(), kFileRead | kFileBinary | kFileShareDenyWrite))
        return;
    char buffer[4096];
    int32_t n;
    while ((n = file.Read(buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    file.Close();
}

// Each "<name>\t<MID>" line of a journal, the file taken in the folder the
// journal names (folder until it names one); names with a "/" are no
// journal's.
template <class F>
static void ForEachJournalMail(const std::string& text, std::string folder, F f)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // The rest of a line that starts with a tab replaces the folder until the next such line.
        // No file name can be confused with it, since the writer puts the name first on a mail
        // line.
        if (!line.empty() && line[0] == '\t') {
            folder = line.substr(1);
            continue;
        }
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find('/') != std::string::npos)
            continue;
        const std::string name = line.substr(0, tab);
        const uint32_t mid = static_cast<uint32_t>(strtoul(line.c_str() + tab + 1, nullptr, 10));
        HString source;
        source.Format("%s/%s", folder.c_str(), name.c_str());
        // Testing for the file makes a replay repeatable: mails whose file was moved before the
        // run died no longer have a source here and are skipped, so a second replay picks up where
        // the first one stopped.
        if (mid != 0 && IsFile(source.GetText()))
            f(source, mid);
    }
}

// Finishes a receive batch that died after its journal was written. A mail with an index entry and
// its data record gets its file moved to its source folder. A mail with some but not all of its
// parts is collected and taken out. A mail with no trace in the databases is left in staging for
// the next commit. An error thrown on the way leaves the journal in place, so the next replay
// tries again.
void ReplayReceiveJournal(HLRSystem& system, uint32_t aid, const char* stagingDir)
{
    HMailApplication mailApp(aid, system);
    HString path;
    JournalPath(aid, path);
    if (!IsFile(path.GetText()))
        return;
    std::string text;
    ReadJournal(path, text);
    // Mails whose commit did not reach every file: taken out again, so that
    // their staging files are filed anew as whole mails.
    std::vector<uint32_t> partial;
    ForEachJournalMail(text, stagingDir, [&](const HString& source, uint32_t mid) {
        HObject* entry = mailApp.GetMail(mid, false);
        const bool received =
            entry != nullptr && entry->GetProperty(MailLogicProp::Type).GetText().CompareNoCase("Received") == 0;
        // The two arms cover the two ways a mail can be half there: without an index entry, a work
        // record is the sign of it; with an entry of type "Received", the sign is a data record
        // that cannot be found. An entry of another type is not tested here and goes on to the
        // file move.
        if (entry == nullptr ? mailApp.FindWorkMail(mid, false) != nullptr
                             : received && !IsReceivedMailComplete(aid, entry)) {
            partial.push_back(mid);
            return;
        }
        // Only a mail whose commit went through owns the file; otherwise the
        // file is filed again by the next commit.
        if (entry == nullptr)
            return;
        // The file's final name is the mail id alone: mail 4711 ends up as "4711" in the source
        // folder that belongs to that id.
        HString dir;
        mailApp.GetMailSourceDir(mid, dir, true);
        HString target;
        target.Format("%s/%u", dir.GetText(), mid);
        // An older file under this id would stand in the way of the rename, and the journal says
        // that the staging file belongs to this id.
        TryRemoveFile(target.GetText());
        if (RenameFile(source.GetText(), target.GetText()) != 0) {
            SetErrorDetail(system, source.GetText());
            throw HLRException(LrError::ReceivedFilesNotMoved, __FILE__, __LINE__);
        }
        platform::FaultPoint("receive.replay-moved");
    });
    // The removals are gathered and done after the loop, so that they go through in one commit,
    // and the loop does not change the records it is still looking up.
    if (!partial.empty()) {
        DropIncompleteMails(system, aid, partial);
        system.Commit();
    }
    // The journal goes last, after the commit and the close. Were it removed earlier, a crash in
    // between would leave half-made mails with nothing to name them.
    CloseMailDatabasesInOrder(system);
    TryRemoveFile(path.GetText());
    platform::FaultPoint("receive.journal-dropped");
}

// Works like ReplayReceiveJournal, but an import file has no place to move to: once its mail is
// stored it is deleted, and otherwise it stays to be imported again.
void ReplaySentImportJournal(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    HString path;
    JournalPath(aid, path, kSentImportJournal);
    if (!IsFile(path.GetText()))
        return;
    std::string text;
    ReadJournal(path, text);
    // A sent mail whose data record is durable (the last of its files) is
    // stored and its import file goes; a half-made one is taken out, and
    // its file is imported again.
    std::vector<uint32_t> partial;
    // The starting folder is empty, so the journal must name its folder before its first mail
    // line, which WriteMailJournal does when it is given one.
    ForEachJournalMail(text, "", [&](const HString& source, uint32_t mid) {
        HObject* entry = mailApp.GetMail(mid, false);
        if (entry != nullptr &&
            mailApp.FindSentMailData(mid, entry->GetProperty(MailLogicProp::DBID).GetDWord(), false) != nullptr)
            TryRemoveFile(source.GetText());
        else if (entry != nullptr || mailApp.FindWorkMail(mid, false) != nullptr)
            partial.push_back(mid);
    });
    if (!partial.empty()) {
        DropIncompleteMails(system, aid, partial);
        system.Commit();
    }
    CloseMailDatabasesInOrder(system);
    TryRemoveFile(path.GetText());
    platform::FaultPoint("import.journal-dropped");
}

// Runs one batch from a fresh listing. The result is -1 when the folder cannot be read, 1 when
// files are left over and 0 when the listing is used up. Since the listing starts again with each
// call, the files of one batch must be moved out of the folder before the next call, or they would
// be filed a second time.
long HMailReceiveLogic::CommitReceivedMail(HLRSystem& system, uint32_t aid, const char* stagingDir, HLRViewIndex& index,
                                           HLRNotifyItems& notifyItems, HLRSetAsideList& setAside, bool finished,
                                           int importAid, int importFid)
{
    bool ok = false;
    const std::vector<std::string> names = ListReceivedFiles(stagingDir, ok);
    if (!ok)
        return -1;
    size_t next = 0;
    return CommitReceivedFiles(system, aid, stagingDir, names, next, index, notifyItems, setAside, finished, importAid,
                               importFid);
}

std::vector<std::string> HMailReceiveLogic::ListReceivedFiles(const char* dir, bool& ok)
{
    return ListStagingFiles(dir, ok);
}

// Files the next batch of an existing listing. The caller keeps names and next between calls: with
// 250 names next goes 101, 202, 250 and the results are 1, 1, 0. The mail files themselves are not
// moved here; their names and new ids are left in index for the journal and the move.
long HMailReceiveLogic::CommitReceivedFiles(HLRSystem& system, uint32_t aid, const char* stagingDir,
                                            const std::vector<std::string>& names, size_t& next, HLRViewIndex& index,
                                            HLRNotifyItems& notifyItems, HLRSetAsideList& setAside, bool finished,
                                            int importAid, int importFid)
{
    std::vector<HString> empty;
    int taken = 0;
    for (; next < names.size() && taken < kMaxFilesPerCommit; ++next) {
        const std::string& name = names[next];
        ++taken;
        HString path;
        path.Format("%s/%s", stagingDir, name.c_str());
        // A file of size 0 holds no mail and gets no node. It still counts towards the batch limit
        // and is removed once the loop is over.
        if (GetFileSizeByName(path.GetText()) == 0) {
            empty.push_back(path);
            continue;
        }
        // An import gives one ACID for the whole batch, since its file names need not start with
        // one. Received files carry it in their name.
        const int acid = importAid != 0 ? importAid : AcidOfName(name);
        HLRViewNode* node = index.AddNode();
        node->SetPropertyInt(MailLogicProp::AID, aid);
        node->SetPropertyCString(MailLogicProp::FileName, name.c_str());
        // The result is not needed at this point: a mail that could not be read has no Init on its
        // node, and the later steps skip such nodes while the rest of the batch goes on.
        SetReceivedMail(system, aid, path.GetText(), acid, nullptr, node);
    }
    for (const HString& path : empty)
        TryRemoveFile(path.GetText());
    if (index.GetCount() > 0) {
        // The customers have to be linked first, because the histories and the records made by
        // SetReceivedMailData read the customer ids from the nodes. Both calls walk the whole
        // index, so a node left over from an earlier batch would be stored again.
        LinkReceivedMailCustomers(aid, index);
        SetReceivedMailData(system, aid, index, notifyItems, setAside, finished, importFid);
    }
    return next < names.size() ? 1 : 0;
}

// Builds the staging name from its two numbers, ACID 12 and file number 3 giving "12-3", which is
// the form that AcidOfName and the sort of the listing take apart again.
bool HMailReceiveLogic::SetReceivedMail(HLRSystem& system, uint32_t aid, const char* stagingDir, int fileNumber,
                                        int acid, HLRViewIndex& index)
{
    HString name;
    name.Format("%d%s%d", acid, "-", fileNumber);
    return SetReceivedMailNamed(system, aid, stagingDir, name.GetText(), acid, index);
}

// Adds a node to index before the file is read, and the node stays there even when reading fails.
// Later steps therefore go by Init or Partial and not by the number of nodes.
bool HMailReceiveLogic::SetReceivedMailNamed(HLRSystem& system, uint32_t aid, const char* stagingDir, const char* name,
                                             int acid, HLRViewIndex& index, const HFileStatus* runFile)
{
    HLRViewNode* node = index.AddNode();
    node->SetPropertyInt(MailLogicProp::AID, aid);
    node->SetPropertyCString(MailLogicProp::FileName, name);
    HString path(stagingDir);
    path += "/";
    path += name;
    return SetReceivedMail(system, aid, path.GetText(), acid, nullptr, node, runFile);
}

void LimitTextProperty(HObject* object, const char* name)
{
    const HString text = object->GetProperty(name).GetText();
    if (text.GetLength() <= kMaxTextBytes)
        return;
    int cut = kMaxTextBytes;
    const char* bytes = text.GetText();
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back until it stands
    // on the first byte of one. If a three-byte character starts one byte before the limit, the
    // byte at the limit is a continuation, the cut moves back by one, and the character is left
    // out whole. Reading bytes[cut] stays in range because the text is longer than the limit.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    object->SetPropertyText(name, bytes, cut);
}

// Reads one mail file into the properties of node, which may be a transient view node or a stored
// object. False means that the file is there but could not be read as a mail. True does not prove
// that a mail was read: a missing file and a fragment also return true, and a complete reading is
// marked by Init at the very end.
bool HMailReceiveLogic::SetReceivedMail(HLRSystem& system, uint32_t aid, const char* fileName, int acid,
                                        const char* charset, HObject* node, const HFileStatus* runFile)
{
    // With a runFile the caller already knows the file's state and size, and the file is not
    // looked up again, neither here nor for its size in SetOwnFile.
    if (fileName == nullptr || (runFile == nullptr ? !IsFile(fileName) : runFile->isDirectory))
        return true;
    node->SetPropertyCString(MailLogicProp::File, fileName);
    HFileMail mail;
    if (runFile != nullptr)
        mail.SetOwnFile(fileName, runFile->size);
    else
        mail.SetFile(fileName);
    if (charset != nullptr && *charset != '\0')
        mail.SetPropertyCString(MailLogicProp::CharSet, charset);
    if (mail.GetEntity() == nullptr || mail.GetProperty(MailLogicProp::Type).IsEmpty()) {
        SetErrorDetail(system, fileName);
        return false;
    }
    const int32_t now = system.GetRequestTime();
    int32_t ts = 0;
    HString date = mail.GetHeaderValue("Date", 0).GetText();
    // A missing or unreadable Date header falls back to the time of the request, so the mail still
    // gets a time to be sorted by. The received time is that of the request in both cases.
    if (date.GetLength() == 0 || !ParseMailDate(ts, date))
        ts = now;
    node->SetPropertyTimeStamp(MailLogicProp::TimeStamp, ts);
    node->SetPropertyTimeStamp(MailLogicProp::ReceivedTime, now);
    node->SetPropertyInt(MailLogicProp::ACID, acid);
    const HValue from = mail.GetHeaderValue("From", 1);
    SetText(node, "From", from);
    HString fromName;
    HString fromMail;
    SplitMailAddress(from.GetText().GetText(), fromName, fromMail, 0);
    SetText(node, "FromName", HValue(fromName));
    SetText(node, "FromMail", HValue(fromMail));
    const HString type = mail.GetProperty(MailLogicProp::Type).GetText();
    SetText(node, "Type", HValue(type));
    // A fragment has no complete text of its own, so the reading stops here. It has Partial but
    // not Init, and that is why SetReceivedMailData has to test Partial before Init.
    if (type.CompareNoCase("message/partial") == 0) {
        node->SetPropertyInt(MailLogicProp::Partial, 1);
        return true;
    }
    // The raw mail's own size in bytes (no header carries it).
    node->SetPropertyInt(MailLogicProp::Size, mail.GetProperty(MailLogicProp::Size).GetInt());
    SetText(node, "Message-ID", mail.GetHeaderValue("Message-ID", 0));
    SetText(node, "Subject", mail.GetHeaderValue("Subject", 0));
    SetText(node, "To", mail.GetHeaderValue("To", 1));
    SetText(node, "ToRaw", mail.GetRawHeader("To"));
    SetText(node, "CC", mail.GetHeaderValue("CC", 1));
    SetText(node, "CCRaw", mail.GetRawHeader("CC"));
    SetText(node, "BCC", mail.GetHeaderValue("BCC", 1));
    SetText(node, "References", mail.GetHeaderValue("References", 0));
    SetText(node, "In-Reply-To", mail.GetHeaderValue("In-Reply-To", 0));
    SetText(node, "Reply-To", mail.GetHeaderValue("Reply-To", 1));
    SetText(node, "Auto-Submitted", mail.GetHeaderValue("Auto-Submitted", 0));
    for (const char* name : {"ContentType", "X-Mailer", "Data", "DataPath", "HtmlData", "HtmlDataPath", "CharSet"})
        SetText(node, name, HValue(mail.GetProperty(name)));
    SetText(node, "MIME", HValue(mail.GetProperty(MailLogicProp::MIMEType)));
    LimitTextProperty(node, "Data");
    LimitTextProperty(node, "HtmlData");
    // A mail with HTML alone gets its plain text from it. This comes after the limits, so that the
    // conversion works on the shortened HTML, and before ApplyFromRules, which searches this text.
    if (node->GetProperty(MailLogicProp::Data).GetText().GetLength() == 0) {
        const HString html = node->GetProperty(MailLogicProp::HtmlData).GetText();
        if (html.GetLength() > 0) {
            HString text;
            HtmlToText(html.GetText(), text);
            SetText(node, "Data", HValue(text));
        }
    }
    HStringArray& bodies = mail.GetBodyPaths();
    // A stored object can own a vector child and a transient node cannot, so this decides the form
    // in which both lists are kept.
    const bool stored = ToPersist(node) != nullptr;
    FillList(node, "ContentParts", bodies, stored);
    // The sender rules need FromMail and the plain text, including text made from HTML, so this
    // call cannot move further up.
    ApplyFromRules(aid, node);
    HStringArray files;
    int32_t failure = mail.GetProperty(MailLogicProp::ConvertFailure).GetInt();
    if (HCollection* parts = ToCollection(mail.GetAllAttachmentParts(0, &bodies, 1)); parts != nullptr) {
        HIterator* it = parts->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* part = it->GetNext();
            if (part == nullptr)
                continue;
            const HString partName = part->GetProperty(MailLogicProp::Name).GetText();
            // A part without a name is not listed as a file, and it is skipped before its
            // conversion flag is read. The flag of the mail itself was taken above, so failure
            // starts from that and named parts can only raise it.
            if (IsBlankText(partName.GetText()))
                continue;
            files.AddStringToVector(partName.GetText());
            if (part->GetProperty(MailLogicProp::ConvertFailure).GetInt() != 0)
                failure = 1;
        }
    }
    FillList(node, "Files", files, stored);
    // Parts nested too deep to be read: the mail view says it does not show
    // the mail whole.
    if (const int leftOut = mail.CountPartsLeftOut(); leftOut > 0)
        node->SetPropertyInt(MailLogicProp::PartsLeftOut, leftOut);
    else
        node->RemoveProperty(MailLogicProp::PartsLeftOut);
    if (failure != 0)
        node->SetPropertyInt(MailLogicProp::ConvertFailure, failure);
    else
        node->RemoveProperty(MailLogicProp::ConvertFailure);
    // Set last, so that it stands for a full reading: LinkReceivedMailCustomers and
    // SetReceivedMailData pass over nodes without it.
    node->SetPropertyInt(MailLogicProp::Init, 1);
    return true;
}

// Moves the staged files to their places after the commit has given the mails their ids. One file
// that cannot be moved does not stop the rest: the result turns false, the error detail keeps the
// last such path, and the loop goes on.
bool MoveStagedMailFiles(HLRSystem& system, uint32_t aid, const char* stagingDir, HLRViewIndex& index, bool runFiles)
{
    HMailApplication mailApp(aid, system);
    bool result = true;
    // The mails of a batch mostly share one source folder: it is made (or
    // found) once for each folder, not for every mail.
    HString folder;
    HString dir;
    for (size_t i = 0; i < index.GetCount(); ++i) {
        HLRViewNode* node = index.GetAt(i);
        const uint32_t mid = node->oid();
        // No record was made for this file, so it has no place to go and stays in the staging
        // folder.
        if (mid == 0)
            continue;
        HString source(stagingDir);
        source += "/";
        source += node->GetProperty(MailLogicProp::FileName).GetText();
        HString name;
        mailApp.MakeMailSourceDirName(mid, name);
        if (dir.IsEmpty() || name.Compare(folder.GetText()) != 0) {
            mailApp.GetMailSourceDir(mid, dir, true);
            folder = name;
        }
        HString target(dir);
        target += "/";
        target += std::to_string(mid).c_str();
        // The move is tried first: a target is only there when a run died
        // between a move and its journal's end, and only a missing source
        // (moved before) is passed over.
        if ((runFiles ? RenamePrivateFile : RenameFile)(source.GetText(), target.GetText()) == 0)
            continue;
        if (!IsFile(source.GetText()))
            continue;
        // The source is still there, so what lies at the target is a leftover or the first move
        // failed for another reason. The target is cleared and the move tried once more before it
        // counts as failed.
        TryRemoveFile(target.GetText());
        if (RenameFile(source.GetText(), target.GetText()) != 0) {
            result = false;
            SetErrorDetail(system, source.GetText());
        }
    }
    return result;
}

// ---- the received-mail record ----------------------------------------------------------------

bool IsMailAddressChar(unsigned char c)
{
    // The range 0x2D to 0x3A covers "-", ".", "/", the digits and ":", and 0x40 to 0x5A covers "@"
    // and the capitals. Since "@" is in the set, ExtractMailAddress tests for it before it asks
    // here.
    return c == '#' || c == '%' || c == '&' || c == '+' || (c >= 0x2D && c <= 0x3A) || c == '=' ||
           (c >= 0x40 && c <= 0x5A) || c == '\\' || c == '_' || (c >= 'a' && c <= 'z') || c == '|' || c == '~';
}

// Finds the first "@" and widens it both ways over address characters. The left end is remembered
// while scanning, as runStart, and the right end is searched from the "@". In "to <ab@cd>" the run
// starts at 4, the "@" is at 6 and the end is 9, which gives the five characters between the
// brackets. On failure out is empty.
bool ExtractMailAddress(const char* text, HString& out)
{
    out = "";
    if (text == nullptr)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const size_t length = strlen(text);
    long runStart = -1;
    size_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        if (c == '@') {
            // The first "@" decides: if no address character stands directly before it, the search
            // ends here, and a later "@" in the text is not tried.
            if (runStart < 0)
                return false;
            size_t end = i + 1;
            while (end < length && p[end] < 0x80 && IsMailAddressChar(p[end]))
                ++end;
            HString address(text + runStart, static_cast<int>(end - static_cast<size_t>(runStart)));
            address.TrimLeft();
            address.TrimRight();
            out = address;
            return out.GetLength() > 0;
        }
        // A character outside ASCII ends the run. The lead byte tells the length of its UTF-8
        // sequence, so the scan jumps over the whole character; a stray continuation byte counts
        // as one.
        if (c >= 0x80) {
            runStart = -1;
            i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            continue;
        }
        if (IsMailAddressChar(c)) {
            if (runStart < 0)
                runStart = static_cast<long>(i);
        } else {
            runStart = -1;
        }
        ++i;
    }
    return false;
}

// The rest of the first line of data that starts with prefix and has a
// non-empty rest, without a trailing CR.
static bool FindLineValue(const HString& data, const HString& prefix, HString& out)
{
    const std::string text(data.GetText() == nullptr ? "" : data.GetText());
    const std::string pre(prefix.GetText() == nullptr ? "" : prefix.GetText());
    size_t start = 0;
    // The comparison is by exact bytes, with case. A line that equals the prefix and has nothing
    // after it does not end the search, and an empty prefix takes the first line that is not
    // empty.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, pre.size(), pre) == 0 && line.size() > pre.size()) {
            out = line.substr(pre.size()).c_str();
            return true;
        }
        if (end == text.size())
            break;
        start = end + 1;
    }
    return false;
}

// For mails that a service sends on behalf of someone else: a rule names the sender's address and
// a line prefix, and the address found behind that prefix in the text becomes the sender. A rule
// that fails at one of its tests gives way to the next, and the first one that passes them all
// ends the search.
void ApplyFromRules(uint32_t aid, HObject* node)
{
    HMailApplication mailApp(aid);
    HCollection* rules = ToCollection(mailApp.GetMailFromRules(false));
    if (rules == nullptr || rules->GetCount() == 0)
        return;
    const HString fromMail = node->GetProperty(MailLogicProp::FromMail).GetText();
    HIterator* it = rules->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* rule = it->GetNext();
        if (rule == nullptr || rule->GetProperty(MailLogicProp::From).GetText().CompareNoCase(fromMail.GetText()) != 0)
            continue;
        HString candidate;
        if (!FindLineValue(node->GetProperty(MailLogicProp::Data).GetText(), rule->GetProperty(MailLogicProp::Prefix).GetText(), candidate))
            continue;
        HString address;
        if (!ExtractMailAddress(candidate.GetText(), address))
            continue;
        // The sender from the header is saved before it is overwritten. ReparseReceivedMail
        // compares these values with the stored record to see which of the two senders the record
        // holds.
        SetText(node, "FromOrg", node->GetProperty(MailLogicProp::From));
        SetText(node, "FromNameOrg", node->GetProperty(MailLogicProp::FromName));
        SetText(node, "FromMailOrg", node->GetProperty(MailLogicProp::FromMail));
        SetText(node, "From", HValue(address));
        HString name;
        HString mail;
        SplitMailAddress(address.GetText(), name, mail, 0);
        SetText(node, "FromName", HValue(name));
        SetText(node, "FromMail", HValue(mail));
        return;
    }
}

uint32_t GetCurrentReceivedDB(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return mailApp.NextReceivedDBID();
}

// Takes the next number and stores it back in the same step, so a call uses up a number even if
// the caller does nothing with it.
int32_t NextMailCode(uint32_t aid)
{
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetMailIndexTop(true);
    const int32_t code = top->GetProperty(MailLogicProp::Code).GetInt() + 1;
    top->SetPropertyInt(MailLogicProp::Code, code);
    return code;
}

// Finds the customer of each fully read mail by sender, then that customer's company. The work is
// split into two passes so that the first database file can be closed before the second lookup
// begins, and neither is opened and closed again for each mail.
void LinkReceivedMailCustomers(uint32_t aid, HLRViewIndex& index)
{
    HMailApplication mailApp(aid);
    // Holds pointers into items and index, so both must outlive the second pass.
    std::vector<std::pair<HLRViewNode*, HLRMailCustomerItem*>> linked;
    HItems<HLRMailCustomerItem> items;
    for (size_t i = 0; i < index.GetCount(); ++i) {
        HLRViewNode* node = index.GetAt(i);
        if (!node->GetProperty(MailLogicProp::Partial).IsEmpty() || !node->IsInit())
            continue;
        HLRMailCustomerItem* item = items.AddNew();
        item->name = node->GetProperty(MailLogicProp::FromName).GetText();
        item->mail = node->GetProperty(MailLogicProp::FromMail).GetText();
        FindCustomerForMailItem(aid, *item);
        // An unknown sender gets no customer properties. AddReceivedMailHistories sees the lack of
        // a CID and uses a temporary customer instead.
        if (item->cid == 0)
            continue;
        node->SetPropertyInt(MailLogicProp::CID, static_cast<int32_t>(item->cid));
        node->SetPropertyInt(MailLogicProp::CDBID, static_cast<int32_t>(item->cdbid));
        linked.emplace_back(node, item);
    }
    mailApp.CloseMailCustomerDatabaseFile("cmailindex");
    for (auto& [node, item] : linked) {
        ResolveCustomerCompany(aid, *item);
        node->SetPropertyInt(MailLogicProp::CompanyID, static_cast<int32_t>(item->companyId));
        node->SetPropertyInt(MailLogicProp::CompanyDB, static_cast<int32_t>(item->companyDb));
    }
    mailApp.CloseMailCustomerDatabaseFile("cindex");
}

// Enters each mail in the history of its customer and company, or of a temporary customer when the
// sender is unknown, and brings the last user back onto the node. It needs the mail ids and
// database ids set by MakeIndexEntry, and it must run before the records are stored, which copy
// CTID, TDBID, LastUID and LastUser.
void AddReceivedMailHistories(uint32_t aid, HLRViewIndex& index)
{
    // The entries are gathered by database first and written afterwards, so that the customers of
    // one database are handled together and not in the order of the mails.
    HLRSortDBNodes customers;
    HLRSortDBNodes temps;
    for (size_t i = 0; i < index.GetCount(); ++i) {
        HLRViewNode* node = index.GetAt(i);
        if (node->oid() == 0 || !node->GetProperty(MailLogicProp::Partial).IsEmpty())
            continue;
        const uint32_t cid = node->GetProperty(MailLogicProp::CID).GetDWord();
        if (cid != 0) {
            AddSortDBEntry(customers, node->GetProperty(MailLogicProp::CDBID).GetDWord(), cid, node);
            const uint32_t company = node->GetProperty(MailLogicProp::CompanyID).GetDWord();
            if (company != 0)
                AddSortDBEntry(customers, node->GetProperty(MailLogicProp::CompanyDB).GetDWord(), company, node);
            continue;
        }
        const HString mail = node->GetProperty(MailLogicProp::FromMail).GetText();
        if (mail.GetLength() == 0)
            continue;
        // The temporary customer is created if the address has none yet. A mail without a sender
        // address has nothing to look up by and gets no history.
        HObject* temp = GetTempCustomerByMail(aid, mail.GetText(), true);
        if (temp == nullptr)
            continue;
        node->SetPropertyInt(MailLogicProp::CTID, static_cast<int32_t>(temp->GetOID()));
        node->SetPropertyInt(MailLogicProp::TDBID, temp->GetProperty(MailLogicProp::DBID).GetInt());
        AddSortDBEntry(temps, temp->GetProperty(MailLogicProp::DBID).GetDWord(), temp->GetOID(), node);
    }
    auto addHistory = [](HObject* entry, HObject* node) {
        AddCustomerHistory(entry, node->GetOID(), node->GetProperty(MailLogicProp::DBID).GetDWord(), "Received",
                           node->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef(),
                           node->GetProperty(MailLogicProp::FromMail).GetText().GetText());
    };
    for (auto& [dbid, pairs] : customers)
        for (auto& [cid, node] : pairs) {
            HObject* entry = GetOrCreateCustomerMailEntry(aid, cid, dbid);
            if (entry == nullptr)
                continue;
            addHistory(entry, node);
            // A mail of customer 5 with company 9 is in this list twice. The entry for 9 gets the
            // history line alone; the one for 5 also supplies the last user, so the company's last
            // user does not override the customer's own.
            if (cid != node->GetProperty(MailLogicProp::CompanyID).GetDWord()) {
                CopyProperty(node, entry, "LastUID");
                CopyProperty(node, entry, "LastUser");
            }
        }
    for (auto& [tdbid, pairs] : temps)
        for (auto& [ctid, node] : pairs) {
            HObject* entry =
                GetOrCreateTempCustomerMailEntry(aid, ctid, tdbid, node->GetProperty(MailLogicProp::FromMail).GetText().GetText());
            if (entry == nullptr)
                continue;
            addHistory(entry, node);
            CopyProperty(node, entry, "LastUID");
            CopyProperty(node, entry, "LastUser");
        }
}

// Steps 1-4 and 6-7 of the index entry of one node: its MID, DBID and
// thread link; the work record and the start status lie between.
static HObject* MakeIndexEntry(uint32_t aid, HLRViewNode* node)
{
    HMailApplication mailApp(aid);
    const int32_t ts = node->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
    HObject* received = mailApp.GetReceivedMap(true);
    HObject* entry = CreateStoredObject("Object", received);
    ToMap(received)->Insert(TimeKey(ts), entry);
    entry->SetPropertyTimeStamp(MailLogicProp::TimeStamp, ts);
    entry->SetPropertyCString(MailLogicProp::Type, "Received");
    // The id of the new index entry becomes the mail's id. The work record, the data record, the
    // journal and the final file name all go by it.
    node->SetPropertyInt(MailLogicProp::OID, static_cast<int32_t>(entry->GetOID()));
    // The database is asked for per mail, so one batch may be spread over more than one. That is
    // why the records are later stored in groups by DBID.
    const uint32_t dbid = GetCurrentReceivedDB(aid);
    node->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(dbid));
    entry->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(dbid));
    const HString reply = node->GetProperty(MailLogicProp::In_Reply_To).GetText();
    if (!IsBlankText(reply.GetText())) {
        // A reply is looked up among the sent mails first and then among the received ones. A
        // parent that is not stored yet, such as one later in the same batch, is not found, and
        // the mail then simply has no thread link.
        HObject* parent = ToMap(mailApp.GetSentMessageIDMap(true))->Find(HValue(reply));
        if (parent == nullptr)
            parent = ToMap(mailApp.GetReceivedMessageIDMap(true))->Find(HValue(reply));
        if (parent != nullptr) {
            HObject* replies = GetRelationObject(parent, "Reply", 2, "Ref", "Relation");
            if (HCollection* c = ToCollection(replies); c != nullptr)
                c->Add(ToPersist(entry));
        }
    }
    SetText(entry, "Subject", node->GetProperty(MailLogicProp::Subject));
    if (node->GetProperty(MailLogicProp::MIME).GetText().CompareNoCase("multipart/mixed") == 0)
        entry->SetPropertyInt(MailLogicProp::IsFile, 1);
    return entry;
}

static void FinishIndexEntry(uint32_t aid, HObject* entry, HLRViewNode* node)
{
    HMailApplication mailApp(aid);
    const HValue messageId = node->GetProperty(MailLogicProp::Message_ID);
    // The mail's own Message-ID is entered after MakeIndexEntry has searched for the parent, so a
    // mail that names itself in In-Reply-To is not linked to itself by this entry. Without a
    // Message-ID the mail is left out of that map, but still goes into the map by received time.
    if (!messageId.IsEmpty() && messageId.GetText().GetLength() > 0)
        ToMap(mailApp.GetReceivedMessageIDMap(true))->Insert(messageId, entry);
    const int32_t rt = node->GetProperty(MailLogicProp::ReceivedTime).GetTimeStampRef();
    entry->SetPropertyTimeStamp(MailLogicProp::ReceivedTime, rt);
    ToMap(mailApp.GetRTIndex(true))->Insert(TimeKey(rt), entry);
}

// Turns the read nodes into stored mails in three stages. The first loop makes the index entry and
// the work record and thereby the ids, then the histories are written, and the last loop stores
// the data records database by database. The caller has to commit and to move the files.
void HMailReceiveLogic::SetReceivedMailData(HLRSystem& system, uint32_t aid, HLRViewIndex& index,
                                            HLRNotifyItems& notifyItems, HLRSetAsideList& setAside, bool finished,
                                            int32_t fid)
{
    HMailApplication mailApp(aid, system);
    HMailAppContext app(system, aid);
    mailApp.GetMailTop(false);
    HLRSortDBNodes groups;
    for (size_t i = 0; i < index.GetCount(); ++i) {
        HLRViewNode* node = index.GetAt(i);
        // A fragment of a split message waits for its set; its record's id
        // names the place its file moves to.
        if (!node->GetProperty(MailLogicProp::Partial).IsEmpty()) {
            node->SetPropertyInt(MailLogicProp::OID,
                                 static_cast<int32_t>(RegisterPartialFragmentOfMail(system, aid, node)));
            continue;
        }
        if (!node->IsInit())
            continue;
        HObject* entry = MakeIndexEntry(aid, node);
        const int32_t ts = node->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
        HObject* work = GetOrCreateWorkMail(aid, node->oid(), node->dbid(), "Received", ts);
        // Status -2 keeps the mail out of the inbox relation here, and the same value, copied into
        // the record, keeps it out of the folder's and the user's inbox later. The rules are not
        // asked when finished is set.
        if (finished || MatchesStatusRule(app, node))
            node->SetPropertyInt(MailLogicProp::Status, -2);
        else
            ToMap(mailApp.GetInboxRelation(true))->Insert(TimeKey(ts), work);
        FinishIndexEntry(aid, entry, node);
        AddSortDBEntry(groups, node->dbid(), node->oid(), node);
    }
    AddReceivedMailHistories(aid, index);
    for (auto& [dbid, pairs] : groups)
        for (auto& [mid, node] : pairs)
            StoreReceivedMailRecord(app, mid, dbid, node, notifyItems, setAside, fid);
}

// Stores the data record of one mail and files it. With fid 0 or more the mail goes straight to
// that folder, without sort filters and without the notices that they collect; a negative fid lets
// the filters choose the folder.
void StoreReceivedMailRecord(HMailAppContext& app, uint32_t mid, uint32_t dbid, HObject* node,
                             HLRNotifyItems& notifyItems, HLRSetAsideList& setAside, int32_t fid)
{
    const uint32_t aid = app.aid;
    // The work record was made in the first loop of SetReceivedMailData. Filing links the work
    // record and not the data record, so there is no way to go on without it.
    HObject* work = app.mail.FindWorkMail(mid, true);
    if (work == nullptr)
        throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
    HObject* mails = app.mail.GetReceivedDBMails(dbid, true);
    HObject* record = CreateStoredObject("LRMail", mails);
    const int32_t ts = node->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
    ToMap(mails)->Insert(TimeKey(ts), record);
    record->SetPropertyTimeStamp(MailLogicProp::TimeStamp, ts);
    HObject* index = app.mail.GetReceivedDBIndex(dbid, true);
    if (ToMap(index) == nullptr)
        throw HLRException(LrError::ReceivedDataMissing, __FILE__, __LINE__);
    record->SetPropertyInt(MailLogicProp::MID, static_cast<int32_t>(mid));
    // The data record has an id of its own and is found by the mail id through this index, while
    // the map above orders the records by time.
    ToMap(index)->Insert(IntKey(mid), record);
    record->SetPropertyInt(MailLogicProp::Code, NextMailCode(aid));
    for (const char* name : {"ACID", "From", "FromName", "FromMail", "Type", "Size", "Message-ID", "Subject", "To",
                             "ToRaw", "CC", "CCRaw", "References", "In-Reply-To", "Reply-To", "ContentType", "MIME",
                             "CharSet", "X-Mailer", "Data", "DataPath", "HtmlData", "HtmlDataPath", "Status",
                             "ReceivedTime", "CID", "CDBID", "CTID", "TDBID", "LastUID", "LastUser",
                             "ConvertFailure", "PartsLeftOut"})
        CopyProperty(record, node, name);
    HStringArray parts;
    ReadList(node, "ContentParts", parts);
    FillList(record, "ContentParts", parts, true);
    HStringArray files;
    ReadList(node, "Files", files);
    // An empty list is written when the node has a list object. A transient node without files has
    // none, and then the record gets no list either.
    if (files.GetCount() > 0 || node->GetObject("Files") != nullptr)
        FillList(record, "Files", files, true);
    record->SetPropertyCString(MailLogicProp::RecordLRVersion, kBuildNumber);
    record->SetPropertyInt(MailLogicProp::MailSchemeVer, 1);
    // A notice of this application coming back (a user's address is one of
    // its accounts) raises no notice, else every run would send one more.
    HLRNotifyItems discarded;
    HLRNotifyItems& notices = IsOwnAutoGeneratedMail(aid, node) ? discarded : notifyItems;
    if (fid >= 0) {
        FileMailInFolder(aid, work, record, static_cast<uint32_t>(fid));
    } else {
        SetText(record, "File", node->GetProperty(MailLogicProp::File));
        // False means the mail was set aside: its record stays stored, but it gets no folder, no
        // item values and no assignee here, and its id is in setAside for the caller.
        if (!ApplySortFilters(app, work, record, notices, setAside))
            return;
    }
    // Items come before the assignment, and both come after filing, so their rules are matched
    // against a record that already has its folder and status.
    ApplyItemRules(app, record);
    AssignReceivedMail(app, work, record, notices);
}

// Reads the raw file again, for instance with another charset, and overwrites what was read from
// it before. The times, the ACID, the status and the customer links stay as they are: the maps are
// keyed by the old times, and the links belong to the stored sender. If the raw file is gone, the
// record is left unchanged.
void ReparseReceivedMail(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* charset)
{
    HMailApplication mailApp(aid, system);
    HObject* record = mailApp.FindReceivedMailData(mid, dbid, true);
    if (record == nullptr)
        throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
    HString dir;
    mailApp.GetMailSourceDir(mid, dir, true);
    HString raw;
    raw.Format("%s/%u", dir.GetText(), mid);
    if (!IsFile(raw.GetText()))
        return;
    // The new reading goes into a stored object below the record, not into the record itself, so a
    // failed reading does not touch the record's fields, and the lists come out as vectors.
    HObject* holder = CreateStoredObject("Object", record);
    if (!HMailReceiveLogic::SetReceivedMail(system, static_cast<int>(aid), raw.GetText(),
                                            record->GetProperty(MailLogicProp::ACID).GetInt(), charset, holder))
        return;
    const HString stored = record->GetProperty(MailLogicProp::FromMail).GetText();
    // The stored sender address is kept in every case. If the new reading gives "b" while the
    // header says "a", a record with "a" gets the header's values back, and a record with "c"
    // keeps its own three values. If both addresses agree, the newly read name is taken, which can
    // repair a name read in the wrong charset.
    if (holder->GetProperty(MailLogicProp::FromMail).GetText().Compare(stored.GetText()) != 0) {
        if (stored.Compare(holder->GetProperty(MailLogicProp::FromMailOrg).GetText().GetText()) != 0) {
            CopyProperty(holder, record, "From");
            CopyProperty(holder, record, "FromName");
            SetText(holder, "FromMail", HValue(stored));
        } else {
            SetText(holder, "From", holder->GetProperty(MailLogicProp::FromOrg));
            SetText(holder, "FromName", holder->GetProperty(MailLogicProp::FromNameOrg));
            SetText(holder, "FromMail", holder->GetProperty(MailLogicProp::FromMailOrg));
        }
    }
    if (mailApp.FindWorkMail(mid, false) == nullptr)
        throw HLRException(LrError::MailRecordNotFound, __FILE__, __LINE__);
    for (const char* name : {"From", "FromName", "FromMail", "Type", "Message-ID", "Subject", "To", "ToRaw", "CC",
                             "CCRaw", "References", "In-Reply-To", "Reply-To", "ContentType", "MIME", "Data",
                             "DataPath", "HtmlData", "HtmlDataPath", "CharSet", "ConvertFailure", "PartsLeftOut"})
        CopyProperty(record, holder, name);
    for (const char* name : {"ContentParts", "Files"}) {
        HStringArray values;
        ReadList(holder, name, values);
        // The old list is emptied even when the new reading has no such list, else names from the
        // earlier reading would remain.
        if (HVector* list = ToVector(record->GetObject(name)); list != nullptr)
            list->RemoveAll();
        if (holder->GetObject(name) != nullptr)
            FillList(record, name, values, true);
    }
    record->SetPropertyCString(MailLogicProp::RecordLRVersion, kBuildNumber);
    record->SetPropertyInt(MailLogicProp::MailSchemeVer, 1);
}

// ---- filing -------------------------------------------------------------------------------------------

bool MatchesStatusRule(HMailAppContext& app, HObject* mail)
{
    return app.rules.FindFirstMatch(app.mail.GetMailStatusRules(false), mail) != nullptr;
}

// Looks for the first filter rule that fits and files the mail where it says. Without a rule the
// folder is 0, and the same holds for a negative SFID other than -3, which sets the mail aside.
// The rule's id is noted on the record in the set-aside case as well.
bool ApplySortFilters(HMailAppContext& app, HObject* work, HObject* record, HLRNotifyItems& notifyItems,
                      HLRSetAsideList& setAside)
{
    const uint32_t aid = app.aid;
    int32_t sfid = 0;
    if (HObject* rule = app.rules.FindFirstMatch(app.mail.GetMailFilterRules(false), record); rule != nullptr) {
        sfid = rule->GetProperty(MailLogicProp::SFID).GetInt();
        record->SetPropertyInt(MailLogicProp::FilterID, static_cast<int32_t>(rule->GetOID()));
    }
    if (sfid == -3) {
        setAside.push_back(record->GetProperty(MailLogicProp::MID).GetDWord());
        return false;
    }
    FileMailInFolder(aid, work, record, sfid < 0 ? 0u : static_cast<uint32_t>(sfid));
    // The folder is read back from the record and not taken from sfid, because FileMailInFolder
    // replaces an unknown folder by 0 and the notices must go by the folder really used.
    CollectReceivedNotifications(aid, record->GetProperty(MailLogicProp::FID).GetDWord(), work->GetProperty(MailLogicProp::DBID).GetDWord(),
                                 record, notifyItems);
    return true;
}

static bool ListHolds(HVector* list, const HValue& value)
{
    const HString text = value.GetText();
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetAt(i).GetText().Compare(text.GetText()) == 0)
            return true;
    return false;
}

// Fills the record's item values from the rules of each item. The values are kept in a map from
// the item's id to a list. If three fitting rules give A, B and A again, an item that allows
// several values ends with A and B, and one that does not ends with A.
void ApplyItemRules(HMailAppContext& app, HObject* record)
{
    HCollection* items = ToCollection(app.mail.GetMailItemList(false));
    if (items == nullptr)
        return;
    HIterator* it = items->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* item = it->GetNext();
        if (item == nullptr)
            continue;
        const uint32_t k = item->GetOID();
        const bool multiple = item->GetProperty(MailLogicProp::Multiple).GetInt() != 0;
        HVector* options = ToVector(item->GetObject("Options"));
        HCollection* rules = ToCollection(item->GetObject("Rules"));
        if (rules == nullptr)
            continue;
        HIterator* ri = rules->GetIterator();
        while (ri != nullptr && ri->HasNext()) {
            HObject* rule = ri->GetNext();
            if (!app.rules.Matches(rule, record))
                continue;
            const HValue value = rule->GetProperty(MailLogicProp::Value);
            // A value that is not among the item's options is ignored, and the search goes on, so
            // such a rule does not use up the one value of a single-choice item.
            if (options == nullptr || !ListHolds(options, value))
                continue;
            HObject* map = GetChildObject(record, "Items", kInterfaceMap, "DWordMap");
            HObject* values = ToMap(map)->Find(IntKey(k));
            if (values == nullptr) {
                values = CreateStoredObject("Items", record);
                ToMap(map)->Insert(IntKey(k), values);
            }
            if (!ListHolds(ToVector(values), value))
                ToVector(values)->Add(value);
            if (!multiple)
                break;
        }
    }
}

// Chooses a user for the mail: first, if the settings ask for it, the last user noted for this
// customer, and otherwise the user of the first rule that fits. When no one is found, the mail
// stays unassigned.
void AssignReceivedMail(HMailAppContext& app, HObject* work, HObject* record, HLRNotifyItems& notifyItems)
{
    const uint32_t aid = app.aid;
    HObject* autoAssign = app.mail.GetMailAutoAssign(false);
    if (autoAssign == nullptr)
        return;
    // A user named in the settings or in an old history may have been deleted or have lost the
    // right to change mails since, so both are tested now, for the last user as well as for the
    // rules.
    auto usable = [&app](uint32_t uid) { return uid != 0 && ExistUser(uid) && app.mail.IsMailAccessModify(uid); };
    uint32_t target = 0;
    if (!autoAssign->GetProperty(MailLogicProp::Prev).IsEmpty()) {
        const uint32_t last = record->GetProperty(MailLogicProp::LastUID).GetDWord();
        if (usable(last))
            target = last;
    }
    if (target == 0)
        if (HCollection* rules = ToCollection(autoAssign->GetObject("Rules")); rules != nullptr) {
            HIterator* it = rules->GetIterator();
            while (it != nullptr && it->HasNext()) {
                HObject* rule = it->GetNext();
                if (rule == nullptr)
                    continue;
                const uint32_t uid = rule->GetProperty(MailLogicProp::UID).GetDWord();
                if (!usable(uid) || !app.rules.Matches(rule, record))
                    continue;
                target = uid;
                break;
            }
        }
    if (target != 0) {
        CollectAssignedNotifyIfWanted(app.system, aid, target, 0, work->GetProperty(MailLogicProp::DBID).GetDWord(), "Received", record,
                                      notifyItems);
        AddMailToUserInbox(aid, work, record, target);
    }
}

// ---- work records --------------------------------------------------------------------------------------

HObject* GetOrCreateWorkMail(uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, int32_t timeStamp)
{
    HMailApplication mailApp(aid);
    if (HObject* work = mailApp.FindWorkMail(mid, true); work != nullptr)
        return work;
    HObject* mails = mailApp.GetWorkMails(true);
    HObject* work = CreateStoredObject("Object", mails);
    ToMap(mails)->Insert(TimeKey(timeStamp), work);
    ToMap(mailApp.GetWorkIndex(true))->Insert(IntKey(mid), work);
    work->SetPropertyInt(MailLogicProp::MID, static_cast<int32_t>(mid));
    work->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(dbid));
    work->SetPropertyCString(MailLogicProp::Type, type);
    work->SetPropertyTimeStamp(MailLogicProp::TimeStamp, timeStamp);
    return work;
}

static void Unlink(HObject* work, const char* name)
{
    if (HTarget* target = ToTarget(work); target != nullptr)
        target->UnlinkRelation(name);
}

// Puts a mail into one folder and into the lists of that folder that suit its type. It serves for
// moving as well, since the old links are cut first; otherwise the mail would show in two folders.
// An unknown folder id falls back to folder 0.
void FileMailInFolder(uint32_t aid, HObject* work, HObject* record, uint32_t fid)
{
    HMailApplication mailApp(aid);
    for (const char* name : {"Folder", "FolderInbox", "FolderReceived", "FolderSent"})
        Unlink(work, name);
    HObject* folder = nullptr;
    if (fid != 0 && mailApp.FindMailFolder(fid, false) != nullptr)
        folder = mailApp.GetWorkFolder(fid, true);
    else
        fid = 0;
    if (folder == nullptr)
        folder = mailApp.GetWorkFolder(0, true);
    const HValue key = TimeKey(work->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef());
    auto into = [&](const char* relation, const char* reverse) {
        ToMap(GetRelationObject(folder, relation, 4, reverse, "LRTimeStampRelation"))->Insert(key, work);
    };
    into("Mails", "Folder");
    const HString type = work->GetProperty(MailLogicProp::Type).GetText();
    const int32_t status = record->GetProperty(MailLogicProp::Status).GetInt();
    // A received mail goes into "Received", and into "Inbox" unless its status is -2. A sent mail,
    // or another one with status -3, goes into "Sent", and what remains goes into "Inbox". These
    // come on top of "Mails", which holds the folder's mails of every kind.
    if (type.CompareNoCase("Received") == 0) {
        into("Received", "FolderReceived");
        if (status != -2)
            into("Inbox", "FolderInbox");
    } else if (type.CompareNoCase("Sent") == 0 || status == -3) {
        into("Sent", "FolderSent");
    } else {
        into("Inbox", "FolderInbox");
    }
    // The id after the fallback is stored, so a mail sent to an unknown folder 7 is recorded with
    // 0.
    record->SetPropertyInt(MailLogicProp::FID, static_cast<int32_t>(fid));
}

// Changes the assignee on the record alone; the user's inbox list is the business of
// AddMailToUserInbox. Id 0 clears id and name together, and an unknown user returns false and
// leaves both as they were.
bool SetMailAssignee(uint32_t aid, HObject* record, uint32_t uid)
{
    if (uid == 0) {
        record->RemoveProperty(MailLogicProp::UID);
        record->RemoveProperty(MailLogicProp::UserName);
        return true;
    }
    HObject* user = GetUser(uid);
    if (user == nullptr)
        return false;
    record->SetPropertyInt(MailLogicProp::UID, static_cast<int32_t>(uid));
    SetText(record, "UserName", user->GetProperty(MailLogicProp::Name));
    return true;
}

// Moves a mail to a user's inbox list and notes the user on the record. The old link goes first,
// so a mail is in one user's list at most. Id 0 takes the mail out of the list and clears the
// assignee.
void AddMailToUserInbox(uint32_t aid, HObject* work, HObject* record, uint32_t uid)
{
    HMailApplication mailApp(aid);
    // An id that names no user changes nothing: the mail keeps its assignee
    // and stays in that user's list, rather than entering the list of a
    // user who does not exist.
    if (uid != 0 && !ExistUser(uid))
        return;
    Unlink(work, "User");
    const int32_t status = record->GetProperty(MailLogicProp::Status).GetInt();
    const bool trashed = !record->GetProperty(MailLogicProp::DeleteTime).IsEmpty();
    // Sent mails, trashed mails and those with status -2 or -3 do not enter the list, but the user
    // is still noted as assignee below.
    if (uid != 0 && !trashed && work->GetProperty(MailLogicProp::Type).GetText().CompareNoCase("Sent") != 0 && status != -2 &&
        status != -3) {
        HObject* user = mailApp.GetWorkUser(uid, true);
        user->SetPropertyInt(MailLogicProp::UnreadAssigned, record->GetProperty(MailLogicProp::MID).GetInt());
        HObject* inbox = GetRelationObject(user, "Inbox", 4, "User", "LRTimeStampRelation");
        ToMap(inbox)->Insert(TimeKey(work->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef()), work);
    }
    SetMailAssignee(aid, record, uid);
}
