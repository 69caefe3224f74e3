#pragma once
// The customer placeholders of template texts, replaced in the same single
// pass as the other groups (app/TemplatePlaceholders.h):
//
// | placeholder             | value                                             |
// |-------------------------|---------------------------------------------------|
// | %Customer%              | names of the persons concerned, joined by ", "    |
// | %Company%               | names of their companies, joined by ", "          |
// | %Section%               | the person's section in its company               |
// | %CustomerCode%          | the person's "Code"                               |
// | %CompanyCode%           | the company's "Code"                              |
// | %CustomerItem%<id>%     | the value of that item of the person or company   |
//
// With the address book blocked for the login user every customer value is
// empty; a "%CustomerItem%...%" of an item that no longer exists is dropped.

#include <cstdint>
#include <vector>

#include "core/HItems.h"
#include "core/HString.h"

class HObject;
class HTemplateTags;

// Empties both lists, then appends, for each CID in order, the card's
// "Name" to persons and, when it has a company card, that "Name" to
// companies, joined by ", ".
void GetCustomerNameLists(uint32_t wid, const std::vector<uint32_t>& cids, HString& persons, HString& companies);
void AppendCustomerNames(uint32_t wid, uint32_t cid, HString& persons, HString& companies);
// "%Customer%" (the fallback name when no person was found) and
// "%Company%".
void AddCustomerNameTags(HTemplateTags& tags, uint32_t wid, const std::vector<uint32_t>& cids, bool escape,
                         const char* fallbackPersonName);
void ReplaceCustomerNameTags(uint32_t wid, const std::vector<uint32_t>& cids, HString& text, bool escape,
                             const char* fallbackPersonName);

// company and person are customer data records or null; out (may be null)
// receives every value: "Section", "%CustomerCode%", "%CompanyCode%" and
// each item placeholder under its own text.
void AddCustomerTags(HTemplateTags& tags, uint32_t wid, HObject* company, HObject* person, bool escape, HObject* out);
void ReplaceCustomerTags(uint32_t wid, HObject* company, HObject* person, HString& text, bool escape, HObject* out);
// The records loaded from their data files (0: not wanted), the lower file
// first; the files this call opened are closed afterwards.
void ReplaceCustomerTagsOf(uint32_t wid, uint32_t personCID, uint32_t personFile, uint32_t companyCID,
                           uint32_t companyFile, HString& text, bool escape);
void ReplaceCustomerTagsInTexts(uint32_t wid, uint32_t personCID, uint32_t personFile, uint32_t companyCID,
                                uint32_t companyFile, std::vector<HString*>& texts, bool escape);

// The text of one item of a customer: empty when the login user may not
// see the item or the customer has no value; a multiple select's values
// joined by ", "; a date as "%d/%d/%d".
void GetCustomerItemText(uint32_t wid, HObject* item, HObject* customer, HString& out);

bool HasCompanyTags(uint32_t wid, const HString& text);
bool HasPersonTags(uint32_t wid, const HString& text);
