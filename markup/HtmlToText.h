#pragma once

// HTML turned into plain text by regular expressions: line breaks come from
// block elements, BR and HR, table rows; cells are separated by a space;
// block quotes get "> " before each line; every other tag goes; the entities
// nbsp, lt, gt, quot and amp are decoded (amp last). Patterns ignore ASCII
// case; a pattern that fails to compile leaves its step without effect.

class HString;

void HtmlToText(const char* html, HString& out);

// The steps, in the order HtmlToText runs them.

// Removes CR and LF, drops inline tags, strips white space around tags and
// puts line breaks around block elements and between table rows.
void BreakBlockTags(HString& text);

// Drops every tag whose name is in the null-terminated list of names.
void RemoveInlineTags(HString& text, const char* const* names);

// The ASCII letters after "<" or "</" of a tag.
void GetTagName(const char* tag, HString& out);

// Prefixes every line inside BLOCKQUOTE elements with "> " (one per line,
// whatever the nesting depth).
void QuoteBlockquotes(HString& text);
