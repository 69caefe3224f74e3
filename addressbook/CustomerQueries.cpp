/*
 * Keeps the customer groups, stored queries and report queries of a workspace's address book and
 * turns request values into stored condition rows. The public functions pick the company or the
 * person side with a flag and hand over to shared helpers, which open the right list and look
 * members up by OID. Adding and modifying a query both end in FillQuery, which stores the name and
 * has SetCustomerConditionsFromRequest rebuild the condition rows from scratch. Look-ups may open
 * a file for reading only and then answer null for a list that does not exist, while changes open
 * it for writing.
 */
#include "addressbook/CustomerQueries.h"

#include <cstdio>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/PropertyNames.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "system/SystemAccess.h"

namespace {

void Copy(HObject* to, HObject* from, const char* name) { to->SetProperty(name, HValue(from->GetProperty(name))); }

const HValue& IndexedValue(HProperties* request, const char* name, int32_t i)
{
    // For name "Text" and i 3 the request value "Text3" is looked up. The returned reference
    // points into the request or to the shared empty value, not to this local string, so it
    // outlives the call.
    HString full;
    full.Format("%s%d", name, i);
    return GetRequestValue(request, full.GetText());
}

HObject* AppendObject(HObject* list)
{
    HObject* object = CreateStoredObject("Object", list);
    ToCollection(list)->Add(ToPersist(object));
    return object;
}

void CheckName(const char* name)
{
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

HObject* Definition(uint32_t wid, bool company, bool write)
{
    return company ? GetCompanyDefinition(wid, write) : GetPersonDefinition(wid, write);
}

// For writing, missing "Total" and "Queries" levels are created on the way down. For reading, the
// first missing level, or a null definition, ends the look-up with null, which Member accepts.
HObject* ReportQueries(HObject* definition, bool write)
{
    // A look-up leaves a file opened for reading unchanged.
    if (!write) {
        HObject* total = definition != nullptr ? definition->GetObject("Total") : nullptr;
        return total != nullptr ? total->GetObject("Queries") : nullptr;
    }
    HObject* total = GetChildObject(definition, "Total", kInterfaceTarget, "Object");
    return GetChildObject(total, "Queries", kInterfaceCollection, "List");
}

// Id 0 and a null list both give null, so the find functions need no test of their own for a list
// that was never created.
HObject* Member(HObject* list, uint32_t id)
{
    HCollection* collection = ToCollection(list);
    return collection == nullptr || id == 0 ? nullptr : collection->GetObjectByOID(id);
}

// The name is checked before the definition is opened, so a blank name leaves no half-made group
// behind. Only the "IID" of each column is copied, so the new group's view is a list of its own
// that later changes to the definition's "View" do not reach. The returned OID is the CGID that
// the modify and delete functions take.
uint32_t AddGroup(uint32_t wid, bool company, const char* name)
{
    CheckName(name);
    HObject* definition = Definition(wid, company, true);
    HObject* group = AppendObject(company ? GetCompanyGroups(wid, true) : GetPersonGroups(wid, true));
    group->SetPropertyCString(CustomerProp::Name, name);
    HObject* view = GetChildObject(group, "View", kInterfaceCollection, "List");
    // A new group shows the columns the address book shows now.
    if (HCollection* columns = ToCollection(definition->GetObject("View"))) {
        HIterator* it = columns->GetIterator();
        while (it != nullptr && it->HasNext())
            if (HObject* column = it->GetNext(); column != nullptr)
                Copy(AppendObject(view), column, "IID");
    }
    return group->GetOID();
}

void ModifyGroup(uint32_t wid, bool company, uint32_t cgid, const char* name)
{
    // The group is looked up before the name is checked, so an unknown CGID is reported as such
    // even when the name is blank too. The group's view is not touched.
    HObject* group = company ? FindCompanyGroup(wid, true, cgid) : FindPersonGroup(wid, true, cgid);
    if (group == nullptr)
        throw HLRException(LrError::CustomerGroupNotFound, __FILE__, __LINE__);
    CheckName(name);
    group->SetPropertyCString(CustomerProp::Name, name);
}

void DeleteGroup(uint32_t wid, bool company, uint32_t cgid)
{
    ToCollection(company ? GetCompanyGroups(wid, true) : GetPersonGroups(wid, true))->RemoveOID(cgid);
    // The reading map is kept per group under the CGID as a signed integer, so the key has to be
    // built the same way here to find it.
    HMap* readings = ToMap(company ? GetCompanyGroupYomiMap(wid, true) : GetPersonGroupYomiMap(wid, true));
    if (readings != nullptr)
        readings->RemoveKey(HValue().SetInt(int32_t(cgid)));
}

// "Y/M/D" or "Y-M-D"; no date otherwise.
HValue DateOfText(const HValue& value)
{
    // Traced with "2024/5/7": y becomes 2024, separator '/', m 5 and d 7. The skipped second
    // separator is not counted by sscanf, so a full match gives 4. A text such as "2024/5" stops
    // earlier and yields the empty value, as does a date that HDate refuses.
    int y = 0, m = 0, d = 0;
    char separator = 0;
    const HString text(value.GetText());
    HDate date;
    if (std::sscanf(text.GetText(), "%d%c%d%*c%d", &y, &separator, &m, &d) == 4 &&
        (separator == '/' || separator == '-') && date.Set(y, m, d))
        return HValue().SetDate(date);
    return HValue();
}

void FillQuery(uint32_t wid, HObject* query, bool company, const char* name, int32_t orFlag, int32_t fuzzy,
               int32_t count, HProperties* request)
{
    // Checked before anything is written, so modifying a query with a blank name leaves its old
    // name and conditions in place.
    CheckName(name);
    query->SetPropertyCString(CustomerProp::Name, name);
    SetCustomerConditionsFromRequest(wid, query, company, orFlag, fuzzy, count, request);
}

}  // namespace

const HValue& GetRequestValue(HProperties* request, const char* name)
{
    // The result is a reference into the request or to the shared empty value. Code that stores it
    // has to make its own HValue first, as the condition rows do.
    if (request == nullptr)
        return HValue::GetEmptyValue();
    HProperty* item = request->Find(name, nullptr);
    return item != nullptr ? item->value : HValue::GetEmptyValue();
}

uint32_t AddCompanyGroup(uint32_t wid, const char* name) { return AddGroup(wid, true, name); }
uint32_t AddPersonGroup(uint32_t wid, const char* name) { return AddGroup(wid, false, name); }
void ModifyCompanyGroup(uint32_t wid, uint32_t cgid, const char* name) { ModifyGroup(wid, true, cgid, name); }
void ModifyPersonGroup(uint32_t wid, uint32_t cgid, const char* name) { ModifyGroup(wid, false, cgid, name); }
void DeleteCompanyGroup(uint32_t wid, uint32_t cgid) { DeleteGroup(wid, true, cgid); }
void DeletePersonGroup(uint32_t wid, uint32_t cgid) { DeleteGroup(wid, false, cgid); }

// Replaces the whole condition set of object. Each index from 0 to count - 1 gives one row, even
// when its request values are missing, and the "IID" value decides how "Text" and "Value" are
// stored: group, user, time stamp, item of the address book, or anything else as it came.
void SetCustomerConditionsFromRequest(uint32_t wid, HObject* object, bool company, int32_t orFlag, int32_t fuzzy,
                                      int32_t count, HProperties* request)
{
    SetInt(object, CustomerProp::CGID, company ? -1 : 0);
    SetFlag(object, CustomerProp::Company, company);
    // OR joins conditions; without any it has nothing to join.
    SetFlag(object, CustomerProp::OR, orFlag != 0 && count > 0);
    SetFlag(object, CustomerProp::Fuzzy, fuzzy != 0);
    // Runs before the old rows are removed, so a refused count does not cost the object its stored
    // conditions.
    CheckConditionCount(count, nullptr);
    HObject* list = GetChildObject(object, "Conditions", kInterfaceCollection, "List");
    ToCollection(list)->RemoveAll();
    for (int32_t i = 0; i < count; ++i) {
        HObject* row = AppendObject(list);
        const HValue& iidValue = IndexedValue(request, "IID", i);
        const HValue& text = IndexedValue(request, "Text", i);
        const HValue& valueText = IndexedValue(request, "Value", i);
        row->SetProperty(CustomerProp::Expr, HValue(IndexedValue(request, "Expr", i)));
        const HString iid(iidValue.GetText());
        // Shared by the time stamp fields and by items of type "Date". The date goes to "Value",
        // empty when the text is no date, "Text" is kept as an integer, and "Date" 1 marks the row
        // as a date condition.
        auto dateCondition = [&]() {
            SetInt(row, CustomerProp::Date, 1);
            row->SetProperty(CustomerProp::Value, DateOfText(valueText));
            SetInt(row, CustomerProp::Text, text.GetInt());
        };
        if (SameName(iid, "CGID") || SameName(iid, "CompanyCGID")) {
            row->SetProperty(CustomerProp::IID, HValue(iid.GetText()));
            row->SetProperty(CustomerProp::Text, HValue(text));
        } else if (SameName(iid, "User") || SameName(iid, "CompanyUser") || SameName(iid, "UID") || SameName(iid, "MID")) {
            row->SetProperty(CustomerProp::IID, HValue(iid.GetText()));
            SetInt(row, CustomerProp::Text, text.GetInt());
            // Only the text -2 takes the user from "Value" and marks the row with "User" 1. With
            // any other number "Text" alone carries the condition and the request's "Value" is not
            // stored.
            if (text.GetInt() == -2) {
                row->SetProperty(CustomerProp::Value, HValue(valueText.GetText()));
                SetInt(row, CustomerProp::User, 1);
            }
        } else if (SameName(iid, "CTime") || SameName(iid, "MTime") || SameName(iid, "LastTime")) {
            row->SetProperty(CustomerProp::IID, HValue(iid.GetText()));
            dateCondition();
        } else if (HObject* item = IsNumberValue(iidValue) && iidValue.GetInt() > 0
                                       ? PeekCustomerItem(wid, company, uint32_t(iidValue.GetInt()))
                                       : nullptr) {
            // An item id is kept as an integer, which marks an item condition.
            SetInt(row, CustomerProp::IID, iidValue.GetInt());
            const HString type(item->GetProperty(CustomerProp::Type).GetText());
            if (SameName(type, "Date")) {
                // The order of these branches matters: a date item is handled before the test for
                // an empty text, since its "Text" is always stored as an integer, and an empty
                // text is cleared before the number check, so that a number item without a text is
                // accepted.
                dateCondition();
            } else if (text.IsEmpty() || HString(text.GetText()).IsEmpty()) {
                Clear(row, CustomerProp::Text);
            } else if (SameName(type, "Number")) {
                if (!IsNumberValue(text))
                    throw HLRException(LrError::ConditionNotANumber, __FILE__, __LINE__);
                row->SetProperty(CustomerProp::Text, HValue(text));
            } else {
                row->SetProperty(CustomerProp::Text, HValue(text.GetText()));
            }
            if (SameName(type, "Select")) {
                SetInt(row, CustomerProp::Select, 1);
                // A select condition without a text takes its choice from "Value"; with a text,
                // "Value" is left out and the text decides.
                if (text.IsEmpty() || HString(text.GetText()).IsEmpty())
                    row->SetProperty(CustomerProp::Value, HValue(valueText.GetText()));
            }
        } else {
            // Names not listed above land here, and so do item ids that the definition no longer
            // knows. They are stored unchanged, so an "IID" that came as text stays text and is
            // not mistaken for an item condition.
            row->SetProperty(CustomerProp::IID, HValue(iidValue));
            row->SetProperty(CustomerProp::Text, HValue(text));
        }
    }
}

HObject* PeekCustomerItem(uint32_t wid, bool company, uint32_t iid)
{
    // Opens the item list for reading, so checking a condition's item does not create a list.
    return Member(company ? GetCompanyItems(wid, false) : GetPersonItems(wid, false), iid);
}

// The two objects must differ, because the rows of the target are removed before those of the
// source are read. A source without "Conditions" leaves the target with an empty list. "UID" is
// copied as well, although SetCustomerConditionsFromRequest does not write it on the object.
void CopyCustomerConditions(HObject* to, HObject* from)
{
    for (const char* name : {"Company", "CGID", "UID", "OR", "Fuzzy"})
        Copy(to, from, name);
    HObject* list = GetChildObject(to, "Conditions", kInterfaceCollection, "List");
    ToCollection(list)->RemoveAll();
    HCollection* source = ToCollection(from->GetObject("Conditions"));
    HIterator* it = source != nullptr ? source->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* row = it->GetNext();
        if (row == nullptr)
            continue;
        // The rows are built anew in the target's list, so they get objects of their own and later
        // changes to one set do not show in the other.
        HObject* copy = AppendObject(list);
        for (const char* name : {"IID", "Text", "Expr", "Value", "Select", "Date", "User"})
            Copy(copy, row, name);
    }
}

HObject* GetCompanyReportQueries(uint32_t wid, bool write) { return ReportQueries(GetCompanyDefinition(wid, write), write); }
HObject* GetPersonReportQueries(uint32_t wid, bool write) { return ReportQueries(GetPersonDefinition(wid, write), write); }

HObject* FindCustomerQuery(uint32_t wid, bool company, uint32_t id, bool write)
{
    // Opening with write set is needed when the caller will change the query, as
    // ModifyCustomerQuery does.
    return Member(company ? GetCompanyQueries(wid, write) : GetPersonQueries(wid, write), id);
}

HObject* FindCustomerReportQuery(uint32_t wid, bool company, uint32_t id, bool write)
{
    return Member(company ? GetCompanyReportQueries(wid, write) : GetPersonReportQueries(wid, write), id);
}

uint32_t AddCustomerQuery(uint32_t wid, bool company, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                          HProperties* request)
{
    // FillQuery checks the name again, but only after the query has been appended. Without this
    // earlier check a blank name would leave a nameless query in the list.
    CheckName(name);
    HObject* query = AppendObject(company ? GetCompanyQueries(wid, true) : GetPersonQueries(wid, true));
    FillQuery(wid, query, company, name, orFlag, fuzzy, count, request);
    return query->GetOID();
}

void ModifyCustomerQuery(uint32_t wid, bool company, uint32_t id, const char* name, int32_t orFlag, int32_t fuzzy,
                         int32_t count, HProperties* request)
{
    HObject* query = FindCustomerQuery(wid, company, id, true);
    if (query == nullptr)
        throw HLRException(LrError::CustomerQueryNotFound, __FILE__, __LINE__);
    FillQuery(wid, query, company, name, orFlag, fuzzy, count, request);
}

void DeleteCustomerQuery(uint32_t wid, bool company, uint32_t id)
{
    ToCollection(company ? GetCompanyQueries(wid, true) : GetPersonQueries(wid, true))->RemoveOID(id);
}

uint32_t AddCustomerReportQuery(uint32_t wid, bool company, const char* name, int32_t orFlag, int32_t fuzzy,
                                int32_t count, HProperties* request)
{
    // As with stored queries, the name has to pass before the list gets a new member.
    CheckName(name);
    HObject* query = AppendObject(company ? GetCompanyReportQueries(wid, true) : GetPersonReportQueries(wid, true));
    FillQuery(wid, query, company, name, orFlag, fuzzy, count, request);
    return query->GetOID();
}

void ModifyCustomerReportQuery(uint32_t wid, bool company, uint32_t id, const char* name, int32_t orFlag,
                               int32_t fuzzy, int32_t count, HProperties* request)
{
    HObject* query = FindCustomerReportQuery(wid, company, id, true);
    if (query == nullptr)
        throw HLRException(LrError::CustomerReportQueryNotFound, __FILE__, __LINE__);
    FillQuery(wid, query, company, name, orFlag, fuzzy, count, request);
}

void DeleteCustomerReportQuery(uint32_t wid, bool company, uint32_t id)
{
    ToCollection(company ? GetCompanyReportQueries(wid, true) : GetPersonReportQueries(wid, true))->RemoveOID(id);
}
