// Outgoing HTTP and HTTPS requests over libcurl's easy interface. The caller
// fills in the URL, query and body parameters, headers, credentials and the
// method, calls Perform once, and reads the status code, the body and the
// raw header lines, all collected in memory.
//
// TLS peers are always verified: the certificate chain against the trusted
// authorities (the system store unless SetTrustedCaFile names a bundle) and
// the host name. Only http and https addresses are fetched; redirects are
// not followed. The proxy is the "HttpProxy" setting of the server the
// maker hands over (UseServerSettings); with that server's "FtsDebug" switch
// on, the request leaves a record in "curl.log" in the current directory
// (with any password in the address masked). A request given no server uses
// no proxy and writes no record.
//
// Nothing here throws: a failed transfer gives false, response code -1 and
// libcurl's result code, whose text GetErrorText gives.
#pragma once

#include <cstddef>
#include <cstdio>

#include "core/HByteString.h"
#include "core/HItems.h"
#include "core/HServer.h"
#include "core/HString.h"

typedef void CURL;

// libcurl's read, write and header callback signature.
typedef size_t (*HHttpCallback)(char* buffer, size_t size, size_t count, void* data);

class HHttpRequest;

// The libcurl side of one request.
struct HHttpSession {
    CURL* handle = nullptr;
    int result = 0;             // the last CURLcode
    size_t uploadPosition = 0;  // body bytes already handed to libcurl

    bool Perform(HHttpRequest& request);
    void Close();
};

class HHttpRequest {
public:
    HHttpRequest() = default;
    ~HHttpRequest();
    HHttpRequest(const HHttpRequest&) = delete;
    HHttpRequest& operator=(const HHttpRequest&) = delete;

    void SetUrl(const char* url) { m_url = url; }
    const HString& GetUrl() const { return m_url; }

    // "&" between parameters; name and value form-encoded, joined by "=".
    void AddQueryParam(const char* name, const char* value);
    void AddQueryParam(const char* name, int value);
    // The same, appended to the body.
    void AddBodyParam(const char* name, const char* value);
    void AddBodyParam(const char* name, int value);
    // Appends the line "name: value".
    void AddHeader(const char* name, const char* value);
    // Basic credentials, sent only when a user or a password is set.
    void SetCredentials(const char* user, const char* password);

    void SetPost(bool post) { m_post = post; }
    void SetPut(bool put) { m_put = put; }
    void SetContentType(const char* type) { m_contentType = type; }
    // Off: no proxy at all, whatever the settings or the environment say.
    void SetUseProxy(bool use) { m_useProxy = use; }
    // The outgoing-HTTP settings of the server that runs the request: its
    // "HttpProxy" and its "FtsDebug" switch.
    void UseServerSettings(const HServer& server)
    {
        m_proxy = server.GetHttpProxy();
        m_traceLog = server.IsFtsDebug();
    }
    // The body to send (bytes as they are).
    void SetBody(const char* bytes, int length);
    const HByteString& GetBody() const { return m_body; }
    // A stream to send instead of the body (not owned; read from its start).
    void SetUploadFile(FILE* file) { m_uploadFile = file; }

    // Custom callbacks replace the default ones.
    void SetReadCallback(HHttpCallback callback, void* data);
    void SetWriteCallback(HHttpCallback callback, void* data);
    void SetHeaderCallback(HHttpCallback callback, void* data);

    // Limits of one transfer (0: none): seconds to connect, seconds in all,
    // and the largest body taken; a longer body fails the transfer.
    void SetLimits(long connectSeconds, long totalSeconds, size_t maxBodyBytes)
    {
        m_connectTimeout = connectSeconds;
        m_totalTimeout = totalSeconds;
        m_maxBodyBytes = maxBodyBytes;
    }

    // The url, plus "?" and the query when there is one.
    HString GetFullUrl() const;

    // True when the transfer completed (whatever the HTTP status).
    bool Perform();

    // The HTTP status of the last transfer, -1 before one or after a failure.
    int GetResponseCode() const { return m_responseCode; }
    const HByteString& GetResponseBody() const { return m_responseBody; }
    // The raw header lines as received, each ending in CR LF.
    const HByteString& GetResponseHeaders() const { return m_responseHeaders; }
    // The trimmed value of the header line "name:" (name compared byte for
    // byte; the status line never matches). False when absent.
    bool GetResponseHeader(const char* name, HString& out) const;
    // libcurl's text for the last result code.
    void GetErrorText(HString& out) const;

    // Releases the easy handle.
    void Close();

    // The certificate bundle that verifies TLS peers in place of the system
    // store (a private or test authority); null or empty: the system store.
    static void SetTrustedCaFile(const char* path);
    static const HString& GetTrustedCaFile();

    // The default callbacks; each gives 0 for null data.
    static size_t WriteBodyCallback(char* buffer, size_t size, size_t count, void* data);
    static size_t WriteHeaderCallback(char* buffer, size_t size, size_t count, void* data);
    static size_t ReadFileCallback(char* buffer, size_t size, size_t count, void* data);
    static size_t ReadBodyCallback(char* buffer, size_t size, size_t count, void* data);

private:
    friend struct HHttpSession;

    template <class S>
    static void AppendParam(S& target, const char* name, const char* value);

    HHttpSession m_session;
    HString m_url;
    HString m_query;
    StringList m_headers;
    HString m_user;
    HString m_password;
    bool m_post = false;
    bool m_put = false;
    HString m_contentType;
    bool m_useProxy = true;
    HString m_proxy;
    bool m_traceLog = false;
    HByteString m_body;
    HByteString m_responseBody;
    HByteString m_responseHeaders;
    int m_responseCode = -1;
    FILE* m_uploadFile = nullptr;
    HHttpCallback m_readCallback = nullptr;
    void* m_readData = nullptr;
    HHttpCallback m_writeCallback = nullptr;
    void* m_writeData = nullptr;
    HHttpCallback m_headerCallback = nullptr;
    void* m_headerData = nullptr;
    long m_connectTimeout = 0;
    long m_totalTimeout = 0;
    size_t m_maxBodyBytes = 0;
};

// Sockets need no process-wide start on this platform: always true.
bool InitWinsock();
