// The system information report for support staff: a check of every
// database file of the data directory, then the operating system, web
// server, versions, the groupware link and the figures of every workspace.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "core/FileSystem.h"
#include "app/PropertyNames.h"
#include "core/BuildVersion.h"
#include "core/HStdioFile.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabaseLoader.h"
#include "objdb/HIterator.h"
#include "platform/PlatformStdout.h"
#include "system/SystemDirectories.h"

#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "app/TemplateDatabase.h"

namespace {

bool IsBatchRun()
{
    HSystem* system = FindSystem();
    return system != nullptr && system->GetRequest().batch;
}

void Line(HStdioFile* output, const char* text) { WriteMessage(output, text, true); }

void LineF(HStdioFile* output, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LineF(HStdioFile* output, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Line(output, buffer);
}

// Keeps the kind of the loader's last event among those that tell how a
// check ended.
class LastEventHandler : public HDatabaseLoaderEventHandler {
public:
    int32_t OnEvent(HDatabaseLoader*, int32_t event, HDatabase*, uint32_t, const LoaderEventData&) override
    {
        switch (event) {
        case 3: case 5: case 7: case 11: case 12: case 14:
            last = event;
            break;
        default:
            break;
        }
        return 0;
    }
    int32_t last = 0;
};

// The file's birth time where the file system keeps one, else its last
// change of contents.
time_t CreationTime(const char* path, const struct stat& status)
{
#ifdef STATX_BTIME
    struct statx extended;
    if (statx(AT_FDCWD, path, 0, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME) != 0)
        return static_cast<time_t>(extended.stx_btime.tv_sec);
#endif
    return status.st_mtime;
}

HString ReplaceDotSegments(const HString& path)
{
    std::string text(path.GetText());
    for (size_t at; (at = text.find("/./")) != std::string::npos;)
        text.erase(at + 1, 2);
    return HString(text.c_str());
}

int Count(HObject* object)
{
    HCollection* collection = ToCollection(object);
    return collection != nullptr ? collection->GetCount() : 0;
}

std::vector<HObject*> Members(HObject* object) { return GetCollectionMembers(object); }

// One group of figure lines: a failure ends the group, and the report goes
// on with the next one.
template <class Fill>
void GroupLines(HStdioFile* output, Fill fill)
{
    std::vector<HString> lines;
    try {
        fill(lines);
    } catch (...) {
    }
    for (const HString& line : lines)
        Line(output, line.GetText());
}

template <class Store>
void Group(HStdioFile* output, Store* store, void (Store::*append)(uint32_t, std::vector<HString>&), uint32_t id)
{
    GroupLines(output, [&](std::vector<HString>& lines) {
        if (store != nullptr)
            (store->*append)(id, lines);
    });
}

// A group whose store reads through the system object of the run.
template <class Store>
void Group(HStdioFile* output, Store* store, void (Store::*append)(HLRSystem&, uint32_t, std::vector<HString>&),
           HLRSystem& system, uint32_t id)
{
    GroupLines(output, [&](std::vector<HString>& lines) {
        if (store != nullptr)
            (store->*append)(system, id, lines);
    });
}

// The lines every checked file opens with: its name, and its dates and
// size when its status can be read.
void CheckedFileHead(const char* path, HStdioFile* output)
{
    HString text;
    text.Format("Check:%s", path);
    Line(output, text.GetText());
    if (IsBatchRun() && output != nullptr)
        Line(nullptr, text.GetText());
    struct stat status;
    if (stat(path, &status) == 0 && !S_ISDIR(status.st_mode)) {
        const time_t created = CreationTime(path, status);
        struct tm c;
        struct tm m;
        localtime_r(&created, &c);
        localtime_r(&status.st_mtime, &m);
        LineF(output, "created(%d/%d/%d %d:%02d), last modified(%d/%d/%d %d:%02d)", c.tm_year + 1900, c.tm_mon + 1,
              c.tm_mday, c.tm_hour, c.tm_min, m.tm_year + 1900, m.tm_mon + 1, m.tm_mday, m.tm_hour, m.tm_min);
        LineF(output, "file size is %d KB.", static_cast<int>(status.st_size / 1024));
    }
}

// A file SQLite keeps beside a database while it writes it: the rollback
// journal ("-journal"), a write-ahead log and its index ("-wal", "-shm"),
// the super-journal of a commit over several files ("-mj" and a number).
bool IsDatabaseSideFile(const std::string& name)
{
    const size_t at = name.rfind(".odbx-");
    if (at == std::string::npos)
        return false;
    const std::string kind = name.substr(at + 5);
    return kind == "-journal" || kind == "-wal" || kind == "-shm" || kind.compare(0, 3, "-mj") == 0;
}

// A side file with something in it was left by a write that did not end
// (a kill, a lost power): no database, and no damage either, since the
// next opening of its database takes it back to its last commit. It is
// reported as such; an empty one is what every written database keeps
// between its transactions.
void CheckDatabaseSideFile(const char* path, HStdioFile* output)
{
    struct stat status;
    if (stat(path, &status) != 0 || S_ISDIR(status.st_mode) || status.st_size == 0)
        return;
    CheckedFileHead(path, output);
    Line(output, "journal of an unfinished write: the database goes back to its last commit when it is next opened.");
    Line(output, nullptr);
}

}  // namespace

bool CheckDatabaseFile(const char* path, HStdioFile* output, std::vector<HString>& invalid)
{
    const bool batch = IsBatchRun();
    CheckedFileHead(path, output);
    HSQLiteDatabaseLoader loader;
    LastEventHandler handler;
    loader.SetHandler(HDatabaseLoader::kEventAll, &handler);
    if (loader.Run(path, 1)) {
        Line(output, "valid database.");
        Line(output, nullptr);
        return true;
    }
    if (handler.last == HDatabaseLoader::kEventCannotOpen) {
        Line(output, "can not open database.");
        Line(output, nullptr);
        return true;
    }
    invalid.push_back(HString(path));
    Line(output, "! Invalid database.");
    Line(output, nullptr);
    if (batch && output != nullptr)
        Line(nullptr, "! Invalid database.");
    return false;
}

bool CheckDatabaseDirectory(const char* folder, HStdioFile* output, std::vector<HString>& invalid,
                            std::vector<HString>* subfolders)
{
    DIR* directory = opendir(folder);
    if (directory == nullptr)
        return false;
    std::vector<std::pair<std::string, bool>> entries;
    while (struct dirent* entry = readdir(directory)) {
        const std::string name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        HString path;
        path.Format("%s/%s", folder, name.c_str());
        entries.emplace_back(name, IsDirectory(path.GetText()));
    }
    closedir(directory);
    // The side files first: checking their database opens it, which rolls
    // back what they hold.
    for (const auto& [name, isFolder] : entries)
        if (!isFolder && IsDatabaseSideFile(name)) {
            HString path;
            path.Format("%s/%s", folder, name.c_str());
            CheckDatabaseSideFile(path.GetText(), output);
        }
    bool result = true;
    for (const auto& [name, isFolder] : entries) {
        if (isFolder) {
            if (subfolders != nullptr)
                subfolders->push_back(HString(name.c_str()));
            continue;
        }
        if (name.find(".odbx") == std::string::npos || IsDatabaseSideFile(name))
            continue;
        HString path;
        path.Format("%s/%s", folder, name.c_str());
        if (!CheckDatabaseFile(path.GetText(), output, invalid))
            result = false;
    }
    return result;
}

bool HLRSystem::WriteSystemReport(HStdioFile* output, bool databasesOnly, const std::vector<HString>* missing)
{
    HString data(GetUserDataDirectory());
    data += "lr/data";
    data = ReplaceDotSegments(data);
    Close();
    std::vector<HString> invalid;
    std::vector<HString> subfolders;
    bool result = CheckDatabaseDirectory(data.GetText(), output, invalid, &subfolders);
    for (const HString& name : subfolders) {
        HString folder;
        folder.Format("%s/%s", data.GetText(), name.GetText());
        if (!CheckDatabaseDirectory(folder.GetText(), output, invalid, nullptr))
            result = false;
    }
    Close();
    Line(output, "----------------------------------------------------------------------");
    if (!invalid.empty()) {
        Line(output, "[Invalid database]");
        for (const HString& path : invalid)
            Line(output, path.GetText());
        Line(output, nullptr);
    }
    if (missing != nullptr && !missing->empty()) {
        Line(output, "[Missing database]");
        for (const HString& relative : *missing)
            LineF(output, "%s/%s.odbx", data.GetText(), relative.GetText());
        Line(output, nullptr);
        result = false;
    }
    HString os(GetProperty(AppProp::ServerOS).GetText());
    LineF(output, "ServerOS: %s", os.GetText());
    if (!IsBatchRun()) {
        HString software;
        GetEnvUTF8("SERVER_SOFTWARE", &software);
        LineF(output, "Web Server: %s", software.GetText());
    }
    if (databasesOnly)
        return result;
    try {
        HObject* root = GetSystemRoot();
        const HValue& version = root != nullptr ? root->GetProperty(AppProp::Version) : HValue::GetEmptyValue();
        LineF(output, "Lumarind Version: %s.%s - %s - %d", m_version != nullptr ? m_version : "",
              m_build != nullptr ? m_build : "", kBuildDate, version.IsEmpty() ? 10 : version.GetInt());
        try {
            HObject* connect = GetConnectObject();
            const bool linked = connect != nullptr && !connect->GetProperty(AppProp::To).IsEmpty();
            Line(output, linked ? "User Connection: YES" : "User Connection: NO");
        } catch (...) {
        }
        HObject* list = GetWorkSpaceList();
        LineF(output, "WorkSpace Count: %d", Count(list));
        Line(output, nullptr);
        for (HObject* space : Members(list)) {
            const uint32_t wid = space->GetOID();
            Group(output, m_services.customers, &HLRCustomerStore::AppendReportLines, wid);
            for (HObject* form : Members(space->GetObject("Forms")))
                Group(output, m_services.forms, &HLRFormStore::AppendReportLines, form->GetOID());
            for (HObject* mail : Members(space->GetObject("Mails"))) {
                Group(output, m_services.mail, &HLRMailStore::AppendDataLines, *this, mail->GetOID());
                Group(output, m_services.mail, &HLRMailStore::AppendCustomerLines, *this, mail->GetOID());
                Group(output, m_services.mail, &HLRMailStore::AppendAccountLines, *this, mail->GetOID());
            }
            Group(output, m_services.post, &HLRPostStore::AppendPostLines, wid);
            Group(output, m_services.post, &HLRPostStore::AppendPostCustomerLines, wid);
            try {
                LineF(output, "Template Data Count: %d", Count(GetTemplateList(wid, false)));
            } catch (...) {
                // A workspace whose template file does not open has no such line.
            }
            Line(output, nullptr);
        }
    } catch (...) {
        // The figures are a courtesy: the verdict is the database check's.
    }
    return result;
}

bool HLRSystem::WriteSystemReportFile(bool databasesOnly, const std::vector<HString>* missing)
{
    HString path(GetUserDataDirectory());
    path += "check.txt";
    path = ReplaceDotSegments(path);
    HStdioFile file;
    if (!file.Open(path.GetText(), kFileReadWrite | kFileCreate | kFileShareDenyAll | kFileBinary)) {
        if (IsBatchRun())
            LineF(nullptr, "Failed to open file:%s", path.GetText());
        return false;
    }
    const bool result = WriteSystemReport(&file, databasesOnly, missing);
    file.Close();
    if (IsBatchRun())
        LineF(nullptr, "The result file is %s", path.GetText());
    return result;
}

void HLRSystem::WriteCheckDataDownload()
{
    GetRequest().response->WriteFrameOptionsHeader();
    FlushOutput();
    std::fflush(stdout);
    platform::SetStdoutBinary(true);
    static const char kHeaders[] = "Content-Disposition:attachment\r\nContent-Type:text/plain\r\n\r\n";
    platform::WriteStdout(kHeaders, sizeof kHeaders - 1);
    platform::FlushStdout();
    GetRequest().response->SetHeadersWritten(true);
    WriteSystemReport(nullptr, false);
    platform::SetStdoutBinary(false);
}
