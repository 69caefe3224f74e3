#pragma once
// The "Env" script object: the request's CGI environment for templates, the
// document root, the program and user data directories, and yes/no tests of
// the browser that sent the request. Pages use the browser tests to work
// around browser differences (download file names, layout); the download
// writer and the output writers call them directly.
//
// Every browser test reads HTTP_USER_AGENT, case-sensitively; a request
// without one answers false. Tests marked "cached" below, and the two
// version numbers, are worked out once per process (one request per
// process), so a later change of the environment is not seen.

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HObject.h"

class HSystem;

class HEnv : public HObject {
public:
    // owner: the system object whose request "Dir" reads (not owned; none:
    // "Dir" is empty).
    explicit HEnv(const HSystem* owner = nullptr) : m_owner(owner) {}

    // Names without regard to case: "DocumentRoot", "IsMSIE", "IsMSIE50",
    // "IsMSIE6", "IsMSIE7", "IsFF", "IsFF2", "IsMacFF", "IsClientMacNN",
    // "IsSafari", "IsNS6", "IsNS4", "IsMac", "Dir" (the program directory of
    // the owner's request), "UserDir", the escaped
    // "QUERY_STRING" and "HTTP_REFERER"; any other name is the environment
    // variable of that name (empty text when not set).
    const HValue& GetProperty(const char* name) override;

private:
    const HSystem* m_owner;
    HValue m_result;
};

// out = the document root: PATH_TRANSLATED without the trailing PATH_INFO,
// else DOCUMENT_ROOT, without a final '/' or '\\' (and blanks before it).
// True when it is not empty.
bool GetDocumentRoot(HString& out);

// Internet Explorer (an "MSIE" version or a "Trident" agent with "rv:").
bool UserAgentIsMSIE();
// "Mozilla/4.0" and "MSIE 5.5" (cached).
bool UserAgentIsMSIE55();
bool UserAgentIsFirefox();
// "Safari/" (cached).
bool UserAgentIsSafari();
// "Netscape/" (cached).
bool UserAgentIsNetscape();
// A Netscape-family version of 3 or more (Mozilla/3 and /4 agents, and
// Netscape 6 and later by their "Netscape/" version).
bool IsNetscape3OrLaterBrowser();

// The Internet Explorer version (0 without an agent, -1 for none) and the
// Netscape version (-1 for none).
double GetMSIEVersion();
double GetNetscapeVersion();

// Forgets the cached tests and versions (tests that change the environment).
void ResetBrowserTests();

