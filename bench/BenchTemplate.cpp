// Template benchmark: a list of transient objects built item by item and a
// page template that writes every item (escaped) in a loop.
//
//   bench_template COUNT...
//
// Prints "template<COUNT> <milliseconds>" for each count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/HString.h"
#include "core/IcuInit.h"
#include "markup/OutputSink.h"
#include "objdb/HTmpObject.h"
#include "script/HScript.h"
#include "script/HScriptHost.h"

namespace {

// Milliseconds as a fraction from a clock that never runs backwards. Its zero point is arbitrary,
// so only the difference of two calls means anything.
double Now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class BenchHost : public HScriptHost {
public:
    HObject* GetSystem() override { return system; }
    HObject* system = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    InitIcu();
    BenchHost host;
    SetScriptHost(&host);
    // Buffering holds the page back, so that GetOutputBufferText can read it and it does not mix
    // with the timing lines on standard output.
    SetOutputBuffering(1, 0);
    for (int a = 1; a < argc; ++a) {
        const int count = std::atoi(argv[a]);
        HTmpObject system;
        host.system = &system;
        // The time covers building the objects, loading and running the template and copying the
        // buffer out. The script and the system are destroyed after the last clock reading.
        const double start = Now();
        auto* list = new HTmpList();
        system.SetObject("Items", list);
        for (int i = 0; i < count; ++i) {
            auto* item = new HTmpObject(i + 1);
            // The angle brackets, the ampersand and the quotes give the escaping work in each
            // item, and the Japanese text adds multi-byte characters.
            const std::string name = "Item <" + std::to_string(i) + "> of the list & its \"name\", 日本語の件名";
            item->SetProperty("Name", HValue(name.c_str()));
            list->AddObject(item);
        }
        HScript script;
        script.LoadText("<ul>\n'for each $f in $Items\n<li id=\"$f.id\">$f.Name</li>\n'next\n</ul>\n");
        script.Run();
        HString output;
        GetOutputBufferText(output);
        ClearOutputBuffer();
        std::printf("template%d %.2f\n", count, Now() - start);
        std::fprintf(stderr, "output %d\n", output.GetLength());
    }
    SetOutputBuffering(0, 0);
    SetScriptHost(nullptr);
    return 0;
}
