/*
 * Builds an HTTP request, runs it through libcurl and keeps the answer. Callers set address,
 * parameters, headers and body and then call Perform; the session makes a fresh curl handle, turns
 * the fields into options and blocks until the transfer ends. The static callbacks get the request
 * as their data pointer and append received bytes to it, or serve its body from a read position
 * kept in the session. Each Perform clears the previous answer. The handle stays open afterwards
 * until Close, the next Perform or the destructor releases it.
 */
#include "core/HHttpRequest.h"

#include <cstring>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "core/HException.h"
#include "core/HFile.h"
#include "core/TextEncoders.h"
#include "platform/PlatformCtime.h"
#include "platform/PlatformWait.h"

namespace {

// One path shared by all requests of the process. The local static is built on first use, so it is
// ready even for calls made during static initialisation.
HString& TrustedCaFile()
{
    static HString path;
    return path;
}

// Appends bytes as they are (zero bytes included).
void AppendBytes(HByteString& target, const char* bytes, size_t count)
{
    if (count == 0)
        return;
    // Taken before the resize, because afterwards GetLength reports the grown size.
    int32_t own = target.GetLength();
    char* chars = target.GetBufferSetLength(own + static_cast<int32_t>(count));
    std::memcpy(chars + own, bytes, count);
}

// The address as it may be logged: a password in its user part is masked.
std::string MaskUrlPassword(const char* url)
{
    std::string text(url ? url : "");
    size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return text;
    size_t authority = scheme + 3;
    size_t end = text.find_first_of("/?#", authority);
    if (end == std::string::npos)
        end = text.size();
    // The last '@' before the path ends the user part, so a password that contains '@' is masked
    // whole: the user part "ann:p@q" becomes "ann:****".
    size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < authority)
        return text;
    size_t colon = text.find(':', authority);
    // A colon behind the '@' starts the port, as in user@host:80, so there is no password to mask.
    if (colon == std::string::npos || colon > at)
        return text;
    text.replace(colon + 1, at - colon - 1, "****");
    return text;
}

// "curl.log" in the current directory, opened once and kept open; a log that
// cannot be opened is skipped for the rest of the process.
HFile* GetCurlLog()
{
    static HFile log;
    static bool tried = false;
    if (!tried) {
        tried = true;
        HFileException error(kFileErrorNone);
        log.Open("curl.log",
                 kFileWrite | kFileShareDenyNone | kFileCreate | kFileNoTruncate | kFileAppend | kFileBinary,
                 &error);
    }
    return log.IsOpen() ? &log : nullptr;
}

void WriteCurlLog(const HString& fullUrl, const HByteString& body)
{
    try {
        HFile* log = GetCurlLog();
        if (!log)
            return;
        char now[64];
        platform::FormatCurrentTimeCtime(now, sizeof now);
        // The record is put together first and written with one call. The body is added by its
        // length, so zero bytes in it are kept.
        std::string record = "[";
        record += now;
        record += "]\n<REQUEST>\n";
        record += MaskUrlPassword(fullUrl.GetText());
        record += "\n<RESPONSE>\n";
        record.append(body.GetText(), static_cast<size_t>(body.GetLength()));
        record += "\n";
        log->Write(record.data(), static_cast<int32_t>(record.size()));
    } catch (const HException&) {
        // The debug log must never fail a request.
    }
}

}  // namespace

// ---- Session ---------------------------------------------------------------------

void HHttpSession::Close()
{
    // Clearing the handle lets Close be called repeatedly. The result code is kept, so
    // GetErrorText still works after closing.
    if (handle) {
        curl_easy_cleanup(handle);
        handle = nullptr;
    }
    uploadPosition = 0;
}

bool HHttpSession::Perform(HHttpRequest& request)
{
    // A second perform releases the handle of the first.
    Close();
    // Cleared before the first possible failure, so that a request that cannot start does not show
    // the answer of the one before.
    request.m_responseBody.Release();
    request.m_responseHeaders.Release();
    request.m_responseCode = -1;
    handle = curl_easy_init();
    if (!handle) {
        result = CURLE_FAILED_INIT;
        return false;
    }
    HString fullUrl = request.GetFullUrl();

    curl_slist* headers = nullptr;
    bool sending = request.m_post || request.m_put || request.m_uploadFile || !request.m_body.IsEmpty();
    // -1 means an unknown length. It stays that way with a caller's read callback, and then
    // neither a Content-Length line nor a size option is set.
    long contentLength = -1;
    if (sending) {
        if (!request.m_readCallback) {
            if (request.m_uploadFile) {
                // The position at the end of the file is its size; the second seek lets reading
                // start at the first byte. A failing ftell returns -1, which counts as an unknown
                // length.
                std::fseek(request.m_uploadFile, 0, SEEK_END);
                contentLength = std::ftell(request.m_uploadFile);
                std::fseek(request.m_uploadFile, 0, SEEK_SET);
            } else {
                contentLength = request.m_body.GetLength();
            }
        }
        HString line;
        if (!request.m_contentType.IsEmpty()) {
            line.Format("Content-Type: %s", request.m_contentType.GetText());
            // curl_slist_append copies the text, so the same line object can be used again for the
            // next header.
            headers = curl_slist_append(headers, line.GetText());
        } else if (request.m_post) {
            // Without a type of the caller's, none is sent (libcurl would
            // otherwise announce a form).
            headers = curl_slist_append(headers, "Content-Type:");
        }
        if (contentLength >= 0) {
            line.Format("Content-Length: %d", static_cast<int>(contentLength));
            headers = curl_slist_append(headers, line.GetText());
        }
    }
    for (HPosition pos = request.m_headers.GetHeadPosition(); pos != nullptr;) {
        const HString* line = request.m_headers.GetNext(pos);
        headers = curl_slist_append(headers, line->GetText());
    }

    // libcurl copies string options, so these texts need not outlive the call. The header list and
    // the data pointers are not copied and must last for the whole transfer.
    curl_easy_setopt(handle, CURLOPT_URL, fullUrl.GetText());
    // Only the web protocols: an address from outside must not reach files
    // or other services.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Nothing here turns on the following of redirects, which libcurl leaves off by default, so a
    // 3xx status reaches the caller as the result.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Without credentials no Authorization header is sent at all.
    if (!request.m_user.IsEmpty() || !request.m_password.IsEmpty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, request.m_user.GetText());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, request.m_password.GetText());
    }
    // Without ALPN in the TLS handshake HTTP/2 is not negotiated, so https transfers stay on
    // HTTP/1.1.
    curl_easy_setopt(handle, CURLOPT_SSL_ENABLE_ALPN, 0L);
    if (request.m_post)
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // The upload option makes libcurl send a PUT. With both flags set it comes after the POST
    // option and wins, and the size choice below also tests m_put first.
    if (request.m_put)
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    if (contentLength >= 0) {
        // libcurl takes the size of a PUT and of a POST through different options. No POSTFIELDS
        // are set, so a POST body also comes from the read callback.
        if (request.m_put)
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(contentLength));
        else if (request.m_post)
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(contentLength));
    }
    if (headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate matches the host name, in addition to the check of
    // its chain.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const HString& caFile = TrustedCaFile();
    if (!caFile.IsEmpty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.GetText());
        // Clears a default certificate directory, so that the file named above is what the peer is
        // checked against.
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    const HString& proxy = request.m_proxy;
    const bool debug = request.m_traceLog;
    // An empty proxy option also keeps proxies named in the environment out.
    curl_easy_setopt(handle, CURLOPT_PROXY, request.m_useProxy && !proxy.IsEmpty() ? proxy.GetText() : "");
    // libcurl asks for gzip and also unpacks it, so the write callback and the m_maxBodyBytes
    // limit see decoded bytes.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    // The sources of the body in order of preference: the caller's callback, then the upload file,
    // then the bytes held in m_body.
    if (request.m_readCallback) {
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, request.m_readCallback);
        curl_easy_setopt(handle, CURLOPT_READDATA, request.m_readData);
    } else if (request.m_uploadFile) {
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &HHttpRequest::ReadFileCallback);
        curl_easy_setopt(handle, CURLOPT_READDATA, &request);
    } else {
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &HHttpRequest::ReadBodyCallback);
        curl_easy_setopt(handle, CURLOPT_READDATA, &request);
    }
    // Both times are in seconds. Zero or less leaves libcurl's default, which for the whole
    // transfer is no limit.
    if (request.m_connectTimeout > 0)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, request.m_connectTimeout);
    if (request.m_totalTimeout > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, request.m_totalTimeout);
    if (request.m_writeCallback) {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, request.m_writeCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, request.m_writeData);
    } else {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HHttpRequest::WriteBodyCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &request);
    }
    if (request.m_headerCallback) {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, request.m_headerCallback);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, request.m_headerData);
    } else {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HHttpRequest::WriteHeaderCallback);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &request);
    }

    uploadPosition = 0;
    platform::BeforeOutsideWait();
    // Blocks until the transfer ends. The callbacks run inside this call on the same thread, so
    // they can use the request without a lock.
    CURLcode code = curl_easy_perform(handle);
    result = code;
    // OK means that the transfer was completed, not that the server agreed: a 404 also gets here
    // and makes Perform return true with m_responseCode 404.
    if (code == CURLE_OK) {
        long status = -1;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        request.m_responseCode = static_cast<int>(status);
    } else {
        request.m_responseCode = -1;
    }
    // The handle keeps a pointer to the list until the next perform; none
    // follows on this handle.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    // When the caller has a write callback the body went there, and the response part of the
    // record is empty.
    if (debug)
        WriteCurlLog(fullUrl, request.m_responseBody);
    return code == CURLE_OK;
}

// ---- Request ---------------------------------------------------------------------

HHttpRequest::~HHttpRequest()
{
    Close();
}

// Encodes both parts before joining them, so that a '&' or '=' inside a value cannot split the
// pair. Adding a=1 and then b=2 gives "a=1&b=2". Null counts as empty text.
template <class S>
void HHttpRequest::AppendParam(S& target, const char* name, const char* value)
{
    HString encodedName(name ? name : "");
    HString encodedValue(value ? value : "");
    UrlEncode(encodedName);
    UrlEncode(encodedValue);
    if (!target.IsEmpty())
        target.Append("&", 1);
    target.Append(encodedName.GetText(), encodedName.GetLength());
    target.Append("=", 1);
    target.Append(encodedValue.GetText(), encodedValue.GetLength());
}

void HHttpRequest::AddQueryParam(const char* name, const char* value)
{
    AppendParam(m_query, name, value);
}

void HHttpRequest::AddQueryParam(const char* name, int value)
{
    // The longest int, -2147483648, takes 11 characters and the closing zero, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    AppendParam(m_query, name, text);
}

void HHttpRequest::AddBodyParam(const char* name, const char* value)
{
    AppendParam(m_body, name, value);
}

void HHttpRequest::AddBodyParam(const char* name, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    AppendParam(m_body, name, text);
}

void HHttpRequest::AddHeader(const char* name, const char* value)
{
    HString line;
    line.Format("%s: %s", name ? name : "", value ? value : "");
    m_headers.AddTail(line);
}

void HHttpRequest::SetCredentials(const char* user, const char* password)
{
    m_user = user;
    m_password = password;
}

// Replaces the whole body, including parameters added with AddBodyParam. A negative length means
// text up to its zero byte; otherwise exactly that many bytes are copied, zero bytes included.
// Null only clears the body.
void HHttpRequest::SetBody(const char* bytes, int length)
{
    m_body.Release();
    if (!bytes)
        return;
    if (length < 0)
        length = static_cast<int>(std::strlen(bytes));
    AppendBytes(m_body, bytes, static_cast<size_t>(length));
}

// A null callback brings back the built-in source, since Perform tests the pointer. The data
// pointer is handed on as it is and must stay valid until Perform returns.
void HHttpRequest::SetReadCallback(HHttpCallback callback, void* data)
{
    m_readCallback = callback;
    m_readData = data;
}

void HHttpRequest::SetWriteCallback(HHttpCallback callback, void* data)
{
    m_writeCallback = callback;
    m_writeData = data;
}

void HHttpRequest::SetHeaderCallback(HHttpCallback callback, void* data)
{
    m_headerCallback = callback;
    m_headerData = data;
}

// Adds the query behind a "?" whenever there is one, so m_url is expected to come without a query
// of its own.
HString HHttpRequest::GetFullUrl() const
{
    HString full(m_url);
    if (!m_query.IsEmpty()) {
        full += "?";
        full += m_query;
    }
    return full;
}

bool HHttpRequest::Perform()
{
    return m_session.Perform(*this);
}

bool HHttpRequest::GetResponseHeader(const char* name, HString& out) const
{
    if (!name || name[0] == '\0')
        return false;
    // The leading line break ties the name to the start of a line, so "Length" does not match
    // inside "Content-Length". When a header occurs several times, the first one is returned.
    std::string needle = "\r\n";
    needle += name;
    needle += ":";
    const char* bytes = m_responseHeaders.GetText();
    size_t length = static_cast<size_t>(m_responseHeaders.GetLength());
    std::string_view headers(bytes, length);
    size_t hit = headers.find(needle);
    if (hit == std::string_view::npos)
        return false;
    size_t start = hit + needle.size();
    size_t end = headers.find("\r\n", start);
    if (end == std::string_view::npos)
        end = length;
    std::string value(bytes + start, end - start);
    size_t first = value.find_first_not_of(" \t\r\n\v\f");
    size_t last = value.find_last_not_of(" \t\r\n\v\f");
    // A header whose value is only blanks is still found: out becomes empty and the result is
    // true. Otherwise the blanks at both ends are cut, so "ETag:  x1 " gives "x1".
    if (first == std::string::npos)
        out.Release();
    else
        out.Assign(value.data() + first, static_cast<int>(last + 1 - first));
    return true;
}

void HHttpRequest::GetErrorText(HString& out) const
{
    // Describes the code left by the last Perform, which is about the transfer and not about the
    // HTTP status.
    out = curl_easy_strerror(static_cast<CURLcode>(m_session.result));
}

void HHttpRequest::Close()
{
    m_session.Close();
}

void HHttpRequest::SetTrustedCaFile(const char* path)
{
    // Read by each Perform, so a change counts for transfers started afterwards. An empty path
    // leaves libcurl's default certificates in use.
    TrustedCaFile() = path;
}

const HString& HHttpRequest::GetTrustedCaFile()
{
    return TrustedCaFile();
}

size_t HHttpRequest::WriteBodyCallback(char* buffer, size_t size, size_t count, void* data)
{
    if (!data)
        return 0;
    size_t total = size * count;
    // The limit is tested before the bytes are added, so the body never passes it: with a limit of
    // 1000 and 900 bytes held, a block of 200 is refused whole and the 900 stay. A limit of 0
    // means none.
    auto* request = static_cast<HHttpRequest*>(data);
    // Answering short makes libcurl end the transfer as failed.
    if (request->m_maxBodyBytes != 0 &&
        static_cast<size_t>(request->m_responseBody.GetLength()) + total > request->m_maxBodyBytes)
        return 0;
    AppendBytes(request->m_responseBody, buffer, total);
    return total;
}

size_t HHttpRequest::WriteHeaderCallback(char* buffer, size_t size, size_t count, void* data)
{
    if (!data)
        return 0;
    size_t total = size * count;
    // libcurl delivers one header line per call with its line break, the status line included.
    // Joined, they form the block that GetResponseHeader searches.
    AppendBytes(static_cast<HHttpRequest*>(data)->m_responseHeaders, buffer, total);
    return total;
}

size_t HHttpRequest::ReadFileCallback(char* buffer, size_t size, size_t count, void* data)
{
    if (!data)
        return 0;
    HHttpRequest* request = static_cast<HHttpRequest*>(data);
    // Returning 0 tells libcurl that the upload data has ended.
    if (!request->m_uploadFile)
        return 0;
    return std::fread(buffer, size, count, request->m_uploadFile);
}

size_t HHttpRequest::ReadBodyCallback(char* buffer, size_t size, size_t count, void* data)
{
    if (!data)
        return 0;
    HHttpRequest* request = static_cast<HHttpRequest*>(data);
    size_t length = static_cast<size_t>(request->m_body.GetLength());
    // A reference, so that the step made below is still there at the next call. A body of 100,000
    // bytes read through a buffer of 65,536 is served as 65,536 and then 34,464 bytes; a further
    // call returns 0.
    size_t& position = request->m_session.uploadPosition;
    if (position >= length)
        return 0;
    size_t n = size * count;
    if (n > length - position)
        n = length - position;
    std::memcpy(buffer, request->m_body.GetText() + position, n);
    position += n;
    return n;
}

// Does no work and reports success.
bool InitWinsock()
{
    return true;
}
