// Moving 200 mails to the trash, restoring them and deleting them for good
// through the mail list page of the real program, one process per request
// as a web server runs it, disturbed at the system calls that make data
// durable (tests/SyscallFaults.c): killed, a sync or write failing, the
// disk filling up. After the next request (the list page again, or the
// routine "-x Task") every mail is wholly in its list, wholly in the trash
// or gone with its records and files, all of them alike; a page that
// answered as usual did the whole change.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "maillogic/MailKeys.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "tests/SyscallSweep.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/commands/ShippedMailAppTest.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// One file at least is expected per mail, so SetUp demands 195 + 5 = 200 mails and no fewer than
// 200 files.
constexpr int kReceived = 195;
constexpr int kSent = 5;

// The program runs as separate processes on the tree below dir_, and the test reads the outcome
// through its own system_. That is reopened for each look and closed again before the next program
// run.
class MailTrashCgiTest : public cmdtest::ShippedMailAppTest {
protected:
    MailTrashCgiTest() : cmdtest::ShippedMailAppTest("lr-trashcgi") {}

    // kBroken stands for every mixture of the other three, within one mail or, in StateOfAll,
    // between mails.
    enum class State { kActive, kTrash, kGone, kBroken };

    // Filled in while the mail is still active: once it is deleted, nothing stored tells its DBID
    // or file paths any more, yet StateOf needs both to prove that nothing was left behind.
    struct Mail {
        uint32_t mid = 0;
        uint32_t dbid = 0;
        bool received = true;
        std::vector<std::string> files;  // raw source or sent attachments
    };

    void SetUp() override
    {
        cmdtest::ShippedMailAppTest::SetUp();

        // The mails come in by the program's own import: received mails
        // from ten senders, sent mails each with an attachment file.
        fs::create_directories(dir_ + "/lr/import/mr");
        fs::create_directories(dir_ + "/lr/import/ms");
        // n % 10 spreads the mails over c0 to c9, so c1 to c5 send 20 each and the other five 19
        // each, 195 in all.
        for (int n = 1; n <= kReceived; ++n)
            lrtest::WriteFile(dir_ + "/lr/import/mr/r" + std::to_string(n) + ".eml",
                              "From: c" + std::to_string(n % 10) + "@example.jp\r\nTo: team@example.jp\r\nSubject: r" +
                                  std::to_string(n) + "\r\nMessage-ID: <r" + std::to_string(n) +
                                  "@example.jp>\r\n\r\nbody " + std::to_string(n) + "\r\n");
        // The attachment gives a sent mail a file of its own on disk; without one the file check
        // in StateOf would hold trivially for it.
        for (int n = 1; n <= kSent; ++n)
            lrtest::WriteFile(dir_ + "/lr/import/ms/s" + std::to_string(n) + ".eml",
                              "From: team@example.jp\r\nTo: c" + std::to_string(n) + "@example.jp\r\nSubject: s" +
                                  std::to_string(n) + "\r\nMessage-ID: <s" + std::to_string(n) +
                                  "@example.jp>\r\nMIME-Version: 1.0\r\n"
                                  "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                                  "--B\r\nContent-Type: text/plain\r\n\r\nthe body\r\n"
                                  "--B\r\nContent-Type: text/plain; name=\"a.txt\"\r\n"
                                  "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\nfile " +
                                  std::to_string(n) + "\r\n--B--\r\n");
        const Result imported = Batch({"Mail", "-id", std::to_string(aid_)});
        ASSERT_EQ(0, imported.exitCode) << imported.out << imported.err;

        // The import ran in another process, so the databases are opened anew to see what it
        // stored.
        Reopen();
        for (bool received : {true, false})
            for (HObject* index : mailstoretest::ListedMails(received ? HMailApplication(aid_).GetReceivedMap(false)
                                                                      : HMailApplication(aid_).GetSentMap(false))) {
                Mail m;
                m.mid = index->GetOID();
                m.dbid = index->GetProperty("DBID").GetDWord();
                m.received = received;
                HString dir;
                // The path differs by kind: a received mail's source is named by its MID, while a
                // sent mail's attachments lie in the directory of its DBID, each named by the OID
                // of its entry in Files.
                if (received) {
                    HMailApplication(aid_).GetMailSourceDir(m.mid, dir, true);
                    m.files.push_back(std::string(dir.GetText()) + "/" + std::to_string(m.mid));
                } else {
                    HMailApplication(aid_).GetSentFileDir(m.dbid, dir, true);
                    HObject* record = HMailApplication(aid_).FindSentMailData(m.mid, m.dbid, false);
                    for (HObject* file : GetCollectionMembers(record->GetObject("Files")))
                        m.files.push_back(std::string(dir.GetText()) + "/" + std::to_string(file->GetOID()));
                }
                mails_.push_back(m);
            }
        system_->Close();
        ASSERT_EQ(static_cast<size_t>(kReceived + kSent), mails_.size());
        int files = 0;
        // The paths are checked while the files must exist. A wrongly built path would otherwise
        // look like a removed file later and let a deletion pass as complete.
        for (const Mail& m : mails_)
            for (const std::string& file : m.files) {
                EXPECT_TRUE(fs::exists(file)) << file;
                ++files;
            }
        ASSERT_GE(files, kReceived + kSent);

        // Cookie and ticket are fetched before any KeepPristine copy is made, and all later
        // requests reuse them on the restored trees.
        const Result landing = Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E", "");
        cookie_ = lrtest::SessionCookie(landing.out);
        ASSERT_FALSE(cookie_.empty()) << landing.out;
        const Result list = Get(ListQuery("inbox"));
        const std::string key = "name=\"CSRFTicket\" value=\"";
        const size_t at = list.out.find(key);
        ASSERT_NE(std::string::npos, at) << list.out.substr(0, 2000);
        // The ticket runs from the end of the key to the next quote. With the 25-character key
        // found at 100 and the closing quote at 128, the length is 128 - 100 - 25 = 3.
        ticket_ = list.out.substr(at + key.size(), list.out.find('"', at + key.size()) - at - key.size());
    }

    std::map<std::string, std::string> Env(const char* method, const std::string& query)
    {
        return {{"REQUEST_METHOD", method},   {"QUERY_STRING", query},        {"SERVER_NAME", "127.0.0.1"},
                {"SERVER_PORT", "18999"},     {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "192.0.2.7"},
                {"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}};
    }
    static void Arm(std::map<std::string, std::string>& env, const std::string& fault, const std::string& trace)
    {
        // With neither asked for, the environment stays untouched and the program runs without the
        // preloaded library.
        if (fault.empty() && trace.empty())
            return;
        // The dynamic linker loads this library ahead of the others, so its functions take the
        // place of the C library's of the same name, in the started program and not in the test.
        env["LD_PRELOAD"] = syscallsweep::Library();
        if (!fault.empty())
            env["LR_SYSFAULT"] = fault;
        if (!trace.empty())
            env["LR_SYSFAULT_TRACE"] = trace;
    }
    Result Post(const std::string& body, const std::string& cookie, const std::string& fault = "",
                const std::string& trace = "")
    {
        auto env = Env("POST", "");
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        // The login in SetUp posts with no cookie, as there is no session yet.
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        Arm(env, fault, trace);
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    Result Get(const std::string& query)
    {
        // There is no fault parameter here, nor in Batch: the request that follows a disturbed one
        // runs undisturbed.
        auto env = Env("GET", query);
        env["HTTP_COOKIE"] = cookie_;
        return lrtest::RunProgram(dir_ + "/lr.exe", env);
    }
    Result Batch(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"-x"};
        all.insert(all.end(), args.begin(), args.end());
        return lrtest::RunProgram(lrtest::BuiltProgram(), all, {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}});
    }
    std::string ListQuery(const char* view) const
    {
        return "page=MailIndex&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_) + "&v=" + view;
    }
    // The list page's form with the action on every mail (none for "empty").
    std::string Action(const char* act, const char* view) const
    {
        std::string body = ListQuery(view) + "&act=" + act + "&CSRFTicket=" + ticket_;
        if (std::string(act) != "empty")
            for (const Mail& m : mails_)
                body += "&MID=" + std::to_string(m.mid);
        return body;
    }
    // The list page as it answers a change that was done.
    static bool AnsweredAsDone(const Result& r)
    {
        // The exit code alone is not enough. The closing tag shows that the page was written to
        // its end, and both forms of error, the header and the heading, must be absent.
        return r.exitCode == 0 && r.out.find("X-Korvel-Error") == std::string::npos &&
               r.out.find("<h1>エラー</h1>") == std::string::npos && r.out.find("</html>") != std::string::npos;
    }

    // Where one mail is, every file agreeing.
    State StateOf(const Mail& m)
    {
        // Everything is looked up before anything is decided, because a gone mail must be missing
        // from all four places: index, work mail, record and files.
        HObject* index = HMailApplication(aid_).GetMail(m.mid, false);
        HObject* work = HMailApplication(aid_).FindWorkMail(m.mid, false);
        HObject* record = m.received ? HMailApplication(aid_).FindReceivedMailData(m.mid, m.dbid, false)
                                     : HMailApplication(aid_).FindSentMailData(m.mid, m.dbid, false);
        int files = 0;
        for (const std::string& file : m.files)
            files += fs::exists(file) ? 1 : 0;
        // Any remainder makes it broken: with index, work mail and record gone but one file still
        // there, files is 1 and the mail is not kGone.
        if (index == nullptr)
            return work == nullptr && record == nullptr && files == 0 ? State::kGone : State::kBroken;
        const bool whole = record != nullptr && files == static_cast<int>(m.files.size());
        const HValue deleted = index->GetProperty("DeleteTime");
        // An empty DeleteTime in the index marks an active mail. The work mail must then exist and
        // the record must carry no DeleteTime either.
        if (deleted.IsEmpty()) {
            HObject* list =
                m.received ? HMailApplication(aid_).GetReceivedMap(false) : HMailApplication(aid_).GetSentMap(false);
            // The map is keyed by time and MID, so an entry filed under another time than the
            // index tells counts as not listed.
            const bool listed = ToMap(list)->Contains(TimeKey(index->GetProperty("TimeStamp").GetTimeStampRef()), m.mid);
            // whole comes first in the condition because it implies a record; a missing one ends
            // the evaluation before record is dereferenced. The same holds for the trash case
            // below.
            return whole && listed && work != nullptr && record->GetProperty("DeleteTime").IsEmpty() ? State::kActive
                                                                                                   : State::kBroken;
        }
        // The trash is keyed by the time of deletion, not by the mail's own TimeStamp.
        const bool inTrash =
            ToMap(HMailApplication(aid_).GetGarbagesMap(false))->Contains(TimeKey(deleted.GetTimeStampRef()), m.mid);
        return whole && inTrash && work == nullptr && !record->GetProperty("DeleteTime").IsEmpty() ? State::kTrash
                                                                                                 : State::kBroken;
    }
    // The state every mail is in; kBroken when one is broken or they differ.
    State StateOfAll(const std::string& what)
    {
        Reopen();
        // One entry per state met, so a single entry means that all mails agree. If all are broken
        // alike the check below passes, and the caller notices by comparing the returned state.
        std::map<State, int> counts;
        for (const Mail& m : mails_)
            ++counts[StateOf(m)];
        system_->Close();
        // The lookups in the message add missing states as zeros, but the message is built only
        // when the check fails, so on success the map keeps its one entry.
        EXPECT_EQ(1u, counts.size()) << what << ": active " << counts[State::kActive] << ", trash "
                                     << counts[State::kTrash] << ", gone " << counts[State::kGone] << ", broken "
                                     << counts[State::kBroken];
        return counts.size() == 1 ? counts.begin()->first : State::kBroken;
    }
    bool JournalLeft()
    {
        HString dir;
        HMailApplication(aid_).MakeMailFileDir(dir);
        // rfind with position 0 tests for the prefix. Only the directory itself is searched, not
        // those below it.
        for (const auto& entry : fs::directory_iterator(dir.GetText()))
            if (entry.path().filename().string().rfind("MailChange.", 0) == 0)
                return true;
        return false;
    }

    void KeepPristine(const std::string& name)
    {
        // fs::copy reports an error for a file that already exists, so an older copy has to go
        // first.
        fs::remove_all(dir_ + "/" + name);
        fs::copy(dir_ + "/lr", dir_ + "/" + name, fs::copy_options::recursive);
    }
    void Restore(const std::string& name)
    {
        // Removing the whole tree also drops what a disturbed run added, such as a journal, which
        // copying over it would leave for the next round. The trace and lr.exe lie beside lr and
        // stay.
        fs::remove_all(dir_ + "/lr");
        fs::copy(dir_ + "/" + name, dir_ + "/lr", fs::copy_options::recursive);
    }

    // The action on the installation kept as pristine, undisturbed (its
    // points traced), then disturbed at a sample of them; each disturbed
    // run is followed by the next request, the list page or the routine.
    void Sweep(const std::string& pristine, const char* act, const char* view, State before, State after,
               size_t kills, size_t fails, size_t fills)
    {
        const std::string trace = dir_ + "/points.trace";
        Restore(pristine);
        fs::remove(trace);
        const Result undisturbed = Post(Action(act, view), cookie_, "", trace);
        // The action has to work undisturbed first; otherwise the after state would prove nothing
        // about the rounds.
        ASSERT_TRUE(AnsweredAsDone(undisturbed)) << undisturbed.out.substr(0, 3000);
        ASSERT_EQ(after, StateOfAll("undisturbed"));
        std::vector<syscallsweep::Round> rounds = syscallsweep::Rounds(trace, kills, fails, fills);
        // A deletion removes a file per mail, each a file of its own to the
        // sample: an even share of the rounds keeps the sweep short.
        const size_t cap = kills + fails + fails / 3 + 1 + fills;
        // For 15, 9 and 5 the cap is 15 + 9 + 3 + 1 + 5 = 33.
        if (rounds.size() > cap) {
            std::vector<syscallsweep::Round> even;
            // With 100 rounds and a cap of 33 this picks 0, 3, 6, 9 and so on up to 96. As there
            // are more rounds than the cap, none is picked twice.
            for (size_t k = 0; k < cap; ++k)
                even.push_back(rounds[k * rounds.size() / cap]);
            rounds = even;
        }
        // A trace with hardly any points would otherwise let the sweep pass without having
        // disturbed anything.
        ASSERT_GE(rounds.size(), 10u);
        int n = 0;
        for (const syscallsweep::Round& round : rounds) {
            // Rounds alternate, starting with the page: round 0 is followed by the list page,
            // round 1 by the routine.
            const bool byTask = n++ % 2 == 1;
            const std::string what = std::string(act) + " " + round.what + (byTask ? ", then the routine" : ", then the page");
            SCOPED_TRACE(what);
            Restore(pristine);
            const Result disturbed = Post(Action(act, view), cookie_, round.fault);
            const bool done = AnsweredAsDone(disturbed);
            // Checked before the next request runs, so that a change completed only by that
            // request cannot pass for one the page had rightly reported as done.
            if (done) {
                EXPECT_EQ(after, StateOfAll(what + ", answered as done"));
            } else if (disturbed.exitCode != -1) {
                // A run that lived to answer tells of its failure.
                EXPECT_NE(std::string::npos, disturbed.out.find("X-Korvel-Error")) << disturbed.out.substr(0, 2000);
            }
            const Result next = byTask ? Batch({"Task"}) : Get(ListQuery(view));
            EXPECT_TRUE(byTask || AnsweredAsDone(next)) << next.out.substr(0, 2000);
            const State state = StateOfAll(what);
            // No caller passes kBroken as before or after, so a broken or mixed result fails here.
            EXPECT_TRUE(state == before || state == after) << static_cast<int>(state);
            EXPECT_FALSE(JournalLeft());
            // Stopping at the first failing round leaves the tree as that round left it, since the
            // next Restore would wipe it.
            if (HasFailure())
                break;
        }
    }

    std::vector<Mail> mails_;
    std::string cookie_;
    std::string ticket_;
};

// Each sweep in a test of its own, so that each stays well inside its time.

TEST_F(MailTrashCgiTest, TrashOf200MailsDisturbedIsWholeAfterTheNextRequest)
{
    SKIP_SWEEP();
    KeepPristine("active");
    Sweep("active", "trash", "inbox", State::kActive, State::kTrash, 15, 9, 5);
}

// The mails are moved to the trash once, undisturbed, and that tree is kept, so every round of
// these tests starts from a full trash.
class MailTrashFullCgiTest : public MailTrashCgiTest {
protected:
    void SetUp() override
    {
        MailTrashCgiTest::SetUp();
        ASSERT_TRUE(AnsweredAsDone(Post(Action("trash", "inbox"), cookie_)));
        ASSERT_EQ(State::kTrash, StateOfAll("in the trash"));
        KeepPristine("trash");
    }
};

TEST_F(MailTrashFullCgiTest, RestoreOf200MailsDisturbedIsWholeAfterTheNextRequest)
{
    SKIP_SWEEP();
    Sweep("trash", "restore", "trash", State::kTrash, State::kActive, 15, 9, 5);
}

TEST_F(MailTrashFullCgiTest, DeletionOf200SelectedMailsDisturbedLeavesThemWholeOrGoneAfterTheNextRequest)
{
    SKIP_SWEEP();
    // Here the program gets the 200 MIDs in the form, and kGone requires the records and files of
    // each to have disappeared.
    Sweep("trash", "delete", "trash", State::kTrash, State::kGone, 15, 9, 5);
}

TEST_F(MailTrashFullCgiTest, EmptyingATrashOf200MailsDisturbedLeavesThemWholeOrGoneAfterTheNextRequest)
{
    SKIP_SWEEP();
    // No MIDs are posted, so the program has to find the mails itself. The smaller sample caps the
    // rounds at 8 + 5 + 1 + 1 + 3 = 18.
    Sweep("trash", "empty", "trash", State::kTrash, State::kGone, 8, 5, 3);
}

}  // namespace
