// The template application of a workspace: its database and category tree,
// templates and their files, the per-user drafts with the recipient picker,
// and the access rows with the author rule.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "addressbook/CustomerDefinition.h"
#include "addressbook/RecipientAddress.h"
#include "addressbook/TemplateRecipients.h"
#include "app/TemplateDatabase.h"
#include "app/TemplateDrafts.h"
#include "app/HLRAccess.h"
#include "app/TemplateSettings.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "objdb/HTarget.h"
#include "system/HServerFileAction.h"
#include "system/SystemDirectories.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

std::string Str(const HString& text) { return text.GetText(); }

// Reads any property as text. An empty text and a missing property can look alike this way, so
// tests that care ask IsEmpty instead.
std::string Prop(HObject* record, const char* name) { return record->GetProperty(name).GetText().GetText(); }

// An upload backed by a real file, so that the code under test moves actual bytes.
class TestUpload : public HUploadedFile {
public:
    TestUpload(const std::string& path, const std::string& bytes) : path_(path)
    {
        // The unnamed stream is closed at the end of the statement, so the bytes are on disk
        // before anybody moves the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A rename works only within one file system, which holds here as the upload lies in the
    // test's own folder. It can succeed only once, since the source is gone afterwards.
    bool MoveTo(const char* destination) override { return std::rename(path_.c_str(), destination) == 0; }

private:
    std::string path_;
};

// A missing file reads as an empty string, so absence has to be checked with Exists.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Each template deleted moves the held program clock on by 6 seconds.
void SlowDeletions()
{
    // Holds the clock first, so that between deletions no time passes and the slices come out the
    // same on a slow machine.
    FreezeCurrentTimeStamp(GetCurrentTimeStamp());
    // The watcher stays installed after this function returns; TearDown takes it off.
    platform::WatchFaults([](std::string_view name, std::span<const int64_t>) {
        if (name == "templates.deleted")
            FreezeCurrentTimeStamp(GetCurrentTimeStamp() + 6);
    });
}

class TemplateStoreTest : public abtest::AddressBookTest {
protected:
    TemplateStoreTest() : abtest::AddressBookTest("lr-templates") {}

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        // Set before anything is created: templates record the login user as author, and draft
        // files lie in that user's folder.
        system_->login = uids_[0];
        CreateTemplateDatabase(GetWorkSpace(wid_));
        // Reopen commits and starts a new request, so every test begins with a stored, empty
        // template database.
        Reopen();
    }
    void TearDown() override
    {
        // The watcher and the clock belong to the process, not to this object, so without these
        // resets they would reach into the next test.
        platform::WatchFaults(nullptr);
        SetCurrentTimeStamp(0);
        // Points at a workspace record, so it is cleared before the base class tears the data
        // down.
        system_->workspaceView = nullptr;
        abtest::AddressBookTest::TearDown();
    }

    std::string FileRoot() const { return dir_ + "/lr/file"; }
    std::string TemplateFile(uint32_t entry) const
    {
        // The file on disk is named by the id of its entry, not by the uploaded name: entry 12 of
        // workspace 1 is ws1/template/12.
        return FileRoot() + "/ws" + std::to_string(wid_) + "/template/" + std::to_string(entry);
    }
    std::string DraftFile(uint32_t entry) const
    {
        // Built from the login at the moment of the call, so a test that switches users gets
        // another folder.
        return FileRoot() + "/personal/" + std::to_string(system_->login) + "/" + std::to_string(entry);
    }

    // Keeps the order of the collection, so comparing with a list checks positions as well as
    // names.
    std::vector<std::string> Names(HObject* collection)
    {
        std::vector<std::string> names;
        for (HObject* member : GetCollectionMembers(collection))
            names.push_back(Prop(member, "Name"));
        return names;
    }

    // The smallest set of fields a template accepts; a category id of 0 means no category.
    static HTemplateFields Fields(const char* name, uint32_t ctid = 0)
    {
        HTemplateFields f;
        f.name = name;
        f.data = "body";
        f.ctid = ctid;
        return f;
    }

    // A draft of the given name with one uploaded file (committed); the
    // file entry's id in fileId.
    uint32_t DraftWithFile(const char* name, const std::string& bytes, uint32_t* fileId)
    {
        const uint32_t tdid = InitTemplateDraft(wid_, 0, 0, system_->GetRequestTime());
        // A draft takes any name, even a blank one. The name is checked only when a template is
        // made of it, which the test of the failed request relies on.
        SetTemplateDraft(wid_, tdid, name, false, "", 0, "text", false, "", "", "");
        TestUpload upload(dir_ + "/upload.tmp", bytes);
        *fileId = AddTemplateDraftFile(wid_, tdid, "report.bin", &upload);
        Reopen();
        return tdid;
    }

    // The records in these tests hold one file at most, so the head is the file.
    HObject* FirstFile(HObject* record) { return ToCollection(record->GetObject("Files"))->GetHead(); }
};

// ---- the database and its categories ---------------------------------------------------

TEST_F(TemplateStoreTest, NewDatabaseIsSoundAndNamesTheApplication)
{
    EXPECT_EQ("ok\n", IntegrityCheck(WsFile("template")));
    EXPECT_TRUE(std::filesystem::is_directory(FileRoot() + "/ws" + std::to_string(wid_)));
    EXPECT_EQ("テンプレート", Prop(GetTemplateSettings(wid_), "Name"));
    // Category 0 is the top level. It answers with an empty collection in a new database, whereas
    // an unknown id is an error.
    EXPECT_EQ(0, ToCollection(GetCategoryChildren(wid_, 0, false))->GetCount());
    EXPECT_EQ(0, ToCollection(GetCategoryTemplates(wid_, 0, false))->GetCount());

    // The walk over all files opens and closes it; a workspace without the
    // file is passed over, not an error.
    HLRInner& group = GetLRSystem().GetDatabaseGroup(3);
    ProbeTemplateDatabase(wid_, group);
    // No entry left in the group means the probe closed what it had opened.
    EXPECT_TRUE(group.GetEntries().empty());
    std::filesystem::remove(WsFile("template"));
    // ThrownCode gives 0 when nothing is thrown. The same missing file is an error in the next
    // line, where the caller needs the root.
    EXPECT_EQ(0, systest::ThrownCode([&] { ProbeTemplateDatabase(wid_, group); }));
    EXPECT_EQ(LrError::TemplateDatabaseUnusable, systest::ThrownCode([&] { GetTemplateRoot(wid_, false); }));
}

TEST_F(TemplateStoreTest, ClosingDropsWhatWasNotCommitted)
{
    AddTemplateCategory(wid_, 0, "kept");
    Reopen();
    AddTemplateCategory(wid_, 0, "dropped");
    // Closes without a commit, so "dropped" is lost while "kept" was stored by the Reopen above.
    // The next access opens the database again by itself.
    CloseTemplateDatabase(wid_);
    EXPECT_EQ((std::vector<std::string>{"kept"}), Names(GetCategoryChildren(wid_, 0, false)));
}

TEST_F(TemplateStoreTest, CategoriesAreAddedMovedAndRenamed)
{
    const uint32_t a = AddTemplateCategory(wid_, 0, "A");
    const uint32_t b = AddTemplateCategory(wid_, 0, "B");
    // The blanks around the name are kept: names are tested for being blank but not trimmed.
    const uint32_t c = AddTemplateCategory(wid_, 0, " C ");
    Reopen();
    EXPECT_EQ((std::vector<std::string>{"A", "B", " C "}), Names(GetCategoryChildren(wid_, 0, false)));

    // The current parent keeps the place; another one takes it to the end.
    ModifyTemplateCategory(wid_, a, 0, "A2");
    EXPECT_EQ((std::vector<std::string>{"A2", "B", " C "}), Names(GetCategoryChildren(wid_, 0, true)));
    // D is put below B first, so that moving A2 there shows it landing behind an existing child.
    AddTemplateCategory(wid_, b, "D");
    ModifyTemplateCategory(wid_, a, b, "A2");
    Reopen();
    EXPECT_EQ((std::vector<std::string>{"B", " C "}), Names(GetCategoryChildren(wid_, 0, false)));
    EXPECT_EQ((std::vector<std::string>{"D", "A2"}), Names(GetCategoryChildren(wid_, b, false)));

    EXPECT_EQ(LrError::TemplateParentNotFound, systest::ThrownCode([&] { AddTemplateCategory(wid_, 9999, "x"); }));
    // The three bytes are the UTF-8 form of the ideographic space. Together with a plain space and
    // a tab the name still counts as blank.
    EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { AddTemplateCategory(wid_, 0, "\xE3\x80\x80 \t"); }));
    EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { ModifyTemplateCategory(wid_, c, 0, ""); }));
    EXPECT_EQ(LrError::TemplateCategoryNotFound, systest::ThrownCode([&] { ModifyTemplateCategory(wid_, 9999, 0, "x"); }));
    // The count that follows is taken over the flat set of all levels: A2, B, C and D make four.
    EXPECT_EQ(LrError::TemplateCategoryNotFound, systest::ThrownCode([&] { GetCategoryChildren(wid_, 9999, false); }));
    // Nothing of the refused requests was added.
    EXPECT_EQ(4, ToCollection(GetCategorySet(wid_, false))->GetCount());
}

TEST_F(TemplateStoreTest, ACategoryCannotBecomeItsOwnAncestor)
{
    const uint32_t top = AddTemplateCategory(wid_, 0, "top");
    const uint32_t mid = AddTemplateCategory(wid_, top, "mid");
    const uint32_t low = AddTemplateCategory(wid_, mid, "low");
    // Tries the category itself, its child and its grandchild as the new parent. All are refused
    // with the same code as a parent that does not exist, and each refusal must leave the chain
    // intact for the next round.
    for (uint32_t parent : {top, mid, low})
        EXPECT_EQ(LrError::TemplateParentNotFound, systest::ThrownCode([&] { ModifyTemplateCategory(wid_, top, parent, "top"); })) << parent;
    // Moving a subtree sideways stays allowed.
    ModifyTemplateCategory(wid_, low, top, "low");
    // low left mid and joined the end of top's children, so it now stands beside its former
    // parent.
    EXPECT_EQ((std::vector<std::string>{"mid", "low"}), Names(GetCategoryChildren(wid_, top, true)));
}

TEST_F(TemplateStoreTest, DeletingACategoryTakesItsSubtreeButKeepsTemplates)
{
    const uint32_t top = AddTemplateCategory(wid_, 0, "top");
    const uint32_t mid = AddTemplateCategory(wid_, top, "mid");
    const uint32_t low = AddTemplateCategory(wid_, mid, "low");
    const uint32_t other = AddTemplateCategory(wid_, 0, "other");
    // One template sits at the top of the doomed subtree and one at its deepest level, so both
    // ends of the walk are covered.
    const uint32_t t1 = CreateTemplate(wid_, Fields("in top", top))->GetOID();
    const uint32_t t2 = CreateTemplate(wid_, Fields("in low", low))->GetOID();
    Reopen();
    DeleteTemplateCategory(wid_, top);
    // Deleting an unknown id does nothing, while modifying one is an error.
    DeleteTemplateCategory(wid_, 9999);
    Reopen();
    HCollection* set = ToCollection(GetCategorySet(wid_, false));
    // Of four categories top, mid and low go, which leaves one. An entry left behind in the set
    // would show here even if no parent listed it.
    EXPECT_EQ(1, set->GetCount());
    EXPECT_TRUE(set->ContainsOID(other));
    EXPECT_EQ((std::vector<std::string>{"other"}), Names(GetCategoryChildren(wid_, 0, false)));
    for (uint32_t tid : {t1, t2}) {
        HObject* record = GetTemplate(wid_, tid, false);
        ASSERT_NE(nullptr, record);
        // The link must be cleared, not just the category removed, or the template would refer to
        // a record that is gone.
        EXPECT_EQ(nullptr, ToTarget(record)->GetRelatedObject("Category"));
    }
    EXPECT_EQ("ok\n", IntegrityCheck(WsFile("template")));
}

TEST_F(TemplateStoreTest, RemovingACyclicTreeLeftByOldDataEnds)
{
    const uint32_t a = AddTemplateCategory(wid_, 0, "a");
    const uint32_t b = AddTemplateCategory(wid_, a, "b");
    // Damage: a also listed below b.
    HObject* category = GetTemplateCategory(wid_, a, true);
    // Added straight to the collection, because ModifyTemplateCategory refuses such a parent. The
    // children now run a, b, a without end.
    ToCollection(GetCategoryChildren(wid_, b, true))->Add(ToPersist(category));
    // Must return at all: a walk that did not notice a category it had met before would never
    // finish.
    EXPECT_TRUE(RemoveCategoryTree(wid_, GetTemplateCategory(wid_, a, true)));
    EXPECT_EQ(0, ToCollection(GetCategorySet(wid_, true))->GetCount());
}

// ---- templates -----------------------------------------------------------------------------

TEST_F(TemplateStoreTest, FieldsAreWrittenAsTheEditorMeansThem)
{
    const uint32_t cat = AddTemplateCategory(wid_, 0, "cat");
    HTemplateFields f = Fields("Greeting", cat);
    // The flag tells an intended empty subject from no subject. With it on, "" is stored as a
    // value; with it off, the property is absent.
    f.setSubject = true;
    f.subject = "";
    f.html = "<p>hi</p>";
    // Recipients of blanks only are stored as no property, not as two spaces.
    f.to = "  ";
    f.cc = "c@x.jp";
    HObject* record = CreateTemplate(wid_, f);
    const uint32_t tid = record->GetOID();
    const uint32_t other = CreateTemplate(wid_, Fields("Other", cat))->GetOID();
    Reopen();
    record = GetTemplate(wid_, tid, false);
    EXPECT_EQ(1, record->GetProperty("SetSubject").GetInt());
    EXPECT_EQ("", Prop(record, "Subject"));
    EXPECT_EQ("<p>hi</p>", Prop(record, "HtmlData"));
    EXPECT_TRUE(record->GetProperty("To").IsEmpty());
    EXPECT_EQ("c@x.jp", Prop(record, "CC"));
    // The author is not among the fields passed in; it comes from the login user.
    EXPECT_EQ(static_cast<int32_t>(uids_[0]), record->GetProperty("UID").GetInt());
    EXPECT_EQ((std::vector<std::string>{"Greeting", "Other"}), Names(GetCategoryTemplates(wid_, cat, false)));

    // Same category: the place stays. No subject flag and plain text clear
    // the subject and the HTML body.
    f.setSubject = false;
    f.subject = "ignored";
    // A null HTML body means plain text, so the stored one has to go, or the template would keep
    // showing the old formatting.
    f.html = nullptr;
    f.name = "Greeting2";
    UpdateTemplate(wid_, tid, f);
    Reopen();
    record = GetTemplate(wid_, tid, false);
    EXPECT_TRUE(record->GetProperty("SetSubject").IsEmpty());
    EXPECT_TRUE(record->GetProperty("Subject").IsEmpty());
    EXPECT_TRUE(record->GetProperty("HtmlData").IsEmpty());
    // The renamed template is still first. Unlinking and linking again on each save would have put
    // it behind Other.
    EXPECT_EQ((std::vector<std::string>{"Greeting2", "Other"}), Names(GetCategoryTemplates(wid_, cat, false)));

    // CTID 0 unlinks it.
    UpdateTemplate(wid_, other, Fields("Other"));
    Reopen();
    EXPECT_EQ((std::vector<std::string>{"Greeting2"}), Names(GetCategoryTemplates(wid_, cat, false)));
    EXPECT_EQ(nullptr, ToTarget(GetTemplate(wid_, other, false))->GetRelatedObject("Category"));

    EXPECT_EQ(LrError::TemplateCategoryNotFound, systest::ThrownCode([&] { CreateTemplate(wid_, Fields("x", 9999)); }));
    EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { CreateTemplate(wid_, Fields(" ")); }));
    EXPECT_EQ(LrError::TemplateNotFound, systest::ThrownCode([&] { UpdateTemplate(wid_, 9999, Fields("x")); }));
    EXPECT_EQ(LrError::TemplateCategoryNotFound, systest::ThrownCode([&] { GetCategoryTemplates(wid_, 9999, false); }));
    // The refused calls left nothing behind: only the two templates created above are counted.
    EXPECT_EQ(2, ToCollection(GetTemplateList(wid_, true))->GetCount());
}

TEST_F(TemplateStoreTest, ATemplateFromADraftTakesOverTheDraftsFile)
{
    // The length is given because the text contains a zero byte: 6 + 1 + 7 + 2 = 16. Without it
    // the string would end after "binary". The line break pair would show up any text-mode
    // conversion.
    const std::string bytes("binary\0payload\r\n", 16);
    uint32_t fileId = 0;
    const uint32_t tdid = DraftWithFile("With file", bytes, &fileId);
    // Makes sure the file is in the draft's folder first; otherwise its later absence would prove
    // nothing.
    ASSERT_EQ(bytes, ReadAll(DraftFile(fileId)));

    const uint32_t tid = AddTemplateFromDraft(wid_, tdid);
    // Nothing moves before the request commits.
    EXPECT_TRUE(Exists(DraftFile(fileId)));
    Reopen();
    HObject* record = GetTemplate(wid_, tid, false);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ("With file", Prop(record, "Name"));
    HObject* entry = FirstFile(record);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("report.bin", Prop(entry, "FileName"));
    // The template's entry has its own id, so both the folder and the file name change, while the
    // uploaded name lives on in FileName.
    EXPECT_EQ(bytes, ReadAll(TemplateFile(entry->GetOID())));
    EXPECT_FALSE(Exists(DraftFile(fileId)));
    // The draft stays, without files.
    EXPECT_EQ(0, ToCollection(GetTemplateDraft(wid_, tdid)->GetObject("Files"))->GetCount());
    EXPECT_EQ("ok\n", IntegrityCheck(WsFile("template")));

    // A draft of the template starts with a copy of its file; changing the
    // template from it gives the template a new copy and drops the old one.
    const uint32_t edit = InitTemplateDraft(wid_, tid, 0, system_->GetRequestTime());
    Reopen();
    HObject* copy = FirstFile(GetTemplateDraft(wid_, edit));
    ASSERT_NE(nullptr, copy);
    // The draft works on its own copy, so editing or dropping it leaves the template's file alone
    // until the change is applied.
    EXPECT_EQ(bytes, ReadAll(DraftFile(copy->GetOID())));
    // Taken before the change, since afterwards the record no longer leads to the old entry.
    const uint32_t oldEntry = FirstFile(GetTemplate(wid_, tid, false))->GetOID();
    ModifyTemplateFromDraft(wid_, edit, tid);
    Reopen();
    HObject* renewed = FirstFile(GetTemplate(wid_, tid, false));
    ASSERT_NE(nullptr, renewed);
    // Kept as a number because the test reopens the database below and must still name this file.
    const uint32_t renewedId = renewed->GetOID();
    EXPECT_NE(oldEntry, renewedId);
    EXPECT_FALSE(Exists(TemplateFile(oldEntry)));
    EXPECT_EQ(bytes, ReadAll(TemplateFile(renewedId)));

    // A draft without files leaves the template without files.
    const uint32_t bare = InitTemplateDraft(wid_, 0, 0, system_->GetRequestTime());
    SetTemplateDraft(wid_, bare, "Bare", false, "", 0, "text", false, "", "", "");
    // The draft's files replace those of the template and are not merged with them, so an empty
    // draft removes the file as well.
    ModifyTemplateFromDraft(wid_, bare, tid);
    Reopen();
    EXPECT_EQ(0, ToCollection(GetTemplate(wid_, tid, false)->GetObject("Files"))->GetCount());
    EXPECT_FALSE(Exists(TemplateFile(renewedId)));
}

TEST_F(TemplateStoreTest, AFailedRequestLeavesTheFilesAsTheyWere)
{
    uint32_t fileId = 0;
    // The blank name is accepted here and makes the next call fail at a point where the draft
    // already has a file to lose.
    const uint32_t tdid = DraftWithFile(" ", "bytes", &fileId);
    EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { AddTemplateFromDraft(wid_, tdid); }));
    // Used in place of Reopen, which would commit. Both the half-made template and any planned
    // move of the file must vanish with the request.
    system_->Close();  // the request ends without committing
    EXPECT_TRUE(Exists(DraftFile(fileId)));
    EXPECT_EQ(0, ToCollection(GetTemplateList(wid_, false))->GetCount());
    EXPECT_EQ(LrError::DraftNotFound, systest::ThrownCode([&] { AddTemplateFromDraft(wid_, 9999); }));
}

TEST_F(TemplateStoreTest, DeletingTemplatesRemovesTheirFiles)
{
    uint32_t fileId = 0;
    const uint32_t tid = AddTemplateFromDraft(wid_, DraftWithFile("one", "x", &fileId));
    Reopen();
    const uint32_t entry = FirstFile(GetTemplate(wid_, tid, false))->GetOID();
    ASSERT_TRUE(Exists(TemplateFile(entry)));
    // An unknown id is passed over, so deleting twice is harmless.
    DeleteTemplate(wid_, 9999);
    DeleteTemplate(wid_, tid);
    Reopen();
    EXPECT_EQ(nullptr, GetTemplate(wid_, tid, false));
    EXPECT_FALSE(Exists(TemplateFile(entry)));
}

TEST_F(TemplateStoreTest, DeletingAllWorksInTenSecondSlices)
{
    SlowDeletions();
    // The result tells whether templates are left for another call, so an empty list answers false
    // at once.
    EXPECT_FALSE(DeleteAllTemplates(wid_));
    const uint32_t cat = AddTemplateCategory(wid_, 0, "kept");
    for (const char* name : {"a", "b", "c"})
        CreateTemplate(wid_, Fields(name, cat));
    Reopen();
    // Two deletions fill a slice.
    EXPECT_TRUE(DeleteAllTemplates(wid_));
    // The clock stands at 6 seconds after a and at 12 after b, which is past ten, so the call
    // stops with c left over.
    EXPECT_EQ((std::vector<std::string>{"c"}), Names(GetTemplateList(wid_, true)));
    // The new call counts from its own start: c takes 6 seconds and the list is empty, so no
    // further call is needed.
    EXPECT_FALSE(DeleteAllTemplates(wid_));
    Reopen();
    EXPECT_EQ(0, ToCollection(GetTemplateList(wid_, false))->GetCount());
    // The category survives, as only templates are deleted.
    EXPECT_EQ(1, ToCollection(GetCategorySet(wid_, false))->GetCount());
}

// ---- drafts ---------------------------------------------------------------------------------

TEST_F(TemplateStoreTest, StartingADraftSweepsDraftsADayOld)
{
    const int32_t now = GetSystem().GetRequestTime();
    HObject* drafts = GetTemplateDrafts(wid_);
    std::vector<uint32_t> ids;
    // One day is 24 * 60 * 60 = 86400 seconds. A draft of exactly that age is swept, and one a
    // second younger stays.
    for (int32_t age : {86400, 86399}) {
        HObject* draft = CreateStoredObject("Object", drafts);
        ToCollection(drafts)->Add(ToPersist(draft));
        draft->SetPropertyTimeStamp("TimeStamp", now - age);
        ids.push_back(draft->GetOID());
    }
    HObject* undated = CreateStoredObject("Object", drafts);
    // Has no TimeStamp at all. Such a draft is swept too, as it could otherwise never grow old.
    ToCollection(drafts)->Add(ToPersist(undated));
    const uint32_t undatedId = undated->GetOID();

    const uint32_t cat = AddTemplateCategory(wid_, 0, "cat");
    // The sweep is part of starting a draft, so this one call both cleans the list and creates the
    // new draft.
    const uint32_t tdid = InitTemplateDraft(wid_, 4242, cat, system_->GetRequestTime());
    HCollection* list = ToCollection(drafts);
    EXPECT_FALSE(list->ContainsOID(ids[0]));
    EXPECT_TRUE(list->ContainsOID(ids[1]));
    EXPECT_FALSE(list->ContainsOID(undatedId));
    // A template that no longer exists gives an empty draft in the category.
    HObject* draft = GetTemplateDraft(wid_, tdid);
    EXPECT_EQ(static_cast<int32_t>(cat), draft->GetProperty("CTID").GetInt());
    EXPECT_TRUE(draft->GetProperty("Name").IsEmpty());
    // The new draft carries the request time passed in, from which its own age will be counted.
    EXPECT_EQ(now, draft->GetProperty("TimeStamp").GetInt());
}

TEST_F(TemplateStoreTest, SavingADraftSanitizesRichTextAndKeepsItForAnEmptyBody)
{
    const uint32_t tdid = InitTemplateDraft(wid_, 0, 0, system_->GetRequestTime());
    // The arguments after the body say that it is rich text, followed by the To, CC and BCC texts.
    // The blank To and category 0 are both stored as absent.
    SetTemplateDraft(wid_, tdid, "n", true, "subj", 0, "<p>Hi<script>x()</script><img src=\"cid:a\"></p>", true,
                     " ", "c@x.jp", "");
    HObject* draft = GetTemplateDraft(wid_, tdid);
    const std::string html = Prop(draft, "HtmlData");
    // The script is removed, while the image that refers to an attachment by cid stays. A plain
    // version of the body goes into Data.
    EXPECT_EQ(std::string::npos, html.find("script"));
    EXPECT_NE(std::string::npos, html.find("cid:a"));
    EXPECT_NE(std::string::npos, Prop(draft, "Data").find("Hi"));
    EXPECT_TRUE(draft->GetProperty("To").IsEmpty());
    EXPECT_TRUE(draft->GetProperty("CTID").IsEmpty());
    EXPECT_EQ("subj", Prop(draft, "Subject"));

    // Still rich text but with an empty body: the stored HTML is kept, not wiped.
    SetTemplateDraft(wid_, tdid, "n", true, "subj", 0, "", true, "", "", "");
    EXPECT_EQ(html, Prop(draft, "HtmlData"));
    // Switching to plain text does drop the HTML. With the subject flag off, "subj" is ignored and
    // the stored subject is cleared too.
    SetTemplateDraft(wid_, tdid, "n", false, "subj", 0, "plain", false, "", "", "");
    EXPECT_TRUE(draft->GetProperty("HtmlData").IsEmpty());
    EXPECT_TRUE(draft->GetProperty("Subject").IsEmpty());
    EXPECT_EQ("plain", Prop(draft, "Data"));
    EXPECT_EQ(LrError::DraftNotFound, systest::ThrownCode([&] { SetTemplateDraft(wid_, 9999, "", false, "", 0, "", false, "", "", ""); }));
}

TEST_F(TemplateStoreTest, DraftFilesComeAndGoWithTheRequest)
{
    uint32_t fileId = 0;
    const uint32_t tdid = DraftWithFile("n", "bytes", &fileId);
    // An unknown file id is ignored and leaves the other file in place.
    RemoveTemplateDraftFile(wid_, tdid, 9999);
    RemoveTemplateDraftFile(wid_, tdid, fileId);
    // Removal is only noted until the commit. Deleting the file at once would leave the draft
    // pointing at nothing if the request failed.
    EXPECT_TRUE(Exists(DraftFile(fileId)));
    Reopen();
    EXPECT_FALSE(Exists(DraftFile(fileId)));

    const uint32_t again = DraftWithFile("n", "bytes", &fileId);
    // Deleting the draft takes its files along, without removing them one by one first.
    DeleteTemplateDraft(wid_, again);
    DeleteTemplateDraft(wid_, 9999);
    Reopen();
    EXPECT_FALSE(Exists(DraftFile(fileId)));
    EXPECT_EQ(LrError::DraftNotFound, systest::ThrownCode([&] { GetTemplateDraft(wid_, again); }));
}

// ---- the recipient picker ---------------------------------------------------------------------

TEST_F(TemplateStoreTest, AddressListsQuoteTheNameSafely)
{
    struct Case {
        const char* name;
        const char* addresses;
        const char* expected;
    };
    // With a name, each address gets angle brackets and only the first carries the name. With a
    // blank name the addresses stay bare, and without addresses nothing is written, name or not.
    // Quotes and backslashes in the name get a backslash in front, so the name cannot end its own
    // quotes: the fourth row has one real recipient, not two.
    const Case cases[] = {
        {"加藤", " a@x.jp , b@x.jp", "\"加藤\" <a@x.jp>, <b@x.jp>"},
        {" ", "a@x.jp,b@x.jp", "a@x.jp, b@x.jp"},
        {"加藤", " ", ""},
        {"a\" <evil@x.jp>, \"b", "real@x.jp", "\"a\\\" <evil@x.jp>, \\\"b\" <real@x.jp>"},
        {"back\\slash", "real@x.jp", "\"back\\\\slash\" <real@x.jp>"},
    };
    for (const Case& c : cases) {
        // Starts with other text to show that the result replaces it and is not appended.
        HString out("stale");
        FormatAddressList(c.name, c.addresses, out);
        EXPECT_EQ(c.expected, Str(out)) << c.name;
    }
}

TEST_F(TemplateStoreTest, PickingInsertsIntoTheDraftAndKeepsTenRecentPicks)
{
    const uint32_t tdid = InitTemplateDraft(wid_, 0, 0, system_->GetRequestTime());
    // The last three texts are the current To, CC and BCC. The CC given is blank, so the pick
    // stands alone, without a comma in front. Type and field names are accepted in any case.
    InsertTemplateDraftAddress(system_->GetObject("Users"), wid_, tdid, "user", uids_[1], "bob@x.jp", 0, "cc", "t@x.jp", "   ", "");
    HObject* selected = GetTemplateDraft(wid_, tdid)->GetObject("Selected");
    ASSERT_NE(nullptr, selected);
    EXPECT_EQ("t@x.jp", Prop(selected, "To"));
    EXPECT_EQ("\"Bob\" <bob@x.jp>", Prop(selected, "CC"));
    InsertTemplateDraftAddress(system_->GetObject("Users"), wid_, tdid, "User", uids_[2], "cat@x.jp", 0, "CC", "", "x@x.jp", "b@x.jp");
    // The CC text passed in replaces what the draft had, so Bob is gone, and the pick is joined on
    // with a comma.
    EXPECT_EQ("x@x.jp,\"Cat\" <cat@x.jp>", Prop(selected, "CC"));
    EXPECT_EQ("b@x.jp", Prop(selected, "BCC"));

    // The same user again, with another address: moved to the head, the
    // first address kept.
    InsertTemplateDraftAddress(system_->GetObject("Users"), wid_, tdid, "USER", uids_[1], "other@x.jp", 0, "To", "", "", "");
    // Writes each entry as type:id:address:section, newest first, so one comparison covers all
    // fields and the order.
    auto history = [&] {
        std::vector<std::string> out;
        for (HObject* e : GetCollectionMembers(GetAddressHistories()))
            out.push_back(Prop(e, "Type") + ":" + std::to_string(e->GetProperty("OID").GetInt()) + ":" +
                          Prop(e, "Address") + ":" + std::to_string(e->GetProperty("SectionID").GetInt()));
        return out;
    };
    // The type stays "user" as first written although the pick said "USER": the entry is matched
    // without regard to case and moved, not written anew.
    const std::string bob = "user:" + std::to_string(uids_[1]) + ":bob@x.jp:0";
    EXPECT_EQ((std::vector<std::string>{bob, "User:" + std::to_string(uids_[2]) + ":cat@x.jp:0"}), history());

    // A company with sections switched off and a section id: no text, but
    // the pick is recorded; two sections are two entries.
    HObject* company = CreateCustomerCard(wid_, "Acme", true);
    HObject* definition = GetPersonDefinition(wid_, true);
    GetChildObject(definition, "Section", kInterfaceTarget, "Object")->SetPropertyInt("Disable", 1);
    HString text("stale");
    // Section 5 cannot be used while sections are switched off, so the old text must be cleared
    // and not left in place.
    GetPickedAddressText(system_->GetObject("Users"), wid_, "Company", company->GetOID(), "", 5, text);
    EXPECT_EQ("", Str(text));
    InsertTemplateDraftAddress(system_->GetObject("Users"), wid_, tdid, "Company", company->GetOID(), "", 5, "To", "", "", "");
    InsertTemplateDraftAddress(system_->GetObject("Users"), wid_, tdid, "Company", company->GetOID(), "", 6, "To", "", "", "");
    // Bob, Cat and the company twice: the section id is part of what makes two picks the same.
    EXPECT_EQ(4u, history().size());
    EXPECT_EQ("Company:" + std::to_string(company->GetOID()) + "::6", history()[0]);

    // Beyond ten the oldest goes.
    for (uint32_t i = 1; i <= 7; ++i)
        InsertTemplateDraftAddress(system_->GetObject("Users"), wid_, tdid, "Customer", 1000 + i, "p@x.jp", 0, "To", "", "", "");
    // Four entries and seven new ones make eleven, so the oldest, Cat, is dropped and Bob is now
    // last.
    EXPECT_EQ(10u, history().size());
    EXPECT_EQ(bob, history()[9]);
    // One more pick pushes Bob out. The customer ids used here have no card, yet the picks are
    // recorded.
    InsertTemplateDraftAddress(system_->GetObject("Users"), wid_, tdid, "Customer", 2000, "p@x.jp", 0, "To", "", "", "");
    EXPECT_EQ(10u, history().size());
    EXPECT_EQ("Customer:2000:p@x.jp:0", history()[0]);
    EXPECT_NE(bob, history()[9]);

    EXPECT_EQ(LrError::DraftNotFound, systest::ThrownCode(
                         [&] { InsertTemplateDraftAddress(system_->GetObject("Users"), wid_, 9999, "User", uids_[1], "a", 0, "To", "", "", ""); }));
}

// ---- rights --------------------------------------------------------------------------------------

TEST_F(TemplateStoreTest, RowsAreCheckedAgainstTheRowAbove)
{
    const uint32_t ann = uids_[0], bob = uids_[1];
    // The workspace lets only Ann in.
    HObject* workspace = GetWorkSpace(wid_);
    // Sets up the upper row: each list of users is compared with the row directly above it, here
    // the template application with the workspace.
    SetAccessUsers(workspace, true, {ann}, {}, "Access", "AccessUIDs", "AccessGIDs");
    EXPECT_EQ(LrError::UserNotInWorkspace, systest::ThrownCode([&] { SetTemplateAccess(wid_, true, {bob}, {}); }));
    // While the template "Access" row is off every user passes.
    SetTemplateCreateAccess(wid_, true, {bob}, {});
    SetTemplateAccess(wid_, true, {ann}, {});
    // Bob was accepted for the create row a moment ago; now that the row above lists only Ann he
    // is refused, with a different code than for the workspace.
    EXPECT_EQ(LrError::UserNotInApplication, systest::ThrownCode([&] { SetTemplateModifyAccess(wid_, true, {bob}, {}); }));
    // Leaves the row on with no user and one group, which the check on Bob below makes use of.
    SetTemplateDeleteAccess(wid_, true, {}, {77});  // groups are not checked
    SetTemplateFileAccess(wid_, false, {bob}, {77});
    HObject* settings = GetTemplateSettings(wid_);
    // A row switched off keeps no ids.
    HVector* fileUsers = ToVector(settings->GetObject("FileUIDs"));
    // No collection and an empty one are both fine; what counts is that no id was kept.
    EXPECT_TRUE(fileUsers == nullptr || fileUsers->GetCount() == 0);
    EXPECT_TRUE(settings->GetProperty("AccessFile").IsEmpty());
    // A row that is off lets everybody in. The delete row is on and lists only group 77, so Bob
    // stays out.
    EXPECT_TRUE(IsAccessUser(bob, settings, "AccessFile", "FileUIDs", "FileGIDs"));
    EXPECT_FALSE(IsAccessUser(bob, settings, "AccessDelete", "DeleteUIDs", "DeleteGIDs"));
    EXPECT_EQ(LrError::WorkspaceNotFound, systest::ThrownCode([&] { SetTemplateAccess(9999, false, {}, {}); }));
}

TEST_F(TemplateStoreTest, TheAuthorMayChangeAndDeleteOutsideArchives)
{
    const uint32_t mine = CreateTemplate(wid_, Fields("mine"))->GetOID();
    // Switches the login only while this template is created, since that alone decides who its
    // author is.
    system_->login = uids_[1];
    const uint32_t theirs = CreateTemplate(wid_, Fields("theirs"))->GetOID();
    system_->login = uids_[0];

    // No workspace view: no application-wide right.
    EXPECT_TRUE(CanModifyTemplate(wid_, mine, true));
    EXPECT_TRUE(CanDeleteTemplate(wid_, mine, true));
    EXPECT_FALSE(CanModifyTemplate(wid_, theirs, true));
    // A missing template is an error and not merely a refusal, so callers can tell the two apart.
    EXPECT_EQ(LrError::TemplateNotFound, systest::ThrownCode([&] { CanDeleteTemplate(wid_, 9999, true); }));
    // A storage other than 0 stands for an archive, where being the author no longer helps.
    system_->storage = 3;
    EXPECT_FALSE(CanModifyTemplate(wid_, mine, true));

    // The application-wide right holds in an archive too.
    system_->workspaceView = GetWorkSpace(wid_);
    // Only the right to modify is given. The checks below show that neither deleting nor creating
    // follows from it.
    GetTemplateSettings(wid_)->SetPropertyInt("IsAccessModify", 1);
    EXPECT_TRUE(CanModifyTemplate(wid_, theirs, true));
    EXPECT_TRUE(IsTemplateModifyAllowed());
    EXPECT_FALSE(CanDeleteTemplate(wid_, theirs, true));
    EXPECT_FALSE(IsTemplateCreateAllowed());
    // TearDown does not reset this value, so the test puts it back itself.
    system_->storage = 0;
}

}  // namespace
