#pragma once
// Shared pieces of the server tests: environment variables set for the
// length of a test, a request run by a server object in this process, and
// the built program run as a child process the way a web server or an
// operator starts it (exact environment, arguments, a body on standard
// input; standard output, standard error and exit code back).

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "tests/TestSupport.h"

namespace lrtest {

// The system database of an installation in userDir (its "lr/data/lr.odbx")
// with the root "lr" at the given data version: the program refuses every
// page but its error page (104) for data older than it understands.
// fill: more of the root before it is written.
inline void MakeSystemDatabase(const std::string& userDir, int version = 50,
                               const std::function<void(HDatabase&, HPersist&)>& fill = nullptr)
{
    std::filesystem::create_directories(userDir + "/lr/data");
    HSQLiteDatabase db;
    if (!db.Create((userDir + "/lr/data/lr.odbx").c_str(), HDatabase::kModeReadWrite))
        return;
    HPersist* root = db.CreateObject("Object");
    root->SetPropertyInt("Version", version);
    db.SetRootObject("lr", root);
    if (fill)
        fill(db, *root);
    db.Commit(1);
    db.Close();
}

// The user database (the users of the installation live there) with its
// groupware link record; fill: more of it before it is written.
inline void MakeUserDatabase(const std::string& userDir, const std::function<void(HDatabase&)>& fill = nullptr)
{
    std::filesystem::create_directories(userDir + "/lr/data");
    HSQLiteDatabase db;
    if (!db.Create((userDir + "/lr/data/user.odbx").c_str(), HDatabase::kModeReadWrite))
        return;
    db.SetRootObject("Connect", db.CreateObject("Object"));
    if (fill)
        fill(db);
    db.Commit(1);
    db.Close();
}

// Sets or removes environment variables; puts back what was there before
// when it goes.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (auto& [name, old] : m_saved) {
            if (old.first)
                setenv(name.c_str(), old.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const char* value)
    {
        if (m_saved.find(name) == m_saved.end()) {
            const char* old = getenv(name.c_str());
            m_saved[name] = {old != nullptr, old != nullptr ? old : ""};
        }
        if (value != nullptr)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

// A CGI request run by a server object in this process, in a scratch
// installation: the program dir_/bin/lr, the user data directory dir_/data
// with its "lr" folder, a GET without query, body or path information, and
// no request arguments left from an earlier test.
class CgiRunTest : public ScratchDirTest {
protected:
    explicit CgiRunTest(const std::string& prefix) : ScratchDirTest(prefix) {}

    void SetUp() override
    {
        ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/data/lr");
        std::filesystem::create_directories(dir_ + "/bin");
        program_ = dir_ + "/bin/lr";
        env_.Set("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/data").c_str());
        env_.Set("REQUEST_METHOD", "GET");
        env_.Set("QUERY_STRING", nullptr);
        env_.Set("CONTENT_TYPE", nullptr);
        env_.Set("CONTENT_LENGTH", nullptr);
        env_.Set("PATH_INFO", nullptr);
        GetCGIArgs().RemoveAll();
    }

    // Runs the request on server; what it wrote to standard output.
    std::string RunCgi(HLRServer& server)
    {
        char* argv[] = {program_.data(), nullptr};
        ::testing::internal::CaptureStdout();
        server.RunCgi(1, argv);
        return ::testing::internal::GetCapturedStdout();
    }

    ScopedEnv env_;
    std::string program_;
};

struct ProgramResult {
    int exitCode = -1;  // -1 also when the program could not be started or was killed
    std::string out;
    std::string err;
    long peakRssKiB = 0;  // the child's peak resident memory
};

// The program this build made (LR_TEST_BINARY_DIR in the environment wins,
// so that an installed copy can be tested too).
inline std::string BuiltProgram()
{
    const char* dir = std::getenv("LR_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : LR_TEST_BINARY_DIR) + "/lr";
}

// The shipped page templates copied into the installation in userDir (its
// "lr/page" folder), over any page of the same name.
inline void CopyShippedPages(const std::string& userDir)
{
    std::filesystem::create_directories(userDir + "/lr/page");
    for (const auto& page : std::filesystem::directory_iterator(std::string(LR_SOURCE_DIR) + "/pages"))
        if (page.path().extension() == ".html")
            std::filesystem::copy_file(page.path(), userDir + "/lr/page/" + page.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
}

// The shipped pages in lr/page of the user data directory dir, beside an
// empty page "E", and the program linked there as lr.exe.
inline void InstallShippedPages(const std::string& dir)
{
    CopyShippedPages(dir);
    WriteFile(dir + "/lr/page/E.html", "");
    std::filesystem::create_symlink(BuiltProgram(), dir + "/lr.exe");
}

// Runs program with the arguments after its name, exactly env (plus PATH,
// TZ and the sanitizers' options) and body on standard input, or with the
// file bodyFile as its standard input when that is given. Both outputs are
// read together, so a child that writes much to either cannot block.
//
// The peak memory of a child counts what its parent held when it was
// started: a test that measures it sends a large body from a file, which
// the test itself never holds.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env, const std::string& body = "",
                                const std::string& bodyFile = "")
{
    std::vector<std::string> envText;
    for (const char* keep : {"PATH", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(keep))
            envText.push_back(std::string(keep) + "=" + value);
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argText)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    ProgramResult result;
    if (pipe(in) != 0)
        return result;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    if (pipe(err) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (bodyFile.empty())
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, bodyFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[1], out[0], err[0]})
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1], err[1]})
        close(fd);
    // A small body goes into the pipe whole before the child reads; a larger
    // one is fed from a thread of its own while the outputs are read, and a
    // child that stops reading early ends the feed (the caller ignores
    // SIGPIPE then).
    std::thread feeder;
    constexpr size_t kPipeTakes = 65536;
    if (spawned == 0 && !body.empty() && body.size() <= kPipeTakes) {
        (void)!write(in[1], body.data(), body.size());
        close(in[1]);
    } else if (spawned == 0 && !body.empty()) {
        feeder = std::thread([&body, fd = in[1]] {
            for (size_t done = 0; done < body.size();) {
                const ssize_t n = write(fd, body.data() + done, body.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            close(fd);
        });
    } else {
        close(in[1]);
    }

    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    if (spawned != 0)
        return result;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (feeder.joinable())
        feeder.join();
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakRssKiB = usage.ru_maxrss;
    return result;
}

// The same without arguments after the program name, as a web server runs it.
inline ProgramResult RunProgram(const std::string& program, const std::map<std::string, std::string>& env,
                                const std::string& body = "")
{
    return RunProgram(program, {}, env, body);
}

// A copy of the user data directory's "lr" folder kept beside it, and put
// back: the cases of a table start from the same files.
inline void KeepPristine(const std::string& dir)
{
    std::filesystem::remove_all(dir + "/pristine");
    std::filesystem::copy(dir + "/lr", dir + "/pristine", std::filesystem::copy_options::recursive);
}
inline void RestorePristine(const std::string& dir)
{
    std::filesystem::remove_all(dir + "/lr");
    std::filesystem::copy(dir + "/pristine", dir + "/lr", std::filesystem::copy_options::recursive);
}

// "LRSESSID=<id>" of a response's Set-Cookie line; empty when it sets none.
inline std::string SessionCookie(const std::string& out)
{
    const size_t start = out.find("Set-Cookie: LRSESSID=");
    if (start == std::string::npos)
        return "";
    const size_t value = start + std::string("Set-Cookie: ").size();
    return out.substr(value, out.find(';', value) - value);
}

}  // namespace lrtest
