// Writing and reading comma-separated files, forwards and backwards.
#include "core/HCSVFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/HException.h"
#include "core/HItems.h"

namespace {

using Record = std::vector<std::string>;
using Records = std::vector<Record>;

// GetNext hands back the current item and moves pos on, which is why the loop header has no step
// of its own. An empty list gives an empty Record, so results can be compared with plain braces.
Record ToRecord(const StringList& list)
{
    Record out;
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;)
        out.push_back(list.GetNext(pos)->GetText());
    return out;
}

class HCSVFileTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test writes to a path
    // without its directory.
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/lr-csv-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/data.csv";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Replaces the whole file. Binary mode and the explicit size let CR, LF and NUL bytes reach
    // the disk exactly as given, and the stream closes on return, before a reader opens the path.
    void Make(const std::string& bytes)
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Reads in binary so that the comparison sees the real line ends. An empty file gives an empty
    // string.
    std::string Contents()
    {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Every record read forwards from the start until a read gives false.
    Records ReadForward(HCSVReader& reader, bool* lastOk = nullptr)
    {
        Records out;
        StringList fields;
        while (reader.ReadRecord(&fields))
            out.push_back(ToRecord(fields));
        if (lastOk)
            *lastOk = fields.GetCount() == 0;
        return out;
    }

    std::string m_dir;
    std::string m_path;
};

TEST_F(HCSVFileTest, WriterQuotesFieldsAndEndsRecordsWithCrLf)
{
    {
        // The inner scope destroys the writer before the contents are compared.
        HCSVWriter writer(m_path.c_str(), kFileWrite | kFileCreate);
        StringList row;
        row.AddText("a");
        row.AddText("b\"c");
        // An empty field is written without quotes, so this row ends in a bare comma before its CR
        // LF.
        row.AddText("");
        writer.WriteRow(row);
        writer.BeginRecord();
        writer.WriteField(HString("x"));
        writer.WriteField(HString(""));
        writer.WriteField(HString("y,z\r\n"));
        writer.EndRecord(true);
        writer.EndRecord(false);  // no record open: nothing more
    }
    // The quote inside b"c is doubled within the outer pair, while the comma and line break of the
    // last field stand unchanged inside their quotes.
    EXPECT_EQ(Contents(), "\"a\",\"b\"\"c\",\r\n\"x\",,\"y,z\r\n\"\r\n");

    HString text("say \"hi\"");
    // QuoteField changes its argument in place. The three quotes at the end of the result are the
    // doubled inner quote followed by the closing one. An empty string stays empty instead of
    // becoming a quoted pair.
    HCSVWriter::QuoteField(text);
    EXPECT_STREQ(text.GetText(), "\"say \"\"hi\"\"\"");
    HString empty;
    HCSVWriter::QuoteField(empty);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(HCSVFileTest, RowsInsideAnOpenRecordLeaveAnEmptyLastLine)
{
    {
        HCSVWriter writer;
        ASSERT_TRUE(writer.Open(m_path.c_str(), kFileWrite | kFileCreate));
        // Each WriteRow ends its own line, and no comma joins the two rows although a record is
        // open. EndRecord then still writes the CR LF of the open record, which is the blank line
        // at the end.
        writer.BeginRecord();
        StringList row;
        row.AddText("1");
        writer.WriteRow(row);
        writer.WriteRow(row);
        writer.EndRecord(false);
        writer.Close();
    }
    EXPECT_EQ(Contents(), "\"1\"\r\n\"1\"\r\n\r\n");
}

TEST_F(HCSVFileTest, OpenFailuresGiveTheCause)
{
    std::string missing = m_dir + "/none/x.csv";
    HCSVReader reader;
    // Starting from kFileErrorNone shows that the cause checked below was filled in by Open.
    HFileException error(kFileErrorNone);
    EXPECT_FALSE(reader.Open(missing.c_str(), kFileRead, &error));
    EXPECT_EQ(error.GetCause(), kFileErrorFileNotFound);
    try {
        // The constructor has no return value to report with, so it throws the cause that Open
        // puts into its error argument.
        HCSVReader failing(missing.c_str(), kFileRead);
        FAIL() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), kFileErrorFileNotFound);
    }
    // The create flag makes a missing file but not its missing parent directory.
    EXPECT_THROW(HCSVWriter(missing.c_str(), kFileWrite | kFileCreate), HFileException);
    EXPECT_EQ(reader.Seek(0, 0), 0);  // no file
}

TEST_F(HCSVFileTest, ReadsRecordsForwards)
{
    // The name labels a failure because the bytes hold control characters. In the Latin-1 case the
    // length 10 is passed explicitly, since a plain C string would stop at the NUL; byte E9 comes
    // back as the UTF-8 pair C3 A9 and the NUL is dropped. A blank line between records counts as
    // a record with one empty field, but a lone LF after the final CR LF adds none.
    struct Case {
        const char* name;
        std::string bytes;
        Records records;
    } cases[] = {
        {"quoted line break", "x,\"y\r\nz\",w\r\n", {{"x", "y\r\nz", "w"}}},
        {"line ends", "a\nb\rc\r\ndd", {{"a"}, {"b"}, {"c"}, {"dd"}}},
        {"extra LF at the end", "a,b\r\nc,d\r\n\n", {{"a", "b"}, {"c", "d"}}},
        {"last record without line end", "a,b\r\ncd,e", {{"a", "b"}, {"cd", "e"}}},
        {"single-byte last record", "a,b\r\nc", {{"a", "b"}, {"c"}}},
        {"quoted last field without line end", "a,b\r\nc,\"d\"", {{"a", "b"}, {"c", "d"}}},
        {"quoted single last record", "a\r\n\"\"", {{"a"}, {""}}},
        {"empty last field without line end", "a,", {{"a", ""}}},
        {"doubled quotes", "\"a\"\"b\",\"\"\"\"\r\n", {{"a\"b", "\""}}},
        {"quote inside unquoted", "x,y\"z\r\n", {{"x", "y\"z"}}},
        {"leading empty field and blank line", ",b\r\n\r\nx,\"\"\r\n", {{"", "b"}, {""}, {"x", ""}}},
        {"blank first line", "\r\na\r\n", {{""}, {"a"}}},
        {"latin-1 and NUL", std::string("caf\xE9,a\0b\r\n", 10), {{"caf\xC3\xA9", "ab"}}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        Make(c.bytes);
        // The reader lives for one pass only, so it is gone before Make rewrites the same path.
        HCSVReader reader(m_path.c_str(), kFileRead);
        EXPECT_EQ(ReadForward(reader), c.records) << c.name;
    }
}

TEST_F(HCSVFileTest, MalformedQuotingFailsTheRecordAndKeepsEarlierFields)
{
    // Text after a closing quote fails the read, yet fields finished before it stay in the list: x
    // survives in the first case, and nothing in the second, where the first field is the bad one.
    struct Case {
        const char* bytes;
        Record fields;
    } cases[] = {
        {"x,\"a\"b,c\r\n", {"x"}},
        {"\"a\"b\r\n", {}},
    };
    for (const Case& c : cases) {
        Make(c.bytes);
        HCSVReader reader(m_path.c_str(), kFileRead);
        StringList fields;
        EXPECT_FALSE(reader.ReadRecord(&fields)) << c.bytes;
        EXPECT_EQ(ToRecord(fields), c.fields) << c.bytes;
    }
    // An unclosed quote runs to the end of the file.
    Make("x,\"open");
    HCSVReader reader(m_path.c_str(), kFileRead);
    StringList fields;
    EXPECT_TRUE(reader.ReadRecord(&fields));
    EXPECT_EQ(ToRecord(fields), (Record{"x", "open"}));
}

TEST_F(HCSVFileTest, LongRecordsAreCutAndTheRestSkipped)
{
    std::string bytes;
    // Only the first field goes without a leading comma, giving f0,f1 and so on up to f10299.
    for (int i = 0; i < 10300; i++)
        bytes += (i ? ",f" : "f") + std::to_string(i);
    bytes += "\r\nnext,1\r\n";
    Make(bytes);
    HCSVReader reader(m_path.c_str(), kFileRead);
    StringList fields;
    ASSERT_TRUE(reader.ReadRecord(&fields));
    Record first = ToRecord(fields);
    // The limit is 10240 fields, so f10239 is the last one kept and the 60 from f10240 on are
    // dropped. This check is fatal because back() needs a non-empty record.
    ASSERT_EQ(first.size(), 10240u);
    EXPECT_EQ(first.back(), "f10239");
    // The next read must start at the following line, not at the dropped f10240.
    ASSERT_TRUE(reader.ReadRecord(&fields));
    EXPECT_EQ(ToRecord(fields), (Record{"next", "1"}));
    EXPECT_FALSE(reader.ReadRecord(&fields));
}

TEST_F(HCSVFileTest, ReadsRecordsBackwardsInTheirNormalOrder)
{
    Make("\"q\"\"1\",a\r\nb,\"m\r\nl\"\r\nc,\r\n");
    Records expected = {{"q\"1", "a"}, {"b", "m\r\nl"}, {"c", ""}};
    HCSVReader reader(m_path.c_str(), kFileRead);
    EXPECT_EQ(ReadForward(reader), expected);

    // Origin 2 counts from the end and origin 0 from the start. Seek returns the new offset, here
    // the file size of 24 bytes.
    EXPECT_EQ(reader.Seek(0, 2), static_cast<int32_t>(Contents().size()));
    Records backwards;
    StringList fields;
    // Records arrive last first, so each is inserted at the front; the fields within a record
    // already come in their normal order.
    while (reader.ReadRecordBackward(&fields))
        backwards.insert(backwards.begin(), ToRecord(fields));
    EXPECT_EQ(backwards, expected);

    // From inside a record, backwards reading starts with the one before it.
    reader.Seek(11, 0);  // the comma of "b,..."
    // The first record takes offsets 0 to 9, so b is at 10 and its comma at 11. The partly passed
    // second record is skipped, and after the first one there is nothing left to read.
    ASSERT_TRUE(reader.ReadRecordBackward(&fields));
    EXPECT_EQ(ToRecord(fields), expected[0]);
    EXPECT_FALSE(reader.ReadRecordBackward(&fields));

    // Forwards after backwards, and the other way round, meet the same record.
    reader.Seek(0, 2);
    ASSERT_TRUE(reader.ReadRecordBackward(&fields));
    ASSERT_TRUE(reader.ReadRecordBackward(&fields));
    EXPECT_EQ(ToRecord(fields), expected[1]);
    // Two backward reads leave the position at offset 10, before the second record. Reading
    // forwards moves over it to 20, and reading backwards returns over the same bytes.
    ASSERT_TRUE(reader.ReadRecord(&fields));
    EXPECT_EQ(ToRecord(fields), expected[1]);
    ASSERT_TRUE(reader.ReadRecordBackward(&fields));
    EXPECT_EQ(ToRecord(fields), expected[1]);
}

TEST_F(HCSVFileTest, EmptyFirstFieldsReadTheSameBothWays)
{
    // A first record that starts with an empty field, or is a blank line.
    for (const char* bytes : {",x\r\n", "\r\n", "\r\na\r\n", ",\r\n\"b\""}) {
        Make(bytes);
        HCSVReader reader(m_path.c_str(), kFileRead);
        Records forwards = ReadForward(reader);
        // Without this check two empty results would compare equal and prove nothing.
        ASSERT_FALSE(forwards.empty()) << bytes;
        reader.Seek(0, 2);
        Records backwards;
        StringList fields;
        // In ",x" the backward read reaches offset 0 right after the comma, with an empty field
        // still to deliver. Stopping merely because the start is reached would lose it.
        while (reader.ReadRecordBackward(&fields))
            backwards.insert(backwards.begin(), ToRecord(fields));
        EXPECT_EQ(backwards, forwards) << bytes;
    }
}

TEST_F(HCSVFileTest, BackwardsWithoutFinalLineEndAndMalformedQuotes)
{
    Make("a,b\nc,\"d\"");
    HCSVReader reader(m_path.c_str(), kFileRead);
    reader.Seek(0, 2);
    StringList fields;
    ASSERT_TRUE(reader.ReadRecordBackward(&fields));
    EXPECT_EQ(ToRecord(fields), (Record{"c", "d"}));
    ASSERT_TRUE(reader.ReadRecordBackward(&fields));
    EXPECT_EQ(ToRecord(fields), (Record{"a", "b"}));
    EXPECT_FALSE(reader.ReadRecordBackward(&fields));

    // An opening quote that follows a data character is malformed.
    Make("a,x\"y\"\r\n");
    HCSVReader bad(m_path.c_str(), kFileRead);
    bad.Seek(0, 2);
    // Read from the right, the last quote opens a quoted field whose other quote has x before it.
    // The last field is the first one read here, so the failure comes before a is reached and the
    // list is empty.
    EXPECT_FALSE(bad.ReadRecordBackward(&fields));
    EXPECT_EQ(ToRecord(fields), Record{});

    Make("");
    HCSVReader empty(m_path.c_str(), kFileRead);
    empty.Seek(0, 2);
    EXPECT_FALSE(empty.ReadRecordBackward(&fields));
}

TEST_F(HCSVFileTest, FieldResultsOnAnIteratorAttachedAtTheStart)
{
    Make("x,\"y\"\r\nz");
    HFile file;
    ASSERT_TRUE(file.Open(m_path.c_str(), kFileRead));
    HFileIterator it(&file);
    HString field;
    // The result tells what ended the field: a comma gives kCSVFieldEnd and a line break
    // kCSVRecordEnd.
    EXPECT_EQ(ReadCSVField(it, &field), kCSVFieldEnd);
    EXPECT_STREQ(field.GetText(), "x");
    EXPECT_EQ(ReadCSVField(it, &field), kCSVRecordEnd);
    EXPECT_STREQ(field.GetText(), "y");
    EXPECT_EQ(ReadCSVField(it, &field), kCSVFieldEnd);  // "z" runs to the end of the file
    EXPECT_STREQ(field.GetText(), "z");

    file.SeekToEnd();
    // The seek comes before Attach because the iterator starts from the position the file has when
    // it is attached.
    it.Attach(&file);
    // Backwards, the result tells what stands before the field. The line break before z gives
    // kCSVRecordEnd, the comma before y gives kCSVFieldEnd, and the start of the file before x
    // counts as a record end. Only a further read fails, and it empties the field.
    EXPECT_EQ(ReadCSVFieldBackward(it, &field), kCSVRecordEnd);
    EXPECT_STREQ(field.GetText(), "z");
    EXPECT_EQ(ReadCSVFieldBackward(it, &field), kCSVFieldEnd);
    EXPECT_STREQ(field.GetText(), "y");
    EXPECT_EQ(ReadCSVFieldBackward(it, &field), kCSVRecordEnd);
    EXPECT_STREQ(field.GetText(), "x");
    EXPECT_EQ(ReadCSVFieldBackward(it, &field), kCSVFieldError);
    EXPECT_TRUE(field.IsEmpty());
}

TEST_F(HCSVFileTest, WrittenFilesReadBack)
{
    // The rows cover quotes, a comma and a line break inside one field, an empty field, and a
    // field that is nothing but a comma.
    Records rows = {{"id", "name", "note"}, {"1", "\xE5\xB1\xB1\xE7\x94\xB0", "a \"b\", c\r\nd"}, {"2", "", ","}};
    {
        HCSVWriter writer(m_path.c_str(), kFileWrite | kFileCreate);
        for (const Record& r : rows) {
            StringList list;
            for (const std::string& f : r)
                list.AddText(f.c_str());
            writer.WriteRow(list);
        }
    }
    HCSVReader reader(m_path.c_str(), kFileRead);
    StringList fields;
    ASSERT_TRUE(reader.ReadRecord(&fields));
    EXPECT_EQ(ToRecord(fields), rows[0]);
    ASSERT_TRUE(reader.ReadRecord(&fields));
    Record second = ToRecord(fields);
    // Only the note is compared in this row. The reader turns single bytes above 7F into UTF-8, as
    // the Latin-1 case shows, so the name is not expected to match byte for byte.
    EXPECT_EQ(second[2], rows[1][2]);
    ASSERT_TRUE(reader.ReadRecord(&fields));
    EXPECT_EQ(ToRecord(fields), rows[2]);
    EXPECT_FALSE(reader.ReadRecord(&fields));
}

}  // namespace
