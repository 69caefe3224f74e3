/*
 * Holds the property keys as inline constexpr pointers to string literals, so source files that
 * include it share one definition of each without a .cpp file. The recipient code passes them to
 * GetProperty and the SetProperty family, while child objects and relations such as "Mails",
 * "Items" or "Member" are still spelled as plain literals where they are used. A constant can be
 * renamed together with its uses, but a changed string makes the code look up another property,
 * and values stored under the old one are no longer found.
 */
#pragma once
// The property names the addressbook code reads and writes by name. The
// strings are those the stored records, pages, scripts and peers see;
// a misspelt constant does not compile.

namespace CustomerProp {

inline constexpr const char* Access = "Access";
inline constexpr const char* Address = "Address";
// Empty selects the quoted-name form in FormatRecipientAddress; any other text, even "0", gives
// bare addresses.
inline constexpr const char* AddressForm = "AddressForm";
inline constexpr const char* AddressTitle = "AddressTitle";
inline constexpr const char* AID = "AID";
inline constexpr const char* Award = "Award";
inline constexpr const char* CanDeactivate = "CanDeactivate";
inline constexpr const char* CanIterate = "CanIterate";
inline constexpr const char* CDBID = "CDBID";
inline constexpr const char* CGID = "CGID";
// A person entry is found by CID together with DBID: CollectMembers reads the two as a pair, and
// both go on to GetCustomerData.
inline constexpr const char* CID = "CID";
inline constexpr const char* Code = "Code";
inline constexpr const char* Cols = "Cols";
inline constexpr const char* Comment = "Comment";
inline constexpr const char* Company = "Company";
inline constexpr const char* CompanyDB = "CompanyDB";
inline constexpr const char* CompanyDisable = "CompanyDisable";
inline constexpr const char* CompanyID = "CompanyID";
inline constexpr const char* Count = "Count";
inline constexpr const char* CTID = "CTID";
inline constexpr const char* Current = "Current";
inline constexpr const char* Date = "Date";
inline constexpr const char* DBID = "DBID";
inline constexpr const char* Default = "Default";
inline constexpr const char* DeleteTime = "DeleteTime";
// On the "Section" object of the person definition a nonzero value switches sections off; a
// missing object counts as on.
inline constexpr const char* Disable = "Disable";
inline constexpr const char* Draft = "Draft";
inline constexpr const char* Encoding = "Encoding";
inline constexpr const char* Error = "Error";
inline constexpr const char* Expr = "Expr";
inline constexpr const char* FileName = "FileName";
inline constexpr const char* FromMail = "FromMail";
inline constexpr const char* FromName = "FromName";
inline constexpr const char* Fuzzy = "Fuzzy";
inline constexpr const char* Head = "Head";
inline constexpr const char* IID = "IID";
inline constexpr const char* Init = "Init";
inline constexpr const char* Initial = "Initial";
inline constexpr const char* Input = "Input";
inline constexpr const char* Item = "Item";
inline constexpr const char* ItemName = "ItemName";
inline constexpr const char* LastUID = "LastUID";
inline constexpr const char* Length = "Length";
inline constexpr const char* Line = "Line";
inline constexpr const char* Mail = "Mail";
inline constexpr const char* Manual = "Manual";
inline constexpr const char* Multiple = "Multiple";
inline constexpr const char* Name = "Name";
inline constexpr const char* Necessary = "Necessary";
inline constexpr const char* NoCompany = "NoCompany";
// In a recent-recipient entry this is the id of the picked user, customer or company, not the id
// of the entry itself.
inline constexpr const char* OID = "OID";
inline constexpr const char* OR = "OR";
inline constexpr const char* Prefix = "Prefix";
inline constexpr const char* Read = "Read";
inline constexpr const char* ReadAll = "ReadAll";
inline constexpr const char* Reverse = "Reverse";
inline constexpr const char* Rows = "Rows";
inline constexpr const char* SearchCompany = "SearchCompany";
inline constexpr const char* SectionID = "SectionID";
inline constexpr const char* Select = "Select";
inline constexpr const char* Shared = "Shared";
inline constexpr const char* Size = "Size";
inline constexpr const char* Stop = "Stop";
inline constexpr const char* StorageID = "StorageID";
inline constexpr const char* Stored = "Stored";
inline constexpr const char* TDBID = "TDBID";
inline constexpr const char* Text = "Text";
inline constexpr const char* TimeStamp = "TimeStamp";
// Has two uses: the kind of a recent-recipient entry, and the value type of an item definition,
// where "Date" makes the text be parsed as a date.
inline constexpr const char* Type = "Type";
inline constexpr const char* UID = "UID";
inline constexpr const char* Unread = "Unread";
inline constexpr const char* Update = "Update";
inline constexpr const char* User = "User";
inline constexpr const char* Value = "Value";
inline constexpr const char* View = "View";
inline constexpr const char* ViewHistory = "ViewHistory";
inline constexpr const char* WID = "WID";
inline constexpr const char* Yomi = "Yomi";
inline constexpr const char* YomiKey = "YomiKey";

}  // namespace CustomerProp
