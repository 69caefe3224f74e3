#include "markup/OutputSink.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstring>

#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HString.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformStdout.h"

namespace {

// Chunk sizes of the conversion: at most 4094 UTF-16 units before the next
// character, so a chunk holds at most 4096; the target area holds 4095 bytes.
constexpr int kChunkUnits = 0xFFE;
constexpr int kChunkArea = kChunkUnits + 2;
constexpr int kTargetArea = 0xFFF;
constexpr int kFormatArea = 4096;

struct OutputState {
    int buffering = 0;
    HByteString buffer;
    UConverter* utf8 = nullptr;  // kept for the process once opened
    int bomPending = 0;
    HSystemOutputHooks* system = nullptr;
    BrowserTestFunction browserTest = nullptr;
    bool cloud = false;
    HString baseDomain;
    int csvState = 0;  // CsvState
    int writeCount = 0;  // writes to standard output (GetOutputWriteCount)
};

// The CSV position after the text written so far (IsAtCsvCellStart).
enum CsvState : int {
    kCsvCellStart = 0,   // after ',' or a line break, or nothing written yet
    kCsvQuoteOpened,     // right after the '"' that opens a quoted cell
    kCsvQuoted,          // inside a quoted cell
    kCsvQuoteInQuoted,   // a '"' inside a quoted cell: its end or half of ""
    kCsvUnquoted         // inside an unquoted cell
};

OutputState& State()
{
    static OutputState state;
    return state;
}

// Bytes that are already in the response's character set go to the buffer
// or to standard output.
int EmitBytes(const char* bytes, int length)
{
    if (length <= 0)
        return 0;
    OutputState& state = State();
    if (state.buffering) {
        state.buffer.Append(bytes, length);
        return length;
    }
    ++state.writeCount;
    return platform::WriteStdout(bytes, static_cast<size_t>(length)) ? length : -1;
}

void TrackCsv(const char* text, int length)
{
    int& state = State().csvState;
    int i = 0;
    // The byte-order mark in front of a file is no cell content.
    if (state == kCsvCellStart && length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    for (; i < length; i++) {
        const char c = text[i];
        switch (state) {
        case kCsvQuoteOpened:
        case kCsvQuoted:
            state = c == '"' ? kCsvQuoteInQuoted : kCsvQuoted;
            break;
        case kCsvQuoteInQuoted:
            if (c == '"')
                state = kCsvQuoted;
            else
                state = c == ',' || c == '\n' || c == '\r' ? kCsvCellStart : kCsvUnquoted;
            break;
        case kCsvCellStart:
            if (c == '"') {
                state = kCsvQuoteOpened;
                break;
            }
            [[fallthrough]];
        default:
            state = c == ',' || c == '\n' || c == '\r' ? kCsvCellStart : kCsvUnquoted;
            break;
        }
    }
}

int TextLength(const char* text, int length)
{
    if (text == nullptr)
        return 0;
    return length < 0 ? static_cast<int>(std::strlen(text)) : length;
}

}  // namespace

int WriteOutput(const char* text, int length)
{
    length = TextLength(text, length);
    if (GetOutputConverter() != nullptr)
        return OutputText(text, length);
    TrackCsv(text, length);
    return EmitBytes(text, length);
}

int WriteOutput(const HString& text)
{
    return WriteOutput(text.GetText(), text.GetLength());
}

int OutputText(const char* text, int length)
{
    length = TextLength(text, length);
    TrackCsv(text, length);
    OutputState& state = State();
    UConverter* converter = GetOutputConverter();
    if (converter == nullptr) {
        if (state.utf8 == nullptr)
            state.utf8 = OpenUtf8Converter();
        converter = state.utf8;
        if (converter == nullptr)
            return -1;
    }

    UChar units[kChunkArea];
    char target[kTargetArea];
    int result = 0;
    int32_t pos = 0;
    if (length == 0)
        return 0;
    while (pos < length) {
        // Gather one chunk of whole characters.
        int32_t count = 0;
        while (pos < length && count <= kChunkUnits) {
            UChar32 cp;
            U8_NEXT(reinterpret_cast<const uint8_t*>(text), pos, length, cp);
            if (cp < 0)
                cp = 0xFFFD;
            U16_APPEND_UNSAFE(units, count, cp);
        }
        const bool last = pos >= length;
        const UChar* source = units;
        const UChar* sourceEnd = units + count;
        for (;;) {
            char* out = target;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_fromUnicode(converter, &out, target + sizeof(target), &source, sourceEnd, nullptr, last,
                             &status);
            if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
                // The converter cannot go on; what it could not convert is
                // dropped and the converter is made ready for the next text.
                ucnv_resetFromUnicode(converter);
                return result;
            }
            result = EmitBytes(target, static_cast<int>(out - target));
            if (result < 0)
                return result;
            if (status != U_BUFFER_OVERFLOW_ERROR)
                break;
        }
    }
    return result;
}

bool IsAtCsvCellStart()
{
    const int state = State().csvState;
    return state == kCsvCellStart || state == kCsvQuoteOpened;
}

void NoteOutputBytes(const char* bytes, int length)
{
    TrackCsv(bytes, TextLength(bytes, length));
}

int OutputInt(int value)
{
    char text[16];
    int n = std::snprintf(text, sizeof(text), "%d", value);
    return WriteOutput(text, n);
}

int OutputFormatV(const char* format, va_list args)
{
    if (format == nullptr)
        return 0;
    char text[kFormatArea];
    // The formatted text ends at its first NUL, like every text of the sink;
    // vsnprintf cuts a longer result at 4095 bytes.
    if (std::vsnprintf(text, sizeof(text), format, args) < 0)
        return -1;
    return WriteOutput(text);
}

int OutputFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = OutputFormatV(format, args);
    va_end(args);
    return result;
}

void SetOutputBuffering(int on, int reserve)
{
    OutputState& state = State();
    if (!state.buffering && on)
        platform::FlushStdout();
    state.buffering = on;
    if (reserve > state.buffer.GetCapacity())
        state.buffer.GetBuffer(reserve, false, true);
}

bool IsOutputBuffering()
{
    return State().buffering != 0;
}

void FlushOutput()
{
    OutputState& state = State();
    if (state.buffering && state.buffer.GetLength() > 0) {
        ++state.writeCount;
        platform::WriteStdout(state.buffer.GetText(), static_cast<size_t>(state.buffer.GetLength()));
        state.buffer.SetLength(0);
    }
    platform::FlushStdout();
}

void ClearOutputBuffer()
{
    State().buffer.SetLength(0);
    // What follows a discarded page starts a document of its own.
    State().csvState = kCsvCellStart;
}

int GetOutputWriteCount()
{
    return State().writeCount;
}

int GetOutputBufferLength()
{
    return State().buffer.GetLength();
}

bool InsertOutputBufferText(int offset, const char* text)
{
    OutputState& state = State();
    if (!state.buffering || text == nullptr || offset < 0 || offset > state.buffer.GetLength())
        return false;
    HByteString joined;
    joined.Append(state.buffer.GetText(), offset);
    joined.Append(text, static_cast<int>(std::strlen(text)));
    joined.Append(state.buffer.GetText() + offset, state.buffer.GetLength() - offset);
    state.buffer.SetLength(0);
    state.buffer.Append(joined.GetText(), joined.GetLength());
    return true;
}

bool EraseOutputBufferText(int offset, int length)
{
    OutputState& state = State();
    if (!state.buffering || offset < 0 || length < 0 || offset + length > state.buffer.GetLength())
        return false;
    HByteString joined;
    joined.Append(state.buffer.GetText(), offset);
    joined.Append(state.buffer.GetText() + offset + length, state.buffer.GetLength() - offset - length);
    state.buffer.SetLength(0);
    state.buffer.Append(joined.GetText(), joined.GetLength());
    return true;
}

void GetOutputBufferText(HString& out)
{
    const HByteString& buffer = State().buffer;
    out.Assign(buffer.GetText(), buffer.GetLength());
}

void SetBomPending(int pending)
{
    State().bomPending = pending;
}

int IsBomPending()
{
    return State().bomPending;
}

void EnableFinalCommit()
{
    HSQLiteDatabase::SetFinalCommitPhase();
}

bool HSystemOutputHooks::MakeMailLink(HString& /*out*/, const char* /*address*/)
{
    return false;
}

void SetOutputSystem(HSystemOutputHooks* system)
{
    State().system = system;
}

HSystemOutputHooks& GetOutputSystem()
{
    HSystemOutputHooks* system = State().system;
    if (system == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return *system;
}

void SetNetscape3OrLaterTest(BrowserTestFunction test)
{
    State().browserTest = test;
}

bool IsNetscape3OrLater()
{
    BrowserTestFunction test = State().browserTest;
    return test != nullptr && test();
}

void SetSecureAccessConfig(bool isCloud, const char* baseDomain)
{
    OutputState& state = State();
    state.cloud = isCloud;
    state.baseDomain = baseDomain;
}

bool IsSecureAccessCloud()
{
    return State().cloud;
}

const HString& GetSecureAccessBaseDomain()
{
    return State().baseDomain;
}
