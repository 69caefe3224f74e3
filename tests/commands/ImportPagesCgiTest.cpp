// The imports run from the pages, through the real program one process per
// request as a web server runs it, disturbed at the system calls that make
// data durable (tests/SyscallFaults.c): killed, a sync or write failing, the
// disk filling up. A step of an import is stored whole or not at all (its
// rows with every index and the mark of where it ended), a page that
// answers a step as done stored it, and the user who goes on as the page
// lets him (the next step after an answer, the same step again after none
// or an error) ends with every row stored once.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "forms/FormApplication.h"
#include "forms/FormClasses.h"
#include "forms/FormDatabase.h"
#include "forms/FormSupport.h"
#include "maillogic/PostDatabase.h"
#include "addressbook/CustomerEditing.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "tests/SyscallSweep.h"
#include "tests/addressbook/StoredPersons.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// Where the user stands in an import: the hidden fields the page carries.
struct Step {
    std::string current = "0";
    std::string line = "0";
    std::string stored = "0";
};
enum class Answer { kMore, kDone, kFailed };

class ImportPagesCgiTest : public mailstoretest::MailAppTest {
protected:
    ImportPagesCgiTest() : mailstoretest::MailAppTest("lr-importcgi", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        RegisterFormClasses();
        lrtest::MakeUserDatabase(dir_, [](HDatabase& db) { cmdtest::AddUserRecord(db, "ann", "pw"); });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        Workspace()->SetPropertyInt("AccessManage", 1);
        CreatePostDatabases(Workspace());
        CommitAndReopen();
        system_->Close();
        lrtest::InstallShippedPages(dir_);
        // Mails from some of the persons to come, each of whom the mail
        // application knows as a temporary customer until her card comes.
        fs::create_directories(dir_ + "/lr/import/mr");
        for (int n : Senders())
            lrtest::WriteFile(dir_ + "/lr/import/mr/r" + std::to_string(n) + ".eml",
                              "From: " + abtest::PersonMail(n) + "\r\nTo: team@example.jp\r\nSubject: r" +
                                  std::to_string(n) + "\r\nMessage-ID: <r" + std::to_string(n) +
                                  "@example.jp>\r\n\r\nbody\r\n");
        const Result imported = lrtest::RunProgram(lrtest::BuiltProgram(), {"-x", "Mail", "-id", std::to_string(aid_)},
                                                   {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}});
        ASSERT_EQ(0, imported.exitCode) << imported.out << imported.err;
        const Result landing = Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E");
        cookie_ = lrtest::SessionCookie(landing.out);
        ASSERT_FALSE(cookie_.empty()) << landing.out;
    }

    // The persons who wrote before the import: in its first and in its
    // second step.
    static std::vector<int> Senders() { return {3, 7, 45, 52, 61, 79}; }
    std::map<std::string, std::string> Env(const char* method, const std::string& query, const std::string& fault,
                                           const std::string& trace)
    {
        std::map<std::string, std::string> env = {
            {"REQUEST_METHOD", method},   {"QUERY_STRING", query},        {"SERVER_NAME", "127.0.0.1"},
            {"SERVER_PORT", "18999"},     {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "192.0.2.7"},
            {"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}, {"TZ", "Asia/Tokyo"},
            // Steps of a few rows, data files that fill within a step.
            {"LR_FAULT", "import.run-rows=40,customers.per-file=50,forms.per-file=50"}};
        if (!cookie_.empty())
            env["HTTP_COOKIE"] = cookie_;
        if (!fault.empty() || !trace.empty())
            env["LD_PRELOAD"] = syscallsweep::Library();
        if (!fault.empty())
            env["LR_SYSFAULT"] = fault;
        if (!trace.empty())
            env["LR_SYSFAULT_TRACE"] = trace;
        return env;
    }
    Result Post(const std::string& body, const std::string& type = "application/x-www-form-urlencoded",
                const std::string& fault = "", const std::string& trace = "")
    {
        auto env = Env("POST", "", fault, trace);
        env["CONTENT_TYPE"] = type;
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    Result Get(const std::string& query) { return lrtest::RunProgram(dir_ + "/lr.exe", Env("GET", query, "", "")); }

    static std::string Field(const std::string& out, const std::string& name)
    {
        std::smatch m;
        const std::regex pattern("name=\"" + name + "\" value=\"([^\"]*)\"");
        return std::regex_search(out, m, pattern) ? m[1].str() : std::string();
    }
    // The upload of a CSV file with the page's fields.
    Result Upload(const std::map<std::string, std::string>& fields, const std::vector<std::string>& columns,
                  const std::string& csv)
    {
        std::string body;
        for (const auto& [name, value] : fields)
            body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        for (const std::string& column : columns)
            body += "--XyZ\r\nContent-Disposition: form-data; name=\"IIDs\"\r\n\r\n" + column + "\r\n";
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"File\"; filename=\"rows.csv\"\r\n"
                "Content-Type: text/csv\r\n\r\n" +
                csv + "\r\n--XyZ--\r\n";
        return Post(body, "multipart/form-data; boundary=XyZ");
    }
    // What a step's answer says, and where it leaves the user.
    static Answer Read(const Result& r, const std::string& doneMark, Step& step)
    {
        const bool whole = r.exitCode == 0 && r.out.find("X-Korvel-Error") == std::string::npos &&
                           r.out.find("</html>") != std::string::npos;
        if (!whole)
            return Answer::kFailed;
        if (r.out.find(doneMark) != std::string::npos)
            return Answer::kDone;
        const std::string current = Field(r.out, "Current");
        if (current.empty() || current == step.current)
            return Answer::kFailed;
        step = {current, Field(r.out, "Line"), Field(r.out, "Stored")};
        return Answer::kMore;
    }
    // The number a done page says it stored ("<n> 件").
    static int StoredSaid(const Result& r)
    {
        std::smatch m;
        return std::regex_search(r.out, m, std::regex("([0-9]+) 件")) ? std::stoi(m[1].str()) : -1;
    }

    void KeepPristine() { lrtest::KeepPristine(dir_); }
    void Restore() { lrtest::RestorePristine(dir_); }

    // Sweeps the second step of an import whose pages post with post(step,
    // fault, trace): after every disturbed step, check(false, before,
    // after) holds of what is stored (the rows of the first step, or of
    // both when the second is stored too; only the latter when its page
    // said so), and, after the user went on to the end, check(true, rows,
    // rows) and the done page names every row.
    void Sweep(const std::function<Result(const Step&, const std::string&, const std::string&)>& post,
               const std::string& doneMark, int rows, const std::function<void(bool, int, int)>& check, size_t kills,
               size_t fails, size_t fills)
    {
        Step first;
        const Result opening = post(first, "", "");
        ASSERT_EQ(Answer::kMore, Read(opening, doneMark, first)) << opening.out.substr(0, 4000);
        KeepPristine();
        const std::string trace = dir_ + "/points.trace";
        fs::remove(trace);
        Step second = first;
        const Result undisturbed = post(second, "", trace);
        ASSERT_EQ(Answer::kMore, Read(undisturbed, doneMark, second)) << undisturbed.out.substr(0, 3000);
        const int before = std::stoi(first.stored);
        const int after = std::stoi(second.stored);
        ASSERT_LT(before, after);
        // The kills reach every file of the step; the failed syncs and the
        // full disk are sampled evenly (each round is a whole page step).
        std::vector<syscallsweep::Round> rounds = syscallsweep::Rounds(trace, kills, 0, 0);
        for (syscallsweep::Round& round : syscallsweep::Rounds(trace, 0, fails, fills, false))
            rounds.push_back(std::move(round));
        ASSERT_GE(rounds.size(), 10u);
        for (const syscallsweep::Round& round : rounds) {
            SCOPED_TRACE(round.what);
            Restore();
            Step step = first;
            const Result disturbed = post(step, round.fault, "");
            const Answer answer = Read(disturbed, doneMark, step);
            if (answer == Answer::kFailed && disturbed.exitCode != -1) {
                // A run that lived to answer tells of its failure.
                EXPECT_NE(std::string::npos, disturbed.out.find("X-Korvel-Error")) << disturbed.out.substr(0, 2000);
            }
            // The rows of the first step, and those of the second when
            // its page said so.
            check(false, answer == Answer::kMore ? after : before, after);
            Result last;
            Answer now = answer;
            for (int next = 0; next < 6 && now != Answer::kDone; ++next) {
                last = post(step, "", "");
                now = Read(last, doneMark, step);
            }
            ASSERT_EQ(Answer::kDone, now) << last.out.substr(0, 3000);
            EXPECT_EQ(rows, StoredSaid(last)) << last.out.substr(0, 3000);
            check(true, rows, rows);
            if (HasFailure())
                break;
        }
    }

    std::string cookie_;
};


// 120 persons, each with an address, in steps of 40 rows over data files
// of 50 persons; the second step disturbed.
TEST_F(ImportPagesCgiTest, APersonImportStepDisturbedIsStoredWholeOrNotAndEndsWithEveryPersonOnce)
{
    SKIP_SWEEP();
    constexpr int kRows = 120;
    const std::string wid = std::to_string(wid_);
    const Result page = Get("page=CustomerImport&WID=" + wid + "&Kind=person");
    const std::string ticket = Field(page.out, "CSRFTicket");
    ASSERT_FALSE(ticket.empty()) << page.out.substr(0, 3000);
    std::string csv;
    for (int n = 1; n <= kRows; ++n)
        csv += "Person " + std::to_string(n) + "," + abtest::PersonMail(n) + "\r\n";
    const Result uploaded = Upload({{"page", "CustomerImport"}, {"WID", wid}, {"Kind", "person"}, {"act", "upload"},
                                    {"CSRFTicket", ticket}, {"rw", "personal"}},
                                   {"Name", "Mail"}, csv);
    ASSERT_NE(std::string::npos, uploaded.out.find("ファイルを受け付けました")) << uploaded.out.substr(0, 3000);

    Reopen();
    const abtest::StoredPersons none = abtest::ReadStoredPersons(wid_, kRows);
    system_->Close();
    auto post = [&](const Step& step, const std::string& fault, const std::string& trace) {
        return Post("page=CustomerImport&WID=" + wid + "&Kind=person&ItemName=&Current=" + step.current +
                        "&Line=" + step.line + "&Stored=" + step.stored + "&CSRFTicket=" + ticket +
                        "&rw=personal&act=import",
                    "application/x-www-form-urlencoded", fault, trace);
    };
    auto check = [&](bool end, int before, int after) {
        Reopen();
        const abtest::StoredPersons now = abtest::ReadStoredPersons(wid_, kRows);
        std::string unlinked;
        for (int n : Senders())
            if (end && !abtest::SenderLinkedToHerCard(wid_, aid_, n))
                unlinked += " " + std::to_string(n);
        system_->Close();
        EXPECT_EQ("", unlinked) << "the mails of these senders are not their cards'";
        const int cards = now.walked - none.walked;
        EXPECT_EQ(0, now.Twice()) << now.Counts();
        // A step is stored whole: the first, maybe the second, all once.
        EXPECT_TRUE(now.Once() == before || now.Once() == after) << now.Counts();
        EXPECT_EQ(now.Once(), cards) << now.Counts();
        EXPECT_EQ(now.counted - none.counted, cards) << now.Counts();
        EXPECT_EQ(now.whole - none.whole, cards) << now.Counts();
        EXPECT_EQ(now.records - none.records, cards) << now.Counts();
        EXPECT_EQ(now.listed - none.listed, cards) << now.Counts();
        EXPECT_EQ(now.newestCounted, now.newestRecords) << now.Counts();
        EXPECT_EQ(cards, now.mailed) << now.Counts();
    };
    Sweep(post, "id=\"imported\"", kRows, check, 6, 3, 2);
}

// 120 form documents, each linked to a company, in steps of 40 rows over
// data files of 50 documents; the second step disturbed. Every document
// has its index entry, its data record and its place in the company's
// history.
TEST_F(ImportPagesCgiTest, AFormImportStepDisturbedIsStoredWholeOrNotAndEndsWithEveryDocumentOnce)
{
    SKIP_SWEEP();
    constexpr int kRows = 120;
    Reopen();
    const uint32_t n = CreateFormApplication(Workspace(), "Visits", "icon.png", "image.png", "item.png");
    HCustomerInput input;
    input.name = "Acme";
    input.yomi = "あくめ";
    HObject* acme = AddCompany(wid_, input);
    const uint32_t acmeId = acme->GetOID();
    const uint32_t acmeDb = acme->GetProperty("DBID").GetDWord();
    const std::string acmeCode = GetCustomer(wid_, acmeId, false)->GetProperty("Code").GetText().GetText();
    ASSERT_FALSE(acmeCode.empty());
    CommitAndReopen();
    system_->Close();
    const std::string wid = std::to_string(wid_);
    const std::string bs = std::to_string(n);
    const Result page = Get("page=FormImport&WID=" + wid + "&BS=" + bs);
    const std::string ticket = Field(page.out, "CSRFTicket");
    ASSERT_FALSE(ticket.empty()) << page.out.substr(0, 3000);
    std::string csv;
    for (int k = 1; k <= kRows; ++k)
        csv += "2024/5/" + std::to_string(1 + k % 28) + ",Doc " + std::to_string(k) + "," + acmeCode + ",,\r\n";
    const Result uploaded = Upload({{"page", "FormImport"}, {"WID", wid}, {"BS", bs}, {"act", "upload"},
                                    {"CSRFTicket", ticket}, {"rw", "personal"}, {"Encoding", ""}},
                                   {"DateAndTime", "Subject", "Customer1"}, csv);
    ASSERT_NE(std::string::npos, uploaded.out.find("ファイルを受け付けました")) << uploaded.out.substr(0, 3000);

    auto post = [&](const Step& step, const std::string& fault, const std::string& trace) {
        return Post("page=FormImport&WID=" + wid + "&BS=" + bs + "&Encoding=&Current=" + step.current +
                        "&Line=" + step.line + "&Stored=" + step.stored + "&CSRFTicket=" + ticket + "&act=import",
                    "application/x-www-form-urlencoded", fault, trace);
    };
    auto check = [&](bool end, int before, int after) {
        Reopen();
        std::vector<int> times(kRows + 1, 0);
        int documents = 0;
        int whole = 0;
        const int codes = OpenFormIndexFile(n, false)->GetProperty("Code").GetInt();
        for (int code = 1; code <= codes; ++code) {
            HObject* entry = ToMap(GetFormCodeIndex(n, false))->Find(FormIntKey(uint32_t(code)));
            if (entry == nullptr)
                continue;
            ++documents;
            HObject* document = FindFormDocument(n, entry->GetOID(), entry->GetProperty("DBID").GetDWord(), false);
            if (document == nullptr)
                continue;
            ++whole;
            const std::string subject = document->GetProperty("SubjectInput").GetText().GetText();
            const int k = subject.rfind("Doc ", 0) == 0 ? std::atoi(subject.c_str() + 4) : 0;
            if (k >= 1 && k <= kRows)
                ++times[size_t(k)];
        }
        const int listed = GetFormDocuments(n, false)->GetProperty("Count").GetInt();
        const int histories = GetFormHistoryCount(n, acmeId, acmeDb);
        system_->Close();
        const int once = int(std::count(times.begin() + 1, times.end(), 1));
        const std::string counts = "codes " + std::to_string(codes) + ", documents " + std::to_string(documents) +
                                   ", whole " + std::to_string(whole) + ", once " + std::to_string(once) +
                                   ", listed " + std::to_string(listed) + ", histories " + std::to_string(histories);
        EXPECT_EQ(0, std::count_if(times.begin() + 1, times.end(), [](int t) { return t > 1; })) << counts;
        EXPECT_TRUE(once == before || once == after) << counts;
        EXPECT_EQ(once, codes) << counts;
        EXPECT_EQ(once, documents) << counts;
        EXPECT_EQ(once, whole) << counts;
        EXPECT_EQ(once, listed) << counts;
        EXPECT_EQ(once, histories) << counts;
    };
    Sweep(post, "id=\"import-done\"", kRows, check, 10, 6, 3);
}

}  // namespace
