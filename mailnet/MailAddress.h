// Reading one mail address out of a From, To or Reply-To text: the display
// name and the address, comments and quoting removed from the address, and a
// decoded display name prepared for reuse between double quotes.
//
// All routines work on UTF-8; bytes of 0x80 and above are ordinary text and
// never structure. A null text counts as empty; none of them fails: malformed
// input gives partial or empty outputs.
#pragma once

#include <cstddef>

class HString;

// Splits one address. name is the first quoted string (or the text before
// "<"), address the text between the first "<" and the ">" after it outside
// quotes and comments (or the whole text without brackets), trimmed, its
// comments dropped and quotes removed; lower-cased (ASCII) with lower. Both
// outputs are emptied first; "<>" leaves both empty.
void SplitMailAddress(const char* text, HString& name, HString& address, int lower);

// Drops parenthesised comments (nested) and unquotes quoted strings of an
// address, in place. An unclosed quote or comment with nothing closed before
// it leaves the text as it was.
void StripAddressComments(HString& address);

// The earlier splitting rule, kept so that index keys built with it can be
// recognised: first quoted pair as name; then "<...>", else "(...)" as
// name with the address around it; comments are not removed.
void SplitMailAddressLegacy(const char* text, HString& name, HString& address, int lower);

// Whether a bare address (no name, no brackets) names one mailbox that can
// stand in RCPT TO: local part "@" domain, neither empty, the domain a dotted
// name or an address literal, no blank, control byte or structure character
// ("<>(),;:" outside the local part's quotes). Group syntax such as
// "undisclosed-recipients:;" is not a mailbox.
bool IsMailboxAddress(const char* address, size_t length);

// Splits the text (no lower-casing), decodes the display name's encoded
// words and escapes it for use between double quotes (backslash before '"',
// '(', ')' and '\'); repaired as UTF-8 and in NFC.
void MakeQuotableDisplayName(const char* text, HString& displayName, HString& address);
