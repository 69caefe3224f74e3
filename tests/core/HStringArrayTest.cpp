/*
 * Checks how MakeUnique gives repeated file names a number before the extension, and how
 * AddStringToVector stores a name and returns its index. Both fill the same list, against which
 * later names are compared.
 */
#include "core/HStringArray.h"

#include <gtest/gtest.h>

namespace {

// Keeps the order of the names, since each answer depends on those before it.
std::vector<std::string> MakeAll(HStringArray& array, std::initializer_list<const char*> names)
{
    std::vector<std::string> result;
    for (const char* name : names) {
        HString out;
        array.MakeUnique(name, out);
        result.emplace_back(out.GetText());
    }
    return result;
}

TEST(HStringArray, MakeUniqueNumbersRepeats)
{
    HStringArray same;
    EXPECT_EQ(MakeAll(same, {"a.txt", "a.txt", "a.txt"}),
              (std::vector<std::string>{"a.txt", "a (2).txt", "a (3).txt"}));

    // The number counts every entry from the first equal one to the end.
    HStringArray mixed;
    // With a, b, a stored, three entries run from index 0 to the end, so the number is 3.
    EXPECT_EQ(MakeAll(mixed, {"a", "b", "a"}), (std::vector<std::string>{"a", "b", "a (3)"}));

    // Only the last dot starts the extension.
    HStringArray dotted;
    EXPECT_EQ(MakeAll(dotted, {"x.tar.gz", "x.tar.gz"}), (std::vector<std::string>{"x.tar.gz", "x.tar (2).gz"}));

    // The requested names, not the answers, are remembered.
    EXPECT_EQ(same.GetCount(), 3);
    EXPECT_STREQ(same.GetAt(2).GetText(), "a.txt");
}

TEST(HStringArray, MakeUniqueIntoItsOwnArgument)
{
    HStringArray array;
    HString name("report.pdf");
    array.MakeUnique(name.GetText(), name);
    // The first call left the name as it was, so this one asks for a repeat.
    array.MakeUnique(name.GetText(), name);
    EXPECT_STREQ(name.GetText(), "report (2).pdf");
}

TEST(HStringArray, AddStringToVectorReturnsIndex)
{
    HStringArray array;
    EXPECT_EQ(array.AddStringToVector("abc", -1), 0);
    // The length 2 stores only "de"; -1 takes the whole text.
    EXPECT_EQ(array.AddStringToVector("defgh", 2), 1);
    EXPECT_STREQ(array.GetAt(1).GetText(), "de");
    HString out;
    array.MakeUnique("de", out);
    EXPECT_STREQ(out.GetText(), "de (2)");
}

}  // namespace
