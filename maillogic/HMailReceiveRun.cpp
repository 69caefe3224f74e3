// The receiving run of one mail application.

#include <string.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HStdioFile.h"
#include "core/HHashMap.h"
#include "core/HHttpRequest.h"
#include "core/HItems.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/CRecvMail.h"
#include "mailnet/CSocketIO.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSystemLogic.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/MailAutoSend.h"
#include "maillogic/MailErrorMails.h"
#include "maillogic/MailPartials.h"
#include "maillogic/MailTrash.h"
#include "maillogic/HMailReceive.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HVector.h"
#include "platform/PlatformFault.h"
#include "system/RunSettings.h"

namespace {

constexpr int kMaxMessagesPerRun = 100;
// Progress lines are shown on pages: one line, this long at most.
constexpr int kProgressTextBytes = 256;
constexpr int kMaxDeletesPerConnection = 1000;
constexpr const char* kDownloadFolder = ".download";

// A server's text as one bounded line: line breaks and other control
// bytes become blanks, and a long text is cut on a whole UTF-8 character.
HString OneLine(const char* text, int limit = kProgressTextBytes)
{
    std::string out;
    if (text != nullptr) {
        for (const char* p = text; *p != '\0' && static_cast<int>(out.size()) < limit; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            out += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
        }
        if (text[out.size()] != '\0') {
            while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
                out.pop_back();
            if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80) != 0)
                out.pop_back();
            out += "...";
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
    }
    return HString(out.c_str());
}

bool g_foundBusy = false;

// The progress file "Receive": one dated line per step, flushed at once.
class ProgressFile {
public:
    bool Open(uint32_t aid) { return OpenReceiveProgressFile(aid, m_file); }
    void Line(const char* raw)
    {
        const HString bounded = OneLine(raw);
        const char* text = bounded.GetText() != nullptr ? bounded.GetText() : "";
        const time_t now = static_cast<time_t>(GetCurrentTimeStamp());
        struct tm local {};
        localtime_r(&now, &local);
        HString line;
        line.Format("%d/%d/%d %d:%02d %s\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, text);
        m_file.Write(line.GetText(), line.GetLength());
        m_file.Flush();
    }
    void Close()
    {
        if (m_file.IsOpen())
            m_file.Close();
    }

private:
    HStdioFile m_file;
};

struct AccountRun {
    int count = 0;
    const char* const* uids = nullptr;
    const int32_t* sizes = nullptr;
    std::vector<int> state;
    std::vector<int> kept;
    std::vector<HValue> keptValues;
    std::vector<int> old;
    std::vector<std::string> stagingNames;
    // The account keeps its mails on the server for a span of days.
    bool spanCheck = false;
};

// The mail error number of a client error: the code RaiseMailError throws.
int MailErrorOf(int code)
{
    try {
        RaiseMailError(code, MailNetError::ReceiveFailed);
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return MailNetError::ReceiveFailed;
}

// The receive bounds, keys of section "Server" of "lr.ini" (README:
// receiving): every wait on a server and every buffer of a connection is
// bounded.
struct ReceiveSettings {
    CConnectionLimits limits;
    int32_t accountSeconds = 180;
};

ReceiveSettings LoadReceiveSettings()
{
    ReceiveSettings settings;
    const HRunSettings& run = GetRunSettings();
    auto number = [&run](const char* key, int64_t fallback) {
        HValue value;
        if (!run.LookupServerKey(key, value))
            return fallback;
        const long long parsed = atoll(value.GetText().GetText());
        return parsed > 0 ? static_cast<int64_t>(parsed) : fallback;
    };
    auto clamp = [](int64_t value, int64_t most) { return static_cast<uint32_t>(value < most ? value : most); };
    settings.limits.commandMs = clamp(number("receivecommandtimeout", 60) * 1000, 86400000);
    settings.limits.messageFloorMs = clamp(number("receivemessagetimeout", 60) * 1000, 86400000);
    settings.limits.minimumRate = clamp(number("receiveminimumrate", 16384), 0x7FFFFFFF);
    settings.accountSeconds = static_cast<int32_t>(clamp(number("receiveaccounttimeout", 180), 86400));
    settings.limits.maxMessage = clamp(number("receivemaxmessagesize", 100) * 1048576, 0x7FFFFFFF - 1048576);
    settings.limits.logFileBytes = clamp(number("receivelogsize", 20) * 1048576, 0x7FFFFFFF);
    return settings;
}

// The bounds of one account's connection: the largest message is the
// server's receive limit where it has one.
CConnectionLimits AccountLimits(const ReceiveSettings& settings, const HLRMailServerItem& server, int64_t deadline)
{
    CConnectionLimits limits = settings.limits;
    if (server.receiveLimit > 0 && static_cast<uint32_t>(server.receiveLimit) < limits.maxMessage)
        limits.maxMessage = static_cast<uint32_t>(server.receiveLimit);
    limits.maxBuffer = limits.maxMessage + 1048576;
    limits.accountDeadline = deadline;
    return limits;
}

void ReportAccountError(HLRSystem& system, CRecvMail& client, uint32_t aid, HLRAccountItem& account, HString* errors,
                        ProgressFile& progress, int errorCode = -1)
{
    const int code = errorCode >= 0 ? errorCode : client.GetErrorCode();
    HString line;
    line.Format("%s:%s(Error:%d)", "Account", account.account.GetText(), code);
    progress.Line(line.GetText());
    const HString reason = OneLine(client.GetGiveUpReason());
    if (!reason.IsEmpty())
        progress.Line(reason.GetText());
    const char* reply = client.GetReplyString();
    if (reply != nullptr && *reply != '\0') {
        const HString shown = OneLine(reply);
        progress.Line(shown.GetText());
        SetReplyString(system, shown.GetText());
    }
    if (client.GetSSLErrorCode() != 0)
        SetSSLDetail(system, client.GetSSLErrorCode(), client.GetSSLErrorText(), client.GetSSLProtocol(),
                     client.GetSSLCipher());
    if (errors != nullptr) {
        if (errors->GetLength() > 0)
            *errors += "\n";
        HString text;
        text.Format("Error(%d) ID:%u ACID:%u Code:%d", MailErrorOf(code), aid, account.acid, code);
        if (!reason.IsEmpty()) {
            text += " (";
            text += reason;
            text += ")";
        }
        *errors += text;
    }
}

void SetReceiveLeftover(uint32_t aid, bool flag)
{
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetMailIndexTop(true);
    if (flag)
        top->SetPropertyInt(MailLogicProp::ReceiveLeftover, 1);
    else
        top->RemoveProperty(MailLogicProp::ReceiveLeftover);
}

void StampReceivedTime(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    mailApp.GetMailIndexTop(true)->SetPropertyTimeStamp(MailLogicProp::ReceivedTime, system.GetRequestTime());
}
void StampNewMailReceivedTime(HLRSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid, system);
    mailApp.GetWorkIndexTop(true)->SetPropertyTimeStamp(MailLogicProp::NewMailReceivedTime, system.GetRequestTime());
}

void LoadKnownUIDs(HLRSystem& system, uint32_t aid, uint32_t acid, HHashMapStringToValue& map)
{
    HMailApplication mailApp(aid, system);
    map.RemoveAll();
    HVector* uids = ToVector(mailApp.GetAccountReceivedUIDs(acid, false));
    HVector* stamps = ToVector(mailApp.GetAccountReceivedTimeStamps(acid, false));
    if (uids == nullptr)
        return;
    const int n = uids->GetCount();
    const bool paired = stamps != nullptr && stamps->GetCount() == n;
    for (int i = 0; i < n; ++i) {
        HValue value;
        if (paired)
            value = stamps->GetAt(i);
        else
            value.SetTimeStamp(system.GetRequestTime());
        map.SetAt(uids->GetAt(i).GetText().GetText(), value);
    }
}

void LoadAllKnownUIDs(HLRSystem& system, uint32_t aid, HItems<HLRAccountItem>& accounts)
{
    for (HPosition pos = accounts.GetHeadPosition(); pos != nullptr;) {
        HLRAccountItem* account = accounts.GetNext(pos);
        LoadKnownUIDs(system, aid, account->acid, account->uniqueIds);
    }
}

void SaveKnownUIDs(HLRSystem& system, uint32_t aid, uint32_t acid, const char* const* uids,
                   const std::vector<int>& kept, const std::vector<HValue>& values)
{
    HMailApplication mailApp(aid, system);
    HVector* uidList = ToVector(mailApp.GetAccountReceivedUIDs(acid, true));
    HVector* stampList = ToVector(mailApp.GetAccountReceivedTimeStamps(acid, true));
    uidList->RemoveAll();
    stampList->RemoveAll();
    if (uids == nullptr)
        return;
    for (size_t k = 0; k < kept.size(); ++k) {
        const char* uid = uids[kept[k]];
        if (uid == nullptr || *uid == '\0')
            continue;
        uidList->Add(HValue(uid));
        HValue value = values[k];
        if (value.IsEmpty())
            value.SetTimeStamp(system.GetRequestTime());
        stampList->Add(value);
    }
}

// Appends the received UIDs of a batch to the account's stored lists and
// commits them at once, so that the messages count as received before
// anything may delete them.
void CommitReceivedUIDs(HLRSystem& system, uint32_t aid, uint32_t acid, const std::vector<std::string>& uids)
{
    HMailApplication mailApp(aid, system);
    HValue stamp;
    stamp.SetTimeStamp(system.GetRequestTime());
    HVector* known = ToVector(mailApp.GetAccountReceivedUIDs(acid, true));
    HVector* stamps = ToVector(mailApp.GetAccountReceivedTimeStamps(acid, true));
    for (const std::string& uid : uids) {
        known->Add(HValue(uid.c_str()));
        stamps->Add(stamp);
    }
    CommitAndCloseAllDatabases(system);
}

bool StoredUIDKnown(uint32_t aid, uint32_t acid, const std::string& uid)
{
    HMailApplication mailApp(aid);
    HVector* uids = ToVector(mailApp.GetAccountReceivedUIDs(acid, false));
    if (uids == nullptr)
        return false;
    for (int i = 0; i < uids->GetCount(); ++i)
        if (strcmp(uids->GetAt(i).GetText().GetText(), uid.c_str()) == 0)
            return true;
    return false;
}

// An IMAP mailbox whose UIDVALIDITY changed numbers other messages with the
// old UIDs: the known UIDs then count as none.
void CheckUidValidity(HLRSystem& system, uint32_t aid, HLRAccountItem& account, uint32_t validity)
{
    HMailApplication mailApp(aid, system);
    if (validity == 0)
        return;
    HObject* index = mailApp.GetMailAccountIndex(account.acid, true);
    const uint32_t stored = index->GetProperty(MailLogicProp::UidValidity).GetDWord();
    if (stored == validity)
        return;
    if (stored != 0) {
        account.uniqueIds.RemoveAll();
        ToVector(mailApp.GetAccountReceivedUIDs(account.acid, true))->RemoveAll();
        ToVector(mailApp.GetAccountReceivedTimeStamps(account.acid, true))->RemoveAll();
    }
    index->SetPropertyInt(MailLogicProp::UidValidity, static_cast<int32_t>(validity));
    CommitAndCloseAllDatabases(system);
}

std::string HexOf(const char* text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        out += digits[*p >> 4];
        out += digits[*p & 15];
    }
    return out;
}

bool UnHex(const std::string& hex, std::string& out)
{
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// "<acid>-<i>", or "<acid>-<i>-<k>" with the smallest free k when a file an
// earlier run could not read holds the name; taken(name) tells whether a
// file holds a name.
template <class Taken>
std::string FreeStagingName(int acid, int i, Taken taken)
{
    HString name;
    name.Format("%d-%d", acid, i);
    if (!taken(name))
        return name.GetText();
    for (int k = 1;; ++k) {
        name.Format("%d-%d-%d", acid, i, k);
        if (!taken(name))
            return name.GetText();
    }
}

std::string FreeStagingName(const char* staging, int acid, int i)
{
    return FreeStagingName(acid, i, [&](const HString& name) {
        HString path;
        path.Format("%s/%s", staging, name.GetText());
        return IsFile(path.GetText());
    });
}

// The names files hold in the staging folder, listed once instead of asked
// name by name: while the run holds its lock, only the run adds files to
// the folder, and it adds the names it hands out. A folder that cannot be
// listed is asked name by name.
class StagingFiles {
public:
    explicit StagingFiles(const char* staging) : m_staging(staging)
    {
        std::error_code error;
        std::filesystem::directory_iterator it(staging, error);
        m_listed = !error;
        for (; m_listed && it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (error) {
                m_listed = false;
                break;
            }
            // As IsFile: anything but a directory, links followed.
            std::error_code kind;
            if (it->exists(kind) && !it->is_directory(kind))
                m_names.insert(it->path().filename().string());
        }
    }
    std::string FreeName(int acid, int i)
    {
        std::string name = FreeStagingName(acid, i, [&](const HString& candidate) {
            if (m_listed)
                return m_names.count(candidate.GetText()) != 0;
            HString path;
            path.Format("%s/%s", m_staging.GetText(), candidate.GetText());
            return IsFile(path.GetText());
        });
        m_names.insert(name);
        return name;
    }

private:
    HString m_staging;
    bool m_listed = false;
    std::unordered_set<std::string> m_names;
};

// What a killed run left in the download folder: finished downloads whose
// UID was committed go into the staging folder (the message counts as
// received and may have been deleted); everything else goes.
void RecoverDownloads(HLRSystem& system, uint32_t aid, const char* staging)
{
    HString folder;
    folder.Format("%s/%s", staging, kDownloadFolder);
    std::error_code error;
    if (!std::filesystem::is_directory(folder.GetText(), error)) {
        CreateDirectories(folder.GetText(), false);
        return;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.GetText(), error))
        names.push_back(entry.path().filename().string());
    for (const std::string& name : names) {
        HString path;
        path.Format("%s/%s", folder.GetText(), name.c_str());
        // "<acid>-<i>.<hex uid>.done"
        const size_t dot = name.find('.');
        const size_t done = name.rfind(".done");
        std::string uid;
        int acid = 0;
        int i = 0;
        if (dot != std::string::npos && done != std::string::npos && done > dot &&
            done + 5 == name.size() && sscanf(name.c_str(), "%d-%d", &acid, &i) == 2 &&
            UnHex(name.substr(dot + 1, done - dot - 1), uid) && !uid.empty() &&
            StoredUIDKnown(aid, static_cast<uint32_t>(acid), uid)) {
            HString target;
            target.Format("%s/%s", staging, FreeStagingName(staging, acid, i).c_str());
            if (RenameFile(path.GetText(), target.GetText()) == 0)
                continue;
        }
        TryRemoveFile(path.GetText());
    }
    GetMailDBGroup(system).CloseAll();
}

// Downloads message i into the download folder; its path. The file is
// synced unless syncLater: then the caller syncs the folder's file system
// once for all its downloads before anything relies on them.
// runLocked: the folder is the run's own, which no other process touches
// while the run holds its lock, so the new file records no share mode.
bool DownloadMessage(CRecvMail& client, int i, const char* folder, const char* name, HString& path, unsigned& size,
                     bool runLocked, bool syncLater = false)
{
    size = 0;
    path = folder;
    path += "/";
    path += name;
    HFile file;
    if (!file.Open(path.GetText(),
                   kFileCreate | kFileReadWrite | kFileBinary | kFileShareDenyAll | (runLocked ? kFilePrivate : 0u)))
        throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
    if (!client.Retrieve(i, &file)) {
        file.Close();
        TryRemoveFile(path.GetText());
        return false;
    }
    size = static_cast<unsigned>(file.GetPosition());
    if (!syncLater)
        file.Flush();
    file.Close();
    return true;
}

}  // namespace

std::unique_ptr<CRecvMail> MakeReceiveClient(const HLRAccountItem& account)
{
    HLRMailServerItem empty;
    const HLRMailServerItem& server = account.server != nullptr ? *account.server : empty;
    uint32_t address = 0;
    CheckReceiveServerHost(server.receiveHost.GetText(), server.receivePort, &address);
    auto client = std::make_unique<CRecvMail>(
        server.receiveHost.GetText(), account.account.GetText(), account.password.GetText(), server.receiveEncryption,
        server.receivePort, server.apop != 0, server.imap != 0 ? CRecvMail::kProtocolImap : CRecvMail::kProtocolPop3);
    if (address != 0)
        client->SetConnectAddress(address);
    return client;
}

bool LastReceiveRunFoundBusy() { return g_foundBusy; }

bool OpenReceiveProgressFile(uint32_t aid, HStdioFile& file)
{
    HMailApplication mailApp(aid);
    HString fileDir;
    mailApp.MakeMailFileDir(fileDir);
    HString path;
    path.Format("%s/%s", fileDir.GetText(), "Receive");
    return file.Open(path.GetText(), kFileCreate | kFileReadWrite | kFileText | kFileShareDenyAll);
}

bool HMailReceiveLogic::ReceiveMailFile(CRecvMail& client, int i, const char* fileName, unsigned& size)
{
    HString folder;
    GetDirectoryName(HString(fileName), folder);
    folder += "/";
    folder += kDownloadFolder;
    CreateDirectories(folder.GetText(), false);
    HString name;
    ExtractFileName(fileName, name);
    HString temp;
    if (!DownloadMessage(client, i, folder.GetText(), name.GetText(), temp, size, false))
        return false;
    if (RenameFile(temp.GetText(), fileName) != 0) {
        TryRemoveFile(temp.GetText());
        size = 0;
        return false;
    }
    return true;
}

namespace {

// One receiving run of an application, step by step: Begin (the run's lock,
// the recovery of a run killed half-way, the accounts), CommitLeftovers
// (staged mails of an earlier run), ReceiveAccount for each account
// (connect, list, download, delete on the server, file the batch) and End
// (the run's stamps, notices and errors).
class ReceiveRun {
public:
    ReceiveRun(HLRSystem& system, uint32_t aid, HString* errors) : m_system(system), m_aid(aid), m_errors(errors) {}

    // False while another process runs the receiving of the application.
    bool Begin();
    // True when staged files remain after this batch: the run ends there.
    bool CommitLeftovers();
    void ReceiveAccounts();
    // True while mail remains on the servers.
    bool End();

private:
    // Journal, commit, moves of the raw files, trash of the set-aside mails;
    // autoSteps: the batch came from the servers (not left over from an
    // earlier run), so its mails may be answered automatically.
    void FinishBatch(bool autoSteps);
    void ReceiveAccount(HLRAccountItem& account);
    // The messages of the account this run takes, downloaded and staged;
    // false when the account gave up (the rest stays on the server).
    bool DownloadMessages(CRecvMail& client, HLRAccountItem& account, HLRMailServerItem& server, AccountRun& run,
                          HItems<HLRErrorMailData>& errorMails, int share, int64_t accountEnd);
    // What the account's settings say goes from the server: every kept
    // message, or those past the keeping span.
    void DeleteFromServer(CRecvMail& client, HLRAccountItem& account, AccountRun& run, bool gaveUp);
    // The staged files of the account as mails of the application.
    void FileAccountMails(HLRAccountItem& account, AccountRun& run, HItems<HLRErrorMailData>& errorMails);
    void Line(const char* text) { m_progress.Line(text); }

    HLRSystem& m_system;
    const uint32_t m_aid;
    HString* const m_errors;
    HString m_staging;
    HString m_downloads;
    ProgressFile m_progress;
    HItems<HLRAccountItem> m_accounts;
    HItems<HLRMailServerItem> m_servers;
    HLRViewIndex m_index;
    HLRNotifyItems m_notifyItems;
    HLRSetAsideList m_setAside;
    ReceiveSettings m_settings;
    HLRErrorMailKeys m_errorKeys;
    int m_accountsLeft = 0;
    uint32_t m_bytes = 0;
    int m_received = 0;
    bool m_left = false;
    // What a batch's commit stored of the end's stamps: "ReceiveLeftover"
    // (-1 while none did) and "NewMailReceivedTime".
    int m_leftStored = -1;
    bool m_newMailStamped = false;
    int m_lastError = 0;
};

bool ReceiveRun::Begin()
{
    HString fileDir;
    HMailApplication(m_aid, m_system).MakeMailFileDir(fileDir);
    HMailApplication(m_aid, m_system).MakeMailStagingDir(m_staging);
    g_foundBusy = !m_progress.Open(m_aid);
    if (g_foundBusy)
        return false;
    HLRSystem& system = m_system;
    // A file the caller opened for reading would stay read-only for the
    // run's writes: the run starts with nothing open.
    CommitAndCloseDatabases(m_system);
    {
        HObject* user = system.IsLoggedIn() ? system.GetCurrentUser() : nullptr;
        HString line;
        if (user != nullptr)
            line.Format("%s:%s", "User", user->GetProperty(MailLogicProp::Name).GetText().GetText());
        Line(line.GetText());
    }
    // What a run killed half-way left: moves of a committed batch, then
    // downloads.
    ReplayReceiveJournal(m_system, m_aid, m_staging.GetText());
    RecoverDownloads(m_system, m_aid, m_staging.GetText());
    FinishMailChanges(m_system, m_aid);
    // What the run loads at its start it reads under one lock per file,
    // not one per record; nothing waits in between.
    HSQLiteDatabase::ReadHoldScope hold;
    HMailApplication(m_aid, m_system).LoadReceiveAccounts(m_accounts, m_servers);
    return true;
}

void ReceiveRun::FinishBatch(bool autoSteps)
{
    std::vector<uint32_t> partialSets;
    CollectCompletePartialSets(m_system, m_aid, partialSets, true);
    // The batch's files are in the staging folder or, downloaded in this
    // run, in its download folder.
    WriteReceiveJournal(m_aid, m_index, m_staging.GetText());
    platform::FaultPoint("receive.journal");
    CommitAndCloseDatabases(m_system);
    platform::FaultPoint("receive.commit");
    // A batch from the servers is the run's own downloads, made private.
    if (!MoveStagedMailFiles(m_system, m_aid, m_staging.GetText(), m_index, autoSteps)) {
        m_progress.Close();
        throw HLRException(LrError::ReceivedFilesNotMoved, __FILE__, __LINE__);
    }
    platform::FaultPoint("receive.moved");
    RemoveReceiveJournal(m_aid);
    platform::FaultPoint("receive.journal-dropped");
    // Mails the sort filters set aside go to the trash now that they are
    // committed.
    if (!m_setAside.empty())
        RemoveSelectedMail(m_system, m_aid, m_setAside, true, true, nullptr);
    m_setAside.clear();
    if (autoSteps)
        RunAutoStepsAfterReceive(m_system, m_aid, m_index);
    m_index.RemoveAll();
    // Split mails completed by this batch: their fragment files are in
    // place now.
    FileCompletePartialSets(m_system, m_aid, partialSets, m_notifyItems, m_setAside);
}

bool ReceiveRun::CommitLeftovers()
{
    bool listed = false;
    const std::vector<std::string> names = HMailReceiveLogic::ListReceivedFiles(m_staging.GetText(), listed);
    if (!listed) {
        m_progress.Close();
        throw HLRException(LrError::ImportFolderUnreadable, __FILE__, __LINE__);
    }
    // Nothing staged by an earlier run (the usual case): nothing to file,
    // and no file is opened for it.
    if (names.empty())
        return false;
    // Storing writes the application's files only: the system's file is
    // read, never locked for writing, so that the requests that read it
    // all the time do not wait for the filing.
    m_system.OpenSharedDatabasesInOrder();
    size_t next = 0;
    const long leftover = HMailReceiveLogic::CommitReceivedFiles(m_system, m_aid, m_staging.GetText(), names, next,
                                                                 m_index, m_notifyItems, m_setAside, false, 0, -1);
    if (m_index.GetCount() > 0)
        FinishBatch(false);
    else
        m_index.RemoveAll();
    if (leftover == 0)
        return false;
    SetReceiveLeftover(m_aid, true);
    CommitAndCloseDatabases(m_system);
    SendNotifyMails(m_system, m_aid, m_notifyItems);
    m_progress.Close();
    return true;
}

void ReceiveRun::ReceiveAccounts()
{
    {
        HSQLiteDatabase::ReadHoldScope hold;
        LoadAllKnownUIDs(m_system, m_aid, m_accounts);
        m_settings = LoadReceiveSettings();
        m_accountsLeft = static_cast<int>(m_accounts.GetCount());
        LoadErrorMailKeys(m_system, m_aid, m_errorKeys);
    }
    m_downloads.Format("%s/%s", m_staging.GetText(), kDownloadFolder);
    for (HPosition pos = m_accounts.GetHeadPosition(); pos != nullptr;)
        ReceiveAccount(*m_accounts.GetNext(pos));
}

void ReceiveRun::ReceiveAccount(HLRAccountItem& account)
{
    // The log setting is read while the files the run read before are
    // still open (none is opened again for it).
    HString logPath;
    const bool logging = GetReceiveLogPath(m_system, logPath, m_aid, true);
    CommitAndCloseAllDatabases(m_system);
    HLRMailServerItem empty;
    HLRMailServerItem& server = account.server != nullptr ? *account.server : empty;
    // A refused host ends the run (1124).
    const std::unique_ptr<CRecvMail> connection = MakeReceiveClient(account);
    CRecvMail& client = *connection;
    // The account's time runs from its connect: no server holds the run
    // longer, whatever it sends or withholds.
    const int64_t accountEnd = CConnectionLimits::Now() + static_cast<int64_t>(m_settings.accountSeconds) * 1000;
    client.SetLimits(AccountLimits(m_settings, server, accountEnd));
    client.SetTrustedCA(server.receiveCA.GetText());
    // The messages of a run are shared: each account may take its part of
    // what is left, the rest waits for the next run.
    const int share = std::max(1, (kMaxMessagesPerRun - m_received) / std::max(1, m_accountsLeft));
    --m_accountsLeft;
    if (!InitWinsock()) {
        m_progress.Close();
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    }
    // None of the files the host's checks may have opened stays open while
    // the server may keep the run waiting.
    CommitAndCloseAllDatabases(m_system);
    const int count = client.Open(logging ? logPath.GetText() : nullptr);
    if (client.GetErrorCode() != 0) {
        m_lastError = client.GetErrorCode();
        ReportAccountError(m_system, client, m_aid, account, m_errors, m_progress);
        return;
    }
    HString line;
    line.Format("%s:%s(%d)", "Account", account.account.GetText(), count);
    Line(line.GetText());
    if (count == 0) {
        client.Quit();
        StampReceivedTime(m_system, m_aid);
        CommitAndCloseDatabases(m_system);
        return;
    }
    AccountRun run;
    HItems<HLRErrorMailData> errorMails;
    run.count = count;
    run.uids = client.GetUIDList();
    if (run.uids == nullptr && account.leave != 0) {
        m_lastError = client.GetErrorCode();
        line.Format("%s:%s(UIDL Error:%d)", "Account", account.account.GetText(), client.GetErrorCode());
        Line(line.GetText());
        ReportAccountError(m_system, client, m_aid, account, m_errors, m_progress);
        return;
    }
    run.sizes = client.GetSizeList();
    if (run.sizes == nullptr) {
        m_lastError = client.GetErrorCode();
        line.Format("%s:%s(LIST Error:%d)", "Account", account.account.GetText(), client.GetErrorCode());
        Line(line.GetText());
        ReportAccountError(m_system, client, m_aid, account, m_errors, m_progress);
        return;
    }
    if (run.uids != nullptr)
        CheckUidValidity(m_system, m_aid, account, client.GetUidValidity());
    run.state.assign(static_cast<size_t>(count), 0);
    run.stagingNames.assign(static_cast<size_t>(count), std::string());
    run.spanCheck = account.leave != 0 && account.leaveSpan > 0;
    const int32_t limit = GetCurrentTimeStamp() - account.leaveSpan * 86400;
    if (run.uids != nullptr && account.uniqueIds.GetCount() > 0) {
        for (int i = 0; i < count; ++i) {
            const char* uid = run.uids[i];
            HValue value;
            if (uid == nullptr || !account.uniqueIds.Lookup(uid, value))
                continue;
            run.state[static_cast<size_t>(i)] = 2;
            run.kept.push_back(i);
            run.keptValues.push_back(value);
            if (run.spanCheck && (value.GetType() != HValue::kTimeStamp || value.GetTimeStampRef() < limit))
                run.old.push_back(i);
        }
    }
    const bool gaveUp = !DownloadMessages(client, account, server, run, errorMails, share, accountEnd);
    DeleteFromServer(client, account, run, gaveUp);
    client.Quit();
    Line("Finish");
    FileAccountMails(account, run, errorMails);
    client.Release();
}

bool ReceiveRun::DownloadMessages(CRecvMail& client, HLRAccountItem& account, HLRMailServerItem& server,
                                  AccountRun& run, HItems<HLRErrorMailData>& errorMails, int share,
                                  int64_t accountEnd)
{
    int accountReceived = 0;
    bool gaveUp = false;
    // Finished downloads with a UID wait as "<name>.<hex uid>.done" until
    // the batch's UIDs are committed in one go; a run that dies before
    // that commit drops them and fetches the messages again (nothing is
    // deleted before it), one that dies after it takes them. After that
    // commit this run files them where they are, from the download folder,
    // and moves each once, into the mail source folder; what a killed run
    // left there, the next run's recovery puts into the staging folder.
    std::vector<std::string> finishedUids;
    // Only a download without a UID takes a staging name.
    std::optional<StagingFiles> staged;
    const uint32_t max = static_cast<uint32_t>(server.receiveLimit);
    // The message the loop will most likely take after message i, so that
    // a server that allows it sends it while message i is stored; -1 when
    // the run's share ends with i. A wrong guess costs only time.
    auto likelyNext = [&](int i) {
        if (m_received + 1 >= kMaxMessagesPerRun || accountReceived + 1 >= share)
            return -1;
        for (int j = i + 1; j < run.count; ++j) {
            const uint32_t size = static_cast<uint32_t>(run.sizes[j]);
            if (size == 0 || run.state[static_cast<size_t>(j)] != 0)
                continue;
            const uint64_t both = static_cast<uint64_t>(m_bytes) + std::max(run.sizes[i], 0) + size;
            if (max != 0 && size != 0xFFFFFFFFu && both > max)
                return -1;
            return j;
        }
        return -1;
    };
    for (int i = 0; i < run.count; ++i) {
        const uint32_t size = static_cast<uint32_t>(run.sizes[i]);
        if (size == 0 || run.state[static_cast<size_t>(i)] != 0)
            continue;
        if (max != 0) {
            if (run.uids != nullptr && size != 0xFFFFFFFFu) {
                // Too large for this server: an error mail, kept on the
                // server.
                if (size > max) {
                    ReadErrorMailHeader(m_system, client, i, errorMails, kErrorMailTooLarge);
                    continue;
                }
                if (m_bytes + size > max) {
                    m_left = true;
                    continue;
                }
            }
            if (m_bytes > max) {
                m_left = true;
                break;
            }
        }
        if (m_received >= kMaxMessagesPerRun || accountReceived >= share) {
            m_left = true;
            break;
        }
        if (!(i == 0 && m_received == 0) && CConnectionLimits::Now() >= accountEnd) {
            m_left = true;
            break;
        }
        const char* uid = run.uids != nullptr ? run.uids[i] : nullptr;
        const bool withUid = uid != nullptr && *uid != '\0';
        // A download with a UID is written under its finished name at once:
        // until the batch's UIDs are committed, recovery drops every such
        // file, whole or not, and after that commit each one is whole.
        std::string plain = std::to_string(account.acid) + "-" + std::to_string(i);
        const HString name((withUid ? plain + "." + HexOf(uid) + ".done" : plain).c_str());
        HString temp;
        unsigned got = 0;
        client.PlanNextRetrieve(likelyNext(i));
        if (!DownloadMessage(client, i, m_downloads.GetText(), name.GetText(), temp, got, true, withUid)) {
            const int32_t why = client.GetGiveUpError();
            // A message over the bound is an error mail; a refusal of the
            // server too. A connection that was given up (time, drop) ends
            // the account: what it received so far is kept.
            if (why == 0 || why == CSocketIO::kErrorTooLarge)
                ReadErrorMailHeader(m_system, client, i, errorMails,
                                    why == CSocketIO::kErrorTooLarge ? kErrorMailTooLarge : kErrorMailFailed);
            if (*client.GetGiveUpReason() != '\0') {
                m_lastError = why != 0 ? why : CSocketIO::kErrorSocket;
                ReportAccountError(m_system, client, m_aid, account, m_errors, m_progress, m_lastError);
                gaveUp = true;
                m_left = true;
                break;
            }
            continue;
        }
        std::string stagingName;
        if (withUid) {
            platform::FaultPoint("receive.download");
            stagingName = std::string(kDownloadFolder) + "/" + name.GetText();
            finishedUids.emplace_back(uid);
        } else {
            if (!staged)
                staged.emplace(m_staging.GetText());
            stagingName = staged->FreeName(static_cast<int>(account.acid), i);
            HString target;
            target.Format("%s/%s", m_staging.GetText(), stagingName.c_str());
            if (RenameFile(temp.GetText(), target.GetText()) != 0)
                throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
            platform::FaultPoint("receive.staged");
        }
        run.stagingNames[static_cast<size_t>(i)] = stagingName;
        run.state[static_cast<size_t>(i)] = 1;
        run.kept.push_back(i);
        run.keptValues.emplace_back();
        m_bytes += got;
        ++m_received;
        ++accountReceived;
    }
    if (!finishedUids.empty()) {
        // The downloads with a UID become durable together, before the
        // commit after which recovery takes them as whole: one sync of the
        // file system instead of one per mail.
        if (SyncFolderFileSystem(m_downloads.GetText()) != 0 || platform::FaultStep("receive.sync"))
            throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
        platform::FaultPoint("receive.synced");
        CommitReceivedUIDs(m_system, m_aid, account.acid, finishedUids);
        platform::FaultPoint("receive.uid");
    }
    HString line;
    line.Format("%s:%d", "Received", accountReceived);
    Line(line.GetText());
    return !gaveUp;
}

void ReceiveRun::DeleteFromServer(CRecvMail& client, HLRAccountItem& account, AccountRun& run, bool gaveUp)
{
    const std::vector<int>* deletion = nullptr;
    if (account.leave == 0)
        deletion = &run.kept;
    else if (run.spanCheck)
        deletion = &run.old;
    if (deletion == nullptr || deletion->empty() || gaveUp)
        return;
    const int n = static_cast<int>(std::min<size_t>(deletion->size(), kMaxDeletesPerConnection));
    HString line;
    if (client.Delete(deletion->data(), n)) {
        line.Format("%s:%d", "Delete", n);
    } else {
        m_lastError = client.GetErrorCode() != 0 ? client.GetErrorCode() : 64;
        line.Format("%s:%d (Error)", "Delete", n);
    }
    Line(line.GetText());
    if (*client.GetGiveUpReason() != '\0')
        Line(client.GetGiveUpReason());
    platform::FaultPoint("receive.delete");
}

void ReceiveRun::FileAccountMails(HLRAccountItem& account, AccountRun& run, HItems<HLRErrorMailData>& errorMails)
{
    // The system's file only read, as for the leftovers.
    m_system.OpenSharedDatabasesInOrder();
    // The account's UID list as the server has it now goes with the batch's
    // commit: every UID of the batch is committed already, so a commit that
    // does not get through leaves a longer list, never a shorter one.
    if (!run.kept.empty())
        SaveKnownUIDs(m_system, m_aid, account.acid, run.uids, run.kept, run.keptValues);
    for (int i = 0; i < run.count; ++i) {
        if (run.state[static_cast<size_t>(i)] != 1)
            continue;
        const std::string& name = run.stagingNames[static_cast<size_t>(i)];
        HString path;
        path.Format("%s/%s", m_staging.GetText(), name.c_str());
        HFileStatus status;
        if (GetFileStatus(path.GetText(), status) != 0 || status.isDirectory)
            continue;
        if (status.size == 0) {
            TryRemoveFile(path.GetText());
            continue;
        }
        // The run made the file and holds its lock: the status just read
        // serves the filing too.
        HMailReceiveLogic::SetReceivedMailNamed(m_system, m_aid, m_staging.GetText(), name.c_str(),
                                                static_cast<int>(account.acid), m_index, &status);
    }
    LinkReceivedMailCustomers(m_aid, m_index);
    HMailReceiveLogic::SetReceivedMailData(m_system, m_aid, m_index, m_notifyItems, m_setAside, false, -1);
    if (run.uids != nullptr)
        RecordErrorMails(m_system, m_aid, account.acid, run.uids, run.sizes, errorMails, m_errorKeys);
    StampReceivedTime(m_system, m_aid);
    // The stamps of the run's end go with the batch's commit, as they stand
    // so far: the end writes only what a later account changed, and a run
    // that takes one account's mail commits its files once.
    if (m_received > 0 && !m_newMailStamped) {
        StampNewMailReceivedTime(m_system, m_aid);
        m_newMailStamped = true;
    }
    SetReceiveLeftover(m_aid, m_left);
    m_leftStored = m_left ? 1 : 0;
    FinishBatch(true);
}

bool ReceiveRun::End()
{
    PruneErrorMails(m_system, m_aid, m_errorKeys);
    if (m_leftStored != (m_left ? 1 : 0))
        SetReceiveLeftover(m_aid, m_left);
    if (m_received > 0 && !m_newMailStamped)
        StampNewMailReceivedTime(m_system, m_aid);
    CommitAndCloseDatabases(m_system);
    SendNotifyMails(m_system, m_aid, m_notifyItems);
    m_progress.Close();
    if (m_errors == nullptr) {
        if (m_lastError != 0)
            RaiseMailError(m_lastError, MailNetError::ReceiveFailed);
        if (!m_system.GetProperty(MailLogicProp::ErrorDetail).IsEmpty())
            throw HLRException(LrError::RoutineStepFailed, __FILE__, __LINE__);
    }
    return m_left;
}

}  // namespace

bool HMailReceiveLogic::ReceiveMail(HLRSystem& system, uint32_t aid, HString* errors)
{
    ReceiveRun run(system, aid, errors);
    if (!run.Begin())
        return false;
    if (run.CommitLeftovers())
        return true;
    run.ReceiveAccounts();
    return run.End();
}
