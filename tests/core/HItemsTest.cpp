#include "core/HItems.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/HString.h"

namespace {

// An item that counts how many of its kind are alive.
struct Tracked {
    static int alive;
    std::string tag;
    Tracked() { alive++; }
    explicit Tracked(const char* t) : tag(t) { alive++; }
    virtual ~Tracked() { alive--; }
};
int Tracked::alive = 0;

// Reaches the list's internals where a test must stand where no caller can.
class ProbeList : public HItems<Tracked> {
public:
    HPosition EndMarker() const { return ToPosition(m_end); }
    void ForceCount(uint32_t count) { m_count = count; }
};

std::string Tags(HItems<Tracked>& list)
{
    std::string tags;
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr) {
        Tracked* item = list.GetNext(pos);
        tags += item != nullptr ? item->tag : std::string("-");
    }
    return tags;
}

std::string ReverseTags(HItems<Tracked>& list, HPosition pos)
{
    std::string tags;
    while (pos != nullptr)
        tags += list.GetPrev(pos)->tag;
    return tags;
}

class HItemsTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::alive = 0; }
    void TearDown() override { EXPECT_EQ(Tracked::alive, 0); }

    // a, b, c
    void Fill(HItems<Tracked>& list)
    {
        list.Add(new Tracked("a"));
        list.Add(new Tracked("b"));
        list.Add(new Tracked("c"));
    }
};

TEST_F(HItemsTest, NewListIsEmpty)
{
    HItems<Tracked> list;
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.FindIndex(0), nullptr);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(HItemsTest, WalkBothWays)
{
    HItems<Tracked> list;
    Fill(list);
    EXPECT_EQ(Tags(list), "abc");
    HPosition last = list.FindIndex(2);
    EXPECT_EQ(ReverseTags(list, last), "cba");
    EXPECT_EQ(list.FindIndex(3), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);
    EXPECT_EQ(list.GetHead()->tag, "a");

    // GetNext hands out the stored pointer itself.
    HPosition pos = list.FindIndex(1);
    Tracked*& slot = list.GetNext(pos);
    EXPECT_EQ(slot->tag, "b");
    EXPECT_EQ(list.GetNext(pos)->tag, "c");
    EXPECT_EQ(pos, nullptr);
}

TEST_F(HItemsTest, InsertNewByIndex)
{
    struct Case {
        int32_t index;
        const char* expected;
    };
    const Case cases[] = {{0, "nabc"}, {1, "anbc"}, {2, "abnc"}, {3, "abcn"}, {-1, "abcn"}, {100, "abcn"}};
    for (const Case& c : cases) {
        HItems<Tracked> list;
        Fill(list);
        list.InsertNew(c.index)->tag = "n";
        EXPECT_EQ(Tags(list), c.expected) << "index " << c.index;
        EXPECT_EQ(list.GetCount(), 4u);
    }
}

TEST_F(HItemsTest, InsertNewGoesThroughTheVirtualAdders)
{
    struct Counting : HItems<Tracked> {
        int before = 0;
        int tail = 0;
        HPosition InsertBefore(HPosition pos, Tracked* item) override
        {
            before++;
            return HItems<Tracked>::InsertBefore(pos, item);
        }
        HPosition AddTail(Tracked* item) override
        {
            tail++;
            return HItems<Tracked>::AddTail(item);
        }
    };
    Counting list;
    list.InsertNew(0);  // empty: appended
    list.InsertNew(0);
    list.InsertNew(5);
    EXPECT_EQ(list.tail, 2);
    EXPECT_EQ(list.before, 1);
}

TEST_F(HItemsTest, AddAtEitherEndAndAroundPositions)
{
    HItems<Tracked> list;
    Tracked* head = list.AddNewHead();
    head->tag = "h";
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetHead(), head);
    EXPECT_EQ(list.FindIndex(0), list.GetHeadPosition());

    list.AddNew()->tag = "t";
    list.AddHead(new Tracked("0"));
    list.AddTail(new Tracked("z"));
    EXPECT_EQ(Tags(list), "0htz");

    // After the last appends; before the first goes first.
    HPosition last = list.FindIndex(3);
    HPosition added = list.InsertAfter(last, new Tracked("e"));
    ASSERT_NE(added, nullptr);
    list.InsertBefore(list.GetHeadPosition(), new Tracked("s"));
    list.Insert(list.FindIndex(2), new Tracked("i"));
    EXPECT_EQ(Tags(list), "s0ihtze");
    EXPECT_EQ(list.GetCount(), 7u);
    EXPECT_EQ(ReverseTags(list, added), "ezthi0s");
}

TEST_F(HItemsTest, NullPositionAddsNothing)
{
    HItems<Tracked> list;
    Fill(list);
    Tracked* stray = new Tracked("x");
    EXPECT_EQ(list.InsertBefore(nullptr, stray), nullptr);
    EXPECT_EQ(list.Insert(nullptr, stray), nullptr);
    EXPECT_EQ(list.InsertAfter(nullptr, stray), nullptr);
    EXPECT_EQ(list.GetCount(), 3u);
    // The caller still owns the item.
    delete stray;
}

TEST_F(HItemsTest, NullItemsAreCountedAndSkipped)
{
    HItems<Tracked> list;
    list.Add(nullptr);
    list.Add(new Tracked("a"));
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(Tags(list), "-a");
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
}

TEST_F(HItemsTest, RemoveAtDestroysTheItem)
{
    HItems<Tracked> list;
    Fill(list);
    list.RemoveAt(list.FindIndex(1));
    EXPECT_EQ(Tags(list), "ac");
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(Tracked::alive, 2);
    list.RemoveAt(list.GetHeadPosition());
    list.RemoveAt(list.GetHeadPosition());
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetHead(), nullptr);
    // The emptied list works as a new one.
    list.AddNew()->tag = "n";
    EXPECT_EQ(Tags(list), "n");
}

TEST_F(HItemsTest, DestructorDeletesThroughTheVirtualDestructor)
{
    struct Derived : Tracked {
        std::string* log;
        explicit Derived(std::string* l) : log(l) {}
        ~Derived() override { *log += "d"; }
    };
    std::string log;
    {
        HItems<Tracked> list;
        list.Add(new Derived(&log));
        list.Add(new Derived(&log));
    }
    EXPECT_EQ(log, "dd");
}

TEST_F(HItemsTest, FullListRefusesMoreAndStaysIntact)
{
    ProbeList list;
    list.Add(new Tracked("a"));
    list.ForceCount(lr_items::kMaxCount);
    Tracked* extra = new Tracked("x");
    try {
        list.Add(extra);
        FAIL() << "no length error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "list<T> too long");
    }
    EXPECT_THROW(list.AddNew(), std::length_error);
    EXPECT_THROW(list.AddHead(extra), std::length_error);
    EXPECT_THROW(list.InsertNew(0), std::length_error);
    EXPECT_EQ(list.GetCount(), lr_items::kMaxCount);
    list.ForceCount(1);
    EXPECT_EQ(Tags(list), "a");
    delete extra;
}

TEST_F(HItemsTest, WalkingOffTheListEndsTheProcess)
{
    ProbeList list;
    Fill(list);
    HPosition end = list.EndMarker();
    HPosition none = nullptr;
    // The text goes to standard output; send it to standard error to see it.
    auto viaStderr = [] {
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
    };
    EXPECT_EXIT((viaStderr(), list.GetNext(end)), ::testing::ExitedWithCode(1), "^ERR GetNext null pos\n$");
    EXPECT_EXIT((viaStderr(), list.GetPrev(end)), ::testing::ExitedWithCode(1), "ERR GetNext null pos");
    EXPECT_EXIT((viaStderr(), list.GetNext(none)), ::testing::ExitedWithCode(1), "ERR GetNext null pos");
    EXPECT_EXIT((viaStderr(), list.RemoveAt(end)), ::testing::ExitedWithCode(1), "ERR GetNext null pos");
    EXPECT_EXIT((viaStderr(), list.InsertAfter(end, nullptr)), ::testing::ExitedWithCode(1),
                "ERR GetNext null pos");
    EXPECT_EQ(list.GetCount(), 3u);
}

// A named item with the default accessors HTmpNamedItems expects.
struct NamedItem {
    HString name;
    int id = 0;
    const HString& GetName() const { return name; }
    void SetName(const char* text) { name = text; }
};

TEST(HTmpNamedItems, AddNewByNameAndFind)
{
    HTmpNamedItems<NamedItem> list;
    list.AddNew("Color")->id = 1;
    list.AddNew("x")->id = 2;
    list.AddNew("X")->id = 3;
    NamedItem* plain = list.AddNew();
    plain->id = 4;
    EXPECT_EQ(list.GetCount(), 4u);
    EXPECT_STREQ(list.GetHead()->GetName().GetText(), "Color");

    HPosition pos = nullptr;
    NamedItem* found = list.Find("color", &pos);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 1);
    EXPECT_EQ(pos, list.GetHeadPosition());

    EXPECT_EQ(list.Find("x", nullptr)->id, 2);  // the first of two

    HPosition untouched = list.FindIndex(3);
    EXPECT_EQ(list.Find("colour", &untouched), nullptr);
    EXPECT_EQ(untouched, list.FindIndex(3));
}

TEST(StringList, AddWalkAndShare)
{
    StringList list;
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);

    HString shared("shared text");
    list.AddTail(shared);
    list.AddText("abcdef", 3);
    list.AddText("whole", -1);
    EXPECT_EQ(list.GetCount(), 3u);

    HPosition pos = list.GetHeadPosition();
    HString* first = list.GetNext(pos);
    EXPECT_EQ(first->GetText(), shared.GetText());  // a copy shares the text
    EXPECT_STREQ(list.GetNext(pos)->GetText(), "abc");
    EXPECT_STREQ(list.GetNext(pos)->GetText(), "whole");
    EXPECT_EQ(pos, nullptr);

    // Writing the list's copy leaves the original alone.
    first->Append("!", -1);
    EXPECT_STREQ(shared.GetText(), "shared text");

    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    list.AddText("again", -1);
    pos = list.GetHeadPosition();
    const StringList& view = list;
    EXPECT_STREQ(view.GetNext(pos)->GetText(), "again");
}

TEST(StringList, WalkingPastTheEndEndsTheProcess)
{
    StringList list;
    list.AddText("a", -1);
    HPosition none = nullptr;
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            list.GetNext(none);
        },
        ::testing::ExitedWithCode(1), "ERR GetNext null pos");
}

}  // namespace
