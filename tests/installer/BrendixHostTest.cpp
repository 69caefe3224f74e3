// The web-server probe against canned loopback replies and a real Apache
// 2.4, the uninstall entries from a scratch directory, and the local host's
// name and address.

#include "installer/brendix/brendix.h"
#include "tests/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// Checks three C-style functions: the probe that turns a web server's reply into a number, the
// lookup of uninstall commands, and the query for the local host. The first two are steered
// through environment variables, which belong to the whole process, so tests set them before the
// call and remove them afterwards. Probe tests point the port variable at a CannedServer, which
// answers one connection on its own thread, at a closed port, or at a spawned Apache. Uninstall
// tests point the directory variable at scratch files.
extern char** environ;

namespace {

// A listening socket on 127.0.0.1 with a port of the kernel's choice.
int Listen(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The braces zero the port field, and port 0 asks the kernel to pick a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: getsockname can report the chosen port once bind has succeeded. It
    // overwrites address, which is read again below.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Serves one connection: reads the request up to its empty line, answers
// with the canned reply (nothing at all when it is empty) and closes.
class CannedServer {
public:
    explicit CannedServer(std::string reply) : m_reply(std::move(reply))
    {
        // The socket is listening before the thread starts, so a client may connect before accept
        // is reached. If Listen fails, the port stays 0 and no thread runs.
        m_listener = Listen(m_port);
        if (m_listener >= 0)
            m_thread = std::thread([this] { Serve(); });
    }
    ~CannedServer()
    {
        // Not joinable when Request has already waited for the thread.
        if (m_thread.joinable()) {
            shutdown(m_listener, SHUT_RDWR); // wakes accept when nobody came
            m_thread.join();
        }
        // Closed after the join, so the thread cannot be inside accept on a descriptor that has
        // been given back.
        if (m_listener >= 0)
            close(m_listener);
    }
    uint16_t Port() const { return m_port; }
    // What the client sent; read after the call that connected.
    std::string Request()
    {
        // Waiting for the thread ensures that m_request is no longer being written. Without a
        // client this would block in accept, so the connecting call has to come first.
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }

private:
    void Serve()
    {
        const int client = accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        char buffer[256];
        // The whole text collected so far is searched, because the empty line may arrive split
        // over two reads.
        while (m_request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_request.append(buffer, static_cast<size_t>(n));
        }
        // MSG_NOSIGNAL turns a client that has already gone into an error return; the default
        // SIGPIPE would end the test process.
        if (!m_reply.empty())
            send(client, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        // The canned replies carry no length, so closing the connection is what marks their end.
        close(client);
    }

    std::string m_reply;
    std::string m_request;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

void UsePort(uint16_t port)
{
    setenv("BRENDIX_HTTP_PORT", std::to_string(port).c_str(), 1);
}

TEST(BrendixProbeTest, EarliestNamedServerWins)
{
    struct Case {
        const char* reply;
        int result;
    };
    // The result depends on which known name comes first in the reply, whatever its letter case.
    // The sixth reply has a name in its status line ahead of Apache/2.4.1 and gives 5, not 3.
    // Apache itself gives 3 with a version 2 and 4 otherwise, as for the bare word in the seventh
    // body. 0 means that no known name was found, -1 that no reply came.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: Apache/2.4.62 (Debian)\r\n\r\n", 3},
        {"HTTP/1.1 200 OK\r\nServer: Apache/1.3.41 (Unix)\r\n\r\n", 4},
        {"HTTP/1.1 200 OK\r\nServer: Microsoft-IIS/10.0\r\n\r\n", 1},
        {"HTTP/1.1 200 OK\r\nServer: MICROSOFT-IIS/6.0\r\n\r\n", 1},
        {"HTTP/1.0 200 OK\r\nServer: Korvel-WS/3\r\n\r\n", 2},
        {"HTTP/1.0 200 Lotus OK\r\nServer: Apache/2.4.1\r\n\r\n", 5},
        {"HTTP/1.0 200 OK\r\nServer: nginx/1.24\r\n\r\n<p>apache</p>", 4}, // the body counts too
        {"HTTP/1.0 200 OK\r\nServer: nginx/1.24\r\n\r\n", 0},
        {"", -1}, // closed at once
    };
    for (const Case& c : cases) {
        CannedServer server(c.reply);
        ASSERT_NE(0, server.Port());
        UsePort(server.Port());
        EXPECT_EQ(c.result, get_server_name("127.0.0.1")) << c.reply;
        // Called after the probe, since Request waits for a connection. It also holds for the
        // empty reply, because the server reads the request before it closes.
        EXPECT_EQ("HEAD / HTTP/1.0\r\n\r\n", server.Request());
    }
    unsetenv("BRENDIX_HTTP_PORT");
}

TEST(BrendixProbeTest, HostNamesAndFailures)
{
    {
        CannedServer server("HTTP/1.0 200 OK\r\nServer: Lotus-Domino\r\n\r\n");
        UsePort(server.Port());
        EXPECT_EQ(5, get_server_name("localhost"));
    }
    // Nothing listening: a port that was just free.
    uint16_t port = 0;
    const int fd = Listen(port);
    ASSERT_GE(fd, 0);
    // Closing the listener leaves a port number that was valid a moment ago and now refuses
    // connections.
    close(fd);
    UsePort(port);
    EXPECT_EQ(-1, get_server_name("127.0.0.1"));
    // The top-level name "invalid" is reserved and does not resolve.
    EXPECT_EQ(-1, get_server_name("no-such-host.invalid"));
    EXPECT_EQ(-1, get_server_name(nullptr));
    // A port that is not a number makes the probe fail; it does not fall back to some default
    // port.
    setenv("BRENDIX_HTTP_PORT", "http", 1);
    EXPECT_EQ(-1, get_server_name("127.0.0.1"));
    unsetenv("BRENDIX_HTTP_PORT");
}

// Apache 2.4 on a free loopback port with its own configuration in a scratch
// directory, stopped when the object goes.
class Apache {
public:
    explicit Apache(const std::string& dir) : m_dir(dir) {}
    ~Apache()
    {
        // The check matters: kill with -1 would signal every process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            // Collects the ended child, so that no zombie stays and the server is gone before the
            // destructor returns.
            waitpid(m_pid, &status, 0);
        }
    }

    // Starts the server and waits until it takes connections.
    bool Start()
    {
        const int fd = Listen(m_port);
        if (fd < 0)
            return false;
        // Listen served to find a free port; it has to be released before Apache can bind it.
        close(fd);
        const std::string modules = "/usr/lib/apache2/modules";
        // Log, pid file and document root all lie in the scratch directory. Access is denied
        // throughout, which is enough here: a refusal still carries the Server header that the
        // probe reads. The Require line needs the authz_core module.
        std::string conf = "ServerRoot \"" + m_dir + "\"\n"
                           "ServerName 127.0.0.1\n"
                           "Listen 127.0.0.1:" + std::to_string(m_port) + "\n"
                           "PidFile \"" + m_dir + "/httpd.pid\"\n"
                           "ErrorLog \"" + m_dir + "/error.log\"\n"
                           "LoadModule mpm_prefork_module " + modules + "/mod_mpm_prefork.so\n"
                           "LoadModule authz_core_module " + modules + "/mod_authz_core.so\n"
                           "DocumentRoot \"" + m_dir + "\"\n"
                           "<Directory />\n  Require all denied\n</Directory>\n";
        // Apache refuses to serve as root.
        if (geteuid() == 0)
            conf += "User www-data\nGroup www-data\n";
        lrtest::WriteFile(m_dir + "/httpd.conf", conf);
        const std::string confPath = m_dir + "/httpd.conf";
        // FOREGROUND stops Apache from detaching, so m_pid is the server itself and can be waited
        // for and signalled.
        const char* argv[] = {"/usr/sbin/apache2", "-f", confPath.c_str(), "-DFOREGROUND", nullptr};
        // Apache signals its whole process group when it stops: it gets a
        // group of its own, or it would take the test runner with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own process id.
        posix_spawnattr_setpgroup(&attributes, 0);
        const int spawned =
            posix_spawn(&m_pid, argv[0], nullptr, &attributes, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            // The value of m_pid is unspecified after a failed spawn; -1 keeps the destructor from
            // signalling it.
            m_pid = -1;
            return false;
        }
        // At most 200 rounds with a pause of 50 ms, so about ten seconds.
        for (int i = 0; i < 200; ++i) {
            int status;
            // Apache has exited early, for instance because the port was taken. waitpid has
            // already collected it and the system may reuse the id, so it is forgotten.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(m_port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(probe);
            if (up)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    uint16_t Port() const { return m_port; }
    std::string ErrorLog() const { return lrtest::ReadFile(m_dir + "/error.log"); }

private:
    std::string m_dir;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

TEST(BrendixProbeTest, RealApacheIsApache2)
{
    lrtest::ScratchDir dir("brendix-apache");
    ASSERT_FALSE(dir.Path().empty());
    // Declared after dir and therefore destroyed before it: the server stops while its directory
    // still exists.
    Apache apache(dir.Path());
    bool started = false;
    // The port was free a moment ago; another process may have taken it.
    for (int attempt = 0; attempt < 3 && !started; ++attempt)
        started = apache.Start();
    ASSERT_TRUE(started) << apache.ErrorLog();
    UsePort(apache.Port());
    EXPECT_EQ(3, get_server_name("127.0.0.1"));
    unsetenv("BRENDIX_HTTP_PORT");
}

// Each entry is a text file with DisplayName and UninstallString lines, in the directory that the
// environment variable names.
class BrendixUninstallTest : public lrtest::ScratchDirTest {
protected:
    BrendixUninstallTest() : ScratchDirTest("brendix-uninstall") {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        setenv("BRENDIX_UNINSTALL_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { unsetenv("BRENDIX_UNINSTALL_DIR"); }

    static std::string Lookup(const char* name)
    {
        char out[1024];
        // The fill shows whether the function wrote its own terminator; an untouched buffer could
        // not pass for an empty answer.
        memset(out, 'x', sizeof out);
        get_uninstall_str(name, out);
        return out;
    }
};

TEST_F(BrendixUninstallTest, FirstEntryInNameOrderWins)
{
    // Written before a-first, so the order of creation cannot explain why a-first wins.
    Put(dir_ + "/b-second", "DisplayName=Lr Server\nUninstallString=/opt/b/uninstall\n");
    // Has a comment line and CRLF line ends; the carriage return must not become part of the name
    // or the command.
    Put(dir_ + "/a-first", "# the first one\r\nDisplayName=Lr Server\r\nUninstallString=/opt/a/uninstall --all\r\n");
    Put(dir_ + "/c-bare", "DisplayName=No Command\n");
    Put(dir_ + "/d-nameless", "DisplayName=\nUninstallString=/opt/d/uninstall\n");
    // 1024 characters leave no room for the terminator in a buffer of 1024, while the 1023 of the
    // next entry just fit.
    Put(dir_ + "/e-long", "DisplayName=Long\nUninstallString=" + std::string(1024, 'u') + "\n");
    Put(dir_ + "/f-fits", "DisplayName=Fits\nUninstallString=" + std::string(1023, 'f') + "\n");
    std::filesystem::create_directory(dir_ + "/g-folder");

    EXPECT_EQ("/opt/a/uninstall --all", Lookup("Lr Server"));
    EXPECT_EQ("", Lookup("lr server")); // names compare byte for byte
    EXPECT_EQ("", Lookup("No Command"));
    // The empty name finds nothing, although d-nameless has an empty DisplayName and a command.
    EXPECT_EQ("", Lookup(""));
    EXPECT_EQ("", Lookup("Nothing"));
    EXPECT_EQ("", Lookup("Long")); // too long for the entry's buffer: unreadable
    EXPECT_EQ(std::string(1023, 'f'), Lookup("Fits"));
    EXPECT_EQ("", Lookup("g-folder"));
    EXPECT_EQ("", Lookup(nullptr));
}

TEST_F(BrendixUninstallTest, MissingDirectoryGivesTheEmptyText)
{
    // Replaces the value from SetUp; TearDown removes it either way.
    setenv("BRENDIX_UNINSTALL_DIR", (dir_ + "/nowhere").c_str(), 1);
    EXPECT_EQ("", Lookup("Lr Server"));
}

TEST(BrendixLocalHostTest, NameAndAddress)
{
    char name[256];
    char address[16];
    memset(name, 'x', sizeof name);
    memset(address, 'x', sizeof address);
    ASSERT_EQ(0, get_localhost_info(name, address));
    // Both buffers were filled with 'x', so a zero byte must come from the call. These checks stop
    // the test before an unterminated buffer is read as a string.
    ASSERT_NE(nullptr, memchr(name, '\0', sizeof name));
    ASSERT_NE(nullptr, memchr(address, '\0', sizeof address));
    EXPECT_STRNE("", name);
    in_addr parsed;
    EXPECT_EQ(1, inet_pton(AF_INET, address, &parsed)) << address;
}

} // namespace
