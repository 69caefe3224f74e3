#pragma once
// Quoting a text for a reply: every line gets "> " in front.

#include "core/HString.h"

// out = the text with "> " before every line. Lines end with LF and keep it;
// text after the last LF is quoted as a line of its own, while a text that
// ends with LF gets nothing after its last line. A null or empty text gives
// an empty out.
void QuoteText(const char* text, HString& out);
