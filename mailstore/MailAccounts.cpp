/*
 * Keeps the receive accounts of a mail application and the mail server records they name, and
 * turns both into plain items for receiving and sending. Adding or changing an account runs in a
 * fixed order: the input is checked, a trial log-in is made with the databases closed, then the
 * records are fetched again for writing, filled, and linked to or unlinked from their servers.
 * Passwords rest in the records in protected form; the Fill functions turn them back, and
 * SetAccountRecord, SetProviderAccount and SetMailServerRecord protect them before their first
 * write. The optional calls in g_hooks supply the provider preset, the host check and the provider
 * log-in test.
 */
#include "mailstore/MailAccounts.h"

#include <cstring>

#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/HHttpRequest.h"
#include "core/HSecretCipher.h"
#include "core/TextUtils.h"
#include "mailnet/CRecvMail.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSenders.h"
#include "mailstore/MailSystemLogic.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "system/RunSettings.h"
#include "system/StoredSecrets.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// The forms read this text back as "password unchanged", so MaskPassword and MergeMaskedPassword
// must share it. The dashes stand in for it when the password itself is the fifteen stars.
constexpr const char kMask[] = "***************";
constexpr const char kDashes[] = "---------------";
constexpr int32_t kMaxAccounts = 10;

// One set for the whole process, replaced as a whole by SetMailAccountHooks. A member may be null,
// so it is tested before each call.
HLRMailAccountHooks g_hooks;

HCollection* AsCollection(HObject* object)
{
    return object != nullptr ? static_cast<HCollection*>(object->GetInterface(kInterfaceCollection)) : nullptr;
}

HTarget* AsTarget(HObject* object)
{
    return object != nullptr ? static_cast<HTarget*>(object->GetInterface(kInterfaceTarget)) : nullptr;
}

HPersist* AsPersist(HObject* object)
{
    return object != nullptr ? static_cast<HPersist*>(object->GetInterface(kInterfacePersist)) : nullptr;
}

const char* TextOf(HObject* record, const char* name) { return record->GetProperty(name).GetText().GetText(); }

int32_t IntOf(HObject* record, const char* name) { return record->GetProperty(name).GetInt(); }

// A log-in name or password that could end a protocol line early.
void CheckLoginText(const char* text)
{
    // Carriage return and line feed end a command in the POP3, IMAP and SMTP protocols, so a text
    // holding either is refused. A null text passes.
    if (text != nullptr && (std::strchr(text, '\r') != nullptr || std::strchr(text, '\n') != nullptr))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

// An empty text and a missing property mean the same to the readers here, so nothing empty is
// stored. SetOrRemoveInt treats 0 in the same way, which lets the Fill functions read 0 as "use
// the default".
void SetOrRemoveText(HObject* record, const char* name, const char* text)
{
    if (text == nullptr || *text == '\0')
        record->RemoveProperty(name);
    else
        record->SetPropertyCString(name, text);
}

void SetOrRemoveInt(HObject* record, const char* name, int32_t value)
{
    if (value == 0)
        record->RemoveProperty(name);
    else
        record->SetPropertyInt(name, value);
}

// The plain password of a record; a value that cannot be turned back is an
// empty password, and the error log names whose it was.
HString PlainPassword(HObject* record, const char* name, const char* owner)
{
    HString plain;
    if (!RevealPassword(TextOf(record, name), plain)) {
        HString line;
        line.Format("The stored password of %s %d cannot be read; it is used as empty.", owner,
                    static_cast<int32_t>(record->GetOID()));
        WriteErrorLog(line.GetText());
    }
    return plain;
}

HObject* MailServersOf(HObject* application)
{
    return GetRelationObject(application, "MailServers", 3, "Mails", "Relation");
}

// Links the server record into the application's "MailServers" when it is
// not there; HLRException 22236 when the record is gone.
void LinkMailServer(HObject* application, uint32_t msid)
{
    // A server that is already linked returns early, so the call may be repeated for several
    // accounts on the same server. The server record is looked up before its own side of the
    // relation is made, so a missing one throws first.
    HCollection* servers = AsCollection(MailServersOf(application));
    if (servers == nullptr)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    if (servers->ContainsOID(msid))
        return;
    HObject* server = GetMailServer(msid);
    if (server == nullptr)
        throw HLRException(LrError::MailServerNotFound, __FILE__, __LINE__);
    // Both sides of a many-to-many relation hold a container of their own.
    GetRelationObject(server, "Mails", 3, "MailServers", "Relation");
    if (!servers->Add(AsPersist(server)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

// Takes msid out of "MailServers" when no account of the application names
// it any more.
void UnlinkUnusedServer(HMailApplication& app, HObject* application, uint32_t msid)
{
    // Call this after the account has been removed or its "MSID" rewritten; otherwise the walk
    // still finds the old number and the server stays linked. One remaining account that names
    // msid is enough to keep the link.
    HCollection* accounts = AsCollection(app.GetMailAccounts(true));
    HIterator* walk = accounts->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* account = walk->GetNext();
        if (account != nullptr && static_cast<uint32_t>(IntOf(account, "MSID")) == msid)
            return;
    }
    HTarget* target = AsTarget(application);
    HCollection* servers = AsCollection(target != nullptr ? target->GetRelation("MailServers", 3) : nullptr);
    if (servers != nullptr)
        servers->RemoveOID(msid);
}

// Marks the system database to be opened read-write for the rest of the
// request (a check closed it).
void OpenSystemDatabaseForWriting(HLRSystem& system) { system.SetDatabaseMode("lr", HDatabaseEntry::kReadWrite); }

// The "ReceivedUIDs" count of an account without making anything.
int32_t LeftCount(HObject* accountsMap, uint32_t acid)
{
    // The index keeps its own entry for an account under the account's OID. A missing map, entry
    // or list counts as 0, so an account that has received nothing yet needs no special case.
    HMap* map = accountsMap != nullptr ? static_cast<HMap*>(accountsMap->GetInterface(kInterfaceMap)) : nullptr;
    if (map == nullptr)
        return 0;
    HValue key;
    key.SetInt(static_cast<int32_t>(acid));
    HObject* entry = map->Find(key);
    HObject* uids = entry != nullptr ? entry->GetObject("ReceivedUIDs") : nullptr;
    HVector* vector = uids != nullptr ? static_cast<HVector*>(uids->GetInterface(kInterfaceVector)) : nullptr;
    return vector != nullptr ? vector->GetCount() : 0;
}

// Deletes the receive client on every path.
struct ClientRelease {
    CRecvMail& client;
    ~ClientRelease() { client.Release(); }
};

}  // namespace

HLRAccountItem::HLRAccountItem() = default;

HLRAccountItem::~HLRAccountItem()
{
    uniqueIds.RemoveAll();
    account.SetLength(0);
    password.SetLength(0);
}

void SetMailAccountHooks(const HLRMailAccountHooks& hooks) { g_hooks = hooks; }

// ---- protected passwords ----------------------------------------------------------------------

void ProtectPassword(const char* plain, HString& out)
{
    // Throws when no protected form can be made, so that a password is not stored in the clear
    // instead. Callers run it before their first write for that reason.
    if (!ProtectStoredSecret(plain, out))
        throw HServerException(ServerError::FileWriteFailed, __FILE__, __LINE__);
}

bool RevealPassword(const char* stored, HString& out) { return RevealStoredSecret(stored, out); }

void MaskPassword(const char* stored, HString& out)
{
    // Works on the stored form without turning it back: a nonempty value becomes the fifteen stars
    // whatever its length, and an empty or null one stays empty, so the form still shows whether a
    // password is set.
    out = (stored != nullptr && *stored != '\0') ? kMask : "";
}

void MergeMaskedPassword(const char* submitted, const char* stored, HString& out)
{
    // Fifteen stars keep the stored value. Fifteen dashes keep it just when the stored value is
    // itself the fifteen stars; with "abc" stored, the dashes are taken as the new password. The
    // result is in the form of the argument stored: pass the protected text and a kept password
    // comes back protected, pass plain text and it comes back plain.
    const char* s = submitted != nullptr ? submitted : "";
    const char* kept = stored != nullptr ? stored : "";
    if (CompareNoCase(s, kMask) == 0 || (std::strcmp(s, kDashes) == 0 && std::strcmp(kept, kMask) == 0))
        out = kept;
    else
        out = s;
}

// ---- items -------------------------------------------------------------------------------------------

void FillMailServerItem(HObject* server, HLRMailServerItem& item, bool provider, bool cloud)
{
    // With provider set, the sending half comes from the hook and the record's sending fields are
    // not read; without a hook those item fields keep what they held. The receiving half below is
    // read from the record in both cases.
    item.msid = server->GetOID();
    const bool imap = IntOf(server, "IMAP") != 0;
    if (provider) {
        if (g_hooks.fillProviderPreset != nullptr)
            g_hooks.fillProviderPreset(item);
    } else {
        item.sendHost = TextOf(server, "SendServer");
        item.sendEncryption = IntOf(server, "SendEncryptionType");
        const int32_t sport = IntOf(server, "SPort");
        // Port 0 or a missing property falls back to 25, the standard SMTP port.
        item.sendPort = static_cast<uint16_t>(sport != 0 ? sport : 25);
        // Logging in by POP before sending makes no sense for an IMAP server, and it is switched
        // off on a cloud server too, whatever the record says. The waiting time is dropped for
        // IMAP alone.
        item.popBeforeSmtp = (imap || cloud) ? 0 : (IntOf(server, "POPBeforeSMTP") != 0 ? 1 : 0);
        item.wait = imap ? 0 : IntOf(server, "Wait");
        item.smtpAuth = IntOf(server, "SMTPAuth");
        item.smtpAccount = IntOf(server, "SMTPAccount") != 0 ? 1 : 0;
        item.smtpUser = TextOf(server, "SMTPUser");
        item.smtpPassword = PlainPassword(server, "SMTPPassword", "mail server");
        // The record holds units of 1024 bytes and the item holds bytes: 2048 becomes 2097152, and
        // a missing value becomes 0.
        item.sendLimit = IntOf(server, "SendMax") * 1024;
        item.sendMailLimit = IntOf(server, "SendMailLimit");
    }
    item.receiveHost = TextOf(server, "ReceiveServer");
    item.receiveEncryption = IntOf(server, "ReceiveEncryptionType");
    const int32_t rport = IntOf(server, "RPort");
    // The default depends on the protocol: 143 for IMAP, 110 for POP3.
    item.receivePort = static_cast<uint16_t>(rport != 0 ? rport : (imap ? 143 : 110));
    item.imap = imap ? 1 : 0;
    item.apop = imap ? 0 : (IntOf(server, "APOP") != 0 ? 1 : 0);
    const int32_t receiveMax = IntOf(server, "ReceiveMax");
    // A missing limit takes the run setting, which is in megabytes, while the record is in units
    // of 1024 bytes: 512 in the record gives 524288 bytes, and 0 with a run setting of 10 gives
    // 10485760.
    item.receiveLimit = receiveMax != 0 ? receiveMax * 1024 : GetRunSettings().GetMaxReceiveSizeMB() * 1048576;
    item.receiveCA = TextOf(server, "ReceiveCAFile");
}

void LoadMailServerItem(uint32_t msid, HLRMailServerItem& item, bool provider, bool cloud)
{
    HObject* server = GetMailServer(msid);
    if (server == nullptr)
        throw HLRException(LrError::MailServerNotFound, __FILE__, __LINE__);
    FillMailServerItem(server, item, provider, cloud);
}

void FillAccountItem(HObject* account, HLRAccountItem& item, HObject* provider)
{
    // The provider's object, when given, replaces the log-in name and password alone; the number,
    // the server and the leave settings still come from the account. The server pointer is left
    // null for the caller to set, and leaveSpan is written just when mails are left on the server.
    item.acid = account->GetOID();
    HObject* login = provider != nullptr ? provider : account;
    item.account = TextOf(login, "Account");
    item.password = PlainPassword(login, "Password", provider != nullptr ? "provider log-in of account" : "account");
    item.msid = static_cast<uint32_t>(IntOf(account, "MSID"));
    item.server = nullptr;
    item.leave = IntOf(account, "Leave") != 0 ? 1 : 0;
    if (item.leave != 0)
        item.leaveSpan = IntOf(account, "LeaveSpan");
}

// Accounts that name the same server share one server item: two accounts with msid 3 add two
// account items and one server item. The account items point into servers, so that list has to
// stay alive and unchanged in place while they are used. A missing server record throws out of the
// walk and leaves both lists partly filled.
void HMailApplication::LoadReceiveAccounts(HItems<HLRAccountItem>& accounts, HItems<HLRMailServerItem>& servers)
{
    HCollection* list = AsCollection(GetMailAccounts(false));
    HIterator* walk = list->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* record = walk->GetNext();
        if (record == nullptr)
            continue;
        HLRAccountItem* item = accounts.AddNew();
        FillAccountItem(record, *item, nullptr);
        HLRMailServerItem* server = nullptr;
        HPosition pos = servers.GetHeadPosition();
        while (pos != nullptr && server == nullptr) {
            HLRMailServerItem* candidate = servers.GetNext(pos);
            if (candidate->msid == item->msid)
                server = candidate;
        }
        if (server == nullptr) {
            server = servers.AddNew();
            LoadMailServerItem(item->msid, *server, false, System().IsCloudServer());
        }
        item->server = server;
    }
}

void HMailApplication::GetSendAccount(uint32_t acid, HLRAccountItem& account, HLRMailServerItem& server, bool provider)
{
    HObject* record = FindMailAccount(acid, false);
    if (record == nullptr)
        throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
    // A provider log-in is asked for but not set up on this account: reported as a missing
    // account, not replaced by the ordinary log-in.
    HObject* preset = nullptr;
    if (provider) {
        preset = record->GetObject("Rakuten");
        if (preset == nullptr)
            throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
    }
    FillAccountItem(record, account, preset);
    LoadMailServerItem(account.msid, server, provider, System().IsCloudServer());
    // The account item points at the caller's server item, so the two must live equally long.
    account.server = &server;
}

// ---- server records -------------------------------------------------------------------------------------

void SetMailServerRecord(HObject* server, const char* name, const char* sendHost, int32_t sendEncryption,
                         int32_t sendPort, bool smtpAuth, int32_t authMechanism, bool smtpAccount,
                         const char* smtpUser, const char* smtpPassword, bool popBeforeSmtp, int32_t wait,
                         int32_t sendMax, int32_t sendMailLimit, const char* receiveHost, int32_t receiveEncryption,
                         int32_t receivePort, bool imap, bool apop, int32_t receiveMax, bool maskedPassword)
{
    // The checks and the protecting of the password come before the first SetProperty call, so
    // input refused here leaves the record untouched.
    if (IsBlankText(name) || IsBlankText(sendHost) || IsBlankText(receiveHost))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    if (sendPort == 0 || receivePort == 0)
        throw HLRException(LrError::BadMailServerFields, __FILE__, __LINE__);
    // 0 means no limit of its own and removes the property further down; otherwise 20 to 60 is
    // accepted, both ends included, so 19 and 61 are refused.
    if (sendMailLimit != 0 && (sendMailLimit < 20 || sendMailLimit > 60))
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    // A log-in of its own counts just together with SMTP authentication; without both flags the
    // submitted name and password are neither checked nor stored.
    const bool withAccount = smtpAuth && smtpAccount;
    if (withAccount) {
        CheckLoginText(smtpUser);
        CheckLoginText(smtpPassword);
    }
    // The protected form is made before anything is written, so that a
    // missing key leaves the record as it was.
    HString storedPassword;
    if (withAccount) {
        // The masks are decided on the plain text: a stored password that is
        // itself the star mask was shown as the dash mask.
        const HString stored(TextOf(server, "SMTPPassword"));
        HString plainStored;
        RevealPassword(stored.GetText(), plainStored);
        HString merged(smtpPassword != nullptr ? smtpPassword : "");
        if (maskedPassword)
            MergeMaskedPassword(smtpPassword, plainStored.GetText(), merged);
        // A kept value stays as stored; one kept from older data in the
        // clear is protected now.
        if (!stored.IsEmpty() && merged.Compare(plainStored.GetText()) == 0 && HSecretCipher::IsProtected(stored.GetText()))
            storedPassword = stored;
        else
            ProtectPassword(merged.GetText(), storedPassword);
    }

    server->SetPropertyCString(MailProp::Name, name);
    server->SetPropertyCString(MailProp::SendServer, sendHost);
    server->SetPropertyInt(MailProp::SendEncryptionType, sendEncryption);
    server->SetPropertyInt(MailProp::SPort, sendPort);
    // SMTP authentication and POP before SMTP exclude each other: each branch removes the
    // properties of the other, so a server switched from one to the other keeps no old password or
    // waiting time.
    if (smtpAuth) {
        server->SetPropertyInt(MailProp::SMTPAuth, authMechanism);
        if (smtpAccount) {
            server->SetPropertyInt(MailProp::SMTPAccount, 1);
            SetOrRemoveText(server, "SMTPUser", smtpUser);
            SetOrRemoveText(server, "SMTPPassword", storedPassword.GetText());
        } else {
            server->RemoveProperty(MailProp::SMTPAccount);
            server->RemoveProperty(MailProp::SMTPUser);
            server->RemoveProperty(MailProp::SMTPPassword);
        }
        server->RemoveProperty(MailProp::POPBeforeSMTP);
        server->RemoveProperty(MailProp::Wait);
    } else {
        if (popBeforeSmtp) {
            server->SetPropertyInt(MailProp::POPBeforeSMTP, 1);
            server->SetPropertyInt(MailProp::Wait, wait);
        } else {
            server->RemoveProperty(MailProp::POPBeforeSMTP);
            server->RemoveProperty(MailProp::Wait);
        }
        server->RemoveProperty(MailProp::SMTPAuth);
        server->RemoveProperty(MailProp::SMTPAccount);
        server->RemoveProperty(MailProp::SMTPUser);
        server->RemoveProperty(MailProp::SMTPPassword);
    }
    SetOrRemoveInt(server, "SendMax", sendMax);
    SetOrRemoveInt(server, "SendMailLimit", sendMailLimit);
    server->SetPropertyCString(MailProp::ReceiveServer, receiveHost);
    server->SetPropertyInt(MailProp::ReceiveEncryptionType, receiveEncryption);
    server->SetPropertyInt(MailProp::RPort, receivePort);
    // APOP belongs to POP3, so choosing IMAP removes it even when apop was passed as true.
    if (imap) {
        server->SetPropertyInt(MailProp::IMAP, 1);
        server->RemoveProperty(MailProp::APOP);
    } else {
        server->RemoveProperty(MailProp::IMAP);
        if (apop)
            server->SetPropertyInt(MailProp::APOP, 1);
        else
            server->RemoveProperty(MailProp::APOP);
    }
    SetOrRemoveInt(server, "ReceiveMax", receiveMax);
}

// ---- accounts ---------------------------------------------------------------------------------------------

void HMailApplication::CheckMailAccount(uint32_t acid, uint32_t msid, HObject* server, const char* account,
                                        const char* password, bool provider, const char* providerAccount,
                                        const char* providerPassword)
{
    // Returns normally once the tests have passed and throws otherwise. It closes the databases on
    // the way, so a caller must fetch its records again afterwards, as AddMailAccount and
    // ModifyMailAccount do.
    CheckLoginText(account);
    CheckLoginText(password);
    if (provider) {
        CheckLoginText(providerAccount);
        CheckLoginText(providerPassword);
    }
    HCollection* accounts = AsCollection(GetMailAccounts(false));
    const HString checkedHost = TextOf(server, "ReceiveServer");
    int32_t count = 0;
    HIterator* walk = accounts->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* other = walk->GetNext();
        if (other == nullptr)
            continue;
        // Counted before the account under test is skipped; that does no harm, because the limit
        // below is applied to new accounts alone, where acid is 0.
        count++;
        if (acid != 0 && other->GetOID() == acid)
            continue;
        HObject* otherServer = GetMailServer(static_cast<uint32_t>(IntOf(other, "MSID")));
        if (otherServer == nullptr)
            continue;
        // Two accounts clash when receive host and log-in name are equal apart from case, even if
        // they name different server records: "Info" and "info" on one host are the same mailbox
        // here.
        if (CompareNoCase(TextOf(otherServer, "ReceiveServer"), checkedHost.GetText()) == 0 &&
            CompareNoCase(TextOf(other, "Account"), account != nullptr ? account : "") == 0)
            throw HLRException(LrError::AccountTwice, __FILE__, __LINE__);
    }
    HLRMailServerItem serverItem;
    // The log-in data is gathered into plain items while the records are still open, because the
    // trial runs after the close below.
    FillMailServerItem(server, serverItem, false, System().IsCloudServer());
    HLRAccountItem accountItem;
    accountItem.account = account != nullptr ? account : "";
    accountItem.password = password != nullptr ? password : "";
    accountItem.msid = msid;
    accountItem.server = &serverItem;
    // With ten accounts present an eleventh is refused here, before a server is contacted.
    if (acid == 0 && count >= kMaxAccounts)
        throw HLRException(LrError::TooManyAccounts, __FILE__, __LINE__);

    // No database file is held while a server is asked.
    HGeneralSystem& system = System();
    system.Commit();
    system.Close();

    TestReceiveLogin(system, accountItem, serverItem);
    if (provider && g_hooks.testProviderLogin != nullptr)
        g_hooks.testProviderLogin(system, providerAccount, providerPassword);
}

uint32_t HMailApplication::AddMailAccount(uint32_t msid, bool leave, int32_t leaveSpan, const char* account,
                                          const char* password, const char* alias, const char* address,
                                          const char* fromName, bool provider, const char* providerAccount,
                                          const char* providerPassword, const char* providerAddress, bool skipCheck)
{
    GetMailAccounts(false);
    HObject* server = GetMailServer(msid);
    if (server == nullptr)
        throw HLRException(LrError::MailServerNotFound, __FILE__, __LINE__);
    if (!skipCheck) {
        CheckMailAccount(0, msid, server, account, password, provider, providerAccount, providerPassword);
    } else {
        // The application's files were opened for reading above; closed, as
        // the check closes them, the writes below open them anew for
        // writing (the application's first account makes its lists).
        CloseMailFilesOpenForReading();
    }
    OpenSystemDatabaseForWriting(System());
    HObject* application = GetMailApplication();
    // Linked before the account exists, so a server record that is gone throws without leaving a
    // new account behind.
    LinkMailServer(application, msid);

    HObject* accounts = GetMailAccounts(true);
    HCollection* list = AsCollection(accounts);
    // Tested again because skipCheck passes by the test in CheckMailAccount, and because the list
    // has been opened anew since then.
    if (list->GetCount() >= kMaxAccounts)
        throw HLRException(LrError::TooManyAccounts, __FILE__, __LINE__);
    HObject* record = CreateStoredObject("Object", accounts);
    if (!list->Add(AsPersist(record)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    SetAccountRecord(record, msid, leave, leaveSpan, account, password, alias);
    AddFromEntry(record, address, fromName, true);
    // SetProviderAccount finds the record again by this number, so the record must already be in
    // the account list when it is called.
    const uint32_t acid = record->GetOID();
    SetProviderAccount(acid, provider, providerAccount, providerPassword, providerAddress);
    return acid;
}

// The work falls into two halves. The first reads the old values, restores masked passwords and
// runs the check; the second opens the databases for writing, fetches the account again and stores
// the changes. Nothing is written to the account before the check has passed.
void HMailApplication::ModifyMailAccount(uint32_t acid, uint32_t msid, bool leave, int32_t leaveSpan,
                                         const char* account, const char* password, const char* alias,
                                         const char* address, const char* fromName, bool provider,
                                         const char* providerAccount, const char* providerPassword,
                                         const char* providerAddress, bool skipCheck)
{
    GetMailApplication();
    HObject* record = FindMailAccount(acid, false);
    if (record == nullptr)
        throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
    // Read now, because SetAccountRecord overwrites "MSID" and the old number is needed at the end
    // to unlink the old server.
    const uint32_t oldMsid = static_cast<uint32_t>(IntOf(record, "MSID"));

    // A kept (masked) password is turned back at once, so that everything
    // below deals in plain text only.
    HString merged;
    // The merge runs against the stored form, so a result equal to the stored text means
    // "unchanged" and is turned back to plain. For a submitted "abc" the texts differ and "abc"
    // goes on as it is.
    MergeMaskedPassword(password, TextOf(record, "Password"), merged);
    if (merged.Compare(TextOf(record, "Password")) == 0 && !merged.IsEmpty()) {
        HString plain;
        RevealPassword(merged.GetText(), plain);
        merged = plain;
    }
    HObject* server = GetMailServer(msid);
    if (server == nullptr)
        throw HLRException(LrError::MailServerNotFound, __FILE__, __LINE__);
    // Starts as the submitted text, which stands when the account has no provider log-in yet and
    // there is nothing to merge with.
    HString providerMerged(providerPassword != nullptr ? providerPassword : "");
    if (provider) {
        if (HObject* preset = record->GetObject("Rakuten")) {
            MergeMaskedPassword(providerPassword, TextOf(preset, "Password"), providerMerged);
            if (providerMerged.Compare(TextOf(preset, "Password")) == 0 && !providerMerged.IsEmpty()) {
                HString plain;
                RevealPassword(providerMerged.GetText(), plain);
                providerMerged = plain;
            }
        }
    }
    if (!skipCheck)
        CheckMailAccount(acid, msid, server, account, merged.GetText(), provider, providerAccount,
                         providerMerged.GetText());

    OpenSystemDatabaseForWriting(System());
    HObject* application = GetMailApplication();
    // The record from above was fetched for reading and the check may have closed its database, so
    // it is fetched again for writing. The account may be missing by now, hence the second test.
    record = FindMailAccount(acid, true);
    if (record == nullptr)
        throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
    SetAccountRecord(record, msid, leave, leaveSpan, account, merged.GetText(), alias);
    ModifyFromEntry(acid, static_cast<uint32_t>(IntOf(record, "FRID")), address, fromName);
    // SetAccountRecord has already stored the new number, so this account no longer counts for the
    // old server, which is unlinked if no other account names it. An unchanged server needs
    // neither step.
    if (msid != oldMsid) {
        LinkMailServer(application, msid);
        UnlinkUnusedServer(*this, application, oldMsid);
    }
    SetProviderAccount(acid, provider, providerAccount, providerMerged.GetText(), providerAddress);
}

void HMailApplication::DeleteMailAccount(uint32_t acid)
{
    HObject* application = GetMailApplication();
    HObject* record = FindMailAccount(acid, true);
    // An account that is not there is told as such, never as removed.
    if (record == nullptr)
        throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
    // Kept in a local because the record is not to be used once the account has left the list.
    const uint32_t msid = static_cast<uint32_t>(IntOf(record, "MSID"));
    HCollection* fromList = AsCollection(GetMailFromList(true));
    HTarget* target = AsTarget(record);
    // Empties the account's sender entries from the head, fetching the relation anew in each pass
    // because the removal changes it. An entry is taken out of the application's list, or, if it
    // is not there, out of the account's own. If neither removal succeeds the loop ends, since the
    // same head would come back for ever.
    for (;;) {
        HCollection* own = AsCollection(target->GetRelation("FromList", 2));
        HObject* entry = own != nullptr ? own->GetHead() : nullptr;
        if (entry == nullptr)
            break;
        const uint32_t frid = entry->GetOID();
        if (!fromList->RemoveOID(frid) && !own->RemoveOID(frid))
            break;
    }
    AsCollection(GetMailAccounts(true))->RemoveOID(acid);
    application->RemoveProperty(MailProp::HideSetup);
    // Must follow the removal above, or the deleted account would still hold its server in the
    // relation.
    UnlinkUnusedServer(*this, application, msid);
}

// Takes the password in plain text and protects it here; passing a stored form would protect it
// twice. The checks and the protecting come before the first write, so a throw leaves the record's
// properties as they were.
void SetAccountRecord(HObject* account, uint32_t msid, bool leave, int32_t leaveSpan, const char* name,
                      const char* password, const char* alias)
{
    if (IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    CheckLoginText(name);
    CheckLoginText(password);
    // The span is looked at just when mails are left on the server: 0 to 14 is accepted, 15 is
    // refused. Without leave it is ignored and removed.
    if (leave && (leaveSpan < 0 || leaveSpan > 14))
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    HString stored;
    ProtectPassword(password, stored);
    account->SetPropertyInt(MailProp::MSID, static_cast<int32_t>(msid));
    if (leave) {
        account->SetPropertyInt(MailProp::Leave, 1);
        account->SetPropertyInt(MailProp::LeaveSpan, leaveSpan);
    } else {
        account->RemoveProperty(MailProp::Leave);
        account->RemoveProperty(MailProp::LeaveSpan);
    }
    account->SetPropertyCString(MailProp::Account, name);
    SetOrRemoveText(account, "Password", stored.GetText());
    SetOrRemoveText(account, "Alias", alias);
    // The shown name falls back to the log-in name: with "info" and a blank alias, "Name" becomes
    // "info".
    account->SetPropertyCString(MailProp::Name, IsBlankText(alias) ? name : alias);
}

void HMailApplication::SetProviderAccount(uint32_t acid, bool enabled, const char* account, const char* password,
                                          const char* address)
{
    GetMailApplication();
    HObject* record = FindMailAccount(acid, true);
    if (record == nullptr)
        throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
    // Switching the provider log-in off removes its whole object, name, password and address
    // together; GetSendAccount then throws if it is asked for the provider.
    if (!enabled) {
        record->RemoveObject("Rakuten");
        return;
    }
    CheckLoginText(account);
    CheckLoginText(password);
    HString stored;
    // Protected before the child object is made, so a failure here does not leave an empty
    // provider log-in on the account.
    ProtectPassword(password, stored);
    HObject* preset = GetChildObject(record, "Rakuten", kInterfaceTarget, "Object");
    SetOrRemoveText(preset, "Account", account);
    SetOrRemoveText(preset, "Password", stored.GetText());
    SetOrRemoveText(preset, "Address", address);
}

// Works on the items alone and reads no record, which lets CheckMailAccount call it after closing
// the databases. Returning means the log-in was not refused; a failure is raised as an exception.
void TestReceiveLogin(HSystem& system, HLRAccountItem& account, HLRMailServerItem& server)
{
    if (IsBlankText(server.receiveHost.GetText()) || IsBlankText(account.account.GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    CheckLoginText(account.account.GetText());
    CheckLoginText(account.password.GetText());
    // The hook may fill in an address for the host; a nonzero one is passed to the client below,
    // and 0 leaves the client to find the host by name.
    uint32_t address = 0;
    if (g_hooks.checkReceiveServerHost != nullptr)
        g_hooks.checkReceiveServerHost(server.receiveHost.GetText(), server.receivePort, &address);
    CRecvMail client(server.receiveHost.GetText(), account.account.GetText(), account.password.GetText(),
                     server.receiveEncryption, server.receivePort, server.apop != 0,
                     server.imap != 0 ? CRecvMail::kProtocolImap : CRecvMail::kProtocolPop3);
    if (address != 0)
        client.SetConnectAddress(address);
    // Declared after client, so it is destroyed first and Release still meets a living object,
    // also when one of the throws below leaves the function.
    ClientRelease release{client};
    if (!InitWinsock())
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    // An error needs both signs, a 0 from Open and an error code. The server's reply is put on the
    // system before the raise, because the client that holds it is gone once the exception leaves.
    if (client.Open(nullptr) == 0 && client.GetErrorCode() != 0) {
        SetReplyString(system, client.GetReplyString());
        RaiseMailError(client.GetErrorCode(), MailNetError::ReceiveConnectFailed);
    }
    client.Quit();
}

// Makes the log-in that some servers want to see before they accept mail for sending. It is fixed
// to POP3, and unlike TestReceiveLogin it does not turn the outcome of Open into an exception.
void PopBeforeSmtpLogin(const char* host, const char* account, const char* password, int32_t encryption,
                        uint16_t port, bool apop)
{
    if (IsBlankText(host) || IsBlankText(account))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    CheckLoginText(account);
    CheckLoginText(password);
    uint32_t address = 0;
    if (g_hooks.checkReceiveServerHost != nullptr)
        g_hooks.checkReceiveServerHost(host, port, &address);
    CRecvMail client(host, account, password, encryption, port, apop, CRecvMail::kProtocolPop3);
    if (address != 0)
        client.SetConnectAddress(address);
    ClientRelease release{client};
    if (!InitWinsock())
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    client.Open(nullptr);
}

bool HMailApplication::IsLeftWarning()
{
    // -1 switches the warning off before a list is opened, and 0 or a missing value means 500.
    const int32_t setting = IntOf(GetSystemRoot(), "LeftWarning");
    if (setting == -1)
        return false;
    const int32_t threshold = setting != 0 ? setting : 500;
    HObject* accountsMap = GetMailIndexTop(false)->GetObject("Accounts");
    int32_t sum = 0;
    HCollection* accounts = AsCollection(GetMailAccounts(false));
    HIterator* walk = accounts->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* account = walk->GetNext();
        if (account != nullptr && IntOf(account, "Leave") != 0)
            sum += LeftCount(accountsMap, account->GetOID());
    }
    // Reaching the threshold is enough: with 500 set, accounts holding 300 and 200 entries give
    // the warning, while 300 and 199 do not. Accounts without "Leave" add nothing to the sum.
    return sum >= threshold;
}
