// Automatic replies and forwards of received mail.

#include "maillogic/MailAutoSend.h"

#include <string.h>
#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "core/ErrorCodes.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "core/TextUtils.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/HMailSend.h"
#include "maillogic/MailDraftSend.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/MailAddress.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailQuote.h"
#include "mailstore/MailSenders.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HVector.h"
#include "search/MailRuleMatcher.h"
#include "system/SystemDirectories.h"

namespace {

constexpr const char* kDeliveryFailurePrefixes[] = {"MAILER-DAEMON@", "postmaster@", "bounce@"};

// Null and all-blank text both give an empty string. Otherwise the cut runs from the first to the
// last non-blank character, both included: " ab " has start 1 and end 2, so 2 characters are kept.
std::string Trimmed(const char* text)
{
    std::string s = text != nullptr ? text : "";
    const size_t start = s.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return std::string();
    const size_t end = s.find_last_not_of(" \t\r\n");
    return s.substr(start, end - start + 1);
}

// The first line of a header as the raw source gives it; empty when the
// mail has no such header.
bool RawHeader(HObject* record, const char* name, std::string& out)
{
    // Returns false and leaves out untouched when the header is missing. A true return can still
    // come with an empty out, when the first line holds nothing but blanks, so callers that need a
    // value test for that too.
    HArgs args{HValue(name)};
    const HValue& value = record->CallMethod("GetHeaderData", args);
    if (value.IsEmpty())
        return false;
    out = value.GetText().GetText();
    const size_t lf = out.find('\n');
    if (lf != std::string::npos)
        out.resize(lf);
    out = Trimmed(out.c_str());
    return true;
}

// The leading keyword of a header value ("auto-replied; x=y" -> "auto-replied").
std::string Keyword(const std::string& value)
{
    // Expects a trimmed value: a leading blank would end the scan at once and give an empty
    // keyword.
    size_t end = 0;
    while (end < value.size() && strchr(" \t;(", value[end]) == nullptr)
        ++end;
    return value.substr(0, end);
}

// Never returns null. Inside a reply or forward step the exception ends up in Trap, so a mail
// whose account is gone is logged and the run goes on with the next step.
HObject* FindAccount(HLRSystem& system, uint32_t aid, uint32_t acid)
{
    HMailApplication mailApp(aid, system);
    HObject* account = mailApp.FindMailAccount(acid, false);
    if (account == nullptr)
        throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
    return account;
}

// Appends to out without clearing it, so several lists can be gathered in one vector. A null list
// adds nothing. The pointers are records of an open database and must not be used after a close.
void CollectObjects(HObject* list, std::vector<HObject*>& out)
{
    HIterator* it = ToCollection(list) != nullptr ? ToCollection(list)->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext())
        if (HObject* object = it->GetNext(); object != nullptr)
            out.push_back(object);
}

// A mail the sort filters set aside is in the trash: it is neither
// answered nor forwarded (its recording would fail after the transfer).
bool InTrash(HObject* record) { return !record->GetProperty(MailLogicProp::DeleteTime).IsEmpty(); }

// The comparison is exact, including case. New values go to the end, so the order in which
// addresses are first found becomes the order of the recipients.
bool AddUnique(std::vector<std::string>& list, const std::string& value)
{
    for (const std::string& entry : list)
        if (entry == value)
            return false;
    list.push_back(value);
    return true;
}

// The reply step's own guards after the account: delivery failures,
// automatic and bulk mail, our own mail coming back, answers to our
// automatic mails.
bool ShouldReply(HLRSystem& system, uint32_t aid, HObject* record)
{
    // Only a mail that names the receiving account's address in To is answered. Cc is not looked
    // at, so a mail that arrived by copy or through a distribution address gets no reply.
    HObject* account = FindAccount(system, aid, record->GetProperty(MailLogicProp::ACID).GetDWord());
    const HString own = PropertyText(account, MailLogicProp::Address);
    StringList to;
    SplitAddresses(PropertyText(record, MailLogicProp::To).GetText(), to);
    bool addressed = false;
    for (HPosition pos = to.GetHeadPosition(); pos != nullptr && !addressed;) {
        const HString* entry = to.GetNext(pos);
        HString name;
        HString address;
        SplitMailAddress(entry->GetText(), name, address, 0);
        if (strcmp(address.GetText(), own.GetText()) == 0)
            addressed = true;
    }
    if (!addressed)
        return false;
    const HString from = PropertyText(record, MailLogicProp::FromMail);
    if (IsDeliveryFailureSender(from.GetText()))
        return false;
    if (IsOwnSenderAddress(system, aid, from.GetText()) || IsAutomaticOrBulkMail(record))
        return false;
    const std::string inReplyTo = Trimmed(PropertyText(record, MailLogicProp::In_Reply_To).GetText());
    HObject* entry = nullptr;
    const uint32_t cid = record->GetProperty(MailLogicProp::CID).GetDWord();
    const uint32_t cdbid = record->GetProperty(MailLogicProp::CDBID).GetDWord();
    const uint32_t ctid = record->GetProperty(MailLogicProp::CTID).GetDWord();
    const uint32_t tdbid = record->GetProperty(MailLogicProp::TDBID).GetDWord();
    // A saved customer's mail entry takes precedence over a temporary customer's, and each needs
    // both of its ids. A mail tied to neither leaves entry null and skips the last guard.
    if (cid != 0 && cdbid != 0)
        entry = GetCustomerMailEntry(aid, cid, cdbid, false, false);
    else if (ctid != 0 && tdbid != 0)
        entry = FindTempCustomerMailEntry(aid, ctid, tdbid);
    // The entry lists the Message-IDs of automatic mails already sent. If this mail's In-Reply-To
    // is one of them, it answers our own automatic mail, and replying again could keep two
    // responders writing to each other.
    if (entry != nullptr) {
        HVector* sent = ToVector(entry->GetObject("AutoSentMessageIDs"));
        for (int i = 0; sent != nullptr && i < sent->GetCount(); ++i)
            if (strcmp(sent->GetAt(i).GetText().GetText(), inReplyTo.c_str()) == 0)
                return false;
    }
    return true;
}

// Trap sets either code or text for a failure, not both; the log line shows the code when it is
// not 0 and the text otherwise.
struct TrappedError {
    int32_t code = 0;
    HString text;
    bool Any() const { return code != 0 || !text.IsEmpty(); }
};

// Runs one step and turns whatever it throws into a TrappedError, so that one bad mail cannot end
// the run for the mails behind it. Handlers are tried from top to bottom, so the specific types
// must stay above HException and the catch-all last.
template <class F>
void Trap(TrappedError& error, F&& step)
{
    // The reply and the forward of a mail share one TrappedError; without this reset a failed
    // reply would make a successful forward look failed.
    error = TrappedError();
    try {
        step();
    } catch (const HBadAllocException&) {
        error.text = "bad alloc";
    } catch (const HInvalidArgumentException&) {
        error.text = "invalid argument";
    } catch (const HFileException& e) {
        // A file held past the lock window is busy, not damaged.
        if (IsFileLockCause(e.GetCause()))
            error.code = GetFileErrorCode(e.GetCause());
        else
            error.text = "file";
    } catch (const HToolsException& e) {
        error.code = e.GetCode();
    } catch (const HException&) {
        error.code = ServerError::Failed;
    } catch (const std::bad_alloc&) {
        // Spelled differently from "bad alloc" above, so the log tells the standard library's
        // exception from HBadAllocException.
        error.text = "bad_alloc";
    } catch (const HThrownText& thrown) {
        error.text = thrown.GetText();
    } catch (const HString& text) {
        error.text = text;
    } catch (...) {
        error.text = "other";
    }
}

// After a step: a failed one's changes are dropped and logged, a
// successful one's are kept at once, so that a later failure cannot take
// back the record of a mail that went out.
void FinishStep(HLRSystem& system, uint32_t aid, uint32_t mid, const char* step, const TrappedError& error)
{
    // Closing without a commit is what drops the changes. Both branches leave the databases
    // closed, so the next step must look its records up again.
    if (error.Any()) {
        system.Close();
        LogAutoSendError(system, aid, mid, step, error.code, error.text.GetText());
        return;
    }
    CommitAndCloseDatabases(system);
}

}  // namespace

bool IsDeliveryFailureSender(const char* fromMail)
{
    if (fromMail == nullptr)
        return false;
    for (const char* prefix : kDeliveryFailurePrefixes)
        if (strncasecmp(fromMail, prefix, strlen(prefix)) == 0)
            return true;
    return false;
}

bool IsAutomaticOrBulkMail(HObject* record)
{
    std::string value;
    // Any keyword but "no" marks the mail as automatic: "auto-replied; x=y" returns true here,
    // while "no (manual)" is cut to "no" and goes on to the next checks. A blank header counts as
    // absent.
    if (RawHeader(record, "Auto-Submitted", value) && !value.empty() && strcasecmp(Keyword(value).c_str(), "no") != 0)
        return true;
    if (RawHeader(record, "Precedence", value)) {
        const std::string word = Keyword(value);
        for (const char* bulk : {"bulk", "junk", "list"})
            if (strcasecmp(word.c_str(), bulk) == 0)
                return true;
    }
    // Being present is enough for these two; their values are not examined.
    if (RawHeader(record, "List-Id", value) || RawHeader(record, "List-Unsubscribe", value))
        return true;
    if (RawHeader(record, "Return-Path", value)) {
        std::string bare;
        for (char c : value)
            if (c != '<' && c != '>' && c != ' ' && c != '\t')
                bare += c;
        if (bare.empty())
            return true;
    }
    return false;
}

// Used by both steps to stop mail loops. Compares fromMail, which must be a bare address, with the
// application's accounts and its additional From entries, ignoring case. Null or empty is never
// our own.
bool IsOwnSenderAddress(HLRSystem& system, uint32_t aid, const char* fromMail)
{
    HMailApplication mailApp(aid, system);
    if (fromMail == nullptr || *fromMail == '\0')
        return false;
    std::vector<HObject*> entries;
    CollectObjects(mailApp.GetMailAccounts(false), entries);
    CollectObjects(mailApp.GetMailFromList(false), entries);
    // Entries may carry a display name, so the address is split off first; one without an address
    // is passed over.
    for (HObject* entry : entries) {
        HString name;
        HString address;
        SplitMailAddress(PropertyText(entry, MailLogicProp::Address).GetText(), name, address, 0);
        if (!address.IsEmpty() && strcasecmp(address.GetText(), fromMail) == 0)
            return true;
    }
    return false;
}

// Writes nothing when no user data directory is set. A nonzero code wins over the text: step
// "AutoReply", mail application 5, mail 12 and code 501 give "AutoReply Error(ID=5, MID=12,
// ErrorCode=501)". Ids are printed signed, so one above 2147483647 appears negative.
void LogAutoSendError(HLRSystem& system, uint32_t aid, uint32_t mid, const char* step, int32_t code, const char* text)
{
    if (GetUserDataDirectory().IsEmpty())
        return;
    HString line;
    if (code != 0)
        line.Format("%s Error(ID=%d, MID=%d, ErrorCode=%d)", step, static_cast<int32_t>(aid),
                    static_cast<int32_t>(mid), code);
    else
        line.Format("%s Error(ID=%d, MID=%d, ErrorMessage=%s)", step, static_cast<int32_t>(aid),
                    static_cast<int32_t>(mid), text != nullptr ? text : "");
    WriteErrorLog(line.GetText());
}

// On any other kind of server this does nothing, and the received mails stay unanswered and
// unforwarded by this call.
void RunAutoStepsAfterReceive(HLRSystem& system, uint32_t aid, HLRViewIndex& index)
{
    if (system.IsCloudServer())
        RunAutoReplyAndForward(system, aid, index);
}

// Takes the ids of the received mails from index and runs up to two separate steps per mail, reply
// before forward. Each step looks its record up, works under Trap and is committed or dropped by
// FinishStep. Because every step ends with closed databases, only plain values such as ids and the
// two flags are carried from one to the next.
void RunAutoReplyAndForward(HLRSystem& system, uint32_t aid, HLRViewIndex& index)
{
    HMailApplication mailApp(aid, system);
    bool reply = false;
    bool forward = false;
    if (HObject* settings = mailApp.GetMailAutoReply(false); settings != nullptr)
        reply = settings->GetProperty(MailLogicProp::Enable).GetInt() != 0;
    if (HObject* settings = mailApp.GetMailAutoForward(false); settings != nullptr)
        forward = settings->GetProperty(MailLogicProp::Enable).GetInt() != 0;
    // Returns before the commit below, so with both features off the caller's pending changes stay
    // as they were.
    if (!reply && !forward)
        return;
    // What the batch changed before is kept: a failed step's close drops
    // only its own changes.
    CommitAndCloseDatabases(system);
    // The nodes are plain memory: they outlive every close of the steps.
    std::vector<std::pair<uint32_t, uint32_t>> mails;
    // Nodes lacking either id cannot be looked up as a received mail and are left out.
    for (size_t i = 0; i < index.GetCount(); ++i) {
        HLRViewNode* node = index.GetAt(i);
        if (node->oid() != 0 && node->dbid() != 0)
            mails.emplace_back(node->oid(), node->dbid());
    }
    for (const auto& entry : mails) {
        // Named copies: a lambda may not capture structured bindings in C++20.
        const uint32_t mid = entry.first;
        const uint32_t dbid = entry.second;
        TrappedError error;
        if (reply) {
            Trap(error, [&] {
                // Looked up anew for every mail, since the previous step closed the database. A
                // mail that is gone by now is skipped without an error.
                HObject* record = mailApp.FindReceivedMailData(mid, dbid, false);
                if (record != nullptr && !InTrash(record) && ShouldReply(system, aid, record))
                    SendAutoReply(system, aid, record, dbid);
            });
            FinishStep(system, aid, mid, "AutoReply", error);
        }
        // Runs even when the reply failed. The record is fetched again because FinishStep has
        // closed the files the reply used.
        if (forward) {
            Trap(error, [&] {
                if (HObject* record = mailApp.FindReceivedMailData(mid, dbid, false);
                    record != nullptr && !InTrash(record))
                    ForwardReceivedMail(system, aid, record, dbid);
            });
            FinishStep(system, aid, mid, "AutoForward", error);
        }
    }
}

// Sends at most one reply: the rules are tried in list order and the first that matches decides.
// Without a match nothing is sent and the step still counts as successful.
void SendAutoReply(HLRSystem& system, uint32_t aid, HObject* record, uint32_t dbid)
{
    HMailApplication mailApp(aid, system);
    HMailRuleMatcher matcher(aid);
    HObject* settings = mailApp.GetMailAutoReply(false);
    const bool save = settings != nullptr && settings->GetProperty(MailLogicProp::SaveAutoSentMail).GetInt() != 0;
    std::vector<HObject*> rules;
    CollectObjects(mailApp.GetMailAutoReplyRules(false), rules);
    for (HObject* rule : rules) {
        if (!matcher.Matches(rule, record))
            continue;
        // Read before sending, because the record must not be relied on once the reply has gone
        // out; the lookup afterwards needs only the two ids.
        const uint32_t mid = record->GetProperty(MailLogicProp::MID).GetDWord();
        SendAutoReplyMail(system, aid, record->GetProperty(MailLogicProp::ACID).GetDWord(), rule, "Receive", mid, dbid,
                          save);
        // The received mail must still exist after the transfer. If it does not, the exception
        // makes Trap report the step as failed.
        if (mailApp.FindReceivedMailData(mid, dbid, false) == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        // Leaving here also keeps the loop from touching rule and record pointers fetched before
        // the sending.
        return;
    }
}

// Unlike the reply, a forward gathers the recipients of every matching rule and sends one mail to
// all of them. Direct addresses come first, then those of the users named by id, each once; the
// original sender is taken out.
void ForwardReceivedMail(HLRSystem& system, uint32_t aid, HObject* record, uint32_t dbid)
{
    HMailApplication mailApp(aid, system);
    // Our own mail coming back (a forward of a forward) goes no further.
    if (IsOwnSenderAddress(system, aid, PropertyText(record, MailLogicProp::FromMail).GetText()))
        return;
    HMailRuleMatcher matcher(aid);
    HObject* settings = mailApp.GetMailAutoForward(false);
    const bool save = settings != nullptr && settings->GetProperty(MailLogicProp::SaveAutoSentMail).GetInt() != 0;
    std::vector<HObject*> rules;
    CollectObjects(mailApp.GetMailAutoForwardRules(false), rules);
    std::vector<uint32_t> users;
    std::vector<std::string> addresses;
    for (HObject* rule : rules) {
        if (!matcher.Matches(rule, record))
            continue;
        if (HVector* uids = ToVector(rule->GetObject("UIDs")); uids != nullptr)
            for (int i = 0; i < uids->GetCount(); ++i) {
                const uint32_t uid = uids->GetAt(i).GetDWord();
                // Treating id 0 as already known keeps it out of the list with the same test that
                // drops duplicates.
                bool known = uid == 0;
                for (uint32_t u : users)
                    known = known || u == uid;
                if (!known)
                    users.push_back(uid);
            }
        if (HVector* mails = ToVector(rule->GetObject("Mails")); mails != nullptr)
            for (int i = 0; i < mails->GetCount(); ++i) {
                // Reduced to its normalized form first, so that the same address written
                // differently in two rules is more likely to be recognized as one.
                HString bare;
                NormalizeMail(mails->GetAt(i).GetText().GetText(), bare);
                if (!bare.IsEmpty())
                    AddUnique(addresses, bare.GetText());
            }
    }
    HCollection* userList = ToCollection(system.GetObject("Users"));
    // Ids without a user in the system's list are skipped, so a rule that still names a removed
    // user goes on working for the others.
    for (uint32_t uid : users) {
        HObject* user = userList != nullptr ? userList->GetObjectByOID(uid) : nullptr;
        if (user == nullptr)
            continue;
        const std::string mail = Trimmed(PropertyText(user, MailLogicProp::Mail).GetText());
        // A user without an address adds nothing to send to.
        if (!mail.empty())
            AddUnique(addresses, mail);
    }
    // The writer of the mail should not get it back. AddUnique admits an address once, so removing
    // the first match is enough, and the break is needed because erase invalidates the iterator.
    HString sender;
    NormalizeMail(PropertyText(record, MailLogicProp::From).GetText(), sender);
    for (auto it = addresses.begin(); it != addresses.end(); ++it)
        if (*it == sender.GetText()) {
            addresses.erase(it);
            break;
        }
    // Reached when no rule matched or the sender was the only recipient: nothing is sent or
    // recorded, and the step is no failure.
    if (addresses.empty())
        return;
    HString to;
    for (const std::string& address : addresses) {
        if (to.IsEmpty()) {
            to = address.c_str();
        } else {
            HString joined;
            joined.Format("%s,%s", to.GetText(), address.c_str());
            to = joined;
        }
    }
    const uint32_t acid = record->GetProperty(MailLogicProp::ACID).GetDWord();
    // Throws when the account no longer exists, which happens before anything is sent. From here
    // on all values are copied into locals, as record is unusable after the sending.
    const HString from = PropertyText(FindAccount(system, aid, acid), MailLogicProp::Address);
    const uint32_t mid = record->GetProperty(MailLogicProp::MID).GetDWord();
    const HString subject = PropertyText(record, MailLogicProp::ForwardSubject);
    HString body;
    int isHtml = 0;
    MakeQuotedMessage(record, body, isHtml);
    const HString inReplyTo = PropertyText(record, MailLogicProp::Message_ID);
    // Stays empty when the mail has no References, In-Reply-To or Message-ID to build on.
    HString references;
    MakeReferences(record, references);
    // Sending closes every database: nothing read above is used after it.
    HString messageId;
    SendAutoMail(system, aid, acid, from.GetText(), to.GetText(), subject.GetText(), body.GetText(), isHtml != 0,
                 inReplyTo.GetText(), references.GetText(), messageId, false, "auto-generated");
    // Reached only when the sending did not throw, so no failed transfer is recorded. The ids lead
    // back to the received mail, and messageId identifies the one just sent.
    RecordAutoSentMail(system, aid, acid, from.GetText(), to.GetText(), "", "", subject.GetText(), body.GetText(),
                       isHtml != 0, "Forward", mid, dbid, messageId.GetText(), save, false, "");
}
