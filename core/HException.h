#pragma once

// The exception family of the system. Exceptions are thrown by value and
// caught by reference to HException. Building, copying and formatting one
// never throws and allocates nothing: names and formats are static texts,
// the source path is only pointed to, and messages go into the caller's
// buffer (1024 bytes at the usual call sites), cut when they do not fit.
// The codes the exceptions carry are named in core/ErrorCodes.h.

#include "core/ErrorCodes.h"

// File-error causes carried by HFileException.
enum HFileErrorCause {
    kFileErrorNone = 0,
    kFileErrorGeneric = 1,
    kFileErrorFileNotFound = 2,
    kFileErrorBadPath = 3,
    kFileErrorTooManyOpenFiles = 4,
    kFileErrorAccessDenied = 5,
    kFileErrorInvalidFile = 6,
    kFileErrorRemoveCurrentDir = 7,
    kFileErrorDirectoryFull = 8,
    kFileErrorBadSeek = 9,
    kFileErrorHardIO = 10,
    kFileErrorSharingViolation = 11,
    kFileErrorLockViolation = 12,
    kFileErrorDiskFull = 13,
    kFileErrorEndOfFile = 14,
};

class HException {
public:
    // Source file = the static empty text, line 0.
    HException();
    // The file pointer is kept, not copied: it must have static lifetime
    // (normally __FILE__). A null file selects the short message forms.
    HException(const char* file, int line);
    HException(const HException&) = default;
    HException& operator=(const HException&) = default;
    virtual ~HException() = default;

    static const char* GetClassName() { return "Exception"; }
    virtual const char* GetName() const { return GetClassName(); }
    // Writes the message line, cut to size - 1 bytes and NUL-terminated.
    virtual void GetMessage(char* buffer, int size) const;

    const char* GetFile() const { return m_file; }
    int GetLine() const { return m_line; }

protected:
    const char* m_file;
    int m_line;
};

class HInvalidArgumentException : public HException {
public:
    HInvalidArgumentException() = default;
    static const char* GetClassName() { return "InvalidArgumentException"; }
    const char* GetName() const override { return GetClassName(); }
};

class HBadAllocException : public HException {
public:
    HBadAllocException() = default;
    static const char* GetClassName() { return "BadAllocException"; }
    const char* GetName() const override { return GetClassName(); }
};

class HMemoryException : public HException {
public:
    HMemoryException() = default;
    static const char* GetClassName() { return "MemoryException"; }
    const char* GetName() const override { return GetClassName(); }
};

class HNotFoundException : public HException {
public:
    HNotFoundException() = default;
    static const char* GetClassName() { return "NotFoundException"; }
    const char* GetName() const override { return GetClassName(); }
};

class HFileException : public HException {
public:
    explicit HFileException(int cause) : m_cause(cause) {}
    static const char* GetClassName() { return "FileException"; }
    const char* GetName() const override { return GetClassName(); }
    void GetMessage(char* buffer, int size) const override;
    int GetCause() const { return m_cause; }

protected:
    int m_cause;
};

class HToolsException : public HException {
public:
    explicit HToolsException(int code) : m_code(code) {}
    HToolsException(int code, const char* file, int line) : HException(file, line), m_code(code) {}
    static const char* GetClassName() { return "ToolsException"; }
    const char* GetName() const override { return GetClassName(); }
    void GetMessage(char* buffer, int size) const override;
    int GetCode() const { return m_code; }

protected:
    int m_code;
};

// Server and data-access failures; it keeps the name "ToolsException".
class HServerException : public HToolsException {
public:
    explicit HServerException(int code) : HToolsException(code) {}
    HServerException(int code, const char* file, int line) : HToolsException(code, file, line) {}
};

class HLRException : public HServerException {
public:
    explicit HLRException(int code) : HServerException(code) {}
    HLRException(int code, const char* file, int line) : HServerException(code, file, line) {}
    static const char* GetClassName() { return "LRException"; }
    const char* GetName() const override { return GetClassName(); }
};

class HBatchException : public HLRException {
public:
    explicit HBatchException(int code) : HLRException(code) {}
    static const char* GetClassName() { return "BatchException"; }
    const char* GetName() const override { return GetClassName(); }
};

class HMailException : public HLRException {
public:
    explicit HMailException(int code) : HLRException(code) {}
    HMailException(int code, const char* file, int line) : HLRException(code, file, line) {}
    static const char* GetClassName() { return "MailException"; }
    const char* GetName() const override { return GetClassName(); }
};

// Not failures of an operation but a change of course, thrown by value and
// caught by the run: a text of static lifetime (a literal or a static buffer)
// travels with them. They are no HException, so that the handlers of failures
// do not take them for one.
class HThrownText {
public:
    const char* GetText() const { return m_text != nullptr ? m_text : ""; }

protected:
    explicit HThrownText(const char* text) : m_text(text) {}

private:
    const char* m_text;
};

// A request that must answer with another page than the one asked for (the
// log-in page "Login" or "LoginAdmin"): the run shows that page instead.
class HPageSwitch : public HThrownText {
public:
    explicit HPageSwitch(const char* pageName) : HThrownText(pageName) {}
    const char* GetPageName() const { return GetText(); }
};

// A step of a batch command that failed ("copy directory", "disk space", or
// the collected report of a routine's failed parts): the command ends and
// reports the text.
class HBatchStepFailure : public HThrownText {
public:
    explicit HBatchStepFailure(const char* text) : HThrownText(text) {}
};

// The cause (0-14) for the calling thread's last system error.
int GetFileErrorCause();
// The cause's name ("none", "genericException", ...); null outside 0-14.
const char* GetFileErrorCauseName(int cause);
// What a file-error cause means, in the words of a batch report ("the file
// is damaged or is not a database", "the disk is full", ...); the cause's
// name for the causes without such words.
const char* GetFileErrorCauseText(int cause);
// Whether a failure of that cause came from a file another process holds
// (a lock met, a sharing refused): worth trying again later, not damage.
inline bool IsFileLockCause(int cause)
{
    return cause == kFileErrorSharingViolation || cause == kFileErrorLockViolation;
}
// The symbolic name of an errno value: "" for 0, "UNKNOWN" when not known.
const char* GetErrnoName(int value);
// The system's message text for the last system error, cut to size - 1
// bytes and NUL-terminated.
void FormatLastError(char* buffer, int size);
// The file-name part of a path: the bytes after the last '/' or '\\'
// (shared with the path helpers of TextUtils).
const char* FindFileName(const char* path);
// A static empty text for error records that have no other text.
const char* GetEmptyErrorText();
