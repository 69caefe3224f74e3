// Form definitions, saved queries, the encoding of page conditions and the
// access rights of form applications.

#include "forms/FormAccess.h"
#include "forms/FormDefinition.h"
#include "core/ErrorCodes.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "script/HScriptHost.h"
#include "tests/forms/FormTestSupport.h"

namespace formtest {
namespace {

using FormDefinitionTest = FormTest;

// Runs the call and reduces its outcome to a number, so that a refusal can be compared in one
// line: the code of the HToolsException it threw, or 0 when it returned normally. EXPECT_EQ(0,
// CodeOf(...)) therefore means "accepted". Exceptions of other types aren't caught and fail the
// test.
int CodeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST_F(FormDefinitionTest, ItemsAreCheckedAndRewrittenByType)
{
    // The default of a number item has to parse as a number: "1.5" passes and "abc" doesn't. A
    // label of blanks and tabs counts as blank, and so does an option list made of line breaks
    // alone.
    EXPECT_EQ(0, CodeOf([&] { AddNumberItem(n_, "Ratio", false, "", "1.5"); }));
    EXPECT_EQ(LrError::NotANumber, CodeOf([&] { AddNumberItem(n_, "Bad", false, "", "abc"); }));
    EXPECT_EQ(RequestError::BlankText, CodeOf([&] { AddTextItem(n_, " \t", false, "", "", 1, 1); }));
    EXPECT_EQ(RequestError::BlankText, CodeOf([&] { AddSelectItem(n_, "Empty", false, "", "\n\n", false, 0); }));
    EXPECT_EQ(LrError::FormItemNotFound, CodeOf([&] { ModifyTextItem(n_, 999999, "x", false, "", "", 1, 1); }));

    // The option text is split at line breaks, so "A\nB" gives two options.
    const uint32_t id = AddSelectItem(n_, "Kind", true, "help", "A\nB", true, 0);
    HObject* item = GetFormItem(n_, id, false);
    EXPECT_EQ(1, item->GetProperty("Necessary").GetInt());
    EXPECT_TRUE(item->GetProperty("Line").IsEmpty());
    // Modifying as text turns the select item into a text item under the same id. The two options
    // from its earlier type stay stored, while a false Necessary removes the property instead of
    // storing 0.
    ModifyTextItem(n_, id, "Kind", false, "", "d", 40, 2);
    EXPECT_STREQ("Text", item->GetProperty("Type").GetText().GetText());
    EXPECT_EQ(2, ToVector(item->GetObject("Options"))->GetCount());
    EXPECT_EQ(40, item->GetProperty("Cols").GetInt());
    EXPECT_TRUE(item->GetProperty("Necessary").IsEmpty());

    // A stored document gets a value for the item before the definition is deleted. Afterwards the
    // definition is gone, but the document must still have an object named "Item-" plus the id.
    // Only its presence is checked, not the text "kept".
    const uint32_t rid = Document(2024, 3, 1);
    HObject* values = CreateStoredObject("Items", GetFormDocument(n_, rid, 0, true));
    ToVector(values)->Add(HValue().SetCString("kept"));
    ToMap(GetChildObject(GetFormDocument(n_, rid, 0, true), "Items", kInterfaceMap, "DWordMap"))
        ->Insert(FormIntKey(id), values);
    DeleteFormItem(n_, id);
    EXPECT_EQ(nullptr, ToCollection(GetFormItems(n_, false))->GetObjectByOID(id));
    EXPECT_NE(nullptr, GetFormDocument(n_, rid, 0, false)->GetObject(("Item-" + std::to_string(id)).c_str()));
}

TEST_F(FormDefinitionTest, FixedFieldsAndView)
{
    // Kind 2 accepts an empty option text while the last argument is false and refuses it as blank
    // when it is true.
    SetSubjectDefinition(n_, 2, "", false);
    HObject* subject = GetFormDefinition(n_, "Subject", false);
    EXPECT_TRUE(subject->GetProperty("Necessary").IsEmpty());
    EXPECT_EQ(RequestError::BlankText, CodeOf([&] { SetSubjectDefinition(n_, 2, "", true); }));
    SetSubjectDefinition(n_, 1, "Call\nMail", true);
    EXPECT_EQ(2, ToVector(subject->GetObject("Options"))->GetCount());
    // Kind 0 keeps no options: the "Call" passed here is dropped and the two stored before are
    // emptied out.
    SetSubjectDefinition(n_, 0, "Call", true);
    EXPECT_EQ(0, ToVector(subject->GetObject("Options"))->GetCount());
    SetFileDefinition(n_, 10);
    EXPECT_EQ(10, GetFormDefinition(n_, "File", false)->GetProperty("Size").GetInt());

    const uint32_t text = AddTextItem(n_, "Note", false, "", "", 60, 4);
    // The view is described by request arguments: a fixed field is named by its own name and an
    // item by its bare id, while "Length" plus the id carries the column length and "Color" plus
    // the field name the colour.
    Arg("Rows", "25");
    Arg("Code", "1");
    Arg("ColorCode", "red");
    Arg(std::to_string(text).c_str(), "1");
    Arg(("Length" + std::to_string(text)).c_str(), "30");
    SetFormView(n_, arguments_);
    EXPECT_EQ(25, OpenFormFile(n_, false)->GetProperty("Rows").GetInt());
    // Creator and Comment were not among the arguments, so they become hidden. Code and the text
    // item were sent with "1" and have no Hidden property at all.
    EXPECT_EQ(1, GetFormDefinition(n_, "Creator", false)->GetProperty("Hidden").GetInt());
    EXPECT_TRUE(GetFormDefinition(n_, "Code", false)->GetProperty("Hidden").IsEmpty());
    EXPECT_STREQ("red", GetFormDefinition(n_, "Code", false)->GetProperty("Color").GetText().GetText());
    HObject* item = GetFormItem(n_, text, false);
    EXPECT_TRUE(item->GetProperty("Hidden").IsEmpty());
    EXPECT_EQ(30, item->GetProperty("Length").GetInt());
    EXPECT_EQ(1, GetFormDefinition(n_, "Comment", false)->GetProperty("Hidden").GetInt());
}

TEST_F(FormDefinitionTest, PageConditionsAreEncodedByField)
{
    const uint32_t kind = AddSelectItem(n_, "Kind", false, "", "A\nB", false, 0);
    const uint32_t staff = AddUserItem(n_, "Staff", false, "", false, false);
    const uint32_t minutes = AddNumberItem(n_, "Minutes", false, "", "");
    // One condition as the page sends it. Fixed fields are named by a word, items by their id in
    // decimal.
    struct Row {
        std::string iid;
        const char* text;
        const char* value;
    };
    const std::vector<Row> rows = {{"Creator", "-2", "Ann"},
                                   {std::to_string(kind), "", "A"},
                                   {std::to_string(staff), "5", ""},
                                   {"Subject", "", ""},
                                   {"Code", "12", ""},
                                   {std::to_string(minutes), "30", ""}};
    // Row i is spread over four arguments that share its number, for example IID2, Expr2, Text2
    // and Value2 for the staff item.
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string suffix = std::to_string(i);
        Arg(("IID" + suffix).c_str(), rows[i].iid.c_str());
        Arg(("Expr" + suffix).c_str(), "1");
        Arg(("Text" + suffix).c_str(), rows[i].text);
        Arg(("Value" + suffix).c_str(), rows[i].value);
    }
    // The row count is passed separately from the arguments. The 1 and the 0 before it end up in
    // OR and ConditionType.
    const uint32_t query = AddFormQuery(n_, "Mine", 1, 0, int32_t(rows.size()), arguments_);
    HObject* saved = GetFormQuery(n_, query, false);
    EXPECT_EQ(0, saved->GetProperty("ConditionType").GetInt());
    EXPECT_EQ(1, saved->GetProperty("OR").GetInt());
    std::vector<HObject*> conditions = GetCollectionMembers(saved->GetObject("Conditions"));
    ASSERT_EQ(rows.size(), conditions.size());
    // Conditions keep the order of the rows, so the indexes below match. How Text is stored
    // depends on the field: "-2" for Creator becomes the integer -2, with the name beside it as
    // text and a User mark.
    EXPECT_EQ(-2, conditions[0]->GetProperty("Text").GetInt());
    EXPECT_STREQ("Ann", conditions[0]->GetProperty("Value").GetText().GetText());
    EXPECT_EQ(1, conditions[0]->GetProperty("User").GetInt());
    EXPECT_STREQ("A", conditions[1]->GetProperty("Value").GetText().GetText());
    // A select item compares by its option text, so only Value is filled and Text stays empty. The
    // user item in the next row is the reverse: its number 5 goes into Text.
    EXPECT_TRUE(conditions[1]->GetProperty("Text").IsEmpty());
    EXPECT_EQ(1, conditions[1]->GetProperty("Select").GetInt());
    EXPECT_EQ(5, conditions[2]->GetProperty("Text").GetInt());
    EXPECT_EQ(1, conditions[2]->GetProperty("Select").GetInt());
    // A blank Text doesn't drop the row. It is kept with an empty value, which is why six rows
    // give six conditions.
    EXPECT_EQ(HValue::kEmpty, conditions[3]->GetProperty("Text").GetType());
    EXPECT_EQ(12, conditions[4]->GetProperty("Text").GetInt());
    EXPECT_EQ(30, conditions[5]->GetProperty("Text").GetInt());

    // Arg adds to what is already there, so the old rows must go before row 0 is described anew.
    arguments_.RemoveAll();
    Arg("IID0", "Code");
    Arg("Text0", "x1");
    // Code is compared as a number, so "x1" is refused when the query is saved.
    EXPECT_EQ(LrError::ConditionNotANumber, CodeOf([&] { ModifyFormQuery(n_, query, "Mine", 0, 0, 1, arguments_); }));
    arguments_.RemoveAll();
    Arg("IID0", "999999");
    Arg("Text0", "x");
    EXPECT_EQ(LrError::FormItemNotFound, CodeOf([&] { AddFormReportQuery(n_, "Total", 0, 0, 1, arguments_); }));
    EXPECT_EQ(RequestError::BlankText, CodeOf([&] { AddFormQuery(n_, "", 0, 0, 0, arguments_); }));
    // The count alone is refused here: 1001 rows are announced although the arguments describe
    // only row 0.
    EXPECT_EQ(RequestError::TooManyConditions, CodeOf([&] { AddFormQuery(n_, "Many", 0, 0, 1001, arguments_); }));
    // A keyword search keeps no conditions.
    SetSearchQuery(n_, saved, 1, "word", 0, 0, 5, arguments_);
    // The arguments still hold a row for the unknown item 999999 and a count of 5 is passed, yet
    // nothing is thrown, and the six conditions saved earlier are gone.
    EXPECT_STREQ("word", saved->GetProperty("Keyword").GetText().GetText());
    EXPECT_EQ(0, ToCollection(saved->GetObject("Conditions"))->GetCount());
    DeleteFormQuery(n_, query);
    EXPECT_EQ(LrError::FormQueryNotFound, CodeOf([&] { GetFormQuery(n_, query, false); }));
}

TEST_F(FormDefinitionTest, DatesComeFromThePagesDateControls)
{
    // The page's date controls reach the templates' names.
    HProperties& page = GetScriptHost().GetRequestArguments();
    // Dates are read from the script host's request arguments, not from arguments_, which holds
    // only the other parts of the row.
    page.AddNew("Value0")->value.SetCString("2024/3/1");
    const uint32_t due = AddDateItem(n_, "Due", false, "", false, false);
    // 30 February doesn't exist. The value does no harm while the query is saved and is refused
    // only when the draft is set.
    page.AddNew(("Item" + std::to_string(due)).c_str())->value.SetCString("2024/2/30");
    Arg("IID0", "DateTime");
    Arg("Expr0", "5");
    Arg("Text0", "0");
    HObject* query = GetFormQuery(n_, AddFormQuery(n_, "Since", 0, 0, 1, arguments_), false);
    HObject* row = GetCollectionMembers(query->GetObject("Conditions"))[0];
    EXPECT_EQ(1, row->GetProperty("Date").GetInt());
    EXPECT_EQ(0, row->GetProperty("Value").GetDate().date.Compare(HDate(2024, 3, 1)));

    const uint32_t id = Draft(2024, 3, 1);
    // The start date is valid, so BadDate can only come from the item's own date.
    EXPECT_EQ(RequestError::BadDate, CodeOf([&] {
        SetFormDraft(n_, id, HDate(2024, 3, 1), HDate(), HTime(), HTime(), "", "", arguments_, {});
    }));
    // AddNew would leave the bad date beside the new one, so the old entry is removed first. 2024
    // is a leap year, which makes 29 February valid.
    page.RemoveAll();
    page.AddNew(("Item" + std::to_string(due)).c_str())->value.SetCString("2024/2/29");
    SetFormDraft(n_, id, HDate(2024, 3, 1), HDate(), HTime(), HTime(), "", "", arguments_, {});
    HVector* values = ToVector(ToMap(GetFormDraft(n_, id)->GetObject("Items"))->Find(FormIntKey(due)));
    ASSERT_NE(nullptr, values);
    EXPECT_EQ(0, values->GetAt(0).GetDate().date.Compare(HDate(2024, 2, 29)));
    // These arguments belong to the script host, so they are emptied before the test ends.
    page.RemoveAll();
}

TEST_F(FormDefinitionTest, AccessRightsCombineWorkspaceApplicationAndCreator)
{
    const uint32_t ann = uids_[0];
    const uint32_t bob = uids_[1];
    const uint32_t cat = uids_[2];
    // With the flag set, only the listed users get in: ann and bob do, cat doesn't.
    SetFormAccess(n_, true, {ann, bob}, {});
    EXPECT_FALSE(IsFormAccessDisabled(n_, ann));
    EXPECT_TRUE(IsFormAccessDisabled(n_, cat));
    // The right to create can be given only to users who have access to the application, which cat
    // lacks.
    EXPECT_EQ(LrError::UserNotInApplication, CodeOf([&] { SetFormCreateAccess(n_, true, {cat}, {}); }));
    SetFormModifyAccess(n_, true, {bob}, {});
    SetFormApplicationDisabled(n_, true);
    // Disabling the application overrides the user list, so ann is shut out too. An unknown
    // application reads as disabled, while changing its access throws.
    EXPECT_TRUE(IsFormAccessDisabled(n_, ann));
    EXPECT_TRUE(IsFormAccessDisabled(999999, ann));
    SetFormApplicationDisabled(n_, false);
    EXPECT_EQ(LrError::FormAppNotFound, CodeOf([&] { SetFormAccess(999999, false, {}, {}); }));

    const uint32_t rid = Document(2024, 3, 1);
    Reopen();
    // No view: the computed rights are missing, so only the creator may
    // change the document, and not inside an archive storage.
    EXPECT_FALSE(IsFormModifyAllowed(n_));
    EXPECT_TRUE(IsFormDocumentModifyAllowed(n_, rid, 0, false));
    EXPECT_TRUE(IsFormDocumentDeleteAllowed(n_, rid, 1, false));
    // A storage other than 0 stands for an archive, where even the creator's right ends. It is set
    // back before the next checks.
    system_->storage = 3;
    EXPECT_FALSE(IsFormDocumentModifyAllowed(n_, rid, 0, false));
    system_->storage = 0;
    system_->login = bob;
    // Bob was given the modify right above, but without a view that right isn't computed, and he
    // didn't create the document.
    EXPECT_FALSE(IsFormDocumentModifyAllowed(n_, rid, 0, false));
    // With 0 as the last number but one, a missing document just gives false. With 1, the same id
    // throws.
    EXPECT_FALSE(IsFormDocumentModifyAllowed(n_, 999999, 0, false));
    EXPECT_EQ(LrError::FormDocumentNotFound, CodeOf([&] { IsFormDocumentModifyAllowed(n_, 999999, 1, false); }));
    EXPECT_EQ(LrError::FormModifyNotAllowed, CodeOf([&] { AssertFormDocumentModify(n_, rid, 0); }));
    EXPECT_EQ(LrError::FormCreateNotAllowed, CodeOf([&] { AssertFormCreate(n_); }));

    HTmpObject view;
    HTmpObject visible;
    // With a view set, rights are read from the application's properties. Once IsAccessModify is
    // 1, bob may change a document he didn't create.
    system_->workspaceView = GetWorkSpace(wid_);
    EXPECT_FALSE(IsFormCreateAllowed(n_));
    GetFormApplication(n_)->SetPropertyInt("IsAccessModify", 1);
    EXPECT_TRUE(IsFormModifyAllowed(n_));
    EXPECT_TRUE(IsFormDocumentModifyAllowed(n_, rid, 0, false));
    system_->workspaceView = nullptr;
}

}  // namespace
}  // namespace formtest
