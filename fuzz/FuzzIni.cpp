// Ini files. Any input is read; what was read is written and read again and
// must come back the same. Then sections, keys and string values cut from the
// input are written and read back: every key and every value's text must
// survive (a value's type is what its text reads as).

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/HConfigFile.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "fuzz/FuzzSupport.h"

namespace {

// section -> key -> (type, text)
using Snapshot = std::map<std::string, std::map<std::string, std::pair<int, std::string>>>;

std::string Text(const HString& s) { return std::string(s.GetText(), static_cast<size_t>(s.GetLength())); }

Snapshot Take(const HConfigFile& file)
{
    Snapshot out;
    for (HPosition pos = file.GetSectionMap().GetStartPosition(); pos;) {
        const auto* section = static_cast<const HConfigSection*>(file.GetSectionMap().GetNextValue(pos));
        auto& keys = out[Text(section->GetName())];
        for (HPosition at = section->GetStartPosition(); at;) {
            const HValue& value = section->GetValueAt(at);
            const HString& key = section->GetNextKey(at);
            keys[Text(key)] = {value.GetType(), Text(value.GetText())};
        }
    }
    return out;
}

Snapshot WriteAndRead(HConfigFile& file)
{
    const std::string path = lrfuzz::ScratchFile("written.ini");
    lrfuzz::Check(file.Write(path.c_str()), "ini write");
    HConfigFile again;
    lrfuzz::Check(again.Read(path.c_str()), "ini read back");
    return Take(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw = lrfuzz::ScratchFile("raw.ini");
    lrfuzz::WriteFile(raw, data, size);
    {
        HConfigFile file;
        if (file.Read(raw.c_str())) {
            Snapshot read = Take(file);
            lrfuzz::Check(WriteAndRead(file) == read, "read, written and read again");
        }
    }

    // 0x01 starts a section, 0x02 a key, 0x03 its value; texts are kept free
    // of NUL and LF (a line feed is refused by the writer).
    HConfigFile built;
    Snapshot expected;
    std::string section = "s";
    std::string key;
    std::string value;
    int field = 0;  // 0 section name, 1 key, 2 value
    auto flush = [&]() {
        if (field == 2 && !key.empty()) {
            const std::string name = section.empty() ? "s" : section;
            HConfigSection& s = built.GetSection(name.c_str(), true);
            s.GetOrAdd(key.c_str()).SetText(value.c_str(), static_cast<int32_t>(value.size()));
            HValue typed;
            typed.SetFromText(value.c_str(), static_cast<int32_t>(value.size()));
            expected[name][key] = {typed.GetType(), Text(typed.GetText())};
        }
        key.clear();
        value.clear();
    };
    for (size_t i = 0; i < size && i < 4096; i++) {
        char c = static_cast<char>(data[i]);
        if (c == 0x01) {
            flush();
            field = 0;
            section.clear();
        } else if (c == 0x02) {
            flush();
            field = 1;
        } else if (c == 0x03) {
            field = field == 1 ? 2 : field;
        } else {
            // The reader mends ill-formed UTF-8: 7-bit texts only here.
            c = static_cast<char>(c & 0x7F);
            if (c == 0 || c == '\n')
                c = '_';
            (field == 0 ? section : field == 1 ? key : value) += c;
        }
    }
    flush();
    Snapshot back = WriteAndRead(built);
    for (auto& [name, keys] : expected) {
        if (back[name] != keys) {
            for (auto& [key, value] : keys)
                std::fprintf(stderr, "[%s] <%s> = %d <%s> read back as %d <%s>\n", name.c_str(), key.c_str(),
                             value.first, value.second.c_str(), back[name][key].first,
                             back[name][key].second.c_str());
        }
        lrfuzz::Check(back[name] == keys, "built sections, keys and values read back");
    }
    return 0;
}
