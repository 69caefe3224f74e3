// The configuration files "lr.ini" and "debug.ini": value forms, the cloud
// switches, the environment and cookie overrides, and where the files are
// looked for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/FileSystem.h"
#include "core/HConfigFile.h"
#include "core/HValue.h"
#include "markup/OutputSink.h"
#include "server/HLRServer.h"
#include "system/HSystem.h"
#include "tests/TestSupport.h"
#include "program/Wiring.h"

namespace {

// Feeds small configuration files to an HLRServer and checks the resulting settings, environment
// variables and process-wide state. Most tests write a file into the scratch directory, load it
// through one of the two helpers and read the configuration back; loading again on the same server
// adds to what earlier files set. The last fixture test goes through RunCgi instead, to check how
// the files are found and in which order they apply. Settings that reach beyond the server, such
// as environment variables, the time stamp and the secure access domain, are reset by the tests or
// by TearDown.
class ServerConfigTest : public lrtest::ScratchDirTest {
protected:
    ServerConfigTest() : ScratchDirTest("lr-config") {}
    // Loading a cloud configuration changes the secure access state, which outlives the server
    // object, so it is switched off after each test.
    void TearDown() override { SetSecureAccessConfig(false, ""); }

    // Applies the text as "lr.ini" (or "debug.ini") to the server.
    void ReadLrIni(HLRServer& server, const std::string& text)
    {
        Put(dir_ + "/lr.ini", text);
        server.LoadIniFile((dir_ + "/lr.ini").c_str());
    }
    void ReadDebugIni(HLRServer& server, const std::string& text)
    {
        Put(dir_ + "/debug.ini", text);
        server.LoadDebugIniFile((dir_ + "/debug.ini").c_str());
    }
};

TEST_F(ServerConfigTest, ValueFormsOfTheServerSection)
{
    HLRServer server;
    WiredServer serverWired(server);
    // A reference and not a copy, so the checks below see what each later load changes.
    const HServerConfig& c = server.GetConfig();
    // Defaults before any file.
    EXPECT_EQ(c.exportMaxAttachedFileSizeMB, 100);
    EXPECT_STREQ(c.xFrameOptions.GetText(), "SAMEORIGIN");
    EXPECT_STREQ(c.baseDomain.GetText(), LR_CLOUD_BASE_DOMAIN);

    // Key names match without regard to case, as nocache shows. The values cover words for on, a
    // number that is not a boolean, quoted text with outer blanks, a backslash path and sizes with
    // a unit or without digits.
    ReadLrIni(server,
              "[Server]\n"
              "nocache=Yes\n"
              "UseHttpHost=2\n"
              "DisableCustomizeJS=on\n"
              "ExternalFilePath=/static/\n"
              "HttpProxy=proxy:8080\n"
              "BaseDomain=\"  secure.example  \"\n"
              "SharedFileDir=shared\\pages\n"
              "ReproxyURL=http://front/files\n"
              "TrustedProxies=10.0.0.1, 10.0.0.2\n"
              "ExportMaxAttachedFileSize=20M\n"
              "MaxReceiveSize=abc\n"
              "Colour=Blue\n"
              "IsCloudUserAdminUseLocalName=1\n");
    EXPECT_EQ(c.noCache, 1);
    // Only 1 counts as on among the numbers, so 2 reads as off.
    EXPECT_EQ(c.useHttpHost, 0);
    EXPECT_EQ(c.disableCustomizeJs, 1);
    EXPECT_STREQ(c.externalFilePath.GetText(), "/static/");
    EXPECT_STREQ(server.GetHttpProxy().GetText(), "proxy:8080");
    EXPECT_STREQ(c.baseDomain.GetText(), "secure.example");
    // The backslash becomes a slash and a closing slash is added, so a file name can be appended
    // directly; the reproxy URL below gets its closing slash in the same way.
    EXPECT_STREQ(c.sharedFileDir.GetText(), "shared/pages/");
    EXPECT_STREQ(c.reproxyUrl.GetText(), "http://front/files/");
    EXPECT_STREQ(c.trustedProxies.GetText(), "10.0.0.1, 10.0.0.2");
    // The number is read up to the first other character: 20M gives 20, and abc, which has no
    // leading digits, gives 0.
    EXPECT_EQ(c.exportMaxAttachedFileSizeMB, 20);
    EXPECT_EQ(c.maxReceiveSizeMB, 0);
    HValue other;
    // A key without a setting of its own is kept in this map under its lower case name, with the
    // value's case unchanged.
    EXPECT_TRUE(c.otherServerKeys.Lookup("colour", other));
    EXPECT_STREQ(other.GetText().GetText(), "Blue");
    // This key is recognised by the server and so does not land among the other keys.
    EXPECT_FALSE(c.otherServerKeys.Lookup("isclouduseradminuselocalname", other));

    // A later file changes only the keys it names; an empty megabyte value
    // and a blank BaseDomain keep what was there.
    ReadLrIni(server, "[Server]\nExportMaxAttachedFileSize=7\nMaxReceiveSize=\nBaseDomain=\"   \"\n");
    EXPECT_EQ(c.exportMaxAttachedFileSizeMB, 7);
    EXPECT_EQ(c.maxReceiveSizeMB, 0);
    EXPECT_STREQ(c.baseDomain.GetText(), "secure.example");
    // The second file does not mention NoCache, so the value from the first file is still in
    // force.
    EXPECT_EQ(c.noCache, 1);
}

TEST_F(ServerConfigTest, IsCloudKeyAndOpenAuthSection)
{
    // The same section is loaded in both blocks below, so the value of IsCloud alone decides
    // whether it is read.
    const char* openAuth = "[OpenAuthV2]\nCookieName=SSO\nDomain=.example\nPath=/\nPassword=k3y\nExpireMinutes=30m\n";
    {
        // The key with value 0: no cloud mode, the user administration is
        // switched on but does nothing alone, and the single sign-on section
        // is not read.
        HLRServer server;
        WiredServer serverWired(server);
        ReadLrIni(server, std::string("[Server]\nIsCloud=0\n") + openAuth);
        EXPECT_FALSE(server.IsCloud());
        EXPECT_TRUE(server.IsCloudUserAdmin());
        EXPECT_STREQ(server.GetConfig().openAuthCookieName.GetText(), "");
        // The process-wide secure access state stays off as well, not just the server's own flag.
        EXPECT_FALSE(IsSecureAccessCloud());
    }
    {
        HLRServer server;
        WiredServer serverWired(server);
        ReadLrIni(server, std::string("[Server]\nIsCloud=1\nBaseDomain=b.example\n") + openAuth);
        const HServerConfig& c = server.GetConfig();
        EXPECT_TRUE(server.IsCloud());
        EXPECT_STREQ(c.openAuthCookieName.GetText(), "SSO");
        EXPECT_STREQ(c.openAuthDomain.GetText(), ".example");
        EXPECT_STREQ(c.openAuthPath.GetText(), "/");
        EXPECT_STREQ(c.openAuthPassword.GetText(), "k3y");
        // The unit letter is ignored, as with the megabyte values: 30m gives 30.
        EXPECT_EQ(c.openAuthExpireMinutes, 30);
        // The output escapes rewrite secure-access links for this domain.
        EXPECT_TRUE(IsSecureAccessCloud());
        // BaseDomain is handed on from the server's configuration to the output code, which does
        // not read that configuration itself.
        EXPECT_STREQ(GetSecureAccessBaseDomain().GetText(), "b.example");

        // debug.ini can only switch the user administration off.
        ReadDebugIni(server, "[Server]\nIsCloudUserAdmin=1\n");
        EXPECT_TRUE(server.IsCloudUserAdmin());
        // A word that is not a known form of on reads as off. The load after this one sets 1 again
        // and must not bring the user administration back.
        ReadDebugIni(server, "[Server]\nIsCloudUserAdmin=maybe\n");
        EXPECT_FALSE(server.IsCloudUserAdmin());
        ReadDebugIni(server, "[Server]\nIsCloudUserAdmin=1\n");
        EXPECT_FALSE(server.IsCloudUserAdmin());
    }
}

TEST_F(ServerConfigTest, DebugIniSetsEnvironmentCookiesAndServerSwitches)
{
    // LRSESSID occurs twice on purpose: both old values must go, KEEP must stay in front, and the
    // pairs of the section are appended in their order.
    setenv("HTTP_COOKIE", "LRSESSID=old; KEEP=2; LRSESSID=older", 1);
    // Makes sure that the value checked below comes from the file and not from the environment the
    // tests were started in.
    unsetenv("LR_TEST_FROM_DEBUG_INI");
    HLRServer server;
    WiredServer serverWired(server);
    ReadDebugIni(server,
                 "[Env]\nLR_TEST_FROM_DEBUG_INI=hello\n"
                 "[Cookie]\nLRSESSID=fixed\nKR_API=2\n"
                 "[Server]\nXFrameOptions=\"  \"\nFtsDebug=true\nMailConversationLog=1\n");
    EXPECT_STREQ(getenv("LR_TEST_FROM_DEBUG_INI"), "hello");
    EXPECT_STREQ(getenv("HTTP_COOKIE"), "KEEP=2; LRSESSID=fixed; KR_API=2");
    // The quoted blanks are trimmed to an empty text, which replaces the SAMEORIGIN default; an
    // empty value is how the header is switched off.
    EXPECT_STREQ(server.GetConfig().xFrameOptions.GetText(), "");
    EXPECT_TRUE(server.IsFtsDebug());
    EXPECT_EQ(server.GetConfig().mailConversationLog, 1);

    // Without a cookie header the section's pairs make one.
    unsetenv("HTTP_COOKIE");
    ReadDebugIni(server, "[Cookie]\na=1\nb=2\n");
    EXPECT_STREQ(getenv("HTTP_COOKIE"), "a=1; b=2");
    // The environment belongs to the process, so variables set by the file would otherwise still
    // be there for later tests.
    unsetenv("HTTP_COOKIE");
    unsetenv("LR_TEST_FROM_DEBUG_INI");
}

TEST_F(ServerConfigTest, MissingFilesAndSectionsKeepTheDefaults)
{
    HLRServer server;
    WiredServer serverWired(server);
    // A file that does not exist is passed over without changing the server, as the default values
    // checked at the end show.
    server.LoadIniFile((dir_ + "/none.ini").c_str());
    server.LoadDebugIniFile((dir_ + "/none.ini").c_str());
    // Only Solr: the Server section is missing, Solr is still read.
    ReadLrIni(server, "[Solr]\nPath=/solr\nURL=http://solr\n");
    EXPECT_STREQ(server.GetConfig().solrPath.GetText(), "/solr");
    EXPECT_STREQ(server.GetConfig().solrUrl.GetText(), "http://solr");
    EXPECT_EQ(server.GetConfig().noCache, 0);
    EXPECT_FALSE(server.IsCloud());
    EXPECT_STREQ(server.GetConfig().xFrameOptions.GetText(), "SAMEORIGIN");
}

TEST_F(ServerConfigTest, SystemSectionGoesToTheAttachedSystemObject)
{
    HLRServer server;
    WiredServer serverWired(server);
    // Without a system object the values have nowhere to go.
    ReadDebugIni(server, "[System]\nTimeStamp=ts.1000000000\n");
    // The section is read without a system object attached, but its time must not show up in the
    // server.
    EXPECT_NE(server.GetRequestTime(), 1000000000);
    {
        HSystem system;
        WireSystemObject(system);
        server.SetSystemObject(&system);
        ReadDebugIni(server, "[System]\nTimeStamp=ts.1000000000\n");
        // The number after the "ts." prefix is taken as the request time.
        EXPECT_EQ(server.GetRequestTime(), 1000000000);
        // The server holds only a pointer, and the system object is destroyed at the end of this
        // block, so it must be detached first.
        server.SetSystemObject(nullptr);
    }
    // Clears the time stamp so that the value from the file does not carry over into later tests.
    SetCurrentTimeStamp(0);
}

TEST(ServerConfigParseTest, ParseBool)
{
    // Only 1, yes, true and on count as on, in upper or lower case. The whole text must match: "y"
    // is too short, and "yes " fails because of its trailing blank.
    const struct {
        const char* text;
        bool on;
    } cases[] = {{"1", true},   {"yes", true}, {"TRUE", true}, {"On", true},  {"0", false},
                 {"2", false},  {"", false},   {"off", false}, {"y", false},  {"yes ", false}};
    for (const auto& c : cases) {
        HValue value;
        value.SetFromText(c.text, static_cast<int32_t>(std::char_traits<char>::length(c.text)));
        EXPECT_EQ(HGeneralServer::ParseBool(value), c.on) << "'" << c.text << "'";
    }
}

// Both places of the files: the program directory's "lr.ini" names a
// relative user data directory, whose own "lr.ini" is read after it.
TEST_F(ServerConfigTest, RunReadsProgramThenUserDirectoryFiles)
{
    const char* saved = getenv("X_KORVEL_LUMARIND_USER_DIR");
    // Copied because the unsetenv below may invalidate the pointer from getenv. After that the
    // pointer serves only to tell whether the variable was set.
    const std::string savedDir = saved != nullptr ? saved : "";
    unsetenv("X_KORVEL_LUMARIND_USER_DIR");
    setenv("REQUEST_METHOD", "GET", 1);
    std::filesystem::create_directories(dir_ + "/bin/data/lr");
    // UserDir is relative to the directory of the program and not to the current one, so "data"
    // means bin/data/ here.
    Put(dir_ + "/bin/lr.ini", "[Server]\nUserDir=data\nExternalFilePath=/program/\nNoCache=1\n");
    Put(dir_ + "/bin/data/lr.ini", "[Server]\nExternalFilePath=/user/\n");
    Put(dir_ + "/bin/data/debug.ini", "[Server]\nXFrameOptions=DENY\n");

    HLRServer server;
    WiredServer serverWired(server);
    // A string of its own gives argv the writable characters it needs. Its path is what leads the
    // server to bin/lr.ini; no program has to exist there.
    std::string program = dir_ + "/bin/lr";
    char* argv[] = {program.data(), nullptr};
    // RunCgi answers a complete request, so its response is captured for the header check below.
    testing::internal::CaptureStdout();
    server.RunCgi(1, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.GetUserDirectory().GetText(), dir_ + "/bin/data/");
    // Both files set this key, and the user directory's file is read later, so its value replaces
    // /program/. NoCache stands only in the program's file and therefore survives.
    EXPECT_STREQ(server.GetConfig().externalFilePath.GetText(), "/user/");
    EXPECT_EQ(server.GetConfig().noCache, 1);
    // Looks at the response and not at the configuration: debug.ini must have been applied before
    // the headers were written.
    EXPECT_NE(out.find("X-Frame-Options: DENY"), std::string::npos) << out;

    unsetenv("REQUEST_METHOD");
    if (saved != nullptr)
        setenv("X_KORVEL_LUMARIND_USER_DIR", savedDir.c_str(), 1);
}

}  // namespace
