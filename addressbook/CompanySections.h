#pragma once
// Sections (departments) of a company and the order of its persons.
//
// A company's record holds "Sections" (a "List" of section "Object"s, each
// with "Name" and a "Member" relation, reverse name "Section"), "Persons"
// (one "Customer" entry with "CID" and "DBID" per person) and its own
// "Member" relation. Each "Persons" entry is a member of exactly one
// section's "Member" or of the company's. A person's record names its
// section in "SectionID".
//
// Folded sections are kept per user: the "Company" map ("DWordMap") of the
// user's "Customer" settings of the workspace holds, under the company's
// CID, an "Object" whose "FIDs" lists the folded section ids.
//
// Failures: HLRException 22205 company record missing, 22239 no such
// section; HServerException 10204 a blank section name, 101 a member that
// cannot be put back in order.

#include <cstdint>

class HObject;

uint32_t AddSection(uint32_t wid, uint32_t cid, uint32_t dbid, const char* name);
void ModifySection(uint32_t wid, uint32_t cid, uint32_t dbid, uint32_t sectionId, const char* name);
// The section's members fall back to the company's own "Member".
void DeleteSection(uint32_t wid, uint32_t cid, uint32_t dbid, uint32_t sectionId);
void CloseSection(uint32_t wid, int32_t companyCid, uint32_t sectionId);
void OpenSection(uint32_t wid, int32_t companyCid, uint32_t sectionId);
// Puts the members of the section (0: the company's own members; every
// person when sections are switched off) in ascending reading order, equal
// readings keeping their order.
void SortPersons(uint32_t wid, uint32_t cid, uint32_t dbid, uint32_t sectionId);

// ---- shared with person editing ----------------------------------------------------------
// The section of the company's record with that id, or null.
HObject* FindCompanySection(HObject* company, uint32_t sectionId);
// The "Member" relation of a section, or of the company itself.
HObject* GetMemberRelation(HObject* owner);
// The company's "Persons" entry of a person, or null.
HObject* FindPersonEntry(HObject* company, uint32_t personCid);
// Takes a "Persons" entry out of whichever "Member" relation holds it.
void DetachPersonEntry(HObject* company, HObject* entry);
// Takes the person's entry out of the company: out of whichever "Member"
// relation holds it, then out of "Persons". False when there was none.
bool RemovePersonEntry(HObject* company, uint32_t personCid);
