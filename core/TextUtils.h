// Free functions over NUL-terminated 8-bit texts (UTF-8 where characters
// matter) shared by the string class, the file layer and the application:
// null-safe length, comparison and search without ASCII case, path-separator
// searches, format measuring, display widths, blank tests, the Japanese
// matching normalisations and the program's own link names.
//
// Conventions: a null text counts as empty; results are byte offsets or
// pointers into the searched text; "without case" folds ASCII letters only.
#pragma once

#include <cstdarg>

class HString;
class HServer;
class StringList;

// ---- length, comparison and search ---------------------------------------

// 0 for null, else strlen.
int StrLength(const char* text);

// Case-insensitive comparison of the whole texts (n < 0) or of their first n
// bytes; ASCII letters are folded to lower case, as the C locale does.
int StrCompareNoCase(const char* a, const char* b, int n = -1);

// Whether two names are the same without ASCII case (property, field,
// method and command names); a null name equals nothing. The first letters
// are compared before the call, which turns most names down at once.
inline bool SameName(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr || ((a[0] ^ b[0]) & ~0x20) != 0)
        return false;
    return StrCompareNoCase(a, b) == 0;
}
// The same for a name that may hold a NUL: the whole of it must match.
bool SameName(const HString& a, const char* b);

// ASCII 'A'-'Z' folded to 'a'-'z'. Null a: 0 when b is null too, else minus
// the folded first byte of b; null b: the folded first byte of a.
int CompareNoCase(const char* a, const char* b);

// Up to n bytes compared with ASCII letters folded, stopping after a NUL;
// the difference of the first differing folded bytes, 0 when none differ.
int CompareNoCaseN(const void* a, const void* b, unsigned n);

// Two letters compare by their upper-case forms; a letter sorts before a
// non-letter; two non-letters compare as unsigned bytes. -1, 0 or 1.
int CompareCharNoCase(char a, char b);

// The first offset of pattern in text under CompareCharNoCase; negative
// lengths mean strlen; -1 when not found or when either is empty.
int FindNoCase(const char* text, const char* pattern, int textLength = -1, int patternLength = -1);

// The first position of the first patternLength bytes of pattern in text
// (-1: the whole pattern), ASCII letters folded when ignoreCase. Null for a
// null text or pattern, an empty pattern or no match; text itself when both
// are the same pointer.
const char* StrFindCore(const char* text, int patternLength, const char* pattern, bool ignoreCase);
const char* StrFind(const char* text, const char* pattern);
const char* StrFindNoCase(const char* text, const char* pattern);
const char* StrFindN(const char* text, const char* pattern, int n);

// The first byte equal to c (a byte value 0-255), null when none.
const char* StrFindChar(const char* text, int c);
const char* StrFindCharNoCase(const char* text, int c);

// Offset of the first occurrence of pattern (of byte c) at or after start;
// -1 when none, and -1 when start lies outside 0..length of text.
int FindTextOffset(const char* text, const char* pattern, int start);
int FindCharOffset(const char* text, int c, int start);

// Index of the last byte equal to c, -1 when none.
int ReverseFindChar(const char* text, char c);

// The last character start holding the byte c (continuation bytes are
// stepped over); null for a null text, a NUL c or no match.
const char* StrReverseFindChar(const char* text, char c, int length = -1);

// ---- paths ('/' and '\\' are both separators) ----------------------------

const char* FindPathSeparator(const char* text);

// The last separator before end (the terminator when end is null); null for
// a null or empty text or when there is none.
const char* ReverseFindPathSeparator(const char* text, const char* end = nullptr);

// The part after the last separator; a path that ends in a separator gives
// its last component with that separator ("a/b/" -> "b/", "dir/" -> "dir/").
// A null path gives "". (Also declared in core/HException.h, whose messages
// use it for the source path.)
const char* FindFileName(const char* path);

// out = the path up to its last separator (exclusive) within the first
// length bytes; a separator at offset 0 keeps the root ("/x" -> "/"), and a
// separator right after a drive colon is kept ("C:\\x" -> "C:\\"). False
// when there is no separator.
bool GetDirectoryPart(int length, const char* path, HString& out);
bool GetDirectoryPart(const char* path, HString& out);

// ---- formats and widths --------------------------------------------------

// The length printf-style formatting will produce, without the terminator.
// Throws HInvalidArgumentException when the format cannot be measured.
int GetFormatLength(const char* format, va_list args);

// Display columns of UTF-8 text: combining marks 0; East Asian Width
// Halfwidth/Narrow 1; Ambiguous/Fullwidth/Wide 2; Neutral 0.
int GetDisplayWidth(const char* text, int length = -1);

// ---- text classes --------------------------------------------------------

// Non-empty and only '0'-'9'.
bool IsDigits(const char* text);

// Every character is a byte 9-13, a space or U+3000 (true for empty text).
bool IsBlankText(const char* text);

// The low byte of c may appear in a web address written in text.
bool IsUrlChar(int c);

// Every character is a reading character (kana, Latin letters; marks,
// middle dots and blanks only after the first). True for empty text.
bool IsReadingText(const char* text, int length = -1);

// Bytes of the leading run of spaces and U+3000.
int GetLeadingBlankLength(const char* text);

// Splits a full name at its first blank (space or U+3000) after leading
// blanks: the first word to first, the text after the following blank run to
// rest. Each output, when not null, must hold strlen(text) + 1 bytes.
void SplitAtBlank(const char* text, char* first, char* rest);

// ---- name tables ---------------------------------------------------------

struct NameTableEntry {
    const char* name;   // null ends the table
    int value;
    int caseSensitive;  // non-zero: exact bytes; zero: ASCII case folded
};

// The value of the first entry named name, looking at no more than count
// entries when count >= 0; defaultValue when none matches.
int LookupNameTable(const NameTableEntry* entries, const char* name, int defaultValue, int count = -1);

// ---- link names of the program -------------------------------------------

// Caches, once per process, the program name of server, its length and its
// list of further script names for the link finder of the HTML output (the
// server must live until the process ends); a later call keeps what the
// first one took. The wiring hands the program's server; without an
// argument the plain default server's names are taken.
void InitLinkScriptPaths(const HServer& server);
void InitLinkScriptPaths();

// The cached values; null / 0 before a successful InitLinkScriptPaths.
const char* GetLinkProgramName();
int GetLinkProgramNameLength();
const StringList* GetLinkScriptNames();

// ---- Japanese normalisation ----------------------------------------------

// out = the matching key of text: kana folded to half-width katakana with
// separate voicing marks, letters upper-case ASCII, digits ASCII, no spaces.
void NormalizeText(HString& out, const char* text);

// out = the search form of a condition value: like NormalizeText, but
// prolonged sound marks, middle dots, hyphens, degree signs and line breaks
// disappear and full-width punctuation becomes ASCII.
void NormalizeSearchText(HString& out, const char* text);
