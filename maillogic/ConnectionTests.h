#pragma once
// Tests of mail servers before their settings are saved. Each returns when
// the server answers and raises otherwise, with the server's last reply (and
// TLS details) kept for the error page:
//
// | code | class            | condition                                   |
// |------|------------------|---------------------------------------------|
// | 1111 | HMailException   | connect or TLS failed (send side)           |
// | 1122 | HMailException   | the host name does not resolve              |
// | 1101 | HMailException   | the receive server test failed              |
// | 1121 | HMailException   | sockets cannot be started                   |
// | 1123 | HMailException   | send host in a blocked subnet               |
// | 1124 | HMailException   | receive host in a blocked subnet            |
// | 101  | HServerException | any other failure (refused AUTH, no host)   |
// | 10204| HServerException | the provider preset has no host             |
// | 2    | HToolsException  | the client cannot store the host            |

#include <cstdint>

class CSendSmtpMail;
class HSystem;

// A failed test leaves the server's last reply and the TLS error on the
// system object (system) for the error page.
void TestSmtpConnection(HSystem& system, CSendSmtpMail& client);
void TestServerConnection(HSystem& system, const char* host, uint16_t port, int32_t tlsMode, bool plainTcp,
                          const char* trustedCA = nullptr);
void TestProviderSmtpConnection(HSystem& system, const char* user, const char* password);
// Connects without logging in.
// trustedCA: the server's certificate authority file or directory (null or
// empty: the system store). A failure leaves its reason (a refused
// certificate named with the host and OpenSSL's reason) as the reply text.
void TestReceiveServerConnection(HSystem& system, const char* host, uint16_t port, int32_t encryption, bool apop, bool imap,
                                 const char* trustedCA = nullptr);

// The blocked-host check, the provider preset and the provider SMTP test,
// which the program's wiring hands to the mail store's account operations.
struct HLRMailAccountHooks;
HLRMailAccountHooks GetMailSendHooks();
