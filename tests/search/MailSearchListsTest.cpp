// The mail searches a user keeps: the ten search entries with their unique
// stamps, the twenty histories, conditions from the request, the selected
// filter of the mail list and the report queries.
#include "core/ErrorCodes.h"
#include "mailstore/MailApplication.h"
#include "search/MailSearchLists.h"
#include "search/MailSearchRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HProperty.h"
#include "tests/search/SearchTestSupport.h"

namespace {

// Each test fills arguments_ the way a request would, calls the list functions for the application
// aid_, and reads the stored properties back. Entries are found again by their stamp, histories
// and report queries by their id. The clock stays frozen from SetUp on, so the stamps a test
// expects are exact numbers and entries made in a row compete for the same second.
class MailSearchListsTest : public searchtest::MailSearchTest {
protected:
    void SetUp() override
    {
        searchtest::MailSearchTest::SetUp();
        uid_ = AddUser("Ann");
        // The logged-in user must be a real one: the "-4" filter in SelectedFilterBecomesASearch
        // resolves to this id.
        system_->uid = uid_;
        CommitAndReopen();
        FreezeCurrentTimeStamp(1800000000);
    }
    static void SetText(HObject* object, const char* name, const char* text) { object->SetProperty(name, HValue(text)); }
    // Adds without clearing, so a test that builds a second request calls arguments_.RemoveAll()
    // first.
    void Arg(const char* name, const char* text) { arguments_.AddNew(name)->value = HValue(text); }
    void Arg(const char* name, int32_t n) { arguments_.AddNew(name)->value.SetInt(n); }
    // One request condition row i.
    void Condition(int i, const HValue& iid, int expr, const char* text, const char* value = nullptr)
    {
        // The row number is part of each argument name: row 2 becomes IID2, Expr2, Text2 and, if
        // given, Value2.
        HString name;
        name.Format("IID%d", i);
        arguments_.AddNew(name.GetText())->value = iid;
        name.Format("Expr%d", i);
        Arg(name.GetText(), expr);
        name.Format("Text%d", i);
        Arg(name.GetText(), text);
        // A null value leaves the argument out altogether, which is not the same request as one
        // with an empty ValueN.
        if (value != nullptr) {
            name.Format("Value%d", i);
            Arg(name.GetText(), value);
        }
    }
    // Copies the member pointers so that a test can count and index them; a list without an
    // iterator gives an empty vector.
    static std::vector<HObject*> Members(HObject* list)
    {
        std::vector<HObject*> out;
        HIterator* it = ToCollection(list)->GetIterator();
        while (it != nullptr && it->HasNext())
            out.push_back(it->GetNext());
        return out;
    }
    // Returns a std::string so that EXPECT_EQ compares contents rather than pointers.
    static std::string Text(HObject* object, const char* name)
    {
        return HString(object->GetProperty(name).GetText()).GetText();
    }
    HObject* Search(const char* subject, int32_t fts = 1)
    {
        // Drops the previous request, so the entry made here has exactly one condition row,
        // matching the count of 1 passed below.
        arguments_.RemoveAll();
        Condition(0, HValue("Subject"), 1, subject);
        return SetMailSearchCondition(aid_, "Received", 1, HDate(), HDate(), HDate(), HDate(), -5, 0, 0, "", 0, 0, 1,
                                      &arguments_, fts);
    }

    uint32_t uid_ = 0;
};

TEST_F(MailSearchListsTest, ElevenSearchesInOneSecondKeepTenApart)
{
    // The stamps are kept by value because the entry behind the first one is reused before the
    // loop ends.
    std::vector<HValue> stamps;
    for (int i = 0; i < 11; ++i)
        stamps.push_back(Search(("s" + std::to_string(i)).c_str())->GetProperty("TimeStamp"));
    // With the clock standing still, each new entry has to move one second past the last:
    // 1800000000, 1800000001 and so on up to 1800000010.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(1800000000 + i, stamps[size_t(i)].GetTimeStampRef());
    EXPECT_EQ(10u, Members(GetSearchList(aid_)).size());
    // The first was recycled into the eleventh; every other finds its own.
    EXPECT_EQ(nullptr, FindSearchList(aid_, stamps[0]));
    // Asking for the rows of a recycled search raises an error, where FindSearchList just returns
    // null.
    EXPECT_EQ(LrError::SavedSearchNotFound, mailstoretest::Code([&] { GetMailSearchResult(aid_, stamps[0], 10, HValue(), 0); }));
    for (int i = 1; i < 11; ++i) {
        HObject* entry = FindSearchList(aid_, stamps[size_t(i)]);
        ASSERT_NE(nullptr, entry);
        std::vector<HObject*> rows = Members(entry->GetObject("Conditions"));
        // Exactly one row also shows that the recycled entry lost its old condition: the eleventh
        // search holds "s10" alone, not "s0" beside it.
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ("s" + std::to_string(i), Text(rows[0], "Text"));
    }
    HObject* newest = FindSearchList(aid_, stamps[10]);
    // New entries go to the head, which leaves the oldest at the far end to be recycled.
    EXPECT_EQ(newest, ToCollection(GetSearchList(aid_))->GetHead());
    EXPECT_EQ(1, newest->GetProperty("NoDraft").GetInt());
    EXPECT_EQ(1, newest->GetProperty("FTS").GetInt());
    EXPECT_STREQ("Received", newest->GetProperty("Type").GetText().GetText());

    // A later second is taken as it is.
    SetCurrentTimeStamp(0);
    FreezeCurrentTimeStamp(1800000100);
    // The last stamp given out was 1800000010, so 1800000100 collides with none and needs no
    // moving on.
    EXPECT_EQ(1800000100, Search("later")->GetProperty("TimeStamp").GetTimeStampRef());
}

TEST_F(MailSearchListsTest, HistoriesOnlyWithoutTheFlagAndTwentyAtMost)
{
    // The last argument is the flag: 1 makes a search entry but no history, 0 in the loop below
    // makes both.
    Search("no history", 1);
    EXPECT_TRUE(Members(GetSearchHistoryList(aid_)).empty());
    std::vector<std::string> ids;
    // One more than the list holds, so that h0 is pushed out by h20.
    for (int i = 0; i < 21; ++i) {
        Search(("h" + std::to_string(i)).c_str(), 0);
        // The newest history is at the head, so reading it straight after each call pairs ids[i]
        // with the text "h" plus i.
        ids.push_back(Text(ToCollection(GetSearchHistoryList(aid_))->GetHead(), "SearchID"));
    }
    EXPECT_EQ(20u, Members(GetSearchHistoryList(aid_)).size());
    EXPECT_EQ(17u, ids.back().size());
    // All of these are made in the same frozen second, so an id built from the time alone would
    // repeat here.
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_NE(ids[i - 1], ids[i]);
    // The oldest was recycled; a history found moves to the head.
    EXPECT_EQ(ServerError::ObjectNotFound, mailstoretest::Code([&] { FindSearchHistory(aid_, ids[0].c_str()); }));
    // Raises the letters of the id to upper case; the lookup has to ignore case to find it.
    std::string upper = ids[5];
    for (char& c : upper)
        c = char(toupper(c));
    HObject* found = FindSearchHistory(aid_, upper.c_str());
    // h5 had the fifteen newer histories h6 to h20 ahead of it, so only a move by the lookup can
    // put it first.
    EXPECT_EQ(found, ToCollection(GetSearchHistoryList(aid_))->GetHead());
    // Builds a fresh search entry from the history; its conditions must be those of h5, not of the
    // latest search.
    HObject* entry = SetSearchConditionFromHistory(aid_, ids[5].c_str(), HDate(), HDate(), system_->IsCloudServer());
    std::vector<HObject*> rows = Members(entry->GetObject("Conditions"));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("h5", Text(rows[0], "Text"));
    EXPECT_EQ(1, entry->GetProperty("NoDraft").GetInt());
}

TEST_F(MailSearchListsTest, ConditionsFromTheRequest)
{
    // Works on a bare entry, so the rows come from SetConditionsFromRequest alone.
    HObject* entry = NewSearchListEntry(aid_);
    Condition(0, HValue("Code"), 3, "12");
    Condition(1, HValue("Status"), 3, "-2");
    Condition(2, HValue("UID"), 3, "-2", "7");
    Condition(3, HValue("UID"), 3, "5", "7");
    Condition(4, HValue("44"), 1, "", "Option");  // requests give texts
    Condition(5, HValue("Subject"), 1, "hello");
    // The 6 is the number of rows to read, IID0 to IID5.
    SetConditionsFromRequest(entry, 6, &arguments_);
    std::vector<HObject*> rows = Members(entry->GetObject("Conditions"));
    ASSERT_EQ(6u, rows.size());
    EXPECT_EQ("12", Text(rows[0], "Text"));
    // Status is converted to a number when it is stored, while the Code row above reads back as
    // the text it was given.
    EXPECT_EQ(HValue::kInt, rows[1]->GetProperty("Text").GetType());
    EXPECT_EQ(-2, rows[1]->GetProperty("Text").GetInt());
    // A user group (-2) keeps its group; another user id drops the value.
    EXPECT_EQ("7", Text(rows[2], "Value"));
    EXPECT_EQ(1, rows[2]->GetProperty("User").GetInt());
    EXPECT_TRUE(rows[3]->GetProperty("Value").IsEmpty());
    EXPECT_TRUE(rows[3]->GetProperty("User").IsEmpty());
    // An item (its id kept as a number) with no text compares its option.
    EXPECT_EQ(HValue::kInt, rows[4]->GetProperty("IID").GetType());
    EXPECT_EQ(44, rows[4]->GetProperty("IID").GetInt());
    EXPECT_EQ("Option", Text(rows[4], "Value"));
    EXPECT_EQ(1, rows[4]->GetProperty("Select").GetInt());
    // A row that has a text compares that text, so it gets no Select mark.
    EXPECT_TRUE(rows[5]->GetProperty("Select").IsEmpty());

    arguments_.RemoveAll();
    Condition(0, HValue("Code"), 3, "abc");
    // Code accepted "12" above; a text that is no number is refused with an error instead of being
    // stored.
    EXPECT_EQ(LrError::ConditionNotANumber, mailstoretest::Code([&] { SetConditionsFromRequest(entry, 1, &arguments_); }));
    // The count itself is refused: arguments_ holds only row 0 at this point.
    EXPECT_EQ(RequestError::TooManyConditions, mailstoretest::Code([&] { SetConditionsFromRequest(entry, 1001, &arguments_); }));

    // A keyword search keeps the keyword and no conditions.
    arguments_.RemoveAll();
    // Five real rows are supplied, so an empty condition list below is due to the keyword and not
    // to a lack of input.
    for (int i = 0; i < 5; ++i)
        Condition(i, HValue("Subject"), 1, "x");
    HObject* keyword = SetMailSearchCondition(aid_, "", 1, HDate(), HDate(), HDate(), HDate(), -10, 0, 1, "word", 1,
                                              1, 5, &arguments_, 1);
    EXPECT_EQ("word", Text(keyword, "Keyword"));
    EXPECT_TRUE(Members(keyword->GetObject("Conditions")).empty());
    // The type was passed in empty and is filled in as Received.
    EXPECT_EQ("Received", Text(keyword, "Type"));
    EXPECT_TRUE(keyword->GetProperty("OR").IsEmpty());
    // Span 6 checks its dates.
    EXPECT_EQ(LrError::EndBeforeStart, mailstoretest::Code([&] {
                  // The start, 2 May, lies one day after the end, 1 May.
                  SetMailSearchCondition(aid_, "Received", 6, HDate(2026, 5, 2), HDate(2026, 5, 1), HDate(), HDate(),
                                         -5, 0, 0, "", 0, 0, 0, &arguments_, 1);
              }));
}

TEST_F(MailSearchListsTest, SelectedFilterBecomesASearch)
{
    EXPECT_EQ(nullptr, MakeSearchSelected(aid_, HDate(), HDate(), system_->GetCurrentUID(), system_->IsCloudServer())) << "nothing selected";
    // Besides returning null, the call must not leave an empty entry in the search list.
    EXPECT_EQ(0u, Members(GetSearchList(aid_)).size());

    HObject* items = HMailApplication(aid_).GetMailItemList(true);
    HObject* item = CreateStoredObject("Object", items);
    ToCollection(items)->Add(ToPersist(item));
    HString itemName;
    // A request names an item by its object id in decimal, so the argument's name is the id and
    // its value the chosen option.
    itemName.Format("%u", item->GetOID());
    Arg("Status", "n");
    Arg("Reverse", 1);
    Arg(itemName.GetText(), "Gold");
    SetPersonalSelected(aid_, &arguments_);
    HObject* selected = GetSelectedList(aid_);
    EXPECT_EQ("n", Text(selected, "Status")) << "a lone n is a status text";
    arguments_.RemoveAll();
    Arg("Status", "n7");
    Arg("Reverse", 1);
    Arg(itemName.GetText(), "Gold");
    // "n7" means user 7 as the next in charge, so the number goes to NextUID.
    const HValue stamp = SetPersonalSelected(aid_, &arguments_);
    EXPECT_EQ(1800000000, stamp.GetTimeStampRef());
    // The "n" stored by the first call has to go, or the filter would hold a status text and a
    // next user at once.
    EXPECT_EQ("", Text(selected, "Status"));
    EXPECT_EQ(7, selected->GetProperty("NextUID").GetInt());

    HObject* entry = MakeSearchSelected(aid_, HDate(), HDate(), system_->GetCurrentUID(), system_->IsCloudServer());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(1, entry->GetProperty("Stop").GetInt());
    EXPECT_EQ(1, entry->GetProperty("Reverse").GetInt());
    std::vector<HObject*> rows = Members(entry->GetObject("Conditions"));
    // One row for the next user and one for the item; Reverse becomes a property of the entry, not
    // a condition.
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("NextUID", Text(rows[0], "IID"));
    EXPECT_EQ(3, rows[0]->GetProperty("Expr").GetInt());
    EXPECT_EQ(int32_t(item->GetOID()), rows[1]->GetProperty("IID").GetInt());
    EXPECT_EQ("Gold", Text(rows[1], "Text"));
    EXPECT_EQ(1, rows[1]->GetProperty("Expr").GetInt());
    // Select marks the row as a comparison with an item's option, and the item's id is kept as a
    // number.
    EXPECT_EQ(1, rows[1]->GetProperty("Select").GetInt());

    // "My mails" (-4) selects the logged-in user as the next in charge.
    arguments_.RemoveAll();
    Arg("Status", "-4");
    SetPersonalSelected(aid_, &arguments_);
    rows = Members(MakeSearchSelected(aid_, HDate(), HDate(), system_->GetCurrentUID(), system_->IsCloudServer())->GetObject("Conditions"));
    // The item from the previous request was not sent again, so its condition must be gone too.
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(int32_t(uid_), rows[0]->GetProperty("Text").GetInt());
}

TEST_F(MailSearchListsTest, ReportQueriesAndCopies)
{
    Condition(0, HValue("Subject"), 1, "invoice");
    // A name of nothing but spaces counts as blank.
    EXPECT_EQ(RequestError::BlankText, mailstoretest::Code([&] { AddMailReportQuery(aid_, "  ", -10, 0, 0, 0, 1, &arguments_); }));
    const uint32_t id = AddMailReportQuery(aid_, "Invoices", -10, 1, 1, 0, 1, &arguments_);
    // The fetch that is written to passes true; those that only read pass false.
    HObject* query = GetReportQuery(aid_, id, true);
    // The type is set by hand to a value other than Received, so the copy below shows whether it
    // was taken from the query.
    SetText(query, "Type", "Sent");
    EXPECT_EQ("Invoices", Text(query, "Name"));
    EXPECT_EQ(1, query->GetProperty("OR").GetInt());
    // The three flags were 1, 1 and 0; one that is off reads back as an empty value, not as 0.
    EXPECT_TRUE(query->GetProperty("Fuzzy").IsEmpty());

    // A copy keeps the query's type for -10; only -6 and -5 rewrite it.
    HObject* copy = CopySearchEntry(aid_, query);
    EXPECT_EQ("Sent", Text(copy, "Type"));
    EXPECT_EQ(1u, Members(copy->GetObject("Conditions")).size());
    EXPECT_EQ(1, copy->GetProperty("SF").GetInt());

    // The count of 0 means no condition is read, although arguments_ still holds the "invoice"
    // row.
    EXPECT_TRUE(ModifyMailReportQuery(aid_, id, "Bills", -6, 0, 0, 1, 0, &arguments_));
    EXPECT_EQ("Bills", Text(GetReportQuery(aid_, id, false), "Name"));
    EXPECT_EQ(1, DeleteMailReportQuery(aid_, id));
    // After the delete, looking the id up raises an error rather than returning null.
    EXPECT_EQ(LrError::ReportQueryNotFound, mailstoretest::Code([&] { GetReportQuery(aid_, id, false); }));
}

}  // namespace
