/*
 * Serves two script methods through the shared dispatch, which finds the row by name, checks the
 * right it needs and then runs the handler on this object.
 */
#include "commands/HCloudCommand.h"

#include "core/TextEncoders.h"

namespace {

using Method = HCommandMethod<HCloudCommand>;

const Method kMethods[] = {
    {"GetService", &HCloudCommand::GetService},
    {"EncodeLoginAccountForSlash", &HCloudCommand::EncodeLoginAccountForSlash},
};

}  // namespace

const HValue& HCloudCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const HValue& HCloudCommand::GetService(HArgs&) { return GetCommandEmptyValue(); }

const HValue& HCloudCommand::EncodeLoginAccountForSlash(HArgs& arguments)
{
    // Works on a copy, as PercentEncode rewrites its text in place.
    HString account = GetArgumentText(arguments, 0);
    PercentEncode(account);
    return SetCommandResultText(account.GetText(), account.GetLength());
}
