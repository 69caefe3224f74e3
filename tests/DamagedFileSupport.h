#pragma once
// The ways a database file is found damaged, made on a copy of a sound file:
// cut short (its second half gone), emptied, the pages behind the first
// overwritten, the file header zeroed; and the file gone altogether.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace lrtest {

enum class Damage { kCut, kEmptied, kPagesOverwritten, kHeaderZeroed, kMissing };

// The file is there, damaged.
constexpr Damage kDamages[] = {Damage::kCut, Damage::kEmptied, Damage::kPagesOverwritten, Damage::kHeaderZeroed};
// Damaged, or not there at all.
constexpr Damage kDamagesOrMissing[] = {Damage::kCut, Damage::kEmptied, Damage::kPagesOverwritten,
                                        Damage::kHeaderZeroed, Damage::kMissing};

inline const char* DamageName(Damage damage)
{
    switch (damage) {
    case Damage::kCut:
        return "cut";
    case Damage::kEmptied:
        return "emptied";
    case Damage::kPagesOverwritten:
        return "pages overwritten";
    case Damage::kHeaderZeroed:
        return "header zeroed";
    case Damage::kMissing:
        return "missing";
    }
    return "";
}

// Damages the SQLite file at path (at least two pages long).
inline void DamageFile(const std::string& path, Damage damage)
{
    if (damage == Damage::kMissing) {
        ASSERT_EQ(0, std::remove(path.c_str())) << path;
        return;
    }
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 1024u) << path;
    const size_t field = static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]);
    const size_t page = field == 1 ? 65536 : field;
    switch (damage) {
    case Damage::kCut:
        bytes.resize(std::max(page + page / 2, bytes.size() / 2 + page / 2));
        break;
    case Damage::kEmptied:
        bytes.clear();
        break;
    case Damage::kPagesOverwritten:
        for (size_t i = page; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(0xA5 ^ (i * 31));
        break;
    case Damage::kHeaderZeroed:
        std::fill(bytes.begin(), bytes.begin() + 100, '\0');
        break;
    case Damage::kMissing:
        break;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace lrtest
