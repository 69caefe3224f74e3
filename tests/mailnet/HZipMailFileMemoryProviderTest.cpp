/*
 * Checks that the provider returns the decoded bytes of one mail part, chosen by a mail object in
 * "MailFile" and a part path in "MultipartPath". The fixture writes a mail to a scratch file and
 * points an HFileMail at it; both properties are added before GetData, and ReleaseData follows a
 * successful read. Input that leads to no decodable part must end in an HServerException with the
 * ObjectNotFound code.
 */
#include "mailnet/HZipMailFileMemoryProvider.h"

#include <gtest/gtest.h>

#include <string>

#include "core/HException.h"
#include "mailnet/HFileMail.h"
#include "tests/TestSupport.h"

namespace {

// Two top-level parts: a text part and a base64 PDF; then a part without
// a body.
const char kMail[] =
    "Subject: files\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "hello\r\n"
    "--b\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "--b--\r\n";

class HZipMailFileMemoryProviderTest : public lrtest::ScratchDirTest {
protected:
    HZipMailFileMemoryProviderTest() : ScratchDirTest("lr-zipmail") {}

    void SetUp() override
    {
        // The base class goes first because dir_ is used right after it.
        ScratchDirTest::SetUp();
        Put(dir_ + "/mail.eml", kMail);
        mail_.SetPropertyCString("File", (dir_ + "/mail.eml").c_str());
    }

    static HValue Object(HObject* object)
    {
        HValue value;
        value.SetObject(object);
        return value;
    }

    static std::string Data(HZipMailFileMemoryProvider& provider)
    {
        const void* data = nullptr;
        int length = 0;
        provider.GetData(&data, &length);
        // Copied by length, since part data may hold zero bytes, and before ReleaseData, after
        // which the pointer must not be used.
        std::string bytes(static_cast<const char*>(data), length);
        provider.ReleaseData();
        return bytes;
    }

    HFileMail mail_;
};

TEST_F(HZipMailFileMemoryProviderTest, DecodesThePartAtThePath)
{
    HZipMailFileMemoryProvider provider;
    provider.AddProperty("MailFile", Object(&mail_));
    // Top-level parts count from 0, so "1" is the PDF after the text part, and its base64 body
    // decodes to "%PDF-1.4" and a line end.
    provider.AddProperty("MultipartPath", HValue("1"));
    EXPECT_EQ(Data(provider), "%PDF-1.4\n");

    // A path that arrived typed as an integer names the same part.
    HZipMailFileMemoryProvider typed;
    HValue one;
    one.SetInt(1);
    typed.AddProperty("MailFile", Object(&mail_));
    typed.AddProperty("MultipartPath", one);
    EXPECT_EQ(Data(typed), "%PDF-1.4\n");
}

TEST_F(HZipMailFileMemoryProviderTest, MissingOrUndecodablePartsThrow501)
{
    // Declared before the table so that it outlives the value that refers to it.
    HObject notAMail;
    const struct {
        const char* label;
        HValue mailFile;
        const char* path;
    } cases[] = {
        {"no mail", HValue(), "1"},
        {"mail given as text", HValue("mail.eml"), "1"},
        {"object that is not a mail", Object(&notAMail), "1"},
        {"the mail itself", Object(&mail_), ""},
        {"no such part", Object(&mail_), "7"},
        {"part without a body", Object(&mail_), "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HZipMailFileMemoryProvider provider;
        // An empty value stands for a provider that never gets the property.
        if (!c.mailFile.IsEmpty())
            provider.AddProperty("MailFile", c.mailFile);
        provider.AddProperty("MultipartPath", HValue(c.path));
        const void* data = nullptr;
        int length = 0;
        // Stays 0 if GetData does not throw, so a call that wrongly succeeds fails the comparison
        // below.
        int code = 0;
        try {
            provider.GetData(&data, &length);
        } catch (const HServerException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, ServerError::ObjectNotFound);
    }
}

}  // namespace
