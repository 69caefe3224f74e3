// The standard places of the stored data, record stamps and the checks of
// request input.

#include <gtest/gtest.h>

#include <string>

#include "app/LRDataAccess.h"
#include "core/ErrorCodes.h"
#include "core/HStdioFile.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "tests/app/LRDataAccessTestSupport.h"

namespace {

using systest::ThrownCode;

// Each test gets a fresh system object and scratch database from the base fixture. The functions
// under test take no system argument, so a test steers them by setting the roots and the current
// user on system_ before the call.
class LRDataAccessTest : public apptest::AppSystemTest {
protected:
    LRDataAccessTest() : apptest::AppSystemTest("lr-dataaccess") {}

    // The cast is unchecked: the object must not be null, and its collection interface must really
    // be an HCollection. A null interface stays null through the cast, so a caller in doubt has to
    // test the result.
    static HCollection* List(HObject* object)
    {
        return static_cast<HCollection*>(object->GetInterface(kInterfaceCollection));
    }
};

// Clearing the pointers in the system object is enough to make a root vanish. GetWorkSpaceList
// reports the code of the system root, while the personal workspace has a code of its own.
TEST_F(LRDataAccessTest, RootsMustExist)
{
    EXPECT_EQ(system_->lr, GetSystemRoot());
    EXPECT_EQ(system_->personal, GetPersonalRoot());
    system_->lr = nullptr;
    system_->personal = nullptr;
    EXPECT_EQ(LrError::NoSystemRoot, ThrownCode([] { GetSystemRoot(); }));
    EXPECT_EQ(LrError::NoSystemRoot, ThrownCode([] { GetWorkSpaceList(); }));
    EXPECT_EQ(LrError::NoPersonalRoot, ThrownCode([] { GetPersonalWorkSpace(1); }));
}

TEST_F(LRDataAccessTest, ListsAreMadeOnceAndEntriesFoundById)
{
    // This has to be asked before the first GetWorkSpaceList call, because that call creates the
    // child.
    EXPECT_EQ(nullptr, system_->lr->GetObject("WorkSpaces"));
    HObject* spaces = GetWorkSpaceList();
    ASSERT_NE(nullptr, spaces);
    EXPECT_EQ(0, List(spaces)->GetCount());
    EXPECT_EQ(spaces, GetWorkSpaceList());
    EXPECT_EQ(nullptr, GetWorkSpace(12345));

    // The database assigns the id, so the lookup below uses the object's own OID instead of a
    // fixed number.
    HPersist* space = db_.CreateObject("Object");
    List(spaces)->Add(space);
    EXPECT_EQ(space, GetWorkSpace(space->GetOID()));

    HString dir;
    MakeWorkSpaceDirName(42, dir);
    EXPECT_STREQ("ws42", dir.GetText());

    // Task lists hang below one "Object" per kind of task.
    HObject* removals = GetArchiveRemoveList();
    EXPECT_NE(removals, GetArchiveCreateList());
    // Reaching the same object by its stored names pins the path "Archive" / "Remove" below the
    // task root, not just the identity of the list.
    EXPECT_EQ(removals, GetTaskRoot()->GetObject("Archive")->GetObject("Remove"));
    EXPECT_NE(GetMoveMailTaskList(), GetMoveMailLogList());
    // An unknown task id gives null, unlike GetUser, which throws for an unknown id.
    EXPECT_EQ(nullptr, GetMoveMailTask(777));
    EXPECT_EQ(nullptr, GetRemoveFilesTask(777));
    EXPECT_NE(nullptr, GetRelinkCustomerLogList());
    EXPECT_NE(nullptr, GetLogRoot());
    EXPECT_EQ(nullptr, GetMailServer(5));

    // A child of the wrong kind is refused, not replaced.
    system_->lr->SetObject("MailServers", db_.CreateObject("Object"));
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([] { GetMailServerList(); }));
}

// ExistUser and GetUser are given the same ids: where the first answers false, the second throws
// UserNotFound. Only one user is stored, so uid + 1000 cannot belong to anybody.
TEST_F(LRDataAccessTest, Users)
{
    HObject* alice = AddUser("alice");
    const uint32_t uid = alice->GetOID();
    EXPECT_TRUE(ExistUser(uid));
    EXPECT_EQ(alice, GetUser(uid));
    EXPECT_FALSE(ExistUser(0));
    EXPECT_FALSE(ExistUser(uid + 1000));
    EXPECT_EQ(LrError::UserNotFound, ThrownCode([] { GetUser(0); }));
    EXPECT_EQ(LrError::UserNotFound, ThrownCode([&] { GetUser(uid + 1000); }));

    // Having no login is a normal state here: the answer is null and nothing is thrown.
    EXPECT_EQ(nullptr, GetLoginUser());
    system_->currentUser = alice;
    EXPECT_EQ(alice, GetLoginUser());
}

// The two users hold the same digit, one as the integer 5 and one as the text "5". A search that
// compared only the text form could not tell them apart, so each must be found by the value of its
// own type.
TEST_F(LRDataAccessTest, FindByPropertyComparesTypeFirst)
{
    HObject* a = AddUser("a");
    HObject* b = AddUser("b");
    a->SetPropertyInt("Code", 5);
    b->SetPropertyCString("Code", "5");
    HValue number;
    number.SetInt(5);
    HValue text;
    text.SetCString("5");
    EXPECT_EQ(a, FindByProperty("Code", number, system_->users));
    EXPECT_EQ(b, FindByProperty("Code", text, system_->users));
    text.SetCString("6");
    EXPECT_EQ(nullptr, FindByProperty("Code", text, system_->users));
    // The personal root is a plain "Object", not a list. Searching it finds nothing and does not
    // fail.
    EXPECT_EQ(nullptr, FindByProperty("Code", number, system_->personal));
}

TEST_F(LRDataAccessTest, PersonalWorkSpaceSettingsPerWid)
{
    HObject* first = GetPersonalWorkSpace(3);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, GetPersonalWorkSpace(3));
    EXPECT_NE(first, GetPersonalWorkSpace(4));
    HObject* total = GetPersonalTotal(3);
    // The total is a child of the settings object for the same wid, so both ways must lead to one
    // object.
    EXPECT_EQ(total, first->GetObject("Total"));
    EXPECT_EQ(total, GetPersonalTotal(3));
}

TEST_F(LRDataAccessTest, StampsWithAndWithoutLogin)
{
    HPersist* record = db_.CreateObject("Object");
    // A batch run: only the time.
    SetCreateInfo(record);
    SetModifyInfo(record);
    EXPECT_EQ(apptest::PinnedTime(), record->GetProperty("CTime").GetInt());
    EXPECT_EQ(apptest::PinnedTime(), record->GetProperty("MTime").GetInt());
    // Nobody was logged in when the record was stamped, so the user fields stay empty instead of
    // getting a zero or a blank name.
    EXPECT_TRUE(record->GetProperty("UID").IsEmpty());
    EXPECT_TRUE(record->GetProperty("Creator").IsEmpty());

    HObject* bob = AddUser("bob");
    system_->currentUser = bob;
    // Only the modify stamp runs after the login. It fills MID and Modifier but leaves UID empty,
    // so changing a record never fills in its missing creator.
    SetModifyInfo(record);
    EXPECT_EQ(static_cast<int>(bob->GetOID()), record->GetProperty("MID").GetInt());
    EXPECT_STREQ("bob", record->GetProperty("Modifier").GetText().GetText());
    EXPECT_TRUE(record->GetProperty("UID").IsEmpty());

    // A later batch run keeps the last modifier.
    system_->currentUser = nullptr;
    SetModifyInfo(record);
    EXPECT_STREQ("bob", record->GetProperty("Modifier").GetText().GetText());
}

TEST_F(LRDataAccessTest, DateChecks)
{
    const HDate unset;
    struct Case {
        HDate date;
        // One number can carry both outcomes only while the error codes differ from 0 and 1.
        int expected;  // 0, 1, or the code thrown
    };
    HDate month13;
    month13.year = 2024;
    month13.month = 13;
    month13.day = 1;
    HDate noYear;
    noYear.month = 1;
    noYear.day = 1;
    // This holds 29 February 2023. That year is not a leap year, so the date is refused, while 29
    // February 2024 in the table passes.
    HDate feb30;
    feb30.year = 2023;
    feb30.month = 2;
    feb30.day = 29;
    const Case cases[] = {
        {unset, 0}, {HDate(2024, 2, 29), 1}, {HDate(1900, 12, 31), 1}, {month13, RequestError::BadDate}, {noYear, RequestError::BadDate}, {feb30, RequestError::BadDate},
    };
    for (const Case& c : cases) {
        // Reset for each case, since a throwing CheckDate assigns nothing. For month13 the code is
        // BadDate and got stays 0, so the code is what gets compared.
        int got = 0;
        const int code = ThrownCode([&] { got = CheckDate(c.date); });
        EXPECT_EQ(c.expected, code != 0 ? code : got) << c.date.year << "/" << int(c.date.month);
    }

    // An unset date leaves that side of the range open, and a range of a single day is valid. The
    // last two checks show that a bad date is refused at either end, even when the other end is
    // unset.
    EXPECT_EQ(0, ThrownCode([&] { CheckDateRange(unset, HDate(2024, 1, 1)); }));
    EXPECT_EQ(0, ThrownCode([&] { CheckDateRange(HDate(2024, 1, 1), unset); }));
    EXPECT_EQ(0, ThrownCode([&] { CheckDateRange(HDate(2024, 1, 1), HDate(2024, 1, 1)); }));
    EXPECT_EQ(LrError::EndBeforeStart, ThrownCode([&] { CheckDateRange(HDate(2024, 1, 2), HDate(2024, 1, 1)); }));
    EXPECT_EQ(RequestError::BadDate, ThrownCode([&] { CheckDateRange(month13, HDate(2024, 1, 1)); }));
    EXPECT_EQ(RequestError::BadDate, ThrownCode([&] { CheckDateRange(unset, month13); }));
}

// Without a rule the limit is 1000. A rule that already holds more may keep its number but not
// grow: with 1500 stored conditions, 1500 passes and 1501 is refused.
TEST_F(LRDataAccessTest, ConditionLimit)
{
    EXPECT_EQ(0, ThrownCode([] { CheckConditionCount(1000, nullptr); }));
    EXPECT_EQ(RequestError::TooManyConditions, ThrownCode([] { CheckConditionCount(1001, nullptr); }));

    HPersist* rule = db_.CreateObject("Object");
    // The rule is hung below the root first, because lists accept members only when they are
    // stored themselves.
    system_->lr->SetObject("Rule", rule);
    EXPECT_EQ(RequestError::TooManyConditions, ThrownCode([&] { CheckConditionCount(1001, rule); }));
    HCollection* conditions = List(rule->GetObject("Conditions"));
    ASSERT_NE(nullptr, conditions);
    for (int i = 0; i < 1500; ++i)
        conditions->Add(db_.CreateObject("Object"));
    EXPECT_EQ(0, ThrownCode([&] { CheckConditionCount(1500, rule); }));
    EXPECT_EQ(RequestError::TooManyConditions, ThrownCode([&] { CheckConditionCount(1501, rule); }));
}

// The names carry no extension, so only the leading bytes can decide. A JPEG needs three matching
// bytes and a PNG all eight; the cases with one byte less are refused.
TEST_F(LRDataAccessTest, ImageFilesByContent)
{
    const struct {
        const char* name;
        std::string bytes;
        bool image;
    } cases[] = {
        {"jpeg3", std::string("\xFF\xD8\xFF", 3), true},
        {"jpeg2", std::string("\xFF\xD8", 2), false},
        {"png", std::string("\x89PNG\r\n\x1A\n", 8), true},
        {"png7", std::string("\x89PNG\r\n\x1A", 7), false},
        {"gif", "gif89a", true},
        {"text", "hello world", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const std::string path = dir_ + "/" + c.name;
        Put(path, c.bytes);
        EXPECT_EQ(c.image, IsImageFile(path.c_str())) << c.name;
        EXPECT_EQ(c.image ? 0 : LrError::NotAnImage, ThrownCode([&] { CheckImageFile(path.c_str()); })) << c.name;
    }
    // A file that cannot be found answers false; it does not throw.
    EXPECT_FALSE(IsImageFile((dir_ + "/missing").c_str()));
}

TEST_F(LRDataAccessTest, FileNameChecks)
{
    // Case is ignored and only the part behind the last dot counts, so the dot in "dir.x" does no
    // harm. Below, "jpg" fails for want of a dot and "a.jpg." because nothing follows its last
    // one.
    for (const char* name : {"a.gif", "b.PNG", "photo.JPEG", "x.jpe", "y.pjpeg", "dir.x/z.Jpg"})
        EXPECT_TRUE(IsImageFileName(name)) << name;
    for (const char* name : {"jpg", "a.jpg.", "a.bmp", ".", ""})
        EXPECT_FALSE(IsImageFileName(name)) << name;
    EXPECT_EQ(LrError::NotAnImage, ThrownCode([] { CheckImageFileName("a."); }));
    EXPECT_TRUE(IsJSFileName("app.JS"));
    EXPECT_FALSE(IsJSFileName("app.json"));
    EXPECT_EQ(LrError::NotAScriptFile, ThrownCode([] { CheckJSFileName("js"); }));
    EXPECT_EQ(0, ThrownCode([] { CheckJSFileName("x.js"); }));
}

// The mask must differ from the stored text. Everything gets stars, even a shorter row of stars;
// only a password equal to the star mask itself gets dashes.
TEST_F(LRDataAccessTest, PasswordMask)
{
    HString out;
    for (const char* stored : {"", "secret", "**************", "---------------"}) {
        GetPasswordMask(stored, out);
        EXPECT_STREQ("***************", out.GetText()) << stored;
    }
    GetPasswordMask("***************", out);
    EXPECT_STREQ("---------------", out.GetText());
}

TEST_F(LRDataAccessTest, DraftFilesAreQueuedOnlyWithLogin)
{
    DeleteDraftFile(7);
    EXPECT_EQ(0u, system_->GetFileActions().GetCount());
    HObject* carol = AddUser("carol");
    system_->currentUser = carol;
    DeleteDraftFile(7);
    // A fatal check, since the lines below take the first action from the queue and use it.
    ASSERT_EQ(1u, system_->GetFileActions().GetCount());
    HPosition pos = system_->GetFileActions().GetHeadPosition();
    const HServerFileAction* action = system_->GetFileActions().GetNext(pos);
    EXPECT_EQ(dir_ + "/lr/file/personal/" + std::to_string(carol->GetOID()) + "/7", action->path.GetText());

    HString import;
    GetImportDir(import);
    EXPECT_EQ(dir_ + "/lr/import", import.GetText());
}

TEST_F(LRDataAccessTest, ConsoleAndFileLinesEndInOneCrLf)
{
    const std::string path = dir_ + "/out.txt";
    {
        HStdioFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kFileWrite | kFileCreate | kFileText));
        WriteMessage(&file, "one", true);
        WriteMessage(&file, "two", false);
        PrintProgress(&file, "three");
        // Closed before the file is read back, so that buffered text has been written.
        file.Close();
    }
    EXPECT_EQ("one\r\ntwothree\r\n", Get(path));

    testing::internal::CaptureStdout();
    PrintProgress(nullptr, "working");
    WriteMessage(nullptr, "a\nb", true);
    // With no file the text goes to standard output, and there PrintProgress puts the pinned time
    // in front, without seconds and with month and hour unpadded. The line feed inside "a\nb"
    // stays as it is; only the end of the message gets CR LF.
    EXPECT_EQ("2024/1/31 9:05 working\r\na\nb\r\n", testing::internal::GetCapturedStdout());
}

}  // namespace
