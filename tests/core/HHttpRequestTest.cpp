// Outgoing HTTP(S) requests against small servers the tests run themselves
// on 127.0.0.1 (plain and TLS with a certificate authority made here).
#include "core/HHttpRequest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/HServer.h"

namespace {

std::string Response(const std::string& status, const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

std::string Str(const HByteString& s)
{
    return std::string(s.GetText(), static_cast<size_t>(s.GetLength()));
}

bool HasLine(const std::string& request, const std::string& line)
{
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Accepts connections one after the other, records each raw request and
// answers it with the handler's bytes. With a TLS context it speaks TLS.
class TestServer {
public:
    using Handler = std::function<std::string(const std::string&)>;

    explicit TestServer(Handler handler, SSL_CTX* tls = nullptr) : m_handler(std::move(handler)), m_tls(tls)
    {
        // A client that drops a TLS connection (a refused certificate) makes
        // the server's next write hit a closed socket; the program ignores
        // SIGPIPE for the same reason, so the test process does too.
        std::signal(SIGPIPE, SIG_IGN);
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listen, 8);
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }

    ~TestServer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }

    int Port() const { return m_port; }
    std::string Url(const std::string& path, const char* scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            timeval timeout{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            Serve(fd);
            close(fd);
        }
    }

    void Serve(int fd)
    {
        SSL* ssl = nullptr;
        if (m_tls) {
            ssl = SSL_new(m_tls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) <= 0) {
                SSL_free(ssl);
                ERR_clear_error();
                return;
            }
        }
        auto receive = [&](char* buffer, int size) -> int {
            return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(recv(fd, buffer, static_cast<size_t>(size), 0));
        };
        std::string request;
        char buffer[4096];
        size_t headerEnd;
        while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos) {
            int n = receive(buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        if (headerEnd != std::string::npos) {
            std::smatch match;
            std::string head = request.substr(0, headerEnd);
            size_t want = 0;
            if (std::regex_search(head, match, std::regex("\r\ncontent-length: *([0-9]+)", std::regex::icase)))
                want = std::stoul(match[1]);
            while (request.size() < headerEnd + 4 + want) {
                int n = receive(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        std::string reply = m_handler(request);
        size_t sent = 0;
        while (sent < reply.size()) {
            int n = ssl ? SSL_write(ssl, reply.data() + sent, static_cast<int>(reply.size() - sent))
                        : static_cast<int>(send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL));
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }

    Handler m_handler;
    SSL_CTX* m_tls;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

class HHttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lr-http-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        GetDefaultServer().SetHttpProxy("");
        GetDefaultServer().SetFtsDebug(false);
        SetServer(&GetDefaultServer());
        HHttpRequest::SetTrustedCaFile(nullptr);
        std::filesystem::remove_all(m_dir);
    }

    std::string m_dir;
};

TEST_F(HHttpRequestTest, GetWithQueryAndHeaders)
{
    TestServer server([](const std::string&) {
        return Response("200 OK", "Content-Type: text/xml\r\nX-Spaced:   padded value  \r\n", "<ok/>");
    });
    HHttpRequest request;
    request.SetUrl(server.Url("/config").c_str());
    EXPECT_EQ(Str(HByteString(request.GetFullUrl().GetText())), server.Url("/config"));
    request.AddQueryParam("x", "a b");
    request.AddQueryParam("y", 5);
    request.AddHeader("X-Client", "lr");
    EXPECT_STREQ(request.GetFullUrl().GetText(), (server.Url("/config") + "?x=a+b&y=5").c_str());
    EXPECT_EQ(request.GetResponseCode(), -1);

    ASSERT_TRUE(request.Perform());
    EXPECT_EQ(request.GetResponseCode(), 200);
    EXPECT_EQ(Str(request.GetResponseBody()), "<ok/>");

    ASSERT_EQ(server.Requests().size(), 1u);
    std::string sent = server.Requests()[0];
    EXPECT_EQ(sent.rfind("GET /config?x=a+b&y=5 HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_TRUE(HasLine(sent, "X-Client: lr")) << sent;
    EXPECT_NE(sent.find("Accept-Encoding: gzip"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Content-Length"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Content-Type"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Authorization"), std::string::npos) << sent;

    HString value;
    EXPECT_TRUE(request.GetResponseHeader("Content-Type", value));
    EXPECT_STREQ(value.GetText(), "text/xml");
    EXPECT_TRUE(request.GetResponseHeader("X-Spaced", value));
    EXPECT_STREQ(value.GetText(), "padded value");
    EXPECT_FALSE(request.GetResponseHeader("content-type", value));
    EXPECT_FALSE(request.GetResponseHeader("HTTP/1.1 200 OK", value));
    EXPECT_NE(Str(request.GetResponseHeaders()).find("\r\nContent-Type: text/xml\r\n"), std::string::npos);
}

TEST_F(HHttpRequestTest, PostAndPutSendTheirBodyWithItsLength)
{
    TestServer server([](const std::string&) { return Response("201 Created", "", "done"); });
    {
        HHttpRequest request;
        request.SetUrl(server.Url("/post").c_str());
        request.SetPost(true);
        request.AddBodyParam("k", "v");
        EXPECT_EQ(Str(request.GetBody()), "k=v");
        ASSERT_TRUE(request.Perform());
        EXPECT_EQ(request.GetResponseCode(), 201);
    }
    {
        HHttpRequest request;
        request.SetUrl(server.Url("/typed").c_str());
        request.SetPost(true);
        request.SetContentType("application/x-www-form-urlencoded");
        request.AddBodyParam("n", 42);
        request.AddBodyParam("t", "a&b");
        ASSERT_TRUE(request.Perform());
    }
    std::string path = m_dir + "/upload.txt";
    std::ofstream(path) << "abcdef";
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    {
        HHttpRequest request;
        request.SetUrl(server.Url("/put").c_str());
        request.SetPut(true);
        request.SetUploadFile(file);
        ASSERT_TRUE(request.Perform());
    }
    std::fclose(file);

    std::vector<std::string> sent = server.Requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].rfind("POST /post HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(HasLine(sent[0], "Content-Length: 3")) << sent[0];
    EXPECT_EQ(sent[0].find("Content-Type"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].substr(sent[0].size() - 7), "\r\n\r\nk=v");

    EXPECT_TRUE(HasLine(sent[1], "Content-Type: application/x-www-form-urlencoded")) << sent[1];
    EXPECT_TRUE(HasLine(sent[1], "Content-Length: 12")) << sent[1];
    EXPECT_EQ(sent[1].substr(sent[1].size() - 12), "n=42&t=a%26b");

    EXPECT_EQ(sent[2].rfind("PUT /put HTTP/1.1\r\n", 0), 0u) << sent[2];
    EXPECT_TRUE(HasLine(sent[2], "Content-Length: 6")) << sent[2];
    EXPECT_EQ(sent[2].substr(sent[2].size() - 6), "abcdef");
}

TEST_F(HHttpRequestTest, StatusesCredentialsAndEncodings)
{
    std::string plain(2000, 'z');
    std::string gzipped(4096, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(gzipped.data());
    z.avail_out = static_cast<uInt>(gzipped.size());
    deflate(&z, Z_FINISH);
    gzipped.resize(z.total_out);
    deflateEnd(&z);

    TestServer server([&](const std::string& request) {
        if (request.rfind("GET /missing", 0) == 0)
            return Response("404 Not Found", "", "no");
        if (request.rfind("GET /gzip", 0) == 0)
            return Response("200 OK", "Content-Encoding: gzip\r\n", gzipped);
        return Response("200 OK", "", "ok");
    });

    HHttpRequest missing;
    missing.SetUrl(server.Url("/missing").c_str());
    EXPECT_TRUE(missing.Perform());  // a 404 is still a completed transfer
    EXPECT_EQ(missing.GetResponseCode(), 404);

    HHttpRequest zipped;
    zipped.SetUrl(server.Url("/gzip").c_str());
    ASSERT_TRUE(zipped.Perform());
    EXPECT_EQ(Str(zipped.GetResponseBody()), plain);

    HHttpRequest login;
    login.SetUrl(server.Url("/auth").c_str());
    login.SetCredentials("u", "p");
    ASSERT_TRUE(login.Perform());
    // Performing again replaces the results of the first transfer.
    ASSERT_TRUE(login.Perform());
    EXPECT_EQ(Str(login.GetResponseBody()), "ok");

    std::vector<std::string> sent = server.Requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(HasLine(sent[2], "Authorization: Basic dTpw")) << sent[2];
}

TEST_F(HHttpRequestTest, CustomCallbacksReplaceTheDefaults)
{
    TestServer server([](const std::string&) { return Response("200 OK", "", "payload"); });
    std::string body;
    std::string headers;
    HHttpCallback append = [](char* buffer, size_t size, size_t count, void* data) -> size_t {
        static_cast<std::string*>(data)->append(buffer, size * count);
        return size * count;
    };
    HHttpRequest request;
    request.SetUrl(server.Url("/cb").c_str());
    request.SetWriteCallback(append, &body);
    request.SetHeaderCallback(append, &headers);
    ASSERT_TRUE(request.Perform());
    EXPECT_EQ(body, "payload");
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(request.GetResponseBody().IsEmpty());

    char buffer[8];
    EXPECT_EQ(HHttpRequest::WriteBodyCallback(buffer, 1, 8, nullptr), 0u);
    EXPECT_EQ(HHttpRequest::WriteHeaderCallback(buffer, 1, 8, nullptr), 0u);
    EXPECT_EQ(HHttpRequest::ReadFileCallback(buffer, 1, 8, nullptr), 0u);
    EXPECT_EQ(HHttpRequest::ReadBodyCallback(buffer, 1, 8, nullptr), 0u);

    // The body goes out in pieces no larger than asked.
    HHttpRequest sender;
    sender.SetBody("0123456789", -1);
    EXPECT_EQ(HHttpRequest::ReadBodyCallback(buffer, 1, 4, &sender), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(HHttpRequest::ReadBodyCallback(buffer, 2, 4, &sender), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(HHttpRequest::ReadBodyCallback(buffer, 1, 8, &sender), 0u);
}

TEST_F(HHttpRequestTest, TransferFailuresReportByResult)
{
    int port;
    {
        TestServer gone([](const std::string&) { return std::string(); });
        port = gone.Port();
    }
    HHttpRequest refused;
    refused.SetUrl(("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    EXPECT_FALSE(refused.Perform());
    EXPECT_EQ(refused.GetResponseCode(), -1);
    HString text;
    refused.GetErrorText(text);
    EXPECT_FALSE(text.IsEmpty());

    // Only the web protocols are fetched.
    std::string local = m_dir + "/secret.txt";
    std::ofstream(local) << "secret";
    HHttpRequest file;
    file.SetUrl(("file://" + local).c_str());
    EXPECT_FALSE(file.Perform());
    EXPECT_TRUE(file.GetResponseBody().IsEmpty());

    EXPECT_TRUE(InitWinsock());
    EXPECT_TRUE(InitWinsock());
}

TEST_F(HHttpRequestTest, ProxyComesFromTheServerSettings)
{
    TestServer target([](const std::string&) { return Response("200 OK", "", "direct"); });
    TestServer proxy([](const std::string&) { return Response("200 OK", "", "proxied"); });
    std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());

    GetDefaultServer().SetHttpProxy(proxyUrl.c_str());
    HHttpRequest viaProxy;
    viaProxy.UseServerSettings(GetDefaultServer());
    viaProxy.SetUrl(target.Url("/p").c_str());
    ASSERT_TRUE(viaProxy.Perform());
    EXPECT_EQ(Str(viaProxy.GetResponseBody()), "proxied");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].rfind("GET " + target.Url("/p") + " HTTP/1.1\r\n", 0), 0u);

    HHttpRequest direct;
    direct.UseServerSettings(GetDefaultServer());
    direct.SetUrl(target.Url("/d").c_str());
    direct.SetUseProxy(false);
    ASSERT_TRUE(direct.Perform());
    EXPECT_EQ(Str(direct.GetResponseBody()), "direct");

    // An empty setting means no proxy, even one named in the environment.
    GetDefaultServer().SetHttpProxy("");
    setenv("http_proxy", proxyUrl.c_str(), 1);
    HHttpRequest unset;
    unset.UseServerSettings(GetDefaultServer());
    unset.SetUrl(target.Url("/e").c_str());
    bool ok = unset.Perform();
    unsetenv("http_proxy");
    ASSERT_TRUE(ok);
    EXPECT_EQ(Str(unset.GetResponseBody()), "direct");
    EXPECT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(target.Requests().size(), 2u);
}

TEST_F(HHttpRequestTest, DebugSwitchWritesCurlLogWithoutPasswords)
{
    TestServer server([](const std::string&) { return Response("200 OK", "", "<config/>"); });
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
    GetDefaultServer().SetFtsDebug(true);
    std::string url = "http://user:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/log";
    HHttpRequest request;
    request.UseServerSettings(GetDefaultServer());
    request.SetUrl(url.c_str());
    request.AddQueryParam("q", "1");
    bool ok = request.Perform();
    GetDefaultServer().SetFtsDebug(false);
    HHttpRequest quiet;
    quiet.UseServerSettings(GetDefaultServer());
    quiet.SetUrl(server.Url("/quiet").c_str());
    quiet.Perform();
    std::filesystem::current_path(previous);
    ASSERT_TRUE(ok);

    std::ifstream in(m_dir + "/curl.log", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::string log = content.str();
    std::string expectedTail = "]\n<REQUEST>\nhttp://user:****@127.0.0.1:" + std::to_string(server.Port()) +
                               "/log?q=1\n<RESPONSE>\n<config/>\n";
    EXPECT_TRUE(std::regex_match(log.substr(0, 26),
                                 std::regex(R"(\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 1-3][0-9] \d\d:\d\d:\d\d \d{4}\])")))
        << log;
    ASSERT_GE(log.size(), expectedTail.size());
    EXPECT_EQ(log.substr(log.size() - expectedTail.size()), expectedTail) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("quiet"), std::string::npos);
}

// ---- TLS --------------------------------------------------------------------

struct Pki {
    EVP_PKEY* caKey = nullptr;
    X509* ca = nullptr;
    EVP_PKEY* serverKey = nullptr;
    X509* server = nullptr;

    ~Pki()
    {
        X509_free(server);
        EVP_PKEY_free(serverKey);
        X509_free(ca);
        EVP_PKEY_free(caKey);
    }
};

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr) << value;
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* MakeCertificate(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* commonName, const char* altName,
                      long serial)
{
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* authority = issuer ? issuer : cert;
    AddExtension(cert, authority, NID_subject_key_identifier, "hash");
    if (!issuer) {
        AddExtension(cert, authority, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, authority, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, authority, NID_authority_key_identifier, "keyid:always");
        AddExtension(cert, authority, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, authority, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert, authority, NID_ext_key_usage, "serverAuth");
        AddExtension(cert, authority, NID_subject_alt_name, altName);
    }
    X509_sign(cert, signer, EVP_sha256());
    return cert;
}

void MakePki(Pki& pki, const char* altName)
{
    pki.caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    pki.ca = MakeCertificate(pki.caKey, pki.caKey, nullptr, "lr test authority", nullptr, 1);
    pki.serverKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    pki.server = MakeCertificate(pki.serverKey, pki.caKey, pki.ca, "lr test server", altName, 2);
}

SSL_CTX* MakeServerContext(const Pki& pki)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context, pki.server);
    SSL_CTX_use_PrivateKey(context, pki.serverKey);
    return context;
}

std::string WriteCa(const std::string& dir, X509* ca)
{
    std::string path = dir + "/test-ca.pem";
    FILE* out = std::fopen(path.c_str(), "w");
    PEM_write_X509(out, ca);
    std::fclose(out);
    return path;
}

TEST_F(HHttpRequestTest, TlsPeersAreVerifiedAgainstTheTrustedAuthorities)
{
    Pki pki;
    MakePki(pki, "IP:127.0.0.1,DNS:localhost");
    SSL_CTX* context = MakeServerContext(pki);
    {
        TestServer server([](const std::string&) { return Response("200 OK", "", "secure"); }, context);

        // The system store does not know the test authority.
        HHttpRequest untrusted;
        untrusted.SetUrl(server.Url("/", "https").c_str());
        EXPECT_FALSE(untrusted.Perform());
        EXPECT_EQ(untrusted.GetResponseCode(), -1);
        EXPECT_TRUE(untrusted.GetResponseBody().IsEmpty());

        HHttpRequest::SetTrustedCaFile(WriteCa(m_dir, pki.ca).c_str());
        HHttpRequest trusted;
        trusted.SetUrl(server.Url("/", "https").c_str());
        EXPECT_TRUE(trusted.Perform());
        EXPECT_EQ(trusted.GetResponseCode(), 200);
        EXPECT_EQ(Str(trusted.GetResponseBody()), "secure");
    }
    SSL_CTX_free(context);
}

TEST_F(HHttpRequestTest, TlsHostNameMustMatchTheCertificate)
{
    Pki pki;
    MakePki(pki, "DNS:other.example");
    SSL_CTX* context = MakeServerContext(pki);
    {
        TestServer server([](const std::string&) { return Response("200 OK", "", "secure"); }, context);
        HHttpRequest::SetTrustedCaFile(WriteCa(m_dir, pki.ca).c_str());
        HHttpRequest request;
        request.SetUrl(server.Url("/", "https").c_str());
        EXPECT_FALSE(request.Perform());
        EXPECT_EQ(request.GetResponseCode(), -1);
    }
    SSL_CTX_free(context);
}

}  // namespace
