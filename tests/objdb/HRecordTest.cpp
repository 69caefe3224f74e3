// Records: numbered fields beside the named members, archived after them.

#include <gtest/gtest.h>

#include "HTestDatabase.h"
#include "objdb/HRecord.h"
#include "OdbTestSupport.h"

namespace {

using odbtest::IntValue;
using odbtest::TextValue;

TEST(HRecordTest, FieldRules)
{
    HTestDatabase db;
    ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite));
    HRecord* record = dynamic_cast<HRecord*>(db.CreateObject("Record"));
    ASSERT_NE(nullptr, record);
    // The record offers its field interface and its target interface on one object, so both
    // conversions must lead back to it.
    EXPECT_EQ(static_cast<HRecordInterface*>(record), ToRecord(record));
    EXPECT_EQ(record, ToTarget(record));

    EXPECT_EQ(0, record->SetField(1, HValue()));  // type 0 for an absent id
    HValue reference;
    reference.SetObject(record);
    // Object references are refused as field values, and the refused call leaves the record empty.
    EXPECT_EQ(0, record->SetField(1, reference));
    EXPECT_EQ(1, record->IsEmpty());
    EXPECT_TRUE(record->GetField(9).IsEmpty());
    EXPECT_EQ(0, record->HasField(9));

    ASSERT_EQ(1, record->SetField(3, IntValue(30)));
    ASSERT_EQ(1, record->SetField(1, TextValue("")));  // an empty string is a field
    // Setting an existing id replaces its value: after three successful calls there are two
    // fields, and field 3 reads 31.
    ASSERT_EQ(1, record->SetField(3, IntValue(31)));
    EXPECT_EQ(2, record->GetFieldCount());
    EXPECT_EQ(1, record->HasField(1));
    EXPECT_EQ(HValue::kString, record->GetField(1).GetType());
    EXPECT_EQ(31, record->GetField(3).GetInt());
    ASSERT_EQ(1, record->SetField(1, HValue()));  // type 0 removes
    EXPECT_EQ(0, record->HasField(1));
    EXPECT_EQ(0, record->RemoveField(1));
    EXPECT_EQ(1, record->RemoveField(3));
    EXPECT_EQ(1, record->IsEmpty());
}

TEST(HRecordTest, FieldsFollowTheTargetArchiveAndReload)
{
    HTestDatabase db;
    ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite));
    HRecord* record = dynamic_cast<HRecord*>(db.CreateObject("Record"));
    record->SetPropertyInt("p", 1);
    record->SetField(-1, IntValue(5));
    record->SetField(7, TextValue("x"));
    // Attaching the record to the root stores it under OID 2, the number expected in the bytes
    // below.
    ASSERT_EQ(1, db.SetRootObject("r", record));
    ASSERT_TRUE(db.CommitAndReload(0));

    // Integers are little-endian. Each string is a 16-bit length, the bytes FE FF 00 00 and then
    // its characters, so "Record" takes 12 bytes. A field is its id, a type word (1 for an
    // integer, 3 for a string) and its value.
    const std::vector<uint8_t> expected = {
        0x80, 0, 0, 0, 0x02, 0, 0, 0,                              // capacity 128, OID 2
        0x06, 0, 0xFE, 0xFF, 0, 0, 'R', 'e', 'c', 'o', 'r', 'd',
        0x01, 0, 0, 0, 0x01, 0, 0xFE, 0xFF, 0, 0, 'p', 0x01, 0, 0, 0, 0x01, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,                                    // no objects, relations
        0x02, 0, 0, 0,                                             // two fields
        0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0x05, 0, 0, 0,      // -1: integer 5
        0x07, 0, 0, 0, 0x03, 0, 0, 0, 0x01, 0, 0xFE, 0xFF, 0, 0, 'x',  // 7: "x"
    };
    std::vector<uint8_t> bytes = db.GetRecord(2);
    // 8 + 12 + 4 + 15 + 8 + 4 + 12 + 15 = 78 bytes, which is over 64 and so takes the next
    // capacity, 128.
    ASSERT_EQ(128u, bytes.size());  // 78 bytes of record
    // Just the 78 written bytes are compared; the content of the padding is left open.
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.begin() + expected.size()));

    HRecordInterface* reloaded = ToRecord(db.GetRootObject("r"));
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(5, reloaded->GetField(-1).GetInt());
    EXPECT_STREQ("x", reloaded->GetField(7).GetCString());
    // No explicit modified call follows, so removing the fields must itself queue the record for
    // the commit. Property "p" survives, since fields and named members are kept apart.
    reloaded->RemoveAllFields();
    ASSERT_TRUE(db.CommitAndReload(0));
    EXPECT_EQ(1, ToRecord(db.GetRootObject("r"))->IsEmpty());
    EXPECT_EQ(1, db.GetRootObject("r")->GetProperty("p").GetInt());
}

}  // namespace
