/*
 * Turns users, customers and companies into recipient text, stores that text in a draft and keeps
 * the recent list. Control runs from InsertDraftAddress through FormatRecipientsOfKind to
 * FormatRecipientAddress, which applies the settings and leaves quoting and joining to
 * FormatAddressList. Companies go through AppendCompanyAddresses, whose callback lets another
 * caller choose a format without those settings. A user, customer or company that is not found
 * gives empty text, not an error. The last two functions stand apart and build a default customer
 * from labelled lines of text.
 */
#include "addressbook/RecipientAddress.h"

#include <strings.h>

#include <cstdio>

#include <functional>

#include <utility>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/PropertyNames.h"
#include "app/HLRViewIndex.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "core/HItems.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HTarget.h"
#include "objdb/HTmpObject.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// Null passes through, so the result of a lookup can be handed in unchecked.
HCollection* Collection(HObject* object)
{
    return object != nullptr ? static_cast<HCollection*>(object->GetInterface(kInterfaceCollection)) : nullptr;
}

// Id 0 is refused before the lookup, so an unset id gives null like an unknown one.
HObject* FindUser(uint32_t uid)
{
    HCollection* users = Collection(GetGeneralSystem().GetObject("Users"));
    return users != nullptr && uid != 0 ? users->GetObjectByOID(uid) : nullptr;
}

// Only the first element counts as the customer's address; a missing or empty list gives an empty
// string, which callers treat as having no address.
HString FirstMail(HObject* customer)
{
    HObject* mails = customer->GetObject("Mails");
    HVector* list = mails != nullptr ? static_cast<HVector*>(mails->GetInterface(kInterfaceVector)) : nullptr;
    return list != nullptr && list->GetCount() > 0 ? list->GetAt(0).GetText() : HString();
}

// The members of a relation or list of person entries, in order.
void CollectMembers(HObject* owner, const char* name, std::vector<std::pair<uint32_t, uint32_t>>& persons)
{
    // A relation of that name is tried first and a plain child object is the fallback, so owners
    // that keep their members either way are read by the same code.
    HTarget* target = owner != nullptr ? static_cast<HTarget*>(owner->GetInterface(kInterfaceTarget)) : nullptr;
    HObject* members = target != nullptr ? target->GetRelation(name, 2) : nullptr;
    if (members == nullptr && owner != nullptr)
        members = owner->GetObject(name);
    HCollection* list = Collection(members);
    HIterator* walk = list != nullptr ? list->GetIterator() : nullptr;
    while (walk != nullptr && walk->HasNext()) {
        HObject* entry = walk->GetNext();
        // Only the two ids are kept, so the caller loads the persons after this walk has ended.
        if (entry != nullptr)
            persons.emplace_back(entry->GetProperty(CustomerProp::CID).GetDWord(), entry->GetProperty(CustomerProp::DBID).GetDWord());
    }
}

// The text of a quoted display name: a quote or backslash gets a backslash
// and line breaks and tabs become spaces, so that a name (from a customer
// record or from a mail's own header) cannot close the quotes and add
// addresses of its own.
void QuoteDisplayName(const HString& name, HString& out)
{
    out = "";
    // Going byte by byte works for UTF-8, because the bytes of a multi-byte character are all 0x80
    // or above and match none of the tests below.
    for (const char* p = name.GetText(); *p != '\0'; ++p) {
        const char c = *p;
        if (c == '"' || c == '\\') {
            const char pair[3] = {'\\', c, '\0'};
            out += pair;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            out += " ";
        } else {
            const char one[2] = {c, '\0'};
            out += one;
        }
    }
}

}  // namespace

void FormatAddressList(const char* name, const char* addresses, HString& out)
{
    out = "";
    // Tested before the name is written, so a name never stands in the result without an address.
    if (addresses == nullptr || IsBlankText(addresses))
        return;
    const bool named = name != nullptr && !IsBlankText(name);
    if (named) {
        HString quoted;
        QuoteDisplayName(HString(name), quoted);
        out.Format("\"%s\" ", quoted.GetText());
    }
    // The name is written once, ahead of the whole list. With the name Ann and the addresses "a ,
    // b" the result is "Ann" <a>, <b>; without a name it is a, b.
    StringList pieces;
    SplitAndTrim(pieces, addresses, ",");
    bool first = true;
    for (HPosition pos = pieces.GetHeadPosition(); pos != nullptr;) {
        const HString* piece = pieces.GetNext(pos);
        if (!first)
            out += ", ";
        first = false;
        HString item;
        item.Format(named ? "<%s>" : "%s", piece->GetText());
        out += item;
    }
}

void FormatRecipientAddress(uint32_t aid, const char* displayName, const char* addresses, HString& out)
{
    HMailApplication mailApp(aid);
    out = "";
    if (addresses == nullptr || IsBlankText(addresses))
        return;
    HObject* top = mailApp.GetMailTop(false);
    // Any text in the setting selects bare addresses. A missing or blank name does the same, so
    // the title is never written on its own.
    const bool nameForm = top->GetProperty(CustomerProp::AddressForm).GetText().IsEmpty() && displayName != nullptr &&
                          !IsBlankText(displayName);
    if (!nameForm) {
        FormatAddressList(nullptr, addresses, out);
        return;
    }
    HString name(displayName);
    HString title = top->GetProperty(CustomerProp::AddressTitle).GetText();
    if (name.GetLength() >= title.GetLength()) {
        // The tail of the name, as long as the title, is compared with the title. A 9-byte name
        // and a 3-byte title give start 6. If byte 6 lies inside a character, start moves back,
        // the tail becomes longer than the title, the comparison fails and the title is added.
        int start = name.GetLength() - title.GetLength();
        // Back to the first byte of a character.
        while (start > 0 && (static_cast<unsigned char>(name.GetText()[start]) & 0xC0) == 0x80)
            --start;
        if (name.MidFrom(start).Compare(title.GetText()) == 0)
            title = "";
    }
    name += title;
    FormatAddressList(name.GetText(), addresses, out);
}

void FormatDraftRecipient(uint32_t aid, const char* kind, uint32_t id, HString& out)
{
    HMailApplication mailApp(aid);
    out = "";
    if (SameName(kind, "User")) {
        if (HObject* user = FindUser(id))
            FormatRecipientAddress(aid, user->GetProperty(CustomerProp::Name).GetText().GetText(),
                                   user->GetProperty(CustomerProp::Mail).GetText().GetText(), out);
        return;
    }
    // Every kind other than "User" is looked up as a customer here, while FormatRecipientsOfKind
    // leaves out empty for a kind it does not know.
    HObject* customer = GetCustomer(mailApp.GetMailApplicationWID(), id, false);
    if (customer != nullptr)
        FormatRecipientAddress(aid, customer->GetProperty(CustomerProp::Name).GetText().GetText(), FirstMail(customer).GetText(),
                               out);
}

// The record supplies only the name and the address is the caller's, so a person with several
// addresses can be written to at the one picked. An unknown user or customer gives empty text even
// when an address is passed. For a company the address argument is not used, since each person
// brings their own.
void FormatRecipientsOfKind(uint32_t aid, const char* kind, uint32_t id, const char* address, uint32_t sectionId,
                            HString& out)
{
    HMailApplication mailApp(aid);
    out = "";
    if (SameName(kind, "User")) {
        if (HObject* user = FindUser(id))
            FormatRecipientAddress(aid, user->GetProperty(CustomerProp::Name).GetText().GetText(), address, out);
    } else if (SameName(kind, "Customer")) {
        if (HObject* customer = GetCustomer(mailApp.GetMailApplicationWID(), id, false))
            FormatRecipientAddress(aid, customer->GetProperty(CustomerProp::Name).GetText().GetText(), address, out);
    } else if (SameName(kind, "Company")) {
        FormatCompanyRecipients(aid, id, sectionId, out);
    }
}

void FormatCompanyRecipients(uint32_t aid, uint32_t companyCid, uint32_t sectionId, HString& out)
{
    HMailApplication mailApp(aid);
    // The callback applies the mail application's settings to each person, so the entries of a
    // company look like recipients inserted singly.
    AppendCompanyAddresses(
        mailApp.GetMailApplicationWID(), companyCid, sectionId,
        [aid](const char* name, const char* mail, HString& piece) { FormatRecipientAddress(aid, name, mail, piece); },
        out);
}

// Works in two passes: the ids of the persons are gathered first, then each person is loaded and
// formatted. Despite the name, out is cleared at the start. Duplicates are not looked for, so a
// person listed in two sections is written twice.
void AppendCompanyAddresses(uint32_t wid, uint32_t companyCid, uint32_t sectionId,
                            const std::function<void(const char*, const char*, HString&)>& format, HString& out)
{
    out = "";
    HObject* company = GetCustomer(wid, companyCid, false);
    if (company == nullptr)
        return;
    HObject* definition = GetPersonDefinition(wid, false);
    HObject* section = definition != nullptr ? definition->GetObject("Section") : nullptr;
    // Sections count as switched on unless a "Section" object says otherwise, so a workspace
    // without a person definition has them on.
    const bool sectionsOn = section == nullptr || section->GetProperty(CustomerProp::Disable).GetInt() == 0;

    std::vector<std::pair<uint32_t, uint32_t>> persons;
    HCollection* sections = Collection(company->GetObject("Sections"));
    if (!sectionsOn) {
        if (sectionId == 0)
            CollectMembers(company, "Persons", persons);
    } else if (sectionId != 0) {
        HObject* chosen = sections != nullptr ? sections->GetObjectByOID(sectionId) : nullptr;
        if (chosen != nullptr)
            CollectMembers(chosen, "Member", persons);
    } else {
        CollectMembers(company, "Member", persons);
        // The section pointers are collected before their members are read, so that the walks
        // inside CollectMembers do not run while the walk over the sections is still open.
        std::vector<HObject*> all;
        HIterator* walk = sections != nullptr ? sections->GetIterator() : nullptr;
        while (walk != nullptr && walk->HasNext())
            if (HObject* each = walk->GetNext())
                all.push_back(each);
        for (HObject* each : all)
            CollectMembers(each, "Member", persons);
    }

    for (const auto& [cid, dbid] : persons) {
        HObject* person = GetCustomerData(wid, dbid, cid, false);
        if (person == nullptr)
            continue;
        const HString mail = FirstMail(person);
        if (mail.IsEmpty())
            continue;
        HString piece;
        format(person->GetProperty(CustomerProp::Name).GetText().GetText(), mail.GetText(), piece);
        // The comma depends on out already having text, so persons left out ahead of the first one
        // written cause no leading comma. Persons are joined by "," alone, while FormatAddressList
        // puts ", " between the addresses of one person.
        if (!out.IsEmpty())
            out += ",";
        out += piece;
    }
}

void InsertDraftAddress(uint32_t aid, uint32_t draftId, const char* kind, uint32_t id, const char* address,
                        uint32_t sectionId, const char* header, const char* to, const char* cc, const char* bcc)
{
    HMailApplication mailApp(aid);
    // The draft is fetched before anything is changed, so a missing draft stops the call with no
    // text stored and no pick recorded. Recording comes last for the same reason.
    HObject* draft = mailApp.GetPersonalDraft(draftId);
    HString recipient;
    FormatRecipientsOfKind(aid, kind, id, address, sectionId, recipient);
    SetSelectedRecipients(draft, header, recipient, to, cc, bcc);
    RecordAddressHistory(kind, id, address, sectionId);
}

void SetSelectedRecipients(HObject* draft, const char* header, const HString& picked, const char* to, const char* cc,
                           const char* bcc)
{
    HObject* selected = GetChildObject(draft, "Selected", kInterfaceTarget, "Object");
    const std::pair<const char*, const char*> fields[] = {{"To", to}, {"CC", cc}, {"BCC", bcc}};
    // Each call writes all three fields, and a null text counts as empty. The caller must
    // therefore pass the current texts of the fields it does not want to change, or they are
    // cleared.
    for (const auto& [name, given] : fields) {
        const char* text = given != nullptr ? given : "";
        // With "a" already in To and "b" picked for To, the field becomes a,b. A null or unknown
        // header matches no field, so the three given texts are stored without the pick.
        if (header != nullptr && strcasecmp(header, name) == 0) {
            HString value;
            if (IsBlankText(text))
                value = picked;
            else
                value.Format("%s,%s", text, picked.GetText());
            selected->SetPropertyString(name, value);
        } else {
            selected->SetPropertyCString(name, text);
        }
    }
}

HObject* GetAddressHistories()
{
    HObject* holder = GetChildObject(GetPersonalRoot(), "Address", kInterfaceTarget, "Object");
    return GetChildObject(holder, "Histories", kInterfaceCollection, "List");
}

void RecordAddressHistory(const char* kind, uint32_t id, const char* address, uint32_t sectionId)
{
    const char* type = kind != nullptr ? kind : "";
    HObject* listObject = GetAddressHistories();
    HCollection* list = Collection(listObject);
    const bool company = SameName(type, "Company");
    HObject* found = nullptr;
    HIterator* walk = list->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* entry = walk->GetNext();
        // The address takes no part in the match, so one customer picked at two addresses has a
        // single entry.
        if (entry == nullptr || strcasecmp(entry->GetProperty(CustomerProp::Type).GetText().GetText(), type) != 0 ||
            entry->GetProperty(CustomerProp::OID).GetDWord() != id)
            continue;
        // The section matters only for companies: the same company picked whole and by one section
        // gives two entries.
        if (company && entry->GetProperty(CustomerProp::SectionID).GetDWord() != sectionId)
            continue;
        found = entry;
        break;
    }
    // The move happens only after the walk has stopped, so the list is not reordered under its own
    // iterator.
    if (found != nullptr) {
        list->MoveToHead(found->GetOID());
        return;
    }
    // Room is made before the new entry is added: at 10 entries the tail goes, 9 remain, and the
    // addition makes 10 again.
    if (list->GetCount() >= kRecentAddressLimit)
        list->RemoveTail();
    HObject* entry = CreateStoredObject("Object", listObject);
    list->AddHead(static_cast<HPersist*>(entry->GetInterface(kInterfacePersist)));
    entry->SetPropertyCString(CustomerProp::Type, type);
    entry->SetPropertyInt(CustomerProp::OID, static_cast<int32_t>(id));
    entry->SetPropertyCString(CustomerProp::Address, address != nullptr ? address : "");
    entry->SetPropertyInt(CustomerProp::SectionID, static_cast<int32_t>(sectionId));
}

void AddDefaultCustomerItemValue(HObject* customer, uint32_t itemId, const HValue& value)
{
    // The "Items" object and the list of an item are made when the first value arrives, so an item
    // without values has no list at all. Further calls for the same item add to its list.
    HObject* items = customer->GetObject("Items");
    if (items == nullptr) {
        items = new HTmpObject();
        customer->SetObject("Items", items);
    }
    // Sixteen bytes hold the longest key, -2147483648, which has 11 characters and the terminator.
    // BuildDefaultCustomer writes its label keys in the same signed decimal form.
    char key[16];
    std::snprintf(key, sizeof key, "%d", static_cast<int32_t>(itemId));
    HObject* list = items->GetObject(key);
    if (list == nullptr) {
        list = new HTmpValues();
        items->SetObject(key, list);
    }
    static_cast<HVector*>(list->GetInterface(kInterfaceVector))->Add(value);
}

HLRViewNode* BuildDefaultCustomer(uint32_t aid, const HString& text, HObject* rule, HLRViewIndex& index)
{
    HMailApplication mailApp(aid);
    HObject* labels = rule != nullptr ? rule->GetObject("Items") : nullptr;
    // Checked before a node is added, so a rule without "Items" leaves index unchanged.
    if (labels == nullptr)
        return nullptr;
    HLRViewNode* customer = index.AddNode();
    HValue init;
    customer->SetProperty(CustomerProp::Init, init.SetInt(1));
    // A field that has no label in the rule, or whose line is not found in the text, is left unset
    // and not set to an empty string.
    for (const char* field : {"Code", "Name", "Yomi", "Tel"}) {
        const HString label = labels->GetProperty(field).GetText();
        HString value;
        if (!label.IsEmpty() && HasLineValue(text, label.GetText(), value))
            customer->SetPropertyString(field, value);
    }
    HCollection* definitions = Collection(GetPersonItems(mailApp.GetMailApplicationWID(), false));
    HIterator* walk = definitions != nullptr ? definitions->GetIterator() : nullptr;
    std::vector<HObject*> items;
    while (walk != nullptr && walk->HasNext())
        if (HObject* definition = walk->GetNext())
            items.push_back(definition);
    for (HObject* definition : items) {
        char key[16];
        std::snprintf(key, sizeof key, "%d", static_cast<int32_t>(definition->GetOID()));
        const HString label = labels->GetProperty(key).GetText();
        if (label.IsEmpty())
            continue;
        // An item that allows several values gets one list element for each value found, stored as
        // text; the date conversion below applies to single values only.
        if (definition->GetProperty(CustomerProp::Multiple).GetInt() != 0) {
            StringList values;
            GetLineValues(text, label.GetText(), values);
            for (HPosition pos = values.GetHeadPosition(); pos != nullptr;) {
                HValue value;
                AddDefaultCustomerItemValue(customer, definition->GetOID(), value.SetString(*values.GetNext(pos)));
            }
            continue;
        }
        HString rest;
        if (!HasLineValue(text, label.GetText(), rest))
            continue;
        HValue value;
        // Text that does not parse as a date leaves the item out altogether, so a single-valued
        // date item never receives plain text.
        if (definition->GetProperty(CustomerProp::Type).GetText().Compare("Date") == 0) {
            HDate date;
            if (!ParseSlashDate(rest.GetText(), date))
                continue;
            value.SetDate(date);
        } else {
            value.SetString(rest);
        }
        AddDefaultCustomerItemValue(customer, definition->GetOID(), value);
    }
    return customer;
}
