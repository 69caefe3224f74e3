/*
 * Builds the quoted text one line at a time, each copied with its LF behind "> ", so "a\nb" gives
 * "> a\n> b" and "a\n" just "> a\n".
 */
#include "script/QuoteText.h"

#include <cstring>

void QuoteText(const char* text, HString& out)
{
    // Built aside: the text may be out's own characters.
    HString quoted;
    if (text != nullptr) {
        const char* line = text;
        while (*line != '\0') {
            const char* lf = std::strchr(line, '\n');
            const int length = lf != nullptr ? static_cast<int>(lf - line) + 1 : static_cast<int>(std::strlen(line));
            quoted.Append("> ", 2);
            quoted.Append(line, length);
            line += length;
        }
    }
    out = quoted;
}
