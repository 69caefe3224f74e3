// The address book's settings handlers through the real program, one
// process per request: the company export read back by Python's csv
// module, the batch import file an administrator runs, and the rights the
// guard and the handlers ask for.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerEditing.h"
#include "app/HLRAccess.h"
#include "objdb/HCollection.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/commands/CustomerCgiTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

class CustomerSettingsCgiTest : public custcgi::CustomerCgiTest {
protected:
    CustomerSettingsCgiTest() : custcgi::CustomerCgiTest("lr-customersettingscgi") {}

    void SetUp() override
    {
        custcgi::CustomerCgiTest::SetUp();
        // Ann manages the workspace and may change customers; Bob may not.
        SetAccessUsers(GetWorkSpace(wid_), true, {ann_}, {}, "AccessManage", "ManageUIDs", "ManageGIDs");
        SetAccessUsers(GetCustomerApplication(wid_), true, {ann_}, {}, "AccessModify", "ModifyUIDs", "ModifyGIDs");
        address_ = abtest::NewItem(GetCompanyItems(wid_, true), "Text", "Address")->GetOID();
        Reopen();
        acme_ = NewCompany("Acme, \"one\"", "あくめ", "Tokyo\nChiyoda");
        NewCompany("Beta", "べーた", "");
        NewCompany("=1+2", "@x", "-5");  // cells a spreadsheet would run
        Reopen();
        Page("Keep", "'$Command.Customer.SetExportCompany\nkept\n");
        Page("Csv", "'$Command.Customer.ExportCompany $WID\n");
        Page("Batch", "'$Command.Customer.SetBatchImport\nwritten\n");
        Page("Group", "'$r = $Command.Customer.AddCompanyGroup\nr=[$r]\n");
        Page("Section", "'$r = $Command.Customer.AddSection\nr=[$r]\n");
    }

    uint32_t NewCompany(const char* name, const char* yomi, const char* address)
    {
        HCustomerInput input;
        input.name = name;
        input.yomi = yomi;
        input.items.push_back(HCustomerItemValue{address_, HValue(address)});
        return ::AddCompany(wid_, input)->GetOID();
    }
    std::string Wid() const { return "&WID=" + std::to_string(wid_); }
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    uint32_t address_ = 0;
    uint32_t acme_ = 0;
};

TEST_F(CustomerSettingsCgiTest, CompanyExportParsesAsOneCellPerColumn)
{
    const std::string cookie = LogIn("bob");
    ASSERT_FALSE(cookie.empty());
    const Result kept = Post("page=Keep&ct=1&rw=1" + Wid() + "&Search=0&IIDs=CompanyName&IIDs=CompanyYomi&IIDs=" +
                                 std::to_string(address_) + "&IIDs=99",
                             cookie);
    ASSERT_EQ(std::string::npos, kept.out.find("X-Korvel-Error")) << kept.out;

    const Result csv = Get("page=Csv" + Wid(), cookie);
    ASSERT_EQ(std::string::npos, csv.out.find("X-Korvel-Error")) << csv.out;
    const std::string body = Body(csv.out);
    // Python's csv module: four cells per row, line breaks kept in a cell.
    const std::string rows = cmdtest::RunPython(
        "import csv, sys\n"
        "for r in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
        "    print(len(r), '|'.join(c.replace(chr(10), '/') for c in r))\n",
        body);
    // A cell that begins like a formula carries an apostrophe in front.
    EXPECT_EQ("4 '=1+2|'@x|'-5|\n4 Acme, \"one\"|あくめ|Tokyo/Chiyoda|\n4 Beta|べーた||", rows) << csv.out;
    // In the bytes every cell is quoted and every row ends in LF: written
    // again that way, the parsed rows give the same bytes.
    const std::string same = cmdtest::RunPython(
        "import csv, io, sys\n"
        "data = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
        "rows = list(csv.reader(io.StringIO(data, newline='')))\n"
        "out = io.StringIO()\n"
        "csv.writer(out, quoting=csv.QUOTE_ALL, lineterminator='\\n').writerows(rows)\n"
        "print(out.getvalue() == data)\n",
        body);
    EXPECT_EQ("True", same) << body;
}

TEST_F(CustomerSettingsCgiTest, BatchImportFileIsTheManagersAndRunsFromAShell)
{
    const std::string request = "page=Batch&ct=1" + Wid() + "&FileName=persons.csv&ItemName=1&IIDs=Code&IIDs=Name";
    const std::string bat = dir_ + "/lrcustomer.bat";
    // Bob manages no workspace: refused before anything is written.
    const Result refused = Post(request, LogIn("bob"));
    EXPECT_NE(std::string::npos, refused.out.find("X-Korvel-Error: 22118")) << refused.out;
    EXPECT_FALSE(fs::exists(bat));
    const Result group = Post("page=Group&ct=1" + Wid() + "&Name=Partners", LogIn("bob"));
    EXPECT_NE(std::string::npos, group.out.find("X-Korvel-Error: 22118")) << group.out;

    const Result written = Post(request, LogIn("ann"));
    EXPECT_NE(std::string::npos, written.out.find("written")) << written.out;
    EXPECT_TRUE(fs::is_directory(dir_ + "/lr/import/customer"));
    // The program's own path, links resolved.
    const std::string program = fs::canonical(dir_ + "/lr.exe").string();
    const std::string shown = cmdtest::RunPython(
        "import subprocess, sys\n"
        "print(subprocess.run(['cat', '-A', sys.argv[1]], capture_output=True, text=True).stdout, end='')\n",
        ReadAll(bat));
    EXPECT_EQ("\"" + program + "\" -x Customer -wid " + std::to_string(wid_) + "$", shown);
    // Run the way an administrator does, from the user data directory: the
    // program starts the import of that workspace and finds its file.
    lrtest::WriteFile(dir_ + "/lr/import/customer/persons.csv", "Code,Name\r\nP1,Hanako\r\n");
    const std::string ran = cmdtest::RunPython(
        "import os, subprocess, sys\n"
        "d = open(sys.argv[1]).read()\n"
        "env = dict(os.environ, X_KORVEL_LUMARIND_USER_DIR=d, TZ='Asia/Tokyo')\n"
        "r = subprocess.run('./lrcustomer.bat', shell=True, cwd=d, env=env, capture_output=True, text=True)\n"
        "print(r.stdout + r.stderr)\n",
        dir_);
    EXPECT_NE(std::string::npos, ran.find("Importing the customer data...")) << ran;
    EXPECT_EQ(std::string::npos, ran.find("not found")) << ran;

    // The administrator may too; the file names the last workspace asked for.
    const Result admin = Post(request, AdminLogIn());
    EXPECT_NE(std::string::npos, admin.out.find("written")) << admin.out;
    const Result added = Post("page=Group&ct=1" + Wid() + "&Name=Partners", LogIn("ann"));
    EXPECT_NE(std::string::npos, added.out.find("r=[")) << added.out;
    EXPECT_EQ(std::string::npos, added.out.find("r=[]")) << added.out;
}

TEST_F(CustomerSettingsCgiTest, SectionsAskForTheModifyRightOnTheCompany)
{
    const uint32_t dbid = FindCustomerCard(wid_, false, acme_)->GetProperty("DBID").GetDWord();
    Reopen();
    const std::string request = "page=Section&ct=1" + Wid() + "&CompanyID=" + std::to_string(acme_) +
                                "&CompanyDB=" + std::to_string(dbid) + "&Name=Sales";
    const Result refused = Post(request, LogIn("bob"));
    EXPECT_NE(std::string::npos, refused.out.find("X-Korvel-Error: 22101")) << refused.out;
    const Result added = Post(request, LogIn("ann"));
    EXPECT_EQ(std::string::npos, added.out.find("X-Korvel-Error")) << added.out;
    HObject* record = GetCustomerData(wid_, dbid, acme_, false);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(1, ToCollection(record->GetObject("Sections"))->GetCount());
    EXPECT_NE(std::string::npos, added.out.find("r=[" + std::to_string(
                                                    ToCollection(record->GetObject("Sections"))->GetHead()->GetOID()) +
                                                "]"))
        << added.out;
}

}  // namespace
