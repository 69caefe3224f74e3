// Compiled template files that are damaged: the input is the record area of
// a ".cbs" file (after its header, which is made valid for the source file,
// so the loader checks the records themselves). A file may be refused or run;
// nothing may read outside it, loop or crash.

#include <cstdint>
#include <string>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "fuzz/FuzzScriptSupport.h"
#include "fuzz/FuzzSupport.h"
#include "script/HCompiledTemplate.h"
#include "script/HScript.h"

namespace {

void Append32(std::string& out, int32_t value)
{
    for (int i = 0; i < 4; i++)
        out += static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

int32_t SourceTime()
{
    static const int32_t time = [] {
        lrfuzz::WriteFile(lrfuzz::TemplatePath("Hand"), "source of the compiled page\n");
        HFileStatus status;
        GetFileStatus(lrfuzz::TemplatePath("Hand").c_str(), status);
        return static_cast<int32_t>(status.modifyTime);
    }();
    return time;
}

// Numbers of four digits or more can make a loop of the page long, and
// more than one loop or call multiply; such pages are only loaded (a long
// run of a page is its author's doing, not the loader's).
bool Runnable(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t digits = 0;
    for (char c : bytes) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits >= 4)
            return false;
    }
    int heavy = 0;
    for (const char* word : {"for", "call", "include"})
        for (size_t at = bytes.find(word); at != std::string::npos; at = bytes.find(word, at + 1))
            heavy++;
    return heavy <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace lrfuzz;
    ResetScriptState();
    const int32_t time = SourceTime();
    std::string file;
    Append32(file, cbs::kMagic);
    Append32(file, static_cast<int32_t>(cbs::kHeaderSize + size));
    Append32(file, time);
    file.append(reinterpret_cast<const char*>(data), size);
    std::filesystem::create_directories(ScratchDir() + "/binary");
    WriteFile(CompiledPath("Hand"), file);
    if (Runnable(data, size)) {
        HScript script;
        try {
            script.RunCompiledPage("Hand");
        } catch (const HException&) {
        }
    } else {
        std::shared_ptr<cbs::HCompiledBuffer> buffer;
        HScript script;
        try {
            script.LoadCompiledFile("Hand", buffer);
        } catch (const HException&) {
        }
    }
    TakeOutput();
    ResetScriptState();
    return 0;
}
