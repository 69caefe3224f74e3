#pragma once
// The property names the objdb code reads and writes by name. The
// strings are those the stored records, pages, scripts and peers see;
// a misspelt constant does not compile.

namespace ObjectProp {

inline constexpr const char* FilePath = "FilePath";
inline constexpr const char* Head = "Head";
inline constexpr const char* Rows = "Rows";

}  // namespace ObjectProp
