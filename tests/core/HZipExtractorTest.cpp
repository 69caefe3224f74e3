/*
 * Checks the extraction of zip archives to a directory, above all which entries are refused and
 * what is left on disk afterwards. BuildZip makes each archive in memory through HZipWriter with a
 * fixed clock, and some tests then patch single bytes of it to get archives the writer would not
 * make. Extract puts the bytes in the scratch directory and unpacks them below it, and the tests
 * compare the resulting tree. A false result does not mean that nothing was extracted: after a
 * refused entry the walk goes on, after a corrupt one it stops.
 */
#include "core/HZipExtractor.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/HZipWriter.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class StringOutput : public HZipOutput {
public:
    bool Write(const void* data, size_t length) override
    {
        bytes.append(static_cast<const char*>(data), length);
        return true;
    }
    bool Flush() override { return true; }
    std::string bytes;
};

// Keeps its own copy of the text and hands out a pointer into it, so the object must stay alive
// and in place until the archive is finished.
class TextProvider : public HZipDataProvider {
public:
    explicit TextProvider(std::string text) : m_text(std::move(text)) {}
    void GetData(const void** data, int* length) override
    {
        *data = m_text.data();
        *length = static_cast<int>(m_text.size());
    }
    void ReleaseData() override {}

private:
    std::string m_text;
};

bool FixedClock(HZipDateTime& out)
{
    // The second is odd on purpose: the stamp stores 31 / 2 = 15, which reads back as 30.
    out = HZipDateTime{2024, 5, 17, 13, 45, 31};
    return true;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// A stored archive of the entries (UTF-8 names, written in Shift_JIS).
std::string BuildZip(const Entries& entries)
{
    // The clock is set before the writer is constructed and stays until after Finish, so the stamp
    // is the same whichever of them reads it.
    SetZipClock(&FixedClock);
    StringOutput out;
    std::vector<TextProvider> providers;
    // The writer is given the address of each provider, and a vector that grew would move them.
    // Reserving the full count keeps those addresses valid.
    providers.reserve(entries.size());
    HZipWriter writer(false, out);
    for (const auto& [name, content] : entries) {
        providers.emplace_back(content);
        writer.AddEntry(name.c_str(), 0, &providers.back());
    }
    // The contents are fetched here and not in AddEntry, so the providers must still exist.
    writer.Finish();
    // The clock is global, so it is reset for whatever runs next.
    SetZipClock(nullptr);
    return out.bytes;
}

// Offset of the index-th central header of an archive from BuildZip.
size_t CentralHeader(const std::string& zip, int index)
{
    // Finds the header by its signature alone, so entry contents must not contain these four
    // bytes. The index must be below the number of entries.
    size_t at = zip.find("PK\x01\x02");
    for (int i = 0; i < index; ++i)
        at = zip.find("PK\x01\x02", at + 4);
    return at;
}

class HZipExtractorTest : public lrtest::ScratchDirTest {
protected:
    HZipExtractorTest() : ScratchDirTest("lr-unzip") {}

    // Each call overwrites in.zip but leaves the target as it is, so files from an earlier call in
    // the same test are still there.
    bool Extract(const std::string& zip)
    {
        Put(zipPath(), zip);
        return ExtractZipToDirectory(zipPath().c_str(), target().c_str());
    }
    std::string zipPath() const { return dir_ + "/in.zip"; }
    // Two levels below dir_, neither created by the fixture: extraction has to make both, and a
    // name that climbs one level still lands inside the scratch directory.
    std::string target() const { return dir_ + "/out/deep"; }
};

TEST_F(HZipExtractorTest, ExtractsFilesAndDirectoriesWithTheirPathsAndTimes)
{
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";  // 日本語.txt
    // The list mixes an explicit directory entry, a parent that no entry announces, a backslash
    // used as a separator, "." components that must vanish, a non-ASCII name and a file without
    // data.
    ASSERT_TRUE(Extract(BuildZip({{"docs/", ""},
                                  {"docs/a.txt", "alpha"},
                                  {"top.txt", "top"},
                                  {"x\\y/z.txt", "nested"},
                                  {"./dot/./b.txt", "bee"},
                                  {japanese, "nihongo"},
                                  {"empty.txt", ""}})));
    EXPECT_EQ(Get(target() + "/docs/a.txt"), "alpha");
    EXPECT_EQ(Get(target() + "/top.txt"), "top");
    EXPECT_EQ(Get(target() + "/x/y/z.txt"), "nested");
    EXPECT_EQ(Get(target() + "/dot/b.txt"), "bee");
    EXPECT_EQ(Get(target() + "/" + japanese), "nihongo");
    EXPECT_TRUE(fs::is_regular_file(target() + "/empty.txt"));
    EXPECT_TRUE(fs::is_directory(target() + "/docs"));

    // The DOS stamp keeps even seconds, read as local time.
    struct tm fields {};
    // struct tm counts years from 1900 and months from 0, so 4 is May.
    fields.tm_year = 2024 - 1900;
    fields.tm_mon = 4;
    fields.tm_mday = 17;
    fields.tm_hour = 13;
    fields.tm_min = 45;
    fields.tm_sec = 30;
    // -1 lets mktime work out whether daylight saving applies; a fixed 0 would be an hour off in
    // zones where it does.
    fields.tm_isdst = -1;
    const auto expected = std::chrono::system_clock::from_time_t(std::mktime(&fields));
    // The file clock may have another epoch than the system clock, so the time is converted before
    // both are compared in whole seconds.
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(target() + "/top.txt"));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count(),
              std::chrono::duration_cast<std::chrono::seconds>(expected.time_since_epoch()).count());
}

TEST_F(HZipExtractorTest, ReadsUtf8NamesWhenFlaggedOrNotShiftJis)
{
    // The writer only makes Shift_JIS names: put UTF-8 bytes in place of
    // ASCII placeholders of the same length.
    std::string zip = BuildZip({{"UU.txt", "flagged"}, {"AAA.txt", "unflagged"}});
    // A name stands in both the local and the central header, so every occurrence is replaced.
    // Equal lengths keep the stored name lengths and offsets correct.
    auto replaceAll = [&zip](const std::string& from, const std::string& to) {
        for (size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at + to.size()))
            zip.replace(at, from.size(), to);
    };
    const std::string flagged = "\xC3\xBC.txt";       // ü.txt, also valid Shift_JIS
    const std::string unflagged = "\xE3\x81\x82.txt";  // あ.txt, no Shift_JIS
    replaceAll("UU.txt", flagged);
    replaceAll("AAA.txt", unflagged);
    // The flags are the two bytes at offset 8, low byte first, so 0x08 in byte 9 is 0x0800. Just
    // the first entry gets it; the second must be recognized by its bytes.
    zip[CentralHeader(zip, 0) + 9] |= 0x08;  // general purpose flag bit 11
    ASSERT_TRUE(Extract(zip));
    EXPECT_EQ(Get(target() + "/" + flagged), "flagged");
    EXPECT_EQ(Get(target() + "/" + unflagged), "unflagged");
}

TEST_F(HZipExtractorTest, ReplacesExistingFiles)
{
    fs::create_directories(target());
    // The old content is longer than the new, so a file that was overwritten without being
    // truncated would show a leftover tail.
    Put(target() + "/top.txt", "old and longer content");
    ASSERT_TRUE(Extract(BuildZip({{"top.txt", "new"}})));
    EXPECT_EQ(Get(target() + "/top.txt"), "new");
}

TEST_F(HZipExtractorTest, RefusesNamesThatLeaveTheTarget)
{
    const std::string absolute = dir_ + "/absolute.txt";
    // The last name is 2 + 254 = 256 bytes long although each component would fit by itself, and
    // not even its directory "d" may appear.
    const struct {
        std::string name;
        std::string escaped;  // where the entry would have landed
    } cases[] = {
        {"../escaped.txt", dir_ + "/out/escaped.txt"},
        {"a/../../escaped.txt", dir_ + "/out/escaped.txt"},
        {"..\\escaped.txt", dir_ + "/out/escaped.txt"},
        {absolute, absolute},
        {"C:\\drive.txt", target() + "/C:/drive.txt"},
        {"d/" + std::string(254, 'n'), target() + "/d"},  // more than 255 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Extract(BuildZip({{c.name, "bad"}, {"after.txt", "good"}})));
        EXPECT_FALSE(fs::exists(c.escaped));
        // A refused entry is skipped; the entries after it are extracted.
        EXPECT_EQ(Get(target() + "/after.txt"), "good");
        // The cases share one target, so a file left here would satisfy the check of the next
        // case.
        fs::remove(target() + "/after.txt");
    }
}

TEST_F(HZipExtractorTest, NeverWritesThroughSymbolicLinks)
{
    const std::string outside = dir_ + "/outside";
    fs::create_directories(outside);
    fs::create_directories(target());
    Put(outside + "/victim.txt", "keep");
    // Both links exist before extraction: one would be crossed as a parent directory, the other is
    // the final name of an entry.
    fs::create_directory_symlink(outside, target() + "/linkdir");
    fs::create_symlink(outside + "/victim.txt", target() + "/linkfile");

    // Through a linked directory: the entry fails and nothing lands outside.
    EXPECT_FALSE(Extract(BuildZip({{"linkdir/pwned.txt", "bad"}})));
    EXPECT_FALSE(fs::exists(outside + "/pwned.txt"));

    // Onto a linked file: the link is replaced, its target untouched.
    EXPECT_TRUE(Extract(BuildZip({{"linkfile", "new"}})));
    EXPECT_EQ(Get(outside + "/victim.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(target() + "/linkfile"));
    EXPECT_EQ(Get(target() + "/linkfile"), "new");

    // An entry that is itself a link (made on Unix, link type in the
    // attributes) is refused.
    std::string zip = BuildZip({{"made-link", outside + "/victim.txt"}, {"after.txt", "ok"}});
    const size_t central = CentralHeader(zip, 0);
    // The high byte of the "made by" field names the system, and 3 gives the upper half of the
    // attributes its meaning as a Unix mode.
    zip[central + 5] = 3;              // made by: Unix
    // The attributes start at offset 38, so bytes 40 and 41 are their upper half: FF A1 reads as
    // 0xA1FF, which is 0120777 in octal.
    zip[central + 40] = 0xFF;          // mode 0120777 in the upper half
    zip[central + 41] = static_cast<char>(0xA1);
    EXPECT_FALSE(Extract(zip));
    EXPECT_FALSE(fs::exists(target() + "/made-link"));
    EXPECT_EQ(Get(target() + "/after.txt"), "ok");
}

TEST_F(HZipExtractorTest, CorruptEntryStopsTheWalkAndLeavesNoPartialFile)
{
    std::string zip = BuildZip({{"first.txt", "one"}, {"bad.txt", "payload"}, {"last.txt", "three"}});
    // The entries are stored without compression, so the content can be found and changed
    // directly.
    const size_t data = zip.find("payload");
    ASSERT_NE(data, std::string::npos);
    zip[data] = 'X';  // the CRC no longer matches
    EXPECT_FALSE(Extract(zip));
    EXPECT_EQ(Get(target() + "/first.txt"), "one");
    EXPECT_FALSE(fs::exists(target() + "/bad.txt"));
    // Unlike a refused name, a failed checksum ends the walk, so the entry behind it is missing
    // too.
    EXPECT_FALSE(fs::exists(target() + "/last.txt"));
}

TEST_F(HZipExtractorTest, ArchivesThatCannotBeOpened)
{
    EXPECT_FALSE(ExtractZipToDirectory((dir_ + "/missing.zip").c_str(), target().c_str()));
    EXPECT_FALSE(Extract("not a zip archive at all"));
    EXPECT_FALSE(ExtractZipToDirectory(nullptr, target().c_str()));
    // The target exists even when the archive does not open.
    EXPECT_TRUE(fs::is_directory(target()));
}

}  // namespace
