#pragma once
// Mail servers and receive accounts of a mail application.
//
// A server record (system list "MailServers"; its OID is the MSID) holds one
// receive server (POP3 or IMAP) and one send server (SMTP); an account
// record ("Accounts" of the application's "mail" file; its OID is the ACID)
// names its server by "MSID" and carries the log-in. Receiving and sending
// never read these records while they talk to a server: they copy them into
// the plain items below first.
//
// Passwords ("Password" of an account and of its provider sub-object
// "Rakuten", "SMTPPassword" of a server record) are stored protected by the
// installation's HSecretCipher key and turned back into plain text only
// when an item is filled for a log-in. A value that cannot be turned back
// (key missing or changed) is used as an empty password, so the server
// refuses the log-in, and the error log names the account, never the value.
// CR, LF and NUL are refused in log-in names and passwords (10204), so that
// no value can smuggle a protocol command.

#include <cstdint>

#include "core/HHashMap.h"
#include "core/HItems.h"
#include "core/HString.h"

class HObject;
class HSystem;

struct HLRMailServerItem {
    uint32_t msid = 0;
    HString sendHost;
    int32_t sendEncryption = 0;
    uint16_t sendPort = 0;
    int32_t popBeforeSmtp = 0;
    int32_t wait = 0;
    int32_t smtpAuth = 0;
    int32_t smtpAccount = 0;
    HString smtpUser;
    HString smtpPassword;  // plain
    int32_t sendLimit = 0;
    int32_t sendMailLimit = 0;
    HString receiveHost;
    int32_t receiveEncryption = 0;
    uint16_t receivePort = 0;
    int32_t imap = 0;
    int32_t apop = 0;
    int32_t receiveLimit = 0;
    // A certificate authority file or directory the receive connection
    // trusts in place of the system store ("ReceiveCAFile"; empty: the
    // system store).
    HString receiveCA;
};

struct HLRAccountItem {
    HLRAccountItem();
    ~HLRAccountItem();
    HLRAccountItem(const HLRAccountItem&) = delete;
    HLRAccountItem& operator=(const HLRAccountItem&) = delete;

    uint32_t acid = 0;
    HString account;
    HString password;  // plain
    uint32_t msid = 0;
    HLRMailServerItem* server = nullptr;  // not owned
    int32_t leave = 0;
    int32_t leaveSpan = 0;
    HHashMapStringToValue uniqueIds;
};

// What later parts of the mail system supply: the blocked-host check of
// receive hosts, the provider's preset send server and its SMTP log-in
// test. Until they are set every host passes, there is no preset and no
// test. The host check answers the checked address (network byte order; 0
// when none was looked up), which the connection then uses.
struct HLRMailAccountHooks {
    void (*checkReceiveServerHost)(const char* host, uint16_t port, uint32_t* address) = nullptr;
    void (*fillProviderPreset)(HLRMailServerItem& item) = nullptr;
    void (*testProviderLogin)(HSystem& system, const char* account, const char* password) = nullptr;
};
void SetMailAccountHooks(const HLRMailAccountHooks& hooks);

// ---- protected passwords -------------------------------------------------------------------
// The stored form of a plain password (empty stays empty); HServerException
// 201 when the installation's key cannot be read or made.
void ProtectPassword(const char* plain, HString& out);
// The plain text of a stored password; false (out empty) when it cannot be
// turned back.
bool RevealPassword(const char* stored, HString& out);
// "***************" for a stored password, empty for none.
void MaskPassword(const char* stored, HString& out);
// The submitted text, except that the stored value is kept for the 15
// asterisks (any case), and for 15 dashes while the stored value is itself
// the mask.
void MergeMaskedPassword(const char* submitted, const char* stored, HString& out);

// ---- items ---------------------------------------------------------------------------------
// On the cloud service (cloud) no server asks for POP before SMTP.
void FillMailServerItem(HObject* server, HLRMailServerItem& item, bool provider, bool cloud);
// HLRException 22236 when the record does not exist.
void LoadMailServerItem(uint32_t msid, HLRMailServerItem& item, bool provider, bool cloud);
void FillAccountItem(HObject* account, HLRAccountItem& item, HObject* provider);

// ---- server records ----------------------------------------------------------------------------
// Every check runs before any field is written: blank name, send host or
// receive host, or CR/LF/NUL in the SMTP user or password -> 10204; port 0
// -> HLRException 22536; send mail limit not 0 and outside 20-60 -> 10201.
// The SMTP password is merged with the stored one by the masks
// (MergeMaskedPassword) unless maskedPassword is false: then it is the plain
// text to store, whatever it looks like.
void SetMailServerRecord(HObject* server, const char* name, const char* sendHost, int32_t sendEncryption,
                         int32_t sendPort, bool smtpAuth, int32_t authMechanism, bool smtpAccount,
                         const char* smtpUser, const char* smtpPassword, bool popBeforeSmtp, int32_t wait,
                         int32_t sendMax, int32_t sendMailLimit, const char* receiveHost, int32_t receiveEncryption,
                         int32_t receivePort, bool imap, bool apop, int32_t receiveMax,
                         bool maskedPassword = true);

// ---- accounts -------------------------------------------------------------------------------------
void SetAccountRecord(HObject* account, uint32_t msid, bool leave, int32_t leaveSpan, const char* name,
                      const char* password, const char* alias);
void TestReceiveLogin(HSystem& system, HLRAccountItem& account, HLRMailServerItem& server);
void PopBeforeSmtpLogin(const char* host, const char* account, const char* password, int32_t encryption, uint16_t port,
                        bool apop);
