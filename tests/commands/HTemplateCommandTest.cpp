// The Template command's own conventions: its method table, the argument
// counts that answer empty, the subject check box of the draft, and the
// include expansion that later readings of "Data" in the same request see.

#include <optional>
#include <string>

#include "app/TemplateDatabase.h"
#include "app/TemplateDrafts.h"
#include "commands/HLRCommand.h"
#include "commands/HTemplateCommand.h"
#include "core/ErrorCodes.h"
#include "server/HCGIArgs.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

// Runs the Template command on an address book database as a series of requests: Req adds
// arguments, Call runs a method, and Next reopens the database and clears the arguments. What a
// test reads after Next therefore comes from storage and not from the objects of the request
// before. Every new request has to name its workspace again, either as the "WID" argument or as a
// parameter of the method.
class HTemplateCommandTest : public abtest::AddressBookTest {
protected:
    HTemplateCommandTest() : abtest::AddressBookTest("lr-templatecmd") {}

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        GetCGIArgs().RemoveAll();
        // Makes the arguments that Req fills the ones the application reads as the current
        // request.
        SetRequestArguments(&GetCGIArgs());
        system_->login = uids_[0];
        CreateTemplateDatabase(GetWorkSpace(wid_));
        Next();
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        abtest::AddressBookTest::TearDown();
    }
    void Next()
    {
        Reopen();
        GetCGIArgs().RemoveAll();
    }
    void Req(const std::string& name, const std::string& value)
    {
        // Adds an argument without replacing one of the same name, so a repeated name sends a
        // list, as "IIDs" does below.
        GetCGIArgs().AddNew(name.c_str())->value.SetFromText(value.c_str(), static_cast<int32_t>(value.size()));
    }
    void ReqWid() { Req("WID", std::to_string(wid_)); }
    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }
    HValue W() const
    {
        HValue v;
        v.SetInt(static_cast<int32_t>(wid_));
        return v;
    }
    static HValue I(int32_t n)
    {
        HValue v;
        v.SetInt(n);
        return v;
    }

    std::optional<HTemplateCommand> command_;
};

TEST_F(HTemplateCommandTest, SlotHandsOutTheCommandAndNamesMatchInAnyCase)
{
    HLRCommand top(*system_);
    EXPECT_NE(nullptr, dynamic_cast<HTemplateCommand*>(top.GetObject("template")));
    size_t count = 0;
    HTemplateCommand::GetMethodNames(count);
    // Pins the size of the method table; adding or removing a method means changing this number.
    EXPECT_EQ(38u, count);
    EXPECT_EQ(HValue::kEmpty, Call("NoSuchMethod", {W()}).GetType());

    ReqWid();
    Req("Name", "Top");
    const uint32_t ctid = Call("ADDCATEGORY").GetDWord();
    ASSERT_NE(0u, ctid);
    HTemplateFields f;
    f.name = "T";
    f.ctid = ctid;
    CreateTemplate(wid_, f);
    Next();

    // Too few arguments answer empty rather than a list or a default.
    EXPECT_EQ(HValue::kEmpty, Call("GetTemplates", {W()}).GetType());
    EXPECT_EQ(HValue::kEmpty, Call("GetCategory", {W()}).GetType());
    EXPECT_EQ(HValue::kEmpty, Call("GetCategoryOptions").GetType());
    // A category of 0 does not filter: the template is listed although it belongs to a category.
    HObject* all = Call("GetTemplates", {W(), I(0), I(0)}).GetObject();
    ASSERT_NE(nullptr, all);
    EXPECT_EQ(1u, GetCollectionMembers(all).size());
    EXPECT_NE(nullptr, Call("getcategory", {W(), I(static_cast<int32_t>(ctid)), I(0)}).GetObject());
    const std::string options = Call("GetCategoryOptions", {W(), I(static_cast<int32_t>(ctid))}).GetText().GetText();
    // Compares the whole text, so it also shows that the given category is the only option and is
    // marked as selected.
    EXPECT_EQ("<option value=\"" + std::to_string(ctid) + "\" selected>&nbsp;Top\n", options);
    try {
        // An unknown category throws instead of giving an empty list; FAIL catches the case where
        // the call simply returns.
        Call("GetTemplates", {W(), I(999999), I(0)});
        FAIL() << "no error";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::TemplateCategoryNotFound, e.GetCode());
    }
}

TEST_F(HTemplateCommandTest, DraftSubjectBoxAndIncludeExpansion)
{
    HTemplateFields f;
    f.name = "Greeting";
    f.data = "Hello %Name%";
    const uint32_t tid = CreateTemplate(wid_, f)->GetOID();
    Next();

    ReqWid();
    // The draft's id has to be kept here, since each later request names the draft by it in
    // "TDID".
    const uint32_t tdid = Call("InitDraft").GetDWord();
    Next();

    // Without "SetSubject" the template sets the subject; with any text it
    // does not.
    for (const char* box : {"", "on"}) {
        ReqWid();
        Req("TDID", std::to_string(tdid));
        Req("Name", "D");
        Req("Subject", "S");
        // A browser sends nothing for an unticked box, so the argument is left out rather than
        // sent empty.
        if (*box != '\0')
            Req("SetSubject", box);
        Req("Data", "Dear,\n%Include%" + std::to_string(tid) + "%");
        // Has to run before "SetDraft": it replaces the include mark in the request's "Data" with
        // the template's text, and "SetDraft" then stores that. The other way round the draft
        // would keep the mark. "%Name%" inside the included text stays as it is.
        Call("Include");
        Call("SetDraft");
        Next();
        HObject* draft = GetTemplateDraft(wid_, tdid);
        // The stored flag is the reverse of the box: 1 when the box was not sent, 0 when it was.
        EXPECT_EQ(*box == '\0' ? 1 : 0, draft->GetProperty("SetSubject").GetInt()) << box;
        EXPECT_EQ("Dear,\nHello %Name%", std::string(draft->GetProperty("Data").GetText().GetText()));
        Next();
    }

    // Without a "Data" argument "Include" adds none.
    ReqWid();
    Call("Include");
    EXPECT_EQ(nullptr, GetCGIArgs().Find("Data", nullptr));
    // No upload: no file entry.
    Req("TDID", std::to_string(tdid));
    EXPECT_EQ(HValue::kEmpty, Call("AddDraftFile").GetType());
}

TEST_F(HTemplateCommandTest, PersonalSettingsTakeTheColumnsInRequestOrder)
{
    ReqWid();
    // Before the first saving there is no settings object at all, rather than one with an empty
    // list.
    EXPECT_EQ(nullptr, Call("GetPersonalExport", {W()}).GetObject());
    try {
        Call("SetPersonalExport");
        FAIL() << "no error";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::ExportWithoutColumns, e.GetCode());
    }
    Next();
    ReqWid();
    // The other argument between the two columns shows that they are collected by name and keep
    // their order.
    Req("IIDs", "Name");
    Req("CTID", "0");
    Req("IIDs", "ID");
    Call("SetPersonalExport");
    // Reads the same request as the export call above, so both settings must hold the same two
    // columns.
    Call("SetPersonalImport");
    Next();
    for (const char* method : {"GetPersonalExport", "GetPersonalImport"}) {
        HObject* settings = Call(method, {W()}).GetObject();
        ASSERT_NE(nullptr, settings) << method;
        std::vector<HObject*> items = GetCollectionMembers(settings->GetObject("Items"));
        ASSERT_EQ(2u, items.size()) << method;
        EXPECT_EQ("Name", std::string(items[0]->GetProperty("IID").GetText().GetText()));
        EXPECT_EQ("ID", std::string(items[1]->GetProperty("IID").GetText().GetText()));
    }
    // The import takes an empty column list.
    Next();
    ReqWid();
    // Saving without columns, which the export refuses, replaces the two stored before with an
    // empty list.
    Call("SetPersonalImport");
    Next();
    EXPECT_TRUE(GetCollectionMembers(Call("GetPersonalImport", {W()}).GetObject()->GetObject("Items")).empty());
}

}  // namespace
