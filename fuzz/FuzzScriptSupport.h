#pragma once
// The template runs of the fuzz targets: a host with fixed time and its own
// folders under the scratch folder, the output sink buffered, and runs from
// source and from the compiled file that report what they wrote.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/HString.h"
#include "fuzz/FuzzSupport.h"
#include "markup/OutputSink.h"
#include "script/HScript.h"
#include "script/HScriptHost.h"
#include "script/HScriptItem.h"
#include "script/HScriptScope.h"

namespace lrfuzz {

class FuzzScriptHost : public HScriptHost {
public:
    HDateTime GetRequestDateTime() override { return HDateTime(HDate(2016, 3, 15), HTime(10, 30, 0)); }
};

// What one run wrote, and the code of the error that ended it (0: none).
struct RunResult {
    std::string output;
    int error = 0;
    bool ran = true;
    bool operator==(const RunResult& other) const
    {
        return output == other.output && error == other.error && ran == other.ran;
    }
};

// The code that tells errors apart: a tools or server code, a file cause
// (above 1000) or -1 for any other exception.
inline int ErrorCode(const HException& e)
{
    if (const auto* tools = dynamic_cast<const HToolsException*>(&e))
        return tools->GetCode();
    if (const auto* file = dynamic_cast<const HFileException*>(&e))
        return 1000 + file->GetCause();
    return -1;
}

inline FuzzScriptHost& ScriptHost()
{
    static FuzzScriptHost host;
    static const bool setUp = [] {
        std::filesystem::create_directories(ScratchDir() + "/templates");
        host.SetTemplateDirectory((ScratchDir() + "/templates/").c_str());
        host.SetCompiledTemplateDirectory((ScratchDir() + "/binary/").c_str());
        host.SetDefaultPageName("Home");
        SetScriptHost(&host);
        SetOutputBuffering(1, 0);
        return true;
    }();
    (void)setUp;
    return host;
}

// Forgets what an earlier run left: subs, variables, arguments, output.
inline void ResetScriptState()
{
    ScriptHost();
    GetScriptSubMap().RemoveAll();
    GetReferenceMap().RemoveAll();
    ScriptHost().GetRequestArguments().RemoveAll();
    ClearOutputBuffer();
}

inline std::string TakeOutput()
{
    HString text;
    GetOutputBufferText(text);
    ClearOutputBuffer();
    return std::string(text.GetText(), static_cast<size_t>(text.GetLength()));
}

inline std::string TemplatePath(const char* name) { return ScratchDir() + "/templates/" + name + ".html"; }

inline std::string CompiledPath(const char* name) { return ScratchDir() + "/binary/" + name + ".cbs"; }

}  // namespace lrfuzz
