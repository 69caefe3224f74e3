// The template application as the pages show it: the three HTML views of
// the category tree with the user's closed branches, and CSV export and
// import of templates (export read back by Python's csv module, the export
// imported again).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "addressbook/HTemplateImport.h"
#include "app/TemplateCategoryViews.h"
#include "commands/TemplateCategoryHtml.h"
#include "app/TemplateCsv.h"
#include "app/TemplateDatabase.h"
#include "app/TemplateDrafts.h"
#include "core/ErrorCodes.h"
#include "core/HServer.h"
#include "markup/OutputSink.h"
#include "objdb/HTarget.h"
#include "tests/TestSupport.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

// The copy is made from a C string, so it would end at the first zero byte. Capture::Take() copies
// by length instead.
std::string Str(const HString& text) { return text.GetText(); }

// Collects the page output; line feeds inside CSV cells are written raw.
class Capture : public HSystemOutputHooks {
public:
    // Page output is global to the process: this object registers itself as its hooks and turns
    // buffering on. The buffer is cleared so that output left from earlier code doesn't show up in
    // the first Take(). Two of these objects must not be alive at once, since the second would
    // replace the first.
    Capture()
    {
        SetOutputSystem(this);
        SetOutputBuffering(1, 0);
        ClearOutputBuffer();
    }
    // The output code holds the address of this object, so it has to be taken back before the
    // object is gone.
    ~Capture() override
    {
        ClearOutputBuffer();
        SetOutputBuffering(0, 0);
        SetOutputSystem(nullptr);
    }
    bool WriteRawLineFeed() override
    {
        WriteOutput("\n");
        return true;
    }
    // Copies by length, so zero bytes would be kept, and then empties the buffer, so a second call
    // returns just what was written in between.
    std::string Take()
    {
        HString bytes;
        GetOutputBufferText(bytes);
        ClearOutputBuffer();
        return std::string(bytes.GetText(), size_t(bytes.GetLength()));
    }
};

// Lets an independent reader judge the export. Each row becomes one line, with the number of
// cells, a space and the cells joined by "|". A line feed inside a cell is shown as "/", so that
// "line one" and "line two" in one cell print as "line one/line two".
std::string PythonCsv(const std::string& bytes, const std::string& dir)
{
    const std::string path = dir + "/export.csv";
    lrtest::WriteFile(path, bytes);
    // The shell sees the script in double quotes and the path in single quotes, so the script
    // can't contain a double quote and the path can't contain a single one.
    const std::string command = "python3 -c \"import csv,sys\n"
                                "for row in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
                                "    print(len(row), '|'.join(c.replace(chr(10), '/') for c in row))\" '" +
                                path + "'";
    std::string out;
    // If the command can't be started the result stays empty, and the comparison in the test
    // fails.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        // fgets() returns at most 511 characters at a time. A longer line arrives in pieces, which
        // are appended in order.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

// Calls the view functions directly in the test process and compares the HTML they return. Changes
// are followed by Reopen(), so the views are built from what was stored. The CSV tests further
// down build on this fixture and its category tree.
class TemplateViewsTest : public abtest::AddressBookTest {
protected:
    TemplateViewsTest() : abtest::AddressBookTest("lr-templateviews") {}

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        // The links in the views begin with this name, and the expected texts contain
        // "/lr/lr.exe?page=". The server object is shared by the whole process, so TearDown() puts
        // the plain name back.
        GetServer().SetProgramName("/lr/lr.exe");
        // Closed branches, export columns and import columns are kept per user, so a user has to
        // be logged in.
        system_->login = uids_[0];
        CreateTemplateDatabase(GetWorkSpace(wid_));
        Reopen();
    }
    void TearDown() override
    {
        GetServer().SetProgramName("lr.exe");
        abtest::AddressBookTest::TearDown();
    }

    // A -> (A1 -> A1x, A2), B "<B&>"
    void SmallTree()
    {
        // The second argument is the parent's id, with 0 for the top level. Each parent must be
        // added before its children, whose calls need its id. The last name contains characters
        // that HTML has to escape.
        a_ = AddTemplateCategory(wid_, 0, "A");
        a1_ = AddTemplateCategory(wid_, a_, "A1");
        a1x_ = AddTemplateCategory(wid_, a1_, "A1x");
        a2_ = AddTemplateCategory(wid_, a_, "A2");
        b_ = AddTemplateCategory(wid_, 0, "<B&>");
        Reopen();
    }
    // Passing 0 means that nothing is selected or nothing is left out.
    std::string Options(uint32_t selected, uint32_t excluded)
    {
        HString out;
        GetCategoryOptionsHtml(wid_, selected, excluded, out);
        return Str(out);
    }
    // The text in extra is added to the links of the tree. It is given with a plain "&" and
    // appears in the HTML as "&amp;".
    std::string View(uint32_t selected, const char* extra = "")
    {
        HString out;
        GetCategoryViewHtml(*system_, "index", wid_, selected, extra, out);
        return Str(out);
    }
    std::string Id(uint32_t id) const { return std::to_string(id); }
    // "name:depth:children[:closed]" per row.
    static std::string Describe(const std::vector<TemplateCategoryRow>& rows)
    {
        // The closed A1 with its one child, for example, becomes "A1:2:1:closed ". Every row ends
        // with a space, including the last.
        std::string out;
        for (const TemplateCategoryRow& row : rows)
            out += Str(row.name) + ":" + std::to_string(row.depth) + ":" + std::to_string(row.childCount) +
                   (row.closed ? ":closed " : " ");
        return out;
    }

    uint32_t a_ = 0, a1_ = 0, a1x_ = 0, a2_ = 0, b_ = 0;
};

TEST_F(TemplateViewsTest, EmptyWorkspaceGivesEmptyViews)
{
    // A workspace without categories must give empty text in all three views, with no leftover
    // frame or heading.
    HString setting;
    GetCategorySettingHtml(*system_, wid_, setting);
    EXPECT_EQ("", Options(0, 0));
    EXPECT_EQ("", Str(setting));
    EXPECT_EQ("", View(0));
}

TEST_F(TemplateViewsTest, OptionListIndentsByDepthAndLeavesOutTheExcludedSubtree)
{
    SmallTree();
    // The indent is one "&nbsp;" per level: one for A at depth 1, three for A1x at depth 3. The
    // name "<B&>" must come out escaped.
    const std::string all = "<option value=\"" + Id(a_) + "\">&nbsp;A\n" + "<option value=\"" + Id(a1_) +
                            "\" selected>&nbsp;&nbsp;A1\n" + "<option value=\"" + Id(a1x_) +
                            "\">&nbsp;&nbsp;&nbsp;A1x\n" + "<option value=\"" + Id(a2_) + "\">&nbsp;&nbsp;A2\n" +
                            "<option value=\"" + Id(b_) + "\">&nbsp;&lt;B&amp;&gt;\n";
    EXPECT_EQ(all, Options(a1_, 0));
    // Leaving out A takes A1, A1x and A2 with it, although just A's id was given.
    EXPECT_EQ("<option value=\"" + Id(b_) + "\">&nbsp;&lt;B&amp;&gt;\n", Options(0, a_));
}

TEST_F(TemplateViewsTest, SettingRowsLinkOnlyParentsOfSeveralToReordering)
{
    SmallTree();
    HString out;
    GetCategorySettingHtml(*system_, wid_, out);
    const std::string html = Str(out);
    const std::string w = Id(wid_);
    // A has two children: a reorder link; A1 has one: greyed text.
    const std::string rowA =
        "<tr><td nowrap><img src=\"/krlr540/image/spacer.gif\" alt=\"\" width=\"20\" height=\"20\">"
        "<img src=\"/krlr540/image/category20.png\" alt=\"\" class=\"icontext-icon\">A</td><td nowrap>"
        "<a href=\"/lr/lr.exe?page=ManageTemplateCategoryModify&amp;wid=" + w + "&amp;ctid=" + Id(a_) + "\">"
        "<img src=\"/krlr540/image/write20.png\" alt=\"\" border=\"0\">変更する</a>\n"
        "<a href=\"/lr/lr.exe?page=ManageTemplateCategoryDelete&amp;wid=" + w + "&amp;ctid=" + Id(a_) + "\">"
        "<img src=\"/krlr540/image/delete20.png\" alt=\"\" border=\"0\">削除する</a>\n"
        "<a href=\"/lr/lr.exe?page=ManageTemplateCategoryOrder&amp;wid=" + w + "&amp;pid=" + Id(a_) + "\">"
        "<img src=\"/krlr540/image/order20.png\" alt=\"\" border=\"0\">順番変更</a>\n"
        "</td></tr>\n";
    // Position 0 means that A's row is the very first output, with nothing in front of it.
    EXPECT_EQ(0u, html.find(rowA)) << html;
    const size_t a1 = html.find(">A1</td>");
    ASSERT_NE(std::string::npos, a1);
    // The spacer is 20 pixels wide per level, so A1 at depth 2 gets 40.
    EXPECT_NE(std::string::npos, html.find("width=\"40\" height=\"20\"><img src=\"/krlr540/image/category20.png\" alt=\"\""));
    // The search starts at A1's label, so nothing printed before it can satisfy the check.
    EXPECT_NE(std::string::npos,
              html.find("<img src=\"/krlr540/image/order20.png\" alt=\"\" border=\"0\"><font color=\"#666666\">順番変更</font>\n",
                        a1));
    // Each row contains four line feeds, one after each of its three actions and one at its end.
    // Five categories give 20 line feeds, and 20 / 4 = 5 rows.
    EXPECT_EQ(5, std::count(html.begin(), html.end(), '\n') / 4);
}

TEST_F(TemplateViewsTest, FolderTreeHidesClosedBranchesAndLinksThemOpen)
{
    SmallTree();
    const std::string w = Id(wid_);
    std::string html = View(a2_, "&x=1");
    // Every category shows while nothing is closed; the selected one is a
    // plain label.
    EXPECT_NE(std::string::npos, html.find(">A1x</a>"));
    // A2 is at depth 2, hence the width of 40. It has no children, so it gets the node image in
    // place of a plus or minus, and as the selected category its label is not a link.
    EXPECT_NE(std::string::npos,
              html.find("<div class=\"category-item selected\"><img src=\"/krlr540/image/spacer.gif\" alt=\"\" width=\"40\" "
                        "height=\"20\"><img src=\"/krlr540/image/node13.png\" alt=\"\"><img src=\"/krlr540/image/category20.png\" alt=\"\" "
                        "class=\"icontext-icon\">A2</div></td></tr>\n"))
        << html;
    // An open branch with children gets a minus image whose link closes it through CloseFID. The
    // extra text follows at the end of that link.
    EXPECT_NE(std::string::npos,
              html.find("<a href=\"/lr/lr.exe?page=index&amp;wid=" + w + "&amp;ctid=" + Id(a_) + "&amp;CloseFID=" +
                        Id(a_) + "&amp;x=1\"><img src=\"/krlr540/image/minus13.png\" alt=\"閉じる\" border=\"0\"></a>"))
        << html;

    // Closing the same branch twice must store its id once. The three calls therefore leave two
    // ids, A1's and B's.
    CloseCategoryFolder(wid_, a1_);
    CloseCategoryFolder(wid_, a1_);
    CloseCategoryFolder(wid_, b_);  // no children: an id left over
    Reopen();
    HObject* fids = GetPersonalTemplate(wid_)->GetObject("FIDs");
    ASSERT_NE(nullptr, fids);
    EXPECT_EQ(2, ToVector(fids)->GetCount());
    html = View(0);
    EXPECT_EQ(std::string::npos, html.find("A1x"));
    // Closed with children: plus image, and the label opens it too.
    EXPECT_NE(std::string::npos,
              html.find("<a href=\"/lr/lr.exe?page=index&amp;wid=" + w + "&amp;ctid=" + Id(a1_) + "&amp;OpenFID=" +
                        Id(a1_) + "\"><img src=\"/krlr540/image/plus13.png\" alt=\"開く\" border=\"0\"></a><a href=\"/lr/lr.exe?page="
                        "index&amp;wid=" + w + "&amp;ctid=" + Id(a1_) + "&amp;OpenFID=" + Id(a1_) + "\">"))
        << html;
    // Closed without children: a node and a plain label link.
    EXPECT_NE(std::string::npos,
              html.find("<img src=\"/krlr540/image/node13.png\" alt=\"\"><a href=\"/lr/lr.exe?page=index&amp;wid=" + w +
                        "&amp;ctid=" + Id(b_) + "\">"))
        << html;

    // This takes A1's id off the list. A2 was never on it, so one id remains, the one of B.
    OpenCategoryFolder(wid_, a1_);
    OpenCategoryFolder(wid_, a2_);  // not closed: nothing changes
    Reopen();
    EXPECT_EQ(1, ToVector(GetPersonalTemplate(wid_)->GetObject("FIDs"))->GetCount());
    // With A1 open again its child is back in the tree, while B's leftover id hides nothing.
    EXPECT_NE(std::string::npos, View(0).find("A1x"));
}

TEST_F(TemplateViewsTest, CycleLeftByOldDataIsWalkedOnce)
{
    SmallTree();
    // A1x lists A below itself, as old data may.
    HObject* a = GetTemplateCategory(wid_, a_, true);
    HObject* a1x = GetTemplateCategory(wid_, a1x_, true);
    // This closes a ring: A contains A1, A1 contains A1x, and A1x now contains A. A walk that
    // didn't remember where it had been would not end.
    ToCollection(GetRelationObject(a1x, "Categories", 2, "Parent", "Relation"))->AddObject(a);
    const std::string options = Options(0, 0);
    // Each option ends with one line feed, so five of them mean that each category was listed
    // once. The same holds for the rows of the tree view below.
    EXPECT_EQ(5, std::count(options.begin(), options.end(), '\n')) << options;
    const std::string view = View(0);
    EXPECT_EQ(5, std::count(view.begin(), view.end(), '\n')) << view;
}

TEST_F(TemplateViewsTest, RowsOfTheThreeWalks)
{
    SmallTree();
    // Rows come in tree order, each parent directly before its children. The numbers are the
    // depth, starting at 1, and the count of direct children.
    EXPECT_EQ("A:1:2 A1:2:1 A1x:3:0 A2:2:0 <B&>:1:0 ", Describe(ListCategorySettingRows(wid_)));
    // Without A1 and its child, A still reports two children. The count is that of the category
    // itself, not of the rows listed.
    EXPECT_EQ("A:1:2 A2:2:0 <B&>:1:0 ", Describe(ListCategoryOptionRows(wid_, a1_)));
    CloseCategoryFolder(wid_, a1_);
    Reopen();
    // The closed A1 stays in the list and still reports its one child, whose own row is gone.
    EXPECT_EQ("A:1:2 A1:2:1:closed A2:2:0 <B&>:1:0 ", Describe(ListCategoryViewRows(wid_)));
    // Without a login nobody has closed branches.
    system_->login = 0;
    EXPECT_EQ("A:1:2 A1:2:1 A1x:3:0 A2:2:0 <B&>:1:0 ", Describe(ListCategoryViewRows(wid_)));
}

// ---- export and import -------------------------------------------------------------------------

class TemplateCsvTest : public TemplateViewsTest {
protected:
    // The import reads its data from a fixed place that depends on the logged-in user. The name
    // "x.csv" that the tests put in the import settings is not part of this path.
    std::string ImportFile() const
    {
        return dir_ + "/lr/file/personal/" + std::to_string(system_->login) + "/template";
    }
    // A ctid of 0 names no category, and a null html makes a template with plain text alone.
    uint32_t Add(const char* name, bool setSubject, const char* subject, uint32_t ctid, const char* data,
                 const char* html = nullptr)
    {
        HTemplateFields f;
        f.name = name;
        f.setSubject = setSubject;
        f.subject = subject;
        f.ctid = ctid;
        f.data = data;
        f.html = html;
        return CreateTemplate(wid_, f)->GetOID();
    }
    // The capture has to exist before the export starts writing. Its destructor restores the
    // output settings on return, and also when the export throws.
    std::string Export()
    {
        Capture capture;
        ExportTemplates(wid_);
        return capture.Take();
    }
    static std::vector<HString> Items(std::initializer_list<const char*> names)
    {
        std::vector<HString> out;
        for (const char* n : names)
            out.emplace_back(n);
        return out;
    }
};

TEST_F(TemplateCsvTest, ExportWithoutColumnsIsRefused)
{
    try {
        // An empty column list must throw. If it doesn't, the next line reports the failure and
        // leaves the test.
        SetPersonalExportSettings(wid_, 0, false, false, {});
        FAIL() << "no error";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::ExportWithoutColumns, e.GetCode());
    }
}

TEST_F(TemplateCsvTest, ExportIsReadByPythonAndImportsBack)
{
    SmallTree();
    // The body has a line feed and double quotes, the two things that CSV has to quote correctly.
    // The subject is set but empty, and the export must tell this apart from the next template,
    // which has no subject set.
    const uint32_t t1 = Add("Empty subject", true, "", a_, "line one\nline \"two\"");
    const uint32_t t2 = Add("No subject", false, "", 0, "plain");
    const uint32_t t3 = Add("Rich", true, "Hi", a1_, "x", "<p>x</p>");
    SetPersonalExportSettings(wid_, 0, false, false, Items({"ID", "Name", "Subject"}));
    Reopen();

    const std::string csv = Export();
    // A subject set to nothing is written as "%Empty%" and one that isn't set as an empty cell, so
    // an import can tell the two apart.
    EXPECT_EQ("3 " + Id(t1) + "|Empty subject|%Empty%\n3 " + Id(t2) + "|No subject|\n3 " + Id(t3) + "|Rich|Hi\n",
              PythonCsv(csv, dir_))
        << csv;
    // Checks that every line begins with a quoted cell. The chosen columns contain no line feeds,
    // so each line is a row. The loop ends because the export ends with a line feed, which moves
    // start to the size of the text.
    size_t start = 0;
    while (start < csv.size()) {
        EXPECT_EQ('"', csv[start]) << csv;
        start = csv.find('\n', start) + 1;
    }

    // Every column, for a category with its sub-categories: A's own
    // template, then A1's.
    SetPersonalExportSettings(wid_, a_, true, false,
                              Items({"Category", "Name", "Subject", "RichText", "Data", "To", "Other"}));
    Reopen();
    const std::string full = Export();
    // "No subject" has no category and is missing here. For "Rich" the RichText cell is 1 and the
    // Data cell holds the HTML instead of the plain text. The two last columns are empty but still
    // count, which makes seven cells.
    EXPECT_EQ("7 A|Empty subject|%Empty%|0|line one/line \"two\"||\n7 A1|Rich|Hi|1|<p>x</p>||\n",
              PythonCsv(full, dir_))
        << full;

    // Importing the full export into an empty workspace gives the
    // templates back, each in its category by name.
    while (DeleteAllTemplates(wid_)) {
    }
    Reopen();
    // ImportFile() names the file itself, so its parent directory is what has to be created before
    // writing.
    std::filesystem::create_directories(std::filesystem::path(ImportFile()).parent_path());
    lrtest::WriteFile(ImportFile(), full);
    // Cells are matched to columns by position, so the list must have the same order as the one
    // used for the export.
    SetPersonalImportSettings(wid_, "x.csv", 0, false,
                              Items({"Category", "Name", "Subject", "RichText", "Data", "To", "Other"}));
    Reopen();
    HTemplateImport manager(*system_);
    manager.workspaceId = static_cast<int32_t>(wid_);
    EXPECT_EQ(0, manager.Import());
    Reopen();
    std::vector<HObject*> back = GetCollectionMembers(GetTemplateList(wid_, false));
    ASSERT_EQ(2u, back.size());
    EXPECT_EQ("Empty subject", Str(back[0]->GetProperty("Name").GetText()));
    // "%Empty%" has turned back into a subject that is set and empty, instead of being stored as
    // text.
    EXPECT_EQ(1, back[0]->GetProperty("SetSubject").GetInt());
    EXPECT_EQ("", Str(back[0]->GetProperty("Subject").GetText()));
    EXPECT_EQ("line one\nline \"two\"", Str(back[0]->GetProperty("Data").GetText()));
    // Deleting the templates left the categories in place, so finding the category by its name
    // leads back to the same id.
    EXPECT_EQ(a_, ToTarget(back[0])->GetRelatedObject("Category")->GetOID());
    EXPECT_EQ("Rich", Str(back[1]->GetProperty("Name").GetText()));
    // RichText was 1 for this row, so its Data cell went into the HTML body.
    EXPECT_EQ("<p>x</p>", Str(back[1]->GetProperty("HtmlData").GetText()));
    EXPECT_EQ(a1_, ToTarget(back[1])->GetRelatedObject("Category")->GetOID());
}

TEST_F(TemplateCsvTest, ImportRowsUpdateByIdAndReportTheirFailures)
{
    SmallTree();
    const uint32_t t1 = Add("Old", true, "Subj", a_, "body");
    // These columns give the cells in the rows below their meaning: first the id, then the name,
    // then the category.
    SetPersonalImportSettings(wid_, "x.csv", 0, false, Items({"ID", "Name", "Category"}));
    Reopen();
    HTemplateCategoryTable table;
    // The category names are collected once, and the table is handed to each row, which looks up
    // its category by name in it.
    CollectTemplateCategoryNames(wid_, table);
    // Update: absent fields are kept; an unknown category name keeps the
    // template's own.
    EXPECT_EQ(0, ImportTemplateRow(wid_, 0, {HString(Id(t1).c_str()), HString("  New  "), HString("Nowhere")}, table));
    // A blank name fails the row with its code and adds nothing; a short
    // row reads empty cells.
    EXPECT_EQ(RequestError::BlankText, ImportTemplateRow(wid_, 0, {HString("0"), HString(" ")}, table));
    // This row has no second cell, so the name reads as empty and fails with the same code as the
    // blank one.
    EXPECT_EQ(RequestError::BlankText, ImportTemplateRow(wid_, 0, {HString("0")}, table));
    // A category id that names none.
    EXPECT_EQ(LrError::TemplateCategoryNotFound, ImportTemplateRow(wid_, 999999, {HString(""), HString("X")}, table));
    Reopen();
    std::vector<HObject*> all = GetCollectionMembers(GetTemplateList(wid_, false));
    // The update changed the template in place and the three refused rows added nothing, so there
    // is still one.
    ASSERT_EQ(1u, all.size());
    // The spaces around "  New  " are trimmed. Subject and Data were not among the columns, so
    // their old values stay.
    EXPECT_EQ("New", Str(all[0]->GetProperty("Name").GetText()));
    EXPECT_EQ("Subj", Str(all[0]->GetProperty("Subject").GetText()));
    EXPECT_EQ("body", Str(all[0]->GetProperty("Data").GetText()));
    EXPECT_EQ(a_, ToTarget(all[0])->GetRelatedObject("Category")->GetOID());

    // An HTML body from the file is stored only as the sanitizer cleaned it.
    SetPersonalImportSettings(wid_, "x.csv", 0, false, Items({"Name", "RichText", "Data"}));
    // The new column list changes how the cells are read: name, RichText flag, body. Without an id
    // column the row adds a second template.
    EXPECT_EQ(0, ImportTemplateRow(wid_, 0, {HString("Web"), HString("1"), HString("<p>hi</p><script>x()</script>")},
                                   table));
    Reopen();
    all = GetCollectionMembers(GetTemplateList(wid_, false));
    ASSERT_EQ(2u, all.size());
    const std::string html = Str(all[1]->GetProperty("HtmlData").GetText());
    EXPECT_NE(std::string::npos, html.find("hi")) << html;
    EXPECT_EQ(std::string::npos, html.find("script")) << html;
}

TEST_F(TemplateCsvTest, ImportRunWithFailedRowsEndsWith22907AndListsThem)
{
    std::filesystem::create_directories(std::filesystem::path(ImportFile()).parent_path());
    // The first subject uses capitals, "%EMPTY%", and must count the same as the spelling the
    // export writes. The second row has a blank name and must fail. The third has an empty
    // subject, which means none is set.
    lrtest::WriteFile(ImportFile(), "\"One\",\"%EMPTY%\"\n\" \",\"x\"\n\"Two\",\"\"\n");
    SetPersonalImportSettings(wid_, "x.csv", 0, false, Items({"Name", "Subject"}));
    Reopen();
    // Declared outside the try block, because its counters are read after the exception.
    HTemplateImport manager(*system_);
    manager.workspaceId = static_cast<int32_t>(wid_);
    try {
        manager.Import();
        FAIL() << "no error";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::TemplateCsvRowsRefused, e.GetCode());
    }
    // One bad row doesn't stop the run. The row after it is still imported, and the error comes at
    // the end. Of three rows, one is counted as an error and two as read.
    EXPECT_EQ(1, manager.errorCount);
    EXPECT_EQ(2, manager.readCount);
    Reopen();
    std::vector<HObject*> all = GetCollectionMembers(GetTemplateList(wid_, false));
    ASSERT_EQ(2u, all.size());
    // The first template has an empty subject that is set, the second has none set, as their cells
    // said.
    EXPECT_EQ(1, all[0]->GetProperty("SetSubject").GetInt());
    EXPECT_EQ(0, all[1]->GetProperty("SetSubject").GetInt());
}

}  // namespace
