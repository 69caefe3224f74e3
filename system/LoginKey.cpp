/*
 * Turns a password digest into a keyed one that is worth nothing without this installation's key.
 * MakeKeyedLoginDigest asks InstallationKey for the key, which reads the key file, makes it when
 * it cannot be read, and falls back to random bytes held in memory. The key then stays in function
 * statics for later calls, together with the path it came from.
 */
#include "system/LoginKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/HDigest.h"
#include "core/HException.h"
#include "platform/PlatformRandom.h"
#include "system/SystemDirectories.h"

namespace {

constexpr size_t kKeySize = 32;

bool ReadKey(const char* path, unsigned char key[kKeySize])
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte larger than a key, so that a longer file shows itself: 33 bytes or more give a
    // total of 33 and are refused, where a 32-byte buffer would accept their beginning.
    unsigned char buffer[kKeySize + 1];
    size_t total = 0;
    ssize_t got;
    while (total < sizeof buffer && (got = ::read(fd, buffer + total, sizeof buffer - total)) > 0)
        total += static_cast<size_t>(got);
    ::close(fd);
    if (total != kKeySize)
        return false;
    // key is touched only after a full read. MakeKey relies on this: its new bytes must still be
    // in key when a failed read is followed by the rename.
    std::memcpy(key, buffer, kKeySize);
    return true;
}

// Writes a new key beside the file and links it into place, so that of two
// processes making one at once both end up with the same key.
bool MakeKey(const char* path, unsigned char key[kKeySize])
{
    if (!platform::GetRandomBytes(key, kKeySize))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    std::string temporary = std::string(path) + "." + std::to_string(::getpid()) + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0640);
    // Flushed to disk before the file gets its final name, so that the name does not point to a
    // key still unwritten.
    const bool written = ::write(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(fd) == 0;
    ::close(fd);
    bool ok = false;
    if (written) {
        // link fails when path already exists, where rename would overwrite it and leave two
        // processes with different keys.
        if (::link(temporary.c_str(), path) == 0)
            ok = true;
        else if (ReadKey(path, key))
            ok = true;  // another process was first: its key counts
        else
            ok = ::rename(temporary.c_str(), path) == 0;  // a broken key file is replaced
    }
    ::unlink(temporary.c_str());
    return ok;
}

const unsigned char* InstallationKey()
{
    static unsigned char key[kKeySize];
    static HString loadedFrom;
    static bool loaded = false;
    const HString path = GetLoginKeyPath();
    // The path is compared too, so a changed data directory loads its own key instead of reusing
    // the one in memory.
    if (loaded && loadedFrom.Compare(path.GetText()) == 0)
        return key;
    bool ok = false;
    if (!path.IsEmpty())
        ok = ReadKey(path.GetText(), key) || MakeKey(path.GetText(), key);
    if (!ok && !platform::GetRandomBytes(key, kKeySize))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    loadedFrom = path;
    loaded = true;
    return key;
}

}  // namespace

HString GetLoginKeyPath()
{
    HString path;
    const char* data = GetDataDirectory();
    if (*data == '\0')
        return path;
    path = data;
    path += "/loginkey";
    return path;
}

HString MakeKeyedLoginDigest(const char* purpose, const char* digest)
{
    HString out;
    if (digest == nullptr || *digest == '\0')
        return out;
    // The purpose goes into the message, so one digest gives different results for different
    // purposes.
    std::string message = std::string(purpose != nullptr ? purpose : "") + ":" + digest;
    unsigned char mac[32];
    HMACSHA256(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()),
               InstallationKey(), static_cast<int>(kKeySize), mac);
    static const char kHex[] = "0123456789abcdef";
    char hex[65];
    for (int i = 0; i < 32; i++) {
        // High half of the byte first: 0xAF becomes "af".
        hex[2 * i] = kHex[mac[i] >> 4];
        hex[2 * i + 1] = kHex[mac[i] & 15];
    }
    hex[64] = '\0';
    out = hex;
    return out;
}
