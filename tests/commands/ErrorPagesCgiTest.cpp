// Pages asked for a record that is not there, through the real program as a
// web server runs it: a record id that exists nowhere, the id of a record
// of another application, an application or a record of another workspace.
// Each answers the record's own error: a 404 or 403 page in Japanese, one
// page only, that names no folder of the server and offers the way back;
// never an empty record with live buttons, never a bare 200.
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerEditing.h"
#include "forms/FormApplication.h"
#include "forms/FormClasses.h"
#include "app/LRDataAccess.h"
#include "app/TemplateDatabase.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "objdb/HCollection.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/commands/load/CgiRequest.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

constexpr uint32_t kNowhere = 987654;

class ErrorPagesCgiTest : public mailstoretest::MailAppTest {
protected:
    ErrorPagesCgiTest() : mailstoretest::MailAppTest("lr-missingcgi", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        lrtest::MakeUserDatabase(dir_, [](HDatabase& db) { cmdtest::AddUserRecord(db, "ann", "pw"); });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        // A mail of the team's application; a second application of the
        // same workspace holds none.
        mid_ = mailstoretest::AddReceivedMailRecord(aid_, 1766880000, "question");
        dbid_ = HMailApplication(aid_).GetMail(mid_, false)->GetProperty("DBID").GetDWord();
        aid2_ = NewApplication("営業");
        HCustomerInput company;
        company.name = "Acme";
        HObject* card = AddCompany(wid_, company);
        card_ = card->GetOID();
        cardDb_ = card->GetProperty("DBID").GetDWord();
        // The workspace's templates and bulk mail are in use.
        CreateTemplateDatabase(Workspace());
        CreatePostDatabases(Workspace());
        GetChildObject(Workspace(), "Post", kInterfaceTarget, "Object")->SetPropertyInt("Disable", 0);
        // A second workspace the user works in too, with its own
        // application and address book, and a third one closed to them.
        wid2_ = AddWorkSpace("Other");
        CreateCustomerDatabases(GetWorkSpace(wid2_));
        other_ = CreateMailSystem(GetWorkSpace(wid2_), "Other", 1, "");
        RegisterFormClasses();
        form_ = CreateFormApplication(Workspace(), "Visits", "icon.png", "image.png", "item.png");
        otherForm_ = CreateFormApplication(GetWorkSpace(wid2_), "Calls", "icon.png", "image.png", "item.png");
        closed_ = AddWorkSpace("Closed");
        HObject* servers = GetMailServerList();
        HObject* server = CreateStoredObject("Object", servers);
        ToCollection(servers)->Add(static_cast<HPersist*>(server->GetInterface(kInterfacePersist)));
        SetMailServerRecord(server, "Local", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "127.0.0.1",
                            0, 110, false, false, 0);
        msid_ = server->GetOID();
        GetWorkSpace(closed_)->SetPropertyInt("Access", 1);
        CommitAndReopen();
        system_->Close();

        fs::create_directories(dir_ + "/lr/page");
        for (const auto& page : fs::directory_iterator(std::string(LR_SOURCE_DIR) + "/pages"))
            if (page.path().extension() == ".html")
                fs::copy_file(page.path(), dir_ + "/lr/page/" + page.path().filename().string(),
                              fs::copy_options::overwrite_existing);
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        cookie_ = lrtest::SessionCookie(
            loadtest::CgiRequest(dir_ + "/", "POST", "_System=Login&_Login=1&_Account=ann&Password=pw&page=E", "",
                                 kElsewhere)
                .out);
        ASSERT_FALSE(cookie_.empty());
    }

    uint32_t AddWorkSpace(const char* name)
    {
        HObject* list = GetWorkSpaceList();
        HObject* space = CreateStoredObject("Object", list);
        ToCollection(list)->Add(static_cast<HPersist*>(space->GetInterface(kInterfacePersist)));
        space->SetPropertyCString("Name", name);
        return space->GetOID();
    }

    // From another machine than the server: a user, never the administrator
    // (who may see the server's folders).
    inline static const std::map<std::string, std::string> kElsewhere = {{"REMOTE_ADDR", "192.0.2.7"}};
    Result Get(const std::string& query)
    {
        return loadtest::CgiRequest(dir_ + "/", "GET", query, cookie_, kElsewhere);
    }

    // The refusal or the missing record as the error page answers it.
    void ExpectErrorPage(const Result& r, const std::set<int>& statuses, const std::string& what)
    {
        static const std::regex status("Status: ([0-9]{3})");
        std::smatch m;
        const std::string head = r.out.substr(0, r.out.find("\r\n\r\n"));
        ASSERT_TRUE(std::regex_search(head, m, status)) << what << "\n" << r.out.substr(0, 1500);
        EXPECT_TRUE(statuses.count(std::stoi(m[1].str())) == 1) << what << "\n" << r.out.substr(0, 1500);
        // One page: the error page alone, not after a half-written record.
        size_t pages = 0;
        for (size_t at = r.out.find("<html"); at != std::string::npos; at = r.out.find("<html", at + 1))
            ++pages;
        EXPECT_EQ(1u, pages) << what << "\n" << r.out.substr(0, 3000);
        EXPECT_EQ(std::string::npos, r.out.find("<hr>")) << what << "\n" << r.out.substr(0, 3000);
        EXPECT_NE(std::string::npos, r.out.find("<html lang=\"ja\"")) << what << "\n" << r.out.substr(0, 1500);
        EXPECT_EQ(std::string::npos, r.out.find(dir_)) << what << "\n" << r.out.substr(0, 3000);
        EXPECT_NE(std::string::npos, r.out.find("href=\"lr.exe")) << what << "\n" << r.out.substr(0, 3000);
        // No button of the record the page would have shown.
        EXPECT_EQ(std::string::npos, r.out.find("<button")) << what << "\n" << r.out.substr(0, 3000);
    }

    Result Post(const std::string& body)
    {
        return loadtest::CgiRequest(dir_ + "/", "POST", body, cookie_, kElsewhere);
    }
    static std::string Ticket(const std::string& page)
    {
        static const std::regex ticket("name=\"CSRFTicket\" value=\"([0-9a-f]+)\"");
        std::smatch m;
        return std::regex_search(page, m, ticket) ? m[1].str() : "";
    }

    std::string W(uint32_t wid) const { return "&WID=" + std::to_string(wid); }
    static std::string Id(const char* name, uint32_t id) { return std::string("&") + name + "=" + std::to_string(id); }

    std::string cookie_;
    uint32_t cardDb_ = 0, msid_ = 0;
    uint32_t mid_ = 0, dbid_ = 0, aid2_ = 0, card_ = 0, wid2_ = 0, other_ = 0, closed_ = 0, form_ = 0, otherForm_ = 0;
};

TEST_F(ErrorPagesCgiTest, EveryPageOfARecordAnswersItsMissingOrForeignIdWithItsErrorPage)
{
    struct Case {
        std::string page;
        std::string missing;       // an id that exists nowhere
        std::string otherApp;      // a record of this workspace's other application ("" when none)
        std::string otherSpace;    // an application or a record of another workspace
    };
    const std::string mail = Id("MID", mid_) + Id("DBID", dbid_) + "&Type=Received";
    const std::string own = W(wid_) + Id("BS", aid_);
    const std::string foreign = W(wid_) + Id("BS", other_);
    const std::string admin = W(wid_) + Id("ID", aid_) + Id("BS", aid_);
    const std::string adminForeign = W(wid_) + Id("ID", other_) + Id("BS", other_);
    const std::vector<Case> cases = {
        // The pages of one mail.
        {"MailView", own + Id("MID", kNowhere) + Id("DBID", dbid_), W(wid_) + Id("BS", aid2_) + mail, foreign + mail},
        {"MailDownload", own + Id("MID", kNowhere) + Id("DBID", dbid_) + "&Part=1",
         W(wid_) + Id("BS", aid2_) + mail + "&Part=1", foreign + mail + "&Part=1"},
        // The pages of one application.
        {"MailIndex", W(wid_) + Id("BS", kNowhere), "", foreign},
        {"MailDrafts", W(wid_) + Id("BS", kNowhere), "", foreign},
        {"MailErrorMails", W(wid_) + Id("BS", kNowhere), "", foreign},
        {"MailReportQueries", W(wid_) + Id("BS", kNowhere), "", foreign},
        {"MailSearch", W(wid_) + Id("BS", kNowhere), "", foreign},
        {"MailSearchExport", W(wid_) + Id("BS", kNowhere), "", foreign},
        {"MailSend", W(wid_) + Id("BS", kNowhere), "", foreign},
        {"PersonalMailExport", W(wid_) + Id("BS", kNowhere), "", foreign},
        // The settings of one application.
        {"AdminMail", W(wid_) + Id("ID", kNowhere) + Id("BS", kNowhere), "", adminForeign},
        {"AdminMailCommon", W(wid_) + Id("ID", kNowhere) + Id("BS", kNowhere), "", adminForeign},
        {"AdminMailFolders", W(wid_) + Id("ID", kNowhere) + Id("BS", kNowhere), "", adminForeign},
        {"AdminMailRules", W(wid_) + Id("ID", kNowhere) + Id("BS", kNowhere), "", adminForeign},
        {"AdminMailView", W(wid_) + Id("ID", kNowhere) + Id("BS", kNowhere), "", adminForeign},
        {"AdminMailAccount", admin + Id("ACID", kNowhere), "", adminForeign + Id("ACID", kNowhere)},
        {"AdminMailFrom", W(wid_) + Id("ID", kNowhere) + Id("BS", kNowhere), "", adminForeign},
        {"AdminMailNotice", W(wid_) + Id("ID", kNowhere) + Id("BS", kNowhere), "", adminForeign},
        {"AdminMailRuleChange", W(wid_) + Id("ID", kNowhere) + Id("BS", kNowhere), "", adminForeign},
        // One folder of an application.
        {"ManageMailFolderModify", admin + Id("FID", kNowhere), "", adminForeign + Id("FID", 1)},
        {"ManageMailFolderDelete", admin + Id("FID", kNowhere), "", adminForeign + Id("FID", 1)},
        {"ManageMailFolderOrder", admin + Id("FID", kNowhere), "", adminForeign + Id("FID", 1)},
        // One customer.
        {"CustomerView", W(wid_) + Id("CID", kNowhere), "", W(wid2_) + Id("CID", card_)},
        {"CustomerEdit", W(wid_) + Id("CID", kNowhere), "", W(wid2_) + Id("CID", card_)},
        {"CustomerDownload", W(wid_) + Id("CID", kNowhere) + "&id=1&ct=1", "",
         W(wid2_) + Id("CID", card_) + "&id=1&ct=1"},
        // One form and its documents.
        {"FormIndex", W(wid_) + Id("BS", kNowhere), "", W(wid_) + Id("BS", otherForm_)},
        {"FormSearch", W(wid_) + Id("BS", kNowhere), "", W(wid_) + Id("BS", otherForm_)},
        {"FormExport", W(wid_) + Id("BS", kNowhere), "", W(wid_) + Id("BS", otherForm_)},
        {"FormImport", W(wid_) + Id("BS", kNowhere), "", W(wid_) + Id("BS", otherForm_)},
        {"ManageForm", W(wid_) + Id("ID", kNowhere) + Id("BS", kNowhere), "",
         W(wid_) + Id("ID", otherForm_) + Id("BS", otherForm_)},
        {"FormView", W(wid_) + Id("BS", form_) + Id("RID", kNowhere) + Id("DBID", 1), "",
         W(wid_) + Id("BS", otherForm_) + Id("RID", 1) + Id("DBID", 1)},
        {"FormEdit", W(wid_) + Id("BS", form_) + Id("RID", kNowhere) + Id("DBID", 1), "",
         W(wid_) + Id("BS", otherForm_) + Id("RID", 1) + Id("DBID", 1)},
        {"FormDownload", W(wid_) + Id("BS", form_) + Id("RID", kNowhere) + Id("DBID", 1) + "&id=1&ct=1", "",
         W(wid_) + Id("BS", otherForm_) + Id("RID", 1) + Id("DBID", 1) + "&id=1&ct=1"},
        // One template or category of the workspace's templates.
        {"TemplateView", W(wid_) + Id("TID", kNowhere), "", W(closed_) + Id("TID", 1)},
        {"TemplateEdit", W(wid_) + Id("TID", kNowhere), "", W(closed_) + Id("TID", 1)},
        {"TemplateDownload", W(wid_) + Id("TID", kNowhere) + "&id=1&ct=1", "", W(closed_) + Id("TID", 1) + "&id=1&ct=1"},
        {"ManageTemplateCategoryModify", W(wid_) + Id("CTID", kNowhere), "", W(closed_) + Id("CTID", 1)},
        {"ManageTemplateCategoryDelete", W(wid_) + Id("CTID", kNowhere), "", W(closed_) + Id("CTID", 1)},
        // One bulk mail or its draft.
        {"PostConfirm", W(wid_) + Id("PCID", kNowhere), "", W(closed_) + Id("PCID", 1)},
        {"PostDraft", W(wid_) + Id("PDID", kNowhere), "", W(closed_) + Id("PDID", 1)},
        // The pages of one workspace.
        {"CustomerIndex", W(kNowhere), "", W(closed_)},
        {"CustomerSearch", W(kNowhere), "", W(closed_)},
        {"TemplateIndex", W(kNowhere), "", W(closed_)},
        {"PostIndex", W(kNowhere), "", W(closed_)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ExpectErrorPage(Get("page=" + c.page + c.missing), {404}, c.page + " missing");
        if (!c.otherApp.empty())
            ExpectErrorPage(Get("page=" + c.page + c.otherApp), {404}, c.page + " of another application");
        ExpectErrorPage(Get("page=" + c.page + c.otherSpace), {403, 404}, c.page + " of another workspace");
    }
    // Without a page the workspace alone chooses one.
    ExpectErrorPage(Get(W(kNowhere).substr(1)), {404}, "no page, a missing workspace");
    ExpectErrorPage(Get(W(closed_).substr(1)), {403}, "no page, a closed workspace");

    // A reply to a mail is asked for by a form.
    const std::string ticket = Ticket(Get("page=MailIndex" + own).out);
    ASSERT_FALSE(ticket.empty());
    const std::string reply = "page=MailSend&CSRFTicket=" + ticket;
    ExpectErrorPage(Post(reply + own + Id("MID", kNowhere) + Id("DBID", dbid_) + "&Type=Received"), {404},
                    "reply to a missing mail");
    ExpectErrorPage(Post(reply + W(wid_) + Id("BS", aid2_) + mail), {404}, "reply to another application's mail");
    ExpectErrorPage(Post(reply + foreign + mail), {403}, "reply in another workspace's application");

    // Where the record is, it is shown.
    const std::vector<std::pair<std::string, std::string>> present = {
        {"MailView" + own + mail, "question"},
        {"AdminMail" + admin, "サポート"},
        {"ManageMailFolderModify" + admin + Id("FID", 0), "[未分類]"},
        {"CustomerView" + W(wid_) + Id("CID", card_) + Id("DBID", cardDb_), "Acme"},
        {"ManageForm" + W(wid_) + Id("ID", form_), "Visits"},
        {"FormEdit" + W(wid_) + Id("BS", form_), "Visits"},
    };
    for (const auto& [query, shown] : present) {
        const Result r = Get("page=" + query);
        EXPECT_NE(std::string::npos, r.out.find(shown)) << query << "\n" << r.out.substr(0, 2000);
        EXPECT_EQ(std::string::npos, r.out.find("X-Korvel-Error")) << query << "\n" << r.out.substr(0, 2000);
    }
}

TEST_F(ErrorPagesCgiTest, ADatabaseIsNamedInsideTheInstallationAndAMissingFileIsNotAnUpload)
{
    const std::string own = W(wid_) + Id("BS", aid_);
    const std::string missing =
        "page=AdminMailAccount" + W(wid_) + Id("ID", aid_) + Id("BS", aid_) + Id("ACID", kNowhere);
    const Result user = Get(missing);
    const std::string data = "mail" + std::to_string(aid_) + "/";
    EXPECT_NE(std::string::npos, user.out.find("データベース: " + data)) << user.out;
    EXPECT_EQ(std::string::npos, user.out.find(dir_)) << user.out;
    // The administrator (here: on the server itself, no password set) is
    // shown where the file lies.
    const Result admin = loadtest::CgiRequest(dir_ + "/", "GET", missing, "");
    EXPECT_NE(std::string::npos, admin.out.find("データベース: " + dir_ + "/lr/data/" + data)) << admin.out;

    // A part of a mail that is not there is a missing file, not an upload.
    const Result part = Get("page=MailDownload&ct=1" + own + Id("MID", mid_) + Id("DBID", dbid_) + "&Path=9");
    ExpectErrorPage(part, {404}, "missing part");
    EXPECT_NE(std::string::npos, part.out.find("X-Korvel-Error: 10302")) << part.out;
    EXPECT_NE(std::string::npos, part.out.find("ファイルが見つかりません。")) << part.out;
    EXPECT_EQ(std::string::npos, part.out.find("ファイルを受け取れませんでした")) << part.out;
}

TEST_F(ErrorPagesCgiTest, AWrongPageNameIsA404PageThatEchoesOnlyTheStartOfTheName)
{
    const std::string longName(300, 'x');
    for (const std::string& name :
         std::vector<std::string>{"NoSuchPage", "Mail%3Cscript%3Ealert(1)%3C/script%3E", longName}) {
        const Result r = Get("page=" + name + W(wid_));
        ExpectErrorPage(r, {404}, name);
        EXPECT_EQ(std::string::npos, r.out.find("Template File not found")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("<script>")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find(std::string(100, 'x'))) << r.out;
    }
    EXPECT_NE(std::string::npos, Get("page=NoSuchPage").out.find("NoSuchPage"));
}

TEST_F(ErrorPagesCgiTest, TheApplicationSettingsPageTellsWhatEachActionDidAndListsWhatIsStored)
{
    const std::string page = "page=AdminMail" + W(wid_) + Id("ID", aid_) + Id("BS", aid_);
    const Result first = Get(page);
    // A new application receives only when asked to, and the page says so
    // beside the interval.
    EXPECT_NE(std::string::npos, first.out.find("id=\"receive-interval\" min=\"0\" max=\"1440\" value=\"0\""))
        << first.out;
    EXPECT_NE(std::string::npos, first.out.find("自動受信はオフです")) << first.out;
    const std::string form = page + "&rw=lr&CSRFTicket=" + Ticket(first.out);

    struct Case {
        const char* what;
        std::string body;
        const char* told;     // the outcome the page tells
        const char* shown;    // what the page then shows as stored ("" for nothing)
    };
    const std::string account = "&act=addaccount&Account=desk&Password=pw&Address=desk@example.test" +
                                Id("MSID", msid_);
    const std::vector<Case> cases = {
        {"signature", "&act=addsignature&Name=Team+sign&Data=--+the+team", "署名を追加しました。", "Team sign"},
        {"status", "&act=addstatus&Color=0&Name=On+hold", "状態を追加しました。", "On hold"},
        {"interval", "&act=autoreceive&Receive=5", "受信の間隔を保存しました。", "value=\"5\""},
        {"account", account + "&NoCheck=1", "受信アカウントを追加しました。", "desk@example.test"},
        // The same account again is refused beside its form, what was typed
        // kept, nothing stored and nothing told as stored.
        {"same account", account, "このアカウントはすでに同じ受信サーバーに登録されています。",
         "id=\"acc-account\" value=\"desk\""},
        {"blank name", "&act=rename&Icon=1&Name=", "必要な項目が入力されていません。", "サポート"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = Post(form + c.body);
        EXPECT_EQ(std::string::npos, r.out.find("X-Korvel-Error")) << r.out.substr(0, 3000);
        EXPECT_NE(std::string::npos, r.out.find(c.told)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.shown)) << r.out;
        // Never the one sentence for whatever happened.
        EXPECT_EQ(std::string::npos, r.out.find("role=\"status\">保存しました。</p>")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find(dir_)) << r.out;
    }
    // What the page lists is what is stored: one account, the signature.
    const Result last = Get(page);
    size_t accounts = 0;
    for (size_t at = last.out.find("<td>desk</td>"); at != std::string::npos; at = last.out.find("<td>desk</td>", at + 1))
        ++accounts;
    EXPECT_EQ(1u, accounts) << last.out;
    EXPECT_NE(std::string::npos, last.out.find("<li>Team sign")) << last.out;
    EXPECT_EQ(std::string::npos, last.out.find("自動受信はオフです")) << last.out;
}

TEST_F(ErrorPagesCgiTest, ALockedAddressIsToldItIsLockedAndUntilWhenWhateverThePassword)
{
    // The administrator has a password here, so that its log-in is one too.
    lrtest::WriteFile(dir_ + "/lr/data/admin",
                      "object admin : Admin\n _md5=" + cmdtest::Md5Hex("secret") + "\nend\n");
    struct Case {
        const char* what;
        std::string wrong;
        std::string right;
        const char* address;
    };
    const std::vector<Case> cases = {
        {"user", "_System=Login&_Login=1&_Account=ann&Password=bad&page=E",
         "_System=Login&_Login=1&_Account=ann&Password=pw&page=E", "198.51.100.1"},
        {"administrator", "_System=Admin&Password=bad&page=E", "_System=Admin&Password=secret&page=E",
         "198.51.100.2"},
    };
    static const std::regex until("ログインを ([0-9]{2}:[0-9]{2}) まで停止しています");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::string> from = {{"REMOTE_ADDR", c.address}};
        // A wrong password before the lock is only a wrong password.
        const Result first = loadtest::CgiRequest(dir_ + "/", "POST", c.wrong, "", from);
        EXPECT_EQ(std::string::npos, first.out.find("停止しています")) << first.out;
        for (int n = 1; n < 5; ++n)
            loadtest::CgiRequest(dir_ + "/", "POST", c.wrong, "", from);
        for (const std::string& body : {c.wrong, c.right}) {
            const Result r = loadtest::CgiRequest(dir_ + "/", "POST", body, "", from);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, until)) << r.out;
            // Fifteen minutes from now, in local time.
            const std::time_t end = std::time(nullptr) + 15 * 60;
            std::tm local{};
            localtime_r(&end, &local);
            char expected[8];
            std::snprintf(expected, sizeof expected, "%02d:%02d", local.tm_hour, local.tm_min);
            const std::time_t before = end - 60;
            std::tm earlier{};
            localtime_r(&before, &earlier);
            char justBefore[8];
            std::snprintf(justBefore, sizeof justBefore, "%02d:%02d", earlier.tm_hour, earlier.tm_min);
            EXPECT_TRUE(m[1].str() == expected || m[1].str() == justBefore) << m[1].str() << " " << expected;
            // Nothing says whether the password was right.
            EXPECT_EQ(std::string::npos, r.out.find("パスワードが正しくありません")) << r.out;
            EXPECT_EQ(std::string::npos, r.out.find("アカウントとパスワードを確認")) << r.out;
        }
    }
}

}  // namespace
