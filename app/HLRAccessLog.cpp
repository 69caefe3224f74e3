#include "app/HLRAccessLog.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HCharset.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HItems.h"
#include "core/HString.h"
#include "markup/HtmlEscape.h"
#include "platform/PlatformWait.h"
#include "script/ScriptNames.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

// File error cause of an open refused by another open's share mode.
constexpr int kSharingViolation = 11;
// The first try does not wait, so 100 tries sleep 99 times 10 ms, just under a second, before the
// line goes to an overflow file.
constexpr int kAccessLogTries = 100;
constexpr int kAccessLogWaitMs = 10;
constexpr int32_t kErrorLogLimit = 10485760;
constexpr int32_t kErrorLogKept = 10;
// Denying all sharing makes the open itself the lock between writers: a second open is refused
// until the first is closed.
constexpr uint32_t kExclusiveAppend =
    kFileReadWrite | kFileCreate | kFileNoTruncate | kFileShareDenyAll | kFileBinary;

// ---- the run's log settings -----------------------------------------------------

HLRLogManager* g_registered = nullptr;
std::unique_ptr<HLRLogManager> g_standIn;
const HSystem* g_standInOwner = nullptr;

// The seven switches by name (without regard to case); null for any other.
int32_t* FindSwitch(const char* name, int32_t* fields[7])
{
    // The order must match the fields arrays built in GetProperty and SetProperty, since the index
    // found here picks the slot. A null slot makes a known name look unknown, which is how
    // SetProperty refuses Mail and MailSetting.
    static const char* const kNames[7] = {"Login", "Export", "Send", "Customer", "Browse", "Mail", "MailSetting"};
    if (name == nullptr)
        return nullptr;
    for (int i = 0; i < 7; ++i) {
        if (strcasecmp(name, kNames[i]) == 0)
            return fields[i];
    }
    return nullptr;
}

// ---- access-log lines -----------------------------------------------------------

// One quoted CSV field: quotes doubled, line breaks turned into spaces; with
// defuse, a leading character that makes a spreadsheet evaluate the cell
// gets a "'" before it.
void AppendField(HString& line, const char* text, bool defuse)
{
    const char* p = text != nullptr ? text : "";
    line += "\"";
    if (defuse && IsCsvFormulaLead(p))
        line += "'";
    std::string field;
    // Doubling keeps the field closed: say "hi" is written as "say ""hi""". A CR LF pair becomes
    // two spaces, and a null text gives an empty quoted field.
    for (; *p != 0; ++p) {
        if (*p == '"')
            field += "\"\"";
        else if (*p == '\r' || *p == '\n')
            field += ' ';
        else
            field += *p;
    }
    line += field.c_str();
    line += "\"";
}

// The line converted into the encoding; the UTF-8 line when the converter
// does not open or gives nothing.
void EncodeLine(const HString& line, const char* encoding, HByteString& out)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding, &status);
    if (converter != nullptr && U_SUCCESS(status)) {
        HByteString converted;
        EncodeString(line, converter, converted, kEncodeSubstitute);
        ucnv_close(converter);
        // An empty result falls through to the UTF-8 copy below, so a failed conversion still
        // leaves a line in the log. The converter is closed before this test, so both ways out
        // release it.
        if (converted.GetLength() > 0) {
            out = converted;
            return;
        }
    } else if (converter != nullptr) {
        ucnv_close(converter);
    }
    out = HByteString(line.GetText(), line.GetLength());
}

void AppendToOpenFile(HFile& file, const HByteString& bytes)
{
    // The file was opened without truncating, so the seek is what turns the write into an append.
    // Closing gives up the exclusive hold; a file left open would keep the other writers waiting.
    file.SeekToEnd();
    file.Write(bytes.GetText(), bytes.GetLength());
    file.Flush();
    file.Close();
}

void LocalNow(HDateTime& out) { out.SetTimeStamp(GetCurrentTimeStamp()); }

// The part of path after its last separator.
const char* NamePart(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != 0; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}

bool IsDigits(const char* begin, const char* end)
{
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

}  // namespace

// ---- HLRLogManager ------------------------------------------------------------------

void HLRLogManager::Load()
{
    if (m_loaded != 0)
        return;
    // Missing settings record nothing; they are not created by reading.
    if (HObject* stored = GetSystemRoot()->GetObject("Log")) {
        m_login = stored->GetProperty(AppProp::Login).GetInt();
        m_export = stored->GetProperty(AppProp::Export).GetInt();
        m_send = stored->GetProperty(AppProp::Send).GetInt();
        m_customer = stored->GetProperty(AppProp::Customer).GetInt();
        m_browse = stored->GetProperty(AppProp::Browse).GetInt();
        m_mail = stored->GetProperty(AppProp::Mail).GetInt();
        m_mailSetting = stored->GetProperty(AppProp::MailSetting).GetInt();
        m_encoding = stored->GetProperty(AppProp::Encoding).GetText();
    }
    // Set also when "Log" is missing, so the lookup is not repeated; if a read above throws, it
    // stays 0 and the next call tries again.
    m_loaded = 1;
}

const HValue& HLRLogManager::GetProperty(const char* name)
{
    Load();
    int32_t* fields[7] = {&m_login, &m_export, &m_send, &m_customer, &m_browse, &m_mail, &m_mailSetting};
    if (int32_t* field = FindSwitch(name, fields))
        return *field != 0 ? GetScriptTrueValue() : HValue::GetEmptyValue();
    if (name != nullptr && strcasecmp(name, "Encoding") == 0) {
        // The reference returned points into this object and is overwritten by the next read of
        // Encoding, so a caller that keeps the text has to copy it, as WriteAccessLog does.
        m_result.SetText(m_encoding.GetText(), m_encoding.GetLength());
        return m_result;
    }
    return HValue::GetEmptyValue();
}

int HLRLogManager::SetProperty(const char* name, const HValue& value)
{
    // Loading first matters: otherwise the first later read would load the stored values over the
    // one set here.
    Load();
    // Only the switches pages may try out; mail handling and mail settings
    // are recorded as stored.
    int32_t* fields[7] = {&m_login, &m_export, &m_send, &m_customer, &m_browse, nullptr, nullptr};
    if (int32_t* field = FindSwitch(name, fields)) {
        *field = value.GetInt();
        return 1;
    }
    if (name != nullptr && strcasecmp(name, "Encoding") == 0) {
        m_encoding = value.GetText();
        return 1;
    }
    return 0;
}

HLRLogManager& GetLogConfig()
{
    if (g_registered != nullptr)
        return *g_registered;
    const HSystem* system = FindSystem();
    if (g_standIn == nullptr || g_standInOwner != system) {
        g_standIn = std::make_unique<HLRLogManager>();
        g_standInOwner = system;
    }
    return *g_standIn;
}

void SetLogConfig(HLRLogManager* manager) { g_registered = manager; }

void ResetLogConfig()
{
    g_standIn.reset();
    g_standInOwner = nullptr;
}

// ---- access log -------------------------------------------------------------------------

void WriteAccessLog(int32_t workspace, const char* category, const char* operation, const char* detail)
{
    if (GetSystem().IsCloudServer())
        return;
    HLRLogManager& config = GetLogConfig();
    const HValue& on = config.GetProperty(category);
    if (on.IsEmpty() || on.GetInt() == 0)
        return;
    const HValue& encoding = config.GetProperty(AppProp::Encoding);
    HString name;
    if (!encoding.IsEmpty())
        name = encoding.GetText();
    AppendAccessLog(name.GetLength() > 0 ? name.GetText() : nullptr, workspace, operation, detail);
}

void GetAccessLogDir(int32_t workspace, HString& out)
{
    const HString& userDir = GetUserDataDirectory();
    // Without a user data directory the folder would land in the current
    // directory of the process.
    if (userDir.GetLength() == 0)
        throw HLRException(LrError::AccessLogUnavailable, __FILE__, __LINE__);
    // No separator is put after the user data directory, so its text must end in one: "/data/"
    // with workspace 7 gives "/data/lr/file/logs/7", and workspace 0 uses "/data/lr/file/logs"
    // itself.
    out.Format("%s%s/%s", userDir.GetText(), "lr/file", "logs");
    if (workspace != 0) {
        HString sub;
        sub.Format("%s/%d", out.GetText(), workspace);
        out = sub;
    }
    if (!IsDirectory(out.GetText()) && !CreateDirectories(out.GetText(), true))
        throw HLRException(LrError::AccessLogUnavailable, __FILE__, __LINE__);
}

void AppendAccessLog(const char* encoding, int32_t workspace, const char* operation, const char* detail)
{
    HString folder;
    GetAccessLogDir(workspace, folder);

    HDateTime stamp;
    // The line and the file name both come from this one stamp, so an entry lands in the file of
    // its own day even when writing is delayed past midnight.
    stamp.SetTimeStamp(GetSystem().GetRequestTime());
    const HDate& d = stamp.date;
    const HTime& t = stamp.time;

    HString address;
    GetEnvUTF8("REMOTE_ADDR", &address);
    HObject* user = GetLoginUser();
    HString userName;
    if (user != nullptr)
        userName = user->GetProperty(AppProp::Name).GetText();

    HString line;
    line.Format("\"%d/%02d/%02d\",\"%02d:%02d:%02d\",", d.year, d.month, d.day, t.hour, t.minute, t.second);
    AppendField(line, address.GetText(), false);
    line += ",";
    AppendField(line, userName.GetText(), true);
    line += ",";
    AppendField(line, operation, true);
    line += ",";
    AppendField(line, detail, true);
    // The files are for people on the original host: CR LF line ends.
    line += "\r\n";

    HByteString bytes;
    EncodeLine(line, encoding != nullptr && *encoding != 0 ? encoding : "Shift_JIS", bytes);

    HString path;
    path.Format("%s/%s%d%02d%02d.csv", folder.GetText(), "log", d.year, d.month, d.day);
    HFile file;
    for (int attempt = 0; attempt < kAccessLogTries; ++attempt) {
        if (attempt > 0)
            platform::Sleep(kAccessLogWaitMs);
        HFileException error(0);
        if (file.Open(path.GetText(), kExclusiveAppend, &error)) {
            AppendToOpenFile(file, bytes);
            return;
        }
        // Waiting helps against another writer's lock alone; any other cause ends the call at
        // once.
        if (error.GetCause() != kSharingViolation)
            throw HLRException(LrError::AccessLogUnavailable, __FILE__, __LINE__);
    }

    // Another writer kept the file of the day throughout: this user's own
    // overflow file keeps the line.
    const uint32_t uid = user != nullptr ? user->GetOID() : 0;
    HString overflow;
    // Takes the first number whose name is free: with -5-1 and -5-2 present for user 5, the line
    // goes to -5-3. Without a login the user part is 0.
    for (int k = 1;; ++k) {
        overflow.Format("%s/%s%d%02d%02d-%d-%d.csv", folder.GetText(), "logex", d.year, d.month, d.day,
                        static_cast<int32_t>(uid), k);
        if (!IsFile(overflow.GetText()) && !IsDirectory(overflow.GetText()))
            break;
    }
    if (!file.Open(overflow.GetText(), kExclusiveAppend))
        throw HServerException(ServerError::FileBusy, __FILE__, __LINE__);
    AppendToOpenFile(file, bytes);
}

// ---- error log ---------------------------------------------------------------------------

bool RotateLogFile(HFile& file, int32_t limit, int32_t kept)
{
    if (!file.IsOpen())
        return false;
    if (limit <= 0 || file.GetLength() < limit)
        return true;

    const HString& path = file.GetFilePath();
    const char* full = path.GetText();
    const char* name = NamePart(full);
    // Searching the name instead of the whole path keeps a dot in a folder from being taken for
    // the extension. "/data/errorlog.txt" splits into "/data/errorlog", "errorlog" and ".txt".
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr)
        return false;
    const std::string basePath(full, dot);
    const std::string baseName(name, dot);
    const std::string extension(dot);

    file.Flush();
    HDateTime now;
    LocalNow(now);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%4d%02d%02d%02d%02d%02d", now.date.year, now.date.month, now.date.day,
                  now.time.hour, now.time.minute, now.time.second);
    const std::string copy = basePath + stamp + extension;
    // An existing copy of the same second is kept rather than overwritten;
    // the log then rotates at a later line.
    if (!CopyOpenFileTo(file, copy.c_str(), true))
        return false;
    // Emptied after the copy has succeeded, so a failed copy loses no entry. The exclusive handle
    // WriteErrorLog passes in keeps other writers from adding a line between copying and emptying.
    file.SetLength(0);
    file.Flush();

    const std::string pattern = basePath + "_*" + extension;
    StringList listed;
    ListDirectory(pattern.c_str(), listed, kWalkFile);
    std::vector<std::string> copies;
    HPosition pos = listed.GetHeadPosition();
    while (pos != nullptr) {
        const HString* entry = listed.GetNext(pos);
        const std::string full(entry->GetText());
        const std::string entryName(NamePart(entry->GetText()));
        // The pattern also matches names such as errorlog_old.txt, which must not be deleted. The
        // 19 is "_", 14 stamp digits and a four-character extension: for errorlog.txt a copy has 8
        // + 19 = 27 characters.
        if (entryName.size() != baseName.size() + 19 || entryName.compare(0, baseName.size(), baseName) != 0 ||
            entryName[baseName.size()] != '_')
            continue;
        const size_t lastDot = entryName.rfind('.');
        if (lastDot == std::string::npos || lastDot <= baseName.size())
            continue;
        if (!IsDigits(entryName.c_str() + baseName.size() + 1, entryName.c_str() + lastDot))
            continue;
        copies.push_back(full);
    }
    // The names share a prefix and have stamps of fixed width, so text order is time order, oldest
    // first.
    std::sort(copies.begin(), copies.end());
    // kept counts the live file too. With kept 10 and 12 copies, keep is 9 and the indexes 0 to 2
    // are removed; with kept 1 or less even the new copy goes. Adding keep to i avoids subtracting
    // below zero in an unsigned type when there are fewer copies.
    const size_t keep = kept > 1 ? static_cast<size_t>(kept - 1) : 0;
    for (size_t i = 0; i + keep < copies.size(); ++i)
        RemoveFile(copies[i].c_str());
    return true;
}

bool WriteErrorLog(const char* text)
{
    try {
        const HString& userDir = GetUserDataDirectory();
        if (userDir.GetLength() == 0 || text == nullptr || *text == 0)
            return false;
        HString path;
        path.Format("%s%s", userDir.GetText(), "errorlog.txt");
        HFile file;
        // One try without waiting: while another writer holds the file the entry is dropped and
        // the caller gets false.
        if (!file.Open(path.GetText(), kExclusiveAppend))
            return false;
        // The result is not used: when rotation fails, the entry is still appended and the file
        // grows past the limit.
        RotateLogFile(file, kErrorLogLimit, kErrorLogKept);

        // One line per failure: a line break in the text must not start a
        // line of its own that looks like another entry.
        std::string flat(text);
        std::replace(flat.begin(), flat.end(), '\r', ' ');
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        HDateTime now;
        LocalNow(now);
        HString line;
        line.Format("%d/%d/%d %d:%02d %s\r\n", now.date.year, now.date.month, now.date.day, now.time.hour,
                    now.time.minute, flat.c_str());
        file.SeekToEnd();
        file.Write(line.GetText(), line.GetLength());
        file.Flush();
        file.Close();
        return true;
    } catch (...) {
        // Writing the log of a failure must never raise a second one.
        return false;
    }
}
