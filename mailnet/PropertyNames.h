#pragma once
// The property names the mailnet code reads and writes by name. The
// strings are those the stored records, pages, scripts and peers see;
// a misspelt constant does not compile.

namespace MimeProp {

inline constexpr const char* MailFile = "MailFile";
inline constexpr const char* MultipartPath = "MultipartPath";
inline constexpr const char* Type = "Type";

}  // namespace MimeProp
