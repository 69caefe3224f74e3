#pragma once
// HProperty: a named value, the item of named-value lists (request
// arguments and other property lists). In an archive it is the name as an
// archive string followed by the value's archive form.

#include <cstdint>

#include "core/HDatabaseBuffer.h"
#include "core/HString.h"
#include "core/HValue.h"

class HProperty {
public:
    HProperty() = default;
    HProperty(const char* nameText, const HValue& valueData) : name(nameText), value(valueData) {}
    HProperty(const HProperty&) = delete;
    HProperty& operator=(const HProperty&) = delete;
    // Releases the value's text, empties it, then releases the name.
    ~HProperty() { value.Clear(); }

    const HString& GetName() const { return name; }
    void SetName(const char* text) { name = text == nullptr ? "" : text; }

    void Read(HDatabaseBuffer& buffer)
    {
        buffer.ReadString(name, 0);
        value.Read(buffer);
    }
    bool Write(HDatabaseBuffer& buffer) const
    {
        bool ok = buffer.WriteString(name);
        return value.Write(buffer) && ok;
    }
    int32_t GetArchiveSize() const { return GetArchiveStringSize(name.GetLength()) + value.GetArchiveSize(); }

    HString name;
    HValue value;
};
