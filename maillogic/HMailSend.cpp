/*
 * Builds a mail in an SMTP client object, sends it, and keeps the stored records that tie sent
 * mails, replies and attachments together. Three entry points gather the account, server and mail
 * settings in their own ways and then meet in one routine that fills the client, commits and
 * closes the databases, talks to the server and reopens the databases. Failures leave as
 * exceptions, with the readable detail placed in the system object beforehand. The remaining
 * functions work on stored objects: they create sent records under their map keys, build a
 * References text, find a mail by its Message-ID, link replies, and copy item values.
 */
#include "maillogic/HMailSend.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "core/HException.h"
#include "core/HHttpRequest.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "maillogic/HMailHeaderCreator.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailQuote.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSystemLogic.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "app/HLRSystem.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HVector.h"
#include "platform/PlatformFault.h"
#include "script/HContentType.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// Null counts as blank, so optional text arguments need no separate null check. The null test has
// to come first, because it keeps the pointer from reaching IsBlankText.
bool Blank(const char* text) { return text == nullptr || IsBlankText(text); }

// The caller passes its own line number, so the exception points at the check that failed and not
// at this helper.
[[noreturn]] void RaiseLR(int code, int line) { throw HLRException(code, __FILE__, line); }

HMap* AsMap(HObject* object)
{
    return object != nullptr ? static_cast<HMap*>(object->GetInterface(kInterfaceMap)) : nullptr;
}

// The exceptions thrown after a failed send carry only a code, file and line, so the server's
// reply and the SSL details have to be put into the system object before the throw. An SSL error
// code of 0 leaves the SSL detail as it was.
void TakeClientDetails(HSystem& system, CSendSmtpMail& client)
{
    SetReplyString(system, client.GetReplyString());
    if (client.GetSSLErrorCode() != 0)
        SetSSLDetail(system, client.GetSSLErrorCode(), client.GetSSLErrorText(), client.GetSSLProtocol(),
                     client.GetSSLCipher());
}

// One recipient list into the client. A text that names no mailbox fails
// the whole mail, named to the user: sent without it, the mail would miss
// someone the user meant to reach and the page would say it went out.
void SetRecipients(HSystem& system, CSendSmtpMail& client, bool (CSendSmtpMail::*set)(const char*), const char* text, int code,
                   int line)
{
    // A true result is not enough to pass: the skipped address is tested first, so a list that was
    // accepted with one entry left out still raises. If the setter fails without naming an
    // address, the error is raised with no reply text from here.
    const bool ok = (client.*set)(text);
    const std::string& skipped = client.GetSkippedAddress();
    if (!skipped.empty()) {
        const std::string named = "正しくないアドレス: " + skipped;
        SetReplyString(system, named.c_str());
    } else if (ok) {
        return;
    }
    RaiseLR(code, line);
}

std::string Trim(const std::string& text)
{
    const char* ws = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(ws);
    // Text made only of whitespace must leave here, since substr throws when its start is npos.
    // Otherwise the ends are cut and inner whitespace stays: " <a> <b>\r\n" becomes "<a> <b>".
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

// The character set comes from the mail root object, and an empty setting falls back to
// ISO-2022-JP, so the result is not empty.
void CharsetOf(HObject* root, HString& charset)
{
    charset = root->GetProperty(MailLogicProp::CharSet).GetText();
    if (charset.IsEmpty())
        charset = "ISO-2022-JP";
}

}  // namespace

void CommitDurablyAndClose(HSystem& system)
{
    // This scope object lives until the function returns, so it covers Close as well as Commit.
    // Narrowing its block would change what the two calls run under.
    HSQLiteDatabase::CommitNowScope now;
    system.Commit();
    system.Close();
}

// The order matters. Whatever can be refused locally (server, addresses, subject, body,
// attachments, size) is checked while the databases are open and before anything is committed, so
// those errors leave with the caller's changes uncommitted. After the commit come the network
// steps, and once Send has returned the databases are reopened. messageId is written only after
// Send returns, on success and on failure alike.
void SendComposedMail(HLRSystem& system, CSendSmtpMail& client, const HLRMailServerItem& server, const HLRAccountItem& account,
                      const char* from, const char* to, const char* cc, const char* bcc, const char* subject,
                      const char* body, const char* signature, bool html, int signaturePos, const char* replyTo,
                      const char* charset, bool noXMailer, const char* inReplyTo, const char* references,
                      HString& messageId, const HLRAttachmentList* attachments, const char* directory,
                      const NotifyHeaderData* notify, const char* logPath)
{
    // Zero stands for no address. The client gets a connect address only if the host check filled
    // one in; otherwise it has just the host name from SetServer.
    uint32_t address = 0;
    CheckSendServerHost(server.sendHost.GetText(), server.sendPort, &address);
    if (!client.SetServer(server.sendHost.GetText(), server.sendPort, server.sendEncryption))
        RaiseLR(LrError::SendServerRefused, __LINE__);
    if (address != 0)
        client.SetConnectAddress(address);
    // Sending trusts the certificate authority receiving trusts.
    client.SetTrustedCA(server.receiveCA.GetText());
    client.SetCharset(charset);
    if (notify != nullptr)
        AddNotifyHeaders(client, *notify);
    if (Blank(from) || !client.SetFrom(from))
        RaiseLR(LrError::FromRefused, __LINE__);
    if (!Blank(replyTo) && !client.SetReplyTo(replyTo))
        RaiseLR(LrError::ReplyToRefused, __LINE__);
    // At least one To or Cc text is required. A mail with only Bcc recipients is refused here.
    if (Blank(to) && Blank(cc))
        RaiseLR(LrError::NoRecipient, __LINE__);
    if (!Blank(to))
        SetRecipients(system, client, &CSendSmtpMail::SetTo, to, LrError::ToRefused, __LINE__);
    if (!Blank(cc))
        SetRecipients(system, client, &CSendSmtpMail::SetCc, cc, LrError::CcRefused, __LINE__);
    if (!Blank(bcc))
        SetRecipients(system, client, &CSendSmtpMail::SetBcc, bcc, LrError::BccRefused, __LINE__);
    if (!client.SetSubject(subject != nullptr ? subject : ""))
        RaiseLR(LrError::SubjectRefused, __LINE__);

    // The text starts as a copy of the body and is replaced only when there is a signature to
    // insert. The size check further down uses this final text, signature included.
    HString text(body != nullptr ? body : "");
    if (!Blank(signature)) {
        HString sign(signature);
        // For an HTML mail the signature is turned into HTML before it is inserted, because it
        // lands inside markup. A plain mail takes it as typed.
        if (html)
            MakeSignatureHtml(signature, sign);
        InsertSignature(body, sign.GetText(), signaturePos, text);
    }
    bool bodyOk;
    if (html) {
        // The plain alternative is derived from the text after the signature went in, so both
        // forms of the body carry the signature.
        HString plain;
        HtmlToText(text.GetText(), plain);
        bodyOk = client.SetBody(text.GetText(), "text/html", plain.GetText());
    } else {
        bodyOk = client.SetBody(text.GetText(), "text/plain", nullptr);
    }
    if (!bodyOk)
        RaiseLR(LrError::BodyRefused, __LINE__);
    if (!noXMailer)
        client.SetXMailer(kXMailerText);
    if (!Blank(inReplyTo))
        client.SetInReplyTo(inReplyTo);
    if (!Blank(references))
        client.SetReferences(references);
    const uint64_t attached = AttachFiles(client, attachments, directory);
    // A limit of 0 means no limit. The sum is the final text length plus the file bytes counted by
    // AttachFiles, before any transfer encoding, and is taken in 64 bits so that it cannot wrap.
    // With a limit of 1000000, a text of 2000 and files of 998000 just pass, while one byte more
    // raises MailTooLarge.
    if (server.sendLimit != 0 &&
        static_cast<uint64_t>(text.GetLength()) + attached > static_cast<uint32_t>(server.sendLimit))
        RaiseLR(LrError::MailTooLarge, __LINE__);
    if (server.smtpAuth != 0) {
        // The server entry may hold its own SMTP user and password; when it does not, the mailbox
        // account's name and password serve for sending too. With smtpAuth at 0 no credentials are
        // given to the client.
        if (server.smtpAccount != 0)
            client.SetAuth(server.smtpAuth, server.smtpUser.GetText(), server.smtpPassword.GetText());
        else
            client.SetAuth(server.smtpAuth, account.account.GetText(), account.password.GetText());
    }

    // No database file is held while the server is talked to.
    CommitDurablyAndClose(system);
    // A fault raised here falls after the commit and before any contact with a mail server, so the
    // caller's changes are kept while the mail has not gone out.
    if (platform::FaultPoint("send.committed"))
        throw HServerException(ServerError::FileBusy, __FILE__, __LINE__);

    // The POP login must come before Send. It uses the receiving host and the mailbox account's
    // own credentials, even when the server entry has a separate SMTP user. The optional wait is
    // in milliseconds and gives the server time to register the login.
    if (server.popBeforeSmtp != 0) {
        PopBeforeSmtpLogin(server.receiveHost.GetText(), account.account.GetText(), account.password.GetText(),
                           server.receiveEncryption, server.receivePort, server.apop != 0);
        if (server.wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(server.wait));
    }
    if (!InitWinsock())
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    // The result is kept rather than acted on at once, so the databases are reopened for both
    // outcomes before a return or a throw.
    const bool sent = client.Send(logPath, nullptr);
    // Whatever follows records the outcome: the shared files are taken again
    // in the order every request takes them.
    system.OpenSharedDatabasesInOrder();
    const char* id = client.GetMessageID();
    messageId = id != nullptr ? id : "";
    if (sent) {
        // The result is ignored, unlike at the earlier fault point: the server has already taken
        // the mail, so a true result must not turn the send into a failure.
        platform::FaultPoint("send.transferred");
        return;
    }
    TakeClientDetails(system, client);
    // This is tested before the error number, so a refusal with a known address is reported with
    // that address whatever number the client holds.
    if (!client.GetRefusedRecipient().empty()) {
        // The server's answer (its code first), and which address it refused.
        std::string named = client.GetReplyString() != nullptr ? client.GetReplyString() : "";
        // Line ends and spaces are stripped so the address follows on the same line. For a refused
        // recipient X, "550 Unknown user\r\n" becomes "550 Unknown user (RCPT TO:<X>)". This
        // replaces the bare reply that TakeClientDetails stored just before.
        while (!named.empty() && (named.back() == '\r' || named.back() == '\n' || named.back() == ' '))
            named.pop_back();
        named += " (RCPT TO:<" + client.GetRefusedRecipient() + ">)";
        SetReplyString(system, named.c_str());
        throw HMailException(MailNetError::SendRecipientRefused, __FILE__, __LINE__);
    }
    // The client's error numbers are folded into a few codes for the caller; 3, 16 and 17 share
    // one, and a number not listed becomes SendFailed.
    switch (client.GetError()) {
    case 18:
        throw HMailException(MailNetError::SendConnectFailed, __FILE__, __LINE__);
    case 3:
    case 16:
    case 17:
        throw HMailException(MailNetError::SendAddressFailed, __FILE__, __LINE__);
    case 34:
        throw HMailException(MailNetError::SendTooLarge, __FILE__, __LINE__);
    // Reached only when the client named no refused recipient, so the stored reply is the server's
    // text without an address.
    case 36:
        throw HMailException(MailNetError::SendRecipientRefused, __FILE__, __LINE__);
    default:
        throw HMailException(MailNetError::SendFailed, __FILE__, __LINE__);
    }
}

void SendMailWithAccount(HLRSystem& system, uint32_t aid, uint32_t acid, const char* from, const char* to, const char* cc,
                         const char* bcc, const char* subject, const char* body, const char* signature, bool html,
                         int signaturePos, const char* replyTo, const char* inReplyTo, const char* references,
                         HString& messageId, const HLRAttachmentList* attachments, const char* directory,
                         const NotifyHeaderData* notify, bool provider)
{
    HMailApplication mailApp(aid, system);
    HObject* root = mailApp.GetMailTop(false);
    // The root settings are read up front because SendComposedMail closes the databases partway
    // through.
    const bool noXMailer = root->GetProperty(MailLogicProp::DisableXMailer).GetInt() != 0;
    HString charset;
    CharsetOf(root, charset);
    // An acid of 0 means the caller chose no account, and the first one in the collection's order
    // is used. A missing collection and an empty one both end in NoSenderEntry.
    if (acid == 0) {
        HCollection* accounts =
            static_cast<HCollection*>(mailApp.GetMailAccounts(false)->GetInterface(kInterfaceCollection));
        HIterator* walk = accounts != nullptr ? accounts->GetIterator() : nullptr;
        HObject* first = walk != nullptr && walk->HasNext() ? walk->GetNext() : nullptr;
        if (first == nullptr)
            RaiseLR(LrError::NoSenderEntry, __LINE__);
        acid = first->GetOID();
    }
    HLRAccountItem account;
    HLRMailServerItem server;
    mailApp.GetSendAccount(acid, account, server, provider);
    HString logPath;
    const bool log = GetSendLogPath(system, logPath, aid, true);
    // The client is made on the heap and owned here, so it is released when sending throws as well
    // as when it succeeds.
    auto client = std::make_unique<CSendSmtpMail>();
    SendComposedMail(system, *client, server, account, from, to, cc, bcc, subject, body, signature, html, signaturePos,
                     replyTo, charset.GetText(), noXMailer, inReplyTo, references, messageId, attachments, directory,
                     notify, log ? logPath.GetText() : nullptr);
}

// For callers that already hold a loaded account: only the server entry is looked up, through the
// account's msid. The mail is plain text without Cc, Bcc, signature, attachments or send log. The
// position of -1 has no effect, since the blank signature skips the insertion.
void SendSimpleMail(HLRSystem& system, const HLRAccountItem& account, const char* from, const char* replyTo, const char* subject,
                    const char* body, const char* to, const char* charset, bool noXMailer, HString& messageId,
                    const NotifyHeaderData* notify, bool autoGenerated)
{
    HLRMailServerItem server;
    LoadMailServerItem(account.msid, server, false, system.IsCloudServer());
    auto client = std::make_unique<CSendSmtpMail>();
    if (autoGenerated)
        client->AddPlainHeader("Auto-Submitted", "auto-generated");
    SendComposedMail(system, *client, server, account, from, to, "", "", subject, body, "", false, -1, replyTo, charset,
                     noXMailer, "", "", messageId, nullptr, nullptr, notify, nullptr);
}

// Unlike SendMailWithAccount, this passes acid on as given, with no choice of a first account for
// 0. The reply address comes from the mail settings rather than the caller, and a blank one simply
// leaves Reply-To unset.
void SendAutoMail(HLRSystem& system, uint32_t aid, uint32_t acid, const char* from, const char* to, const char* subject,
                  const char* body, bool html, const char* inReplyTo, const char* references, HString& messageId,
                  bool provider, const char* autoSubmitted)
{
    HMailApplication mailApp(aid, system);
    HLRAccountItem account;
    HLRMailServerItem server;
    mailApp.GetSendAccount(acid, account, server, provider);
    HObject* root = mailApp.GetMailTop(false);
    HString charset;
    CharsetOf(root, charset);
    const bool noXMailer = root->GetProperty(MailLogicProp::DisableXMailer).GetInt() != 0;
    const HString replyTo = root->GetProperty(MailLogicProp::Reply).GetText();
    auto client = std::make_unique<CSendSmtpMail>();
    // Null and empty both mean no header. Other text becomes the header value unchanged, so the
    // caller decides what kind of automatic mail this is.
    if (autoSubmitted != nullptr && *autoSubmitted != '\0')
        client->AddPlainHeader("Auto-Submitted", autoSubmitted);
    SendComposedMail(system, *client, server, account, from, to, "", "", subject, body, "", html, -1, replyTo.GetText(),
                     charset.GetText(), noXMailer, inReplyTo, references, messageId, nullptr, nullptr, nullptr,
                     nullptr);
}

// Adds the listed files to the client and returns the bytes read, which the caller needs for its
// size limit. A file that cannot be opened, read in full or attached throws, so the mail does not
// go out without it. A null list, an empty list or a null directory gives 0.
uint64_t AttachFiles(CSendSmtpMail& client, const HLRAttachmentList* attachments, const char* directory)
{
    if (attachments == nullptr || attachments->GetCount() == 0 || directory == nullptr)
        return 0;
    uint64_t total = 0;
    for (HPosition pos = attachments->GetHeadPosition(); pos;) {
        const HLRAttachmentItem* item = attachments->GetNext(pos);
        HString path;
        // Files are found by id, not by the user's file name: directory "up" and fileId 7 open
        // "up/7". The name serves only for the content type and the name given to the attachment.
        path.Format("%s/%u", directory, item->fileId);
        // The pointer closes the file on each way out of the loop body, including the throws and
        // the continue for an empty file.
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.GetText(), "rb"), &std::fclose);
        if (!file)
            throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
        if (std::fseek(file.get(), 0, SEEK_END) != 0)
            throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
        const long length = std::ftell(file.get());
        // ftell gives -1 on failure. The upper bound keeps the later cast to a 32-bit length from
        // cutting the size short.
        if (length < 0 || static_cast<unsigned long>(length) > 0xFFFFFFFFul)
            throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
        // An empty file is passed over: it is not attached, adds nothing to the total and raises
        // no error.
        if (length == 0)
            continue;
        std::rewind(file.get());
        std::string data;
        try {
            // The whole file is held in memory, so a large one can exhaust it; the standard
            // exception is turned into the program's own type.
            data.resize(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
        }
        if (std::fread(data.data(), 1, data.size(), file.get()) != data.size())
            throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
        HContentType type;
        type.SetFromFileName(item->name);
        HString contentType;
        // The slash is added only when there is a subtype: "image" and "png" give "image/png",
        // while a type alone stays "image". If the name yields no type, the client receives an
        // empty content type.
        if (!type.type.IsEmpty()) {
            contentType = type.type;
            if (!type.subtype.IsEmpty()) {
                contentType += "/";
                contentType += type.subtype;
            }
        }
        if (!client.AddAttachment(data.data(), static_cast<uint32_t>(data.size()), contentType.GetText(),
                                  item->name.GetText(), false))
            throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
        total += data.size();
    }
    return total;
}

uint32_t AllocSentDBID(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return mailApp.NextSentDBID();
}

// The time stamp is both the map key and a property of the entry. The two come from one value and
// have to stay equal if either is changed.
HObject* AddSentIndexEntry(uint32_t aid, int32_t timeStamp)
{
    HMailApplication mailApp(aid);
    HObject* sent = mailApp.GetSentMap(true);
    HObject* entry = CreateStoredObject("Object", sent);
    HValue key;
    key.SetTimeStamp(timeStamp);
    AsMap(sent)->Insert(key, entry);
    entry->SetPropertyTimeStamp(MailLogicProp::TimeStamp, timeStamp);
    entry->SetPropertyCString(MailLogicProp::Type, "Sent");
    return entry;
}

// One record is entered in two maps of the same sent database: by time stamp in the mails map and
// by mail id in the index. Code that removes or rekeys a record has to deal with both.
HObject* CreateSentMailRecord(uint32_t aid, uint32_t mid, uint32_t dbid, int32_t timeStamp)
{
    HMailApplication mailApp(aid);
    HObject* mails = mailApp.GetSentDBMails(dbid, true);
    HObject* record = CreateStoredObject("LRSentMail", mails);
    HValue key;
    key.SetTimeStamp(timeStamp);
    AsMap(mails)->Insert(key, record);
    record->SetPropertyTimeStamp(MailLogicProp::TimeStamp, timeStamp);
    HObject* index = mailApp.GetSentDBIndex(dbid, true);
    if (index == nullptr)
        RaiseLR(LrError::SentDataMissing, __LINE__);
    HValue id;
    // The unsigned id is stored as a signed 32-bit value, in the key and in the MID property
    // alike. An id of 3000000000 becomes -1294967296, so a lookup must apply the same cast.
    id.SetInt(static_cast<int32_t>(mid));
    AsMap(index)->Insert(id, record);
    record->SetPropertyInt(MailLogicProp::MID, static_cast<int32_t>(mid));
    return record;
}

// Builds the References text for an answer to this mail: its own References, or failing that a
// single In-Reply-To id, followed by its Message-ID. With References "<a>\r\n\t<b>" and Message-ID
// "<c>" the result is "<a> <b> <c>". When all three are empty, out is left untouched.
void MakeReferences(HObject* mail, HString& out)
{
    std::string first;
    const std::string references = mail->GetProperty(MailLogicProp::References).GetText().GetText();
    const std::string messageId = Trim(mail->GetProperty(MailLogicProp::Message_ID).GetText().GetText());
    if (!references.empty()) {
        std::string text;
        for (size_t i = 0; i < references.size(); ++i) {
            // A folded header is joined again by dropping the line break and keeping the
            // whitespace after it as the separator. The extra increment steps over the line feed.
            // At the last character, compare sees only one character and cannot match.
            if (references.compare(i, 2, "\r\n") == 0) {
                ++i;
                continue;
            }
            text += references[i] == '\t' ? ' ' : references[i];
        }
        std::string single;
        for (size_t i = 0; i < text.size(); ++i) {
            // A pair of spaces becomes one, in a single pass; this evens out the gap left by a
            // fold that had a space on both sides of the break.
            if (text.compare(i, 2, "  ") == 0) {
                single += ' ';
                ++i;
                continue;
            }
            single += text[i];
        }
        first = Trim(single);
    } else {
        const std::string inReplyTo = mail->GetProperty(MailLogicProp::In_Reply_To).GetText().GetText();
        if (inReplyTo.empty()) {
            if (messageId.empty())
                return;
        } else {
            first = Trim(inReplyTo);
            // A space inside the trimmed text means it is not one single id, so it is dropped and
            // only the Message-ID remains: "<a> <b>" contributes nothing.
            if (first.find(' ') != std::string::npos)
                first.clear();
        }
    }
    // The separator goes in only when both parts exist, so the result has no stray space at either
    // end.
    if (!first.empty() && !messageId.empty())
        first += " ";
    out = (first + messageId).c_str();
}

// Sent mails are searched before received ones, so an id present in both maps gives the sent copy.
// The id is looked up as passed, without trimming, and must match the stored key. A blank id gives
// null.
HObject* FindMailByMessageID(uint32_t aid, const char* messageId)
{
    HMailApplication mailApp(aid);
    if (Blank(messageId))
        return nullptr;
    HValue key;
    key.SetString(messageId);
    HMap* sent = AsMap(mailApp.GetSentMessageIDMap(true));
    HObject* found = sent != nullptr ? sent->Find(key) : nullptr;
    if (found != nullptr)
        return found;
    HMap* received = AsMap(mailApp.GetReceivedMessageIDMap(true));
    return received != nullptr ? received->Find(key) : nullptr;
}

// Adds the reply to the original's "Reply" relation. A null on either side means there is nothing
// to link and is accepted quietly, but a relation that cannot be had or refuses the reply throws.
void LinkReply(HObject* original, HObject* reply)
{
    if (original == nullptr || reply == nullptr)
        return;
    HObject* replies = GetRelationObject(original, "Reply", 2, "Ref", "Relation");
    HCollection* members = replies != nullptr ? static_cast<HCollection*>(replies->GetInterface(kInterfaceCollection)) : nullptr;
    if (members == nullptr || !members->AddObject(reply))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

void LinkReplyByMessageID(uint32_t aid, const char* messageId, HObject* reply)
{
    // An id that matches no stored mail is not an error; the reply just stays unlinked.
    HObject* original = FindMailByMessageID(aid, messageId);
    if (original != nullptr)
        LinkReply(original, reply);
}

// Copies item values from one mail to another, led by the current item definitions. If items 5 and
// 8 are defined and the source holds 5 and 9, then 5 is copied, 8 is skipped and 9 is not looked
// at. Target values of items the source lacks stay as they are.
void CopyItemValues(uint32_t aid, HObject* source, HObject* target)
{
    HMailApplication mailApp(aid);
    HCollection* items = static_cast<HCollection*>(mailApp.GetMailItemList(false)->GetInterface(kInterfaceCollection));
    HMap* sourceItems = AsMap(source->GetObject("Items"));
    if (items == nullptr || sourceItems == nullptr)
        return;
    HObject* targetItemsObject = GetChildObject(target, "Items", kInterfaceMap, "DWordMap");
    HMap* targetItems = AsMap(targetItemsObject);
    HIterator* walk = items->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* definition = walk->GetNext();
        if (definition == nullptr)
            continue;
        HValue key;
        // Item values are keyed by the object id of the item's definition, in the source and the
        // target alike, so one key serves both lookups.
        key.SetInt(static_cast<int32_t>(definition->GetOID()));
        HObject* values = sourceItems->Find(key);
        if (values == nullptr)
            continue;
        HVector* from = ToVector(values);
        if (from == nullptr)
            continue;
        HObject* copy = targetItems->Find(key);
        // Existing values are cleared first, so the copy replaces them; without this a second run
        // would append the same values again.
        if (copy != nullptr) {
            ToVector(copy)->RemoveAll();
        } else {
            copy = CreateStoredObject("Items", targetItemsObject);
            targetItems->Insert(key, copy);
        }
        HVector* to = ToVector(copy);
        const int count = from->GetCount();
        for (int i = 0; i < count; ++i)
            to->Add(from->GetAt(i));
    }
}

// Turns stored file objects into the list that AttachFiles reads. The object id becomes fileId, so
// for sending, the file on disk must be named by that id. Entries are appended without clearing
// out, and null or an object that is no collection adds nothing.
void CollectAttachmentItems(HObject* files, HLRAttachmentList& out)
{
    HCollection* list = files != nullptr ? static_cast<HCollection*>(files->GetInterface(kInterfaceCollection)) : nullptr;
    if (list == nullptr)
        return;
    HIterator* walk = list->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* file = walk->GetNext();
        if (file == nullptr)
            continue;
        HLRAttachmentItem* item = out.AddNew();
        item->fileId = file->GetOID();
        item->name = file->GetProperty(MailLogicProp::FileName).GetText();
    }
}
