// The Mail command's searches, totals, export and access answers through
// HArgs: what the handlers read from the request and the arguments, the
// stamps they hand back, and the empty answer that ends a page's loop.
#include <optional>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/HLRWorkSpace.h"
#include "commands/HMailCommand.h"
#include "core/ErrorCodes.h"
#include "maillogic/MailExportSettings.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailApplication.h"
#include "objdb/HIterator.h"
#include "search/MailSearchLists.h"
#include "search/SearchFactory.h"
#include "server/HCGIArgs.h"
#include "tests/search/SearchTestSupport.h"

namespace {

using mailstoretest::Code;

HValue Int(int32_t n)
{
    HValue value;
    value.SetInt(n);
    return value;
}

// Nothing here checks the parts: month 13 and day 30 of February both fit the int8_t fields and
// reach the handler as given, so the handler's own treatment of such dates is what gets tested.
HValue DateValue(int year, int month, int day)
{
    // Built field by field: a page may hand over a day that does not exist.
    HDate date;
    date.year = static_cast<int16_t>(year);
    date.month = static_cast<int8_t>(month);
    date.day = static_cast<int8_t>(day);
    HValue value;
    value.SetDate(date);
    return value;
}

class MailCommandSearchTest : public searchtest::MailSearchTest {
protected:
    MailCommandSearchTest() : searchtest::MailSearchTest("lr-mailcmdsearch") {}

    void SetUp() override
    {
        // tzset makes the C library read the new zone. Both calls come before the base fixture
        // runs, so local times do not depend on the zone of the machine, and a mail of 9 o'clock
        // stays on its calendar day.
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        // The factory is set before the base SetUp and taken away after the base TearDown, so it
        // is in place for the whole life of the base fixture.
        SetLRSearchFactory(MakeLRSearch);
        searchtest::MailSearchTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        uid_ = AddUser("Ann");
        // This makes Ann the logged-in user, the one a handler answers for when a call names no
        // user.
        system_->uid = uid_;
        CommitAndReopen();
        // The clock stands later than the mails of these tests, which are dated 1 and 2 December
        // 2026.
        FreezeCurrentTimeStamp(Day(2026, 12, 18, 12));
        // The request fields live in one object outside the fixture, so fields left by an earlier
        // test must go before the handlers are pointed at it.
        GetCGIArgs().RemoveAll();
        SetRequestArguments(&GetCGIArgs());
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        searchtest::MailSearchTest::TearDown();
        SetLRSearchFactory(nullptr);
    }

    // The answer is a reference. A test that needs a stamp after a further call copies it into an
    // HValue of its own, while an answer held by reference is read before the next Call.
    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }
    // AddNew adds a field even when the name is there already. The export test relies on this:
    // IIDs, iids and IIDs again give three columns.
    void Request(const char* name, const char* value)
    {
        GetCGIArgs().AddNew(name)->value.SetFromText(value, static_cast<int32_t>(std::string(value).size()));
    }
    HValue A() { return Int(static_cast<int32_t>(aid_)); }
    // The form of a search over the received mails whose subject contains
    // the text.
    void SearchForm(const char* subject)
    {
        // Clearing first makes each form complete in itself; a field set before this call does not
        // survive it.
        GetCGIArgs().RemoveAll();
        Request("BS", std::to_string(aid_).c_str());
        Request("Type", "Received");
        Request("Span", "5");
        Request("FID", "-9");
        Request("CC", "1");
        Request("IID0", "Subject");
        Request("Expr0", "1");
        Request("Text0", subject);
    }

    uint32_t uid_ = 0;
    // The command needs the application object when it is constructed, and that exists only after
    // the base SetUp, so the optional stays empty until then.
    std::optional<HMailCommand> command_;
};

// Follows one search by its stamp: make it, run it, read a page, clear it, then make a second one
// from the history.
TEST_F(MailCommandSearchTest, StoredSearchRunsPagesAndClears)
{
    const int32_t base = Day(2026, 12, 1, 9);
    std::vector<uint32_t> orders;
    for (int i = 0; i < 4; ++i) {
        // The four mails lie one minute apart. Only the one with i = 1 has another subject, so a
        // search for "order" finds those of 9:00, 9:02 and 9:03, which gives the 3 expected below.
        const uint32_t mid = AddMail("Received", base + i * 60, i == 1 ? "question" : "order");
        if (i != 1)
            orders.push_back(mid);
    }
    CommitAndReopen();

    SearchForm("order");
    // Month 13 is no day: the search keeps no lower limit, the upper one
    // stays.
    const HValue ts = Call("SetSearchCondition", {DateValue(2026, 13, 1), DateValue(2026, 12, 31), Int(0)});
    ASSERT_EQ(HValue::kTimeStamp, ts.GetType());
    HObject* entry = FindSearchList(aid_, ts);
    ASSERT_NE(nullptr, entry);
    // A missing property and a stored date that is not valid both count as no lower limit.
    EXPECT_TRUE(entry->GetProperty("DateSpanBegin").IsEmpty() ||
                !entry->GetProperty("DateSpanBegin").GetDate().date.IsValid());
    EXPECT_EQ(31, entry->GetProperty("DateSpanEnd").GetDate().date.day);
    // Not a full-text search: the form goes into the history too.
    EXPECT_EQ(0, entry->GetProperty("FTS").GetInt());
    // The same pointer shows that the command and FindSearchList reach one entry by the stamp, not
    // a copy of it.
    EXPECT_EQ(entry, Call("GetPersonalSearch", {A(), ts}).GetObject());
    // From here on the list is looked up by its stamp again; the pointer in entry was taken before
    // the reopen and is not used after it.
    CommitAndReopen();

    // A run that finishes answers empty, not 0, so the page stops calling.
    EXPECT_EQ(HValue::kEmpty, Call("Search", {A(), ts}).GetType());
    const HValue& page = Call("GetSearchResult", {A(), ts, Int(10)});
    ASSERT_EQ(HValue::kObject, page.GetType());
    EXPECT_EQ(3, ToCollection(page.GetObject())->GetCount());
    EXPECT_EQ(3, FindSearchList(aid_, ts)->GetProperty("Count").GetInt());

    // No stamp, or one that is not a time stamp, names nothing.
    EXPECT_EQ(HValue::kEmpty, Call("ClearSearchResult", {A(), HValue()}).GetType());
    EXPECT_EQ(HValue::kEmpty, Call("GetPersonalSearch", {A(), HValue("1")}).GetType());
    // The count is still 3, so the clear without a stamp touched nothing.
    EXPECT_EQ(3, FindSearchList(aid_, ts)->GetProperty("Count").GetInt());
    Call("ClearSearchResult", {A(), ts});
    // Clearing drops the count, but the search itself stays and can still be found by its stamp.
    EXPECT_TRUE(FindSearchList(aid_, ts)->GetProperty("Count").IsEmpty());
    // A value of the right type that names no search is an error, unlike the missing or mistyped
    // stamps above, which answer empty.
    EXPECT_EQ(LrError::SavedSearchNotFound, Code([&] { Call("GetSearchResult", {A(), searchtest::MailSearchTest::Stamp(5), Int(10)}); }));

    // The history of the form search gives a second search.
    HObject* history = ToCollection(GetSearchHistoryList(aid_))->GetHead();
    ASSERT_NE(nullptr, history);
    EXPECT_EQ(history, ToCollection(Call("GetPersonalSearchHistories").GetObject())->GetHead());
    const HValue again =
        Call("SetSearchConditionFromHistory", {HValue(HString(history->GetProperty("SearchID").GetText()).GetText())});
    ASSERT_EQ(HValue::kTimeStamp, again.GetType());
    // The stamp is the key by which a search is found, so the second search needs one of its own
    // even though SetUp froze the clock.
    EXPECT_NE(ts.GetTimeStampRef(), again.GetTimeStampRef());
}

TEST_F(MailCommandSearchTest, IndexSearchReadsViewKeyAndFlag)
{
    AddMail("Received", Day(2026, 12, 1, 9), "order");
    CommitAndReopen();
    SearchForm("order");
    GetCGIArgs().RemoveAll();
    Request("BS", std::to_string(aid_).c_str());
    Request("Type", "Received");
    Request("Span", "5");
    Request("FID", "-5");
    // Empty dates set no limits. The third argument is 1 here, where the test above passes 0 and
    // then reads FTS as 0.
    const HValue ts = Call("SetSearchCondition", {HValue(), HValue(), Int(1)});
    CommitAndReopen();
    // Both the time-stamp index and the receiving-order index hold the mail.
    EXPECT_EQ(HValue::kEmpty, Call("SearchIndex", {A(), ts, Int(-5), HValue("Received")}).GetType());
    EXPECT_EQ(1, FindSearchList(aid_, ts)->GetProperty("Count").GetInt());
    // The count of the first run is removed so that the second run starts afresh.
    Call("ClearSearchResult", {A(), ts});
    // With all eight arguments given, the last one, 50, is kept in the search as its
    // IntervalCount.
    EXPECT_EQ(HValue::kEmpty, Call("SearchIndex", {A(), ts, Int(-5), HValue("Received"), HValue(), Int(0), Int(1), Int(50)})
                                  .GetType());
    EXPECT_EQ(50, FindSearchList(aid_, ts)->GetProperty("IntervalCount").GetInt());
}

// Each handler must check the number of its arguments before it uses them. "needs" is the smallest
// number it accepts.
TEST_F(MailCommandSearchTest, TooFewArgumentsAnswerEmpty)
{
    const struct {
        const char* name;
        int needs;
    } cases[] = {
        {"SetSearchConditionFromHistory", 1}, {"MakeSearchSelected", 3}, {"Search", 2}, {"SearchIndex", 4},
        {"GetSearchResult", 3}, {"ClearSearchResult", 2}, {"GetPersonalSearch", 2}, {"GetPersonalExport", 1},
        {"Export", 1}, {"Total", 2}, {"GetTotalUsers", 2}, {"GetTotalItems", 2}, {"GetTotalReceivedCount", 3},
        {"GetTotalSentCount", 3}, {"SetSearchTotalUsers", 1}, {"SetSearchTotalItems", 1}, {"SetSearchTotalInbox", 1},
        {"IsAccessDisable", 1}, {"IsAccessModify", 1}, {"IsAccessSend", 1}, {"IsAccessFile", 1},
        {"IsAccessDelete", 1}, {"IsAccessComment", 5},
    };
    for (const auto& c : cases) {
        HArgs args;
        // An application that does not exist: any file access would throw.
        for (int i = 0; i + 1 < c.needs; ++i)
            args.Add(Int(99));
        // The loop above adds one argument fewer than needed: Search with needs 2 gets a single
        // 99, and a handler with needs 1 gets none.
        EXPECT_EQ(HValue::kEmpty, command_->CallMethod(c.name, args).GetType()) << c.name;
        // An empty answer says little by itself, so this also makes sure that the name belongs to
        // a handler that is built.
        EXPECT_TRUE(HMailCommand::IsMethodBuilt(c.name)) << c.name;
    }
}

TEST_F(MailCommandSearchTest, ExportColumnsInRequestOrderAndKeptSearches)
{
    // The comma in this subject has to be quoted in the export; otherwise the CSV reader would
    // split it into two fields.
    AddMail("Sent", Day(2026, 12, 1, 9), "Offer, one");
    AddMail("Sent", Day(2026, 12, 2, 9), "Offer two");
    CommitAndReopen();
    Request("BS", std::to_string(aid_).c_str());
    Request("Type", "Sent");
    Request("Span", "5");
    Request("FID", "-6");
    Request("IIDs", "Subject");
    // The name differs in case on purpose. The field must still count as a column and keep its
    // place between the two others.
    Request("iids", "Status");
    Request("IIDs", "Code");
    EXPECT_EQ(HValue::kEmpty, Call("SetPersonalExport").GetType());
    CommitAndReopen();

    const HValue& settings = Call("GetPersonalExport", {A()});
    ASSERT_EQ(HValue::kObject, settings.GetType());
    std::vector<std::string> columns;
    HIterator* it = ToCollection(settings.GetObject()->GetObject("Items"))->GetIterator();
    while (it->HasNext())
        columns.push_back(HString(it->GetNext()->GetProperty("Item").GetText()).GetText());
    EXPECT_EQ((std::vector<std::string>{"Subject", "Status", "Code"}), columns);

    {
        searchtest::OutputCapture capture;
        Call("Export", {A()});
        // Each row reads back as 3 fields in the order of the request: the subject, the status and
        // an empty Code, which is why a bar ends the line.
        EXPECT_EQ("3 Offer, one|(送信済み)|\n3 Offer two|(送信済み)|\n",
                  searchtest::ReadWithPythonCsv(capture.Take(), dir_));
    }
    // An unset variable where the stamp goes is the export by the settings;
    // a stamp of no kept search is an error.
    {
        searchtest::OutputCapture capture;
        Call("Export", {A(), HValue()});
        EXPECT_FALSE(capture.Take().empty());
    }
    EXPECT_EQ(LrError::SavedSearchNotFound, Code([&] { Call("Export", {A(), searchtest::MailSearchTest::Stamp(5)}); }));

    // Without columns nothing is stored.
    GetCGIArgs().RemoveAll();
    // The application is named again, so the missing columns are the only thing left to refuse.
    Request("BS", std::to_string(aid_).c_str());
    EXPECT_EQ(LrError::ExportWithoutColumns, Code([&] { Call("SetPersonalExport"); }));
}

TEST_F(MailCommandSearchTest, TotalsAndDayCounts)
{
    AddMail("Received", Day(2026, 12, 1, 9), "a");
    AddMail("Received", Day(2026, 12, 1, 10), "b");
    AddMail("Received", Day(2026, 12, 2, 9), "c");
    CommitAndReopen();

    const HValue users = Call("SetSearchTotalUsers", {A()});
    ASSERT_EQ(HValue::kTimeStamp, users.GetType());
    // The three calls differ in the Mode they store: 3 for users, 5 for the inbox and 4 for items.
    // NoDraft is set for users and absent for the inbox.
    EXPECT_EQ(3, FindSearchList(aid_, users)->GetProperty("Mode").GetInt());
    EXPECT_EQ(1, FindSearchList(aid_, users)->GetProperty("NoDraft").GetInt());
    const HValue inbox = Call("SetSearchTotalInbox", {A()});
    EXPECT_EQ(5, FindSearchList(aid_, inbox)->GetProperty("Mode").GetInt());
    EXPECT_TRUE(FindSearchList(aid_, inbox)->GetProperty("NoDraft").IsEmpty());
    const HValue items = Call("SetSearchTotalItems", {A()});
    EXPECT_EQ(4, FindSearchList(aid_, items)->GetProperty("Mode").GetInt());
    CommitAndReopen();

    // Like Search, a total that has finished answers empty, which ends the page's loop.
    EXPECT_EQ(HValue::kEmpty, Call("Total", {A(), items}).GetType());
    EXPECT_EQ(HValue::kObject, Call("GetTotalItems", {A(), items}).GetType());
    // The stamp is that of the items search, and GetTotalUsers still answers with an object for
    // it.
    EXPECT_EQ(HValue::kObject, Call("GetTotalUsers", {A(), items}).GetType());
    EXPECT_EQ(LrError::SavedSearchNotFound, Code([&] { Call("Total", {A(), searchtest::MailSearchTest::Stamp(5)}); }));

    HValue day;
    day.SetDate(HDate(2026, 12, 1));
    // Two of the three mails fall on 1 December, at 9 and 10 o'clock; the one of 2 December must
    // not be counted.
    EXPECT_EQ(2, Call("GetTotalReceivedCount", {A(), Int(0), day}).GetInt());
    // The type is checked as well, so that a day without sent mails is known to answer the number
    // 0 and not an empty value.
    EXPECT_EQ(HValue::kInt, Call("GetTotalSentCount", {A(), Int(0), day}).GetType());
    EXPECT_EQ(0, Call("GetTotalSentCount", {A(), Int(0), day}).GetInt());

    // Few mails: no need to confirm a total.
    Request("TID", std::to_string(aid_).c_str());
    EXPECT_EQ(HValue::kEmpty, Call("IsConfirmTotal").GetType());
}

TEST_F(MailCommandSearchTest, SelectionMakesASearchOnlyWhenItSelects)
{
    AddMail("Received", Day(2026, 12, 1, 9), "a");
    CommitAndReopen();
    // Nothing has been selected yet, so no search is made and no stamp comes back.
    EXPECT_EQ(HValue::kEmpty, Call("MakeSearchSelected", {A(), HValue(), HValue()}).GetType());
    Request("BS", std::to_string(aid_).c_str());
    Request("Status", "2");
    const HValue stamp = Call("SetPersonalSelected");
    EXPECT_EQ(HValue::kTimeStamp, stamp.GetType());
    HObject* selected = Call("GetPersonalSelected").GetObject();
    ASSERT_NE(nullptr, selected);
    EXPECT_EQ(2, selected->GetProperty("Status").GetInt());
    // 30 February is no day, yet it must not keep the search from being made, since the stored
    // selection already selects by Status.
    const HValue made = Call("MakeSearchSelected", {A(), DateValue(2026, 2, 30), HValue()});
    ASSERT_EQ(HValue::kTimeStamp, made.GetType());
    EXPECT_NE(nullptr, FindSearchList(aid_, made));
}

TEST_F(MailCommandSearchTest, AccessAnswersAndTheirGuards)
{
    const uint32_t bob = AddUser("Bob");
    HLRMailAccessRight onlyAnn;
    // The right is switched on and lists Ann alone, so Bob is refused below while Ann may modify.
    onlyAnn.on = true;
    onlyAnn.uids.push_back(uid_);
    HMailApplication(aid_).SetMailAccessRight(kMailRightModify, onlyAnn);
    CommitAndReopen();

    // A missing application: closed to use, and not changeable.
    Request("BS", "9999");
    EXPECT_EQ(1, Call("IsAccessDisable", {Int(static_cast<int32_t>(uid_))}).GetInt());
    EXPECT_EQ(HValue::kEmpty, Call("IsAccessModify", {Int(9999)}).GetType());
    GetCGIArgs().RemoveAll();
    Request("BS", std::to_string(aid_).c_str());
    // These answers are flags: 1 for yes and empty for no. Here empty means that the application
    // is open to the user.
    EXPECT_EQ(HValue::kEmpty, Call("IsAccessDisable", {Int(static_cast<int32_t>(uid_))}).GetType());

    // One argument asks for the logged-in user, a second for that user.
    EXPECT_EQ(1, Call("IsAccessModify", {A()}).GetInt());
    EXPECT_EQ(HValue::kEmpty, Call("IsAccessModify", {A(), Int(static_cast<int32_t>(bob))}).GetType());
    // The Access calls are the strict form of the IsAccess calls: they answer empty when the right
    // is there and throw when it is not.
    EXPECT_EQ(HValue::kEmpty, Call("AccessModify", {A()}).GetType());
    EXPECT_EQ(LrError::MailModifyNotAllowed, Code([&] { Call("AccessModify", {A(), Int(static_cast<int32_t>(bob))}); }));

    // Without the current workspace's view every flag is off; with it the
    // flags are the application entry's.
    EXPECT_EQ(HValue::kEmpty, Call("IsAccessSend", {A()}).GetType());
    EXPECT_EQ(LrError::MailSendNotAllowed, Code([&] { Call("AccessSend", {A()}); }));
    EXPECT_EQ(LrError::MailFileNotAllowed, Code([&] { Call("AccessFile", {A()}); }));
    HLRWorkSpace view;
    HLRApplication* listed = view.m_mails.AddNewItem();
    listed->m_id = aid_;
    listed->m_isAccessSend = 1;
    listed->m_isAccessDelete = 1;
    system_->view = &view;
    EXPECT_EQ(1, Call("IsAccessSend", {A()}).GetInt());
    EXPECT_EQ(HValue::kEmpty, Call("AccessSend", {A()}).GetType());
    // The file flag was not set on the entry, so this right stays off although the view is now
    // there.
    EXPECT_EQ(HValue::kEmpty, Call("IsAccessFile", {A()}).GetType());
    // Two arguments: the second is ignored.
    EXPECT_EQ(1, Call("IsAccessDelete", {A(), Int(12345)}).GetInt());
    // With the flag off, the right to delete can only come from the mail itself, which the calls
    // below name.
    listed->m_isAccessDelete = 0;
    // A received mail is no draft of the user: no right to delete it.
    const uint32_t mid = AddMail("Received", Day(2026, 12, 1, 9), "a");
    EXPECT_EQ(HValue::kEmpty, Call("IsAccessDelete", {A(), Int(static_cast<int32_t>(mid)), HValue("Received")}).GetType());
    // The type is in lower case here and the refusal is the same as for "Received".
    EXPECT_EQ(LrError::MailDeleteNotAllowed, Code([&] { Call("AccessDelete", {A(), Int(static_cast<int32_t>(mid)), HValue("received"), Int(1)}); }));
    EXPECT_EQ(LrError::FormCommentNotAllowed, Code([&] {
                  Call("AccessComment", {A(), Int(static_cast<int32_t>(mid)), Int(0), Int(1), HValue("Received")});
              }));
    // The view is a local object and is destroyed at the end of this test, before TearDown runs,
    // so the application must not keep its address.
    system_->view = nullptr;
}

}  // namespace
