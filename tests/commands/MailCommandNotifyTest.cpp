// The Mail command's notification settings as the settings pages send them,
// and moving a received mail into another application ("MoveSystem").
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/HLRAccessLog.h"
#include "app/LRDataAccess.h"
#include "commands/HMailCommand.h"
#include "core/ErrorCodes.h"
#include "maillogic/HMailNotify.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailFolders.h"
#include "mailstore/MailSettings.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HVector.h"
#include "server/HCGIArgs.h"
#include "tests/maillogic/ReceivedMailTestSupport.h"

namespace {

namespace fs = std::filesystem;
using mailstoretest::Code;

// Runs the command inside the test process: Form fills the shared request arguments, Call invokes
// a method by name, and the tests then read the stored settings, mails and log files.
class MailCommandNotifyTest : public mailstoretest::ReceivedMailTest {
protected:
    MailCommandNotifyTest() : mailstoretest::ReceivedMailTest("lr-mailnotifycmd") {}

    void SetUp() override
    {
        mailstoretest::ReceivedMailTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        // The request arguments are shared by the whole process, so they are emptied before and
        // after each test to keep one test's fields out of the next.
        GetCGIArgs().RemoveAll();
        SetRequestArguments(&GetCGIArgs());
        GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
        ann_ = AddUser("Ann");
        // The command's access checks are made for the user set here, so every call below acts as
        // Ann.
        system_->uid = ann_;
        CommitAndReopen();
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        ResetLogConfig();
        mailstoretest::ReceivedMailTest::TearDown();
    }

    // Replaces the whole request, so a field left out is really absent, as with an unticked box.
    // Each pair is added as a new argument, which lets a name such as IID occur twice.
    void Form(std::initializer_list<std::pair<const char*, std::string>> fields)
    {
        GetCGIArgs().RemoveAll();
        for (const auto& field : fields)
            GetCGIArgs().AddNew(field.first)->value.SetFromText(field.second.c_str(),
                                                                 static_cast<int32_t>(field.second.size()));
    }
    const HValue& Call(const char* name)
    {
        HArgs args;
        return command_->CallMethod(name, args);
    }
    // The flags are judged by whether anything is stored, not by a value: an empty property means
    // the flag is off.
    static bool Set(HObject* settings, const char* name) { return !settings->GetProperty(name).IsEmpty(); }
    // A missing vector counts as an empty list.
    static std::vector<uint32_t> Ids(HObject* vector)
    {
        std::vector<uint32_t> ids;
        for (int i = 0; vector != nullptr && i < ToVector(vector)->GetCount(); ++i)
            ids.push_back(ToVector(vector)->GetAt(i).GetDWord());
        return ids;
    }
    std::string Id(uint32_t id) const { return std::to_string(id); }
    // Counts the log lines that hold the text, each line once. The error code keeps a missing log
    // directory from throwing; the count is then 0.
    int LogLines(const std::string& text)
    {
        int count = 0;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(dir_) / "lr" / "file" / "logs", ec)) {
            std::ifstream in(entry.path());
            std::string line;
            while (entry.is_regular_file() && std::getline(in, line))
                count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // The received mail of the application with that subject, or null.
    HObject* FindBySubject(uint32_t aid, const char* subject)
    {
        HMailApplication mailApp(aid);
        // A moved mail is looked up by subject because its id in the new application is not known
        // to the test. Ids from 1 to 99 are tried, so a test must stay below 100 mails.
        for (uint32_t id = 1; id < 100; ++id)
            if (HObject* r = mailApp.FindReceivedMailData(id, 1, false);
                r != nullptr && r->GetProperty("Subject").GetText().Compare(subject) == 0)
                return r;
        return nullptr;
    }
    uint32_t ReceiveNamed(const char* subject)
    {
        return Receive(std::string("From: kato@example.com\r\nTo: team@example.jp\r\nSubject: ") + subject +
                       "\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nbody\r\n")
            .mid;
    }

    // Empty until SetUp, because the command is built on the database object the base fixture
    // provides.
    std::optional<HMailCommand> command_;
    uint32_t ann_ = 0;
};

TEST_F(MailCommandNotifyTest, TheFlagsOfThePagesSayWhatANoticeShows)
{
    const uint32_t first = HMailApplication(aid_).AddItem("種別", "A", false, 0);
    const uint32_t second = HMailApplication(aid_).AddItem("タグ", "x", false, 0);

    // URL unticked and no item: every other part and every item shown is
    // stored as "not left out"; the unticked ones as left out.
    Form({{"ID", Id(aid_)}, {"Name", "お知らせ"}, {"Status", "1"}, {"Quick", "1"}, {"User", "1"}, {"Subject", "1"},
          {"DateTime", "1"}, {"From", "1"}, {"To", "1"}, {"Folder", "1"}, {"Data", "1"}, {"File", "1"}});
    Call("SetNotify");
    HObject* notify = GetNotifySettings(HMailApplication(aid_).GetMailTop(false));
    EXPECT_EQ("お知らせ", std::string(notify->GetProperty("Name").GetText().GetText()));
    EXPECT_TRUE(Set(notify, "URL"));
    for (const char* name : {"Status", "Quick", "User", "Subject", "DateTime", "From", "To", "Folder", "Data", "File"})
        EXPECT_FALSE(Set(notify, name)) << name;
    // No item was ticked, so both are stored as left out.
    EXPECT_EQ((std::vector<uint32_t>{first, second}), Ids(notify->GetObject("IIDs")));

    // Every request value named IID is read; a 0 names no item.
    Form({{"ID", Id(aid_)}, {"Name", "n"}, {"IID", Id(second)}, {"IID", "0"}});
    Call("SetNotify");
    notify = GetNotifySettings(HMailApplication(aid_).GetMailTop(false));
    // The second item was ticked and is gone from the list. Subject, ticked in the first form and
    // absent from this one, is now left out, so each call replaces the earlier settings instead of
    // adding to them.
    EXPECT_EQ((std::vector<uint32_t>{first}), Ids(notify->GetObject("IIDs")));
    EXPECT_TRUE(Set(notify, "Subject"));
    Form({{"ID", Id(aid_)}, {"Name", " "}});
    EXPECT_EQ(RequestError::BlankText, Code([&] { Call("SetNotify"); }));

    // The three notices: DateTime, From, Subject and URL are "left out"
    // flags, Data and To "included" ones.
    for (const char* method : {"SetAssignedNotify", "SetToDoNotify", "SetReceivedNotify"}) {
        // URL is sent as "0" and must count as unticked, so the value matters and not just the
        // field's presence.
        Form({{"ID", Id(aid_)}, {"Name", method}, {"DateTime", "1"}, {"URL", "0"}, {"Data", "1"}});
        Call(method);
        HObject* root = HMailApplication(aid_).GetMailTop(false);
        HObject* settings = std::string(method) == "SetAssignedNotify" ? GetAssignedNotifySettings(root)
                            : std::string(method) == "SetToDoNotify"   ? GetToDoNotifySettings(root)
                                                                       : GetReceivedNotifySettings(root);
        // The method's own name was sent as the notice's name, so settings stored under the wrong
        // notice would show here.
        EXPECT_EQ(method, std::string(settings->GetProperty("Name").GetText().GetText()));
        EXPECT_FALSE(Set(settings, "DateTime")) << method;
        EXPECT_TRUE(Set(settings, "From")) << method;
        EXPECT_TRUE(Set(settings, "Subject")) << method;
        EXPECT_TRUE(Set(settings, "URL")) << method;
        // The sense is reversed for these two: Data was ticked and is stored, To was not sent and
        // stays empty.
        EXPECT_TRUE(Set(settings, "Data")) << method;
        EXPECT_FALSE(Set(settings, "To")) << method;
        Form({{"ID", Id(aid_)}, {"Name", ""}});
        EXPECT_EQ(RequestError::BlankText, Code([&] { Call(method); })) << method;
    }
}

TEST_F(MailCommandNotifyTest, AMailMovesOnlyIntoAnApplicationTheUserMayChange)
{
    const uint32_t target = NewApplication("営業");
    HMailApplication mailApp(target);
    const uint32_t folder = mailApp.AddMailFolder("案件", 0);
    // An application in a workspace Ann may not enter.
    HObject* list = GetWorkSpaceList();
    HObject* closed = CreateStoredObject("Object", list);
    ToCollection(list)->Add(ToPersist(closed));
    closed->SetPropertyInt("Access", 1);
    const uint32_t hidden = CreateMailSystem(closed, "閉鎖", 1, "");
    // Logging is switched on in UTF-8, so that the Japanese texts searched for below match byte by
    // byte. The log configuration is reset after these changes so that they take effect.
    GetLogRoot()->SetPropertyInt("Mail", 1);
    GetLogRoot()->SetPropertyCString("Encoding", "UTF-8");
    ResetLogConfig();
    CommitAndReopen();
    const uint32_t mid = ReceiveNamed("moving");
    ASSERT_NE(0u, mid);

    // Targets that must be refused: an application closed to Ann, with and without a folder, then
    // text, nothing, zero, an open application with a folder that is no number, and an id with a
    // dash before it.
    const struct {
        std::string tid;
    } refused[] = {{Id(hidden)}, {Id(hidden) + "-0"}, {"x"}, {""}, {"0"}, {Id(target) + "-x"}, {"-" + Id(target)}};
    for (const auto& c : refused) {
        Form({{"WID", Id(wid_)}, {"BS", Id(aid_)}, {"MID", Id(mid)}, {"DBID", "1"}, {"TID", c.tid}, {"Comment", "x"}});
        // All of them give the same error, so the answer does not tell a closed application from
        // one that does not exist.
        EXPECT_EQ(LrError::MailModifyNotAllowed, Code([&] { Call("MoveSystem"); })) << c.tid;
        // Reopening makes the lookup read the stored state instead of objects still in memory.
        Reopen();
        EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(mid, false)) << c.tid;
    }
    EXPECT_EQ(0, LogLines("メールの移動"));

    // The target is written as application id, dash, folder id.
    Form({{"WID", Id(wid_)}, {"BS", Id(aid_)}, {"MID", Id(mid)}, {"DBID", "1"}, {"TID", Id(target) + "-" + Id(folder)},
          {"Comment", "移しました"}});
    Call("MoveSystem");
    // The test commits the move itself before it reopens the database, or the lookups below might
    // not see it.
    system_->Commit();
    Reopen();
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(mid, false));
    HObject* moved = FindBySubject(target, "moving");
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ(folder, moved->GetProperty("FID").GetDWord());
    // The searched text runs up to the closing quote, so an extra entry after the folder would not
    // match.
    EXPECT_EQ(1, LogLines("\"メールの移動\",\"メールアプリケーション=サポート,メールアプリケーション(移動先)=営業,"
                          "フォルダ=案件\""));

    // Without a folder the mail goes into folder 0.
    const uint32_t second = ReceiveNamed("second");
    Form({{"WID", Id(wid_)}, {"BS", Id(aid_)}, {"MID", Id(second)}, {"DBID", "1"}, {"TID", Id(target)}});
    Call("MoveSystem");
    system_->Commit();
    Reopen();
    moved = FindBySubject(target, "second");
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ(0, moved->GetProperty("FID").GetInt());
    // Folder 0 has no name of its own, and the log shows this fixed label for it. The label also
    // keeps the first move's line out of the count.
    EXPECT_EQ(1, LogLines("(移動先)=営業,フォルダ=[未分類]\""));
}

}  // namespace
