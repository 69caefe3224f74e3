// The mail search over real mail files: the walk over one data file with
// its span, page window and totals, the step-wise walk over a view with its
// resume point, the count of a span, the mail filters of a stored search,
// and the export, whose bytes Python's csv module reads back.
#include "mailstore/MailApplication.h"
#include "search/HMailSearch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "objdb/HArgs.h"
#include "objdb/HTmpObject.h"
#include "tests/search/SearchTestSupport.h"

namespace {

class HMailSearchTest : public searchtest::MailSearchTest {
protected:
    // The time zone is set before the base fixture and the clock, because the tests compare local
    // days and hours, such as "9:00" in the export, which must not depend on the machine's own
    // setting.
    void SetUp() override
    {
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        searchtest::MailSearchTest::SetUp();
        FreezeCurrentTimeStamp(Day(2026, 12, 18, 12));
    }

    // Memory objects take their values through SetProperty only.
    static void Set(HObject* object, const char* name, int32_t value) { object->SetProperty(name, HValue().SetInt(value)); }
    static void Set(HObject* object, const char* name, const char* text) { object->SetProperty(name, HValue(text)); }

    // A stored search held in memory: span 6 between two days, with one
    // optional condition row.
    static std::unique_ptr<HTmpObject> Stored(HDate from, HDate to)
    {
        auto stored = std::make_unique<HTmpObject>();
        Set(stored.get(), "Span", 6);
        HValue date;
        // A default HDate is not valid, so its property is left out and the span stays open on
        // that side; Stored(HDate(), HDate()) therefore gives a search without date limits.
        if (from.IsValid())
            stored->SetProperty("SetDate", date.SetDate(from));
        if (to.IsValid())
            stored->SetProperty("EndDate", date.SetDate(to));
        // The list is there even when no row follows, because AddRow casts whatever stands under
        // "Conditions" to HTmpList without a check.
        stored->SetObject("Conditions", new HTmpList());
        return stored;
    }
    // Takes a stored search made by Stored. The field name goes in as "IID"; in these tests "Expr"
    // 1 finds the text inside the field and 3 wants the whole field equal to it.
    static void AddRow(HObject* stored, const char* iid, int op, const char* text)
    {
        HObject* row = static_cast<HTmpList*>(stored->GetObject("Conditions"))->AddNew();
        Set(row, "IID", iid);
        Set(row, "Expr", op);
        Set(row, "Text", text);
    }
    static std::vector<uint32_t> Rows(HMailSearch& search)
    {
        // Keeps the order of the results, so comparing with an expected list checks the sorting as
        // well as the hits.
        std::vector<uint32_t> out;
        for (int i = 0; i < search.results.GetCount(); ++i)
            out.push_back(search.results.GetAt(i)->oid);
        return out;
    }
    // "BS" names the application to search. It has to be set before a search is run, since a
    // search without it returns with nothing done.
    void Prepare(HMailSearch& search, const char* type = "Received")
    {
        search.SetProperty("BS", HValue().SetInt(int32_t(aid_)));
        search.SetProperty("Type", HValue(type));
    }
};

TEST_F(HMailSearchTest, DataFileSearchKeepsToTheSpanNewestFirst)
{
    // The span from 15 to 18 December covers 12-15 00:00 up to 12-19 00:00. Each mail besides a
    // and c fails for one reason: too early, wrong subject, on the end stamp, wrong type, or a
    // draft.
    AddMail("Received", Day(2026, 12, 10, 9), "old order");
    const uint32_t a = AddMail("Received", Day(2026, 12, 15, 9), "order one");
    AddMail("Received", Day(2026, 12, 16, 9), "question");
    const uint32_t c = AddMail("Received", Day(2026, 12, 17, 9), "order two");
    // Exactly on the end stamp (midnight after the last day): outside.
    AddMail("Received", Day(2026, 12, 19), "order late");
    AddMail("Sent", Day(2026, 12, 16, 9), "order sent");
    const uint32_t drafted = AddMail("Received", Day(2026, 12, 16, 10), "order draft");
    Record(drafted)->SetPropertyInt("Draft", 1);
    // Ids and not object pointers are carried across this call, because the files are closed and
    // opened again; Record fetches the object anew where it is needed.
    CommitAndReopen();

    HMailSearch search(*system_);
    Prepare(search);
    auto stored = Stored(HDate(2026, 12, 15), HDate(2026, 12, 18));
    AddRow(stored.get(), "Subject", 1, "order");
    ASSERT_EQ(1, search.SetConditions(stored.get()));
    search.dataFile = 1;
    search.Search();
    // The walk uses up dataFile: it is 0 once the run is over, so a caller has to set it again
    // before each new run, as is done below.
    EXPECT_EQ(0, search.dataFile);
    EXPECT_EQ(2, search.count);
    EXPECT_EQ((std::vector<uint32_t>{c, a}), Rows(search));
    EXPECT_EQ(1u, search.results.GetAt(0)->dbid);
    EXPECT_STREQ("Received", search.results.GetAt(0)->type.GetText());
    // Every run sets the keyword's places afresh: a second run looks at the
    // same five places, not ten.
    EXPECT_EQ(5, search.keyword.GetSearchItems().GetCount());
    search.dataFile = 1;
    search.Search();
    EXPECT_EQ(5, search.keyword.GetSearchItems().GetCount());

    // A search without an application does nothing.
    HMailSearch none(*system_);
    none.dataFile = 1;
    none.Search();
    // The untouched 1 shows that Search returned before the walk; a finished walk would have left
    // 0.
    EXPECT_EQ(1, none.dataFile);
}

TEST_F(HMailSearchTest, PageWindowAroundTheHeadAndTotals)
{
    // The mails stand at 9, 10, 11 and 12 o'clock, so that mids runs from oldest to newest while
    // the results run the other way.
    const int32_t base = Day(2026, 12, 1, 9);
    std::vector<uint32_t> mids;
    for (int i = 0; i < 4; ++i)
        mids.push_back(AddMail("Received", base + i * 3600, "mail"));
    const uint32_t ann = AddUser("Ann");
    Record(mids[0])->SetPropertyInt("UID", int32_t(ann));
    Record(mids[2])->SetPropertyInt("UID", int32_t(ann));
    CommitAndReopen();

    HMailSearch search(*system_);
    Prepare(search);
    search.cacheSize = 1;
    search.rowMargin = 1;
    // The head is given by its key and its id together, and both must point to the same mail: here
    // the third one, at 11:00.
    search.headKey = Stamp(base + 2 * 3600);
    search.headId = mids[2];
    search.dataFile = 1;
    search.Search();
    // Newest first: one row before the head, the head, one row of margin.
    EXPECT_EQ((std::vector<uint32_t>{mids[3], mids[2], mids[1]}), Rows(search));
    // Of the four mails the newest lies before the head, and the oldest is past the head row and
    // its one row of margin, so it is not in the results. prevId and nextId are the outer rows of
    // the window.
    EXPECT_EQ(1, search.prevCount);
    EXPECT_EQ(mids[3], search.prevId);
    EXPECT_EQ(mids[1], search.nextId);
    EXPECT_EQ(HLRSearchManager::kStatusHeadPassed, search.status);

    HMailSearch users(*system_);
    Prepare(users);
    // In this mode the walk only adds up. Two of the four mails carry Ann's id, so both her count
    // and the overall total are 2, and no rows are kept.
    users.mode = HLRSearchManager::kModeTotalUsers;
    users.dataFile = 1;
    users.Search();
    ASSERT_NE(nullptr, users.totalUsers.FindUser(ann));
    EXPECT_EQ(2, users.totalUsers.FindUser(ann)->count);
    EXPECT_EQ(2, users.totalUsers.total) << "mails without a user are not counted";
    EXPECT_EQ(0, users.results.GetCount());
}

TEST_F(HMailSearchTest, ItemTotalsCountEveryValueOfEveryItem)
{
    const uint32_t mid = AddMail("Received", Day(2026, 12, 2, 9), "mail");
    const uint32_t other = AddMail("Received", Day(2026, 12, 3, 9), "mail");
    // The item is defined once in the application's item list. The object id it receives there is
    // the key under which each mail stores its own values.
    HObject* items = HMailApplication(aid_).GetMailItemList(true);
    HObject* item = CreateStoredObject("Object", items);
    ToCollection(items)->Add(ToPersist(item));
    const uint32_t iid = item->GetOID();
    for (uint32_t m : {mid, other}) {
        HObject* record = Record(m);
        HObject* map = GetChildObject(record, "Items", kInterfaceMap, "DWordMap");
        HObject* values = CreateStoredObject("Items", record);
        // The first mail holds A and B, the second only A. A mail counts once under each of its
        // values, so A comes to 2 and B to 1.
        ToVector(values)->Add(HValue("A"));
        if (m == mid)
            ToVector(values)->Add(HValue("B"));
        // The values go into the record's "Items" map under the item's id; FindItem below asks for
        // the total by the same number.
        ToMap(map)->Insert(HValue().SetInt(int32_t(iid)), values);
    }
    CommitAndReopen();

    HMailSearch search(*system_);
    Prepare(search);
    search.mode = HLRSearchManager::kModeTotalItems;
    search.dataFile = 1;
    search.Search();
    HTotalItem* total = search.totalItems.FindItem(int32_t(iid));
    ASSERT_NE(nullptr, total);
    EXPECT_EQ(2, total->FindOption("A")->count);
    EXPECT_EQ(1, total->FindOption("B")->count);
}

TEST_F(HMailSearchTest, IndexStepsResumeUntilTheViewIsDone)
{
    const int32_t base = Day(2026, 12, 5, 9);
    std::vector<uint32_t> mids;
    for (int i = 0; i < 5; ++i)
        mids.push_back(AddMail("Received", base + i * 60, i % 2 == 0 ? "even" : "odd"));
    CommitAndReopen();

    // The search commits and closes the files each step: the stored
    // search is found again by name.
    auto stored = [&] {
        return GetChildObject(HMailApplication(aid_).GetMailTop(true), "TestSearch", kInterfaceTarget, "Object");
    };
    // The loop ends when a step leaves "STS" empty, the sign that no resume point remains. The
    // limit of ten steps keeps a walk that never finishes from hanging the test.
    int steps = 0;
    do {
        // Each step starts from what the last one stored.
        HMailSearch step(*system_);
        Prepare(step);
        step.SetProperty("View", HValue("Received"));
        step.SetProperty("SearchLimit", HValue().SetInt(1));
        // The first step has no saved state to take up. From the second on, a new search object
        // gets its position and its counts from the stored object alone.
        if (steps > 0)
            step.LoadState(stored());
        step.SearchIndexStep(0, 0);
        // Saving has to follow each step, because the search object dies at the end of the loop
        // body and the next one resumes from what is written here.
        step.SaveIndexState(stored());
        steps++;
    } while (!stored()->GetProperty("STS").IsEmpty() && steps < 10);
    // A SearchLimit of 1 lets two entries through before the step stops, so five entries take 2 +
    // 2 + 1, three steps.
    EXPECT_EQ(3, steps) << "two entries a step, five in the view";
    EXPECT_EQ(5, stored()->GetProperty("SearchCount").GetInt());
    EXPECT_EQ(5, stored()->GetProperty("Count").GetInt());
    EXPECT_EQ(-1, stored()->GetProperty("Status").GetInt());

    // Conditions narrow the rows; newest first, or oldest first reversed.
    HMailSearch odd(*system_);
    Prepare(odd);
    odd.SetProperty("View", HValue("Received"));
    auto conditions = Stored(HDate(), HDate());
    AddRow(conditions.get(), "Subject", 3, "odd");
    odd.SetConditions(conditions.get());
    odd.SearchIndexStep(0, 0);
    EXPECT_EQ((std::vector<uint32_t>{mids[3], mids[1]}), Rows(odd));
    // With no SearchLimit set, one step walks the whole view, and the empty resume key says that
    // nothing is left to do.
    EXPECT_TRUE(odd.resumeKey.IsEmpty());
    Set(conditions.get(), "Reverse", 1);
    odd.SetConditions(conditions.get());
    // The same search object is used again with SetConditions and without LoadState, so the rows
    // of the run before are cleared by hand; the check below is about this run's order alone.
    odd.results.RemoveAll();
    odd.SearchIndexStep(0, 0);
    EXPECT_EQ((std::vector<uint32_t>{mids[1], mids[3]}), Rows(odd));
}

// The process-wide search object runs one search after another: each run
// does the same work as the first (the same places of the same mails, not
// more per run) and keeps nothing of the rows of the one before.
TEST_F(HMailSearchTest, ASearchRunAgainInOneProcessDoesTheSameWorkAndKeepsNoOldRows)
{
    const int32_t base = Day(2026, 12, 5, 9);
    std::vector<uint32_t> hits;
    // Mails 0 and 3 contain the rare word. Inserting each hit at the front puts the newer one
    // first, the order in which the view is walked.
    for (int i = 0; i < 6; ++i) {
        const uint32_t mid = AddMail("Received", base + i * 60, i % 3 == 0 ? "zanzibar order" : "order");
        if (i % 3 == 0)
            hits.insert(hits.begin(), mid);
    }
    CommitAndReopen();
    HMailSearch search(*system_);
    Prepare(search);
    search.SetProperty("View", HValue("Received"));
    auto stored = Stored(HDate(), HDate());
    // The keyword tests set "ConditionType" to 1 along with "Keyword", in place of filling
    // condition rows.
    Set(stored.get(), "ConditionType", 1);
    std::vector<int64_t> work;
    std::vector<std::vector<uint32_t>> rows;
    // The order matters: a miss straight after a hit would show rows left over, the repeated miss
    // compares two equal runs side by side, and the last word repeats the first after other work.
    for (const char* word : {"zanzibar", "nowhere", "nowhere", "zanzibar"}) {
        Set(stored.get(), "Keyword", word);
        search.LoadState(stored.get());
        // The counter keeps growing over the life of the search object, so the work of one run is
        // the difference before and after it.
        const int64_t before = search.keyword.GetPlacesLooked();
        search.SearchIndexStep(-5, 0);
        work.push_back(search.keyword.GetPlacesLooked() - before);
        rows.push_back(Rows(search));
    }
    // A word found nowhere: the text index rules out every mail, every run.
    EXPECT_EQ(0, work[1]);
    EXPECT_EQ(work[1], work[2]);
    EXPECT_EQ(work[0], work[3]);
    EXPECT_EQ(hits, rows[0]);
    EXPECT_TRUE(rows[1].empty());
    EXPECT_EQ(hits, rows[3]);
    // The count belongs to the last run alone; adding up over the runs would give 4, as "zanzibar"
    // was searched twice with two hits each.
    EXPECT_EQ(2, search.count);
}

// A keyword search reads of each mail only the fields it looks at: it finds
// what the whole records match, in the view's order, wherever the word
// stands and whatever the text: received and sent mails, index and work
// records, a received mail's comments (its own "Comment" is made from them),
// a sent mail's own comment, drafts left out, texts in other scripts and
// widths.
TEST_F(HMailSearchTest, AKeywordSearchFindsWhatTheWholeRecordsMatch)
{
    struct Mail {
        const char* type;
        const char* place;
        const char* text;
    };
    // The position in this list is what the expected results below refer to, so a new mail belongs
    // at the end. "Draft", "DeletedDraft" and "Comments" are not plain fields but are built up in
    // the loop below; the other places name the property that takes the text.
    const std::vector<Mail> mails = {
        {"Received", "Data", "株式会社サンプル\r\nZANZIBAR の件"},
        {"Received", "Subject", "お見積りのお願い zanzibar"},
        {"Received", "From", "Zanzibar Trading <sales@example.jp>"},
        {"Received", "To", "zanzibar@example.jp"},
        {"Received", "Data", "ｚａｎｚｉｂａｒ, in full width"},
        {"Received", "Data", "見積書を添付します"},
        {"Received", "Comment", "zanzibar, beside the comments"},
        {"Received", "Comments", "zanzibar: call back"},
        {"Received", "Draft", "zanzibar draft"},
        {"Received", "DeletedDraft", "zanzibar deleted draft"},
        {"Sent", "Data", "Re: zanzibar"},
        {"Sent", "Comment", "zanzibar, a sent mail's note"},
        {"Sent", "Subject", "見積"},
    };
    const int32_t base = Day(2026, 12, 5, 9);
    std::vector<uint32_t> mids;
    for (size_t i = 0; i < mails.size(); ++i) {
        const Mail& mail = mails[i];
        // One minute between mails makes the time order equal to the list order. The subject given
        // here contains none of the searched words, so a hit can come only from the text put in
        // afterwards.
        mids.push_back(AddMail(mail.type, base + int32_t(i) * 60, "subject"));
        HObject* record = Record(mids.back(), mail.type);
        const std::string place = mail.place;
        // A comment is an object of its own in the record's "Comments" list with the text in its
        // "Data", so the search has to go one level down to find it.
        if (place == "Comments") {
            HObject* comments = GetChildObject(record, "Comments", kInterfaceCollection, "List");
            HObject* comment = CreateStoredObject("Object", comments);
            ToCollection(comments)->Add(ToPersist(comment));
            comment->SetPropertyCString("Data", mail.text);
        } else if (place == "Draft" || place == "DeletedDraft") {
            // Both kinds carry the draft mark and the text; the deleted one has a "DeleteTime"
            // too. That difference decides whether a view keeps the mail while noDraft is set.
            record->SetPropertyInt("Draft", 1);
            if (place == "DeletedDraft")
                record->SetPropertyTimeStamp("DeleteTime", base);
            record->SetPropertyCString("Data", mail.text);
        } else {
            record->SetPropertyCString(mail.place, mail.text);
        }
    }
    CommitAndReopen();

    // Newest first: the mails by their places in the list above.
    auto newestFirst = [&](std::vector<int> places) {
        std::vector<uint32_t> out;
        for (auto it = places.rbegin(); it != places.rend(); ++it)
            out.push_back(mids[size_t(*it)]);
        return out;
    };
    // A view of the work index, or (view 0) the walk over the data files of
    // one type, which leaves out every draft and deleted mail itself.
    struct Run {
        int32_t view;
        const char* type;
        const char* word;
        std::vector<uint32_t> expected;
    };
    // For "zanzibar" in view -9, place 4 is missing because full-width letters do not match, 6
    // because a received mail's own "Comment" is not searched, and 8 because it is a draft. Place
    // 9, the deleted draft, stays in the views but drops out of the walk over the data files.
    const std::vector<Run> runs = {
        {-9, "Received", "zanzibar", newestFirst({0, 1, 2, 3, 7, 9, 10, 11})},
        {-9, "Received", "見積", newestFirst({1, 5, 12})},
        {-5, "Received", "zanzibar", newestFirst({0, 1, 2, 3, 7, 9})},
        {-6, "Received", "zanzibar", newestFirst({10, 11})},
        {-6, "Received", "見積", newestFirst({12})},
        {0, "Received", "zanzibar", newestFirst({0, 1, 2, 3, 7})},
        {0, "Sent", "zanzibar", newestFirst({10, 11})},
        {0, "Sent", "見積", newestFirst({12})},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(std::to_string(run.view) + " " + run.type + " " + run.word);
        HMailSearch search(*system_);
        Prepare(search, run.type);
        search.SetProperty("View", HValue("Received"));
        auto stored = Stored(HDate(), HDate());
        Set(stored.get(), "ConditionType", 1);
        Set(stored.get(), "Keyword", run.word);
        Set(stored.get(), "Type", run.type);
        search.LoadState(stored.get());
        // Set after LoadState, so that nothing taken from the stored search can replace it.
        search.noDraft = 1;
        if (run.view == 0) {
            search.dataFile = 1;
            search.Search();
        } else {
            search.SearchIndexStep(run.view, 0);
        }
        const std::vector<uint32_t> found = Rows(search);
        EXPECT_EQ(run.expected, found);
        // The same search over the whole records the walk goes through.
        std::vector<uint32_t> whole;
        // Testing before the decrement lets the unsigned index run from the last mail down to 0
        // and stop there without wrapping round. It also yields the newest mail first, like the
        // search.
        for (size_t i = mails.size(); i-- > 0;) {
            const bool sent = std::string(mails[i].type) == "Sent";
            // MatchAll judges a record by its conditions and does not know which walk it came
            // from, so records outside the view or of the other type are passed over here.
            if ((run.view == -5 && sent) || (run.view == -6 && !sent) ||
                (run.view == 0 && sent != (std::string(run.type) == "Sent")))
                continue;
            HObject* record = Record(mids[i], mails[i].type);
            // The walk over the data files drops drafts and deleted mails by itself. MatchAll
            // alone would accept the deleted draft, so the comparison has to leave it out the same
            // way.
            if (run.view == 0 && !(record->GetProperty("Draft").IsEmpty() && record->GetProperty("DeleteTime").IsEmpty()))
                continue;
            if (search.MatchAll(record) != 0)
                whole.push_back(mids[i]);
        }
        // Checked besides the fixed list: the walk, which reads single fields, and MatchAll on the
        // full record must agree on the same mails in the same order.
        EXPECT_EQ(whole, found);
    }
}

TEST_F(HMailSearchTest, OnlyTheOldestFirstStepTakesAMailOnTheEndStamp)
{
    AddMail("Received", Day(2026, 12, 14, 9), "in");
    AddMail("Received", Day(2026, 12, 19), "on the end stamp");
    CommitAndReopen();
    // The span ends on 18 December, so its end stamp is 12-19 00:00, exactly the time of the
    // second mail. Newest first the end is exclusive and gives 1; oldest first it is inclusive and
    // gives 2.
    for (int reverse : {0, 1}) {
        SCOPED_TRACE(reverse);
        HMailSearch search(*system_);
        Prepare(search);
        search.SetProperty("View", HValue("Received"));
        auto stored = Stored(HDate(2026, 12, 14), HDate(2026, 12, 18));
        Set(stored.get(), "Reverse", reverse);
        search.SetConditions(stored.get());
        search.SearchIndexStep(-5, 0);
        EXPECT_EQ(reverse != 0 ? 2 : 1, search.count);
    }
}

TEST_F(HMailSearchTest, StoredFiltersFoldersExclusionsAndDrafts)
{
    const uint32_t top = AddFolder("Top");
    const uint32_t below = AddFolder("Below", top);
    const uint32_t other = AddFolder("Other");
    const uint32_t inTop = AddMail("Received", Day(2026, 12, 1, 9), "a", top);
    const uint32_t inBelow = AddMail("Received", Day(2026, 12, 1, 10), "b", below);
    const uint32_t inOther = AddMail("Received", Day(2026, 12, 1, 11), "c", other);
    CommitAndReopen();
    // Fetches the record for each check, so that the property changes further down are made on the
    // stored mail and seen by the next MatchAll.
    auto mail = [&](uint32_t mid) { return Record(mid); };

    HMailSearch search(*system_);
    Prepare(search);
    auto stored = Stored(HDate(), HDate());
    // "FID" alone limits the search to that one folder; a mail in a folder below it does not match
    // until "SF" is set as well.
    Set(stored.get(), "FID", int32_t(top));
    search.SetConditions(stored.get());
    EXPECT_EQ(1, search.MatchAll(mail(inTop)));
    EXPECT_EQ(0, search.MatchAll(mail(inBelow)));
    Set(stored.get(), "SF", 1);
    search.SetConditions(stored.get());
    // The subfolders are worked out when the conditions are set, not while matching: the list
    // holds the chosen folder first and then the one below it.
    EXPECT_EQ((std::vector<uint32_t>{top, below}), search.folders);
    EXPECT_EQ(1, search.MatchAll(mail(inBelow)));
    EXPECT_EQ(0, search.MatchAll(mail(inOther)));
    // A folder the application does not have searches every folder.
    Set(stored.get(), "FID", 999);
    search.SetConditions(stored.get());
    EXPECT_TRUE(search.folders.empty());
    EXPECT_EQ(1, search.MatchAll(mail(inOther)));

    // Mails left out by id; drafts with a reference or with "NoDraft".
    HTmpObject withList;
    withList.SetObject("Conditions", new HTmpList());
    search.SetConditions(&withList);
    EXPECT_EQ(1, search.MatchAll(mail(inOther)));
    search.excluded.push_back(inOther);
    EXPECT_EQ(0, search.MatchAll(mail(inOther)));
    // Draft and noDraft together leave the mail out; a "DeleteTime" brings it back in. The checks
    // build on one another, so their order has to stay.
    mail(inTop)->SetPropertyInt("Draft", 1);
    search.noDraft = 1;
    EXPECT_EQ(0, search.MatchAll(mail(inTop)));
    mail(inTop)->SetPropertyInt("DeleteTime", 5);
    EXPECT_EQ(1, search.MatchAll(mail(inTop))) << "a deleted draft stays";
    // With a reference set, even the deleted draft is left out, although noDraft alone had let it
    // through a step earlier.
    search.reference = inOther;
    EXPECT_EQ(0, search.MatchAll(mail(inTop)));
}

TEST_F(HMailSearchTest, CountInSpanWithAndWithoutConditions)
{
    AddMail("Received", Day(2026, 12, 17, 8), "order");
    AddMail("Received", Day(2026, 12, 17, 20), "other");
    AddMail("Received", Day(2026, 12, 18, 1), "order next day");
    AddMail("Sent", Day(2026, 12, 17, 9), "order sent");
    CommitAndReopen();

    HMailSearch search(*system_);
    EXPECT_EQ(0, search.CountInSpan()) << "no application";
    Prepare(search);
    // The span fields are set directly and not through SetConditions, so ComputeSpan has to be
    // called to turn the dates into the stamps the count works with.
    search.span = 6;
    search.startDate = search.endDate = HDate(2026, 12, 17);
    search.ComputeSpan();
    // The day runs from 12-17 00:00 up to 12-18 00:00: the mails at 8 and 20 o'clock count, the
    // one at 1 o'clock the next day does not, and the sent mail is of another type.
    EXPECT_EQ(2, search.CountInSpan());
    search.AddCondition(1, "Subject", HValue("order"), HSearchCondition::kText);
    EXPECT_EQ(1, search.CountInSpan());
    // The subject condition stays in force when the type changes, and the one sent mail of that
    // day meets it with "order sent".
    search.SetProperty("Type", HValue("Sent"));
    EXPECT_EQ(1, search.CountInSpan());
}

TEST_F(HMailSearchTest, ExportIsCsvThatPythonReads)
{
    const uint32_t folder = AddFolder("Sales");
    const uint32_t sub = AddFolder("East", folder);
    const uint32_t one = AddMail("Received", Day(2026, 12, 1, 9), "Hello \"you\"", sub);
    const uint32_t two = AddMail("Received", Day(2026, 12, 2, 14), "Second");
    const uint32_t three = AddMail("Received", Day(2026, 12, 3, 14), "Deleted");
    AddMail("Sent", Day(2026, 12, 2, 15), "Answer");
    // Status and Quick are stored as numbers and come out as words: -2 as (処理済み) and 2 as 大至急. The
    // second mail has neither set and shows (未処理) and an empty cell.
    Record(one)->SetPropertyInt("Status", -2);
    Record(one)->SetPropertyInt("Quick", 2);
    Record(two)->SetPropertyCString("Data", "line one\r\nline two");
    // A mail with a "DeleteTime" is not exported, which is why two of the three received mails
    // appear below.
    Record(three)->SetPropertyInt("DeleteTime", 1);
    CommitAndReopen();

    searchtest::OutputCapture capture;
    HMailSearch search(*system_);
    Prepare(search);
    // Six columns give seven cells a row, the number at the start of each expected line, because
    // "DateTime" fills two of them, one for the date and one for the time.
    for (const char* column : {"Subject", "Status", "Quick", "DateTime", "Folder", "Data"}) {
        HLRExportItem* item = new HLRExportItem();
        item->item = column;
        search.exportItems.AddTail(item);
    }
    // The rows come out oldest first, 12/1 before 12/2, the reverse of the order in which Search
    // lists its results.
    search.Export();
    const std::string received = capture.Take();
    EXPECT_EQ(searchtest::ReadWithPythonCsv(received, dir_),
              "7 Hello \"you\"|(処理済み)|大至急|2026/12/1|9:00|Sales/East|\n"
              "7 Second|(未処理)||2026/12/2|14:00|[未分類]|line one/line two\n")
        << received;

    // Sent mails always say so, whatever their status.
    search.SetProperty("Type", HValue("Sent"));
    search.Export();
    EXPECT_EQ(searchtest::ReadWithPythonCsv(capture.Take(), dir_),
              "7 Answer|(送信済み)||2026/12/2|15:00|[未分類]|\n");
}

// A mail that answers its headers as the stored mail does.
class HeaderMail : public HTmpObject {
public:
    // The method returns a reference, so the answer is kept in a member; a local value would be
    // gone when the caller reads it. The header name is compared without regard to case, and other
    // calls get an empty value.
    const HValue& CallMethod(const char* name, HArgs& arguments) override
    {
        m_header = HValue(std::string(name) == "GetHeaderData" && arguments.GetCount() > 0 &&
                                  HString(arguments.GetAt(0).GetText()).CompareNoCase("X-Tag") == 0
                              ? "alpha\nbeta"
                              : "");
        return m_header;
    }

private:
    HValue m_header;
};

TEST_F(HMailSearchTest, ConditionsOnItemsHeadersAndIds)
{
    HeaderMail mail;
    // Here the item values hang on a memory object under the item's number written as text, "44",
    // whereas a stored mail keeps them in a map with a numeric key.
    HTmpObject* items = new HTmpObject();
    HTmpValues* values = new HTmpValues();
    values->Add(HValue("A"));
    values->Add(HValue("B"));
    items->SetObject("44", values);
    mail.SetObject("Items", items);
    mail.SetProperty("NextUID", HValue().SetInt(999));

    struct Case {
        uint32_t item;
        const char* name;
        int32_t op;
        HValue value;
        int32_t kind;
        int expected;
    };
    // With the values A and B, op 3 for A fails on B, op 1 for A is content with one hit, and op 4
    // for C holds because neither value is C. The X-Tag header has two lines: op 1 finds "beta" in
    // it, while op 3 for "alpha" fails on the rest. "Status" is not set on this mail and still
    // equals 0.
    const Case cases[] = {
        {44, "", 3, HValue("A"), HSearchCondition::kSelect, 0},  // every value must equal
        {44, "", 1, HValue("A"), HSearchCondition::kSelect, 1},
        {44, "", 4, HValue("C"), HSearchCondition::kSelect, 1},
        {45, "", 12, HValue(), HSearchCondition::kSelect, 1},    // no values: the empty value
        {HSearchCondition::kHeaderItem, "X-Tag", 1, HValue("beta"), HSearchCondition::kText, 1},
        {HSearchCondition::kHeaderItem, "X-Tag", 3, HValue("alpha"), HSearchCondition::kText, 0},
        {HSearchCondition::kHeaderItem, "X-None", 12, HValue(), HSearchCondition::kText, 1},
        {0, "ACID", 3, HValue().SetInt(5), HSearchCondition::kSelect, 1},  // no account matches all
        {0, "NextUID", 3, HValue().SetInt(-1), HSearchCondition::kSelect, 1},  // a user that is gone
        {0, "Status", 3, HValue().SetInt(0), HSearchCondition::kSelect, 1},
        {0, "File", 11, HValue(), HSearchCondition::kText, 0},
    };
    HMailSearch search(*system_);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.item) + " op " + std::to_string(c.op));
        // The conditions are emptied so that each case stands alone; the object returned by the
        // add call is the one handed to MatchCondition.
        search.conditions.RemoveAll();
        HSearchCondition* condition = c.item != 0 ? search.conditions.AddItemCondition(c.op, c.item, c.value, c.kind, 0)
                                                  : search.conditions.AddCondition(c.op, c.name, c.value, c.kind, 0);
        ASSERT_NE(nullptr, condition);
        // AddItemCondition takes a number and no name, so for a header condition the header to
        // look at is filled in afterwards.
        if (c.item == HSearchCondition::kHeaderItem)
            condition->name = c.name;
        EXPECT_EQ(c.expected, search.MatchCondition(&mail, *condition));
    }
}

TEST_F(HMailSearchTest, ExportOfAccountUserCommentsFilesAndReply)
{
    const uint32_t ann = AddUser("Ann");
    HObject* accounts = HMailApplication(aid_).GetMailAccounts(true);
    HObject* account = CreateStoredObject("Object", accounts);
    ToCollection(accounts)->Add(ToPersist(account));
    // The mail stores only the account's object id; the name given here is what the "Account"
    // column has to show for it.
    account->SetPropertyCString("Name", "Support desk");
    const uint32_t mid = AddMail("Received", Day(2026, 12, 1, 9), "Question");
    const uint32_t reply = AddMail("Sent", Day(2026, 12, 1, 11), "Re: Question");
    HObject* record = Record(mid);
    record->SetPropertyInt("ACID", int32_t(account->GetOID()));
    record->SetPropertyInt("UID", int32_t(ann));
    HObject* files = GetChildObject(record, "Files", kInterfaceVector, "Items");
    ToVector(files)->Add(HValue("a.txt"));
    ToVector(files)->Add(HValue("b.pdf"));
    HObject* comments = GetChildObject(record, "Comments", kInterfaceCollection, "List");
    for (const char* text : {"call back", "done"}) {
        HObject* comment = CreateStoredObject("Object", comments);
        ToCollection(comments)->Add(ToPersist(comment));
        // The first comment belongs to Ann and the second to user 999, who does not exist. Both
        // store "Gone" as "UserName", so the expected text shows that a known user's current name
        // wins and the stored name steps in when the user is not found.
        comment->SetPropertyInt("UID", text[0] == 'c' ? int32_t(ann) : 999);
        comment->SetPropertyCString("UserName", "Gone");
        comment->SetPropertyCString("Data", text);
    }
    // The reply is not a property of the mail but an entry in its "Reply" relation. The three
    // Reply columns read their subject and time from the sent mail found there, hence 11:00 and
    // not the question's 9:00.
    ToCollection(GetRelationObject(HMailApplication(aid_).GetMail(mid, true), "Reply", 2, "Ref", "Relation"))
        ->Add(ToPersist(HMailApplication(aid_).GetMail(reply, true)));
    CommitAndReopen();

    searchtest::OutputCapture capture;
    HMailSearch search(*system_);
    Prepare(search);
    // Seven columns give eight cells: "ReplyDateAndTime" puts date and time into one cell, while
    // "ReplyTime" fills two.
    for (const char* column : {"Account", "User", "Comment", "FileName", "ReplySubject", "ReplyDateAndTime", "ReplyTime"}) {
        HLRExportItem* item = new HLRExportItem();
        item->item = column;
        search.exportItems.AddTail(item);
    }
    search.Export();
    EXPECT_EQ(searchtest::ReadWithPythonCsv(capture.Take(), dir_),
              "8 Support desk|Ann|Ann : call back/Gone : done|a.txt/b.pdf|Re: Question|2026/12/1 11:00|2026/12/1|11:00\n");
}

TEST_F(HMailSearchTest, RuleModeReadsItemOptionsKeptFromARequest)
{
    HTmpObject mail;
    HTmpObject* items = new HTmpObject();
    HTmpValues* values = new HTmpValues();
    values->Add(HValue("Gold"));
    items->SetObject("44", values);
    mail.SetObject("Items", items);

    HMailSearch search(*system_);
    // The mode is set once, before any conditions are read, and holds for both rules; the mail is
    // a memory object, so no application or data file is needed.
    search.SetProperty("Mode", HValue().SetInt(HMailSearch::kModeRule));
    for (const char* option : {"Gold", "Silver"}) {
        SCOPED_TRACE(option);
        HTmpObject rule;
        HTmpList* list = new HTmpList();
        rule.SetObject("Conditions", list);
        HObject* row = list->AddNew();
        // Unlike the rows made by AddRow, this one names an item by its number and carries the
        // option in "Value" with "Select" set, not as a "Text".
        row->SetProperty("IID", HValue().SetInt(44));
        row->SetProperty("Expr", HValue().SetInt(1));
        row->SetProperty("Value", HValue(option));
        row->SetProperty("Select", HValue().SetInt(1));
        search.SetConditions(&rule);
        // The mail's item 44 holds "Gold", so the rule asking for that option matches and the one
        // asking for "Silver" does not.
        EXPECT_EQ(std::string(option) == "Gold" ? 1 : 0, search.MatchAll(&mail));
    }
}

TEST_F(HMailSearchTest, CustomerColumnsComeFromTheLinkedPerson)
{
    // The customer classes are registered before the databases are created and opened again, since
    // the cards and person data made below are objects of those databases.
    RegisterCustomerClasses();
    CreateCustomerDatabases(Workspace());
    CommitAndReopen();
    HObject* card = CreateCustomerCard(wid_, "Taro", false);
    const uint32_t dbid = card->GetProperty("DBID").GetDWord();
    // The person's data is created under the card's own database id and object id; this pair leads
    // from a mail to the name.
    HObject* person = CreateCustomerData(wid_, dbid, card->GetOID(), false);
    person->SetPropertyCString("Name", "Taro");
    const uint32_t cid = card->GetOID();
    const uint32_t linked = AddMail("Received", Day(2026, 12, 1, 9), "linked");
    AddMail("Received", Day(2026, 12, 1, 10), "unknown sender");
    // Both numbers are stored on the mail, "CID" for the card and "CDBID" for the database that
    // holds it, as the card lies outside the mail files.
    Record(linked)->SetPropertyInt("CID", int32_t(cid));
    Record(linked)->SetPropertyInt("CDBID", int32_t(dbid));
    CommitAndReopen();

    searchtest::OutputCapture capture;
    HMailSearch search(*system_);
    Prepare(search);
    for (const char* column : {"Subject", "PersonName"}) {
        HLRExportItem* item = new HLRExportItem();
        item->item = column;
        search.exportItems.AddTail(item);
    }
    search.Export();
    // A mail without a linked card still gets its row, with an empty name cell, so each row keeps
    // two cells.
    EXPECT_EQ(searchtest::ReadWithPythonCsv(capture.Take(), dir_), "2 linked|Taro\n2 unknown sender|\n");
}

}  // namespace
