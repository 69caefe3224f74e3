// Ini files: the line grammar and tokens, typed values, section access,
// writing (quoting, order, CR LF) and the failures of both directions.
#include "core/HConfigFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/HFile.h"
#include "core/HValue.h"

namespace {

// Gives each test its own new directory and removes it afterwards, so a file left by one test
// can't reach another. path_ is just a name at first: the file exists once Put or a successful
// Write has made it.
class HConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/lr-ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/lr.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The stream is a temporary that is closed at the end of the statement, so the bytes are on
    // disk before the next Read. Binary mode keeps CR LF exactly as given, and the old content is
    // replaced.
    void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
    std::string Get() {
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The copy into std::string makes EXPECT_EQ compare characters; two char pointers would be
    // compared by address.
    static std::string Text(const HValue& v) { return v.GetText().GetText(); }

    std::string dir_;
    std::string path_;
};

TEST_F(HConfigFileTest, ReadsSectionsKeysAndTypedValues) {
    // Mixes LF and CR LF line ends on purpose, and the last line has no line end at all yet must
    // still count as a key.
    Put("Orphan=1\n"
        "  ; a comment\r\n"
        "[Server]\r\n"
        "Port=25\r\n"
        "Name = 'my name' ; comment\n"
        "Path=C:\\data\n"
        "Empty = ; nothing\n"
        "=ignored\n"
        "'a key' = 1\n"
        "q=\"x\" y\n"
        "noequals\n"
        "[B] ; c\n"
        "Stamp=da.2024.3.5\n"
        "\n"
        "[ Spaced ]\n"
        "k=v\n"
        "[Dup]\n"
        "first=1\n"
        "[Dup]\n"
        "second=2");
    HConfigFile ini;
    ASSERT_TRUE(ini.Read(path_.c_str()));
    EXPECT_STREQ(ini.GetFileName().GetText(), path_.c_str());
    // Server, " Spaced " and Dup. Orphan stands before the first header and makes no section, and
    // "[B] ; c" is no header because text follows the bracket.
    EXPECT_EQ(ini.GetSectionCount(), 3);

    HConfigSection& server = ini.FindSection("Server");
    EXPECT_STREQ(server.GetName().GetText(), "Server");
    EXPECT_EQ(server.GetValue("Port").GetType(), HValue::kInt);
    EXPECT_EQ(server.GetValue("Port").GetInt(), 25);
    EXPECT_EQ(Text(server.GetValue("Name")), "my name");
    // Outside quotes a backslash is an ordinary character.
    EXPECT_EQ(Text(server.GetValue("Path")), "C:\\data");
    // The semicolon starts a comment before the value has any character, so the key exists with an
    // empty string instead of being dropped.
    EXPECT_EQ(server.GetValue("Empty").GetType(), HValue::kString);
    EXPECT_EQ(Text(server.GetValue("Empty")), "");
    EXPECT_EQ(server.GetValue("a key").GetInt(), 1);
    // The closing quote ends the value, so the y behind it is lost.
    EXPECT_EQ(Text(server.GetValue("q")), "x");
    EXPECT_EQ(server.GetValue("Stamp").GetType(), HValue::kDate);
    EXPECT_EQ(server.GetValue("Stamp").GetDateTime().date.day, 5);
    // Port, Name, Path, Empty, a key, q and Stamp. Stamp lands here because the rejected [B] line
    // leaves Server as the current section; the lines without a key or without an equals sign add
    // nothing.
    EXPECT_EQ(server.GetCount(), 7);
    EXPECT_FALSE(ini.HasSection("B"));

    // Inner white space of a section name is kept.
    EXPECT_TRUE(ini.HasSection(" Spaced "));
    // A repeated section replaces the earlier one.
    HConfigSection& dup = ini.FindSection("Dup");
    EXPECT_EQ(dup.GetCount(), 1);
    EXPECT_EQ(dup.GetValue("second").GetInt(), 2);
}

TEST_F(HConfigFileTest, ReadTokenAndParseLine) {
    struct Case {
        const char* line;
        bool ok;
        const char* key;
        const char* value;
    };
    // A semicolon outside quotes ends the line's content, so "k ; = v" never reaches its equals
    // sign and fails. After a quoted key just white space may come before the sign, which is why
    // "'k' x = v" fails too. An unclosed quote runs to the end of the line, and a lone backslash
    // at that end is dropped.
    const Case cases[] = {
        {"a=b", true, "a", "b"},
        {"  a  =  b  ", true, "a", "b  "},  // lines arrive trimmed; the value's right end is kept
        {"a='x;y' ; c", true, "a", "x;y"},
        {"a='it\\'s'", true, "a", "it's"},
        {"a=\"say 'hi'\"", true, "a", "say 'hi'"},
        {"a='c:\\\\dir'", true, "a", "c:\\dir"},
        {"a='open", true, "a", "open"},
        {"a='end\\", true, "a", "end"},
        {"'k=1' = v", true, "k=1", "v"},
        {"'k' x = v", false, "", ""},
        {"k ; = v", false, "", ""},
        {"=v", false, "", ""},
        {"''=v", false, "", ""},
        {"key", false, "", ""},
        {"'key'", false, "", ""},
        {"a=", true, "a", ""},
        {"名前=値;x", true, "名前", "値"},
    };
    for (const Case& c : cases) {
        HString key;
        HString value;
        EXPECT_EQ(HConfigFile::ParseLine(HString(c.line), key, value), c.ok) << c.line;
        if (c.ok) {
            EXPECT_STREQ(key.GetText(), c.key) << c.line;
            EXPECT_STREQ(value.GetText(), c.value) << c.line;
        }
    }

    HString out;
    // The result is the index where reading stopped: in " ab ;x" the semicolon is at 4. Stopping
    // at a separator or comment trims the token on both sides.
    EXPECT_EQ(HConfigFile::ReadToken(" ab ;x", -1, '=', out), 4);
    EXPECT_STREQ(out.GetText(), "ab");
    // A quote may open in the middle of a token. The opening one at index 1 is removed, the text
    // up to the closing one at index 5 is joined to the p, and the s stays unread.
    EXPECT_EQ(HConfigFile::ReadToken("p\"q r\"s", -1, 0, out), 5);  // closing quote
    EXPECT_STREQ(out.GetText(), "pq r");
    EXPECT_EQ(HConfigFile::ReadToken(" ab ", -1, 0, out), 4);  // end: no trimming
    EXPECT_STREQ(out.GetText(), " ab ");
}

TEST_F(HConfigFileTest, QuoteValue) {
    // Quotes are added just where reading would otherwise change the text. Inside them the single
    // quote and the backslash are escaped but the double quote is not: a\'b has its backslash
    // doubled and its quote escaped, which gives three backslashes in a row.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"it's", "'it\\'s'"},
        {"a\"b", "'a\"b'"},
        {"a=b", "'a=b'"},
        {"a;b", "'a;b'"},
        {"C:\\data", "C:\\data"},
        // Inside quotes a backslash escapes, so it is doubled there.
        {"C:\\a;b", "'C:\\\\a;b'"},
        {"a\\'b", "'a\\\\\\'b'"},
        {"", ""},
        // White space at either end, a CR or a leading '[' would not survive
        // reading unquoted.
        {" a", "' a'"},
        {"a\t", "'a\t'"},
        {"12\r", "'12\r'"},
        {"a\rb", "'a\rb'"},
        {"[x]", "'[x]'"},
        {"a b", "a b"},
        {"x[", "x["},
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_STREQ(HConfigFile::QuoteValue(HString(text)).GetText(), quoted) << text;
}

TEST_F(HConfigFileTest, WriteProducesCrLfLinesInOrderAndReadsBack) {
    HConfigFile ini;
    // Zeta is created before Alpha, so a writer that sorted the names would fail the comparison
    // below.
    HConfigSection& first = ini.GetSection("Zeta", true);
    first.GetOrAdd("s").SetText("it's");
    first.GetOrAdd("n").SetInt(25);
    first.GetOrAdd("digits").SetText("25");
    first.GetOrAdd("k=1").SetText("a;b");
    first.GetOrAdd("path").SetText("C:\\x'y");
    ini.GetSection("Alpha", true).GetOrAdd("d").SetDate(HDate(2024, 3, 5));
    // Finds the Zeta made above instead of starting a second one, so "late" is written as its last
    // key although Alpha was created in between.
    ini.GetSection("Zeta", true).GetOrAdd("late").SetText("last");

    ASSERT_TRUE(ini.Write(path_.c_str()));
    // Keys go through the same quoting as values, and an empty line follows each section, the last
    // one included.
    EXPECT_EQ(Get(),
              "[Zeta]\r\n"
              "s='it\\'s'\r\n"
              "n=25\r\n"
              "digits=25\r\n"
              "'k=1'='a;b'\r\n"
              "path='C:\\\\x\\'y'\r\n"
              "late=last\r\n"
              "\r\n"
              "[Alpha]\r\n"
              "d=da.2024.3.5\r\n"
              "\r\n");

    HConfigFile back(path_.c_str());
    HConfigSection& zeta = back.FindSection("Zeta");
    EXPECT_EQ(Text(zeta.GetValue("s")), "it's");
    EXPECT_EQ(Text(zeta.GetValue("k=1")), "a;b");
    EXPECT_EQ(Text(zeta.GetValue("path")), "C:\\x'y");
    // A string of digits is written bare and comes back as an integer.
    EXPECT_EQ(zeta.GetValue("digits").GetType(), HValue::kInt);
    // The type survives because a date is written with its "da." prefix, which the reader turns
    // back into a date.
    EXPECT_EQ(back.FindSection("Alpha").GetValue("d").GetType(), HValue::kDate);

    // Without a path the file is written back where it was read from.
    back.RemoveSection("Alpha");
    ASSERT_TRUE(back.Write());
    EXPECT_EQ(Get().find("Alpha"), std::string::npos);
}

TEST_F(HConfigFileTest, SectionAccess) {
    HConfigFile ini;
    EXPECT_THROW(ini.FindSection("x"), HNotFoundException);
    EXPECT_THROW(ini.GetSection("x", false), HNotFoundException);
    // The cast gives both list elements the type const char*, without which the list's type could
    // not be deduced. A null or empty name is refused even when creation is asked for.
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_THROW(ini.FindSection(bad), HInvalidArgumentException);
        EXPECT_THROW(ini.GetSection(bad, true), HInvalidArgumentException);
    }
    HConfigSection& made = ini.GetSection("x", true);
    // Comparing addresses proves that both lookups return the stored section itself, so changes
    // made through the reference stay in the file object.
    EXPECT_EQ(&ini.GetSection("x", false), &made);
    EXPECT_EQ(&ini.FindSection("x"), &made);
    // Names are case-sensitive until the holder says otherwise.
    EXPECT_FALSE(ini.HasSection("X"));
    // The switch also applies to names already stored: "X" now finds the section that was added as
    // "x".
    ini.GetSectionMap().SetCaseSensitive(false);
    EXPECT_TRUE(ini.HasSection("X"));

    // Removing an unknown name does nothing, while looking one up throws.
    ini.RemoveSection("missing");
    ini.RemoveSection("x");
    EXPECT_FALSE(ini.HasSection("x"));
    EXPECT_EQ(ini.GetSectionCount(), 0);
}

TEST_F(HConfigFileTest, ReadFailuresAndReplacement) {
    Put("[A]\nk=1\n");
    HConfigFile ini(path_.c_str());
    EXPECT_TRUE(ini.HasSection("A"));

    const std::string missing = dir_ + "/none.ini";
    HFileException error(0);
    // Read reports a failure by returning false and filling the optional error object; the
    // constructor further down throws the same cause instead.
    EXPECT_FALSE(ini.Read(missing.c_str(), &error));
    EXPECT_EQ(error.GetCause(), kFileErrorFileNotFound);
    // A read starts by dropping what was there.
    EXPECT_EQ(ini.GetSectionCount(), 0);
    // The name is replaced even though the read failed, so it no longer points to the file that
    // was read before.
    EXPECT_STREQ(ini.GetFileName().GetText(), missing.c_str());

    try {
        HConfigFile failing(missing.c_str());
        FAIL() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), kFileErrorFileNotFound);
    }
}

TEST_F(HConfigFileTest, WriteFailures) {
    HConfigFile ini;
    ini.GetSection("S", true).GetOrAdd("k").SetText("v");

    // No path and nothing read: nowhere to write.
    HFileException error(0);
    EXPECT_FALSE(ini.Write(nullptr, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorBadPath);

    // Another open denying everything keeps the writer out.
    Put("[Old]\r\n");
    {
        // The holder lives in its own block so that it is closed before the line feed cases.
        // Otherwise those writes could fail because of the sharing mode and prove nothing about
        // the content check.
        HFile holder;
        ASSERT_TRUE(holder.Open(path_.c_str(), kFileRead | kFileShareDenyAll));
        EXPECT_FALSE(ini.Write(path_.c_str(), &error));
        EXPECT_EQ(error.GetCause(), kFileErrorSharingViolation);
    }

    // A line feed would start a line of its own in the file: refused before
    // the file is touched.
    const char* lineFeeds[][2] = {{"k", "a\nb"}, {"x\ny", "v"}};
    for (const auto& kv : lineFeeds) {
        HConfigFile bad;
        bad.GetSection("S", true).GetOrAdd(kv[0]).SetText(kv[1]);
        // Bad content is thrown even though an error object was passed; that object is for file
        // errors such as the sharing violation above.
        EXPECT_THROW(bad.Write(path_.c_str(), &error), HInvalidArgumentException);
    }
    HConfigFile badName;
    // Written as it is, this name would break the header over two lines.
    badName.GetSection("S\n[Admin]", true);
    EXPECT_THROW(badName.Write(path_.c_str(), &error), HInvalidArgumentException);
    // Covers the refused share and all three line feed cases at once: the bytes from Put are still
    // there, so no failed Write truncated the file.
    EXPECT_EQ(Get(), "[Old]\r\n");
}

}  // namespace
