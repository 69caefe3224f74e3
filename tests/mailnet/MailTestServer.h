#pragma once
// A scripted mail server for the protocol tests, on 127.0.0.1, with an
// optional TLS layer (from the start or upgraded in the middle of a script),
// and a certificate authority made at run time so that clients can verify
// the server as they would verify a real one.
//
// Use:
//   mailtest::MailTestServer server;               // or Options{...}
//   server.Reply("220 ready\r\n").Expect("EHLO").Reply("250 ok\r\n")
//         .Expect("QUIT").Reply("221 bye\r\n");
//   server.Start();                                 // serves one connection
//   ... client connects to 127.0.0.1:server.Port() ...
//   server.Join();
//   EXPECT_TRUE(server.Failures().empty());
//   server.Lines();       // every line the server read, without CR LF
//
// Steps run in order on the accepted connection; NextConnection() ends one
// connection's script and accepts the next. A step that fails (a line that
// does not start with the expected prefix, a closed connection) is noted in
// Failures() and ends that connection. Custom steps get the connection for
// anything a table of lines cannot say.
//
// Everything here is test code; sockets go through the platform layer and
// TLS through OpenSSL directly.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mailnet/CSocketIO.h"
#include "platform/PlatformSignal.h"
#include "platform/PlatformSocket.h"
#include "tests/TestSupport.h"

namespace mailtest {

// ---- certificates -------------------------------------------------------------

// One key and certificate in memory.
struct KeyAndCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~KeyAndCert()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

inline bool AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for commonName signed by issuer (self-signed without one).
// subjectAltName (e.g. "DNS:localhost,IP:127.0.0.1") is set when given.
inline std::unique_ptr<KeyAndCert> MakeCertificate(const char* commonName, const KeyAndCert* issuer, bool isCA,
                                                   const char* subjectAltName, long serial)
{
    auto made = std::make_unique<KeyAndCert>();
    made->key = EVP_EC_gen("P-256");
    made->cert = X509_new();
    if (!made->key || !made->cert)
        return nullptr;
    X509* cert = made->cert;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert) : name);
    X509_set_pubkey(cert, made->key);
    X509* issuerCert = issuer ? issuer->cert : cert;
    if (isCA) {
        if (!AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE") ||
            !AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign") ||
            !AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash"))
            return nullptr;
    } else {
        if (!AddExtension(cert, issuerCert, NID_basic_constraints, "CA:FALSE") ||
            !AddExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth"))
            return nullptr;
        if (subjectAltName && !AddExtension(cert, issuerCert, NID_subject_alt_name, subjectAltName))
            return nullptr;
    }
    if (X509_sign(cert, issuer ? issuer->key : made->key, EVP_sha256()) <= 0)
        return nullptr;
    return made;
}

// Which certificate a test server shows.
enum class ServerCert {
    Good,         // for localhost and 127.0.0.1, signed by the trusted test CA
    OtherHost,    // for other.example only, signed by the trusted test CA
    UntrustedCA,  // for localhost and 127.0.0.1, signed by a CA nobody trusts
};

// The process's test authorities and server certificates, made once. The
// trusted CA is written to CAFile() for the client's trust setting.
class TestCertificates {
public:
    static TestCertificates& Get()
    {
        static TestCertificates instance;
        return instance;
    }

    const std::string& CAFile() const { return m_caFile; }
    bool Ok() const { return m_ok; }

    const KeyAndCert* Server(ServerCert which) const
    {
        switch (which) {
        case ServerCert::OtherHost:
            return m_other.get();
        case ServerCert::UntrustedCA:
            return m_untrusted.get();
        default:
            return m_good.get();
        }
    }

    // A server context showing the certificate; the caller frees it.
    SSL_CTX* NewServerContext(ServerCert which) const
    {
        const KeyAndCert* kc = Server(which);
        if (!kc)
            return nullptr;
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx)
            return nullptr;
        if (SSL_CTX_use_certificate(ctx, kc->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, kc->key) != 1) {
            SSL_CTX_free(ctx);
            return nullptr;
        }
        return ctx;
    }

private:
    TestCertificates() : m_dir("lr-mailtest-ca")
    {
        m_ca = MakeCertificate("lr test CA", nullptr, true, nullptr, 1);
        m_otherCA = MakeCertificate("lr untrusted CA", nullptr, true, nullptr, 2);
        if (!m_ca || !m_otherCA)
            return;
        m_good = MakeCertificate("localhost", m_ca.get(), false, "DNS:localhost,IP:127.0.0.1", 3);
        m_other = MakeCertificate("other.example", m_ca.get(), false, "DNS:other.example", 4);
        m_untrusted = MakeCertificate("localhost", m_otherCA.get(), false, "DNS:localhost,IP:127.0.0.1", 5);
        if (!m_good || !m_other || !m_untrusted || m_dir.Path().empty())
            return;
        m_caFile = m_dir.File("ca.pem");
        FILE* f = std::fopen(m_caFile.c_str(), "wb");
        if (!f)
            return;
        m_ok = PEM_write_X509(f, m_ca->cert) == 1;
        std::fclose(f);
    }

    lrtest::ScratchDir m_dir;
    std::string m_caFile;
    std::unique_ptr<KeyAndCert> m_ca, m_otherCA, m_good, m_other, m_untrusted;
    bool m_ok = false;
};

// Makes every later client TLS start in the process trust the test CA.
inline void TrustTestCA()
{
    CSSLSocket::SetTrustedCAFile(TestCertificates::Get().CAFile().c_str());
}

// A port for a mail daemon a test starts: free on 127.0.0.1 now and below
// the kernel's range for outgoing connections, so that neither the other
// tests' clients nor a port just handed to another test are likely to take
// it before the daemon binds. A daemon that still finds it taken is started
// again on a new one.
inline uint16_t DaemonPort()
{
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int tries = 0; tries < 200; ++tries) {
        const uint16_t port = static_cast<uint16_t>(pick(random));
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            continue;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (free)
            return port;
    }
    return 0;
}

// ---- one server-side connection -----------------------------------------------------

class MailTestConnection {
public:
    MailTestConnection(int socket, SSL_CTX* context) : m_socket(socket), m_context(context)
    {
        // A client that never answers must not hang the test.
        platform::SocketSetTimeouts(m_socket, 10, 0);
        // Each write goes at once, as a server's replies do, not held back
        // until the client acknowledges the one before.
        const int on = 1;
        setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~MailTestConnection() { Close(); }

    bool IsTls() const { return m_ssl != nullptr; }

    // Server side of a TLS handshake on the connection.
    bool StartTls()
    {
        if (!m_context || m_ssl || m_socket < 0)
            return false;
        m_ssl = SSL_new(m_context);
        if (!m_ssl)
            return false;
        SSL_set_fd(m_ssl, m_socket);
        if (SSL_accept(m_ssl) != 1) {
            ERR_clear_error();
            return false;
        }
        return true;
    }

    bool Write(const std::string& bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            long n;
            if (m_ssl)
                n = SSL_write(m_ssl, bytes.data() + at, static_cast<int>(bytes.size() - at));
            else
                n = platform::SocketSend(m_socket, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }

    // One line without its CR LF (or bare LF). False when the connection
    // ends first.
    bool ReadLine(std::string& line)
    {
        for (;;) {
            const size_t lf = m_pending.find('\n');
            if (lf != std::string::npos) {
                line = m_pending.substr(0, lf);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                m_pending.erase(0, lf + 1);
                return true;
            }
            if (!Fill())
                return false;
        }
    }

    // The raw bytes up to (not including) the line "." that ends SMTP data;
    // the terminator is consumed.
    bool ReadDotData(std::string& data)
    {
        for (;;) {
            const std::string& p = m_pending;
            size_t end = std::string::npos;
            if (p.compare(0, 3, ".\r\n") == 0)
                end = 0;
            else {
                const size_t at = p.find("\r\n.\r\n");
                if (at != std::string::npos)
                    end = at + 2;
            }
            if (end != std::string::npos) {
                data = p.substr(0, end);
                m_pending.erase(0, end + 3);
                return true;
            }
            if (!Fill())
                return false;
        }
    }

    // Exactly n bytes (e.g. an IMAP literal).
    bool ReadBytes(size_t n, std::string& out)
    {
        while (m_pending.size() < n)
            if (!Fill())
                return false;
        out = m_pending.substr(0, n);
        m_pending.erase(0, n);
        return true;
    }

    void Close()
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_socket >= 0) {
            platform::SocketShutdown(m_socket);
            platform::SocketClose(m_socket);
            m_socket = -1;
        }
    }

private:
    bool Fill()
    {
        char chunk[16384];
        long n;
        if (m_ssl)
            n = SSL_read(m_ssl, chunk, sizeof chunk);
        else
            n = platform::SocketReceive(m_socket, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_pending.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int m_socket;
    SSL_CTX* m_context;
    SSL* m_ssl = nullptr;
    std::string m_pending;
};

// ---- the server ---------------------------------------------------------------------

class MailTestServer {
public:
    struct Options {
        bool tlsFromStart = false;             // handshake right after accept
        ServerCert cert = ServerCert::Good;    // what the TLS layer shows
    };

    MailTestServer() : MailTestServer(Options{}) {}
    explicit MailTestServer(Options options) : m_options(options)
    {
        platform::IgnoreBrokenPipeSignal();
        TestCertificates& certs = TestCertificates::Get();
        EXPECT_TRUE(certs.Ok()) << "test certificates could not be made";
        m_context = certs.NewServerContext(options.cert);
        m_listen = platform::SocketListenLoopback(&m_port);
        EXPECT_GE(m_listen, 0) << "cannot listen on 127.0.0.1";
        m_scripts.emplace_back();
    }

    ~MailTestServer()
    {
        Join();
        if (m_listen >= 0)
            platform::SocketClose(m_listen);
        SSL_CTX_free(m_context);
    }

    MailTestServer(const MailTestServer&) = delete;
    MailTestServer& operator=(const MailTestServer&) = delete;

    uint16_t Port() const { return m_port; }

    // ---- script steps (before Start) ----
    using Custom = std::function<bool(MailTestConnection&, MailTestServer&)>;

    // Sends the bytes as they are.
    MailTestServer& Reply(const std::string& bytes)
    {
        return Add([bytes](MailTestConnection& c, MailTestServer& s) {
            if (c.Write(bytes))
                return true;
            s.Fail("cannot send: " + bytes);
            return false;
        });
    }
    // Reads one line; it must begin with prefix (empty: any line).
    MailTestServer& Expect(const std::string& prefix)
    {
        return Add([prefix](MailTestConnection& c, MailTestServer& s) {
            std::string line;
            if (!c.ReadLine(line)) {
                s.Fail("connection ended while expecting: " + prefix);
                return false;
            }
            s.Record(line);
            if (line.compare(0, prefix.size(), prefix) != 0) {
                s.Fail("expected '" + prefix + "', got '" + line + "'");
                return false;
            }
            return true;
        });
    }
    // Reads SMTP data up to the line "." and keeps it in DataBlocks().
    MailTestServer& ExpectData()
    {
        return Add([](MailTestConnection& c, MailTestServer& s) {
            std::string data;
            if (!c.ReadDotData(data)) {
                s.Fail("connection ended inside data");
                return false;
            }
            std::lock_guard<std::mutex> lock(s.m_mutex);
            s.m_data.push_back(data);
            return true;
        });
    }
    // Server side of a TLS upgrade (after a STARTTLS-style command).
    MailTestServer& StartTls()
    {
        return Add([](MailTestConnection& c, MailTestServer& s) {
            if (c.StartTls())
                return true;
            s.NoteTlsFailure();
            return false;
        });
    }
    // Closes the connection at once.
    MailTestServer& Close()
    {
        return Add([](MailTestConnection& c, MailTestServer&) {
            c.Close();
            return false;
        });
    }
    // Waits without doing anything.
    MailTestServer& Pause(int milliseconds)
    {
        return Add([milliseconds](MailTestConnection&, MailTestServer&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            return true;
        });
    }
    // Reads until the client closes (or the read time-out), keeping lines.
    MailTestServer& DrainUntilClosed()
    {
        return Add([](MailTestConnection& c, MailTestServer& s) {
            std::string line;
            while (c.ReadLine(line))
                s.Record(line);
            return false;
        });
    }
    MailTestServer& Add(Custom step)
    {
        m_scripts.back().push_back(std::move(step));
        return *this;
    }
    // The following steps serve the next accepted connection.
    MailTestServer& NextConnection()
    {
        m_scripts.emplace_back();
        return *this;
    }

    // Accepts and serves the connections of the script on a thread.
    void Start()
    {
        m_thread = std::thread([this] { Run(); });
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // ---- results (after Join) ----
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> DataBlocks() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }
    std::vector<std::string> Failures() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    int TlsFailures() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tlsFailures;
    }
    int Connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }
    bool SawLine(const std::string& prefix) const
    {
        for (const std::string& line : Lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

    void Record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    void Fail(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.push_back(why);
    }
    void NoteTlsFailure()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_tlsFailures;
    }

private:
    void Run()
    {
        for (const std::vector<Custom>& script : m_scripts) {
            const int s = platform::SocketAccept(m_listen, 10000);
            if (s < 0) {
                Fail("no connection accepted");
                return;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_connections;
            }
            MailTestConnection connection(s, m_context);
            if (m_options.tlsFromStart && !connection.StartTls()) {
                NoteTlsFailure();
                continue;
            }
            for (const Custom& step : script)
                if (!step(connection, *this))
                    break;
        }
    }

    Options m_options;
    SSL_CTX* m_context = nullptr;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::vector<std::vector<Custom>> m_scripts;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_data;
    std::vector<std::string> m_failures;
    int m_tlsFailures = 0;
    int m_connections = 0;
};

}  // namespace mailtest
