// The commit of staging files and the filing of the new mails by the
// application's rules: status rules, sort filters, item rules, assignment
// and mailing-list sender rules; and the address extraction they use.

#include <filesystem>
#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "maillogic/HMailLogic.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HMap.h"
#include "objdb/HTmpObject.h"
#include "objdb/HVector.h"
#include "tests/maillogic/MailAppTestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Mail(const std::string& from, const std::string& subject, const std::string& body,
                 const std::string& extra = "")
{
    // extra goes in front of the blank line that ends the headers, so it has to consist of whole
    // header lines, each with its own CRLF.
    return "From: " + from + "\r\nTo: team@example.jp\r\nSubject: " + subject +
           "\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\n" + extra + "\r\n" + body + "\r\n";
}

class FilingTest : public mailstoretest::MailAppTest {
protected:
    FilingTest() : mailstoretest::MailAppTest("lr-filing", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        HString dir;
        HMailApplication(aid_).MakeMailStagingDir(dir);
        staging_ = dir.GetText();
    }

    // A name such as 12-7 carries the account id before the dash and a number after it. The commit
    // reads the account from there and takes the files in that order.
    void Stage(const std::string& name, const std::string& bytes) { lrtest::WriteFile(staging_ + "/" + name, bytes); }

    // A rule with one condition in the list.
    HObject* AddRule(HObject* list, const char* iid, int op, const char* text)
    {
        // The rule is made under the list and then added to it. It says only when it matches; the
        // caller sets on the returned object what it does, such as SFID, Value or UID.
        HObject* rule = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(rule));
        HObject* conditions = GetChildObject(rule, "Conditions", kInterfaceCollection, "List");
        HObject* c = CreateStoredObject("Object", conditions);
        ToCollection(conditions)->Add(ToPersist(c));
        c->SetPropertyCString("IID", iid);
        // Expr 1 is used throughout these tests and matches a text found anywhere in the field:
        // "sort" matches the subject "please sort".
        c->SetPropertyInt("Expr", op);
        c->SetPropertyCString("Text", text);
        return rule;
    }

    // One commit of the staging folder, committed and moved as a run does.
    long Commit(HLRViewIndex& index, HLRSetAsideList& setAside, int importAid = 0)
    {
        // As a run does: nothing is held open (for reading) from before.
        CommitAndReopen();
        HLRNotifyItems notify;
        // A result of 1 means that files are left for another pass, 0 that the folder is done.
        // importAid 0 leaves the account to the file name. setAside belongs to the caller and may
        // be handed to several passes.
        const long more = HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), staging_.c_str(), index,
                                                         notify, setAside, false, importAid, -1);
        // The records are stored before the files move. Until then the staging folder still holds
        // the sources of mails whose records could be lost.
        CommitAndReopen();
        EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid_), staging_.c_str(), index));
        return more;
    }

    // Finds the stored mail through the MID and DBID of its index node. The pointer is good only
    // until the next reopening, so it is fetched after Commit and not kept across one.
    HObject* Record(HLRViewNode* node)
    {
        HObject* record = HMailApplication(aid_).FindReceivedMailData(node->oid(), node->dbid(), false);
        if (record == nullptr) {
            ADD_FAILURE() << "no record for " << node->GetProperty("FileName").GetText().GetText() << " MID "
                          << node->oid() << " DBID " << node->dbid();
            static HTmpObject none;
            return &none;
        }
        return record;
    }

    std::string staging_;
};

TEST_F(FilingTest, CommitTakesAtMost101FilesAPassAndDropsEmptyOnes)
{
    // With the empty file below there are 251 files: two passes of 101 leave 49, of which 48 give
    // a node.
    for (int i = 0; i < 250; ++i)
        Stage("3-" + std::to_string(i), Mail("a@example.jp", "S" + std::to_string(i), "x"));
    Stage("3-900", "");
    HLRSetAsideList setAside;
    std::vector<long> results;
    std::vector<size_t> sizes;
    for (int pass = 0; pass < 3; ++pass) {
        // A new index for each pass, so that its count is that of the one pass.
        HLRViewIndex index;
        results.push_back(Commit(index, setAside));
        sizes.push_back(index.GetCount());
    }
    EXPECT_EQ((std::vector<long>{1, 1, 0}), results);
    // Files are taken in (ACID, number) order: the empty one comes last and
    // counts towards the third pass without giving a node.
    EXPECT_EQ((std::vector<size_t>{101, 101, 48}), sizes);
    EXPECT_EQ(250, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt());
    // The empty file is gone as well, although no node named it for the move.
    EXPECT_TRUE(fs::is_empty(staging_));
}

// The move after a batch's commit: each staged file goes to its mail's
// source folder (a batch may span two), a file left there by a run that died
// half-way is replaced, and a mail whose file was moved before is passed over.
TEST_F(FilingTest, StagedFilesMoveIntoTheirSourceFoldersOnceEach)
{
    Stage("1-1", "first");
    Stage("1-2", "second");
    HString folder;
    HMailApplication(aid_).GetMailSourceDir(10000, folder, true);
    // The path is copied out of folder here because folder is filled again for mail 9999 below. A
    // source file is named after its MID.
    const std::string second = std::string(folder.GetText()) + "/10000";
    // This file stands where mail 10000 has to go, so the move must write over it and not stop at
    // it.
    lrtest::WriteFile(second, "left by a killed run");
    HLRViewIndex index;
    // The first two have staged files. 1-3 and 1-4 were never staged: the one stands for a mail
    // moved earlier, the other has no MID either. Neither may turn the result to false.
    const std::pair<uint32_t, const char*> mails[] = {{9999, "1-1"}, {10000, "1-2"}, {10001, "1-3"}, {0, "1-4"}};
    for (const auto& [mid, name] : mails) {
        HLRViewNode* node = index.AddNode();
        // No commit has made these mails, so the move has only the reference and the FileName of a
        // node to work from.
        node->SetReference(static_cast<int32_t>(aid_), mid, 0, "Received");
        node->SetPropertyCString("FileName", name);
    }
    EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid_), staging_.c_str(), index));
    HMailApplication(aid_).GetMailSourceDir(9999, folder, true);
    EXPECT_EQ("first", lrtest::ReadFile(std::string(folder.GetText()) + "/9999"));
    EXPECT_EQ("second", lrtest::ReadFile(second));
    // Mail 10001 had nothing staged, so no file, not even an empty one, may appear for it beside
    // 10000.
    EXPECT_FALSE(fs::exists(fs::path(second).parent_path() / "10001"));
    EXPECT_TRUE(fs::is_empty(staging_));
}

TEST_F(FilingTest, AccountIdsFromNamesOrTheImport)
{
    Stage("12-7", Mail("a@example.jp", "twelve", "x"));
    Stage("plain", Mail("b@example.jp", "none", "x"));
    HLRSetAsideList setAside;
    HLRViewIndex index;
    Commit(index, setAside);
    ASSERT_EQ(2u, index.GetCount());
    // The 12 comes from the name 12-7. The name "plain" has no account part and gives 0, and the
    // mail is still filed.
    EXPECT_EQ(12, Record(index.GetAt(0))->GetProperty("ACID").GetInt());
    EXPECT_EQ(0, Record(index.GetAt(1))->GetProperty("ACID").GetInt());

    Stage("12-8", Mail("c@example.jp", "imported", "x"));
    HLRViewIndex imported;
    Commit(imported, setAside, 5);
    // An account given by the import goes before the one in the name: 12-8 is filed under 5.
    EXPECT_EQ(5, Record(imported.GetAt(0))->GetProperty("ACID").GetInt());
}

TEST_F(FilingTest, StatusRuleSortFilterItemsAndAssignment)
{
    // The users come first because the assignment rules below refer to them by id.
    const uint32_t alice = AddUser("alice");
    const uint32_t bob = AddUser("bob");
    HMailApplication(aid_).GetMailTop(true);
    AddRule(HMailApplication(aid_).GetMailStatusRules(true), "Subject", 1, "done");
    HObject* first = AddRule(HMailApplication(aid_).GetMailFilterRules(true), "Subject", 1, "sort");
    first->SetPropertyInt("SFID", 0);
    // The same condition as the rule before it. FilterID has to name the first one, which shows
    // that the first matching filter decides.
    AddRule(HMailApplication(aid_).GetMailFilterRules(true), "Subject", 1, "sort")->SetPropertyInt("SFID", 0);
    // SFID -3 sets the mail aside where the 0 of the other two files it in folder 0.
    AddRule(HMailApplication(aid_).GetMailFilterRules(true), "Subject", 1, "spam")->SetPropertyInt("SFID", -3);
    // Items: a single-valued one with two matching rules, a multi-valued
    // one, and a rule whose value is no longer an option.
    HObject* items = HMailApplication(aid_).GetMailItemList(true);
    // Makes an item with the options A and B. Multiple decides whether one mail can take several
    // values from the matching rules.
    auto addItem = [&](bool multiple) {
        HObject* item = CreateStoredObject("Object", items);
        ToCollection(items)->Add(ToPersist(item));
        item->SetPropertyInt("Multiple", multiple ? 1 : 0);
        HVector* options = ToVector(GetChildObject(item, "Options", kInterfaceVector, "Items"));
        options->Add(HValue("A"));
        options->Add(HValue("B"));
        return item;
    };
    HObject* single = addItem(false);
    HObject* multi = addItem(true);
    for (HObject* item : {single, multi}) {
        HObject* rules = GetChildObject(item, "Rules", kInterfaceCollection, "List");
        // All three rules match the sorted mail, but "gone" is not among the options and is passed
        // over. The single item then stops at A; the multiple one takes A and B.
        AddRule(rules, "Subject", 1, "sort")->SetPropertyCString("Value", "gone");
        AddRule(rules, "Subject", 1, "sort")->SetPropertyCString("Value", "A");
        AddRule(rules, "Subject", 1, "sort")->SetPropertyCString("Value", "B");
    }
    // Assignment: a rule for a user who does not exist is passed over.
    HObject* assign = HMailApplication(aid_).GetMailAutoAssignRules(true);
    AddRule(assign, "Subject", 1, "sort")->SetPropertyInt("UID", 999);
    // The rule for user 999 matches first but yields no user, so the search has to go on to this
    // one.
    AddRule(assign, "Subject", 1, "sort")->SetPropertyInt("UID", static_cast<int32_t>(bob));
    AddRule(assign, "Subject", 1, "done")->SetPropertyInt("UID", static_cast<int32_t>(alice));
    // The objects go with the reopening; their ids stay.
    const int32_t firstId = static_cast<int32_t>(first->GetOID());
    const uint32_t singleId = single->GetOID();
    const uint32_t multiId = multi->GetOID();
    // The rules have to be stored before the commit of the mails reads them. From here on only the
    // saved ids can be used, not the object pointers.
    CommitAndReopen();

    // The numbers in the names fix the order of the index: 0 is the sorted mail, 1 the finished
    // one and 2 the spam.
    Stage("1-0", Mail("a@example.jp", "please sort", "x"));
    Stage("1-1", Mail("b@example.jp", "all done", "x"));
    Stage("1-2", Mail("c@example.jp", "spam offer", "x"));
    HLRSetAsideList setAside;
    HLRViewIndex index;
    Commit(index, setAside);
    ASSERT_EQ(3u, index.GetCount());

    HObject* sorted = Record(index.GetAt(0));
    EXPECT_EQ(firstId, sorted->GetProperty("FilterID").GetInt());
    EXPECT_EQ(0, sorted->GetProperty("FID").GetInt());
    EXPECT_EQ(static_cast<int32_t>(bob), sorted->GetProperty("UID").GetInt());
    // The assignee's name is stored in the record beside the id.
    EXPECT_STREQ("bob", sorted->GetProperty("UserName").GetText().GetText());
    HMap* values = ToMap(sorted->GetObject("Items"));
    ASSERT_NE(nullptr, values);
    // The mail's values are kept in a map under the item's object id. An item without values gives
    // an empty list here, so a miss shows up as a failed comparison and not as a crash.
    auto valuesOf = [&](uint32_t item) {
        std::vector<std::string> out;
        HValue key;
        key.SetInt(static_cast<int32_t>(item));
        if (HVector* v = ToVector(values->Find(key)); v != nullptr)
            for (int i = 0; i < v->GetCount(); ++i)
                out.push_back(v->GetAt(i).GetText().GetText());
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"A"}), valuesOf(singleId));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), valuesOf(multiId));
    EXPECT_TRUE(sorted->GetProperty("Status").IsEmpty());

    // The status rule finishes the mail: no inbox, assigned all the same.
    HObject* done = Record(index.GetAt(1));
    EXPECT_EQ(-2, done->GetProperty("Status").GetInt());
    EXPECT_EQ(static_cast<int32_t>(alice), done->GetProperty("UID").GetInt());
    // The inbox holds the two unfinished mails (the set-aside one until the
    // trash takes it).
    EXPECT_EQ(2, HMailApplication(aid_).GetInboxRelation(false)->GetProperty("Count").GetInt());

    // The spam filter sets the mail aside: no folder, items or assignee.
    HObject* spam = Record(index.GetAt(2));
    // The mail has a record and a node like the others; only its id in this list tells the caller
    // that it was set aside.
    EXPECT_EQ((HLRSetAsideList{index.GetAt(2)->oid()}), setAside);
    EXPECT_TRUE(spam->GetProperty("FID").IsEmpty());
    EXPECT_TRUE(spam->GetProperty("UID").IsEmpty());
    EXPECT_EQ(nullptr, spam->GetObject("Items"));
}

TEST_F(FilingTest, MailingListSenderRuleTakesTheAddressFromTheBody)
{
    HObject* rules = HMailApplication(aid_).GetMailFromRules(true);
    HObject* rule = CreateStoredObject("Object", rules);
    ToCollection(rules)->Add(ToPersist(rule));
    // Written in other capitals than the sender of the mail below, so the rule has to match
    // addresses without regard to case.
    rule->SetPropertyCString("From", "List@Example.jp");
    // The address is taken from the body line that starts with this text, here the second line of
    // the body.
    rule->SetPropertyCString("Prefix", "Sender: ");
    CommitAndReopen();
    Stage("1-0", Mail("ML <list@example.jp>", "post", "Hello\r\nSender: 山田 <yamada@example.co.jp>\r\nbye"));
    HLRSetAsideList setAside;
    HLRViewIndex index;
    Commit(index, setAside);
    ASSERT_EQ(1u, index.GetCount());
    // The list's own address stays on the index node only; the stored record does not get it, as
    // the last check shows.
    EXPECT_STREQ("list@example.jp", index.GetAt(0)->GetProperty("FromMailOrg").GetText().GetText());
    HObject* record = Record(index.GetAt(0));
    EXPECT_STREQ("yamada@example.co.jp", record->GetProperty("FromMail").GetText().GetText());
    // From holds the bare address. The name 山田 on the body line is not kept.
    EXPECT_STREQ("yamada@example.co.jp", record->GetProperty("From").GetText().GetText());
    EXPECT_TRUE(record->GetProperty("FromMailOrg").IsEmpty());
}

TEST_F(FilingTest, ReceivedMailKeepsItsRawSize)
{
    // The headers, the blank line, the 3000 letters and the last CRLF make 3040 bytes. That is a
    // little under 3 times 1024, so the 3 expected for SizeKB shows that the size is not cut down
    // to 2.
    const std::string mail = "From: a@example.jp\r\nSubject: large\r\n\r\n" + std::string(3000, 'x') + "\r\n";
    Stage("1-0", mail);
    HLRSetAsideList setAside;
    HLRViewIndex index;
    Commit(index, setAside);
    ASSERT_EQ(1u, index.GetCount());
    HObject* record = Record(index.GetAt(0));
    EXPECT_EQ(static_cast<int32_t>(mail.size()), record->GetProperty("Size").GetInt());
    EXPECT_EQ(3, record->GetProperty("SizeKB").GetInt());
}

TEST_F(FilingTest, NoDateTakesTheRunTimeAndAFarDateIsKept)
{
    Stage("1-0", "From: a@example.jp\r\nSubject: undated\r\n\r\nx\r\n");
    // Midnight UTC on 31 December 2037 is 2145830400, close below 2147483647, the largest signed
    // 32-bit value. A date that far ahead must not be replaced by the time of the run.
    Stage("1-1", "From: a@example.jp\r\nSubject: far\r\nDate: Thu, 31 Dec 2037 09:00:00 +0900\r\n\r\nx\r\n");
    HLRSetAsideList setAside;
    HLRViewIndex index;
    HValue now;
    // The time of the run is set to a fixed value, so the undated mail can be compared with an
    // exact number. It has to be set before Commit.
    system_->SetSystemValue("TimeStamp", now.SetTimeStamp(1700000000));
    Commit(index, setAside);
    ASSERT_EQ(2u, index.GetCount());
    EXPECT_EQ(1700000000, Record(index.GetAt(0))->GetProperty("TimeStamp").GetTimeStampRef());
    EXPECT_EQ(2145830400, Record(index.GetAt(1))->GetProperty("TimeStamp").GetTimeStampRef());
}

TEST(ExtractMailAddressTest, Cases)
{
    struct Case {
        const char* text;
        const char* address;  // null: none
    } cases[] = {
        {"Taro <taro@example.jp>", "taro@example.jp"},
        {"taro@example.jp", "taro@example.jp"},
        {"山田taro@example.jp", "taro@example.jp"},
        {"no address here", nullptr},
        {"@example.jp", nullptr},
        {"a.b+c@x.y z", "a.b+c@x.y"},
    };
    for (const Case& c : cases) {
        HString out;
        EXPECT_EQ(c.address != nullptr, ExtractMailAddress(c.text, out)) << c.text;
        // Without an address only the result is checked; what out then holds is left open.
        if (c.address != nullptr) {
            EXPECT_STREQ(c.address, out.GetText()) << c.text;
        }
    }
}

}  // namespace
