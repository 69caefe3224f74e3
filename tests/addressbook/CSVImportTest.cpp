// Reading uploaded CSV files for imports: the row syntax, the character
// sets of files written by Python's csv module, uploads through a CGI
// multipart request, and runs that stop at their limits and go on where
// they stopped without losing or repeating a row.
#include "addressbook/HDraftCSVFile.h"
#include "addressbook/HLRImportManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// An import that keeps what it is handed; a first field "bad" fails with
// 22999, "throw" throws 22007.
class RecordingImport : public HLRImportManager {
public:
    // The manager reads the system while it runs, so the system passed in has to outlive it; the
    // fixture's system does.
    explicit RecordingImport(HGeneralSystem& system) : HLRImportManager(system) {}
    int32_t ImportRow(HDraftCSVRow& row) override
    {
        std::vector<std::string> fields;
        for (int i = 0; i < row.GetCount(); ++i)
            fields.emplace_back(row.GetField(i).GetText());
        // The row is recorded before the two failure checks, so handed also holds the rows that
        // fail. A test that expects no hand-over at all can therefore rely on it being empty.
        handed.push_back(fields);
        if (!fields.empty() && fields[0] == "bad")
            return 22999;
        if (!fields.empty() && fields[0] == "throw")
            throw HLRException(LrError::ConditionNotANumber, __FILE__, __LINE__);
        return 0;
    }
    // Stored() spells out this same place as lr/file/import/rows.csv under the test directory, so
    // directory and file name have to change together with it.
    void GetFileLocation(HString& directory, HString& fileName) override
    {
        directory = "import";
        fileName = "rows.csv";
    }
    Rows handed;
};

std::string Shell(const std::string& command)
{
    return lrtest::CommandOutput(command);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CSVImportTest : public abtest::AddressBookTest {
protected:
    CSVImportTest() : abtest::AddressBookTest("lr-csvimport") {}

    // The stream is a temporary that is closed at the end of its statement, so the bytes are on
    // disk before the path is returned. Binary mode keeps CR LF and LF as the test wrote them.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Every row of a file read from the beginning.
    Rows ReadRows(const std::string& bytes, const char* encoding = "UTF-8")
    {
        // The same file is overwritten at each call, so a case sees nothing of the one before it.
        Write("plain.csv", bytes);
        HDraftCSVFile file;
        file.SetDirectory(dir_.c_str());
        file.SetFileName("plain.csv");
        file.SetEncoding(encoding);
        Rows rows;
        HIterator* it = file.GetIterator();
        while (it->HasNext()) {
            // The iterator hands out plain objects; the cast holds because a CSV file's iterator
            // yields rows.
            HDraftCSVRow* row = static_cast<HDraftCSVRow*>(it->GetNext());
            std::vector<std::string> fields;
            for (int i = 0; i < row->GetCount(); ++i)
                fields.emplace_back(row->GetField(i).GetText());
            rows.push_back(fields);
        }
        // After the last row the read position must equal the file size. Bytes the reader left
        // behind would show here even when the rows themselves look right.
        EXPECT_EQ(file.GetCurrent(), file.GetSize());
        return rows;
    }
    // Sends the bytes as the file field "csv" of a multipart request and
    // lets the manager take the upload; the write happens at the commit.
    void Upload(HLRImportManager& manager, const std::string& bytes)
    {
        // The delimiter is the boundary of CONTENT_TYPE with two hyphens in front, and the closing
        // one has two more behind it: XyZ gives --XyZ and --XyZ--. A change to one string needs
        // the same change in the other.
        const std::string delimiter = "--XyZ";
        const std::string body = delimiter +
                                 "\r\nContent-Disposition: form-data; name=\"csv\"; filename=\"rows.csv\"\r\n"
                                 "Content-Type: text/csv\r\n\r\n" +
                                 bytes + "\r\n" + delimiter + "--\r\n";
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_TYPE", "multipart/form-data; boundary=XyZ", 1);
        // The length covers the whole body with the part headers and the closing delimiter, not
        // just the CSV bytes; a smaller value would cut the part short.
        setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
        unsetenv("QUERY_STRING");
        // The temporary file takes the place of a CGI process's standard input. Writing leaves its
        // position at the end, so it has to be rewound before the request is read, and closing it
        // deletes it.
        std::FILE* in = tmpfile();
        fwrite(body.data(), 1, body.size(), in);
        rewind(in);
        GetMultiPart().SetTempDirectory((dir_ + "/lr/tmp").c_str());
        HCGIArgs args;
        HRequestState state;
        cgiargs::ReadRequest(args, state, 0, nullptr, false, "", in);
        fclose(in);
        // The environment belongs to the whole process, so the request variables are taken out
        // again before another test can see them.
        unsetenv("REQUEST_METHOD");
        unsetenv("CONTENT_TYPE");
        unsetenv("CONTENT_LENGTH");
        manager.Upload("csv");
        // Reopen brings the commit that puts the upload in its place. The multipart parts are
        // dropped only after that, so that they are still there when the file is written.
        Reopen();
        GetMultiPart().RemoveAll();
    }
    std::string Stored() const { return dir_ + "/lr/file/import/rows.csv"; }
};

TEST_F(CSVImportTest, RowSyntax)
{
    struct Case {
        const char* what;
        std::string bytes;
        Rows rows;
    };
    // The two comma cases belong together: at the end of the file "a," gives one field, while
    // "a,\n" gives two, because there a line break ends the empty field. The byte-order mark is
    // written as a literal of its own, since the hex escape would otherwise take the following
    // letter a as another digit. In the NFC case e plus the combining acute accent (CC 81) becomes
    // the single letter C3 A9.
    const std::vector<Case> cases = {
        {"plain rows in CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"LF inside quotes stays", "\"x\ny\",z\n", {{"x\ny", "z"}}},
        {"CR LF and CR inside quotes stay as line breaks", "\"x\r\ny\rw\",z\r\nv\r\n", {{"x\ny\nw", "z"}, {"v"}}},
        {"doubled quote, text after the closing quote dropped", "\"a\"\"b\"junk,c\n", {{"a\"b", "c"}}},
        {"last line without a break", "a,b\nc", {{"a", "b"}, {"c"}}},
        {"comma at the very end adds no field", "a,", {{"a"}}},
        {"comma before a break adds an empty field", "a,\n", {{"a", ""}}},
        {"empty line is one empty field", "\n", {{""}}},
        {"byte-order mark skipped", "\xEF\xBB\xBF" "a\n", {{"a"}}},
        {"fields become NFC", "e\xCC\x81\n", {{"\xC3\xA9"}}},
        {"CR LF inside an unquoted field ends the row", "a\r\n\r\nb\n", {{"a"}, {""}, {"b"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rows, ReadRows(c.bytes)) << c.what;
}

// A quote that is never closed refuses the file whole, naming the line of
// the file where it opens (lines, not rows: a cell before it spans two);
// a quote inside an unquoted cell is text and refuses nothing.
TEST_F(CSVImportTest, UnclosedQuoteRefusesTheWholeFile)
{
    RecordingImport manager(*system_);
    Upload(manager, "a,\"two\r\nlines\"\r\nb,\"open\r\nc,d\r\ne,f\r\n");
    try {
        manager.Import();
        ADD_FAILURE() << "the file was taken";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::CsvQuoteNotClosed, e.GetCode());
    }
    // The first row is well formed and still not handed over, so the quotes have to be checked
    // through to the end of the file before the first ImportRow.
    EXPECT_TRUE(manager.handed.empty()) << "no row is handed over before the refusal";
    HIterator* it = manager.GetErrors().GetIterator();
    ASSERT_TRUE(it->HasNext());
    HObject* item = it->GetNext();
    EXPECT_EQ(3, item->GetProperty("Line").GetInt());
    EXPECT_EQ(LrError::CsvQuoteNotClosed, item->GetProperty("Code").GetInt());
    // Only the Japanese word for quotation mark is looked for, which leaves the rest of the
    // message free to change.
    EXPECT_NE(std::string(item->GetProperty("Text").GetText().GetText()).find("引用符"), std::string::npos);
    EXPECT_FALSE(it->HasNext());
    EXPECT_EQ(0, manager.GetErrors().GetProperty("Stored").GetInt());

    RecordingImport plain(*system_);
    // Neither quote is the first character of its cell: a"b has one in the middle and c" one at
    // the end. Both stay as text and the commas and line breaks around them still separate.
    Upload(plain, "a\"b,c\"\nd,e\n");
    EXPECT_EQ(0, plain.Import());
    EXPECT_EQ((Rows{{"a\"b", "c\""}, {"d", "e"}}), plain.handed);
    EXPECT_EQ(2, plain.GetProperty("Stored").GetInt());
}

TEST_F(CSVImportTest, OpenFailures)
{
    HDraftCSVFile file;
    file.SetDirectory(dir_.c_str());
    file.SetFileName("missing.csv");
    EXPECT_EQ(LrError::CsvFileUnusable, systest::ThrownCode([&] { file.GetIterator(); }));
    Write("here.csv", "a\n");
    file.SetFileName("here.csv");
    file.GetIterator();
    // A file that has already given out its iterator refuses a second one with the same code as a
    // missing file. Reset puts the position back to 0.
    EXPECT_EQ(LrError::CsvFileUnusable, systest::ThrownCode([&] { file.GetIterator(); }));
    file.Reset();
    EXPECT_EQ(0, file.GetCurrent());

    RecordingImport manager(*system_);
    // No request with a field of this name was read, so there is no upload to take.
    EXPECT_EQ(RequestError::UploadFailed, systest::ThrownCode([&] { manager.Upload("nothing"); }));
}

// Python's csv module writes the fixture; each encoding is read with its
// own name and gives the NFC texts back.
TEST_F(CSVImportTest, EncodingsOfUploadedFiles)
{
    // Vendor characters and half-width kana only where the character set
    // has them.
    const std::string source = Write("make.py", R"(import csv, io, sys, unicodedata
rows = [["名前", "メモ"], ["山田 太郎", "一行目\n二行目"], ["高橋 \"はしご\"", "カタカナ・全角"], ["Ｅｘａｍｐｌｅ", "ガ"]]
if sys.argv[1] == "full":
    rows.append(["髙橋", "ｶﾀｶﾅ①"])
out = io.StringIO(newline="")
csv.writer(out).writerows(rows)
sys.stdout.buffer.write(out.getvalue().encode("utf-8"))
for row in rows:
    print("\t".join(unicodedata.normalize("NFC", c).replace("\n", "\\n") for c in row), file=sys.stderr)
)");
    // The script writes the CSV to standard output and the expected texts to standard error, one
    // row per line, with tabs between cells and line breaks spelled as backslash and n. The
    // expectation thus comes from Python and does not pass through the reader under test.
    auto fixture = [&](const char* kind, Rows& expected) {
        const std::string utf8 = Shell("python3 '" + source + "' " + kind + " 2>'" + dir_ + "/expected.txt'");
        std::ifstream in(dir_ + "/expected.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (;;) {
                const size_t tab = line.find('\t', start);
                std::string cell = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
                // Turns the two characters backslash and n back into a line break. The replacement
                // holds no backslash, so the search comes to an end.
                for (size_t at; (at = cell.find("\\n")) != std::string::npos;)
                    cell.replace(at, 2, "\n");
                fields.push_back(cell);
                if (tab == std::string::npos)
                    break;
                start = tab + 1;
            }
            expected.push_back(fields);
        }
        // The kind names the file, so full.csv and basic.csv stay side by side. expected.txt is
        // shared, but its rows have been read by the time the next call overwrites it.
        return Write(std::string(kind) + ".csv", utf8);
    };
    Rows full, basic;
    const std::string fullPath = fixture("full", full);
    const std::string basicPath = fixture("basic", basic);
    // Four rows are common to both kinds and "full" adds a fifth. A script that did not run would
    // give no rows and stop the test here.
    ASSERT_EQ(5u, full.size());
    ASSERT_EQ(4u, basic.size());
    // Expected rows are held by reference; full and basic are declared before the cases and
    // outlive them.
    struct Case {
        const char* encoding;
        std::string bytes;
        const Rows& expected;
    };
    // The full fixture contains 髙 and ①, which JIS X 0208 lacks, so its Shift_JIS bytes are made
    // with an IBM-943 table. The other two Japanese encodings get the basic fixture. The UTF-8
    // case has a byte-order mark put in front, which must not show up in the first cell.
    const std::vector<Case> cases = {
        {"Shift_JIS", Shell("uconv -f utf-8 -t ibm-943_P15A-2003 '" + fullPath + "'"), full},
        {"EUC-JP", Shell("iconv -f UTF-8 -t EUC-JP '" + basicPath + "'"), basic},
        {"ISO-2022-JP", Shell("iconv -f UTF-8 -t ISO-2022-JP '" + basicPath + "'"), basic},
        {"UTF-8", "\xEF\xBB\xBF" + ReadAll(fullPath), full},
    };
    for (const Case& c : cases) {
        // A converter that gave no output would leave nothing to import, so the test stops here
        // instead of reporting wrong rows.
        ASSERT_FALSE(c.bytes.empty()) << c.encoding;
        RecordingImport manager(*system_);
        Upload(manager, c.bytes);
        // The upload is stored byte for byte; conversion takes place only when the import reads
        // the file with its "Encoding".
        ASSERT_EQ(c.bytes, ReadAll(Stored())) << c.encoding;
        manager.SetProperty("Encoding", HValue(c.encoding));
        // With "ItemName" 0 the first row is handed over like the others, which the expected rows
        // count on. With 1, as in the test of continued runs, the heading row is left out.
        manager.SetProperty("ItemName", HValue().SetInt(0));
        EXPECT_EQ(0, manager.Import()) << c.encoding;
        EXPECT_EQ(c.expected, manager.handed) << c.encoding;
        // The removal becomes visible at the commit, so the file is looked for only after Reopen.
        Reopen();
        EXPECT_FALSE(std::filesystem::exists(Stored())) << "a clean run removes the upload";
    }
}

TEST_F(CSVImportTest, ContinuedRunsHandEveryRowOnce)
{
    // A quoted line break in each data row makes it two lines long, so a run that stopped at a
    // line end instead of a row end would split a row.
    std::string bytes = "id,text\r\n";
    for (int i = 1; i <= 2500; ++i)
        bytes += std::to_string(i) + ",\"line\nof " + std::to_string(i) + "\"\r\n";
    RecordingImport first(*system_);
    Upload(first, bytes);

    std::vector<int> seen;
    int32_t current = 0;
    int32_t line = 0;
    int32_t stored = 0;
    std::vector<int32_t> results;
    // Each round uses a new manager, as a new request would, and gives it only "Current", "Line"
    // and "Stored" from the round before. "Encoding" and "ItemName" have to be set again each
    // time.
    for (int run = 0; run < 3; ++run) {
        RecordingImport manager(*system_);
        manager.SetProperty("ReadAll", HValue().SetInt(0));
        manager.SetProperty("ItemName", HValue().SetInt(1));
        manager.SetProperty("Encoding", HValue("UTF-8"));
        manager.SetProperty("Current", HValue().SetInt(current));
        manager.SetProperty("Line", HValue().SetInt(line));
        manager.SetProperty("Stored", HValue().SetInt(stored));
        results.push_back(manager.Import());
        current = manager.GetProperty("Current").GetInt();
        line = manager.GetProperty("Line").GetInt();
        stored = manager.GetProperty("Stored").GetInt();
        // A run that stopped early must leave bytes to read; otherwise the page would ask for a
        // run with nothing to do.
        if (results.back() != 0) {
            EXPECT_LT(current, manager.GetProperty("Size").GetInt());
        }
        // The heading row would make stoi throw on "id", so this also shows that it is not handed
        // over in the first or a later run.
        for (const auto& row : manager.handed)
            seen.push_back(std::stoi(row.at(0)));
        Reopen();
    }
    // -1 means stopped at a limit with more to read, 0 means finished. 2500 rows have to need
    // exactly three runs, so a change of the run limit may call for another row count here.
    EXPECT_EQ((std::vector<int32_t>{-1, -1, 0}), results);
    // "Line" counts rows, not lines of text: 2500 data rows and the heading make 2501, although
    // the file has 5001 lines. "Stored" leaves the heading out.
    EXPECT_EQ(2501, line);
    EXPECT_EQ(2500, stored) << "the page carries the count of stored rows over its requests";

    ASSERT_EQ(2500u, seen.size());
    // Comparing position by position catches lost, repeated and reordered rows alike. ASSERT ends
    // the test at the first difference instead of reporting up to 2500.
    for (int i = 0; i < 2500; ++i)
        ASSERT_EQ(i + 1, seen[size_t(i)]);
    EXPECT_FALSE(std::filesystem::exists(Stored()));

    // A run that meets its row limit at the file's last row is done.
    std::string exact;
    // The file has exactly as many rows as one run may take, so the row limit and the end of the
    // file are met together. The result has to be 0, not -1, or the page would start one more run
    // for no rows.
    for (int i = 1; i <= HLRImportManager::kRunRows; ++i)
        exact += std::to_string(i) + "\n";
    RecordingImport bounded(*system_);
    Upload(bounded, exact);
    bounded.SetProperty("ReadAll", HValue().SetInt(0));
    EXPECT_EQ(0, bounded.Import());
    EXPECT_EQ(HLRImportManager::kRunRows, bounded.GetProperty("Stored").GetInt());
}

// Each row takes 31 seconds of the program clock: a bounded run stops after
// its second row, an unbounded one reads on.
TEST_F(CSVImportTest, BoundedRunStopsAtItsTime)
{
    // The clock moves inside ImportRow, so it stands 31 seconds on after the first row and 62
    // after the second. The run goes on at 31 and stops at 62, so its time limit lies between
    // them.
    class SlowImport : public RecordingImport {
    public:
        using RecordingImport::RecordingImport;
        int32_t ImportRow(HDraftCSVRow& row) override
        {
            FreezeCurrentTimeStamp(GetCurrentTimeStamp() + 31);
            return RecordingImport::ImportRow(row);
        }
    };
    // With the clock frozen, only the steps in ImportRow count and the speed of the machine does
    // not matter.
    FreezeCurrentTimeStamp(1'797'476'400);
    SlowImport bounded(*system_);
    Upload(bounded, "1\n2\n3\n4\n");
    bounded.SetProperty("ReadAll", HValue().SetInt(0));
    EXPECT_EQ(-1, bounded.Import());
    EXPECT_EQ(2u, bounded.handed.size());
    EXPECT_EQ(2, bounded.GetProperty("Line").GetInt());
    // The two rows "1\n2\n" take four bytes, so the position is right behind the last row handed
    // over and the next run would begin with 3.
    EXPECT_EQ(4, bounded.GetProperty("Current").GetInt());
    Reopen();
    EXPECT_TRUE(std::filesystem::exists(Stored())) << "a run cut short keeps the upload";
    // "ReadAll" is not set here, and the run then has no time limit. "Current" is not passed on
    // either, so it starts at the first row and hands over four.
    SlowImport unbounded(*system_);
    EXPECT_EQ(0, unbounded.Import());
    EXPECT_EQ(4u, unbounded.handed.size());
    SetCurrentTimeStamp(0);
}

TEST_F(CSVImportTest, FailedRowsAreListedAndKeepTheUpload)
{
    // Rows 2, 4 (a thrown failure) and 5 fail of six.
    std::string bytes = "ok\nbad\nok\nthrow\nbad\nok\n";
    RecordingImport manager(*system_);
    Upload(manager, bytes);
    // The result is the number of failed rows, 3 of 6, while "Read" counts the 3 that were taken.
    // A positive result is thus different from both 0 for done and -1 for stopped.
    EXPECT_EQ(3, manager.Import());
    EXPECT_EQ(3, manager.GetProperty("Read").GetInt());
    std::vector<std::pair<int32_t, int32_t>> errors;
    HIterator* it = manager.GetErrors().GetIterator();
    while (it->HasNext()) {
        HObject* item = it->GetNext();
        errors.emplace_back(item->GetProperty("Line").GetInt(), item->GetProperty("Code").GetInt());
    }
    // A thrown HLRException is entered with its code just like a returned one and does not end the
    // run: row 5 is still reached after row 4 throws. Rows are counted from 1.
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{2, 22999}, {4, LrError::ConditionNotANumber}, {5, 22999}}), errors);
    // A page that meets refused rows stores nothing of its run.
    EXPECT_EQ(0, manager.GetErrors().GetProperty("Stored").GetInt());
    EXPECT_TRUE(manager.GetErrors().GetProperty("Unread").IsEmpty());
    Reopen();
    EXPECT_TRUE(std::filesystem::exists(Stored()));

    // The hundredth failure ends even an unbounded run; the rows not read
    // are the ones after "Line".
    std::string many;
    // 150 failing rows exceed the limit of 100, so 50 remain unread.
    for (int i = 0; i < 150; ++i)
        many += "bad\n";
    RecordingImport failing(*system_);
    Upload(failing, many);
    EXPECT_EQ(100, failing.Import());
    EXPECT_EQ(100, failing.GetErrors().GetCount());
    EXPECT_EQ(100, failing.GetProperty("Line").GetInt());
    // The 100 listed failures and the 150 - 100 = 50 rows behind "Line" add up to the whole file,
    // so no row is missing from the account.
    EXPECT_EQ(150, 0 + failing.GetErrors().GetCount() + (150 - failing.GetProperty("Line").GetInt()));
    EXPECT_LT(failing.GetProperty("Current").GetInt(), failing.GetProperty("Size").GetInt());
    EXPECT_FALSE(failing.GetErrors().GetProperty("Unread").IsEmpty()) << "the page says the rest was not read";

    // Failures keep the upload, so giving up the import is what deletes it, again at the commit.
    failing.Cancel();
    Reopen();
    EXPECT_FALSE(std::filesystem::exists(Stored()));
}

}  // namespace
