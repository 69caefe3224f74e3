#pragma once

// The response output sink. Every text of a response (page text, embedded
// values, header lines, error pages) goes through WriteOutput, so buffering
// and the response's character set apply to all of it.
//
// Process-wide state (one request or batch command per process, one thread,
// nothing locked):
//   - the output converter chosen by SetOutputCharset (core/HCharset.h); none
//     means UTF-8 text is written unchanged;
//   - the buffering flag and the output buffer (bytes already converted to
//     the response's character set, waiting for FlushOutput);
//   - the BOM-pending flag, the final-commit switch.
// Bytes leave through standard output's own text/binary mode
// (platform/PlatformStdout.h): in text mode LF reaches the stream as CR LF.
//
// The writers report the last write: 0 or more on success, -1 when standard
// output failed.

#include <cstdarg>

class HString;

// Writes the UTF-8 text through the sink: through OutputText when an output
// converter is set; otherwise appended to the buffer while buffering is on,
// else written to standard output at once. length < 0: up to the NUL.
int WriteOutput(const char* text, int length = -1);
int WriteOutput(const HString& text);

// Converts the UTF-8 text with the output converter (the process's UTF-8
// converter when none is set) in chunks of at most 4096 UTF-16 units and
// writes the result (buffer or standard output). Ill-formed UTF-8 is read as
// U+FFFD and the text is never read past its end. A conversion error other
// than a full target area drops the rest of the text silently.
int OutputText(const char* text, int length = -1);

// Where the text written so far leaves a CSV record: at the start of a cell
// (after a ',' or a line break, at the very beginning, or right after the
// '"' that opens a quoted cell) or inside one. Every text of the sink is
// followed, and so is whatever NoteOutputBytes reports; a leading byte-order
// mark does not count as cell content. CSV writers ask this to escape a cell
// that a spreadsheet would read as a formula (markup/HtmlEscape.h).
bool IsAtCsvCellStart();
// Bytes that reached the response past the sink (the raw line feed of the
// CSV writers), so that the cell tracking above follows them too.
void NoteOutputBytes(const char* bytes, int length);

// "%d" of the number through the sink.
int OutputInt(int value);

// printf-style text through the sink; a result longer than 4095 bytes is cut
// there.
int OutputFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int OutputFormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Turning buffering on (from off) flushes standard output first. The buffer
// is then made at least reserve bytes large, keeping what it holds. Turning
// it off does not write the buffer: callers that switch off (downloads) call
// FlushOutput first.
void SetOutputBuffering(int on, int reserve);
bool IsOutputBuffering();

// While buffering is on, writes the buffered bytes to standard output and
// empties the buffer; always flushes standard output.
void FlushOutput();

// Empties the buffer without writing it (a half-written page discarded);
// the CSV cell tracking (IsAtCsvCellStart) starts over at a cell start.
void ClearOutputBuffer();

// out = the buffered bytes.
void GetOutputBufferText(HString& out);

// How often bytes have left for standard output so far. While it stays the
// same, what was buffered since is all still in the buffer (a header block
// that can take another line).
int GetOutputWriteCount();
int GetOutputBufferLength();
// Inserts ASCII text into the buffer at the byte offset; false (nothing
// changed) when buffering is off or the offset is past the buffered bytes.
bool InsertOutputBufferText(int offset, const char* text);
// Takes length bytes out of the buffer at the byte offset; false (nothing
// changed) when buffering is off or the range is not inside the buffer.
bool EraseOutputBufferText(int offset, int length);

// The byte-order mark still to be written by the header writer; it writes
// the mark through the sink once and clears the flag.
void SetBomPending(int pending);
int IsBomPending();

// Lets the final commit of the SQLite databases really commit: from now on a
// commit ends the run's exclusive transaction. Set by the CGI and batch runs
// just before they commit the system's databases.
void EnableFinalCommit();

// ---- What the output writers ask of the rest of the system ----------------

// The operations of the system object that the writers call. The system
// object derives from this class and registers itself (SetOutputSystem) for
// its lifetime; the plain answers are those of a system object without an
// application behind it.
class HSystemOutputHooks {
public:
    virtual ~HSystemOutputHooks() = default;

    // Writes one raw LF byte into the response (the CSV line break inside a
    // field); false when this system object does not do that.
    virtual bool WriteRawLineFeed() { return false; }

    // out = HTML that links the mail address to the application's own mail
    // composing page; false when this system object has none.
    virtual bool MakeMailLink(HString& out, const char* address);
};

// Registers the system object (not owned); null removes it.
void SetOutputSystem(HSystemOutputHooks* system);

// The registered system object; HServerException 501 when none is.
HSystemOutputHooks& GetOutputSystem();

// The browser test of the request environment: true for a Netscape-family
// browser of version 3 or later. The request environment object installs its
// test; until then (and for every current browser) the answer is false.
using BrowserTestFunction = bool (*)();
void SetNetscape3OrLaterTest(BrowserTestFunction test);
bool IsNetscape3OrLater();

// The cloud settings that rewrite links for the secure-access domain
// (AdjustSecureAccessUrl): "IsCloud" and "BaseDomain" of the server
// configuration, which sets them when it reads them. Off and empty until then.
void SetSecureAccessConfig(bool isCloud, const char* baseDomain);
bool IsSecureAccessCloud();
const HString& GetSecureAccessBaseDomain();
