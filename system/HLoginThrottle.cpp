#include "system/HLoginThrottle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/HDigest.h"
#include "system/SystemDirectories.h"

namespace {

struct Record {
    char kind = 'a';
    std::string key;
    int64_t count = 0;
    int64_t first = 0;
    int64_t until = 0;
};

std::string KeyOf(const char* text, bool lowerCase)
{
    std::string value(text);
    if (lowerCase)
        for (char& c : value)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    HString hex;
    GetSHA256Hex(hex, value.data(), static_cast<int>(value.size()), false);
    return hex.GetText();
}

// The open, locked state file with its records; the lock and descriptor go
// with the object.
class StateFile {
public:
    explicit StateFile(const HString& path)
    {
        m_fd = ::open(path.GetText(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        if (m_fd < 0)
            return;
        if (::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            Parse(text.substr(start, end - start));
            start = end + 1;
        }
    }
    ~StateFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // also releases the lock
    }
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    Record* Find(char kind, const std::string& key)
    {
        for (Record& r : m_records)
            if (r.kind == kind && r.key == key)
                return &r;
        return nullptr;
    }
    Record& Get(char kind, const std::string& key)
    {
        if (Record* r = Find(kind, key))
            return *r;
        Record r;
        r.kind = kind;
        r.key = key;
        m_records.push_back(r);
        return m_records.back();
    }

    void Write(int64_t now)
    {
        if (m_fd < 0)
            return;
        std::string text;
        for (const Record& r : m_records) {
            if (r.until <= now && r.first + HLoginThrottle::kWindowSeconds <= now)
                continue;
            if (r.count == 0 && r.until == 0)
                continue;
            char line[160];
            std::snprintf(line, sizeof line, "%c %s %lld %lld %lld\n", r.kind, r.key.c_str(),
                          static_cast<long long>(r.count), static_cast<long long>(r.first),
                          static_cast<long long>(r.until));
            text += line;
        }
        if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
            return;
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t put = ::write(m_fd, text.data() + done, text.size() - done);
            if (put <= 0)
                return;
            done += static_cast<size_t>(put);
        }
    }

private:
    void Parse(const std::string& line)
    {
        char kind = 0;
        char key[80] = "";
        long long count = 0;
        long long first = 0;
        long long until = 0;
        if (std::sscanf(line.c_str(), "%c %70s %lld %lld %lld", &kind, key, &count, &first, &until) != 5)
            return;
        if ((kind != 'a' && kind != 'c') || std::strlen(key) != 64)
            return;
        Record r;
        r.kind = kind;
        r.key = key;
        r.count = count;
        r.first = first;
        r.until = until;
        m_records.push_back(r);
    }

    int m_fd = -1;
    std::vector<Record> m_records;
};

bool Locked(StateFile& file, char kind, const char* text, int64_t now)
{
    if (text == nullptr || *text == '\0')
        return false;
    const Record* r = file.Find(kind, KeyOf(text, kind == 'a'));
    return r != nullptr && r->until > now;
}

void Fail(StateFile& file, char kind, const char* text, int64_t now)
{
    if (text == nullptr || *text == '\0')
        return;
    Record& r = file.Get(kind, KeyOf(text, kind == 'a'));
    if (r.until > now)
        return;
    if (r.count == 0 || r.first + HLoginThrottle::kWindowSeconds <= now) {
        r.count = 0;
        r.first = now;
        r.until = 0;
    }
    if (++r.count >= HLoginThrottle::kMaxFailures) {
        r.until = now + HLoginThrottle::kLockSeconds;
        r.count = 0;
    }
}

}  // namespace

HLoginThrottle::HLoginThrottle(const char* path)
{
    if (path != nullptr && *path != '\0') {
        m_path = path;
        return;
    }
    const char* data = GetDataDirectory();
    if (*data == '\0')
        return;
    m_path = data;
    m_path += "/loginfail";
}

bool HLoginThrottle::IsLocked(const char* account, const char* client, int32_t now)
{
    if (m_path.IsEmpty())
        return false;
    StateFile file(m_path);
    if (!file.IsOpen())
        return false;
    return Locked(file, 'a', account, now) || Locked(file, 'c', client, now);
}

void HLoginThrottle::RecordFailure(const char* account, const char* client, int32_t now)
{
    if (m_path.IsEmpty())
        return;
    StateFile file(m_path);
    if (!file.IsOpen())
        return;
    Fail(file, 'a', account, now);
    Fail(file, 'c', client, now);
    file.Write(now);
}

void HLoginThrottle::RecordSuccess(const char* account, int32_t now)
{
    if (m_path.IsEmpty() || account == nullptr || *account == '\0')
        return;
    StateFile file(m_path);
    if (!file.IsOpen())
        return;
    if (Record* r = file.Find('a', KeyOf(account, true))) {
        r->count = 0;
        r->first = 0;
        if (r->until <= now)
            r->until = 0;
    }
    file.Write(now);
}
