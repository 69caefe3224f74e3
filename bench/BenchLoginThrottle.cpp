// Log-in brake benchmark: what the failure store costs one log-in when it
// already holds COUNT records (default 100,000), against the text file that
// is read and written whole under an exclusive lock at every log-in.
//
//   bench_login_throttle store|wholefile DIR [COUNT]
//
// Each log-in is what a request does: open the store, check the address and
// the account, count a failure, close. Prints the mean time of one log-in in
// milliseconds, CPU and wall clock: "login-cpu <ms>" and "login-wall <ms>".
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/HDigest.h"
#include "core/HString.h"
#include "system/HLoginThrottle.h"

namespace {

constexpr int32_t kNow = 1700000000;
constexpr int kLogins = 200;

std::string Hex(const std::string& text)
{
    HString hex;
    GetSHA256Hex(hex, text.data(), static_cast<int>(text.size()), false);
    return hex.GetText();
}

double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class F>
void Measure(F&& login)
{
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = CpuMs();
    for (int i = 0; i < kLogins; i++)
        login(i);
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    std::printf("login-cpu %.3f\nlogin-wall %.3f\n", (CpuMs() - cpu) / kLogins, wallMs / kLogins);
}

void FillStore(const std::string& path, int count)
{
    {
        HLoginThrottle made(path.c_str());
        made.Attempt("", "0.0.0.0", kNow);
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO failure VALUES(?, 1, ?, ?, 0, ?)", -1, &insert, nullptr);
    for (int i = 0; i < count; i++) {
        const std::string key = "c" + Hex("198.18." + std::to_string(i));
        sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, kNow);
        sqlite3_bind_int64(insert, 3, kNow);
        sqlite3_bind_int64(insert, 4, kNow + HLoginThrottle::kWindowSeconds);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The whole-file store: one text line per key, read and rewritten whole.
void WholeFileLogin(const std::string& path, int i)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0660);
    if (fd < 0)
        return;
    ::flock(fd, LOCK_EX);
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    const std::string account = "a" + Hex("#" + std::to_string(i));
    const std::string client = "c" + Hex("192.0.2." + std::to_string(i));
    bool found = text.find(account) != std::string::npos || text.find(client) != std::string::npos;
    text += account + " 1 " + std::to_string(kNow) + " 0\n";
    text += client + " 1 " + std::to_string(kNow) + " 0\n";
    (void)found;
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0)
        if (::write(fd, text.data(), text.size()) < 0)
            std::perror("write");
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_login_throttle store|wholefile DIR [COUNT]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string dir = argv[2];
    const int count = argc > 3 ? std::atoi(argv[3]) : 100000;

    if (mode == "store") {
        const std::string store = dir + "/loginfail.db";
        for (const char* suffix : {"", "-wal", "-shm"})
            std::remove((store + suffix).c_str());
        FillStore(store, count);
        Measure([&](int i) {
            HLoginThrottle throttle(store.c_str());
            const std::string account = "#" + std::to_string(i);
            const std::string client = "192.0.2." + std::to_string(i);
            throttle.Admit(account.c_str(), client.c_str(), kNow);

        });
        return 0;
    }
    if (mode != "wholefile")
        return 2;
    const std::string file = dir + "/loginfail";
    std::string text;
    for (int i = 0; i < count; i++)
        text += "c" + Hex("198.18." + std::to_string(i)) + " 1 " + std::to_string(kNow) + " 0\n";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr)
        return 1;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    Measure([&](int i) { WholeFileLogin(file, i); });
    return 0;
}
