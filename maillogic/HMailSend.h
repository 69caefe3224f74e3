#pragma once
// Sending one mail over SMTP and putting sent mails into the mail store.
//
// SendComposedMail checks the message texts in a fixed order, each failure
// with its own code, builds the message, authenticates as the server record
// asks and sends it with every database closed:
//
// | code  | class          | condition                                      |
// |-------|----------------|------------------------------------------------|
// | 1123  | HMailException | the send host lies in a blocked subnet         |
// | 22510 | HLRException   | the client refuses the server                  |
// | 22511 | HLRException   | From blank or refused                          |
// | 22540 | HLRException   | Reply-To refused                               |
// | 22512 | HLRException   | To and Cc both blank                           |
// | 22513 | HLRException   | To refused                                     |
// | 22514 | HLRException   | Cc refused                                     |
// | 22515 | HLRException   | Bcc refused                                    |
// | 22516 | HLRException   | Subject refused                                |
// | 22517 | HLRException   | body refused                                   |
// | 22518 | HLRException   | body and attachments larger than SendMax       |
// | 1121  | HMailException | sockets cannot be started                      |
// | 1112  | HMailException | client error 3, 16, 17 (address, socket, host) |
// | 1114  | HMailException | client error 34 (reply 552)                    |
// | 1115  | HMailException | client error 36 (reply 450, 550, 553)          |
// | 1113  | HMailException | any other client error                         |
// | 10302 | HServerException | an attachment cannot be read or attached     |

#include <cstdint>

#include "core/HItems.h"
#include "core/HString.h"

class CSendSmtpMail;
class HObject;
struct HLRAccountItem;
struct HLRMailServerItem;
struct NotifyHeaderData;

// One attachment: the file's id (its name in the attachment directory) and
// the file name shown in the message.
struct HLRAttachmentItem {
    uint32_t fileId = 0;
    HString name;
};
using HLRAttachmentList = HItems<HLRAttachmentItem>;

constexpr const char* kXMailerText = "Korvel Lumarind 5.4.1";

void SendComposedMail(CSendSmtpMail& client, const HLRMailServerItem& server, const HLRAccountItem& account,
                      const char* from, const char* to, const char* cc, const char* bcc, const char* subject,
                      const char* body, const char* signature, bool html, int signaturePos, const char* replyTo,
                      const char* charset, bool noXMailer, const char* inReplyTo, const char* references,
                      HString& messageId, const HLRAttachmentList* attachments, const char* directory,
                      const NotifyHeaderData* notify, const char* logPath);

void SendMailWithAccount(uint32_t aid, uint32_t acid, const char* from, const char* to, const char* cc,
                         const char* bcc, const char* subject, const char* body, const char* signature, bool html,
                         int signaturePos, const char* replyTo, const char* inReplyTo, const char* references,
                         HString& messageId, const HLRAttachmentList* attachments, const char* directory,
                         const NotifyHeaderData* notify, bool provider);

void SendSimpleMail(const HLRAccountItem& account, const char* from, const char* replyTo, const char* subject,
                    const char* body, const char* to, const char* charset, bool noXMailer, HString& messageId,
                    const NotifyHeaderData* notify);

void SendAutoMail(uint32_t aid, uint32_t acid, const char* from, const char* to, const char* subject,
                  const char* body, bool html, const char* inReplyTo, const char* references, HString& messageId,
                  bool provider);

// The total number of bytes attached; empty files are left out.
uint64_t AttachFiles(CSendSmtpMail& client, const HLRAttachmentList* attachments, const char* directory);

// ---- sent mails in the store ----
uint32_t AllocSentDBID(uint32_t aid);
HObject* AddSentIndexEntry(uint32_t aid, int32_t timeStamp);
HObject* CreateSentMailRecord(uint32_t aid, uint32_t mid, uint32_t dbid, int32_t timeStamp);
// The References text of a reply to mail; out unchanged when the mail has
// neither References, In-Reply-To nor Message-ID.
void MakeReferences(HObject* mail, HString& out);
HObject* FindMailByMessageID(uint32_t aid, const char* messageId);
void LinkReply(HObject* original, HObject* reply);
void LinkReplyByMessageID(uint32_t aid, const char* messageId, HObject* reply);
void CopyItemValues(uint32_t aid, HObject* source, HObject* target);
void CollectAttachmentItems(HObject* files, HLRAttachmentList& out);
