#pragma once
// Receiving: the run that fetches every account's mail of one mail
// application into staging files, the commit that turns staging files into
// received mails, the received-mail record and the filing by the
// application's rules. HMailLogic (HMailLogic.h) offers these operations.
//
// Files of a run (the mail file folder is "<user dir>lr/file/mail<N>", the
// staging folder "<user dir>lr/dlsrc/mail<N>"):
//
// | file                              | what                                        |
// |-----------------------------------|---------------------------------------------|
// | <mail file folder>/Receive        | progress file, one line per step, held      |
// |                                   | open with every sharing denied for the run  |
// | <mail file folder>/ReceiveJournal | "<staging name>\t<MID>\n" lines written and |
// |                                   | synced before a batch's database commit,    |
// |                                   | removed once its files were moved           |
// | <mail file folder>/ImportSentJournal | the same for a pass of the sent-mail     |
// |                                   | import, whose import files are removed once |
// |                                   | their mails are whole                       |
// | <staging>/<ACID>-<i>[-<k>]        | one raw message; the ACID is the text       |
// |                                   | before the first "-"                        |
// | <staging>/.download/<ACID>-<i>    | a message while it is downloaded; synced    |
// |                                   | and renamed into the staging folder         |
//
// Never lose, never double: a message is deleted on the server only when its
// staging file is in place and its UID is committed in the account's
// "ReceivedUIDs"/"ReceivedTimeStamps" (without server UIDs: when its file is
// in place), or an earlier run knew it. The journal lets a run that died
// during or after a batch's commit finish it: a mail whose data record is
// durable (the files are closed index first and data last, so everything
// else of it is durable too) gets its raw file moved into place; a mail
// without one is taken out again (index entry, work record) and its staging
// file is filed anew as a whole mail.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/HLRViewIndex.h"
#include "core/FileSystem.h"
#include "core/HString.h"
#include "maillogic/MailAppContext.h"

class HLRSystem;
class CRecvMail;
struct HLRAccountItem;
class HObject;
class HStdioFile;
class HMailSearch;

// One user's notices collected while a batch of mails is filed or changed;
// sent as one mail at the end of the batch (HMailNotify.h).
struct HLRNotifyItem {
    uint32_t uid = 0;
    HString assigned;
    HString toDo;
    HString received;
};
using HLRNotifyItems = std::vector<HLRNotifyItem>;
using HLRSetAsideList = std::vector<uint32_t>;

class HMailReceiveLogic {
public:
    // One receiving run of application aid; true while mail remains.
    static bool ReceiveMail(HLRSystem& system, uint32_t aid, HString* errors);
    // Message i into fileName (downloaded beside it and renamed into
    // place once synced); size is the file's length on success.
    static bool ReceiveMailFile(CRecvMail& client, int i, const char* fileName, unsigned& size);

    // 1 when files remain after this call, 0 when all were taken, -1 when
    // the folder cannot be listed.
    static long CommitReceivedMail(HLRSystem& system, uint32_t aid, const char* stagingDir, HLRViewIndex& index,
                                   HLRNotifyItems& notifyItems, HLRSetAsideList& setAside, bool finished, int importAid,
                                   int importFid);
    // The folder's files in the order they are stored (ACID, message
    // number, k; other names after them, by name); ok false when the folder
    // cannot be listed.
    static std::vector<std::string> ListReceivedFiles(const char* dir, bool& ok);
    // The same for the names of a listing made once, from names[next] on:
    // next moves past the files this call took.
    static long CommitReceivedFiles(HLRSystem& system, uint32_t aid, const char* stagingDir,
                                    const std::vector<std::string>& names, size_t& next, HLRViewIndex& index,
                                    HLRNotifyItems& notifyItems, HLRSetAsideList& setAside, bool finished,
                                    int importAid, int importFid);
    // Reads one raw mail file into node; false ("ErrorDetail" = the path)
    // when it is no mail. runFile, when given, is the status the caller has
    // just read of a file of the run's own staging folder, which no other
    // process reaches while the run holds its lock: the file is known to be
    // there with that size and is read without share markers.
    static bool SetReceivedMail(HLRSystem& system, uint32_t aid, const char* fileName, int acid, const char* charset,
                                HObject* node, const HFileStatus* runFile = nullptr);
    // Staging file "<acid>-<fileNumber>" as a new node of index.
    static bool SetReceivedMail(HLRSystem& system, uint32_t aid, const char* stagingDir, int fileNumber, int acid,
                                HLRViewIndex& index);
    // The same for a staging file of any name (runFile as for
    // SetReceivedMail).
    static bool SetReceivedMailNamed(HLRSystem& system, uint32_t aid, const char* stagingDir, const char* name,
                                     int acid, HLRViewIndex& index, const HFileStatus* runFile = nullptr);
    // Files the mails of index: finished marks them done, fid >= 0 files
    // them all into that folder instead of by the sort filters.
    static void SetReceivedMailData(HLRSystem& system, uint32_t aid, HLRViewIndex& index, HLRNotifyItems& notifyItems,
                                    HLRSetAsideList& setAside, bool finished, int32_t fid);
};

// The progress file "Receive" of application aid, created anew and held
// open with every sharing denied: the lock of a receiving run and of what
// must not run beside one. False while another process holds it.
bool OpenReceiveProgressFile(uint32_t aid, HStdioFile& file);

// The receive client of an account, after its host was checked (a refused
// host raises HMailException 1124); it connects to the address checked.
std::unique_ptr<CRecvMail> MakeReceiveClient(const HLRAccountItem& account);

// ---- staging and commit ------------------------------------------------------------------
// runFiles: every file of the batch was made private by the calling run,
// under its lock.
bool MoveStagedMailFiles(HLRSystem& system, uint32_t aid, const char* stagingDir, HLRViewIndex& index,
                         bool runFiles = false);
// The journal of a batch about to be committed: every node with an "OID";
// folder: where the batch's files are when not in the staging folder (a
// node's "FileName" may name a file of a subfolder of it, "sub/name").
void WriteReceiveJournal(uint32_t aid, HLRViewIndex& index, const char* folder = nullptr);
void RemoveReceiveJournal(uint32_t aid);
// A journal of that name in the mail file folder: the (file name, MID) of
// every mail of a batch about to be committed, written and synced first.
void WriteMailJournal(uint32_t aid, const char* name, const std::vector<std::pair<std::string, uint32_t>>& mails,
                      const char* folder);
void RemoveMailJournal(uint32_t aid, const char* name);
// The journal of the sent-mail import; its replay keeps each journaled mail
// that is whole (removing its import file) and takes out a half-made one.
constexpr const char* kSentImportJournal = "ImportSentJournal";
void ReplaySentImportJournal(HLRSystem& system, uint32_t aid);
// Finishes the moves of a batch whose commit went through before the
// process died (from the folder the journal names, else stagingDir);
// removes the journal.
void ReplayReceiveJournal(HLRSystem& system, uint32_t aid, const char* stagingDir);
// Commits every open database and closes the mail databases (in the order
// of CloseMailDatabasesInOrder).
void CommitAndCloseDatabases(HLRSystem& system);
// The same, then closes every other database too (the system's, the users',
// the other groups'), so that no file is held while a receiving run waits
// for a server.
void CommitAndCloseAllDatabases(HLRSystem& system);
// Whether the last receiving run of this process found another run of its
// application holding the progress file, and so did nothing.
bool LastReceiveRunFoundBusy();

// ---- the received-mail record ---------------------------------------------------------------
// Cuts a text property to 10 MiB, ending on a whole UTF-8 character.
void LimitTextProperty(HObject* object, const char* name);
void ApplyFromRules(uint32_t aid, HObject* node);
bool ExtractMailAddress(const char* text, HString& out);
bool IsMailAddressChar(unsigned char c);
uint32_t GetCurrentReceivedDB(uint32_t aid);
int32_t NextMailCode(uint32_t aid);
void StoreReceivedMailRecord(HMailAppContext& app, uint32_t mid, uint32_t dbid, HObject* node,
                             HLRNotifyItems& notifyItems, HLRSetAsideList& setAside, int32_t fid);
void LinkReceivedMailCustomers(uint32_t aid, HLRViewIndex& index);
void AddReceivedMailHistories(uint32_t aid, HLRViewIndex& index);
void ReparseReceivedMail(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* charset);

// ---- filing -------------------------------------------------------------------------------------
// Each takes the application's context of the run: its id and its rule
// matcher.
bool MatchesStatusRule(HMailAppContext& app, HObject* mail);
bool ApplySortFilters(HMailAppContext& app, HObject* work, HObject* record, HLRNotifyItems& notifyItems,
                      HLRSetAsideList& setAside);
void ApplyItemRules(HMailAppContext& app, HObject* record);
void AssignReceivedMail(HMailAppContext& app, HObject* work, HObject* record, HLRNotifyItems& notifyItems);

// ---- work records --------------------------------------------------------------------------------
HObject* GetOrCreateWorkMail(uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, int32_t timeStamp);
void FileMailInFolder(uint32_t aid, HObject* work, HObject* record, uint32_t fid);
void AddMailToUserInbox(uint32_t aid, HObject* work, HObject* record, uint32_t uid);
bool SetMailAssignee(uint32_t aid, HObject* record, uint32_t uid);
