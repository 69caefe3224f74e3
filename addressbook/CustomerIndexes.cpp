/*
 * Keeps the lookup indexes of companies and persons in step with their records: readings (overall,
 * per group and per user), names, codes, telephones and mail addresses. Where customers can share
 * a key, an entry is identified by key and CID together. The record's YomiKey, CGID and UIDs say
 * where its reading entries lie, so those functions move entries first and write YomiKey last. The
 * name, code, telephone and mail updates compare the new value with the one still in the record
 * and do not store it, so they must run before the caller overwrites the record.
 */
#include "addressbook/CustomerIndexes.h"

#include <algorithm>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/PropertyNames.h"
#include "app/LRTextUtil.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HStringMap.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

uint32_t CidOf(HObject* record) { return record->GetProperty(CustomerProp::CID).GetDWord(); }

// The null test stands first so that IsBlankText only ever receives a real text.
bool IsBlank(const char* text) { return text == nullptr || *text == '\0' || IsBlankText(text); }

// A null key becomes an empty one. YomiKey is stored in this prepared form, so a new key must pass
// through here before it is compared with the stored one.
HString Prepared(const char* key)
{
    HString prepared(key != nullptr ? key : "");
    prepared.Normalize(7);
    return prepared;
}

// A new entry ("Object" for reading maps, "Customer" for the others) under
// key, with the customer's ids.
HObject* InsertEntry(HObject* index, const char* className, const char* key, uint32_t cid, uint32_t dbid)
{
    HObject* entry = CreateStoredObject(className, index);
    // Does not look for an existing entry of the same customer. Callers that could run twice for
    // one key search first, otherwise the customer would be listed twice.
    if (ToMap(index)->Insert(HValue(key), entry) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    entry->SetPropertyInt(CustomerProp::CID, static_cast<int32_t>(cid));
    entry->SetPropertyInt(CustomerProp::DBID, static_cast<int32_t>(dbid));
    return entry;
}

// Moves the entry with cid from one key to another; false when the move
// fails, true when moved or when there is no such entry and missingIsFine.
bool MoveEntry(HObject* index, const char* from, const char* to, uint32_t cid, bool missingIsFine)
{
    HObject* entry = FindCustomerIndexEntry(index, from, cid);
    if (entry == nullptr)
        return missingIsFine;
    // Rekey changes the key of the existing entry, so its OID and its properties stay as they are.
    return ToMap(index)->Rekey(HValue(from), entry->GetOID(), HValue(to)) != 0;
}

HObject* MainYomiIndex(uint32_t wid, bool isCompany)
{
    return isCompany ? GetCompanyYomiIndex(wid, true) : GetPersonYomiIndex(wid, true);
}
HObject* GroupYomiIndex(uint32_t wid, uint32_t cgid, bool isCompany)
{
    return isCompany ? GetCompanyGroupYomiIndex(wid, true, cgid) : GetPersonGroupYomiIndex(wid, true, cgid);
}
HObject* UserYomiIndex(uint32_t wid, uint32_t uid, bool isCompany)
{
    return isCompany ? GetCompanyUserYomiIndex(wid, true, uid) : GetPersonUserYomiIndex(wid, true, uid);
}
HObject* NameIndex(uint32_t wid, bool isCompany)
{
    return isCompany ? GetCompanyNameIndex(wid, true) : GetPersonNameIndex(wid, true);
}
// Opens the groups for reading only. It is asked before the index of a group named by a record is
// used, because the group may have been deleted since.
bool GroupExists(uint32_t wid, uint32_t cgid, bool isCompany)
{
    return (isCompany ? FindCompanyGroup(wid, false, cgid) : FindPersonGroup(wid, false, cgid)) != nullptr;
}

// Gives a copy of the ids; a record without a "UIDs" list gives an empty one.
std::vector<uint32_t> UidsOf(HObject* record)
{
    std::vector<uint32_t> uids;
    if (HVector* list = ToVector(record->GetObject("UIDs"))) {
        for (int i = 0; i < list->GetCount(); ++i)
            uids.push_back(list->GetAt(i).GetDWord());
    }
    return uids;
}

void AddTextEntry(uint32_t wid, HObject* index, const char* key, uint32_t cid, uint32_t dbid, bool isCompany)
{
    HObject* entry = InsertEntry(index, "Customer", key, cid, dbid);
    // Persons get no such property. The import reads it to refuse a code that belongs to the other
    // kind of customer.
    if (isCompany)
        entry->SetPropertyInt(CustomerProp::Company, 1);
}

}  // namespace

// ---- entries of text-keyed indexes ---------------------------------------------------------

std::vector<HObject*> GetCustomerIndexEntries(HObject* index, const char* key)
{
    std::vector<HObject*> entries;
    HStringMap* map = dynamic_cast<HStringMap*>(index);
    // An object that is no string map, a null key or a root that does not load all give an empty
    // list instead of an error.
    if (map == nullptr || key == nullptr || !map->LoadRoot())
        return entries;
    HValue prepared(key);
    // The key gets the map's own normalization, since the walk below compares it with stored keys.
    map->NormalizeKey(prepared);
    const int32_t reverse = map->GetReverse();
    // The direction is a setting of the map itself and outlives this call. It is switched to
    // forward for the walk and must be put back on every way out, or later users of the map would
    // walk in the wrong direction.
    map->SetReverse(0);
    try {
        HStringMap::Node* node = nullptr;
        if (map->Seek(prepared, 0)) {
            while (map->HasNext()) {
                HStringItem* item = map->NextItem(node);
                // Equal keys lie next to each other, so the first different key ends the walk.
                // With the keys a, b, b, c, a search for b collects two entries and stops at c.
                if (item == nullptr || map->CompareItemKey(item, prepared) != 0)
                    break;
                // An item whose object cannot be had is left out, and the walk goes on.
                if (HObject* entry = item->GetObject(map->GetDatabase()))
                    entries.push_back(entry);
            }
        }
    } catch (...) {
        map->SetReverse(reverse);
        throw;
    }
    // The walk is complete before a caller sees the entries, so the caller may remove or rekey one
    // without disturbing it.
    map->SetReverse(reverse);
    return entries;
}

HObject* FindCustomerIndexEntry(HObject* index, const char* key, uint32_t cid)
{
    // The key alone is not enough, because customers with the same reading, name or telephone
    // number have entries under the same key.
    return FindFirstIndexEntry(index, key,
                               [cid](HObject* entry) { return entry->GetProperty(CustomerProp::CID).GetDWord() == cid; });
}

HObject* FindFirstIndexEntry(HObject* index, const char* key, const std::function<bool(HObject*)>& accept)
{
    // The entries are tested in index order and the first accepted one ends the search; null means
    // that none was accepted.
    for (HObject* entry : GetCustomerIndexEntries(index, key))
        if (accept(entry))
            return entry;
    return nullptr;
}

bool RemoveCustomerIndexEntry(HObject* index, const char* key, uint32_t cid)
{
    if (key == nullptr || *key == '\0')
        return false;
    HObject* entry = FindCustomerIndexEntry(index, key, cid);
    // Remove gets the OID along with the key, so entries of other customers under the same key
    // stay.
    return entry != nullptr && ToMap(index)->Remove(HValue(key), entry->GetOID()) != 0;
}

// ---- reading and groups --------------------------------------------------------------------

void AddGroupEntry(uint32_t wid, HObject* record, uint32_t dbid, uint32_t cgid, const char* key, bool isCompany)
{
    // Group 0 means no group: there is no index for it, and the record's CGID is left alone.
    if (cgid == 0)
        return;
    const HString prepared = Prepared(key);
    const uint32_t cid = CidOf(record);
    HObject* index = GroupYomiIndex(wid, cgid, isCompany);
    // A repeated call finds the entry and adds no second one, but still writes CGID below.
    if (FindCustomerIndexEntry(index, prepared.GetText(), cid) == nullptr)
        InsertEntry(index, "Object", prepared.GetText(), cid, dbid);
    record->SetPropertyInt(CustomerProp::CGID, static_cast<int32_t>(cgid));
}

void AddToReadingIndexes(uint32_t wid, HObject* record, uint32_t dbid, uint32_t cgid, const char* key, bool isCompany)
{
    AddGroupEntry(wid, record, dbid, cgid, key, isCompany);
    const HString prepared = Prepared(key);
    const uint32_t cid = CidOf(record);
    HObject* index = MainYomiIndex(wid, isCompany);
    if (FindCustomerIndexEntry(index, prepared.GetText(), cid) == nullptr)
        InsertEntry(index, "Object", prepared.GetText(), cid, dbid);
    // Later moves and removals find the entries through this stored key, so it must be exactly the
    // key they were inserted under.
    record->SetPropertyString(CustomerProp::YomiKey, prepared);
}

void UpdateGroupEntry(uint32_t wid, HObject* record, uint32_t dbid, uint32_t cgid, const char* key, bool isCompany)
{
    uint32_t old = record->GetProperty(CustomerProp::CGID).GetDWord();
    // A record can still name a group that is gone. It then counts as having none, so the index of
    // the deleted group is never asked for.
    if (old != 0 && !GroupExists(wid, old, isCompany)) {
        old = 0;
        record->RemoveProperty(CustomerProp::CGID);
    }
    const HString prepared = Prepared(key);
    const HString current = PropertyText(record, CustomerProp::YomiKey);
    const uint32_t cid = CidOf(record);
    // In the same group only a changed key needs work. The entry must exist here: the last
    // argument makes a missing one an error, unlike in the main and user indexes.
    if (cgid == old) {
        if (cgid != 0 && prepared.Compare(current.GetText()) != 0 &&
            !MoveEntry(GroupYomiIndex(wid, cgid, isCompany), current.GetText(), prepared.GetText(), cid, false))
            throw HLRException(LrError::GroupIndexEntryNotMoved, __FILE__, __LINE__);
        return;
    }
    // Each group has its own map, so the entry cannot be rekeyed across. Going from group 3 to 5
    // removes it from the index of 3 under the old key, inserts a new one into that of 5 under the
    // new key, and sets CGID to 5.
    if (old != 0 && cgid != 0) {
        HObject* from = GroupYomiIndex(wid, old, isCompany);
        HObject* entry = FindCustomerIndexEntry(from, current.GetText(), cid);
        if (entry == nullptr || ToMap(from)->Remove(HValue(current), entry->GetOID()) == 0)
            throw HLRException(LrError::GroupIndexEntryNotMoved, __FILE__, __LINE__);
        InsertEntry(GroupYomiIndex(wid, cgid, isCompany), "Object", prepared.GetText(), cid, dbid);
        record->SetPropertyInt(CustomerProp::CGID, static_cast<int32_t>(cgid));
        return;
    }
    if (old != 0) {
        // Works because the record still holds the old YomiKey at this point; the removal looks
        // the entry up by it and also drops CGID.
        RemoveGroupEntry(wid, record, isCompany);
        return;
    }
    AddGroupEntry(wid, record, dbid, cgid, key, isCompany);
}

void UpdateReadingIndexes(uint32_t wid, HObject* record, uint32_t dbid, uint32_t cgid, const char* key,
                          bool isCompany)
{
    // Must come before YomiKey is rewritten at the end, since the group step reads the old key
    // from the record.
    UpdateGroupEntry(wid, record, dbid, cgid, key, isCompany);
    const HString prepared = Prepared(key);
    const HString current = PropertyText(record, CustomerProp::YomiKey);
    // An unchanged key means the entries of the main and user indexes already lie in the right
    // place.
    if (prepared.Compare(current.GetText()) == 0)
        return;
    const uint32_t cid = CidOf(record);
    // A missing entry is accepted here and in the user indexes below. Only a move that fails is an
    // error.
    if (!MoveEntry(MainYomiIndex(wid, isCompany), current.GetText(), prepared.GetText(), cid, true))
        throw HLRException(LrError::GroupEntryNotMoved, __FILE__, __LINE__);
    for (uint32_t uid : UidsOf(record)) {
        if (!MoveEntry(UserYomiIndex(wid, uid, isCompany), current.GetText(), prepared.GetText(), cid, true))
            throw HLRException(LrError::GroupEntryNotMoved, __FILE__, __LINE__);
    }
    // Written last, because every move above finds its entry under the old key.
    record->SetPropertyString(CustomerProp::YomiKey, prepared);
}

void RemoveGroupEntry(uint32_t wid, HObject* record, bool isCompany)
{
    const uint32_t cgid = record->GetProperty(CustomerProp::CGID).GetDWord();
    if (cgid == 0)
        return;
    // The index is touched only if the group still exists, but CGID is dropped in both cases.
    if (GroupExists(wid, cgid, isCompany))
        RemoveCustomerIndexEntry(GroupYomiIndex(wid, cgid, isCompany), PropertyText(record, CustomerProp::YomiKey).GetText(),
                                 CidOf(record));
    record->RemoveProperty(CustomerProp::CGID);
}

void RemoveFromReadingIndexes(uint32_t wid, HObject* record, bool isCompany)
{
    // The group entry goes first while YomiKey is still on the record. The key itself is removed
    // at the very end, after the main and user indexes have been searched with it.
    RemoveGroupEntry(wid, record, isCompany);
    const HString key = PropertyText(record, CustomerProp::YomiKey);
    const uint32_t cid = CidOf(record);
    RemoveCustomerIndexEntry(MainYomiIndex(wid, isCompany), key.GetText(), cid);
    for (uint32_t uid : UidsOf(record))
        RemoveCustomerIndexEntry(UserYomiIndex(wid, uid, isCompany), key.GetText(), cid);
    record->RemoveProperty(CustomerProp::YomiKey);
}

// ---- names -----------------------------------------------------------------------------------

void AddNameIndexEntry(uint32_t wid, uint32_t dbid, uint32_t cid, const char* name, bool isCompany)
{
    // A blank name gets no entry, which is why UpdateNameIndexEntry treats a blank old name as one
    // to be added.
    if (IsBlank(name))
        return;
    // Names may repeat, so there is no check for a taken key as there is for codes and mail
    // addresses.
    InsertEntry(NameIndex(wid, isCompany), "Customer", name, cid, dbid);
}

void UpdateNameIndexEntry(uint32_t wid, uint32_t dbid, uint32_t cid, HObject* record, const char* name,
                          bool isCompany)
{
    // The old name comes from the record, so this must be called before the new name is stored
    // there.
    const HString old = PropertyText(record, CustomerProp::Name);
    const char* text = name != nullptr ? name : "";
    if (old.Compare(text) == 0)
        return;
    if (IsBlank(old.GetText())) {
        AddNameIndexEntry(wid, dbid, cid, text, isCompany);
        return;
    }
    HObject* index = NameIndex(wid, isCompany);
    HObject* entry = FindCustomerIndexEntry(index, old.GetText(), cid);
    if (entry == nullptr)
        return;
    // A name that becomes blank loses its entry instead of being kept under an empty key.
    if (IsBlank(text)) {
        ToMap(index)->Remove(HValue(old), entry->GetOID());
        return;
    }
    if (ToMap(index)->Rekey(HValue(old), entry->GetOID(), HValue(text)) == 0)
        throw HLRException(isCompany ? LrError::CompanyNameEntryNotMoved : LrError::PersonNameEntryNotMoved, __FILE__, __LINE__);
}

// ---- codes -----------------------------------------------------------------------------------

HString AllocateCustomerCode(uint32_t wid, const char* prefix)
{
    HObject* root = OpenCustomerCodeIndexFile(wid, true);
    HMap* codes = ToMap(GetCustomerCodeIndex(wid, true));
    // Without a prefix the counter is kept on the root of the code index file. Each prefix has a
    // holder of its own, so the prefixes count independently.
    HObject* holder = root;
    HString head;
    if (!IsBlank(prefix)) {
        head = prefix;
        HObject* prefixes = GetChildObject(root, "Prefix", kInterfaceMap, "UniqueStringMap");
        holder = ToMap(prefixes)->Find(HValue(head));
        if (holder == nullptr) {
            holder = CreateStoredObject("Object", prefixes);
            if (ToMap(prefixes)->Insert(HValue(head), holder) == 0)
                throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        }
    }
    int32_t counter = holder->GetProperty(CustomerProp::Code).GetInt();
    HString candidate;
    // Codes already in the index are stepped over. With prefix "A", a counter at 4 and "A5" taken,
    // the loop tries "A5", then "A6", returns "A6" and stores 6.
    do {
        ++counter;
        candidate.Format("%s%d", head.GetText(), counter);
    } while (codes->ContainsKey(HValue(candidate)));
    // The stored counter moves on even if the caller never uses the code, so the next call starts
    // after it and does not offer the same number again.
    holder->SetPropertyInt(CustomerProp::Code, counter);
    return candidate;
}

HString GetNewCustomerCode(uint32_t wid, const char* given, bool isCompany)
{
    HObject* definition = isCompany ? GetCompanyDefinition(wid, false) : GetPersonDefinition(wid, false);
    HObject* code = definition->GetObject("Code");
    // With manual codes the given text comes back unchecked and may be empty. Whether it is taken
    // only shows in AddCodeIndexEntry.
    if (code != nullptr && code->GetProperty(CustomerProp::Manual).GetInt() != 0)
        return HString(given != nullptr ? given : "");
    const HString prefix = code != nullptr ? PropertyText(code, CustomerProp::Prefix) : HString();
    return AllocateCustomerCode(wid, prefix.GetText());
}

void AddCodeIndexEntry(uint32_t wid, uint32_t dbid, uint32_t cid, const char* code, bool isCompany)
{
    if (IsBlank(code))
        return;
    HObject* index = GetCustomerCodeIndex(wid, true);
    // Checked before the insert, so a code has one owner across companies and persons, which share
    // this index.
    if (ToMap(index)->ContainsKey(HValue(code)))
        throw HLRException(LrError::CustomerCodeTaken, __FILE__, __LINE__);
    AddTextEntry(wid, index, code, cid, dbid, isCompany);
}

HString UpdateCustomerCode(uint32_t wid, uint32_t dbid, uint32_t cid, HObject* record, const char* code,
                           bool isCompany)
{
    HObject* definition = isCompany ? GetCompanyDefinition(wid, false) : GetPersonDefinition(wid, false);
    HObject* fixed = definition->GetObject("Code");
    const HString old = PropertyText(record, CustomerProp::Code);
    // With automatic codes the passed text is ignored and the record keeps the code it has.
    if (fixed == nullptr || fixed->GetProperty(CustomerProp::Manual).GetInt() == 0)
        return old;
    const HString text(code != nullptr ? code : "");
    // A change of case alone needs no work in the index, yet the new spelling is returned for the
    // caller to store: "ab1" becoming "AB1" gives "AB1".
    if (old.CompareNoCase(text.GetText()) == 0)
        return text;
    if (IsBlank(old.GetText())) {
        AddCodeIndexEntry(wid, dbid, cid, text.GetText(), isCompany);
        return text;
    }
    HObject* index = GetCustomerCodeIndex(wid, true);
    HObject* entry = FindCustomerIndexEntry(index, old.GetText(), cid);
    if (entry == nullptr)
        return text;
    // Clearing the code removes the entry, which frees the code for another customer.
    if (IsBlank(text.GetText())) {
        ToMap(index)->Remove(HValue(old), entry->GetOID());
        return text;
    }
    // Tested before the rekey, so when the code is taken the customer's entry stays under the old
    // code.
    if (ToMap(index)->ContainsKey(HValue(text)))
        throw HLRException(LrError::CustomerCodeTaken, __FILE__, __LINE__);
    if (ToMap(index)->Rekey(HValue(old), entry->GetOID(), HValue(text)) == 0)
        throw HLRException(LrError::CodeEntryNotMoved, __FILE__, __LINE__);
    return text;
}

// ---- telephones -------------------------------------------------------------------------------

std::vector<HString> NormalizeTelList(const char* text)
{
    std::vector<HString> numbers;
    for (const HString& line : GetTextLines(text)) {
        HString number;
        // Lines are compared in normalized form, so two spellings of one number count as the same
        // and are refused, not merged.
        NormalizeTel(line.GetText(), number);
        if (IsBlank(number.GetText()))
            continue;
        for (const HString& seen : numbers) {
            if (seen.Compare(number.GetText()) == 0)
                throw HLRException(LrError::TelephoneTwice, __FILE__, __LINE__);
        }
        numbers.push_back(number);
    }
    return numbers;
}

void AddTelIndexEntries(uint32_t wid, uint32_t dbid, uint32_t cid, const char* text, bool isCompany)
{
    if (IsBlank(text))
        return;
    // The whole list is checked before the first insert, so a number given twice fails without
    // leaving entries behind. A number that another customer has is accepted.
    const std::vector<HString> numbers = NormalizeTelList(text);
    HObject* index = GetCustomerTelIndex(wid, true);
    for (const HString& number : numbers)
        AddTextEntry(wid, index, number.GetText(), cid, dbid, isCompany);
}

void UpdateTelIndex(uint32_t wid, uint32_t dbid, uint32_t cid, HObject* record, const char* text, bool isCompany)
{
    // What remains in this list after the loop is what has to be added. With old numbers 1 and 2
    // and new numbers 2 and 3, 2 is struck from the list and keeps its entry, 1 loses its entry,
    // and 3 is added.
    std::vector<HString> fresh = NormalizeTelList(text);
    HObject* index = GetCustomerTelIndex(wid, true);
    for (const HString& old : GetRecordTexts(record, "Tels")) {
        HString number;
        // The record's texts are normalized again because the index holds normalized numbers.
        NormalizeTel(old.GetText(), number);
        auto kept = std::find_if(fresh.begin(), fresh.end(),
                                 [&number](const HString& n) { return n.Compare(number.GetText()) == 0; });
        if (kept != fresh.end()) {
            fresh.erase(kept);
            continue;
        }
        // An old number the index has lost is passed over, so that the new
        // numbers still become findable.
        RemoveCustomerIndexEntry(index, number.GetText(), cid);
    }
    for (const HString& number : fresh)
        AddTextEntry(wid, index, number.GetText(), cid, dbid, isCompany);
}

// ---- mail addresses ------------------------------------------------------------------------------

std::vector<HString> GetTextLines(const char* text)
{
    // Copies the lines into a vector that outlives the local list. The lines are not trimmed or
    // tested for blanks here, so callers do that themselves where it matters.
    StringList lines;
    SplitLines(lines, text);
    std::vector<HString> out;
    HPosition pos = lines.GetHeadPosition();
    while (pos != nullptr)
        out.push_back(*lines.GetNext(pos));
    return out;
}

void AddMailIndexEntry(uint32_t wid, uint32_t dbid, uint32_t cid, const char* address)
{
    if (IsBlank(address))
        return;
    HString key;
    NormalizeMail(address, key);
    // An address that normalizes to nothing is passed over without an error and gets no entry.
    if (key.IsEmpty())
        return;
    HObject* index = GetCustomerMailIndex(wid, true);
    // Unlike a telephone number, an address belongs to one customer only. The test does not ask
    // whose entry it is, so the same address twice in one text also fails, at its second line.
    if (ToMap(index)->ContainsKey(HValue(key)))
        throw HLRException(LrError::CustomerMailTaken, __FILE__, __LINE__);
    InsertEntry(index, "Customer", key.GetText(), cid, dbid);
}

void AddMailIndexEntries(uint32_t wid, uint32_t dbid, uint32_t cid, const char* text)
{
    for (const HString& line : GetTextLines(text))
        AddMailIndexEntry(wid, dbid, cid, line.GetText());
}

bool UpdateMailIndex(uint32_t wid, uint32_t dbid, uint32_t cid, HObject* record, const char* text,
                     std::vector<HString>& added)
{
    std::vector<HString> fresh = GetTextLines(text);
    HObject* index = GetCustomerMailIndex(wid, true);
    for (const HString& old : GetRecordTexts(record, "Mails")) {
        // Compares the texts as written, not their normalized keys. An address that was only
        // respelled is therefore taken out and added again, and it also appears in added.
        auto kept = std::find_if(fresh.begin(), fresh.end(),
                                 [&old](const HString& line) { return line.Compare(old.GetText()) == 0; });
        if (kept != fresh.end()) {
            fresh.erase(kept);
            continue;
        }
        HString key;
        NormalizeMail(old.GetText(), key);
        // Only this customer's own entry goes: the key may belong to
        // another card.
        if (!key.IsEmpty())
            RemoveCustomerIndexEntry(index, key.GetText(), cid);
    }
    // Adding starts only when all dropped addresses are out of the index. Otherwise a respelled
    // address would meet this customer's own old entry and be refused as taken.
    bool any = false;
    for (const HString& line : fresh) {
        if (IsBlank(line.GetText()))
            continue;
        AddMailIndexEntry(wid, dbid, cid, line.GetText());
        HString key;
        NormalizeMail(line.GetText(), key);
        if (key.IsEmpty())
            continue;
        // The normalized key is appended to whatever added already holds; the list is not cleared
        // here. The result is true only if this call added at least one address.
        added.push_back(key);
        any = true;
    }
    return any;
}

// ---- users in charge ----------------------------------------------------------------------------

void AddUserEntry(uint32_t wid, uint32_t uid, uint32_t dbid, uint32_t cid, const char* key, bool isCompany)
{
    // The key is used as it comes, so callers pass the record's stored YomiKey, which is already
    // prepared.
    HObject* index = UserYomiIndex(wid, uid, isCompany);
    const char* text = key != nullptr ? key : "";
    if (FindCustomerIndexEntry(index, text, cid) == nullptr)
        InsertEntry(index, "Object", text, cid, dbid);
}

void RemoveUserEntry(uint32_t wid, uint32_t uid, uint32_t cid, const char* key, bool isCompany)
{
    // The result is dropped on purpose of the callers' flow: a user index without the entry needs
    // no further work.
    RemoveCustomerIndexEntry(UserYomiIndex(wid, uid, isCompany), key, cid);
}

void AddCustomerUser(uint32_t wid, uint32_t dbid, uint32_t cid, uint32_t uid, HObject* record, bool isCompany)
{
    HVector* list = ToVector(GetChildObject(record, "UIDs", kInterfaceVector, "Items"));
    HValue value;
    value.SetInt(static_cast<int32_t>(uid));
    for (int i = 0; i < list->GetCount(); ++i) {
        // A user already listed ends the call before the index is touched, which makes repeated
        // adding harmless.
        if (list->GetAt(i).GetDWord() == uid)
            return;
    }
    list->Add(value);
    // The record needs its YomiKey before users are added, so that the entry lies under the key by
    // which later moves and removals look for it.
    AddUserEntry(wid, uid, dbid, cid, PropertyText(record, CustomerProp::YomiKey).GetText(), isCompany);
}

void SetCustomerUsers(uint32_t wid, uint32_t dbid, uint32_t cid, const std::vector<uint32_t>& uids, bool isCompany)
{
    HObject* record = GetCustomerData(wid, dbid, cid, true);
    if (record == nullptr)
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    const HString key = PropertyText(record, CustomerProp::YomiKey);
    if (HVector* list = ToVector(record->GetObject("UIDs"))) {
        // Runs backwards because RemoveAt shifts the elements behind it. With users 4, 5, 6 and a
        // wanted list of 5, 7, it removes 6 and then 4, and the loop below adds 7. User 5 keeps
        // its place and its entry.
        for (int i = list->GetCount() - 1; i >= 0; --i) {
            const uint32_t uid = list->GetAt(i).GetDWord();
            if (std::find(uids.begin(), uids.end(), uid) != uids.end())
                continue;
            list->RemoveAt(i);
            RemoveUserEntry(wid, uid, cid, key.GetText(), isCompany);
        }
    }
    // Users that stayed are passed again, but AddCustomerUser returns at once for them, as it does
    // for an id that occurs twice in uids.
    for (uint32_t uid : uids)
        AddCustomerUser(wid, dbid, cid, uid, record, isCompany);
}

// ---- record values --------------------------------------------------------------------------------

std::vector<HString> GetRecordTexts(HObject* record, const char* name)
{
    // Returns copies, so the caller may change the index or the record while going through them. A
    // missing list reads as empty.
    std::vector<HString> texts;
    if (HVector* list = ToVector(record->GetObject(name))) {
        for (int i = 0; i < list->GetCount(); ++i)
            texts.push_back(list->GetAt(i).GetText());
    }
    return texts;
}

void SetRecordTexts(HObject* record, const char* name, const std::vector<HString>& texts)
{
    HVector* list = ToVector(GetChildObject(record, name, kInterfaceVector, "Items"));
    // The old texts are replaced as a whole. UpdateTelIndex and UpdateMailIndex read them to find
    // the entries to drop, so they have to run before this for "Tels" and "Mails".
    list->RemoveAll();
    for (const HString& text : texts)
        list->Add(HValue(text));
}
