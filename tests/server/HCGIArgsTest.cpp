// Request arguments: query strings, URL-encoded and JSON bodies, batch
// command lines, typing and charset conversion.

#include "server/HCGIArgs.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "core/HException.h"

namespace {

const char* const kCgiVariables[] = {"PATH_INFO", "QUERY_STRING", "REQUEST_METHOD", "CONTENT_TYPE",
                                     "CONTENT_LENGTH"};

// One argument as the tests expect it: name, value type and text form.
struct Arg {
    std::string name;
    int32_t type;
    std::string text;
    bool operator==(const Arg& other) const
    {
        return name == other.name && type == other.type && text == other.text;
    }
};

std::ostream& operator<<(std::ostream& os, const Arg& arg)
{
    return os << arg.name << "(" << arg.type << ")=" << arg.text;
}

std::vector<Arg> ListArgs(HCGIArgs& args)
{
    std::vector<Arg> out;
    HPosition pos = args.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* item = args.GetNext(pos);
        out.push_back({item->name.GetText(), item->value.GetType(), item->value.GetText().GetText()});
    }
    return out;
}

constexpr int32_t S = HValue::kString;
constexpr int32_t I = HValue::kInt;

// Every test starts without CGI variables and with an empty list of its own.
class HCGIArgsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearCgi(); }
    void TearDown() override
    {
        ClearCgi();
        if (input_ != nullptr)
            fclose(input_);
    }
    static void ClearCgi()
    {
        for (const char* name : kCgiVariables)
            unsetenv(name);
    }

    // The request body as standard input would give it.
    std::FILE* Body(const std::string& bytes)
    {
        if (input_ != nullptr)
            fclose(input_);
        input_ = tmpfile();
        fwrite(bytes.data(), 1, bytes.size(), input_);
        rewind(input_);
        return input_;
    }

    void Post(const char* contentType, const std::string& body, const char* length = nullptr)
    {
        setenv("REQUEST_METHOD", "POST", 1);
        if (contentType != nullptr)
            setenv("CONTENT_TYPE", contentType, 1);
        setenv("CONTENT_LENGTH", length != nullptr ? length : std::to_string(body.size()).c_str(), 1);
        Body(body);
    }

    void Read() { cgiargs::ReadRequest(args_, state_, 0, nullptr, false, "", input_ ? input_ : stdin); }

    HCGIArgs args_;
    HRequestState state_;
    std::FILE* input_ = nullptr;
};

TEST_F(HCGIArgsTest, QueryStringPiecesDecodingAndTyping)
{
    struct Case {
        const char* query;
        std::vector<Arg> expected;
    };
    const Case cases[] = {
        {"page=MailIndex&WID=12", {{"page", S, "MailIndex"}, {"WID", I, "12"}}},
        // Every value is decoded as a form body's is.
        {"q=a%20b&TEXT=a%20b+c", {{"q", S, "a b"}, {"TEXT", S, "a b c"}}},
        {"text=%E6%97%A5%FF", {{"text", S, "\xE6\x97\xA5\xEF\xBF\xBD"}}},
        {"Keyword=%E8%A6%8B%E7%A9%8D&k=a%26b%3Dc", {{"Keyword", S, "\xE8\xA6\x8B\xE7\xA9\x8D"}, {"k", S, "a&b=c"}}},
        {"x=a b&y=%3Cb%3E", {{"x", S, "a b"}, {"y", S, "<b>"}}},
        {"u=\xE6\x97\xA5", {{"u", S, "\xE6\x97\xA5"}}},
        {"a==b", {{"a", S, "=b"}}},
        // Encoded digits are typed like plain ones; a password stays text.
        {"WID=%31%32&Password=0123&text=7", {{"WID", I, "12"}, {"Password", S, "0123"}, {"text", S, "7"}}},
        {"a=", {}},
        {"a", {}},
        {"a=1&&b=2&", {{"a", I, "1"}, {"b", I, "2"}}},
        {"=5", {{"", I, "5"}}},
        // A piece without '=' never lends its name to a later value.
        {"a&b=1", {{"b", I, "1"}}},
        {"t=ts.100", {{"t", HValue::kTimeStamp, "ts.100"}}},
    };
    for (const Case& c : cases) {
        HCGIArgs args;
        setenv("QUERY_STRING", c.query, 1);
        cgiargs::ParseQueryString(args);
        EXPECT_EQ(ListArgs(args), c.expected) << c.query;
    }
}

TEST_F(HCGIArgsTest, EscapedValuesHoldNoMarkup)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a b", "a+b"}, {"<b>\"'", "%3Cb%3E%22%27"}, {"\xE6\x97\xA5", "%E6%97%A5"}, {"a%20b+c~", "a%20b+c~"}};
    for (const auto& [in, out] : cases) {
        HString value(in);
        cgiargs::EscapeArgumentValue(value);
        EXPECT_STREQ(out, value.GetText()) << in;
    }
}

TEST_F(HCGIArgsTest, FormBodyPiecesDecodingAndTyping)
{
    struct Case {
        const char* body;
        std::vector<Arg> expected;
    };
    const Case cases[] = {
        {"a=1&b&c=3", {{"a", I, "1"}, {"c", I, "3"}}},
        {"a=1&b", {{"a", I, "1"}, {"b", I, "1"}}},
        {"b=", {{"b", S, ""}}},
        {"Password=0123&RETYPE=12&n=12", {{"Password", S, "0123"}, {"RETYPE", S, "12"}, {"n", I, "12"}}},
        {"%41=1", {{"%41", I, "1"}}},
        {"?x=a+b%26c%3D", {{"x", S, "a b&c="}}},
        {"=x&", {{"", S, "x"}}},
        {"d=da.2024.1.2", {{"d", HValue::kDate, "da.2024.1.2"}}},
    };
    for (const Case& c : cases) {
        HCGIArgs args;
        std::string buffer = c.body;
        cgiargs::ParseFormBody(args, buffer.data());
        EXPECT_EQ(ListArgs(args), c.expected) << c.body;
    }
}

TEST_F(HCGIArgsTest, RepeatedNamesAndLookUp)
{
    std::string body = "a=1&A=2&b=x";
    cgiargs::ParseFormBody(args_, body.data());
    EXPECT_EQ(args_.GetCount(), 3u);
    EXPECT_EQ(args_.GetValue("A").GetInt(), 1);
    EXPECT_STREQ(args_.GetValue("B").GetText().GetText(), "x");
    const HValue& missing = args_.GetValue("none");
    EXPECT_EQ(&missing, &HValue::GetEmptyValue());
    EXPECT_EQ(args_.GetCount(), 3u);

    // A sorted list finds the earliest of equal names by bisection.
    args_.Sort();
    args_.AddNamed("a")->value.SetInt(3);
    EXPECT_EQ(args_.GetValue("a").GetInt(), 1);
}

TEST_F(HCGIArgsTest, ConvertArgumentEncodingRepairsDecodesAndComposes)
{
    // Shift_JIS "日本" (93 FA 96 7B) becomes UTF-8; ASCII and integers stay.
    std::string body = "encoding=Shift_JIS&s=%93%FA%96%7B&plain=abc&n=5";
    cgiargs::ParseFormBody(args_, body.data());
    cgiargs::ConvertArgumentEncoding(args_);
    EXPECT_STREQ(args_.GetValue("s").GetText().GetText(), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_STREQ(args_.GetValue("plain").GetText().GetText(), "abc");
    EXPECT_EQ(args_.GetValue("n").GetType(), HValue::kInt);

    // UTF-8 input: ill-formed bytes repaired, decomposed text composed (NFC).
    HCGIArgs utf8;
    std::string body2 = "bad=a%FFb&e=e%CC%81";
    cgiargs::ParseFormBody(utf8, body2.data());
    cgiargs::ConvertArgumentEncoding(utf8);
    EXPECT_STREQ(utf8.GetValue("bad").GetText().GetText(), "a\xEF\xBF\xBD" "b");
    EXPECT_STREQ(utf8.GetValue("e").GetText().GetText(), "\xC3\xA9");
}

TEST_F(HCGIArgsTest, MethodsAndApiFlag)
{
    struct Case {
        const char* method;  // null: unset
        const char* pathInfo;
        int32_t post, get, api;
    };
    const Case cases[] = {
        {"GET", "/v1/x", 0, 1, 1},  {"get", "/V1/x", 0, 1, 0}, {"POSTED", nullptr, 0, 0, 0},
        {"GETX", nullptr, 0, 0, 0}, {"post", nullptr, 1, 1, 0}, {"DELETE", "/v1", 0, 0, 0}, {nullptr, nullptr, 0, 1, 0},
    };
    for (const Case& c : cases) {
        ClearCgi();
        if (c.method != nullptr)
            setenv("REQUEST_METHOD", c.method, 1);
        if (c.pathInfo != nullptr)
            setenv("PATH_INFO", c.pathInfo, 1);
        setenv("QUERY_STRING", "page=x", 1);
        HCGIArgs args;
        HRequestState state;
        cgiargs::ReadRequest(args, state, 0, nullptr, false, "", Body(""));
        EXPECT_EQ(state.post, c.post) << (c.method ? c.method : "unset");
        EXPECT_EQ(state.get, c.get) << (c.method ? c.method : "unset");
        EXPECT_EQ(state.api, c.api) << (c.pathInfo ? c.pathInfo : "unset");
        EXPECT_STREQ(args.GetValue("page").GetText().GetText(), "x");
    }
}

TEST_F(HCGIArgsTest, GetRequestComposesDecodedText)
{
    // "ka" and a combining voiced mark become one "ga" (NFC).
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", "text=%E3%81%8B%E3%82%99", 1);
    Read();
    EXPECT_STREQ(args_.GetValue("text").GetText().GetText(), "\xE3\x81\x8C");
}

TEST_F(HCGIArgsTest, PostFormBodyWithQueryString)
{
    setenv("QUERY_STRING", "page=Edit", 1);
    Post("application/x-www-form-urlencoded", "a=%E6%97%A5&n=7");
    Read();
    EXPECT_EQ(state_.post, 1);
    EXPECT_EQ(ListArgs(args_), (std::vector<Arg>{{"page", S, "Edit"}, {"a", S, "\xE6\x97\xA5"}, {"n", I, "7"}}));
}

// A body is read in pieces of 64 KiB: whatever falls on the border between
// two pieces (a name, an escape, a '&', a '=', a bare name whose fate a
// later '=' decides) means what it means in a body read whole.
TEST_F(HCGIArgsTest, FormBodyReadInPiecesMeansWhatTheWholeBodyMeans)
{
    constexpr size_t kPiece = 65536;
    const std::vector<std::string> tails = {"%E6%97%A5&b=2", "name=v&z", "&bare&c=%41%42+x", "=&x==y&n=12",
                                            "Password=0123&q&r", "%00hidden&d=1", "&&&e=%4"};
    for (const std::string& tail : tails) {
        for (size_t shift = 0; shift < 8; shift++) {
            SCOPED_TRACE(tail + " at " + std::to_string(shift));
            // The tail starts `shift` bytes before the border.
            const std::string body = "a=" + std::string(kPiece - 2 - shift, 'x') + tail;
            HCGIArgs whole;
            std::string buffer = body;
            cgiargs::ParseFormBody(whole, buffer.data());
            HCGIArgs pieces;
            ClearCgi();
            Post("application/x-www-form-urlencoded", body);
            cgiargs::ReadRequest(pieces, state_, 0, nullptr, false, "", input_);
            // What the whole body gives, after the conversion every read
            // body gets.
            cgiargs::ConvertArgumentEncoding(whole);
            EXPECT_EQ(ListArgs(pieces), ListArgs(whole));
        }
    }
}

// A bounded name's value is refused as soon as it is longer than a name can
// be, the rest unread; a page is a missing page that names only its start.
TEST_F(HCGIArgsTest, BoundedValuesAreRefusedWhileTheyAreRead)
{
    const std::string longPage(1 << 20, 'p');
    for (const std::string& body : {"a=1&page=" + longPage, "page=" + longPage + "&a=1",
                                    "page=" + std::string(85, 'q') + "%41" + longPage}) {
        HCGIArgs args;
        ClearCgi();
        Post("application/x-www-form-urlencoded", body);
        try {
            cgiargs::ReadRequest(args, state_, 0, nullptr, false, "", input_);
            ADD_FAILURE() << "not refused";
        } catch (const HServerException& e) {
            EXPECT_EQ(e.GetCode(), ServerError::NotAPage);
        }
        EXPECT_EQ(args.GetValue("MissingPage").GetText().GetLength(), 43);  // 40 bytes and "…"
        EXPECT_EQ(args.Find("page", nullptr), nullptr);
        // Far less than the body was read.
        EXPECT_LT(std::ftell(input_), 200000L);
    }
    ClearCgi();
    Post("multipart/form-data; boundary=x",
         "--x\r\nContent-Disposition: form-data; name=\"ct\"\r\n\r\n" + std::string(1 << 20, 'c') + "\r\n--x--\r\n");
    HCGIArgs args;
    EXPECT_THROW(cgiargs::ReadRequest(args, state_, 0, nullptr, false, "", input_), HToolsException);
    EXPECT_LT(std::ftell(input_), 200000L);
}

TEST_F(HCGIArgsTest, PostBodyLengthRules)
{
    // A body shorter than announced: what arrived counts.
    Post(nullptr, "a=1&b=2", "100");
    Read();
    EXPECT_EQ(ListArgs(args_), (std::vector<Arg>{{"a", I, "1"}, {"b", I, "2"}}));

    // Only the announced bytes are read.
    HCGIArgs cut;
    Post(nullptr, "a=1&b=2", "3");
    cgiargs::ReadRequest(cut, state_, 0, nullptr, false, "", input_);
    EXPECT_EQ(ListArgs(cut), (std::vector<Arg>{{"a", I, "1"}}));

    // No positive length: no body.
    for (const char* length : {"0", "-5", "x"}) {
        HCGIArgs none;
        Post(nullptr, "a=1", length);
        cgiargs::ReadRequest(none, state_, 0, nullptr, false, "", input_);
        EXPECT_EQ(none.GetCount(), 0u) << length;
    }

    // A length the process will not hold is refused before anything is read.
    HCGIArgs big;
    Post(nullptr, "a=1", "2147483647");
    try {
        cgiargs::ReadRequest(big, state_, 0, nullptr, false, "", input_);
        FAIL() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), ToolsError::OutOfMemory);
    }
}

TEST_F(HCGIArgsTest, JsonBody)
{
    setenv("QUERY_STRING", "page=Api", 1);
    Post("application/json; charset=utf-8", "{\"a\":[1,\"x\"],\"b\":{\"c\":true}} trailing text");
    Read();
    EXPECT_EQ(state_.jsonBody, 1);
    ASSERT_TRUE(state_.json.is<picojson::object>());
    EXPECT_EQ(state_.json.get("a").get<picojson::array>().size(), 2u);
    EXPECT_TRUE(state_.json.get("b").get("c").get<bool>());
    // Members reach the arguments only when a command copies them.
    EXPECT_EQ(ListArgs(args_), (std::vector<Arg>{{"page", S, "Api"}}));
}

TEST_F(HCGIArgsTest, JsonBodyErrors)
{
    std::string deep(cgiargs::kMaxJsonDepth + 1, '[');
    deep += std::string(cgiargs::kMaxJsonDepth + 1, ']');
    // Objects count against the bound as arrays do: a body of 50,000 nested
    // objects used to recurse until the stack ran out.
    std::string objects;
    for (int i = 0; i < 50000; i++)
        objects += "{\"a\":";
    std::string mixed;
    for (size_t i = 0; i <= cgiargs::kMaxJsonDepth / 2; i++)
        mixed += "[{\"a\":";
    for (const std::string& body : {std::string("{\"a\":1"), std::string("nonsense"), deep, objects, mixed,
                                    std::string("[1e999]"), std::string("-1e400")}) {
        HCGIArgs args;
        HRequestState state;
        ClearCgi();
        Post("Application/JSON", body);
        try {
            cgiargs::ReadRequest(args, state, 0, nullptr, false, "", input_);
            ADD_FAILURE() << "no exception for " << body.substr(0, 20);
        } catch (const HServerException& e) {
            EXPECT_EQ(e.GetCode(), RequestError::BadJsonBody);
        }
        EXPECT_EQ(state.jsonBody, 0);
    }

    // Exactly at the depth bound still parses, arrays and objects alike.
    std::string atBound(cgiargs::kMaxJsonDepth, '[');
    atBound += std::string(cgiargs::kMaxJsonDepth, ']');
    Post("application/json", atBound);
    Read();
    EXPECT_EQ(state_.jsonBody, 1);
    std::string objectsAtBound;
    for (size_t i = 0; i < cgiargs::kMaxJsonDepth; i++)
        objectsAtBound += "{\"a\":";
    objectsAtBound += "1" + std::string(cgiargs::kMaxJsonDepth, '}');
    ClearCgi();
    Post("application/json", objectsAtBound);
    HCGIArgs args;
    HRequestState state;
    cgiargs::ReadRequest(args, state, 0, nullptr, false, "", input_);
    EXPECT_EQ(state.jsonBody, 1);
}

TEST_F(HCGIArgsTest, ArgumentCountIsBounded)
{
    cgiargs::SetRequestLimits(3, 0);
    struct Case {
        const char* body;
        bool refused;
    };
    // Bare names count as arguments as well; a skipped piece does not.
    const Case cases[] = {{"a=1&b=2&c=3", false}, {"a=1&b=2&c=3&d=4", true}, {"a&b&c&d", true},
                          {"a&b&c&d=1", false}, {"a=1&b=1&c&d", true}};
    for (const Case& c : cases) {
        HCGIArgs args;
        std::string buffer = c.body;
        bool refused = false;
        try {
            cgiargs::ParseFormBody(args, buffer.data());
        } catch (const HToolsException& e) {
            EXPECT_EQ(e.GetCode(), ToolsError::OutOfMemory);
            refused = true;
        }
        EXPECT_EQ(refused, c.refused) << c.body;
    }
    // The query string and the body share one bound.
    ClearCgi();
    setenv("QUERY_STRING", "q=1&r=2", 1);
    Post("application/x-www-form-urlencoded", "a=1&b=2");
    HCGIArgs args;
    HRequestState state;
    EXPECT_THROW(cgiargs::ReadRequest(args, state, 0, nullptr, false, "", input_), HToolsException);
    cgiargs::SetRequestLimits(0, 0);
    EXPECT_EQ(cgiargs::GetMaxArguments(), cgiargs::kDefaultMaxArguments);
    EXPECT_EQ(cgiargs::GetMaxFiles(), cgiargs::kDefaultMaxFiles);
}

TEST_F(HCGIArgsTest, MultipartWithoutBoundaryReadsNoBody)
{
    setenv("QUERY_STRING", "q=1", 1);
    Post("multipart/form-data", "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--x--\r\n");
    Read();
    EXPECT_EQ(state_.multipart, 1);
    EXPECT_EQ(ListArgs(args_), (std::vector<Arg>{{"q", I, "1"}}));
}

TEST_F(HCGIArgsTest, BatchCommandLine)
{
    char a0[] = "lr", a1[] = "-x", a2[] = "Mail", a3[] = "-e", a4[] = "60", a5[] = "to=a=b", a6[] = "n=0";
    char* argv[] = {a0, a1, a2, a3, a4, a5, a6};
    // The CGI variables play no part in a batch run.
    setenv("QUERY_STRING", "page=x", 1);
    cgiargs::ReadRequest(args_, state_, 7, argv, true, "Mail", stdin);
    EXPECT_EQ(ListArgs(args_), (std::vector<Arg>{{"rw", I, "1"},
                                                 {"-x", I, "1"},
                                                 {"Mail", I, "1"},
                                                 {"-e", I, "1"},
                                                 {"60", I, "1"},
                                                 {"to", S, "a=b"},
                                                 {"n", I, "0"}}));

    for (const char* command : {"Task", "INFO", "fts"}) {
        HCGIArgs args;
        char* argv2[] = {a0, a1};
        cgiargs::ReadCommandLineArgs(args, 2, argv2, command);
        EXPECT_EQ(ListArgs(args), (std::vector<Arg>{{"-x", I, "1"}})) << command;
    }
}

}  // namespace
