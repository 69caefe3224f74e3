#pragma once
// What a company and a person record hold in one workspace: fixed items
// with their switches, free items (Text, Number, Select, Date) with their
// access restriction, and the columns of the customer lists. They live in
// the "Company" and "Person" objects of the file "customer"; the workspace's
// "Customer" object holds the title and the company switch.
//
// Fixed items (children of the definitions, "Object"):
//   Company and Person: "Code" ("Manual", "Prefix", "View"), "Yomi"
//   ("Necessary", "View", "Length"), "File" ("Size"), "Group", "Tel",
//   "User" ("View", "Length"); Company: "Member"; Person: "Company",
//   "Section" ("View", "Disable"), "Mail", "Post" ("Default", "View").
// Free item (member of "Items", OID = item id): "Type", "Name", "Necessary",
// "Comment", "View", "Length"; Text "Default", "Cols", "Rows"; Number
// "Default"; Select "Options" (one text per option), "Multiple", "Line";
// Date "Default", "Input"; restriction "Access", "UIDs", "GIDs".
//
// The operations that take request values read them from the request
// arguments by the names given at each.
//
// Failures: HServerException 10204 blank item name or a selection without
// options; HLRException 22006 a number default that is no number; 22203 /
// 22204 no such company / person item.

#include <cstdint>
#include <vector>

#include "core/HValue.h"

class HObject;

// "Item" names the fixed item; "Type", "Prefix", "Necessary", "Size",
// "Default", "Disable" its values.
void SetCompanyFixedItem(uint32_t wid);
void SetPersonFixedItem(uint32_t wid);
void SetPersonSectionDisabled(uint32_t wid, bool disable);

// "Name", "Type", "Necessary", "Comment" and the type's values. Add answers
// the new item's id, or the empty value for an unknown type.
HValue AddCompanyItem(uint32_t wid);
HValue AddPersonItem(uint32_t wid);
void ModifyCompanyItem(uint32_t wid, uint32_t iid);
void ModifyPersonItem(uint32_t wid, uint32_t iid);
HObject* FindCompanyItem(uint32_t wid, bool write, uint32_t iid);
HObject* FindPersonItem(uint32_t wid, bool write, uint32_t iid);
void DeleteCompanyItem(uint32_t wid, uint32_t iid);
void DeletePersonItem(uint32_t wid, uint32_t iid);
void SetCompanyItemAccess(uint32_t wid, uint32_t iid, bool restrict, const std::vector<uint32_t>& uids,
                          const std::vector<uint32_t>& gids);
void SetPersonItemAccess(uint32_t wid, uint32_t iid, bool restrict, const std::vector<uint32_t>& uids,
                         const std::vector<uint32_t>& gids);

// The list settings of the request ("Rows", "ViewHistory", "Company" and
// one value per column).
void SetCustomerView(uint32_t wid);
void SetCompanyEnable(uint32_t wid);
void SetCompanyDisable(uint32_t wid);

// The title, the items "メモ", "住所" and "URL" and the default columns of
// a new workspace.
void CreateDefaultCustomerDefinitions(uint32_t wid);
