// The providers of zip entry data: each holds named values that say where
// its entry's bytes come from, and produces the bytes only when the zip
// writer reaches the entry.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/HValue.h"
#include "core/HZipWriter.h"

class HZipMemoryProvider : public HZipDataProvider {
public:
    HZipMemoryProvider() = default;
    ~HZipMemoryProvider() override;

    HZipMemoryProvider(const HZipMemoryProvider&) = delete;
    HZipMemoryProvider& operator=(const HZipMemoryProvider&) = delete;

    // A copy of the named value (names compared byte for byte), valid until
    // the next call; the shared empty value when the name is absent.
    virtual const HValue& GetProperty(const char* name);
    // Adds the named value; a name already present keeps its first value.
    virtual void AddProperty(const char* name, const HValue& value);

private:
    std::vector<std::pair<std::string, HValue>> m_properties;
    HValue m_result;
};

// An entry whose content is a whole file: property "FilePath".
class HZipFileMemoryProvider : public HZipMemoryProvider {
public:
    // Reads the file; HServerException 101 when it cannot be opened or read.
    void GetData(const void** data, int* length) override;
    void ReleaseData() override;

    // Reads the whole file named by "FilePath" into the buffer.
    void ReadFile();

private:
    HByteBuffer m_buffer;
};
