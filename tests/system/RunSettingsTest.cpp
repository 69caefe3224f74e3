// Where store and domain code read the run's settings: the system object's
// server, else the process-wide server, else the defaults.

#include <gtest/gtest.h>

#include "core/HServer.h"
#include "core/HValue.h"
#include "system/RunSettings.h"
#include "tests/system/SystemTestSupport.h"

namespace {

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

HServer* CurrentServer()
{
    try {
        return &GetServer();
    } catch (...) {
        return nullptr;
    }
}

TEST(RunSettingsTest, SystemServerFirstThenProcessServerElseDefaults)
{
    HServer* previous = CurrentServer();
    systest::TestSystem system;
    systest::TestServer plain;  // a server without settings
    SettingsServer processWide(7);
    SettingsServer own(9);

    SetServer(&processWide);
    system.SetServerObject(&plain);
    EXPECT_EQ(7, GetRunSettings().GetMaxReceiveSizeMB());
    system.SetServerObject(&own);
    EXPECT_EQ(9, GetRunSettings().GetMaxReceiveSizeMB());
    HValue value;
    EXPECT_TRUE(GetRunSettings().LookupServerKey("receivecommandtimeout", value));
    EXPECT_STREQ("receivecommandtimeout", value.GetText().GetText());

    SetServer(&plain);
    system.SetServerObject(nullptr);
    const HRunSettings& defaults = GetRunSettings();
    EXPECT_FALSE(defaults.IsBatchRun());
    EXPECT_FALSE(defaults.HasWebFront());
    EXPECT_EQ(0, defaults.GetMaxReceiveSizeMB());
    EXPECT_EQ(100, defaults.GetExportMaxAttachedFileSizeMB());
    EXPECT_FALSE(defaults.LookupServerKey("receivecommandtimeout", value));
    HString url;
    EXPECT_FALSE(defaults.GetProgramUrl(url));
    SetServer(previous);
}

}  // namespace
