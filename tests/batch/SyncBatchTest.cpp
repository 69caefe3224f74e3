// "lr -x Sync" of the real program against a cloud installation in a
// scratch directory: synchronisation files imported into users, groups,
// administrators and the company profile; id maps; the CSV exports read
// back by Python's csv module; a synchronised user's log-in through the
// CGI program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/HLRSystem.h"
#include "batch/HSyncBatchCommand.h"
#include "batch/SyncFiles.h"
#include "core/HDigest.h"
#include "core/HString.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "server/HCGIArgs.h"
#include "system/SystemAccess.h"
#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// An unset property reads as "(none)", which keeps it apart from a stored "0". The object itself
// must not be null.
std::string Prop(HObject* object, const char* name)
{
    const HValue& value = object->GetProperty(name);
    return value.IsEmpty() ? "(none)" : std::string(value.GetText().GetText());
}

// Asks the shell whether the program can be found. Checks that need xmllint or sha1sum are left
// out on machines without them.
bool Tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Runs the command through the shell and returns its standard output. The exit status is dropped,
// so a command that fails shows up just as missing or different text in the comparison that
// follows.
std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n = 0;
    // Appending by length keeps zero bytes and takes a short read as it comes.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// What the user database holds after a run, by service id and account.
struct Stored {
    // Property values are kept as text, with "(none)" for those not set, so a test can compare
    // them without the database being open.
    struct User {
        uint32_t oid = 0;
        std::map<std::string, std::string> props;
        std::vector<std::string> groups;  // CloudUIDs of its groups, in order
    };
    // The parent and the children are read from separate relations, which lets a test notice when
    // one side was changed without the other.
    struct Group {
        uint32_t oid = 0;
        std::string name, code, parent;  // parent: CloudUID or "(none)"
        std::vector<std::string> children;
    };
    std::map<std::string, User> users;  // by account
    // Groups without a CloudUID share the key "(none)", where the one read last stays. The two
    // groups of SetUp are therefore one entry here but two in groupOrder.
    std::map<std::string, Group> groups;  // by CloudUID
    std::vector<std::string> groupOrder;  // CloudUIDs in list order
    // The ids in the text are object ids of groups, with a blank after each: one waiting group
    // with id 7 reads "Admin=(none);GIDs=7 ".
    std::map<std::string, std::string> cloudUsers;  // id -> "Admin=..;GIDs=.."
    std::vector<std::string> rootChildren;
};

// Runs the real program as a child process on a small installation in a scratch directory. A test
// writes an XML file with Xml, passes it to Sync, and compares exit code and Log. The state that
// remains is taken from the files by Read and Admins. SetUp keeps the object ids of its users and
// groups in uids_ and gids_, since the tests can't know them in advance.
class SyncBatchTest : public lrtest::ScratchDirTest {
protected:
    SyncBatchTest() : ScratchDirTest("lr-sync") {}

    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // 50 is the version that the upgrade test at the end expects to reach, so an installation
        // made here has nothing left to raise.
        lrtest::MakeSystemDatabase(dir_, 50);
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            HPersist* groups = db.CreateObject("Groups");
            db.SetRootObject("Groups", groups);
            for (const char* account : {"ann", "bob"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", account);
                user->SetPropertyCString("Name", account);
                ToCollection(users)->Add(user);
                uids_[account] = user->GetOID();
            }
            // The second group has no "Code" at all, which is the case where a generated code has
            // to stand in for it. The tests find it in gids_ as "nocode".
            for (const char* code : {"sales", ""}) {
                HPersist* group = db.CreateObject("Group");
                group->SetPropertyCString("Name", *code != 0 ? code : "nocode");
                if (*code != 0)
                    group->SetPropertyCString("Code", code);
                ToCollection(groups)->Add(group);
                gids_[*code != 0 ? code : "nocode"] = group->GetOID();
            }
        });
        // Three lines of an object without a password digest. Administrator ids follow from the
        // fourth line on, so this file names nobody.
        lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=\nend\n");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        fs::create_directories(dir_ + "/lr/page");
        // The page that Login asks for; its text in the answer shows that the log-in got through.
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "logged in\n");
        Cloud(true);
    }

    // Replaces the whole ini file, so a call in the middle of a test switches the mode for the
    // next run.
    void Cloud(bool on) { lrtest::WriteFile(dir_ + "/lr.ini", on ? "[Server]\r\nIsCloud=1\r\n" : "[Server]\r\n"); }

    // The environment variable points the program to the scratch directory as its user directory;
    // it ends in "/". Being a separate process, the run has finished with its files when the
    // result is here.
    Result Sync(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"-x", "Sync"};
        all.insert(all.end(), args.begin(), args.end());
        return lrtest::RunProgram(dir_ + "/lr.exe", all, {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}});
    }

    // Writes an XML file; it must be well-formed where xmllint is around.
    std::string Xml(const std::string& name, const std::string& text, bool wellFormed = true)
    {
        const std::string path = dir_ + "/" + name;
        lrtest::WriteFile(path, text);
        // Catches a slip in the test's own XML, so that a refusal by the program comes from what
        // the case is about. Cases that are broken on purpose pass false.
        if (wellFormed && Tool("xmllint")) {
            EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << name;
        }
        return path;
    }

    // The log goes on growing over the runs of a test. To look at one run, take the size before it
    // and search from there.
    std::string Log() { return lrtest::ReadFile(dir_ + "/lr/log/Sync.log"); }

    // Copies what the tests compare into plain values, so nothing in the result points into the
    // database closed at the end. Call it again after a run; an earlier result does not follow the
    // changes.
    Stored Read()
    {
        Stored out;
        HSQLiteDatabase db;
        EXPECT_TRUE(db.Open((dir_ + "/lr/data/user.odbx").c_str(), HDatabase::kModeReadOnly));
        auto cloudUid = [](HObject* object) { return Prop(object, "CloudUID"); };
        for (HObject* group : Members(db.GetRootObject("Groups"))) {
            Stored::Group g;
            g.oid = group->GetOID();
            g.name = Prop(group, "Name");
            g.code = Prop(group, "Code");
            HObject* parent = ToTarget(group)->GetRelation("Parent", 1);
            g.parent = parent != nullptr ? cloudUid(parent) : "(none)";
            for (HObject* child : Members(ToTarget(group)->GetRelation("Children", 2)))
                g.children.push_back(cloudUid(child));
            out.groups[cloudUid(group)] = g;
            out.groupOrder.push_back(cloudUid(group));
        }
        // The root group may not exist yet, as before the first import; rootChildren then stays
        // empty.
        if (HObject* root = db.GetRootObject("CloudRootGroup"))
            if (HTarget* target = ToTarget(root))
                for (HObject* child : Members(target->GetRelation("Children", 2)))
                    out.rootChildren.push_back(cloudUid(child));
        for (HObject* user : Members(db.GetRootObject("Users"))) {
            Stored::User u;
            u.oid = user->GetOID();
            for (const char* name : {"CloudUID", "Name", "LastName", "FirstName", "Mail", "Tel", "Suspend", "SortOrder",
                                     "_sha256", "_Salt", "_md5", "FirstGID", "CTime"})
                u.props[name] = Prop(user, name);
            for (HObject* group : Members(ToTarget(user)->GetRelation("Groups", 3)))
                u.groups.push_back(cloudUid(group));
            out.users[Prop(user, "Account")] = u;
        }
        HMap* map = ToMap(db.GetRootObject("CloudUsers"));
        // Just these two ids are looked up, the ones that the tests leave waiting. Another waiting
        // id would have to be added here before it shows in cloudUsers.
        for (const char* id : {"900", "901"}) {
            HValue key;
            key.SetString(HString(id));
            // The map may be missing as well, and then counts as holding no entry.
            if (HObject* entry = map != nullptr ? map->Find(key) : nullptr) {
                std::string gids;
                if (HVector* list = ToVector(entry->GetObject("GIDs")))
                    for (int i = 0; i < list->GetCount(); ++i)
                        gids += std::to_string(list->GetAt(i).GetInt()) + " ";
                out.cloudUsers[Prop(entry, "CloudUID")] = "Admin=" + Prop(entry, "Admin") + ";GIDs=" + gids;
            }
        }
        db.Close();
        return out;
    }

    // Gives the loops above a plain vector instead of a stored collection.
    static std::vector<HObject*> Members(HObject* list) { return GetCollectionMembers(list); }

    // The administrator user ids of the administrator file.
    std::vector<uint32_t> Admins()
    {
        std::vector<uint32_t> ids;
        const std::string text = lrtest::ReadFile(dir_ + "/lr/data/admin");
        size_t start = 0;
        int line = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            // Skips the three lines of the object and reads one id from each line after it: "5"
            // and "8" on lines four and five give {5, 8}, in file order. A line that does not
            // start with a number makes stoul throw and fails the test.
            if (++line > 3)
                ids.push_back(static_cast<uint32_t>(std::stoul(text.substr(start, end - start))));
            start = end + 1;
        }
        return ids;
    }

    // The log-in of the CGI program with account and password.
    Result Login(const std::string& account, const std::string& password)
    {
        // The values go into the form body as they are, without URL encoding, so use names and
        // passwords of plain letters and digits. CONTENT_LENGTH below is taken from this same
        // text.
        const std::string body = "_System=Login&_Login=1&_Account=" + account + "&Password=" + password + "&page=E";
        return lrtest::RunProgram(dir_ + "/lr.exe", {{"REQUEST_METHOD", "POST"},
                                                 {"QUERY_STRING", ""},
                                                 {"SERVER_NAME", "127.0.0.1"},
                                                 {"SERVER_PORT", "18999"},
                                                 {"SCRIPT_NAME", "/lr/lr.exe"},
                                                 {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                                 {"CONTENT_LENGTH", std::to_string(body.size())},
                                                 {"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}},
                                  body);
    }

    std::map<std::string, uint32_t> uids_;
    std::map<std::string, uint32_t> gids_;
};

// The tests hash the password, a colon and the salt, as in "pw1:salt1", and write the upper-case
// digits into the file. The program must store and compare the digest in that same form.
std::string Sha256Upper(const std::string& text)
{
    HString out;
    GetSHA256Hex(out, text.c_str(), static_cast<int>(text.size()), true);
    return out.GetText();
}

// The service id of the root. An organisation with this parent lands directly below the root
// group, and the users that groupUserRelation lists for it become administrators.
const char kRoot[] = "7532782697181632512";

// ---- import ----------------------------------------------------------------------------

TEST_F(SyncBatchTest, ImportBuildsTheTreeUsersAdministratorsAndCompany)
{
    // The logo: bytes with a zero in them, as an image has.
    const std::string logo("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // The length is given because the text holds zero bytes, at which a plain literal would end: 8
    // bytes of signature, 4 of length and 4 of name make 16.
    lrtest::WriteFile(dir_ + "/logo.bin", logo);
    // "-w0" keeps the encoded text on one line.
    const std::string logo64 = Capture("base64 -w0 '" + dir_ + "/logo.bin'");
    const std::string digest = Sha256Upper("pw1:salt1");
    // Most entries carry a case of their own: Team stands before its parent Dept, one "valid" is
    // in capitals, Dave has no password and no separate names, Eve is inactive. The relations name
    // an organisation 999 that does not exist and the users 900 and 901, who are not there yet.
    const std::string file = Xml("sync1.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<syncData id="42abc" fullsync="false">
  <companyData name="ACME &amp; Co" url=" javascript:alert(1) " description="d">
    <logo><content>)") + logo64 + R"(</content></logo>
  </companyData>
  <organizationData>
    <organization id="200" parentOrg="100" name="Team" code="team" ctime="2020-01-01T00:00:00Z" mtime="2020-01-02T00:00:00Z" sortOrder="2"/>
    <organization id="100" parentOrg=")" + kRoot + R"(" name="Dept" code="dept" ctime="2020-01-01" mtime="2020-01-01" description="top"/>
    <organization id="300" parentOrg="100" name="Alpha" code="alpha" ctime="2020-01-01" mtime="2020-01-01" sortOrder="1"/>
  </organizationData>
  <userData>
    <user id="11" valid="TRUE" name="Carol C" surName="C" givenName="Carol" reading="" code="carol" password=")" +
                                                       digest + R"(" salt="salt1" ctime="2020-01-01T09:00:00+09:00" mtime="2020-01-01" email="carol@example.com" primaryOrganization="100"/>
    <user id="12" valid="true" name="Dave" surName="" givenName="" reading="" code="dave" ctime="2020-01-01" mtime="2020-01-01"/>
    <user id="13" valid="false" name="Eve" surName="" givenName="" reading="" code="eve" ctime="2020-01-01" mtime="2020-01-01"/>
  </userData>
  <userOrganizationRelation>
    <relation userId="11"><organizationTitle organizationId="300"/><organizationTitle organizationId="100"/><organizationTitle organizationId="999"/></relation>
    <relation userId="900"><organizationTitle organizationId="200"/></relation>
  </userOrganizationRelation>
  <groupUserRelation><relation groupId=")" + kRoot + R"("><userId>11</userId><userId>901</userId></relation></groupUserRelation>
</syncData>
)");
    // With "-noupgrade" the run ends after the import itself.
    const Result run = Sync({"-exec", "import", "-f", file, "-noupgrade"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err << Log();

    Stored s = Read();
    // Team came before its parent in the file and still hangs under it;
    // siblings follow "SortOrder"; the list follows the tree.
    EXPECT_EQ(s.groups["200"].parent, "100");
    EXPECT_EQ(s.groups["100"].parent, kRoot);
    // Alpha has sort order 1 and Team 2, so 300 comes first although the file names 200 first.
    EXPECT_EQ(s.groups["100"].children, (std::vector<std::string>{"300", "200"}));
    EXPECT_EQ(s.rootChildren, (std::vector<std::string>{"100"}));
    // The range below needs three entries. The local groups without a service id are in the list
    // too, so there may be more.
    ASSERT_GE(s.groupOrder.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(s.groupOrder.begin(), s.groupOrder.begin() + 3),
              (std::vector<std::string>{"100", "300", "200"}));

    const Stored::User& carol = s.users["carol"];
    EXPECT_EQ(carol.props.at("CloudUID"), "11");
    EXPECT_EQ(carol.props.at("_sha256"), digest);
    EXPECT_EQ(carol.props.at("_md5"), "(none)");
    EXPECT_EQ(carol.props.at("Suspend"), "0");
    // "FirstGID" holds the object id of the local group, not the service's id 100 from the file.
    EXPECT_EQ(carol.props.at("FirstGID"), std::to_string(s.groups["100"].oid));
    // Groups in service id order; an unknown organisation is skipped.
    EXPECT_EQ(carol.groups, (std::vector<std::string>{"100", "300"}));
    // Both names empty: the family name is the name.
    EXPECT_EQ(s.users["dave"].props.at("LastName"), "Dave");
    EXPECT_EQ(s.users["dave"].props.at("_sha256"), "(none)");
    EXPECT_EQ(s.users.count("eve"), 0u) << "an inactive unknown user is not created";
    // Settings for users the system does not have yet wait in the map.
    EXPECT_EQ(s.cloudUsers["900"], "Admin=(none);GIDs=" + std::to_string(s.groups["200"].oid) + " ");
    // 901 was listed for the root, which gives the administrator mark without groups; 900 has a
    // group and no mark.
    EXPECT_EQ(s.cloudUsers["901"], "Admin=1;GIDs=");
    // Carol is the one listed administrator who exists as a user, so no other id may be in the
    // file.
    EXPECT_EQ(Admins(), (std::vector<uint32_t>{carol.oid}));

    HSQLiteDatabase system;
    ASSERT_TRUE(system.Open((dir_ + "/lr/data/lr.odbx").c_str(), HDatabase::kModeReadOnly));
    HObject* profile = system.GetRootObject("lr")->GetObject("Pardel");
    ASSERT_NE(profile, nullptr);
    // The entity in the file has become a plain "&".
    EXPECT_EQ(Prop(profile, "Name"), "ACME & Co");
    EXPECT_EQ(Prop(profile, "URL"), "(none)") << "a script link is not kept";
    if (Tool("sha1sum")) {
        // sha1sum prints the hash, two blanks and the path, so the expected line is put together
        // the same way. The stored hash is over the decoded bytes of the logo, not over its base64
        // text.
        EXPECT_EQ(Prop(profile, "ImageFileHash") + "  " + dir_ + "/logo.bin\n",
                  Capture("sha1sum '" + dir_ + "/logo.bin'"));
    }
    // Closed so that this read-only connection is out of the way when the next run writes to the
    // installation.
    system.Close();

    // The second file: the waiting user 901 arrives and becomes an
    // administrator, carol and dave swap accounts, carol is suspended and
    // still renamed, and the department goes with its whole subtree.
    const std::string second = Xml("sync2.xml", R"(<syncData id="43">
  <organizationData><removeOrganizationId>100</removeOrganizationId><removeOrganizationId/></organizationData>
  <userData>
    <user id="11" valid="no" name="Carol D" surName="D" givenName="Carol" reading="" code="dave" ctime="2020-01-01" mtime="2021-01-01"/>
    <user id="12" valid="true" name="Dave" surName="" givenName="" reading="" code="carol" ctime="2020-01-01" mtime="2021-01-01"/>
    <user id="901" valid="true" name="Fay" surName="F" givenName="" reading="" code="fay" ctime="2020-01-01" mtime="2021-01-01"/>
  </userData>
</syncData>)");
    const Result again = Sync({"-exec", "import", "-f", second, "-noupgrade"});
    ASSERT_EQ(again.exitCode, 0) << Log();
    // This replaces the maps that the reference carol points into; do not use carol from here on.
    s = Read();
    // The users are looked up by account, so after the swap "dave" must lead to service id 11, who
    // was Carol. An import that handled one user at a time without care would meet an account
    // still in use.
    EXPECT_EQ(s.users["dave"].props.at("CloudUID"), "11");
    EXPECT_EQ(s.users["dave"].props.at("Suspend"), "1");
    EXPECT_EQ(s.users["dave"].props.at("Name"), "Carol D");
    EXPECT_EQ(s.users["dave"].props.at("_sha256"), digest) << "no password in the file keeps the digest";
    EXPECT_EQ(s.users["carol"].props.at("CloudUID"), "12");
    // The file names 100 alone; 200 and 300 have to go because they hang below it.
    for (const char* id : {"100", "200", "300"})
        EXPECT_EQ(s.groups.count(id), 0u) << id;
    EXPECT_EQ(s.users["fay"].props.at("CloudUID"), "901");
    // Once the user exists, the waiting entry has done its work and is removed.
    EXPECT_EQ(s.cloudUsers.count("901"), 0u);
    // The second file lists no administrators, so Carol, now under the account "dave", stays one
    // even while suspended. Fay is added from her waiting mark.
    EXPECT_EQ(Admins(), (std::vector<uint32_t>{s.users["dave"].oid, s.users["fay"].oid}));
}

// Gil has a digest and salt from the service, Hal has neither. The log-in goes through the CGI
// side of the same program, so it proves that the imported digest is the one the log-in checks.
TEST_F(SyncBatchTest, SynchronisedUsersLogInOnlyWithTheServicePassword)
{
    const std::string file = Xml("users.xml", std::string(R"(<syncData id="1"><userData>
  <user id="21" valid="true" name="Gil" surName="G" givenName="" reading="" code="gil" password=")") +
                                                      Sha256Upper("right:s4lt") + R"(" salt="s4lt" ctime="2020-01-01" mtime="2020-01-01"/>
  <user id="22" valid="true" name="Hal" surName="H" givenName="" reading="" code="hal" ctime="2020-01-01" mtime="2020-01-01"/>
</userData></syncData>)");
    ASSERT_EQ(Sync({"-exec", "import", "-f", file}).exitCode, 0) << Log();

    const Result right = Login("gil", "right");
    EXPECT_NE(lrtest::SessionCookie(right.out), "") << right.out;
    EXPECT_NE(right.out.find("logged in"), std::string::npos) << right.out;
    // The last pair matters most: a user without a stored digest must not get in with an empty
    // password.
    for (const auto& [account, password] : std::vector<std::pair<std::string, std::string>>{
             {"gil", "wrong"}, {"gil", ""}, {"hal", ""}}) {
        const Result refused = Login(account, password);
        EXPECT_EQ(refused.out.find("logged in"), std::string::npos) << account << ":" << password << refused.out;
        EXPECT_NE(refused.out.find("10101"), std::string::npos) << account << ":" << password << refused.out;
    }
}

// Each case runs against the same installation, one after the other. The state before the first is
// the measure for all of them, which works because none may add anything.
TEST_F(SyncBatchTest, ImportRefusesBadFilesAndChangesNothing)
{
    const struct {
        const char* name;
        const char* xml;
        bool wellFormed;
        const char* code;  // in the log; empty: the run succeeds
    } cases[] = {
        {"noid", "<syncData id=\"\"/>", true, "10204"},
        {"textid", "<syncData id=\"abc\"/>", true, "11052"},
        {"nosurname",
         "<syncData id=\"1\"><userData><user id=\"5\" valid=\"true\" name=\"N\" givenName=\"\" reading=\"\" "
         "code=\"n\" ctime=\"2020-01-01\" mtime=\"2020-01-01\"/></userData></syncData>",
         true, "10204"},
        {"badtime",
         "<syncData id=\"1\"><organizationData><organization id=\"5\" parentOrg=\"0\" name=\"O\" code=\"o\" "
         "ctime=\"yesterday\" mtime=\"2020-01-01\"/></organizationData></syncData>",
         true, "11052"},
        {"blankname",
         "<syncData id=\"1\"><organizationData><organization id=\"5\" parentOrg=\"0\" name=\" \" code=\"o\" "
         "ctime=\"2020-01-01\" mtime=\"2020-01-01\"/></organizationData></syncData>",
         true, "10204"},
        {"notxml", "just text", false, "11002"},
        // Cut off after a complete organisation: nothing of it is taken.
        {"truncated",
         "<syncData id=\"1\"><organizationData><organization id=\"5\" parentOrg=\"0\" name=\"O\" code=\"o\" "
         "ctime=\"2020-01-01\" mtime=\"2020-01-01\"/></organizationData><userData><removeUserId>12",
         false, "11002"},
        {"otherroot", "<other><userData><user id=\"5\"/></userData></other>", true, ""},
    };
    const Stored before = Read();
    for (const auto& c : cases) {
        const std::string path = Xml(std::string(c.name) + ".xml", c.xml, c.wellFormed);
        // Several cases expect the same code 10204; searching the whole log would find that of an
        // earlier case.
        const size_t logSize = Log().size();
        const Result run = Sync({"-exec", "import", "-f", path});
        const std::string log = Log().substr(logSize);
        if (*c.code == 0) {
            // A file with another root element is passed over: the run succeeds, and the
            // incomplete user in it is neither refused nor created.
            EXPECT_EQ(run.exitCode, 0) << c.name << log;
        } else {
            EXPECT_EQ(run.exitCode, 1) << c.name;
            EXPECT_NE(log.find(c.code), std::string::npos) << c.name << log;
            EXPECT_NE(log.find("an exception occured - XML: " + path), std::string::npos) << c.name << log;
            EXPECT_EQ(run.out.find(path), std::string::npos) << "the path goes to the log only";
        }
        const Stored after = Read();
        EXPECT_EQ(after.users.size(), before.users.size()) << c.name;
        // Organisation 5 of the cut-off file would bring a new key and raise this count, so equal
        // sizes show that the complete part before the cut was dropped as well.
        EXPECT_EQ(after.groups.size(), before.groups.size()) << c.name;
    }
}

// ---- ids ---------------------------------------------------------------------------------

TEST_F(SyncBatchTest, ImportIdsTiesUsersAndGroupsIncludingGeneratedCodes)
{
    // A group without a code is addressed by the generated prefix and its object id, which is
    // known at run time alone; for id 12 the code ends in "12".
    const std::string generated = GetGeneratedCodePrefix() + std::to_string(gids_["nocode"]);
    const std::string map = Xml("map.xml", R"(<codeIdMapData>
  <userCodeIdMap><entity code="ann" id="1001"/><entity code="bob" id="1002"/><entity code="ghost" id="1003"/></userCodeIdMap>
  <organizationCodeIdMap><entity code="sales" id="2001"/><entity code=")" + generated + R"(" id="2002"/></organizationCodeIdMap>
</codeIdMapData>)");
    const Result run = Sync({"-exec", "importid", "-f", map, "-noupgrade"});
    // The map also names "ghost", an account that does not exist. The run succeeds, so such an
    // entry is no error, unlike a user who is missing from the map.
    ASSERT_EQ(run.exitCode, 0) << Log();
    Stored s = Read();
    EXPECT_EQ(s.users["ann"].props.at("CloudUID"), "1001");
    EXPECT_EQ(s.users["bob"].props.at("CloudUID"), "1002");
    // Compared by object id, which shows that the existing groups were tied and no new ones made.
    EXPECT_EQ(s.groups["2001"].oid, gids_["sales"]);
    EXPECT_EQ(s.groups["2002"].oid, gids_["nocode"]);

    // The installation has ann, bob and two groups. The first map leaves out bob, the second gives
    // both users id 1, the third has no groups, and the fourth gives "sales" the id that bob has.
    // The last three lack the right root, the user map or an id.
    const struct {
        const char* name;
        const char* xml;
        const char* code;
    } failures[] = {
        {"missinguser", "<codeIdMap><entity code=\"ann\" id=\"1\"/></codeIdMap>", "10701"},
        {"sameid", "<codeIdMap><entity code=\"ann\" id=\"1\"/><entity code=\"bob\" id=\"1\"/></codeIdMap>", "10702"},
        {"groupwithout",
         "<codeIdMapData><userCodeIdMap><entity code=\"ann\" id=\"1\"/><entity code=\"bob\" id=\"2\"/>"
         "</userCodeIdMap></codeIdMapData>",
         "10703"},
        {"groupclash",
         "<codeIdMapData><userCodeIdMap><entity code=\"ann\" id=\"1\"/><entity code=\"bob\" id=\"2\"/>"
         "</userCodeIdMap><organizationCodeIdMap><entity code=\"sales\" id=\"2\"/></organizationCodeIdMap>"
         "</codeIdMapData>",
         "10704"},
        {"otherroot", "<root><codeIdMap><entity code=\"ann\" id=\"1\"/></codeIdMap></root>", "10204"},
        {"nousermap", "<codeIdMapData><organizationCodeIdMap/></codeIdMapData>", "10204"},
        {"emptyid", "<codeIdMap><entity code=\"ann\" id=\"\"/></codeIdMap>", "10204"},
    };
    for (const auto& f : failures) {
        const std::string path = Xml(std::string(f.name) + ".xml", f.xml);
        const size_t logSize = Log().size();
        EXPECT_EQ(Sync({"-exec", "importid", "-f", path, "-noupgrade"}).exitCode, 1) << f.name;
        EXPECT_NE(Log().substr(logSize).find(f.code), std::string::npos) << f.name << Log().substr(logSize);
        // A refused map keeps the ties made before.
        EXPECT_EQ(Read().users["ann"].props.at("CloudUID"), "1001") << f.name;
    }
}

// ---- exports -----------------------------------------------------------------------------

TEST_F(SyncBatchTest, ExportsAreCsvThatPythonReads)
{
    // Users with quotes and a group membership; one user in no group.
    fs::remove(dir_ + "/lr/data/user.odbx");
    // Builds another user database in place of the one from SetUp. The ids in uids_ are those of
    // the old file and are of no use in this test.
    lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
        HPersist* users = db.CreateObject("Users");
        db.SetRootObject("Users", users);
        HPersist* groups = db.CreateObject("Groups");
        db.SetRootObject("Groups", groups);
        HPersist* group = db.CreateObject("Group");
        group->SetPropertyCString("Name", "Sales, \"East\"");
        group->SetPropertyCString("Code", "se");
        ToCollection(groups)->Add(group);
        HPersist* bare = db.CreateObject("Group");
        bare->SetPropertyCString("Name", "Bare");
        ToCollection(groups)->Add(bare);
        gids_["bare"] = bare->GetOID();
        for (const char* account : {"ann", "bob"}) {
            HPersist* user = db.CreateObject("User");
            user->SetPropertyCString("Account", account);
            user->SetPropertyCString("Name", std::string(account) == "ann" ? "Ann \"A\"" : "Bob");
            user->SetPropertyCString("LastName", "L");
            user->SetPropertyCString("Mail", "m@example.com");
            user->SetPropertyCString("_md5", "0123456789abcdef0123456789abcdef");
            ToCollection(users)->Add(user);
            if (std::string(account) == "ann") {
                // The relation objects are made on both sides, the user's and the group's, before
                // the group is added on the user's side.
                GetRelationObject(user, "Groups", 3, "Users", "Relation");
                GetRelationObject(group, "Users", 3, "Groups", "Relation");
                ToCollection(ToTarget(user)->GetRelation("Groups", 3))->Add(group);
            }
        }
    });
    const std::string csv = dir_ + "/out.csv";
    // A longer file there before is replaced, not overwritten in part.
    lrtest::WriteFile(csv, std::string(5000, 'x'));
    // Hands the file to Python's own csv reader and returns what the snippet prints. The program
    // stands in single quotes for the shell, so a snippet must not contain one. newline="" leaves
    // the line ends to the csv module, as it requires.
    auto python = [&csv](const char* code) {
        return Capture("python3 -c 'import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline=\"\")))\n" +
                       std::string(code) + "' '" + csv + "'");
    };

    ASSERT_EQ(Sync({"-exec", "export", "-f", csv}).exitCode, 0) << Log();
    struct stat info {};
    ASSERT_EQ(stat(csv.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the user export carries password digests";
    // Columns count from 0: 13 is the mail address and 26 the stored digest. The name comes back
    // with its quotes, which shows that they were written in a form other readers understand.
    EXPECT_EQ(python("print(len(rows), len(rows[0]), rows[0][0], rows[0][1], rows[0][2], rows[0][4], rows[1][22], "
                     "rows[0][26], rows[0][13])"),
              "2 28 ann Ann \"A\" * 1 2 0123456789abcdef0123456789abcdef m@example.com\n");
    const std::string bytes = lrtest::ReadFile(csv);
    // rfind with position 0 asks whether the file starts with this text. Quotes inside a value are
    // doubled, and a value that is not set leaves nothing between its commas.
    EXPECT_EQ(bytes.rfind("\"ann\",\"Ann \"\"A\"\"\",\"*\",,\"1\",\"L\",,,,,,,,\"m@example.com\"", 0), 0u) << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

    ASSERT_EQ(Sync({"-exec", "orgexport", "-f", csv}).exitCode, 0) << Log();
    // Python prints the rows with single quotes around each value. The second group has no code of
    // its own and goes out under its generated one, the form that "importid" takes back.
    EXPECT_EQ(python("print(rows)"), "[['se', 'Sales, \"East\"', '', '', '*', '', ''], ['" +
                                         std::string(GetGeneratedCodePrefix()) + std::to_string(gids_["bare"]) +
                                         "', 'Bare', '', '', '*', '', '']]\n");

    ASSERT_EQ(Sync({"-exec", "relexport", "-f", csv}).exitCode, 0) << Log();
    // A line holds the account and then its groups. With a group there is a comma after the last
    // one; Bob, in no group, has just his account.
    EXPECT_EQ(lrtest::ReadFile(csv), "\"ann\",\"se\",\r\n\"bob\"\r\n");
}

// The export path is a link to another file. The export must take the link's place instead of
// following it, or it would overwrite a file the caller did not name and leave the digests under
// that file's wider access rights.
TEST_F(SyncBatchTest, UserExportNeverWritesThroughALink)
{
    const std::string target = dir_ + "/elsewhere.txt";
    lrtest::WriteFile(target, "keep me");
    chmod(target.c_str(), 0644);
    const std::string csv = dir_ + "/export.csv";
    fs::create_symlink(target, csv);
    ASSERT_EQ(Sync({"-exec", "export", "-f", csv}).exitCode, 0) << Log();
    EXPECT_EQ(lrtest::ReadFile(target), "keep me");
    // The name must now belong to a regular file of its own.
    EXPECT_FALSE(fs::is_symlink(csv));
    EXPECT_NE(lrtest::ReadFile(csv).find("\"ann\""), std::string::npos);
    // No temporary file is left next to it.
    int files = 0;
    // Counts the names that begin with "export.csv", which would include a temporary file with
    // something appended to that name. The one expected is the export itself.
    for (const auto& entry : fs::directory_iterator(dir_))
        files += entry.path().filename().string().find("export.csv") == 0 ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST_F(SyncBatchTest, ExportsAreNeverWorldReadable)
{
    // The user export for this account only; the others as every file the
    // program makes (shared with its group, nobody else).
    const struct {
        const char* exec;
        mode_t mode;
    } cases[] = {{"export", 0600}, {"orgexport", 0660}, {"relexport", 0660}};
    for (const auto& c : cases) {
        const std::string csv = dir_ + "/" + c.exec + ".csv";
        ASSERT_EQ(Sync({"-exec", c.exec, "-f", csv}).exitCode, 0) << c.exec << Log();
        struct stat info {};
        ASSERT_EQ(stat(csv.c_str(), &info), 0) << c.exec;
        // The mask drops the file type from st_mode and keeps the permission bits.
        EXPECT_EQ(info.st_mode & 0777, c.mode) << c.exec;
    }
}

// ---- options and the dispatcher ------------------------------------------------------------

TEST_F(SyncBatchTest, OptionErrorsAndCloudModeOnly)
{
    const std::string map = Xml("m.xml", "<codeIdMap><entity code=\"ann\" id=\"1\"/></codeIdMap>");
    // Both options are tried missing, with a bad value and as the last word of the line without a
    // value.
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"-f", map}, "Missing parameter: -exec"},
        {{"-exec", "sync", "-f", map},
         "Invalid parameter: -exec, value must be importid, import, export, orgexport or relexport "},
        {{"-exec", "import"}, "Missing parameter: -f"},
        {{"-exec", "import", "-f", dir_ + "/none.xml"}, "Invalid parameter: -f, file not found"},
        {{"-exec", "import", "-f"}, "Invalid parameter: -f, missing value"},
        {{"-f", map, "-exec"}, "Invalid parameter: -exec, missing value"},
    };
    for (const auto& c : cases) {
        // Taken before the run because a message may go to the log or to standard output,
        // depending on how far the run got.
        const size_t logSize = Log().size();
        const Result run = Sync(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.line;
        // Before the log is open the lines go to standard output.
        const std::string said = run.out + Log().substr(logSize);
        EXPECT_NE(said.find(c.line), std::string::npos) << c.line << said;
    }

    // Without the cloud setting the command is not there: nothing runs.
    Cloud(false);
    const Result off = Sync({"-exec", "export", "-f", dir_ + "/off.csv"});
    // The arguments are ones that work in cloud mode, so the refusal comes from the setting alone.
    EXPECT_EQ(off.exitCode, 1);
    EXPECT_FALSE(fs::exists(dir_ + "/off.csv"));
}

TEST_F(SyncBatchTest, AMovedOrganisationLeavesItsFormerParent)
{
    // Makes the same three organisations each time and varies just the parent of C, so a
    // difference between two runs comes from the move.
    auto file = [this](const char* name, const char* parentOfC) {
        return Xml(name, std::string("<syncData id=\"1\"><organizationData>") +
                             "<organization id=\"1\" parentOrg=\"" + kRoot +
                             "\" name=\"A\" code=\"a\" ctime=\"2020-01-01\" mtime=\"2020-01-01\"/>"
                             "<organization id=\"2\" parentOrg=\"" + kRoot +
                             "\" name=\"B\" code=\"b\" ctime=\"2020-01-01\" mtime=\"2020-01-01\"/>"
                             "<organization id=\"3\" parentOrg=\"" + parentOfC +
                             "\" name=\"C\" code=\"c\" ctime=\"2020-01-01\" mtime=\"2020-01-01\"/>"
                             "</organizationData></syncData>");
    };
    ASSERT_EQ(Sync({"-exec", "import", "-f", file("one.xml", "1")}).exitCode, 0) << Log();
    EXPECT_EQ(Read().groups["1"].children, (std::vector<std::string>{"3"}));
    ASSERT_EQ(Sync({"-exec", "import", "-f", file("two.xml", "2")}).exitCode, 0) << Log();
    // The move has to change three places: the parent of C, the children of A and the children of
    // B. They are checked one by one, since a leftover in A would show C twice in the tree.
    Stored s = Read();
    EXPECT_EQ(s.groups["3"].parent, "2");
    EXPECT_TRUE(s.groups["1"].children.empty());
    EXPECT_EQ(s.groups["2"].children, (std::vector<std::string>{"3"}));
    EXPECT_EQ(s.rootChildren, (std::vector<std::string>{"1", "2"}));
    // A group named as its own parent stays at the top, and nothing loops.
    ASSERT_EQ(Sync({"-exec", "import", "-f", file("three.xml", "3")}).exitCode, 0) << Log();
    s = Read();
    EXPECT_EQ(s.groups["3"].parent, "(none)");
    // C also leaves B, its parent from the run before, although its new parent is refused.
    EXPECT_TRUE(s.groups["2"].children.empty());
}

// Bob is administrator from the start. A member list for group 5 must leave that alone, while one
// for the root replaces the list: ann comes in and bob, not named there, goes out.
TEST_F(SyncBatchTest, AdministratorsOfAnotherGroupChangeNothing)
{
    lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=\nend\n" + std::to_string(uids_["bob"]) + "\n");
    const std::string map = Xml("m.xml", "<codeIdMap><entity code=\"ann\" id=\"1\"/><entity code=\"bob\" id=\"2\"/></codeIdMap>");
    // Ties ann to service id 1 and bob to 2, so that the user id 1 in the next two files means
    // ann.
    ASSERT_EQ(Sync({"-exec", "importid", "-f", map, "-noupgrade"}).exitCode, 0) << Log();
    const std::string other = Xml("a.xml", "<syncData id=\"1\"><groupUserRelation><relation groupId=\"5\">"
                                           "<userId>1</userId></relation></groupUserRelation></syncData>");
    ASSERT_EQ(Sync({"-exec", "import", "-f", other}).exitCode, 0) << Log();
    EXPECT_EQ(Admins(), (std::vector<uint32_t>{uids_["bob"]}));
    const std::string root = Xml("r.xml", std::string("<syncData id=\"2\"><groupUserRelation><relation groupId=\"") +
                                              kRoot + "\"><userId>1</userId></relation></groupUserRelation></syncData>");
    ASSERT_EQ(Sync({"-exec", "import", "-f", root}).exitCode, 0) << Log();
    EXPECT_EQ(Admins(), (std::vector<uint32_t>{uids_["ann"]}));
}

// The administrator list is a file of its own beside the user database, so rolling back the
// database does not take back what was written there. An id left in it could later belong to a
// different user.
TEST_F(SyncBatchTest, AFailedImportListsNoAdministratorItRolledBack)
{
    // The service names 901 an administrator before the system has the user.
    const std::string waiting = Xml("w.xml", std::string("<syncData id=\"1\"><groupUserRelation><relation groupId=\"") +
                                                 kRoot + "\"><userId>901</userId></relation></groupUserRelation></syncData>");
    ASSERT_EQ(Sync({"-exec", "import", "-f", waiting}).exitCode, 0) << Log();
    // The user does not exist yet, so there is no object id to write; the mark waits in the map.
    ASSERT_TRUE(Admins().empty());

    // 901 arrives, and a later part of the same file is refused.
    const std::string user = R"(<userData><user id="901" valid="true" name="Fay" surName="F" givenName="" reading="" )"
                             R"(code="fay" ctime="2020-01-01" mtime="2020-01-01"/></userData>)";
    // The user part is complete and comes first; the sort entry after it carries an order and
    // nothing else, and makes the run fail late.
    const std::string broken = Xml("b.xml", "<syncData id=\"2\">" + user +
                                                "<organizationSortOrder><sortOrder order=\"1\"/></organizationSortOrder>"
                                                "</syncData>");
    EXPECT_EQ(Sync({"-exec", "import", "-f", broken}).exitCode, 1);
    EXPECT_EQ(Read().users.count("fay"), 0u);
    // Written before the database was settled, the file would now name the object id of a user who
    // is gone.
    EXPECT_TRUE(Admins().empty()) << "the administrator file names no user the run took back";

    // The next user made is no administrator, whatever object id it gets;
    // 901 still waits and becomes one when it arrives.
    const std::string other = Xml("o.xml", R"(<syncData id="3"><userData><user id="902" valid="true" name="Gus" )"
                                           R"(surName="G" givenName="" reading="" code="gus" ctime="2020-01-01" )"
                                           R"(mtime="2020-01-01"/></userData></syncData>)");
    ASSERT_EQ(Sync({"-exec", "import", "-f", other}).exitCode, 0) << Log();
    // The failed run must not have left its administrator mark for the next user created.
    EXPECT_TRUE(Admins().empty());
    const std::string arrives = Xml("a.xml", "<syncData id=\"4\">" + user + "</syncData>");
    ASSERT_EQ(Sync({"-exec", "import", "-f", arrives}).exitCode, 0) << Log();
    // The waiting mark has survived the rollback, so the same user part now succeeds and makes Fay
    // an administrator.
    EXPECT_EQ(Admins(), (std::vector<uint32_t>{Read().users["fay"].oid}));
}

// Looks at the parsed options alone; no command is executed. That is why the export case can name
// the map as its output file without writing over it.
TEST_F(SyncBatchTest, OnlyImportIdWithoutNoUpgradeAsksForTheUpgrade)
{
    const std::string map = Xml("m.xml", "<codeIdMap><entity code=\"ann\" id=\"1\"/></codeIdMap>");
    const struct {
        std::vector<std::string> args;
        bool upgrade;
    } cases[] = {
        {{"-exec", "importid", "-f", map}, true},
        {{"-exec", "importid", "-f", map, "-noupgrade"}, false},
        {{"-exec", "import", "-f", map}, false},
        {{"-exec", "export", "-f", map}, false},
    };
    HLRSystem system;
    for (const auto& c : cases) {
        HCGIArgs args;
        for (const char* name : {"-x", "Sync"})
            args.AddNamed(name);
        for (const std::string& name : c.args)
            args.AddNamed(name.c_str());
        // A new command for each case, so that a "-noupgrade" seen before cannot carry over.
        HSyncBatchCommand command(system);
        ASSERT_EQ(command.ParseArgs(args), 1) << c.args[1];
        EXPECT_EQ(command.ShouldUpgrade(), c.upgrade) << c.args[1] << c.args.size();
    }
}

// Runs the program itself, where the test before looks at the decision alone. The map has to name
// both users, as one left out would be refused with 10701 and no upgrade would follow.
TEST_F(SyncBatchTest, ImportIdIsFollowedByTheUpgrade)
{
    // Data between generations: the upgrade that follows only raises the version.
    fs::remove(dir_ + "/lr/data/lr.odbx");
    lrtest::MakeSystemDatabase(dir_, 45);
    const std::string map =
        Xml("m.xml", "<codeIdMap><entity code=\"ann\" id=\"1\"/><entity code=\"bob\" id=\"2\"/></codeIdMap>");
    const Result run = Sync({"-exec", "importid", "-f", map});
    ASSERT_EQ(run.exitCode, 0) << run.out << Log();
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open((dir_ + "/lr/data/lr.odbx").c_str(), HDatabase::kModeReadOnly));
    // Raised from 45 by the same run that imported the ids.
    EXPECT_EQ(db.GetRootObject("lr")->GetProperty("Version").GetInt(), 50);
    db.Close();
    EXPECT_FALSE(fs::exists(dir_ + "/converterror.txt"));
}

TEST(SyncFilesTest, ServiceIdOrderAndGeneratedCodes)
{
    // Ids are ordered as numbers although they are texts: compared letter by letter, "10" would
    // come before "9". An empty id comes before "0".
    EXPECT_LT(CompareServiceIds("9", "10"), 0);
    EXPECT_GT(CompareServiceIds("20", "19"), 0);
    EXPECT_EQ(CompareServiceIds("", ""), 0);
    EXPECT_LT(CompareServiceIds("", "0"), 0);
    EXPECT_EQ(std::string(GetGeneratedCodePrefix()).size(), 38u);
    // The number after the prefix is the object id of the group; 0 means that the text is no
    // generated code. A different prefix gives 0 even with a proper number behind it.
    EXPECT_EQ(ParseGeneratedCode((std::string(GetGeneratedCodePrefix()) + "42").c_str()), 42u);
    EXPECT_EQ(ParseGeneratedCode("__lr@42"), 0u);
    // 4294967338 is 2^32 + 42, and a sign or blank is no id.
    for (const char* tail : {"4294967338", "-4294967254", " 42"})
        EXPECT_EQ(ParseGeneratedCode((std::string(GetGeneratedCodePrefix()) + tail).c_str()), 0u) << tail;
    // The largest 32-bit id, 2^32 - 1, is still accepted. Of the refused ones above, -4294967254
    // would also become 42 if it were cut to 32 bits, so a wrapped value must not pass for a real
    // group.
    EXPECT_EQ(ParseGeneratedCode((std::string(GetGeneratedCodePrefix()) + "4294967295").c_str()), 4294967295u);
}

}  // namespace
