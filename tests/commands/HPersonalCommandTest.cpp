// The "Personal" command over a scratch personal root: the back-page trail,
// the report settings and the password-change preconditions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/HPersonalCommand.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "objdb/HOdbDatabase.h"
#include "server/HCGIArgs.h"
#include "system/SystemAccess.h"
#include "tests/app/LRDataAccessTestSupport.h"
#include "program/Wiring.h"

namespace {

// Drives the personal command by method name over a fresh object database, with the user id, the
// request time and the query string chosen by the test. The fixture creates the database, hangs a
// personal object under its root and points the system at both. Pages are then stored and found
// again by their time stamps, while the report and password calls take their input from the parsed
// query. The user id is a plain field that the tests can set, which is how a foreign id can be
// tried against it.
class PersonalSystem : public apptest::TestGeneralSystem {
public:
    uint32_t GetCurrentUID() override { return uid; }
    uint32_t uid = 0;
};

class HPersonalCommandTest : public systest::UserDirTest {
protected:
    HPersonalCommandTest() : systest::UserDirTest("lr-personal") {}
    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        system_.SetServerObject(&server_);
        // A fatal failure here keeps the test body from running, which matters because the lines
        // below use the database root.
        ASSERT_TRUE(db_.Create((dir_ + "/lr/data/personal.odb").c_str(), 3));
        system_.lr = db_.GetRoot();
        system_.personal = db_.CreateObject("Object");
        db_.GetRoot()->SetObject("PersonalRoot", system_.personal);
        system_.uid = 7;
        SetTime(1000);
    }
    void TearDown() override
    {
        // The request arguments are reached through a free function and outlive the fixture, so
        // they are emptied here. The system is closed before the database whose objects it points
        // to.
        GetCGIArgs().RemoveAll();
        system_.Close();
        db_.Close();
        systest::UserDirTest::TearDown();
    }
    void SetTime(int32_t seconds)
    {
        HValue stamp;
        system_.SetSystemValue("TimeStamp", stamp.SetTimeStamp(seconds));
    }
    static HValue Stamp(int32_t seconds)
    {
        HValue value;
        value.SetTimeStamp(seconds);
        return value;
    }
    // Gives null for any result that is not an object, so a test can check for "nothing found"
    // with a plain pointer comparison.
    HObject* Call(const char* method, HArgs args)
    {
        const HValue& result = command_.CallMethod(method, args);
        return result.GetType() == HValue::kObject ? result.GetObject() : nullptr;
    }
    HObject* SetBackPage(const char* page, int32_t time)
    {
        // The request time must be set before the call, because the stored page takes its
        // TimeStamp from it and later lookups go by that stamp.
        SetTime(time);
        HValue uid;
        uid.SetInt(7);
        return Call("SetBackPage", HArgs{uid, HValue(page)});
    }
    HCollection* List() { return ToCollection(system_.personal->GetObject("BackPages")); }
    void ReadQuery(const char* query)
    {
        // Clearing first keeps fields of an earlier query from mixing with this one. The query
        // passes through the environment because the parser reads it there, and the variable is
        // removed again afterwards.
        GetCGIArgs().RemoveAll();
        setenv("QUERY_STRING", query, 1);
        cgiargs::ParseQueryString(GetCGIArgs());
        unsetenv("QUERY_STRING");
    }
    // Returns 0 when the call goes through; exceptions of other types are not caught and fail the
    // test.
    int CodeOf(const char* method)
    {
        try {
            HArgs none;
            command_.CallMethod(method, none);
        } catch (const HToolsException& e) {
            return e.GetCode();
        }
        return 0;
    }

    systest::TestServer server_;
    HOdbDatabase db_;
    PersonalSystem system_;
    // Members are initialised in the order they are declared, so the comma expression wires
    // system_ after it is built and before command_ receives it. Moving this member would change
    // that order.
    bool system_wired_ = (WireSystemObject(system_), true);
    HPersonalCommand command_{system_};
};

TEST_F(HPersonalCommandTest, TheTrailKeepsTwentyPagesAndReusesTheOldest)
{
    HObject* first = SetBackPage("List", 100);
    ASSERT_NE(nullptr, first);
    // A mark on the oldest entry, so that the reuse below can show its old arguments are gone.
    first->GetObject("Args")->SetPropertyInt("Tab", 2);
    // Adds 19 pages stamped 101 to 119, which fills the trail to 20 with the first one still the
    // oldest at 100.
    for (int i = 1; i < 20; ++i)
        SetBackPage("Page", 100 + i);
    ASSERT_EQ(20, List()->GetCount());

    // The 21st page gets no new entry: the object stamped 100 is refilled and moves to the head of
    // the list, so the count stays 20.
    HObject* reused = SetBackPage("View", 500);
    EXPECT_EQ(first, reused);
    EXPECT_EQ(20, List()->GetCount());
    EXPECT_EQ(first, List()->GetHead());
    EXPECT_STREQ("View", reused->GetProperty("page").GetCString());
    EXPECT_EQ(500, reused->GetProperty("TimeStamp").GetTimeStampRef());
    EXPECT_TRUE(reused->GetObject("Args")->GetProperty("Tab").IsEmpty());

    // Another user's id stores nothing.
    HValue other;
    other.SetInt(8);
    EXPECT_EQ(nullptr, Call("SetBackPage", HArgs{other, HValue("X")}));
    EXPECT_EQ(first, List()->GetHead());
}

TEST_F(HPersonalCommandTest, ParamIsFormEncodedAndSkipsEmptyValues)
{
    HObject* entry = SetBackPage("List", 100);
    HObject* args = entry->GetObject("Args");
    args->SetPropertyInt("Tab", 2);
    args->SetPropertyCString("Mode", "");
    // The lookup goes by time stamp and also writes the Param text onto the entry it finds, which
    // is why the checks read it from there.
    EXPECT_EQ(entry, Call("GetBackPage", HArgs{Stamp(100)}));
    EXPECT_STREQ("&Tab=2", entry->GetProperty("Param").GetCString());

    args->RemoveProperty("Tab");
    args->SetPropertyCString("Q", "a&b=c d#+");
    Call("GetBackPage", HArgs{Stamp(100)});
    EXPECT_STREQ("&Q=a%26b%3Dc+d%23%2B", entry->GetProperty("Param").GetCString());
    EXPECT_EQ(nullptr, Call("GetBackPage", HArgs{Stamp(999)}));
}

TEST_F(HPersonalCommandTest, SearchFollowsTheTrailAndStopsOnLoops)
{
    HObject* list = SetBackPage("List", 100);
    HObject* view = SetBackPage("View", 200);
    // BPT holds the stamp of the page before, so the chain runs 300 to 200 to 100. The search
    // below starts at 300 and matches page names without regard to case.
    view->GetObject("Args")->SetPropertyTimeStamp("BPT", 100);
    HObject* edit = SetBackPage("Edit", 300);
    edit->GetObject("Args")->SetPropertyTimeStamp("BPT", 200);
    EXPECT_EQ(list, Call("SearchBackPage", HArgs{Stamp(300), HValue("LIST")}));
    EXPECT_EQ(nullptr, Call("SearchBackPage", HArgs{Stamp(300), HValue("Other")}));

    // A trail that loops ends after its twenty steps.
    list->GetObject("Args")->SetPropertyTimeStamp("BPT", 300);
    EXPECT_EQ(nullptr, Call("SearchBackPage", HArgs{Stamp(300), HValue("Other")}));
}

TEST_F(HPersonalCommandTest, ReportScaleAndSpan)
{
    ReadQuery("WID=3&TID=12&SetView=1&Scale=0");
    EXPECT_EQ(LrError::BadScale, CodeOf("SetReportView"));
    ReadQuery("WID=3&TID=12&SetView=1&Scale=4");
    EXPECT_EQ(0, CodeOf("SetReportView"));
    HObject* total = Call("GetTotalObject", HArgs{HValue("3")});
    ASSERT_NE(nullptr, total);
    // The property name is built from the TID of the query: TID=12 gives "Scale12".
    EXPECT_EQ(4, total->GetProperty("Scale12").GetInt());
    // With SetView=0 the scale is not checked, so the 0 refused above passes here and the stored
    // scale is removed.
    ReadQuery("WID=3&TID=12&SetView=0&Scale=0");
    EXPECT_EQ(0, CodeOf("SetReportView"));
    EXPECT_TRUE(total->GetProperty("Scale12").IsEmpty());

    HDate date;
    date.year = 2024;
    date.month = 5;
    date.day = 1;
    // A stored date is put in place first, to show that setting a span removes it.
    total->SetPropertyDate("SetDate", date);
    ReadQuery("WID=3&Span=3");
    EXPECT_EQ(0, CodeOf("SetReportSpan"));
    EXPECT_EQ(3, total->GetProperty("Span").GetInt());
    EXPECT_TRUE(total->GetProperty("SetDate").IsEmpty());
}

TEST_F(HPersonalCommandTest, PasswordChangeNeedsBothFields)
{
    ReadQuery("Password=new");
    EXPECT_EQ(RequestError::BadPassword, CodeOf("ChangePassword"));
}

}  // namespace
