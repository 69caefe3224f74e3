// The upgrade of older installations end to end through "lr -x Upgrade",
// the 3.x and 4.x conversions in process, and the installers' "Check" and
// "Info" commands.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "forms/FormClasses.h"
#include "forms/FormDatabase.h"
#include "batch/HUpgradeBatchCommand.h"
#include "batch/UpgradeFrom3x4x.h"
#include "batch/UpgradeStages.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HIterator.h"
#include "core/FileSystem.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformDisk.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "tests/TestSupport.h"
#include "tests/batch/OldInstallation3x4x.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;

// The environment variable wins over the macro of the same name fixed at build time, so the tests
// can be pointed at a program in another directory without being rebuilt.
std::string BinaryDir()
{
    const char* dir = std::getenv("LR_TEST_BINARY_DIR");
    return dir != nullptr ? dir : LR_TEST_BINARY_DIR;
}

struct Outcome {
    int code = -1;
    std::string out;
};

// Every regular file below root by its relative path, with its bytes; the
// database engine's queues of waiters (transaction/turns) are not data.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> files;
    // A missing root counts as an empty tree. Only regular files are recorded, so the comparison
    // covers names and bytes but not empty folders.
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_regular_file() && relative.rfind("transaction/turns/", 0) != 0)
            files[relative] = lrtest::ReadFile(entry.path().string());
    }
    return files;
}

// Tells a directory that stayed in place from one replaced by an identical copy, which comparing
// contents cannot do. Returns 0 when the path cannot be read.
ino_t Inode(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The "Color" text of each member in list order. A list without an iterator gives an empty result.
std::vector<std::string> Members(HObject* list)
{
    std::vector<std::string> names;
    HIterator* iterator = ToCollection(list)->GetIterator();
    while (iterator != nullptr && iterator->HasNext())
        names.push_back(iterator->GetNext()->GetProperty("Color").GetText().GetText());
    return names;
}

// Fixture for conversions called directly, for the command run in this process and for the real
// program started through the shell. The system object is open between these steps and closed
// while a command runs, so changes a test makes to objects must be committed before Lr, or the
// program will not see them.
class UpgradeBatchTest : public mailstoretest::MailStoreTest {
protected:
    UpgradeBatchTest() : mailstoretest::MailStoreTest("lr-upgrade") {}

    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        RegisterFormClasses();
    }

    // The 3.x/4.x installation at data version (0: none), committed and
    // closed, with two users of its own.
    void PrepareOld(int32_t version)
    {
        // The order matters: the version is set on the built objects, the commit stores both, and
        // the user file is written only once the databases are closed.
        old_ = oldinstall::BuildOld3x4x(Workspace());
        oldinstall::SetDataVersion(version);
        system_->Commit();
        CloseAll();
        oldinstall::WriteOldUsers(Data(""), {"佐藤", "鈴木"}, {old_.wid, old_.wid2});
    }
    void CloseAll()
    {
        // Closing the system is followed by giving up the engine's shared connection, so that this
        // process does not keep it while another program or a direct open works on the files.
        system_->Close();
        HSQLiteDatabase::ReleaseSharedConnection();
    }

    // "lr -x <args>" against the installation; the system is closed while
    // it runs and open (read-write) again afterwards.
    Outcome Lr(const std::string& args)
    {
        CloseAll();
        const std::string out = dir_ + "/lr.out";
        // The directory is quoted but the arguments are not, so the shell splits "Upgrade -B -N"
        // into separate options. Standard error is joined to standard output after the
        // redirection, so both land in lr.out, which the next call overwrites.
        const std::string command = "cd '" + dir_ + "' && X_KORVEL_LUMARIND_USER_DIR='" + dir_ +
                                    "/' TZ=Asia/Tokyo '" + BinaryDir() + "/lr' -x " + args + " >'" + out +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        Outcome o;
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.out = lrtest::ReadFile(out);
        // Reopening lets the caller inspect the result through the object functions. A test that
        // wants to compare the raw files has to call CloseAll again.
        Reopen();
        return o;
    }

    // The command in process, without a maintenance lock of its own.
    bool RunInProcess(const std::vector<const char*>& options)
    {
        // Free space overrides and armed faults live in this process, so tests that depend on them
        // must come through here and not through Lr. The command is handed the system closed, and
        // its console output is captured and dropped; the result and the report file are what
        // tests look at.
        GetProgramServer().SetSystemObject(system_.get());
        CloseAll();
        HCGIArgs args;
        for (const char* name : {"-x", "Upgrade"})
            args.AddNamed(name);
        for (const char* name : options)
            args.AddNamed(name);
        HUpgradeBatchCommand command(*system_, "Upgrade", false);
        ::testing::internal::CaptureStdout();
        const bool result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        // The server holds a plain pointer to the fixture's system object, so it is cleared as
        // soon as the command is done.
        GetProgramServer().SetSystemObject(nullptr);
        Reopen();
        return result;
    }
    // The override, the faults and the server's pointer are process-wide and would leak into the
    // next test. They are reset here because a failed assertion can leave a test early, and before
    // the base class takes the system down.
    void TearDown() override
    {
        platform::SetDiskFreeBytesOverride(nullptr);
        platform::ArmFaults("");
        GetProgramServer().SetSystemObject(nullptr);
        mailstoretest::MailStoreTest::TearDown();
    }

    std::string Report() const { return lrtest::ReadFile(dir_ + "/converterror.txt"); }
    bool HasReport() const { return fs::exists(dir_ + "/converterror.txt"); }
    int32_t StoredVersion() { return GetSystemRoot()->GetProperty("Version").GetInt(); }
    std::string Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }

    // Each user's colour settings, in list order.
    std::vector<std::string> UserColors()
    {
        // Users are read straight from user.odbx, so the system is closed first and reopened
        // afterwards. Each entry joins the colours for the two workspaces with a bar: "|" means
        // that neither is set, "#ff0000|" that only the first is.
        CloseAll();
        std::vector<std::string> out;
        HSQLiteDatabase db;
        EXPECT_TRUE(db.Open(Data("user.odbx").c_str(), HDatabase::kModeReadOnly));
        HIterator* iterator = ToCollection(db.GetRootObject("Users"))->GetIterator();
        while (iterator != nullptr && iterator->HasNext()) {
            HObject* user = iterator->GetNext();
            out.push_back(Text(user, ("Color" + std::to_string(old_.wid)).c_str()) + "|" +
                          Text(user, ("Color" + std::to_string(old_.wid2)).c_str()));
        }
        db.Close();
        Reopen();
        return out;
    }

    oldinstall::Old3x4x old_;
};

// What FakeFreeBytes reports. The override is a bare function pointer and cannot carry state, so
// the values sit at file level; g_freeKnown set to false plays a system that cannot tell its free
// space.
uint64_t g_freeBytes = 0;
bool g_freeKnown = true;
bool FakeFreeBytes(const char*, uint64_t& out)
{
    out = g_freeBytes;
    return g_freeKnown;
}

// ---- the conversions in process --------------------------------------------------

TEST(UpgradeColorCodeTest, ColourTextsBecomeIndexes)
{
    // The table mixes upper and lower case because the comparison ignores case. Empty text,
    // unknown colours and plain words fall back to 1, and so does "12a": starting with digits does
    // not make a text an index.
    const std::pair<const char*, int32_t> cases[] = {
        {"#888888", 2}, {"#0000ff", 3}, {"#008800", 4},  {"#FF0000", 5},  {"#008888", 6}, {"#880088", 7},
        {"#888800", 8}, {"#996633", 9}, {"#99cc00", 10}, {"#E0B060", 11}, {"#e090b8", 12}, {"", 1},
        {"#123456", 1}, {"red", 1},     {"12a", 1},
    };
    for (const auto& [text, index] : cases) {
        HValue out;
        ConvertColorCode(HString(text), out);
        EXPECT_EQ(out.GetInt(), index) << text;
        EXPECT_FALSE(out.IsEmpty()) << text;
    }
    HValue out;
    // A text that is already an index needs no conversion, which is signalled by an empty value.
    // Presetting 99 proves that the function clears the result instead of leaving it untouched.
    out.SetInt(99);
    ConvertColorCode(HString("7"), out);
    EXPECT_TRUE(out.IsEmpty());
}

TEST_F(UpgradeBatchTest, MailIconsBecomeIconNumbers)
{
    struct Case {
        const char* icon;
        const char* type;
        int32_t number;  // 0: the icon text stays
    };
    // Only a single ASCII digit after the known name is kept, as in "icon_mail3.gif" giving 3. A
    // missing digit, a letter, two digits or a full-width digit end at 1, as does an uploaded icon
    // of type FILE, while a URL icon keeps its text.
    const Case cases[] = {
        {"icon_mail3.gif", "", 3},     {"icon_mail", "", 1},       {"icon_mailx.gif", "", 1},
        {"ICON_MAIL12.gif", "", 1},    {"icon_mail７.gif", "", 1}, {"own.png", "FILE", 1},
        {"logo.gif", "URL", 0},
    };
    std::vector<uint32_t> aids;
    for (const Case& c : cases) {
        const uint32_t aid = CreateMailSystem(Workspace(), "窓口", 1, "");
        HMailApplication(aid).GetMailApplication()->SetPropertyCString("Icon", c.icon);
        HMailApplication(aid).GetMailApplication()->SetPropertyCString("IconType", c.type);
        HMailApplication(aid).GetMailApplication()->SetPropertyCString("IconFile", "own.png");
        aids.push_back(aid);
    }
    ConvertFrom4x(*system_, nullptr);
    for (size_t i = 0; i < aids.size(); ++i) {
        HObject* application = HMailApplication(aids[i]).GetMailApplication();
        if (cases[i].number == 0) {
            EXPECT_EQ(Text(application, "Icon"), cases[i].icon);
            EXPECT_EQ(Text(application, "IconType"), cases[i].type);
            continue;
        }
        // The type is checked as well as the number, since a text "3" could also read as 3.
        EXPECT_EQ(application->GetProperty("Icon").GetType(), HValue::kInt) << cases[i].icon;
        EXPECT_EQ(application->GetProperty("Icon").GetInt(), cases[i].number) << cases[i].icon;
        // Only an application that had an icon type must lose it together with its file name. For
        // the cases with an empty type nothing is claimed about IconFile, although it was set
        // above.
        if (*cases[i].type != '\0') {
            EXPECT_TRUE(application->GetProperty("IconType").IsEmpty());
            EXPECT_TRUE(application->GetProperty("IconFile").IsEmpty());
        }
    }
}

TEST_F(UpgradeBatchTest, FourXStageConvertsColoursFormsAndTheAddressBook)
{
    old_ = oldinstall::BuildOld3x4x(Workspace());
    // The stage needs a user to clean up, so one is added and made the current user, with a colour
    // for each workspace and a Theme that has to survive.
    system_->uid = AddUser("佐藤");
    HObject* user = GetUser(system_->uid);
    user->SetPropertyCString(("Color" + std::to_string(old_.wid)).c_str(), "#ff0000");
    user->SetPropertyCString(("Color" + std::to_string(old_.wid2)).c_str(), "#ff0000");
    user->SetPropertyCString("Theme", "blue");
    ConvertFrom4x(*system_, nullptr);

    HObject* top = HMailApplication(old_.mailByName).GetMailTop(false);
    EXPECT_EQ(top->GetProperty("ColorStatusFinished").GetInt(), 5);
    EXPECT_EQ(top->GetProperty("ColorStatusSent").GetInt(), 1);
    // The value was an index already. ConvertColorCode gives an empty value for it, so the
    // property stays the text "7" while its neighbours become numbers.
    EXPECT_EQ(Text(top, "ColorStatusToDo"), "7");
    EXPECT_EQ(top->GetProperty("ColorStatusWaiting").GetInt(), 12);
    EXPECT_EQ(top->GetProperty("ColorStatusWorking").GetInt(), 1);
    // In the status list the indexes are stored as text. By the table above, 4, 10 and 12 belong
    // to #008800, #99cc00 and #e090b8.
    EXPECT_EQ(Members(HMailApplication(old_.mailByName).GetMailStatusList(false)),
              (std::vector<std::string>{"4", "10", "12"}));
    // Today's default colour texts of the second application are converted as well.
    EXPECT_EQ(HMailApplication(old_.mailByFile).GetMailTop(false)->GetProperty("ColorStatusToDo").GetInt(), 5);

    HObject* tel = GetSystemObject(old_.telForm);
    EXPECT_EQ(Text(tel, "Icon"), "icon_tel32.png");
    EXPECT_EQ(Text(tel, "Item"), "telitem32.png");
    HObject* form = OpenFormFile(old_.telForm, false);
    EXPECT_EQ(Text(form, "Image"), "tel20.png");
    // The name "tel20.png" is also stored in parts, "tel" and ".png", leaving out the size in the
    // middle. The picture "photo.gif" of the other form does not follow that pattern, so both
    // parts stay empty.
    EXPECT_EQ(Text(form, "ImageBase"), "tel");
    EXPECT_EQ(Text(form, "ImageExtension"), ".png");
    HObject* other = GetSystemObject(old_.otherForm);
    EXPECT_EQ(Text(other, "Icon"), "icon_contact32.png");
    EXPECT_EQ(Text(other, "Item"), "contactitem32.png");
    form = OpenFormFile(old_.otherForm, false);
    EXPECT_EQ(Text(form, "Image"), "photo.gif");
    EXPECT_TRUE(form->GetProperty("ImageBase").IsEmpty());
    EXPECT_TRUE(form->GetProperty("ImageExtension").IsEmpty());

    EXPECT_EQ(Text(Workspace()->GetObject("Customer"), "Name"), "アドレス帳");
    user = GetUser(system_->uid);
    // Both colours are gone, the one for the open workspace and the one for the second workspace,
    // and Theme shows that only the colour properties were removed.
    EXPECT_TRUE(user->GetProperty(("Color" + std::to_string(old_.wid)).c_str()).IsEmpty());
    EXPECT_TRUE(user->GetProperty(("Color" + std::to_string(old_.wid2)).c_str()).IsEmpty());
    EXPECT_EQ(Text(user, "Theme"), "blue");
    // What only the 3.x stage drops stays.
    EXPECT_EQ(Workspace()->GetProperty("_Award").GetInt(), 3);
}

// ---- "lr -x Upgrade" ---------------------------------------------------------------

TEST_F(UpgradeBatchTest, VersionsThatNeedNoStage)
{
    // Current data: the report of an earlier run goes, the lists are
    // counted where they need it, nothing else changes.
    PrepareOld(50);
    // A report left from a failed run must not outlive a successful one, since its presence is how
    // HasReport and a caller recognise failure.
    lrtest::WriteFile(dir_ + "/converterror.txt", "(Version Error)\r\n");
    Outcome o = Lr("Upgrade");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_FALSE(HasReport());
    EXPECT_NE(o.out.find("Counting the lists..."), std::string::npos) << o.out;
    // The icon is still text. Had the 4.x stage run, it would be the number 3, so this one
    // property shows whether the stage was entered.
    EXPECT_EQ(Text(HMailApplication(old_.mailByName).GetMailApplication(), "Icon"), "icon_mail3.gif");

    // Between generations: only the version is raised.
    oldinstall::SetDataVersion(45);
    // Lr left the system open, so the new version has to be committed before the next call closes
    // it.
    system_->Commit();
    o = Lr("Upgrade -N");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(StoredVersion(), 50);
    EXPECT_EQ(Text(HMailApplication(old_.mailByName).GetMailApplication(), "Icon"), "icon_mail3.gif");
    EXPECT_FALSE(HasReport());
    EXPECT_NE(o.out.find("Data files are converted successfully."), std::string::npos) << o.out;
    // With -N the free space check is left out, so its heading must not appear.
    EXPECT_EQ(o.out.find("Checking disk free space..."), std::string::npos) << o.out;

    // No version, or one older than any convertible generation.
    for (int32_t version : {0, 10}) {
        // Both versions must fail without being raised: the stored value stays at 0 or 10, so a
        // later run is refused in the same way.
        oldinstall::SetDataVersion(version);
        system_->Commit();
        o = Lr("Upgrade");
        EXPECT_EQ(o.code, 1) << o.out;
        EXPECT_EQ(Report(), "(Version Error)\r\n") << version;
        EXPECT_EQ(StoredVersion(), version);
    }
}

// Version 30 enters at the 3.x stage and goes on through the 4.x stage in one run. The checks pair
// a trace of each stage, the dropped _Award for the first and the numeric icon for the second, and
// -O adds the optimizing step.
TEST_F(UpgradeBatchTest, ThreeXInstallationRunsBothStages)
{
    PrepareOld(30);
    Outcome o = Lr("Upgrade -O");
    ASSERT_EQ(o.code, 0) << o.out;
    EXPECT_FALSE(HasReport());
    for (const char* line : {"Checking disk free space...", "Converting 3.x to 4.0...", "Converting user views...",
                             "Converting 4.x to 5.0...", "Optimizing each databases...",
                             "Data files are converted successfully."})
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    EXPECT_EQ(StoredVersion(), 50);
    EXPECT_TRUE(GetSystemRoot()->GetProperty("ConnectTime").IsEmpty());
    EXPECT_TRUE(Workspace()->GetProperty("_Award").IsEmpty());
    // The second workspace is checked too, because the stage has to visit each workspace and not
    // just the open one.
    EXPECT_TRUE(GetWorkSpace(old_.wid2)->GetProperty("_Award").IsEmpty());
    EXPECT_EQ(HMailApplication(old_.mailByName).GetMailApplication()->GetProperty("Icon").GetInt(), 3);
    EXPECT_EQ(HMailApplication(old_.mailByFile).GetMailApplication()->GetProperty("Icon").GetInt(), 1);
    EXPECT_EQ(HMailApplication(old_.mailByName).GetMailTop(false)->GetProperty("ColorStatusFinished").GetInt(), 5);
    EXPECT_EQ(Text(OpenFormFile(old_.telForm, false), "Image"), "tel20.png");
    EXPECT_EQ(Text(Workspace()->GetObject("Customer"), "Name"), "アドレス帳");
    // Two users, each with no colour left for either workspace.
    EXPECT_EQ(UserColors(), (std::vector<std::string>{"|", "|"}));

    o = Lr("Version");
    // The version command prints the data version last, after a dash, so this confirms through the
    // program itself what StoredVersion read above.
    EXPECT_NE(o.out.find(" - 50\r\n"), std::string::npos) << o.out;
}

TEST_F(UpgradeBatchTest, FourXInstallationRunsOnlyTheLastStage)
{
    PrepareOld(40);
    Outcome o = Lr("Upgrade -N");
    ASSERT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out.find("Converting 3.x to 4.0..."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Converting 4.x to 5.0..."), std::string::npos) << o.out;
    EXPECT_EQ(StoredVersion(), 50);
    // ConnectTime and _Award are dropped by the 3.x stage only. Their old values prove that it was
    // skipped.
    EXPECT_EQ(GetSystemRoot()->GetProperty("ConnectTime").GetInt(), 1234);
    EXPECT_EQ(Workspace()->GetProperty("_Award").GetInt(), 3);
    EXPECT_EQ(HMailApplication(old_.mailByName).GetMailApplication()->GetProperty("Icon").GetInt(), 3);
    // The 4.x stage drops the users' colours through the system's user list.
    EXPECT_EQ(UserColors(), (std::vector<std::string>{"|", "|"}));
}

TEST_F(UpgradeBatchTest, BackupReplacesAnOldOneAndStaysAfterSuccess)
{
    // Version 45 needs no conversion stage, so the run consists of the backup and the raised
    // version.
    PrepareOld(45);
    fs::create_directories(dir_ + "/lr/backup2/data");
    lrtest::WriteFile(dir_ + "/lr/backup2/data/stale.odbx", "old");
    fs::create_directories(dir_ + "/lr/file/ws1");
    lrtest::WriteFile(dir_ + "/lr/file/ws1/a.txt", "attachment");
    // Taken while the databases are closed and before the upgrade. The backup must equal this
    // state and not the live tree, whose version has become 50 by the time of the comparison.
    const auto data = Snapshot(dir_ + "/lr/data");
    Outcome o = Lr("Upgrade -B");
    ASSERT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("Copying backup data..."), std::string::npos) << o.out;
    // The old backup is replaced, not merged into: a leftover file would otherwise come back with
    // a restore.
    EXPECT_FALSE(fs::exists(dir_ + "/lr/backup2/data/stale.odbx"));
    // The maintenance marker exists only while the command runs. Copied into the backup, it would
    // make a restored installation look as if it were still under maintenance.
    EXPECT_FALSE(fs::exists(dir_ + "/lr/backup2/data/maint"));
    EXPECT_EQ(Snapshot(dir_ + "/lr/backup2/data"), data);
    EXPECT_EQ(lrtest::ReadFile(dir_ + "/lr/backup2/file/ws1/a.txt"), "attachment");
}

TEST_F(UpgradeBatchTest, FailedStagePutsTheBackupBackExactly)
{
    // A 2.x installation without its address book stops the first stage:
    // the failure of a stage after the backup was made.
    PrepareOld(20);
    fs::create_directories(dir_ + "/lr/file/m1r0");
    lrtest::WriteFile(dir_ + "/lr/file/m1r0/1.eml", "Subject: hello\r\n\r\nbody\r\n");
    // An empty backup folder from before must not get in the way of the new backup, nor survive
    // the restore.
    fs::create_directories(dir_ + "/lr/backup2/data");
    const auto data = Snapshot(dir_ + "/lr/data");
    const auto files = Snapshot(dir_ + "/lr/file");
    // Recorded before the run. The restore moves the copy into place instead of writing files back
    // one by one, so the directory must have another inode afterwards even though its contents are
    // equal.
    const ino_t before = Inode(dir_ + "/lr/data");
    Outcome o = Lr("Upgrade -B -N");
    EXPECT_EQ(o.code, 1) << o.out;
    // The report is compared as a whole: it keeps the headings reached so far, in order, and ends
    // with the error number, so it also proves that no later step was started.
    EXPECT_EQ(Report(), "Copying backup data...\r\nConverting 2.x to 3.0...\r\nConverting system data...\r\n"
                        "Error-Number(22301)\r\n");
    EXPECT_NE(o.out.find("Data conversion failed."), std::string::npos) << o.out;
    // Lr reopened the system, so it is closed again before the files are compared byte for byte.
    CloseAll();
    // The trees are the copies, byte for byte; the backup folder is gone.
    EXPECT_NE(Inode(dir_ + "/lr/data"), before);
    EXPECT_EQ(Snapshot(dir_ + "/lr/data"), data);
    EXPECT_EQ(Snapshot(dir_ + "/lr/file"), files);
    EXPECT_FALSE(fs::exists(dir_ + "/lr/backup2"));
    // The live trees are moved aside under these names during the swap and must be gone once the
    // copies are in place.
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data.upgradeold"));
    EXPECT_FALSE(fs::exists(dir_ + "/lr/file.upgradeold"));
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data/maint"));
    Reopen();
    // Reopening proves that the restored databases are usable, and the version is the one from
    // before the run.
    EXPECT_EQ(StoredVersion(), 20);
}

TEST_F(UpgradeBatchTest, ADataTreeThatCannotBePutBackKeepsTheWholeBackup)
{
    // The place the live data tree would be moved aside to is taken by a
    // file, so the data tree cannot be swapped; the file tree must then
    // stay as it is too, and the backup keep both copies.
    PrepareOld(20);
    fs::create_directories(dir_ + "/lr/file/m1r0");
    lrtest::WriteFile(dir_ + "/lr/file/m1r0/1.eml", "Subject: hello\r\n\r\nbody\r\n");
    lrtest::WriteFile(dir_ + "/lr/data.upgradeold", "in the way");
    const auto data = Snapshot(dir_ + "/lr/data");
    const auto files = Snapshot(dir_ + "/lr/file");
    // The inode of the file tree is the evidence here: if it is unchanged, that tree was never
    // swapped. Restoring only one of the two would pair old attachments with half-converted data.
    const ino_t liveFiles = Inode(dir_ + "/lr/file");
    Outcome o = Lr("Upgrade -B -N");
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_NE(Report().find("Failed to restore "), std::string::npos) << Report();
    CloseAll();
    EXPECT_EQ(Inode(dir_ + "/lr/file"), liveFiles);
    // Both copies must still be complete, since they are the only intact state left to recover
    // from by hand.
    EXPECT_EQ(Snapshot(dir_ + "/lr/backup2/data"), data);
    EXPECT_EQ(Snapshot(dir_ + "/lr/backup2/file"), files);
    // The obstacle belongs to someone else as far as the command knows, so it is neither removed
    // nor overwritten.
    EXPECT_EQ(lrtest::ReadFile(dir_ + "/lr/data.upgradeold"), "in the way");
    Reopen();
}

TEST_F(UpgradeBatchTest, BackupNeedsMoreThanBothTreesAndTheSpareSpace)
{
    PrepareOld(45);
    fs::create_directories(dir_ + "/lr/file/ws1");
    lrtest::WriteFile(dir_ + "/lr/file/ws1/a.txt", std::string(5000, 'a'));
    // Measured after the attachment is written and with the databases closed, so the sum covers
    // what the command is going to copy: the data tree plus the file tree.
    const uint64_t trees = static_cast<uint64_t>(GetDirectorySize(Data("").c_str())) +
                           static_cast<uint64_t>(GetDirectorySize((dir_ + "/lr/file").c_str()));
    platform::SetDiskFreeBytesOverride(FakeFreeBytes);
    // The limit is strict: free space equal to the trees plus the spare bytes fails, and one byte
    // more passes. Unknown free space fails even though the reported number, 2 to the power of 40,
    // would be ample. The passing case must come last, because it raises the version to 50 and
    // leaves a backup behind, which the checks for the failing cases exclude.
    struct Case {
        uint64_t free;
        bool known;
        bool passes;
    } cases[] = {
        {trees + HUpgradeBatchCommand::kSpareBytes, true, false},
        {uint64_t(1) << 40, false, false},
        {trees + HUpgradeBatchCommand::kSpareBytes + 1, true, true},
    };
    for (const Case& c : cases) {
        g_freeBytes = c.free;
        g_freeKnown = c.known;
        // Run in process, since the override set above does not reach a separately started
        // program.
        EXPECT_EQ(RunInProcess({"-B"}), c.passes) << c.free;
        if (!c.passes) {
            EXPECT_EQ(Report(), "Checking disk free space...\r\n(Disk Space Error)\r\n");
            EXPECT_FALSE(fs::exists(dir_ + "/lr/backup2"));
            EXPECT_EQ(StoredVersion(), 45);
        }
    }
    // Reached after the last case, the one that passes, so the upgrade and its backup must both be
    // there.
    EXPECT_EQ(StoredVersion(), 50);
    EXPECT_TRUE(fs::exists(dir_ + "/lr/backup2/file/ws1/a.txt"));
}

TEST_F(UpgradeBatchTest, BrokenOffBackupNeverReplacesTheLiveTrees)
{
    PrepareOld(20);
    const ino_t data = Inode(dir_ + "/lr/data");
    // The file tree, copied after the data tree.
    platform::ArmFaults("upgrade.backup-tree@2:fail");
    // The copy of the data tree is complete at this point and that of the file tree is not. Such a
    // backup must not be restored from, so the live data tree keeps its inode, and the report
    // shows no conversion heading because no stage was started.
    EXPECT_FALSE(RunInProcess({"-B", "-N"}));
    EXPECT_EQ(Report(), "Copying backup data...\r\n(File Error)\r\n");
    EXPECT_EQ(Inode(dir_ + "/lr/data"), data);
    EXPECT_EQ(StoredVersion(), 20);
}

// ---- "lr -x Check" and "lr -x Info" -------------------------------------------------

TEST_F(UpgradeBatchTest, CheckWritesTheReportFile)
{
    // Lr closes the system, so what the base set-up created is committed first; otherwise the
    // program would not find it.
    system_->Commit();
    Outcome o = Lr("Check -db");
    const std::string path = dir_ + "/check.txt";
    EXPECT_NE(o.out.find("The result file is " + path), std::string::npos) << o.out;
    EXPECT_FALSE(lrtest::ReadFile(path).empty());
    // The command must give up maintenance when it ends, or the installation would stay blocked.
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data/maint"));
}

// Without a Config object the version is reported as 1; with one, its SchemaVer is printed. The
// name asked for may be in any case, but the key in the answer is lower case.
TEST_F(UpgradeBatchTest, InfoPrintsTheSchemaVersion)
{
    system_->Commit();
    Outcome o = Lr("Info -view schema_version");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, "{\"schema_version\":\"1\"}\r\n");
    // A real JSON parser reads the file as well, since the text comparison alone does not prove
    // that the output is valid JSON. It reads lr.out as the call above left it, so it has to run
    // before the next Lr.
    const std::string check = "python3 -c 'import json,sys; d=json.loads(open(sys.argv[1],\"rb\").read()); "
                              "sys.exit(0 if d == {\"schema_version\": \"1\"} else 1)' '" +
                              dir_ + "/lr.out'";
    EXPECT_EQ(std::system(check.c_str()), 0);

    HObject* config = CreateStoredObject("Object", GetSystemRoot());
    config->SetPropertyCString("SchemaVer", "3");
    // Creating the object is not enough: it must be linked to the root under the name Config and
    // committed before another process can find it.
    GetSystemRoot()->SetObject("Config", config);
    system_->Commit();
    o = Lr("Info -view SCHEMA_VERSION");
    EXPECT_EQ(o.out, "{\"schema_version\":\"3\"}\r\n");

    // Two different mistakes with two different messages: no -view at all looks up an empty name,
    // while -view without a value is rejected as an invalid parameter. Both exit with 1.
    o = Lr("Info");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "Error : \"\" is not found\r\n");
    o = Lr("Info -view");
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.out.find("Invalid parameter: -view ()"), std::string::npos) << o.out;
}

}  // namespace
