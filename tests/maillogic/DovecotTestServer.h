#pragma once
// A real Dovecot (POP3 and IMAP) for the tests, started by the test itself
// on free 127.0.0.1 ports with its own configuration, base_dir, log, users
// (passwd-file) and maildirs in a temporary folder; the system's instance
// and /etc/dovecot are never used. Plain, STLS/STARTTLS and TLS from the
// start are offered, with a server certificate for localhost and 127.0.0.1
// from the test CA of MailTestServer.h (CAFile()).
//
//   dovecot::DovecotTestServer server;
//   server.AddUser("alice", "secret");
//   server.Deliver("alice", "Subject: x\r\n\r\nbody\r\n");
//   ASSERT_TRUE(server.Start());
//   server.Port(dovecot::Service::Pop3) ...
//
// Runs as root (mail owned by root) and as any other user (every process
// and file then belong to that user).

#include <openssl/pem.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestServer.h"

namespace dovecot {

enum class Service { Pop3 = 0, Pop3s = 1, Imap = 2, Imaps = 3 };

inline const char* Binary() { return "/usr/sbin/dovecot"; }
inline bool Available() { return access(Binary(), X_OK) == 0; }

class DovecotTestServer {
public:
    // parent: the folder its own folder is made in (/tmp unless given).
    explicit DovecotTestServer(const std::string& parent = "/tmp") : m_dir("lr-dovecot", parent) {}
    ~DovecotTestServer() { Stop(); }
    DovecotTestServer(const DovecotTestServer&) = delete;
    DovecotTestServer& operator=(const DovecotTestServer&) = delete;

    // A user with a plain password (any bytes but ':' and line ends).
    void AddUser(const std::string& name, const std::string& password) { m_users[name] = password; }

    // One message into the user's INBOX (stored as given; the server sends
    // it with CR LF line ends). Before or after Start.
    void Deliver(const std::string& user, const std::string& message)
    {
        const std::string folder = Maildir(user);
        for (const char* sub : {"new", "cur", "tmp"})
            std::filesystem::create_directories(folder + "/" + sub);
        char name[96];
        std::snprintf(name, sizeof name, "%ld.M%dP%d.lrtest", static_cast<long>(time(nullptr)), ++m_serial,
                      static_cast<int>(getpid()));
        lrtest::WriteFile(folder + "/new/" + name, message);
        if (geteuid() == 0) {
            MailOwner(m_mailUid, m_mailGid);
            Chown(m_dir.File("mail"));
        }
    }

    // The texts of the messages left in the user's INBOX.
    std::vector<std::string> Messages(const std::string& user)
    {
        std::vector<std::string> out;
        std::error_code error;
        for (const char* sub : {"new", "cur"})
            for (const auto& entry : std::filesystem::directory_iterator(Maildir(user) + "/" + sub, error))
                if (entry.is_regular_file())
                    out.push_back(lrtest::ReadFile(entry.path().string()));
        return out;
    }

    // The messages left in the user's INBOX.
    int CountMessages(const std::string& user)
    {
        int n = 0;
        std::error_code error;
        for (const char* sub : {"new", "cur"})
            for (const auto& entry : std::filesystem::directory_iterator(Maildir(user) + "/" + sub, error))
                if (entry.is_regular_file())
                    ++n;
        return n;
    }

    // The server shows this certificate and key (PEM texts) in place of
    // the one the test authority signs; before Start.
    void UseCertificate(const std::string& certPem, const std::string& keyPem)
    {
        m_certPem = certPem;
        m_keyPem = keyPem;
    }

    bool Start()
    {
        if (!Available() || m_dir.Path().empty() || !mailtest::TestCertificates::Get().Ok())
            return false;
        if (!m_certPem.empty()) {
            lrtest::WriteFile(m_dir.File("cert.pem"), m_certPem);
            lrtest::WriteFile(m_dir.File("key.pem"), m_keyPem);
        } else {
            const mailtest::KeyAndCert* kc = mailtest::TestCertificates::Get().Server(mailtest::ServerCert::Good);
            if (kc == nullptr || !WritePem(kc))
                return false;
        }
        std::string passwdText;
        for (const auto& [name, password] : m_users) {
            passwdText += name + ":{PLAIN}" + password + "::::::\n";
            std::filesystem::create_directories(Maildir(name));
        }
        lrtest::WriteFile(m_dir.File("passwd"), passwdText);
        std::filesystem::create_directories(m_dir.File("run"));
        std::filesystem::create_directories(m_dir.File("state"));
        const uid_t self_uid = geteuid();
        const struct passwd* self = getpwuid(self_uid);
        const std::string user = self != nullptr ? self->pw_name : "root";
        // Dovecot never keeps mail as root: as root the mail belongs to the
        // package's own user, and only the mail folder is opened to it.
        MailOwner(m_mailUid, m_mailGid);
        const uid_t uid = m_mailUid;
        const gid_t gid = m_mailGid;
        if (self_uid == 0) {
            chmod(m_dir.Path().c_str(), 0711);
            std::filesystem::create_directories(m_dir.File("mail"));
            std::filesystem::create_directories(m_dir.File("home"));
            Chown(m_dir.File("mail"));
            Chown(m_dir.File("home"));
        }
        std::string conf;
        conf += "base_dir = " + m_dir.File("run") + "\n";
        conf += "state_dir = " + m_dir.File("state") + "\n";
        conf += "log_path = " + m_dir.File("dovecot.log") + "\n";
        conf += "protocols = imap pop3\n";
        conf += "listen = 127.0.0.1\n";
        conf += "ssl = yes\n";
        conf += "ssl_cert = <" + m_dir.File("cert.pem") + "\n";
        conf += "ssl_key = <" + m_dir.File("key.pem") + "\n";
        conf += "disable_plaintext_auth = no\n";
        conf += "auth_mechanisms = plain login\n";
        conf += "first_valid_uid = 0\nfirst_valid_gid = 0\n";
        conf += "mail_location = maildir:" + m_dir.File("mail") + "/%u\n";
        conf += "pop3_uidl_format = %08Xu%08Xv\n";
        conf += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + m_dir.File("passwd") +
                "\n}\n";
        conf += "userdb {\n  driver = static\n  args = uid=" + std::to_string(uid) + " gid=" + std::to_string(gid) +
                " home=" + m_dir.File("home") + "/%u\n}\n";
        if (self_uid == 0) {
            // The folder stays private: the password lookups run as root.
            conf += "service auth {\n  user = root\n}\nservice auth-worker {\n  user = root\n}\n";
        } else {
            conf += "default_internal_user = " + user + "\n";
            conf += "default_login_user = " + user + "\n";
            if (const struct group* own = getgrgid(gid); own != nullptr)
                conf += std::string("default_internal_group = ") + own->gr_name + "\n";
        }
        // A port taken between picking and binding ends the daemon at once:
        // start it again on new ports.
        for (int attempt = 0; attempt < 4; ++attempt) {
            for (int i = 0; i < 4; ++i)
                m_ports[i] = mailtest::DaemonPort();
            if (Launch(conf))
                return true;
            Stop();
        }
        return false;
    }

    bool Launch(const std::string& common)
    {
        std::string conf = common;
        conf += "service imap-login {\n  inet_listener imap {\n    port = " + std::to_string(m_ports[2]) +
                "\n  }\n  inet_listener imaps {\n    port = " + std::to_string(m_ports[3]) +
                "\n    ssl = yes\n  }\n}\n";
        conf += "service pop3-login {\n  inet_listener pop3 {\n    port = " + std::to_string(m_ports[0]) +
                "\n  }\n  inet_listener pop3s {\n    port = " + std::to_string(m_ports[1]) +
                "\n    ssl = yes\n  }\n}\n";
        conf += "service anvil {\n  chroot =\n}\nservice imap-login {\n  chroot =\n}\nservice pop3-login {\n  chroot =\n}\n";
        lrtest::WriteFile(m_dir.File("dovecot.conf"), conf);
        m_pid = fork();
        if (m_pid == 0) {
            const std::string config = m_dir.File("dovecot.conf");
            execl(Binary(), Binary(), "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (m_pid < 0)
            return false;
        // Ready when every listener answers and the daemon is still there
        // (a listener of someone else's could answer on a port it lost).
        for (int tries = 0; tries < 200; ++tries) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            if (AllListening()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    return false;
                }
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        for (int tries = 0; tries < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

    uint16_t Port(Service service) const { return m_ports[static_cast<int>(service)]; }
    std::string Log() const { return lrtest::ReadFile(m_dir.File("dovecot.log")); }
    const std::string& Folder() const { return m_dir.Path(); }

private:
    std::string m_certPem;
    std::string m_keyPem;
    static void MailOwner(uid_t& uid, gid_t& gid)
    {
        uid = geteuid();
        gid = getegid();
        if (uid != 0)
            return;
        if (const struct passwd* dovecot = getpwnam("dovecot"); dovecot != nullptr) {
            uid = dovecot->pw_uid;
            gid = dovecot->pw_gid;
        }
    }
    void Chown(const std::string& root) const
    {
        std::error_code error;
        if (chown(root.c_str(), m_mailUid, m_mailGid) != 0)
            return;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
            if (chown(entry.path().c_str(), m_mailUid, m_mailGid) != 0)
                return;
    }

    std::string Maildir(const std::string& user) const { return m_dir.File("mail") + "/" + user; }

    bool WritePem(const mailtest::KeyAndCert* kc)
    {
        FILE* cert = std::fopen(m_dir.File("cert.pem").c_str(), "wb");
        FILE* key = std::fopen(m_dir.File("key.pem").c_str(), "wb");
        bool ok = cert != nullptr && key != nullptr && PEM_write_X509(cert, kc->cert) == 1 &&
                  PEM_write_PrivateKey(key, kc->key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (cert != nullptr)
            std::fclose(cert);
        if (key != nullptr)
            std::fclose(key);
        return ok;
    }

    bool AllListening() const
    {
        for (uint16_t port : m_ports) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            if (!ok)
                return false;
        }
        return true;
    }

    lrtest::ScratchDir m_dir;
    std::map<std::string, std::string> m_users;
    uint16_t m_ports[4] = {0, 0, 0, 0};
    pid_t m_pid = -1;
    int m_serial = 0;
    uid_t m_mailUid = 0;
    gid_t m_mailGid = 0;
};

}  // namespace dovecot
