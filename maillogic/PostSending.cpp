/*
 * Sends the mails of a bulk-mail card one target at a time over a single SMTP client, in calls of
 * about a minute that the page repeats until the run is over. What must survive between calls is
 * kept on the card: Head is the id of the next target, Count the mails sent, SentTimeStamps the
 * latest send times, and SendTime marks the run as going on. A second SendTime at the root of the
 * workspace's post file admits one running card per workspace. Commits close the databases, so the
 * card and target are fetched again after them, while texts and account data are copied
 * beforehand. Progress queries and test mails read the same card without taking the locks.
 */
#include "maillogic/PostSending.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <thread>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerPlaceholders.h"
#include "addressbook/RecipientAddress.h"
#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "app/TemplatePlaceholders.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HHttpRequest.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "maillogic/HMailSend.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostTranslation.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailnet/MailAddress.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSettings.h"
#include "markup/HtmlEscape.h"
#include "markup/HtmlToText.h"
#include "objdb/HCollection.h"
#include "objdb/HDWordMap.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "platform/PlatformFault.h"

namespace {

// Compared in AfterTarget, so a call ends between two targets and may overrun by the time the last
// one took.
constexpr int32_t kCallSeconds = 60;
constexpr int32_t kWindowSeconds = 60;
// Shorter waits are slept through inside the call: 4 seconds are slept, 5 are handed to the page.
constexpr int32_t kPageWaitSeconds = 5;
// Compared with the card's SendCount, which is stored, so the thousands are counted across calls
// and not within one.
constexpr int32_t kStopEvery = 1000;

// Gives a raw pointer; texts needed after a commit are copied into HString members first.
const char* Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }
// The null and empty tests come first, so IsBlankText gets a string with at least one character.
bool IsBlank(const char* text) { return text == nullptr || *text == '\0' || IsBlankText(text); }

// Objects fetched before this are not used after it: TakeNextTarget and EndCall call
// RequirePostCard again.
void CommitAndClose(HGeneralSystem& system)
{
    system.Commit();
    system.Close();
}

// The target at or after head (0: the first) in ascending id order, and
// the id of the one after it (0 when it is the last).
HObject* TakeTarget(HObject* targets, uint32_t head, uint32_t& next)
{
    // Set before the early returns, so that a null result also says that no target follows.
    next = 0;
    auto* set = dynamic_cast<HDWordMap*>(targets);
    if (set == nullptr || !set->LoadRoot())
        return nullptr;
    set->SetReverse(0);
    // With targets 3, 7 and 9, head 4 gives target 7 and sets next to 9; head 9 gives target 9 and
    // leaves next at 0.
    if (set->Seek(HValue::FromID(head), 0) == 0 || !set->HasNext())
        return nullptr;
    HDWordMap::Node* node = nullptr;
    HDWordItem* item = set->NextItem(node);
    if (item == nullptr)
        return nullptr;
    // The target is fetched before the iterator moves on, since of the item after it just the key
    // is needed.
    HObject* target = item->GetObject(set->GetDatabase());
    if (set->HasNext()) {
        if (HDWordItem* after = set->NextItem(node))
            next = static_cast<uint32_t>(after->key);
    }
    return target;
}

// Reduces the client's error number to one of the four codes a failed transmission can leave in a
// target's ErrorCode. A number not listed becomes SendFailed.
int32_t SmtpFailureCode(int32_t error)
{
    switch (error) {
    case 3:
    case 16:
    case 17:
    case 18:
        return MailNetError::SendAddressFailed;
    case 34:
        return MailNetError::SendTooLarge;
    case 36:
        return MailNetError::SendRecipientRefused;
    default:
        return MailNetError::SendFailed;
    }
}

// The oldest stamp is at index 0: AfterTarget appends and TrimStamps removes from the front.
HVector* SentStamps(HObject* card) { return ToVector(GetChildObject(card, "SentTimeStamps", kInterfaceVector, "Items")); }

// Keeps the latest stamps: five stamps and a limit of 3 lose the two oldest. WindowFull tests for
// a count equal to the limit, so a longer list would pass there as not full.
void TrimStamps(HVector* stamps, int32_t limit)
{
    while (stamps->GetCount() > limit)
        stamps->RemoveAt(0);
}

// Ends the run: both locks released, the per-minute record dropped.
void FinishRun(uint32_t wid, HObject* card)
{
    // The two SendTime values are the locks. With the card's gone and its Sent still 1, a later
    // ClaimCard rejects the card as already sent.
    OpenPostFile(wid, true)->RemoveProperty(MailLogicProp::SendTime);
    card->RemoveProperty(MailLogicProp::SendTime);
    card->RemoveProperty(MailLogicProp::SentTimeStamps);
}

// What the mails of one call have in common, copied from the card and the settings before the
// first commit. Subject and body still hold their placeholders, which ComposeMail fills for the
// target in hand.
struct SendSetup {
    HString charset;
    HString fromText;
    HString reply;
    HString subject;
    HString body;
    bool html = false;
    // The size AttachFiles reported, added to the body's length when ComposeMail checks the
    // server's size limit.
    uint64_t attached = 0;
    // 0 keeps one connection for the whole call; any other value makes Transmit connect and quit
    // for the single mail.
    int32_t postOnce = 0;
    // Mails allowed within the window of kWindowSeconds; 0 means no limit.
    int32_t limit = 0;
};

// Runs once while the call is prepared and again for each target taken. A missing or refused
// sender stops the call, since no target could be mailed without it.
void PrepareClient(CSendSmtpMail& client, const SendSetup& setup)
{
    client.SetCharset(setup.charset.GetText());
    if (setup.fromText.IsEmpty() || !client.SetFrom(setup.fromText.GetText()))
        throw HLRException(LrError::FromRefused, __FILE__, __LINE__);
    // A blank reply address is allowed and leaves Reply-To unset; a filled one must be accepted by
    // the client.
    if (!IsBlank(setup.reply.GetText()) && !client.SetReplyTo(setup.reply.GetText()))
        throw HLRException(LrError::ReplyToRefused, __FILE__, __LINE__);
}

// Readies the network but opens no SMTP connection itself. Servers with POP before SMTP accept
// mail from a host once it has logged in by POP, so that login has to come before the sending.
void Connect(const HLRAccountItem& account, const HLRMailServerItem& server)
{
    if (!InitWinsock())
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    if (server.popBeforeSmtp != 0) {
        PopBeforeSmtpLogin(server.receiveHost.GetText(), account.account.GetText(), account.password.GetText(),
                           server.receiveEncryption, server.receivePort, server.apop != 0);
        // The pause, in milliseconds, lets the POP login take effect on the server before the
        // first mail.
        if (server.wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(server.wait));
    }
}

// A step of the run just done. A test may end the call there (its watcher)
// or make the step fail, which takes the recovery path of a failed call.
void StepDone(const char* step, std::initializer_list<int64_t> ids)
{
    if (platform::FaultStep(step, ids))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
}

// Used at both ends of a call. "post.claimed" lies inside Run's try block and takes the recovery
// path; "post.ended" comes after the last commit, so a failure there undoes nothing.
void PointDone(const char* point, std::initializer_list<int64_t> ids)
{
    if (platform::FaultPoint(point, ids))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
}

// The target in flight: where its mail goes and what its placeholders say.
struct PostTarget {
    // Valid until the commit that opens the next TakeNextTarget, which resets the whole struct.
    HObject* object = nullptr;
    // 0 means that no customer is known for the address. RecordSent chooses by it between the
    // customer's history and a temporary customer.
    uint32_t cid = 0;
    uint32_t dbid = 0;
    // Stays 0 when the person has no company or the company's card is not found.
    uint32_t companyId = 0;
    uint32_t companyDb = 0;
    // The recipient as it goes into the mail, display name included; mailAddress is the bare
    // address used for lookups and comparisons.
    HString to;
    HString mailAddress;
    HString name;
    HString companyName;
    // Kept apart from the body's tags because values for an HTML body are escaped and those for
    // the subject are not.
    HTemplateTags subjectGroups;
    HTemplateTags bodyGroups;
};

// The customer card records a target of the address book reads: the
// person's and, for a person of a company, the company's.
struct CustomerRecords {
    HObject* person = nullptr;
    HObject* company = nullptr;
    uint32_t personFile = 0;
    uint32_t companyId = 0;
    uint32_t companyFile = 0;
};

// One call of a card's run, step by step. Before the loop: ClaimCard and
// TakeSendLock (the card marked as sent, both locks), PrepareServer,
// PrepareSender and PrepareText (the client and the card's texts) and
// RecordStart (the access log; all of it committed: point "post.claimed").
// Then per target TakeNextTarget (the previous target's result committed:
// "post.committed"; the next one taken: "post.taken"), the addressing
// ("post.addressed"), ComposeMail ("post.composed") and Transmit (accepted
// by the server: "post.sent"; its result recorded: "post.recorded"). A kill
// between "post.sent" and the next "post.committed" sends that one target
// again; every other step's work is taken again whole by the next call. A
// failure after the start was committed takes ReleaseAfterFailure: the
// target in flight is dropped and the workspace lock released. EndCall
// commits the call ("post.ended").
class PostSendRun {
public:
    PostSendRun(HLRSystem& system, uint32_t wid, uint32_t pcid, int32_t& wait)
        : m_system(system), m_wid(wid), m_pcid(pcid), m_wait(wait)
    {
    }
    int Run();

private:
    // After a step: go on with the target, take the next one, or end the
    // call with m_result.
    enum class Go { On, NextTarget, EndCall };

    void ClaimCard();
    void TakeSendLock();
    void PrepareServer();
    void PrepareSender();
    void PrepareText();
    void RecordStart();
    void SendTargets();
    Go TakeNextTarget();
    // True when the server's limit for 60 seconds is reached and the wait
    // goes back to the page.
    bool WindowFull();
    Go AddressListTarget();
    void FindListTargetOwner();
    // True when another target of the card took up the address for the
    // same customer already.
    bool ListAddressTakenUp();
    Go AddressCustomerTarget();
    bool ReadCustomerRecords(HObject* person, CustomerRecords& records);
    void RecordCustomerTarget(const CustomerRecords& records);
    Go ComposeMail();
    Go Transmit();
    void RecordSent();
    Go AfterTarget();
    Go EndRun();
    Go Refuse(int32_t code);
    void ReleaseAfterFailure();
    void EndCall();

    HLRSystem& m_system;
    const uint32_t m_wid;
    const uint32_t m_pcid;
    // Refers to the caller's variable, so a wait set by WindowFull reaches the page.
    int32_t& m_wait;
    SendSetup m_setup;
    // Replaced after each commit in the loop; a pointer taken from it earlier must not be kept.
    HObject* m_card = nullptr;
    // The request's time, not the running clock. It is written to both locks, and TakeSendLock
    // relies on the two being equal.
    int32_t m_now = 0;
    uint32_t m_bs = 0;
    // Filled once per call, so a changed account or server entry takes effect with the next call.
    HLRAccountItem m_account;
    HLRMailServerItem m_server;
    // Used by the preparing steps alone, before the first commit closes its database.
    HObject* m_top = nullptr;
    CSendSmtpMail m_client;
    HString m_userName;
    HString m_lastName;
    HString m_userMail;
    HString m_userTel;
    HString m_senderName;
    // 2 means the targets carry their own addresses; with other values they are customers of the
    // address book.
    int32_t m_searchKind = 0;
    int32_t m_end = 0;
    int32_t m_total = 0;
    // Tells the two meanings of an empty Head apart: on the call's first pass it means starting at
    // the first target, later that the last one was taken.
    bool m_first = true;
    // Set when SendCount reaches a multiple of kStopEvery. The target in hand is still finished,
    // then the call ends with -1 if others remain.
    bool m_stop = false;
    // 0 when the run is over, -1 after a stop at a full thousand, otherwise the progress in
    // percent for a page that has to call again.
    int m_result = 0;
    std::optional<PostTarget> m_target;
};

int PostSendRun::Run()
{
    // Cleared first, so the caller sees a wait only when WindowFull asks for one.
    m_wait = 0;
    m_setup.postOnce = GetSystemRoot()->GetProperty(MailLogicProp::PostOnce).GetInt();
    if (!IsPostEnabled(m_wid))
        throw HLRException(LrError::PostSwitchedOff, __FILE__, __LINE__);
    ClaimCard();
    TakeSendLock();
    PrepareServer();
    PrepareSender();
    PrepareText();
    RecordStart();
    // The try starts after RecordStart's commit: a failure before it has stored no lock that would
    // have to be released.
    try {
        PointDone("post.claimed", {m_pcid});
        if (m_setup.postOnce == 0)
            Connect(m_account, m_server);
        SendTargets();
    } catch (const HToolsException& e) {
        ReleaseAfterFailure();
        // The caller gets a plain HToolsException with the code, file and line of the failure,
        // whatever derived type was thrown.
        throw HToolsException(e.GetCode(), e.GetFile(), e.GetLine());
    }
    EndCall();
    return m_result;
}

// The first call of a run marks the card as sent by the user now.
void PostSendRun::ClaimCard()
{
    m_card = RequirePostCard(m_wid, m_pcid, true);
    m_now = m_system.GetRequestTime();
    // A card with a SendTime is in the middle of a run, so this call resumes it and keeps the
    // first call's stamp and sender. The test must precede the one for Sent, which is 1 during a
    // run too.
    if (!m_card->GetProperty(MailLogicProp::SendTime).IsEmpty())
        return;
    if (m_card->GetProperty(MailLogicProp::Sent).GetInt() == 1)
        throw HLRException(LrError::PostAlreadySent, __FILE__, __LINE__);
    m_card->SetPropertyInt(MailLogicProp::Sent, 1);
    GetPostCards(m_wid, true);
    HMap* index = ToMap(GetPostIndex(m_wid, true));
    // The index is keyed by TimeStamp, so the old key is copied before the property changes.
    // Without removing the entry under that key, the card would be listed under both its old and
    // its new time.
    HValue oldKey = m_card->GetProperty(MailLogicProp::TimeStamp);
    HValue newKey;
    newKey.SetTimeStamp(m_now);
    if (index != nullptr) {
        if (!oldKey.IsEmpty())
            index->Remove(oldKey, m_card->GetOID());
        index->Insert(newKey, m_card);
    }
    m_card->SetPropertyTimeStamp(MailLogicProp::TimeStamp, m_now);
    HObject* login = GetLoginUser();
    // Without a logged-in user the card gets sender id 0 and an empty name.
    m_card->SetPropertyInt(MailLogicProp::SendUID, login != nullptr ? static_cast<int32_t>(login->GetOID()) : 0);
    m_card->SetPropertyCString(MailLogicProp::Sender, login != nullptr ? Text(login, "Name") : "");
}

void PostSendRun::TakeSendLock()
{
    HObject* root = OpenPostFile(m_wid, true);
    const HValue& lock = root->GetProperty(MailLogicProp::SendTime);
    // A lock older than kPostSendLockSeconds is ignored and taken over, so a call that died
    // without releasing it does not block the workspace for good.
    if (!lock.IsEmpty() && lock.GetTimeStampRef() >= GetCurrentTimeStamp() - kPostSendLockSeconds) {
        // A fresh lock is accepted if it equals the card's own SendTime: 5000 on both sides is
        // this card's run, while 5200 on the workspace against 5000 on the card belongs to
        // another.
        if (lock.GetTimeStampRef() != m_card->GetProperty(MailLogicProp::SendTime).GetTimeStampRef() ||
            m_card->GetProperty(MailLogicProp::SendTime).IsEmpty())
            throw HLRException(LrError::PostRunComplete, __FILE__, __LINE__);
        // The lock is this card's, but a set Sending means another call is working on it now.
        // After a failure the flag may still be set; the workspace lock is gone then, so this test
        // is not reached and the run can resume.
        if (!m_card->GetProperty(MailLogicProp::Sending).IsEmpty() &&
            m_card->GetProperty(MailLogicProp::Sending).GetInt() != 0)
            throw HLRException(LrError::PostSentByOther, __FILE__, __LINE__);
    }
    m_card->SetPropertyInt(MailLogicProp::Sending, 1);
    // Both locks get the same value and are renewed by each call, which keeps a long run's lock
    // fresh and recognisable.
    root->SetPropertyTimeStamp(MailLogicProp::SendTime, m_now);
    m_card->SetPropertyTimeStamp(MailLogicProp::SendTime, m_now);
}

void PostSendRun::PrepareServer()
{
    m_bs = m_card->GetProperty(MailLogicProp::BS).GetDWord();
    HMailApplication(m_bs).GetSendAccount(m_card->GetProperty(MailLogicProp::ACID).GetDWord(), m_account, m_server,
                                          false);
    m_top = HMailApplication(m_bs).GetMailTop(false);
    m_setup.charset = Text(m_top, "CharSet");
    // Without a charset in the mail settings the mails go out in ISO-2022-JP.
    if (m_setup.charset.IsEmpty())
        m_setup.charset = "ISO-2022-JP";
    uint32_t address = 0;
    CheckSendServerHost(m_server.sendHost.GetText(), m_server.sendPort, &address);
    if (!m_client.SetServer(m_server.sendHost.GetText(), m_server.sendPort, m_server.sendEncryption))
        throw HLRException(LrError::SendServerRefused, __FILE__, __LINE__);
    // If the host check returned an address, the client connects to that one, so the address
    // checked is the address used.
    if (address != 0)
        m_client.SetConnectAddress(address);
    // smtpAuth 0 means no SMTP login. Otherwise smtpAccount decides between the server entry's own
    // user and password and those of the mail account.
    if (m_server.smtpAuth != 0) {
        if (m_server.smtpAccount != 0)
            m_client.SetAuth(m_server.smtpAuth, m_server.smtpUser.GetText(), m_server.smtpPassword.GetText());
        else
            m_client.SetAuth(m_server.smtpAuth, m_account.account.GetText(), m_account.password.GetText());
    }
    m_client.SetCharset(m_setup.charset.GetText());
    m_client.SetXMailer(kXMailerText);
}

void PostSendRun::PrepareSender()
{
    HObject* from = HMailApplication(m_bs).FindMailFrom(m_card->GetProperty(MailLogicProp::FRID).GetDWord(), false);
    if (from == nullptr)
        throw HLRException(LrError::SenderNotFound, __FILE__, __LINE__);
    // The card keeps the sender as used for sending. This is done again in each call, so a sender
    // entry edited between two calls applies to the rest of the run.
    m_card->SetProperty(MailLogicProp::FromName, from->GetProperty(MailLogicProp::FromName));
    FormatFromAddress(from, m_setup.fromText, false);
    m_card->SetPropertyString(MailLogicProp::From, m_setup.fromText);
    m_setup.reply = Text(m_top, "Reply");
    PrepareClient(m_client, m_setup);
    // Read from the card, so it has to follow the copying of FromName above.
    m_senderName = Text(m_card, "FromName");
}

void PostSendRun::PrepareText()
{
    m_userName = Text(m_card, "UserName");
    m_lastName = Text(m_card, "LastName");
    m_userMail = Text(m_card, "Mail");
    m_userTel = Text(m_card, "Tel");
    m_setup.subject = Text(m_card, "Subject");
    const HString signature = Text(m_card, "Signature");
    // HTML text on the card decides the format for all targets; its plain "Data" is then not used.
    m_setup.html = !m_card->GetProperty(MailLogicProp::HtmlData).IsEmpty();
    if (m_setup.html) {
        m_setup.body = Text(m_card, "HtmlData");
        // The signature is plain text and must be escaped before it joins the HTML: a "<" in it
        // would otherwise be read as the start of a tag. As part of the body, it goes through the
        // placeholder step with it.
        if (!signature.IsEmpty()) {
            HString escaped;
            HtmlEscapeMultiline(signature.GetText(), escaped);
            m_setup.body += "\n<div>\n";
            m_setup.body += escaped;
            m_setup.body += "\n</div>\n";
        }
    } else {
        m_setup.body = Text(m_card, "Data");
        if (!signature.IsEmpty()) {
            m_setup.body += "\n";
            m_setup.body += signature;
        }
    }
    // The files are attached to the client once, before the loop, and go with all mails of the
    // call.
    HLRAttachmentList files;
    CollectAttachmentItems(m_card->GetObject("Files"), files);
    if (files.GetCount() != 0) {
        HString directory;
        GetPostFileDir(m_wid, directory, true);
        m_setup.attached = AttachFiles(m_client, &files, directory.GetText());
    }
}

void PostSendRun::RecordStart()
{
    HString text;
    text.Format("%s(%s)", "メール送信", "一斉配信");
    HString detail;
    detail.Format("%s=%d", "配信情報", static_cast<int>(m_pcid));
    // Written in each call, so a run that takes several calls leaves several entries.
    WriteAccessLog(static_cast<int32_t>(m_wid), "Send", text.GetText(), detail.GetText());
    m_setup.limit = m_server.sendMailLimit;
    // The limit may have been lowered since the stamps were stored, and WindowFull needs a list no
    // longer than the limit.
    if (m_setup.limit != 0)
        TrimStamps(SentStamps(m_card), m_setup.limit);
    m_searchKind = m_card->GetProperty(MailLogicProp::Search).GetInt();
    // Stores the locks, so that other requests see them before the first mail goes out.
    CommitAndClose(m_system);
    // Counted from here, so the time spent on preparing is not taken from the sending.
    m_end = GetCurrentTimeStamp() + kCallSeconds;
}

// Drives the steps by their Go value. After NextTarget the remaining tests fail and the loop
// starts over, so a refused target skips composing, transmitting and AfterTarget, and leaves no
// send stamp.
void PostSendRun::SendTargets()
{
    for (;;) {
        Go go = TakeNextTarget();
        if (go == Go::On)
            go = m_searchKind == 2 ? AddressListTarget() : AddressCustomerTarget();
        if (go == Go::On)
            go = ComposeMail();
        if (go == Go::On)
            go = Transmit();
        if (go == Go::On)
            go = AfterTarget();
        if (go == Go::EndCall)
            return;
    }
}

PostSendRun::Go PostSendRun::TakeNextTarget()
{
    // Stores the previous target's result before another mail is sent, so an interruption can
    // repeat one mail at most.
    CommitAndClose(m_system);
    StepDone("post.committed", {m_pcid});
    m_target.reset();
    PrepareClient(m_client, m_setup);
    m_card = RequirePostCard(m_wid, m_pcid, true);
    HObject* targets = m_card->GetObject("Targets");
    if (targets == nullptr)
        throw HLRException(LrError::NoTargets, __FILE__, __LINE__);
    // Checked here because TakeTarget answers null for a wrong type as well, which would be taken
    // for the end of the run.
    if (dynamic_cast<HDWordMap*>(targets) == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    m_total = ToCollection(targets)->GetCount();
    // A copy, because Head is overwritten below while this value is still needed to find the
    // target.
    const HValue head = m_card->GetProperty(MailLogicProp::Head);
    if (!head.IsEmpty()) {
        if (m_stop) {
            m_result = -1;
            return Go::EndCall;
        }
    } else if (!m_first) {
        // Reached when the last target was refused: AfterTarget, which normally ends the run, was
        // skipped for it.
        return EndRun();
    }
    // Must come before Head moves on: a call that ends here to wait has taken no target, and the
    // next one finds the same head.
    if (WindowFull())
        return Go::EndCall;
    // Counts the targets taken, including those refused or found already sent, whereas Count grows
    // with mails accepted by the server.
    const int32_t sendCount = m_card->GetProperty(MailLogicProp::SendCount).GetInt() + 1;
    m_card->SetPropertyInt(MailLogicProp::SendCount, sendCount);
    if (sendCount > 0 && sendCount % kStopEvery == 0)
        m_stop = true;
    m_first = false;

    uint32_t next = 0;
    // An empty Head reads as 0 and so gives the first target.
    HObject* target = TakeTarget(targets, head.GetDWord(), next);
    if (target == nullptr)
        return EndRun();
    // Head is moved before the mail is sent but stored in the same commit as the result. If the
    // call fails in between, the old Head remains and the target is taken again.
    if (next != 0)
        m_card->SetPropertyInt(MailLogicProp::Head, static_cast<int32_t>(next));
    else
        m_card->RemoveProperty(MailLogicProp::Head);
    // A run that starts again from the first target passes over those that already got their mail.
    if (target->GetProperty(MailLogicProp::Sent).GetInt() == 1)
        return next != 0 ? Go::NextTarget : EndRun();
    m_target.emplace();
    m_target->object = target;
    // For a list target these are replaced by the owner of the address in FindListTargetOwner.
    m_target->cid = target->GetProperty(MailLogicProp::CID).GetDWord();
    m_target->dbid = target->GetProperty(MailLogicProp::DBID).GetDWord();
    StepDone("post.taken", {m_pcid, target->GetOID()});
    return Go::On;
}

bool PostSendRun::WindowFull()
{
    if (m_setup.limit == 0)
        return false;
    HVector* stamps = SentStamps(m_card);
    // Fewer stamps than the limit mean there is room for another mail, whatever their age.
    if (stamps->GetCount() != m_setup.limit)
        return false;
    const HValue& oldest = stamps->GetAt(0);
    // An entry that is no time stamp counts as time 0, which is long past and does not hold up the
    // run.
    const int32_t t = oldest.GetType() == HValue::kTimeStamp ? oldest.GetTimeStampRef() : 0;
    const int32_t clock = GetCurrentTimeStamp();
    if (t + kWindowSeconds < clock)
        return false;
    // With the oldest stamp at 1000, a clock of 1030 gives w = 31 and the page waits; at 1058 w is
    // 3 and is slept here. From 1061 on the test above lets the mail go, so w is at least 1.
    const int32_t w = t + kWindowSeconds + 1 - clock;
    if (w >= kPageWaitSeconds) {
        m_result = PostProgressPercent(m_card->GetProperty(MailLogicProp::Count).GetInt(), m_total);
        m_wait = w;
        return true;
    }
    std::this_thread::sleep_for(std::chrono::seconds(w));
    return false;
}

// A target of a list search carries its own address and texts.
PostSendRun::Go PostSendRun::AddressListTarget()
{
    PostTarget& t = *m_target;
    t.to = Text(t.object, "To");
    if (IsBlank(t.to.GetText()))
        return Refuse(LrError::TargetWithoutAddress);
    t.companyName = Text(t.object, "CompanyName");
    t.name = Text(t.object, "Name");
    // No customer records are passed, even if the address turns out to belong to a customer; the
    // values come from the target itself.
    AddCustomerTags(t.subjectGroups, m_wid, nullptr, nullptr, false, nullptr);
    AddCustomerTags(t.bodyGroups, m_wid, nullptr, nullptr, m_setup.html, nullptr);
    AddPostTargetTags(t.subjectGroups, t.object, m_setup.subject, false, false);
    AddPostTargetTags(t.bodyGroups, t.object, m_setup.body, false, m_setup.html);
    HString displayName;
    SplitMailAddress(t.to.GetText(), displayName, t.mailAddress, 1);
    // Has to run before ListAddressTakenUp, which needs the owner's id it sets.
    FindListTargetOwner();
    if (ListAddressTakenUp())
        return Refuse(LrError::TargetRefused);
    StepDone("post.addressed", {m_pcid, t.object->GetOID()});
    return Go::On;
}

// The customer owning the address, with the company, or none.
void PostSendRun::FindListTargetOwner()
{
    PostTarget& t = *m_target;
    HObject* owner = FindCustomerByMail(m_wid, false, t.mailAddress.GetText(), false);
    // Stored even if no owner is found. ListAddressTakenUp compares this property between the
    // targets of one customer.
    t.object->SetPropertyString(MailLogicProp::Mail, t.mailAddress);
    // The ids the target came with are dropped; the address alone decides who the customer is.
    t.cid = t.dbid = 0;
    if (owner != nullptr) {
        // Both ids are copied out before the index database that holds the owner entry is closed.
        t.cid = owner->GetProperty(MailLogicProp::CID).GetDWord();
        t.dbid = owner->GetProperty(MailLogicProp::DBID).GetDWord();
        CloseCustomerIndexDatabase(m_wid);
        HObject* person = FindCustomerCard(m_wid, false, t.cid);
        if (person != nullptr) {
            if (person->GetProperty(MailLogicProp::CompanyID).GetInt() > 0) {
                if (HObject* company =
                        FindCustomerCard(m_wid, false, person->GetProperty(MailLogicProp::CompanyID).GetDWord())) {
                    t.companyId = company->GetOID();
                    t.companyDb = company->GetProperty(MailLogicProp::DBID).GetDWord();
                }
            }
        } else {
            // An index entry whose customer card is gone counts as no owner, so the address is
            // handled as that of a temporary customer.
            t.cid = t.dbid = 0;
        }
    }
    CloseCustomerIndexDatabase(m_wid);
}

bool PostSendRun::ListAddressTakenUp()
{
    PostTarget& t = *m_target;
    if (t.cid != 0) {
        HObject* customers = GetChildObject(m_card, "Customers", kInterfaceMap, "DWordMap");
        HObject* entry = ToMap(customers)->Find(HValue::FromID(t.cid));
        if (entry != nullptr) {
            HTarget* holder = ToTarget(entry);
            for (HObject* linked : GetCollectionMembers(holder != nullptr ? holder->GetRelation("Targets", 2) : nullptr)) {
                // If targets 5 and 8 have the same address and customer, 5 is linked first and 8
                // is refused. A second address of that customer still gets its mail, and a target
                // retried after an interruption does not block itself.
                if (linked != t.object && strcmp(Text(linked, "Mail"), t.mailAddress.GetText()) == 0)
                    return true;
            }
        }
        // Linked before the mail is sent, so the address stays taken up even if the server then
        // rejects it.
        LinkPostCustomerTarget(m_card, t.cid, t.object);
        return false;
    }
    // Addresses without a customer are looked up among the temporary ones. RecordSent fills
    // TempIndex, so here a mail must have gone out for the address to count as reached.
    if (HObject* temp = GetPostTempCustomerEntry(m_wid, t.mailAddress.GetText(), false, true)) {
        HTarget* holder = ToTarget(m_card);
        HMap* tempIndex = holder != nullptr ? ToMap(holder->GetRelation("TempIndex", 4)) : nullptr;
        HObject* reached = tempIndex != nullptr ? tempIndex->Find(HValue::FromID(temp->GetOID())) : nullptr;
        return reached != nullptr && reached != t.object;
    }
    return false;
}

// A target of the address book is a customer: the address is the first of
// the person's record.
PostSendRun::Go PostSendRun::AddressCustomerTarget()
{
    PostTarget& t = *m_target;
    HObject* person = FindCustomerCard(m_wid, false, t.cid);
    if (person == nullptr)
        return Refuse(LrError::CustomerNotFound);
    CustomerRecords records;
    if (!ReadCustomerRecords(person, records))
        return Refuse(LrError::CustomerNotFound);
    AddCustomerTags(t.subjectGroups, m_wid, records.company, records.person, false, t.object);
    AddCustomerTags(t.bodyGroups, m_wid, records.company, records.person, m_setup.html, nullptr);
    t.name = Text(records.person, "Name");
    t.object->SetPropertyString(MailLogicProp::Name, t.name);
    HVector* mails = ToVector(records.person->GetObject("Mails"));
    if (mails == nullptr || mails->GetCount() == 0)
        return Refuse(LrError::TargetWithoutAddress);
    // Further addresses of the person are not used.
    t.mailAddress = mails->GetAt(0).GetText();
    FormatRecipientAddress(m_bs, t.name.GetText(), t.mailAddress.GetText(), t.to);
    t.object->SetPropertyString(MailLogicProp::To, t.to);
    t.object->SetPropertyString(MailLogicProp::Mail, t.mailAddress);
    // Checked after name and address are stored, so a target refused because of the stop mark
    // still shows whom it meant.
    if (records.person->GetProperty(MailLogicProp::Stop).GetInt() != 0)
        return Refuse(LrError::TargetStopped);
    RecordCustomerTarget(records);
    StepDone("post.addressed", {m_pcid, t.object->GetOID()});
    return Go::On;
}

bool PostSendRun::ReadCustomerRecords(HObject* person, CustomerRecords& records)
{
    const uint32_t cid = m_target->cid;
    records.personFile = person->GetProperty(MailLogicProp::DBID).GetDWord();
    records.companyId = person->GetProperty(MailLogicProp::CompanyID).GetInt() > 0
                            ? person->GetProperty(MailLogicProp::CompanyID).GetDWord()
                            : 0;
    records.companyFile = records.companyId != 0 ? person->GetProperty(MailLogicProp::CompanyDB).GetDWord() : 0;
    // The data files are opened in the order of their numbers.
    if (records.companyId != 0 && records.companyFile < records.personFile) {
        records.company = GetCustomerData(m_wid, records.companyFile, records.companyId, false);
        records.person = GetCustomerData(m_wid, records.personFile, cid, false);
    } else {
        records.person = GetCustomerData(m_wid, records.personFile, cid, false);
        if (records.companyId != 0)
            records.company = GetCustomerData(m_wid, records.companyFile, records.companyId, false);
    }
    // A person without a company is complete on their own; if a company is named, its record must
    // exist too.
    return records.person != nullptr && (records.companyId == 0 || records.company != nullptr);
}

// The target keeps the section and company it was sent to.
void PostSendRun::RecordCustomerTarget(const CustomerRecords& records)
{
    PostTarget& t = *m_target;
    const uint32_t sectionId = records.person->GetProperty(MailLogicProp::SectionID).GetDWord();
    if (sectionId > 0 && records.company != nullptr) {
        HCollection* sections = ToCollection(records.company->GetObject("Sections"));
        // Takes the section's name from the company's record, so it must happen before the data
        // files are closed below.
        if (HObject* section = sections != nullptr ? sections->GetObjectByOID(sectionId) : nullptr)
            t.object->SetProperty(MailLogicProp::Section, section->GetProperty(MailLogicProp::Name));
    }
    CloseCustomerDataFile(m_wid, records.personFile);
    // Person and company may share a file, which was closed just above.
    if (records.companyFile != 0 && records.companyFile != records.personFile)
        CloseCustomerDataFile(m_wid, records.companyFile);
    if (records.companyId != 0) {
        // If the company's card is not found, the ids stay 0 and the history entry is made without
        // a company.
        if (HObject* company = FindCustomerCard(m_wid, false, records.companyId)) {
            t.companyId = company->GetOID();
            t.companyDb = company->GetProperty(MailLogicProp::DBID).GetDWord();
            t.companyName = Text(company, "Name");
            t.object->SetPropertyString(MailLogicProp::CompanyName, t.companyName);
        }
    }
    CloseCustomerIndexDatabase(m_wid);
}

PostSendRun::Go PostSendRun::ComposeMail()
{
    PostTarget& t = *m_target;
    // A recipient the client rejects concerns this target alone: it is recorded and the run goes
    // on. A rejected subject, in contrast, throws below and ends the call.
    if (!m_client.SetToList(t.to.GetText()))
        return Refuse(LrError::ToRefused);
    HTemplateTags subjectTags;
    AddPostCommonTags(subjectTags, t.name.GetText(), t.companyName.GetText(), m_senderName.GetText(),
                      m_userName.GetText(), m_lastName.GetText(), m_userMail.GetText(), m_userTel.GetText(), false);
    subjectTags.Merge(t.subjectGroups);
    HString subject;
    FinishPostText(subjectTags, m_setup.subject, m_bs, true, false, subject);
    if (!m_client.SetSubject(subject.GetText()))
        throw HLRException(LrError::SubjectRefused, __FILE__, __LINE__);
    HTemplateTags bodyTags;
    AddPostCommonTags(bodyTags, t.name.GetText(), t.companyName.GetText(), m_senderName.GetText(),
                      m_userName.GetText(), m_lastName.GetText(), m_userMail.GetText(), m_userTel.GetText(),
                      m_setup.html);
    bodyTags.Merge(t.bodyGroups);
    HString body;
    FinishPostText(bodyTags, m_setup.body, m_bs, false, m_setup.html, body);
    bool bodyOk;
    if (m_setup.html) {
        HString plain;
        // The plain version is made from the finished HTML, so it contains the same filled-in
        // values.
        HtmlToText(body.GetText(), plain);
        bodyOk = m_client.SetBody(body.GetText(), "text/html", plain.GetText());
    } else {
        bodyOk = m_client.SetBody(body.GetText(), "text/plain", nullptr);
    }
    if (!bodyOk)
        return Refuse(LrError::BodyRefused);
    // A sendLimit of 0 means no check. With a limit of 1000000, a body of 20000 and attachments of
    // 990000 make 1010000 and are refused. The sum is formed in 64 bits and so cannot wrap.
    if (m_server.sendLimit > 0 &&
        static_cast<uint64_t>(body.GetLength()) + m_setup.attached > static_cast<uint64_t>(m_server.sendLimit))
        return Refuse(LrError::MailTooLarge);
    StepDone("post.composed", {m_pcid, t.object->GetOID()});
    return Go::On;
}

PostSendRun::Go PostSendRun::Transmit()
{
    PostTarget& t = *m_target;
    // No database file is held while the server is talked to.
    bool sent;
    // With a connection per mail the POP login and its pause are repeated for each target as well.
    if (m_setup.postOnce != 0) {
        Connect(m_account, m_server);
        sent = m_client.Send(nullptr, nullptr);
        m_client.Quit();
    } else {
        sent = m_client.SendNext(nullptr);
    }
    if (!sent) {
        // A failed transmission does not end the run. The target keeps the code and the server's
        // reply, and since On is returned, AfterTarget counts the attempt against the limit.
        RecordPostTargetError(m_card, t.object, SmtpFailureCode(m_client.GetError()));
        t.object->SetPropertyCString(MailLogicProp::ReplyString, m_client.GetReplyString());
        // Keeps this reply from being taken for that of a later target.
        m_client.ClearReplyString();
    } else {
        StepDone("post.sent", {m_pcid, t.object->GetOID()});
        RecordSent();
    }
    StepDone("post.recorded", {m_pcid, t.object->GetOID()});
    return Go::On;
}

// The mail went out: the target, the card's count and the customer's
// history say so.
void PostSendRun::RecordSent()
{
    PostTarget& t = *m_target;
    // This mark makes TakeNextTarget pass over the target if the run comes by it again.
    t.object->SetPropertyInt(MailLogicProp::Sent, 1);
    t.object->SetPropertyCString(MailLogicProp::Message_ID, m_client.GetMessageID());
    m_card->SetPropertyInt(MailLogicProp::Count, m_card->GetProperty(MailLogicProp::Count).GetInt() + 1);
    // ClaimCard set this to the start of the run, so all history entries of a run carry the same
    // time, even over several calls.
    const int32_t cardStamp = m_card->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
    if (t.cid != 0) {
        AddPostHistory(m_wid, t.cid, t.dbid, t.companyId, t.companyDb, m_pcid, cardStamp);
        // For a list target this stores the owner found by its address.
        t.object->SetPropertyInt(MailLogicProp::CID, static_cast<int32_t>(t.cid));
        t.object->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(t.dbid));
        return;
    }
    if (t.mailAddress.IsEmpty())
        return;
    if (HObject* temp = GetOrCreatePostTempCustomer(m_wid, t.mailAddress.GetText(), true, true)) {
        t.object->SetProperty(MailLogicProp::CTID, temp->GetProperty(MailLogicProp::CTID));
        t.object->SetProperty(MailLogicProp::TDBID, temp->GetProperty(MailLogicProp::TDBID));
        AddCustomerHistory(temp, m_pcid, 0, nullptr, cardStamp, t.mailAddress.GetText());
        HMap* tempIndex = ToMap(GetRelationObject(m_card, "TempIndex", 4, "Temp", "DWordRelation"));
        const HValue key = HValue::FromID(temp->GetProperty(MailLogicProp::CTID).GetDWord());
        // An entry already pointing to this target is left as it is; otherwise a failed insert
        // throws, so the recorded result is dropped with the target.
        if (tempIndex->Find(key) != t.object && tempIndex->Insert(key, t.object) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    }
    t.object->RemoveProperty(MailLogicProp::CID);
    t.object->RemoveProperty(MailLogicProp::DBID);
}

// The last target ends the run; the send time counts against the limit;
// past the call's time the page calls again.
PostSendRun::Go PostSendRun::AfterTarget()
{
    // Head was emptied when the last target was taken. Ending here stores its result and the
    // release of the locks in one commit.
    if (m_card->GetProperty(MailLogicProp::Head).IsEmpty())
        return EndRun();
    if (m_setup.limit != 0) {
        HVector* stamps = SentStamps(m_card);
        HValue stamp;
        stamp.SetTimeStamp(GetCurrentTimeStamp());
        stamps->Add(stamp);
        // With a limit of 3 the fourth stamp pushes out the first, leaving the three WindowFull
        // has to look at.
        TrimStamps(stamps, m_setup.limit);
    }
    if (GetCurrentTimeStamp() < m_end)
        return Go::NextTarget;
    m_result = m_stop ? -1 : PostProgressPercent(m_card->GetProperty(MailLogicProp::Count).GetInt(), m_total);
    return Go::EndCall;
}

PostSendRun::Go PostSendRun::EndRun()
{
    // Changes the objects without committing; EndCall stores the result.
    FinishRun(m_wid, m_card);
    m_result = 0;
    return Go::EndCall;
}

// Records why the target gets no mail and goes on. Head has already moved past it, so the next
// pass takes the following one.
PostSendRun::Go PostSendRun::Refuse(int32_t code)
{
    RecordPostTargetError(m_card, m_target->object, code);
    return Go::NextTarget;
}

// What the failed call did to the target in flight goes; the workspace
// lock is released, the card's own stays for the next call to resume.
void PostSendRun::ReleaseAfterFailure()
{
    m_client.Quit();
    // Closing without a commit drops the unfinished changes, including the move of Head. It must
    // precede the release below, whose commit would otherwise store them.
    m_system.Close();
    OpenPostFile(m_wid, true)->RemoveProperty(MailLogicProp::SendTime);
    CommitAndClose(m_system);
}

void PostSendRun::EndCall()
{
    m_card = RequirePostCard(m_wid, m_pcid, true);
    // The locks stay if the run is unfinished; clearing Sending lets the page's next call through
    // TakeSendLock.
    m_card->RemoveProperty(MailLogicProp::Sending);
    CommitAndClose(m_system);
    // With a connection per mail, Transmit has already quit.
    if (m_setup.postOnce == 0)
        m_client.Quit();
    PointDone("post.ended", {m_pcid});
}

}  // namespace

int PostProgressPercent(int32_t done, int32_t total)
{
    if (total == 0)
        return 0;
    // Multiplied in 64 bits: 30000000 done would give 3000000000, too much for 32 bits.
    const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / total);
    // 3 of 1000 would be 0 percent, but SendPost returns 0 for a finished run, so started work
    // shows at least 1.
    return percent < 1 ? 1 : percent;
}

// Sets or replaces the target's error code and lists the target under the card's "Errors". The
// list is searched first, so a target that fails again is not entered twice.
void RecordPostTargetError(HObject* card, HObject* target, int32_t code)
{
    target->SetPropertyInt(MailLogicProp::ErrorCode, code);
    HObject* errors = GetRelationObject(card, "Errors", 2, "Error", "Relation");
    for (HObject* linked : GetCollectionMembers(errors)) {
        if (linked == target)
            return;
    }
    HCollection* members = ToCollection(errors);
    if (members == nullptr || !members->AddObject(target))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

// Returns 0 when the run is over, -1 after a full thousand of targets, otherwise the progress in
// percent. In the last two cases the caller has to call again, after wait seconds if wait is not
// 0.
int SendPost(HLRSystem& system, uint32_t wid, uint32_t pcid, int32_t& wait)
{
    PostSendRun run(system, wid, pcid, wait);
    return run.Run();
}

int GetPostProgress(uint32_t wid, uint32_t pcid)
{
    if (!IsPostEnabled(wid))
        throw HLRException(LrError::PostSwitchedOff, __FILE__, __LINE__);
    HObject* card = RequirePostCard(wid, pcid, false);
    // Sent without a SendTime is a finished run; during a run both are set.
    if (card->GetProperty(MailLogicProp::SendTime).IsEmpty() && card->GetProperty(MailLogicProp::Sent).GetInt() == 1)
        throw HLRException(LrError::PostAlreadySent, __FILE__, __LINE__);
    // No target has been taken yet, so the 1 percent minimum must not apply.
    if (card->GetProperty(MailLogicProp::SendCount).GetInt() == 0)
        return 0;
    HCollection* targets = ToCollection(card->GetObject("Targets"));
    if (targets == nullptr)
        throw HLRException(LrError::NoTargets, __FILE__, __LINE__);
    return PostProgressPercent(card->GetProperty(MailLogicProp::Count).GetInt(), targets->GetCount());
}

// Sends one mail with the card's texts to the given address. It takes no lock and sets nothing on
// the card, so the card can still be sent afterwards.
void SendPostTest(HLRSystem& system, uint32_t wid, uint32_t pcid, const char* companyName, const char* name, const char* address)
{
    if (IsBlank(address))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* card = RequirePostCard(wid, pcid, false);
    const uint32_t bs = card->GetProperty(MailLogicProp::BS).GetDWord();
    HMailApplication mailApp(bs, system);
    const uint32_t acid = card->GetProperty(MailLogicProp::ACID).GetDWord();
    HString to;
    FormatRecipientAddress(bs, name != nullptr ? name : "", address, to);
    HObject* from = mailApp.FindMailFrom(card->GetProperty(MailLogicProp::FRID).GetDWord(), false);
    if (from == nullptr)
        throw HLRException(LrError::SenderNotFound, __FILE__, __LINE__);
    const HString senderName = Text(from, "FromName");
    HString fromText;
    FormatFromAddress(from, fromText, false);
    const HString reply = Text(mailApp.GetMailTop(false), "Reply");
    const bool html = !card->GetProperty(MailLogicProp::HtmlData).IsEmpty();
    // Fills the same common placeholders as a run. Customer placeholders get no records, as the
    // recipient need not be a customer.
    auto translate = [&](const char* text, bool subjectMode, bool escape, HString& out) {
        HTemplateTags tags;
        AddPostCommonTags(tags, name != nullptr ? name : "", companyName != nullptr ? companyName : "",
                          senderName.GetText(), Text(card, "UserName"), Text(card, "LastName"), Text(card, "Mail"),
                          Text(card, "Tel"), escape);
        HTemplateTags none;
        AddCustomerTags(none, wid, nullptr, nullptr, escape, nullptr);
        tags.Merge(none);
        FinishPostText(tags, HString(text), bs, subjectMode, escape, out);
    };
    HString subject;
    HString body;
    HString signature;
    translate(Text(card, "Subject"), true, false, subject);
    translate(html ? Text(card, "HtmlData") : Text(card, "Data"), false, html, body);
    // Passed on separately and therefore not escaped here, unlike in a run, where PrepareText
    // joins it to the body.
    translate(Text(card, "Signature"), false, false, signature);
    HLRAttachmentList files;
    CollectAttachmentItems(card->GetObject("Files"), files);
    HString directory;
    GetPostFileDir(wid, directory, true);
    HString messageId;
    SendMailWithAccount(system, bs, acid, fromText.GetText(), to.GetText(), "", "", subject.GetText(), body.GetText(),
                        signature.GetText(), html, -1, reply.GetText(), nullptr, nullptr, messageId, &files,
                        directory.GetText(), nullptr, false);
    HString text;
    text.Format("%s(%s%s)", "メール送信", "一斉配信", "テスト");
    HString detail;
    detail.Format("%s=%d,%s=%s", "配信情報", static_cast<int>(pcid), "Message-ID", messageId.GetText());
    // Written after the sending, because the entry contains the mail's Message-ID.
    WriteAccessLog(static_cast<int32_t>(wid), "Send", text.GetText(), detail.GetText());
}
