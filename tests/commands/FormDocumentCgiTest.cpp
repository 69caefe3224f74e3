// A form document's life through the real program: a draft filled and
// linked to a company and its person becomes a document in the form's
// index and in both customers' histories; a change that ends before it
// starts is refused and changes nothing; and each step asks the form's own
// row of its right.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "forms/FormAccess.h"
#include "forms/FormApplication.h"
#include "forms/FormClasses.h"
#include "forms/FormDatabase.h"
#include "forms/FormDraft.h"
#include "forms/FormSupport.h"
#include "app/HLRAccess.h"
#include "app/LRDataAccess.h"
#include "objdb/HCollection.h"
#include "objdb/HTimeStampMap.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// Takes form documents through the real program, from draft to commit, change, comment, notice and
// deletion, and compares what it answers with what is stored. Draft posts the Init and Set pages,
// and LinkedDocument adds Link and Add to get a finished document; Error and Answer pick the
// outcome from a response, while Index, Histories and FilesHolding look at the data directly.
// Requests carry ann's session from cookie_ and the form id n_. Test and program share the files
// under dir_, so in-process changes must be followed by Reopen before the next request.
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
            // Both users get the password "pw". Their ids are kept because the tests compare them
            // with stored UIDs, put them in access lists and name bob as the receiver of a notice.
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
        // The id returned here names the form in requests, in the direct calls and in the folder
        // "form" plus id below lr/file.
        n_ = CreateFormApplication(GetWorkSpace(wid_), "Visits", "icon.png", "image.png", "item.png");
        Reopen();
        // Dates with an end.
        GetChildObject(OpenFormFile(n_, true), "DateTime", kInterfaceTarget, "Object")->SetPropertyInt("Type", 1);
        HObject* company = CreateCustomerCard(wid_, "Acme", true);
        HObject* person = CreateCustomerCard(wid_, "Ito", false);
        // The person points to the company by card id and data file together. This lets a request
        // that names just the person bring in the company too.
        person->SetPropertyInt("CompanyID", int32_t(company->GetOID()));
        person->SetProperty("CompanyDB", company->GetProperty("DBID"));
        // Plain numbers are copied out, so the tests need no card object after Reopen.
        company_ = {company->GetOID(), company->GetProperty("DBID").GetDWord()};
        person_ = {person->GetOID(), person->GetProperty("DBID").GetDWord()};
        Reopen();

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        // A page runs one command and then prints a word or the command's result. A refused
        // command keeps the word from appearing, and the r=[...] form is what Answer reads.
        const std::map<std::string, std::string> pages = {
            {"E", ""},
            {"Login", "the login page\n"},
            {"Init", "'$r = $Command.Form.InitDraft\nr=[$r]\n"},
            {"Set", "'$Command.Form.SetDraft\nset\n"},
            {"Link", "'$Command.Form.AddDraftCustomer\nlinked\n"},
            {"Add", "'$Command.Form.AddDocument\nadded\n"},
            {"Modify", "'$Command.Form.ModifyDocument\nmodified\n"},
            {"Delete", "'$Command.Form.DeleteDocument\ndeleted\n"},
            {"Notify", "'$Command.Form.Notify\nnotified\n"},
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
        // The login comes last because it needs the users and pages written above. cookie_ is
        // still empty here, so this request goes out without a session.
        cookie_ = lrtest::SessionCookie(Post("_System=Login&_Login=1&_Account=ann&Password=pw&page=E").out);
        // A fatal failure in SetUp keeps the test body from running, so no test starts without a
        // session.
        ASSERT_FALSE(cookie_.empty());
    }

    // The content type can be changed because a file upload needs multipart, while the other
    // requests are plain form fields.
    Result Post(const std::string& body, const char* type = "application/x-www-form-urlencoded")
    {
        std::map<std::string, std::string> env = {{"REQUEST_METHOD", "POST"},   {"QUERY_STRING", ""},
                                                  {"SERVER_NAME", "127.0.0.1"}, {"SERVER_PORT", "18999"},
                                                  {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "127.0.0.1"},
                                                  {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
        env["CONTENT_TYPE"] = type;
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        if (!cookie_.empty())
            env["HTTP_COOKIE"] = cookie_;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    // A page of the form shown as a link opens it.
    Result Show(const char* page, const std::string& rest)
    {
        // The rest is appended as it stands, so it must be empty or begin with "&".
        const std::string query = std::string("page=") + page + "&WID=" + std::to_string(wid_) +
                                  "&BS=" + std::to_string(n_) + rest;
        return lrtest::RunProgram(dir_ + "/lr.exe", {{"REQUEST_METHOD", "GET"},   {"QUERY_STRING", query},
                                                     {"SERVER_NAME", "127.0.0.1"}, {"SERVER_PORT", "18999"},
                                                     {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "127.0.0.1"},
                                                     {"X_KORVEL_LUMARIND_USER_DIR", dir_}, {"HTTP_COOKIE", cookie_}});
    }
    // A page of the form with the request's own arguments.
    Result Page(const char* page, const std::string& rest = "")
    {
        // The form id goes out as both BS and ID. As in Show, the rest must be empty or begin with
        // "&".
        return Post(std::string("ct=1&rw=1&page=") + page + "&WID=" + std::to_string(wid_) +
                    "&BS=" + std::to_string(n_) + "&ID=" + std::to_string(n_) + rest);
    }
    // The draft page with one attached "File".
    Result SetDraftWithFile(uint32_t did, const std::string& bytes)
    {
        // The body is put together by hand: each part opens with "--XyZ", has a blank line between
        // headers and value, and ends with a line break; "--XyZ--" closes the whole. The boundary
        // must match the one in the content type and must not occur in the bytes.
        std::string body;
        const std::map<std::string, std::string> fields = {
            {"ct", "1"}, {"rw", "1"}, {"page", "Set"}, {"BS", std::to_string(n_)}, {"DID", std::to_string(did)},
            {"SetDate.Year", "2024"}, {"SetDate.Month", "5"}, {"SetDate.Day", "9"}};
        for (const auto& [name, value] : fields)
            body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"File\"; filename=\"memo.txt\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                bytes + "\r\n--XyZ--\r\n";
        return Post(body, "multipart/form-data; boundary=XyZ");
    }
    static std::string Content(const std::string& path)
    {
        // Binary mode keeps line ends as they are, so the comparison with the uploaded bytes is
        // exact.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The files below a folder of lr/file whose content is bytes.
    std::vector<std::string> FilesHolding(const std::string& folder, const std::string& bytes) const
    {
        std::vector<std::string> found;
        const fs::path root = dir_ + "/lr/file/" + folder;
        // A folder not yet created holds no files; without this test the directory iterator would
        // throw.
        if (!fs::exists(root))
            return found;
        // Files are matched by content, so the tests need not know under what name the program
        // stores an upload.
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && Content(entry.path().string()) == bytes)
                found.push_back(fs::relative(entry.path(), root).string());
        return found;
    }
    static std::string Error(const Result& r)
    {
        const size_t at = r.out.find("X-Korvel-Error: ");
        // The header name with its colon and blank is 16 characters long. For "X-Korvel-Error:
        // 22009" at position 0 the line ends at 21, and 21 - 0 - 16 leaves the 5 characters
        // "22009". An empty string means that the answer has no error header.
        return at == std::string::npos ? "" : r.out.substr(at + 16, r.out.find_first_of("\r\n", at) - at - 16);
    }
    static uint32_t Answer(const Result& r)
    {
        const size_t at = r.out.find("r=[");
        // The "0" in front keeps stoul from throwing when no digit follows: "r=[42]" is read as
        // "042]" and gives 42, "r=[]" as "0]" and gives 0. An answer without the marker gives 0 as
        // well, so 0 stands for no id.
        return at == std::string::npos ? 0 : uint32_t(std::stoul("0" + r.out.substr(at + 3)));
    }
    // A new draft dated y/mo/d to the end day (0: none), from document rid.
    uint32_t Draft(int y, int mo, int d, int endDay = 0, uint32_t rid = 0)
    {
        // With rid 0 the draft starts from nothing, otherwise from that document.
        const Result init = Page("Init", "&RID=" + std::to_string(rid));
        const uint32_t did = Answer(init);
        EXPECT_NE(0u, did) << init.out << init.err;
        std::string date = "&DID=" + std::to_string(did) + "&SubjectInput=Visit&SetDate.Year=" + std::to_string(y) +
                           "&SetDate.Month=" + std::to_string(mo) + "&SetDate.Day=" + std::to_string(d);
        // The end shares year and month with the start, so a smaller endDay makes a draft that
        // ends before it starts. The Set page is expected to take even that; the refusal comes
        // when the draft is committed.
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
        // No map, or a Seek that returns 0, gives an empty list.
        if (map != nullptr && map->Seek(HValue(), 0) != 0) {
            HTimeStampMap::Node* node = nullptr;
            while (map->HasNext()) {
                HTimeStampItem* item = map->NextItem(node);
                if (item == nullptr)
                    break;
                // The id and key are copied into plain pairs, so the list can be compared after
                // Reopen and against a later call.
                rows.emplace_back(item->oid, item->key);
            }
        }
        Reopen();
        return rows;
    }
    int32_t Histories(std::pair<uint32_t, uint32_t> customer)
    {
        // The pair is card id and data file, in the order company_ and person_ are filled in
        // SetUp.
        const int32_t count = GetFormHistoryCount(n_, customer.first, customer.second);
        Reopen();
        return count;
    }
    // A document of 2024/5/7 linked to the person (and so its company).
    uint32_t LinkedDocument()
    {
        const uint32_t did = Draft(2024, 5, 7);
        // Just the person's card is named here; the company has to follow from the person's own
        // reference to it.
        const Result link = Page("Link", "&DID=" + std::to_string(did) + "&CID=" + std::to_string(person_.first));
        EXPECT_NE(std::string::npos, link.out.find("linked")) << link.out << link.err;
        const Result add = Page("Add", "&DID=" + std::to_string(did));
        EXPECT_NE(std::string::npos, add.out.find("added")) << add.out << add.err;
        const auto rows = Index();
        // The last row has the latest time stamp, which is the new document as long as the form
        // holds no later one. The callers therefore start from an empty form, and they check for
        // 0, which means that nothing was indexed.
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
    // The draft has a date but no time of day, and its index key is midnight of that day.
    may7.Set(2024, 5, 7, 0, 0, 0);
    EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{rid, may7.GetSeconds()}}), Index());
    EXPECT_EQ(1, Histories(company_));
    EXPECT_EQ(1, Histories(person_));
    HObject* document = GetFormDocument(n_, rid, 0, false);
    EXPECT_STREQ("Visit", document->GetProperty("Subject").GetText().GetText());
    // Nothing in the requests names an author; the document takes it from the session.
    EXPECT_EQ(ann_, document->GetProperty("UID").GetDWord());
    std::vector<HObject*> customers = GetCollectionMembers(document->GetObject("Customers"));
    // There is one customer entry, the company, and the person stands inside it under Persons
    // rather than as a second entry.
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
    // A copy of the rows, to show below that neither the id nor the time stamp has moved.
    const auto before = Index();

    // The draft runs from 2024/6/10 to 2024/6/9.
    const uint32_t did = Draft(2024, 6, 10, 9, rid);
    const Result refused = Page("Modify", "&DID=" + std::to_string(did) + "&RID=" + std::to_string(rid));
    EXPECT_EQ("22009", Error(refused)) << refused.out;
    EXPECT_EQ(std::string::npos, refused.out.find("modified"));
    EXPECT_EQ(before, Index());
    EXPECT_EQ(1, Histories(company_));
    HObject* document = GetFormDocument(n_, rid, 0, false);
    const HDate start = document->GetProperty("SetDate").GetDate().date;
    // The stored document must still have its old start and no end, so no part of the refused
    // dates may have been written before the check.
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
    // Exactly one row is expected: the document keeps its id and the May 7 entry is replaced, not
    // joined by a second one.
    EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{rid, june10.GetSeconds()}}), Index());
    // The change must not enter the document a second time in the person's history.
    EXPECT_EQ(1, Histories(person_));
}

TEST_F(FormDocumentCgiTest, EachStepAsksTheFormsRowOfItsRight)
{
    const uint32_t rid = LinkedDocument();
    ASSERT_NE(0u, rid);
    const std::string doc = "&RID=" + std::to_string(rid);
    // Someone else's document, and rows that admit nobody.
    GetFormDocument(n_, rid, 0, true)->SetPropertyInt("UID", int32_t(ann_ + 100));
    // The four setters have the same signature, so one loop can close them all. True with two
    // empty lists admits nobody.
    for (auto set : {&SetFormCreateAccess, &SetFormModifyAccess, &SetFormDeleteAccess, &SetFormFileAccess})
        set(n_, true, {}, {});
    Reopen();
    // The draft is made after the rows are closed and still succeeds, so starting and filling a
    // draft without files does not depend on them.
    const uint32_t did = Draft(2024, 5, 8);
    const std::string draft = "&DID=" + std::to_string(did);

    const Result comment = Page("Comment", doc + "&Comment=seen");
    const uint32_t cmid = Answer(comment);
    ASSERT_NE(0u, cmid) << comment.out << comment.err;
    // The comment is given another author for the same reason as the document: ann may take back
    // her own. Taking element 0 relies on the check above that the comment was added.
    GetCollectionMembers(GetFormDocument(n_, rid, 0, true)->GetObject("Comments"))[0]->SetPropertyInt(
        "UID", int32_t(ann_ + 100));
    Reopen();

    // Every request names an existing draft, document or comment where it needs one, so the code
    // returned comes from the missing right. The Set row differs from the plain Set that Draft has
    // just posted by Delete1, which brings in the file right. Clear and Delete give the same code
    // because both ask the delete row.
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
        // A wrong code is recorded without ending the loop, and the page name in the message tells
        // which request it was.
        EXPECT_EQ(one.code, Error(r)) << one.page << "\n" << r.out;
    }
    // Six refusals later, the document and its comment must both still be there.
    EXPECT_EQ(1u, Index().size());
    EXPECT_EQ(1, ToCollection(GetFormDocument(n_, rid, 0, false)->GetObject("Comments"))->GetCount());
    Reopen();

    // The delete row alone does not empty the form: that is a manager's.
    SetFormDeleteAccess(n_, true, {ann_}, {});
    Reopen();
    const Result notManager = Page("Clear", "&Span=0");
    EXPECT_EQ("22118", Error(notManager)) << notManager.out;
    // Ann becomes a manager of the workspace and keeps her place in the delete row, so both checks
    // pass.
    SetAccessUsers(GetWorkSpace(wid_), true, {ann_}, {}, "AccessManage", "ManageUIDs", "ManageGIDs");
    Reopen();
    const Result cleared = Page("Clear", "&Span=0");
    // The empty brackets show that the page ran to its end; Answer would give 0 for a refusal too,
    // so the text itself is checked.
    EXPECT_NE(std::string::npos, cleared.out.find("r=[]")) << cleared.out << cleared.err;
    EXPECT_TRUE(Index().empty());

    // A form closed to the user refuses even the drafts.
    SetFormAccess(n_, true, {}, {});
    Reopen();
    EXPECT_EQ("22120", Error(Page("Init")));
}

TEST_F(FormDocumentCgiTest, AttachedFileMovesFromTheDraftToTheDocumentAtCommit)
{
    const std::string bytes = "minutes of the visit\n";
    const uint32_t did = Draft(2024, 5, 9);
    const Result set = SetDraftWithFile(did, bytes);
    ASSERT_NE(std::string::npos, set.out.find("set")) << set.out << set.err;
    // Until the commit, the upload lies under "personal", in exactly one copy.
    EXPECT_EQ(1u, FilesHolding("personal", bytes).size());

    // A refused request moves nothing.
    SetFormCreateAccess(n_, true, {}, {});
    Reopen();
    EXPECT_EQ("22115", Error(Page("Add", "&DID=" + std::to_string(did))));
    EXPECT_EQ(1u, FilesHolding("personal", bytes).size());
    EXPECT_TRUE(FilesHolding("form" + std::to_string(n_), bytes).empty());

    // False lifts the restriction, and the same draft can then be added with its file.
    SetFormCreateAccess(n_, false, {}, {});
    Reopen();
    const Result added = Page("Add", "&DID=" + std::to_string(did));
    EXPECT_NE(std::string::npos, added.out.find("added")) << added.out << added.err;
    // Looking at both folders tells a move from a copy: none is left under "personal" and one is
    // under the form.
    EXPECT_TRUE(FilesHolding("personal", bytes).empty());
    EXPECT_EQ(1u, FilesHolding("form" + std::to_string(n_), bytes).size());
    const auto rows = Index();
    ASSERT_EQ(1u, rows.size());
    std::vector<HObject*> files = GetCollectionMembers(GetFormDocument(n_, rows[0].first, 0, false)->GetObject("Files"));
    ASSERT_EQ(1u, files.size());
    // The document remembers the name the file was sent with, whatever it is called on disk.
    EXPECT_STREQ("memo.txt", files[0]->GetProperty("FileName").GetText().GetText());
}

TEST_F(FormDocumentCgiTest, CommentsAndTheSwitchedOffNotification)
{
    const uint32_t rid = LinkedDocument();
    ASSERT_NE(0u, rid);
    const std::string doc = "&RID=" + std::to_string(rid);
    // Only blanks: nothing to add.
    const Result blank = Page("Comment", doc + "&Comment=%20%20");
    EXPECT_NE(std::string::npos, blank.out.find("r=[]")) << blank.out;
    // This one has text, so an id comes back; it is needed to remove the comment below.
    const uint32_t cmid = Answer(Page("Comment", doc + "&Comment=seen"));
    ASSERT_NE(0u, cmid);
    HObject* comments = GetFormDocument(n_, rid, 0, false)->GetObject("Comments");
    // A count of 1 also shows that the blank comment left no entry.
    ASSERT_EQ(1, ToCollection(comments)->GetCount());
    EXPECT_STREQ("seen", GetCollectionMembers(comments)[0]->GetProperty("Data").GetText().GetText());
    // The comment belongs to ann, which is what allows her to remove it below.
    EXPECT_EQ(ann_, GetCollectionMembers(comments)[0]->GetProperty("UID").GetDWord());
    Reopen();

    // Her own comment she may take back.
    const Result removed = Page("Uncomment", doc + "&CMID=" + std::to_string(cmid));
    EXPECT_NE(std::string::npos, removed.out.find("uncommented")) << removed.out << removed.err;
    EXPECT_EQ(0, ToCollection(GetFormDocument(n_, rid, 0, false)->GetObject("Comments"))->GetCount());
    // The switch sits on the system root, so it has to be stored and released by Reopen before the
    // next request can meet it.
    GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
    Reopen();

    const Result notify = Page("Notify", doc + "&NotifyUIDs=" + std::to_string(bob_) + "&Comment=look");
    EXPECT_EQ("22027", Error(notify)) << notify.out;
    // The notice carried the comment "look"; a refused notice must not leave it in the document.
    EXPECT_EQ(0, ToCollection(GetFormDocument(n_, rid, 0, false)->GetObject("Comments"))->GetCount());
}

}  // namespace

// A notice lets go of every form file before the mail server is talked to:
// the shipped pages that send one still show the form's items after it.
TEST_F(FormDocumentCgiTest, TheDocumentPageShowsTheFormAfterSendingANotice)
{
    const uint32_t rid = LinkedDocument();
    ASSERT_NE(0u, rid);
    // The document is made first, with the small pages from SetUp, because LinkedDocument looks
    // for the words they print. The shipped pages are copied in afterwards.
    lrtest::CopyShippedPages(dir_);
    const std::string doc = "&RID=" + std::to_string(rid) + "&DBID=0";
    // The page is first opened by GET to obtain the ticket that the notice has to send back.
    const Result shown = Show("FormView", doc);
    const std::string key = "name=\"CSRFTicket\" value=\"";
    const size_t at = shown.out.find(key);
    ASSERT_NE(std::string::npos, at) << shown.out;
    // The ticket is the text from behind the key up to the next quote: value="ab12" gives ab12.
    const std::string ticket = shown.out.substr(at + key.size(), shown.out.find('"', at + key.size()) - at - key.size());
    const Result notify = Page("FormView", doc + "&act=notify&CSRFTicket=" + ticket + "&NotifyUIDs=" +
                                               std::to_string(bob_) + "&Comment=look");
    // An empty string means that no error header was sent.
    EXPECT_EQ("", Error(notify)) << notify.out;
    // The closing tag is the end of the page, so finding it shows that the items after the notice
    // were still written out.
    EXPECT_NE(std::string::npos, notify.out.find("</html>")) << notify.out;
}
