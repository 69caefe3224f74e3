/*
 * Gives the system code one spelling for each property name, so that a property table and the code
 * reading through it use the same string. The constants are plain C strings, ready to pass as the
 * name argument of GetProperty. A changed value no longer finds what was stored under the old one.
 */
#pragma once
// The property names the system code reads and writes by name. The
// strings are those the stored records, pages, scripts and peers see;
// a misspelt constant does not compile.

namespace SystemProp {

inline constexpr const char* Build = "Build";
inline constexpr const char* BuildTimestamp = "BuildTimestamp";
inline constexpr const char* CloudUID = "CloudUID";
inline constexpr const char* CSV = "CSV";
inline constexpr const char* DateTime = "DateTime";
inline constexpr const char* DiskFreeSpace = "DiskFreeSpace";
inline constexpr const char* Error = "Error";
inline constexpr const char* ErrorCode = "ErrorCode";
inline constexpr const char* ErrorLine = "ErrorLine";
inline constexpr const char* ErrorText = "ErrorText";
inline constexpr const char* File = "File";
inline constexpr const char* FileName = "FileName";
inline constexpr const char* Holiday = "Holiday";
inline constexpr const char* JSON = "JSON";
inline constexpr const char* LoginMode = "LoginMode";
inline constexpr const char* Mail = "Mail";
// HUser computes this one from Mail at each read.
inline constexpr const char* MailAccount = "MailAccount";
inline constexpr const char* MTime = "MTime";
// From here to Name_UID the strings begin with an underscore, which belongs to the property name;
// the constants carry Name_ in its place.
inline constexpr const char* Name_FormKey = "_FormKey";
inline constexpr const char* Name_Login = "_Login";
inline constexpr const char* Name_md5 = "_md5";
inline constexpr const char* Name_PasswordTimeStamp = "_PasswordTimeStamp";
inline constexpr const char* Name_Salt = "_Salt";
inline constexpr const char* Name_sha256 = "_sha256";
inline constexpr const char* Name_UID = "_UID";
inline constexpr const char* ODBName = "ODBName";
inline constexpr const char* RedirectKey = "RedirectKey";
inline constexpr const char* Release = "Release";
inline constexpr const char* Server = "Server";
inline constexpr const char* ServerOS = "ServerOS";
inline constexpr const char* Suspend = "Suspend";
inline constexpr const char* TimeStamp = "TimeStamp";
inline constexpr const char* Version = "Version";

}  // namespace SystemProp
