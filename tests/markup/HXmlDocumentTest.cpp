/*
 * Loads small XML texts and files into HXmlDocument and checks what XPath queries on them return,
 * for good, broken, empty and missing input. Texts are read through a helper that turns a refused
 * GetText into a marker string, so that a refusal and an empty result stay apart. A document can
 * be read into again, and after Close or a failed read its queries find nothing. Tests that need
 * real files use a fixture that owns a temporary directory.
 */
#include "markup/HXmlDocument.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/HException.h"

namespace {

// The result is built with the stored length, so an embedded NUL would not cut it short.
// "unchanged" would show up if GetText reported success without writing its output.
std::string Text(HXmlDocument& doc, const char* expression)
{
    HString text("unchanged");
    if (!doc.GetText(expression, text)) return "<none>";
    return std::string(text.GetText(), text.GetLength());
}

// TearDown deletes the files before the directory, because only an empty directory can be removed.
// A file made without Write would therefore leave the directory behind.
class HXmlDocumentFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/lr-h14-xmldoc-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override
    {
        for (const std::string& file : m_files)
            std::remove(file.c_str());
        std::remove(m_dir.c_str());
    }
    // The file is closed before the path is returned, so its bytes are flushed by the time a
    // document opens it. The path goes into m_files, which is how TearDown finds it.
    std::string Write(const char* name, const std::string& content)
    {
        std::string path = m_dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        m_files.push_back(path);
        return path;
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

TEST(HXmlDocumentTest, QueriesTextsAndCounts)
{
    HXmlDocument doc;
    ASSERT_TRUE(doc.ReadText("<?xml version=\"1.0\"?>\n"
                             "<clientConfig><emailProvider id=\"example.com\">"
                             "<incomingServer type=\"imap\"><hostname>imap.example.com</hostname><port>993x</port>"
                             "<empty/><nested><inner>v</inner></nested><mixed>a<b/>c</mixed></incomingServer>"
                             "<incomingServer type=\"pop3\"><hostname>pop.example.com</hostname>"
                             "<port>word</port></incomingServer>"
                             "</emailProvider></clientConfig>"));
    // CountNodes has no separate error result: no match, a numeric result and a syntax error all
    // give 0.
    EXPECT_EQ(2u, doc.CountNodes("//incomingServer"));
    EXPECT_EQ(0u, doc.CountNodes("//outgoingServer"));
    EXPECT_EQ(0u, doc.CountNodes("count(//incomingServer)"));  // a number, not a node set
    EXPECT_EQ(0u, doc.CountNodes("//[broken"));

    EXPECT_EQ("imap.example.com", Text(doc, "/clientConfig/emailProvider/incomingServer[1]/hostname/text()"));
    EXPECT_EQ("imap.example.com", Text(doc, "/clientConfig/emailProvider/incomingServer[1]/hostname"));
    EXPECT_EQ("example.com", Text(doc, "/clientConfig/emailProvider/@id"));
    EXPECT_EQ("<none>", Text(doc, "//hostname"));  // two nodes
    // GetText reads the first child of the one node found. The empty element has no child and is
    // refused, nested has an element there and gives an empty string, and mixed gives only a,
    // without the c behind its inner element.
    EXPECT_EQ("<none>", Text(doc, "//empty"));
    EXPECT_EQ("", Text(doc, "//nested"));  // first child is an element
    EXPECT_EQ("a", Text(doc, "//mixed"));
    EXPECT_EQ("<none>", Text(doc, "//[broken"));

    // Leading digits are enough, so 993x reads as 993, while word has none and fails. Setting port
    // back to -1 in between shows that a failing GetInt leaves its output alone.
    int port = -1;
    EXPECT_TRUE(doc.GetInt("//incomingServer[1]/port", port));
    EXPECT_EQ(993, port);
    port = -1;
    EXPECT_FALSE(doc.GetInt("//incomingServer[2]/port", port));
    EXPECT_EQ(-1, port);

    doc.Close();
    EXPECT_EQ(0u, doc.CountNodes("//incomingServer"));
    EXPECT_EQ("<none>", Text(doc, "//hostname"));
}

TEST(HXmlDocumentTest, RecoversFromLaterErrors)
{
    HXmlDocument doc;
    // c is still open when r closes, and d follows the root. ReadText returns true all the same,
    // so callers who need an intact document must also ask IsWellFormed.
    ASSERT_TRUE(doc.ReadText("<r><a>1</a><b>2</b><c></r><d>"));
    EXPECT_EQ("1", Text(doc, "/r/a"));
    EXPECT_EQ("2", Text(doc, "/r/b"));
    // What was kept is there, and the caller can still tell it was broken.
    EXPECT_FALSE(doc.IsWellFormed());
    // The text ends inside the second a, with neither a nor r closed; the characters read so far
    // still become its text.
    ASSERT_TRUE(doc.ReadText("<r><a>1</a><a>12"));
    EXPECT_EQ("12", Text(doc, "/r/a[2]"));
    EXPECT_FALSE(doc.IsWellFormed());

    // An error beyond the reader's first chunk: the root is kept as parsed.
    std::string big = "<r>";
    // The hundred p elements come to roughly 2000 bytes, which puts the unclosed c far behind the
    // start. XPath counts from 1, so p[100] is the one written for i = 99.
    for (int i = 0; i < 100; i++)
        big += "<p>" + std::to_string(i) + "xxxxxxxxxxx</p>";
    big += "<c></r>";
    ASSERT_TRUE(doc.ReadText(big.c_str()));
    EXPECT_EQ(100u, doc.CountNodes("/r/p"));
    EXPECT_EQ("99xxxxxxxxxxx", Text(doc, "/r/p[100]"));
    EXPECT_FALSE(doc.IsWellFormed());
}

TEST(HXmlDocumentTest, DropsCharactersXmlDoesNotAllow)
{
    HXmlDocument doc;
    // The literals are split because a hex escape takes all hex digits that follow it: \x01c would
    // be one escape. CR LF becomes LF, 0x01 and U+FFFE disappear, and a, LF, b, c, d remain.
    ASSERT_TRUE(doc.ReadText("<r>a\r\nb\x01" "c\xEF\xBF\xBE" "d</r>"));
    EXPECT_EQ("a\nbcd", Text(doc, "/r"));
    EXPECT_TRUE(doc.IsWellFormed()) << "the dropped characters are no error";

    // A lone continuation byte is malformed UTF-8 and not just a forbidden character, so the whole
    // read fails instead of dropping it. The document read before is gone as well.
    EXPECT_FALSE(doc.ReadText("<r>\x80</r>"));
    EXPECT_EQ(0u, doc.CountNodes("/r"));
    EXPECT_FALSE(doc.ReadText(""));
    EXPECT_FALSE(doc.ReadText(nullptr));
    EXPECT_FALSE(doc.ReadText("no element at all"));
    EXPECT_FALSE(doc.IsWellFormed());
    HString text("kept");
    EXPECT_FALSE(doc.GetText("/r", text));
    EXPECT_STREQ("kept", text.GetText());
    int value = 5;
    EXPECT_FALSE(doc.GetInt("/r", value));
    EXPECT_FALSE(doc.RegisterNamespace("p", "urn:x"));
}

TEST(HXmlDocumentTest, RootAfterPrologNodesIsComplete)
{
    HXmlDocument doc;
    // The doctype, the comment and the processing instruction are nodes too, so r is not the first
    // child of the document node.
    ASSERT_TRUE(doc.ReadText("<?xml version=\"1.0\"?><!DOCTYPE r><!-- note --><?pi data?><r><a>1</a><a>2</a></r>"));
    EXPECT_EQ(2u, doc.CountNodes("/r/a"));
    EXPECT_EQ("2", Text(doc, "/r/a[2]"));
    EXPECT_TRUE(doc.IsWellFormed());
    // The document node's first child is the DTD node: no text of it is read.
    EXPECT_EQ("", Text(doc, "/"));
}

TEST(HXmlDocumentTest, NamespacesAndNamespaceNodes)
{
    HXmlDocument doc;
    ASSERT_TRUE(doc.ReadText("<r xmlns=\"urn:one\" xmlns:x=\"urn:two\"><a>1</a><x:b>2</x:b></r>"));
    // An unprefixed name in XPath 1.0 means no namespace and misses elements in a default one.
    // Registered prefixes belong to the query: q finds x:b because both stand for urn:two.
    EXPECT_EQ(0u, doc.CountNodes("/r/a"));
    EXPECT_TRUE(doc.RegisterNamespace("p", "urn:one"));
    EXPECT_TRUE(doc.RegisterNamespace("q", "urn:two"));
    EXPECT_EQ("1", Text(doc, "/p:r/p:a"));
    EXPECT_EQ("2", Text(doc, "/p:r/q:b"));
    EXPECT_EQ("urn:two", Text(doc, "/p:r/namespace::x"));
}

TEST_F(HXmlDocumentFileTest, ExternalEntitiesAreNotLoaded)
{
    std::string secret = Write("secret.txt", "TOPSECRET");
    std::string xml = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>[&x;]</r>";
    HXmlDocument doc;
    ASSERT_TRUE(doc.ReadText(xml.c_str()));
    HString text;
    // The return value is left unchecked: GetText may succeed or fail here, as long as the content
    // of the file does not turn up.
    doc.GetText("/r", text);
    EXPECT_EQ(std::string::npos, std::string(text.GetText()).find("TOPSECRET"));
    EXPECT_EQ(1u, doc.CountNodes("/r"));
}

TEST_F(HXmlDocumentFileTest, ReadsFiles)
{
    std::string path = Write("config.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                           "<syncData><user ctime=\"20240105T10:30:00Z\">\xE5\xB1\xB1\xE7\x94\xB0</user>"
                                           "</syncData>\r\n");
    HXmlDocument doc;
    ASSERT_TRUE(doc.ReadFile(path.c_str()));
    EXPECT_EQ("\xE5\xB1\xB1\xE7\x94\xB0", Text(doc, "/syncData/user"));
    EXPECT_EQ("20240105T10:30:00Z", Text(doc, "/syncData/user/@ctime"));

    // With an exception object passed in, ReadFile stores the cause there and returns false
    // instead of throwing. The argument is optional, as the second call shows.
    HFileException error(0);
    EXPECT_FALSE(doc.ReadFile((m_dir + "/missing.xml").c_str(), &error));
    EXPECT_EQ(kFileErrorFileNotFound, error.GetCause());
    EXPECT_FALSE(doc.ReadFile((m_dir + "/missing.xml").c_str()));
    EXPECT_EQ(0u, doc.CountNodes("/syncData"));
}

TEST(HXmlDocumentTest, TwoDocumentsAtOnce)
{
    HXmlDocument first;
    HXmlDocument second;
    ASSERT_TRUE(first.ReadText("<a><v>1</v></a>"));
    ASSERT_TRUE(second.ReadText("<b><v>2</v></b>"));
    // Closing one document while another is loaded must not disturb the other, and the closed one
    // must be readable again.
    second.Close();
    EXPECT_EQ("1", Text(first, "/a/v"));
    ASSERT_TRUE(second.ReadText("<b><v>3</v></b>"));
    EXPECT_EQ("3", Text(second, "/b/v"));
    // Reading again replaces the document.
    ASSERT_TRUE(first.ReadText("<c/>"));
    EXPECT_EQ(0u, first.CountNodes("/a"));
    EXPECT_EQ(1u, first.CountNodes("/c"));
}

}  // namespace
