// CSV reading and writing. The raw input is read forwards and backwards
// (every read must end); then the input is cut into records and fields, those
// are written with the writer and must come back unchanged both ways, also
// when the file lacks its final line break.

#include <cstdint>
#include <string>
#include <vector>

#include "core/HCSVFile.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Record = std::vector<std::string>;
using Records = std::vector<Record>;

constexpr size_t kMaxRecords = 100000;

Record ToRecord(const StringList& list)
{
    Record out;
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;)
        out.push_back(list.GetNext(pos)->GetText());
    return out;
}

Records ReadForward(const std::string& path, bool* clean)
{
    Records out;
    HCSVReader reader(path.c_str(), kFileRead);
    StringList fields;
    while (out.size() < kMaxRecords && reader.ReadRecord(&fields))
        out.push_back(ToRecord(fields));
    if (clean != nullptr)
        *clean = fields.GetCount() == 0;
    return out;
}

Records ReadBackward(const std::string& path)
{
    Records out;
    HCSVReader reader(path.c_str(), kFileRead);
    reader.Seek(0, 2);
    StringList fields;
    while (out.size() < kMaxRecords && reader.ReadRecordBackward(&fields))
        out.insert(out.begin(), ToRecord(fields));
    return out;
}

// Records of the input: 0x01 ends a record, 0x02 ends a field. The reader
// gives bytes of 0x80 and above back as two-byte UTF-8 and drops NUL, so the
// round trip uses 7-bit texts without NUL.
Records CutRecords(const uint8_t* data, size_t size)
{
    Records records(1, Record(1));
    for (size_t i = 0; i < size; i++) {
        uint8_t c = data[i];
        if (c == 0x01) {
            records.emplace_back(1);
        } else if (c == 0x02) {
            records.back().emplace_back();
        } else {
            c &= 0x7F;
            records.back().back() += static_cast<char>(c == 0 ? ' ' : c);
        }
    }
    return records;
}

std::string Show(const Records& records)
{
    std::string out;
    for (const Record& record : records) {
        out += "[";
        for (const std::string& field : record)
            out += "<" + field + ">";
        out += "]";
    }
    return out;
}

void Same(const Records& got, const Records& expected, const char* what)
{
    if (got != expected)
        std::fprintf(stderr, "expected %s\n     got %s\n", Show(expected).c_str(), Show(got).c_str());
    lrfuzz::Check(got == expected, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw = lrfuzz::ScratchFile("raw.csv");
    lrfuzz::WriteFile(raw, data, size);
    try {
        ReadForward(raw, nullptr);
        ReadBackward(raw);
    } catch (const HException&) {
    }

    Records records = CutRecords(data, size);
    const std::string written = lrfuzz::ScratchFile("written.csv");
    {
        HCSVWriter writer(written.c_str(), kFileWrite | kFileCreate);
        for (const Record& record : records) {
            StringList row;
            for (const std::string& field : record)
                row.AddText(field.c_str(), static_cast<int32_t>(field.size()));
            writer.WriteRow(row);
        }
    }
    bool clean = false;
    Same(ReadForward(written, &clean), records, "written records read forwards");
    lrfuzz::Check(clean, "written records end cleanly");
    Same(ReadBackward(written), records, "written records read backwards");

    // The same file without the line break after its last record. A last
    // record of one empty field is then no text at all: nothing to compare.
    const Record& last = records.back();
    if (last.size() == 1 && last[0].empty())
        return 0;
    std::string bytes;
    {
        std::ifstream in(written, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bytes.resize(bytes.size() - 2);
    lrfuzz::WriteFile(written, bytes);
    Same(ReadForward(written, &clean), records, "records without a final line break, forwards");
    lrfuzz::Check(clean, "records without a final line break end cleanly");
    Same(ReadBackward(written), records, "records without a final line break, backwards");
    return 0;
}
