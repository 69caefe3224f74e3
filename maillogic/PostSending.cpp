#include "maillogic/PostSending.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerPlaceholders.h"
#include "addressbook/RecipientAddress.h"
#include "app/HLRAccessLog.h"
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

constexpr int32_t kCallSeconds = 60;
constexpr int32_t kWindowSeconds = 60;
constexpr int32_t kPageWaitSeconds = 5;
constexpr int32_t kStopEvery = 1000;

const char* Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }
bool IsBlank(const char* text) { return text == nullptr || *text == '\0' || IsBlankText(text); }

void CommitAndClose()
{
    HGeneralSystem& system = GetGeneralSystem();
    system.Commit();
    system.Close();
}

// The target at or after head (0: the first) in ascending id order, and
// the id of the one after it (0 when it is the last).
HObject* TakeTarget(HObject* targets, uint32_t head, uint32_t& next)
{
    next = 0;
    auto* set = dynamic_cast<HDWordMap*>(targets);
    if (set == nullptr || !set->LoadRoot())
        return nullptr;
    set->SetReverse(0);
    if (set->Seek(HValue::FromID(head), 0) == 0 || !set->HasNext())
        return nullptr;
    HDWordMap::Node* node = nullptr;
    HDWordItem* item = set->NextItem(node);
    if (item == nullptr)
        return nullptr;
    HObject* target = item->GetObject(set->GetDatabase());
    if (set->HasNext()) {
        if (HDWordItem* after = set->NextItem(node))
            next = static_cast<uint32_t>(after->key);
    }
    return target;
}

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

HVector* SentStamps(HObject* card) { return ToVector(GetChildObject(card, "SentTimeStamps", kInterfaceVector, "Items")); }

void TrimStamps(HVector* stamps, int32_t limit)
{
    while (stamps->GetCount() > limit)
        stamps->RemoveAt(0);
}

// Ends the run: both locks released, the per-minute record dropped.
void FinishRun(uint32_t wid, HObject* card)
{
    OpenPostFile(wid, true)->RemoveProperty(MailLogicProp::SendTime);
    card->RemoveProperty(MailLogicProp::SendTime);
    card->RemoveProperty(MailLogicProp::SentTimeStamps);
}

struct SendSetup {
    HString charset;
    HString fromText;
    HString reply;
    HString subject;
    HString body;
    bool html = false;
    uint64_t attached = 0;
    int32_t postOnce = 0;
    int32_t limit = 0;
};

void PrepareClient(CSendSmtpMail& client, const SendSetup& setup)
{
    client.SetCharset(setup.charset.GetText());
    if (setup.fromText.IsEmpty() || !client.SetFrom(setup.fromText.GetText()))
        throw HLRException(LrError::FromRefused, __FILE__, __LINE__);
    if (!IsBlank(setup.reply.GetText()) && !client.SetReplyTo(setup.reply.GetText()))
        throw HLRException(LrError::ReplyToRefused, __FILE__, __LINE__);
}

void Connect(const HLRAccountItem& account, const HLRMailServerItem& server)
{
    if (!InitWinsock())
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    if (server.popBeforeSmtp != 0) {
        PopBeforeSmtpLogin(server.receiveHost.GetText(), account.account.GetText(), account.password.GetText(),
                           server.receiveEncryption, server.receivePort, server.apop != 0);
        if (server.wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(server.wait));
    }
}

}  // namespace

int PostProgressPercent(int32_t done, int32_t total)
{
    if (total == 0)
        return 0;
    const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / total);
    return percent < 1 ? 1 : percent;
}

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

int SendPost(uint32_t wid, uint32_t pcid, int32_t& wait)
{
    wait = 0;
    SendSetup setup;
    setup.postOnce = GetSystemRoot()->GetProperty(MailLogicProp::PostOnce).GetInt();
    if (!IsPostEnabled(wid))
        throw HLRException(LrError::PostSwitchedOff, __FILE__, __LINE__);
    HObject* card = RequirePostCard(wid, pcid, true);
    const int32_t now = GetSystem().GetRequestTime();
    if (card->GetProperty(MailLogicProp::SendTime).IsEmpty()) {
        if (card->GetProperty(MailLogicProp::Sent).GetInt() == 1)
            throw HLRException(LrError::PostAlreadySent, __FILE__, __LINE__);
        card->SetPropertyInt(MailLogicProp::Sent, 1);
        GetPostCards(wid, true);
        HMap* index = ToMap(GetPostIndex(wid, true));
        HValue oldKey = card->GetProperty(MailLogicProp::TimeStamp);
        HValue newKey;
        newKey.SetTimeStamp(now);
        if (index != nullptr) {
            if (!oldKey.IsEmpty())
                index->Remove(oldKey, card->GetOID());
            index->Insert(newKey, card);
        }
        card->SetPropertyTimeStamp(MailLogicProp::TimeStamp, now);
        HObject* login = GetLoginUser();
        card->SetPropertyInt(MailLogicProp::SendUID, login != nullptr ? static_cast<int32_t>(login->GetOID()) : 0);
        card->SetPropertyCString(MailLogicProp::Sender, login != nullptr ? Text(login, "Name") : "");
    }
    HObject* root = OpenPostFile(wid, true);
    const HValue& lock = root->GetProperty(MailLogicProp::SendTime);
    if (!lock.IsEmpty() && lock.GetTimeStampRef() >= GetCurrentTimeStamp() - kPostSendLockSeconds) {
        if (lock.GetTimeStampRef() != card->GetProperty(MailLogicProp::SendTime).GetTimeStampRef() ||
            card->GetProperty(MailLogicProp::SendTime).IsEmpty())
            throw HLRException(LrError::PostRunComplete, __FILE__, __LINE__);
        if (!card->GetProperty(MailLogicProp::Sending).IsEmpty() && card->GetProperty(MailLogicProp::Sending).GetInt() != 0)
            throw HLRException(LrError::PostSentByOther, __FILE__, __LINE__);
    }
    card->SetPropertyInt(MailLogicProp::Sending, 1);
    root->SetPropertyTimeStamp(MailLogicProp::SendTime, now);
    card->SetPropertyTimeStamp(MailLogicProp::SendTime, now);

    const HString userName = Text(card, "UserName");
    const HString lastName = Text(card, "LastName");
    const HString userMail = Text(card, "Mail");
    const HString userTel = Text(card, "Tel");
    const uint32_t bs = card->GetProperty(MailLogicProp::BS).GetDWord();
    HLRAccountItem account;
    HLRMailServerItem server;
    GetSendAccount(bs, card->GetProperty(MailLogicProp::ACID).GetDWord(), account, server, false);
    HObject* top = GetMailTop(bs, false);
    setup.charset = Text(top, "CharSet");
    if (setup.charset.IsEmpty())
        setup.charset = "ISO-2022-JP";
    uint32_t address = 0;
    CheckSendServerHost(server.sendHost.GetText(), server.sendPort, &address);

    CSendSmtpMail client;
    if (!client.SetServer(server.sendHost.GetText(), server.sendPort, server.sendEncryption))
        throw HLRException(LrError::SendServerRefused, __FILE__, __LINE__);
    if (address != 0)
        client.SetConnectAddress(address);
    if (server.smtpAuth != 0) {
        if (server.smtpAccount != 0)
            client.SetAuth(server.smtpAuth, server.smtpUser.GetText(), server.smtpPassword.GetText());
        else
            client.SetAuth(server.smtpAuth, account.account.GetText(), account.password.GetText());
    }
    client.SetCharset(setup.charset.GetText());
    client.SetXMailer(kXMailerText);

    HObject* from = FindMailFrom(bs, card->GetProperty(MailLogicProp::FRID).GetDWord(), false);
    if (from == nullptr)
        throw HLRException(LrError::SenderNotFound, __FILE__, __LINE__);
    card->SetProperty(MailLogicProp::FromName, from->GetProperty(MailLogicProp::FromName));
    FormatFromAddress(from, setup.fromText, false);
    card->SetPropertyString(MailLogicProp::From, setup.fromText);
    setup.reply = Text(top, "Reply");
    PrepareClient(client, setup);
    const HString senderName = Text(card, "FromName");

    setup.subject = Text(card, "Subject");
    const HString signature = Text(card, "Signature");
    setup.html = !card->GetProperty(MailLogicProp::HtmlData).IsEmpty();
    if (setup.html) {
        setup.body = Text(card, "HtmlData");
        if (!signature.IsEmpty()) {
            HString escaped;
            HtmlEscapeMultiline(signature.GetText(), escaped);
            setup.body += "\n<div>\n";
            setup.body += escaped;
            setup.body += "\n</div>\n";
        }
    } else {
        setup.body = Text(card, "Data");
        if (!signature.IsEmpty()) {
            setup.body += "\n";
            setup.body += signature;
        }
    }
    HLRAttachmentList files;
    CollectAttachmentItems(card->GetObject("Files"), files);
    if (files.GetCount() != 0) {
        HString directory;
        GetPostFileDir(wid, directory, true);
        setup.attached = AttachFiles(client, &files, directory.GetText());
    }
    {
        HString text;
        text.Format("%s(%s)", "メール送信", "一斉配信");
        HString detail;
        detail.Format("%s=%d", "配信情報", static_cast<int>(pcid));
        WriteAccessLog(static_cast<int32_t>(wid), "Send", text.GetText(), detail.GetText());
    }
    setup.limit = server.sendMailLimit;
    if (setup.limit != 0)
        TrimStamps(SentStamps(card), setup.limit);
    const int32_t searchKind = card->GetProperty(MailLogicProp::Search).GetInt();
    CommitAndClose();

    const int32_t end = GetCurrentTimeStamp() + kCallSeconds;
    if (setup.postOnce == 0)
        Connect(account, server);
    bool first = true;
    bool stop = false;
    int result = 0;
    try {
        for (;;) {
            CommitAndClose();
            PrepareClient(client, setup);
            card = RequirePostCard(wid, pcid, true);
            HObject* targets = card->GetObject("Targets");
            if (targets == nullptr)
                throw HLRException(LrError::NoTargets, __FILE__, __LINE__);
            if (dynamic_cast<HDWordMap*>(targets) == nullptr)
                throw HServerException(ServerError::Failed, __FILE__, __LINE__);
            const int32_t total = ToCollection(targets)->GetCount();
            const HValue head = card->GetProperty(MailLogicProp::Head);
            if (!head.IsEmpty()) {
                if (stop) {
                    result = -1;
                    break;
                }
            } else if (!first) {
                FinishRun(wid, card);
                result = 0;
                break;
            }
            if (setup.limit != 0) {
                HVector* stamps = SentStamps(card);
                if (stamps->GetCount() == setup.limit) {
                    const HValue& oldest = stamps->GetAt(0);
                    const int32_t t = oldest.GetType() == HValue::kTimeStamp ? oldest.GetTimeStampRef() : 0;
                    const int32_t clock = GetCurrentTimeStamp();
                    if (t + kWindowSeconds >= clock) {
                        const int32_t w = t + kWindowSeconds + 1 - clock;
                        if (w >= kPageWaitSeconds) {
                            result = PostProgressPercent(card->GetProperty(MailLogicProp::Count).GetInt(), total);
                            wait = w;
                            break;
                        }
                        std::this_thread::sleep_for(std::chrono::seconds(w));
                    }
                }
            }
            const int32_t sendCount = card->GetProperty(MailLogicProp::SendCount).GetInt() + 1;
            card->SetPropertyInt(MailLogicProp::SendCount, sendCount);
            if (sendCount > 0 && sendCount % kStopEvery == 0)
                stop = true;
            first = false;

            uint32_t next = 0;
            HObject* target = TakeTarget(targets, head.GetDWord(), next);
            if (target == nullptr) {
                FinishRun(wid, card);
                result = 0;
                break;
            }
            if (next != 0)
                card->SetPropertyInt(MailLogicProp::Head, static_cast<int32_t>(next));
            else
                card->RemoveProperty(MailLogicProp::Head);
            if (target->GetProperty(MailLogicProp::Sent).GetInt() == 1) {
                if (next != 0)
                    continue;
                FinishRun(wid, card);
                result = 0;
                break;
            }

            uint32_t cid = target->GetProperty(MailLogicProp::CID).GetDWord();
            uint32_t dbid = target->GetProperty(MailLogicProp::DBID).GetDWord();
            uint32_t companyId = 0;
            uint32_t companyDb = 0;
            HString to;
            HString mailAddress;
            HString name;
            HString companyName;
            HTemplateTags subjectGroups;
            HTemplateTags bodyGroups;
            if (searchKind == 2) {
                to = Text(target, "To");
                if (IsBlank(to.GetText())) {
                    RecordPostTargetError(card, target, LrError::TargetWithoutAddress);
                    continue;
                }
                companyName = Text(target, "CompanyName");
                name = Text(target, "Name");
                AddCustomerTags(subjectGroups, wid, nullptr, nullptr, false, nullptr);
                AddCustomerTags(bodyGroups, wid, nullptr, nullptr, setup.html, nullptr);
                AddPostTargetTags(subjectGroups, target, setup.subject, false, false);
                AddPostTargetTags(bodyGroups, target, setup.body, false, setup.html);
                HString displayName;
                SplitMailAddress(to.GetText(), displayName, mailAddress, 1);
                HObject* owner = FindCustomerByMail(wid, false, mailAddress.GetText(), false);
                target->SetPropertyString(MailLogicProp::Mail, mailAddress);
                cid = dbid = 0;
                if (owner != nullptr) {
                    cid = owner->GetProperty(MailLogicProp::CID).GetDWord();
                    dbid = owner->GetProperty(MailLogicProp::DBID).GetDWord();
                    CloseCustomerIndexDatabase(wid);
                    HObject* person = FindCustomerCard(wid, false, cid);
                    if (person != nullptr) {
                        if (person->GetProperty(MailLogicProp::CompanyID).GetInt() > 0) {
                            if (HObject* company = FindCustomerCard(wid, false, person->GetProperty(MailLogicProp::CompanyID).GetDWord())) {
                                companyId = company->GetOID();
                                companyDb = company->GetProperty(MailLogicProp::DBID).GetDWord();
                            }
                        }
                    } else {
                        cid = dbid = 0;
                    }
                }
                CloseCustomerIndexDatabase(wid);
                if (cid != 0) {
                    HObject* customers = GetChildObject(card, "Customers", kInterfaceMap, "DWordMap");
                    HObject* entry = ToMap(customers)->Find(HValue::FromID(cid));
                    bool duplicate = false;
                    if (entry != nullptr) {
                        HTarget* holder = ToTarget(entry);
                        for (HObject* linked : GetCollectionMembers(holder != nullptr ? holder->GetRelation("Targets", 2) : nullptr)) {
                            if (linked != target && strcmp(Text(linked, "Mail"), mailAddress.GetText()) == 0)
                                duplicate = true;
                        }
                    }
                    if (duplicate) {
                        RecordPostTargetError(card, target, LrError::TargetRefused);
                        continue;
                    }
                    LinkPostCustomerTarget(card, cid, target);
                } else if (HObject* temp = GetPostTempCustomerEntry(wid, mailAddress.GetText(), false, true)) {
                    HTarget* holder = ToTarget(card);
                    HMap* tempIndex = holder != nullptr ? ToMap(holder->GetRelation("TempIndex", 4)) : nullptr;
                    HObject* reached = tempIndex != nullptr ? tempIndex->Find(HValue::FromID(temp->GetOID())) : nullptr;
                    if (reached != nullptr && reached != target) {
                        RecordPostTargetError(card, target, LrError::TargetRefused);
                        continue;
                    }
                }
            } else {
                HObject* person = FindCustomerCard(wid, false, cid);
                if (person == nullptr) {
                    RecordPostTargetError(card, target, LrError::CustomerNotFound);
                    continue;
                }
                HObject* companyRecord = nullptr;
                HObject* personRecord = nullptr;
                const uint32_t personFile = person->GetProperty(MailLogicProp::DBID).GetDWord();
                const uint32_t personCompany = person->GetProperty(MailLogicProp::CompanyID).GetInt() > 0
                                                   ? person->GetProperty(MailLogicProp::CompanyID).GetDWord()
                                                   : 0;
                const uint32_t companyFile = personCompany != 0 ? person->GetProperty(MailLogicProp::CompanyDB).GetDWord() : 0;
                if (personCompany != 0 && companyFile < personFile) {
                    companyRecord = GetCustomerData(wid, companyFile, personCompany, false);
                    personRecord = GetCustomerData(wid, personFile, cid, false);
                } else {
                    personRecord = GetCustomerData(wid, personFile, cid, false);
                    if (personCompany != 0)
                        companyRecord = GetCustomerData(wid, companyFile, personCompany, false);
                }
                if (personRecord == nullptr || (personCompany != 0 && companyRecord == nullptr)) {
                    RecordPostTargetError(card, target, LrError::CustomerNotFound);
                    continue;
                }
                AddCustomerTags(subjectGroups, wid, companyRecord, personRecord, false, target);
                AddCustomerTags(bodyGroups, wid, companyRecord, personRecord, setup.html, nullptr);
                name = Text(personRecord, "Name");
                target->SetPropertyString(MailLogicProp::Name, name);
                HVector* mails = ToVector(personRecord->GetObject("Mails"));
                if (mails == nullptr || mails->GetCount() == 0) {
                    RecordPostTargetError(card, target, LrError::TargetWithoutAddress);
                    continue;
                }
                mailAddress = mails->GetAt(0).GetText();
                FormatRecipientAddress(bs, name.GetText(), mailAddress.GetText(), to);
                target->SetPropertyString(MailLogicProp::To, to);
                target->SetPropertyString(MailLogicProp::Mail, mailAddress);
                if (personRecord->GetProperty(MailLogicProp::Stop).GetInt() != 0) {
                    RecordPostTargetError(card, target, LrError::TargetStopped);
                    continue;
                }
                const uint32_t sectionId = personRecord->GetProperty(MailLogicProp::SectionID).GetDWord();
                if (sectionId > 0 && companyRecord != nullptr) {
                    HCollection* sections = ToCollection(companyRecord->GetObject("Sections"));
                    if (HObject* section = sections != nullptr ? sections->GetObjectByOID(sectionId) : nullptr)
                        target->SetProperty(MailLogicProp::Section, section->GetProperty(MailLogicProp::Name));
                }
                CloseCustomerDataFile(wid, personFile);
                if (companyFile != 0 && companyFile != personFile)
                    CloseCustomerDataFile(wid, companyFile);
                if (personCompany != 0) {
                    if (HObject* company = FindCustomerCard(wid, false, personCompany)) {
                        companyId = company->GetOID();
                        companyDb = company->GetProperty(MailLogicProp::DBID).GetDWord();
                        companyName = Text(company, "Name");
                        target->SetPropertyString(MailLogicProp::CompanyName, companyName);
                    }
                }
                CloseCustomerIndexDatabase(wid);
            }
            if (!client.SetToList(to.GetText())) {
                RecordPostTargetError(card, target, LrError::ToRefused);
                continue;
            }
            HTemplateTags subjectTags;
            AddPostCommonTags(subjectTags, name.GetText(), companyName.GetText(), senderName.GetText(),
                              userName.GetText(), lastName.GetText(), userMail.GetText(), userTel.GetText(), false);
            subjectTags.Merge(subjectGroups);
            HString subject;
            FinishPostText(subjectTags, setup.subject, bs, true, false, subject);
            if (!client.SetSubject(subject.GetText()))
                throw HLRException(LrError::SubjectRefused, __FILE__, __LINE__);
            HTemplateTags bodyTags;
            AddPostCommonTags(bodyTags, name.GetText(), companyName.GetText(), senderName.GetText(),
                              userName.GetText(), lastName.GetText(), userMail.GetText(), userTel.GetText(),
                              setup.html);
            bodyTags.Merge(bodyGroups);
            HString body;
            FinishPostText(bodyTags, setup.body, bs, false, setup.html, body);
            bool bodyOk;
            if (setup.html) {
                HString plain;
                HtmlToText(body.GetText(), plain);
                bodyOk = client.SetBody(body.GetText(), "text/html", plain.GetText());
            } else {
                bodyOk = client.SetBody(body.GetText(), "text/plain", nullptr);
            }
            if (!bodyOk) {
                RecordPostTargetError(card, target, LrError::BodyRefused);
                continue;
            }
            if (server.sendLimit > 0 &&
                static_cast<uint64_t>(body.GetLength()) + setup.attached > static_cast<uint64_t>(server.sendLimit)) {
                RecordPostTargetError(card, target, LrError::MailTooLarge);
                continue;
            }

            // No database file is held while the server is talked to.
            bool sent;
            if (setup.postOnce != 0) {
                Connect(account, server);
                sent = client.Send(nullptr, nullptr);
                client.Quit();
            } else {
                sent = client.SendNext(nullptr);
            }
            int32_t count = card->GetProperty(MailLogicProp::Count).GetInt();
            if (!sent) {
                RecordPostTargetError(card, target, SmtpFailureCode(client.GetError()));
                target->SetPropertyCString(MailLogicProp::ReplyString, client.GetReplyString());
                client.ClearReplyString();
            } else {
                platform::FaultStep("post.sent", {pcid, target->GetOID()});
                target->SetPropertyInt(MailLogicProp::Sent, 1);
                target->SetPropertyCString(MailLogicProp::Message_ID, client.GetMessageID());
                card->SetPropertyInt(MailLogicProp::Count, ++count);
                const int32_t cardStamp = card->GetProperty(MailLogicProp::TimeStamp).GetTimeStampRef();
                if (cid != 0) {
                    AddPostHistory(wid, cid, dbid, companyId, companyDb, pcid, cardStamp);
                    target->SetPropertyInt(MailLogicProp::CID, static_cast<int32_t>(cid));
                    target->SetPropertyInt(MailLogicProp::DBID, static_cast<int32_t>(dbid));
                } else if (!mailAddress.IsEmpty()) {
                    if (HObject* temp = GetOrCreatePostTempCustomer(wid, mailAddress.GetText(), true, true)) {
                        target->SetProperty(MailLogicProp::CTID, temp->GetProperty(MailLogicProp::CTID));
                        target->SetProperty(MailLogicProp::TDBID, temp->GetProperty(MailLogicProp::TDBID));
                        AddCustomerHistory(temp, pcid, 0, nullptr, cardStamp, mailAddress.GetText());
                        HMap* tempIndex = ToMap(GetRelationObject(card, "TempIndex", 4, "Temp", "DWordRelation"));
                        const HValue key = HValue::FromID(temp->GetProperty(MailLogicProp::CTID).GetDWord());
                        if (tempIndex->Find(key) != target && tempIndex->Insert(key, target) == 0)
                            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
                    }
                    target->RemoveProperty(MailLogicProp::CID);
                    target->RemoveProperty(MailLogicProp::DBID);
                }
            }
            if (card->GetProperty(MailLogicProp::Head).IsEmpty()) {
                FinishRun(wid, card);
                result = 0;
                break;
            }
            if (setup.limit != 0) {
                HVector* stamps = SentStamps(card);
                HValue stamp;
                stamp.SetTimeStamp(GetCurrentTimeStamp());
                stamps->Add(stamp);
                TrimStamps(stamps, setup.limit);
            }
            if (GetCurrentTimeStamp() >= end) {
                result = stop ? -1 : PostProgressPercent(count, total);
                break;
            }
        }
    } catch (const HToolsException& e) {
        client.Quit();
        GetGeneralSystem().Close();
        OpenPostFile(wid, true)->RemoveProperty(MailLogicProp::SendTime);
        CommitAndClose();
        throw HToolsException(e.GetCode(), e.GetFile(), e.GetLine());
    }
    card = RequirePostCard(wid, pcid, true);
    card->RemoveProperty(MailLogicProp::Sending);
    CommitAndClose();
    if (setup.postOnce == 0)
        client.Quit();
    return result;
}

int GetPostProgress(uint32_t wid, uint32_t pcid)
{
    if (!IsPostEnabled(wid))
        throw HLRException(LrError::PostSwitchedOff, __FILE__, __LINE__);
    HObject* card = RequirePostCard(wid, pcid, false);
    if (card->GetProperty(MailLogicProp::SendTime).IsEmpty() && card->GetProperty(MailLogicProp::Sent).GetInt() == 1)
        throw HLRException(LrError::PostAlreadySent, __FILE__, __LINE__);
    if (card->GetProperty(MailLogicProp::SendCount).GetInt() == 0)
        return 0;
    HCollection* targets = ToCollection(card->GetObject("Targets"));
    if (targets == nullptr)
        throw HLRException(LrError::NoTargets, __FILE__, __LINE__);
    return PostProgressPercent(card->GetProperty(MailLogicProp::Count).GetInt(), targets->GetCount());
}

void SendPostTest(uint32_t wid, uint32_t pcid, const char* companyName, const char* name, const char* address)
{
    if (IsBlank(address))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* card = RequirePostCard(wid, pcid, false);
    const uint32_t bs = card->GetProperty(MailLogicProp::BS).GetDWord();
    const uint32_t acid = card->GetProperty(MailLogicProp::ACID).GetDWord();
    HString to;
    FormatRecipientAddress(bs, name != nullptr ? name : "", address, to);
    HObject* from = FindMailFrom(bs, card->GetProperty(MailLogicProp::FRID).GetDWord(), false);
    if (from == nullptr)
        throw HLRException(LrError::SenderNotFound, __FILE__, __LINE__);
    const HString senderName = Text(from, "FromName");
    HString fromText;
    FormatFromAddress(from, fromText, false);
    const HString reply = Text(GetMailTop(bs, false), "Reply");
    const bool html = !card->GetProperty(MailLogicProp::HtmlData).IsEmpty();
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
    translate(Text(card, "Signature"), false, false, signature);
    HLRAttachmentList files;
    CollectAttachmentItems(card->GetObject("Files"), files);
    HString directory;
    GetPostFileDir(wid, directory, true);
    HString messageId;
    SendMailWithAccount(bs, acid, fromText.GetText(), to.GetText(), "", "", subject.GetText(), body.GetText(),
                        signature.GetText(), html, -1, reply.GetText(), nullptr, nullptr, messageId, &files,
                        directory.GetText(), nullptr, false);
    HString text;
    text.Format("%s(%s%s)", "メール送信", "一斉配信", "テスト");
    HString detail;
    detail.Format("%s=%d,%s=%s", "配信情報", static_cast<int>(pcid), "Message-ID", messageId.GetText());
    WriteAccessLog(static_cast<int32_t>(wid), "Send", text.GetText(), detail.GetText());
}
