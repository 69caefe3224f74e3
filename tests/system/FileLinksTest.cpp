// File links, file sizes, download headers and whole-file downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HServer.h"
#include "core/HValue.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "objdb/HObject.h"
#include "platform/PlatformStdout.h"
#include "system/FileLinks.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"

namespace {

// Plays the host that the file code asks for browser flags and header state. Tests change its
// fields directly, and since gtest builds a new fixture for each test, nothing set here carries
// over.
class TestHost : public HFileSendHost {
public:
    HBrowserTests browser;
    bool headersWritten = false;
    bool reproxy = false;
    std::string reproxyPath;

    HBrowserTests GetBrowserTests() override { return browser; }
    bool AreHeadersWritten() override { return headersWritten; }
    // Works as a latch: no method here sets it back, so a second send within the same test still
    // finds the headers marked as written.
    void SetHeadersWritten() override { headersWritten = true; }
    bool UseReproxy() override { return reproxy; }
    // Keeps the path in a field and writes nothing, so it can be compared apart from the captured
    // output.
    void WriteReproxyHeader(const char* path) override { reproxyPath = path; }
};

// A stored object with a file name and an object id.
class FileObject : public HObject {
public:
    FileObject(const char* name, uint32_t oid) : m_oid(oid) { m_name.SetText(name); }
    uint32_t GetOID() override { return m_oid; }
    const HValue& GetProperty(const char* name) override
    {
        // The std::string makes this a comparison of text, not of pointers. It is case sensitive,
        // and every other property name reads as the empty value.
        return std::string(name) == "FileName" ? m_name : HValue::GetEmptyValue();
    }

private:
    uint32_t m_oid;
    HValue m_name;
};

// Points the process-wide directories, host and program name at a scratch tree before each test.
// TearDown must put back what later tests could trip over, above all the host pointer.
class FileLinksTest : public lrtest::ScratchDirTest {
protected:
    FileLinksTest() : lrtest::ScratchDirTest("lr-filelinks") {}

    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr/file/m1");
        // Passed with its closing slash, while the file directory below is relative. Together they
        // give dir_/lr/file, the same folder that Put writes to.
        SetUserDataDirectory((dir_ + "/").c_str());
        SetFileDataDirectory("lr/file");
        SetFileSendHost(&host_);
        // This name opens every expected link, as in "lr.exe/report.pdf?page=...".
        GetServer().SetProgramName("lr.exe");
        SetOutputBuffering(0, 0);
        ClearOutputBuffer();
        SetOutputCharset("UTF-8");
        // On Windows a text-mode stdout would write "\n" as "\r\n", which would break the exact
        // comparisons of headers and file bytes.
        platform::SetStdoutBinary(true);
    }
    void TearDown() override
    {
        // host_ is a member of the fixture and dies with it, so the global pointer has to be
        // cleared here or it would dangle.
        SetFileSendHost(nullptr);
        SetFileDataDirectory("file");
        SetUserDataDirectory("");
        platform::SetStdoutBinary(false);
    }

    // Must be paired with Captured before the next call, because gtest allows only one stdout
    // capture at a time.
    void Capture() { ::testing::internal::CaptureStdout(); }
    std::string Captured()
    {
        // The order matters: the output layer hands its text down first, then stdout is flushed.
        // The other way round, the last text could miss the capture.
        FlushOutput();
        platform::FlushStdout();
        return ::testing::internal::GetCapturedStdout();
    }
    // The name is relative to the file directory. The content is just "size" bytes of 'x', as
    // these tests look only at length and existence.
    void Put(const std::string& name, size_t size) { lrtest::WriteFile(dir_ + "/lr/file/" + name, std::string(size, 'x')); }

    TestHost host_;
};

TEST_F(FileLinksTest, SizeInKibibytesRoundsUp)
{
    struct Case {
        size_t bytes;
        int kb;
    };
    // The sizes sit on the edges of the rounding: 0 bytes stay 0 KB, a single byte already counts
    // as 1, 1024 is exactly 1, and 1025 starts the second.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{1024, 1}, Case{1025, 2}}) {
        // The same file is rewritten on each pass, so a size remembered from the pass before would
        // fail the check.
        Put("m1/f", c.bytes);
        HArgs args{HValue().SetText("m1"), HValue().SetText("f")};
        HValue result;
        GetFileSizeKBMethod(args, result);
        EXPECT_EQ(result.GetInt(), c.kb) << c.bytes;
        GetFileSizeMethod(args, result);
        EXPECT_EQ(result.GetInt(), static_cast<int>(c.bytes));
    }
}

TEST_F(FileLinksTest, PathsLeavingTheTreeAreRefused)
{
    // This file really exists one level above the file directory. Both "m1/../../secret" and
    // "../secret" resolve to it, so a 0 below comes from the refusal and not from a missing file.
    lrtest::WriteFile(dir_ + "/lr/secret", "top secret");
    Put("m1/f", 3);
    struct Case {
        const char* part1;
        const char* part2;
        int exists;
        int size;
    };
    // Refused, missing and directory paths all give the same answers: 0 for existence and -1 for
    // size. The -1 keeps them apart from an empty file, whose size is 0.
    const Case cases[] = {
        {"m1", "f", 1, 3},          {"m1", "../../secret", 0, -1}, {"..", "secret", 0, -1},
        {"m1", "..\\..\\secret", 0, -1}, {"m1", "..", 0, -1},     {"m1", "missing", 0, -1},
        {"m1", "", 0, -1},  // a directory is not a file
    };
    for (const Case& c : cases) {
        HArgs args{HValue().SetText(c.part1), HValue().SetText(c.part2)};
        HValue result;
        ExistFileMethod(args, result);
        EXPECT_EQ(result.GetInt(), c.exists) << c.part1 << "|" << c.part2;
        GetFileSizeMethod(args, result);
        EXPECT_EQ(result.GetInt(), c.size) << c.part1 << "|" << c.part2;
    }
    HArgs one{HValue().SetText("m1")};
    HValue result;
    // Filled with 7 beforehand so the check proves that a call with too few arguments empties the
    // result instead of leaving it alone.
    result.SetInt(7);
    ExistFileMethod(one, result);
    EXPECT_TRUE(result.IsEmpty());
}

TEST_F(FileLinksTest, LinkPartsOfAFileObject)
{
    // The stored name is trimmed, and a blank one becomes "notitle" with the general binary type.
    // The extension is matched without regard to case, so "a.PNG" gives image/png while the name
    // keeps its capitals. In flname the dot is written as %2E, but in the path it stays a dot.
    struct Case {
        const char* stored;
        const char* name;
        const char* type;
        const char* url;
    } cases[] = {
        {" report.pdf ", "report.pdf", "application/pdf",
         "lr.exe/report.pdf?page=MailDownload&type=application&subtype=pdf&id=5&aid=3&ct=1&flname=report%2Epdf"},
        {"   ", "notitle", "application/octet-stream",
         "lr.exe/notitle?page=MailDownload&type=application&subtype=octet-stream&id=5&aid=3&ct=1&flname=notitle"},
        {"a.PNG", "a.PNG", "image/png",
         "lr.exe/a.PNG?page=MailDownload&type=image&subtype=png&id=5&aid=3&ct=1&flname=a%2EPNG"},
    };
    for (const Case& c : cases) {
        FileObject file(c.stored, 5);
        // "Mail" becomes the front of page=MailDownload, the object id 5 goes into id, and "3"
        // goes into aid.
        const HFileLink link = DescribeFileLink(&file, "Mail", "3");
        EXPECT_STREQ(c.name, link.name.GetText()) << c.stored;
        EXPECT_EQ(std::string(c.type), std::string(link.type.GetText()) + "/" + link.subtype.GetText()) << c.stored;
        EXPECT_STREQ(c.url, link.url.GetText()) << c.stored;
    }
}

TEST_F(FileLinksTest, LinksByFileType)
{
    FileObject picture("photo.png", 12);
    FileObject document(" report.pdf ", 13);
    FileObject blank("   ", 14);
    HValue result;

    Capture();
    // No aid argument is given, and the link still carries an empty "aid=" instead of dropping the
    // field.
    HArgs imageArgs{HValue().SetObject(&picture), HValue().SetText("Mail"), HValue().SetInt(1)};
    FileLinkMethod(imageArgs, result);
    EXPECT_EQ(Captured(),
              "<img src=\"lr.exe/photo.png?page=MailDownload&type=image&subtype=png&id=12&aid=&ct=1"
              "&flname=photo%2Epng\" alt=\"photo.png\">");
    // A picture is written as an img tag and returns nothing, whereas the document link below also
    // returns its type.
    EXPECT_TRUE(result.IsEmpty());

    Capture();
    // The fifth argument ends up as aid=7. With the sixth set, the type follows the link in
    // parentheses.
    HArgs docArgs{HValue().SetObject(&document), HValue().SetText("Mail"), HValue().SetInt(1), HValue().SetInt(0),
                  HValue().SetText("7"), HValue().SetInt(1)};
    FileLinkMethod(docArgs, result);
    EXPECT_EQ(Captured(),
              "<a href=\"lr.exe/report.pdf?page=MailDownload&type=application&subtype=pdf&id=13&aid=7&ct=1"
              "&flname=report%2Epdf\" target=\"_blank\">report.pdf</a> (application/pdf)");
    EXPECT_STREQ(result.GetText().GetText(), "application/pdf");

    HArgs blankArgs{HValue().SetObject(&blank), HValue().SetText("Form")};
    // Returns the bare address in the result instead of writing a tag, so no capture is needed
    // here.
    GetFileLinkMethod(blankArgs, result);
    EXPECT_STREQ(result.GetText().GetText(),
                 "lr.exe/notitle?page=FormDownload&type=application&subtype=octet-stream&id=14&aid=&ct=1"
                 "&flname=notitle");
}

TEST_F(FileLinksTest, LinkTextIsEscapedAndIeGetsTheExtension)
{
    FileObject file("a<b> c.txt", 3);
    // With this flag the address ends in "&.txt", so its last characters are the file's extension.
    host_.browser.msie = true;
    HValue result;
    Capture();
    HArgs args{HValue().SetObject(&file), HValue().SetText("Mail"), HValue().SetInt(0), HValue().SetInt(1)};
    FileLinkMethod(args, result);
    const std::string out = Captured();
    // The name is encoded twice over, each time for its place: "<" becomes &lt; in the link text
    // but %3C in the address, where the space turns into "+".
    EXPECT_NE(out.find(">a&lt;b&gt; c.txt</a>"), std::string::npos) << out;
    EXPECT_NE(out.find("&flname=a%3Cb%3E+c%2Etxt&.txt\""), std::string::npos) << out;
    EXPECT_EQ(out.find(" ("), std::string::npos);
}

// Every current browser takes the starred UTF-8 name; the quoted ASCII one
// is the fallback. Chromium's agent also says "Safari": it gets the name too.
TEST_F(FileLinksTest, ContentDispositionNamesTheFileForEveryBrowser)
{
    struct Case {
        const char* what;
        HBrowserTests browser;
        const char* name;
        const char* type;
        std::string expected;
    };
    HBrowserTests ie;
    ie.msie = true;
    HBrowserTests ie55;
    // Both flags are set, as 5.5 is also an MSIE. The expected text for this case is empty: no
    // header is written at all.
    ie55.msie = ie55.msie55 = true;
    HBrowserTests safari;
    safari.safari = true;
    HBrowserTests firefox;
    firefox.firefox = true;
    // The fallback name has one underscore for each UTF-8 byte, not each character: two characters
    // of three bytes give six. Line breaks are dropped from the name, and a type holding them
    // falls back to "attachment". An empty type also means "attachment".
    const Case cases[] = {
        {"ie", ie, "my file.v1.txt", "",
         "Content-Disposition: attachment; filename=\"my file.v1.txt\"; filename*=UTF-8''my%20file.v1.txt\r\n"},
        {"other", HBrowserTests{}, "a.txt", "inline", "Content-Disposition: inline; filename=\"a.txt\"; filename*=UTF-8''a.txt\r\n"},
        {"safari", safari, "mails.csv", "attachment",
         "Content-Disposition: attachment; filename=\"mails.csv\"; filename*=UTF-8''mails.csv\r\n"},
        {"japanese", HBrowserTests{}, "顧客.csv", "",
         "Content-Disposition: attachment; filename=\"______.csv\"; filename*=UTF-8''%E9%A1%A7%E5%AE%A2.csv\r\n"},
        {"ie55", ie55, "a.txt", "", ""},
        {"firefox decodes", firefox, "a%2Eb", "", "Content-Disposition: attachment; filename=\"a.b\"; filename*=UTF-8''a.b\r\n"},
        {"no CR LF in the header", HBrowserTests{}, "x\r\ny", "inline\r\nSet-Cookie: a=b",
         "Content-Disposition: attachment; filename=\"xy\"; filename*=UTF-8''xy\r\n"},
    };
    for (const Case& c : cases) {
        // The host was registered by pointer, so changing its member is enough for the next call
        // to see another browser.
        host_.browser = c.browser;
        HArgs args{HValue().SetText(c.name), HValue().SetText(c.type)};
        HValue result;
        Capture();
        ContentDispositionMethod(args, result);
        EXPECT_EQ(Captured(), c.expected) << c.what;
    }
}

TEST_F(FileLinksTest, SendFileWritesHeadersAndBytes)
{
    // The explicit length 5 keeps the zero byte and what follows it. Built from a plain literal,
    // the string would stop after "a\nb".
    lrtest::WriteFile(dir_ + "/lr/file/m1/data.bin", std::string("a\nb\0c", 5));
    Capture();
    SendFile("application", "octet-stream", HFilePathParts{"m1", "data.bin"}, "data.bin", "");
    EXPECT_EQ(Captured(), std::string("Content-Disposition: attachment; filename=\"data.bin\"; filename*=UTF-8''data.bin\r\n"
                                      "Content-Type: application/octet-stream;\r\n"
                                      "Content-Length: 5\r\n\r\n") +
                              std::string("a\nb\0c", 5));
    EXPECT_TRUE(host_.headersWritten);
    // SetUp turned binary mode on, and the send leaves it off. That is why it is switched on again
    // before the next capture.
    EXPECT_FALSE(platform::IsStdoutBinary());

    // The response is taken now: a second file is refused and nothing is sent.
    platform::SetStdoutBinary(true);
    Capture();
    // The refusal rests on headersWritten, still true from the first send, since the file itself
    // exists.
    EXPECT_THROW(SendFile("text", "plain", HFilePathParts{"m1", "data.bin"}, "x", ""), HServerException);
    EXPECT_EQ(Captured(), "");
}

// The two failures differ: a path out of the tree returns quietly with nothing written and the
// headers still unsent, while a missing file inside the tree throws.
TEST_F(FileLinksTest, SendFileRefusalsAndMissingFiles)
{
    lrtest::WriteFile(dir_ + "/lr/secret", "s");
    Capture();
    SendFile("text", "plain", HFilePathParts{"..", "secret"}, "secret", "");
    EXPECT_EQ(Captured(), "");
    EXPECT_FALSE(host_.headersWritten);
    // A plain try block is used because the error code has to be checked too, not just the
    // exception type.
    try {
        SendFile("text", "plain", HFilePathParts{"m1", "none"}, "none", "");
        FAIL() << "no 10302";
    } catch (const HServerException& e) {
        EXPECT_EQ(e.GetCode(), RequestError::UploadFailed);
    }
}

TEST_F(FileLinksTest, ReproxyAndContentTypeOnOneLine)
{
    lrtest::WriteFile(dir_ + "/lr/file/m1/a.txt", "abc");
    // With reproxy on, only headers reach stdout, without a length or the bytes "abc". The host
    // gets the path relative to the user data directory, so the dir_ part is cut off.
    host_.reproxy = true;
    Capture();
    // The CR and the LF each become a space, hence the two blanks in the expected line, and the
    // value cannot begin a header line of its own.
    SendFileResponse("", (dir_ + "/lr/file/m1/a.txt").c_str(), "text/plain\r\nX-Evil: 1", "inline");
    EXPECT_EQ(Captured(), "Content-Disposition: inline\r\nContent-Type: text/plain  X-Evil: 1;\r\n\r\n");
    EXPECT_EQ(host_.reproxyPath, "lr/file/m1/a.txt");
}

}  // namespace
