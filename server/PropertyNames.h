#pragma once
// The property names the server code reads and writes by name. The
// strings are those the stored records, pages, scripts and peers see;
// a misspelt constant does not compile.

namespace ServerProp {

inline constexpr const char* Account = "Account";
inline constexpr const char* Admin = "Admin";
inline constexpr const char* Disable = "Disable";
inline constexpr const char* IsAlert = "IsAlert";
inline constexpr const char* Name_md5 = "_md5";
inline constexpr const char* Name_pbkdf2 = "_pbkdf2";

}  // namespace ServerProp
