// Result rows in key order and the total lists of searches.

#include "search/HSearchResultList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

HValue Stamp(int32_t seconds)
{
    HValue v;
    v.SetTimeStamp(seconds);
    return v;
}

std::vector<uint32_t> Oids(HSearchResultList& list)
{
    std::vector<uint32_t> out;
    HIterator* it = list.GetIterator();
    while (it->HasNext())
        out.push_back(static_cast<HSearchResult*>(it->GetNext())->oid);
    return out;
}

TEST(HSearchResultListTest, InsertSortedKeepsKeyAndOidOrder)
{
    for (int ascending : {0, 1}) {
        SCOPED_TRACE(ascending);
        HSearchResultList list;
        const int32_t stamps[] = {300, 100, 200, 100, 400, 250};
        const uint32_t oids[] = {1, 2, 3, 0x80000000u, 5, 6};
        for (int i = 0; i < 6; ++i)
            list.InsertSorted(oids[i], 7, Stamp(stamps[i]), "Received", ascending);
        // The same row again is found, not added.
        HSearchResult* again = list.InsertSorted(3, 9, Stamp(200), nullptr, ascending);
        EXPECT_EQ(7u, again->dbid);
        EXPECT_EQ(again, list.InsertSorted(3, 9, Stamp(200), nullptr, ascending));
        ASSERT_EQ(6, list.GetCount());
        const std::vector<uint32_t> expected =
            ascending ? std::vector<uint32_t>{2, 0x80000000u, 3, 6, 1, 5} : std::vector<uint32_t>{5, 1, 6, 3, 0x80000000u, 2};
        EXPECT_EQ(expected, Oids(list));
    }
}

TEST(HSearchResultListTest, RowsListAndProperties)
{
    HSearchResultList list;
    EXPECT_EQ(0, list.RemoveHead());
    EXPECT_EQ(nullptr, list.GetHead());
    list.AddTail(2, 1, Stamp(5), "Sent");
    HSearchResult* head = list.AddHead(1, 1, Stamp(4), nullptr);
    list.AddTail(3, 2, Stamp(6), nullptr);
    EXPECT_EQ(head, list.GetHead());
    EXPECT_EQ(nullptr, list.GetAt(-1));
    EXPECT_EQ(nullptr, list.GetAt(3));
    EXPECT_STREQ("Sent", list.GetAt(1)->GetProperty("type").GetText().GetText());
    EXPECT_TRUE(head->type.IsEmpty());
    EXPECT_EQ(1, list.RemoveTail());
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), Oids(list));

    HValue v;
    list.SetProperty("NID", v.SetInt(9));
    list.SetProperty("Next", Stamp(77));
    EXPECT_EQ(9, list.GetProperty("nid").GetInt());
    EXPECT_EQ(HValue::kTimeStamp, list.GetProperty("Next").GetType());
    EXPECT_TRUE(list.GetProperty("Prev").IsEmpty());
    EXPECT_TRUE(list.GetProperty("Unknown").IsEmpty());
    EXPECT_EQ(0, list.SetProperty("Unknown", v));
    EXPECT_NE(nullptr, list.GetInterface(kInterfaceCollection));
    EXPECT_EQ(nullptr, head->GetInterface(kInterfaceCollection));
    list.RemoveAll();
    EXPECT_EQ(0, list.GetCount());
}

TEST(HSearchResultListTest, TotalsCountOnceAndKeepTheirSum)
{
    HTotalUserList users;
    users.TallyUser(4);
    users.TallyUser(4);
    users.AddUserCount(9, 5);
    EXPECT_EQ(7, users.GetProperty("Total").GetInt());
    EXPECT_EQ(2, users.GetCount());
    // Found by user id, not by an object id.
    HObject* row = users.GetObjectByOID(9);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(5, row->GetProperty("Count").GetInt());
    users.RemoveAll();
    EXPECT_EQ(0, users.GetProperty("Total").GetInt());

    HTotalItemList items;
    items.TallyItemOption(12, "Open");
    items.TallyItemOption(12, "open");
    items.TallyItemOption(13, "12");
    items.FindOrAddItem(14);
    EXPECT_EQ(3, items.GetProperty("Total").GetInt());
    EXPECT_EQ(3, items.GetCount());
    HTotalItem* item = items.FindItem(12);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(1, item->GetCount());
    EXPECT_EQ(2, item->GetProperty("Total").GetInt());
    HTotalItemOption* option = item->FindOption("OPEN");
    ASSERT_NE(nullptr, option);
    EXPECT_EQ(0, option->GetProperty("Number").GetInt());
    EXPECT_EQ(12, items.FindItem(13)->FindOption("12")->GetProperty("Number").GetInt());
    EXPECT_EQ(item, items.GetObjectByOID(12));
    items.RemoveAll();
    EXPECT_EQ(0, items.GetProperty("Total").GetInt());
}

}  // namespace
