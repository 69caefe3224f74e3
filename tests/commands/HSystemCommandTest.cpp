// The "System" command: lookup through the command object, dispatch, and the
// checks its handlers make before any administration logic runs.

#include "app/HLRSystem.h"
#include "commands/HSystemCommand.h"
#include "system/SystemDirectories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "commands/HLRCommand.h"
#include "core/HException.h"
#include "script/HScript.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "program/Wiring.h"

namespace {

// Calls the System command and checks how it answers before any real work: with the shared empty
// or true value, compared by address, or with the code of a thrown HServerException. Request
// arguments go through QUERY_STRING and the CGI parser, and TearDown clears both because they
// outlive a test. Some tests also change the user data directory or the footer flag, which are
// process-wide as well, and put them back at their end.
class SystemCommandTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("QUERY_STRING");
        GetCGIArgs().RemoveAll();
    }
    void ReadQuery(const char* query)
    {
        // Drops the arguments of the query before, so that cases run in a loop do not add up.
        GetCGIArgs().RemoveAll();
        setenv("QUERY_STRING", query, 1);
        cgiargs::ParseQueryString(GetCGIArgs());
    }
    // The server exception code a call throws; 0 when it returns.
    int CodeOf(const char* method, HArgs& args)
    {
        // Only server exceptions become a code; one of another type leaves this method and fails
        // the test.
        try {
            system_.CallMethod(method, args);
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }

    // Must stay above system_, which is built from it: members are initialised in the order they
    // are declared.
    HLRSystem served_;
    HSystemCommand system_{served_};
    HObject& object_ = system_;
};

TEST_F(SystemCommandTest, HeldByTheCommandObjectUnderItsName)
{
    HLRSystem served;
    HLRCommand command(served);
    HObject* system = command.GetObject("system");
    ASSERT_NE(system, nullptr);
    EXPECT_NE(dynamic_cast<HSystemCommand*>(system), nullptr);
    // Both spellings give the same object, so a second lookup creates nothing new.
    EXPECT_EQ(command.GetObject("SYSTEM"), system);
    // A lookup adds no reference, so the caller has none to release.
    EXPECT_EQ(system->GetRefCount(), 0);
}

TEST_F(SystemCommandTest, UnknownNamesAnswerEmptyAndLeaveTheResult)
{
    // Marks the shared result value, so that a call that wrote to it before answering empty would
    // show.
    GetCommandResultValue().SetText("kept");
    HArgs none;
    EXPECT_EQ(&object_.CallMethod("CheckAlives", none), &GetCommandEmptyValue());
    EXPECT_EQ(&object_.CallMethod("IsZero", none), &GetCommandEmptyValue());
    EXPECT_EQ(&object_.CallMethod(nullptr, none), &GetCommandEmptyValue());
    EXPECT_EQ(&object_.CallMethod("checkalive", none), &GetCommandEmptyValue());
    EXPECT_STREQ(GetCommandResultValue().GetText().GetText(), "kept");
}

// Methods that answer without any look-up when their arguments are short.
TEST_F(SystemCommandTest, ShortArgumentListsAnswerWithoutLookUp)
{
    // Used where IsAccessUser takes a record: the list has all five arguments, but an integer is
    // no object and the answer is empty.
    HValue number;
    number.SetInt(7);
    struct Case {
        const char* method;
        HArgs args;
    };
    Case cases[] = {
        {"IsWorkSpaceAccess", HArgs{HValue("3")}},
        {"IsWorkSpaceAccess", HArgs{}},
        {"IsAccessUser", HArgs{HValue("1"), number, HValue("Access"), HValue("U"), HValue("G")}},
        {"IsAccessUser", HArgs{HValue("1"), HValue("Access")}},
        {"OnExport", HArgs{}},
        {"OnBrowse", HArgs{HValue("Mail"), HValue("4")}},
        {"IsRestrictedDisplaySpan", HArgs{}},
        {"GetBaseDate", HArgs{}},
        {"IsValidDateFormat", HArgs{}},
        {"AddRemoveFilesTask", HArgs{HValue("OtherFiles")}},
        {"AddRemoveFilesTask", HArgs{}},
    };
    for (Case& c : cases)
        EXPECT_EQ(&object_.CallMethod(c.method, c.args), &GetCommandEmptyValue()) << c.method;
}

TEST_F(SystemCommandTest, IsAccessUserOnAnObjectWithoutRestriction)
{
    // A record without the flag property restricts nobody.
    HLRSystem system;
    // Any HObject can be passed as the record; this one has no "Access" property to restrict user
    // 5.
    HLRCommand record(system);
    HValue value;
    value.SetObject(&record);
    HArgs args{HValue("5"), value, HValue("Access"), HValue("AccessUIDs"), HValue("AccessGIDs")};
    EXPECT_EQ(&object_.CallMethod("isaccessuser", args), &GetCommandTrueValue());
}

TEST_F(SystemCommandTest, FileExistOnlyForFilesOfTheInstallation)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/lr-h41-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/a.txt";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    const HString previous = GetUserDataDirectory();

    // Outside the installation every path answers empty, existing or not.
    SetUserDataDirectory("/nonexistent-lr-root/");
    HArgs outside{HValue(file.c_str())};
    // Starts with the installation's directory but climbs out of it with "..", so comparing the
    // beginning of the path is not enough.
    HArgs escape{HValue("/nonexistent-lr-root/../etc/passwd")};
    EXPECT_EQ(&object_.CallMethod("FileExist", outside), &GetCommandEmptyValue());
    EXPECT_EQ(&object_.CallMethod("FileExist", escape), &GetCommandEmptyValue());
    // From here on the scratch directory is the installation, and the file refused above is
    // accepted.
    SetUserDataDirectory((std::string(dir) + "/").c_str());

    HArgs isFile{HValue(file.c_str())};
    HArgs isDir{HValue(dir)};
    HArgs missing{HValue((std::string(dir) + "/none").c_str())};
    HArgs none;
    EXPECT_EQ(&object_.CallMethod("FileExist", isFile), &GetCommandTrueValue());
    EXPECT_EQ(&object_.CallMethod("FileExist", isDir), &GetCommandEmptyValue());
    EXPECT_EQ(&object_.CallMethod("FileExist", missing), &GetCommandEmptyValue());
    EXPECT_EQ(&object_.CallMethod("FileExist", none), &GetCommandEmptyValue());
    // A link inside the directory to a file outside it is still outside.
    const std::string link = std::string(dir) + "/passwd";
    ASSERT_EQ(0, symlink("/etc/passwd", link.c_str()));
    HArgs linked{HValue(link.c_str())};
    // substr(5) cuts off "/tmp/", so the path leaves the directory by ".." and comes back in by
    // its name. It ends at the same file and is accepted, so ".." alone is no reason to refuse.
    HArgs dotted{HValue((std::string(dir) + "/../" + std::string(dir).substr(5) + "/a.txt").c_str())};
    EXPECT_EQ(&object_.CallMethod("FileExist", linked), &GetCommandEmptyValue());
    EXPECT_EQ(&object_.CallMethod("FileExist", dotted), &GetCommandTrueValue());
    // rmdir removes only an empty directory, so the link and the file have to go first.
    unlink(link.c_str());

    SetUserDataDirectory(previous.GetText());
    unlink(file.c_str());
    rmdir(dir);
}

TEST_F(SystemCommandTest, SetAdminPasswordNeedsTwoTexts)
{
    HArgs none;
    struct Case {
        const char* query;
        bool refused;
    };
    const Case cases[] = {
        {"", true},
        {"Password=abc", true},
        {"Retype=abc", true},
        // A purely numeric password arrives as an integer and is refused.
        {"Password=1234&Retype=1234", true},
        {"Current=x&Password=abc&Retype=abc", false},
    };
    for (const Case& c : cases) {
        ReadQuery(c.query);
        int code = CodeOf("SetAdminPassword", none);
        // The accepted case may still end in another error later on, so the test rules out only
        // this one code.
        if (c.refused)
            EXPECT_EQ(code, RequestError::BadPassword) << c.query;
        else
            EXPECT_NE(code, RequestError::BadPassword) << c.query;
    }
}

// Task queues and display spans change only in a cloud or batch run; an
// ordinary web request is refused before anything is read.
TEST_F(SystemCommandTest, TaskAndSpanMethodsRefusedInWebRuns)
{
    // A new server is set to neither batch nor cloud, so the calls count as an ordinary web
    // request.
    HGeneralServer server;
    WiredServer serverWired(server);
    HArgs none;
    const char* const methods[] = {"AddMoveMailTask", "SetDisplaySpan", "CreatePastNavigation"};
    for (const char* method : methods)
        EXPECT_EQ(CodeOf(method, none), ServerError::ObjectNotCreated) << method;

    // Past the run-mode check, a navigation call without its three
    // arguments does nothing and answers true.
    server.SetBatch(true);
    EXPECT_EQ(&object_.CallMethod("CreatePastNavigation", none), &GetCommandTrueValue());
    // Batch is switched off before cloud is switched on, which shows that either one alone is
    // enough.
    server.SetBatch(false);
    server.SetCloud(true);
    EXPECT_EQ(&object_.CallMethod("CreatePastNavigation", none), &GetCommandTrueValue());
}

// Print and preview pages, and only they, go without the page footer.
TEST_F(SystemCommandTest, SetFrameViewHidesTheFooterOfPrintPages)
{
    // Page names match in any case but only as a whole: "mailprint" counts, "MailPrintX" does not.
    // The name must come in "page"; the same text in another argument has no effect.
    struct Case {
        const char* query;
        int hidden;
    } cases[] = {
        {"page=mailprint", 1},          {"page=MailData", 1},       {"page=CustomerImportPreview2", 1},
        {"page=exportpreview", 1},      {"page=MailPrintX", 0},     {"page=index", 0},
        {"other=MailPrint", 0},
    };
    HArgs none;
    for (const Case& c : cases) {
        // Reset for each case, or a 1 left by a print page would carry over to the ordinary pages
        // after it.
        GetScript().FooterWritten() = 0;
        ReadQuery(c.query);
        EXPECT_EQ(&object_.CallMethod("SetFrameView", none), &GetCommandEmptyValue());
        EXPECT_EQ(GetScript().FooterWritten(), c.hidden) << c.query;
    }
    GetScript().FooterWritten() = 0;
}

}  // namespace
