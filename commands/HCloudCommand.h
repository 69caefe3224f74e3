#pragma once
// HCloudCommand: the script object "Cloud", the two methods the pages of
// the hosted installation call.

#include "commands/HCommandBase.h"

class HCloudCommand : public HCommandBase {
public:
    HCloudCommand() = default;
    ~HCloudCommand() override = default;
    HCloudCommand(const HCloudCommand&) = delete;
    HCloudCommand& operator=(const HCloudCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // ---- handlers, in method-table order ----
    // No service is offered: always the shared empty value.
    const HValue& GetService(HArgs& arguments);
    // account: every byte but ASCII letters and digits as "%XX" (a space
    // "%20"), so the account stands as one segment of a URL path.
    const HValue& EncodeLoginAccountForSlash(HArgs& arguments);
};
