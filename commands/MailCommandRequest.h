#pragma once
// Readings shared by the handler files of the Mail command: request
// arguments by name and positional arguments, read as the command's
// conventions say (ids unsigned, flags and modes signed, texts copied).

#include <cstdint>
#include <vector>

#include "commands/HCommandBase.h"
#include "core/HString.h"
#include "objdb/HObject.h"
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

inline uint32_t Id(HArgs& arguments, int index) { return arguments.GetAt(index).GetDWord(); }
inline int32_t Int(HArgs& arguments, int index) { return arguments.GetAt(index).GetInt(); }
inline bool Flag(HArgs& arguments, int index) { return arguments.GetAt(index).GetInt() != 0; }

inline const HValue& ObjectResult(HObject* object) { return GetCommandResultValue().SetObject(object); }
inline const HValue& TrueOrEmpty(bool yes) { return yes ? GetCommandTrueValue() : GetCommandEmptyValue(); }

}  // namespace mailcommand
