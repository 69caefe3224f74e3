#include "objdb/HPointerSet.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

// Random inserts and erases over a small pool of addresses (so that runs
// collide, wrap around the table and shift back on erase) answer like a
// node-based set at every step.
TEST(HPointerSetTest, AnswersLikeANodeSetThroughGrowthAndErases)
{
    std::vector<char> pool(5000);
    std::mt19937 random(99);
    HPointerSet set;
    std::unordered_set<const void*> expected;
    for (int step = 0; step < 200000; ++step) {
        const void* pointer = &pool[random() % pool.size()];
        if (random() % 3 == 0) {
            set.Erase(pointer);
            expected.erase(pointer);
        } else {
            set.Insert(pointer);
            expected.insert(pointer);
        }
        if (step % 97 == 0) {
            for (size_t i = 0; i < pool.size(); i += 7)
                ASSERT_EQ(set.Contains(&pool[i]), expected.count(&pool[i]) != 0) << step << " " << i;
        }
        ASSERT_EQ(set.GetCount(), expected.size());
    }
    for (const char& c : pool)
        ASSERT_EQ(set.Contains(&c), expected.count(&c) != 0);
    for (const char& c : pool)
        set.Erase(&c);
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_FALSE(set.Contains(&pool[0]));
    // Null is never held.
    set.Insert(nullptr);
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_FALSE(set.Contains(nullptr));
}
