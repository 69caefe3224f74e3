#pragma once
// The one place where the program writes the tags of its links and images
// and the addresses of its own pages. Callers hand in the data (addresses,
// names, sizes) and the facts of the request they were handed (the program
// name); the texts a user gave are escaped here, never by the caller.

#include "core/HString.h"

// "<program>?page=<page><query>": query is appended as given ("&k=v...").
HString MakePageUrl(const char* program, const char* page, const char* query);
// The compose page ("MailSend") with the query the mail store answered.
HString MakeMailComposeUrl(const char* program, const char* query);

// `<a href="<url>">`, the opening tag alone.
HString LinkOpenTag(const char* url);
// `<a href="<url>"[ target="<target>"]><innerHtml></a>`: innerHtml is markup
// already (an image tag, escaped text); no target attribute for null.
HString LinkTag(const char* url, const char* target, const char* innerHtml);
// LinkTag with text, which is escaped first.
HString TextLinkTag(const char* url, const char* target, const char* text);

// An image: `<img src="<url>" alt="<alt escaped>"`, then width and height
// when not 0, `border="0"` with noBorder, `align="absmiddle"` with
// absMiddle, the class when given, and ">".
struct HImageTag {
    HString url;
    HString alt;
    int width = 0;
    int height = 0;
    bool noBorder = false;
    bool absMiddle = false;
    const char* className = nullptr;
};
HString ImageTag(const HImageTag& image);
