// Running the kept mail searches: data-file and index searches in slices
// of ten seconds on the pinned program clock, the page of rows, previous
// and next mail in a view, totals and the day counts.
#include "core/ErrorCodes.h"
#include "mailstore/MailApplication.h"
#include "search/MailSearchRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "objdb/HIterator.h"
#include "search/HMailSearch.h"
#include "search/MailIndexViews.h"
#include "search/MailSearchLists.h"
#include "search/SearchFactory.h"
#include "tests/search/SearchTestSupport.h"

namespace {

// A mail search whose every step takes eleven seconds of the program clock
// when asked to.
bool g_slowSteps = false;
// Counts finished steps, slow or not; a test sets it to 0 before the part it measures, so 0
// afterwards means that no search ran.
int g_steps = 0;
// Stands in for the search object that MakeTestSearch is asked for under "MailSearch". Each step
// does its real work first and only then moves the clock, so the caller finds its ten seconds used
// up after one step and has to stop and report progress.
class SlowMailSearch : public HMailSearch {
public:
    using HMailSearch::HMailSearch;
    void Search() override
    {
        HMailSearch::Search();
        Tick();
    }
    void SearchIndexStep(int32_t viewId, int partial) override
    {
        // The limit has to be set before the base step runs; with it a step takes two entries,
        // which gives the 40 and 80 percent of five mails expected below.
        if (g_slowSteps)
            searchLimit = 1;
        HMailSearch::SearchIndexStep(viewId, partial);
        Tick();
    }

private:
    static void Tick()
    {
        g_steps++;
        // Eleven seconds is just over the slice of ten. Without the slow flag the frozen clock
        // stands still, and a search never runs out of time.
        if (g_slowSteps)
            FreezeCurrentTimeStamp(GetCurrentTimeStamp() + 11);
    }
};

// Swaps in the slow search under one name and passes the rest on to MakeLRSearch. The null test
// comes first because a std::string must not be built from a null pointer.
std::unique_ptr<HObject> MakeTestSearch(const char* name, HLRSystem& system)
{
    if (name != nullptr && std::string(name) == "MailSearch")
        return std::make_unique<SlowMailSearch>(system);
    return MakeLRSearch(name, system);
}

// Runs searches on a frozen clock through a replaced search factory. Keep stores a search and
// returns its stamp, which the tests then hand to the run functions and to Entry. Mails and
// entries are committed and reopened before a run, so pointers taken earlier are not carried over;
// ids and stamps are.
class MailSearchRunTest : public searchtest::MailSearchTest {
protected:
    void SetUp() override
    {
        // The zone must be set before the first Day call, as day limits depend on local time;
        // tzset makes the C library read TZ again.
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        SetLRSearchFactory(MakeTestSearch);
        // Before the system object is made: it takes the request's date
        // ("today" of the searches) from the clock when it is built.
        FreezeCurrentTimeStamp(Day(2026, 12, 18, 12));
        searchtest::MailSearchTest::SetUp();
        uid_ = AddUser("Ann");
        system_->uid = uid_;
        CommitAndReopen();
        g_slowSteps = false;
        g_steps = 0;
    }
    // The flag and the factory are globals that outlive the test, so both are reset; otherwise a
    // later test in the same process would get slow searches.
    void TearDown() override
    {
        g_slowSteps = false;
        searchtest::MailSearchTest::TearDown();
        SetLRSearchFactory(nullptr);
    }
    // A kept search over fid and type with one "Subject contains" condition
    // (none for an empty text); its stamp.
    HValue Keep(int32_t fid, const char* type, const char* subject)
    {
        arguments_.RemoveAll();
        // The count must match the rows added: 0 for an empty text, which keeps a search that
        // matches every mail of the type.
        const int count = *subject != '\0' ? 1 : 0;
        if (count != 0) {
            arguments_.AddNew("IID0")->value = HValue("Subject");
            arguments_.AddNew("Expr0")->value.SetInt(1);
            arguments_.AddNew("Text0")->value = HValue(subject);
        }
        HObject* entry = SetMailSearchCondition(aid_, type, 5, HDate(), HDate(), HDate(), HDate(), fid, 0, 0, "", 0,
                                                0, count, &arguments_, 1);
        // The stamp is copied before the reopen, since from then on the entry is looked up again
        // by stamp.
        const HValue ts(entry->GetProperty("TimeStamp"));
        CommitAndReopen();
        return ts;
    }
    // Fetches the entry anew on each call, so a check sees what the last run stored.
    HObject* Entry(const HValue& ts) { return FindSearchList(aid_, ts); }
    // The cast is unchecked: use this only on lists of HSearchResult, such as a page from
    // GetMailSearchResult.
    static std::vector<uint32_t> Rows(HObject* list)
    {
        std::vector<uint32_t> out;
        HIterator* it = ToCollection(list)->GetIterator();
        while (it != nullptr && it->HasNext())
            out.push_back(static_cast<HSearchResult*>(it->GetNext())->oid);
        return out;
    }

    static void SetInt(HObject* object, const char* name, int32_t n) { object->SetProperty(name, HValue().SetInt(n)); }

    uint32_t uid_ = 0;
};

TEST_F(MailSearchRunTest, DataFileSearchFinishesAndPages)
{
    const int32_t base = Day(2026, 12, 1, 9);
    std::vector<uint32_t> orders;
    // The third mail is the odd one out, so orders holds four ids, oldest first, from minutes 0,
    // 1, 3 and 4.
    for (int i = 0; i < 5; ++i) {
        const uint32_t mid = AddMail("Received", base + i * 60, i == 2 ? "question" : "order");
        if (i != 2)
            orders.push_back(mid);
    }
    const HValue ts = Keep(-9, "Received", "order");
    EXPECT_EQ(0, SearchMails(aid_, ts, HValue(), 0, 0)) << "one data file: done at once";
    // Status is -1 once a search is finished and 1 while it still has entries to read.
    EXPECT_EQ(-1, Entry(ts)->GetProperty("Status").GetInt());
    EXPECT_EQ(4, Entry(ts)->GetProperty("Count").GetInt());
    HObject* page = GetMailSearchResult(aid_, ts, 2, HValue(), 0);
    // Rows come newest first, so a page of two starts with the last mail added.
    EXPECT_EQ((std::vector<uint32_t>{orders[3], orders[2]}), Rows(page));
    // NID is the id of the mail that opens the next page: rows 4 and 3 are shown, so it names the
    // second order.
    EXPECT_EQ(int32_t(orders[1]), page->GetProperty("NID").GetInt());
    // The next page comes from the cached rows.
    page = GetMailSearchResult(aid_, ts, 2, Stamp(base + 60), orders[1]);
    // orders[1] was received at base + 60; that stamp and its id together mark where the page
    // starts, and the marked mail is included.
    EXPECT_EQ((std::vector<uint32_t>{orders[1], orders[0]}), Rows(page));

    // A reference mail and its replies are left out. (Files read in this
    // run stay open read-only: writing needs a new run.)
    CommitAndReopen();
    HObject* thread = HMailApplication(aid_).GetMail(orders[0], true);
    // Makes the second order a reply to the first, so one reference mail takes two of the four
    // matches away.
    ToCollection(GetRelationObject(thread, "Reply", 2, "Ref", "Relation"))
        ->Add(ToPersist(HMailApplication(aid_).GetMail(orders[1], true)));
    CommitAndReopen();
    // A new entry is needed because the first one is already finished.
    const HValue again = Keep(-9, "Received", "order");
    EXPECT_EQ(0, SearchMails(aid_, again, HValue(), 0, orders[0]));
    EXPECT_EQ(2, Entry(again)->GetProperty("Count").GetInt());

    EXPECT_EQ(0, SearchMails(aid_, Stamp(1), HValue(), 0, 0)) << "a search that is gone is finished";
    // Reading the rows of the same missing search is an error, although running it is not.
    EXPECT_EQ(LrError::SavedSearchNotFound, mailstoretest::Code([&] { GetMailSearchResult(aid_, Stamp(1), 2, HValue(), 0); }));
}

TEST_F(MailSearchRunTest, IndexSearchRunsInSlicesAndResumes)
{
    const int32_t base = Day(2026, 12, 2, 9);
    for (int i = 0; i < 5; ++i)
        AddMail("Received", base + i * 60, "mail");
    // No folder and no condition, so each of the five mails matches and progress depends on the
    // number of entries alone.
    const HValue ts = Keep(0, "Received", "");
    g_slowSteps = true;
    // Two entries a step, eleven seconds a step: each call does one step.
    std::vector<int32_t> progress;
    // The bound of five keeps a search that never finishes from hanging the test.
    for (int call = 0; call < 5; ++call) {
        progress.push_back(SearchMails(aid_, ts, HValue(), 0, 0));
        if (progress.back() == 0)
            break;
    }
    // Two of five entries are 40 percent and four of five 80; the last step returns 0 for
    // finished, never 100.
    EXPECT_EQ((std::vector<int32_t>{40, 80, 0}), progress);
    EXPECT_EQ(5, Entry(ts)->GetProperty("Count").GetInt());
    EXPECT_EQ(-1, Entry(ts)->GetProperty("Status").GetInt());
    // SFID is empty once the search is done, so no resume state is left on the entry.
    EXPECT_TRUE(Entry(ts)->GetProperty("SFID").IsEmpty());

    // An entry holding more rows than the interval is not searched again.
    g_steps = 0;
    // Forces 60 rows against the interval of 50 passed below, with Status 1 so that the entry
    // still looks unfinished.
    SetInt(Entry(ts), "Count", 60);
    SetInt(Entry(ts), "Status", 1);
    EXPECT_EQ(0, SearchMailIndex(aid_, ts, 0, "Received", HValue(), 0, 0, 50));
    EXPECT_EQ(0, g_steps);

    // A search that finds nothing in its first slice keeps running.
    const HValue none = Keep(0, "Received", "nothing like this");
    // Progress counts entries read, not rows found, so it matches the first search although
    // nothing is found.
    EXPECT_EQ(40, SearchMails(aid_, none, HValue(), 0, 0));
    EXPECT_EQ(1, Entry(none)->GetProperty("Status").GetInt());
    EXPECT_EQ(80, SearchMails(aid_, none, HValue(), 0, 0));

    // The trash is an index, also under the data-file search's code.
    g_slowSteps = false;
    g_steps = 0;
    CommitAndReopen();
    HObject* garbages = HMailApplication(aid_).GetGarbagesMap(true);
    // A bare object is enough here, because the search is kept without conditions.
    ToMap(garbages)->Insert(Stamp(base), CreateStoredObject("Object", garbages));
    const HValue trash = Keep(-9, "Garbages", "");
    EXPECT_EQ(0, SearchMails(aid_, trash, HValue(), 0, 0));
    // The clock stands still again, so the single entry is read in one step and one call.
    EXPECT_EQ(1, g_steps);
    EXPECT_EQ(-1, Entry(trash)->GetProperty("Status").GetInt());
}

TEST_F(MailSearchRunTest, PreviousAndNextMailInAView)
{
    const int32_t base = Day(2026, 12, 3, 9);
    // Three mails a minute apart; in a list with the newest first, the previous mail of b is the
    // later c and the next one the earlier a.
    const uint32_t a = AddMail("Received", base, "a");
    const uint32_t b = AddMail("Received", base + 60, "b");
    const uint32_t c = AddMail("Received", base + 120, "c");
    CommitAndReopen();
    // Newest first in the received map and in the folder's relation.
    for (int32_t fid : {-5, 0}) {
        SCOPED_TRACE(fid);
        EXPECT_EQ(c, GetIndexPrevID(aid_, fid, "Received", Stamp(base + 60), b));
        EXPECT_EQ(a, GetIndexNextID(aid_, fid, "Received", Stamp(base + 60), b));
        // At either end of the list the answer is id 0, not an error.
        EXPECT_EQ(0u, GetIndexPrevID(aid_, fid, "Received", Stamp(base + 120), c));
        EXPECT_EQ(0u, GetIndexNextID(aid_, fid, "Received", Stamp(base), a));
    }
    // A head mail that is gone: the first mail after its place.
    EXPECT_EQ(a, GetIndexNextID(aid_, -5, "Received", Stamp(base + 30), 999));
    EXPECT_EQ(0u, GetIndexNextID(aid_, 77, "Received", Stamp(base), a)) << "no such folder";

    // Warnings: a previous mail whose warning time has not come is none.
    CommitAndReopen();
    HObject* warnings = HMailApplication(aid_).GetWarningRelation(true);
    for (uint32_t mid : {a, b}) {
        HObject* work = HMailApplication(aid_).FindWorkMail(mid, true);
        // The clock stands at noon on 18 December, so the warning of a is due since the 17th and
        // that of b comes only on the 19th.
        const int32_t when = mid == a ? Day(2026, 12, 17) : Day(2026, 12, 19);
        work->SetPropertyTimeStamp("WarningTime", when);
        // The map is keyed by the same time that is stored in WarningTime; the two must agree for
        // the mail to be found at its place.
        ToMap(warnings)->Insert(Stamp(when), work);
    }
    CommitAndReopen();
    // b stands before a in the list but is not due yet, so a has no previous mail. No stamp is
    // passed here: the place comes from the mail's own warning.
    EXPECT_EQ(0u, GetIndexPrevID(aid_, -8, "", HValue(), a));
    EXPECT_EQ(a, GetIndexNextID(aid_, -8, "", HValue(), b));
    EXPECT_EQ(0u, GetIndexPrevID(aid_, -8, "", HValue(), c)) << "no warning of its own";
}

TEST_F(MailSearchRunTest, TotalsAndDayCounts)
{
    const uint32_t s1 = AddMail("Sent", Day(2026, 12, 18, 9), "offer");
    const uint32_t s2 = AddMail("Sent", Day(2026, 12, 18, 10), "offer two");
    // Yesterday's mail must stay out of both the user total and the day count; it would raise
    // either from 2 to 3.
    AddMail("Sent", Day(2026, 12, 17, 10), "yesterday");
    Record(s1, "Sent")->SetPropertyInt("UID", int32_t(uid_));
    Record(s2, "Sent")->SetPropertyInt("UID", int32_t(uid_));
    AddMail("Received", Day(2026, 12, 18, 8), "offer");
    CommitAndReopen();

    // Users total of the sent mails of today (the default total span).
    HObject* entry = SetMailSearchTotal(aid_, 0, HLRSearchManager::kModeTotalUsers, true);
    EXPECT_EQ("Sent", std::string(HString(entry->GetProperty("Type").GetText()).GetText()));
    EXPECT_EQ(1, entry->GetProperty("Span").GetInt());
    const HValue ts(entry->GetProperty("TimeStamp"));
    CommitAndReopen();
    EXPECT_EQ(0, TotalMails(aid_, ts));
    HTotalUserList* users = static_cast<HTotalUserList*>(GetMailTotalUsers(aid_, ts));
    ASSERT_NE(nullptr, users->FindUser(uid_));
    // Only s1 and s2 carry this user's id and today's date; the received "offer" is left out by
    // the type.
    EXPECT_EQ(2, users->FindUser(uid_)->count);
    // Unlike SearchMails, which returns 0 for a missing search, the total raises an error.
    EXPECT_EQ(LrError::SavedSearchNotFound, mailstoretest::Code([&] { TotalMails(aid_, Stamp(1)); }));

    // Day counts, all mails or those of a report query.
    EXPECT_EQ(2, GetTotalSentCount(aid_, 0, HDate(2026, 12, 18)));
    EXPECT_EQ(1, GetTotalReceivedCount(aid_, 0, HDate(2026, 12, 18)));
    arguments_.RemoveAll();
    arguments_.AddNew("IID0")->value = HValue("Subject");
    // The query names the subject "offer two", so of today's two sent mails it counts s2 alone.
    arguments_.AddNew("Expr0")->value.SetInt(3);
    arguments_.AddNew("Text0")->value = HValue("offer two");
    const uint32_t query = AddMailReportQuery(aid_, "Two", -6, 0, 0, 0, 1, &arguments_);
    CommitAndReopen();
    EXPECT_EQ(1, GetTotalSentCount(aid_, query, HDate(2026, 12, 18)));
    EXPECT_EQ(2, GetTotalSentCount(aid_, 0, HDate(2026, 12, 18))) << "the query's conditions are not kept";
}

TEST_F(MailSearchRunTest, InboxTotalGoesOnWhereItStopped)
{
    std::vector<uint32_t> mids;
    for (int i = 0; i < 3; ++i)
        mids.push_back(AddMail("Received", Day(2026, 12, 10, 9 + i), "open"));
    for (uint32_t mid : mids) {
        Record(mid)->SetPropertyInt("UID", int32_t(uid_));
        HObject* work = HMailApplication(aid_).FindWorkMail(mid, true);
        // The inbox relation holds the work records, each keyed by its own TimeStamp, so the total
        // walks three entries.
        ToMap(HMailApplication(aid_).GetInboxRelation(true))->Insert(work->GetProperty("TimeStamp"), work);
    }
    HObject* entry = SetMailSearchTotal(aid_, 0, HLRSearchManager::kModeTotalUsersToo, false);
    const HValue ts(entry->GetProperty("TimeStamp"));
    CommitAndReopen();
    g_slowSteps = true;
    // 2 * 100 / 3 gives 66 in whole numbers.
    EXPECT_EQ(66, TotalMails(aid_, ts)) << "two of three entries, then the time is up";
    EXPECT_EQ(0, TotalMails(aid_, ts));
    HTotalUserList* users = static_cast<HTotalUserList*>(GetMailTotalUsers(aid_, ts));
    ASSERT_NE(nullptr, users->FindUser(uid_));
    // The second call adds the one remaining entry to the two already counted; starting over would
    // give 5, and losing the first slice would give 1.
    EXPECT_EQ(3, users->FindUser(uid_)->count);
}

TEST_F(MailSearchRunTest, ConfirmOnlyLongTotalsOfManyMails)
{
    HObject* settings = GetPersonalTotal(wid_);
    // Span 6 takes its range from SetDate and EndDate, here one day more than a full year.
    settings->SetPropertyInt("Span", 6);
    settings->SetProperty("SetDate", HValue().SetDate(HDate(2015, 3, 1)));
    settings->SetProperty("EndDate", HValue().SetDate(HDate(2016, 3, 1)));
    HObject* received = HMailApplication(aid_).GetReceivedMap(true);
    // Each object gets its own key, so the map really holds 9999 entries, one short of the number
    // that asks for confirmation.
    for (int i = 0; i < 9999; ++i)
        ToMap(received)->Insert(Stamp(1000 + i), CreateStoredObject("Object", received));
    CommitAndReopen();
    EXPECT_FALSE(IsConfirmMailTotal(aid_));
    CommitAndReopen();
    // One sent mail brings the sum of both maps to 10000, which shows that received and sent mails
    // are counted together.
    ToMap(HMailApplication(aid_).GetSentMap(true))
        ->Insert(Stamp(5), CreateStoredObject("Object", HMailApplication(aid_).GetSentMap(true)));
    CommitAndReopen();
    EXPECT_TRUE(IsConfirmMailTotal(aid_));
    // 1 March 2015 to 29 February 2016 is exactly one year with both days included, and that is
    // still short enough.
    GetPersonalTotal(wid_)->SetProperty("EndDate", HValue().SetDate(HDate(2016, 2, 29)));
    EXPECT_FALSE(IsConfirmMailTotal(aid_));
    // Span 4 asks for confirmation although the shorter dates are still stored, so it does not
    // look at them.
    GetPersonalTotal(wid_)->SetPropertyInt("Span", 4);
    EXPECT_TRUE(IsConfirmMailTotal(aid_));
    GetPersonalTotal(wid_)->SetPropertyInt("Span", 1);
    EXPECT_FALSE(IsConfirmMailTotal(aid_));
}

}  // namespace
