#pragma once
// The property names the script code reads and writes by name. The
// strings are those the stored records, pages, scripts and peers see;
// a misspelt constant does not compile.

namespace ScriptProp {

inline constexpr const char* Name = "Name";

}  // namespace ScriptProp
