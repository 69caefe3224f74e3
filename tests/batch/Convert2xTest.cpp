// The 2.x to 3.0 stage on a hand-built 2.x installation: the workspace, the
// moved databases and folders, the servers, the access lists, the address
// book, the mails, the form and the post card in their 3.0 places.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "forms/FormClasses.h"
#include "forms/FormDatabase.h"
#include "app/HLRInner.h"
#include "app/TemplateDatabase.h"
#include "maillogic/MailKeys.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailApplication.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "app/LRDataAccess.h"
#include "batch/Convert2x.h"
#include "batch/UpgradeStages.h"
#include "commands/PersonalDataConversion.h"
#include "core/HException.h"
#include "core/HSecretCipher.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HVector.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"
#include "tests/batch/OldInstallation.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "program/Wiring.h"

namespace {

namespace fs = std::filesystem;

// Reads a stored list of plain numbers, unlike MemberIds, which reads the ids of member objects. A
// value that ToVector does not accept as a vector gives an empty result, so a comparison with the
// expected user id fails instead of crashing the test.
std::vector<uint32_t> Ids(HObject* list)
{
    std::vector<uint32_t> ids;
    if (HVector* items = ToVector(list))
        for (int i = 0; i < items->GetCount(); ++i)
            ids.push_back(items->GetAt(i).GetDWord());
    return ids;
}

// Copies the text into a std::string, which makes EXPECT_EQ compare contents instead of pointers.
// The object is used unchecked, so callers need a non-null one.
std::string Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }

// The members of a map or keyed relation, in key order.
std::vector<HObject*> MapMembers(HObject* map)
{
    std::vector<HObject*> members;
    // A missing relation yields an empty list, so the size checks in the tests report it as a
    // failure instead of crashing.
    if (map == nullptr)
        return members;
    // The flag is written to the map before the iterator is requested. An argument that is not
    // null must really be a map, because the result of ToMap is used unchecked, while a null
    // iterator simply ends the loop with no members.
    map->SetProperty("CanIterate", HValue().SetInt(1));
    HIterator* it = ToMap(map)->GetIterator();
    while (it != nullptr && it->HasNext())
        members.push_back(it->GetNext());
    return members;
}

// Returns the object ids of a collection's members in collection order. The tests compare whole
// vectors, so a wrong order, an extra member or a duplicate fails them as surely as a missing
// member.
std::vector<uint32_t> MemberIds(HObject* list)
{
    std::vector<uint32_t> ids;
    for (HObject* member : GetCollectionMembers(list))
        ids.push_back(member->GetOID());
    return ids;
}

// The settings object of a workspace in a personal database's root.
HObject* PersonalSpace(HObject* root, uint32_t wid)
{
    // The entries are keyed by the workspace id as a signed 32-bit integer, hence the cast. The
    // result is null when there is no WorkSpaces map, so callers assert on it before reading the
    // entry.
    HMap* spaces = ToMap(root->GetObject("WorkSpaces"));
    return spaces != nullptr ? spaces->Find(HValue().SetInt(static_cast<int32_t>(wid))) : nullptr;
}

// Builds a 2.x installation below dir_/lr for each test and attaches a live system to it. A test
// runs a conversion step, usually reopens the databases, and then checks the outcome through both
// the object API and the file tree. Helpers that depend on the new workspace use wid_, which a
// test has to set itself.
class Convert2xTest : public systest::UserDirTest {
protected:
    Convert2xTest() : systest::UserDirTest("lr-convert2x"), old_(dir_ + "/") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        // The builder is made again after the base SetUp, so that it works with the value dir_ has
        // by now. It must happen before Build2x, which writes the installation, and before old_ is
        // asked for ids or paths.
        old_ = oldinstall::HOldInstallationBuilder(dir_ + "/");
        // The classes of all the areas that the tests look into are registered before the old
        // databases are built and opened.
        RegisterSystemClasses();
        RegisterAppClasses();
        RegisterMailStoreClasses();
        RegisterCustomerClasses();
        RegisterFormClasses();
        // The callee is handed a pointer to a fixture member, which is why TearDown sets it back
        // to null before the fixture is destroyed.
        SetRequestArguments(&arguments_);
        old_.Build2x();
        server_.post = true;
        system_ = std::make_unique<mailstoretest::TestLRSystem>();
        WireApplicationObject(*system_);
        system_->SetServerObject(&server_);
        Reopen();
    }
    void TearDown() override
    {
        // The system is closed and destroyed before the arguments are detached and before the base
        // class cleans up, so it is no longer there when the base TearDown runs.
        system_->Close();
        system_.reset();
        SetRequestArguments(nullptr);
        systest::UserDirTest::TearDown();
    }
    // Ends the current session and switches the "lr" databases to read-write again, so later
    // checks start from reopened databases. Fetch objects anew after this call instead of keeping
    // pointers from before it, and commit first whatever the checks need to find.
    void Reopen()
    {
        system_->Close();
        system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
    }
    // The call's result; a thrown failure is named in the test's output.
    template <class F>
    auto Run(F call) -> decltype(call())
    {
        // Only HException is caught here; other exceptions go on to the test framework.
        // ADD_FAILURE marks the test as failed but does not stop it, so the code after Run still
        // executes.
        try {
            return call();
        } catch (const HException& e) {
            char message[512];
            e.GetMessage(message, sizeof message);
            ADD_FAILURE() << e.GetName() << " " << message << " at " << e.GetFile() << ":" << e.GetLine();
        }
        // After a failure the caller gets a value-initialised result, for example 0 for a
        // workspace id.
        return decltype(call())();
    }
    // Valid only once wid_ holds the converted workspace: an id of 5 gives "ws5", whereas the
    // initial value would give "ws0" and send the file checks to the wrong folder.
    std::string Ws() const { return "ws" + std::to_string(wid_); }
    HString Path(const std::string& path) const { return HString((dir_ + "/lr/" + path).c_str()); }
    bool Exists(const std::string& path) const { return fs::exists(dir_ + "/lr/" + path); }
    // A user's personal database is named after the user's id, so user 12 would have
    // personal/12.odbx in the old data folder.
    std::string PersonalPath() const { return old_.Data("personal/" + std::to_string(old_.user) + ".odbx"); }

    HProperties arguments_;
    systest::TestServer server_;
    // The system is given the address of server_, which is declared earlier and therefore outlives
    // it even without the explicit reset in TearDown.
    std::unique_ptr<mailstoretest::TestLRSystem> system_;
    oldinstall::HOldInstallationBuilder old_;
    uint32_t wid_ = 0;
};

// Runs the system data step on its own, so a failure here points to the workspace set-up and the
// moved files and not to the later conversion of their contents.
TEST_F(Convert2xTest, SystemDataMovesIntoTheFirstWorkspace)
{
    wid_ = Run([this] { return ConvertSystemData2x(*system_); });
    Reopen();
    HObject* root = GetSystemRoot();
    // The id of the new workspace is also recorded in the system root. The test of the whole stage
    // depends on this, since it takes its workspace id from there.
    EXPECT_EQ(root->GetProperty("Convert").GetDWord(), wid_);
    // These objects must have left the root, not merely been copied. The checks further down look
    // for their contents inside the workspace and its children.
    for (const char* gone : {"Mails", "Forms", "Task", "Post", "Links", "ManageUIDs"})
        EXPECT_EQ(root->GetObject(gone), nullptr) << gone;
    EXPECT_TRUE(root->GetProperty("AccessManage").IsEmpty());

    HObject* workspace = GetWorkSpace(wid_);
    ASSERT_NE(workspace, nullptr);
    EXPECT_STREQ(workspace->GetProperty("Name").GetText().GetText(), "ルマリンド");
    EXPECT_FALSE(workspace->GetProperty("_TimeStamp").IsEmpty());
    // Both mail applications are expected in this order, as the vectors are compared element by
    // element.
    EXPECT_EQ(MemberIds(workspace->GetObject("Mails")), (std::vector<uint32_t>{old_.mailA, old_.mailB}));
    EXPECT_EQ(MemberIds(workspace->GetObject("Forms")), (std::vector<uint32_t>{old_.form}));
    const std::pair<const char*, const char*> names[] = {{"Customer", "アドレス帳"}, {"Post", "一斉配信"},
                                                         {"Report", "集計レポート"}, {"Template", "テンプレート"},
                                                         {"User", "ユーザー名簿"}};
    for (const auto& [child, name] : names)
        EXPECT_STREQ(workspace->GetObject(child)->GetProperty("Name").GetText().GetText(), name) << child;

    // Each application keeps its own server and log-in.
    for (const auto& [aid, server] : {std::pair{old_.mailA, "a"}, std::pair{old_.mailB, "b"}}) {
        // The single letter yields all the expected server data. For "a" the host is a.example.jp,
        // which gives smtp.a.example.jp, pop.a.example.jp, the user a-user and the password
        // a-secret.
        const std::string host = std::string(server) + ".example.jp";
        HObject* application = GetSystemObject(aid);
        EXPECT_EQ(application->GetProperty("WID").GetDWord(), wid_);
        EXPECT_EQ(application->GetProperty("Receive").GetInt(), 15);
        EXPECT_TRUE(application->GetProperty("Image").IsEmpty());
        EXPECT_EQ(application->GetProperty("AccessModify").GetInt(), 1);
        EXPECT_EQ(Ids(application->GetObject("ModifyUIDs")), (std::vector<uint32_t>{old_.user}));
        const std::vector<HObject*> servers = GetCollectionMembers(ToTarget(application)->GetRelation("MailServers", 3));
        // A fatal check, because servers[0] is used throughout the rest of the loop body.
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(Text(servers[0], "SendServer"), std::string(("smtp." + host).c_str()));
        EXPECT_EQ(Text(servers[0], "Name"), std::string(("pop." + host).c_str()));
        EXPECT_EQ(Text(servers[0], "SMTPUser"), std::string((std::string(server) + "-user").c_str()));
        // Read from the other side, the server lists just this application. Two applications
        // sharing one server entry would fail here.
        EXPECT_EQ(MemberIds(ToTarget(servers[0])->GetRelation("Mails", 3)), (std::vector<uint32_t>{aid}));
        // The log-in password no longer rests in the clear.
        const std::string stored = Text(servers[0], "SMTPPassword");
        // rfind with position 0 can match only at the start, so this tests that the stored text
        // begins with the cipher's prefix. Revealing it below then proves that the original
        // password can still be recovered.
        EXPECT_EQ(stored.rfind(HSecretCipher::GetPrefix(), 0), 0u) << stored;
        HString plain;
        EXPECT_TRUE(RevealPassword(stored.c_str(), plain));
        EXPECT_EQ(std::string(plain.GetText()), std::string(server) + "-secret");

        // The databases lose the id from their file names, since the folder already carries it.
        // With id 7, data/mail7/mail7.odbx becomes data/mail7/mail.odbx.
        const std::string folder = "data/mail" + std::to_string(aid) + "/";
        for (const char* name : {"mail", "mindex", "mworkindex", "mctindex"})
            EXPECT_TRUE(Exists(folder + name + ".odbx")) << name;
        EXPECT_FALSE(Exists(folder + "mail" + std::to_string(aid) + ".odbx"));
        HObject* top = HMailApplication(aid).GetMailTop(false);
        // These settings have left the application's top object: the sending server is now held by
        // the server object, and Leave is expected on each account below.
        EXPECT_TRUE(top->GetProperty("SMTP").IsEmpty());
        EXPECT_TRUE(top->GetProperty("Leave").IsEmpty());
        EXPECT_EQ(top->GetObject("ModifyUIDs"), nullptr);
        const std::vector<HObject*> accounts = GetCollectionMembers(top->GetObject("Accounts"));
        ASSERT_EQ(accounts.size(), 2u);
        EXPECT_EQ(Text(accounts[0], "Name"), std::string("窓口"));
        EXPECT_EQ(Text(accounts[0], "Account"), std::string(("info@" + host).c_str()));
        // The second account is expected to carry its own address as its name, unlike the first,
        // which has a separate one.
        EXPECT_EQ(Text(accounts[1], "Name"), std::string(("sales@" + host).c_str()));
        EXPECT_EQ(Text(accounts[1], "Account"), std::string(("sales@" + host).c_str()));
        for (HObject* account : accounts) {
            // Both accounts refer by id to the one server object of their application.
            EXPECT_EQ(account->GetProperty("MSID").GetDWord(), servers[0]->GetOID());
            EXPECT_EQ(account->GetProperty("Leave").GetInt(), 1);
        }
    }
    // One server for each of the two applications, and no leftovers in the shared list.
    EXPECT_EQ(GetCollectionMembers(GetMailServerList()).size(), 2u);

    HObject* formApp = GetSystemObject(old_.form);
    EXPECT_STREQ(formApp->GetProperty("Item").GetText().GetText(), "contactitem32.png");
    EXPECT_STREQ(formApp->GetProperty("Icon").GetText().GetText(), "icon_contact32.png");
    EXPECT_EQ(Ids(formApp->GetObject("CreateUIDs")), (std::vector<uint32_t>{old_.user}));
    const std::string formFolder = "data/form" + std::to_string(old_.form) + "/";
    EXPECT_TRUE(Exists(formFolder + "form.odbx") && Exists(formFolder + "findex.odbx"));

    EXPECT_EQ(Ids(workspace->GetObject("Customer")->GetObject("DeleteUIDs")), (std::vector<uint32_t>{old_.user}));
    HObject* post = workspace->GetObject("Post");
    EXPECT_EQ(post->GetProperty("Disable").GetInt(), 1);
    EXPECT_EQ(Ids(post->GetObject("SendUIDs")), (std::vector<uint32_t>{old_.user}));
    for (const char* name : {"customer", "cindex", "cmailindex", "post", "pctindex", "template"})
        EXPECT_TRUE(Exists("data/" + Ws() + "/" + name + ".odbx")) << name;
    // The workspace folder now holds these databases, and the old folders must be gone, which
    // tells a move from a copy.
    EXPECT_FALSE(Exists("data/customer"));
    EXPECT_FALSE(Exists("data/post"));
    EXPECT_TRUE(Exists("file/" + Ws() + "/c1/logo.png"));
    EXPECT_TRUE(Exists("file/" + Ws() + "/post/1/flyer.pdf"));

    HObject* user = workspace->GetObject("User");
    EXPECT_EQ(GetCollectionMembers(user->GetObject("Links")).size(), 1u);
    // The management right and its user list, checked above as absent from the root, now apply to
    // the user list of the workspace.
    EXPECT_EQ(user->GetProperty("AccessManage").GetInt(), 1);
    EXPECT_EQ(Ids(user->GetObject("ManageUIDs")), (std::vector<uint32_t>{old_.user}));
    HObject* templates = workspace->GetObject("Template");
    for (const char* list : {"CreateUIDs", "ModifyUIDs", "DeleteUIDs", "FileUIDs"})
        EXPECT_EQ(Ids(templates->GetObject(list)), (std::vector<uint32_t>{old_.user})) << list;
}

TEST_F(Convert2xTest, TheStageConvertsEveryKindOfData)
{
    ::testing::internal::CaptureStdout();
    // Run turns a thrown HException into a test failure, so control still reaches the call that
    // ends the output capture.
    Run([this] {
        ConvertFrom2x(*system_, nullptr);
        return 0;
    });
    const std::string progress = ::testing::internal::GetCapturedStdout();
    // The upgrade commits what the last step leaves open.
    system_->Commit();
    // Each message is searched for separately, so neither their order nor additional output
    // matters.
    for (const char* line : {"Converting 2.x to 3.0...", "Converting customer data...", "Converting e-mail data...",
                             "Moving e-mail source files...", "Converting received e-mail data...(1)",
                             "Converting form data...", "Converting post data...", "Converting personal data..."})
        EXPECT_NE(progress.find(line), std::string::npos) << line;
    Reopen();
    wid_ = GetSystemRoot()->GetProperty("Convert").GetDWord();
    // Nearly all lookups below take this id, and 0 would mean that the conversion left no
    // workspace behind, so the test stops here.
    ASSERT_NE(wid_, 0u);
    const uint32_t a = old_.mailA;
    HMailApplication mailApp(a);

    // Address book: persons linked to their companies by data file.
    EXPECT_EQ(FindCustomerCard(wid_, false, old_.person1)->GetProperty("CompanyDB").GetInt(), 1);
    // A person without a company is marked by -1 on the card found in the index, whereas the data
    // object read below has no CompanyID at all.
    EXPECT_EQ(FindCustomerCard(wid_, false, old_.person2)->GetProperty("CompanyID").GetInt(), -1);
    HObject* tanaka = GetCustomerData(wid_, 1, old_.person1, false);
    EXPECT_EQ(tanaka->GetProperty("CompanyDB").GetInt(), 1);
    EXPECT_EQ(tanaka->GetObject("Histories"), nullptr);
    HObject* suzuki = GetCustomerData(wid_, 1, old_.person2, false);
    EXPECT_TRUE(suzuki->GetProperty("CompanyID").IsEmpty());
    HObject* firm = GetCustomerData(wid_, 1, old_.company, false);
    // Only the person with a company appears among its members; the other person must not have
    // been linked by mistake.
    EXPECT_EQ(MemberIds(ToTarget(firm)->GetRelation("Member", 2)), (std::vector<uint32_t>{tanaka->GetOID()}));
    HMap* mailIndex = ToMap(GetCustomerMailIndex(wid_, false));
    // Addresses serve as the lookup keys now, and an entry under the old form of key must not
    // survive beside them.
    EXPECT_NE(mailIndex->Find(HValue("tanaka@example.jp")), nullptr);
    EXPECT_EQ(mailIndex->Find(HValue(oldinstall::HOldInstallationBuilder::kOldIndexKey)), nullptr);
    EXPECT_TRUE(OpenCustomerMailIndexFile(wid_, false)->GetProperty("TDBID").IsEmpty());
    EXPECT_FALSE(Exists("data/" + Ws() + "/ct1.odbx"));

    // Sources in their buckets, staged mails where receiving reads them.
    const std::string files = "file/mail" + std::to_string(a) + "/";
    const std::string m = "m" + std::to_string(a);
    // Sources are spread over numbered folders: 123 is expected in the one ending in -1 and 20000
    // in the one ending in -3.
    EXPECT_TRUE(Exists(files + m + "-1/123"));
    EXPECT_TRUE(Exists(files + m + "-3/20000"));
    EXPECT_TRUE(Exists(files + m + "r0/55"));
    EXPECT_FALSE(Exists(files + m + "r0/work"));
    EXPECT_TRUE(Exists("dlsrc2/old.eml"));
    // Both applications have a staged 1.eml, and each must end up in its own folder, where the
    // equal names cannot collide.
    EXPECT_TRUE(Exists("dlsrc/mail" + std::to_string(a) + "/1.eml"));
    EXPECT_TRUE(Exists("dlsrc/mail" + std::to_string(old_.mailB) + "/1.eml"));

    // Mails through the mail store.
    HObject* received = mailApp.FindReceivedMailData(old_.receivedMail, 1, false);
    ASSERT_NE(received, nullptr);
    // The reference moves from AID to ACID but keeps the application's id as its value, so for
    // this application that id also has to work as an account id.
    EXPECT_EQ(received->GetProperty("ACID").GetDWord(), a);
    EXPECT_TRUE(received->GetProperty("AID").IsEmpty());
    EXPECT_EQ(Text(received, "FromMail"), "tanaka@example.jp");
    EXPECT_EQ(Text(received, "FromName"), "Tanaka");
    EXPECT_EQ(received->GetProperty("CDBID").GetInt(), 1);
    EXPECT_FALSE(received->GetProperty("ReceivedTime").IsEmpty());
    EXPECT_EQ(Text(mailApp.GetMail(old_.receivedMail, false), "Subject"), "見積もりの件");
    HObject* trashed = mailApp.FindReceivedMailData(old_.trashedMail, 1, false);
    EXPECT_EQ(trashed->GetProperty("CID").GetInt(), 424242);
    EXPECT_TRUE(trashed->GetProperty("FromMail").IsEmpty());
    // The count covers the trashed mail as well as the received one, and the data file and the
    // index must agree on it.
    EXPECT_EQ(mailApp.GetReceivedDBMails(1, false)->GetProperty("Count").GetInt(), 2);
    EXPECT_EQ(mailApp.GetMailIndexTop(false)->GetProperty("ReceivedCount").GetInt(), 2);
    HObject* work = mailApp.FindWorkMail(old_.receivedMail, false);
    ASSERT_NE(work, nullptr);
    // The inbox is keyed by time, so the entry is looked up with the key built from the known time
    // of the mail.
    EXPECT_NE(ToMap(mailApp.GetInboxRelation(false))->Find(TimeKey(oldinstall::HOldInstallationBuilder::kMailTime)),
              nullptr);
    HObject* todo = ToTarget(mailApp.GetWorkUser(old_.user, false))->GetRelation("ToDo", 4);
    const std::vector<HObject*> todos = MapMembers(todo);
    ASSERT_EQ(todos.size(), 1u);
    // The user's to-do list must refer to the same work mail that was found by mail id, not to a
    // second object made for the list.
    EXPECT_EQ(todos[0]->GetOID(), work->GetOID());
    EXPECT_EQ(Text(mailApp.GetWorkIndexTop(false), "Information"), "お知らせ");
    EXPECT_EQ(mailApp.GetMailIndexTop(false)->GetObject("Users"), nullptr);
    for (HObject* account : GetCollectionMembers(mailApp.GetMailAccounts(false)))
        EXPECT_EQ(ToVector(mailApp.GetAccountReceivedUIDs(account->GetOID(), false))->GetCount(), 1);
    // The id of the sent mail is taken from the sent map instead of the builder. Using at(0) makes
    // an empty map throw, which fails the test, where operator[] would be undefined behaviour.
    HObject* sent = mailApp.FindSentMailData(MapMembers(mailApp.GetSentMap(false)).at(0)->GetOID(), 1, false);
    ASSERT_NE(sent, nullptr);
    HObject* guest = GetCollectionMembers(sent->GetObject("Customers")).at(0);
    EXPECT_EQ(sent->GetObject("Reply"), nullptr);
    EXPECT_TRUE(sent->GetProperty("RefMID").IsEmpty());
    // For a sent mail the reply reference becomes a relation on its index entry, pointing at the
    // received mail; the Reply object and RefMID on the data object are gone.
    EXPECT_EQ(MemberIds(ToTarget(mailApp.GetMail(sent->GetProperty("MID").GetDWord(), false))->GetRelation("Reply", 3)),
              (std::vector<uint32_t>{old_.receivedMail}));
    HObject* draft = mailApp.FindSentMailData(old_.draftedMail, 1, false);
    ASSERT_NE(draft, nullptr);
    // In contrast to the sent mail, a draft keeps its Reply object, and it must also be present
    // among the work mails.
    EXPECT_NE(draft->GetObject("Reply"), nullptr);
    EXPECT_TRUE(mailApp.GetMail(old_.draftedMail, false)->GetProperty("Subject").IsEmpty());
    EXPECT_NE(mailApp.FindWorkMail(old_.draftedMail, false), nullptr);
    EXPECT_NE(guest->GetProperty("CTID").GetInt(), 0);

    // Templates in the workspace, rules speaking of accounts.
    const std::vector<HObject*> templates = GetCollectionMembers(GetTemplateList(wid_, false));
    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(Text(templates[0], "Name"), "お礼");
    HObject* top = mailApp.GetMailTop(false);
    // The setting has to name the id of the template in the workspace list, because the
    // application's own Templates collection no longer exists.
    EXPECT_EQ(top->GetProperty("SendTemplate").GetDWord(), templates[0]->GetOID());
    EXPECT_TRUE(top->GetProperty("ReplyTemplate").IsEmpty());
    EXPECT_EQ(top->GetObject("Templates"), nullptr);
    // Two lookups in one: the id of the first category set selects the templates to fetch. An
    // empty set list makes at(0) throw and so fails the test.
    const std::vector<HObject*> categories = GetCollectionMembers(GetCategoryTemplates(
        wid_, GetCollectionMembers(GetCategorySet(wid_, false)).at(0)->GetOID(), false));
    EXPECT_EQ(categories.size(), 1u);
    HObject* filter = GetCollectionMembers(mailApp.GetMailFilterRules(false)).at(0);
    // Conditions that refer to the application's mails must use the new field name, in line with
    // the mails themselves, which now carry ACID and not AID.
    EXPECT_EQ(Text(GetCollectionMembers(filter->GetObject("Conditions")).at(0), "IID"), "ACID");
    const std::vector<HObject*> statusRules = GetCollectionMembers(mailApp.GetMailStatusRules(false));
    ASSERT_EQ(statusRules.size(), 1u);
    EXPECT_EQ(Text(statusRules[0], "Name"), "窓口");
    EXPECT_EQ(top->GetProperty("StatusWarning").GetInt(), 1);

    // Form notices and counts.
    HObject* notify = GetFormNotify(old_.form, false);
    EXPECT_EQ(notify->GetProperty("Company").GetInt(), 1);
    EXPECT_TRUE(notify->GetProperty("Customer").IsEmpty());
    EXPECT_EQ(OpenFormIndexFile(old_.form, false)->GetProperty("Count").GetInt(), 1);

    // The post card's recipients as targets.
    HObject* card = GetPostCard(wid_, old_.postCard, false);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->GetProperty("ACID").GetDWord(), a);
    EXPECT_TRUE(card->GetProperty("Head").IsEmpty());
    const std::vector<HObject*> targets = GetCollectionMembers(card->GetObject("Targets"));
    // The three recipients are the two persons from the address book and one guest who has no
    // customer id.
    ASSERT_EQ(targets.size(), 3u);
    int temporary = 0;
    for (HObject* target : targets) {
        if (target->GetProperty("CID").GetDWord() == old_.person2) {
            EXPECT_EQ(target->GetProperty("ErrorCode").GetInt(), 550);
            EXPECT_EQ(Text(target, "Name"), "鈴木");
            EXPECT_TRUE(target->GetProperty("Sent").IsEmpty());
        } else if (target->GetProperty("CID").IsEmpty()) {
            EXPECT_EQ(Text(target, "Mail"), "guest@example.net");
            EXPECT_NE(target->GetProperty("CTID").GetInt(), 0);
            ++temporary;
        } else {
            EXPECT_EQ(Text(target, "Mail"), "tanaka@example.jp");
        }
    }
    EXPECT_EQ(temporary, 1);
    const std::vector<HObject*> failed = GetCollectionMembers(ToTarget(card)->GetRelation("Errors", 2));
    ASSERT_EQ(failed.size(), 1u);
    // The failed recipient can be reached through the Errors relation too, which must hold that
    // one target and not the delivered ones.
    EXPECT_EQ(failed[0]->GetProperty("CID").GetDWord(), old_.person2);
    EXPECT_NE(ToMap(card->GetObject("Customers"))->Find(IntKey(old_.person1)), nullptr);

    // The user's first group belongs to the workspace now.
    HObject* user = GetCollectionMembers(system_->GetObject("Users")).at(0);
    // The property name now includes the workspace id, so for workspace 5 it would be FirstCGID5.
    // The value stays 3 and the name without an id disappears.
    EXPECT_EQ(user->GetProperty(("FirstCGID" + std::to_string(wid_)).c_str()).GetInt(), 3);
    EXPECT_TRUE(user->GetProperty("FirstCGID").IsEmpty());

    // Its address book and bulk-mail settings moved into its entry for the
    // workspace; the per-application object stays under the root, where
    // the mail pages read it, with its export conditions naming accounts.
    HSQLiteDatabase personal;
    // The personal file is opened directly and read-only, so the checks see what was written to
    // disk and cannot alter it.
    ASSERT_TRUE(personal.Open(PersonalPath().c_str(), HDatabase::kModeReadOnly));
    HObject* root = personal.GetRootObject("personal");
    HObject* space = PersonalSpace(root, wid_);
    ASSERT_NE(space, nullptr);
    ASSERT_NE(space->GetObject("Customer"), nullptr);
    ASSERT_NE(space->GetObject("Post"), nullptr);
    EXPECT_EQ(space->GetObject("Customer")->GetProperty("SortKey").GetInt(),
              oldinstall::HOldInstallationBuilder::kCustomerSortKey);
    EXPECT_EQ(Text(space->GetObject("Post"), "Name"), "下書き");
    EXPECT_EQ(root->GetObject("Customer"), nullptr);
    EXPECT_EQ(root->GetObject("Post"), nullptr);
    const std::string mailObject = "mail" + std::to_string(a);
    // Checked in both places, because moving this object along with the address book and bulk-mail
    // settings would be just as wrong as losing it.
    EXPECT_EQ(space->GetObject(mailObject.c_str()), nullptr);
    ASSERT_NE(root->GetObject(mailObject.c_str()), nullptr);
    HObject* exportMail = root->GetObject(mailObject.c_str())->GetObject("ExportMail");
    const std::vector<HObject*> conditions = GetCollectionMembers(exportMail->GetObject("Conditions"));
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(Text(conditions[0], "IID"), "ACID");
    personal.Close();
}

TEST_F(Convert2xTest, PersonalFilesMissingOrUnreadableAreLeftAsTheyAre)
{
    // The user's first group moves even when its personal file is missing
    // or cannot be opened; an unreadable file keeps every byte.
    fs::remove(PersonalPath());
    // ThrownCode gives 0 when nothing is thrown. The step runs here without the system conversion,
    // so workspace id 1 is simply passed in and shows up in the name FirstCGID1.
    EXPECT_EQ(systest::ThrownCode([this] { ConvertPersonalFirstCGID(*system_, 1); }), 0);
    // A missing personal file must not be created as a side effect of trying to open it.
    EXPECT_FALSE(fs::exists(PersonalPath()));
    HObject* user = GetCollectionMembers(system_->GetObject("Users")).at(0);
    EXPECT_EQ(user->GetProperty("FirstCGID1").GetInt(), 3);

    // The content is no database at all, so opening it has to fail. The final comparison of the
    // whole file shows that the attempt wrote nothing to it.
    const std::string garbage(4096, 'x');
    oldinstall::WriteTextFile(PersonalPath(), garbage);
    EXPECT_EQ(systest::ThrownCode([this] { ConvertPersonalFirstCGID(*system_, 1); }), 0);
    EXPECT_EQ(lrtest::ReadFile(PersonalPath()), garbage);
}

TEST_F(Convert2xTest, ADatabaseThatCannotBeRenamedFailsTheStep)
{
    // Removing one index database under its old name, with the id in it, leaves the rename without
    // a source. The step must report this as a failed commit and not carry on with an incomplete
    // mail folder.
    fs::remove(old_.Data("mail" + std::to_string(old_.mailB) + "/mindex" + std::to_string(old_.mailB) + ".odbx"));
    EXPECT_EQ(systest::ThrownCode([this] { ConvertSystemData2x(*system_); }), ServerError::CommitFailed);
}

TEST_F(Convert2xTest, AFolderThatCannotBeMovedFailsTheStep)
{
    // A file where the target folder's parent should be stands in the way.
    fs::remove_all(dir_ + "/lr/file");
    // With a plain file named "file" in place, the target file/ws1 cannot be created beneath it,
    // which makes the move fail without relying on permissions.
    oldinstall::WriteTextFile(dir_ + "/lr/file", "not a folder");
    oldinstall::WriteTextFile(dir_ + "/lr/old/customer/x", "x");
    EXPECT_EQ(systest::ThrownCode([this] { MoveFolder2x(Path("old/customer"), Path("file/ws1")); }),
              ServerError::CommitFailed);
    // After the failed move the source must still be complete, so no data is lost.
    EXPECT_TRUE(Exists("old/customer/x"));
    // A missing source is no failure.
    EXPECT_EQ(systest::ThrownCode([this] { MoveFolder2x(Path("none"), Path("elsewhere")); }),
              0);
}

}  // namespace
