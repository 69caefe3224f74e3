#pragma once
// Recipient texts for mails written to users, customers and companies, as
// the mail application's settings want them:
//
// | "mail" setting   | effect                                                 |
// |------------------|--------------------------------------------------------|
// | "AddressForm"    | empty: "\"<name><title>\" <a>, <b>"; else "a, b"       |
// | "AddressTitle"   | appended to display names (not when already there)    |
//
// and the user's list of recently inserted recipients: "Histories" of the
// "Address" object of the personal root, elements "Type", "OID", "Address",
// "SectionID", newest first, at most kRecentAddressLimit.
//
// Kinds are "User", "Customer" and "Company", compared ignoring ASCII case.

#include <cstdint>
#include <functional>

#include "core/HString.h"

class HObject;
class HValue;

constexpr int kRecentAddressLimit = 10;

// out = the comma-separated addresses, trimmed and joined by ", ": bare
// without a name, else after the quoted name ("\"name\" ") each in angle
// brackets; empty for a blank address text. Quotes and backslashes of the
// name are escaped and its line breaks become spaces, so that no name can
// close the quotes and bring addresses of its own.
void FormatAddressList(const char* name, const char* addresses, HString& out);
// The same in the mail application's form: its "AddressForm" and
// "AddressTitle" settings decide on the name.
void FormatRecipientAddress(uint32_t aid, const char* displayName, const char* addresses, HString& out);
// A user's "Name" and "Mail", or a customer's "Name" and first of "Mails".
void FormatDraftRecipient(uint32_t aid, const char* kind, uint32_t id, HString& out);
// A user or customer with the given address; for "Company" every person of
// the company (or of one section) with an address.
void FormatRecipientsOfKind(uint32_t aid, const char* kind, uint32_t id, const char* address, uint32_t sectionId,
                            HString& out);
void FormatCompanyRecipients(uint32_t aid, uint32_t companyCid, uint32_t sectionId, HString& out);
// out = the texts format makes of each person's "Name" and first address,
// joined by ",": the company's persons when sections are switched off (none
// for a section id), else the section's members, or without a section id
// the company's own members and then each section's. Persons without an
// address are left out; nothing for an unknown company.
void AppendCompanyAddresses(uint32_t wid, uint32_t companyCid, uint32_t sectionId,
                            const std::function<void(const char*, const char*, HString&)>& format, HString& out);
// Adds the recipient to the named header ("To", "CC" or "BCC") of the
// draft's "Selected" object and records it in the recent list.
// HLRException 22218 without the draft.
void InsertDraftAddress(uint32_t aid, uint32_t draftId, const char* kind, uint32_t id, const char* address,
                        uint32_t sectionId, const char* header, const char* to, const char* cc, const char* bcc);
// The draft's "Selected" "To", "CC" and "BCC": the given texts, the picked
// text appended (after ",") to the one header names (blank: replaced).
void SetSelectedRecipients(HObject* draft, const char* header, const HString& picked, const char* to, const char* cc,
                           const char* bcc);
// The login user's recent list (made on first use).
HObject* GetAddressHistories();
// A pick goes to the head: an entry of the same kind and id (and, for a
// company, section) moves there; otherwise a new one, the oldest dropped
// beyond the limit.
void RecordAddressHistory(const char* kind, uint32_t id, const char* address, uint32_t sectionId);

class HLRViewIndex;
class HLRViewNode;

// A new default customer appended to index ("Init" 1) whose "Code",
// "Name", "Yomi", "Tel" and item values are read from the labelled lines of
// text that the rule's "Items" object names (person item definitions by
// their decimal id); null when the rule has no "Items".
HLRViewNode* BuildDefaultCustomer(uint32_t aid, const HString& text, HObject* rule, HLRViewIndex& index);
// Appends value to the list of item itemId under the customer's "Items".
void AddDefaultCustomerItemValue(HObject* customer, uint32_t itemId, const HValue& value);
