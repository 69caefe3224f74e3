/*
 * Fills placeholders in template texts with customers' names, codes, sections and item values. The
 * Add functions put tag and value pairs into an HTemplateTags, and the Replace functions build
 * such a set and apply it to one or more texts. Names come from customer cards looked up by CID,
 * while codes, sections and items come from the full data records, which AddCustomerTagsOf loads
 * by file number and closes again when it opened them itself. HasCompanyTags and HasPersonTags
 * only search a text for the tags that depend on each kind of record.
 */
#include "addressbook/CustomerPlaceholders.h"

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/PropertyNames.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "app/TemplatePlaceholders.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"

namespace {

// Null passes through, so callers can chain a lookup into this without testing its result first.
HCollection* Collection(HObject* object)
{
    return object != nullptr ? static_cast<HCollection*>(object->GetInterface(kInterfaceCollection)) : nullptr;
}

// The separator depends on the list, not on the name: "A" then "B" gives "A, B", an empty name
// after "A" gives "A, ", and an empty name at the start leaves no trace.
void AppendJoined(HString& list, const HString& name)
{
    if (!list.IsEmpty())
        list += ", ";
    list += name;
}

// The tag is keyed by the definition's OID, so OID 12 gives "%CustomerItem%12%". The percent signs
// are passed as arguments so that Format does not read them as conversions.
void ItemTag(HObject* definition, HString& out)
{
    out.Format("%s%d%s", "%CustomerItem%", static_cast<int32_t>(definition->GetOID()), "%");
}

// Calls visit(definition) for every item definition of the list.
template <class Visit>
void ForEachItem(HObject* list, Visit visit)
{
    // A null list, or one that is no collection, results in no visits. A visit that returns false
    // ends the walk.
    HCollection* items = Collection(list);
    HIterator* walk = items != nullptr ? items->GetIterator() : nullptr;
    while (walk != nullptr && walk->HasNext()) {
        HObject* definition = walk->GetNext();
        if (definition != nullptr && !visit(definition))
            return;
    }
}

// The closing percent sign in the tag keeps item 1 from matching a text that only holds
// "%CustomerItem%12%".
bool HasItemTag(HObject* list, const HString& text)
{
    bool found = false;
    ForEachItem(list, [&](HObject* definition) {
        HString tag;
        ItemTag(definition, tag);
        // Each visit overwrites found, so the walk has to stop at the first hit; a later
        // definition would otherwise reset it to false.
        found = text.FindText(tag.GetText()) >= 0;
        return !found;
    });
    return found;
}

// Whether data file m of the workspace is open in this run already.
bool IsDataFileOpen(uint32_t wid, uint32_t m)
{
    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    HString name;
    MakeCustomerDataFileName(m, name);
    return GetCustomerDatabaseGroup().IsOpen(folder.GetText(), name.GetText());
}

// A null out is allowed and means the caller wants only the tags.
void SetOut(HObject* out, const char* name, const HString& value)
{
    HValue text;
    if (out != nullptr)
        out->SetProperty(name, text.SetString(value));
}

}  // namespace

// Adds to both lists without clearing them. A missing person card leaves both unchanged, and two
// persons of one company put its name in twice, since duplicates are not filtered.
void AppendCustomerNames(uint32_t wid, uint32_t cid, HString& persons, HString& companies)
{
    HObject* card = FindCustomerCard(wid, false, cid);
    if (card == nullptr)
        return;
    AppendJoined(persons, card->GetProperty(CustomerProp::Name).GetText());
    const int32_t companyId = card->GetProperty(CustomerProp::CompanyID).GetInt();
    // Zero or a negative number counts as no company; the person's name has been added by then
    // regardless.
    if (companyId > 0) {
        if (HObject* company = FindCustomerCard(wid, false, static_cast<uint32_t>(companyId)))
            AppendJoined(companies, company->GetProperty(CustomerProp::Name).GetText());
    }
}

void GetCustomerNameLists(uint32_t wid, const std::vector<uint32_t>& cids, HString& persons, HString& companies)
{
    persons = "";
    companies = "";
    for (uint32_t cid : cids)
        AppendCustomerNames(wid, cid, persons, companies);
}

void AddCustomerNameTags(HTemplateTags& tags, uint32_t wid, const std::vector<uint32_t>& cids, bool escape,
                         const char* fallbackPersonName)
{
    HString persons;
    HString companies;
    if (!cids.empty())
        GetCustomerNameLists(wid, cids, persons, companies);
    // The fallback also applies when CIDs were given but yielded no name, for example because
    // their cards are gone. Companies have no fallback.
    if (persons.IsEmpty() && fallbackPersonName != nullptr)
        persons = fallbackPersonName;
    tags.Set("%Customer%", persons.GetText(), escape);
    tags.Set("%Company%", companies.GetText(), escape);
}

void ReplaceCustomerNameTags(uint32_t wid, const std::vector<uint32_t>& cids, HString& text, bool escape,
                             const char* fallbackPersonName)
{
    HTemplateTags tags;
    AddCustomerNameTags(tags, wid, cids, escape, fallbackPersonName);
    tags.Apply(text);
}

// Leaves out empty when the item is not accessible, the customer has no values for it, or an
// argument is null. Values sit in the record's "Items" map under the item's OID, each entry being
// a vector even for single-valued items.
void GetCustomerItemText(uint32_t wid, HObject* item, HObject* customer, HString& out)
{
    (void)wid;
    out = "";
    if (item == nullptr || customer == nullptr || !IsItemAccessible(item))
        return;
    HObject* map = customer->GetObject("Items");
    HMap* values = map != nullptr ? static_cast<HMap*>(map->GetInterface(kInterfaceMap)) : nullptr;
    if (values == nullptr)
        return;
    HValue key;
    key.SetInt(static_cast<int32_t>(item->GetOID()));
    HObject* entry = values->Find(key);
    HVector* list = entry != nullptr ? static_cast<HVector*>(entry->GetInterface(kInterfaceVector)) : nullptr;
    if (list == nullptr)
        return;
    const HString type = item->GetProperty(CustomerProp::Type).GetText();
    // Only a "Select" item with Multiple set shows all its values, joined by commas; every other
    // kind shows just the first.
    if (type.Compare("Select") == 0 && item->GetProperty(CustomerProp::Multiple).GetInt() != 0) {
        for (int i = 0; i < list->GetCount(); ++i)
            AppendJoined(out, list->GetAt(i).GetText());
        return;
    }
    if (list->GetCount() == 0)
        return;
    const HValue& first = list->GetAt(0);
    // Both the definition and the stored value must be dates; otherwise the value's plain text is
    // used. Month and day are not padded: 5 March 2024 becomes "2024/3/5".
    if (type.Compare("Date") == 0 && first.GetType() == HValue::kDate) {
        const HDate& date = first.GetDate().date;
        out.Format("%d/%d/%d", date.year, date.month, date.day);
        return;
    }
    out = first.GetText();
}

// When the current user's customer access is disabled, the tags are still set, but with empty
// values, so placeholders turn blank instead of staying in the text. Null company or person
// records are treated likewise. Values also go to out under the tag's name, except the section,
// whose property is "Section" without percent signs.
void AddCustomerTags(HTemplateTags& tags, uint32_t wid, HObject* company, HObject* person, bool escape, HObject* out)
{
    const bool blocked = IsCustomerAccessDisabled(wid, GetGeneralSystem().GetCurrentUID());

    HString section;
    // The section needs both records: the person holds only its id, and the name is in the
    // company's "Sections".
    if (!blocked && company != nullptr && person != nullptr) {
        HObject* definition = GetPersonDefinition(wid, false);
        HObject* setting = definition != nullptr ? definition->GetObject("Section") : nullptr;
        // A missing definition or setting counts as enabled; only a non-zero Disable hides the
        // section.
        if (setting == nullptr || setting->GetProperty(CustomerProp::Disable).GetInt() == 0) {
            HCollection* sections = Collection(company->GetObject("Sections"));
            const uint32_t id = person->GetProperty(CustomerProp::SectionID).GetDWord();
            HObject* found = sections != nullptr && id != 0 ? sections->GetObjectByOID(id) : nullptr;
            if (found != nullptr)
                section = found->GetProperty(CustomerProp::Name).GetText();
        }
    }
    tags.Set("%Section%", section.GetText(), escape);
    SetOut(out, "Section", section);

    const HString personCode = !blocked && person != nullptr ? person->GetProperty(CustomerProp::Code).GetText() : HString();
    tags.Set("%CustomerCode%", personCode.GetText(), escape);
    SetOut(out, "%CustomerCode%", personCode);
    const HString companyCode = !blocked && company != nullptr ? company->GetProperty(CustomerProp::Code).GetText() : HString();
    tags.Set("%CompanyCode%", companyCode.GetText(), escape);
    SetOut(out, "%CompanyCode%", companyCode);

    auto items = [&](HObject* list, HObject* customer) {
        ForEachItem(list, [&](HObject* definition) {
            HString value;
            if (!blocked && customer != nullptr)
                GetCustomerItemText(wid, definition, customer, value);
            HString tag;
            ItemTag(definition, tag);
            tags.Set(tag.GetText(), value.GetText(), escape);
            SetOut(out, tag.GetText(), value);
            // Always continues, so every definition in the list gets its tag.
            return true;
        });
    };
    items(GetPersonItems(wid, false), person);
    items(GetCompanyItems(wid, false), company);
    tags.SetDropCustomerItems(true);
}

void ReplaceCustomerTags(uint32_t wid, HObject* company, HObject* person, HString& text, bool escape, HObject* out)
{
    HTemplateTags tags;
    AddCustomerTags(tags, wid, company, person, escape, out);
    tags.Apply(text);
}

// A file number of 0 means there is no such customer; its record stays null and its tags become
// empty.
void AddCustomerTagsOf(HTemplateTags& tags, uint32_t wid, uint32_t personCID, uint32_t personFile,
                       uint32_t companyCID, uint32_t companyFile, bool escape)
{
    // Only the files opened here are closed again: closing one that the
    // request had open already would drop its uncommitted changes.
    const bool personOpen = personFile != 0 && IsDataFileOpen(wid, personFile);
    const bool companyOpen = companyFile != 0 && IsDataFileOpen(wid, companyFile);
    HObject* person = nullptr;
    HObject* company = nullptr;
    auto loadPerson = [&] {
        if (personFile != 0)
            person = GetCustomerData(wid, personFile, personCID, false);
    };
    auto loadCompany = [&] {
        if (companyFile != 0)
            company = GetCustomerData(wid, companyFile, companyCID, false);
    };
    // The lower file number is loaded first: with the person in file 5 and the company in file 3,
    // the company comes first. With equal numbers the person does.
    if (companyFile != 0 && companyFile < personFile) {
        loadCompany();
        loadPerson();
    } else {
        loadPerson();
        loadCompany();
    }
    // Must run before the files are closed, since it reads the loaded records.
    AddCustomerTags(tags, wid, company, person, escape, nullptr);
    if (personFile != 0 && !personOpen)
        CloseCustomerDataFile(wid, personFile);
    // When both records share a file, the person's branch has already dealt with it, so it is not
    // closed twice.
    if (companyFile != 0 && companyFile != personFile && !companyOpen)
        CloseCustomerDataFile(wid, companyFile);
}

// Builds the tags once for all texts, so the records are loaded a single time however many texts
// there are. Null entries are skipped.
void ReplaceCustomerTagsInTexts(uint32_t wid, uint32_t personCID, uint32_t personFile, uint32_t companyCID,
                                uint32_t companyFile, std::vector<HString*>& texts, bool escape)
{
    HTemplateTags tags;
    AddCustomerTagsOf(tags, wid, personCID, personFile, companyCID, companyFile, escape);
    for (HString* text : texts)
        if (text != nullptr)
            tags.Apply(*text);
}

void ReplaceCustomerTagsOf(uint32_t wid, uint32_t personCID, uint32_t personFile, uint32_t companyCID,
                           uint32_t companyFile, HString& text, bool escape)
{
    std::vector<HString*> texts{&text};
    ReplaceCustomerTagsInTexts(wid, personCID, personFile, companyCID, companyFile, texts, escape);
}

// "%Section%" counts here and in HasPersonTags, because its value takes both records.
bool HasCompanyTags(uint32_t wid, const HString& text)
{
    if (text.FindText("%Section%") >= 0 || text.FindText("%CompanyCode%") >= 0)
        return true;
    return HasItemTag(GetCompanyItems(wid, false), text);
}

bool HasPersonTags(uint32_t wid, const HString& text)
{
    if (text.FindText("%Section%") >= 0 || text.FindText("%CustomerCode%") >= 0)
        return true;
    return HasItemTag(GetPersonItems(wid, false), text);
}
