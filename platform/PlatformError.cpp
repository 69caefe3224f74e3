/*
 * Keeps one error number per thread and turns error numbers into message text or a small cause
 * code. Code that fails stores a number, directly or from errno, and a caller later passes it on.
 * The text and cause functions never read the stored number themselves, so they work for any value
 * handed in.
 */
#include "platform/PlatformError.h"

#include <cerrno>
#include <cstring>

namespace {

thread_local int t_lastError = 0;

// strerror_r comes in two flavours; both are handled without caring which
// one the C library declares.
[[maybe_unused]] const char* PickMessage(int result, const char* buffer) {
    // This flavour returns a status and writes the text into the buffer, so the buffer counts only
    // when the status is 0.
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* PickMessage(const char* result, const char*) {
    return result;
}

// size must be at least 1. A text of 14 bytes with size 10 gives n = 9: nine bytes are copied, the
// terminator goes to index 9, and 9 is returned.
int CopyCut(const char* text, char* buffer, int size) {
    int n = static_cast<int>(std::strlen(text));
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

}  // namespace

int PlatformGetLastError() { return t_lastError; }

void PlatformSetLastError(int error) { t_lastError = error; }

int PlatformSetLastErrorFromErrno() {
    // To be called before anything else that may change errno.
    t_lastError = errno;
    return t_lastError;
}

int PlatformErrorText(int error, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    switch (error) {
    case kPlatformErrorSharingViolation:
        return CopyCut("The process cannot access the file because it is being used by another process.",
                       buffer, size);
    case kPlatformErrorLockViolation:
        return CopyCut("The process cannot access the file because another process has locked a portion of the file.",
                       buffer, size);
    case kPlatformErrorBadPathName:
        return CopyCut("The file name, directory name, or volume label syntax is incorrect.", buffer, size);
    default:
        break;
    }
    // strerror_r may keep its text in its own storage (GNU) or fill ours.
    char local[256];
    // strerror_r may set errno, and asking for a text must not disturb the caller's value.
    int saved = errno;
    const char* text = PickMessage(strerror_r(error, local, sizeof local), local);
    errno = saved;
    if (!text) text = "Unknown error";
    return CopyCut(text, buffer, size);
}

int PlatformFileErrorCause(int error) {
    switch (error) {
    case 0:
        return 0;
    case ENOENT:
    case EBADF:
    case ESTALE:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EXDEV:
    case ELOOP:
    case ENODEV:
    case ENXIO:
    case kPlatformErrorBadPathName:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EBUSY:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
        return 5;
    case ENOEXEC:
        return 6;
    case ENOTEMPTY:
        return 7;
    case EMLINK:
        return 8;
    case ESPIPE:
    case EOVERFLOW:
        return 9;
    case EIO:
    case ECANCELED:
        return 10;
    case kPlatformErrorSharingViolation:
        return 11;
    case kPlatformErrorLockViolation:
    case ENOLCK:
    case EDEADLK:
        return 12;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return 13;
    // Values without a case, such as EINVAL, become the generic cause; no value leads to 14.
    default:
        return 1;
    }
}
