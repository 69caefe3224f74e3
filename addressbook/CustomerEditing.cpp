/*
 * Adds and changes company and person records and keeps a customer's card, data record, index
 * entries and company link in step. Adding runs through CreateCustomer and modification through
 * ModifyCustomer; the exported functions mostly choose their flags and add the steps that only
 * some callers want. The card comes first on each path, because its DBID tells in which data file
 * the record lies. Where an operation needs records from several data files, it opens them in
 * ascending file order before changing them. Free item values pass through SetItemValue, which
 * checks them against the item's definition.
 */
#include "addressbook/CustomerEditing.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "addressbook/CustomerIndexes.h"
#include "addressbook/CustomerRelinking.h"
#include "addressbook/PropertyNames.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

uint32_t DWord(HObject* object, const char* name) { return object->GetProperty(name).GetDWord(); }

// A counter and not a flag: each call adds 1, so a number read earlier no longer matches after a
// change.
void RaiseUpdate(HObject* object) { object->SetPropertyInt(CustomerProp::Update, object->GetProperty(CustomerProp::Update).GetInt() + 1); }

bool IsBlank(const HString& text) { return text.IsEmpty() || IsBlankText(text.GetText()); }

// Opened without write access, since editing customers only reads the definitions.
HObject* Definition(uint32_t wid, bool isCompany)
{
    return isCompany ? GetCompanyDefinition(wid, false) : GetPersonDefinition(wid, false);
}

HObject* ItemDefinitions(uint32_t wid, bool isCompany)
{
    return isCompany ? GetCompanyItems(wid, false) : GetPersonItems(wid, false);
}

bool IsReadingRequired(uint32_t wid, bool isCompany)
{
    // A definition without a "Yomi" object makes the reading optional.
    HObject* yomi = Definition(wid, isCompany)->GetObject("Yomi");
    return yomi != nullptr && yomi->GetProperty(CustomerProp::Necessary).GetInt() != 0;
}

void CheckName(const HString& name)
{
    if (IsBlank(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

void CheckReading(uint32_t wid, const HString& yomi, bool isCompany)
{
    // Only a blank reading is tested, and the definition is consulted only then; the content of a
    // filled one is not judged here.
    if (IsBlank(yomi) && IsReadingRequired(wid, isCompany))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

// The reading indexes work with this derived key, while the record's "Yomi" keeps the text as
// entered.
HString YomiKeyOf(const HString& yomi)
{
    HString key;
    MakeYomiKey(yomi.GetText(), key);
    return key;
}

// Some callers drop the result: they call this only to open the record at the right point in the
// file order, or to fail early if it is missing.
HObject* RecordOrThrow(uint32_t wid, uint32_t m, uint32_t cid)
{
    HObject* record = GetCustomerData(wid, m, cid, true);
    if (record == nullptr)
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    return record;
}

HObject* CardOrThrow(uint32_t wid, uint32_t cid)
{
    HObject* card = FindCustomerCard(wid, true, cid);
    if (card == nullptr)
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    return card;
}

// The values given for one item.
std::vector<const HValue*> ValuesOf(const HCustomerItemValues& values, uint32_t itemId)
{
    // The pointers lead into values, so that list must not change while the result is in use.
    // Input order is kept, and one item may occur several times, which is how a multiple selection
    // arrives.
    std::vector<const HValue*> found;
    for (const HCustomerItemValue& value : values) {
        if (value.itemId == itemId)
            found.push_back(&value.value);
    }
    return found;
}

// The exact comparison relies on the type being stored in its canonical spelling, such as
// "Select".
bool IsType(HObject* item, const char* type) { return item->GetProperty(CustomerProp::Type).GetText().Compare(type) == 0; }

// "year/month/day" shaped text: digits around two slashes.
bool LooksLikeDate(const char* text)
{
    // Judges the shape, not the calendar: "2024/13/45" is true, so the caller can refuse it as a
    // bad date. "next week" stops at its first letter, "2024/5" has one slash and "//" has no
    // digit, so all three are false.
    int slashes = 0;
    bool digit = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '/')
            ++slashes;
        else if (std::isdigit(static_cast<unsigned char>(*p)))
            digit = true;
        else if (*p != ' ' && *p != '+' && *p != '-')
            return false;
    }
    return slashes == 2 && digit;
}

// The list of one item's values in the record, made when first needed.
HVector* ItemValueList(HObject* record, uint32_t itemId)
{
    HObject* map = GetChildObject(record, "Items", kInterfaceMap, "DWordMap");
    // Values are keyed by the item's id and not its name, so renaming an item keeps the values
    // already entered.
    HValue key;
    key.SetInt(static_cast<int32_t>(itemId));
    HObject* list = ToMap(map)->Find(key);
    if (list == nullptr) {
        list = CreateStoredObject("Items", map);
        if (ToMap(map)->Insert(key, list) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    }
    return ToVector(list);
}

// What a new customer and the partial forms share: card, record, indexes
// and plain properties. The person's company record, when given, is
// loaded in data-file order around the new record.
struct NewCustomer {
    HObject* card = nullptr;
    HObject* record = nullptr;
    // The card's OID, which identifies the customer throughout.
    uint32_t cid = 0;
    // Number of the data file that holds the record, taken from the card.
    uint32_t dbid = 0;
};

NewCustomer CreateCustomer(uint32_t wid, const HCustomerInput& input, bool isCompany, bool withCompany)
{
    // Both checks run before anything is created, so a blank name or a missing required reading
    // leaves no card behind.
    CheckName(input.name);
    CheckReading(wid, input.yomi, isCompany);
    NewCustomer made;
    // The card has to exist first: its OID becomes the customer's id and its DBID decides where
    // the record is created.
    made.card = CreateCustomerCard(wid, input.name.GetText(), isCompany);
    made.cid = made.card->GetOID();
    made.dbid = DWord(made.card, "DBID");
    uint32_t companyDb = 0;
    if (withCompany && input.companyId != 0) {
        companyDb = input.companyDb;
        if (companyDb == 0)
            companyDb = DWord(CardOrThrow(wid, input.companyId), "DBID");
        // Keeps the ascending file order. With the new record in file 5, a company in file 3 is
        // opened here and one in file 8 after the record is made. A company in file 5 itself needs
        // no step of its own.
        if (companyDb < made.dbid)
            RecordOrThrow(wid, companyDb, input.companyId);
    }
    made.record = CreateCustomerData(wid, made.dbid, made.cid, isCompany);
    if (companyDb > made.dbid)
        RecordOrThrow(wid, companyDb, input.companyId);

    AddToReadingIndexes(wid, made.record, made.dbid, input.cgid, YomiKeyOf(input.yomi).GetText(), isCompany);
    AddNameIndexEntry(wid, made.dbid, made.cid, input.name.GetText(), isCompany);
    // The code that is indexed and stored is the one returned here, not the text of the input, so
    // both uses below must take this variable.
    const HString code = GetNewCustomerCode(wid, input.code.GetText(), isCompany);
    AddCodeIndexEntry(wid, made.dbid, made.cid, code.GetText(), isCompany);
    AddTelIndexEntries(wid, made.dbid, made.cid, input.tels.GetText(), isCompany);
    if (!isCompany)
        AddMailIndexEntries(wid, made.dbid, made.cid, input.mails.GetText());

    made.record->SetPropertyString(CustomerProp::Name, input.name);
    made.record->SetPropertyString(CustomerProp::Yomi, input.yomi);
    made.record->SetPropertyString(CustomerProp::Code, code);
    SetRecordTexts(made.record, "Tels", GetTextLines(input.tels.GetText()));
    if (!isCompany) {
        SetRecordTexts(made.record, "Mails", GetTextLines(input.mails.GetText()));
        if (input.stop)
            made.record->SetPropertyInt(CustomerProp::Stop, 1);
    }
    // With strict off, values are also stored for items that are not accessible, such as defaults
    // filled in by ApplyItemDefaults.
    SetItemValues(made.record, ItemDefinitions(wid, isCompany), input.items, false);
    for (uint32_t uid : input.uids)
        AddCustomerUser(wid, made.dbid, made.cid, uid, made.record, isCompany);
    return made;
}

// Moves the person's entry of the company into the section's "Member" (or
// the company's own when the section is 0 or gone), out of whichever
// relation held it.
void MoveToSection(HObject* company, HObject* person, uint32_t sectionId)
{
    // Without an entry in this company nothing is changed, the person's SectionID included.
    HObject* entry = FindPersonEntry(company, DWord(person, "CID"));
    if (entry == nullptr)
        return;
    // Detached before it is added elsewhere, so that the entry is never in two "Member" relations
    // at once.
    DetachPersonEntry(company, entry);
    HObject* newSection = FindCompanySection(company, sectionId);
    if (ToCollection(GetMemberRelation(newSection != nullptr ? newSection : company))->Add(ToPersist(entry)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    // SectionID records the place actually taken. If section 7 is asked for but gone, the entry
    // lands in the company's own "Member" and the property is removed.
    if (newSection != nullptr)
        person->SetPropertyInt(CustomerProp::SectionID, static_cast<int32_t>(sectionId));
    else
        person->RemoveProperty(CustomerProp::SectionID);
}

HObject* ModifyCustomer(uint32_t wid, uint32_t cid, const HCustomerFieldsGiven& given, const HCustomerInput& input,
                        bool isCompany, bool partial)
{
    // Two switches steer this function: given tells which fields of input count, and partial
    // limits the item values to those named in the input and leaves attached files alone.
    HObject* card = CardOrThrow(wid, cid);
    const uint32_t m = DWord(card, "DBID");
    if (given.name)
        CheckName(input.name);
    if (given.yomi)
        CheckReading(wid, input.yomi, isCompany);

    // A person whose section may change needs the company's record too,
    // opened in data-file order.
    HObject* company = nullptr;
    // Read as signed because ChangeCompany stores -1 for a person without a company; the test for
    // a positive id below leaves that case out.
    const int32_t companyId = isCompany ? 0 : card->GetProperty(CustomerProp::CompanyID).GetInt();
    const uint32_t companyDb = DWord(card, "CompanyDB");
    const bool withCompany = given.section && companyId > 0 && companyDb != 0;
    // A company in a lower file is opened before the person's record, one in the same or a higher
    // file after it. If its record is not found, company stays null and the section step is
    // skipped.
    if (withCompany && companyDb < m)
        company = GetCustomerData(wid, companyDb, static_cast<uint32_t>(companyId), true);
    HObject* record = RecordOrThrow(wid, m, cid);
    if (withCompany && companyDb >= m)
        company = GetCustomerData(wid, companyDb, static_cast<uint32_t>(companyId), true);

    // An unchanged name touches neither card nor index.
    if (given.name && input.name.Compare(record->GetProperty(CustomerProp::Name).GetText().GetText()) != 0) {
        card->SetPropertyString(CustomerProp::Name, input.name);
        // The index is updated while the record still holds the old name; keep this ahead of the
        // assignment below.
        UpdateNameIndexEntry(wid, m, cid, record, input.name.GetText(), isCompany);
        record->SetPropertyString(CustomerProp::Name, input.name);
    }
    if (given.yomi) {
        // Reading key and group are indexed together, so when just one of them is given the other
        // is taken from the record: the stored CGID here, the stored YomiKey in the branch below.
        const uint32_t cgid = given.cgid ? input.cgid : DWord(record, "CGID");
        UpdateReadingIndexes(wid, record, m, cgid, YomiKeyOf(input.yomi).GetText(), isCompany);
        record->SetPropertyString(CustomerProp::Yomi, input.yomi);
    } else if (given.cgid) {
        UpdateGroupEntry(wid, record, m, input.cgid, record->GetProperty(CustomerProp::YomiKey).GetText().GetText(), isCompany);
    }
    // Stores the code that UpdateCustomerCode answers, which need not be the text entered.
    if (given.code)
        record->SetPropertyString(CustomerProp::Code, UpdateCustomerCode(wid, m, cid, record, input.code.GetText(), isCompany));
    if (given.tels) {
        UpdateTelIndex(wid, m, cid, record, input.tels.GetText(), isCompany);
        SetRecordTexts(record, "Tels", GetTextLines(input.tels.GetText()));
    }
    // Collects the addresses that are new to this person; they are needed again further down, once
    // the record's other fields are up to date.
    std::vector<HString> added;
    if (!isCompany && given.mails) {
        UpdateMailIndex(wid, m, cid, record, input.mails.GetText(), added);
        SetRecordTexts(record, "Mails", GetTextLines(input.mails.GetText()));
    }
    if (!isCompany && given.stop) {
        if (input.stop)
            record->SetPropertyInt(CustomerProp::Stop, 1);
        else
            record->RemoveProperty(CustomerProp::Stop);
    }
    // company is set only if the section was given and the company's record was found, so this
    // test covers those conditions too. An unchanged section moves nothing.
    if (company != nullptr && input.sectionId != DWord(record, "SectionID"))
        MoveToSection(company, record, input.sectionId);
    if (given.uids)
        SetCustomerUsers(wid, m, cid, input.uids, isCompany);
    if (!added.empty()) {
        HLRMailCustomerItems items;
        for (const HString& address : added)
            items.AddNew()->mail = address;
        // A person without a company holds -1 here, which is passed on as 0 for both the company
        // and its file.
        const int32_t recordCompany = record->GetProperty(CustomerProp::CompanyID).GetInt();
        const bool hasCompany = recordCompany > 0;
        PromoteTempCustomersInWorkSpace(wid, cid, m, hasCompany ? static_cast<uint32_t>(recordCompany) : 0,
                                        hasCompany ? DWord(record, "CompanyDB") : 0, items);
    }
    RaiseUpdate(record);
    SetModifyInfo(record);

    HObject* definitions = ItemDefinitions(wid, isCompany);
    if (partial) {
        HCollection* list = ToCollection(definitions);
        // A set, because a multiple selection repeats its item id: three values for one item must
        // lead to one call, which then gathers all three itself. Ids without a definition are
        // skipped.
        std::set<uint32_t> listed;
        for (const HCustomerItemValue& value : input.items)
            listed.insert(value.itemId);
        for (uint32_t itemId : listed) {
            if (HObject* item = list != nullptr ? list->GetObjectByOID(itemId) : nullptr)
                SetItemValue(record, item, input.items, true);
        }
        return card;
    }
    // Visits each defined item, yet items missing from the input keep their values, since
    // SetItemValue returns early for them.
    SetItemValues(record, definitions, input.items, true);
    DeleteCustomerFiles(wid, card, input.deleteFiles);
    AddCustomerFiles(wid, card, input.uploads);
    return card;
}

// A company has no section, so the caller decides about that one; the mail and stop switches have
// no effect for companies.
HCustomerFieldsGiven AllGiven(bool withSection)
{
    HCustomerFieldsGiven given;
    given.name = given.yomi = given.cgid = given.code = given.tels = given.mails = given.stop = given.uids = true;
    given.section = withSection;
    return given;
}

}  // namespace

// ---- adding ---------------------------------------------------------------------------------

HObject* AddCompanyPlain(uint32_t wid, const HCustomerInput& input)
{
    return CreateCustomer(wid, input, true, false).card;
}

HObject* AddPersonPlain(uint32_t wid, const HCustomerInput& input)
{
    // A company named in the input is not linked here, and neither item defaults nor uploads are
    // applied. A caller that wants the link has to call ChangeCompany itself.
    NewCustomer made = CreateCustomer(wid, input, false, false);
    LinkCustomerMails(wid, made.record, made.dbid);
    return made.card;
}

HObject* AddCompany(uint32_t wid, const HCustomerInput& input)
{
    // A copy, because the defaults are appended to the item values while the caller's input stays
    // as it is.
    HCustomerInput completed(input);
    ApplyItemDefaults(GetCompanyItems(wid, false), completed.items);
    NewCustomer made = CreateCustomer(wid, completed, true, false);
    AddCustomerFiles(wid, made.card, input.uploads);
    return made.card;
}

HObject* AddPerson(uint32_t wid, const HCustomerInput& input)
{
    HCustomerInput completed(input);
    ApplyItemDefaults(GetPersonItems(wid, false), completed.items);
    // The last argument only gets the company's record opened in the right file order; the link
    // itself is made by ChangeCompany below, once the person exists.
    NewCustomer made = CreateCustomer(wid, completed, false, true);
    LinkCustomerMails(wid, made.record, made.dbid);
    AddCustomerFiles(wid, made.card, input.uploads);
    if (input.companyId != 0)
        ChangeCompany(wid, made.card, input.companyId, input.companyDb, static_cast<int32_t>(input.sectionId));
    return made.card;
}

// ---- modification ------------------------------------------------------------------------------

HObject* ModifyCompany(uint32_t wid, uint32_t cid, const HCustomerInput& input)
{
    return ModifyCustomer(wid, cid, AllGiven(false), input, true, false);
}

HObject* ModifyPerson(uint32_t wid, uint32_t cid, const HCustomerInput& input)
{
    return ModifyCustomer(wid, cid, AllGiven(true), input, false, false);
}

HObject* ModifyCompanyFields(uint32_t wid, uint32_t cid, const HCustomerFieldsGiven& given,
                             const HCustomerInput& input)
{
    return ModifyCustomer(wid, cid, given, input, true, true);
}

HObject* ModifyPersonFields(uint32_t wid, uint32_t cid, const HCustomerFieldsGiven& given,
                            const HCustomerInput& input)
{
    return ModifyCustomer(wid, cid, given, input, false, true);
}

HObject* AddPersonMail(uint32_t wid, uint32_t cid, const char* address)
{
    // A null address becomes an empty text and is refused like a blank one.
    HString mail(address != nullptr ? address : "");
    mail.TrimLeft();
    mail.TrimRight();
    if (mail.IsEmpty())
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* card = CardOrThrow(wid, cid);
    HObject* record = RecordOrThrow(wid, DWord(card, "DBID"), cid);
    // A company's card has no company link of its own and holds no mails.
    if (record->GetProperty(CustomerProp::CompanyID).IsEmpty())
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    HCustomerInput input;
    for (const HString& known : GetRecordTexts(record, "Mails")) {
        // An address already known in another letter case counts as the same. Nothing is written
        // then, so the update counter stays too.
        if (strcasecmp(known.GetText(), mail.GetText()) == 0)
            return card;
        // The modification replaces the whole mail list, so the known addresses are sent along,
        // one per line, with the new one last.
        input.mails += known;
        input.mails += "\n";
    }
    input.mails += mail;
    HCustomerFieldsGiven given;
    given.mails = true;
    return ModifyPersonFields(wid, cid, given, input);
}

// A companyId of 0 takes the person out of its company, a companyDb of 0 has the file looked up
// from the company's card, and a sectionId of -1 asks to keep the person's present section.
void ChangeCompany(uint32_t wid, HObject* personCard, uint32_t companyId, uint32_t companyDb, int32_t sectionId)
{
    const uint32_t cid = personCard->GetOID();
    const uint32_t m = DWord(personCard, "DBID");
    uint32_t oldId = 0;
    uint32_t oldDb = 0;
    const int32_t oldCompany = personCard->GetProperty(CustomerProp::CompanyID).GetInt();
    if (oldCompany > 0) {
        // If the old company's card is gone, oldId stays 0 and the person is treated as having had
        // no company, so the change can still go through.
        if (HObject* oldCard = FindCustomerCard(wid, true, static_cast<uint32_t>(oldCompany))) {
            oldId = static_cast<uint32_t>(oldCompany);
            oldDb = DWord(oldCard, "DBID");
        }
    }
    if (companyId != 0 && companyDb == 0)
        companyDb = DWord(CardOrThrow(wid, companyId), "DBID");

    // Records in ascending data-file order.
    std::vector<std::pair<uint32_t, uint32_t>> loads{{m, cid}};
    if (oldId != 0)
        loads.push_back({oldDb, oldId});
    if (companyId != 0)
        loads.push_back({companyDb, companyId});
    // With the person in file 5, the old company in 3 and the new one in 4, the records are opened
    // as 3, 4, 5. The pointers are fetched afterwards, when the order no longer matters.
    std::stable_sort(loads.begin(), loads.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& load : loads)
        RecordOrThrow(wid, load.first, load.second);
    HObject* person = RecordOrThrow(wid, m, cid);
    HObject* oldRecord = oldId != 0 ? RecordOrThrow(wid, oldDb, oldId) : nullptr;
    HObject* newRecord = companyId != 0 ? RecordOrThrow(wid, companyDb, companyId) : nullptr;

    // Comes before the search in the new company. When old and new are the same company, the entry
    // is thus removed and made again, which puts the person into the wanted section.
    if (oldRecord != nullptr)
        RemovePersonEntry(oldRecord, cid);
    if (newRecord != nullptr && FindPersonEntry(newRecord, cid) == nullptr) {
        HObject* persons = GetChildObject(newRecord, "Persons", kInterfaceCollection, "List");
        // The entry belongs to "Persons" and is also listed in exactly one "Member" relation, that
        // of a section or of the company itself.
        HObject* entry = CreateStoredObject("Customer", persons);
        if (ToCollection(persons)->Add(ToPersist(entry)) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        entry->SetPropertyInt(CustomerProp::CID, static_cast<int32_t>(cid));
        entry->SetPropertyInt(CustomerProp::DBID, static_cast<int32_t>(m));
        // For -1 the person's stored section id is looked up in the new company. If there is none
        // with that id, the person goes under the company itself and loses its SectionID.
        const uint32_t wanted = sectionId == -1 ? DWord(person, "SectionID") : static_cast<uint32_t>(sectionId);
        HObject* section = FindCompanySection(newRecord, wanted);
        if (ToCollection(GetMemberRelation(section != nullptr ? section : newRecord))->Add(ToPersist(entry)) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        if (section != nullptr)
            person->SetPropertyInt(CustomerProp::SectionID, static_cast<int32_t>(wanted));
        else
            person->RemoveProperty(CustomerProp::SectionID);
    }
    // The link is held twice, on the record and on the card, and both must agree: ModifyCustomer
    // takes it from the card when it chooses the order of opening. Without a company, CompanyID
    // becomes -1 and not empty.
    for (HObject* target : {person, personCard}) {
        if (newRecord != nullptr) {
            target->SetPropertyInt(CustomerProp::CompanyDB, static_cast<int32_t>(companyDb));
            target->SetPropertyInt(CustomerProp::CompanyID, static_cast<int32_t>(companyId));
        } else {
            target->RemoveProperty(CustomerProp::CompanyDB);
            target->SetPropertyInt(CustomerProp::CompanyID, -1);
        }
    }
    // Ids and files of a company that does not exist are passed as 0, and the file list may hold 0
    // or the same file twice.
    MoveCompanyHistoriesInWorkSpace(wid, cid, m, oldId, oldDb, companyId, companyDb, {m, oldDb, companyDb});
    for (HObject* record : {newRecord, oldRecord, person}) {
        if (record != nullptr)
            RaiseUpdate(record);
    }
}

// ---- item values ----------------------------------------------------------------------------------

void ApplyItemDefaults(HObject* itemDefinitions, HCustomerItemValues& values)
{
    for (HObject* item : GetCollectionMembers(itemDefinitions)) {
        const uint32_t itemId = item->GetOID();
        // An entry with an empty value counts as given too, so a field left blank on purpose is
        // not filled with the default.
        if (!ValuesOf(values, itemId).empty())
            continue;
        HCustomerItemValue completed;
        completed.itemId = itemId;
        const HValue& fallback = item->GetProperty(CustomerProp::Default);
        if (IsType(item, "Date")) {
            HDate today;
            // The default of a Date item is a switch for "today": on 5 March 2024 it gives the
            // text "2024/03/05", which SetItemValue later reads like an entered one.
            if (!fallback.IsEmpty() && fallback.GetInt() != 0 && today.SetToday()) {
                HString text;
                text.Format("%04d/%02d/%02d", today.year, today.month, today.day);
                completed.value.SetString(text);
            }
        } else if (!fallback.IsEmpty()) {
            completed.value = fallback;
        }
        // Added even when there is no default. Without an entry SetItemValue would return early
        // and a required item left out of the input would go unnoticed.
        values.push_back(completed);
    }
}

void SetItemValues(HObject* record, HObject* itemDefinitions, const HCustomerItemValues& values, bool strict)
{
    // Led by the definitions, so values whose id has no definition are ignored.
    for (HObject* item : GetCollectionMembers(itemDefinitions))
        SetItemValue(record, item, values, strict);
}

void SetItemValue(HObject* record, HObject* item, const HCustomerItemValues& values, bool strict)
{
    const std::vector<const HValue*> given = ValuesOf(values, item->GetOID());
    // No entry means "leave as stored"; an entry with an empty value goes on and clears the list
    // below.
    if (given.empty())
        return;
    // For an item that is not accessible, strict drops the value and keeps the stored one. Without
    // strict the value is stored, but the item no longer counts as required.
    const bool usable = IsItemAccessible(item);
    if (!usable && strict)
        return;
    const bool required = usable && item->GetProperty(CustomerProp::Necessary).GetInt() != 0;
    HVector* list = ItemValueList(record, item->GetOID());
    list->RemoveAll();
    if (IsType(item, "Select") && item->GetProperty(CustomerProp::Multiple).GetInt() != 0) {
        // Blank choices are passed over: "", "A" and "B" store two values. If only blanks were
        // given, a required item is refused.
        for (const HValue* value : given) {
            const HString& text = value->GetText();
            if (!text.IsEmpty())
                list->Add(HValue(text));
        }
        if (list->GetCount() == 0 && required)
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        return;
    }
    // Every other kind of item holds at most one value; further ones in the input are ignored.
    const HValue& value = *given.front();
    bool empty = value.IsEmpty() || (value.GetType() == HValue::kString && value.GetText().IsEmpty());
    // A date the page composed from its fields is a date already; only a
    // text (an import, a raw request) is read as one.
    const bool dateValue = value.GetType() == HValue::kDate || value.GetType() == HValue::kDateTime;
    if (!empty && IsType(item, "Date") && dateValue) {
        // Fields left blank on the page make a date without a year: nothing
        // was entered. A day that does not exist is refused like a text one.
        const HDate& date = value.GetDateTime().date;
        if (!date.IsSet())
            empty = true;
        else if (!date.IsValid())
            throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    }
    if (!empty && IsType(item, "Date") && !dateValue) {
        HDate date;
        const char* text = value.GetText().GetText();
        // The parsed date serves only as a test. What is stored at the end is the value as given.
        if (!ParseSlashDate(text, date)) {
            if (LooksLikeDate(text))
                throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
            // Text that does not even resemble a date counts as no entry, so an optional item
            // stays empty and a required one is refused as blank.
            empty = true;
        }
    }
    if (empty) {
        if (required)
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        return;
    }
    if (IsType(item, "Number") && !IsNumberValue(value))
        throw HLRException(LrError::NotANumber, __FILE__, __LINE__);
    list->Add(value);
}

// ---- attached files --------------------------------------------------------------------------------

void AddCustomerFiles(uint32_t wid, HObject* card, const std::vector<HCustomerUpload>& uploads)
{
    const uint32_t m = DWord(card, "DBID");
    HObject* record = nullptr;
    for (const HCustomerUpload& upload : uploads) {
        if (strcasecmp(upload.field.GetText(), "File") != 0 || upload.file == nullptr)
            continue;
        // Fetched at the first usable upload, so a call without files does not need the record at
        // all.
        if (record == nullptr)
            record = RecordOrThrow(wid, m, card->GetOID());
        HObject* files = GetChildObject(record, "Files", kInterfaceCollection, "List");
        // Created before the path is built, because the OID of this object is the file's id and
        // part of its path.
        HObject* file = CreateStoredObject("Object", files);
        if (ToCollection(files)->Add(ToPersist(file)) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        file->SetPropertyString(CustomerProp::FileName, upload.fileName);
        HString folder;
        MakeCustomerFileFolder(wid, m, folder);
        HString ws;
        HString data;
        MakeWorkSpaceDirName(wid, ws);
        MakeCustomerDataFileName(m, data);
        HString path;
        if (BuildFilePath2(path, ws.GetText(), data.GetText(), static_cast<int32_t>(file->GetOID()), 0))
            GetSystem().GetFileActions().AddWrite(upload.file, path);
    }
}

void DeleteCustomerFiles(uint32_t wid, HObject* card, const std::vector<uint32_t>& fileIds)
{
    const uint32_t m = DWord(card, "DBID");
    HObject* record = RecordOrThrow(wid, m, card->GetOID());
    HCollection* files = ToCollection(record->GetObject("Files"));
    // The path is put together from the same parts as in AddCustomerFiles: workspace directory,
    // data file name and file id. A change to one place has to be made in the other, or stored
    // files would no longer be found.
    HString ws;
    HString data;
    MakeWorkSpaceDirName(wid, ws);
    MakeCustomerDataFileName(m, data);
    for (uint32_t id : fileIds) {
        if (id == 0)
            continue;
        HString path;
        if (BuildFilePath2(path, ws.GetText(), data.GetText(), static_cast<int32_t>(id), 0))
            GetSystem().GetFileActions().AddRemove(path);
        if (files != nullptr)
            files->RemoveOID(id);
    }
}
