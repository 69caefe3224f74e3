// Pages list a customer's histories through "ViewIndex": one page at a time,
// newest first, over two mail applications and a form application, and the
// rows they walk are read only where the login user may look.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "forms/FormApplication.h"
#include "forms/FormClasses.h"
#include "forms/FormDatabase.h"
#include "app/HLRAccess.h"
#include "app/HLRViewIndex.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailStoreClasses.h"
#include "mailstore/MailSystemCreate.h"
#include "maillogic/PostCustomers.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/ViewSources.h"
#include "program/Wiring.h"
#include "markup/OutputSink.h"
#include "objdb/HMap.h"
#include "script/HScript.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/script/ScriptTestSupport.h"

namespace {

// The fixture builds a work space with two mail applications, a form application and one customer,
// then each test stores its own rows, calls Reopen and runs small page scripts against
// "ViewIndex". Run returns what a script printed, which the tests compare with text built from the
// stored ids. The ViewIndex object keeps its rows and paging keys from one Run to the next, so the
// order of the Run calls within a test matters. Time stamps are counted from kStamp in seconds,
// which fixes the order of the entries.
constexpr int32_t kStamp = 1700000000;

// Object ids are kept as plain numbers in the members, because tests call Reopen between storing
// and reading and look objects up again instead of holding pointers. wid_, uids_ and system_ come
// from the base class.
class ViewIndexPageTest : public abtest::AddressBookTest {
protected:
    ViewIndexPageTest() : abtest::AddressBookTest("lr-viewindex") {}

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        RegisterMailStoreClasses();
        RegisterFormClasses();
        WireApplication();
        support_ = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
        sales_ = CreateMailSystem(GetWorkSpace(wid_), "Sales", 1, "");
        forms_ = CreateFormApplication(GetWorkSpace(wid_), "Visits", "", "", "");
        // The card supplies both numbers that identify the customer from here on: its own object
        // id and the DBID of the data file holding the customer's record.
        HObject* card = CreateCustomerCard(wid_, "Taro", false);
        cid_ = card->GetOID();
        cdbid_ = card->GetProperty("DBID").GetDWord();
        CreateCustomerData(wid_, cdbid_, cid_, false);
        card->SetPropertyCString("Name", "Taro");
        // The name goes into the data record as well as the card. Rows show the one from the data
        // record: a later test changes only that one and sees the new name in its row.
        GetCustomerData(wid_, cdbid_, cid_, true)->SetPropertyCString("Name", "Taro");
        Reopen();

        host_.system = system_.get();
        host_.SetTemplateDirectory(dir_.Path().c_str());
        SetScriptHost(&host_);
        // Page output has to collect in the buffer, since Run fetches its result there. The clear
        // after it drops anything printed before the test starts.
        SetOutputBuffering(1, 0);
        ClearOutputBuffer();
    }
    void TearDown() override
    {
        ClearOutputBuffer();
        SetOutputBuffering(0, 0);
        // The script host is a member of this fixture, so it is taken out of use before the base
        // class tears down the system it points to.
        SetScriptHost(nullptr);
        abtest::AddressBookTest::TearDown();
    }

    // Runs a page text and returns its output. Lines starting with an apostrophe are statements
    // and print nothing; other lines are printed with their $ expressions filled in. Clearing the
    // buffer at the end keeps the output of one call out of the next.
    std::string Run(const std::string& text)
    {
        HScript script;
        script.LoadText(text.c_str());
        script.Run();
        HString out;
        GetOutputBufferText(out);
        ClearOutputBuffer();
        return out.GetText();
    }
    // Gives direct access to the paging keys the last script left behind, which the tests check
    // beside the printed rows.
    HLRViewIndex& Index() { return *dynamic_cast<HLRViewIndex*>(system_->GetObject("ViewIndex")); }

    uint32_t support_ = 0;
    uint32_t sales_ = 0;
    uint32_t forms_ = 0;
    uint32_t cid_ = 0;
    uint32_t cdbid_ = 0;
    lrtest::ScratchDir dir_{"lr-viewindex-pages"};
    lrtest::TestScriptHost host_;
};

TEST_F(ViewIndexPageTest, HistoryPagesOfTenWalkTwentyFiveEntriesNewestFirst)
{
    // Entry i has time stamp kStamp + i minutes and record id 1000 + i; the
    // applications take turns.
    struct Entry {
        int32_t stamp;
        uint32_t aid;
        uint32_t oid;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < 25; ++i) {
        // Support gets i = 0, 3, ... 24, nine entries; Sales gets 1, 4, ... 22 and the forms get
        // 2, 5, ... 23, eight each. The count of 8 and the ids 1023, 1020 and 1017 expected for
        // the forms alone follow from this.
        const uint32_t aid = i % 3 == 0 ? support_ : i % 3 == 1 ? sales_ : forms_;
        const Entry entry{kStamp + i * 60, aid, 1000u + i};
        if (aid == forms_) {
            // A form entry hangs on a holder object for the customer within the form application,
            // while a mail entry below names the customer through the ids in its item.
            AddCustomerHistory(GetOrCreateFormCustomerHolder(forms_, cid_, cdbid_), entry.oid, 1, "form", entry.stamp,
                               nullptr);
        } else {
            HLRMailCustomerItem item;
            item.cid = cid_;
            item.cdbid = cdbid_;
            item.mail = "taro@example.com";
            AddMailCustomerItemHistory(aid, entry.oid, 1, "Received", entry.stamp, item, 0);
        }
        entries.push_back(entry);
    }
    Reopen();
    // From here index 0 is the newest entry, so entries[k] has record id 1024 - k, and entries[10]
    // is the one with id 1014 from the form application.
    std::reverse(entries.begin(), entries.end());
    // Builds the lines the list script prints for the half-open range from..to, so expected(20,
    // 25) gives the last five.
    auto expected = [&](int from, int to) {
        std::string out;
        for (int i = from; i < to; ++i)
            out += std::to_string(entries[i].aid) + ":" + std::to_string(entries[i].oid) + "\n";
        return out;
    };
    const std::string ids = std::to_string(cid_) + " " + std::to_string(cdbid_);
    const std::string list = "$ViewIndex.HistoryCount\n'for each $n in $ViewIndex\n$n.AID:$n.OID\n'next\n";

    // After the customer's two ids come the application, where 0 takes in all three, and the page
    // size. The count printed first is the total of 25, not the 10 rows of the page.
    EXPECT_EQ(Run("'$ViewIndex.WID = " + std::to_string(wid_) + "\n'$r = $ViewIndex.SetHistoryView " + ids +
                  " 0 10\n" + list),
              "25\n" + expected(0, 10));
    EXPECT_TRUE(Index().m_prev.IsEmpty());
    EXPECT_EQ(0u, Index().m_paid);
    EXPECT_EQ(0u, Index().m_pid);
    // The next key names the first entry of the following page, not the last one shown: rows 0 to
    // 9 are listed and the key is that of entries[10].
    EXPECT_EQ(entries[10].stamp, Index().m_next.GetTimeStampRef());
    EXPECT_EQ(entries[10].aid, Index().m_naid);
    EXPECT_NE(0u, Index().m_nid);

    // The three keys are copied into variables before the call, because SetHistoryView replaces
    // them with those of the page it moves to.
    const std::string next = "'$k = $ViewIndex.Next\n'$a = $ViewIndex.NAID\n'$i = $ViewIndex.NID\n"
                             "'$r = $ViewIndex.SetHistoryView " + ids + " 0 10 $k $a $i\n";
    EXPECT_EQ(Run(next + list), "25\n" + expected(10, 20));
    // The previous key is the start of the page before, so from rows 10 to 19 it leads back to
    // entries[0].
    EXPECT_EQ(entries[0].stamp, Index().m_prev.GetTimeStampRef());
    EXPECT_EQ(entries[0].aid, Index().m_paid);
    EXPECT_EQ(entries[20].stamp, Index().m_next.GetTimeStampRef());

    // The same script text moves on another page, since ViewIndex now holds the keys of the second
    // page. Only five rows are left, and the next key becomes empty with application id 0.
    EXPECT_EQ(Run(next + list), "25\n" + expected(20, 25));
    EXPECT_TRUE(Index().m_next.IsEmpty());
    EXPECT_EQ(0u, Index().m_naid);
    EXPECT_EQ(entries[10].stamp, Index().m_prev.GetTimeStampRef());

    // Back from the third page to the second.
    EXPECT_EQ(Run("'$k = $ViewIndex.Prev\n'$a = $ViewIndex.PAID\n'$i = $ViewIndex.PID\n"
                  "'$r = $ViewIndex.SetHistoryView " + ids + " 0 10 $k $a $i\n" + list),
              "25\n" + expected(10, 20));

    // One application alone.
    EXPECT_EQ(Run("'$r = $ViewIndex.SetHistoryView " + ids + " " + std::to_string(forms_) + " 3\n" + list),
              "8\n" + std::to_string(forms_) + ":1023\n" + std::to_string(forms_) + ":1020\n" +
                  std::to_string(forms_) + ":1017\n");
}

// The login user is not on the address book's access list, so the customer row prints blanks,
// while the mail row beside it is still read.
TEST_F(ViewIndexPageTest, RowsOfAClosedAddressBookStayUnread)
{
    // A received mail of Support linked to Taro.
    HObject* map = HMailApplication(support_).GetReceivedMap(true);
    HObject* index = CreateStoredObject("Object", map);
    HValue stamp;
    stamp.SetTimeStamp(kStamp);
    ToMap(map)->Insert(stamp, index);
    index->SetPropertyCString("Type", "Received");
    const uint32_t dbid = HMailApplication(support_).NextReceivedDBID();
    // The small index object stores the number of the data file that holds the full mail record;
    // the page passes the same number as the row's DBID.
    index->SetPropertyInt("DBID", int32_t(dbid));
    HObject* mails = HMailApplication(support_).GetReceivedDBMails(dbid, true);
    HObject* record = CreateStoredObject("LRMail", mails);
    ToMap(mails)->Insert(stamp, record);
    HValue key;
    // The data file's index is keyed by the object id of the index object, not of the record. The
    // page uses that id, kept in mid, as the row's OID.
    key.SetInt(int32_t(index->GetOID()));
    ToMap(HMailApplication(support_).GetReceivedDBIndex(dbid, true))->Insert(key, record);
    // The sender is set on the record only, so seeing it in the output shows that the walk got
    // from the index object to the record.
    record->SetPropertyCString("FromMail", "taro@example.com");
    record->SetPropertyCString("Data", "body");
    const uint32_t mid = index->GetOID();
    // Only Bob may open the address book.
    HObject* customer = GetCustomerApplication(wid_);
    SetAccessUsers(customer, true, {uids_[1]}, {}, "Access", "AccessUIDs", "AccessGIDs");
    Reopen();

    // The customer row sets no AID and prints it as 0, which is what marks it as a customer. The
    // mail row carries its application's id and its type.
    const std::string page = "'$ViewIndex.WID = " + std::to_string(wid_) + "\n'set $c = $ViewIndex.Add\n'$c.OID = " +
                             std::to_string(cid_) + "\n'$c.DBID = " + std::to_string(cdbid_) +
                             "\n'set $m = $ViewIndex.Add\n'$m.AID = " + std::to_string(support_) + "\n'$m.OID = " +
                             std::to_string(mid) + "\n'$m.DBID = " + std::to_string(dbid) + "\n'$m.Type = Received\n"
                             "'for each $n in $ViewIndex\n$n.AID [$n.Init] [$n.Name] [$n.FromMail]\n'next\n";
    system_->login = uids_[0];
    EXPECT_EQ(Run(page), "0 [] [] []\n" + std::to_string(support_) + " [1] [] [taro@example.com]\n");
}

TEST_F(ViewIndexPageTest, RowsOfAnOpenAddressBookAndUsersAreReadForALoggedInUser)
{
    const std::string walk = "'for each $n in $ViewIndex\n$n.AID [$n.Init] $n.Name\n'next\n";
    // An AID of -2 marks a user row, whose OID is the user id.
    const std::string user = "'set $u = $ViewIndex.Add\n'$u.AID = -2\n'$u.OID = " + std::to_string(uids_[1]) + "\n";
    system_->login = uids_[0];
    EXPECT_EQ(Run("'$ViewIndex.WID = " + std::to_string(wid_) + "\n'set $c = $ViewIndex.Add\n'$c.OID = " +
                  std::to_string(cid_) + "\n'$c.DBID = " + std::to_string(cdbid_) + "\n" + user + walk),
              "0 [1] Taro\n-2 [1] Bob\n");
    // The customer data file was closed after its group.
    HString file;
    file.Format("c%u", cdbid_);
    HString folder;
    MakeWorkSpaceDirName(wid_, folder);
    EXPECT_FALSE(GetCustomerDatabaseGroup().IsOpen(folder.GetText(), file.GetText()));
    // This read leaves the file open, and the check after it shows that the folder and file names
    // are the right ones, so the false above means closed and not misnamed.
    PeekCustomerData(wid_, cid_, cdbid_, false);
    EXPECT_TRUE(GetCustomerDatabaseGroup().IsOpen(folder.GetText(), file.GetText()));

    // Without a log-in, user rows stay unread.
    system_->login = 0;
    // Clear removes the two rows of the first script, which would otherwise be listed again.
    EXPECT_EQ(Run("'$ViewIndex.Clear\n" + user + walk), "-2 [] \n");
}

TEST_F(ViewIndexPageTest, AChangeMadeEarlierInTheRequestSurvivesAWalkOverItsCustomer)
{
    // A page that has just saved a customer then lists it: the walk reads
    // the changed record, and the data file written to stays open so that
    // the change reaches the commit.
    system_->login = uids_[0];
    // Only the data record is changed, not the card, and nothing is reopened before the walk, so
    // the row has to come from the changed record.
    GetCustomerData(wid_, cdbid_, cid_, true)->SetPropertyCString("Name", "Hanako");
    EXPECT_EQ(Run("'$ViewIndex.WID = " + std::to_string(wid_) + "\n'set $c = $ViewIndex.Add\n'$c.OID = " +
                  std::to_string(cid_) + "\n'$c.DBID = " + std::to_string(cdbid_) +
                  "\n'for each $n in $ViewIndex\n[$n.Init] $n.Name\n'next\n"),
              "[1] Hanako\n");
    Reopen();
    HObject* record = GetCustomerData(wid_, cdbid_, cid_, false);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetProperty("Name").GetText().GetText(), "Hanako");
}

TEST_F(ViewIndexPageTest, BulkMailRowsArePersonalisedForTheViewsCustomer)
{
    CreatePostDatabases(GetWorkSpace(wid_));
    HObject* cards = GetPostCards(wid_, true);
    HPersist* card = ToPersist(CreateStoredObject("Object", cards));
    ToCollection(cards)->Add(card);
    card->SetPropertyCString("Subject", "Hello %Customer%");
    card->SetPropertyInt("Sent", 1);
    HObject* targets = GetChildObject(card, "Targets", kInterfaceCollection, "TreeSet");
    for (const char* name : {"Taro", "Jiro"}) {
        HPersist* target = ToPersist(CreateStoredObject("Object", targets));
        ToCollection(targets)->Add(target);
        target->SetPropertyCString("Name", name);
        target->SetPropertyCString("Mail", "x@example.com");
        // Both targets have the same address, so the customer id is what tells them apart. Jiro's
        // is just a number off Taro's; no card is created for it.
        LinkPostCustomerTarget(card, std::string(name) == "Taro" ? cid_ : cid_ + 100, target);
    }
    const uint32_t pcid = card->GetOID();
    Reopen();
    // An AID of -1 marks a bulk mail row.
    const std::string row = "'set $p = $ViewIndex.Add\n'$p.AID = -1\n'$p.OID = " + std::to_string(pcid) +
                            "\n'for each $n in $ViewIndex\n[$n.Subject] $n.TargetCount\n'for each $c in $n.Customers\n"
                            "($c)\n'next\n'next\n";
    // With no customer set for the view, the placeholder stays in the subject and the inner loop
    // prints nothing, though both targets are counted.
    EXPECT_EQ(Run("'$ViewIndex.WID = " + std::to_string(wid_) + "\n" + row), "[Hello %Customer%] 2\n");
    // CID fills the placeholder with Taro's name, and the person ids decide which targets the
    // inner loop lists, here Jiro and then Taro as they were added.
    EXPECT_EQ(Run("'$ViewIndex.Clear\n'$ViewIndex.CID = " + std::to_string(cid_) + "\n'$r = $ViewIndex.AddPersonID " +
                  std::to_string(cid_ + 100) + "\n'$r = $ViewIndex.AddPersonID " + std::to_string(cid_) + "\n" + row),
              "[Hello Taro] 2\n(Jiro)\n(Taro)\n");
}

// The items carry a mail address but no customer ids, so the address is all that joins the two
// applications' entries.
TEST_F(ViewIndexPageTest, ATemporaryCustomersHistorySpansTheApplicationsByAddress)
{
    HLRMailCustomerItem item;
    item.mail = "temp@example.com";
    AddTempCustomerMailHistory(support_, 301, 1, "Received", kStamp, item, 0);
    HLRMailCustomerItem other;
    other.mail = "temp@example.com";
    AddTempCustomerMailHistory(sales_, 401, 1, "Sent", kStamp + 60, other, 0);
    Reopen();
    HObject* temp = GetTempCustomerByMail(support_, "temp@example.com", false);
    ASSERT_NE(nullptr, temp);
    // These ids belong to Support's temporary customer alone; the entry from Sales is still found
    // through the shared address. It is a minute newer and so is listed first.
    const std::string ids = std::to_string(temp->GetOID()) + " " + std::to_string(temp->GetProperty("DBID").GetInt());
    Reopen();
    const std::string list = "$ViewIndex.HistoryCount\n'for each $n in $ViewIndex\n$n.AID:$n.OID:$n.Type\n'next\n";
    EXPECT_EQ(Run("'$ViewIndex.WID = " + std::to_string(wid_) + "\n'$r = $ViewIndex.SetTempHistoryView " +
                  std::to_string(support_) + " " + ids + " 0 10\n" + list),
              "2\n" + std::to_string(sales_) + ":401:Sent\n" + std::to_string(support_) + ":301:Received\n");
    // Its own application only.
    EXPECT_EQ(Run("'$r = $ViewIndex.SetTempHistoryView " + std::to_string(support_) + " " + ids + " " +
                  std::to_string(support_) + " 10\n" + list),
              "1\n" + std::to_string(support_) + ":301:Received\n");
}

}  // namespace
