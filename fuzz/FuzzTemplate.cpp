// Templates from source: any text is read, compiled and (when its loops
// cannot run for long) run; the run from the compiled file must write the
// same output and end with the same error as the run from source.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/HException.h"
#include "fuzz/FuzzScriptSupport.h"
#include "fuzz/FuzzSupport.h"
#include "script/HScript.h"

namespace {

// Loops, calls and includes multiply the work of a run, and a sub that
// calls itself can double a text at every one of its 200 levels; a template
// with more than two of them, a sub with more than one line that may call
// it, or a number that could make a loop long, is only read and compiled.
// (Long runs of a template are its author's, not the reader's.)
bool Runnable(const std::string& text)
{
    int heavy = 0;
    int subs = 0;
    int callers = 0;
    size_t digits = 0;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        digits = std::isdigit(c) ? digits + 1 : 0;
        if (digits >= 4)
            return false;
        if (lineStart && c == '\'') {
            std::string word;
            for (size_t j = i + 1; j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])); j++)
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[j])));
            if (word == "for" || word == "call")
                heavy++;
            if (word == "sub")
                subs++;
            // "'call" and an expression statement ("'$name ...") may call a sub.
            if (word == "call" || (i + 1 < text.size() && text[i + 1] == '$'))
                callers++;
        }
        if (text.compare(i, 4, "<!--") == 0)
            heavy++;
        lineStart = c == '\n';
    }
    return heavy <= 2 && (subs == 0 || callers <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace lrfuzz;
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::char_traits<char>::length(text.c_str()));  // the reader takes a C text
    const bool runnable = Runnable(text);

    ResetScriptState();
    WriteFile(TemplatePath("Page"), text);
    std::error_code ignored;
    std::filesystem::remove(CompiledPath("Page"), ignored);

    RunResult source;
    int written = 0;
    {
        HScript script;
        bool loaded = false;
        try {
            script.LoadText(text.c_str());
            loaded = true;
            if (runnable)
                script.Run();
        } catch (const HException& e) {
            source.error = ErrorCode(e);
        }
        source.output = TakeOutput();
        if (!loaded)
            return 0;
        try {
            written = script.WriteCompiledFiles("Page");
        } catch (const HException&) {
        }
    }
    if (!runnable || written <= 0)
        return 0;

    ResetScriptState();
    RunResult compiled;
    {
        HScript script;
        try {
            compiled.ran = script.RunCompiledPage("Page");
        } catch (const HException& e) {
            compiled.error = ErrorCode(e);
        }
        compiled.output = TakeOutput();
    }
    // A compiled file nested deeper than its loader accepts is refused; the
    // page then runs from source, as it did here.
    if (!compiled.ran)
        return 0;
    if (!(compiled == source))
        std::fprintf(stderr, "source (%d):\n%s\ncompiled (%d):\n%s\n", source.error, source.output.c_str(),
                     compiled.error, compiled.output.c_str());
    Check(compiled == source, "the compiled file runs as the source does");
    ResetScriptState();
    return 0;
}
