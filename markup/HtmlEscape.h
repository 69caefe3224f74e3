#pragma once

// Text escapes of the output modes (HTML, CSV, File, JSON), plain text turned
// into HTML with clickable web links and mail addresses, and the rewriting of
// links for the secure-access domain of the cloud service.
//
// The "Output..." writers and HtmlEscape write through the output sink
// (markup/OutputSink.h); the others fill strings. Texts are UTF-8 and walked
// code point by code point where characters matter; an ill-formed sequence
// reads as U+FFFD.

class HString;

// ---- escapes of the output modes ------------------------------------------

// HTML: "<" "&lt;", ">" "&gt;", '"' "&quot;"; "&" "&amp;" only with escapeAmp,
// "'" "&#39;" only with escapeApos; a CR right before an LF is dropped (a
// lone CR stays). An empty text writes nothing.
int HtmlEscape(const char* text, int escapeAmp, int escapeApos);

// CSV field content (the template writes the surrounding quotes): '"'
// doubled, CR dropped; at each LF the text so far is written and the system
// object is asked to write a raw LF (WriteRawLineFeed); when it declines,
// "&#010;" stands for the line break. A text that begins a cell
// (IsAtCsvCellStart) with '=', '+', '-', '@', TAB or CR gets a "'" in front,
// so that a spreadsheet shows it as text and never runs it as a formula; the
// apostrophe is written only there. HServerException 501 without system
// object.
int OutputCsvText(const char* text);
// Whether a cell that begins with this text would be read as a formula.
bool IsCsvFormulaLead(const char* text);

// File: every CR dropped. HServerException 501 without system object.
int OutputPlainText(const char* text);

// JSON string content (no quotes added): backslash, '"', "/", backspace, form
// feed, LF, CR and TAB escaped; every other control character is written as
// "\u00XX" and U+2028 / U+2029 as "\u2028" / "\u2029", so that the value
// stays a valid JSON string and a valid script literal.
int OutputJsonText(const char* text);

// ---- escapes into strings -------------------------------------------------

// out = in with "&", "<", ">" and '"' escaped and a CR before an LF dropped.
void HtmlEscapeText(const HString& in, HString& out);

// out = text with "&", "<", ">", every space ("&nbsp;"), '"' escaped and
// each line end ("\r?\n") turned into "<BR>" and an LF.
void HtmlEscapeMultiline(const char* text, HString& out);

// ---- plain text with links -----------------------------------------------

// HTML for the text between links: HtmlEscape's rules, a space doubled or at
// the start of a line as "&nbsp;" and TABs expanded to the next multiple of
// 8 columns with "&nbsp;" (both unless the browser test answers true).
// column: the text's first column on its line. length < 0: up to the NUL;
// otherwise the byte at text[length] must be readable (the rest of the
// caller's NUL-terminated line): it decides a CR or space at the end.
// Returns the columns added by TABs beyond one each.
int OutputPreformattedText(const char* text, int length, int column, int escapeAmp, int escapeApos);
inline int OutputPreformattedText(const char* text, int column, int escapeAmp, int escapeApos)
{
    return OutputPreformattedText(text, -1, column, escapeAmp, escapeApos);
}

// Result kinds of FindNextLink.
enum : int { kLinkNone = 0, kLinkWeb = 1, kLinkMail = 2 };

// The first link in text: "http://", "https://", the program's file name or
// one of its further script names followed by "?" (searched in the whole
// NUL-terminated text), or a mail address (a run of URL characters directly
// followed by "@", searched in the first length bytes) that starts before it.
// *position: its byte offset (-1 when none); *count: the bytes that make the
// link at least (the scheme, the name and "?", or the mail run with its "@").
// HServerException 501 without server object.
int FindNextLink(const char* text, int length, int* position, int* count);

// One line of plain text as HTML: the text between links through
// OutputPreformattedText, each link as an anchor ("mailto:" for mail
// addresses unless the system object makes its own mail link; further script
// names turned into the program's file name in the href; secure-access
// rewriting), then "<br>\n" unless noBreak. reserved has no effect.
void OutputLineWithLinks(const char* text, int length, int reserved, int noBreak, int escapeAmp,
                         int escapeApos);

// Plain text as HTML, line by line through OutputLineWithLinks. The lines
// end at LF, or at "&#010;" when the text holds no LF; every line but the
// last gets "<br>\n". An empty text writes "<br>\n".
void OutputAutoLinkText(const char* text, int reserved, int noBreak);

// ---- secure-access links --------------------------------------------------

// With the cloud setting on, turns links to the host's own label under the
// base domain between the direct form ("https://label.domain") and the
// secure-access form ("https://label.s.domain"), by the request's own route
// (HTTP_HOST, HTTP_X_KORVEL_SECURE_ID). HServerException 501 without server.
void AdjustSecureAccessUrl(HString& url);
