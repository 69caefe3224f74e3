// Named and sorted item lists over HProperty.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objdb/HNamedItems.h"

namespace {

// GetNext takes the position by reference and moves it on, so the loop ends once it turns null; a
// list without a head position gives an empty vector.
std::vector<std::string> Names(HNamedItems<HProperty>& list)
{
    std::vector<std::string> names;
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr)
        names.push_back(list.GetNext(pos)->name.GetText());
    return names;
}

TEST(HNamedItemsTest, FindIsCaseFreeAndTakesTheFirst)
{
    HNamedItems<HProperty> list;
    HProperty* upper = list.AddNew("NAME");
    HProperty* id1 = list.AddNew("id");
    list.AddNew("id");
    EXPECT_EQ(upper, list.Find("name", nullptr));
    HPosition pos = nullptr;
    EXPECT_EQ(id1, list.Find("id", &pos));
    // The position Find hands back is that of the found item itself, so GetNext returns the same
    // item again before moving on.
    EXPECT_EQ(id1, list.GetNext(pos));
    // The address of pos serves as a recognizable non-null value that is no list position. A miss
    // in Find must leave the caller's position unwritten, unlike FindSorted, which sets it to
    // null.
    HPosition untouched = reinterpret_cast<HPosition>(&pos);
    EXPECT_EQ(nullptr, list.Find("missing", &untouched));
    EXPECT_EQ(reinterpret_cast<HPosition>(&pos), untouched);
}

TEST(HNamedSortItemsTest, LinearUntilSortedThenBisection)
{
    HProperties list;
    list.AddNew("b");
    HProperty* a = list.AddNew("a");
    EXPECT_EQ(a, list.Find("a", nullptr));  // unsorted: walks

    HProperties sorted;
    sorted.AddNew("c");
    sorted.AddNew("a");
    HProperty* bigB = sorted.AddNew("B");
    sorted.Sort();
    // Order ignores case: by plain byte values "B" would come ahead of "a", here it lands between
    // "a" and "c".
    EXPECT_EQ((std::vector<std::string>{"a", "B", "c"}), Names(sorted));
    EXPECT_TRUE(sorted.IsSorted());
    EXPECT_FALSE(sorted.IsOutOfOrder());
    HPosition pos = nullptr;
    EXPECT_EQ(bigB, sorted.FindSorted("b", &pos));
    EXPECT_EQ(bigB, sorted.GetNext(pos));
    EXPECT_EQ(bigB, sorted.Find("b", nullptr));
    pos = reinterpret_cast<HPosition>(&pos);
    // "bb" falls between "B" and "c", so the bisection has neighbours on both sides and must still
    // end without a match.
    EXPECT_EQ(nullptr, sorted.FindSorted("bb", &pos));
    EXPECT_EQ(nullptr, pos);
}

TEST(HNamedSortItemsTest, AddNewKeepsOrderAfterEqualNames)
{
    HProperties list;
    list.AddNew("a");
    list.AddNew("c");
    list.Sort();
    // Once the list is sorted, AddNew looks for the place itself: "b" goes between "a" and "c",
    // and "A", equal to "a" when case is ignored, goes behind it, giving a, A, b, c.
    list.AddNew("b");
    HProperty* secondA = list.AddNew("A");
    EXPECT_EQ((std::vector<std::string>{"a", "A", "b", "c"}), Names(list));
    EXPECT_FALSE(list.IsOutOfOrder());
    EXPECT_EQ("a", std::string(list.Find("A", nullptr)->name.GetText()));  // the first of two
    EXPECT_NE(secondA, list.Find("a", nullptr));
    list.AddNew("");  // the empty name sorts first
    EXPECT_EQ("", Names(list).front());
    EXPECT_NE(nullptr, list.Find("", nullptr));
    list.AddNew("zz");
    EXPECT_EQ("zz", Names(list).back());
}

TEST(HNamedSortItemsTest, OtherAddsMarkOutOfOrderAndFindWalks)
{
    HProperties list;
    for (const char* name : {"m", "d", "x"})
        list.AddNew(name);
    list.Sort();
    // AddNewHead gets no name, so the item cannot be put in its place; the name comes later
    // through SetName. With "zz" ahead of d, m, x a bisection could miss names that are present,
    // hence the mark and the walk in Find.
    HProperty* head = list.AddNewHead();
    head->SetName("zz");
    EXPECT_TRUE(list.IsOutOfOrder());
    for (const char* name : {"zz", "m", "d", "x"})
        EXPECT_NE(nullptr, list.Find(name, nullptr)) << name;
    list.Sort();
    EXPECT_EQ((std::vector<std::string>{"d", "m", "x", "zz"}), Names(list));
    list.Add(new HProperty("a", HValue()));
    EXPECT_NE(nullptr, list.Find("a", nullptr));
    // Without a position and an item there is nothing to insert, and the answer is null.
    EXPECT_EQ(nullptr, list.InsertBefore(nullptr, nullptr));
    EXPECT_TRUE(list.IsOutOfOrder());
}

TEST(HNamedSortItemsTest, SortIsStable)
{
    HProperties list;
    HProperty* x1 = list.AddNew("k");
    HProperty* x2 = list.AddNew("K");
    HProperty* x3 = list.AddNew("k");
    list.AddNew("a");
    list.Sort();
    HPosition pos = list.GetHeadPosition();
    // Steps over "a", which sorts ahead of the three equal names. Those must then follow in the
    // order they were added, which only their pointers can show.
    list.GetNext(pos);
    EXPECT_EQ(x1, list.GetNext(pos));
    EXPECT_EQ(x2, list.GetNext(pos));
    EXPECT_EQ(x3, list.GetNext(pos));
    EXPECT_EQ(x1, list.Find("K", nullptr));

    HProperties empty;
    // Sorting an empty list is allowed, and a bisection over no items reports a miss like any
    // other.
    empty.Sort();
    pos = reinterpret_cast<HPosition>(&pos);
    EXPECT_EQ(nullptr, empty.FindSorted("a", &pos));
    EXPECT_EQ(nullptr, pos);
}

TEST(HNamedSortItemsTest, ArchiveReadsBackOutOfOrder)
{
    HProperties list;
    HValue one;
    one.SetInt(1);
    list.AddNew("b")->value = one;
    list.AddNew("a");
    list.Sort();
    HDatabaseBuffer buffer;
    // The buffer gets exactly the size the list announces, so GetArchiveSize and the bytes Write
    // produces have to agree.
    buffer.Allocate(list.GetArchiveSize());
    ASSERT_TRUE(list.Write(buffer));
    EXPECT_EQ(list.GetArchiveSize(), buffer.GetPosition());
    // count, "a" with an empty value, "b" with integer 1
    const std::vector<uint8_t> expected = {2, 0, 0, 0, 1, 0, 0xFE, 0xFF, 0, 0, 'a', 0, 0, 0, 0,
                                           1, 0, 0xFE, 0xFF, 0, 0, 'b', 1, 0, 0, 0, 1, 0, 0, 0};
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer.GetData());
    EXPECT_EQ(expected, std::vector<uint8_t>(data, data + buffer.GetPosition()));

    HProperties read;
    // Sorting the list while it is empty puts it in the sorted state first, so the check after
    // Read shows that reading withdraws that state even though "a" and "b" happen to arrive in
    // order.
    read.Sort();
    // Writing left the position behind the last byte, so it goes back to the start before reading.
    buffer.SetPosition(0);
    read.Read(buffer);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Names(read));
    EXPECT_TRUE(read.IsOutOfOrder());  // read items arrive without regard to order
    EXPECT_EQ(1, read.Find("B", nullptr)->value.GetInt());
}

}  // namespace
