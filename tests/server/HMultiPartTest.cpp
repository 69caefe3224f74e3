// Multipart upload: text fields, uploaded files in temporary files, cut-off
// bodies and the buffered temporary file.

#include "server/HMultiPart.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/TestSupport.h"
#include "core/HException.h"
#include "server/HCGIArgs.h"

namespace {

// The boundary XyZ with the two hyphens that precede it in the body. Parse takes this full form,
// while the Content-Type header in the last test names the boundary without them.
const std::string kDelimiter = "--XyZ";

// The empty line ends the part's headers. The line break after the value belongs to the delimiter
// that follows, so it must not turn up in the value that is read.
std::string TextPart(const std::string& name, const std::string& value)
{
    return kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The file name goes between the quotes as it is. A test that wants a quote inside the name has to
// pass it with its backslash.
std::string FilePart(const std::string& name, const std::string& fileName, const std::string& content,
                     const std::string& type = "text/plain")
{
    return kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName +
           "\"\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n";
}

// The two hyphens after the delimiter mark the end of the whole body. Tests of a body that was cut
// off leave this out.
std::string Closing() { return kDelimiter + "--\r\n"; }

class HMultiPartTest : public lrtest::ScratchDirTest {
protected:
    // Only the name of the temporary directory is set here. The directory itself does not exist
    // until an upload or a test creates it.
    HMultiPartTest() : ScratchDirTest("lr-multipart"), tmp_(dir_ + "/lr/tmp") {}
    void TearDown() override
    {
        if (input_ != nullptr)
            fclose(input_);
    }

    // Parses body (as standard input would give it) into parts_ and args_.
    void Parse(const std::string& body, int32_t length = -1, const std::string& delimiter = kDelimiter)
    {
        if (input_ != nullptr)
            fclose(input_);
        // The body goes through a real stream because the reader takes a FILE pointer. The file
        // made by tmpfile disappears when it is closed.
        input_ = tmpfile();
        fwrite(body.data(), 1, body.size(), input_);
        // Goes back to the start, as the stream stands at its end after the write. The C library
        // also requires a repositioning between writing and reading the same stream.
        rewind(input_);
        parts_.SetTempDirectory(tmp_.c_str());
        // A negative length stands for the whole body. A smaller one makes the reader stop early,
        // as if the sender had broken off.
        parts_.Parse(length < 0 ? static_cast<int32_t>(body.size()) : length, HString(delimiter.c_str()), input_,
                     args_);
    }

    // Counts files only and not the folders around them. A directory that was never created counts
    // as 0; without that check the iterator would throw.
    size_t FilesInTmp() const
    {
        if (!std::filesystem::exists(tmp_))
            return 0;
        // Uploads sit in the request's own folder below the directory.
        size_t n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_))
            if (!entry.is_directory())
                n++;
        return n;
    }

    std::string tmp_;
    std::FILE* input_ = nullptr;
    HMultiPart parts_;
    HCGIArgs args_;
};

TEST_F(HMultiPartTest, TextAndFileFields)
{
    // Content with CR LF inside, a NUL byte and a last line without break.
    std::string content("line 1\r\nline 2\n\0bin", 19);
    // The text before the first delimiter is skipped. The content is built with an explicit length
    // of 19, because its NUL byte would otherwise end the string after 15.
    Parse("preamble\r\n" + TextPart("a", "x") + FilePart("f", "C:\\dir\\my file.txt", content) +
          TextPart("n", "12") + TextPart("e", "") + Closing());

    EXPECT_STREQ(args_.GetValue("a").GetText().GetText(), "x");
    EXPECT_STREQ(args_.GetValue("f").GetText().GetText(), "my_file.txt");
    // A text value made of digits becomes an integer, while an empty value stays a string and does
    // not turn into 0.
    EXPECT_EQ(args_.GetValue("n").GetType(), HValue::kInt);
    EXPECT_EQ(args_.GetValue("n").GetInt(), 12);
    EXPECT_EQ(args_.GetValue("e").GetType(), HValue::kString);
    EXPECT_STREQ(args_.GetValue("e").GetText().GetText(), "");

    ASSERT_EQ(parts_.GetCount(), 1u);
    // The field was sent as f, so this also shows that names are found without regard to letter
    // case.
    HFileItem* item = parts_.Find("F");
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->value.GetText().GetText(), "my_file.txt");
    EXPECT_STREQ(item->GetMainType().GetText(), "text");
    EXPECT_STREQ(item->GetSubType().GetText(), "plain");
    EXPECT_EQ(item->GetSize(), static_cast<int32_t>(content.size()));
    EXPECT_EQ(Get(item->GetTempPath().GetText()), content);
    EXPECT_FALSE(parts_.IsCutOff());

    // The item owns its file until it is moved away.
    std::string target = dir_ + "/kept.txt";
    EXPECT_TRUE(item->MoveTo(target.c_str()));
    EXPECT_TRUE(item->GetTempPath().IsEmpty());
    // The first move empties the temporary path, so a second one has nothing to move and reports
    // false. For the same reason RemoveAll below leaves the kept file alone.
    EXPECT_FALSE(item->MoveTo(target.c_str()));
    parts_.RemoveAll();
    EXPECT_EQ(Get(target), content);
}

TEST_F(HMultiPartTest, DeletingItemsDeletesTheirFiles)
{
    Parse(FilePart("f", "a.bin", "data") + FilePart("f", "b.bin", "") + Closing());
    ASSERT_EQ(parts_.GetCount(), 2u);
    // Two fields of one name: Find gives the first.
    EXPECT_STREQ(parts_.Find("f")->value.GetText().GetText(), "a.bin");
    EXPECT_EQ(FilesInTmp(), 2u);
    HPosition pos = parts_.GetHeadPosition();
    // GetNext returns the current item and moves the position on, so this call steps over a.bin.
    // The next one reaches b.bin, which has a file of its own although it is empty.
    parts_.GetNext(pos);
    EXPECT_EQ(parts_.GetNext(pos)->GetSize(), 0);

    // Removes only the first item of that name together with its file: of the two uploads in field
    // f one is left.
    EXPECT_TRUE(parts_.RemoveNamed("F"));
    EXPECT_EQ(FilesInTmp(), 1u);
    parts_.RemoveAll();
    EXPECT_EQ(FilesInTmp(), 0u);
    EXPECT_FALSE(parts_.RemoveNamed("f"));
}

TEST_F(HMultiPartTest, UploadsLiveInTheRequestFolderThatEndsWithTheRequest)
{
    // A folder left by a process that is gone, and one of a running process.
    const std::string dead = tmp_ + "/upload-2147483646";
    // The number in a folder's name is a process id. Process 1 is running for as long as the
    // system is, so this folder must survive the clean-up that removes the other one during Parse.
    const std::string alive = tmp_ + "/upload-1";
    std::filesystem::create_directories(dead);
    std::filesystem::create_directories(alive);
    lrtest::WriteFile(dead + "/left", "x");
    Parse(FilePart("f", "a.bin", "data") + Closing());
    const std::string folder = parts_.GetRequestFolder().GetText();
    EXPECT_EQ(folder, tmp_ + "/upload-" + std::to_string(getpid()));
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // that the path begins with the request's folder.
    EXPECT_EQ(std::string(parts_.Find("f")->GetTempPath().GetText()).rfind(folder + "/", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(alive));

    parts_.EndRequest();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(parts_.GetCount(), 0u);
    EXPECT_EQ(FilesInTmp(), 0u);
}

TEST_F(HMultiPartTest, TooManyFilesOrArgumentsAreRefused)
{
    // With the limits 3 and 2, three uploaded files are refused, and so are four text fields.
    cgiargs::SetRequestLimits(3, 2);
    for (const std::string& body : {FilePart("f", "a", "1") + FilePart("f", "b", "2") + FilePart("f", "c", "3"),
                                    TextPart("a", "1") + TextPart("b", "2") + TextPart("c", "3") +
                                        TextPart("d", "4")}) {
        // Each body gets its own reader and arguments, so what the first one took in before it was
        // refused does not count against the second.
        HMultiPart parts;
        HCGIArgs args;
        parts.SetTempDirectory(tmp_.c_str());
        std::FILE* in = tmpfile();
        const std::string whole = body + Closing();
        fwrite(whole.data(), 1, whole.size(), in);
        rewind(in);
        try {
            parts.Parse(static_cast<int32_t>(whole.size()), HString(kDelimiter.c_str()), in, args);
            ADD_FAILURE() << "not refused";
        } catch (const HToolsException& e) {
            EXPECT_EQ(e.GetCode(), ToolsError::OutOfMemory);
        }
        fclose(in);
        // A refusal can come after some files were already stored. Ending the request removes
        // them, which the count of 0 after the loop confirms.
        parts.EndRequest();
    }
    // The limits outlive this test, so they are set back for other tests, which send as many as
    // four fields in one body.
    cgiargs::SetRequestLimits(0, 0);
    EXPECT_EQ(FilesInTmp(), 0u);
}

TEST_F(HMultiPartTest, BodyCutOffInsideParts)
{
    // Inside a file part: no file is left, the flag is set, and an earlier
    // complete upload of the same field stays.
    std::string body = FilePart("f", "one.txt", "first") + FilePart("f", "two.txt", "second part");
    // Six bytes less drops the closing line break and the word part, so the second file ends after
    // "second " with no delimiter behind it. The first file is complete, because the second part's
    // delimiter follows it.
    Parse(body, static_cast<int32_t>(body.size()) - 6);
    EXPECT_TRUE(parts_.IsCutOff());
    ASSERT_EQ(parts_.GetCount(), 1u);
    EXPECT_STREQ(parts_.Find("f")->value.GetText().GetText(), "one.txt");
    EXPECT_EQ(Get(parts_.Find("f")->GetTempPath().GetText()), "first");
    EXPECT_EQ(FilesInTmp(), 1u);

    // Inside a text part: the field is not added.
    HMultiPart text;
    HCGIArgs args;
    std::string body2 = TextPart("a", "1") + TextPart("b", "2");
    std::FILE* in = tmpfile();
    fwrite(body2.data(), 1, body2.size(), in);
    rewind(in);
    // Three bytes less takes away the value 2 and its line break, while the headers of field b are
    // still whole. The field is dropped and not added as empty, and IsCutOff stays false, as no
    // file was lost.
    text.Parse(static_cast<int32_t>(body2.size()) - 3, HString(kDelimiter.c_str()), in, args);
    fclose(in);
    EXPECT_EQ(args.GetValue("a").GetInt(), 1);
    EXPECT_EQ(args.Find("b", nullptr), nullptr);
    EXPECT_FALSE(text.IsCutOff());
}

TEST_F(HMultiPartTest, LongLinesCaseAndEmptyFileName)
{
    // The header and the content line are far longer than usual, so a reader that takes a line in
    // pieces must neither mistake a later piece for a new line nor lose bytes between pieces.
    std::string longHeader = "X-Long: " + std::string(5000, 'h');
    std::string longLine(10000, 'z');
    std::string body = kDelimiter + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"l.txt\"\r\n" +
                       longHeader + "\r\n\r\n" + longLine + "\r\nend\r\n" +
                       // The boundary in another letter case still delimits.
                       "--xYz\r\n" + "Content-Disposition: form-data; name=\"t\"; filename=\"\"\r\n\r\nplain\r\n" +
                       "--XYZ--";
    Parse(body);
    HFileItem* item = parts_.Find("f");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Get(item->GetTempPath().GetText()), longLine + "\r\nend");
    // An empty file name makes a text field.
    EXPECT_STREQ(args_.GetValue("t").GetText().GetText(), "plain");
    EXPECT_EQ(parts_.GetCount(), 1u);
}

TEST_F(HMultiPartTest, FileNameCleaningAndParameters)
{
    // The name reaches the parser as dir/sub\\my \"quoted\" name.txt. Everything up to the last
    // separator of either kind is dropped, the escaped quotes lose their backslash and blanks
    // become underscores. The blanks around the content type are trimmed.
    Parse(FilePart("f", "dir/sub\\\\my \\\"quoted\\\" name.txt", "x", "  image/png  ") + Closing());
    HFileItem* item = parts_.Find("f");
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->value.GetText().GetText(), "my_\"quoted\"_name.txt");
    EXPECT_STREQ(item->GetContentType().GetText(), "image/png");

    struct Case {
        const char* line;
        const char* name;
        bool found;
        const char* value;
    };
    // Only a value with both quotes counts as found, and an empty one between quotes does. The
    // function leaves the backslash before an inner quote in place, though the file name stored
    // above has lost it.
    const Case cases[] = {
        {"form-data; name=\"a b\"", "name", true, "a b"},
        {"form-data; name=\"a\\\"b\"", "name", true, "a\\\"b"},
        {"form-data; name=\"\"", "name", true, ""},
        {"form-data; name=\"open", "name", false, ""},
        {"form-data; name=plain", "name", false, ""},
        {"form-data; filename=\"f\"", "filename", true, "f"},
    };
    for (const Case& c : cases) {
        // Starts with an old text to show that a parameter that is not found empties the output
        // and does not leave the previous value in it.
        HString out("stale");
        EXPECT_EQ(HMultiPart::ExtractQuotedParameter(c.line, c.name, out), c.found) << c.line;
        EXPECT_STREQ(out.GetText(), c.value) << c.line;
    }
}

TEST_F(HMultiPartTest, FilePartErrors)
{
    HFileItem item;
    int32_t remaining = 10;
    EXPECT_THROW(item.ReadFilePart(HString(""), remaining, stdin, tmp_.c_str()), HInvalidArgumentException);

    // The temporary directory cannot be made: the open's failure is thrown.
    Put(dir_ + "/file", "x");
    // Begins with the empty line that ends a part's headers, as ReadFilePart is called directly
    // here and nothing has read up to the content.
    std::string body = "\r\ncontent\r\n--XyZ--\r\n";
    std::FILE* in = tmpfile();
    fwrite(body.data(), 1, body.size(), in);
    rewind(in);
    remaining = static_cast<int32_t>(body.size());
    EXPECT_THROW(item.ReadFilePart(HString(kDelimiter.c_str()), remaining, in, (dir_ + "/file/tmp").c_str()),
                 HFileException);
    fclose(in);
}

TEST_F(HMultiPartTest, UploadTempFileBuffersAndDeletesUnfinished)
{
    std::filesystem::create_directories(tmp_);
    // The sizes are chosen around the buffer. The second write is 10 bytes larger than the whole
    // buffer, and the last two together make 100 + size - 50, which runs 50 bytes past its end.
    // The order of the pieces in the file must still be that of the writes.
    std::string small(100, 'a'), big(HUploadTempFile::kBufferSize + 10, 'b'),
        crossing(HUploadTempFile::kBufferSize - 50, 'c');
    std::string path;
    {
        HUploadTempFile file;
        ASSERT_TRUE(file.Open(tmp_.c_str(), kFileReadWrite | kFileCreate | kFileExclusive | kFileBinary));
        file.Write(small.data(), static_cast<int32_t>(small.size()));
        file.Write(big.data(), static_cast<int32_t>(big.size()));
        file.Write(small.data(), static_cast<int32_t>(small.size()));
        file.Write(crossing.data(), static_cast<int32_t>(crossing.size()));
        // The path is copied out, because the object is gone when the content is read. A file that
        // was closed stays on disk, while the one below, which is never closed, is deleted with
        // its object.
        path = file.GetFilePath().GetText();
        file.Close();
    }
    EXPECT_EQ(Get(path), small + big + small + crossing);

    {
        HUploadTempFile open;
        ASSERT_TRUE(open.Open(tmp_.c_str(), kFileReadWrite | kFileCreate | kFileExclusive | kFileBinary));
        open.Write("x", 1);
        path = open.GetFilePath().GetText();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The request reader hands a multipart body to the global reader.
TEST_F(HMultiPartTest, ReadRequestHandsMultipartBodyOver)
{
    // The three bytes are one character in UTF-8 and have to come through unchanged.
    std::string body = TextPart("a", "\xE6\x97\xA5") + FilePart("up", "r.txt", "abc") + Closing();
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "multipart/form-data; boundary=XyZ", 1);
    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    // Without a query string the arguments can come only from the body.
    unsetenv("QUERY_STRING");
    std::FILE* in = tmpfile();
    fwrite(body.data(), 1, body.size(), in);
    rewind(in);
    GetMultiPart().SetTempDirectory(tmp_.c_str());
    HCGIArgs args;
    HRequestState state;
    cgiargs::ReadRequest(args, state, 0, nullptr, false, "", in);
    fclose(in);
    unsetenv("REQUEST_METHOD");
    unsetenv("CONTENT_TYPE");
    unsetenv("CONTENT_LENGTH");

    EXPECT_EQ(state.multipart, 1);
    EXPECT_STREQ(args.GetValue("a").GetText().GetText(), "\xE6\x97\xA5");
    EXPECT_STREQ(args.GetValue("up").GetText().GetText(), "r.txt");
    HFileItem* item = GetMultiPart().Find("up");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Get(item->GetTempPath().GetText()), "abc");
    // The global reader lives on after this test, so its items and their files are removed by hand
    // before the count.
    GetMultiPart().RemoveAll();
    EXPECT_EQ(FilesInTmp(), 0u);
}

}  // namespace
