// Stored value lists ("Items").

#include <gtest/gtest.h>

#include "HTestDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HValues.h"
#include "OdbTestSupport.h"

namespace {

using odbtest::IntValue;
using odbtest::TextValue;

// Renders the list in iteration order as "type:text", so one comparison covers type, content and
// position. An integer 3 reads "1:3", while the text "1" reads "3:1".
std::vector<std::string> Texts(HVector* vector)
{
    std::vector<std::string> texts;
    HVectorIterator* it = vector->GetIterator();
    while (it->HasNext()) {
        const HValue& value = it->GetNext();
        texts.push_back(std::to_string(value.GetType()) + ":" + value.GetText().GetText());
    }
    return texts;
}

class HValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite));
        values = ToVector(db.CreateObject("Items"));
        ASSERT_NE(nullptr, values);
    }

    HTestDatabase db;
    HVector* values = nullptr;
};

TEST_F(HValuesTest, AddInsertAndRefusals)
{
    // An empty value and a null object reference are both refused with 0 and leave no entry
    // behind, as the four-entry list below confirms.
    EXPECT_EQ(0, values->Add(HValue()));
    HValue reference;
    reference.SetObject(nullptr);
    EXPECT_EQ(0, values->Add(reference));
    EXPECT_EQ(1, values->Add(TextValue("")));  // an empty string is a value
    // Index -1 appends: the list holds just the empty text, and 2 lands after it.
    EXPECT_EQ(1, values->InsertAt(-1, IntValue(2)));
    EXPECT_EQ(1, values->InsertAt(2, IntValue(3)));  // count: appends
    EXPECT_EQ(1, values->InsertAt(0, IntValue(1)));
    EXPECT_EQ((std::vector<std::string>{"1:1", "3:", "1:2", "1:3"}), Texts(values));
    // Index 4 equals the count here. InsertAt accepts that position, but SetAt and RemoveAt refuse
    // it, and GetAt answers with an empty value.
    EXPECT_EQ(0, values->SetAt(4, IntValue(9)));
    EXPECT_EQ(0, values->SetAt(0, HValue()));
    EXPECT_EQ(1, values->SetAt(1, TextValue("b")));
    EXPECT_STREQ("b", values->GetAt(1).GetCString());
    EXPECT_TRUE(values->GetAt(4).IsEmpty());
    EXPECT_TRUE(values->GetAt(-1).IsEmpty());
    EXPECT_EQ(0, values->RemoveAt(4));
    EXPECT_EQ(1, values->RemoveAt(0));
    EXPECT_EQ(3, values->GetCount());
}

TEST_F(HValuesTest, RemoveValueComparesTypeAndValue)
{
    values->Add(IntValue(1));
    values->Add(TextValue("1"));
    values->Add(IntValue(1));
    // The integer at index 0 has the same text but another type, so the search passes it and stops
    // at 1.
    EXPECT_EQ(1, values->IndexOf(TextValue("1")));
    EXPECT_EQ(-1, values->IndexOf(IntValue(2)));
    // Removes every match, not just the first: the integers at 0 and 2 both go, leaving the text
    // between them.
    values->RemoveValue(IntValue(1));
    EXPECT_EQ((std::vector<std::string>{"3:1"}), Texts(values));
    EXPECT_EQ(1, values->Contains(TextValue("1")));
    values->RemoveAll();
    EXPECT_EQ(1, values->IsEmpty());
}

TEST_F(HValuesTest, ArchiveAndReload)
{
    values->Add(IntValue(-2));
    values->Add(TextValue("abc"));
    HValue date;
    // The second argument is the text's length, 11 characters.
    date.SetFromText("da.2014.1.2", 11);
    values->Add(date);
    ASSERT_EQ(1, db.SetRootObject("v", dynamic_cast<HValues*>(values)));
    ASSERT_TRUE(db.CommitAndReload(0));
    // Numbers are stored low byte first: -2 becomes FE FF FF FF, and the year 2014 (0x07DE)
    // becomes DE 07, followed by month and day.
    const std::vector<uint8_t> expected = {
        0x40, 0, 0, 0, 0x02, 0, 0, 0, 0x05, 0, 0xFE, 0xFF, 0, 0, 'I', 't', 'e', 'm', 's',
        0x03, 0, 0, 0,                                                       // three values
        0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,                               // -2
        0x03, 0, 0, 0, 0x03, 0, 0xFE, 0xFF, 0, 0, 'a', 'b', 'c',             // "abc"
        0x05, 0, 0, 0, 0xDE, 0x07, 0x01, 0x02,                               // 2014-01-02
    };
    std::vector<uint8_t> bytes = db.GetRecord(2);
    // Compares just the leading bytes; whatever the record holds after the third value is left
    // out.
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.begin() + expected.size()));
    HVector* reloaded = ToVector(db.GetRootObject("v"));
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ((std::vector<std::string>{"1:-2", "3:abc", "5:da.2014.1.2"}), Texts(reloaded));
}

}  // namespace
