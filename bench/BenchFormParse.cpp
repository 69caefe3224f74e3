// The URL-encoded request body parser on large bodies: 1, 4 and 16 MiB of
// bare names ("a&a&...") and of "a=1&" pieces. Each body is parsed in a
// child process of its own, so that the peak memory printed is that of one
// parse. Prints one line per case:
//   form_<kind>_<MiB>mib_ms <milliseconds> peak_kib <KiB> arguments <n>
// The argument bound is raised for the run so that every piece is parsed
// (a real request stops at the configured bound). Time should grow in step
// with the size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/HCGIArgs.h"

namespace {

std::string MakeBody(const char* piece, size_t bytes)
{
    std::string body;
    body.reserve(bytes + 8);
    const size_t n = std::strlen(piece);
    while (body.size() + n <= bytes)
        body += piece;
    return body;
}

void RunCase(const char* kind, const char* piece, int mebibytes)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        cgiargs::SetRequestLimits(0x7FFFFFFF, 0);
        std::string body = MakeBody(piece, static_cast<size_t>(mebibytes) << 20);
        HCGIArgs args;
        const auto start = std::chrono::steady_clock::now();
        cgiargs::ParseFormBody(args, body.data());
        const auto end = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        std::printf("form_%s_%dmib_ms %.1f arguments %u\n", kind, mebibytes, ms, args.GetCount());
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("form_%s_%dmib_peak_kib %ld\n", kind, mebibytes, usage.ru_maxrss);
}

}  // namespace

int main()
{
    for (int mebibytes : {1, 4, 16}) {
        RunCase("bare", "a&", mebibytes);
        RunCase("pairs", "a=1&", mebibytes);
    }
    return 0;
}
