// The maintenance gate, the page choice, the page checks and the template
// search of the application's server.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/PageChoice.h"
#include "system/HMaintenance.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"
#include "program/Wiring.h"

namespace {

// Seconds of 15 Jan 2026 at hour:minute, local time.
int32_t TimeOfDay(int hour, int minute)
{
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 126 and 0 give January 2026.
    tm.tm_year = 126;
    tm.tm_mon = 0;
    tm.tm_mday = 15;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // With -1 mktime itself works out whether summer time applies, so hour and minute stay wall
    // clock time.
    tm.tm_isdst = -1;
    return static_cast<int32_t>(std::mktime(&tm));
}

// Gives each test its own user directory with a data and a page folder. The request arguments, the
// clock and the directory settings belong to the process, not to server_, so SetUp and TearDown
// both put them in order; otherwise one test's leftovers would steer the next.
class PageChoiceTest : public lrtest::ScratchDirTest {
protected:
    PageChoiceTest() : lrtest::ScratchDirTest("lr-pagechoice") {}

    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr/data");
        std::filesystem::create_directories(dir_ + "/lr/page");
        SetUserDataDirectory((dir_ + "/").c_str());
        SetUserSubdirectoryNames("lr/data", "lr/file", "lr/session", "lr/tmp", "lr/log", "lr/thumbnail");
        server_.SetUserDirectory((dir_ + "/").c_str());
        GetCGIArgs().RemoveAll();
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        SetCurrentTimeStamp(0);
        SetUserDataDirectory("");
        SetUserSubdirectoryNames(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void WriteMaint(const std::string& content) { lrtest::WriteFile(dir_ + "/lr/data/maint", content); }
    void SetArg(const char* name, const char* text) { GetCGIArgs().AddNamed(name)->value.SetText(text); }
    int ArgInt(const char* name) { return GetCGIArgs().GetValue(name).GetInt(); }
    std::string ArgText(const char* name) { return GetCGIArgs().GetValue(name).GetText().GetText(); }

    // Whether the window of the maintenance file holds the time hour:minute.
    bool InsideAt(int hour, int minute)
    {
        // ReadMaintenanceWindow takes no time, so the hour to test reaches it through the
        // process's frozen clock.
        FreezeCurrentTimeStamp(TimeOfDay(hour, minute));
        HStdioFile file;
        // An ASSERT cannot be used here, since it returns without a value and this method returns
        // bool.
        EXPECT_TRUE(file.Open((dir_ + "/lr/data/maint").c_str(), kMaintenanceRead));
        // When the window holds, this call also fills the request arguments, which the tests read
        // afterwards.
        return pagechoice::ReadMaintenanceWindow(server_, file);
    }

    HLRServer server_;
    // Must stay below server_: it refers to it, so it has to be built after it and destroyed
    // before it.
    WiredServer server_wired_{server_};
};

TEST_F(PageChoiceTest, MaintenanceWindowBoundsAndMidnight)
{
    struct Case {
        const char* line2;
        int hour;
        int minute;
        bool inside;
    };
    // A start later than the end wraps over midnight: 22:00 to 02:00 holds 23:30 and 01:15 but not
    // 10:00. The end minute still belongs to the window, so 17:00 is inside and 17:01 outside.
    // Equal times, or no times, mean the whole day. Hour 24 or minute 60 is out of range and voids
    // the window, even at a time the two ends would enclose.
    const Case cases[] = {
        {"sh=22sm=00eh=02em=00", 23, 30, true},  {"sh=22sm=00eh=02em=00", 1, 15, true},
        {"sh=22sm=00eh=02em=00", 10, 0, false},  {"sh=22sm=00eh=02em=00", 2, 1, false},
        {"sh=09sm=00eh=09em=00", 3, 0, true},    {"sh=09sm=00eh=17em=00", 9, 0, true},
        {"sh=09sm=00eh=17em=00", 17, 0, true},   {"sh=09sm=00eh=17em=00", 17, 1, false},
        {"", 14, 27, true},                      {"sh=24sm=00eh=02em=00", 1, 0, false},
        {"sh=09sm=60eh=17em=00", 12, 0, false},
    };
    for (const Case& c : cases) {
        WriteMaint(std::string("Maintenance : File\r\n") + c.line2 + "\r\n");
        EXPECT_EQ(InsideAt(c.hour, c.minute), c.inside) << c.line2 << " at " << c.hour << ":" << c.minute;
    }
}

TEST_F(PageChoiceTest, InsideWindowSetsArgumentsAndMessage)
{
    // Planted as text beforehand, to show that the window overwrites it with the number 8.
    SetArg("SetHour", "old");
    WriteMaint("Maintenance : File\r\nsh=08sm=30eh=18em=45\r\nBack at six.\r\n");
    // Stops here on failure, because the values below are only expected once the window holds.
    ASSERT_TRUE(InsideAt(12, 0));
    EXPECT_EQ(ArgInt("SetHour"), 8);
    EXPECT_EQ(ArgInt("SetMinute"), 30);
    EXPECT_EQ(ArgInt("EndHour"), 18);
    EXPECT_EQ(ArgInt("EndMinute"), 45);
    EXPECT_EQ(ArgText("Text"), "Back at six.");
    // The existing argument is reused, not repeated.
    int count = 0;
    for (HPosition pos = GetCGIArgs().GetHeadPosition(); pos != nullptr;) {
        // GetNext returns the current argument and moves pos on, so the condition also advances
        // the loop. Ignoring case finds a second entry spelled differently too.
        if (GetCGIArgs().GetNext(pos)->GetName().CompareNoCase("SetHour") == 0)
            ++count;
    }
    EXPECT_EQ(count, 1);
}

TEST_F(PageChoiceTest, MalformedOrMissingMaintenanceFile)
{
    // A line that breaks off inside the times throws, whereas complete times with a value out of
    // range just count as outside.
    WriteMaint("Maintenance : File\r\nsh=2\r\n");
    EXPECT_THROW(InsideAt(12, 0), HInvalidArgumentException);
    // No first line: no maintenance.
    WriteMaint("");
    EXPECT_FALSE(InsideAt(12, 0));
    std::filesystem::remove(dir_ + "/lr/data/maint");
    EXPECT_FALSE(pagechoice::IsMaintenance(server_));
    EXPECT_NO_THROW(pagechoice::CheckMaintenance(server_));
}

TEST_F(PageChoiceTest, GateThrows10105OutsideBatchOnly)
{
    // The blank second line makes the window last all day; the third line is the message that ends
    // up in "Text".
    WriteMaint("Maintenance : File\r\n\r\nUpgrade running\r\n");
    FreezeCurrentTimeStamp(TimeOfDay(12, 0));
    try {
        pagechoice::CheckMaintenanceApp(server_);
        FAIL() << "no 10105";
    } catch (const HServerException& e) {
        EXPECT_EQ(e.GetCode(), RequestError::Maintenance);
    }
    EXPECT_EQ(ArgText("Text"), "Upgrade running");
    EXPECT_EQ(ArgInt("EndHour"), 0);

    // The same file is still in place, so only the batch flag lets the second call through.
    server_.SetBatch(true);
    EXPECT_NO_THROW(pagechoice::CheckMaintenanceApp(server_));
}

TEST_F(PageChoiceTest, TheMaintenanceAnswerSaysWhenToAskAgain)
{
    // The wait runs to the end minute plus one, since that minute is still inside: 22:00 to 23:30
    // asked at 22:00 gives 90 + 1 minutes, and 23:30 to 02:00 gives 30 + 120 + 1. A window with
    // equal ends has no end to wait for and gives an hour.
    const struct {
        int sh, sm, eh, em, hour, minute;
        int seconds;
    } windows[] = {
        {22, 0, 23, 30, 22, 0, 91 * 60}, {22, 0, 2, 0, 23, 30, 151 * 60}, {22, 0, 2, 0, 2, 0, 60},
        {9, 0, 9, 0, 3, 0, 3600},        {0, 0, 0, 0, 12, 0, 3600},
    };
    for (const auto& w : windows) {
        GetCGIArgs().RemoveAll();
        // A request cannot make itself a command's notice.
        SetArg("MaintCommand", "Mine");
        char line[64];
        // Pads each number to two digits, so 9 is written as 09 like in the other windows.
        std::snprintf(line, sizeof line, "sh=%02dsm=%02deh=%02dem=%02d", w.sh, w.sm, w.eh, w.em);
        WriteMaint(std::string("Maintenance : File\r\n") + line + "\r\nx\r\n");
        FreezeCurrentTimeStamp(TimeOfDay(w.hour, w.minute));
        EXPECT_THROW(pagechoice::CheckMaintenanceApp(server_), HServerException) << line;
        EXPECT_EQ(w.seconds, pagechoice::MaintenanceRetrySeconds(TimeOfDay(w.hour, w.minute))) << line;
        EXPECT_TRUE(GetCGIArgs().GetValue("MaintCommand").IsEmpty());
    }
    // A command's end cannot be told: a minute. Its lines are no message.
    GetCGIArgs().RemoveAll();
    // Blank time and message lines come first, then the command's own lines. Of "systemtask:Check"
    // only the part after the colon reaches MaintCommand.
    WriteMaint("Maintenance : File\r\n\r\n\r\ncommand=systemtask:Check\r\nsince=1768449600\r\n");
    EXPECT_THROW(pagechoice::CheckMaintenanceApp(server_), HServerException);
    EXPECT_EQ(ArgText("MaintCommand"), "Check");
    EXPECT_EQ(ArgText("MaintState"), "running");
    // 1768449600 is 04:00 UTC on that day, so 13:00 needs a local time zone nine hours ahead of
    // UTC.
    EXPECT_EQ(ArgText("MaintSince"), "2026/01/15 13:00");
    EXPECT_TRUE(GetCGIArgs().GetValue("Text").IsEmpty()) << ArgText("Text");
    EXPECT_EQ(60, pagechoice::MaintenanceRetrySeconds(TimeOfDay(12, 0)));
}

TEST_F(PageChoiceTest, MaintenanceClearingPageIsRefusedWithoutAdministrator)
{
    WriteMaint("Maintenance : File\r\n\r\n");
    FreezeCurrentTimeStamp(TimeOfDay(12, 0));
    SetArg("page", "systemmaintenanceclear");
    SetArg("Submit", "1");
    try {
        pagechoice::CheckMaintenanceApp(server_);
        // The clearing page gets past the usual 10105 but is stopped by an error of another class,
        // which is why HLRException is caught here.
        FAIL() << "no 22017";
    } catch (const HLRException& e) {
        EXPECT_EQ(e.GetCode(), LrError::MaintenanceClearNeeded);
    }
    // The window is still there.
    EXPECT_TRUE(IsFile((dir_ + "/lr/data/maint").c_str()));
}

TEST_F(PageChoiceTest, ChoosePageRules)
{
    // A request without a page while nobody is logged in goes to the log-in.
    pagechoice::ChoosePageApp(server_);
    EXPECT_STREQ(server_.GetPageName().GetText(), "Login");
    // The choice is written back to the request argument as well, so the server and the arguments
    // name the same page.
    EXPECT_EQ(ArgText("page"), "Login");

    GetCGIArgs().RemoveAll();
    // server_ still holds the name chosen above; it is emptied so that the next choice starts
    // afresh.
    server_.SetPageName("");
    SetArg("page", "MailView");
    pagechoice::ChoosePageApp(server_);
    EXPECT_STREQ(server_.GetPageName().GetText(), "MailView");

    // A number is not a page name.
    GetCGIArgs().RemoveAll();
    server_.SetPageName("");
    GetCGIArgs().AddNamed("page")->value.SetInt(5);
    // In a batch run no log-in page replaces the ignored number, so the name stays empty.
    server_.SetBatch(true);
    pagechoice::ChoosePageApp(server_);
    EXPECT_STREQ(server_.GetPageName().GetText(), "");

    // With the same arguments and still in batch mode, the api flag alone turns the empty name
    // into "json".
    server_.GetRequestState().api = 1;
    pagechoice::ChoosePageApp(server_);
    EXPECT_STREQ(server_.GetPageName().GetText(), "json");
}

// The failure comes while the page is being chosen, before an access check is called.
TEST_F(PageChoiceTest, CustomSpaceWithoutTheApplicationObjectFails22123)
{
    // A general system object keeps no workspaces at all.
    SetArg("page", "customspace");
    try {
        pagechoice::ChoosePageApp(server_);
        FAIL() << "no 22123";
    } catch (const HLRException& e) {
        EXPECT_EQ(e.GetCode(), LrError::NoWorkspaceChosen);
    }
}

TEST_F(PageChoiceTest, PageAccessChecks)
{
    // The names are matched by their beginning and without regard to case: "partsx" and "LIBRARY"
    // are refused just like "PartsHeader".
    for (const char* page : {"PartsHeader", "partsx", "LibraryMail", "LIBRARY"}) {
        GetCGIArgs().RemoveAll();
        SetArg("page", page);
        try {
            pagechoice::CheckPageAccessApp(server_);
            ADD_FAILURE() << page << ": no 302";
        } catch (const HServerException& e) {
            EXPECT_EQ(e.GetCode(), ServerError::NotAPage) << page;
        }
    }
    GetCGIArgs().RemoveAll();
    SetArg("page", "MailIndex");
    server_.SetPageName("MailIndex");
    server_.SetCloud(true);
    pagechoice::CheckPageAccessApp(server_);
    EXPECT_TRUE(server_.IsPageCacheOn());
    EXPECT_EQ(server_.GetConfig().noCache, 1);

    // Switched off by hand after the call above turned it on, so that a false below shows the
    // batch run left it alone.
    server_.SetPageCache(false);
    server_.SetBatch(true);
    pagechoice::CheckPageAccessApp(server_);
    EXPECT_FALSE(server_.IsPageCacheOn());
}

TEST_F(PageChoiceTest, ApiArgumentsMapOnlyDigits)
{
    SetArg("spaceId", "42");
    SetArg("appId", "4a");
    SetArg("backId", "");
    pagechoice::MapApiArguments(server_);
    // The type is checked too, because the argument arrived as the text "42" and has to be stored
    // as a number.
    EXPECT_EQ(GetCGIArgs().GetValue("WID").GetType(), HValue::kInt);
    EXPECT_EQ(ArgInt("WID"), 42);
    // "4a" and the empty text are dropped altogether: no argument is created, not even one holding
    // 0.
    EXPECT_EQ(GetCGIArgs().Find("BS", nullptr), nullptr);
    EXPECT_EQ(GetCGIArgs().Find("VID", nullptr), nullptr);
}

TEST_F(PageChoiceTest, TemplateSearchRefusesNamesLeavingTheFolder)
{
    lrtest::WriteFile(dir_ + "/lr/page/MailIndex.html", "x");
    // This file and the hidden one really exist, so the refusals below come from the name and not
    // from a missing file.
    lrtest::WriteFile(dir_ + "/lr/secret.html", "x");
    lrtest::WriteFile(dir_ + "/lr/page/.hidden.html", "x");
    HString path;
    EXPECT_TRUE(pagechoice::FindTemplateFile(server_, "MailIndex", path, true));
    EXPECT_EQ(std::string(path.GetText()), dir_ + "/lr/page/MailIndex.html");
    // Without the name check an extension may be given; with it the same name is refused below
    // because of its dot.
    EXPECT_TRUE(pagechoice::FindTemplateFile(server_, "MailIndex.html", path, false));

    struct Case {
        const char* name;
        bool checkName;
    };
    // "a/../../secret" climbs out only after entering a subfolder, and the backslash form is
    // refused as well, so looking at the start of the name or at slashes alone would not do.
    const Case refused[] = {
        {"../secret", true},  {"../secret", false}, {"..\\secret", false}, {"a/../../secret", false},
        {".hidden", false},   {"MailIndex.html", true}, {"Mail.Index", true}, {"", false},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(pagechoice::FindTemplateFile(server_, c.name, path, c.checkName)) << c.name;
}

TEST_F(PageChoiceTest, TemplateSearchFallsBackToSharedFolder)
{
    lrtest::ScratchDir shared("lr-shared");
    std::filesystem::create_directories(shared.Path() + "/lr/page");
    lrtest::WriteFile(shared.Path() + "/lr/page/Common.html", "x");
    HString path;
    // The miss comes first, to prove that the later hit is owed to the shared folder alone.
    EXPECT_FALSE(pagechoice::FindTemplateFile(server_, "Common", path, true));
    server_.GetConfig().sharedFileDir = shared.Path().c_str();
    ASSERT_TRUE(pagechoice::FindTemplateFile(server_, "Common", path, true));
    // The search adds lr/page below the shared directory, the same layout as in the user
    // directory.
    EXPECT_EQ(std::string(path.GetText()), shared.Path() + "/lr/page/Common.html");
}

}  // namespace
