/*
 * Holds property names as compile-time constants that the commands code uses in place of literals.
 * Identifier and string are the same except for those starting with Name_, whose strings begin
 * with an underscore. Changing a string changes which stored property is read and written, so
 * existing records would no longer be found under it.
 */
#pragma once
// The property names the commands code reads and writes by name. The
// strings are those the stored records, pages, scripts and peers see;
// a misspelt constant does not compile.

namespace CommandProp {

inline constexpr const char* Account = "Account";
inline constexpr const char* AID = "AID";
// The conversion of personal data reads this bare name, stores its value under names that end in a
// mail application's id, and then removes it.
inline constexpr const char* AssignedNotify = "AssignedNotify";
inline constexpr const char* BPT = "BPT";
inline constexpr const char* CharSet = "CharSet";
inline constexpr const char* CheckTime = "CheckTime";
inline constexpr const char* CID = "CID";
// On an own user record, the OID of the Pardel user it is linked to; removed when the link is
// undone.
inline constexpr const char* ConnectUID = "ConnectUID";
inline constexpr const char* ConvertFailure = "ConvertFailure";
inline constexpr const char* CookieName = "CookieName";
inline constexpr const char* CustomizeJSFileEnable = "CustomizeJSFileEnable";
inline constexpr const char* CustomizeJSFileVersion = "CustomizeJSFileVersion";
inline constexpr const char* Data = "Data";
inline constexpr const char* Date = "Date";
inline constexpr const char* Day = "Day";
inline constexpr const char* DBID = "DBID";
inline constexpr const char* DeleteTime = "DeleteTime";
inline constexpr const char* Dir = "Dir";
// A value other than 0 on a "Post" record closes the bulk mail to all rights but the manager's.
inline constexpr const char* Disable = "Disable";
inline constexpr const char* DisableNotify = "DisableNotify";
inline constexpr const char* DisableXHeader = "DisableXHeader";
inline constexpr const char* Domain = "Domain";
inline constexpr const char* Enable = "Enable";
inline constexpr const char* Encoding = "Encoding";
inline constexpr const char* EndDate = "EndDate";
inline constexpr const char* Expire = "Expire";
inline constexpr const char* FileName = "FileName";
// When the link is undone, this is set to the OID of the own group that replaces the Pardel group
// listing the user under "Tops".
inline constexpr const char* FirstGID = "FirstGID";
inline constexpr const char* FirstName = "FirstName";
inline constexpr const char* HtmlData = "HtmlData";
inline constexpr const char* IID = "IID";
inline constexpr const char* Information = "Information";
inline constexpr const char* InformationHtml = "InformationHtml";
// SetConnect reads this from the system object after storing new settings and takes an empty value
// as an invalid link target.
inline constexpr const char* IsPardelDB = "IsPardelDB";
inline constexpr const char* LastName = "LastName";
inline constexpr const char* Limit = "Limit";
inline constexpr const char* LoginMethod = "LoginMethod";
inline constexpr const char* Mail = "Mail";
inline constexpr const char* MailSchemeVer = "MailSchemeVer";
inline constexpr const char* Mode = "Mode";
inline constexpr const char* Month = "Month";
inline constexpr const char* Multiple = "Multiple";
inline constexpr const char* Name = "Name";
// C++ reserves identifiers that begin with an underscore and a capital letter, so the string
// itself could not serve as the constant's name.
inline constexpr const char* Name_Login = "_Login";
inline constexpr const char* Name_OpenAuthPassword = "_OpenAuthPassword";
inline constexpr const char* Name_TimeStamp = "_TimeStamp";
inline constexpr const char* Name_UID = "_UID";
inline constexpr const char* page = "page";
inline constexpr const char* Param = "Param";
inline constexpr const char* Password = "Password";
inline constexpr const char* PreferDisplayPlainPart = "PreferDisplayPlainPart";
inline constexpr const char* ReceiveCAFile = "ReceiveCAFile";
inline constexpr const char* RecordLRVersion = "RecordLRVersion";
inline constexpr const char* SetDate = "SetDate";
inline constexpr const char* SFID = "SFID";
inline constexpr const char* Signature = "Signature";
inline constexpr const char* SignatureAboveQuotedMessage = "SignatureAboveQuotedMessage";
inline constexpr const char* SMTPPassword = "SMTPPassword";
inline constexpr const char* Span = "Span";
inline constexpr const char* Start = "Start";
inline constexpr const char* Status = "Status";
inline constexpr const char* Stop = "Stop";
// On the system object, a value other than 0 means an archive storage, where creators get no right
// to delete their own cards.
inline constexpr const char* StorageID = "StorageID";
inline constexpr const char* Suspend = "Suspend";
inline constexpr const char* TimeStamp = "TimeStamp";
// On the "Connect" object, an empty value means that no link exists; SetConnect and
// SetConnectUsers both decide by it.
inline constexpr const char* To = "To";
inline constexpr const char* Type = "Type";
inline constexpr const char* UID = "UID";
inline constexpr const char* URL = "URL";
inline constexpr const char* UseBaseDate = "UseBaseDate";
inline constexpr const char* VID = "VID";
inline constexpr const char* WID = "WID";

}  // namespace CommandProp
