/*
 * Turns exceptions and system error codes into text. Each GetMessage checks the caller's buffer,
 * asks the virtual GetName for the class's name and has snprintf write one line, cut to fit. The
 * base and file forms take the system error when the message is formatted, not when the exception
 * was thrown, so a caller that wants the error behind a failure must format before making other
 * system calls. The lookups by cause and errno value hand out static texts that nobody frees.
 */
#include "core/HException.h"

#include <cerrno>
#include <cstdio>

#include "core/TextUtils.h"
#include "platform/PlatformError.h"

namespace {

const char kEmptyText[] = "";

// Indexed directly by cause, so the order must follow HFileErrorCause: index 13 is "diskFull". A
// new cause also needs the upper bound in GetFileErrorCauseName raised.
const char* const kCauseNames[] = {
    "none",          "genericException", "fileNotFound",     "badPath",      "tooManyOpenFiles",
    "accessDenied",  "invalidFile",      "removeCurrentDir", "directoryFull", "badSeek",
    "hardIO",        "sharingViolation", "lockViolation",    "diskFull",     "endOfFile",
};

struct ErrnoName {
    int value;
    const char* name;
};

// Searched by value, because errno numbers differ between platforms. The first match wins: on
// Linux EWOULDBLOCK has the number of EAGAIN and is reported under that name.
const ErrnoName kErrnoNames[] = {
    {E2BIG, "E2BIG"},         {EACCES, "EACCES"},   {EAGAIN, "EAGAIN"},   {EBADF, "EBADF"},
    {EBUSY, "EBUSY"},         {ECHILD, "ECHILD"},   {EDEADLK, "EDEADLK"}, {EDOM, "EDOM"},
    {EEXIST, "EEXIST"},       {EFAULT, "EFAULT"},   {EFBIG, "EFBIG"},     {EILSEQ, "EILSEQ"},
    {EINTR, "EINTR"},         {EINVAL, "EINVAL"},   {EIO, "EIO"},         {EISDIR, "EISDIR"},
    {EMFILE, "EMFILE"},       {EMLINK, "EMLINK"},   {ENAMETOOLONG, "ENAMETOOLONG"},
    {ENFILE, "ENFILE"},       {ENODEV, "ENODEV"},   {ENOENT, "ENOENT"},   {ENOEXEC, "ENOEXEC"},
    {ENOLCK, "ENOLCK"},       {ENOMEM, "ENOMEM"},   {ENOSPC, "ENOSPC"},   {ENOSYS, "ENOSYS"},
    {ENOTDIR, "ENOTDIR"},     {ENOTEMPTY, "ENOTEMPTY"}, {ENOTTY, "ENOTTY"}, {ENXIO, "ENXIO"},
    {EPERM, "EPERM"},         {EPIPE, "EPIPE"},     {ERANGE, "ERANGE"},   {EROFS, "EROFS"},
    {ESPIPE, "ESPIPE"},       {ESRCH, "ESRCH"},     {EXDEV, "EXDEV"},
};
static_assert(sizeof kErrnoNames / sizeof kErrnoNames[0] == 38, "38 errno names");

// The system-error part shared by the message forms: errno as it is now,
// the last system error and its text.
struct SystemError {
    int lastError;
    int errnoValue;
    char text[1024];

    // Both numbers are copied before FormatLastError runs, since the calls made there may change
    // errno. The text stays empty when there is no system error.
    SystemError() : lastError(PlatformGetLastError()), errnoValue(errno) {
        text[0] = '\0';
        if (lastError != 0) FormatLastError(text, sizeof text);
    }
};

// The sign test matters because callers turn size into an unsigned size_t, where -1 would become a
// huge length.
bool Usable(char* buffer, int size) { return buffer && size > 0; }

}  // namespace

// The file pointer is not null here, so a default-built exception still gets the message form with
// a location.
HException::HException() : m_file(kEmptyText), m_line(0) {}

HException::HException(const char* file, int line) : m_file(file), m_line(line) {}

// Classes that override only GetName share this text. The error part reads Error(errno:name:last
// error), and it is left out when the last system error is 0, even if errno is set.
void HException::GetMessage(char* buffer, int size) const {
    if (!Usable(buffer, size)) return;
    SystemError sys;
    const char* name = GetName();
    const std::size_t n = static_cast<std::size_t>(size);
    if (m_file) {
        if (sys.lastError == 0)
            std::snprintf(buffer, n, "%s occurred (%s:%d)", name, FindFileName(m_file), m_line);
        else
            std::snprintf(buffer, n, "%s occurred (%s:%d), Error(%d:%s:%d) %s", name, FindFileName(m_file),
                          m_line, sys.errnoValue, GetErrnoName(sys.errnoValue), sys.lastError, sys.text);
    } else {
        if (sys.lastError == 0)
            std::snprintf(buffer, n, "%s occurred", name);
        else
            std::snprintf(buffer, n, "%s occurred, Error(%d:%s:%d) %s", name, sys.errnoValue,
                          GetErrnoName(sys.errnoValue), sys.lastError, sys.text);
    }
}

// The cause was fixed when the exception was built, while the Error part is read now, so the two
// can describe different failures. Cause 13 prints as "Cause(13:diskFull)".
void HFileException::GetMessage(char* buffer, int size) const {
    if (!Usable(buffer, size)) return;
    SystemError sys;
    const char* name = GetName();
    const char* causeName = GetFileErrorCauseName(m_cause);
    // Passing null for %s is undefined, so a cause outside 0-14 prints its number with no name.
    if (!causeName) causeName = "";
    const std::size_t n = static_cast<std::size_t>(size);
    if (m_file) {
        if (sys.lastError == 0)
            std::snprintf(buffer, n, "%s occurred (%s:%d), Cause(%d:%s)", name, FindFileName(m_file), m_line,
                          m_cause, causeName);
        else
            std::snprintf(buffer, n, "%s occurred (%s:%d), Cause(%d:%s) Error(%d:%s:%d) %s", name,
                          FindFileName(m_file), m_line, m_cause, causeName, sys.errnoValue,
                          GetErrnoName(sys.errnoValue), sys.lastError, sys.text);
    } else {
        if (sys.lastError == 0)
            std::snprintf(buffer, n, "%s occurred, Cause(%d:%s)", name, m_cause, causeName);
        else
            std::snprintf(buffer, n, "%s occurred, Cause(%d:%s) Error(%d:%s:%d) %s", name, m_cause, causeName,
                          sys.errnoValue, GetErrnoName(sys.errnoValue), sys.lastError, sys.text);
    }
}

// Prints only the stored code and never reads the system error. HServerException inherits GetName,
// so it appears here as "ToolsException".
void HToolsException::GetMessage(char* buffer, int size) const {
    if (!Usable(buffer, size)) return;
    const std::size_t n = static_cast<std::size_t>(size);
    if (m_file)
        std::snprintf(buffer, n, "%s occurred (%s:%d), Code(%d)", GetName(), FindFileName(m_file), m_line, m_code);
    else
        std::snprintf(buffer, n, "%s occurred, Code(%d)", GetName(), m_code);
}

int GetFileErrorCause() { return PlatformFileErrorCause(PlatformGetLastError()); }

const char* GetFileErrorCauseName(int cause) {
    if (cause < 0 || cause > 14) return nullptr;
    return kCauseNames[cause];
}

// Never returns null: cause 3 has no wording and gives "badPath", 99 gives "unknown".
const char* GetFileErrorCauseText(int cause) {
    switch (cause) {
    case kFileErrorInvalidFile:
        return "the file is damaged or is not a database";
    case kFileErrorDiskFull:
        return "the disk is full";
    case kFileErrorLockViolation:
    case kFileErrorSharingViolation:
        return "the file is in use";
    case kFileErrorAccessDenied:
        return "access to the file is denied";
    case kFileErrorFileNotFound:
        return "the file is not found";
    default: {
        const char* name = GetFileErrorCauseName(cause);
        return name != nullptr ? name : "unknown";
    }
    }
}

const char* GetErrnoName(int value) {
    if (value == 0) return kEmptyText;
    for (const ErrnoName& entry : kErrnoNames)
        if (entry.value == value) return entry.name;
    return "UNKNOWN";
}

// Asks for the last error itself, so it must run before another call replaces that error. An
// unusable buffer is left untouched.
void FormatLastError(char* buffer, int size) {
    if (!Usable(buffer, size)) return;
    PlatformErrorText(PlatformGetLastError(), buffer, size);
}

const char* GetEmptyErrorText() { return kEmptyText; }
