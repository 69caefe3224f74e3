// Composing and sending through the real program, one process per request
// as a web server runs it, into a private Postfix (LocalPostfix.h); what
// arrives is read back with Python's email module. Also the settings
// guard of a user who manages no workspace.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>
#include <sqlite3.h>

#include "addressbook/CustomerHistory.h"
#include "app/LRDataAccess.h"
#include "commands/HMailCommand.h"
#include "core/ErrorCodes.h"
#include "core/HByteBuffer.h"
#include "core/TextEncoders.h"
#include "maillogic/MailHandles.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailnet/CSocketIO.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "server/HCGIArgs.h"
#include "tests/SyscallSweep.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/maillogic/MailFacts.h"
#include "tests/maillogic/ReceivedMailTestSupport.h"
#include "tests/maillogic/TypedTexts.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

std::string Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }

class MailSendCgiTest : public mailstoretest::ReceivedMailTest {
protected:
    MailSendCgiTest() : mailstoretest::ReceivedMailTest("lr-mailsendcgi") {}
    static void SetUpTestSuite() { s_postfix = new sendtest::LocalPostfix(); }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        s_postfix = nullptr;
    }

    void SetUp() override
    {
        mailstoretest::ReceivedMailTest::SetUp();
        ASSERT_TRUE(s_postfix->Ok()) << "the private Postfix did not start";
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            HPersist* user = db.CreateObject("User");
            user->SetPropertyCString("Account", "ann");
            user->SetPropertyCString("Name", "Ann");
            user->SetPropertyCString("_md5", cmdtest::Md5Hex("pw").c_str());
            ToCollection(users)->Add(user);
            ann_ = user->GetOID();
        });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
        GetLogRoot()->SetPropertyInt("Send", 1);
        GetLogRoot()->SetPropertyCString("Encoding", "UTF-8");
        // Nobody manages the workspace: its settings are the administrator's.
        Workspace()->SetPropertyInt("AccessManage", 1);
        HMailApplication(aid_).GetMailTop(true);
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(server));
        SetMailServerRecord(server, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 0, "127.0.0.1", 0, 110, false,
                            false, 0);
        const uint32_t acid =
            HMailApplication(aid_).AddMailAccount(server->GetOID(), false, 0, sendtest::kUser, sendtest::kPassword, "",
                                                  "team@example.test", "Team", false, "", "", "", true);
        frid_ = HMailApplication(aid_).FindMailAccount(acid, false)->GetProperty("FRID").GetDWord();
        system_->uid = ann_;
        CommitAndReopen();
        system_->Close();

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        lrtest::WriteFile(dir_ + "/lr/page/Login.html", "the login page\n");
        lrtest::WriteFile(dir_ + "/lr/page/Init.html", "'$r = $Command.Mail.InitDraft\nr=[$r]\n");
        lrtest::WriteFile(dir_ + "/lr/page/Edit.html", "'$Command.Mail.SetDraft\nedited\n");
        lrtest::WriteFile(dir_ + "/lr/page/Send.html", "'$r = $Command.Mail.SendMail\nsent=[$r]\n");
        lrtest::WriteFile(dir_ + "/lr/page/Save.html", "'$Command.Mail.SaveDraftMail\nsaved\n");
        lrtest::WriteFile(dir_ + "/lr/page/Draft.html", "'set $d = $Command.Mail.GetDraft $BS $DID\ndraft=[$d.Subject]\n");
        lrtest::WriteFile(dir_ + "/lr/page/SendEach.html", "'$r = $Command.Mail.SendEachMails\nmore=[$r]\n");
        // A page that keeps an object of the mail store across the send.
        lrtest::WriteFile(dir_ + "/lr/page/SendHeld.html",
                          "'set $top = $Command.Mail.GetMailTop $BS\n'$r = $Command.Mail.SendMail\nquot=[$top.Quot]\n");
        lrtest::WriteFile(dir_ + "/lr/page/AddAccount.html", "'$r = $Command.Mail.AddAccount 1\nr=[$r]\n");
        lrtest::WriteFile(dir_ + "/lr/data/admin",
                          "object admin : Admin\n _md5=" + cmdtest::Md5Hex("secret") + "\nend\n");
        cookie_ = LogIn();
    }
    Result Post(const std::string& body, const std::map<std::string, std::string>& extra = {})
    {
        std::map<std::string, std::string> env = {
            {"REQUEST_METHOD", "POST"},   {"QUERY_STRING", ""},          {"SERVER_NAME", "127.0.0.1"},
            {"SERVER_PORT", "18999"},     {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "127.0.0.1"},
            {"X_KORVEL_LUMARIND_USER_DIR", dir_},
            // The program trusts the test CA that signed Postfix's certificate.
            {"SSL_CERT_FILE", mailtest::TestCertificates::Get().CAFile()},
            {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
            {"CONTENT_LENGTH", std::to_string(body.size())}};
        if (!cookie_.empty())
            env["HTTP_COOKIE"] = cookie_;
        for (const auto& [name, value] : extra)
            env[name] = value;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    std::string LogIn()
    {
        const std::string cookie = lrtest::SessionCookie(Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E").out);
        EXPECT_FALSE(cookie.empty());
        return cookie;
    }
    std::string Page(const std::string& page, const std::string& rest)
    {
        return "page=" + page + "&ct=1&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_) + rest;
    }
    // The number between "<key>=[" and "]" of a page's output; 0 when absent.
    static uint32_t Answer(const Result& r, const std::string& key)
    {
        const size_t at = r.out.find(key + "=[");
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(r.out.c_str() + at + key.size() + 2, nullptr, 10));
    }
    static bool Refused(const Result& r, int code)
    {
        return r.out.find("X-Korvel-Error: " + std::to_string(code) + "\r\n") != std::string::npos;
    }
    static std::string MailFields(const std::string& type, uint32_t mid, uint32_t dbid)
    {
        return "&Type=" + type + "&MID=" + std::to_string(mid) + "&DBID=" + std::to_string(dbid);
    }
    // The compose page sends its fields for draft did.
    void Edit(const std::string& type, uint32_t did, const std::string& fields, uint32_t mid = 0, uint32_t dbid = 0)
    {
        const Result edit = Post(Page("Edit", MailFields(type, mid, dbid) + "&DID=" + std::to_string(did) +
                                                  "&FRID=" + std::to_string(frid_) + fields));
        EXPECT_NE(std::string::npos, edit.out.find("edited")) << edit.out;
    }
    // A new draft of that type with those fields.
    uint32_t Compose(const std::string& type, const std::string& fields, uint32_t mid = 0, uint32_t dbid = 0)
    {
        const Result init = Post(Page("Init", MailFields(type, mid, dbid)));
        const uint32_t did = Answer(init, "r");
        EXPECT_NE(0u, did) << init.out;
        Edit(type, did, fields, mid, dbid);
        return did;
    }
    Result Send(const std::string& type, uint32_t did, uint32_t mid = 0, uint32_t dbid = 0,
                const char* page = "Send", const std::string& rest = "", const std::string& fault = "")
    {
        std::map<std::string, std::string> extra;
        if (!fault.empty())
            extra["LR_FAULT"] = fault;
        return Post(Page(page, "&Type=" + type + "&DID=" + std::to_string(did) + "&MID=" + std::to_string(mid) +
                                   "&DBID=" + std::to_string(dbid) + rest),
                    extra);
    }
    // A received mail to answer, held by nobody.
    Stored Original(const std::string& messageId)
    {
        Stored original;
        InStore([&] {
            original = Receive("From: kato@example.test\r\nTo: team@example.test\r\nSubject: question\r\n"
                               "Message-ID: <" + messageId + ">\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nbody\r\n");
            SetMailHandle(GetLRSystem(), aid_, original.mid, original.dbid, "Received", false);
        });
        return original;
    }
    // A mail to send and its subject: a reply to a received mail, a stored
    // draft of the application opened again (type "Draft"), or either of
    // them saved to wait and sent from the list of waiting mails.
    struct Outgoing {
        std::string type;
        bool waiting = false;
        uint32_t did = 0;
        uint32_t mid = 0;
        uint32_t dbid = 0;
    };
    Outgoing Prepare(const std::string& type, const std::string& subject, bool waiting = false)
    {
        Outgoing o;
        o.type = type;
        o.waiting = waiting;
        const std::string wait = waiting ? "&Status=-5" : "";
        if (type == "Received") {
            const Stored original = Original(subject + "@example.test");
            o.mid = original.mid;
            o.dbid = original.dbid;
            o.did = Compose("Received",
                            "&To=kato%40example.test&Subject=Re%3A+" + subject + "&Data=answer+" + subject + wait,
                            o.mid, o.dbid);
            if (waiting)
                Save("Received", o.did, o.mid, o.dbid);
            return o;
        }
        const uint32_t first =
            Compose("New", "&To=sato%40example.test&Subject=" + subject + "&Data=answer+" + subject + wait);
        Save("New", first, 0, 0);
        const std::vector<Listed> stored = Listing(false, subject);
        EXPECT_EQ(1u, stored.size());
        if (stored.empty())
            return o;
        o.mid = stored[0].mid;
        o.dbid = stored[0].dbid;
        if (waiting)
            return o;
        InStore([&] { SetMailHandle(GetLRSystem(), aid_, o.mid, o.dbid, "Draft", false); });
        const Result init = Post(Page("Init", MailFields("Draft", o.mid, o.dbid)));
        o.did = Answer(init, "r");
        EXPECT_NE(0u, o.did) << init.out;
        return o;
    }
    void Save(const std::string& type, uint32_t did, uint32_t mid, uint32_t dbid)
    {
        const Result saved = Post(Page("Save", MailFields(type, mid, dbid) + "&DID=" + std::to_string(did)));
        EXPECT_NE(std::string::npos, saved.out.find("saved")) << saved.out.substr(0, 400);
    }
    Result Send(const Outgoing& o, const std::string& fault = "")
    {
        if (o.waiting)
            return Post(Page("SendEach", "&MID=" + std::to_string(o.mid)),
                        fault.empty() ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{
                                                                                    {"LR_FAULT", fault}});
        return Send(o.type, o.did, o.mid, o.dbid, "Send", "", fault);
    }
    // The MID the request recorded the mail under, 0 when it recorded none:
    // a waiting mail's is found in the sent list by its subject.
    uint32_t Recorded(const Outgoing& o, const Result& r, const std::string& subject)
    {
        if (!o.waiting)
            return Answer(r, "sent");
        const std::vector<Listed> listed = Listing(true, subject);
        return r.out.find("more=[0]") != std::string::npos && listed.size() == 1 ? listed[0].mid : 0;
    }
    // The entries of the sent list (or of the stored drafts) whose subject
    // holds the text, read through the map's row set as the list page does,
    // each with what its data record holds when index, work record and data
    // record all stand.
    struct Listed {
        uint32_t mid = 0;
        uint32_t dbid = 0;
        bool whole = false;
        std::string data;
        std::string subject;
        std::string to;
    };
    std::vector<Listed> Listing(bool sent, const std::string& subject)
    {
        std::vector<Listed> out;
        InStore([&] {
            for (HObject* index : mailstoretest::ListedMails(sent ? HMailApplication(aid_).GetSentMap(false)
                                                                  : HMailApplication(aid_).GetDraftsMap(false))) {
                if (Text(index, "Subject").find(subject) == std::string::npos)
                    continue;
                Listed l;
                l.mid = index->GetOID();
                l.dbid = index->GetProperty("DBID").GetDWord();
                HObject* data = HMailApplication(aid_).FindSentMailData(l.mid, l.dbid, false);
                if (data != nullptr && HMailApplication(aid_).FindWorkMail(l.mid, false) != nullptr) {
                    l.whole = true;
                    l.data = Text(data, "Data");
                    l.subject = Text(data, "Subject");
                    l.to = Text(data, "To");
                }
                out.push_back(l);
            }
        });
        return out;
    }
    // Whether the user's personal draft did is still there to send.
    bool DraftLeft(uint32_t did)
    {
        const Result r = Post(Page("Draft", "&DID=" + std::to_string(did)));
        EXPECT_TRUE(r.out.find("draft=[") != std::string::npos || Refused(r, LrError::DraftNotFound))
            << r.out.substr(0, 400);
        return r.out.find("draft=[") != std::string::npos;
    }
    // "lr -x Task", the routine an outside scheduler starts every minute,
    // run an hour from now: no send of this test is under way any more.
    Result Routine(bool anHourLater = true)
    {
        const std::time_t later = std::time(nullptr) + (anHourLater ? 3600 : 0);
        std::tm local{};
        localtime_r(&later, &local);
        char now[32];
        std::strftime(now, sizeof now, "%Y/%m/%d %H:%M:%S", &local);
        std::map<std::string, std::string> env = {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}, {"LR_FAKE_NOW", now}};
        return lrtest::RunProgram(lrtest::BuiltProgram(), {"-x", "Task"}, env);
    }
    // The history entries of the mail at the temporary customer of address.
    int Histories(const std::string& address, uint32_t mid)
    {
        int count = 0;
        InStore([&] {
            HObject* owner = GetTempCustomerMailEntryByMail(aid_, address.c_str(), false);
            HObject* map = owner == nullptr ? nullptr : owner->GetObject("Histories");
            if (map == nullptr)
                return;
            map->SetProperty("CanIterate", HValue().SetInt(1));
            HIterator* it = ToMap(map)->GetIterator();
            while (it->HasNext())
                if (HObject* entry = it->GetNext(); entry != nullptr && entry->GetProperty("OID").GetDWord() == mid)
                    count += 1 + entry->GetProperty("Shared").GetInt();
        });
        return count;
    }
    // The Message-ID of sent mail mid, or "-" when it was not recorded.
    std::string SentMessageID(uint32_t mid)
    {
        std::string id = "-";
        InStore([&] {
            HObject* index = HMailApplication(aid_).GetMail(mid, false);
            if (index != nullptr)
                id = Text(HMailApplication(aid_).GetSentMailData(mid, index->GetProperty("DBID").GetDWord(), false),
                          "Message-ID");
        });
        return id;
    }
    // The access-log lines that hold text, over every file.
    int LogLines(const std::string& text)
    {
        int count = 0;
        const fs::path root = fs::path(dir_) / "lr" / "file" / "logs";
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
            std::ifstream in(entry.path());
            std::string line;
            while (entry.is_regular_file() && std::getline(in, line))
                count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // Runs f over this process's own view of the stores.
    template <typename F>
    void InStore(F f)
    {
        system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
        f();
        system_->Commit();
        system_->Close();
    }

    static sendtest::LocalPostfix* s_postfix;
    uint32_t ann_ = 0;
    uint32_t frid_ = 0;
    std::string cookie_;
};
sendtest::LocalPostfix* MailSendCgiTest::s_postfix = nullptr;

TEST_F(MailSendCgiTest, ANewMailGoesOutAsComposedAndItsMessageIDIsLogged)
{
    // 見積 cgi-send-1
    const uint32_t did = Compose("New", "&To=sato%40example.test&Subject=%E8%A6%8B%E7%A9%8D+cgi-send-1&Data=hello+body+cgi-send-1");
    const Result sent = Send("New", did);
    const uint32_t mid = Answer(sent, "sent");
    ASSERT_NE(0u, mid) << sent.out;

    const std::string file = s_postfix->WaitForMail("body cgi-send-1");
    ASSERT_FALSE(file.empty()) << s_postfix->Log();
    picojson::object facts = sendtest::Facts(file);
    std::string from;
    std::string messageId;
    InStore([&] {
        HObject* index = HMailApplication(aid_).GetMail(mid, false);
        ASSERT_NE(nullptr, index);
        HObject* record = HMailApplication(aid_).GetSentMailData(mid, index->GetProperty("DBID").GetDWord(), false);
        from = Text(record, "From");
        messageId = Text(record, "Message-ID");
        EXPECT_EQ("見積 cgi-send-1", Text(record, "Subject"));
    });
    EXPECT_NE(std::string::npos, from.find("team@example.test")) << from;
    EXPECT_EQ(from, facts["from"].get<std::string>());
    EXPECT_EQ("sato@example.test", facts["to"].get<std::string>());
    EXPECT_EQ("見積 cgi-send-1", facts["subject"].get<std::string>());
    EXPECT_EQ(0u, facts["body"].get<std::string>().find("hello body cgi-send-1")) << facts["body"].get<std::string>();
    ASSERT_FALSE(messageId.empty());
    EXPECT_EQ(messageId, sendtest::Header(facts, "Message-ID"));
    EXPECT_EQ(1, LogLines("\"メール送信\",\"メール=" + std::to_string(mid) + ",Message-ID=" + messageId + "\""));
}

TEST_F(MailSendCgiTest, ChecksRefuseBeforeAnythingGoesOut)
{
    const uint32_t did = Compose("New", "&Subject=cgi-send-2&Data=x");
    EXPECT_TRUE(Refused(Send("New", did), LrError::NoRecipient));

    // With a recipient, but the send host lies in a blocked subnet.
    Edit("New", did, "&To=sato%40example.test&Subject=cgi-send-2&Data=x");
    lrtest::WriteFile(dir_ + "/mailserver.ini", "[Black]\r\nSubnet=127.0.0.0/8\r\n");
    const Result blocked = Send("New", did);
    EXPECT_TRUE(Refused(blocked, MailNetError::SendHostBlocked)) << blocked.out.substr(0, 300);
    fs::remove(dir_ + "/mailserver.ini");

    // Nothing went out: the draft stays and goes out once, when the host
    // is allowed.
    EXPECT_NE(0u, Answer(Send("New", did), "sent"));
    EXPECT_FALSE(s_postfix->WaitForMail("cgi-send-2").empty());
    s_postfix->QuietLog();
    EXPECT_EQ(1, s_postfix->CountMail("cgi-send-2"));
}

TEST_F(MailSendCgiTest, AReplyGoesOutOnceEvenWhenItsFirstRecordingFailed)
{
    Stored original;
    InStore([&] {
        original = Receive("From: kato@example.test\r\nTo: team@example.test\r\nSubject: question\r\n"
                           "Message-ID: <q-cgi@example.test>\r\nReferences: <root-cgi@example.test>\r\n"
                           "Date: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nbody\r\n");
        SetMailHandle(GetLRSystem(), aid_, original.mid, original.dbid, "Received", false);
    });
    ASSERT_NE(0u, original.mid);
    const uint32_t did = Compose("Received", "&To=kato%40example.test&Subject=Re%3A+cgi-send-3&Data=the+answer",
                                 original.mid, original.dbid);
    // The original goes to the trash in between: the recording fails after
    // the transfer.
    InStore([&] {
        HMailApplication(aid_)
            .GetReceivedMailData(original.mid, original.dbid, true)
            ->SetPropertyTimeStamp("DeleteTime", 1000);
    });
    EXPECT_TRUE(Refused(Send("Received", did, original.mid, original.dbid), LrError::ReceivedMailNotFound));
    const std::string file = s_postfix->WaitForMail("cgi-send-3");
    ASSERT_FALSE(file.empty()) << s_postfix->Log();
    picojson::object facts = sendtest::Facts(file);
    EXPECT_EQ("<q-cgi@example.test>", sendtest::Header(facts, "In-Reply-To"));
    EXPECT_EQ("<root-cgi@example.test> <q-cgi@example.test>", sendtest::Header(facts, "References"));

    InStore([&] {
        HMailApplication(aid_).GetReceivedMailData(original.mid, original.dbid, true)->RemoveProperty("DeleteTime");
    });
    // A finished mail gets no next handler, whatever the page sent.
    const Result again = Send("Received", did, original.mid, original.dbid, "Send", "&Status=-2&NextUID=7");
    const uint32_t mid = Answer(again, "sent");
    ASSERT_NE(0u, mid) << again.exitCode << again.out.substr(0, 600) << again.err;
    s_postfix->QuietLog();
    EXPECT_EQ(1, s_postfix->CountMail("cgi-send-3"));
    InStore([&] {
        HObject* index = HMailApplication(aid_).GetMail(mid, false);
        ASSERT_NE(nullptr, index);
        HObject* sent = HMailApplication(aid_).GetSentMailData(mid, index->GetProperty("DBID").GetDWord(), false);
        EXPECT_EQ(sendtest::Header(facts, "Message-ID"), Text(sent, "Message-ID"));
        HObject* answered = HMailApplication(aid_).GetReceivedMailData(original.mid, original.dbid, false);
        EXPECT_EQ(-2, answered->GetProperty("Status").GetInt());
        EXPECT_EQ(0, answered->GetProperty("NextUID").GetInt());
    });
}

TEST_F(MailSendCgiTest, AMailCutOffByAKillAtAnyStepIsSentAtMostOnceAndRecordedByTheRetry)
{
    // Killed with the attempt committed but nothing sent, with the mail out
    // but not marked, and with the mark on disk but nothing recorded; a
    // reply and a stored draft of the application alike.
    struct Case {
        const char* point;
        bool reachedServer;
        bool messageIdKnown;
    };
    const Case cases[] = {{"send.committed", false, false},
                          {"send.transferred", true, false},
                          {"send.marked", true, true}};
    std::vector<std::pair<std::string, bool>> subjects;
    for (const bool waiting : {false, true})
        for (const char* type : {"Received", "Draft"})
        for (const Case& c : cases) {
            const std::string subject =
                std::string("cgi-kill-") + (waiting ? "waiting-" : "") + type + "-" + c.point;
            SCOPED_TRACE(subject);
            subjects.emplace_back(subject, c.reachedServer);
            const Outgoing o = Prepare(type, subject, waiting);
            ASSERT_NE(0u, o.waiting ? o.mid : o.did);
            const Result killed = Send(o, c.point);
            EXPECT_EQ(-1, killed.exitCode) << killed.out;
            if (c.reachedServer) {
                ASSERT_FALSE(s_postfix->WaitForMail(subject).empty()) << s_postfix->Log();
            }

            // The retry never sends again: it records what the first attempt did.
            const Result again = Send(o);
            const uint32_t mid = Recorded(o, again, subject);
            ASSERT_NE(0u, mid) << again.exitCode << again.out.substr(0, 600) << again.err;
            const std::string recorded = SentMessageID(mid);
            if (c.messageIdKnown) {
                const std::string file = s_postfix->WaitForMail(subject);
                ASSERT_FALSE(file.empty());
                picojson::object facts = sendtest::Facts(file);
                EXPECT_EQ(sendtest::Header(facts, "Message-ID"), recorded);
            } else {
                EXPECT_EQ("", recorded);
            }
            // Once recorded, the draft is gone (or the mail waits no more): a
            // third request sends nothing.
            EXPECT_EQ(0u, Answer(Send(o), "sent"));
        }
    // A mail sent after all of them has arrived: so would any second copy.
    const uint32_t last = Compose("New", "&To=sato%40example.test&Subject=cgi-kill-last&Data=x");
    EXPECT_NE(0u, Answer(Send("New", last), "sent"));
    ASSERT_FALSE(s_postfix->WaitForMail("cgi-kill-last").empty());
    s_postfix->QuietLog();
    for (const auto& [subject, reached] : subjects)
        EXPECT_EQ(reached ? 1 : 0, s_postfix->CountMail(subject)) << subject;
}

TEST_F(MailSendCgiTest, AMailKilledBetweenTheFilesOfItsRecordingIsRecordedOnceByTheRetry)
{
    // The recording closes the mail files one after another, the sent
    // record's data file last, and only then drops the draft: killed after
    // each file in turn, the retry finishes or remakes the recording, for a
    // reply (a new sent mail) and for a stored draft (which becomes sent
    // under its own number).
    std::vector<std::string> subjects;
    for (const bool waiting : {false, true})
    for (const char* type : {"Received", "Draft"}) {
        int killed = 0;
        for (int n = 1; n <= 12; ++n) {
            const std::string subject =
                std::string("cgi-record-") + (waiting ? "waiting-" : "") + type + "-" + std::to_string(n);
            SCOPED_TRACE(subject);
            const Outgoing o = Prepare(type, subject, waiting);
            ASSERT_NE(0u, o.waiting ? o.mid : o.did);
            const Result first = Send(o, "send.record@" + std::to_string(n));
            subjects.push_back(subject);
            ASSERT_FALSE(s_postfix->WaitForMail(subject).empty()) << s_postfix->Log();
            if (first.exitCode != -1) {
                // Past the last file: the request finished on its own.
                EXPECT_NE(0u, Recorded(o, first, subject)) << first.out.substr(0, 400);
                break;
            }
            ++killed;
            const Result again = Send(o);
            const uint32_t mid = Recorded(o, again, subject);
            ASSERT_NE(0u, mid) << again.out.substr(0, 400);
            const std::vector<Listed> listed = Listing(true, subject);
            ASSERT_EQ(1u, listed.size());
            EXPECT_EQ(mid, listed[0].mid);
            EXPECT_TRUE(listed[0].whole);
            EXPECT_NE(std::string::npos, listed[0].data.find("answer " + subject)) << listed[0].data;
            EXPECT_NE("-", SentMessageID(mid));
            EXPECT_TRUE(Listing(false, subject).empty());
            if (o.type == "Draft") {
                // A stored draft becomes sent under its own number.
                EXPECT_EQ(o.mid, mid);
                // The recipient's history names the mail once.
                EXPECT_EQ(1, Histories("sato@example.test", mid));
            }
            if (o.waiting && o.type == "Received") {
                // The answered mail waits no more.
                InStore([&] {
                    HObject* original = HMailApplication(aid_).GetReceivedMailData(o.mid, o.dbid, false);
                    EXPECT_EQ(-2, original->GetProperty("Status").GetInt());
                    EXPECT_EQ(nullptr, original->GetObject("Draft"));
                });
            }
            // The draft is gone: a third request sends and records nothing.
            EXPECT_EQ(0u, Answer(Send(o), "sent"));
            EXPECT_EQ(1u, Listing(true, subject).size());
        }
        // mindex, mworkindex, the customer files and the data files.
        EXPECT_GE(killed, 3) << type << waiting;
    }
    const uint32_t last = Compose("New", "&To=sato%40example.test&Subject=cgi-record-last&Data=x");
    EXPECT_NE(0u, Answer(Send("New", last), "sent"));
    ASSERT_FALSE(s_postfix->WaitForMail("cgi-record-last").empty());
    s_postfix->QuietLog();
    for (const std::string& subject : subjects)
        EXPECT_EQ(1, s_postfix->CountMail(subject)) << subject;
}

// A reply sent through the page, disturbed at the system calls of its
// road (killed, a failed sync or write, a disk that fills), then the next
// normal run: the routine alone, or the same request again. A mail the
// server accepted is recorded once and whole and its draft ended; one it
// did not accept leaves no record and the draft to send; the page answers
// success only for a mail recorded, and an error for a mail that went out
// only with the code that says so.
TEST_F(MailSendCgiTest, AReplyDisturbedAtTheSystemCallsIsRecordedOnceWholeOrLeftToSend)
{
#ifdef LR_ASAN
    GTEST_SKIP() << "runs in the plain build";
#endif
    if (!syscallsweep::Available())
        GTEST_SKIP() << "the system-call injector was not built";
    auto arm = [](const std::string& fault, const std::string& trace) {
        std::map<std::string, std::string> env = {{"LD_PRELOAD", syscallsweep::Library()}};
        if (!fault.empty())
            env["LR_SYSFAULT"] = fault;
        if (!trace.empty())
            env["LR_SYSFAULT_TRACE"] = trace;
        return env;
    };
    auto send = [&](const Outgoing& o, const std::map<std::string, std::string>& env) {
        return Post(Page("Send", "&Type=Received&DID=" + std::to_string(o.did) + "&MID=" + std::to_string(o.mid) +
                                     "&DBID=" + std::to_string(o.dbid)),
                    env);
    };
    // The reply recorded once, whole, as it was written; its draft ended.
    auto recorded = [&](const std::string& subject, const std::string& body, uint32_t did) {
        const std::vector<Listed> listed = Listing(true, subject);
        EXPECT_EQ(1u, listed.size()) << subject;
        if (listed.size() != 1)
            return;
        EXPECT_TRUE(listed[0].whole) << subject << ": listed with its record missing";
        EXPECT_EQ("Re: " + subject, listed[0].subject);
        EXPECT_EQ("kato@example.test", listed[0].to);
        EXPECT_NE(std::string::npos, listed[0].data.find(body)) << listed[0].data;
        EXPECT_FALSE(DraftLeft(did)) << subject << ": recorded, yet its draft is left to send";
    };

    const std::string trace = dir_ + "/syscalls";
    {
        const Outgoing o = Prepare("Received", "sweep-0");
        const Result traced = send(o, arm("", trace));
        ASSERT_NE(0u, Answer(traced, "sent")) << traced.out.substr(0, 600);
        recorded("sweep-0", "answer sweep-0", o.did);
    }
    const std::vector<syscallsweep::Round> rounds = syscallsweep::Rounds(trace, 40, 25, 10);
    ASSERT_GE(rounds.size(), 10u);
    // What each round left, judged once every mail has arrived.
    struct Outcome {
        std::string subject;
        std::string what;
        bool claimedSent = false;   // recorded after the next run
        bool answeredSent = false;  // the page said it went out
        bool refused = false;       // the page answered another error
        bool byRoutine = false;     // the routine was the next run
    };
    std::vector<Outcome> outcomes;
    int n = 0;
    for (const syscallsweep::Round& round : rounds) {
        Outcome out;
        out.subject = "sweep-" + std::to_string(++n) + "z";
        out.what = round.what;
        out.byRoutine = n % 2 == 1;
        SCOPED_TRACE(out.subject + " " + round.what);
        const Outgoing o = Prepare("Received", out.subject);
        ASSERT_NE(0u, o.did);
        const Result disturbed = send(o, arm(round.fault, ""));
        const bool success = disturbed.exitCode == 0 && Answer(disturbed, "sent") != 0 &&
                             disturbed.out.find("X-Korvel-Error") == std::string::npos;
        out.answeredSent = Refused(disturbed, LrError::SentNotRecorded);
        out.refused = disturbed.exitCode != -1 && !success && !out.answeredSent;
        if (out.byRoutine) {
            const Result routine = Routine();
            EXPECT_EQ(0, routine.exitCode) << routine.out << routine.err;
            const std::vector<Listed> listed = Listing(true, out.subject);
            out.claimedSent = !listed.empty();
            if (out.claimedSent) {
                recorded(out.subject, "answer " + out.subject, o.did);
            } else {
                EXPECT_TRUE(DraftLeft(o.did)) << "neither recorded nor left to send";
                EXPECT_FALSE(success) << "answered success with nothing recorded: " << disturbed.out.substr(0, 400);
                EXPECT_FALSE(out.answeredSent) << "said sent with nothing recorded";
                // Sent again under other words, so that what arrives tells
                // the two attempts apart.
                Edit("Received", o.did,
                     "&To=kato%40example.test&Subject=Re%3A+" + out.subject + "&Data=again+" + out.subject, o.mid,
                     o.dbid);
                const Result again = send(o, {});
                EXPECT_NE(0u, Answer(again, "sent")) << again.out.substr(0, 400);
                const std::vector<Listed> now = Listing(true, out.subject);
                ASSERT_EQ(1u, now.size());
                EXPECT_TRUE(now[0].whole);
                EXPECT_NE(std::string::npos, now[0].data.find("again " + out.subject)) << now[0].data;
            }
            if (success) {
                EXPECT_TRUE(out.claimedSent);
            }
        } else {
            // The same request again completes whatever the first one left,
            // and sends only what never went out.
            const Result again = send(o, {});
            EXPECT_FALSE(Refused(again, LrError::SentNotRecorded)) << again.out.substr(0, 400);
            // (A first request cut off after its draft's end has nothing
            // left to send or record.)
            if (!success) {
                EXPECT_TRUE(Answer(again, "sent") != 0 || Refused(again, LrError::DraftNotFound))
                    << again.out.substr(0, 400);
            }
            out.claimedSent = true;
            recorded(out.subject, "answer " + out.subject, o.did);
            // And a routine after it changes nothing.
            EXPECT_EQ(0, Routine().exitCode);
            EXPECT_EQ(1u, Listing(true, out.subject).size());
        }
        // Once recorded, the request sends nothing more.
        EXPECT_EQ(0u, Answer(send(o, {}), "sent"));
        outcomes.push_back(out);
    }
    // Failures after the transfer were among them, and said so.
    EXPECT_GT(std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.answeredSent; }), 0);
    // A mail sent after all of them has arrived: so has every other.
    const uint32_t last = Compose("New", "&To=sato%40example.test&Subject=sweep-last&Data=x");
    EXPECT_NE(0u, Answer(Send("New", last), "sent"));
    ASSERT_FALSE(s_postfix->WaitForMail("sweep-last").empty());
    s_postfix->QuietLog();
    for (const Outcome& out : outcomes) {
        SCOPED_TRACE(out.subject + " " + out.what);
        const int first = s_postfix->CountMail("answer " + out.subject);
        const int again = s_postfix->CountMail("again " + out.subject);
        EXPECT_LE(first, 1) << "sent twice";
        if (!out.byRoutine) {
            EXPECT_EQ(1, first);
            continue;
        }
        EXPECT_EQ(out.claimedSent ? 1 : 0, first) << (out.claimedSent ? "recorded, never sent" : "sent, never recorded");
        EXPECT_EQ(out.claimedSent ? 0 : 1, again);
        if (out.answeredSent) {
            EXPECT_EQ(1, first) << "said sent, never sent";
        }
        if (out.refused) {
            EXPECT_EQ(0, first) << "refused without saying that the mail went out";
        }
    }
}

TEST_F(MailSendCgiTest, TheRoutineRecordsAReplyWhoseRequestWasCutOffAsTheRequestAsked)
{
    // Killed with the mail out but not marked, with the mark on disk but
    // nothing recorded, and between the files of the recording: the user
    // never sends the request again. The routine leaves a mark alone while
    // its send may still be under way, and records the reply later, once,
    // with the status the request chose for the answered mail.
    std::vector<std::string> subjects;
    for (const char* point : {"send.transferred", "send.marked", "send.record@2"}) {
        const std::string subject = std::string("cgi-routine-") + point;
        SCOPED_TRACE(subject);
        subjects.push_back(subject);
        const Outgoing o = Prepare("Received", subject);
        ASSERT_NE(0u, o.did);
        EXPECT_EQ(-1, Send("Received", o.did, o.mid, o.dbid, "Send", "&Status=-2", point).exitCode);
        ASSERT_FALSE(s_postfix->WaitForMail(subject).empty()) << s_postfix->Log();

        const Result now = Routine(false);
        EXPECT_EQ(0, now.exitCode) << now.out << now.err;
        EXPECT_TRUE(DraftLeft(o.did));
        const Result later = Routine();
        EXPECT_EQ(0, later.exitCode) << later.out << later.err;
        const std::vector<Listed> listed = Listing(true, subject);
        ASSERT_EQ(1u, listed.size());
        EXPECT_TRUE(listed[0].whole);
        EXPECT_NE(std::string::npos, listed[0].data.find("answer " + subject)) << listed[0].data;
        EXPECT_FALSE(DraftLeft(o.did));
        InStore([&] {
            EXPECT_EQ(-2,
                      HMailApplication(aid_).GetReceivedMailData(o.mid, o.dbid, false)->GetProperty("Status").GetInt());
        });
        // Nothing is sent or recorded again, by the request or the routine.
        EXPECT_EQ(0u, Answer(Send("Received", o.did, o.mid, o.dbid), "sent"));
        EXPECT_EQ(0, Routine().exitCode);
        EXPECT_EQ(1u, Listing(true, subject).size());
    }
    s_postfix->QuietLog();
    for (const std::string& subject : subjects)
        EXPECT_EQ(1, s_postfix->CountMail(subject)) << subject;
}

TEST_F(MailSendCgiTest, TheRoutineRecordsAWaitingMailWhoseSendWasCutOffOnce)
{
    // A waiting reply and a waiting stored draft sent from the list of
    // waiting mails, killed once the server took them: before the mark,
    // after it, and between the files of the recording (once the mail has
    // left the waiting list). Nobody sends the request again. The routine
    // leaves each alone while its send may still be under way, then records
    // it once and whole, and sends nothing.
    std::vector<std::string> subjects;
    for (const char* type : {"Received", "Draft"})
        for (const char* point : {"send.transferred", "send.marked", "send.record@2", "send.record@3"}) {
            const std::string subject = std::string("cgi-routine-waiting-") + type + "-" + point;
            SCOPED_TRACE(subject);
            subjects.push_back(subject);
            const Outgoing o = Prepare(type, subject, true);
            ASSERT_NE(0u, o.mid);
            EXPECT_EQ(-1, Send(o, point).exitCode);
            ASSERT_FALSE(s_postfix->WaitForMail(subject).empty()) << s_postfix->Log();
            auto stillWaiting = [&] {
                bool waiting = false;
                InStore([&] {
                    HObject* holder = o.type == "Received"
                                          ? HMailApplication(aid_).GetReceivedMailData(o.mid, o.dbid, false)
                                          : HMailApplication(aid_).GetSentMailData(o.mid, o.dbid, false);
                    waiting = holder->GetProperty("Status").GetInt() == -5;
                });
                return waiting;
            };
            ASSERT_TRUE(stillWaiting());

            const Result now = Routine(false);
            EXPECT_EQ(0, now.exitCode) << now.out << now.err;
            EXPECT_TRUE(stillWaiting());
            const Result later = Routine();
            EXPECT_EQ(0, later.exitCode) << later.out << later.err;
            EXPECT_FALSE(stillWaiting());
            const std::vector<Listed> listed = Listing(true, subject);
            ASSERT_EQ(1u, listed.size());
            EXPECT_TRUE(listed[0].whole);
            EXPECT_NE(std::string::npos, listed[0].data.find("answer " + subject)) << listed[0].data;
            if (o.type == "Draft") {
                EXPECT_EQ(o.mid, listed[0].mid);
            } else {
                InStore([&] {
                    EXPECT_EQ(nullptr,
                              HMailApplication(aid_).GetReceivedMailData(o.mid, o.dbid, false)->GetObject("Draft"));
                });
            }
            // Nothing is sent or recorded again, by the request or the routine.
            const Result again = Send(o);
            EXPECT_NE(std::string::npos, again.out.find("more=[0]")) << again.out.substr(0, 400);
            EXPECT_EQ(0, Routine().exitCode);
            EXPECT_EQ(1u, Listing(true, subject).size());
        }
    s_postfix->QuietLog();
    for (const std::string& subject : subjects)
        EXPECT_EQ(1, s_postfix->CountMail(subject)) << subject;
}

TEST_F(MailSendCgiTest, ABusyFileBeforeTheTransferAnswers503WithNothingSent)
{
    const uint32_t did = Compose("New", "&To=sato%40example.test&Subject=cgi-busy-1&Data=x");
    const Result busy = Send("New", did, 0, 0, "Send", "", "send.committed:fail");
    EXPECT_TRUE(Refused(busy, 102)) << busy.out.substr(0, 400);
    EXPECT_NE(std::string::npos, busy.out.find("Status: 503 Service Unavailable\r\n")) << busy.out.substr(0, 400);
    EXPECT_NE(std::string::npos, busy.out.find("Retry-After: 5\r\n")) << busy.out.substr(0, 400);
    // The retry sends it, once; the lock trace shows each write lock the
    // request took as waited for and let go.
    const std::string trace = dir_ + "/locks.trace";
    const uint32_t mid = Answer(Post(Page("Send", "&Type=New&DID=" + std::to_string(did) + "&MID=0&DBID=0"),
                                     {{"LR_LOCK_TRACE", trace}}),
                                "sent");
    ASSERT_NE(0u, mid);
    const std::string locks = lrtest::ReadFile(trace);
    EXPECT_NE(std::string::npos, locks.find(" waited ")) << locks;
    EXPECT_NE(std::string::npos, locks.find(" held ")) << locks;
    const std::string file = s_postfix->WaitForMail("cgi-busy-1");
    ASSERT_FALSE(file.empty()) << s_postfix->Log();
    s_postfix->QuietLog();
    EXPECT_EQ(1, s_postfix->CountMail("cgi-busy-1"));
    picojson::object facts = sendtest::Facts(file);
    EXPECT_EQ(sendtest::Header(facts, "Message-ID"), SentMessageID(mid));
}

TEST_F(MailSendCgiTest, RepliesSentAtOnceFromSeveralSessionsAllGoOutOnceWhileOthersRead)
{
    // Eight sessions answer eight mails at the same moment while eight more
    // requests read: none of them is kept waiting until it fails busy.
    constexpr int kSenders = 8;
    struct Reply {
        Stored original;
        uint32_t did = 0;
        std::string cookie;
        std::string subject;
        Result sent;
        Result read;
    };
    std::vector<Reply> replies(kSenders);
    for (int i = 0; i < kSenders; ++i) {
        Reply& r = replies[i];
        r.subject = "cgi-parallel-" + std::to_string(i);
        r.original = Original(r.subject + "@example.test");
        ASSERT_NE(0u, r.original.mid);
        r.did = Compose("Received", "&To=kato%40example.test&Subject=Re%3A+" + r.subject + "&Data=answer",
                        r.original.mid, r.original.dbid);
    }
    // Each sender logs in with a session of its own.
    for (Reply& r : replies) {
        r.cookie = lrtest::SessionCookie(
            Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E", {{"HTTP_COOKIE", ""}}).out);
        ASSERT_FALSE(r.cookie.empty());
    }
    std::vector<std::thread> threads;
    for (Reply& r : replies) {
        threads.emplace_back([&r, this] {
            r.sent = Post(Page("Send", "&Type=Received&DID=" + std::to_string(r.did) + "&MID=" +
                                           std::to_string(r.original.mid) + "&DBID=" + std::to_string(r.original.dbid)),
                          {{"HTTP_COOKIE", r.cookie}});
        });
        threads.emplace_back([&r, this] { r.read = Post(Page("E", ""), {{"HTTP_COOKIE", r.cookie}}); });
    }
    for (std::thread& t : threads)
        t.join();
    for (Reply& r : replies) {
        SCOPED_TRACE(r.subject);
        EXPECT_EQ(std::string::npos, r.read.out.find("X-Korvel-Error")) << r.read.out.substr(0, 300);
        const uint32_t mid = Answer(r.sent, "sent");
        ASSERT_NE(0u, mid) << r.sent.out.substr(0, 400);
        const std::string file = s_postfix->WaitForMail(r.subject);
        ASSERT_FALSE(file.empty()) << s_postfix->Log();
        picojson::object facts = sendtest::Facts(file);
        EXPECT_EQ(sendtest::Header(facts, "Message-ID"), SentMessageID(mid));
    }
    s_postfix->QuietLog();
    for (const Reply& r : replies)
        EXPECT_EQ(1, s_postfix->CountMail(r.subject)) << r.subject;
}

TEST_F(MailSendCgiTest, AnObjectThePageHeldBeforeTheSendIsGoneAfterIt)
{
    const uint32_t did = Compose("New", "&To=sato%40example.test&Subject=cgi-send-4&Data=x");
    const Result r = Send("New", did, 0, 0, "SendHeld");
    // The page's reference fails the page: the answer is the error page
    // alone, nothing of what the page had written.
    EXPECT_EQ(std::string::npos, r.out.find("quot=[")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("X-Korvel-Error: 501\r\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("LRError")) << r.out;
    // The mail went out all the same, once.
    EXPECT_FALSE(s_postfix->WaitForMail("cgi-send-4").empty());
    EXPECT_EQ(0u, Answer(Send("New", did), "sent"));
    s_postfix->QuietLog();
    EXPECT_EQ(1, s_postfix->CountMail("cgi-send-4"));
}

TEST_F(MailSendCgiTest, WaitingMailsAreTakenTwentyAtATime)
{
    InStore([&] {
        const uint32_t mid = Receive("From: kato@example.test\r\nSubject: not waiting\r\n\r\nbody\r\n").mid;
        HMailCommand command(*system_);
        auto call = [&](size_t count, uint32_t id) {
            GetCGIArgs().RemoveAll();
            cgiargs::SetArgumentText(GetCGIArgs().AddNew("BS"), std::to_string(aid_).c_str());
            for (size_t i = 0; i < count; ++i)
                cgiargs::SetArgumentText(GetCGIArgs().AddNew("MID"), std::to_string(id).c_str());
            HArgs none;
            return command.CallMethod("SendEachMails", none).GetInt();
        };
        // A mail that is not waiting is passed over; more than 20 leave
        // the rest for another call.
        EXPECT_EQ(0, call(20, mid));
        EXPECT_EQ(1, call(21, mid));
        EXPECT_EQ(LrError::MailRecordNotFound, mailstoretest::Code([&] { call(1, 99999); }));
        GetCGIArgs().RemoveAll();
    });
}

TEST_F(MailSendCgiTest, AUserWhoManagesNoWorkspaceCannotAddAnAccount)
{
    uint32_t before = 0;
    InStore([&] {
        before = static_cast<uint32_t>(ToCollection(HMailApplication(aid_).GetMailAccounts(false))->GetCount());
    });
    const Result r = Post("page=AddAccount&ct=1&ID=" + std::to_string(aid_) +
                          "&MSID=1&Account=other&Password=pw&Address=other%40example.test&From=Other");
    EXPECT_TRUE(Refused(r, LrError::WorkspaceManageNotAllowed)) << r.out.substr(0, 300);
    EXPECT_EQ(std::string::npos, r.out.find("r=["));
    InStore([&] {
        EXPECT_EQ(before,
                  static_cast<uint32_t>(ToCollection(HMailApplication(aid_).GetMailAccounts(false))->GetCount()));
    });
}

}  // namespace

TEST_F(MailSendCgiTest, AFileBusyAfterThePageBeganAnswers503InsteadOfThePage)
{
    // Another process keeps the application's files for writing: the page
    // has written its first line when it comes to them.
    lrtest::WriteFile(dir_ + "/lr/page/Top.html", "first line\n'set $top = $Command.Mail.GetMailTop $BS\nquot=[$top.Quot]\n");
    for (const char* page : {"LRError.html", "PartsImportErrors.html"})
        fs::copy_file(std::string(LR_SOURCE_DIR) + "/pages/" + page, dir_ + "/lr/page/" + page);
    HString mailDir;
    HMailApplication(aid_).MakeMailDirName(mailDir);
    std::vector<sqlite3*> holders;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/lr/data/" + mailDir.GetText())) {
        if (entry.path().extension() != ".odbx")
            continue;
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(entry.path().c_str(), &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
        holders.push_back(db);
    }
    ASSERT_FALSE(holders.empty());
    for (const char* ct : {"", "&ct=json"}) {
        SCOPED_TRACE(ct);
        const Result busy = Post("page=Top&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_) + ct);
        EXPECT_TRUE(*ct == '\0' ? Refused(busy, 102) : busy.out.find("\"code\":102") != std::string::npos)
            << busy.out.substr(0, 600);
        EXPECT_NE(std::string::npos, busy.out.find("Status: 503 Service Unavailable\r\n")) << busy.out.substr(0, 600);
        EXPECT_NE(std::string::npos, busy.out.find("Retry-After: 5\r\n")) << busy.out.substr(0, 600);
        // Nothing of the page that was cut short, and the answer says that
        // nothing was changed.
        EXPECT_EQ(std::string::npos, busy.out.find("first line")) << busy.out.substr(0, 600);
        if (*ct == '\0') {
            EXPECT_NE(std::string::npos, busy.out.find("何も変更されていません")) << busy.out.substr(0, 600);
        }
    }
    for (sqlite3* db : holders)
        sqlite3_close(db);
    const Result free = Post("page=Top&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_));
    EXPECT_NE(std::string::npos, free.out.find("first line")) << free.out.substr(0, 600);
    EXPECT_FALSE(Refused(free, 102));
}

namespace {

// A form field's value as a browser sends it.
std::string FormValue(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (const unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A text as the page wrote it, its HTML escapes undone and its line ends
// as the form sends them back.
std::string Unescaped(const std::string& html)
{
    std::string out;
    for (size_t i = 0; i < html.size(); ++i) {
        bool replaced = false;
        for (const auto& [entity, c] : {std::pair<const char*, char>{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
                                         {"&quot;", '"'}, {"&#39;", '\''}}) {
            if (html.compare(i, std::strlen(entity), entity) == 0) {
                out += c;
                i += std::strlen(entity) - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced && html[i] != '\r')
            out += html[i];
    }
    return out;
}

class MailSendRoadsCgiTest : public MailSendCgiTest {
protected:
    void SetUp() override
    {
        MailSendCgiTest::SetUp();
        lrtest::WriteFile(dir_ + "/lr/page/Fields.html",
                          "'set $d = $Command.Mail.GetDraft $BS $DID\nTo=[$d.To]To\nCC=[$d.CC]CC\nBCC=[$d.BCC]BCC\n"
                          "Data=[$d.Data]Data\n");
    }
    // A received mail from kato to the team and sato, with suzuki in CC:
    // its text (UTF-8) holds every typed text and what follows, and one
    // real attachment.
    Stored Incoming(const std::string& messageId, const std::string& text, const std::string& attached)
    {
        Stored original;
        InStore([&] {
          const int code = mailstoretest::Code([&] {
            original = Receive(
                "From: kato@example.test\r\nTo: team@example.test, sato@example.test\r\n"
                "Cc: suzuki@example.test\r\nSubject: question " + messageId + "\r\nMessage-ID: <" + messageId +
                ">\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=\"outer-1\"\r\n\r\n--outer-1\r\n"
                "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                sendtest::Base64Lines(text) +
                "--outer-1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                sendtest::Base64Lines(attached) + "--outer-1--\r\n");
            SetMailHandle(GetLRSystem(), aid_, original.mid, original.dbid, "Received", false);
          });
          EXPECT_EQ(0, code);
        });
        return original;
    }
    // What the compose page shows of a new draft of that type and sends
    // back: the draft's fields as composed, with the user's text in front
    // of the body (the quote), or in its place. Answers the draft id.
    uint32_t ComposeAsThePage(const std::string& type, const Stored& source, const std::string& typed,
                              const std::string& subject, const std::string& to = "", bool keepQuote = true)
    {
        const Result init = Post(Page("Init", MailFields(type, source.mid, source.dbid)));
        const uint32_t did = Answer(init, "r");
        EXPECT_NE(0u, did) << init.out.substr(0, 600);
        // The fields as the page shows them.
        const Result shown = Post(Page("Fields", "&DID=" + std::to_string(did)));
        auto field = [&shown](const std::string& name) {
            const std::string open = "\n" + name + "=[", close = "]" + name + "\r\n";
            const size_t at = shown.out.find(open);
            const size_t end = at == std::string::npos ? at : shown.out.find(close, at);
            EXPECT_NE(end, std::string::npos) << name << shown.out.substr(0, 800);
            return end == std::string::npos ? std::string() : Unescaped(shown.out.substr(at + open.size(), end - at - open.size()));
        };
        std::string fields;
        for (const char* name : {"To", "CC", "BCC"})
            fields += std::string("&") + name + "=" + FormValue(name == std::string("To") && !to.empty() ? to : field(name));
        fields += "&Subject=" + FormValue(subject) + "&Data=" + FormValue(keepQuote ? typed + field("Data") : typed);
        Edit(type, did, fields, source.mid, source.dbid);
        return did;
    }
    // The delivered copies of the mail with that Message-ID, one per
    // recipient, by recipient.
    std::map<std::string, std::string> Delivered(const std::string& messageId, size_t expected)
    {
        std::map<std::string, std::string> copies;
        for (int i = 0; i < 300 && copies.size() < expected; ++i) {
            copies.clear();
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(fs::path(s_postfix->Dir()) / "mail" / "box" / "new", ec)) {
                const std::string raw = sendtest::ReadAll(entry.path().string());
                if (raw.find("Message-ID: " + messageId + "\n") == std::string::npos)
                    continue;
                picojson::object facts = sendtest::Parts(entry.path().string());
                for (const auto& to : facts["envelope"].get<picojson::array>())
                    copies[to.get<std::string>()] = entry.path().string();
            }
            if (copies.size() < expected)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return copies;
    }
};

// Every text a user types arrives as typed on the roads a user takes from
// a received mail (a reply, a reply to all, a forward with the mail's
// attachment), in parts Python's email module and iconv read alike, to the
// recipients the road names.
TEST_F(MailSendRoadsCgiTest, EveryTypedTextArrivesAsWrittenOnTheReplyReplyAllAndForwardRoads)
{
    const std::string attached = "%PDF-1.4 report bytes \x01\x02\xff";
    struct Road {
        const char* name;
        const char* type;
        bool replyToSenderOnly;
        bool jisOnly;  // the user types only what ISO-2022-JP carries, and drops the quote
        std::vector<std::string> recipients;
    };
    const Road roads[] = {
        {"reply", "Received", true, true, {"kato@example.test"}},
        {"reply", "Received", true, false, {"kato@example.test"}},
        {"reply-all", "Received", false, false, {"kato@example.test", "sato@example.test", "suzuki@example.test"}},
        {"forward", "Forward", false, false, {"kato@example.test"}},
    };
    int n = 0;
    for (const Road& road : roads) {
        const std::string tag = std::string(road.name) + "-road-" + std::to_string(++n);
        SCOPED_TRACE(tag);
        const Stored original = Incoming(tag + "@example.test", sendtest::TypedBody(false), attached);
        InStore([&] {
            HMailApplication(aid_).GetMailTop(true)->SetPropertyInt("ReplyTo", road.replyToSenderOnly ? 1 : 0);
        });
        const bool forward = std::string(road.type) == "Forward";
        // A forward carries the received texts in its quote alone.
        const std::string typed = forward ? "転送します。\n" : sendtest::TypedBody(road.jisOnly);
        const uint32_t did = ComposeAsThePage(road.type, original, typed, "件名 " + tag,
                                              forward ? "kato@example.test" : "", !road.jisOnly);
        const Result sent = Send(road.type, did, original.mid, original.dbid);
        const uint32_t mid = Answer(sent, "sent");
        ASSERT_NE(0u, mid) << sent.out.substr(0, 800);
        const std::string messageId = SentMessageID(mid);
        const std::map<std::string, std::string> copies = Delivered(messageId, road.recipients.size());
        std::vector<std::string> got;
        for (const auto& [to, file] : copies)
            got.push_back(to);
        EXPECT_EQ(got, road.recipients) << s_postfix->Log().substr(0, 3000);
        ASSERT_FALSE(copies.empty());
        const picojson::array parts = sendtest::CheckedParts(copies.begin()->second);
        ASSERT_FALSE(parts.empty());
        picojson::object text = parts[0].get<picojson::object>();
        EXPECT_EQ(text["charset"].get<std::string>(), road.jisOnly ? "iso-2022-jp" : "utf-8");
        sendtest::ExpectTypedTexts(text, road.jisOnly, tag);
        if (forward) {
            ASSERT_EQ(parts.size(), 2u) << picojson::value(parts).serialize().substr(0, 2000);
            picojson::object file = parts[1].get<picojson::object>();
            EXPECT_EQ(file["name"].get<std::string>(), "report.pdf");
            EXPECT_EQ(file["sha256"].get<std::string>(), Sha256Hex(attached));
        } else {
            EXPECT_EQ(parts.size(), 1u) << picojson::value(parts).serialize().substr(0, 2000);
        }
    }
}

// A received text that forges a boundary of ours with the headers of an
// "invoice.exe" part stays text when the mail is forwarded through the
// compose page: the recipient gets exactly the parts the user sent.
TEST_F(MailSendRoadsCgiTest, AForwardedTextThatForgesPartsArrivesWithOnlyThePartsTheUserSent)
{
    const std::string forged[] = {
        std::string("--") + CSendSmtpMail::kMixedBoundary,
        "Content-Type: application/octet-stream; name=\"invoice.exe\"",
        "Content-Disposition: attachment; filename=\"invoice.exe\"",
        "Content-Transfer-Encoding: base64",
        "",
        "TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAAA",
        std::string("--") + CSendSmtpMail::kMixedBoundary + "--",
    };
    std::string text = "請求書を添付します。\n";
    for (const std::string& line : forged)
        text += line + "\n";
    const std::string attached = "real report";
    const Stored original = Incoming("forged-forward@example.test", text, attached);
    const uint32_t did =
        ComposeAsThePage("Forward", original, "ご確認ください。\n", "Fwd forged", "kato@example.test");
    const uint32_t mid = Answer(Send("Forward", did, original.mid, original.dbid), "sent");
    ASSERT_NE(0u, mid);
    const std::map<std::string, std::string> copies = Delivered(SentMessageID(mid), 1);
    ASSERT_EQ(copies.size(), 1u) << s_postfix->Log().substr(0, 2000);
    const picojson::array parts = sendtest::CheckedParts(copies.begin()->second);
    ASSERT_EQ(parts.size(), 2u) << picojson::value(parts).serialize().substr(0, 2000);
    picojson::object body = parts[0].get<picojson::object>();
    EXPECT_EQ(body["type"].get<std::string>(), "text/plain");
    const std::string got = body["text"].get<std::string>();
    EXPECT_EQ(got.rfind("ご確認ください。\n", 0), 0u) << got;
    EXPECT_EQ(got.find("invoice.exe\"\nContent-Disposition"), got.rfind("invoice.exe\"\nContent-Disposition"));
    std::string lines = "請求書を添付します。";
    for (const std::string& line : forged)
        lines += "\n" + line;
    EXPECT_NE(got.find(lines), std::string::npos) << got;
    picojson::object file = parts[1].get<picojson::object>();
    EXPECT_EQ(file["name"].get<std::string>(), "report.pdf");
    EXPECT_EQ(file["sha256"].get<std::string>(), Sha256Hex(attached));
}

// What the send page answers when the mail cannot go: a mistyped address
// is named and nothing goes out; a group's members are the recipients and
// the group's name is none; an address the server refuses is named with
// the server's answer and the mail goes to none of its recipients; a
// certificate the program does not trust is named with its reason.
TEST_F(MailSendRoadsCgiTest, TheSendPageNamesWhatRefusedTheMail)
{
    for (const char* page : {"LRError.html", "PartsImportErrors.html"})
        fs::copy_file(std::string(LR_SOURCE_DIR) + "/pages/" + page, dir_ + "/lr/page/" + page);
    struct Case {
        const char* to;
        const char* cc;
        std::map<std::string, std::string> env;
        int code;
        const char* shown;  // on the error page
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {"sato@example.test, satou@", "", {}, LrError::ToRefused, "正しくないアドレス: satou@", {}},
        {"sato@example.test", "山田", {}, LrError::CcRefused, "正しくないアドレス: 山田", {}},
        {"team: sato@example.test, kato@example.test;", "others:;", {}, 0, "", {"kato@example.test", "sato@example.test"}},
        {"sato@example.test", "refused@example.test", {}, MailNetError::SendRecipientRefused,
         "(RCPT TO:&lt;refused@example.test&gt;)", {}},
        {"sato@example.test", "", {{"SSL_CERT_FILE", "/nonexistent"}}, MailNetError::SendConnectFailed,
         "証明書を検証できません (127.0.0.1: ", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string subject = "refusal-" + std::to_string(++n);
        SCOPED_TRACE(subject);
        const uint32_t did = Compose("New", "&To=" + FormValue(c.to) + "&CC=" + FormValue(c.cc) +
                                                "&Subject=" + subject + "&Data=" + subject);
        const Result r = Post(Page("Send", "&Type=New&DID=" + std::to_string(did) + "&MID=0&DBID=0"), c.env);
        if (c.code == 0) {
            const uint32_t mid = Answer(r, "sent");
            ASSERT_NE(0u, mid) << r.out.substr(0, 800);
            const std::map<std::string, std::string> copies = Delivered(SentMessageID(mid), c.delivered.size());
            std::vector<std::string> got;
            for (const auto& [to, file] : copies)
                got.push_back(to);
            EXPECT_EQ(got, c.delivered);
            picojson::object facts = sendtest::Facts(copies.begin()->second);
            EXPECT_EQ(sendtest::Header(facts, "To"), "team: sato@example.test,\n kato@example.test;");
            EXPECT_EQ(s_postfix->QuietLog().find("to=<team"), std::string::npos);
            continue;
        }
        EXPECT_TRUE(Refused(r, c.code)) << r.out.substr(0, 800);
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out.substr(0, 3000);
        EXPECT_TRUE(DraftLeft(did));
        s_postfix->QuietLog();
        EXPECT_EQ(0, s_postfix->CountMail("Subject: " + subject)) << subject;
    }
}

}  // namespace
