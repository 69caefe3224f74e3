// Customer export settings shared by a workspace, import settings per user
// and for the batch import, the export over the settings or a kept search,
// and the administrator's batch file.
#include "core/ErrorCodes.h"
#include "search/CustomerExportSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "addressbook/CustomerDefinition.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "platform/PlatformProcess.h"
#include "search/CustomerSearchStates.h"
#include "search/SearchFactory.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

// The tests share one pattern: settings are stored for the workspace `wid_`, `Reopen` is called,
// and the settings are then read back through `Columns` or put to work through `Exported`. The
// logged-in user matters for the import settings, which are kept per user, so the second test
// switches `system_->login` between two of the `uids_`.
class CustomerExportSettingsTest : public abtest::AddressBookTest {
protected:
    CustomerExportSettingsTest() : abtest::AddressBookTest("lr-custexport") {}

    void SetUp() override
    {
        // The search factory goes in before the base fixture sets up, so it is already in place
        // for whatever that step builds.
        SetLRSearchFactory(MakeLRSearch);
        abtest::AddressBookTest::SetUp();
        system_->login = uids_[0];
    }

    // Flattens the "Items" of a settings object into one string per column, in stored order, as
    // Item/IID/Type. A part that is not set leaves its place empty: a built-in column reads
    // "PersonName//", and an id that matches no item reads "/9999/".
    static std::vector<std::string> Columns(HObject* settings)
    {
        std::vector<std::string> out;
        HIterator* it = ToCollection(settings->GetObject("Items"))->GetIterator();
        while (it->HasNext()) {
            HObject* column = it->GetNext();
            // Each answer is copied before the next property is asked for.
            std::string text = column->GetProperty("Item").GetText().GetText();
            text += "/";
            text += column->GetProperty("IID").GetText().GetText();
            text += "/";
            text += column->GetProperty("Type").GetText().GetText();
            out.push_back(text);
        }
        return out;
    }
    // What an export writes.
    std::string Exported(const std::function<void()>& run)
    {
        // Line feeds go out as a plain "\n" through this hook, and the expected export texts below
        // rely on that for their row ends.
        struct RawLineFeeds : HSystemOutputHooks {
            bool WriteRawLineFeed() override
            {
                WriteOutput("\n");
                return true;
            }
        } raw;
        SetOutputSystem(&raw);
        SetOutputBuffering(1, 0);
        // Emptied before the run so that text buffered earlier cannot end up in the captured
        // export.
        ClearOutputBuffer();
        run();
        HString bytes;
        GetOutputBufferText(bytes);
        ClearOutputBuffer();
        SetOutputBuffering(0, 0);
        // The sink holds the address of the local `raw`, so the hook has to be removed before this
        // function returns.
        SetOutputSystem(nullptr);
        return std::string(bytes.GetText(), size_t(bytes.GetLength()));
    }
    // Builds what the person export walks: a card, a data record and an entry in the reading
    // index. The card's OID serves as the customer id, and its DBID says which data file the
    // record belongs in. The name doubles as the reading, so Aoki, Baba and Chiba come out in that
    // order.
    void NewPerson(const char* name)
    {
        HObject* card = CreateCustomerCard(wid_, name, false);
        const uint32_t dbid = card->GetProperty("DBID").GetDWord();
        HObject* record = CreateCustomerData(wid_, dbid, card->GetOID(), false);
        record->SetPropertyCString("Name", name);
        record->SetPropertyCString("Yomi", name);
        HObject* index = GetPersonYomiIndex(wid_, true);
        HObject* entry = CreateStoredObject("Object", index);
        entry->SetPropertyInt("CID", int32_t(card->GetOID()));
        entry->SetPropertyInt("DBID", int32_t(dbid));
        HString key;
        MakeYomiKey(name, key);
        HValue k(key);
        ToMap(index)->Insert(k, entry);
    }
};

TEST_F(CustomerExportSettingsTest, ExportSettingsAndTheirExports)
{
    Arg("Name", "Since");
    Arg("Type", "Date");
    const int32_t since = AddPersonItem(wid_).GetInt();
    Reopen();
    NewPerson("Aoki");
    NewPerson("Baba");
    NewPerson("Chiba");
    Reopen();

    // Without own conditions: all persons, all companies.
    HObject* persons = SetExportPersonSettings(wid_, false, 0, 0, 0, nullptr, true,
                                               {HValue("PersonName"), HValue().SetInt(since), HValue().SetInt(9999)});
    // The group code tells the two kinds apart: 0 stands for all persons, with "Company" left
    // empty, and -1 for all companies, with "Company" set to 1.
    EXPECT_EQ(0, persons->GetProperty("CGID").GetInt());
    EXPECT_TRUE(persons->GetProperty("Company").IsEmpty());
    EXPECT_EQ(1, persons->GetProperty("ItemName").GetInt());
    // Three ways a column is stored. A built-in name goes into Item alone. The id of the "Since"
    // item gets "Person" and the item's type, Date. The id 9999 belongs to no item, so it is kept
    // without either.
    EXPECT_EQ((std::vector<std::string>{"PersonName//", "Person/" + std::to_string(since) + "/Date", "/9999/"}),
              Columns(persons));
    HObject* companies = SetExportCompanySettings(wid_, false, 0, 0, 0, nullptr, false, {HValue("CompanyName")});
    EXPECT_EQ(-1, companies->GetProperty("CGID").GetInt());
    EXPECT_EQ(1, companies->GetProperty("Company").GetInt());
    // An empty column list is refused with an error instead of being stored as an export without
    // cells.
    EXPECT_EQ(LrError::ExportWithoutColumns, systest::ThrownCode([&] { SetExportCompanySettings(wid_, false, 0, 0, 0, nullptr, false, {}); }));
    Reopen();

    // A column that names no item exports as an empty cell.
    EXPECT_EQ("\"Aoki\",\"\",\"\"\n\"Baba\",\"\",\"\"\n\"Chiba\",\"\",\"\"\n",
              Exported([&] { ExportPersons(wid_, HValue()); }));

    // Own conditions of the settings, and a kept search instead.
    Arg("IID0", "Name");
    Arg("Expr0", 3);
    Arg("Text0", "Baba");
    // With own conditions switched on, the 1 before `arguments_` is the number of numbered
    // conditions to read: here only IID0, Expr0 and Text0, which select the name Baba.
    SetExportPersonSettings(wid_, true, 0, 0, 1, &arguments_, false, {HValue("PersonName")});
    Reopen();
    EXPECT_EQ("\"Baba\"\n", Exported([&] { ExportPersons(wid_, HValue()); }));
    Arg("CC", 1);
    Arg("IID0", "Name");
    Arg("Expr0", 3);
    Arg("Text0", "Chiba");
    // The returned time stamp is the key of the kept search, and the export takes it in place of
    // the empty value.
    const HValue ts = SetSearchCondition(wid_, &arguments_);
    Reopen();
    // The kept search replaces the stored condition and is not combined with it: Baba and Chiba
    // together would match nobody. The column still comes from the export settings.
    EXPECT_EQ("\"Chiba\"\n", Exported([&] { ExportPersons(wid_, ts); }));
    EXPECT_EQ(LrError::SavedSearchNotFound, systest::ThrownCode([&] { ExportPersons(wid_, HValue().SetTimeStamp(12345)); }));
}

TEST_F(CustomerExportSettingsTest, ImportSettingsAndTheBatchFile)
{
    SetImportPersonSettings(wid_, "mine.csv", true, {HValue("PersonName"), HValue().SetInt(4242)});
    Reopen();
    system_->login = uids_[1];
    SetImportPersonSettings(wid_, "yours.csv", false, {HValue("PersonMail")});
    Reopen();
    system_->login = uids_[0];
    // Read back as the first user after the second one has stored "yours.csv", so a store shared
    // by both would show up here as the wrong file name.
    HObject* mine = GetPersonalCustomerSettings(wid_)->GetObject("ImportPerson");
    EXPECT_STREQ("mine.csv", mine->GetProperty("FileName").GetText().GetText());
    EXPECT_EQ((std::vector<std::string>{"PersonName//", "/4242/"}), Columns(mine));
    Reopen();

    // The file name must be a plain name. Blank text, the two dot names and anything with a slash
    // or a backslash are all refused with the same code.
    for (const char* bad : {"", ".", "..", "../x.csv", "sub/x.csv", "sub\\x.csv"})
        EXPECT_EQ(RequestError::BlankText, systest::ThrownCode([&] { SetBatchImportSettings(wid_, bad, true, {HValue("PersonName")}); }))
            << bad;
    Reopen();
    // A refused name must leave nothing behind, so the batch file may not exist before the first
    // accepted call.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/lrcustomer.bat"));

    SetBatchImportSettings(wid_, "people.csv", true, {HValue("PersonName")});
    Reopen();
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/lr/import/customer"));
    // Opened as binary so that the line end is compared byte for byte.
    std::ifstream in(dir_ + "/lrcustomer.bat", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string program = platform::GetProgramPath();
    ASSERT_EQ('/', program.at(0));
    // The whole file is one command line: the program path in quotes, the customer job, the
    // workspace id and a single line feed.
    EXPECT_EQ("\"" + program + "\" -x Customer -wid " + std::to_string(wid_) + "\n", bytes.str());
    using std::filesystem::perms;
    const perms mode = std::filesystem::status(dir_ + "/lrcustomer.bat").permissions();
    // Masking leaves only the two execute bits, so both must be set while the other permissions
    // stay open.
    EXPECT_EQ(perms::owner_exec | perms::group_exec, mode & (perms::owner_exec | perms::group_exec));
    // The batch import uses the same child name, "ImportPerson", but on the workspace's customer
    // file and not on the user's personal settings.
    HObject* shared = OpenCustomerFile(wid_, false)->GetObject("ImportPerson");
    EXPECT_STREQ("people.csv", shared->GetProperty("FileName").GetText().GetText());
    // The batch import does not touch the user's own settings.
    EXPECT_STREQ("mine.csv",
                 GetPersonalCustomerSettings(wid_)->GetObject("ImportPerson")->GetProperty("FileName").GetText().GetText());
}

}  // namespace
