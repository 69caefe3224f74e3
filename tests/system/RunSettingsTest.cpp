// Where store and domain code read the run's settings: those handed to the
// system object, else the defaults; the process-wide server is never asked.

#include <gtest/gtest.h>

#include "core/HServer.h"
#include "core/HValue.h"
#include "system/RunSettings.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

// Sets a process-wide server, a wired system object and a handed settings object in turn, and
// checks which of them GetRunSettings answers from. One class plays both server and settings, and
// its receive size marks the source of an answer: 7 for the process-wide instance, 9 for the
// handed one, 0 for the defaults. Both instances are locals, so the earlier server is remembered
// at the start and put back at the end.
class SettingsServer : public HServer, public HRunSettings {
public:
    explicit SettingsServer(int32_t receiveMB) : receiveMB_(receiveMB) {}
    bool IsBatchRun() const override { return true; }
    int32_t GetMaxReceiveSizeMB() const override { return receiveMB_; }
    bool LookupServerKey(const char* key, HValue& value) const override
    {
        value.SetText(key);
        return true;
    }

private:
    int32_t receiveMB_;
};

// An exception from GetServer becomes null, a value the test can keep and later pass to SetServer.
HServer* CurrentServer()
{
    try {
        return &GetServer();
    } catch (...) {
        return nullptr;
    }
}

TEST(RunSettingsTest, HandedSettingsElseDefaultsNeverTheProcessServer)
{
    HServer* previous = CurrentServer();
    systest::TestSystem system;
    WireSystemObject(system);
    SettingsServer processWide(7);
    SettingsServer own(9);

    // A process-wide server with settings is not the system's settings.
    SetServer(&processWide);
    // The same object is also the system's server object; reading 0 and not 7 shows that neither
    // route supplies settings.
    system.SetServerObject(&processWide);
    EXPECT_EQ(0, GetRunSettings().GetMaxReceiveSizeMB());
    system.SetRunSettings(&own);
    EXPECT_EQ(9, GetRunSettings().GetMaxReceiveSizeMB());
    HValue value;
    EXPECT_TRUE(GetRunSettings().LookupServerKey("receivecommandtimeout", value));
    EXPECT_STREQ("receivecommandtimeout", value.GetText().GetText());

    system.SetRunSettings(nullptr);
    const HRunSettings& defaults = GetRunSettings();
    EXPECT_FALSE(defaults.IsBatchRun());
    EXPECT_FALSE(defaults.HasWebFront());
    EXPECT_EQ(0, defaults.GetMaxReceiveSizeMB());
    EXPECT_EQ(100, defaults.GetExportMaxAttachedFileSizeMB());
    EXPECT_FALSE(defaults.LookupServerKey("receivecommandtimeout", value));
    HString url;
    EXPECT_FALSE(defaults.GetProgramUrl(url));
    // The process-wide pointer must leave processWide before that local is destroyed; the checks
    // above are EXPECTs, so a failed one still reaches this line.
    SetServer(previous);
}

}  // namespace
