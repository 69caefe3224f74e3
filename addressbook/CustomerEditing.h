#pragma once
// Adding and changing companies and persons: the card, the data record,
// every index entry, the free item values, the attached files and the link
// of a person to its company and section.
//
// Item values: the record's "Items" ("DWordMap") maps an item definition's
// OID to an "Items" list of its values (several for a multiple "Select",
// kept as texts; single values as they came). Attached files: "Object"s in
// the record's "Files" with "FileName"; the bytes lie in
// lr/file/ws<N>/c<M>/<object OID>, written and removed with the request's
// commit.
//
// Data files of one operation open in ascending number (person with its
// company, change of company).
//
// Failures: HServerException 10204 a blank name, a blank required reading
// or a required item without value, 10401 a malformed date; HLRException
// 22006 not a number, 22205 card or record missing, 22307 data file
// missing, and those of the index upkeep (22308, 22309, 22311, 22601,
// 22603, 22604, 22605, 22609).

#include <cstdint>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"

class HObject;
class HUploadedFile;

// One value of a free item as the request gave it.
struct HCustomerItemValue {
    uint32_t itemId = 0;
    HValue value;
};
using HCustomerItemValues = std::vector<HCustomerItemValue>;

// One uploaded file: its form field, its file name and the upload the
// queued write moves into place.
struct HCustomerUpload {
    HString field;
    HString fileName;
    HUploadedFile* file = nullptr;
};

// The request's values for a customer ("Name", "Yomi", "Code", "Tel",
// "Mail", "SCGID", "UIDs", "Stop", "CompanyID", "CompanyDB", "SectionID",
// item values, uploads, "Delete").
struct HCustomerInput {
    uint32_t cgid = 0;
    HString name;
    HString yomi;
    HString code;
    HString tels;
    HString mails;
    bool stop = false;
    HCustomerItemValues items;
    std::vector<uint32_t> uids;
    std::vector<HCustomerUpload> uploads;
    uint32_t companyId = 0;
    uint32_t companyDb = 0;
    uint32_t sectionId = 0;
    std::vector<uint32_t> deleteFiles;
};

// Which fields a partial modification changes; items changes the listed
// item ids only.
struct HCustomerFieldsGiven {
    bool name = false;
    bool yomi = false;
    bool cgid = false;
    bool code = false;
    bool tels = false;
    bool mails = false;
    bool stop = false;
    bool section = false;
    bool uids = false;
};

// The cards.
HObject* AddCompany(uint32_t wid, const HCustomerInput& input);
HObject* AddPerson(uint32_t wid, const HCustomerInput& input);
// Without item completion, files, company record or company link (imports).
HObject* AddCompanyPlain(uint32_t wid, const HCustomerInput& input);
HObject* AddPersonPlain(uint32_t wid, const HCustomerInput& input);
HObject* ModifyCompany(uint32_t wid, uint32_t cid, const HCustomerInput& input);
HObject* ModifyPerson(uint32_t wid, uint32_t cid, const HCustomerInput& input);
HObject* ModifyCompanyFields(uint32_t wid, uint32_t cid, const HCustomerFieldsGiven& given,
                             const HCustomerInput& input);
HObject* ModifyPersonFields(uint32_t wid, uint32_t cid, const HCustomerFieldsGiven& given,
                            const HCustomerInput& input);
// The person gains the address (nothing changes when it holds it
// already, ignoring case); the earlier mails of the address in every mail
// application of the workspace follow it. HLRException 22205 for a
// missing card or a company, 10204 for a blank address.
HObject* AddPersonMail(uint32_t wid, uint32_t cid, const char* address);
// Moves a person to another company (0: out of any); sectionId -1 keeps
// the record's section.
void ChangeCompany(uint32_t wid, HObject* personCard, uint32_t companyId, uint32_t companyDb, int32_t sectionId);

// ---- shared with the import -------------------------------------------------------------------
// Every item definition the values do not mention gets its default (today
// for a "Date" item with "Default" set).
void ApplyItemDefaults(HObject* itemDefinitions, HCustomerItemValues& values);
void SetItemValues(HObject* record, HObject* itemDefinitions, const HCustomerItemValues& values, bool strict);
void SetItemValue(HObject* record, HObject* item, const HCustomerItemValues& values, bool strict);
void AddCustomerFiles(uint32_t wid, HObject* card, const std::vector<HCustomerUpload>& uploads);
void DeleteCustomerFiles(uint32_t wid, HObject* card, const std::vector<uint32_t>& fileIds);
