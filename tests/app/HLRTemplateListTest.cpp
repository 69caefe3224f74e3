// The stored template and post classes: the search filter of a template
// list, the category relation that links without owning, and records that
// read back under their own class names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/HLRTemplateList.h"
#include "app/HPostTreeSet.h"
#include "core/HValue.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "tests/TestSupport.h"

namespace {

// Each test builds its objects in a database file inside the scratch directory and may then call
// Reopen to see what was really stored. Objects taken from db_ before that call belong to the
// closed database, so the tests fetch them again through root_ and compare only with values copied
// earlier.
class TemplateClassesTest : public lrtest::ScratchDirTest {
protected:
    TemplateClassesTest() : lrtest::ScratchDirTest("lr-templates") {}

    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        // Objects are made below by class name, such as "LRTemplateList", so the classes have to
        // be registered before the first CreateObject.
        RegisterAppClasses();
        path_ = dir_ + "/template.odbx";
        ASSERT_TRUE(db_.Create(path_.c_str(), HDatabase::kModeReadWrite));
        root_ = db_.GetRoot();
        ASSERT_NE(root_, nullptr);
    }

    // Gives the template the three texts the search test relies on, then hands it to the list. The
    // check uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns one.
    HTarget* AddTemplate(HLRTemplateList* list, const char* name, const char* subject, const char* data)
    {
        auto* t = static_cast<HTarget*>(db_.CreateObject("Object"));
        t->SetProperty("Name", HValue(name));
        t->SetProperty("Subject", HValue(subject));
        t->SetProperty("Data", HValue(data));
        EXPECT_EQ(list->Add(t), 1);
        return t;
    }

    // Goes through the list's iterator, so the result shows the search filter and the direction of
    // the walk, not the plain contents.
    static std::vector<std::string> Names(HLRTemplateList* list)
    {
        std::vector<std::string> names;
        HIterator* it = list->GetIterator();
        while (it->HasNext())
            names.push_back(it->GetNext()->GetProperty("Name").GetText().GetText());
        return names;
    }

    // Commits before closing so that the second opening finds the changes in the file, and
    // replaces root_. A failed ASSERT here leaves only this helper; the calling test runs on.
    void Reopen()
    {
        db_.Commit(1);
        db_.Close();
        ASSERT_TRUE(db_.Open(path_.c_str(), HDatabase::kModeReadOnly));
        root_ = db_.LoadRoot();
        ASSERT_NE(root_, nullptr);
    }

    std::string path_;
    HSQLiteDatabase db_;
    HTarget* root_ = nullptr;
};

TEST_F(TemplateClassesTest, SearchTextFiltersTheWalkAndAnEmptyTextShowsAll)
{
    auto* list = static_cast<HLRTemplateList*>(db_.CreateObject("LRTemplateList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(root_->SetObject("Templates", list), 1);
    AddTemplate(list, "Greeting", "Welcome aboard", "Hello");
    AddTemplate(list, "Refusal", "Sorry", "We cannot help");
    AddTemplate(list, "Thanks", "Thank you", "Much obliged 2026");

    EXPECT_EQ(list->SetProperty("searchtext", HValue("aboard")), 1);
    // A number is searched for as its text.
    HValue year;
    list->SetProperty("SearchText", year.SetInt(2026));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Thanks"}));
    list->SetProperty("SearchText", HValue("aboard"));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Greeting"}));
    list->SetProperty("SearchText", HValue("HELP"));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Refusal"}));
    // The phrase stands in no single text: "Thank" is in the name and subject, "obliged" in the
    // data. The words are therefore matched separately and across the fields.
    list->SetProperty("SearchText", HValue("Thank obliged"));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Thanks"}));
    list->SetProperty("SearchText", HValue("nowhere"));
    EXPECT_TRUE(Names(list).empty());

    list->SetProperty("SearchText", HValue(""));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Greeting", "Refusal", "Thanks"}));
    list->SetPropertyInt("Reverse", 1);
    // All three contain an "e", Thanks only through "obliged" in its data, so nothing is filtered
    // out and the result shows the reversed order alone.
    list->SetProperty("SearchText", HValue("e"));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Thanks", "Refusal", "Greeting"}));

    // The search is not stored: the list reads back without one.
    Reopen();
    auto* read = dynamic_cast<HLRTemplateList*>(root_->GetObject("Templates"));
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->GetClassName(), "LRTemplateList");
    EXPECT_TRUE(read->GetSearchText().IsEmpty());
    EXPECT_EQ(Names(read).size(), 3u);
}

TEST_F(TemplateClassesTest, CategoryRelationLinksWithoutOwningWhileTheListOwns)
{
    auto* list = static_cast<HLRTemplateList*>(db_.CreateObject("LRTemplateList"));
    ASSERT_EQ(root_->SetObject("Templates", list), 1);
    HTarget* kept = AddTemplate(list, "Kept", "a", "b");
    HTarget* gone = AddTemplate(list, "Gone", "c", "d");
    // The ids are copied now because the list deletes the record of gone further down.
    const uint32_t keptOid = kept->GetOID();
    const uint32_t goneOid = gone->GetOID();

    auto* category = static_cast<HTarget*>(db_.CreateObject("Object"));
    ASSERT_EQ(root_->SetObject("Category1", category), 1);
    // Kind 2 on the category, a collection of templates, is matched by kind 1 under "Category" on
    // the template, which gives the category itself.
    ASSERT_EQ(category->SetRelation("Templates", db_.CreateObject("LRTemplateRelation"), "Category", 2), 1);
    auto* relation = dynamic_cast<HLRTemplateRelation*>(category->GetRelation("Templates", 2));
    ASSERT_NE(relation, nullptr);
    EXPECT_NE(relation->GetInterface(kInterfaceRelation), nullptr);

    // An unstored template is refused; plain linking too.
    auto* loose = static_cast<HTarget*>(db_.CreateObject("Object"));
    EXPECT_EQ(relation->Add(loose), 0);
    EXPECT_EQ(relation->LinkObject(kept), 0);

    ASSERT_EQ(relation->Add(kept), 1);
    EXPECT_EQ(kept->GetRelation("Category", 1), category);
    // Removing from the relation cuts the link on both sides and leaves the record; the same call
    // on the owning list further down deletes it.
    ASSERT_EQ(relation->Remove(kept), 1);
    EXPECT_TRUE(db_.HasOID(keptOid));
    EXPECT_EQ(kept->GetRelation("Category", 1), nullptr);
    EXPECT_EQ(relation->GetCount(), 0);

    ASSERT_EQ(list->Remove(gone), 1);
    EXPECT_FALSE(db_.HasOID(goneOid));
    EXPECT_TRUE(db_.HasOID(keptOid));

    Reopen();
    auto* read = dynamic_cast<HTarget*>(root_->GetObject("Category1"));
    ASSERT_NE(read, nullptr);
    auto* readRelation = dynamic_cast<HLRTemplateRelation*>(read->GetRelation("Templates", 2));
    ASSERT_NE(readRelation, nullptr);
    EXPECT_STREQ(readRelation->GetClassName(), "LRTemplateRelation");
}

TEST_F(TemplateClassesTest, PostTreeSetReadsBackWithItsKeys)
{
    auto* cards = static_cast<HPostTreeSet*>(db_.CreateObject("PostTreeSet"));
    ASSERT_NE(cards, nullptr);
    ASSERT_EQ(root_->SetObject("Cards", cards), 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(cards->Add(db_.CreateObject("Object")), 1);
    // Copied by value, so the ids outlive the closed database; the comparison after reopening
    // covers their order too.
    const std::vector<uint32_t> oids = cards->GetOIDs();
    ASSERT_EQ(oids.size(), 3u);

    Reopen();
    auto* read = dynamic_cast<HPostTreeSet*>(root_->GetObject("Cards"));
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->GetClassName(), "PostTreeSet");
    EXPECT_EQ(read->GetOIDs(), oids);
}

}  // namespace
