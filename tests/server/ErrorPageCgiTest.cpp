// The error page of the installation as the web server gets it from the
// program: the status line of the failure's kind, the sentence that says what
// happened and what to do, and the code beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/ErrorCodes.h"
#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;

class ErrorPageCgiTest : public lrtest::ScratchDirTest {
protected:
    ErrorPageCgiTest() : ScratchDirTest("lr-errorpage") {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        std::filesystem::create_directories(dir_ + "/lr/page");
        lrtest::MakeSystemDatabase(dir_, 50);
        lrtest::MakeUserDatabase(dir_);
        std::filesystem::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        // The shipped error page and what it includes.
        for (const char* page : {"LRError.html", "PartsImportErrors.html"})
            std::filesystem::copy_file(std::string(LR_SOURCE_DIR) + "/pages/" + page, dir_ + "/lr/page/" + page);
        Put(dir_ + "/lr/page/E.html", "");
        Put(dir_ + "/lr/page/PartsRow.html", "a part\n");
        Put(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=5ebe2294ecd0e0f08eab7690d2a6ee69\nend\n");
    }
    Result Request(const char* method, const std::string& query, const std::string& body = "",
                   const char* type = "application/x-www-form-urlencoded")
    {
        std::map<std::string, std::string> env = {{"REQUEST_METHOD", method},
                                                  {"QUERY_STRING", query},
                                                  {"SERVER_NAME", "127.0.0.1"},
                                                  {"SERVER_PORT", "18999"},
                                                  {"SCRIPT_NAME", "/lr/lr.exe"},
                                                  {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
        if (std::string(method) == "POST") {
            env["CONTENT_TYPE"] = type;
            env["CONTENT_LENGTH"] = std::to_string(body.size());
        }
        return lrtest::RunProgram(dir_ + "/lr.exe", {}, env, body);
    }
};

TEST_F(ErrorPageCgiTest, EachFailureAnswersItsStatusAndSentenceWithTheCode)
{
    const struct {
        const char* what;
        std::function<Result()> request;
        int code;
        const char* status;
        const char* sentence;
    } cases[] = {
        {"a refused administrator password", [&] { return Request("POST", "", "_System=Admin&Password=nope&page=E"); },
         RequestError::WrongPassword, "403 Forbidden", "パスワードが正しくありません。"},
        {"a part asked for as a page", [&] { return Request("GET", "page=PartsRow"); }, 302, "404 Not Found",
         "ページを表示できません。アドレスを確認してください。"},
        {"a malformed JSON body", [&] { return Request("POST", "page=E", "{\"a\":", "application/json"); }, RequestError::BadJsonBody,
         "400 Bad Request", "送信されたデータの形式が正しくありません。"},
    };
    for (const auto& c : cases) {
        const Result r = c.request();
        EXPECT_EQ(r.exitCode, 0) << c.what;
        const std::string headers = r.out.substr(0, r.out.find("\r\n\r\n"));
        // The code stays in its header, the status says what kind of failure it is.
        EXPECT_NE(headers.find("X-Korvel-Error: " + std::to_string(c.code) + "\r\n"), std::string::npos)
            << c.what << "\n" << headers;
        EXPECT_NE(headers.find(std::string("Status: ") + c.status + "\r\n"), std::string::npos)
            << c.what << "\n" << headers;
        EXPECT_NE(r.out.find(c.sentence), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("エラーコード: " + std::to_string(c.code)), std::string::npos) << c.what << "\n" << r.out;
    }
}

TEST_F(ErrorPageCgiTest, OldDataIsAServerFaultWithItsSentence)
{
    std::filesystem::remove(dir_ + "/lr/data/lr.odbx");
    lrtest::MakeSystemDatabase(dir_, 49);
    const Result r = Request("GET", "page=E");
    EXPECT_NE(r.out.find("X-Korvel-Error: 104\r\nStatus: 500 Internal Server Error\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("データの更新が必要です。システム管理者に連絡してください。"), std::string::npos) << r.out;
}

}  // namespace

// A page that fails while it is being written, in itself or in one of its
// includes, however deep: the answer is the error page alone, with the
// status of the error, and nothing of what the page had written.
TEST_F(ErrorPageCgiTest, AnErrorInsideAPageOrItsIncludesReplacesTheWholePage)
{
    Put(dir_ + "/lr/page/Half.html",
        "<!DOCTYPE html>\n<html><body><p>half-written page</p>\n<!--#include file=\"PartsOuter\"-->\n"
        "<p>never reached</p></body></html>\n");
    Put(dir_ + "/lr/page/PartsOuter.html", "<p>outer part</p>\n<!--#include file=\"PartsBroken\"-->\n");
    Put(dir_ + "/lr/page/HalfJson.html",
        "'$Command.String.Trim \"x\"\n{\"written\": 1,\n<!--#include file=\"PartsBroken\"-->\n}\n");
    const struct {
        const char* what;
        const char* broken;  // the innermost include
        const char* query;
        int code;
        const char* status;
        const char* shown;  // what the one page answered says
    } cases[] = {
        {"a syntax error two includes deep", "<p>broken part</p>\n'if $x\n'next\n", "page=Half", ServerError::TemplateSyntax,
         "500 Internal Server Error", "<h1>エラー</h1>"},
        {"a page writing its own headers", "<p>broken part</p>\n'if $x\n'next\n", "page=HalfJson&ct=1",
         ServerError::TemplateSyntax, nullptr, "<h1>エラー</h1>"},
        // The log-in page of the administrator answers instead (no template
        // of it here: its name stands alone).
        {"an administrator's part reached without the log-in", "<p>broken part</p>\n'$System.Access Admin\n",
         "page=Half", 0, nullptr, "LoginAdmin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(dir_ + "/lr/page/PartsBroken.html", c.broken);
        const Result r = Request("GET", c.query);
        EXPECT_EQ(r.exitCode, 0);
        const std::string headers = r.out.substr(0, r.out.find("\r\n\r\n"));
        const std::string code = c.code != 0 ? std::to_string(c.code) + "\r\n" : "";
        EXPECT_NE(headers.find("X-Korvel-Error: " + code), std::string::npos) << r.out;
        if (c.status != nullptr) {
            EXPECT_NE(headers.find(std::string("Status: ") + c.status + "\r\n"), std::string::npos) << r.out;
        }
        for (const char* written : {"half-written page", "outer part", "broken part", "written", "never reached"})
            EXPECT_EQ(r.out.find(written), std::string::npos) << written << "\n" << r.out;
        // One document: the error page's own head, once.
        EXPECT_EQ(r.out.find("<html"), r.out.rfind("<html")) << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("<hr>"), std::string::npos) << r.out;
    }
}
