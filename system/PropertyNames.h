#pragma once
// The property names the system code reads and writes by name. The
// strings are those the stored records, pages, scripts and peers see;
// a misspelt constant does not compile.

namespace SystemProp {

inline constexpr const char* CloudUID = "CloudUID";
inline constexpr const char* FileName = "FileName";
inline constexpr const char* Mail = "Mail";
inline constexpr const char* MTime = "MTime";
inline constexpr const char* Name_FormKey = "_FormKey";
inline constexpr const char* Name_Login = "_Login";
inline constexpr const char* Name_md5 = "_md5";
inline constexpr const char* Name_PasswordTimeStamp = "_PasswordTimeStamp";
inline constexpr const char* Name_Salt = "_Salt";
inline constexpr const char* Name_sha256 = "_sha256";
inline constexpr const char* Name_UID = "_UID";
inline constexpr const char* RedirectKey = "RedirectKey";
inline constexpr const char* Suspend = "Suspend";

}  // namespace SystemProp
