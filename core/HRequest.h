// What the code that serves a request reads of it: the facts the web front
// knows (page, method, run mode, the program's names and address, the
// client, the limits of "lr.ini") gathered in one plain object, and the
// few answers of the response it may ask the front for. The server fills it
// from what it read of the request and hands it down with the run; code
// below the server reads the facts it is handed instead of asking the
// server object what kind it is. A run without a web front (a test, a tool)
// gets the defaults below.
#pragma once

#include <cstdint>

#include "core/HString.h"

namespace picojson {
class value;
}

// The response steps code below the server may take itself when it writes
// its own header block (downloads, API answers). Without a web front they
// do nothing.
class HResponse {
public:
    virtual ~HResponse() = default;
    // "X-Frame-Options" with the configured value, once per response.
    virtual void WriteFrameOptionsHeader() {}
    // The header block has been written by the caller itself.
    virtual void SetHeadersWritten(bool on) { (void)on; }
    // The status of a page that answers a refused action itself; false
    // when it can no longer be set (or there is no web front).
    virtual bool SetPageStatus(int status)
    {
        (void)status;
        return false;
    }
};

struct HRequest {
    // A web front serves the run (the server family's server object).
    bool webFront = false;
    // The program runs as "lr -x Command".
    bool batch = false;
    // The request is a POST.
    bool post = false;
    // The program runs as the cloud service ("IsCloud").
    bool cloud = false;
    // "IsCloudUserAdmin": the cloud service's nested user administration.
    bool cloudUserAdmin = false;
    // Another site's page sent the request (its "Origin" or
    // "Sec-Fetch-Site" says so).
    bool foreign = false;

    // The page the request names (empty: it names none) and the page run
    // when it names none.
    HString page;
    HString defaultPage = "index";
    // The program's file name as it stands in its own web addresses.
    HString programName;
    // The absolute directory of the executable, with a trailing '/'; empty
    // when unknown.
    HString programDirectory;
    // The program's base URL ("https://host/dir/"); hasHost false when the
    // request does not tell.
    bool hasHost = false;
    HString host;
    // The client's address as the web front sees it.
    bool hasClientAddress = false;
    HString clientAddress;

    // "ExternalFilePath" of "lr.ini" (empty: the built-in one).
    HString externalFilePath;
    // "DisableCustomizeJS" of "lr.ini".
    bool disableCustomizeJs = false;
    // "ApiSharedText" of "lr.ini".
    HString apiSharedText;
    // "MaxReceiveSize" (MiB, 0: no limit) and "ExportMaxAttachedFileSize" (MiB).
    int32_t maxReceiveSizeMB = 0;
    int32_t exportMaxAttachedFileSizeMB = 100;

    // The parsed JSON body; null when the request brought none.
    const picojson::value* jsonBody = nullptr;
    // The response of the run; never null.
    HResponse* response = &NoResponse();

    // The steps of a run without a web front: nothing.
    static HResponse& NoResponse();
};
