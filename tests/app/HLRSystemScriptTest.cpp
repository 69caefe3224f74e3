// The application object's script methods and page variables, its log-in
// rules, the groupware file search and the database file check, over a
// scratch installation with a system and a user database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/HLRServices.h"
#include "app/HLRSystem.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "core/HValue.h"
#include "core/TextEncoders.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HNamedItems.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTmpObject.h"
#include "objdb/HValues.h"
#include "system/HLoginServices.h"
#include "server/HAdminAccount.h"
#include "server/HCommonAuth.h"
#include "system/StoredSecrets.h"
#include "server/HServerLoginServices.h"
#include "system/SystemClasses.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

namespace fs = std::filesystem;

// The application object with a log-in that needs no user record.
class LoggedInSystem : public HLRSystem {
public:
    // The services reference goes to the base unchanged, and the fixture's struct behind it
    // outlives this object.
    explicit LoggedInSystem(const HLRServices& services) : HLRSystem(services) {}
    // Writes the inherited user id directly, with no password, session or cookie, so a test can
    // get past the log-in check and reach the rule behind it.
    void SetLoggedIn(uint32_t uid) { m_currentUid = uid; }
};

// What a call threw: the page name of a thrown text, else "".
template <class F>
std::string ThrownPage(F call)
{
    // A call that returns normally and one that throws something other than a page switch both end
    // in "". A comparison with a page name therefore fails in either case, and no exception
    // escapes into the test.
    try {
        call();
    } catch (const HPageSwitch& to) {
        return to.GetPageName();
    } catch (...) {
    }
    return "";
}

// Each test gets new database files, written and closed before the application object exists, so
// the object reads them as it would an installation's. Tests then act as a page does: Arg() fills
// the request arguments, Call() runs a script method by name, and Value() reads back what the
// method left in the arguments.
class HLRSystemScriptTest : public systest::UserDirTest {
protected:
    HLRSystemScriptTest() : systest::UserDirTest("lr-app-script") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        RegisterAppClasses();
        // Only the pointer is handed over. The fixture owns arguments_, and TearDown takes the
        // pointer back before the member is destroyed.
        SetRequestArguments(&arguments_);
        HAdminAccount& account = GetServerLoginServices().GetAdminAccount();
        // The account belongs to the server's log-in services and not to this fixture, so a fresh
        // one is assigned here. Otherwise a state that an earlier test loaded could carry over.
        account = HAdminAccount();
        account.SetPath("lr/data/admin");
        // Administrator log-ins go through the web front's services; with
        // no administrator password stored every request counts as the
        // administrator's.
        SetLoginServices(&GetServerLoginServices());
        {
            // The inner scope destroys this connection before system_ is built, so the application
            // object opens a finished file and shares no objects with the setup.
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Create(Data("lr.odbx").c_str(), 3));
            HPersist* root = db.CreateObject("Object");
            root->SetPropertyInt("Version", 50);
            // GetMinimumPasswordLength() answers this value in the page variable test.
            root->SetPropertyInt("PwdLen", 8);
            ASSERT_EQ(1, db.SetRootObject("lr", root));
            // One archive storage (3) is queued for removal.
            HPersist* task = db.CreateObject("Object");
            root->SetObject("Task", task);
            HPersist* archive = db.CreateObject("Object");
            task->SetObject("Archive", archive);
            HPersist* remove = db.CreateObject("List");
            archive->SetObject("Remove", remove);
            HPersist* entry = db.CreateObject("Object");
            entry->SetPropertyInt("VID", 3);
            ToCollection(remove)->Add(entry);
            // Until this commit the objects exist in memory only, and the connection ends with the
            // scope.
            ASSERT_TRUE(db.Commit(1));
        }
        {
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Create(Data("user.odbx").c_str(), 3));
            HPersist* auth = db.CreateObject("Object");
            auth->SetPropertyInt("Enable", 1);
            auth->SetPropertyInt("Mode", 1);
            auth->SetPropertyCString("_OpenAuthPassword", "shared-secret");
            // Stored in minutes: 30 is read back as 30 * 60 = 1800 seconds.
            auth->SetPropertyInt("Expire", 30);
            // The stored text carries its own "domain=" prefix, which the cookie attributes read
            // from it no longer have: they begin with "example.net".
            auth->SetPropertyCString("Domain", "domain=example.net; path=/");
            db.SetRootObject("CommonAuth", auth);
            ASSERT_TRUE(db.Commit(1));
        }
        // Built from services_, which is declared earlier among the members and so is destroyed
        // later than the object that refers to it.
        system_ = std::make_unique<LoggedInSystem>(services_);
        WireApplicationObject(*system_);
        system_->SetServerObject(&server_);
    }
    void TearDown() override
    {
        // Databases are closed and the object is destroyed while the request arguments and log-in
        // services are still installed. Only then are those two global pointers cleared, and the
        // base class cleans up last.
        system_->Close();
        system_.reset();
        SetRequestArguments(nullptr);
        SetLoginServices(nullptr);
        systest::UserDirTest::TearDown();
    }
    // Runs a method through the same lookup by name that scripts use. The arguments are held in
    // the member args_ and not in a temporary, so they stay alive after the call, until the next
    // one replaces them.
    const HValue& Call(const char* name, std::initializer_list<HValue> values)
    {
        args_ = HArgs(values);
        return system_->CallMethod(name, args_);
    }
    // AddNew appends and does not replace: three calls with "Order" leave three entries. Tests
    // that loop over cases therefore empty the arguments first.
    void Arg(const char* name, const HValue& value) { arguments_.AddNew(name)->value = value; }
    static HValue Text(const char* text) { return HValue(text); }
    // A missing argument reads as the empty value, so this cannot tell "absent" from "present but
    // empty". Where that matters a test asks arguments_.Find() itself.
    const HValue& Value(const char* name)
    {
        HProperty* item = arguments_.Find(name, nullptr);
        return item != nullptr ? item->value : HValue::GetEmptyValue();
    }
    static HValue Int(int32_t value) { return HValue().SetInt(value); }

    HProperties arguments_;
    HArgs args_;
    systest::TestServer server_;
    // The stores the application object reaches: none but what a test sets.
    HLRServices services_;
    std::unique_ptr<LoggedInSystem> system_;
};

// The arguments are part, whole and an optional number of decimals. Without the third the answer
// is an integer with its fraction cut off, so 1 of 3 gives 33; with 2 decimals it reads "33.33".
TEST_F(HLRSystemScriptTest, RateAndAddressFormatting)
{
    EXPECT_EQ(33, Call("Rate", {Int(1), Int(3)}).GetInt());
    EXPECT_EQ(HValue::kInt, Call("Rate", {Int(1), Int(3)}).GetType());
    EXPECT_STREQ("33.33", Call("rate", {Int(1), Int(3), Int(2)}).GetText().GetText());
    // A whole of zero answers zero with the decimals asked for, and no division takes place.
    EXPECT_STREQ("0.00", Call("Rate", {Int(1), Int(0), Int(2)}).GetText().GetText());
    EXPECT_STREQ("50", Call("Rate", {Int(1), Int(2), Int(0)}).GetText().GetText());
    // One argument is too few to form a rate, and the answer is the empty value, not 0.
    EXPECT_TRUE(Call("Rate", {Int(5)}).IsEmpty());
    // Counts near the 32-bit limit still give the right percentage.
    EXPECT_EQ(93, Call("Rate", {Int(2000000000), Int(2147483647)}).GetInt());

    // A name of blanks counts as no name: the bare address comes back, without quotes or angle
    // brackets.
    EXPECT_STREQ("a@example.jp", Call("GetAddressString", {Text("a@example.jp"), Text(" ")}).GetText().GetText());
    EXPECT_STREQ("\"Ann\" <a@example.jp>",
                 Call("GetAddressString", {Text("a@example.jp"), Text("Ann")}).GetText().GetText());
    EXPECT_TRUE(Call("GetAddressString", {}).IsEmpty());
}

// Method names match without regard to case. A name that is null or unknown answers the empty
// value and throws nothing, so a script goes on after a misspelt call.
TEST_F(HLRSystemScriptTest, TableNamesAnswerInAnyCase)
{
    EXPECT_EQ(1, Call("CANEXECROUTINE", {}).GetInt());
    Call("setworkspaceid", {Int(7)});
    EXPECT_EQ(7u, system_->GetWorkSpaceID());
    Call("SetWorkSpaceID", {});  // no id: unchanged
    EXPECT_EQ(7u, system_->GetWorkSpaceID());
    EXPECT_TRUE(system_->CallMethod(nullptr, args_).IsEmpty());
    EXPECT_TRUE(Call("NoSuchMethodAnywhere", {}).IsEmpty());
}

// Both rounds start from x, y, z and must end as z, x, y. With all three named, the list takes the
// order of the arguments. With only "z" named, z moves to the front and the unnamed x and y keep
// their relative order behind it.
TEST_F(HLRSystemScriptTest, ChangeOrderAllMovesNamedValuesToTheFront)
{
    for (const auto& named : {std::vector<const char*>{"z", "x", "y"}, std::vector<const char*>{"z"}}) {
        HValues list(nullptr);
        for (const char* v : {"x", "y", "z"})
            list.Add(HValue(v));
        // Without this the second round would still hold the first round's three "Order" entries,
        // and would not test a partial list.
        arguments_.RemoveAll();
        for (const char* v : named)
            Arg("Order", Text(v));
        HValue object;
        // The value refers to the local list, which the method reorders in place; the loop below
        // reads that same list.
        object.SetObject(&list);
        // The argument is asked for as "order" although it was added as "Order": this name too is
        // matched without regard to case.
        Call("ChangeOrderAll", {object, Text("order")});
        std::string order;
        HVectorIterator* it = list.GetIterator();
        while (it->HasNext())
            order += HString(it->GetNext().GetText()).GetText();
        EXPECT_EQ("zxy", order) << named.size();
    }
}

TEST_F(HLRSystemScriptTest, DatabaseModesChangeOnlyWhileClosed)
{
    Call("ChangeDatabaseMode", {Text("lr"), Text("RW")});
    EXPECT_EQ(HDatabaseEntry::kReadWrite, system_->GetSystemDatabase().mode);
    Call("ChangeDatabaseMode", {Text("other"), Text("r")});
    EXPECT_EQ(HDatabaseEntry::kReadOnly, system_->GetOtherDatabaseMode());
    // "write" is not a mode word the method knows, so the read-only mode set just before stays.
    Call("ChangeDatabaseMode", {Text("other"), Text("write")});
    EXPECT_EQ(HDatabaseEntry::kReadOnly, system_->GetOtherDatabaseMode());
    // Asking for a root object opens the database, and from here on its mode is fixed until it is
    // closed.
    ASSERT_NE(nullptr, system_->GetObject("lr"));
    Call("ChangeDatabaseMode", {Text("lr"), Text("r")});
    EXPECT_EQ(HDatabaseEntry::kReadWrite, system_->GetSystemDatabase().mode) << "open: unchanged";
}

TEST_F(HLRSystemScriptTest, SetAndRemoveRootObjectsOfADatabase)
{
    // Creating an object opens "lr" and ties the object to it, which decides below which database
    // accepts it as a root.
    HObject* made = system_->CreateObject("Object", "lr");
    ASSERT_NE(nullptr, made);
    HValue object;
    object.SetObject(made);
    Call("SetObject", {object, Text("Extra"), Text("LR")});
    // The raw pointer lets the test look at the root objects directly, without going through the
    // script methods it is checking.
    HDatabase* db = system_->GetSystemDatabase().database.get();
    EXPECT_EQ(made, db->GetRootObject("Extra"));
    // An object of another database, or a name that is taken, changes
    // nothing.
    Call("SetObject", {object, Text("Other"), Text("user")});
    EXPECT_EQ(nullptr, system_->GetUserDatabase().database->GetRootObject("Other"));
    Call("SetObject", {object, Text("Again"), Text("nowhere")});
    EXPECT_EQ(nullptr, db->GetRootObject("Again"));
    Call("RemoveObject", {Text("Extra"), Text("lr")});
    EXPECT_EQ(nullptr, db->GetRootObject("Extra"));
}

TEST_F(HLRSystemScriptTest, LogInIdCookieOnlyWhenUsersAreSelected)
{
    // Headers are collected in memory so that the test can read them. The buffer is shared by the
    // process, so it is emptied before each case and switched off again at the end.
    SetOutputBuffering(1, 4096);
    // 0 stands for a log-in by selected user, 1 for another method, and -1 makes the loop leave
    // the argument out. Only 0 may produce the cookie; a missing argument must not be taken for 0.
    for (int method : {0, 1, -1}) {
        arguments_.RemoveAll();
        if (method >= 0)
            Arg("LoginMethod", Int(method));
        ClearOutputBuffer();
        system_->WriteLoginToSession(7, "token", true);
        HString out;
        GetOutputBufferText(out);
        const bool cookie = std::string(out.GetText()).find("Set-Cookie: LRLOGINID=7; expires=") != std::string::npos;
        EXPECT_EQ(method == 0, cookie) << method << out.GetText();
    }
    ClearOutputBuffer();
    SetOutputBuffering(0, 0);
    // Nobody logged in: a log-out writes no access log row.
    system_->Logout();
    EXPECT_FALSE(fs::exists(dir_ + "/lr/file/logs"));
}

// The fixture queued storage 3, whose directory is "lr/back3". Storage 4 exists on disk but is not
// queued, so it shows that removal follows the queue and not whatever directories are found.
TEST_F(HLRSystemScriptTest, QueuedStoragesAreRemoved)
{
    fs::create_directories(dir_ + "/lr/back3/file");
    fs::create_directories(dir_ + "/lr/back4");
    // An existing directory answers an integer and a missing one the empty value, so the type
    // alone tells the two apart.
    EXPECT_EQ(HValue::kInt, Call("ExistStorageDirectory", {Int(3)}).GetType());
    EXPECT_TRUE(system_->RemoveQueuedStorages());
    EXPECT_FALSE(fs::exists(dir_ + "/lr/back3"));
    EXPECT_TRUE(fs::exists(dir_ + "/lr/back4"));
    EXPECT_TRUE(Call("ExistStorageDirectory", {Int(3)}).IsEmpty());
    // The system database is read-only by default. Whatever mode the removal works in, later code
    // in the same request must find the old one again.
    EXPECT_EQ(HDatabaseEntry::kReadOnly, system_->GetSystemDatabase().mode) << "mode put back";
    // True means that nothing failed, not that something was removed: an empty queue is a success.
    EXPECT_TRUE(system_->RemoveQueuedStorages()) << "nothing left to do";
}

TEST_F(HLRSystemScriptTest, MaintenanceFormNeedsBothTimes)
{
    // -1 is an hour that was not chosen. The other hour is valid in each half, so the error code
    // shows which field was refused.
    Arg("SetHour", Int(-1));
    Arg("EndHour", Int(5));
    EXPECT_EQ(RequestError::BadStartTime, systest::ThrownCode([&] { Call("SetMaintenanceMode", {}); }));
    arguments_.RemoveAll();
    Arg("SetHour", Int(5));
    Arg("EndHour", Int(-1));
    EXPECT_EQ(RequestError::BadEndTime, systest::ThrownCode([&] { Call("SetMaintenanceMode", {}); }));

    arguments_.RemoveAll();
    EXPECT_TRUE(Call("InitMaintenanceMode", {}).IsEmpty()) << "no maintenance file";
    // Looked up directly, because Value() would give the same empty answer for an argument that
    // was added without a value.
    EXPECT_EQ(nullptr, arguments_.Find("SetHour", nullptr));
    // After the heading line come four two-digit fields with no separators between them, then the
    // message. "sh=22sm=05" must give hour 22 and minute 5: each number ends after its digits, and
    // the leading zero is dropped.
    std::ofstream(Data("maint")) << "Maintenance : File\r\nsh=22sm=05eh=02em=00\r\nBack soon\r\n";
    EXPECT_EQ(1, Call("InitMaintenanceMode", {}).GetInt());
    EXPECT_EQ(22, Value("SetHour").GetInt());
    EXPECT_EQ(5, Value("SetMinute").GetInt());
    EXPECT_EQ(2, Value("EndHour").GetInt());
    EXPECT_STREQ("Back soon", HString(Value("Text").GetText()).GetText());
}

TEST_F(HLRSystemScriptTest, AccessChecksNeedALogInThenAWorkspace)
{
    // With nobody logged in each kind leads to the "Login" page, before any question of rights is
    // asked.
    for (const char* kind : {"WorkSpace", "Mail", "Form", "Customer", "Post", "Report", "Template", "User"})
        EXPECT_EQ("Login", ThrownPage([&] { Call("Access", {Text(kind)}); })) << kind;
    // User 5 belongs to no workspace, so the log-in check now passes and the workspace check is
    // the one that refuses.
    system_->SetLoggedIn(5);
    for (const char* kind : {"WorkSpace", "mail", "Form", "Customer", "Post", "Report", "Template", "User"}) {
        try {
            Call("Access", {Text(kind)});
            // ADD_FAILURE records the failure and lets the loop go on, so one run reports each
            // kind that goes wrong.
            ADD_FAILURE() << kind << ": no exception";
        } catch (const HLRException& e) {
            EXPECT_EQ(LrError::WorkspaceNotAllowed, e.GetCode()) << kind;
        } catch (...) {
            ADD_FAILURE() << kind << ": another exception";
        }
    }
}

TEST_F(HLRSystemScriptTest, PageVariablesOfSettingsAndState)
{
    EXPECT_STREQ("/krlr540", HString(system_->GetProperty("ExternalFilePath").GetText()).GetText());
    EXPECT_STREQ("/krlr540/image", HString(system_->GetProperty("IMG_PATH").GetText()).GetText());
    EXPECT_STREQ("/krlr540/html/js", HString(system_->GetProperty("JS_PATH").GetText()).GetText());
    // These three answer the empty value when there is nothing to tell, whereas "IsCloud" below is
    // the integer 0. A page can tell the two apart, so the type is checked and not only the
    // number.
    EXPECT_EQ(HValue::kEmpty, system_->GetProperty("IsTask").GetType());
    EXPECT_EQ(HValue::kEmpty, system_->GetProperty("IsAlert").GetType());
    EXPECT_EQ(HValue::kEmpty, system_->GetProperty("LoginID").GetType());
    EXPECT_EQ(HValue::kInt, system_->GetProperty("IsCloud").GetType());
    EXPECT_EQ(0, system_->GetProperty("IsCloud").GetInt());
    EXPECT_EQ(1, system_->GetProperty("IsFtsUI").GetInt());
    EXPECT_EQ(0, system_->GetProperty("WSCount").GetInt());
    // "IsAlert" was empty a moment ago on this same object. Writing the file must change the next
    // answer, so the earlier one may not be kept for the rest of the request.
    std::ofstream(Data("alert")) << "Tonight\n";
    EXPECT_EQ(1, system_->GetProperty("IsAlert").GetInt());
    EXPECT_STREQ("Tonight\n", HString(system_->GetProperty("Alert").GetText()).GetText());
    EXPECT_EQ(8, system_->GetMinimumPasswordLength());
}

TEST_F(HLRSystemScriptTest, CommonLogInPasswordIsReadThroughTheInstallationKey)
{
    // Stored in the clear by older data: read as it is.
    EXPECT_STREQ("shared-secret", GetCommonAuthPassword(system_->GetCommonAuthRun(), 1).GetText());
    // The object must let go of "user.odbx" before the loop rewrites it, and a later read must
    // come from the file and not from objects already loaded.
    system_->Close();

    HString stored;
    ASSERT_TRUE(ProtectStoredSecret("shared-secret", stored));
    EXPECT_EQ(std::string::npos, std::string(stored.GetText()).find("shared-secret"));
    // First the protected form of the password, then a text with the prefix of a protected value
    // but a body that cannot be restored. The check below tells the two rounds apart by comparing
    // pointers, which works because stored is not changed during the loop.
    for (const char* value : {stored.GetText(), "lrsec1:AAAAbroken"}) {
        {
            // A connection of its own, closed at the end of the block, writes the value before the
            // application object opens the file again.
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Open(Data("user.odbx").c_str(), HDatabase::kModeReadWrite));
            HObject* auth = db.GetRootObject("CommonAuth");
            ASSERT_NE(nullptr, auth);
            auth->SetPropertyCString("_OpenAuthPassword", value);
            ASSERT_TRUE(db.Commit(1));
        }
        // A value that cannot be turned back is no password at all.
        EXPECT_STREQ(value == stored.GetText() ? "shared-secret" : "", GetCommonAuthPassword(system_->GetCommonAuthRun(), 1).GetText());
        system_->Close();
    }
}

TEST_F(HLRSystemScriptTest, JsonpKeyMustBeSignedForThePageAndUnexpired)
{
    EXPECT_TRUE(IsCommonAuthEnabled(system_->GetCommonAuthRun()));
    EXPECT_EQ(1, GetCommonAuthMode(system_->GetCommonAuthRun()));
    EXPECT_EQ(1800, GetCommonAuthExpireSeconds(system_->GetCommonAuthRun()));
    HString attributes;
    MakeCommonAuthCookieAttributes(system_->GetCommonAuthRun(), attributes, 1);
    EXPECT_STREQ("example.net; path=/", attributes.GetText());

    // Builds a key as the partner site does: the payload "page:expiry" in Base64, a colon, then
    // the HMAC-SHA256 of the payload in hex. The digest covers the plain payload, not its Base64
    // form. Encoding works in place, hence the separate copy.
    auto key = [](const char* payload, const char* secret) {
        HString digest;
        HmacSha256Hex(HString(payload), HString(secret), digest);
        HString encoded(payload);
        Base64EncodeString(encoded);
        return std::string(encoded.GetText()) + ":" + digest.GetText();
    };
    const std::string later = "Feed:" + std::to_string(system_->GetRequestTime() + 60);
    // One second in the past is already too late.
    const std::string earlier = "Feed:" + std::to_string(system_->GetRequestTime() - 1);
    Arg("page", Text("Feed"));
    // Only the first case meets every condition. Each of the next four breaks one: a callback that
    // is an expression and not a dotted name, a digest made with another secret, a past expiry,
    // and a key issued for another page. The last has no colon to split at.
    const struct {
        std::string key;
        const char* callback;
        int expected;
    } cases[] = {
        {key(later.c_str(), "shared-secret"), "app.show_1", 1},
        {key(later.c_str(), "shared-secret"), "alert(1)", 0},
        {key(later.c_str(), "other"), "cb", 0},
        {key(earlier.c_str(), "shared-secret"), "cb", 0},
        {key(("Other:" + std::to_string(system_->GetRequestTime() + 60)).c_str(), "shared-secret"), "cb", 0},
        {"no-colon", "cb", 0},
    };
    for (const auto& c : cases) {
        arguments_.RemoveAll();
        Arg("page", Text("Feed"));
        Arg("KRKey", Text(c.key.c_str()));
        Arg("Callback", Text(c.callback));
        EXPECT_EQ(c.expected, system_->GetProperty("IsJSONP").GetInt()) << c.key << " " << c.callback;
    }
    // The request hands the key over decoded: a "+" of its Base64 stays.
    const std::string plus = key(("Fe~d:" + std::to_string(system_->GetRequestTime() + 60)).c_str(), "shared-secret");
    // "Fe~d" was picked for its encoding: the bytes of "Fe~" become "RmV+" in Base64. The
    // assertion makes sure the key really holds a plus sign, since without one the check below
    // would prove nothing.
    ASSERT_NE(std::string::npos, plus.find('+'));
    arguments_.RemoveAll();
    Arg("page", Text("Fe~d"));
    Arg("KRKey", Text(plus.c_str()));
    Arg("Callback", Text("cb"));
    EXPECT_EQ(1, system_->GetProperty("IsJSONP").GetInt());
}

TEST_F(HLRSystemScriptTest, AdministratorListsAsRootObjects)
{
    // The lines after "end" hold the administrators: a plain number is a user id and a number
    // after "g" a group id. This file thus lists users 3 and 7 and group 4.
    std::ofstream(Data("admin")) << "object admin : Admin\n _md5=\nend\ng4\n3\n7\n";
    HObject* uids = system_->GetObject("AdminUIDs");
    HObject* gids = system_->GetObject("admingids");
    ASSERT_NE(nullptr, uids);
    ASSERT_NE(nullptr, gids);
    HVector* users = ToVector(uids);
    ASSERT_NE(nullptr, users);
    std::vector<int32_t> ids;
    HVectorIterator* it = users->GetIterator();
    while (it->HasNext())
        ids.push_back(it->GetNext().GetInt());
    EXPECT_EQ(std::vector<int32_t>({3, 7}), ids);
    EXPECT_EQ(1, ToVector(gids)->GetCount());
    // An internal name is not a root object, and asking for it answers null.
    EXPECT_EQ(nullptr, system_->GetObject("_StartLR"));
}

// Files are added one at a time and the search is repeated after each, so every step shows which
// candidate wins over those already there.
TEST_F(HLRSystemScriptTest, GroupwareFileSearchOrder)
{
    const std::string pw = dir_ + "/pw";
    const std::string users = dir_ + "/users";
    auto touch = [](const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "x";
    };
    HString found;
    FindGroupwareDatabaseFile(HString(pw.c_str()), "site1", found);
    EXPECT_TRUE(found.IsEmpty());
    // With the old ".odb" file alone, that one is found. Once the ".odbx" beside it exists, the
    // newer kind wins.
    touch(pw + "/site1/data/pardel.odb");
    FindGroupwareDatabaseFile(HString(pw.c_str()), "site1", found);
    EXPECT_EQ(pw + "/site1/data/pardel.odb", found.GetText());
    touch(pw + "/site1/data/pardel.odbx");
    FindGroupwareDatabaseFile(HString(pw.c_str()), "site1", found);
    EXPECT_EQ(pw + "/site1/data/pardel.odbx", found.GetText());
    // The user folder of "pq.ini" is asked first, and only for ".odbx".
    std::ofstream(pw + "/pq.ini") << "[Server]\r\nUserDir=" << users << "\r\n";
    // An ".odb" in the user folder must not win, so the answer stays the ".odbx" of the program
    // folder until the user folder has an ".odbx" too.
    touch(users + "/site1/data/pardel.odb");
    FindGroupwareDatabaseFile(HString(pw.c_str()), "site1", found);
    EXPECT_EQ(pw + "/site1/data/pardel.odbx", found.GetText());
    touch(users + "/site1/data/pardel.odbx");
    FindGroupwareDatabaseFile(HString(pw.c_str()), "site1", found);
    EXPECT_EQ(users + "/site1/data/pardel.odbx", found.GetText());
    // Without "To" there is no link: nothing is opened.
    EXPECT_FALSE(system_->GetGroupwareLink().Open());
    EXPECT_EQ(HValue::kEmpty, system_->GetProperty("IsPardelDB").GetType());
}

TEST_F(HLRSystemScriptTest, DatabaseCheckOfAFolder)
{
    const std::string folder = dir_ + "/check";
    // A directory whose name looks like a database: it must be reported as a subfolder and not be
    // opened as a file.
    fs::create_directories(folder + "/x.odbx");
    // A real database under a name that continues after ".odbx": such copies are checked as well.
    fs::copy_file(Data("lr.odbx"), folder + "/a.odbx.old");
    std::ofstream(folder + "/b.odb") << "not looked at";
    // 1023 bytes is the largest size that still shows as 0 KB, since whole kilobytes are counted:
    // 1023 / 1024 = 0.
    std::ofstream(folder + "/c.odbx") << std::string(1023, 'z');
    const std::string out = dir_ + "/out.txt";
    std::vector<HString> invalid;
    std::vector<HString> subfolders;
    bool result = false;
    {
        // The report is closed before it is read back below, so that all of it has reached the
        // disk.
        HStdioFile file;
        ASSERT_TRUE(file.Open(out.c_str(), 0x9013));
        result = CheckDatabaseDirectory(folder.c_str(), &file, invalid, &subfolders);
        file.Close();
    }
    // Opened in binary so that the line ends arrive as written; the checks below look for "\r\n".
    std::ifstream in(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(1u, subfolders.size());
    EXPECT_STREQ("x.odbx", subfolders[0].GetText());
    EXPECT_NE(text.find("Check:" + folder + "/a.odbx.old\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("valid database.\r\n\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("b.odb\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Check:" + folder + "/c.odbx\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("file size is 0 KB.\r\n"), std::string::npos) << text;
    // A file that is no database at all is either unreadable or invalid;
    // only an invalid one is listed.
    if (!invalid.empty()) {
        EXPECT_FALSE(result);
        EXPECT_EQ(folder + "/c.odbx", invalid[0].GetText());
    } else {
        EXPECT_NE(text.find("can not open database.\r\n"), std::string::npos) << text;
    }
}

}  // namespace

namespace {

// A store whose every application may write mail: it answers with the
// compose page and keeps the query it was given.
class ComposeStore : public HLRMailStore {
public:
    // A mail link needs none of these five, so they answer null or do nothing.
    HObject* GetMailTop(HLRSystem&, uint32_t, bool) override { return nullptr; }
    void VisitWorkSpaceFiles(HLRSystem&, HObject*) override {}
    void AppendDataLines(HLRSystem&, uint32_t, std::vector<HString>&) override {}
    void AppendCustomerLines(HLRSystem&, uint32_t, std::vector<HString>&) override {}
    void AppendAccountLines(HLRSystem&, uint32_t, std::vector<HString>&) override {}
    bool MakeMailToQuery(HLRSystem&, uint32_t, const char* extra, HString& query) override
    {
        // Recorded exactly as it came, which lets the test see that the caller had already encoded
        // the address.
        queries.emplace_back(extra);
        query = (std::string("&WID=7") + extra).c_str();
        return true;
    }
    std::vector<std::string> queries;
};

}  // namespace

// A mail link of a page ("$x.MailTo", the view statement's addresses)
// carries the address form-encoded by its own length, however long, and
// shows it escaped (the address a text of its own on the heap, so that the
// sanitizer build sees a read past it).
TEST_F(HLRSystemScriptTest, AMailLinkCarriesTheWholeAddressEncoded)
{
    // The application object sees a store that is set after its construction, as it works on the
    // fixture's services_. The store lives on this stack, so the pointer is cleared before the
    // test ends.
    ComposeStore store;
    services_.mail = &store;
    for (size_t length : {1u, 40u, 700u}) {
        SCOPED_TRACE(length);
        // The tail holds characters that mean something in a query or in HTML: a bare "+" would be
        // read as a space and a bare "&" would end the value.
        const std::string address = std::string(length, 'a') + "+x&y@example.jp";
        HString link;
        ASSERT_TRUE(system_->MakeMailLink(link, std::string(address).c_str()));
        // In the query the dot is encoded too, as "%2E". In the visible text further down only "&"
        // changes, to "&amp;".
        const std::string encoded = std::string(length, 'a') + "%2Bx%26y%40example%2Ejp";
        ASSERT_FALSE(store.queries.empty());
        EXPECT_EQ("&Text=" + encoded, store.queries.back());
        const std::string shown = std::string(length, 'a') + "+x&amp;y@example.jp</a>";
        EXPECT_NE(std::string::npos, std::string(link.GetText()).find(shown)) << link.GetText();
        // The page's address is made here, of the store's query.
        const std::string href = "?page=MailSend&WID=7&Text=" + encoded + "\"";
        EXPECT_NE(std::string::npos, std::string(link.GetText()).find(href)) << link.GetText();
    }
    services_.mail = nullptr;
}
