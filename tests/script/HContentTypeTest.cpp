// Media types by file-name extension, and quoting a text for a reply.

#include <gtest/gtest.h>

#include <string>

#include "script/HContentType.h"
#include "script/QuoteText.h"

namespace {

// Checks how a file name becomes a media type and how a text is quoted for a reply.
// SetFromFileName is driven from a table of names and must leave type, subtype, extension and the
// set flag agreeing with one another. LookupMediaType is then called directly with bare
// extensions. QuoteText runs over short texts with different line ends. Outputs often start with
// old contents, so a result that was merely left untouched shows up as a failure.
struct NameCase {
    const char* name;
    const char* type;
    const char* subtype;
    const char* extension;
};

TEST(HContentTypeTest, SetFromFileName)
{
    // An extension found in the table is kept as spelled, while an unknown one is reported as
    // empty: "data.unknownext" gives application/octet-stream and "".
    const NameCase cases[] = {
        {"Report.PDF", "application", "pdf", "PDF"},          // case kept, matched ignoring it
        {"song.mpeg", "audio", "mpeg", "mpeg"},              // audio rows come before video
        {"clip.mpg", "video", "mpeg", "mpg"},
        {"archive.tar.gz", "application", "x-gzip", "gz"},  // only the last extension counts
        {"photo.JPE", "image", "jpeg", "JPE"},
        {"page.htm", "text", "html", "htm"},
        {"mail.eml", "message", "rfc822", "eml"},
        {"world.vrml", "model", "vrml", "vrml"},
        {"book.xlsx", "application", "vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"macro.pptm", "application", "vnd.ms-powerpoint.presentation.macroEnabled.12", "pptm"},
        {"theme.thmx", "application", "vnd.ms-officetheme", "thmx"},
        {"binder.xbd", "application", "vnd.fujixerox.docuworks.binder", "xbd"},
        {"README", "application", "octet-stream", ""},       // no full stop
        {"trailing.", "application", "octet-stream", ""},    // nothing after the full stop
        {"data.unknownext", "application", "octet-stream", ""},
        {".profile", "application", "octet-stream", ""},
    };
    for (const NameCase& c : cases) {
        HContentType content;
        content.SetFromFileName(c.name);
        EXPECT_STREQ(c.type, content.type.GetText()) << c.name;
        EXPECT_STREQ(c.subtype, content.subtype.GetText()) << c.name;
        EXPECT_STREQ(c.extension, content.extension.GetText()) << c.name;
        // The flag is 1 for the octet-stream fallback too; only an empty or null name leaves it 0.
        EXPECT_EQ(1, content.set) << c.name;
    }
}

TEST(HContentTypeTest, EmptyNameClearsAnEarlierType)
{
    HContentType content;
    content.SetFromFileName("a.png");
    ASSERT_EQ(1, content.set);
    // The cast gives both list elements the type const char*; a bare nullptr would keep the list
    // type from being deduced.
    for (const char* name : {"", static_cast<const char*>(nullptr)}) {
        // Filled again on each pass, since the pass before has already cleared the object.
        content.SetFromFileName("a.png");
        content.SetFromFileName(name);
        EXPECT_TRUE(content.type.IsEmpty());
        EXPECT_TRUE(content.subtype.IsEmpty());
        EXPECT_TRUE(content.extension.IsEmpty());
        EXPECT_EQ(0, content.set);
    }
    // The name may be the object's own text.
    content.SetFromFileName("x.Gif");
    // The extension is now "Gif", which has no full stop, so the fallback applies. Clearing the
    // members before reading the name would make it look empty and leave type empty.
    content.SetFromFileName(content.extension);
    EXPECT_STREQ("application", content.type.GetText());
    EXPECT_STREQ("octet-stream", content.subtype.GetText());
    content.SetFromFileName("a.png");
    content.Clear();
    EXPECT_TRUE(content.type.IsEmpty());
    EXPECT_EQ(0, content.set);
}

TEST(HContentTypeTest, LookupMediaType)
{
    HString type("old");
    HString subtype("old");
    EXPECT_TRUE(LookupMediaType("Z", type, subtype));
    EXPECT_STREQ("application", type.GetText());
    EXPECT_STREQ("x-compress", subtype.GetText());
    EXPECT_TRUE(LookupMediaType("MOVIE", type, subtype));
    EXPECT_STREQ("video", type.GetText());
    EXPECT_STREQ("x-sgi-movie", subtype.GetText());
    // "pd" and "pdfx" lie on either side of "pdf", so only a whole extension matches. "tar.gz"
    // shows that the lookup does not split names itself; that is done by SetFromFileName.
    for (const char* missing : {"", "pd", "pdfx", "tar.gz"}) {
        type = "old";
        subtype = "old";
        EXPECT_FALSE(LookupMediaType(missing, type, subtype)) << missing;
        EXPECT_TRUE(type.IsEmpty());
        EXPECT_TRUE(subtype.IsEmpty());
    }
    EXPECT_FALSE(LookupMediaType(nullptr, type, subtype));
}

TEST(QuoteTextTest, EveryLinePrefixed)
{
    // A prefix goes before each line that exists, even an empty one, but not after a final line
    // break: "a\n" gets one prefix, "a\n\nb\n" three.
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"a\nb", "> a\n> b"},
        {"a\n", "> a\n"},
        {"a\n\nb\n", "> a\n> \n> b\n"},
        {"\n", "> \n"},
        {"a\r\nb", "> a\r\n> b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        HString out("stale");
        QuoteText(c.text, out);
        EXPECT_STREQ(c.quoted, out.GetText()) << c.text;
    }
    HString out("stale");
    QuoteText(nullptr, out);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(QuoteTextTest, TextMayBeTheOutputItself)
{
    HString text("one\ntwo");
    // The input points into the string being written, so the result must be complete before the
    // old text is replaced.
    QuoteText(text.GetText(), text);
    EXPECT_STREQ("> one\n> two", text.GetText());
}

}  // namespace
