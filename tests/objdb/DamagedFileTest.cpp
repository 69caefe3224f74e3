// Damaged database files: cut at several lengths, and single pages zeroed,
// scrambled, torn (half the page as the earlier commit left it) or lost (the
// whole page as the earlier commit left it). Every case must be refused at
// open with an error, or open with every object either intact (as one of
// its commits wrote it) or reported damaged by the load; never a crash,
// never other bytes handed out as an object.
//
// The heap file sees page damage through the frame of each block (size,
// link words, trailer), so its records here stay smaller than a page: the
// format carries no checksum, and damage strictly inside a larger record
// cannot be seen. SQLite rewrites whole pages through its journal, so a page
// torn or lost by a crash is rolled back by the engine (the kill tests show
// that); a page torn or lost behind its back after the commit looks like a
// sound page of its own, and only cut, zeroed and scrambled pages apply.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/HException.h"
#include "core/HFile.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HSQLiteDatabase.h"
#include "tests/objdb/OdbTestItem.h"
#include "tests/objdb/OdbTestSupport.h"

namespace {

using odbtest::OdbTestItem;

constexpr int kItems = 300;
constexpr int kAdded = 60;
constexpr size_t kPage = 4096;

// The text stored with a value: lengths from none to several hundred bytes,
// so that records of both commits straddle pages.
std::string TextOf(int32_t value)
{
    return std::string(static_cast<size_t>((value * 37) % 700), static_cast<char>('a' + value % 26));
}

// What each OID may hold: the values its commits wrote (0 = none).
struct Versions {
    int32_t first = 0;
    int32_t second = 0;
};

struct Images {
    std::vector<uint8_t> first;   // after the first commit
    std::vector<uint8_t> second;  // after the second
    std::vector<Versions> versions;  // by OID
};

// Two commits: kItems objects, then every third one changed (its text grows
// or shrinks) and kAdded objects more.
Images MakeImages(const std::function<std::unique_ptr<HDatabase>()>& make, const std::string& path)
{
    Images images;
    images.versions.resize(kItems + kAdded + 2);
    auto db = make();
    EXPECT_TRUE(db->Create(path.c_str(), 3));
    for (int i = 1; i <= kItems; ++i) {
        OdbTestItem* item = odbtest::AddItem(*db, i, TextOf(i).c_str());
        images.versions[item->GetOID()].first = i;
    }
    EXPECT_TRUE(db->Commit(1));
    db->Close();
    images.first = odbtest::ReadAll(path);

    EXPECT_TRUE(db->Open(path.c_str(), 3));
    for (uint32_t oid = 2; oid < kItems + 2; oid += 3) {
        auto* item = odbtest::Item(*db, oid);
        EXPECT_NE(item, nullptr);
        if (item == nullptr)
            continue;
        item->value += 5000;
        item->text = TextOf(item->value).c_str();
        item->SetModified();
        images.versions[oid].second = item->value;
    }
    for (int i = 1; i <= kAdded; ++i) {
        OdbTestItem* item = odbtest::AddItem(*db, 9000 + i, TextOf(9000 + i).c_str());
        images.versions[item->GetOID()].second = item->value;
    }
    EXPECT_TRUE(db->Commit(1));
    db->Close();
    images.second = odbtest::ReadAll(path);
    return images;
}

struct Damage {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The damaged files made from the second image.
std::vector<Damage> Damages(const Images& images, bool tornAndLost)
{
    std::vector<Damage> damages;
    const std::vector<uint8_t>& good = images.second;
    const size_t size = good.size();
    for (const size_t cut : {size_t(0), size_t(3), size_t(20), size_t(100), kPage, size / 3, size / 2, size - kPage,
                             size - 100, size - 1}) {
        if (cut >= size)
            continue;
        damages.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut)});
    }
    std::mt19937 random(4096);
    for (size_t page = 0; page * kPage < size; ++page) {
        const size_t begin = page * kPage;
        const size_t end = std::min(size, begin + kPage);
        // What the earlier commit left there; beyond its end a page never
        // written reads as zeros.
        const auto earlier = [&](size_t at) { return at < images.first.size() ? images.first[at] : uint8_t(0); };
        const std::string where = " page " + std::to_string(page);

        Damage zeroed{"zeroed" + where, good};
        std::fill(zeroed.bytes.begin() + static_cast<long>(begin), zeroed.bytes.begin() + static_cast<long>(end), 0);
        damages.push_back(std::move(zeroed));

        Damage scrambled{"scrambled" + where, good};
        for (size_t at = begin; at < end; ++at)
            scrambled.bytes[at] = static_cast<uint8_t>(random());
        damages.push_back(std::move(scrambled));

        Damage torn{"torn" + where, good};
        for (size_t at = begin + kPage / 2; at < end; ++at)
            torn.bytes[at] = earlier(at);
        if (tornAndLost && torn.bytes != good)
            damages.push_back(std::move(torn));

        Damage lost{"lost" + where, good};
        for (size_t at = begin; at < end; ++at)
            lost.bytes[at] = earlier(at);
        if (tornAndLost && lost.bytes != good)
            damages.push_back(std::move(lost));
    }
    return damages;
}

struct Outcome {
    int refused = 0;  // files refused at open
    int intact = 0;   // objects loaded as one of their commits wrote them
    int reported = 0; // objects whose load reported damage
};

// Opens the damaged file and loads every OID either commit wrote.
void CheckDamaged(const std::function<std::unique_ptr<HDatabase>()>& make, const std::string& path,
                  const Images& images, Outcome& outcome)
{
    auto db = make();
    HFileException cause(kFileErrorNone);
    bool opened = false;
    try {
        opened = db->Open(path.c_str(), 1, &cause);
    } catch (const HException&) {
        ADD_FAILURE() << "the open threw instead of refusing";
        return;
    }
    if (!opened) {
        EXPECT_NE(cause.GetCause(), kFileErrorNone) << "refused without an error";
        ++outcome.refused;
        return;
    }
    for (uint32_t oid = 2; oid < images.versions.size(); ++oid) {
        const Versions& versions = images.versions[oid];
        OdbTestItem* item = nullptr;
        try {
            item = odbtest::Item(*db, oid);
        } catch (const HException&) {
            ++outcome.reported;
            continue;
        }
        if (item == nullptr) {
            // None at all only where the damaged file may not know the OID
            // yet: the page that gave it was lost or cut off.
            if (versions.first == 0)
                ++outcome.reported;
            else
                ADD_FAILURE() << "OID " << oid << " given as missing";
            continue;
        }
        const bool known = (versions.first != 0 && item->value == versions.first) ||
                           (versions.second != 0 && item->value == versions.second);
        EXPECT_TRUE(known) << "OID " << oid << " holds value " << item->value;
        EXPECT_EQ(odbtest::ToStd(item->text), TextOf(item->value)) << "OID " << oid;
        ++outcome.intact;
    }
}

void RunTable(const std::function<std::unique_ptr<HDatabase>()>& make, const std::string& path, bool tornAndLost)
{
    const Images images = MakeImages(make, path);
    ASSERT_GT(images.second.size(), 8 * kPage);
    Outcome total;
    for (const Damage& damage : Damages(images, tornAndLost)) {
        SCOPED_TRACE(damage.name);
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        odbtest::WriteFile(path, std::string(damage.bytes.begin(), damage.bytes.end()));
        CheckDamaged(make, path, images, total);
        if (::testing::Test::HasFailure())
            return;
    }
    // The table reached both outcomes: files refused, and damage found
    // inside files that open.
    EXPECT_GT(total.refused, 0);
    EXPECT_GT(total.reported, 0);
    EXPECT_GT(total.intact, 0);
}

TEST(DamagedFileTest, HeapFile)
{
    odbtest::ScratchDir dir;
    RunTable([] { return std::make_unique<HOdbDatabase>(); }, dir.File("damaged.odb"), true);
}

TEST(DamagedFileTest, SQLiteFile)
{
    odbtest::ScratchDir dir;
    RunTable([] { return std::make_unique<HSQLiteDatabase>(); }, dir.File("damaged.odbx"), false);
}

}  // namespace
