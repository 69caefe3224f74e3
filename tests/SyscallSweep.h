#pragma once
// What the durability sweeps share: the preload library that disturbs the
// program at its system calls (SyscallFaults.c), the points an undisturbed
// run passed, read from its trace, and an even sample of them that still
// reaches every file the run synced, renamed, removed or wrote.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace syscallsweep {

// The library beside the program of this build.
inline std::string Library() { return std::string(LR_TEST_BINARY_DIR) + "/liblr_syscall_faults.so"; }
inline bool Available()
{
    struct stat st;
    return stat(Library().c_str(), &st) == 0;
}

// One counted call of an undisturbed run.
struct Point {
    long n = 0;         // its number within its class
    std::string call;   // fsync, rename, pwrite64, ...
    std::string path;   // the file it reached
};

// The points of one class ("kill", "fail" or "write") in a trace file.
inline std::vector<Point> ReadPoints(const std::string& traceFile, const std::string& kind)
{
    std::vector<Point> out;
    const std::string text = lrtest::ReadFile(traceFile);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
        if (c == std::string::npos || line.compare(0, a, kind) != 0)
            continue;
        Point p;
        p.n = std::strtol(line.c_str() + a + 1, nullptr, 10);
        p.call = line.substr(b + 1, c - b - 1);
        p.path = line.substr(c + 1);
        out.push_back(p);
    }
    return out;
}

// The file a point reached, without the folder and without what tells the
// runs apart (digits of temporary names stay: they name the kind of file).
inline std::string FileOf(const Point& p)
{
    const size_t slash = p.path.rfind('/');
    return p.call + " " + (slash == std::string::npos ? p.path : p.path.substr(slash + 1));
}

// At most limit points, evenly spread, but (with everyFile) the first
// point on each file (and call) always among them: every file of every
// commit is reached. A job that copies whole folders, each copy synced,
// passes too many files for that: it is sampled evenly alone.
inline std::vector<Point> Sample(const std::vector<Point>& points, size_t limit, bool everyFile = true)
{
    if (points.size() <= limit)
        return points;
    std::set<size_t> chosen;
    std::set<std::string> files;
    for (size_t i = 0; everyFile && i < points.size(); ++i)
        if (files.insert(FileOf(points[i])).second)
            chosen.insert(i);
    for (size_t k = 0; chosen.size() < limit && k < limit; ++k)
        chosen.insert(k * points.size() / limit);
    std::vector<Point> out;
    for (size_t i : chosen)
        out.push_back(points[i]);
    return out;
}

// Sets, in a child before it runs the program, what disturbs it: fault as
// LR_SYSFAULT reads it ("kill:K", "eio:K", "enospc:K", "fill:P"), or empty
// with a trace file for the undisturbed run that lists the points.
inline void ArmChild(const std::string& fault, const std::string& traceFile)
{
    setenv("LD_PRELOAD", Library().c_str(), 1);
    if (!fault.empty())
        setenv("LR_SYSFAULT", fault.c_str(), 1);
    if (!traceFile.empty())
        setenv("LR_SYSFAULT_TRACE", traceFile.c_str(), 1);
}

// In a child: becomes "lr -x <args>" of this build (status 127 when that
// fails).
[[noreturn]] inline void ExecProgram(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {std::string(LR_TEST_BINARY_DIR) + "/lr", "-x"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// "lr -x <args>" of this build in the installation of the user data
// directory userDir (its path ends in "/"), run from there in a child
// disturbed as ArmChild says (fault and traceFile both empty: not at all),
// without standard input, its output and errors written to outFile. The
// exit code, or -1 when a signal ended it.
inline int RunProgram(const std::string& userDir, const std::vector<std::string>& args, const std::string& fault,
                      const std::string& traceFile, const std::string& outFile)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        close(0);
        setenv("X_KORVEL_LUMARIND_USER_DIR", userDir.c_str(), 1);
        setenv("TZ", "Asia/Tokyo", 1);
        if (!fault.empty() || !traceFile.empty())
            ArmChild(fault, traceFile);
        if (chdir(userDir.c_str()) != 0)
            _exit(126);
        ExecProgram(args);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The runs a sweep makes of one job: every kill point and fail point
// sampled, each fail point with EIO and (a third of them) ENOSPC, and a
// disk that fills from a sample of the write points on.
struct Round {
    std::string fault;
    std::string what;  // the point, for the failure messages
};
inline std::vector<Round> Rounds(const std::string& traceFile, size_t kills, size_t fails, size_t fills,
                                 bool everyFile = true)
{
    std::vector<Round> out;
    for (const Point& p : Sample(ReadPoints(traceFile, "kill"), kills, everyFile))
        out.push_back({"kill:" + std::to_string(p.n), "killed at " + p.call + " " + p.path});
    size_t i = 0;
    for (const Point& p : Sample(ReadPoints(traceFile, "fail"), fails, everyFile)) {
        out.push_back({"eio:" + std::to_string(p.n), "EIO at " + p.call + " " + p.path});
        if (i++ % 3 == 0)
            out.push_back({"enospc:" + std::to_string(p.n), "ENOSPC at " + p.call + " " + p.path});
    }
    for (const Point& p : Sample(ReadPoints(traceFile, "write"), fills, everyFile))
        out.push_back({"fill:" + std::to_string(p.n), "disk full from " + p.call + " " + p.path});
    return out;
}

}  // namespace syscallsweep

// Skips a multi-process sweep where it does not run: in the sanitizer
// build (the plain build runs it) and without the preload library.
#ifdef LR_ASAN
#define SKIP_SWEEP() GTEST_SKIP() << "a multi-process sweep: the plain build runs it"
#else
#define SKIP_SWEEP()                \
    if (!syscallsweep::Available()) \
    GTEST_SKIP() << "no preload library"
#endif
