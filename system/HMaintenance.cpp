#include "system/HMaintenance.h"

#include <cstring>

#include "core/FileSystem.h"
#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "core/ToolFunctions.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"
#include "system/SystemFiles.h"

namespace {

constexpr const char* kFirstLine = "Maintenance : File";
constexpr const char* kCommandKey = "command=";
constexpr int kRetryWaitMs = 100;

using systemfiles::CloseQuietly;
using systemfiles::IsLockCause;

// The command that holds the maintenance of an open file: the window must be
// active and line 4 name one.
bool ReadHeldCommand(HStdioFile& file, HString& command)
{
    command.Release();
    if (!IsMaintenanceWindowActive(file))
        return false;
    file.Seek(0, 0);
    HString line;
    for (int i = 0; i < 3; ++i) {
        if (!file.ReadLine(line, false))
            return false;
    }
    if (!file.ReadLine(line, false))
        return false;
    const size_t keyLength = std::strlen(kCommandKey);
    if (std::strncmp(line.GetText(), kCommandKey, keyLength) != 0)
        return false;
    command = line.GetText() + keyLength;
    return !command.IsEmpty();
}

// Start and end of a window to be written: valid times, start first.
void CheckWindow(int sh, int sm, int eh, int em)
{
    const HTime start(sh, sm, 0, 0);
    const HTime end(eh, em, 0, 0);
    if (!start.IsValid())
        throw HServerException(RequestError::BadStartTime, __FILE__, __LINE__);
    if (!end.IsValid())
        throw HServerException(RequestError::BadEndTime, __FILE__, __LINE__);
    if (start.Compare(end) >= 0)
        throw HServerException(RequestError::BadTimeSpan, __FILE__, __LINE__);
}

// Copies every line of from (at its start) to the end of to, as bytes.
void CopyLines(HStdioFile& from, HStdioFile& to)
{
    from.Seek(0, 0);
    HByteString line;
    while (from.ReadLineBytes(line, true)) {
        if (line.GetLength() > 0)
            to.Write(line.GetText(), line.GetLength());
    }
}

}  // namespace

HString GetMaintenanceFilePath()
{
    HString path;
    const char* data = GetDataDirectory();
    if (*data != '\0')
        path.Format("%s/maint", data);
    return path;
}

bool OpenMaintenanceFile(HStdioFile& file, uint32_t flags, int timeoutSeconds, HFileException* error)
{
    const HString path = GetMaintenanceFilePath();
    if (path.IsEmpty()) {
        if (error != nullptr)
            *error = HFileException(kFileErrorBadPath);
        return false;
    }
    const int tries = timeoutSeconds > 0 ? timeoutSeconds * 10 : 1;
    for (int attempt = 0;; ++attempt) {
        HFileException failure(0);
        if (file.Open(path.GetText(), flags, &failure))
            return true;
        if (error != nullptr)
            *error = failure;
        if (!IsLockCause(failure.GetCause()) || attempt + 1 >= tries)
            return false;
        WaitWithMessagePump(kRetryWaitMs);
    }
}

bool ReadMaintenanceWindowLines(HStdioFile& file, int& sh, int& sm, int& eh, int& em)
{
    sh = sm = eh = em = 0;
    if (!file.IsOpen())
        return false;
    file.Seek(0, 0);
    HString line;
    if (!file.ReadLine(line, false))
        return false;
    if (file.ReadLine(line, false))
        ParseMaintenanceWindow(line.GetText(), sh, sm, eh, em);
    return true;
}

void ParseMaintenanceWindow(const char* line, int& sh, int& sm, int& eh, int& em)
{
    const char* keys[4] = {"sh=", "sm=", "eh=", "em="};
    int* values[4] = {&sh, &sm, &eh, &em};
    for (int i = 0; i < 4; ++i) {
        *values[i] = 0;
        const char* found = line != nullptr ? std::strstr(line, keys[i]) : nullptr;
        if (found == nullptr)
            continue;
        const char* digits = found + 3;
        if (digits[0] == '\0' || digits[1] == '\0')
            throw HInvalidArgumentException();
        *values[i] = (digits[0] - '0') * 10 + (digits[1] - '0');
    }
}

bool IsInMaintenanceWindow(int sh, int sm, int eh, int em, int minuteOfDay)
{
    if (sh < 0 || sh > 23 || eh < 0 || eh > 23 || sm < 0 || sm > 59 || em < 0 || em > 59)
        return false;
    const int start = sh * 60 + sm;
    const int end = eh * 60 + em;
    if (start < end)
        return start <= minuteOfDay && minuteOfDay <= end;
    // Over midnight; a window that starts where it ends covers the whole day.
    return minuteOfDay >= start || minuteOfDay <= end;
}

bool IsMaintenanceWindowActive(HStdioFile& file)
{
    int sh = 0, sm = 0, eh = 0, em = 0;
    if (!ReadMaintenanceWindowLines(file, sh, sm, eh, em))
        return false;
    HDateTime now;
    if (const HSystem* system = FindSystem())
        now = system->GetRequestDateTime();
    else
        now.SetTimeStamp(GetCurrentTimeStamp());
    return IsInMaintenanceWindow(sh, sm, eh, em, now.time.hour * 60 + now.time.minute);
}

bool IsMaintenanceTime()
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceRead, 0, nullptr))
        return false;
    return IsMaintenanceWindowActive(file);
}

bool ReadMaintenanceSettings(HTime& start, HTime& end, HString& message, int timeoutSeconds)
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceRead, timeoutSeconds, nullptr))
        return false;
    int sh = 0, sm = 0, eh = 0, em = 0;
    if (!ReadMaintenanceWindowLines(file, sh, sm, eh, em))
        return false;
    start.Set(sh, sm, 0, 0);
    end.Set(eh, em, 0, 0);
    HByteString bytes;
    if (file.ReadLineBytes(bytes, false))
        DecodeAutoDetect(message, bytes.GetText(), bytes.GetLength());
    return true;
}

bool ReadMaintenanceCommand(HString& command, int timeoutSeconds)
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceRead, timeoutSeconds, nullptr))
        return false;
    return ReadHeldCommand(file, command);
}

bool IsMaintenanceCommand(const char* name)
{
    HString command;
    return name != nullptr && ReadMaintenanceCommand(command, 0) && command.Compare(name) == 0;
}

bool HasMaintenanceCommand()
{
    HString command;
    return ReadMaintenanceCommand(command, 0);
}

bool WriteMaintenanceFile(int sh, int sm, int eh, int em, const char* message, const char* command,
                          int timeoutSeconds, bool force, bool emptyWindowWhenZero)
{
    const HString path = GetMaintenanceFilePath();
    if (path.IsEmpty())
        return false;
    const bool existed = IsFile(path.GetText());
    HStdioFile file;
    if (!OpenMaintenanceFile(file, existed ? kMaintenanceWrite : kMaintenanceCreate, timeoutSeconds, nullptr))
        return false;

    const bool claim = command != nullptr && *command != '\0';
    const bool allZero = sh == 0 && sm == 0 && eh == 0 && em == 0;
    HString held;
    const bool holds = existed && ReadHeldCommand(file, held);
    // A command claiming again keeps the backup of what its first claim
    // replaced: copying its own claim over it would lose the administrator's
    // window and leave the claim standing after the reset.
    bool reclaim = false;
    if (claim && existed && IsMaintenanceWindowActive(file)) {
        if (holds) {
            if (held.Compare(command) != 0)
                return false;
            reclaim = true;
        } else if (!force) {
            return false;
        }
    }
    if (!claim && holds)
        return false;
    if (!claim || !allZero) {
        try {
            CheckWindow(sh, sm, eh, em);
        } catch (...) {
            // A refused window leaves no empty file that the open created.
            if (!existed) {
                CloseQuietly(file);
                TryRemoveFile(path.GetText());
            }
            throw;
        }
    }

    if (existed && claim && !reclaim) {
        HString backupPath(path);
        backupPath += ".bak";
        HStdioFile backup;
        if (!backup.Open(backupPath.GetText(), kMaintenanceBackupWrite, nullptr))
            return false;
        CopyLines(file, backup);
        backup.Close();
    }

    file.Seek(0, 0);
    file.SetLength(0);
    HString text(kFirstLine);
    text += "\n";
    if (emptyWindowWhenZero && allZero) {
        text += "\n";
    } else {
        HString window;
        window.Format("sh=%02dsm=%02deh=%02dem=%02d\n", sh, sm, eh, em);
        text += window;
    }
    // The message is one line of the file: a line break in it would move
    // the command line and cut the message short when it is read back.
    HString oneLine(message != nullptr ? message : "");
    oneLine.ReplaceChar('\r', ' ');
    oneLine.ReplaceChar('\n', ' ');
    text += oneLine;
    text += "\n";
    if (claim) {
        text += kCommandKey;
        text += command;
        text += "\n";
    }
    file.WriteText(text.GetText(), text.GetLength());
    file.Close();
    return true;
}

bool ClearMaintenanceFile(HStdioFile& file, bool force)
{
    if (!file.IsOpen())
        return false;
    HString held;
    if (!force && ReadHeldCommand(file, held))
        return false;
    HString path(file.GetFilePath());
    if (path.IsEmpty())
        path = GetMaintenanceFilePath();
    HString backupPath(path);
    backupPath += ".bak";
    if (IsFile(backupPath.GetText())) {
        HStdioFile backup;
        if (!backup.Open(backupPath.GetText(), kMaintenanceBackupRead, nullptr))
            return false;
        file.Seek(0, 0);
        file.SetLength(0);
        CopyLines(backup, file);
        CloseQuietly(backup);
        file.Close();
        TryRemoveFile(backupPath.GetText());
        return true;
    }
    CloseQuietly(file);
    TryRemoveFile(path.GetText());
    return true;
}

bool ResetMaintenanceFile(bool force, int timeoutSeconds)
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceReset, timeoutSeconds, nullptr))
        return false;
    return ClearMaintenanceFile(file, force);
}
