// Adding and changing companies and persons: indexes, item values, files,
// company links and sections with the person order.

#include "addressbook/CustomerEditing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerDefinition.h"
#include "addressbook/CustomerIndexes.h"
#include "core/ErrorCodes.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "system/HServerFileAction.h"
#include "system/SystemDirectories.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

namespace fs = std::filesystem;

// An upload whose temporary file the queued write moves into place.
class FakeUpload : public HUploadedFile {
public:
    explicit FakeUpload(std::string path) : path_(std::move(path)) {}
    // A rename consumes the temporary file, so a second call on the same upload returns false.
    // Source and destination have to be on one file system for it to succeed.
    bool MoveTo(const char* destination) override { return std::rename(path_.c_str(), destination) == 0; }

private:
    std::string path_;
};

// Prepares four free person items of different types and keeps their ids. Tests hold on to ids
// across a Reopen and fetch the objects again, rather than reusing pointers from the earlier run.
class CustomerEditingTest : public abtest::AddressBookTest {
protected:
    void SetUp() override
    {
        // The base class must run first, because the items below are added to the workspace in
        // wid_.
        abtest::AddressBookTest::SetUp();
        // A required number, a date defaulting to today and a multiple
        // selection.
        HObject* items = GetPersonItems(wid_, true);
        HObject* number = abtest::NewItem(items, "Number", "Age");
        // From here on every person needs a value for this item, which is why Person() supplies
        // one.
        number->SetPropertyInt("Necessary", 1);
        HObject* date = abtest::NewItem(items, "Date", "Since");
        date->SetPropertyInt("Default", 1);
        HObject* select = abtest::NewItem(items, "Select", "Tags");
        select->SetPropertyInt("Multiple", 1);
        HObject* text = abtest::NewItem(items, "Text", "Note");
        text->SetPropertyCString("Default", "none");
        number_ = number->GetOID();
        date_ = date->GetOID();
        select_ = select->GetOID();
        text_ = text->GetOID();
        // Ends the run that wrote the definitions, so each test starts by opening the files
        // itself, for reading or for writing.
        Reopen();
    }
    // Enough for a company. A person made from this alone would be refused for lack of the
    // required number.
    static HCustomerInput Input(const char* name, const char* yomi = "")
    {
        HCustomerInput input;
        input.name = name;
        input.yomi = yomi;
        return input;
    }
    HCustomerInput Person(const char* name, const char* yomi, const char* mails = "")
    {
        HCustomerInput input = Input(name, yomi);
        input.mails = mails;
        // Fills the required number item, so that a test fails or passes for its own reason and
        // not for a missing age.
        input.items.push_back({number_, HValue("30")});
        return input;
    }
    // The card tells which database holds the full record. The customer must exist, as the card is
    // used without a check.
    uint32_t Dbid(uint32_t cid) { return FindCustomerCard(wid_, false, cid)->GetProperty("DBID").GetDWord(); }
    // Pass write as true to look at a record in the same run that changed it; after a Reopen the
    // default will do.
    HObject* Record(uint32_t cid, bool write = false) { return GetCustomerData(wid_, Dbid(cid), cid, write); }
    // The names of the members of a relation, in order.
    std::vector<std::string> MemberNames(HObject* owner)
    {
        // The entries of a relation hold customer ids, not names, so each one is followed to its
        // record. The owner may be a company record or one of its sections.
        std::vector<std::string> names;
        for (HObject* entry : GetCollectionMembers(GetMemberRelation(owner)))
            names.push_back(Record(entry->GetProperty("CID").GetDWord())->GetProperty("Name").GetText().GetText());
        return names;
    }

    uint32_t number_ = 0;
    uint32_t date_ = 0;
    uint32_t select_ = 0;
    uint32_t text_ = 0;
};

TEST_F(CustomerEditingTest, AddPersonsToACompanyAndSection)
{
    HObject* card = AddCompany(wid_, Input("Acme", "あくめ"));
    const uint32_t acme = card->GetOID();
    // A section belongs to the company's record, so the call needs the database id as well as the
    // company id.
    const uint32_t sales = AddSection(wid_, acme, Dbid(acme), "Sales");
    Reopen();

    HCustomerInput taro = Person("Taro", "たろう", "taro@example.com");
    // Taro gets a company but no section, Hana below gets both. The two ways of joining end up in
    // different member lists.
    taro.companyId = acme;
    taro.tels = "03-1111-2222";
    const uint32_t taroId = AddPerson(wid_, taro)->GetOID();
    HCustomerInput hana = Person("Hana", "はな");
    hana.companyId = acme;
    hana.sectionId = sales;
    const uint32_t hanaId = AddPerson(wid_, hana)->GetOID();
    Reopen();

    HObject* company = Record(acme);
    EXPECT_EQ(std::vector<std::string>{"Taro"}, MemberNames(company));
    // Hana appears in the section and not in the company's own list above: a person is listed in
    // one of the two, not in both.
    EXPECT_EQ(std::vector<std::string>{"Hana"}, MemberNames(FindCompanySection(company, sales)));
    HObject* person = Record(taroId);
    EXPECT_EQ(int32_t(acme), person->GetProperty("CompanyID").GetInt());
    // The company id is stored on the record and again on the card, and the two must agree.
    EXPECT_EQ(int32_t(acme), FindCustomerCard(wid_, false, taroId)->GetProperty("CompanyID").GetInt());
    EXPECT_TRUE(person->GetProperty("SectionID").IsEmpty());
    EXPECT_EQ(sales, Record(hanaId)->GetProperty("SectionID").GetDWord());
    // Automatic codes, indexes and completed item values.
    EXPECT_STREQ("1", Record(acme)->GetProperty("Code").GetText().GetText());
    // Companies and persons draw their codes from one counter: Acme took 1, so Taro gets 2.
    EXPECT_STREQ("2", person->GetProperty("Code").GetText().GetText());
    // The telephone index is keyed by digits alone, so 03-1111-2222 is found as 0311112222.
    EXPECT_NE(nullptr, FindCustomerIndexEntry(GetCustomerTelIndex(wid_, false), "0311112222", taroId));
    EXPECT_NE(nullptr, FindCustomerIndexEntry(GetPersonNameIndex(wid_, false), "Taro", taroId));
    EXPECT_EQ(taroId, FindCustomerByMail(wid_, false, "taro@example.com", true)->GetProperty("CID").GetDWord());
    EXPECT_EQ(std::vector<std::string>{"30"}, abtest::ItemValueTexts(person, number_));
    // No value was given for the text and date items, so their defaults are filled in: the stored
    // text here, and the current day for the date.
    EXPECT_EQ(std::vector<std::string>{"none"}, abtest::ItemValueTexts(person, text_));
    HDate today;
    today.SetToday();
    char expected[40];
    std::snprintf(expected, sizeof expected, "%04d/%02d/%02d", today.year, today.month, today.day);
    EXPECT_EQ(std::vector<std::string>{expected}, abtest::ItemValueTexts(person, date_));
    // The checks above opened files for reading. The run has to end before the next call can open
    // them for writing.
    system_->Close();

    // Another person with the same address is refused.
    EXPECT_EQ(LrError::CustomerMailTaken, systest::ThrownCode([&] { AddPerson(wid_, Person("Copy", "", "Taro <taro@example.com>")); }));
    system_->Close();

    // Moving Hana out of the company, then Taro into another section.
    Reopen();
    ChangeCompany(wid_, FindCustomerCard(wid_, true, hanaId), 0, 0, -1);
    Reopen();
    // Company id 0 in the call takes her out of the company, but the record then holds -1, so a
    // test for 0 would miss it.
    EXPECT_EQ(-1, Record(hanaId)->GetProperty("CompanyID").GetInt());
    EXPECT_TRUE(MemberNames(FindCompanySection(Record(acme), sales)).empty());
    // Persons lists everyone in the company whatever their section, so Hana has to leave this list
    // as well as the section. Taro is the one that remains.
    EXPECT_EQ(1, ToCollection(Record(acme)->GetObject("Persons"))->GetCount());

    HCustomerInput change = Person("Taro", "たろう", "taro@example.com");
    // No company id is given with the section: a change of section applies within the company the
    // person already belongs to.
    change.sectionId = sales;
    // A file opened for reading in a run stays read-only for that run.
    Reopen();
    ModifyPerson(wid_, taroId, change);
    Reopen();
    EXPECT_TRUE(MemberNames(Record(acme)).empty());
    EXPECT_EQ(std::vector<std::string>{"Taro"}, MemberNames(FindCompanySection(Record(acme), sales)));
    // Once for joining the company, once for this change.
    EXPECT_EQ(2, Record(taroId)->GetProperty("Update").GetInt());
}

TEST_F(CustomerEditingTest, ItemValuesAreCheckedByType)
{
    const uint32_t cid = AddPerson(wid_, Person("Taro", "たろう"))->GetOID();
    Reopen();
    // A code of 0 means that the change is accepted; stored is compared only then. A value shaped
    // like a date that names no real day, such as 2026/2/30, is refused, while "soon" is accepted
    // and stores nothing. Empty choices of a selection are dropped, but an empty required number
    // is an error.
    struct Case {
        uint32_t item;
        std::vector<const char*> values;
        int code;
        std::vector<std::string> stored;
    } cases[] = {
        {number_, {"12.5"}, 0, {"12.5"}},
        {number_, {"twelve"}, LrError::NotANumber, {}},
        {number_, {""}, RequestError::BlankText, {}},
        {date_, {"2026/2/30"}, RequestError::BadDate, {}},
        {date_, {"2026/13/01"}, RequestError::BadDate, {}},
        {date_, {"soon"}, 0, {}},
        {date_, {"2026/02/28"}, 0, {"2026/02/28"}},
        {select_, {"a", "", "b"}, 0, {"a", "b"}},
    };
    for (const Case& c : cases) {
        HCustomerInput input = Person("Taro", "たろう");
        input.items.clear();
        // The required number is added unless the case itself is about it. Otherwise its BlankText
        // could hide the result that the case is after.
        if (c.item != number_)
            input.items.push_back({number_, HValue("1")});
        // Several values of one item are sent as several entries with the same item id, in order.
        for (const char* value : c.values)
            input.items.push_back({c.item, HValue(value)});
        EXPECT_EQ(c.code, systest::ThrownCode([&] { ModifyPerson(wid_, cid, input); })) << c.values[0];
        if (c.code == 0) {
            // There has been no Reopen since the change, so the record is fetched for writing, as
            // the change did.
            EXPECT_EQ(c.stored, abtest::ItemValueTexts(Record(cid, true), c.item)) << c.values[0];
        }
        // Ends the run whether the change was accepted or refused, so that the cases do not share
        // open files.
        system_->Close();
    }
    // Dates composed by the page: blank fields store nothing (and are
    // refused for a required item), a day that does not exist is refused.
    HDate blankDate;
    HDate lateDay;
    lateDay.year = 2026;
    lateDay.month = 2;
    lateDay.day = 30;
    for (bool required : {false, true}) {
        // The definition is changed in a run of its own, and the Reopen lets the changes below see
        // it.
        ToCollection(GetPersonItems(wid_, true))->GetObjectByOID(date_)->SetPropertyInt("Necessary", required ? 1 : 0);
        Reopen();
        for (const HDate& date : {blankDate, lateDay}) {
            HCustomerInput input = Person("Taro", "たろう");
            input.items.push_back({date_, HValue()});
            input.items.back().value.SetDate(date);
            // February 30 is set but impossible, so it is BadDate in both rounds. The blank date
            // is not set: it gives 0 while the item is optional and BlankText once it is required.
            const int code = date.IsSet() ? RequestError::BadDate : (required ? RequestError::BlankText : 0);
            EXPECT_EQ(code, systest::ThrownCode([&] { ModifyPerson(wid_, cid, input); })) << required;
            if (code == 0) {
                EXPECT_TRUE(abtest::ItemValueTexts(Record(cid, true), date_).empty());
            }
            system_->Close();
        }
    }
    // A blank name or a missing card.
    EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { ModifyPerson(wid_, cid, Person(" ", "")); }));
    system_->Close();
    EXPECT_EQ(LrError::CustomerNotFound, systest::ThrownCode([&] { ModifyPerson(wid_, 987654, Person("X", "")); }));
    system_->Close();
}

TEST_F(CustomerEditingTest, NamesCodesAndPartialChanges)
{
    const uint32_t acme = AddCompany(wid_, Input("Acme", "あくめ"))->GetOID();
    Reopen();
    HCustomerInput renamed = Input("Acme Ltd", "あくめ");
    ModifyCompany(wid_, acme, renamed);
    Reopen();
    // The name is held on the card, on the record and in the name index. A rename must reach all
    // three and also remove the old index key.
    EXPECT_STREQ("Acme Ltd", FindCustomerCard(wid_, false, acme)->GetProperty("Name").GetText().GetText());
    EXPECT_STREQ("Acme Ltd", Record(acme)->GetProperty("Name").GetText().GetText());
    EXPECT_NE(nullptr, FindCustomerIndexEntry(GetCompanyNameIndex(wid_, false), "Acme Ltd", acme));
    EXPECT_EQ(nullptr, FindCustomerIndexEntry(GetCompanyNameIndex(wid_, false), "Acme", acme));
    // The input carried no code, and for automatic numbering that must not clear the existing one.
    EXPECT_STREQ("1", Record(acme)->GetProperty("Code").GetText().GetText()) << "automatic codes stay";

    // Only the telephone changes; the name and reading stay.
    HCustomerFieldsGiven given;
    given.tels = true;
    HCustomerInput tel;
    tel.tels = "045-555-6666";
    ModifyCompanyFields(wid_, acme, given, tel);
    Reopen();
    EXPECT_STREQ("Acme Ltd", Record(acme)->GetProperty("Name").GetText().GetText());
    EXPECT_NE(nullptr, FindCustomerIndexEntry(GetCustomerTelIndex(wid_, false), "0455556666", acme));
    // The rename and the telephone change make 2; creating the company is not counted.
    EXPECT_EQ(2, Record(acme)->GetProperty("Update").GetInt()) << "each change counts";
    Reopen();

    // A required reading must be given.
    GetChildObject(GetCompanyDefinition(wid_, true), "Yomi", kInterfaceTarget, "Object")->SetPropertyInt("Necessary", 1);
    Reopen();
    // A reading of one space counts as missing, just as the empty one in the change below does.
    EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { AddCompany(wid_, Input("Beta", " ")); }));
    system_->Close();
    EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { ModifyCompany(wid_, acme, Input("Acme Ltd", "")); }));
    system_->Close();
    // Acme is the only card, so the refused Beta has left nothing behind.
    EXPECT_EQ(1, CountCustomerCards(wid_, false));
}

TEST_F(CustomerEditingTest, APersonGainsAMailAddressOnce)
{
    const uint32_t taro = AddPerson(wid_, Person("Taro", "たろう", "taro@example.com"))->GetOID();
    const uint32_t acme = AddCompany(wid_, Input("Acme", "あくめ"))->GetOID();
    Reopen();
    // The surrounding spaces must go before the address is stored and indexed, since both checks
    // below look for it without them.
    AddPersonMail(wid_, taro, " desk@example.com ");
    Reopen();
    // Fetches the record anew on each call, because the runs in between make an earlier pointer
    // unusable.
    auto mails = [&] {
        std::vector<std::string> out;
        for (const HString& mail : GetRecordTexts(Record(taro), "Mails"))
            out.push_back(mail.GetText());
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"taro@example.com", "desk@example.com"}), mails());
    EXPECT_EQ(taro, FindCustomerByMail(wid_, false, "desk@example.com", false)->GetProperty("CID").GetDWord());
    // Taken after the first addition, so the comparison shows that the repeated one is not even
    // counted as a change.
    const int32_t update = Record(taro)->GetProperty("Update").GetInt();
    // An address it holds already, in any case, changes nothing.
    AddPersonMail(wid_, taro, "DESK@example.com");
    Reopen();
    EXPECT_EQ(update, Record(taro)->GetProperty("Update").GetInt());
    EXPECT_EQ(2u, mails().size());

    // Acme exists but is a company. For this call that is the same error as an id that belongs to
    // nobody.
    EXPECT_EQ(LrError::CustomerNotFound, systest::ThrownCode([&] { AddPersonMail(wid_, acme, "desk@example.com"); }));
    system_->Close();
    EXPECT_EQ(LrError::CustomerNotFound, systest::ThrownCode([&] { AddPersonMail(wid_, 9999, "desk@example.com"); }));
    system_->Close();
    EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { AddPersonMail(wid_, taro, "  "); }));
    system_->Close();
}

TEST_F(CustomerEditingTest, AttachedFilesAreWrittenAtTheCommit)
{
    const std::string temp = dir_ + "/upload.tmp";
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the file is moved.
    std::ofstream(temp) << "hello";
    // The input keeps a pointer to this object and the move happens at the commit, so it has to
    // live until the Reopen below is done.
    FakeUpload upload(temp);
    HCustomerInput input = Input("Acme", "");
    input.uploads.push_back({HString("file"), HString("hello.txt"), &upload});
    // Uploads are chosen by field name: "file" is attached, "Other" is passed over. That is why
    // one entry is expected and the shared upload is moved once.
    input.uploads.push_back({HString("Other"), HString("skip.txt"), &upload});
    const uint32_t acme = AddCompany(wid_, input)->GetOID();
    Reopen();
    std::vector<HObject*> files = GetCollectionMembers(Record(acme)->GetObject("Files"));
    ASSERT_EQ(1u, files.size());
    EXPECT_STREQ("hello.txt", files[0]->GetProperty("FileName").GetText().GetText());
    const uint32_t fileId = files[0]->GetOID();
    // The stored file is named by its id and its directory by the database id, not the company id:
    // workspace 3, database 1 and file 2 give lr/file/ws3/c1/2. The name the user gave survives
    // only in FileName.
    const std::string path = std::string(GetUserDataDirectory().GetText()) + "lr/file/ws" + std::to_string(wid_) +
                             "/c" + std::to_string(Dbid(acme)) + "/" + std::to_string(fileId);
    EXPECT_TRUE(fs::is_regular_file(path)) << path;

    HCustomerInput change = Input("Acme", "");
    // Files are deleted by id. The entry in the record and the file on disk have to go together at
    // the commit.
    change.deleteFiles = {fileId};
    Reopen();
    ModifyCompany(wid_, acme, change);
    Reopen();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(GetCollectionMembers(Record(acme)->GetObject("Files")).empty());
}

TEST_F(CustomerEditingTest, SectionsAndPersonOrder)
{
    const uint32_t acme = AddCompany(wid_, Input("Acme", ""))->GetOID();
    const uint32_t dbid = Dbid(acme);
    // The refusals come before the valid call, so they also show that a failed attempt does not
    // get in the way of the real section.
    EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { AddSection(wid_, acme, dbid, " "); }));
    EXPECT_EQ(LrError::CustomerNotFound, systest::ThrownCode([&] { AddSection(wid_, 987654, dbid, "X"); }));
    const uint32_t sales = AddSection(wid_, acme, dbid, "Sales");
    ModifySection(wid_, acme, dbid, sales, "Sales Dept");
    EXPECT_EQ(LrError::SectionNotFound, systest::ThrownCode([&] { ModifySection(wid_, acme, dbid, 987654, "X"); }));
    Reopen();
    // Readings in kana and ASCII; equal keys keep their order; blank last.
    for (const char* pair : {"Tanaka|たなか", "Blank|", "Abe|Abe", "Suzuki|すずき", "abe|abe", "Zed|Ｚｅｄ"}) {
        const std::string text(pair);
        const size_t bar = text.find('|');
        HCustomerInput person = Person(text.substr(0, bar).c_str(), text.substr(bar + 1).c_str());
        person.companyId = acme;
        person.sectionId = sales;
        AddPerson(wid_, person);
    }
    Reopen();
    SortPersons(wid_, acme, dbid, sales);
    Reopen();
    // Abe and abe are equal without regard to case and stay in the order they were added. The
    // full-width reading of Zed sorts like plain letters, so it comes after them and before the
    // kana, where すずき precedes たなか.
    const std::vector<std::string> sorted{"Abe", "abe", "Zed", "Suzuki", "Tanaka", "Blank"};
    EXPECT_EQ(sorted, MemberNames(FindCompanySection(Record(acme), sales)));
    // With sections in use an unknown one is an error. The same id is accepted further down, where
    // sections are off and it plays no part.
    EXPECT_EQ(LrError::SectionNotFound, systest::ThrownCode([&] { SortPersons(wid_, acme, dbid, 987654); }));
    system_->Close();

    // With sections switched off the whole list is ordered.
    SetPersonSectionDisabled(wid_, true);
    Reopen();
    SortPersons(wid_, acme, dbid, 987654);
    Reopen();
    std::vector<std::string> listed;
    // Reads Persons directly, since MemberNames goes through the member relation, which leaves out
    // people who are in a section.
    for (HObject* entry : GetCollectionMembers(Record(acme)->GetObject("Persons")))
        listed.push_back(Record(entry->GetProperty("CID").GetDWord())->GetProperty("Name").GetText().GetText());
    EXPECT_EQ(sorted, listed);

    // Deleting the section leaves its members with the company.
    Reopen();
    DeleteSection(wid_, acme, dbid, sales);
    Reopen();
    // The members move to the company's own list in the order they had in the section.
    EXPECT_EQ(sorted, MemberNames(Record(acme)));
    EXPECT_EQ(nullptr, FindCompanySection(Record(acme), sales));

    // Folding is per user and stores each id once.
    system_->login = uids_[0];
    // Opens a section that was not folded before, which must not leave an id behind; the two
    // closings after it must store the 5 once.
    OpenSection(wid_, int32_t(acme), 5);
    CloseSection(wid_, int32_t(acme), 5);
    CloseSection(wid_, int32_t(acme), 5);
    CloseSection(wid_, 0, 5);
    Reopen();
    HObject* folds = GetPersonalCustomerSettings(wid_)->GetObject("Company");
    // The map is keyed by the company id as an integer value, so the key is built with SetInt
    // before the lookup.
    HValue key;
    key.SetInt(int32_t(acme));
    HVector* ids = ToVector(ToMap(folds)->Find(key)->GetObject("FIDs"));
    ASSERT_EQ(1, ids->GetCount());
    EXPECT_EQ(5, ids->GetAt(0).GetInt());
    Reopen();
    OpenSection(wid_, int32_t(acme), 5);
    Reopen();
    // Unfolding takes the id out but leaves the company's entry and its list in place, now empty.
    EXPECT_EQ(0, ToVector(ToMap(GetPersonalCustomerSettings(wid_)->GetObject("Company"))->Find(key)->GetObject("FIDs"))
                     ->GetCount());
}

}  // namespace
