#pragma once
// Option lists and text views: the "options" statement writes the option
// elements of an HTML select element (from a number range, a vector of texts
// or a collection of stored objects) and "view" writes plain text as HTML
// with clickable links. Both write HTML whatever the output mode.

// Plain text as HTML: "<tt>" around it unless plain, "<font size=+1>"
// around it when large; links and mail addresses clickable, line breaks as
// "<br>".
void OutputViewText(const char* text, bool large, bool plain);

// The browser test "the request comes from Internet Explorer", which decides
// the large font of a view. The request environment installs it; until then
// the answer is false.
using ScriptBrowserTest = bool (*)();
void SetMSIETest(ScriptBrowserTest test);
bool IsMSIEBrowser();
