// The log file of a batch command, with its optional result file.
//
// Line format (log and result files):
//
// | part    | form                                                          |
// |---------|---------------------------------------------------------------|
// | prefix  | "[<tag> YYYY-MM-DD hh:mm:ss] ", or "[YYYY-MM-DD hh:mm:ss] "   |
// |         | without a tag; local time of the program clock when written   |
// | text    | the caller's text                                             |
// | end     | CR LF                                                         |
//
// Every line is committed to disk at once. Echoed lines (standard output)
// carry no prefix. Rotated copies sit next to the log as
// "<log path without extension>_YYYYMMDDhhmmss.log" (year "%4d") of the
// program clock in local time; the newest keep - 1 of them are kept.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/HException.h"
#include "core/HFile.h"
#include "core/HString.h"

class HCommandLog {
public:
    HCommandLog() = default;
    HCommandLog(const HCommandLog&) = delete;
    HCommandLog& operator=(const HCommandLog&) = delete;

    // Closes both files; a failing close is not reported from here.
    virtual ~HCommandLog();
    virtual void SetEchoMode(int mode);
    virtual int GetEchoMode() const;
    // Opens the log with flags, retrying every 10 ms for seconds (one try
    // when seconds <= 0) whatever the failure; then, with withResult, the
    // result file "<path without extension><suffix>", truncated. Failures are
    // echoed as "Error : Failed to open <path>". An open log gives true only
    // when path equals its stored (absolute) path.
    virtual bool Open(const char* path, uint32_t flags, int seconds, bool withResult, const char* suffix);
    virtual bool IsOpen() const;
    virtual void CloseResult();
    virtual void Close();
    virtual HFile& GetFile();
    // Copies the log into a dated file and empties it once it reaches
    // maxSize bytes, then removes the oldest dated copies beyond keep - 1.
    // False when the log is not open or the copy failed (log untouched).
    virtual bool Rotate(int32_t maxSize, int keep);
    // Writes "<prefix><text>" to the log and the result file and echoes the
    // text: level > 0 always, level < 0 never, 0 when the echo switch is on.
    // The text is made to end in CR LF in place; an empty text does nothing.
    virtual void WriteLine(const char* tag, HString& text, int level);
    // Writes the text (made to end in CR LF) to standard output as bytes.
    virtual void Echo(const HString& text);
    virtual void WriteFormat(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void EchoFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "Error : ..." with the last system error (when asked and one is set),
    // always echoed.
    virtual void WriteSystemError(bool withSystemError, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // "Error : ..." with the exception's message, always echoed.
    virtual void WriteException(const HException* exception, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Makes text end in CR LF: a final bare LF becomes CR LF, a text without
    // a final LF gets CR LF appended.
    virtual void EnsureCRLF(HString& text);
    // The wait between open tries. There are no window messages to serve
    // here, so it is a plain sleep and always true.
    virtual bool Wait(int milliseconds);

private:
    // One open of file, retried as Open describes.
    bool OpenWithRetry(HFile& file, const char* path, uint32_t flags, int seconds);

    HFile m_log;
    HFile m_result;
    int32_t m_echo = 1;
};

// out = "Error : " followed by the formatted text (one trailing LF, then one
// CR, removed). With withSystemError and a run-time error number or last
// system error set: "Error : <text>, (<errno>:<last error>) <message>", or
// "Error : (<errno>:<last error>) <message>" for an empty text.
void FormatSystemErrorV(HString& out, bool withSystemError, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
void FormatSystemError(HString& out, bool withSystemError, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// out = "Error : <text>, <exception message>" ("Error : <message>" for an
// empty text); without an exception "Error : <text>".
void FormatExceptionErrorV(HString& out, const HException* exception, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
void FormatExceptionError(HString& out, const HException* exception, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The line prefix of a log written at timeStamp (local time); the empty
// text when the time cannot be converted.
void FormatCommandLogPrefix(HString& out, const char* tag, int32_t timeStamp);
// The dated name of a rotated copy of logPath at timeStamp (local time).
void FormatRotatedLogName(HString& out, const char* logPath, int32_t timeStamp);
