/*
 * Keeps the spelling of each property name in one place, so that code writing a property and code
 * reading it elsewhere agree. Changing a string here does not rename what is already stored:
 * records written before keep the old name and would no longer be found under the new one.
 */
#pragma once
// The property names the forms code reads and writes by name. The
// strings are those the stored records, pages, scripts and peers see;
// a misspelt constant does not compile.

namespace FormProp {

inline constexpr const char* Account = "Account";
inline constexpr const char* Address = "Address";
inline constexpr const char* CID = "CID";
inline constexpr const char* Code = "Code";
inline constexpr const char* Cols = "Cols";
inline constexpr const char* Comment = "Comment";
// In the notification settings, "Company", "Creator" and "Subject" are flags where 1 leaves the
// part out. The other flag names, such as "URL" and "Person", are written as literals in
// SetFormNotify.
inline constexpr const char* Company = "Company";
inline constexpr const char* CompanyID = "CompanyID";
inline constexpr const char* ConditionType = "ConditionType";
inline constexpr const char* Count = "Count";
inline constexpr const char* Creator = "Creator";
inline constexpr const char* CTime = "CTime";
inline constexpr const char* Data = "Data";
// The system report reads this from the index file's root as the database count.
inline constexpr const char* DBID = "DBID";
inline constexpr const char* Default = "Default";
inline constexpr const char* Disable = "Disable";
inline constexpr const char* EndDate = "EndDate";
inline constexpr const char* EndTime = "EndTime";
inline constexpr const char* Expr = "Expr";
inline constexpr const char* FileName = "FileName";
inline constexpr const char* FromName = "FromName";
inline constexpr const char* Fuzzy = "Fuzzy";
inline constexpr const char* Head = "Head";
inline constexpr const char* Icon = "Icon";
// Not to be confused with "IIDs", the notification settings' list of hidden items, which is
// spelled out where it is used.
inline constexpr const char* IID = "IID";
inline constexpr const char* Image = "Image";
inline constexpr const char* Information = "Information";
inline constexpr const char* InformationHtml = "InformationHtml";
inline constexpr const char* Item = "Item";
inline constexpr const char* Keyword = "Keyword";
inline constexpr const char* Line = "Line";
// 0 or empty means no server; a non-zero id still has to be looked up, as the server may not
// exist.
inline constexpr const char* MSID = "MSID";
inline constexpr const char* Multiple = "Multiple";
inline constexpr const char* Name = "Name";
inline constexpr const char* Necessary = "Necessary";
// Valid as an identifier because only the lower-case spelling is an operator word in C++.
inline constexpr const char* OR = "OR";
// In the notification settings this text is normally protected; GetFormNotifyPassword gives the
// plain one.
inline constexpr const char* Password = "Password";
inline constexpr const char* Reply = "Reply";
inline constexpr const char* Reverse = "Reverse";
inline constexpr const char* RID = "RID";
inline constexpr const char* Rows = "Rows";
inline constexpr const char* SectionID = "SectionID";
inline constexpr const char* SetDate = "SetDate";
inline constexpr const char* SetTime = "SetTime";
inline constexpr const char* Size = "Size";
inline constexpr const char* Span = "Span";
inline constexpr const char* StorageID = "StorageID";
inline constexpr const char* Subject = "Subject";
inline constexpr const char* SubjectInput = "SubjectInput";
inline constexpr const char* SubjectSelect = "SubjectSelect";
inline constexpr const char* Text = "Text";
inline constexpr const char* TimeStamp = "TimeStamp";
inline constexpr const char* Type = "Type";
inline constexpr const char* UID = "UID";
inline constexpr const char* User = "User";
inline constexpr const char* UserName = "UserName";
inline constexpr const char* Value = "Value";
inline constexpr const char* WID = "WID";

}  // namespace FormProp
