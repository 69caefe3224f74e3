// Sessions in a scratch user data directory: ids, create/save/open round
// trips, expiry by modification time (the program clock is pinned), names
// that must never reach a path, the sweep, named sessions, a session a
// writer holds and requests of one session that read and write at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/HFile.h"
#include "core/HException.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HTarget.h"
#include "platform/PlatformFault.h"
#include "server/HCGIArgs.h"
#include "server/HSession.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kNow = 1800000000;
constexpr int32_t kHour = 3600;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        SetUserDataDirectory((dir.Path() + "/").c_str());
        SetUserSubdirectoryNames("lr/data", "lr/file", "lr/session", "lr/tmp", "lr/log", "lr/thumbnail");
        sessionDir = dir.Path() + "/lr/session";
    }
    void TearDown() override
    {
        SetCurrentTimeStamp(0);
        SetUserDataDirectory("");
        SetUserSubdirectoryNames(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // A session made and saved while the clock stands at `at`, with the
    // value "_UID" = uid; returns its id.
    std::string MakeSavedSession(int32_t at, int uid)
    {
        FreezeCurrentTimeStamp(at);
        std::unique_ptr<HSession> session(CreateSession());
        EXPECT_NE(session, nullptr);
        if (session == nullptr)
            return "";
        session->GetDatabase().GetRoot()->SetPropertyInt("_UID", uid);
        session->Save();
        return session->GetId().GetText();
    }

    // A manager whose run starts at `at`.
    static HSessionTimer TimerAt(int32_t at)
    {
        FreezeCurrentTimeStamp(at);
        HSessionTimer timer;
        return timer;
    }

    // The names of the session directory's entries, sorted.
    std::vector<std::string> SessionFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sessionDir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    lrtest::ScratchDir dir{"lr-session"};
    std::string sessionDir;
};

TEST_F(SessionTest, IdsAreFreshLowerCaseHex)
{
    HString a, b;
    NewSessionId(a);
    NewSessionId(b);
    const std::regex form("[0-9a-f]{48}");
    EXPECT_TRUE(std::regex_match(a.GetText(), form)) << a.GetText();
    EXPECT_TRUE(std::regex_match(b.GetText(), form)) << b.GetText();
    EXPECT_STRNE(a.GetText(), b.GetText());
    EXPECT_STRNE(a.Left(16).GetText(), b.Left(16).GetText());
}

TEST_F(SessionTest, SavedSessionOpensWithItsValues)
{
    std::string id = MakeSavedSession(kNow, 17);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(fs::is_regular_file(sessionDir + "/" + id));

    HSessionTimer timer = TimerAt(kNow + 23 * kHour);
    std::unique_ptr<HSession> session(timer.Open(id.c_str()));
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->GetId().GetText(), id.c_str());
    EXPECT_EQ(session->GetDatabase().GetRoot()->GetProperty("_UID").GetInt(), 17);
    // An open session cannot be opened or created a second time.
    HFileException error(0);
    EXPECT_FALSE(session->Open((sessionDir + "/" + id).c_str(), error));
    EXPECT_FALSE(session->Create((sessionDir + "/other").c_str(), error));
}

TEST_F(SessionTest, ExpiredOrMissingSessionYieldsNothingAndLeavesNoFile)
{
    std::string id = MakeSavedSession(kNow - 25 * kHour, 1);
    ASSERT_FALSE(id.empty());
    fs::create_directories(sessionDir + "/" + id + "files/sub");

    HSessionTimer timer = TimerAt(kNow);
    EXPECT_TRUE(timer.IsExpired((sessionDir + "/" + id).c_str()));
    EXPECT_EQ(timer.Open(id.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(sessionDir + "/" + id));
    EXPECT_FALSE(fs::exists(sessionDir + "/" + id + "files"));

    HString unknown;
    NewSessionId(unknown);
    EXPECT_EQ(timer.Open(unknown.GetText()), nullptr);
    EXPECT_FALSE(timer.IsAlive(unknown.GetText()));
    EXPECT_FALSE(fs::exists(sessionDir + "/" + unknown.GetText()));
    EXPECT_EQ(timer.Open(""), nullptr);
    EXPECT_TRUE(timer.IsExpired(nullptr));
    EXPECT_TRUE(timer.IsExpired(sessionDir.c_str()));  // a directory is no session
}

TEST_F(SessionTest, SaveKeepsSessionAlive)
{
    std::string id = MakeSavedSession(kNow - 25 * kHour, 1);
    {
        HSessionTimer timer = TimerAt(kNow - 2 * kHour);
        std::unique_ptr<HSession> session(timer.Open(id.c_str()));
        ASSERT_NE(session, nullptr);
        session->Save();
    }
    HSessionTimer timer = TimerAt(kNow);
    EXPECT_TRUE(timer.IsAlive(id.c_str()));
}

TEST_F(SessionTest, NamesThatCouldLeaveTheDirectoryAreRefused)
{
    fs::create_directories(sessionDir);
    lrtest::WriteFile(dir.File("victim"), "keep");
    HSessionTimer timer = TimerAt(kNow);
    for (const char* name : {"../victim", "..", ".", ".hidden", "a/b", "a\\b", "x y", "a\nb",
                             "\xE3\x81\x82"}) {
        EXPECT_FALSE(IsValidSessionName(name)) << name;
        EXPECT_EQ(timer.Open(name), nullptr) << name;
        EXPECT_EQ(timer.OpenOrCreate(name), nullptr) << name;
        EXPECT_FALSE(timer.IsAlive(name)) << name;
        RemoveSession(name);
    }
    EXPECT_FALSE(IsValidSessionName(std::string(129, 'a').c_str()));
    EXPECT_TRUE(IsValidSessionName(std::string(128, 'a').c_str()));
    EXPECT_TRUE(IsValidSessionName("12-ab_C.d"));
    EXPECT_EQ(lrtest::ReadFile(dir.File("victim")), "keep");
}

TEST_F(SessionTest, SweepRemovesOnlyExpiredFiles)
{
    std::string old = MakeSavedSession(kNow - 25 * kHour, 1);
    std::string fresh = MakeSavedSession(kNow - 1 * kHour, 2);
    fs::create_directories(sessionDir + "/" + old + "files");
    fs::create_directories(sessionDir + "/adirectory");

    HSessionTimer timer = TimerAt(kNow);
    timer.Sweep();
    EXPECT_FALSE(fs::exists(sessionDir + "/" + old));
    EXPECT_FALSE(fs::exists(sessionDir + "/" + old + "files"));
    EXPECT_TRUE(fs::exists(sessionDir + "/" + fresh));
    EXPECT_TRUE(fs::is_directory(sessionDir + "/adirectory"));
}

TEST_F(SessionTest, NamedSessionIsCreatedOnceThenOpened)
{
    HSessionTimer timer = TimerAt(kNow);
    {
        std::unique_ptr<HSession> session(timer.OpenOrCreate("ws-12"));
        ASSERT_NE(session, nullptr);
        EXPECT_STREQ(session->GetId().GetText(), "ws-12");
        session->GetDatabase().GetRoot()->SetPropertyInt("n", 5);
        session->Save();
    }
    std::unique_ptr<HSession> again(timer.OpenOrCreate("ws-12"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetDatabase().GetRoot()->GetProperty("n").GetInt(), 5);
}

TEST_F(SessionTest, CreateFailsWithoutUserDirectory)
{
    SetUserDataDirectory("");
    EXPECT_EQ(CreateSession(), nullptr);
}

TEST_F(SessionTest, CreateObjectNeedsOpenDatabaseAndKnownClass)
{
    HSession closed;
    EXPECT_EQ(closed.CreateObject("Object"), nullptr);

    std::unique_ptr<HSession> session(CreateSession());
    ASSERT_NE(session, nullptr);
    EXPECT_NE(session->CreateObject("Object"), nullptr);
    const int32_t throwFlag = HObjectRegisterBase::GetThrowOnUnknownClass();
    HObjectRegisterBase::SetThrowOnUnknownClass(0);
    try {
        session->CreateObject("NoSuchClass");
        ADD_FAILURE() << "no exception";
    } catch (const HServerException& e) {
        EXPECT_EQ(e.GetCode(), ServerError::ObjectNotCreated);
    }
    HObjectRegisterBase::SetThrowOnUnknownClass(throwFlag);
}

// Takes about ten seconds: every one of the 100 tries waits 100 ms.
TEST_F(SessionTest, SessionHeldByAWriterEndsInBusyError)
{
    std::string id = MakeSavedSession(kNow, 1);
    // A request in the middle of writing the session back.
    HFile writer;
    ASSERT_TRUE(writer.Open((sessionDir + "/" + id).c_str(), kFileReadWrite | kFileBinary | kFileShareDenyAll));

    HSessionTimer timer = TimerAt(kNow);
    try {
        delete timer.Open(id.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const HServerException& e) {
        EXPECT_EQ(e.GetCode(), ServerError::FileBusy);
    }
    EXPECT_STREQ(GetCGIArgs().GetValue("ODBName").GetText().GetText(), "session");
}

// A request that only read its session writes nothing back: it never waits
// for a writer holding the file, and the bytes stay as they were.
TEST_F(SessionTest, AReadOnlyRequestSavesWithoutTakingTheFile)
{
    std::string id = MakeSavedSession(kNow, 1);
    const std::string path = sessionDir + "/" + id;
    const std::string before = lrtest::ReadFile(path);
    HSessionTimer timer = TimerAt(kNow);
    std::unique_ptr<HSession> reader(timer.Open(id.c_str()));
    ASSERT_NE(nullptr, reader);
    EXPECT_FALSE(reader->GetDatabase().GetRoot()->GetProperty("_UID").IsEmpty());
    HFile writer;
    ASSERT_TRUE(writer.Open(path.c_str(), kFileReadWrite | kFileBinary | kFileShareDenyAll));
    EXPECT_NO_THROW(reader->Save());
    writer.Close();
    reader.reset();
    EXPECT_EQ(before, lrtest::ReadFile(path));
}

// A request works on a copy in memory: while it is open, and after it has
// written the session back, the session directory holds the session alone.
// Where no file in memory can be had, the copy is a file beside the session
// that goes with the request. Either way the written value arrives.
TEST_F(SessionTest, TheWorkingCopyIsInMemoryOrBesideTheSessionUntilTheRequestEnds)
{
    for (const bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "in memory" : "beside the session");
        std::string id = MakeSavedSession(kNow, 1);
        HSessionTimer timer = TimerAt(kNow);
        platform::ArmFaults(memory ? "" : "session.memory-copy:fail");
        std::unique_ptr<HSession> session(timer.Open(id.c_str()));
        platform::ArmFaults("");
        ASSERT_NE(nullptr, session);
        std::vector<std::string> open = SessionFiles();
        if (memory) {
            EXPECT_EQ(std::vector<std::string>{id}, open);
        } else {
            ASSERT_EQ(2u, open.size());
            EXPECT_EQ("." + id + ".", open[0].substr(0, id.size() + 2));
        }
        session->GetDatabase().GetRoot()->SetPropertyCString("_FormKey", "k1");
        session->Save();
        EXPECT_EQ(open, SessionFiles());
        session.reset();
        EXPECT_EQ(std::vector<std::string>{id}, SessionFiles());
        std::unique_ptr<HSession> again(timer.Open(id.c_str()));
        ASSERT_NE(nullptr, again);
        EXPECT_STREQ("k1", again->GetDatabase().GetRoot()->GetProperty("_FormKey").GetCString());
        again.reset();
        RemoveSession(id.c_str());
    }
}

TEST_F(SessionTest, RequestsOfOneSessionReadAtOnceAndKeepEachOthersValues)
{
    std::string id = MakeSavedSession(kNow, 1);
    HSessionTimer timer = TimerAt(kNow);
    std::unique_ptr<HSession> a(timer.Open(id.c_str()));
    std::unique_ptr<HSession> b(timer.Open(id.c_str()));
    std::unique_ptr<HSession> reader(timer.Open(id.c_str()));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_NE(nullptr, reader);
    // Each request changes values of its own; one removes a value both found.
    a->GetDatabase().GetRoot()->SetPropertyCString("_FormKey", "ka");
    b->GetDatabase().GetRoot()->SetPropertyCString("_Login", "lb");
    b->GetDatabase().GetRoot()->RemoveProperty("_UID");
    a->Save();
    reader->Save();
    b->Save();
    a.reset();
    b.reset();
    reader.reset();

    std::unique_ptr<HSession> after(timer.Open(id.c_str()));
    ASSERT_NE(nullptr, after);
    HTarget* root = after->GetDatabase().GetRoot();
    EXPECT_STREQ("ka", root->GetProperty("_FormKey").GetCString());
    EXPECT_STREQ("lb", root->GetProperty("_Login").GetCString());
    EXPECT_TRUE(root->GetProperty("_UID").IsEmpty());
    after.reset();
    // No working copy is left behind.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sessionDir))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(1u, files);
}

}  // namespace
