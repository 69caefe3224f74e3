#pragma once
// The property names the markup code answers by name. The strings are
// those the pages and scripts see; a misspelt constant does not compile.

namespace MarkupProp {

inline constexpr const char* IsEmpty = "IsEmpty";
inline constexpr const char* Method = "Method";
inline constexpr const char* Name = "Name";
inline constexpr const char* ScalarValue = "ScalarValue";
inline constexpr const char* Type = "Type";

}  // namespace MarkupProp
