// A form document's life through the real program: a draft filled and
// linked to a company and its person becomes a document in the form's
// index and in both customers' histories; a change that ends before it
// starts is refused and changes nothing; and each step asks the form's own
// row of its right.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/FormAccess.h"
#include "addressbook/FormApplication.h"
#include "addressbook/FormClasses.h"
#include "addressbook/FormDatabase.h"
#include "addressbook/FormDraft.h"
#include "addressbook/FormSupport.h"
#include "app/HLRAccess.h"
#include "objdb/HCollection.h"
#include "objdb/HTimeStampMap.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

class FormDocumentCgiTest : public abtest::AddressBookTest {
protected:
    FormDocumentCgiTest() : abtest::AddressBookTest("lr-formdoccgi") {}

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        RegisterFormClasses();
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            for (const char* account : {"ann", "bob"}) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", account);
                user->SetPropertyCString("Name", account);
                user->SetPropertyCString("_md5", cmdtest::Md5Hex("pw").c_str());
                ToCollection(users)->Add(user);
                (std::string(account) == "ann" ? ann_ : bob_) = user->GetOID();
            }
        });
        // Nobody manages the workspace.
        GetWorkSpace(wid_)->SetPropertyInt("AccessManage", 1);
        n_ = CreateFormApplication(GetWorkSpace(wid_), "Visits", "icon.png", "image.png", "item.png");
        Reopen();
        // Dates with an end.
        GetChildObject(OpenFormFile(n_, true), "DateTime", kInterfaceTarget, "Object")->SetPropertyInt("Type", 1);
        HObject* company = CreateCustomerCard(wid_, "Acme", true);
        HObject* person = CreateCustomerCard(wid_, "Ito", false);
        person->SetPropertyInt("CompanyID", int32_t(company->GetOID()));
        person->SetProperty("CompanyDB", company->GetProperty("DBID"));
        company_ = {company->GetOID(), company->GetProperty("DBID").GetDWord()};
        person_ = {person->GetOID(), person->GetProperty("DBID").GetDWord()};
        Reopen();

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        const std::map<std::string, std::string> pages = {
            {"E", ""},
            {"Login", "the login page\n"},
            {"Init", "'$r = $Command.Form.InitDraft\nr=[$r]\n"},
            {"Set", "'$Command.Form.SetDraft\nset\n"},
            {"Link", "'$Command.Form.AddDraftCustomer\nlinked\n"},
            {"Add", "'$Command.Form.AddDocument\nadded\n"},
            {"Modify", "'$Command.Form.ModifyDocument\nmodified\n"},
            {"Delete", "'$Command.Form.DeleteDocument\ndeleted\n"},
            {"Draft", "'$Command.Form.GetDraft $BS $DID\nfound\n"},
            {"Clear", "'$r = $Command.Form.DeleteAll\nr=[$r]\n"},
            {"Comment", "'$r = $Command.Form.AddComment\nr=[$r]\n"},
            {"Uncomment", "'$Command.Form.DeleteComment\nuncommented\n"},
        };
        for (const auto& [name, text] : pages)
            lrtest::WriteFile(dir_ + "/lr/page/" + name + ".html", text);
        // Bob is the administrator user.
        lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + cmdtest::Md5Hex("secret") +
                                                       "\nend\n" + std::to_string(bob_) + "\n");
        cookie_ = lrtest::SessionCookie(Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E").out);
        ASSERT_FALSE(cookie_.empty());
    }

    Result Post(const std::string& body)
    {
        std::map<std::string, std::string> env = {{"REQUEST_METHOD", "POST"},   {"QUERY_STRING", ""},
                                                  {"SERVER_NAME", "127.0.0.1"}, {"SERVER_PORT", "18999"},
                                                  {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "127.0.0.1"},
                                                  {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        if (!cookie_.empty())
            env["HTTP_COOKIE"] = cookie_;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    // A page of the form with the request's own arguments.
    Result Page(const char* page, const std::string& rest = "")
    {
        return Post(std::string("ct=1&rw=1&page=") + page + "&WID=" + std::to_string(wid_) +
                    "&BS=" + std::to_string(n_) + "&ID=" + std::to_string(n_) + rest);
    }
    static std::string Error(const Result& r)
    {
        const size_t at = r.out.find("X-Korvel-Error: ");
        return at == std::string::npos ? "" : r.out.substr(at + 16, r.out.find_first_of("\r\n", at) - at - 16);
    }
    static uint32_t Answer(const Result& r)
    {
        const size_t at = r.out.find("r=[");
        return at == std::string::npos ? 0 : uint32_t(std::stoul("0" + r.out.substr(at + 3)));
    }
    // A new draft dated y/mo/d to the end day (0: none), from document rid.
    uint32_t Draft(int y, int mo, int d, int endDay = 0, uint32_t rid = 0)
    {
        const Result init = Page("Init", "&RID=" + std::to_string(rid));
        const uint32_t did = Answer(init);
        EXPECT_NE(0u, did) << init.out << init.err;
        std::string date = "&DID=" + std::to_string(did) + "&SubjectInput=Visit&SetDate.Year=" + std::to_string(y) +
                           "&SetDate.Month=" + std::to_string(mo) + "&SetDate.Day=" + std::to_string(d);
        if (endDay != 0)
            date += "&EndDate.Year=" + std::to_string(y) + "&EndDate.Month=" + std::to_string(mo) +
                    "&EndDate.Day=" + std::to_string(endDay);
        const Result set = Page("Set", date);
        EXPECT_NE(std::string::npos, set.out.find("set")) << set.out << set.err;
        return did;
    }
    // The documents of the index as (rid, time stamp), oldest first.
    std::vector<std::pair<uint32_t, int32_t>> Index()
    {
        std::vector<std::pair<uint32_t, int32_t>> rows;
        auto* map = dynamic_cast<HTimeStampMap*>(GetFormDocuments(n_, false));
        if (map != nullptr && map->Seek(HValue(), 0) != 0) {
            HTimeStampMap::Node* node = nullptr;
            while (map->HasNext()) {
                HTimeStampItem* item = map->NextItem(node);
                if (item == nullptr)
                    break;
                rows.emplace_back(item->oid, item->key);
            }
        }
        Reopen();
        return rows;
    }
    int32_t Histories(std::pair<uint32_t, uint32_t> customer)
    {
        const int32_t count = GetFormHistoryCount(n_, customer.first, customer.second);
        Reopen();
        return count;
    }
    // A document of 2024/5/7 linked to the person (and so its company).
    uint32_t LinkedDocument()
    {
        const uint32_t did = Draft(2024, 5, 7);
        const Result link = Page("Link", "&DID=" + std::to_string(did) + "&CID=" + std::to_string(person_.first));
        EXPECT_NE(std::string::npos, link.out.find("linked")) << link.out << link.err;
        const Result add = Page("Add", "&DID=" + std::to_string(did));
        EXPECT_NE(std::string::npos, add.out.find("added")) << add.out << add.err;
        const auto rows = Index();
        return rows.empty() ? 0 : rows.back().first;
    }

    uint32_t n_ = 0;
    uint32_t ann_ = 0;
    uint32_t bob_ = 0;
    std::pair<uint32_t, uint32_t> company_, person_;  // card id, data file
    std::string cookie_;
};

TEST_F(FormDocumentCgiTest, DraftWithACompanyAndItsPersonBecomesADocumentInBothHistories)
{
    const uint32_t rid = LinkedDocument();
    ASSERT_NE(0u, rid);
    HTimeStamp may7;
    may7.Set(2024, 5, 7, 0, 0, 0);
    EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{rid, may7.GetSeconds()}}), Index());
    EXPECT_EQ(1, Histories(company_));
    EXPECT_EQ(1, Histories(person_));
    HObject* document = GetFormDocument(n_, rid, 0, false);
    EXPECT_STREQ("Visit", document->GetProperty("Subject").GetText().GetText());
    EXPECT_EQ(ann_, document->GetProperty("UID").GetDWord());
    std::vector<HObject*> customers = GetCollectionMembers(document->GetObject("Customers"));
    ASSERT_EQ(1u, customers.size());
    EXPECT_EQ(company_.first, customers[0]->GetProperty("CID").GetDWord());
    EXPECT_EQ(1, ToCollection(customers[0]->GetObject("Persons"))->GetCount());
    Reopen();

    // Deleting it takes it out of the index and both histories.
    const Result deleted = Page("Delete", "&RID=" + std::to_string(rid));
    EXPECT_NE(std::string::npos, deleted.out.find("deleted")) << deleted.out << deleted.err;
    EXPECT_TRUE(Index().empty());
    EXPECT_EQ(0, Histories(company_));
    EXPECT_EQ(0, Histories(person_));
}

TEST_F(FormDocumentCgiTest, ChangeThatEndsBeforeItStartsIsRefusedAndChangesNothing)
{
    const uint32_t rid = LinkedDocument();
    ASSERT_NE(0u, rid);
    const auto before = Index();

    const uint32_t did = Draft(2024, 6, 10, 9, rid);
    const Result refused = Page("Modify", "&DID=" + std::to_string(did) + "&RID=" + std::to_string(rid));
    EXPECT_EQ("22009", Error(refused)) << refused.out;
    EXPECT_EQ(std::string::npos, refused.out.find("modified"));
    EXPECT_EQ(before, Index());
    EXPECT_EQ(1, Histories(company_));
    HObject* document = GetFormDocument(n_, rid, 0, false);
    const HDate start = document->GetProperty("SetDate").GetDate().date;
    EXPECT_EQ((std::vector<int>{2024, 5, 7}), (std::vector<int>{start.year, start.month, start.day}));
    EXPECT_TRUE(document->GetProperty("EndDate").IsEmpty());
    Reopen();
    // The draft is still there to be mended.
    const Result kept = Page("Draft", "&DID=" + std::to_string(did));
    EXPECT_NE(std::string::npos, kept.out.find("found")) << kept.out;

    // A sound end moves the document to its new day.
    const uint32_t mended = Draft(2024, 6, 10, 11, rid);
    const Result modified = Page("Modify", "&DID=" + std::to_string(mended) + "&RID=" + std::to_string(rid));
    EXPECT_NE(std::string::npos, modified.out.find("modified")) << modified.out << modified.err;
    // The draft went into the document.
    EXPECT_EQ("22218", Error(Page("Draft", "&DID=" + std::to_string(mended))));
    HTimeStamp june10;
    june10.Set(2024, 6, 10, 0, 0, 0);
    EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{rid, june10.GetSeconds()}}), Index());
    EXPECT_EQ(1, Histories(person_));
}

TEST_F(FormDocumentCgiTest, EachStepAsksTheFormsRowOfItsRight)
{
    const uint32_t rid = LinkedDocument();
    ASSERT_NE(0u, rid);
    const std::string doc = "&RID=" + std::to_string(rid);
    // Someone else's document, and rows that admit nobody.
    GetFormDocument(n_, rid, 0, true)->SetPropertyInt("UID", int32_t(ann_ + 100));
    for (auto set : {&SetFormCreateAccess, &SetFormModifyAccess, &SetFormDeleteAccess, &SetFormFileAccess})
        set(n_, true, {}, {});
    Reopen();
    const uint32_t did = Draft(2024, 5, 8);
    const std::string draft = "&DID=" + std::to_string(did);

    const Result comment = Page("Comment", doc + "&Comment=seen");
    const uint32_t cmid = Answer(comment);
    ASSERT_NE(0u, cmid) << comment.out << comment.err;
    GetCollectionMembers(GetFormDocument(n_, rid, 0, true)->GetObject("Comments"))[0]->SetPropertyInt(
        "UID", int32_t(ann_ + 100));
    Reopen();

    const struct {
        const char* page;
        std::string rest;
        const char* code;
    } refusals[] = {
        {"Add", draft, "22115"},
        {"Modify", draft + doc, "22104"},
        {"Delete", doc, "22105"},
        {"Set", draft + "&SetDate.Year=2024&SetDate.Month=5&SetDate.Day=8&Delete1=1", "22106"},
        {"Uncomment", doc + "&CMID=" + std::to_string(cmid), "22136"},
        {"Clear", "&Span=0", "22105"},
    };
    for (const auto& one : refusals) {
        const Result r = Page(one.page, one.rest);
        EXPECT_EQ(one.code, Error(r)) << one.page << "\n" << r.out;
    }
    EXPECT_EQ(1u, Index().size());
    EXPECT_EQ(1, ToCollection(GetFormDocument(n_, rid, 0, false)->GetObject("Comments"))->GetCount());
    Reopen();

    // The delete row alone does not empty the form: that is a manager's.
    SetFormDeleteAccess(n_, true, {ann_}, {});
    Reopen();
    const Result notManager = Page("Clear", "&Span=0");
    EXPECT_EQ("22118", Error(notManager)) << notManager.out;
    SetAccessUsers(GetWorkSpace(wid_), true, {ann_}, {}, "AccessManage", "ManageUIDs", "ManageGIDs");
    Reopen();
    const Result cleared = Page("Clear", "&Span=0");
    EXPECT_NE(std::string::npos, cleared.out.find("r=[]")) << cleared.out << cleared.err;
    EXPECT_TRUE(Index().empty());

    // A form closed to the user refuses even the drafts.
    SetFormAccess(n_, true, {}, {});
    Reopen();
    EXPECT_EQ("22120", Error(Page("Init")));
}

}  // namespace
