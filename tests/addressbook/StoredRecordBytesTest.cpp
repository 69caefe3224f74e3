// The archived bytes of the main stored records (a received and a sent mail,
// a customer, an application, a workspace, a user) as their writers fill
// them, compared with the bytes committed in data/stored-records.txt. A
// property whose name, type or storing changes (a computed property stored,
// a stored one kept apart, a name spelt differently) changes these bytes.
// LR_WRITE_RECORD_FIXTURE=1 writes the file anew from the running code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "addressbook/CustomerClasses.h"
#include "core/HDatabaseBuffer.h"
#include "mailstore/HLRMail.h"
#include "mailstore/MailStoreClasses.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/HUser.h"
#include "system/SystemClasses.h"

namespace {

// The path starts from LR_SOURCE_DIR by literal joining, so that macro must expand to a string
// literal. Reading and writing both go to the source tree, whatever the working directory is.
const char* FixturePath() { return LR_SOURCE_DIR "/tests/addressbook/data/stored-records.txt"; }

// Archives the record into a buffer of the size the record itself reports, then spells each byte
// as two lowercase digits, high half first.
std::string Hex(HTarget& record)
{
    HDatabaseBuffer buffer;
    buffer.Allocate(record.GetArchiveSize());
    record.Write(buffer);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned view matters: bytes of Japanese text are above 127, and as signed chars they
    // would give a negative index. 0xe3 becomes 14 and 3, so "e3".
    const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer.GetData());
    // The end is the position the write reached, not the allocated size, so unused space behind
    // the record never enters the comparison.
    for (int32_t i = 0; i < buffer.GetPosition(); ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

HValue Stamp(int32_t seconds) { return HValue().SetTimeStamp(seconds); }

// Mixes the typed setters with the generic SetProperty, since both are ways into a mail record.
// The order of the calls is part of the test.
void FillReceivedMail(HObject& mail)
{
    mail.SetPropertyCString("File", "/var/lr/mail/0001.eml");
    mail.SetPropertyCString("CharSet", "ISO-2022-JP");
    mail.SetPropertyTimeStamp("TimeStamp", 1700000000);
    mail.SetPropertyTimeStamp("ReceivedTime", 1700000060);
    mail.SetPropertyInt("ACID", 3);
    mail.SetPropertyInt("Size", 2048);
    mail.SetProperty("Subject", HValue("お見積りの件"));
    mail.SetProperty("From", HValue("Sato <sato@example.jp>"));
    mail.SetProperty("To", HValue("support@example.jp"));
    mail.SetProperty("CC", HValue("a@example.jp, b@example.jp"));
    mail.SetProperty("Status", HValue().SetInt(1));
    // Kept apart from the record by the mail class.
    mail.SetProperty("Address", HValue("support@example.jp"));
    // A second value for File, now through the generic setter and with another path. The committed
    // bytes settle what such a second write does to the record.
    mail.SetProperty("File", HValue("/tmp/other.eml"));
    mail.SetProperty("Reset", HValue().SetInt(1));
    mail.SetPropertyInt("MID", 41);
    mail.SetPropertyInt("Code", 1001);
    mail.SetPropertyInt("Init", 1);
    // Status already got 1 above. Writing the empty value over it brings the trace that an emptied
    // property leaves into the compared bytes.
    mail.SetProperty("Status", HValue::GetEmptyValue());
    mail.SetPropertyCString("RecordLRVersion", "9.9.9");
}

// Here the time goes through the generic setter as a typed value, while the received mail uses
// SetPropertyTimeStamp.
void FillSentMail(HObject& mail)
{
    mail.SetProperty("From", HValue("Support <support@example.jp>"));
    mail.SetProperty("To", HValue("Sato <sato@example.jp>"));
    mail.SetProperty("Subject", HValue("Re: お見積りの件"));
    mail.SetProperty("TimeStamp", Stamp(1700000500));
    mail.SetPropertyInt("UID", 2);
    mail.SetPropertyInt("Draft", 1);
}

// A record's properties in the order its writer sets them, each set with
// the typed setter of its kind.
struct Setting {
    const char* name;
    // The kind held by the value is what picks the setter in Apply, so a row needs no separate
    // type.
    HValue value;
};

// Goes through the rows strictly in list order. {"WID", I(1)} becomes SetPropertyInt("WID", 1),
// and {"Tel", T(...)} becomes SetPropertyCString.
void Apply(HObject& record, std::initializer_list<Setting> settings)
{
    for (const Setting& s : settings) {
        switch (s.value.GetType()) {
        case HValue::kInt:
            record.SetPropertyInt(s.name, s.value.GetInt());
            break;
        case HValue::kString:
            record.SetPropertyCString(s.name, s.value.GetCString());
            break;
        case HValue::kTimeStamp:
            record.SetPropertyTimeStamp(s.name, s.value.GetTimeStampRef());
            break;
        default:
            // Kinds without a case of their own end here, such as the customer's Birthday (a date)
            // and Score (a double).
            record.SetProperty(s.name, s.value);
        }
    }
}

HValue I(int32_t n) { return HValue::FromInt(n); }
HValue T(const char* text) { return HValue(text); }

// Between them these rows reach every branch of Apply: text, integer, timestamp, and the default
// for the date and the double.
void FillCustomer(HObject& customer)
{
    Apply(customer, {{"LastName", T("佐藤")},
                     {"FirstName", T("花子")},
                     {"Yomi", T("さとう")},
                     {"Mail", T("sato@example.jp")},
                     {"Tel", T("03-1234-5678")},
                     {"WID", I(1)},
                     {"Update", I(4)},
                     {"Birthday", HValue().SetDate(HDate(1990, 4, 1))},
                     {"Score", HValue().SetDouble(2.5)},
                     {"TimeStamp", Stamp(1700000000)}});
}

// Includes a zero and an empty text on purpose to be compared: dropping such values instead of
// storing them could not pass unnoticed.
void FillApplication(HObject& application)
{
    Apply(application, {{"Name", T("Support")},
                        {"Icon", T("mail")},
                        {"Color", T("#336699")},
                        {"Type", I(1)},
                        {"Receive", I(1)},
                        {"AccessCreate", I(1)},
                        {"CreateUIDs", T(",2,3,")},
                        {"CreateGIDs", T("")},
                        {"Disable", I(0)}});
}

void FillWorkSpace(HObject& workSpace)
{
    Apply(workSpace, {{"Name", T("営業部")},
                      {"AccessManage", I(1)},
                      {"ManageUIDs", T(",1,")},
                      {"Total", I(3)},
                      {"Created", Stamp(1690000000)}});
}

void FillUser(HObject& user)
{
    Apply(user, {{"Name", T("sato")},
                 {"Mail", T("sato@example.jp")},
                 {"Password", T("5f933566e6a228758725650790720349")},
                 {"Suspend", I(0)},
                 {"Admin", I(1)}});
    // Computed when read, but stored when written.
    user.SetProperty("MailAccount", HValue("ignored"));
}

// Returns an empty map when the file cannot be opened; the caller's count check then fails and
// prints the path.
std::map<std::string, std::string> ReadFixture()
{
    std::map<std::string, std::string> rows;
    std::ifstream in(FixturePath());
    std::string name;
    std::string hex;
    // Pairs are split at white space, so record names must not contain any. If a name occurs
    // twice, the later row wins.
    while (in >> name >> hex)
        rows[name] = hex;
    return rows;
}

TEST(StoredRecordBytesTest, RecordsArchiveToTheCommittedBytes)
{
    // Registration comes before the loop because CreateObjectByClassName looks the classes up by
    // name.
    RegisterSystemClasses();
    RegisterMailStoreClasses();
    RegisterCustomerClasses();
    HSQLiteDatabase db;
    struct Record {
        const char* name;
        const char* className;
        void (*fill)(HObject&);
    };
    const Record records[] = {
        {"received-mail", "LRMail", FillReceivedMail},
        {"sent-mail", "LRSentMail", FillSentMail},
        {"customer", "Customer", FillCustomer},
        {"application", "Object", FillApplication},
        {"workspace", "Object", FillWorkSpace},
        {"user", "User", FillUser},
    };
    std::map<std::string, std::string> actual;
    for (const Record& r : records) {
        // Each object lives for one round only and is gone before db is; just its hex text is
        // kept.
        std::unique_ptr<HPersist> object(CreateObjectByClassName(&db, r.className));
        ASSERT_NE(nullptr, object) << r.className;
        HTarget* target = ToTarget(object.get());
        ASSERT_NE(nullptr, target) << r.className;
        r.fill(*target);
        // The map sorts by name, so the file is written from "application" to "workspace", not in
        // table order, and a rewrite gives stable rows.
        actual[r.name] = Hex(*target);
    }
    // Any value of the variable counts, even 0. Writing comes before reading, so such a run
    // compares the new file with itself.
    if (std::getenv("LR_WRITE_RECORD_FIXTURE") != nullptr) {
        // The stream closes at the end of this block, which puts the rows on disk before
        // ReadFixture opens the same file.
        std::ofstream out(FixturePath());
        for (const auto& [name, hex] : actual)
            out << name << ' ' << hex << '\n';
    }
    const std::map<std::string, std::string> expected = ReadFixture();
    // Catches rows in the file that no record here produces; the loop below only looks from the
    // records towards the file.
    ASSERT_EQ(actual.size(), expected.size()) << FixturePath();
    for (const auto& [name, hex] : actual) {
        auto found = expected.find(name);
        ASSERT_NE(expected.end(), found) << name;
        // EXPECT rather than ASSERT lets one run name every record whose bytes changed.
        EXPECT_EQ(found->second, hex) << name;
    }
}

}  // namespace
