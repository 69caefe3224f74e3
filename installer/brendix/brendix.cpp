// The service functions speak to systemd through its own command line tool
// (never a shell), so that the installer needs no systemd library; changes to
// the units are serialised by an flock on a file beside them. Every export catches everything: an exception must not
// cross into the installer.

#include "installer/brendix/brendix.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Backs five C exports that set a service to restart on failure, report a service's state, guess a
// web server's kind, look up an uninstall string and give the local host's name and address. Each
// export settles null output pointers, then hands over to one worker function in the unnamed
// namespace. The two service workers first check the name, then ask the service manager through
// ShowUnit, and only after that act on or translate the answer. No state is kept in memory between
// calls; environment variables, read afresh on each use, can redirect the tool, the folders and
// the port.
extern char** environ;

namespace {

constexpr size_t kUninstallMax = 1024; // uninstall string with its terminator
constexpr size_t kHostNameMax = 256;   // host name with its terminator
constexpr size_t kAddressMax = 16;     // dotted IPv4 address with its terminator
constexpr size_t kReplyMax = 32767;    // bytes of the web server's reply read
constexpr int kProbeTimeoutSeconds = 30;

// An empty variable counts as unset, so the fallback also applies to NAME= in the environment. The
// result is a copy and stays valid if the environment changes later.
std::string Setting(const char* variable, const char* fallback)
{
    const char* value = getenv(variable);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// ---------------------------------------------------------------------------
// Service manager

// What running a program gave: whether it could be started at all, its exit
// status and what it wrote to standard output.
struct ProgramRun {
    // Zero means the program started; it says nothing about how the program ended, so callers
    // check exitedZero as well.
    int spawnError = 0; // errno when the program could not be started
    bool exitedZero = false;
    std::string output;
};

// Blocks until the program closes its output and exits; there is no time limit. The arguments go
// to the program one by one as they stand, so spaces and quotes in them need no escaping. Standard
// error is not captured.
ProgramRun RunProgram(const std::vector<std::string>& args)
{
    ProgramRun run;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the dup2 action below gives
    // it the write end as descriptor 1, and that copy stays open across the exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.spawnError = errno;
        return run;
    }
    // The pointers refer into args, which must stay unchanged until the spawn has returned.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t pid = 0;
    // posix_spawnp searches PATH only for a name without a slash.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or the loop below would never see the
    // end of the output.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        run.spawnError = spawned;
        return run;
    }
    char buffer[4096];
    // The output is drained before waitpid: a program that fills the pipe would block on its write
    // and never exit if the wait came first.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            run.output.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    // A signal only restarts the wait. On any other error the exit status is unknown and
    // exitedZero stays false, which callers treat as a failure.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return run;
    }
    run.exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// A name systemd accepts for a unit and that stays inside the unit directory
// as "<name>.service.d".
bool IsServiceName(const char* name)
{
    // A leading dot would allow names such as "..", and a leading dash could be read as an option.
    if (name == nullptr || *name == '\0' || *name == '.' || *name == '-')
        return false;
    const size_t length = strlen(name);
    // 245 characters plus the 10 of ".service.d" make 255, the longest file name Linux file
    // systems commonly take.
    if (length > 245)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // The slash is missing from this set on purpose of the rule above: the name becomes one
        // path component below the unit directory. Bytes above 127 are refused too.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == ':' || c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
        if (!allowed)
            return false;
    }
    return true;
}

enum class Query { Answered, NoManager };

// Asks the service manager for the unit's properties (KEY=VALUE lines).
// NoManager: the tool cannot be run or answers nothing usable, so no service
// can be reached at all.
Query ShowUnit(const std::string& unit, const char* properties, std::map<std::string, std::string>& values)
{
    // The properties asked for must include LoadState, because its presence is the test for a
    // usable answer at the end. The "--" keeps the unit from being taken as an option.
    const ProgramRun run =
        RunProgram({Setting("BRENDIX_SYSTEMCTL", "systemctl"), "show", std::string("--property=") + properties,
                    "--", unit});
    if (run.spawnError != 0 || !run.exitedZero)
        return Query::NoManager;
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos)
            end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        // Only the first equals sign splits, so "A=b=c" gives key "A" and value "b=c". Lines
        // without one are skipped, and a repeated key keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return values.count("LoadState") != 0 ? Query::Answered : Query::NoManager;
}

// Writes the bytes to a temporary sibling and renames it over the path, so
// that the service manager never reads half a file.
int ReplaceFile(const std::string& path, const std::string& bytes)
{
    // The temporary file lies in the same directory because rename replaces a file in one step
    // only within one file system. mkostemp overwrites the six X characters in place.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    size_t done = 0;
    int error = 0;
    // A write may take only part of the bytes, so done advances by what was accepted; an
    // interrupted write is repeated from the same place.
    while (done < bytes.size() && error == 0) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    // mkostemp creates the file readable by its owner only; the mode is widened before the file
    // appears under its final name.
    if (error == 0 && fchmod(fd, 0644) != 0)
        error = errno;
    // The bytes must reach the disk before the rename, or a crash could leave the final name on an
    // empty or partial file.
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    // On failure the old file at path is still in place and only the temporary one is removed.
    if (error != 0)
        unlink(temp.c_str());
    return error;
}

// Returns 1 on success and 0 on failure with the reason in error, which must not be null. An error
// of 0 together with a result of 0 means that the service manager could not be reached. On success
// error is not written.
int SetRestartable(const char* name, int minutes, int* error)
{
    if (!IsServiceName(name)) {
        *error = BRENDIX_ERROR_INVALID_NAME;
        return 0;
    }
    if (minutes < 0) {
        *error = EINVAL;
        return 0;
    }
    const std::string unit = std::string(name) + ".service";
    std::map<std::string, std::string> values;
    if (ShowUnit(unit, "LoadState", values) == Query::NoManager) {
        *error = 0;
        return 0;
    }
    if (values["LoadState"] == "not-found") {
        *error = BRENDIX_ERROR_SERVICE_DOES_NOT_EXIST;
        return 0;
    }

    const std::string unitDir = Setting("BRENDIX_UNIT_DIR", "/etc/systemd/system");
    const int lock = open((unitDir + "/.brendix.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        *error = errno;
        return 0;
    }
    // The lock is tried without waiting: while another holder has it, the call fails at once with
    // EWOULDBLOCK.
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        *error = errno;
        close(lock);
        return 0;
    }

    int failure = 0;
    const std::string dropInDir = unitDir + "/" + unit + ".d";
    // A directory left by an earlier call is fine; its restart.conf is then replaced.
    if (mkdir(dropInDir.c_str(), 0755) != 0 && errno != EEXIST)
        failure = errno;
    if (failure == 0) {
        // Widened before multiplying, since the largest int times 60 does not fit in 32 bits. Five
        // minutes become RestartSec=300, and zero minutes RestartSec=0. StartLimitIntervalSec=0
        // turns off the start rate limit, which could otherwise end the restarts.
        const long long seconds = static_cast<long long>(minutes) * 60;
        failure = ReplaceFile(dropInDir + "/restart.conf",
                              "[Unit]\nStartLimitIntervalSec=0\n\n[Service]\nRestart=on-failure\nRestartSec=" +
                                  std::to_string(seconds) + "\n");
    }
    if (failure == 0) {
        // systemd uses the new settings only after a reload, which runs while the lock is still
        // held. If it fails, the written file stays in place although the call reports an error.
        const ProgramRun reload = RunProgram({Setting("BRENDIX_SYSTEMCTL", "systemctl"), "daemon-reload"});
        if (reload.spawnError != 0)
            failure = reload.spawnError;
        else if (!reload.exitedZero)
            failure = EIO;
    }
    close(lock); // releases the flock
    if (failure != 0) {
        *error = failure;
        return 0;
    }
    return 1;
}

// Returns 1 with a service state, or 0 with an error code in the same variable, so state means
// nothing without the return value. When the service manager cannot be reached, state is left as
// it was.
int ServiceStatus(const char* name, int* state)
{
    if (!IsServiceName(name)) {
        *state = BRENDIX_ERROR_INVALID_NAME;
        return 0;
    }
    std::map<std::string, std::string> values;
    if (ShowUnit(std::string(name) + ".service", "LoadState,ActiveState,FreezerState", values) == Query::NoManager)
        return 0;
    if (values["LoadState"] == "not-found") {
        *state = BRENDIX_ERROR_SERVICE_DOES_NOT_EXIST;
        return 0;
    }
    // A property missing from the answer becomes an empty string, so without FreezerState the
    // choice falls through to ActiveState. Adding the second key does not invalidate the first
    // reference, as map elements stay where they are.
    const std::string& freezer = values["FreezerState"];
    const std::string& active = values["ActiveState"];
    int current = 0;
    // The freezer state is tested first because a frozen unit still reports itself as active.
    if (freezer == "frozen")
        current = BRENDIX_SERVICE_PAUSED;
    else if (freezer == "freezing")
        current = BRENDIX_SERVICE_PAUSE_PENDING;
    else if (freezer == "thawing")
        current = BRENDIX_SERVICE_CONTINUE_PENDING;
    else if (active == "active" || active == "reloading")
        current = BRENDIX_SERVICE_RUNNING;
    else if (active == "activating")
        current = BRENDIX_SERVICE_START_PENDING;
    else if (active == "deactivating")
        current = BRENDIX_SERVICE_STOP_PENDING;
    else if (active == "inactive" || active == "failed")
        current = BRENDIX_SERVICE_STOPPED;
    // Zero marks "no match", so none of the state constants above may be 0.
    if (current == 0) {
        // A state this library does not know: the answer cannot be read.
        *state = EPROTO;
        return 0;
    }
    *state = current;
    return 1;
}

// ---------------------------------------------------------------------------
// Uninstall entries

// The display name and uninstall string of one entry file; each stays empty
// when the file or the key cannot be read, or when the value is longer than
// the 1024-byte buffer the entries were always read into.
void ReadEntry(const std::string& path, std::string& displayName, std::string& uninstallString)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe in the folder; the fstat check then
    // drops whatever is not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(fd);
    bool haveName = false, haveString = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        // The longest value kept has 1023 bytes, leaving room for the terminator. A longer one
        // becomes empty rather than being cut.
        if (value.size() >= kUninstallMax)
            value.clear();
        // The first line with a key wins even when its value was emptied for length; a later line
        // with the same key is ignored.
        if (key == "DisplayName" && !haveName) {
            displayName = value;
            haveName = true;
        } else if (key == "UninstallString" && !haveString) {
            uninstallString = value;
            haveString = true;
        }
    }
}

// Gives an empty string when the folder cannot be opened, displayName is null or nothing matches.
std::string FindUninstallString(const char* displayName)
{
    const std::string dir = Setting("BRENDIX_UNINSTALL_DIR", "/etc/lr/uninstall.d");
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return std::string();
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            names.push_back(entryName);
    }
    closedir(listing);
    std::sort(names.begin(), names.end()); // byte order, the enumeration order of the entries

    for (const std::string& entryName : names) {
        std::string name, uninstall;
        ReadEntry(dir + "/" + entryName, name, uninstall);
        // The comparison is exact, including case and spaces. The first matching file ends the
        // search even if its uninstall string is empty, so among duplicates the file name that
        // sorts first decides.
        if (!name.empty() && displayName != nullptr && name == displayName)
            return uninstall;
    }
    return std::string();
}

// Copies text into out with its terminator, within size bytes in all.
void CopyBounded(const std::string& text, char* out, size_t size)
{
    // size must be at least 1, since 0 would wrap around. With size 16, a text of 20 bytes is cut
    // to 15 and the terminator takes the last place.
    const size_t length = std::min(text.size(), size - 1);
    memcpy(out, text.data(), length);
    out[length] = '\0';
}

// ---------------------------------------------------------------------------
// Web-server probe

struct ServerEntry {
    int number;
    const char* text;
};

// The texts must be lower case to match the lowered reply, and "apache/2" must stay ahead of
// "apache", which begins at the same place.
constexpr ServerEntry kServers[] = {
    {1, "microsoft-iis"}, {2, "korvel-ws"}, {3, "apache/2"}, {4, "apache"}, {5, "lotus"},
};

// The entry whose text begins earliest in the lower-cased reply; the earlier
// entry of the table on a tie (so "apache/2.4" is 3, not 4); 0 for none.
int MatchServer(std::string reply)
{
    for (char& c : reply) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    int result = 0;
    size_t earliest = std::string::npos;
    for (const ServerEntry& entry : kServers) {
        const size_t at = reply.find(entry.text);
        // The whole reply is searched, not one header line. In "lotus behind apache", "apache" is
        // found first at 13 and gives 4, then "lotus" at 0 is earlier and gives 5. The strict
        // comparison keeps the earlier table entry on a tie.
        if (at != std::string::npos && (earliest == std::string::npos || at < earliest)) {
            earliest = at;
            result = entry.number;
        }
    }
    return result;
}

// False means the variable is set but is no port number; port is then left unchanged.
bool ProbePort(uint16_t& port)
{
    const char* value = getenv("BRENDIX_HTTP_PORT");
    if (value == nullptr || *value == '\0') {
        port = 80;
        return true;
    }
    char* end = nullptr;
    // strtol reports overflow only through errno, so an old value has to be cleared first. The end
    // check refuses trailing text such as "80x", and the range check a number such as 70000.
    errno = 0;
    const long number = strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || number < 1 || number > 65535)
        return false;
    port = static_cast<uint16_t>(number);
    return true;
}

// Returns -1 when no reply could be had, 0 for a reply that matches no known server, and otherwise
// the number from the table.
int ProbeServer(const char* host)
{
    uint16_t port = 0;
    if (host == nullptr || !ProbePort(port))
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // A dotted address is used directly, without a lookup. Other text is resolved as a host name,
    // and only the first IPv4 address found is tried.
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
            return -1;
        address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A host that takes the connection and never answers must not hold the
    // installer for ever.
    timeval timeout{kProbeTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // On Linux the send timeout also bounds the connect below.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    int result = -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        static const char kProbe[] = "HEAD / HTTP/1.0\r\n\r\n";
        size_t sent = 0;
        bool sendFailed = false;
        while (sent < sizeof kProbe - 1) {
            // MSG_NOSIGNAL makes a connection closed by the other side an error here instead of a
            // SIGPIPE, which would by default end the calling process. The "- 1" leaves out the
            // literal's terminator.
            const ssize_t n = send(fd, kProbe + sent, sizeof kProbe - 1 - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                sendFailed = true;
                break;
            }
            sent += static_cast<size_t>(n);
        }
        if (!sendFailed) {
            std::string reply(kReplyMax, '\0');
            ssize_t n;
            do {
                // Only the first block to arrive is examined. A timeout is an error other than
                // EINTR, so it ends the loop and leaves the result at -1.
                n = recv(fd, reply.data(), reply.size(), 0);
            } while (n < 0 && errno == EINTR);
            if (n > 0) {
                reply.resize(static_cast<size_t>(n));
                result = MatchServer(reply);
            }
        }
    }
    close(fd);
    return result;
}

// ---------------------------------------------------------------------------
// Local host

int LocalHostInfo(char* name, char* address)
{
    char hostName[kHostNameMax] = {};
    // The array starts zeroed and its last byte is withheld from the call, so the name is
    // terminated even if it was cut.
    if (gethostname(hostName, sizeof hostName - 1) != 0)
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &found) != 0 || found == nullptr)
        return -1;
    // The name is copied because the lookup result that holds it is freed before it is used.
    const std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : hostName;
    char dotted[INET_ADDRSTRLEN] = {};
    const bool converted =
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, dotted, sizeof dotted) !=
        nullptr;
    freeaddrinfo(found);
    if (!converted)
        return -1;
    if (name != nullptr)
        CopyBounded(canonical, name, kHostNameMax);
    if (address != nullptr)
        CopyBounded(dotted, address, kAddressMax);
    return 0;
}

} // namespace

extern "C" {

int set_service_restartable(const char* name, int minutes, int* error)
{
    int ignored = 0;
    // The worker writes through its pointer without a check, so a null from the caller is replaced
    // by a local variable.
    int* out = error != nullptr ? error : &ignored;
    try {
        return SetRestartable(name, minutes, out);
    } catch (...) {
        *out = ENOMEM;
        return 0;
    }
}

int get_service_status(const char* name, int* state)
{
    int ignored = 0;
    try {
        return ServiceStatus(name, state != nullptr ? state : &ignored);
    } catch (...) {
        // state is not written here, so a result of 0 can leave the caller's earlier value in it.
        return 0;
    }
}

int get_server_name(const char* host)
{
    try {
        return ProbeServer(host);
    } catch (...) {
        return -1;
    }
}

void get_uninstall_str(const char* display_name, char* out)
{
    if (out == nullptr)
        return;
    try {
        // out must have room for 1024 bytes. An entry that is not found gives an empty string, the
        // same as one without an uninstall string.
        CopyBounded(FindUninstallString(display_name), out, kUninstallMax);
    } catch (...) {
        out[0] = '\0';
    }
}

int get_localhost_info(char* name, char* address)
{
    try {
        return LocalHostInfo(name, address);
    } catch (...) {
        return -1;
    }
}

} // extern "C"
