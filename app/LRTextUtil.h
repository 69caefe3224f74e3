#pragma once
// Small stateless helpers over texts and lists that the commands and logic
// layers share: word wrapping of mail text, quoting for replies, values after
// a name in line-oriented text blocks, splitting, filling a stored list from
// lines, number tests on values, file-name extensions, the img tag of the
// page images and the index of an id.
//
// Texts are UTF-8; positions are byte offsets. A line ends at "\n"; a "\r"
// right before it belongs to the line end.

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HGeneralSystem;
class HValue;
class HVector;
class StringList;

// out = text wrapped so that no line is wider than width display columns
// (wide characters 2, narrow 1, combining marks 0), breaking at Unicode line
// break opportunities and, inside a piece wider than the whole width, between
// characters. Lines are wrapped on their own; CR LF line ends become LF; a
// text ending in a line end gives out ending in "\n". A piece narrower than
// no single character (width 1 and a wide character) is left unwrapped.
// width <= 0 copies the text unchanged.
void WrapText(const HString& text, HString& out, int width);

// out = text with prefix put before every line, including the empty line
// after a final "\n".
void QuoteLines(const HString& text, HString& out, const char* prefix);

// out = the value of the first line, at or after start, that begins with name
// (the bytes right after the name up to the line end, without a "\r" before
// the "\n"). Answers the position where that value ends (its "\r" or "\n", or
// the text's length), -1 when no such line exists, and 0 for a blank name (out
// empty). Nothing is skipped after the name: callers put any separator
// ("Code:") into it. A line matches at start 0 when the text begins with the
// name, otherwise only after a "\n" at or after start.
int GetLineValue(const HString& block, const char* name, int start, HString& out);

// True when a line begins with name and its value (in out) is not empty.
bool HasLineValue(const HString& block, const char* name, HString& out);

// Appends the non-empty value of every line that begins with name, in text
// order; the list is not emptied first. True when the list is not empty
// afterwards.
bool GetLineValues(const HString& block, const char* name, StringList& list);

// Empties the list, then appends every non-empty line of text.
void SplitLines(StringList& list, const char* text);

// Empties the list, then appends every piece between occurrences of
// separator, trimmed of bytes 9-13 and spaces at both ends, empty pieces
// included (an empty text gives one empty entry; an empty separator gives the
// whole text as one piece).
void SplitAndTrim(StringList& list, const char* text, const char* separator);

// Empties the vector; then, for a text (not null), appends every non-empty
// line as a text value.
void SetListLines(HVector& vector, const char* text);

// True for integer and double values and for a text value that is an integer
// text or a decimal text (IsIntegerText / IsNumberText).
bool IsNumberValue(const HValue& value);

// Text values only: an integer text becomes an integer value; any other text
// that holds a decimal number (an optional sign, digits with at most one
// ".", at least one digit; "0123" included) becomes a double value. True when
// the value is now a number; false for other types and texts that hold no
// number, which are left unchanged.
bool ToNumberValue(HValue& value);

// True and out = the text after the last "." when there is a "." that is not
// the last character; otherwise false and out empty.
bool GetFileExtension(const char* fileName, HString& out);

// out = an img element for one of the page images: src is the static path of
// the page files (the system object's MakeExternalPath of "image") with "/"
// and fileName; then width and height when not 0, border="0" when asked,
// align="absmiddle" for Internet Explorer, class when className is not null,
// and ">". fileName and className are inserted as they are: callers pass fixed
// names of the program's own images and classes. Every image carries an alt
// text, empty for the decorative ones (a screen reader then passes them by);
// alt is escaped. The image folder's address is system's.
void MakeImageTag(HGeneralSystem& system, const char* fileName, bool border, int width, int height, HString& out,
                  const char* className = nullptr, const char* alt = "");

// The index of the first element equal to id; -1 when absent.
int FindIdIndex(uint32_t id, const std::vector<uint32_t>& ids);
