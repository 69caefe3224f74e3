// Stateless encoders and decoders for what the system exchanges with
// browsers, mail peers, cookies, files and scripts: Base64, quoted-printable,
// percent and form URL encoding, HTML and script escapes, hex pairs, safe
// download names, splitting by a separator, single UTF-8 characters, numeric
// character references and the reversible text scrambler of cookie values.
//
// The URL-safe set of every URL and percent encoder is exactly A-Z, a-z and
// 0-9; every other byte is written "%" and two upper-case hex digits. The
// Base64 alphabet is RFC 4648's with "=" padding and no line breaks.
//
// The in-place forms cannot fail (a string that cannot grow throws as HString
// does); the HByteBuffer forms report a buffer that cannot grow by false.
#pragma once

#include <cstdint>

class HString;
class HByteString;
class HByteBuffer;
class StringList;

// ---- In place --------------------------------------------------------------

// URL-safe bytes kept, space "%20", every other byte "%XX".
void PercentEncode(HString& text);
void PercentEncodeBytes(HByteString& bytes);
// Form encoding: as PercentEncode but space "+".
void UrlEncode(HString& text);
void UrlEncodeBytes(HByteString& bytes);
// UrlDecodeInPlace over the text, then ill-formed UTF-8 repaired.
void UrlDecodeText(HString& text);
// UrlDecodeInPlace over the bytes, no repair.
void UrlDecodeBytes(HByteString& bytes);

void Base64EncodeString(HString& text);
void Base64EncodeBytes(HByteString& bytes);
// Complete groups of four characters only; a character outside the alphabet
// ("=" too) counts as 0 and nothing is skipped. A decoded zero byte drops
// itself and the rest of its group.
void Base64DecodeString(HString& text);
void Base64DecodeBytes(HByteString& bytes);

// Every byte as two upper-case hex digits.
void HexEncode(HString& text);
// Hex pairs back to bytes; the result is cut at its first zero byte and its
// UTF-8 repaired.
void HexDecode(HString& text);

// A safe download file name: control characters, "/" and "\" become "_";
// with urlEncode the name is form-encoded and its last "%2E" turned back into
// "."; without, "%" -> "%25", "#" -> "%23", "?" and '"' -> "_".
void CensorFileName(HString& name, bool urlEncode);

// ---- Separate output ---------------------------------------------------------

// Form-encodes length bytes into out (3 * length + 1 bytes) and terminates it.
void UrlEncodeForm(const char* in, char* out, int length);
// The same for a whole text, into a text of its own size: what a caller
// needs without sizing a buffer by hand.
HString FormEncodeText(const char* text);
// Decodes in place ("+" -> space, "%" and up to two hex digits -> one byte);
// negative length: up to the NUL. Returns the decoded length; the text is
// NUL-terminated. Never reads past the NUL.
int UrlDecodeInPlace(char* text, int length);

// "&" "<" ">" '"' "'" as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;".
void HtmlEscapeToString(const char* text, HString& out);
// Escapes for a string literal of a script in a page: backslash doubled, CR
// removed, LF as "\n", quotes backslashed, "/" ">" "&" as \u escapes.
void EscapeForScript(const char* text, HString& out);
// Every ASCII control character (0x00-0x1F, 0x7F) becomes "_".
void ReplaceControlCharacters(const char* text, HString& out);
// out emptied, then the pieces between separators in order; an empty text
// gives one empty piece, an empty separator the whole text.
void SplitText(const HString& text, const char* separator, StringList& out);

// Appends the Base64 text (length 0: the data is NUL-terminated) and
// terminates the buffer; false when memory runs out.
bool Base64Encode(HByteBuffer& buffer, const unsigned char* data, unsigned length);
// Appends the decoded bytes and terminates the buffer; characters outside the
// alphabet are skipped, a group cut short by the end is dropped.
bool Base64Decode(HByteBuffer& buffer, const char* text, int length);
// "=XX" decoded, "=" CR LF removed (soft break); terminates the buffer.
bool QuotedPrintableDecode(HByteBuffer& buffer, const char* text, int length);
// As QuotedPrintableDecode with "%" as the marker.
bool PercentDecode(HByteBuffer& buffer, const char* text, int length);
// Appends the quoted-printable text with soft breaks; false for a missing
// buffer or an empty text.
bool QuotedPrintableEncode(HByteBuffer* buffer, const char* text);

// 1-4 UTF-8 bytes and a NUL; above U+10FFFF an empty text and 0.
int EncodeUTF8Char(unsigned codePoint, char out[5]);
// The code point at `at` and its byte count; -1 for null (length 0) or a
// byte that cannot start a sequence. A sequence cut short by the NUL gives
// -1 with the bytes up to the NUL counted.
int DecodeUTF8Char(const char* at, unsigned* length);
// out = every character as "&#x%X;"; false (out empty) for an empty text,
// enabled false, or a character that decodes to 0 or -1.
bool EncodeNumericCharRefs(const char* text, bool enabled, HString& out);
// The length of the reference at the start of the text (0 when none) with
// its character in out.
int DecodeNumericCharRef(const char* text, HString& out);

// The scrambler's alphabet of 47 characters: value -> character and back
// (-1 for a character outside it).
char ScrambleCharFromValue(int value);
int ScrambleValueFromChar(char c);
// out = the scrambled text (2n + 2 characters for n bytes); start is the
// first table position (taken modulo 24), negative draws one at random.
bool ScrambleText(HString& out, const char* text, int start);
// out = the decoded text; *start (when given) the table position read from
// the text. True when the check character agrees.
bool UnscrambleText(HString& out, const char* text, int* start);
