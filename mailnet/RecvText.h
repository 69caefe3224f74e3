// Small byte-text helpers shared by the POP3 and IMAP clients. Server replies
// are outside input that may hold NUL bytes, so every helper works on an
// explicit length.
#pragma once

#include <cstdint>
#include <string>

namespace recvtext {

// The first occurrence of needle (a NUL-terminated, non-empty text) within
// the length bytes at text, or null.
const char* FindBytes(const char* text, uint32_t length, const char* needle);

// The same ignoring ASCII case.
const char* FindBytesNoCase(const char* text, uint32_t length, const char* needle);

// The decimal number at the start of the length bytes, read as the run time's
// atol reads it (leading blanks, an optional sign, digits up to the first
// other byte; 0 without digits), saturated to the 32-bit range.
int64_t ParseLong(const char* text, uint32_t length);

// Charset kind of a name: 3 for one containing "sjis" or "pck", 2 for one
// containing "euc" (any case), 0 for anything else (null included).
int32_t CharsetKindOf(const char* name);

// True when the text can stand inside one protocol command line: no CR, LF or
// NUL that would end the command early.
bool IsSafeCommandText(const std::string& text);

// Overwrites the text's bytes before it is released, so that a password does
// not linger in freed memory.
void WipeString(std::string& text);

}  // namespace recvtext
