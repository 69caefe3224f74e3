// The built program run as a web server runs it, answering a request for a
// page template of a scratch installation: the exact response bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;
using lrtest::BuiltProgram;
using lrtest::RunProgram;

const char kHeaders[] =
    "X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, post-check=0, pre-check=0\r\n"
    "Pragma: no-cache\r\nExpires: -1\r\n"
    "X-Content-Type-Options: nosniff\r\nX-Frame-Options: SAMEORIGIN\r\n"
    "X-UA-Compatible: IE=Edge\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n";

// An installation: bin/lr (a link to the built program) and bin/lr.ini
// naming the user data directory "data", whose "lr/page" holds the pages.
class CgiPageTest : public lrtest::ScratchDirTest {
protected:
    CgiPageTest() : ScratchDirTest("lr-cgipage") {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/bin/data/lr/page");
        lrtest::MakeSystemDatabase(dir_ + "/bin/data");
        std::filesystem::create_symlink(BuiltProgram(), dir_ + "/bin/lr");
        Put(dir_ + "/bin/lr.ini", "[Server]\r\nUserDir=data\r\nNoCache=1\r\n");
        Put(dir_ + "/bin/data/lr/page/greet.html",
            "<html><body>\n"
            "<p>Hello, $text!</p>\n"
            "'if $count > 1\n"
            "<ul>\n"
            "'for $i = 1 to $count\n"
            "<li>$i</li>\n"
            "'next\n"
            "</ul>\n"
            "'else\n"
            "<p>once</p>\n"
            "'endif\n"
            "</body></html>\n");
    }
    Result Get(const std::string& query)
    {
        return RunProgram(dir_ + "/bin/lr", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
    }
};

TEST_F(CgiPageTest, RequestRunsItsPageTemplate)
{
    // "text" is the one query-string argument that arrives decoded: markup
    // in it reaches the page only as escaped text.
    const Result result = Get("page=greet&text=%3Cscript%3E%22Tom%22+%26+Co&count=2");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, std::string(kHeaders) +
                              "<html><body>\r\n"
                              "<p>Hello, &lt;script&gt;&quot;Tom&quot; &amp; Co!</p>\r\n"
                              "<ul>\r\n<li>1</li>\r\n<li>2</li>\r\n</ul>\r\n"
                              "</body></html>\r\n");

    const Result once = Get("page=greet&text=Ann&count=1");
    EXPECT_EQ(once.out,
              std::string(kHeaders) + "<html><body>\r\n<p>Hello, Ann!</p>\r\n<p>once</p>\r\n</body></html>\r\n");
}

TEST_F(CgiPageTest, SystemObjectActsThroughTheServer)
{
    // A page that writes its own header block ("ct" asks the run not to),
    // reading the version and program directory of the run.
    Put(dir_ + "/bin/data/lr/page/plain.html",
        "'$System.ContentType text/plain\nv=$System.Version dir=$Env.Dir\n");
    const Result plain = Get("page=plain&ct=json");
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out,
              "X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\n"
              "Cache-Control: no-store, no-cache, must-revalidate, post-check=0, pre-check=0\r\n"
              "Pragma: no-cache\r\nExpires: -1\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: SAMEORIGIN\r\nX-UA-Compatible: IE=Edge\r\nContent-Type:text/plain\r\n\r\n"
              "v=5.4 dir=" + dir_ + "/bin/\r\n");

    // A posted form whose page only names where to go next ends in that
    // redirect.
    Put(dir_ + "/bin/data/lr/page/post.html", "'$System.Redirect lr.cgi?page=next\n");
    const Result post = RunProgram(dir_ + "/bin/lr", {{"REQUEST_METHOD", "POST"},
                                                      {"QUERY_STRING", "page=post"},
                                                      {"CONTENT_LENGTH", "0"},
                                                      {"SERVER_NAME", "example.org"},
                                                      {"SCRIPT_NAME", "/cgi-bin/lr.cgi"}});
    EXPECT_EQ(post.exitCode, 0);
    EXPECT_EQ(post.out, "X-KorvelLogin: 1\r\nX-Korvel-Forward: 1\r\nX-Frame-Options: SAMEORIGIN\r\n"
                        "Location: http://example.org/cgi-bin/lr.cgi?page=next\r\n\r\n");
}

TEST_F(CgiPageTest, LaterRequestsRunTheCompiledPage)
{
    // Compiled pages live under the program directory's "lr/page/binary";
    // here the program directory is the user data directory.
    const std::string home = dir_ + "/bin/data";
    std::filesystem::create_symlink(BuiltProgram(), home + "/lr.cgi");
    Put(home + "/lr.ini", "[Server]\r\nNoCache=1\r\n");
    const std::string source = home + "/lr/page/greet.html";
    auto get = [&](const char* query) {
        return RunProgram(home + "/lr.cgi", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
    };
    const Result first = get("page=greet&text=Ann&count=1");
    EXPECT_NE(first.out.find("<p>Hello, Ann!</p>"), std::string::npos) << first.out;
    ASSERT_TRUE(std::filesystem::exists(home + "/lr/page/binary/greet.cbs"));

    // A source with the same time stamp is taken to be unchanged: the
    // compiled form runs, not the new text.
    const auto stamp = std::filesystem::last_write_time(source);
    Put(source, "changed\n");
    std::filesystem::last_write_time(source, stamp);
    const Result second = get("page=greet&text=Bob&count=1");
    EXPECT_EQ(second.out,
              std::string(kHeaders) + "<html><body>\r\n<p>Hello, Bob!</p>\r\n<p>once</p>\r\n</body></html>\r\n");

    // A newer source replaces the compiled form.
    std::filesystem::last_write_time(source, stamp + std::chrono::seconds(10));
    const Result third = get("page=greet");
    EXPECT_EQ(third.out, std::string(kHeaders) + "changed\r\n");
}

TEST_F(CgiPageTest, PageNameNeverLeavesTheTemplateFolder)
{
    // A template outside the page folder that a path in the page name would
    // reach: the request gets the not-found page instead.
    Put(dir_ + "/bin/data/lr/secret.html", "SECRET\n");
    for (const char* page : {"..%2Fsecret", "..%5Csecret", "%2Ftmp%2Fsecret", "greet.html"}) {
        const Result result = Get(std::string("page=") + page);
        EXPECT_EQ(result.exitCode, 0) << page;
        EXPECT_EQ(result.out.find("SECRET"), std::string::npos) << page;
        EXPECT_NE(result.out.find("X-Korvel-Error: 302\r\nStatus: 404 Not Found"), std::string::npos) << page;
    }
}

TEST_F(CgiPageTest, IncludeManyTakesTheMatchingTemplatesOfBothFolders)
{
    Put(dir_ + "/bin/lr.ini", "[Server]\r\nUserDir=data\r\nNoCache=1\r\nSharedFileDir=" + dir_ + "/shared\r\n");
    std::filesystem::create_directories(dir_ + "/shared/lr/page");
    Put(dir_ + "/bin/data/lr/page/w1.html", "one\n");
    Put(dir_ + "/bin/data/lr/page/w2.txt", "not a template\n");
    Put(dir_ + "/shared/lr/page/w3.html", "three\n");
    // The same name in both folders is included once, from the user data
    // directory, as a single include of that name would be.
    Put(dir_ + "/shared/lr/page/w1.html", "shadowed\n");
    Put(dir_ + "/bin/data/lr/page/many.html",
        "<html><body>\n<!--#include files=\"W*\"-->\n<!--#include files=\"../page/w*\"-->\n</body></html>\n");
    const Result result = Get("page=many");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::string(kHeaders) + "<html><body>\r\none\r\nthree\r\n</body></html>\r\n");
}

}  // namespace
