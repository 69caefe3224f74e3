// A user's mail export settings and the export they run: the columns kept,
// and the CSV of the mails the settings (or a kept search) select, read
// back with Python's csv module.
#include "core/ErrorCodes.h"
#include "maillogic/MailExportSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "mailstore/MailApplication.h"
#include "objdb/HIterator.h"
#include "search/MailSearchLists.h"
#include "search/SearchFactory.h"
#include "tests/search/SearchTestSupport.h"

namespace {

// Settings stores what to export, Export runs it and returns the CSV as Python read it: for each
// row the number of fields, a space, then the fields joined by bars. A row "3 ||one" thus has two
// empty fields and a subject.
class MailExportSettingsTest : public searchtest::MailSearchTest {
protected:
    MailExportSettingsTest() : searchtest::MailSearchTest("lr-mailexport") {}

    void SetUp() override
    {
        // Days and times depend on the local zone, so it is fixed before the base class and the
        // mails use any date.
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        // The factory is global to the process and the export needs it for its search; TearDown
        // takes it away again.
        SetLRSearchFactory(MakeLRSearch);
        searchtest::MailSearchTest::SetUp();
        system_->uid = AddUser("Ann");
        CommitAndReopen();
        FreezeCurrentTimeStamp(Day(2026, 12, 18, 12));
    }
    void TearDown() override
    {
        searchtest::MailSearchTest::TearDown();
        SetLRSearchFactory(nullptr);
    }
    // Settings over fid of every date, with the given columns and one
    // "Subject contains" condition used only with search.
    HObject* Settings(int32_t fid, std::vector<HValue> columns, bool search = false)
    {
        // Emptied first, because a test calls this several times and old conditions would pile up.
        arguments_.RemoveAll();
        arguments_.AddNew("IID0")->value = HValue("Subject");
        arguments_.AddNew("Expr0")->value.SetInt(1);
        arguments_.AddNew("Text0")->value = HValue("two");
        return SetPersonalExport(aid_, "", 5, HDate(), HDate(), fid, 0, search, 0, 0, 1, false, columns, &arguments_);
    }
    // With an empty value the user's own settings select the mails; a time stamp names a kept
    // search to use instead.
    std::string Export(const HValue& ts = HValue())
    {
        searchtest::OutputCapture capture;
        ExportMails(aid_, ts);
        return searchtest::ReadWithPythonCsv(capture.Take(), dir_);
    }
};

TEST_F(MailExportSettingsTest, SentMailsWithSubjectAndStatus)
{
    // The comma here and the quotes in the next subject need CSV quoting, which the Python reader
    // has to undo.
    const uint32_t one = AddMail("Sent", Day(2026, 12, 1, 9), "Offer, one");
    AddMail("Sent", Day(2026, 12, 2, 9), "Offer \"two\"");
    AddMail("Received", Day(2026, 12, 2, 10), "Question");
    Record(one, "Sent")->SetPropertyInt("Status", -2);
    CommitAndReopen();

    EXPECT_EQ(LrError::ExportWithoutColumns, mailstoretest::Code([&] { Settings(-6, {}); }));
    HObject* settings = Settings(-6, {HValue("Subject"), HValue("Status")});
    EXPECT_EQ("Sent", std::string(HString(settings->GetProperty("Type").GetText()).GetText()));
    // The condition was passed in all the same, but without search neither the flag nor the
    // condition is kept.
    EXPECT_TRUE(settings->GetProperty("Search").IsEmpty());
    EXPECT_EQ(0, ToCollection(settings->GetObject("Conditions"))->GetCount());
    CommitAndReopen();
    EXPECT_EQ(Export(), "2 Offer, one|(送信済み)\n2 Offer \"two\"|(送信済み)\n");

    // For sent mails every text is a column name, even an item's.
    CommitAndReopen();
    settings = Settings(-6, {HValue("CompanyItem3"), HValue("Subject")});
    HObject* first = ToCollection(settings->GetObject("Items"))->GetHead();
    EXPECT_EQ("CompanyItem3", std::string(HString(first->GetProperty("Item").GetText()).GetText()));

    // With "Search" the conditions apply.
    CommitAndReopen();
    Settings(-6, {HValue("Subject"), HValue("Status")}, true);
    CommitAndReopen();
    // The condition asks for "two" in the subject, so one of the two sent mails remains.
    EXPECT_EQ(Export(), "2 Offer \"two\"|(送信済み)\n");
}

TEST_F(MailExportSettingsTest, ColumnsAndKeptSearches)
{
    HObject* items = HMailApplication(aid_).GetMailItemList(true);
    HObject* item = CreateStoredObject("Object", items);
    ToCollection(items)->Add(ToPersist(item));
    item->SetPropertyCString("Type", "Date");
    const uint32_t iid = item->GetOID();
    AddMail("Received", Day(2026, 12, 1, 9), "one");
    AddMail("Received", Day(2026, 12, 2, 9), "two");
    CommitAndReopen();

    // The middle column is the number of the item made above, written as text. For received mails
    // it is stored as an item number together with the item's type, while the others stay names.
    HObject* settings = Settings(-5, {HValue("Code"), HValue(std::to_string(iid).c_str()), HValue("Subject")});
    std::vector<HObject*> columns;
    HIterator* it = ToCollection(settings->GetObject("Items"))->GetIterator();
    while (it->HasNext())
        columns.push_back(it->GetNext());
    ASSERT_EQ(3u, columns.size());
    EXPECT_EQ("Code", std::string(HString(columns[0]->GetProperty("Item").GetText()).GetText()));
    EXPECT_EQ(int32_t(iid), columns[1]->GetProperty("IID").GetInt());
    EXPECT_EQ("Date", std::string(HString(columns[1]->GetProperty("Type").GetText()).GetText()));
    CommitAndReopen();
    EXPECT_EQ(Export(), "3 ||one\n3 ||two\n");

    // A kept search decides the mails; one that is gone is an error.
    arguments_.RemoveAll();
    arguments_.AddNew("IID0")->value = HValue("Subject");
    arguments_.AddNew("Expr0")->value.SetInt(3);
    arguments_.AddNew("Text0")->value = HValue("one");
    HObject* entry = SetMailSearchCondition(aid_, "Received", 5, HDate(), HDate(), HDate(), HDate(), -5, 0, 0, "", 0,
                                            0, 1, &arguments_, 1);
    // Copied out before the reopen, since entry does not outlive it.
    const HValue ts(entry->GetProperty("TimeStamp"));
    CommitAndReopen();
    // The kept search replaces the selection and nothing else: the three columns still come from
    // the settings.
    EXPECT_EQ(Export(ts), "3 ||one\n");
    EXPECT_EQ(LrError::SavedSearchNotFound, mailstoretest::Code([&] { ExportMails(aid_, Stamp(5)); }));
}

}  // namespace
