/*
 * Tests customers against conditions and turns the matches into result rows, totals or export
 * lines. SetConditions loads the filters; Search then walks one data file per call, from the
 * newest down, and passes each record through MatchAll, which leads to MatchCondition and the
 * matchers for lists, items and the person's company. SaveResults and LoadResults carry the rows
 * between requests, and ShowPage cuts a page out of the stored rows. Export takes another path: it
 * follows the reading index in chunks but uses the same MatchAll. Both walks set m_recordDbid
 * before matching, because the "LastTime" condition needs it.
 */
#include "search/HCustomerSearch.h"

#include <cstring>
#include <utility>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "app/HLRInner.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "markup/OutputSink.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HCollection.h"
#include "objdb/HDWordMap.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HRecord.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HStringMap.h"
#include "objdb/HVector.h"
#include "script/ScriptNames.h"
#include "search/PropertyNames.h"
#include "app/HLRSystem.h"
#include "system/HGeneralSystem.h"

namespace {

// Companies have no "CompanyID". A person without a company is told apart by the id -1, see
// PeekCompanyOf, so an empty id must not be used for such a person.
bool IsCompanyRecord(HObject* customer) { return customer->GetProperty(SearchProp::CompanyID).IsEmpty(); }

// The child of "Items" for an item id: a map entry, or the child named by
// the id in decimal.
HObject* FindItemValues(HObject* customer, uint32_t itemId)
{
    HObject* items = customer != nullptr ? customer->GetObject("Items") : nullptr;
    if (items == nullptr)
        return nullptr;
    if (HMap* map = static_cast<HMap*>(items->GetInterface(kInterfaceMap))) {
        HValue key;
        key.SetInt(int32_t(itemId));
        return map->Find(key);
    }
    HString name;
    name.Format("%d", int32_t(itemId));
    return items->GetObject(name.GetText());
}

// Lets a record that was loaded for one look go again unless it changed.
void ReleaseRecord(HObject* object)
{
    // A modified record stays loaded, as its changes are not saved here. After this call the
    // caller must not use the record any more.
    HPersist* persist = object != nullptr ? static_cast<HPersist*>(object->GetInterface(kInterfacePersist)) : nullptr;
    if (persist != nullptr && !persist->IsModified())
        persist->Unload();
}

// A group that is missing or of another type is silently passed over.
void CloseGroup(HGeneralSystem& system, const char* name)
{
    if (HLRInner* group = dynamic_cast<HLRInner*>(system.GetObject(name)))
        group->CloseAll();
}

// Columns that make a person's row load the company record; a person export without them avoids
// that second record.
const char* const kCompanyColumns[] = {"Company",     "Section",     "CompanyCGID", "CompanyCode",    "CompanyName",
                                       "CompanyYomi", "CompanyTel",  "CompanyUser", "CompanyFileName"};

}  // namespace

// ---- script face --------------------------------------------------------------------

namespace {

using C = HCustomerSearch;

// Scripts read any nonzero number as the true value and 0 as empty, while writing stores the
// number itself.
template <int32_t C::*Member>
const HValue& ReadTrue(C& c, const char*, HValue&)
{
    return c.*Member != 0 ? GetScriptTrueValue() : HValue::GetEmptyValue();
}

// The customer search's own names; the rest are the search manager's.
constexpr HPropertyTable kProperties{{
    PropertyComputed<C>(SearchProp::Company, HValue::kInt, &ReadTrue<&C::company>, &propertytable::WriteMember<&C::company>),
    PropertyComputed<C>(SearchProp::TotalGroup, HValue::kInt, &ReadTrue<&C::totalGroup>,
                        &propertytable::WriteMember<&C::totalGroup>),
    PropertyMember<&C::group>(SearchProp::CGID),
    PropertyMember<&C::user>(SearchProp::UID),
}};

}  // namespace

const HValue& HCustomerSearch::GetProperty(const char* name)
{
    // Names outside the table fall through to the base class, so a name added to the table hides
    // the one of the search manager.
    return kProperties.GetOr(*this, name, m_answer, [&]() -> const HValue& { return HLRSearchManager::GetProperty(name); });
}

int HCustomerSearch::SetProperty(const char* name, const HValue& value)
{
    return kProperties.SetOr(*this, name, value, [&] { return HLRSearchManager::SetProperty(name, value); });
}

// ---- conditions ---------------------------------------------------------------------------

int HCustomerSearch::SetConditions(HObject* stored)
{
    // A null set leaves the customer filters (company, group, user, totals) as they were; the base
    // class still gets its call.
    if (stored != nullptr) {
        company = stored->GetProperty(SearchProp::Company).GetInt();
        group = stored->GetProperty(SearchProp::CGID).GetInt();
        user = stored->GetProperty(SearchProp::UID);
        totalGroup = stored->GetProperty(SearchProp::TotalGroup).GetInt();
        if (HVector* ids = ToVector(stored->GetObject("TotalItems"))) {
            totalItemIds.clear();
            HVectorIterator* it = ids->GetIterator();
            while (it != nullptr && it->HasNext())
                totalItemIds.push_back(uint32_t(it->GetNext().GetInt()));
        }
    }
    return HLRSearchManager::SetConditions(stored);
}

// Rewrites conditions to the form the records are compared in, then leaves storing them to the
// base class.
int HCustomerSearch::AddCondition(int32_t op, const char* name, const HValue& value, int32_t kind)
{
    if (SameName(name, "Tel") || SameName(name, "CompanyTel")) {
        HValue normalized;
        // MatchTels normalizes the stored numbers too; without the same step here, a number typed
        // with other separators might never match.
        NormalizeTelToValue(value.GetText().GetText(), normalized);
        return HLRSearchManager::AddCondition(op, name, normalized, kind);
    }
    // For user conditions "UID" and "MID" are turned into the properties that hold the creator and
    // the modifier. Conditions of another kind keep the name.
    if (kind == HSearchCondition::kUser && SameName(name, "UID"))
        return HLRSearchManager::AddCondition(op, "Creator", value, kind);
    if (kind == HSearchCondition::kUser && SameName(name, "MID"))
        return HLRSearchManager::AddCondition(op, "Modifier", value, kind);
    return HLRSearchManager::AddCondition(op, name, value, kind);
}

int HCustomerSearch::MatchAll(HObject* customer)
{
    // The filters run from cheap to costly: mail, group and user first, the conditions last, since
    // those may load company records or history times. One failing filter rejects the customer.
    if (customer == nullptr)
        return 0;
    // In this mode a customer needs an empty "Stop" and at least one mail address.
    if (mode == kModeReceivesMail) {
        if (!customer->GetProperty(SearchProp::Stop).IsEmpty())
            return 0;
        HVector* mails = ToVector(customer->GetObject("Mails"));
        if (mails == nullptr || mails->GetCount() == 0)
            return 0;
    }
    // The recipients of a bulk mail chosen by group are that group's
    // customers that receive mail, not everyone who does.
    if (group == 0 || group == -2) {
        if (IsCompanyRecord(customer))
            return 0;
    } else if (group == -1 || group == -3) {
        if (!IsCompanyRecord(customer))
            return 0;
    } else if (customer->GetProperty(SearchProp::CGID).GetInt() != group) {
        // A real group is compared by "CGID" alone, without asking whether the record is a person
        // or a company.
        return 0;
    }
    if (!user.IsEmpty()) {
        // A customer without a "UIDs" vector cannot belong to the wanted user and is rejected.
        HVector* uids = ToVector(customer->GetObject("UIDs"));
        if (uids == nullptr || !uids->Contains(user))
            return 0;
    }
    return HLRSearchManager::MatchAll(customer);
}

int HCustomerSearch::MatchCondition(HObject* customer, HSearchCondition& condition)
{
    // Picks the record a condition speaks about. Company conditions test a company directly and a
    // person through the company it belongs to; person conditions never match a company.
    const bool isCompany = IsCompanyRecord(customer);
    if (condition.itemId != 0) {
        HCollection* companyItems = ToCollection(GetCompanyItems(workspaceId, false));
        // An item id found among the company items belongs to companies; any other id is taken as
        // a person item.
        const bool companyItem = companyItems != nullptr && companyItems->GetObjectByOID(condition.itemId) != nullptr;
        if (companyItem)
            return isCompany ? MatchItems(customer, condition) : MatchCompanyCondition(customer, condition, "");
        return isCompany ? 0 : MatchItems(customer, condition);
    }
    const char* name = condition.name.GetText();
    // Maps a company column to the property of the company record: "CompanyYomi" reads "Yomi" on a
    // company, or on the company of a person.
    static const std::pair<const char*, const char*> kCompanyProperties[] = {
        {"Company", "Name"}, {"CompanyYomi", "Yomi"}, {"CompanyCode", "Code"}, {"CompanyCGID", "CGID"}};
    for (const auto& [column, property] : kCompanyProperties) {
        if (SameName(name, column)) {
            if (isCompany)
                return condition.Match(customer->GetProperty(property), fuzzy);
            return MatchCompanyCondition(customer, condition, property);
        }
    }
    if (SameName(name, "CompanyTel"))
        return isCompany ? MatchTels(customer, condition) : MatchCompanyCondition(customer, condition, "Tel");
    if (SameName(name, "CompanyUser"))
        return isCompany ? MatchUsers(customer, condition) : MatchCompanyCondition(customer, condition, "User");
    if (SameName(name, "CompanyFile"))
        return isCompany ? MatchFiles(customer, condition)
                         : MatchCompanyCondition(customer, condition, "CompanyFile");
    // A company has no "CompanyID", so for it this condition is tested against the empty value.
    if (SameName(name, "Section"))
        return MatchCompanyCondition(customer, condition, "Section");
    for (const char* personOnly : {"Name", "Yomi", "Code", "CGID"}) {
        if (SameName(name, personOnly))
            return isCompany ? 0 : condition.Match(customer->GetProperty(personOnly), fuzzy);
    }
    if (SameName(name, "Mail"))
        return isCompany ? 0 : MatchValues(customer->GetObject("Mails"), condition);
    if (SameName(name, "Tel"))
        return isCompany ? 0 : MatchTels(customer, condition);
    if (SameName(name, "User"))
        return isCompany ? 0 : MatchUsers(customer, condition);
    if (SameName(name, "File"))
        return isCompany ? 0 : MatchFiles(customer, condition);
    if (SameName(name, "LastTime")) {
        // The last history time is not a property of the record. It is looked up with
        // m_recordDbid, which must therefore name the data file of this very record.
        HValue last;
        GetCustomerLastHistoryTime(workspaceId, uint32_t(customer->GetProperty(SearchProp::CID).GetInt()), m_recordDbid,
                                   last);
        return condition.Match(last, fuzzy);
    }
    // Any other name is read as a property of the record, for persons and companies alike.
    return condition.Match(customer->GetProperty(name), fuzzy);
}

HObject* HCustomerSearch::PeekCompanyOf(HObject* person)
{
    const HValue& id = person->GetProperty(SearchProp::CompanyID);
    // Both an empty id and -1 mean there is no company to look at.
    if (id.IsEmpty() || id.GetInt() == -1)
        return nullptr;
    return PeekCustomerData(workspaceId, uint32_t(id.GetInt()), uint32_t(person->GetProperty(SearchProp::CompanyDB).GetInt()),
                            false);
}

int HCustomerSearch::MatchCompanyCondition(HObject* person, HSearchCondition& condition, const char* name)
{
    HObject* companyRecord = PeekCompanyOf(person);
    // A person without a company is tested as having an empty value, not rejected, so a condition
    // that accepts emptiness can still hold.
    if (companyRecord == nullptr)
        return condition.Match(HValue::GetEmptyValue(), 0);
    int matched = 0;
    // An empty name stands for an item condition; the item id is in the condition itself.
    if (name == nullptr || *name == '\0')
        matched = MatchItems(companyRecord, condition);
    else if (SameName(name, "Section"))
        matched = MatchSection(person, companyRecord, condition);
    else if (SameName(name, "Tel"))
        matched = MatchTels(companyRecord, condition);
    else if (SameName(name, "User"))
        matched = MatchUsers(companyRecord, condition);
    else if (SameName(name, "CompanyFile"))
        matched = MatchFiles(companyRecord, condition);
    else
        matched = condition.Match(companyRecord->GetProperty(name), fuzzy);
    // Released once the answer is a plain number, so a search over many persons does not keep
    // their companies loaded.
    ReleaseRecord(companyRecord);
    return matched;
}

int HCustomerSearch::MatchSection(HObject* person, HObject* companyRecord, HSearchCondition& condition)
{
    const uint32_t sectionId = uint32_t(person->GetProperty(SearchProp::SectionID).GetInt());
    HCollection* sections = ToCollection(companyRecord->GetObject("Sections"));
    // Section id 0 and a section that no longer exists are both tested as an empty value.
    HObject* section = sectionId != 0 && sections != nullptr ? sections->GetObjectByOID(sectionId) : nullptr;
    if (section == nullptr)
        return condition.Match(HValue::GetEmptyValue(), 0);
    return condition.Match(section->GetProperty(SearchProp::Name), fuzzy);
}

int HCustomerSearch::MatchTexts(const std::vector<HString>& texts, HSearchCondition& condition)
{
    // An empty list is tested once as the empty value instead of failing outright.
    if (texts.empty())
        return condition.Match(HValue::GetEmptyValue(), 0);
    // Operators 1 and 4 need one matching text, 2 and 3 need all to match. If the first text fails
    // and the second matches, operator 1 answers 1 at the second text, and operator 2 answers 0 at
    // the first.
    const bool any = condition.op == 1 || condition.op == 4;
    const bool every = condition.op == 2 || condition.op == 3;
    if (!any && !every)
        return 0;
    for (const HString& text : texts) {
        const int matched = condition.Match(HValue(text), fuzzy);
        if (any && matched != 0)
            return 1;
        if (every && matched == 0)
            return 0;
    }
    return every ? 1 : 0;
}

int HCustomerSearch::MatchTels(HObject* customer, HSearchCondition& condition)
{
    std::vector<HString> texts;
    if (HVector* tels = ToVector(customer->GetObject("Tels"))) {
        HVectorIterator* it = tels->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HString normalized;
            // Brings stored numbers to the same form AddCondition gave the searched one.
            NormalizeTel(it->GetNext().GetText().GetText(), normalized);
            texts.push_back(normalized);
        }
    }
    return MatchTexts(texts, condition);
}

int HCustomerSearch::MatchFiles(HObject* customer, HSearchCondition& condition)
{
    std::vector<HString> texts;
    // A customer without files gives an empty list, which MatchTexts treats as an empty value.
    if (HCollection* files = ToCollection(customer->GetObject("Files"))) {
        HIterator* it = files->GetIterator();
        while (it != nullptr && it->HasNext()) {
            if (HObject* file = it->GetNext())
                texts.push_back(file->GetProperty(SearchProp::FileName).GetText());
        }
    }
    return MatchTexts(texts, condition);
}

int HCustomerSearch::MatchUsers(HObject* customer, HSearchCondition& condition)
{
    return MatchValues(customer->GetObject("UIDs"), condition);
}

// Same rule as MatchTexts for operators 1 to 4, but over a stored vector. Under any other operator
// the first element decides alone, as both early returns apply to it.
int HCustomerSearch::MatchValues(HObject* values, HSearchCondition& condition)
{
    HVector* vector = ToVector(values);
    if (vector == nullptr || vector->GetCount() == 0)
        return condition.Match(HValue::GetEmptyValue(), 0);
    // User conditions compare names, while the vector holds ids, so the ids are looked up among
    // the system's users. An id without a user counts as an empty name.
    HCollection* users =
        condition.kind == HSearchCondition::kUser ? ToCollection(SystemUsers()) : nullptr;
    const int32_t op = condition.op;
    HVectorIterator* it = vector->GetIterator();
    while (it != nullptr && it->HasNext()) {
        const HValue& element = it->GetNext();
        int matched = 0;
        if (condition.kind == HSearchCondition::kUser) {
            HObject* found = users != nullptr ? users->GetObjectByOID(uint32_t(element.GetInt())) : nullptr;
            matched = condition.Match(found != nullptr ? found->GetProperty(SearchProp::Name) : HValue::GetEmptyValue(), fuzzy);
        } else {
            matched = condition.Match(element, fuzzy);
        }
        if (matched != 0 && op != 2 && op != 3)
            return 1;
        if (matched == 0 && op != 1 && op != 4)
            return 0;
    }
    // Reached when nothing decided earlier: all elements matched for 2 and 3, or none did for 1
    // and 4.
    return op == 2 || op == 3 ? 1 : 0;
}

int HCustomerSearch::MatchItems(HObject* customer, HSearchCondition& condition)
{
    // A customer without the item passes null on, which MatchValues tests as an empty value.
    return MatchValues(FindItemValues(customer, condition.itemId), condition);
}

// ---- the walk over one data file ----------------------------------------------------------

void HCustomerSearch::CountCustomer(HObject* customer)
{
    const HValue& cgid = customer->GetProperty(SearchProp::CGID);
    // Groups are tallied under item id 0, with the group id in decimal as the option.
    if (totalGroup != 0 && !cgid.IsEmpty()) {
        HString text;
        text.Format("%d", cgid.GetInt());
        totalItems.TallyItemOption(0, text.GetText());
    }
    for (uint32_t itemId : totalItemIds) {
        HVector* values = ToVector(FindItemValues(customer, itemId));
        if (values == nullptr)
            continue;
        HVectorIterator* it = values->GetIterator();
        // A customer is tallied once per value: an item holding two values adds to two options, so
        // the sum over options can exceed the number of customers.
        while (it != nullptr && it->HasNext())
            totalItems.TallyItemOption(int32_t(itemId), it->GetNext().GetText().GetText());
    }
}

// Handles exactly one data file and then lowers dataFile; the caller repeats the call until it
// reaches 0.
void HCustomerSearch::Search()
{
    if (workspaceId == 0)
        return;
    HLRSystem& system = System();
    // Changes are committed before the databases are closed. Callers must fetch their objects
    // again after this call and not keep pointers across it.
    system.Commit();
    system.Close();
    HObject* set = dataFile > 0 ? GetCustomerDataSet(workspaceId, uint32_t(dataFile), false) : nullptr;
    // A number without a data file is counted as done, so a gap in the numbering does not stop the
    // search.
    if (set == nullptr) {
        GetCustomerDatabaseGroup().CloseAll();
        dataFile--;
        return;
    }
    HDWordMap* map = dynamic_cast<HDWordMap*>(set);
    if (map == nullptr)
        throw HToolsException(ToolsError::NotImplemented, __FILE__, __LINE__);
    map->SetCanDeactivate(1);
    // Read from the highest id down, which is also the order of the result rows. The head tests
    // below depend on it: an id above headId lies before the page.
    map->SetReverse(1);
    HDatabase* database = map->GetDatabase();
    const HValue noKey;
    // Set before matching, for the "LastTime" condition.
    m_recordDbid = uint32_t(dataFile);
    if (map->Seek(HValue(), 0) != 0) {
        HDWordMap::Node* node = nullptr;
        while (map->HasNext()) {
            HDWordItem* item = map->NextItem(node);
            if (item == nullptr)
                break;
            // Remembers whether someone else had the record loaded already; such a record must
            // stay loaded.
            const bool held = item->GetLoaded(database) != nullptr;
            HObject* record = item->GetObject(database);
            if (record == nullptr)
                continue;
            if (MatchAll(record)) {
                const uint32_t cid = uint32_t(record->GetProperty(SearchProp::CID).GetInt());
                // Counts each match, also those whose rows are dropped below.
                count++;
                if (mode == kModeFromStart) {
                    // With start 11 and cacheSize 10, matches 11 to 20 are kept and later ones are
                    // only counted.
                    if (count >= start && results.GetCount() < cacheSize)
                        results.InsertSorted(cid, uint32_t(dataFile), noKey, nullptr, 0);
                } else if (mode == kModeTotalItems) {
                    CountCustomer(record);
                } else if (mode == kModeReceivesMail) {
                    // Keeps all recipients, without a window; rows before the head are counted so
                    // that the page can be found in the list.
                    results.InsertSorted(cid, uint32_t(dataFile), noKey, nullptr, 0);
                    if (headId != 0 && headId < cid)
                        prevCount++;
                    else
                        status = kStatusHeadPassed;
                } else if (mode != kModeCountOnly) {
                    results.InsertSorted(cid, uint32_t(dataFile), noKey, nullptr, 0);
                    // Keeps a window around headId. Take headId 50, cacheSize 2, rowMargin 1 and
                    // the ids 90, 80, 70, 50, 40, 30, 20. 90 and 80 raise prevCount to 2, 70
                    // pushes 90 out at the head, and 50 marks the head as passed. 40 and 30 still
                    // fit, and 20 makes six rows against a limit of five, so it is removed.
                    if (status == kStatusHeadPassed) {
                        if (results.GetCount() > rowMargin + cacheSize + prevCount)
                            results.RemoveTail();
                    } else if (headId != 0 && headId < cid) {
                        if (results.GetCount() <= cacheSize)
                            prevCount++;
                        else
                            results.RemoveHead();
                    } else {
                        status = kStatusHeadPassed;
                    }
                }
            }
            if (!held) {
                HPersist* persist = static_cast<HPersist*>(record->GetInterface(kInterfacePersist));
                // The item must forget the pointer once the record is unloaded, or the next look
                // at it would reach freed data.
                if (persist != nullptr && !persist->IsModified() && persist->Unload())
                    item->object = nullptr;
            }
        }
    }
    GetCustomerDatabaseGroup().CloseAll();
    dataFile--;
    // Matching may open other databases; they are closed between files along with the customer
    // data.
    for (const char* name : {"MailDB", "FormDB", "CommonDB"})
        CloseGroup(System(), name);
    // Continues the example above: the rows are 80, 70, 50, 40, 30 with prevCount 2, so prevId is
    // 80 and nextId is the row at index 4, which is 30. Without the margin there would be no row
    // at that index.
    if (mode == kModePaged) {
        if (prevCount != 0 && results.GetCount() > 0)
            prevId = results.GetAt(0)->oid;
        if (results.GetCount() > cacheSize + prevCount)
            nextId = results.GetAt(cacheSize + prevCount)->oid;
    }
}

// ---- rows and pages ------------------------------------------------------------------------------

int HCustomerSearch::SaveResults(HObject* record)
{
    HRecordInterface* fields = ToRecord(record);
    if (fields == nullptr)
        return 0;
    // Emptied first, so rows that have left the window do not survive in the stored record.
    fields->RemoveAllFields();
    HItems<HSearchResult>& rows = results.GetRows();
    HValue number;
    for (HPosition pos = rows.GetHeadPosition(); pos != nullptr;) {
        HSearchResult* row = rows.GetNext(pos);
        // The customer id is the field id and the data file number its value; LoadResults and
        // ShowPage read the fields the same way.
        fields->SetField(int32_t(row->oid), number.SetInt(int32_t(row->dbid)));
    }
    return 1;
}

int HCustomerSearch::LoadResults(HObject* record, int ascending)
{
    HRecord* stored = dynamic_cast<HRecord*>(record);
    if (stored == nullptr)
        return 0;
    results.RemoveAll();
    const HValue noKey;
    HPersistItems<HValueItem>& fields = stored->GetFieldItems();
    for (HPosition pos = fields.GetHeadPosition(); pos != nullptr;) {
        HValueItem* field = fields.GetNext(pos);
        // The rows carry no key and are sorted by id alone, in the direction the caller asks for.
        results.InsertSorted(uint32_t(field->id), uint32_t(field->value.GetInt()), noKey, nullptr, ascending);
    }
    return 1;
}

// Cuts one page out of the stored rows without searching. It expects the ids in descending order,
// as Search collects them. The key argument is unused, since customers are placed by id.
int HCustomerSearch::ShowPage(HObject* stored, int32_t rows, const HValue&, uint32_t head)
{
    results.RemoveAll();
    results.prev.Clear();
    results.next.Clear();
    results.pid = 0;
    results.nid = 0;
    HRecord* record = dynamic_cast<HRecord*>(GetResultRecord(stored));
    // A search without a stored result shows an empty page and is not an error.
    if (record == nullptr)
        return 1;
    // Copied to a vector because the start of the previous page is found by index.
    std::vector<std::pair<int32_t, int32_t>> fields;
    HPersistItems<HValueItem>& items = record->GetFieldItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HValueItem* field = items.GetNext(pos);
        fields.emplace_back(field->id, field->value.GetInt());
    }
    const HValue noKey;
    int64_t prevIndex = -1;
    bool passed = head == 0;
    for (size_t i = 0; i < fields.size(); i++) {
        const uint32_t id = uint32_t(fields[i].first);
        if (!passed) {
            // The page begins at the first id not above head, so it still opens at the next
            // customer when the head itself is gone from the result.
            if (id > head)
                continue;
            passed = true;
            const int64_t index = int64_t(i);
            // With ids 90, 80, 70, 60, 50 and two rows a page, head 60 has index 3, so the
            // previous page starts at index 1, id 80. Head 70 has index 2, and its previous page
            // starts at the top, id 90.
            if (index > rows)
                prevIndex = index - rows;
            else if (index > 0)
                prevIndex = 0;
            results.AddTail(id, uint32_t(fields[i].second), noKey, nullptr);
            continue;
        }
        if (results.GetCount() < rows) {
            results.AddTail(id, uint32_t(fields[i].second), noKey, nullptr);
            continue;
        }
        // The first row that no longer fits starts the next page; if the rows run out first, next
        // stays empty.
        results.next.SetInt(int32_t(id));
        results.nid = id;
        break;
    }
    if (prevIndex >= 0) {
        results.prev.SetInt(fields[size_t(prevIndex)].first);
        results.pid = uint32_t(fields[size_t(prevIndex)].first);
    }
    return 1;
}

// ---- export ----------------------------------------------------------------------------------------

void HCustomerSearch::Export()
{
    if (workspaceId == 0)
        return;
    HValue resumeKey;
    uint32_t resumeId = 0;
    bool first = true;
    // Each turn reads up to kChunkSize index entries, closes the index and then writes those
    // customers. The flag lets the first turn run with an empty key; afterwards a left-over entry
    // keeps the loop going.
    while (first || !resumeKey.IsEmpty()) {
        first = false;
        // Fetched anew in each turn, because the index file is closed before the records are read.
        HObject* index = company != 0 ? GetCompanyYomiIndex(workspaceId, false) : GetPersonYomiIndex(workspaceId, false);
        HStringMap* map = dynamic_cast<HStringMap*>(index);
        const HValue at = StartChunk(map, resumeKey);
        // The customers of the chunk, by id and data file, in reading order.
        std::vector<std::pair<uint32_t, uint32_t>> chunk;
        HDatabase* database = map->GetDatabase();
        // The id is part of the position, since several customers can share one reading; the key
        // alone could repeat or skip some of them.
        if (map->Seek(at, at.IsEmpty() ? 0 : resumeId) != 0) {
            HStringMap::Node* node = nullptr;
            while (map->HasNext()) {
                HStringItem* item = map->NextItem(node);
                if (item == nullptr)
                    break;
                // Tested before the entry is taken, so the left-over entry becomes the first of
                // the next chunk. An index of exactly kChunkSize entries sets no key and ends
                // after one turn.
                if (int32_t(chunk.size()) == kChunkSize) {
                    map->GetItemKeyValue(item, resumeKey);
                    resumeId = item->oid;
                    break;
                }
                const bool held = item->GetLoaded(database) != nullptr;
                HObject* entry = item->GetObject(database);
                if (entry == nullptr)
                    continue;
                chunk.emplace_back(uint32_t(entry->GetProperty(SearchProp::CID).GetInt()),
                                   uint32_t(entry->GetProperty(SearchProp::DBID).GetInt()));
                // As in Search, only entries this loop loaded are unloaded, and the item then
                // drops its pointer.
                if (!held) {
                    HPersist* persist = static_cast<HPersist*>(entry->GetInterface(kInterfacePersist));
                    if (persist != nullptr && !persist->IsModified() && persist->Unload())
                        item->object = nullptr;
                }
            }
        }
        // From here on the loop works from the copied ids alone; pointers into the index must not
        // be used any more.
        CloseCustomerDBFile(workspaceId, "cyomiindex");
        for (const auto& [cid, dbid] : chunk) {
            HObject* record = PeekCustomerData(workspaceId, cid, dbid, false);
            if (record == nullptr)
                continue;
            // Must name this customer's data file before MatchAll, as in Search.
            m_recordDbid = dbid;
            if (MatchAll(record))
                WriteExportRow(record);
            ReleaseRecord(record);
        }
    }
}

void HCustomerSearch::WriteExportRow(HObject* customer)
{
    // In a company export the record is the company and there is no person; in a person export the
    // company is added below when a column needs it.
    HObject* person = company != 0 ? nullptr : customer;
    HObject* companyRecord = company != 0 ? customer : nullptr;
    bool needsCompany = false;
    if (person != nullptr) {
        for (HPosition pos = exportItems.GetHeadPosition(); pos != nullptr && !needsCompany;) {
            const HLRExportItem* item = exportItems.GetNext(pos);
            for (const char* column : kCompanyColumns)
                needsCompany = needsCompany || SameName(item->item.GetText(), column);
        }
        if (needsCompany)
            companyRecord = PeekCompanyOf(person);
    }
    bool firstCell = true;
    for (HPosition pos = exportItems.GetHeadPosition(); pos != nullptr;) {
        const HLRExportItem* item = exportItems.GetNext(pos);
        // Each cell is quoted and a comma goes before all but the first. A cell without a value
        // still gets its quotes, so the columns stay aligned.
        WriteOutput(firstCell ? "\"" : ",\"");
        firstCell = false;
        WriteCustomerCell(person, companyRecord, *item);
        WriteOutput("\"");
    }
    EndExportRow();
    // Releases only the company loaded here. In a company export the record belongs to Export,
    // which releases it after the row.
    if (needsCompany && companyRecord != nullptr)
        ReleaseRecord(companyRecord);
}

// Writes the content of one cell between the quotes set by WriteExportRow. An unknown column name
// or a missing record writes nothing.
void HCustomerSearch::WriteCustomerCell(HObject* person, HObject* companyRecord, const HLRExportItem& item)
{
    const char* name = item.item.GetText();
    // Accepts null, so the group, section and company lookups below can hand over their result
    // unchecked.
    auto text = [this](HObject* object, const char* property) {
        if (object != nullptr)
            WriteText(HString(object->GetProperty(property).GetText()).GetText());
    };
    // The "FileName" of each object of a collection, separated by LF.
    auto fileNames = [this](HObject* object, const char* collection, const char* property, const char* required) {
        HCollection* list = object != nullptr ? ToCollection(object->GetObject(collection)) : nullptr;
        if (list == nullptr)
            return;
        bool written = false;
        HIterator* it = list->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* member = it->GetNext();
            // Members whose required property is empty are left out; the "Member" column uses this
            // to list only persons with an "Init" value.
            if (member == nullptr || (required != nullptr && member->GetProperty(required).IsEmpty()))
                continue;
            const HString value(member->GetProperty(property).GetText());
            if (value.IsEmpty())
                continue;
            // The separator goes before a further value and not after each one, so skipped or
            // empty names leave no blank lines.
            if (written)
                WriteText("\n");
            written = WriteText(value.GetText()) != 0 || written;
        }
    };
    // "Company" and "Person" stand for columns of free items; the whole export item is passed on,
    // not just its name.
    if (SameName(name, "Company")) {
        if (companyRecord != nullptr)
            WriteItemCell(companyRecord, item);
    } else if (SameName(name, "Person")) {
        if (person != nullptr)
            WriteItemCell(person, item);
    } else if (SameName(name, "CompanyCGID")) {
        // The record holds the group's id, while the export shows its name; an empty id or a group
        // that is not found leaves the cell empty.
        if (companyRecord != nullptr && !companyRecord->GetProperty(SearchProp::CGID).IsEmpty())
            text(FindCompanyGroup(workspaceId, false, uint32_t(companyRecord->GetProperty(SearchProp::CGID).GetInt())), "Name");
    } else if (SameName(name, "CompanyCode")) {
        text(companyRecord, "Code");
    } else if (SameName(name, "CompanyName")) {
        text(companyRecord, "Name");
    } else if (SameName(name, "CompanyYomi")) {
        text(companyRecord, "Yomi");
    } else if (SameName(name, "CompanyTel")) {
        if (companyRecord != nullptr)
            WriteList(companyRecord->GetObject("Tels"), "Text", nullptr);
    } else if (SameName(name, "CompanyUser")) {
        if (companyRecord != nullptr)
            WriteUsers(companyRecord->GetObject("UIDs"), nullptr);
    } else if (SameName(name, "CompanyFileName")) {
        fileNames(companyRecord, "Files", "FileName", nullptr);
    } else if (SameName(name, "Member")) {
        fileNames(companyRecord, "Persons", "Name", "Init");
    } else if (SameName(name, "CGID")) {
        if (person != nullptr && !person->GetProperty(SearchProp::CGID).IsEmpty())
            text(FindPersonGroup(workspaceId, false, uint32_t(person->GetProperty(SearchProp::CGID).GetInt())), "Name");
    } else if (SameName(name, "PersonCode")) {
        text(person, "Code");
    } else if (SameName(name, "PersonName")) {
        text(person, "Name");
    } else if (SameName(name, "PersonYomi")) {
        text(person, "Yomi");
    } else if (SameName(name, "Section")) {
        // The person stores only the section id, and its name is in the company's list, so both
        // records are needed. "Section" is therefore among the columns that load the company.
        if (person != nullptr && companyRecord != nullptr) {
            const uint32_t sectionId = uint32_t(person->GetProperty(SearchProp::SectionID).GetInt());
            HCollection* sections = ToCollection(companyRecord->GetObject("Sections"));
            if (sectionId != 0 && sections != nullptr)
                text(sections->GetObjectByOID(sectionId), "Name");
        }
    } else if (SameName(name, "PersonTel")) {
        if (person != nullptr)
            WriteList(person->GetObject("Tels"), "Text", nullptr);
    } else if (SameName(name, "PersonMail")) {
        if (person != nullptr)
            WriteList(person->GetObject("Mails"), "Text", nullptr);
    } else if (SameName(name, "PersonUser")) {
        if (person != nullptr)
            WriteUsers(person->GetObject("UIDs"), nullptr);
    } else if (SameName(name, "Post")) {
        // Filled only for persons whose mail is stopped; for others the cell stays empty.
        if (person != nullptr && person->GetProperty(SearchProp::Stop).GetInt() != 0)
            WriteText("配信停止");
    } else if (SameName(name, "PersonFileName")) {
        fileNames(person, "Files", "FileName", nullptr);
    }
}
