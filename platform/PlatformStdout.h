// Standard output with a text/binary flag of its own, and the stand-in for
// an operator message box.
//
// In text mode every LF written through WriteStdout reaches the stream as
// CR LF; binary mode writes the bytes as they are. The process starts in
// text mode. Everything goes through the C stream `stdout`, so it stays in
// order with other writers of that stream.
#pragma once

#include <cstddef>

namespace platform {

// Sets binary (true) or text (false) mode; returns the previous mode.
bool SetStdoutBinary(bool binary);
bool IsStdoutBinary();

// Writes count bytes in the current mode; false when the stream failed.
bool WriteStdout(const void* data, size_t count);
// Flushes standard output; false when the stream failed.
bool FlushStdout();
// How many bytes WriteStdout was given since the process started: a
// response whose count has not moved since a point can still be replaced.
size_t GetStdoutBytesWritten();

// Writes count bytes to standard error as they are and flushes it.
bool WriteStderr(const void* data, size_t count);

// What would be a modal message box for an operator: "title: text" on
// standard error (a line end is added when the text has none).
void ShowErrorMessage(const char* title, const char* text);

}  // namespace platform
