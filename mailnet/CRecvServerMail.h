// The interface of a mail-receiving client. The POP3 client (CRecvPopMail)
// and the IMAP client (CRecvImapMail) implement it; the rest of the system
// reaches them only through the holder CRecvMail.
//
// Every operation reports failure by its result (false, 0 or null) and leaves
// an integer code behind for GetErrorCode. Message indexes are 0-based; the
// protocol's message numbers are index + 1 (POP3) or the server's sequence
// numbers in the order SEARCH ALL gave them (IMAP).
//
// Lists and texts handed out (sizes, unique ids, reply, TLS details) belong to
// the client and stay valid until the next call of the same kind, the next
// Open or the client's destruction.
#pragma once

#include <cstdint>
#include <string>

#include "mailnet/CSocketIO.h"

class CMimeEntity;
class HFile;

class CRecvServerMail {
public:
    virtual ~CRecvServerMail() = default;

    // The checked address of the host (network byte order) to connect to
    // instead of looking the name up again; TLS still verifies the name.
    void SetConnectAddress(uint32_t address)
    {
        m_connectAddress = address;
        m_hasConnectAddress = true;
    }

    // The bounds of every later connection (times, memory, log size).
    void SetLimits(const CConnectionLimits& limits) { m_limits = limits; }
    const CConnectionLimits& GetLimits() const { return m_limits; }
    // A certificate authority file or directory the connections trust in
    // place of the system store; empty: the system store.
    void SetTrustedCA(const char* path) { m_trustedCA = path != nullptr ? path : ""; }
    // Why the last session gave up (time-out, closed connection, a bound,
    // the certificate), one line; empty when it did not.
    const char* GetGiveUpReason() const
    {
        KeepGiveUp(CurrentConnection());
        return m_giveUp.c_str();
    }
    // The connection's error code at that give-up (CSocketIO codes), 0
    // without one.
    int32_t GetGiveUpError() const
    {
        KeepGiveUp(CurrentConnection());
        return m_giveUpError;
    }

    // "sjis" or "pck" in the name (any case) selects charset kind 3, "euc"
    // kind 2; any other name answers false and keeps the kind. The kind is
    // only handed to the MIME entities that GetHeader fills.
    virtual bool SetCharsetKind(const char* name) = 0;
    // Connects, logs in and reads the size of the mailbox; the number of
    // messages, or 0 (error code set on failure, 0 for an empty mailbox). The
    // connection stays open until Quit. logPath (or null) names the protocol
    // log.
    virtual int Open(const char* logPath) = 0;
    // Connect, greeting and the configured TLS step, without logging in
    // (60000 ms time-out).
    virtual bool CheckConnection() = 0;
    // Connect and log in (300000 ms time-out).
    virtual bool CheckLogin() = 0;
    // The header block of one message parsed into the entity.
    virtual bool GetHeader(int index, CMimeEntity* entity) = 0;
    // The whole message, transfer dot-stuffing removed, written to an open
    // file.
    virtual bool Retrieve(int index, HFile* file) = 0;
    // The message the caller means to retrieve after the one of its next
    // Retrieve (-1: none); a client whose server allows it asks for it
    // early. A plan that does not come true costs only time.
    virtual void PlanNextRetrieve(int /*index*/) {}
    // Marks the messages at the given indexes deleted on the server.
    virtual bool Delete(const int* indexes, int count) = 0;
    // Sends the closing command and drops the connection.
    virtual bool Quit() = 0;
    // Sizes by message index (-1: the server's size text is not a positive
    // number, 0: the server did not list the message), or null.
    virtual const int32_t* GetSizeList() = 0;
    // Unique-id texts by message index (null: not listed), or null.
    virtual const char* const* GetUIDList() = 0;
    // The IMAP mailbox's UIDVALIDITY (0: none, and always for POP3).
    virtual uint32_t GetUidValidity() { return 0; }
    virtual int GetErrorCode() = 0;
    // The server's last reply text, or null.
    virtual const char* GetReplyString() = 0;
    // OpenSSL's SSL_get_error value of a failed TLS exchange, or 0.
    virtual int GetSSLErrorCode() = 0;
    virtual const char* GetSSLErrorText() = 0;
    virtual const char* GetSSLProtocol() = 0;
    virtual const char* GetSSLCipher() = 0;

protected:
    // A new connection takes the bounds and the trusted authority.
    void Prepare(CSocketIO& connection) const
    {
        connection.SetLimits(m_limits);
        connection.SetTrustedCA(m_trustedCA.c_str());
    }
    // Keeps the connection's reason before it goes (the first one wins).
    void KeepGiveUp(const CSocketIO* connection) const
    {
        if (connection != nullptr && m_giveUp.empty() && !connection->GetGiveUpReason().IsEmpty()) {
            m_giveUp.assign(connection->GetGiveUpReason().GetText(),
                            static_cast<size_t>(connection->GetGiveUpReason().GetLength()));
            m_giveUpError = connection->GetGiveUpError();
        }
    }
    void ForgetGiveUp()
    {
        m_giveUp.clear();
        m_giveUpError = 0;
    }
    // The connection of the session now open, or null.
    virtual const CSocketIO* CurrentConnection() const = 0;

    CConnectionLimits m_limits;
    std::string m_trustedCA;
    mutable std::string m_giveUp;
    mutable int32_t m_giveUpError = 0;
    uint32_t m_connectAddress = 0;
    bool m_hasConnectAddress = false;
};
