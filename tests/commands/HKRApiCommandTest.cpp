// The "KRApi" command: the "KR_API" cookie and product tokens checked
// against Python's urllib, base64 and hashlib, renewal at half time, the
// API log-ins and session check on the application object, the
// Content-Type header and the server facts.

#include "commands/HKRApiCommand.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "app/AppClasses.h"
#include "app/HLRSystem.h"
#include "commands/HJSONCommand.h"
#include "commands/HLRCommand.h"
#include "markup/OutputSink.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformStdout.h"
#include "script/HScript.h"
#include "server/HAdminAccount.h"
#include "server/HServerLoginServices.h"
#include "server/HSession.h"
#include "tests/commands/CommandTestSupport.h"
#include "core/TextEncoders.h"
#include "tests/server/LoginTestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "program/Wiring.h"

namespace {

namespace fs = std::filesystem;
using cmdtest::Int;
using cmdtest::TextOf;

// This is 2023-11-14 22:13:20 GMT. StartLR pins the application's clock to it, so every expiry in
// these tests is a plain offset from this number.
constexpr int32_t kNow = 1700000000;
constexpr const char kShared[] = "Ab12Cd";
// Put together from the installation record that SetUp stores: time stamp 1234567890, then _Key1
// 12 and _Key2 345, both padded with zeros to five digits. Changing one of the three values there
// means changing this text too.
constexpr const char kProductId[] = "lr-1234567890-00012-00345";

// Python's reading of an encoded API text: unquote (when asked), Base64,
// every byte shifted right.
const char kDecodeScript[] = "import sys, base64, urllib.parse\n"
                             "text = open(sys.argv[1]).read()\n"
                             "if text.startswith('%'):\n"
                             "    text = urllib.parse.unquote(text[1:])\n"
                             "print(bytes(b >> 1 for b in base64.b64decode(text)).decode('latin-1'))\n";

// A leading "%" tells the script to unquote first; the script cuts that mark off again. Plain
// Base64 has no "%" in its alphabet, so an unmarked text cannot be mistaken for a marked one. The
// right shift undoes the doubling of each byte: "1" is 0x31, travels as 0x62 and comes back as
// 0x31.
std::string PythonDecode(const std::string& value, bool unquote)
{
    return cmdtest::RunPython(kDecodeScript, (unquote ? "%" : "") + value);
}

// The file is opened in binary mode, so the digest covers exactly the bytes given, with no newline
// translation.
std::string PythonMd5(const std::string& text)
{
    return cmdtest::RunPython("import sys, hashlib\nprint(hashlib.md5(open(sys.argv[1], 'rb').read()).hexdigest())\n",
                              text);
}

// A product token as a peer product makes it, made by Python.
std::string PythonToken(int32_t expiry, const std::string& shared, const std::string& payload)
{
    // The three values reach the script as one text cut at "|", so neither the shared text nor the
    // payload may contain that character: the unpacking into three names would fail. For expiry
    // 1700000060 and payload "user=7" the plain text is "1700000060:", 32 hex digits, then
    // ":user=7". The digits are the MD5 of "1700000060:Ab12Cd", and each byte is doubled before
    // Base64.
    return cmdtest::RunPython("import sys, base64, hashlib\n"
                              "e, shared, payload = open(sys.argv[1]).read().split('|')\n"
                              "digest = hashlib.md5((e + ':' + shared).encode()).hexdigest()\n"
                              "plain = (e + ':' + digest + ':' + payload).encode()\n"
                              "print(base64.b64encode(bytes((b << 1) & 255 for b in plain)).decode())\n",
                              std::to_string(expiry) + "|" + shared + "|" + payload);
}

// Fixture for the command on a real application object. A test calls StartLR once per simulated
// request, then Call for the methods, and reads what was written through CookieLine or Output.
class KRApiTest : public logintest::LoginTest {
protected:
    void SetUp() override
    {
        logintest::LoginTest::SetUp();
        RegisterAppClasses();
        HSQLiteDatabase db;
        // The tests need an installation record on disk, because the product id that goes into the
        // cookie digest is read from it. It is committed and closed here, before StartLR makes the
        // application object.
        ASSERT_TRUE(db.Create((dir_ + "/lr/data/lr.odbx").c_str(), 3));
        HPersist* root = db.CreateObject("Object");
        ASSERT_EQ(1, db.SetRootObject("lr", root));
        root->SetPropertyInt("Version", 50);
        HPersist* identity = db.CreateObject("Object");
        root->SetObject("_StartLR", identity);
        identity->SetPropertyTimeStamp("TimeStamp", 1234567890);
        identity->SetPropertyInt("_Key1", 12);
        identity->SetPropertyInt("_Key2", 345);
        ASSERT_TRUE(db.Commit(1));
        db.Close();
        server_.GetConfig().apiSharedText = kShared;
        // A server name, port or script name inherited from the shell would change the answers of
        // GetDocRoot and GetScriptPath, so the tests start without them and set their own.
        for (const char* name : {"SERVER_NAME", "SERVER_PORT", "SCRIPT_NAME"})
            env_.Set(name, nullptr);
    }
    void TearDown() override
    {
        // The script object outlives a test, and HideCopyright sets this mark to 1. Without the
        // reset the next test would start with the footer already counted as written.
        GetScript().FooterWritten() = 0;
        logintest::LoginTest::TearDown();
    }

    // A request of the application object at kNow with these cookies.
    HLRSystem& StartLR(const std::string& cookies = "")
    {
        // The general system object of the log-in tests gives way to the
        // application object.
        StartRequest(cookies);
        // The old system object is destroyed before the new one is built, so the two are not alive
        // together. Clearing the output afterwards leaves CookieLine with just the cookies of the
        // new request.
        system_.reset();
        output_.clear();
        // Every run reads the administrator file afresh.
        HAdminAccount& admin = GetServerLoginServices().GetAdminAccount();
        // Assigning a fresh object drops what the earlier run had read, and the session hook with
        // it, which is why the hook is set again right after.
        admin = HAdminAccount();
        // The hook looks the system up when it is called instead of capturing one. At this point
        // the new application object does not exist yet, and the next StartLR replaces it again.
        admin.SetSessionAccess([](bool create) -> HSession* {
            auto* general = dynamic_cast<HGeneralSystem*>(FindSystem());
            if (general == nullptr)
                return nullptr;
            return create ? general->GetOrCreateSession(true) : general->GetCurrentSession();
        });
        auto system = std::make_unique<HLRSystem>();
        WireApplicationObject(*system);
        HLRSystem& lr = *system;
        // Moving the pointer hands over ownership but leaves the object where it is, so the
        // reference lr stays valid. It lasts until the next StartLR resets system_.
        system_ = std::move(system);
        lr.SetServerObject(&server_);
        HValue now;
        now.SetTimeStamp(kNow);
        lr.SetSystemValue("TimeStamp", now);
        // The command serves the application object of this request.
        lr_ = &lr;
        // Replaces the command of the previous request, together with its state, such as the mark
        // that the Content-Type header was written.
        command_.emplace(lr);
        return lr;
    }
    // The users of the log-in tests, where the application object reads them.
    void MakeAppUsers()
    {
        // The third number sets bob apart: his is 1, and UserLogin refuses him even with his right
        // password, while alice and carol can log in.
        MakeUsers({{"alice", "pw", 0, 0}, {"bob", "pw2", 1, 0}, {"carol", "pw3", 0, 0}});
        // copy_file throws when the target exists, so this can run once per test directory. The
        // tests call it before StartLR.
        fs::copy_file(dir_ + "/lr/data/pardel.odbx", dir_ + "/lr/data/user.odbx");
    }
    // Gives the whole "KR_API=value" pair as a browser would send it. Passing another shared text
    // makes a cookie that is well formed but whose digest does not match the configured one.
    std::string CookieFor(int32_t expiry, const char* shared = kShared)
    {
        return "KR_API=" + EncodeApiText(MakeApiCookieContent(expiry, kProductId, shared), true);
    }
    // Needs a StartLR before it, since command_ is empty until then. The answer is a reference and
    // may be one of the values the commands share, so read it before the next call.
    const HValue& Call(const char* method, HArgs args = {}) { return command_->CallMethod(method, args); }
    // Compares addresses, not contents: a method passes only by handing out the shared true, false
    // or empty value itself, and an equal copy would fail.
    bool Is(const HValue& value, const HValue& shared) { return &value == &shared; }
    // The "expires" attribute of the last KR_API cookie written.
    std::string CookieLine()
    {
        const std::string text = Output();
        // The match runs to the end of the header line, so the cookie value and its attributes are
        // both in the result. The loop keeps overwriting, which leaves the last match, and the
        // text stays empty when no such cookie was written.
        const std::regex pattern("Set-Cookie: KR_API=[^\r\n]*");
        std::string line;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
            line = it->str();
        return line;
    }

    lrtest::ScopedEnv env_;
    // The application object of the request StartLR began, and its command.
    HLRSystem* lr_ = nullptr;
    // Optional because the command needs an application object to be built, and that exists only
    // after StartLR.
    std::optional<HKRApiCommand> command_;
};

TEST_F(KRApiTest, CookieReadByPythonCarriesTheDigestOfProductIdAndSharedText)
{
    StartLR();
    EXPECT_EQ(TextOf(GetLRSystem().GetInstallation().GetProductID()), kProductId);
    // Seven characters, "KR_API=", are cut off to leave the encoded value.
    const std::string value = CookieFor(kNow + 300).substr(7);
    const std::string plain = PythonDecode(value, true);
    const std::string expiry = std::to_string(kNow + 300);
    ASSERT_EQ(plain.substr(0, expiry.size() + 1), expiry + ":");
    // The digest is checked over "1700000300:lr-1234567890-00012-00345:Ab12Cd". The product id
    // takes part in it, unlike in the tokens of peer products, whose digest has just expiry and
    // shared text.
    EXPECT_EQ(plain.substr(expiry.size() + 1), PythonMd5(expiry + ":" + kProductId + ":" + kShared));

    // 300 seconds left: accepted and renewed for 600 seconds.
    StartLR(CookieFor(kNow + 300));
    EXPECT_TRUE(Is(Call("Access"), GetCommandTrueValue()));
    const std::string line = CookieLine();
    EXPECT_NE(line.find("; expires=Tue, 14-Nov-2023 22:23:20 GMT"), std::string::npos) << line;
    EXPECT_NE(line.find("; HttpOnly"), std::string::npos) << line;
    // The value starts after "Set-Cookie: " with 12 characters and "KR_API=" with 7, hence 19, and
    // ends before the first semicolon. It is URL-encoded, so it holds no semicolon itself.
    const std::string renewed = line.substr(19, line.find(';') - 19);
    const std::string next = std::to_string(kNow + 600);
    EXPECT_EQ(PythonDecode(renewed, true), next + ":" + PythonMd5(next + ":" + kProductId + ":" + kShared));

    // The renewed cookie is accepted by the next request as it was written.
    StartLR("KR_API=" + renewed);
    EXPECT_TRUE(Is(Call("Access"), GetCommandTrueValue()));
    // The renewed cookie has 600 seconds left, more than the half time of 300, so this request
    // accepts it without writing another.
    EXPECT_EQ(CookieLine(), "");
}

TEST_F(KRApiTest, AccessChecksExpiryAndDigest)
{
    // The first four rows pin both limits. With 301 seconds left the cookie is accepted as it is,
    // with 300 or 1 it is accepted and renewed, and an expiry equal to the current time is already
    // too late. The other rows cover a wrong shared text, a cookie behind another one, and empty,
    // absent or ill-formed values.
    struct Case {
        std::string cookies;
        bool access;
        bool renewed;
    } cases[] = {
        {CookieFor(kNow + 301), true, false},
        {CookieFor(kNow + 300), true, true},
        {CookieFor(kNow + 1), true, true},
        {CookieFor(kNow), false, false},
        {CookieFor(kNow + 500, "Zz99Yy"), false, false},
        {"other=1; " + CookieFor(kNow + 400), true, false},
        {"KR_API=", false, false},
        {"", false, false},
        {"KR_API=%%%", false, false},
    };
    for (const Case& c : cases) {
        // A new request per row, so neither the cookies nor the output of the row before can
        // decide the result.
        StartLR(c.cookies);
        EXPECT_TRUE(Is(Call("Access"), c.access ? GetCommandTrueValue() : GetCommandFalseValue())) << c.cookies;
        EXPECT_EQ(!CookieLine().empty(), c.renewed) << c.cookies;
    }
    // Upper-case hex digits are another digest.
    std::string plain = MakeApiCookieContent(kNow + 400, kProductId, kShared);
    // The content is expiry, colon and digest, so upper-casing touches nothing but the letters of
    // the digest. The cast to unsigned char is needed because toupper is undefined for negative
    // values.
    for (char& ch : plain)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    StartLR("KR_API=" + EncodeApiText(plain, true));
    EXPECT_TRUE(Is(Call("Access"), GetCommandFalseValue()));

    // Without a shared text nothing is accepted.
    server_.GetConfig().apiSharedText = "";
    // This cookie was made with an empty shared text and so agrees with the configuration. It must
    // still be refused, or an installation that sets no text would accept cookies whoever made
    // them.
    StartLR(CookieFor(kNow + 400, ""));
    EXPECT_TRUE(Is(Call("Access"), GetCommandFalseValue()));
    StartLR(CookieFor(kNow + 400));
    EXPECT_TRUE(Is(Call("Access"), GetCommandFalseValue()));
}

TEST_F(KRApiTest, ProductTokensFromPeersBecomeCookies)
{
    StartLR();
    const HValue& answer = Call("ProductAuth", {HValue(PythonToken(kNow + 60, kShared, "user=7").c_str())});
    ASSERT_EQ(answer.GetType(), HValue::kString);
    // The answer keeps the token's own expiry and payload but drops the digest between them:
    // "1700000060:user=7", encoded in the same way as the cookie.
    EXPECT_EQ(PythonDecode(TextOf(answer), true), std::to_string(kNow + 60) + ":user=7");
    const std::string line = CookieLine();
    // The cookie runs for 600 seconds from now, to 22:23:20, although the token that brought it
    // would have expired after 60.
    EXPECT_NE(line.find("expires=Tue, 14-Nov-2023 22:23:20 GMT"), std::string::npos) << line;

    // A token needs a payload, the configured shared text and an expiry later than now. The fourth
    // row expires exactly at kNow and is refused, just as a cookie would be.
    struct Case {
        std::string token;
        bool accepted;
    } cases[] = {
        {PythonToken(kNow + 60, kShared, "x"), true},
        {PythonToken(kNow + 60, kShared, ""), false},
        {PythonToken(kNow + 60, "Zz99Yy", "x"), false},
        {PythonToken(kNow, kShared, "x"), false},
        {"", false},
        {"notbase64", false},
    };
    for (const Case& c : cases) {
        StartLR();
        // The shared result is filled beforehand so that the check below can tell a refusal that
        // clears it from one that leaves an older answer standing.
        GetCommandResultValue().SetText("before");
        const HValue& result = Call("ProductAuth", {HValue(c.token.c_str())});
        EXPECT_EQ(!Is(result, GetCommandEmptyValue()), c.accepted) << c.token;
        EXPECT_EQ(!CookieLine().empty(), c.accepted) << c.token;
        if (!c.accepted) {
            EXPECT_EQ(TextOf(GetCommandResultValue()), "");
        }
    }
    server_.GetConfig().apiSharedText = "";
    StartLR();
    // The token is digested over "1700000060:" with nothing behind the colon, which is what an
    // empty configuration would compute as well. It is refused all the same.
    EXPECT_TRUE(Is(Call("ProductAuth", {HValue(PythonToken(kNow + 60, "", "x").c_str())}), GetCommandEmptyValue()));
}

TEST_F(KRApiTest, SharedTextComesFromLrIni)
{
    // Emptied first, so the value checked below can have come only from the file.
    server_.GetConfig().apiSharedText = "";
    lrtest::WriteFile(dir_ + "/lr.ini", "[Server]\r\nApiSharedText=012345\r\n");
    server_.LoadIniFile((dir_ + "/lr.ini").c_str());
    // The leading zero has to survive: the value is kept as text. Read as a number it would become
    // 12345, and its digests would no longer match those of a peer.
    EXPECT_STREQ(server_.GetConfig().apiSharedText.GetText(), "012345");
    StartLR(CookieFor(kNow + 400, "012345"));
    EXPECT_TRUE(Is(Call("Access"), GetCommandTrueValue()));
}

TEST_F(KRApiTest, SplittingAndEncodingRules)
{
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(SplitApiText("a:b"), (Pieces{"a", "b"}));
    // One empty piece at the very end is dropped, whereas empty pieces at the front or in the
    // middle are kept. An empty text still gives one empty piece, so a caller can count on having
    // a first element.
    EXPECT_EQ(SplitApiText("a:b:"), (Pieces{"a", "b"}));
    EXPECT_EQ(SplitApiText(":b::c"), (Pieces{"", "b", "", "c"}));
    EXPECT_EQ(SplitApiText("abc"), (Pieces{"abc"}));
    EXPECT_EQ(SplitApiText(""), (Pieces{""}));
    const std::string bytes("a:\x80\xff z");
    // Encoding doubles a byte and keeps eight bits, so the top bit is lost: 0x80 comes back as
    // 0x00 and 0xff as 0x7f. The expected text needs its length of 6 spelled out, because the zero
    // byte would otherwise end it after "a:".
    EXPECT_EQ(DecodeApiText(EncodeApiText(bytes, true), true), std::string("a:\x00\x7f z", 6));
    // Decoding stops at the first ill-formed UTF-8 sequence.
    const std::string encoded = EncodeApiText("12345:abc", false);
    // Nine bytes make exactly twelve Base64 characters without "=" padding. So it is the stray
    // byte, not padding, that ends the decoding before the second copy.
    EXPECT_EQ(DecodeApiText(encoded + "\xff" + encoded, false), "12345:abc");
}

TEST_F(KRApiTest, ContentTypeIsWrittenOncePerRun)
{
    StartLR();
    server_.GetConfig().xFrameOptions = "DENY";
    ::testing::internal::CaptureStdout();
    Call("ContentType", {HValue("application/json")});
    // The second call must leave no trace: the text captured below has the first type alone.
    Call("ContentType", {HValue("text/plain")});
    // Two buffers lie between the command and the captured text, the program's own output and
    // standard output. Both are flushed before the capture ends, or part of the header could be
    // missing from it.
    FlushOutput();
    platform::FlushStdout();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Standard output is in text mode: every LF goes out as CR LF.
    EXPECT_EQ(out, "X-Frame-Options: DENY\r\nContent-Type:application/json\r\n\r\n") << out;
    EXPECT_TRUE(command_->IsHeaderWritten());
    EXPECT_TRUE(server_.AreHeadersWritten());

    // The mark for a written header belongs to the command object, so a second command writes its
    // own Content-Type line. The X-Frame-Options line does not come again.
    HKRApiCommand other(*lr_);
    ::testing::internal::CaptureStdout();
    HArgs injected{HValue("application/json\r\nSet-Cookie: a=b")};
    other.CallMethod("ContentType", injected);
    const std::string line = ::testing::internal::GetCapturedStdout();
    // CR and LF are taken out of the type, so the rest of the argument stays inside the one header
    // line and cannot begin a second.
    EXPECT_EQ(line, "Content-Type:application/jsonSet-Cookie: a=b\r\n\r\n");

    HKRApiCommand plain(*lr_);
    HArgs none;
    plain.CallMethod("ContentType", none);
    // Without an argument the default type is written. Here the text is read through Output, where
    // line ends are still a bare LF.
    EXPECT_EQ(Output(), "Content-Type: text/html; charset=UTF-8\n\n");
}

TEST_F(KRApiTest, ServerFactsAndTexts)
{
    StartLR();
    // Just the ampersand is replaced here; the angle brackets pass through unchanged.
    EXPECT_EQ(TextOf(Call("EncodeXML", {HValue("<a & b>")})), "<a &amp; b>");
    // The root is built step by step from the environment. No server name gives an empty text, no
    // port gives plain http, 443 switches to https and is left out, and another port such as 8080
    // is appended.
    EXPECT_EQ(TextOf(Call("GetDocRoot")), "");
    env_.Set("SERVER_NAME", "example.com");
    EXPECT_EQ(TextOf(Call("GetDocRoot")), "http://example.com");
    env_.Set("SERVER_PORT", "443");
    EXPECT_EQ(TextOf(Call("GetDocRoot")), "https://example.com");
    env_.Set("SERVER_PORT", "8080");
    EXPECT_EQ(TextOf(Call("GetDocRoot")), "http://example.com:8080");
    EXPECT_TRUE(Is(Call("GetScriptPath"), GetCommandEmptyValue()));
    env_.Set("SCRIPT_NAME", "/cgi-bin/lr/lr.cgi");
    EXPECT_EQ(TextOf(Call("GetScriptPath")), "/cgi-bin/lr");
    server_.SetProgramName("lr.cgi");
    // The suffix is the part from the dot on, dot included. A program name without a dot is
    // answered whole, as "lr" shows below.
    EXPECT_EQ(TextOf(Call("GetScriptSuffix")), ".cgi");
    server_.SetProgramName("lr");
    EXPECT_EQ(TextOf(Call("GetScriptSuffix")), "lr");

    // 2023-11-15 07:13:20 in Tokyo.
    EXPECT_EQ(TextOf(Call("GetDate", {Int(kNow)})), "da.2023.11.15");
    // With 1 the day comes from the second argument and the time of day from the third: 2024-01-05
    // 10:20:30 in Tokyo is 01:20:30 GMT, or 1704417630. With 0, in the next check, the third
    // argument counts whole and gives 1675387230.
    const HValue& start = Call("GetStartTs", {Int(1), cmdtest::Typed("da.2024.1.5"), cmdtest::Typed("dt.2023.2.3.10.20.30")});
    EXPECT_EQ(TextOf(start), "ts." + std::to_string(1704417630));
    EXPECT_EQ(TextOf(Call("GetStartTs", {Int(0), cmdtest::Typed("da.2024.1.5"), cmdtest::Typed("dt.2023.2.3.10.20.30")})),
              "ts." + std::to_string(1675387230));

    EXPECT_TRUE(Is(Call("HideCopyright"), GetCommandEmptyValue()));
    EXPECT_EQ(GetScript().FooterWritten(), 1);
    HLRCommand command(*lr_);
    EXPECT_NE(dynamic_cast<HKRApiCommand*>(command.GetObject("KRAPI")), nullptr);
}

TEST_F(KRApiTest, UserLoginAndSessionCheck)
{
    MakeAppUsers();
    HLRSystem& system = StartLR();
    const uint32_t alice = Uid("alice");
    ASSERT_NE(alice, 0u);
    // The arguments are user id, password, a switch, account name and a number. With the switch at
    // 0 even alice's right password is refused.
    EXPECT_TRUE(Is(Call("UserLogin", {HValue(""), HValue("pw"), Int(0), HValue("alice"), Int(3)}),
                   GetCommandFalseValue()));
    EXPECT_FALSE(system.IsLoggedIn());
    EXPECT_TRUE(Is(Call("UserLogin", {HValue(""), HValue("bad"), Int(1), HValue("alice"), Int(3)}),
                   GetCommandFalseValue()));
    EXPECT_TRUE(Is(Call("UserLogin", {HValue(""), HValue("pw2"), Int(1), HValue("bob"), Int(3)}),
                   GetCommandFalseValue()));
    // A password the request itself carried does not stand in front.
    GetCGIArgs().AddNamed("Password")->value.SetText("bad");
    EXPECT_TRUE(Is(Call("UserLogin", {HValue(""), HValue("pw"), Int(1), HValue("alice"), Int(3)}),
                   GetCommandTrueValue()));
    EXPECT_EQ(system.GetCurrentUID(), alice);

    HString token;
    ASSERT_TRUE(system.MakeLoginToken(alice, "pw", false, token));
    // The answer is the user id as text, found from the token alone.
    EXPECT_EQ(TextOf(Call("CheckSession", {HValue(token)})), std::to_string(alice));
    HString wrong;
    ASSERT_TRUE(system.MakeLoginToken(alice, "other", false, wrong));
    HString stranger;
    ASSERT_TRUE(system.MakeLoginToken(999, "pw", false, stranger));
    HString bare;
    ASSERT_TRUE(ScrambleText(bare, (std::to_string(alice) + ":").c_str(), -1));
    // Three tokens that can be read but must not pass: a wrong password, the id 999, and an id
    // with nothing behind its colon. A refusal is an empty string of type kString, not the shared
    // empty value, so the type is checked as well.
    for (const HString* text : {&wrong, &stranger, &bare}) {
        const HValue& result = Call("CheckSession", {HValue(*text)});
        EXPECT_EQ(result.GetType(), HValue::kString);
        EXPECT_EQ(TextOf(result), "");
    }
    EXPECT_EQ(TextOf(Call("CheckSession", {HValue("garbage")})), "");

    StartLR();
    const std::string id = std::to_string(alice);
    // Log-in by id: the first argument names the user, and the account name stays empty.
    EXPECT_TRUE(Is(Call("UserLogin", {HValue(id.c_str()), HValue("pw"), Int(1), HValue(""), Int(0)}),
                   GetCommandTrueValue()));
    // The id of the earlier call does not pick the user of a log-in by account.
    EXPECT_TRUE(Is(Call("UserLogin", {HValue(""), HValue("pw3"), Int(1), HValue("carol"), Int(3)}),
                   GetCommandTrueValue()));
    EXPECT_EQ(GetLRSystem().GetCurrentUID(), Uid("carol"));
    // Carol is logged in at this point. The failed attempt must also end that log-in, so nobody is
    // logged in afterwards.
    EXPECT_TRUE(Is(Call("UserLogin", {HValue(""), HValue("pw"), Int(1), HValue("carol"), Int(3)}),
                   GetCommandFalseValue()));
    EXPECT_FALSE(GetLRSystem().IsLoggedIn());
}

// The JSON command's log-in on the application object: a session the
// browser brought along is never the logged-in one.
TEST_F(KRApiTest, JSONLoginGetsAFreshSession)
{
    MakeAppUsers();
    StartLR();
    HJSONCommand json(*system_);
    HArgs login{HValue("alice"), HValue("pw"), Int(1)};
    const std::string first = TextOf(json.CallMethod("Login", login));
    ASSERT_FALSE(first.empty());
    EndRequest();
    // The log-in answered with the session id, and it is the one the browser holds after the
    // request ends.
    ASSERT_EQ(sessionId_, first);
    HLRSystem& system = StartLR();
    // The browser's session is found again, yet the new request is not logged in. That is the
    // state in which the second log-in has to hand out a new id instead of taking over the old
    // one.
    ASSERT_NE(system.GetCurrentSession(), nullptr);
    ASSERT_FALSE(system.IsLoggedIn());
    // The command of this request serves this request's object.
    HJSONCommand again(*system_);
    const std::string second = TextOf(again.CallMethod("Login", login));
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_EQ(SetCookieValue("LRSESSID"), second);
}

TEST_F(KRApiTest, AdministratorLogIn)
{
    MakeAppUsers();
    StartLR();
    // 0 means that no administrator password is stored; after the file below is written the answer
    // is 2.
    EXPECT_EQ(Call("IsAdminPassword").GetInt(), 0);
    // A fresh installation is no open administrator API.
    EXPECT_TRUE(Is(Call("AdminLogin", {HValue(""), HValue("")}), GetCommandFalseValue()));
    EXPECT_TRUE(Is(Call("AdminLogin", {HValue(""), HValue("x")}), GetCommandFalseValue()));

    lrtest::WriteFile(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + logintest::Md5("adm") + "\nend\n");
    // The password file is read once per run, so the new file takes effect with a new request.
    StartLR();
    EXPECT_EQ(Call("IsAdminPassword").GetInt(), 2);
    EXPECT_TRUE(Is(Call("AdminLogin", {HValue(""), HValue("wrong")}), GetCommandFalseValue()));
    EXPECT_TRUE(Is(Call("AdminLogin", {HValue(""), HValue("")}), GetCommandFalseValue()));
    EXPECT_TRUE(Is(Call("AdminLogin", {HValue(""), HValue("adm")}), GetCommandTrueValue()));

    // With no administrator listed every user counts as one.
    StartLR();
    const std::string id = std::to_string(Uid("alice"));
    EXPECT_TRUE(Is(Call("AdminLogin", {HValue(id.c_str()), HValue("pw")}), GetCommandTrueValue()));
    EXPECT_TRUE(Is(Call("AdminLogin", {HValue(id.c_str()), HValue("no")}), GetCommandFalseValue()));
}

}  // namespace
