#pragma once
// Readings shared by the handler files of the Mail, Customer and Form
// commands: request arguments by name and positional arguments, read as the
// commands' conventions say (ids unsigned, flags and modes signed, texts
// copied), and the answers they give.

#include <cstdint>
#include <vector>

#include "commands/HCommandBase.h"
#include "core/HString.h"
#include "objdb/HObject.h"
#include "objdb/HProperty.h"
#include "server/HCGIArgs.h"

namespace mailcommand {

inline const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
inline uint32_t RequestID(const char* name) { return Request(name).GetDWord(); }
inline int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
inline HString RequestText(const char* name) { return HString(Request(name).GetText()); }
inline std::vector<uint32_t> RequestIDs(const char* name)
{
    std::vector<uint32_t> ids;
    GetRequestIDList(name, ids);
    return ids;
}
// Every request value of that name, unchanged and in request order: a
// column list names fixed columns by text and item definitions by number.
inline std::vector<HValue> RequestValues(const char* name)
{
    std::vector<HValue> values;
    HCGIArgs& args = GetCGIArgs();
    HPosition pos = args.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* argument = args.GetNext(pos);
        if (argument != nullptr && argument->GetName().CompareNoCase(name) == 0)
            values.push_back(argument->value);
    }
    return values;
}

inline uint32_t Id(HArgs& arguments, int index) { return arguments.GetAt(index).GetDWord(); }
inline int32_t Int(HArgs& arguments, int index) { return arguments.GetAt(index).GetInt(); }
inline bool Flag(HArgs& arguments, int index) { return arguments.GetAt(index).GetInt() != 0; }
// Mode 2 opens for writing; anything less (or no argument) reads.
inline bool WriteMode(HArgs& arguments, int index)
{
    return index < arguments.GetCount() && arguments.GetAt(index).GetInt() >= 2;
}

inline const HValue& ObjectResult(HObject* object) { return GetCommandResultValue().SetObject(object); }
inline const HValue& ObjectOrEmpty(HObject* object)
{
    return object != nullptr ? ObjectResult(object) : GetCommandEmptyValue();
}
inline const HValue& TrueOrEmpty(bool yes) { return yes ? GetCommandTrueValue() : GetCommandEmptyValue(); }

}  // namespace mailcommand
