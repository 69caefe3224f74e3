// HTempFile: unique names in a given directory, exclusive creation and
// removal on close.
#include "core/HTempFile.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/FileSystem.h"
#include "tests/TestSupport.h"

namespace {

class HTempFileTest : public lrtest::ScratchDirTest {
protected:
    HTempFileTest() : ScratchDirTest("lr-temp") {}
};

TEST_F(HTempFileTest, CreatesUniqueFilesInTheDirectory) {
    HTempFile a;
    HTempFile b;
    ASSERT_TRUE(a.Open(dir_.c_str(), 0));
    // This directory already ends in a slash, unlike the one given to a, and the 0x10000 bit is
    // the one whose effect shows after Close.
    ASSERT_TRUE(b.Open((dir_ + "/").c_str(), 0x10000));
    std::string pa = a.GetFilePath().GetText();
    std::string pb = b.GetFilePath().GetText();
    EXPECT_NE(pa, pb);
    // regex_match must cover the whole path, so at least 15 hex digits and a closing decimal digit
    // are required and no extension can follow.
    EXPECT_TRUE(std::regex_match(pa, std::regex(dir_ + "/[0-9a-f]{15,}[0-9]+"))) << pa;
    EXPECT_EQ(a.GetMode(), 0u);
    a.Write("data", 4);
    // Write leaves the position at 4, so without this the read would start at the end of the data.
    a.SeekToBegin();
    char buffer[4];
    EXPECT_EQ(a.Read(buffer, 4), 4);  // always read-write
    a.Close();
    b.Close();
    EXPECT_TRUE(IsFile(pa.c_str()));
    EXPECT_FALSE(IsFile(pb.c_str()));  // the temporary bit removes it
}

TEST_F(HTempFileTest, Failures) {
    HTempFile f;
    // One object serves all the failing calls, so each check also shows that Open replaced the
    // cause left by the call before.
    HFileException error(-1);
    EXPECT_FALSE(f.Open("", 0, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorBadPath);
    EXPECT_FALSE(f.Open((dir_ + "/missing").c_str(), 0, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorFileNotFound);
    EXPECT_TRUE(f.GetFilePath().IsEmpty());
    ASSERT_TRUE(f.Open(dir_.c_str(), 0x10000));
    EXPECT_FALSE(f.Open(dir_.c_str(), 0, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorNone);
}

}  // namespace
