// Included mails extracted from received mails and removed with them, and
// the safe download headers and zip entry names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/ErrorCodes.h"
#include "maillogic/MailDownloads.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "objdb/HVector.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/maillogic/ReceivedMailTestSupport.h"

namespace {

namespace fs = std::filesystem;
using mailstoretest::Code;

// Received as one mail with two parts, and the tests name a part by its zero-based number as text:
// "0" is the plain text "see attached", "1" is the message/rfc822 part that holds the mail with
// the subject "inner".
const char kForward[] =
    "From: a@example.jp\r\nTo: t@example.jp\r\nSubject: fwd\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
    "--B\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
    "--B\r\nContent-Type: message/rfc822\r\n\r\n"
    "From: b@example.jp\r\nTo: a@example.jp\r\nSubject: inner\r\n\r\ninner body\r\n"
    "--B--\r\n";

// Every test here starts with kForward already received, its number and database number in mid_
// and dbid_. Tests that need another mail call Receive again and use the numbers it returns.
class MailDownloadsTest : public mailstoretest::ReceivedMailTest {
protected:
    MailDownloadsTest() : mailstoretest::ReceivedMailTest("lr-downloads") {}
    void SetUp() override
    {
        mailstoretest::ReceivedMailTest::SetUp();
        const Stored stored = Receive(kForward);
        mid_ = stored.mid;
        dbid_ = stored.dbid;
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use mid_
        // without checking it again.
        ASSERT_NE(0u, mid_);
    }
    // What call writes to standard output.
    template <class F>
    std::string CaptureStdout(F call)
    {
        // Text buffered before the switch would otherwise be flushed into the capture file and be
        // taken for output of call.
        std::fflush(stdout);
        const std::string path = dir_ + "/stdout";
        // A second descriptor keeps the real standard output open, since dup2 below closes what
        // descriptor 1 referred to. It is restored from here once call has returned.
        const int saved = dup(1);
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(fd, 1);
        close(fd);
        call();
        // Has to come before descriptor 1 is put back: what call left in the stdio buffer would
        // otherwise go to the real output and be absent from the returned text.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return lrtest::ReadFile(path);
    }
    // An extracted mail lies beside the files of received mails of the same database, under its
    // own number with no extension, so imid 7 gives <received dir>/7.
    std::string IncludedFile(uint32_t imid)
    {
        HString dir;
        HMailApplication(aid_).GetReceivedFileDir(dbid_, dir, true);
        return std::string(dir.GetText()) + "/" + std::to_string(imid);
    }

    uint32_t mid_ = 0;
    uint32_t dbid_ = 0;
};

TEST_F(MailDownloadsTest, IncludedMailIsExtractedOncePerPart)
{
    // The returned number is that of a mail record made for the embedded mail. It also names the
    // file on disk and serves as the mail number for the download below.
    const uint32_t imid = CreateIncludedMailData(GetLRSystem(), aid_, mid_, dbid_, 0, "1");
    ASSERT_NE(0u, imid);
    ASSERT_TRUE(fs::exists(IncludedFile(imid)));
    EXPECT_NE(std::string::npos, lrtest::ReadFile(IncludedFile(imid)).find("Subject: inner"));
    // The lookup takes the containing mail's numbers as well as imid, because the extracted mail
    // is kept with the mail it came from.
    HObject* included = HMailApplication(aid_).FindIncludedMailData(mid_, dbid_, imid, false);
    ASSERT_NE(nullptr, included);
    EXPECT_EQ("inner", std::string(included->GetProperty("Subject").GetText().GetText()));
    EXPECT_EQ(1, included->GetProperty("MailSchemeVer").GetInt());

    // The included mail is downloaded from its own file (a download closes
    // the databases without committing them).
    CommitAndReopen();
    // The download takes the extracted mail's number in the place of a received mail's, with the
    // part given as "-1", and still finds its text.
    const std::string out =
        CaptureStdout([&] { WriteContents(GetLRSystem(), aid_, imid, dbid_, true, "-1", "", "inner.txt", "inline"); });
    EXPECT_NE(std::string::npos, out.find("Content-Disposition: inline; filename=\"inner.txt\"")) << out;
    // The headers end at the first blank line, and the 4 skips its two CRLF pairs. The body has no
    // line end of its own, as in MIME the CRLF before a boundary belongs to the boundary.
    EXPECT_EQ("inner body", out.substr(out.find("\r\n\r\n") + 4)) << out;
    Reopen();

    // The same part again: the same mail, its file not written again.
    fs::remove(IncludedFile(imid));
    // With the file deleted just before, a second extraction would show itself by bringing it
    // back. The same number and a file still absent prove that the existing record was found and
    // reused.
    EXPECT_EQ(imid, CreateIncludedMailData(GetLRSystem(), aid_, mid_, dbid_, 0, "1"));
    EXPECT_FALSE(fs::exists(IncludedFile(imid)));
    // A part that holds no mail, and a missing containing mail.
    EXPECT_EQ(0u, CreateIncludedMailData(GetLRSystem(), aid_, mid_, dbid_, 0, "0"));
    // The containing mail is looked up by imid + 50, a number no mail has here. That is an error
    // and throws, while a part without a mail inside just gives 0.
    EXPECT_EQ(LrError::IncludedMailNotFound,
              Code([&] { CreateIncludedMailData(GetLRSystem(), aid_, mid_, dbid_, imid + 50, "1"); }));
}

TEST_F(MailDownloadsTest, RemovingIncludedMailsArchivesWhatItCanAndKeepsTheRest)
{
    const uint32_t imid = CreateIncludedMailData(GetLRSystem(), aid_, mid_, dbid_, 0, "1");
    ASSERT_NE(0u, imid);
    const std::string backup = dir_ + "/backup";
    // The record is fetched with true because the removal changes it: both the list of included
    // mails and the index by part are taken off it.
    HObject* record = HMailApplication(aid_).FindReceivedMailData(mid_, dbid_, true);
    RemoveIncludedMails(GetLRSystem(), aid_, dbid_, record, backup.c_str());
    EXPECT_EQ(nullptr, record->GetObject("IncludedMails"));
    EXPECT_EQ(nullptr, record->GetObject("IncludedPartsIndex"));
    EXPECT_FALSE(fs::exists(IncludedFile(imid)));
    // The backup keeps the mail store's folder layout: with aid 1, dbid 1 and imid 7 the file
    // arrives at backup/mail1/m1r1/7.
    EXPECT_TRUE(fs::exists(backup + "/mail" + std::to_string(aid_) + "/m" + std::to_string(aid_) + "r" +
                           std::to_string(dbid_) + "/" + std::to_string(imid)));

    // A backup folder that cannot be written: the file stays.
    const uint32_t again = CreateIncludedMailData(GetLRSystem(), aid_, mid_, dbid_, 0, "1");
    // Extraction works again after a removal, since the part index that would have led to the
    // earlier mail went with it.
    ASSERT_NE(0u, again);
    // A plain file in the folder's place makes creating anything below it fail for every user,
    // root included, which permission bits would not do.
    lrtest::WriteFile(dir_ + "/blocked", "a file where the folder should be");
    RemoveIncludedMails(GetLRSystem(), aid_, dbid_, HMailApplication(aid_).FindReceivedMailData(mid_, dbid_, true),
                        (dir_ + "/blocked").c_str());
    // The file is looked for after the commit, so a removal put off until then would be noticed
    // too.
    CommitAndReopen();
    EXPECT_TRUE(fs::exists(IncludedFile(again)));
}

TEST_F(MailDownloadsTest, StoredFilesOfASentMailGoOutAsOneZip)
{
    // A file list as a sent mail keeps it: each entry's id names its file.
    HObject* list = GetChildObject(HMailApplication(aid_).GetMailTop(true), "TestFiles", kInterfaceCollection, "List");
    HString dir;
    HMailApplication(aid_).GetSentFileDir(1, dir, true);
    // The four names cover a duplicate, an entry whose file is missing, and a name with a space
    // and characters outside ASCII. Files are stored under the entry's object number, so the two
    // called a.txt do not overwrite each other.
    for (const char* name : {"a.txt", "a.txt", "gone.txt", "見積書 第2版.txt"}) {
        HObject* entry = CreateStoredObject("Object", list);
        ToCollection(list)->AddObject(entry);
        entry->SetPropertyCString("FileName", name);
        if (std::string(name) != "gone.txt")
            lrtest::WriteFile(std::string(dir.GetText()) + "/" + std::to_string(entry->GetOID()),
                              std::string("bytes of ") + std::to_string(entry->GetOID()));
    }
    const std::string out = CaptureStdout([&] { WriteFiles(*system_, list, aid_, 1); });
    // Everything before the blank line is header text and everything from end + 4 is the zip
    // itself.
    const size_t end = out.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, end) << out;
    // A clean type and a file name of its own.
    EXPECT_NE(std::string::npos, (out.substr(0, end) + "\r\n").find("Content-Type: application/x-zip-compressed\r\n")) << out;
    EXPECT_NE(std::string::npos, out.substr(0, end).find("Content-Disposition: attachment; filename=\"attachments.zip\"")) << out;
    EXPECT_NE(std::string::npos, out.substr(0, end).find("X-Content-Type-Options: nosniff")) << out;
    lrtest::WriteFile(dir_ + "/files.zip", out.substr(end + 4));
    // unzip -t reads every entry and compares its checksum, and its exit status is 0 only when the
    // archive is whole.
    EXPECT_EQ(0, std::system(("unzip -tq " + dir_ + "/files.zip > /dev/null").c_str()));
    // Python's zipfile reads the archive independently of the code that wrote it. Entries come out
    // in archive order as name=content, joined by a bar, so a leading bar in the checks below pins
    // the start of an entry name.
    const std::string listing = cmdtest::RunPython(
        "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
        "print('|'.join(i.filename+'='+z.read(i).decode() for i in z.infolist()))\n",
        out.substr(end + 4));
    EXPECT_NE(std::string::npos, listing.find("a.txt=bytes of ")) << listing;
    EXPECT_NE(std::string::npos, listing.find("|a (2).txt=bytes of ")) << listing;
    // A Japanese name reads back as it was given, not as the bytes of a Windows code page.
    EXPECT_NE(std::string::npos, listing.find("|見積書 第2版.txt=bytes of ")) << listing;
    // An entry without its file is left out, and the files after it are still written.
    EXPECT_EQ(std::string::npos, listing.find("gone")) << listing;
}

// A mail that is one file (a scanner's PDF) is its own attachment: listed
// with the mail under its name, spaces kept, and in the zip of its files.
TEST_F(MailDownloadsTest, AMailThatIsOneFileIsItsOwnAttachment)
{
    // The top level itself is the PDF, with no multipart around it. Its base64 body decodes to the
    // one line checked at the end of the test.
    const Stored stored = Receive(
        "From: scanner@example.jp\r\nTo: t@example.jp\r\nSubject: scan\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/pdf; name=\"scan 01.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "JVBERi0xLjQK\r\n");
    ASSERT_NE(0u, stored.mid);
    HObject* record = HMailApplication(aid_).FindReceivedMailData(stored.mid, stored.dbid, false);
    ASSERT_NE(nullptr, record);
    HVector* files = ToVector(record->GetObject("Files"));
    ASSERT_NE(nullptr, files);
    ASSERT_EQ(1, files->GetCount());
    EXPECT_EQ("scan 01.pdf", std::string(files->GetAt(0).GetText().GetText()));
    EXPECT_EQ(0, record->GetProperty("PartsLeftOut").GetInt());

    CommitAndReopen();
    const std::string out =
        CaptureStdout([&] { WriteFilesFromMailSource(GetLRSystem(), aid_, stored.mid, stored.dbid, false); });
    Reopen();
    const size_t end = out.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, end) << out;
    const std::string listing = cmdtest::RunPython(
        "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
        "print('|'.join(i.filename+'='+z.read(i).decode() for i in z.infolist()))\n",
        out.substr(end + 4));
    EXPECT_EQ("scan 01.pdf=%PDF-1.4\n", listing);
}

// A mail nested deeper than it is read says so on its record.
TEST_F(MailDownloadsTest, AMailNestedTooDeepCountsWhatItLeavesOut)
{
    // The mail is built from the inside out: the text part is wrapped twelve times, b0 being the
    // innermost boundary and b11 the outermost.
    std::string inner = "Content-Type: text/plain\r\n\r\ndeep\r\n";
    for (int i = 0; i < 12; i++)
        inner = "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                std::to_string(i) + "\r\n" + inner + "--b" + std::to_string(i) + "--\r\n";
    const Stored stored = Receive("From: a@example.jp\r\nTo: t@example.jp\r\nSubject: deep\r\n" + inner);
    ASSERT_NE(0u, stored.mid);
    HObject* record = HMailApplication(aid_).FindReceivedMailData(stored.mid, stored.dbid, false);
    ASSERT_NE(nullptr, record);
    // Each level holds a single part, so cutting the nesting off at one depth leaves out exactly
    // one.
    EXPECT_EQ(1, record->GetProperty("PartsLeftOut").GetInt());
}

TEST(MailDownloadHeadersTest, ActiveTypesGoOutAsAttachmentsWithSafeNames)
{
    // Each row gives the file name, the disposition asked for and the content type, then the whole
    // header line expected from them.
    const struct {
        const char* name;
        const char* disposition;
        const char* type;
        const char* header;
    } cases[] = {
        {"a.txt", "inline", "text/plain", "Content-Disposition: inline; filename=\"a.txt\"; filename*=UTF-8''a.txt\r\n"},
        {"x.html", "inline", "Text/HTML; charset=utf-8",
         "Content-Disposition: attachment; filename=\"x.html\"; filename*=UTF-8''x.html\r\n"},
        {"i.svg", "inline", "image/svg+xml",
         "Content-Disposition: attachment; filename=\"i.svg\"; filename*=UTF-8''i.svg\r\n"},
        {"a\"b\r\nX: y.txt", "", "text/plain",
         "Content-Disposition: attachment; filename=\"a_bX: y.txt\"; filename*=UTF-8''a%22bX%3A%20y.txt\r\n"},
        {"表.pdf", "inline\r\nX: 1", "application/pdf",
         "Content-Disposition: attachment; filename=\"___.pdf\"; filename*=UTF-8''%E8%A1%A8.pdf\r\n"},
        {"", "inline", "image/png", "Content-Disposition: inline\r\n"},
    };
    // Inline survives for text/plain, but HTML (whatever its case or parameters) and SVG become
    // attachments, as does an empty or malformed disposition. In the quoted name a quote turns
    // into an underscore and line breaks vanish; 表 is three bytes in UTF-8, hence three
    // underscores, while filename* carries it percent-encoded. An empty name gives no filename at
    // all.
    for (const auto& c : cases) {
        HString header;
        MakeDownloadDisposition(c.name, c.disposition, c.type, header);
        EXPECT_STREQ(c.header, header.GetText()) << c.name;
    }
    EXPECT_TRUE(IsActiveContentType("application/javascript"));
    // Spaces around the type are ignored, and an XML-based type counts as active.
    EXPECT_TRUE(IsActiveContentType(" application/rss+xml "));
    EXPECT_FALSE(IsActiveContentType("text/plain"));
    EXPECT_FALSE(IsActiveContentType("image/png"));
}

TEST(MailDownloadHeadersTest, ZipEntryNamesAreAlwaysDistinct)
{
    // One object serves one archive: it remembers the names it has handed out, so the order of the
    // calls decides which file gets a number.
    HZipEntryNames names;
    const char* const input[] = {"a (2).txt", "a.txt", "a.txt", "x/y.pdf", "x\\y.pdf", "noext", "noext"};
    const char* const expected[] = {"a (2).txt", "a.txt", "a (3).txt", "x_y.pdf", "x_y (2).pdf", "noext", "noext (2)"};
    // The second a.txt would become "a (2).txt", but the first input already has that name, so it
    // moves on to 3. Both kinds of slash turn into an underscore, which makes the two y.pdf paths
    // collide. Without an extension the number goes at the end.
    for (size_t i = 0; i < sizeof input / sizeof input[0]; ++i) {
        HString out;
        names.Make(input[i], out);
        EXPECT_STREQ(expected[i], out.GetText()) << input[i];
    }
}

}  // namespace
