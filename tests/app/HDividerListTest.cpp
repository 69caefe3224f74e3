// Dividers: the moment of each kind of divider at the request's time and
// the order in which the nodes are listed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/HDividerList.h"
#include "core/HDateTime.h"
#include "core/HValue.h"
#include "objdb/HTmpObject.h"

namespace {

// Turns calendar parts into the seconds that ComputeMoment takes and returns. Parts that Set
// refuses fail the test that called, but the call still returns a number.
int32_t At(int y, int mo, int d, int h, int mi, int s = 0)
{
    HTimeStamp stamp;
    EXPECT_TRUE(stamp.Set(y, mo, d, h, mi, s));
    return stamp.GetSeconds();
}

// Plain values that let a case be written as one braced list. MakeDivider reads an unset date or a
// negative hour as "not stored".
struct Divider {
    const char* position;
    HDate date;
    HTime time;
    int value;
    const char* unit;
};

// A stored divider as the mail store would hand it out.
HTmpObject* MakeDivider(int32_t id, const Divider& d, const char* name = "")
{
    auto* object = new HTmpObject(id);
    object->SetProperty("Position", HValue(d.position));
    HValue value;
    // Without a date or time the property is left out altogether rather than stored empty, which
    // is what the case of a "Date" divider with no date relies on.
    if (d.date.IsSet())
        object->SetProperty("FixedDate", value.SetDate(d.date));
    if (d.time.hour >= 0)
        object->SetProperty("FixedTime", value.SetTime(d.time));
    object->SetProperty("Value", value.SetInt(d.value));
    object->SetProperty("Unit", HValue(d.unit));
    object->SetProperty("Name", HValue(name));
    object->SetProperty("Enabled", value.SetInt(1));
    return object;
}

TEST(HDividerListTest, MomentOfEachKindOfDivider)
{
    const HDate none;
    const HTime noTime;
    // "Time" takes the latest 9:00 not after now: at 8:59:59 that is 31 May, at 9:00 exactly it is
    // today. "DateTime" loses its seconds, 17:30:45 giving 17:30. The other positions, even "" and
    // "x", count back Value units and then cut to the unit: 10:47 less 2 hours is 8:47, so 8:00; 1
    // January 10:15 less 11 hours is 23:15 the day before, so 23:00. Zero days gives today's
    // midnight. Positions and units match in either case.
    struct Case {
        Divider divider;
        int32_t now;
        int32_t expected;
    } cases[] = {
        {{"Date", HDate(2026, 3, 5), noTime, 0, ""}, At(2026, 6, 1, 10, 47), At(2026, 3, 5, 0, 0)},
        {{"Time", none, HTime(9, 0, 0), 0, ""}, At(2026, 6, 1, 8, 59, 59), At(2026, 5, 31, 9, 0)},
        {{"time", none, HTime(9, 0, 0), 0, ""}, At(2026, 6, 1, 9, 0), At(2026, 6, 1, 9, 0)},
        {{"DateTime", HDate(2026, 2, 28), HTime(17, 30, 45), 0, ""}, At(2026, 6, 1, 9, 0), At(2026, 2, 28, 17, 30)},
        {{"Relative", none, noTime, 2, "Hour"}, At(2026, 6, 1, 10, 47), At(2026, 6, 1, 8, 0)},
        {{"", none, noTime, 1, "DAY"}, At(2026, 6, 1, 10, 47), At(2026, 5, 31, 0, 0)},
        {{"x", none, noTime, 0, "day"}, At(2026, 6, 1, 0, 0), At(2026, 6, 1, 0, 0)},
        {{"x", none, noTime, 11, "hour"}, At(2026, 1, 1, 10, 15), At(2025, 12, 31, 23, 0)},
        // An unknown unit stays at the current minute.
        {{"x", none, noTime, 3, "Week"}, At(2026, 6, 1, 10, 47, 30), At(2026, 6, 1, 10, 47)},
        // A fixed divider without its date cannot be placed.
        {{"Date", none, noTime, 0, ""}, At(2026, 6, 1, 10, 47), 0},
    };
    for (const Case& c : cases) {
        HTmpObject* divider = MakeDivider(1, c.divider);
        EXPECT_EQ(HDividerList::ComputeMoment(divider, c.now), c.expected)
            << c.divider.position << " " << c.divider.value << " " << c.divider.unit;
        // No list holds this divider, so the test frees it. EXPECT_EQ does not return on a
        // mismatch, so this line is still reached.
        delete divider;
    }
}

std::vector<std::string> NamesOf(HDividerList& list)
{
    std::vector<std::string> names;
    HIterator* it = list.GetIterator();
    while (it->HasNext())
        names.push_back(it->GetNext()->GetProperty("Name").GetText().GetText());
    return names;
}

TEST(HDividerListTest, NewestFirstOrOldestFirstWithEqualMomentsInStoredOrder)
{
    HTmpList stored;
    // The first and third dividers share this time, so their order shows how ties are settled.
    const HTime noon(12, 0, 0);
    stored.AddObject(MakeDivider(11, {"DateTime", HDate(2026, 6, 1), noon, 0, ""}, "A12"));
    stored.AddObject(MakeDivider(12, {"DateTime", HDate(2026, 6, 1), HTime(9, 0, 0), 0, ""}, "B09"));
    stored.AddObject(MakeDivider(13, {"DateTime", HDate(2026, 6, 1), noon, 0, ""}, "C12"));
    const int32_t now = At(2026, 6, 2, 8, 0);

    HDividerList newest;
    newest.LoadFrom(&stored, now, false);
    // A12 stays ahead of C12 in both directions, so newest first is not simply the oldest-first
    // list reversed.
    EXPECT_EQ(NamesOf(newest), (std::vector<std::string>{"A12", "C12", "B09"}));

    HDividerList oldest;
    oldest.LoadFrom(&stored, now, true);
    EXPECT_EQ(NamesOf(oldest), (std::vector<std::string>{"B09", "A12", "C12"}));

    // Loading again lists every divider again.
    oldest.LoadFrom(&stored, now, true);
    // LoadFrom adds to what the list holds and does not clear it: 3 + 3 = 6.
    EXPECT_EQ(oldest.GetCount(), 6);
}

TEST(HDividerListTest, NodeCarriesTheDividerAndOnlyDoneCanChange)
{
    HTmpList stored;
    HTmpObject* divider = MakeDivider(42, {"Date", HDate(2026, 6, 1), HTime(), 0, ""}, "Week start");
    divider->SetProperty("Message", HValue("from here"));
    divider->SetProperty("Color", HValue("#f00"));
    // Replaces the 1 that MakeDivider stored; the node must then answer 0.
    divider->SetProperty("Enabled", HValue::GetEmptyValue());  // stored flags are true or empty
    stored.AddObject(divider);

    HDividerList list;
    list.LoadFrom(&stored, At(2026, 6, 3, 12, 0), false);
    HObject* node = list.GetHead();
    ASSERT_NE(node, nullptr);
    // The stored divider's id travels only as "dvid". The node's own OID stays 0, which is why
    // looking up 42 in the list finds nothing further down.
    EXPECT_EQ(node->GetProperty("dvid").GetInt(), 42);
    EXPECT_EQ(node->GetProperty("Enabled").GetInt(), 0);
    EXPECT_EQ(node->GetProperty("Done").GetInt(), 0);
    EXPECT_STREQ(node->GetProperty("Message").GetText().GetText(), "from here");
    EXPECT_STREQ(node->GetProperty("Color").GetText().GetText(), "#f00");
    const HValue& stamp = node->GetProperty("TimeStamp");
    EXPECT_EQ(stamp.GetType(), HValue::kTimeStamp);
    EXPECT_EQ(stamp.GetTimeStampRef(), At(2026, 6, 1, 0, 0));
    EXPECT_EQ(node->GetOID(), 0u);

    node->SetProperty("Done", HValue("1"));
    EXPECT_EQ(node->GetProperty("Done").GetInt(), 1);
    // Other names go to the node's own properties and leave the fields.
    node->SetProperty("Name", HValue("changed"));
    // The cast reads the field directly, past whatever GetProperty would answer for "Name".
    EXPECT_STREQ(static_cast<HDividerNode*>(node)->name.GetText(), "Week start");

    // The list itself answers only as a collection.
    EXPECT_NE(list.GetInterface(kInterfaceCollection), nullptr);
    EXPECT_EQ(list.GetInterface(kInterfaceTmpObject), nullptr);
    EXPECT_EQ(list.GetProperty("Count").GetType(), HValue::kEmpty);
    EXPECT_EQ(list.GetObjectByOID(42), nullptr);
    EXPECT_NE(list.AddNew(), nullptr);
    // One loaded node plus the one from AddNew, which joins the list by itself.
    EXPECT_EQ(list.GetCount(), 2);
    list.RemoveAll();
    EXPECT_EQ(list.IsEmpty(), 1);
}

}  // namespace
