/*
 * Tries out send and receive mail servers with a live connection and raises when one cannot be
 * used. A host first goes through its blocked-host check, which may fill in an address; a nonzero
 * one is handed to the client before it connects. Both SMTP tests prepare a client and then share
 * one routine that connects and turns the client's error into an exception. On failure the reply
 * text, and the TLS details if there are any, are put on the system object before the throw,
 * because the client is destroyed as the exception leaves.
 */
#include "maillogic/ConnectionTests.h"

#include <memory>

#include "core/HException.h"
#include "core/HHttpRequest.h"
#include "core/TextUtils.h"
#include "mailnet/CRecvMail.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailnet/CSocketIO.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSystemLogic.h"

// The client must arrive fully configured, because nothing is set on it here; sockets are started
// here, so callers need not do it.
void TestSmtpConnection(HSystem& system, CSendSmtpMail& client)
{
    if (!InitWinsock())
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    if (client.CheckConnection())
        return;
    SetReplyString(system, client.GetReplyString());
    // Code 0 means no TLS error, so a plain connection failure sets no TLS detail.
    if (client.GetSSLErrorCode() != 0)
        SetSSLDetail(system, client.GetSSLErrorCode(), client.GetSSLErrorText(), client.GetSSLProtocol(),
                     client.GetSSLCipher());
    switch (client.GetError()) {
    case 16:
    case 18:
        throw HMailException(MailNetError::SendConnectFailed, __FILE__, __LINE__);
    case 17:
        throw HMailException(MailNetError::HostNotFound, __FILE__, __LINE__);
    // A refused login ends here too, as code 101.
    default:
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    }
}

// tlsMode and trustedCA matter only when plainTcp is false; the plain branch works with host and
// port alone.
void TestServerConnection(HSystem& system, const char* host, uint16_t port, int32_t tlsMode, bool plainTcp, const char* trustedCA)
{
    if (host == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    // An empty host counts as nothing to test and passes, while a null one raises 101.
    if (*host == '\0')
        return;
    uint32_t address = 0;
    if (!plainTcp) {
        CheckSendServerHost(host, port, &address);
        auto client = std::make_unique<CSendSmtpMail>();
        if (!client->SetServer(host, port, tlsMode))
            throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
        if (address != 0)
            client->SetConnectAddress(address);
        client->SetTrustedCA(trustedCA);
        TestSmtpConnection(system, *client);
        return;
    }
    // The plain test uses the receive-side check, so a blocked host raises 1124 here but 1123 on
    // the SMTP path above.
    CheckReceiveServerHost(host, port, &address);
    if (!InitWinsock())
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    CSocketIO connection;
    if (address != 0)
        connection.SetConnectAddress(address);
    // Opening the connection is the whole test; it is closed again without a mail command.
    if (connection.Connect(host, port)) {
        connection.Close();
        return;
    }
    // Clears the reply text, so that one left by an earlier test is not shown with this failure.
    SetReplyString(system, "");
    switch (connection.GetError()) {
    case 16:
        throw HMailException(MailNetError::SendConnectFailed, __FILE__, __LINE__);
    case 17:
        throw HMailException(MailNetError::HostNotFound, __FILE__, __LINE__);
    default:
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    }
}

void TestProviderSmtpConnection(HSystem& system, const char* user, const char* password)
{
    HLRMailServerItem server;
    LoadProviderPreset(server);
    if (IsBlankText(server.sendHost.GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    uint32_t address = 0;
    CheckSendServerHost(server.sendHost.GetText(), server.sendPort, &address);
    auto client = std::make_unique<CSendSmtpMail>();
    if (!client->SetServer(server.sendHost.GetText(), server.sendPort, server.sendEncryption))
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    if (address != 0)
        client->SetConnectAddress(address);
    // Host, port, encryption and login method come from the preset; the caller supplies just the
    // user and password.
    client->SetAuth(server.smtpAuth, user, password);
    TestSmtpConnection(system, *client);
}

void TestReceiveServerConnection(HSystem& system, const char* host, uint16_t port, int32_t encryption, bool apop, bool imap,
                                 const char* trustedCA)
{
    if (host == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    if (*host == '\0')
        return;
    uint32_t address = 0;
    CheckReceiveServerHost(host, port, &address);
    CRecvMail client(host, nullptr, nullptr, encryption, port, apop,
                     imap ? CRecvMail::kProtocolImap : CRecvMail::kProtocolPop3);
    if (address != 0)
        client.SetConnectAddress(address);
    client.SetTrustedCA(trustedCA);
    // Calls client.Release() on every way out, throws included. It is declared after client, so it
    // runs before client is destroyed.
    struct Release {
        CRecvMail& client;
        ~Release() { client.Release(); }
    } release{client};
    if (!InitWinsock())
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    if (client.CheckConnection())
        return;
    // Why the connection was given up (a refused certificate above all)
    // says more than the server's last words.
    const char* reason = client.GetGiveUpReason();
    SetReplyString(system, reason != nullptr && *reason != '\0' ? reason : client.GetReplyString());
    if (client.GetSSLErrorCode() != 0)
        SetSSLDetail(system, client.GetSSLErrorCode(), client.GetSSLErrorText(), client.GetSSLProtocol(),
                     client.GetSSLCipher());
    // Only 17 is told apart here: a 16 becomes 1101, whereas the send side reports it as 1111.
    if (client.GetErrorCode() == 17)
        throw HMailException(MailNetError::HostNotFound, __FILE__, __LINE__);
    throw HMailException(MailNetError::ReceiveServerTestFailed, __FILE__, __LINE__);
}

HLRMailAccountHooks GetMailSendHooks()
{
    HLRMailAccountHooks hooks;
    hooks.checkReceiveServerHost = &CheckReceiveServerHost;
    hooks.fillProviderPreset = &LoadProviderPreset;
    hooks.testProviderLogin = &TestProviderSmtpConnection;
    return hooks;
}
