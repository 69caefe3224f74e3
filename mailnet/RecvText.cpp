/*
 * Finds, parses, checks and wipes byte text with free functions that keep no state between calls.
 * Both searches give null for a null text or an empty needle, and CharsetKindOf is built on the
 * case-blind one.
 */
#include "mailnet/RecvText.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstring>

namespace recvtext {

const char* FindBytes(const char* text, uint32_t length, const char* needle)
{
    if (text == nullptr || needle == nullptr || *needle == '\0')
        return nullptr;
    // memmem goes through the whole length, so a NUL byte inside the text does not end the search.
    return static_cast<const char*>(memmem(text, length, needle, std::strlen(needle)));
}

static char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

const char* FindBytesNoCase(const char* text, uint32_t length, const char* needle)
{
    if (text == nullptr || needle == nullptr || *needle == '\0')
        return nullptr;
    const size_t n = std::strlen(needle);
    if (n > length)
        return nullptr;
    // The bound keeps text[i + k] inside the buffer: with length 5 and n 3 the starts tried are 0,
    // 1 and 2.
    for (size_t i = 0; i + n <= length; ++i) {
        size_t k = 0;
        while (k < n && Lower(text[i + k]) == Lower(needle[k]))
            ++k;
        if (k == n)
            return text + i;
    }
    return nullptr;
}

int64_t ParseLong(const char* text, uint32_t length)
{
    if (text == nullptr)
        return 0;
    uint32_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is 2147483648, one above INT32_MAX, so that "-2147483648" keeps its exact value
        // while a positive number is cut to INT32_MAX at the end.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;  // keeps saturating without overflow
    }
    if (negative)
        return value > static_cast<int64_t>(INT32_MAX) ? INT32_MIN : -value;
    return value > INT32_MAX ? INT32_MAX : value;
}

int32_t CharsetKindOf(const char* name)
{
    if (name == nullptr)
        return 0;
    const uint32_t length = static_cast<uint32_t>(std::strlen(name));
    if (FindBytesNoCase(name, length, "sjis") || FindBytesNoCase(name, length, "pck"))
        return 3;
    if (FindBytesNoCase(name, length, "euc"))
        return 2;
    return 0;
}

bool IsSafeCommandText(const std::string& text)
{
    // The explicit length 3 brings the NUL into the set; built from the literal alone, the string
    // would stop before it.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

void WipeString(std::string& text)
{
    // A plain memset just before the clear could be optimised away; OPENSSL_cleanse is made not to
    // be.
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace recvtext
