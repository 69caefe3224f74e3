// Index upkeep of the address book: readings with groups and users in
// charge, names, codes with their counters, telephone and mail indexes.

#include "addressbook/CustomerIndexes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ErrorCodes.h"
#include "objdb/HMap.h"
#include "objdb/HStringMap.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

// The tests call the index functions directly. For telephones, mails, names and codes these
// compare the new text with what the record holds but do not write the record, so a test stores
// Tels, Mails, Name or Code itself after the call. The reading functions do set YomiKey and CGID
// on the record.
class CustomerIndexesTest : public abtest::AddressBookTest {
protected:
    // A card with its record; the record stays loaded for writing.
    HObject* NewRecord(bool company)
    {
        // The card comes first, because the record is created under the card's DBID and OID.
        HObject* card = CreateCustomerCard(wid_, "x", company);
        dbid_ = card->GetProperty("DBID").GetDWord();
        return CreateCustomerData(wid_, dbid_, card->GetOID(), company);
    }
    static uint32_t Cid(HObject* record) { return record->GetProperty("CID").GetDWord(); }
    // The CIDs of the entries under key, in the index's order.
    static std::vector<uint32_t> Under(HObject* index, const char* key)
    {
        std::vector<uint32_t> cids;
        HStringMap* map = dynamic_cast<HStringMap*>(index);
        // An index that does not exist yet, or has no root, counts as having no entries.
        if (map == nullptr || !map->LoadRoot())
            return cids;
        HValue prepared(key);
        // The key must be brought into the index's own form before the search, since both Seek and
        // CompareItemKey work on prepared keys.
        map->NormalizeKey(prepared);
        map->SetReverse(0);
        HStringMap::Node* node = nullptr;
        if (map->Seek(prepared, 0)) {
            // Several customers can share a key, so the walk goes on from the first match and
            // stops at the first item with another key. The variable node carries the position
            // from one NextItem call to the next and has to start as null.
            while (map->HasNext()) {
                HStringItem* item = map->NextItem(node);
                if (item == nullptr || map->CompareItemKey(item, prepared) != 0)
                    break;
                cids.push_back(item->GetObject(map->GetDatabase())->GetProperty("CID").GetDWord());
            }
        }
        return cids;
    }
    static int Count(HObject* index) { return index->GetProperty("Count").GetInt(); }
    // Companies and persons get the same setting, because they share one code index. The default
    // prefix is empty, so a call without one also removes a prefix set earlier.
    void SetManualCode(bool manual, const char* prefix = "")
    {
        for (HObject* definition : {GetCompanyDefinition(wid_, true), GetPersonDefinition(wid_, true)}) {
            HObject* code = GetChildObject(definition, "Code", kInterfaceTarget, "Object");
            code->SetPropertyInt("Manual", manual ? 1 : 0);
            code->SetPropertyCString("Prefix", prefix);
        }
    }
    // Turns the outcome of a call into one number: 0 if nothing was thrown, the code of an
    // HLRException, or the negated code of an HToolsException, which keeps the two kinds apart.
    // Other exceptions pass through and fail the test.
    template <class F>
    static int Code(F&& call)
    {
        try {
            call();
        } catch (const HLRException& e) {
            return e.GetCode();
        } catch (const HToolsException& e) {
            return -e.GetCode();
        }
        return 0;
    }

    // DBID of the record made last; each NewRecord overwrites it.
    uint32_t dbid_ = 0;
};

TEST_F(CustomerIndexesTest, TelephoneListsAndUpdates)
{
    // The first case mixes line ends, blank lines and full-width digits: the dashes go, the digits
    // become ASCII and blank lines yield no number. The last writes one number in two ways, which
    // is only seen as a duplicate after normalizing.
    struct Case {
        const char* text;
        std::vector<std::string> numbers;
        int code;
    } cases[] = {
        {"03-1111-2222\r\n\r\n０９０―１２３４\n  \n", {"0311112222", "0901234"}, 0},
        {"", {}, 0},
        {"03-1111-2222\n0311112222", {}, LrError::TelephoneTwice},
    };
    for (const Case& c : cases) {
        std::vector<HString> got;
        // When the call throws, got is never assigned and stays empty, which is why the failing
        // case expects no numbers.
        EXPECT_EQ(c.code, Code([&] { got = NormalizeTelList(c.text); })) << c.text;
        ASSERT_EQ(c.numbers.size(), got.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_STREQ(c.numbers[i].c_str(), got[i].GetText());
    }

    HObject* person = NewRecord(false);
    const uint32_t cid = Cid(person);
    HObject* tels = GetCustomerTelIndex(wid_, true);
    AddTelIndexEntries(wid_, dbid_, cid, "03-1111-2222\n090-0000-0000", false);
    // The record keeps the numbers as typed while the index uses digits only. UpdateTelIndex works
    // out the old entries from these stored texts.
    SetRecordTexts(person, "Tels", {HString("03-1111-2222"), HString("090-0000-0000")});
    ASSERT_EQ(2, Count(tels));

    // Only the order changes: nothing in the index moves.
    UpdateTelIndex(wid_, dbid_, cid, person, "090-0000-0000\n03-1111-2222", false);
    EXPECT_EQ(2, Count(tels));
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(tels, "0311112222"));

    // The index lost the first old number: the second still goes and the
    // new one is added.
    RemoveCustomerIndexEntry(tels, "0311112222", cid);
    // Tels still lists both old numbers although one entry is already gone. The update must pass
    // over the missing one: of the single entry left, 09000000000 is removed and the new number is
    // added, which leaves a count of 1.
    UpdateTelIndex(wid_, dbid_, cid, person, "045-555-6666", false);
    EXPECT_EQ(1, Count(tels));
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(tels, "0455556666"));
    EXPECT_TRUE(Under(tels, "09000000000").empty());
}

TEST_F(CustomerIndexesTest, AutomaticAndManualCodes)
{
    HObject* company = NewRecord(true);
    HObject* person = NewRecord(false);
    HObject* codes = GetCustomerCodeIndex(wid_, true);

    // A hand-typed "7" is skipped when the counter reaches it.
    AddCodeIndexEntry(wid_, dbid_, 999, "7", false);
    // With the counter at 6 the next number would be 7, which is in use, so 8 is given out and the
    // counter is stored as 8. The typed text "ignored" has no effect while numbering is automatic.
    OpenCustomerCodeIndexFile(wid_, true)->SetPropertyInt("Code", 6);
    EXPECT_STREQ("8", GetNewCustomerCode(wid_, "ignored", true).GetText());
    EXPECT_EQ(8, OpenCustomerCodeIndexFile(wid_, true)->GetProperty("Code").GetInt());

    // One prefix, one counter for companies and persons.
    SetManualCode(false, "K-");
    // The prefix has a counter of its own: it starts at 1 although the counter without prefix
    // already stands at 8.
    const HString first = GetNewCustomerCode(wid_, "", true);
    AddCodeIndexEntry(wid_, dbid_, Cid(company), first.GetText(), true);
    const HString second = GetNewCustomerCode(wid_, "", false);
    EXPECT_STREQ("K-1", first.GetText());
    EXPECT_STREQ("K-2", second.GetText());
    // Both kinds lie in one index, so the entry itself has to say whether the code is a company's.
    EXPECT_EQ(1, FindCustomerIndexEntry(codes, "K-1", Cid(company))->GetProperty("Company").GetInt());
    // Automatic numbering leaves the stored code alone on modification.
    company->SetPropertyString("Code", first);
    EXPECT_STREQ("K-1", UpdateCustomerCode(wid_, dbid_, Cid(company), company, "typed", true).GetText());

    SetManualCode(true);
    EXPECT_STREQ("given", GetNewCustomerCode(wid_, "given", false).GetText());
    // The entry and the record's Code are set together, so that the updates below see "abc" as
    // this person's current code.
    AddCodeIndexEntry(wid_, dbid_, Cid(person), "abc", false);
    person->SetPropertyCString("Code", "abc");
    // Other letter case is another code; one's own code in other case
    // keeps its key.
    EXPECT_EQ(0, Code([&] { AddCodeIndexEntry(wid_, dbid_, 998, "ABC", false); }));
    EXPECT_EQ(LrError::CustomerCodeTaken, Code([&] { AddCodeIndexEntry(wid_, dbid_, 997, "abc", false); }));
    // The new spelling is returned for the record, but the index entry stays under "abc". The
    // record is left unchanged here, so the last update still finds the old key and removes it.
    EXPECT_STREQ("aBc", UpdateCustomerCode(wid_, dbid_, Cid(person), person, "aBc", false).GetText());
    EXPECT_EQ(std::vector<uint32_t>{Cid(person)}, Under(codes, "abc"));
    // "7" was entered for customer 999 at the start of the test, so it is refused even though that
    // customer has no card.
    EXPECT_EQ(LrError::CustomerCodeTaken, Code([&] { UpdateCustomerCode(wid_, dbid_, Cid(person), person, "7", false); }));
    EXPECT_STREQ("new", UpdateCustomerCode(wid_, dbid_, Cid(person), person, "new", false).GetText());
    EXPECT_EQ(std::vector<uint32_t>{Cid(person)}, Under(codes, "new"));
    EXPECT_TRUE(Under(codes, "abc").empty());
}

TEST_F(CustomerIndexesTest, MailAddressesAreUniqueAndUpdatesReportTheAdded)
{
    HObject* person = NewRecord(false);
    const uint32_t cid = Cid(person);
    // The quoted display name is dropped before the comparison, so both lines give the same
    // address and the request collides with its own first line.
    EXPECT_EQ(LrError::CustomerMailTaken, Code([&] { AddMailIndexEntries(wid_, dbid_, cid, "a@example.com\n\"A\" <a@example.com>"); }));
    // A failed request stores nothing.
    system_->Close();

    person = NewRecord(false);
    const uint32_t other = Cid(person);
    AddMailIndexEntries(wid_, dbid_, other, "a@example.com\r\nb@example.com\n");
    SetRecordTexts(person, "Mails", {HString("a@example.com"), HString("b@example.com")});
    std::vector<HString> added;
    // The result tells whether the set of addresses changed. Here a@ goes, b@ stays and c@ comes,
    // and only c@ is reported, without its display name.
    EXPECT_TRUE(UpdateMailIndex(wid_, dbid_, other, person, "b@example.com\nTaro <c@example.com>", added));
    ASSERT_EQ(1u, added.size());
    EXPECT_STREQ("c@example.com", added[0].GetText());
    // An address belongs to one customer at most, so this index is a plain map and Find gives the
    // single entry.
    HMap* mails = ToMap(GetCustomerMailIndex(wid_, true));
    EXPECT_EQ(nullptr, mails->Find(HValue("a@example.com")));
    EXPECT_EQ(other, mails->Find(HValue("c@example.com"))->GetProperty("CID").GetDWord());
    SetRecordTexts(person, "Mails", {HString("b@example.com"), HString("Taro <c@example.com>")});
    // Emptied by hand, so that the check below shows that this call added nothing.
    added.clear();
    EXPECT_FALSE(UpdateMailIndex(wid_, dbid_, other, person, "Taro <c@example.com>\nb@example.com", added));
    EXPECT_TRUE(added.empty());
}

TEST_F(CustomerIndexesTest, ReadingsGroupsAndUsersInCharge)
{
    HObject* groups = GetPersonGroups(wid_, true);
    std::vector<uint32_t> cgids;
    for (int i = 0; i < 2; ++i) {
        HObject* group = CreateStoredObject("Object", groups);
        ToCollection(groups)->Add(ToPersist(group));
        cgids.push_back(group->GetOID());
    }
    HObject* person = NewRecord(false);
    const uint32_t cid = Cid(person);
    HString key;
    MakeYomiKey("たなか", key);
    AddToReadingIndexes(wid_, person, dbid_, cgids[0], key.GetText(), false);
    // The checks search under the key stored in the record, not under the one passed in, since the
    // index entries follow the stored one.
    const HString stored = person->GetProperty("YomiKey").GetText();
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(GetPersonYomiIndex(wid_, true), stored.GetText()));
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(GetPersonGroupYomiIndex(wid_, true, cgids[0]), stored.GetText()));
    EXPECT_EQ(cgids[0], person->GetProperty("CGID").GetDWord());

    // Users in charge: one map per user, made on first use.
    SetCustomerUsers(wid_, dbid_, cid, {uids_[0], uids_[1]}, false);
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(GetPersonUserYomiIndex(wid_, true, uids_[1]), stored.GetText()));

    // A new reading and another group move every entry.
    HString next;
    MakeYomiKey("すずき", next);
    // Reading and group change in one call, yet the users' indexes have to follow as well, because
    // they are sorted by the same key.
    UpdateReadingIndexes(wid_, person, dbid_, cgids[1], next.GetText(), false);
    const HString moved = person->GetProperty("YomiKey").GetText();
    EXPECT_NE(stored.Compare(moved.GetText()), 0);
    // A count of 1 shows that the entry under the old key was removed and not just joined by a new
    // one.
    EXPECT_EQ(1, Count(GetPersonYomiIndex(wid_, true)));
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(GetPersonYomiIndex(wid_, true), moved.GetText()));
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(GetPersonUserYomiIndex(wid_, true, uids_[0]), moved.GetText()));
    EXPECT_EQ(0, Count(GetPersonGroupYomiIndex(wid_, true, cgids[0])));
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(GetPersonGroupYomiIndex(wid_, true, cgids[1]), moved.GetText()));

    // Dropping a user removes its entry; a group that is gone counts as none.
    SetCustomerUsers(wid_, dbid_, cid, {uids_[1]}, false);
    EXPECT_EQ(0, Count(GetPersonUserYomiIndex(wid_, true, uids_[0])));
    // The record still names the group that is removed here. The update must cope with its index
    // being gone and leave the CGID at 0.
    ToCollection(groups)->RemoveOID(cgids[1]);
    UpdateGroupEntry(wid_, person, dbid_, 0, next.GetText(), false);
    EXPECT_EQ(0u, person->GetProperty("CGID").GetDWord());

    // No group or user is passed; the function takes from the record which indexes hold an entry,
    // and clears YomiKey at the end.
    RemoveFromReadingIndexes(wid_, person, false);
    EXPECT_EQ(0, Count(GetPersonYomiIndex(wid_, true)));
    EXPECT_EQ(0, Count(GetPersonUserYomiIndex(wid_, true, uids_[1])));
    EXPECT_TRUE(person->GetProperty("YomiKey").IsEmpty());
    // An unknown customer is refused even when the list of users is empty.
    EXPECT_EQ(LrError::CustomerNotFound, Code([&] { SetCustomerUsers(wid_, dbid_, 123456, {}, false); }));
}

TEST_F(CustomerIndexesTest, NamesMoveWithTheRecord)
{
    HObject* company = NewRecord(true);
    const uint32_t cid = Cid(company);
    HObject* names = GetCompanyNameIndex(wid_, true);
    UpdateNameIndexEntry(wid_, dbid_, cid, company, "Acme", true);
    // The name is stored only after the index call. Set before it, the name would look unchanged
    // and no entry would be made.
    company->SetPropertyCString("Name", "Acme");
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(names, "Acme"));
    UpdateNameIndexEntry(wid_, dbid_, cid, company, "Acme Ltd", true);
    company->SetPropertyCString("Name", "Acme Ltd");
    EXPECT_TRUE(Under(names, "Acme").empty());
    EXPECT_EQ(std::vector<uint32_t>{cid}, Under(names, "Acme Ltd"));
    // An unchanged name leaves the index alone, even one that lost it.
    RemoveCustomerIndexEntry(names, "Acme Ltd", cid);
    UpdateNameIndexEntry(wid_, dbid_, cid, company, "Acme Ltd", true);
    // The count stays 0 because the decision rests on the record's name alone; the index is not
    // searched for the missing entry.
    EXPECT_EQ(0, Count(names));
}

}  // namespace
