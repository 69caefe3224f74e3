#pragma once
// A private Postfix for the sending tests, started on two free 127.0.0.1
// ports (SMTP with STARTTLS, and TLS from the start) with its own
// configuration, queue and log in a scratch folder, a certificate of the
// run-time test CA, SMTP AUTH (LOGIN, PLAIN, CRAM-MD5) through a private
// Dovecot, and every mail of the domain "example.test" delivered into one
// maildir. The system's own Postfix is never used.

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/PlatformSocket.h"
#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestServer.h"

namespace sendtest {

constexpr const char* kUser = "sender1";
constexpr const char* kPassword = "Pw-7s9!q";

inline uint16_t FreePort()
{
    uint16_t port = 0;
    const int s = platform::SocketListenLoopback(&port);
    if (s >= 0)
        platform::SocketClose(s);
    return port;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LocalPostfix {
public:
    LocalPostfix() : m_dir("lr-postfix")
    {
        mailtest::TestCertificates& certs = mailtest::TestCertificates::Get();
        const mailtest::KeyAndCert* kc = certs.Server(mailtest::ServerCert::Good);
        if (!certs.Ok() || kc == nullptr || m_dir.Path().empty())
            return;
        FILE* f = std::fopen(m_dir.File("server.pem").c_str(), "wb");
        if (!f)
            return;
        PEM_write_X509(f, kc->cert);
        std::fclose(f);
        f = std::fopen(m_dir.File("server.key").c_str(), "wb");
        if (!f)
            return;
        PEM_write_PrivateKey(f, kc->key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        // A port taken between picking and binding: stop and start again on
        // new ones.
        for (int attempt = 0; attempt < 3 && !m_ok; ++attempt) {
            if (attempt > 0)
                Stop();
            m_smtp = mailtest::DaemonPort();
            m_smtps = mailtest::DaemonPort();
            const std::string command = std::string("sh ") + LR_SOURCE_DIR +
                                        "/tests/maillogic/local-postfix.sh start " + m_dir.Path() + " " +
                                        std::to_string(m_smtp) + " " + std::to_string(m_smtps) + " " + kUser + " '" +
                                        kPassword + "' example.test";
            m_ok = std::system(command.c_str()) == 0 && WaitForPort(m_smtp) && WaitForPort(m_smtps);
        }
        mailtest::TrustTestCA();
    }
    ~LocalPostfix() { Stop(); }
    LocalPostfix(const LocalPostfix&) = delete;
    LocalPostfix& operator=(const LocalPostfix&) = delete;

    bool Ok() const { return m_ok; }
    uint16_t SmtpPort() const { return m_smtp; }
    uint16_t SmtpsPort() const { return m_smtps; }
    const std::string& Dir() const { return m_dir.Path(); }
    std::string Log() const { return ReadAll(m_dir.File("postfix.log")); }
    // The log once it has not changed for a second (Postfix writes it
    // through its own logging service, a little later).
    std::string QuietLog() const
    {
        std::string last = Log();
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::string now = Log();
            if (now == last)
                return now;
            last = now;
        }
        return last;
    }

    // The delivered messages that hold needle, now.
    int CountMail(const std::string& needle) const
    {
        namespace fs = std::filesystem;
        int n = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(m_dir.Path()) / "mail" / "box" / "new", ec))
            if (ReadAll(entry.path().string()).find(needle) != std::string::npos)
                ++n;
        return n;
    }

    // The delivered file that holds needle, waiting up to 60 s (a loaded
    // machine delays delivery); "" when none.
    std::string WaitForMail(const std::string& needle) const
    {
        namespace fs = std::filesystem;
        const fs::path box = fs::path(m_dir.Path()) / "mail" / "box" / "new";
        for (int i = 0; i < 600; ++i) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(box, ec)) {
                if (ReadAll(entry.path().string()).find(needle) != std::string::npos)
                    return entry.path().string();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::string();
    }

private:
    void Stop() const
    {
        const std::string command =
            std::string("sh ") + LR_SOURCE_DIR + "/tests/maillogic/local-postfix.sh stop " + m_dir.Path();
        // Best effort: a server that is gone already is stopped.
        [[maybe_unused]] const int status = std::system(command.c_str());
    }
    static bool WaitForPort(uint16_t port)
    {
        for (int i = 0; i < 100; ++i) {
            const int s = platform::SocketCreateTcp();
            uint32_t address = 0;
            platform::ParseIPv4Address("127.0.0.1", &address);
            const bool ok = s >= 0 && platform::SocketConnectIPv4(s, address, static_cast<uint16_t>((port >> 8) | (port << 8)));
            if (s >= 0)
                platform::SocketClose(s);
            if (ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    lrtest::ScratchDir m_dir;
    uint16_t m_smtp = 0;
    uint16_t m_smtps = 0;
    bool m_ok = false;
};

}  // namespace sendtest
