// Property tables: lookups without regard to case, members, computed and
// stored entries, names only read or only written, and tables whose names
// are wrong or repeated refused while compiling.

#include "objdb/HPropertyTable.h"

#include <gtest/gtest.h>

#include "objdb/HTarget.h"
#include "tests/objdb/HTestDatabase.h"

namespace {

struct Sample {
    HString title;
    int32_t count = 0;
    uint32_t id = 0;
    HString hidden;
    HValue result;
};

const HValue& Twice(Sample& s, const char*, HValue& out) { return out.SetInt(s.count * 2); }

int Reset(Sample& s, const char*, const HValue&)
{
    s.count = 0;
    return 1;
}

constexpr HPropertyTable kSample{{
    PropertyMember<&Sample::title>("Title"),
    PropertyMember<&Sample::count>("Count"),
    PropertyMemberReadOnly<&Sample::id>("ID"),
    PropertyMemberWriteOnly<&Sample::hidden>("Hidden"),
    PropertyComputed<Sample>("Twice", HValue::kInt, &Twice),
    PropertyComputed<Sample>("Reset", HValue::kEmpty, nullptr, &Reset),
}};

// The names are sorted and found in any case by the compiler itself.
constexpr const char* Found(const char* name)
{
    const auto* entry = kSample.Find(name);
    return entry != nullptr ? entry->name : "";
}
static_assert(propertytable::CompareFolded(Found("title"), "Title") == 0 && Found("title")[0] == 'T');
static_assert(Found("TWICE")[0] == 'T' && Found("hidden")[0] == 'H');
static_assert(Found("Titles")[0] == '\0' && Found("Titl")[0] == '\0' && Found("")[0] == '\0');
static_assert(Found(nullptr)[0] == '\0');
static_assert(kSample.Find("count")->type == HValue::kInt && kSample.Find("Title")->type == HValue::kString);

// What the table constructor refuses, so that such a constant table does
// not compile: a name repeated in another case, a blank name, and a
// misspelt name holding a character no property name has.
template <std::size_t N>
constexpr bool Refused(const HPropertyEntry<Sample> (&entries)[N])
{
    return HPropertyTable<Sample, N>::FindProblem(entries) != HPropertyTable<Sample, N>::kNone;
}
static_assert(!Refused<2>({PropertyMember<&Sample::title>("Title"), PropertyMember<&Sample::count>("Count")}));
static_assert(Refused<2>({PropertyMember<&Sample::title>("Title"), PropertyMember<&Sample::count>("TITLE")}));
static_assert(Refused<1>({PropertyMember<&Sample::title>("")}));
static_assert(Refused<1>({PropertyMember<&Sample::title>("Sub ject")}));

TEST(HPropertyTableTest, MembersAndComputedNamesReadAndWriteInAnyCase)
{
    Sample s;
    EXPECT_EQ(1, kSample.Set(s, "TITLE", HValue("Hello")));
    EXPECT_EQ(1, kSample.Set(s, "count", HValue().SetText("21")));
    EXPECT_STREQ("Hello", s.title.GetText());
    EXPECT_EQ(21, s.count);
    EXPECT_EQ(HValue::kString, kSample.Get(s, "Title", s.result).GetType());
    EXPECT_STREQ("Hello", kSample.Get(s, "title", s.result).GetCString());
    EXPECT_EQ(42, kSample.Get(s, "twice", s.result).GetInt());
    EXPECT_EQ(1, kSample.Set(s, "Reset", HValue()));
    EXPECT_EQ(0, s.count);
}

TEST(HPropertyTableTest, NamesOnlyReadOrOnlyWrittenAndUnknownNames)
{
    Sample s;
    s.id = 0xFFFFFFFFu;
    // Read-only: the value reads, a write is refused and changes nothing.
    EXPECT_EQ(-1, kSample.Get(s, "ID", s.result).GetInt());
    EXPECT_EQ(0, kSample.Set(s, "ID", HValue().SetInt(5)));
    EXPECT_EQ(0xFFFFFFFFu, s.id);
    // Write-only: set, and read as the empty value.
    EXPECT_EQ(1, kSample.Set(s, "Hidden", HValue("x")));
    EXPECT_STREQ("x", s.hidden.GetText());
    EXPECT_TRUE(kSample.Get(s, "Hidden", s.result).IsEmpty());
    // Unknown and null names: the empty value and 0, with TryGet telling
    // the caller to look elsewhere.
    for (const char* name : {"Unknown", "", static_cast<const char*>(nullptr)}) {
        EXPECT_TRUE(kSample.Get(s, name, s.result).IsEmpty());
        EXPECT_EQ(0, kSample.Set(s, name, HValue("v")));
        const HValue* answer = nullptr;
        EXPECT_FALSE(kSample.TryGet(s, name, s.result, answer));
        int result = 7;
        EXPECT_FALSE(kSample.TrySet(s, name, HValue("v"), result));
        EXPECT_EQ(7, result);
    }
}

// A stored entry reads and writes the record's own property.
class StoredSample : public HTarget {
public:
    using Stored = HTarget;
    using HTarget::HTarget;
};

constexpr HPropertyTable kStored{{
    PropertyStored<StoredSample>("Subject", HValue::kString),
}};

TEST(HPropertyTableTest, StoredEntriesUseTheRecord)
{
    HTestDatabase db;
    ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite));
    StoredSample record(&db);
    EXPECT_EQ(1, kStored.Set(record, "subject", HValue("Hi")));
    EXPECT_STREQ("Hi", record.HTarget::GetProperty("Subject").GetCString());
    HValue out;
    EXPECT_STREQ("Hi", kStored.Get(record, "SUBJECT", out).GetCString());
}

}  // namespace
