/*
 * Turns the rows of a CSV file into documents of a form. The user's import settings hold an
 * ordered column list; ImportFormRow walks it, lets each column take its cells from the row and
 * gathers the results in an HFormImportedRow. ApplyImportDefaults then fills in items that have no
 * column, and CreateImportedDocument converts and checks the values before it places and fills the
 * document. The cell readers report bad input by throwing, and ImportFormRow turns an
 * HToolsException into the row's result code. HFormImport ties this to HLRImportManager and
 * decides which files commit together and whether another row still fits.
 */
#include "forms/FormImport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerIndexes.h"
#include "forms/FormDatabase.h"
#include "forms/FormDocument.h"
#include "forms/FormSupport.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "forms/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HTmpObject.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// ---- reading cells -----------------------------------------------------------------------------

// How a cell reads against a pattern: not at all, in the pattern's shape
// but naming no real date or time, or as a valid one.
enum class Reading { kNo, kInvalid, kValid };

// format must end in %n, which fills used. sscanf does not count %n in its result, so read ==
// count means that all numbers were converted and %n was reached; on a short read used stays 0.
// count must match the number of %d in format, and only 2 and 3 are supported.
bool ReadNumbers(const char* text, const char* format, int* values, int count, int& used)
{
    used = 0;
    int read = 0;
    switch (count) {
    case 2:
        read = std::sscanf(text, format, &values[0], &values[1], &used);
        break;
    case 3:
        read = std::sscanf(text, format, &values[0], &values[1], &values[2], &used);
        break;
    default:
        return false;
    }
    return read == count;
}

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

Reading ReadDate(const char* text, HDate& out)
{
    int v[3] = {0, 0, 0};
    int used = 0;
    // The date has to fill the whole text: "2024/5/7" sets used to 8, the end, while "2024/5/7
    // 9:00" stops at the space and is kNo. On kNo the caller's date stays untouched.
    if (!ReadNumbers(text, "%d/%d/%d%n", v, 3, used) || text[used] != '\0')
        return Reading::kNo;
    out = HDate();
    // Numbers beyond the stored fields' range never make a date.
    if (!InRange(v[0], 1, 9999) || !InRange(v[1], 0, 99) || !InRange(v[2], 0, 99))
        return Reading::kInvalid;
    out.Set(v[0], v[1], v[2]);
    // The range check above lets a month such as 13 through, so the calendar itself is checked
    // only here.
    return out.IsValid() ? Reading::kValid : Reading::kInvalid;
}

// "H:M" or "H:M:S" from text; used is how much of it was read.
Reading ReadTimeAt(const char* text, HTime& out, int& used)
{
    int v[3] = {0, 0, 0};
    if (!ReadNumbers(text, "%d:%d%n", v, 2, used))
        return Reading::kNo;
    int more = 0;
    // Seconds are optional and v[2] stays 0 without them. For "9:05:30" the first scan ends at 4
    // and this one reads 2 more, so used becomes 4 + 1 + 2 = 7. For "9:05:" no number follows,
    // used stays at the second colon, and ReadTime then answers kNo.
    if (text[used] == ':' && std::sscanf(text + used + 1, "%d%n", &v[2], &more) == 1 && more > 0)
        used += 1 + more;
    out = HTime();
    if (!InRange(v[0], 0, 99) || !InRange(v[1], 0, 99) || !InRange(v[2], 0, 99))
        return Reading::kInvalid;
    out.Set(v[0], v[1], v[2], 0);
    return out.IsValid() ? Reading::kValid : Reading::kInvalid;
}

Reading ReadTime(const char* text, HTime& out)
{
    int used = 0;
    const Reading reading = ReadTimeAt(text, out, used);
    // Trailing text outweighs a bad time: "100:00" is kInvalid, but "100:00x" is kNo.
    if (reading == Reading::kNo || text[used] != '\0')
        return Reading::kNo;
    return reading;
}

// "Y/M/D H:M[:S]".
Reading ReadDateTime(const char* text, HDate& date, HTime& time)
{
    const char* space = std::strchr(text, ' ');
    if (space == nullptr)
        return Reading::kNo;
    const std::string datePart(text, size_t(space - text));
    const char* rest = space;
    while (*rest == ' ')
        ++rest;
    // A part of the wrong shape makes the whole cell kNo, so kInvalid means that both parts look
    // right and at least one names nothing real. date may already be overwritten when the time
    // part yields kNo, so callers must not use it without reading the cell again.
    const Reading d = ReadDate(datePart.c_str(), date);
    if (d == Reading::kNo)
        return Reading::kNo;
    const Reading t = ReadTime(rest, time);
    if (t == Reading::kNo)
        return Reading::kNo;
    return d == Reading::kValid && t == Reading::kValid ? Reading::kValid : Reading::kInvalid;
}

// The attribute tells the compiler that nothing after a call is reached, so callers need no return
// behind it. The file and line in the exception are those of this helper; only the code tells the
// cases apart.
[[noreturn]] void RowError(int code) { throw HServerException(code, __FILE__, __LINE__); }

HString Trimmed(const HString& text)
{
    HString out(text);
    out.TrimLeft();
    out.TrimRight();
    return out;
}

// The result has at least one element: null and empty text both give one empty line. Every '\r' is
// dropped, so "A\r\nB\n" gives "A", "B" and "". Callers skip the empty lines themselves.
std::vector<std::string> Lines(const char* text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '\r')
            continue;
        if (*p == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    lines.push_back(line);
    return lines;
}

std::string TrimmedStd(const std::string& text)
{
    HString out(text.c_str());
    out.TrimLeft();
    out.TrimRight();
    return out.GetText();
}

// The cells of a row, taken one after the other.
class Cells {
public:
    explicit Cells(HDraftCSVRow& row) : m_row(row) {}
    // Next returns empty text both for a blank cell and for a missing one. Readers that refuse a
    // row with too few cells must therefore ask Remain before they call Next.
    bool Remain() const { return m_next < m_row.GetCount(); }
    // The next cell, trimmed; empty once the row is exhausted.
    HString Next()
    {
        if (!Remain())
            return HString();
        return Trimmed(m_row.GetField(m_next++));
    }

private:
    // Held by reference, so the row must outlive this object.
    HDraftCSVRow& m_row;
    int m_next = 0;
};

// ---- users -------------------------------------------------------------------------------------

HObject* FindUserByName(const char* name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    // The match is exact, including case, and the first user with the name wins.
    for (HObject* user : GetCollectionMembers(GetUsersRoot()))
        if (user->GetProperty(FormProp::Name).GetText().Compare(name) == 0)
            return user;
    return nullptr;
}

// An empty name counts as not found and throws too.
uint32_t UserIdOrThrow(const char* name)
{
    HObject* user = FindUserByName(name);
    if (user == nullptr)
        throw HLRException(LrError::UserNotFound, __FILE__, __LINE__);
    return user->GetOID();
}

bool IsItemType(HObject* item, const char* type) { return item->GetProperty(FormProp::Type).GetText().CompareNoCase(type) == 0; }

HValue IntValue(uint32_t id)
{
    HValue value;
    value.SetInt(static_cast<int32_t>(id));
    return value;
}

// The stored values of one item, converted and checked before anything is
// written.
struct ConvertedValues {
    // The item's id, which becomes the key of its value list in the document's "Items" map.
    uint32_t iid = 0;
    std::vector<HValue> values;
};

// Throws on text that does not fit the item's type, so it has to run before the document exists.
// Blank text is not expected here: for a single Date or User item it would be refused, and
// CreateImportedDocument leaves blank values out beforehand.
ConvertedValues ConvertItemValue(HObject* item, const HString& text)
{
    ConvertedValues out;
    out.iid = item->GetOID();
    const bool user = IsItemType(item, "User");
    // Multiple is tested before the type. Each non-empty line becomes one value, and only user
    // names are converted, to user ids; lines of other types are stored as plain text without a
    // date or number check.
    if (item->GetProperty(FormProp::Multiple).GetInt() != 0) {
        for (const std::string& line : Lines(text.GetText())) {
            if (line.empty())
                continue;
            out.values.push_back(user ? IntValue(UserIdOrThrow(line.c_str())) : HValue(line.c_str()));
        }
        return out;
    }
    if (IsItemType(item, "Date")) {
        HDate date;
        if (ReadDate(Trimmed(text).GetText(), date) != Reading::kValid)
            RowError(RequestError::BadDate);
        HValue value;
        value.SetDate(date);
        out.values.push_back(value);
    } else if (IsItemType(item, "Number")) {
        HValue value(text);
        // ToNumberValue works on the value in place, so what is stored is its result and not the
        // cell's text.
        if (!ToNumberValue(value))
            throw HLRException(LrError::NotANumber, __FILE__, __LINE__);
        out.values.push_back(value);
    } else if (user) {
        out.values.push_back(IntValue(UserIdOrThrow(text.GetText())));
    } else {
        out.values.push_back(HValue(text));
    }
    return out;
}

// ---- customers ---------------------------------------------------------------------------------

HObject* FirstCodeCard(uint32_t wid, const char* code)
{
    // Several cards can share a code, and an index entry may lead to no card. Such entries are
    // passed over, and the first card found is taken.
    for (HObject* entry : GetCustomerIndexEntries(GetCustomerCodeIndex(wid, false), code))
        if (HObject* card = FindCustomerCard(wid, false, entry->GetProperty(FormProp::CID).GetDWord()))
            return card;
    return nullptr;
}

// Both ids are needed to reach the customer's record later: FindCompanyPerson looks it up by DBID
// together with the card's id.
void SetCardLink(HObject* target, HObject* card)
{
    target->SetPropertyInt(FormProp::CID, static_cast<int32_t>(card->GetOID()));
    target->SetProperty(FormProp::DBID, card->GetProperty(FormProp::DBID));
}

// The person of the company's record whose card carries that name.
HObject* FindCompanyPerson(uint32_t wid, HObject* companyCard, const char* name)
{
    HObject* record = GetCustomerData(wid, companyCard->GetProperty(FormProp::DBID).GetDWord(), companyCard->GetOID(), false);
    if (record == nullptr)
        return nullptr;
    for (HObject* entry : GetCollectionMembers(record->GetObject("Persons"))) {
        HObject* card = FindCustomerCard(wid, false, entry->GetProperty(FormProp::CID).GetDWord());
        // Unlike user names, persons are compared without regard to case. The first match wins, so
        // a second person of the same name is not linked.
        if (card != nullptr && card->GetProperty(FormProp::Name).GetText().CompareNoCase(name) == 0)
            return card;
    }
    return nullptr;
}

// Adds one entry per customer to the document's "Customers" list. Links to cards start from a code
// only; a customer given just by name is stored as text without CID and DBID.
void AddCustomers(uint32_t wid, HObject* document, HItems<HFormCustomerItem>& customers)
{
    HObject* list = GetChildObject(document, "Customers", kInterfaceCollection, "List");
    for (HPosition pos = customers.GetHeadPosition(); pos != nullptr;) {
        HFormCustomerItem* item = customers.GetNext(pos);
        HString company = item->company;
        HString persons = item->persons;
        HObject* companyCard = nullptr;
        HObject* personCard = nullptr;
        if (!item->code.IsEmpty()) {
            if (HObject* card = FirstCodeCard(wid, item->code.GetText())) {
                // A card with a CompanyID belongs to a person, one without it to a company. The
                // signed test below looks up a company only for ids of 1 and up; an id that is
                // negative as a signed number still marks a person, but one without a company
                // card.
                const uint32_t companyId = card->GetProperty(FormProp::CompanyID).GetDWord();
                if (companyId != 0) {
                    personCard = card;
                    // Text from the row wins over the name on the card; the card's name only fills
                    // a blank. The link is still taken from the card found by the code.
                    if (persons.IsEmpty())
                        persons = card->GetProperty(FormProp::Name).GetText();
                    if (static_cast<int32_t>(companyId) >= 1)
                        companyCard = FindCustomerCard(wid, false, companyId);
                } else {
                    companyCard = card;
                }
                if (companyCard != nullptr && company.IsEmpty())
                    company = companyCard->GetProperty(FormProp::Name).GetText();
            }
        }
        // Nothing was given and the code, if there was one, led to no name. Leaving before
        // AddFormListMember keeps empty entries out of the list.
        if (company.IsEmpty() && persons.IsEmpty())
            continue;
        HObject* entry = AddFormListMember(list, false);
        // Without a company the entry itself stands for the person and has no "Persons" list. The
        // whole persons text becomes its name, even if it has several lines.
        if (company.IsEmpty()) {
            entry->SetPropertyString(FormProp::Name, persons);
            if (personCard != nullptr)
                SetCardLink(entry, personCard);
            continue;
        }
        entry->SetPropertyInt(FormProp::Company, 1);
        entry->SetPropertyString(FormProp::Name, company);
        if (companyCard != nullptr)
            SetCardLink(entry, companyCard);
        HObject* personList = GetChildObject(entry, "Persons", kInterfaceCollection, "List");
        for (const std::string& line : Lines(persons.GetText())) {
            if (line.empty())
                continue;
            HObject* person = AddFormListMember(personList, false);
            person->SetPropertyCString(FormProp::Name, line.c_str());
            // Persons are linked by name within the company's record, not through personCard. A
            // name that is not found there stays as plain text.
            if (companyCard != nullptr)
                if (HObject* card = FindCompanyPerson(wid, companyCard, line.c_str()))
                    SetCardLink(person, card);
        }
    }
}

// Each line of the cell is one customer. "Foo, Ann, , Bob" gives the company "Foo" and the persons
// "Ann\nBob", the line-separated form AddCustomers splits again. No code is set here, so these
// customers never get a card link.
void ReadCustomersCell(uint32_t wid, const HString& cell, HItems<HFormCustomerItem>& customers)
{
    for (const std::string& raw : Lines(cell.GetText())) {
        const std::string line = TrimmedStd(raw);
        if (line.empty())
            continue;
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            const size_t comma = line.find(',', start);
            parts.push_back(TrimmedStd(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        // A comma settles the roles: the first part is the company, even if no customer has that
        // name, and ", Ann" gives a person without a company. A line of commas alone adds nothing.
        if (parts.size() > 1) {
            std::string persons;
            for (size_t i = 1; i < parts.size(); ++i) {
                if (parts[i].empty())
                    continue;
                if (!persons.empty())
                    persons += "\n";
                persons += parts[i];
            }
            if (parts[0].empty() && persons.empty())
                continue;
            HFormCustomerItem* item = customers.AddNew();
            item->company = parts[0].c_str();
            item->persons = persons.c_str();
            continue;
        }
        HFormCustomerItem* item = customers.AddNew();
        // A single name can be either, so the company name index decides: a name listed there is a
        // company, any other a person.
        if (!GetCustomerIndexEntries(GetCompanyNameIndex(wid, false), line.c_str()).empty())
            item->company = line.c_str();
        else
            item->persons = line.c_str();
    }
}

// ---- the columns of a row ----------------------------------------------------------------------

void ReadDateAndTime(Cells& cells, int32_t type, HFormImportedRow& row, bool& hasStart)
{
    // Here a date and its time share one cell, and the time may be left out. A blank start cell
    // does not throw; hasStart stays false, and ImportFormRow refuses the row unless another date
    // column sets it.
    const HString start = cells.Next();
    if (!start.IsEmpty()) {
        HTime time;
        const Reading full = ReadDateTime(start.GetText(), row.startDate, time);
        if (full == Reading::kInvalid)
            RowError(RequestError::BadStartDateTime);
        // kNo only means that the cell is not a date with a time, so it gets a second chance as a
        // plain date. In that case row.startTime stays as it was.
        if (full == Reading::kValid) {
            row.startTime = time;
        } else if (ReadDate(start.GetText(), row.startDate) != Reading::kValid) {
            RowError(RequestError::BadStartDate);
        }
        hasStart = true;
    }
    // Only types 1 and 3 have an end. Its cell must be present in the row but may be blank.
    if (type != 1 && type != 3)
        return;
    if (!cells.Remain())
        RowError(type == 1 ? RequestError::BadEndDate : RequestError::BadEndDateTime);
    const HString end = cells.Next();
    if (end.IsEmpty())
        return;
    HTime time;
    const Reading full = ReadDateTime(end.GetText(), row.endDate, time);
    if (full == Reading::kInvalid)
        RowError(RequestError::BadEndDateTime);
    if (full == Reading::kValid)
        row.endTime = time;
    else if (ReadDate(end.GetText(), row.endDate) != Reading::kValid)
        RowError(RequestError::BadEndDate);
}

// Date and time have cells of their own here, and type fixes how many follow the start date: none
// for 0, start time for 2, end date for 1, and start time, end date, end time for 3. The order of
// the blocks is the order of the cells.
void ReadDateTimeCells(Cells& cells, int32_t type, HFormImportedRow& row, bool& hasStart)
{
    const Reading start = ReadDate(cells.Next().GetText(), row.startDate);
    // A blank start cell also reads as kNo, so unlike in ReadDateAndTime it throws at once.
    if (start == Reading::kNo)
        RowError(RequestError::BadDate);
    if (start == Reading::kInvalid)
        RowError(RequestError::BadStartDate);
    hasStart = true;
    if (type == 2 || type == 3) {
        if (!cells.Remain())
            RowError(RequestError::BadStartTime);
        const HString cell = cells.Next();
        if (!cell.IsEmpty() && ReadTime(cell.GetText(), row.startTime) != Reading::kValid)
            RowError(RequestError::BadStartTime);
    }
    if (type == 1 || type == 3) {
        if (!cells.Remain())
            RowError(RequestError::BadEndDate);
        const HString cell = cells.Next();
        if (!cell.IsEmpty() && ReadDate(cell.GetText(), row.endDate) != Reading::kValid)
            RowError(RequestError::BadEndDate);
    }
    if (type == 3) {
        if (!cells.Remain())
            RowError(RequestError::BadEndTime);
        const HString cell = cells.Next();
        if (!cell.IsEmpty() && ReadTime(cell.GetText(), row.endTime) != Reading::kValid)
            RowError(RequestError::BadEndTime);
    }
}

void ReadCreationTime(const HString& cell, HFormImportedRow& row)
{
    if (cell.IsEmpty())
        return;
    HDate date;
    HTime time;
    if (ReadDateTime(cell.GetText(), date, time) != Reading::kValid) {
        // A date alone counts as midnight. A date with an invalid time is not rescued, since
        // ReadDate refuses text after the date.
        if (ReadDate(cell.GetText(), date) != Reading::kValid)
            RowError(RequestError::BadCreationTime);
        time = HTime(0, 0, 0, 0);
    }
    row.hasCreationTime = true;
    row.creationTime = HDateTime(date, time);
}

// Compares without regard to case; the length test keeps the prefix copy within the text.
bool Begins(const HString& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return static_cast<size_t>(text.GetLength()) >= length &&
           StrCompareNoCase(std::string(text.GetText(), length).c_str(), prefix) == 0;
}

bool IsTimeValid(const HTime& time) { return time.IsValid(); }

}  // namespace

// ---- settings ------------------------------------------------------------------------------------

HObject* GetFormImportSettings(uint32_t n, bool create)
{
    // Settings are kept per user and form. Without create the result can be null if none have been
    // stored yet.
    HObject* personal = GetPersonalForm(n);
    if (!create)
        return personal->GetObject("ImportDocument");
    return GetChildObject(personal, "ImportDocument", kInterfaceTarget, "Object");
}

HObject* SetFormImportSettings(uint32_t n, const char* fileName, bool header, const std::vector<HValue>& columns)
{
    HObject* settings = GetFormImportSettings(n, true);
    settings->SetPropertyCString(FormProp::FileName, fileName != nullptr ? fileName : "");
    SetFormFlag(settings, "ItemName", header);
    // The old columns are dropped first, so the list holds just the new ones. Their order matters:
    // ImportFormRow hands out a row's cells in this order.
    EmptyFormList(settings, "Items");
    HObject* items = settings->GetObject("Items");
    for (const HValue& column : columns)
        AddFormListMember(items, false)->SetProperty(FormProp::IID, column);
    return settings;
}

// ---- rows ------------------------------------------------------------------------------------------

int32_t ImportFormRow(uint32_t n, HDraftCSVRow& csvRow, HGeneralSystem& by)
{
    try {
        const int32_t type = GetFormDateTimeType(n);
        HObject* settings = GetFormImportSettings(n, true);
        const bool companiesOff = IsCompanyDisabled() != 0;
        const uint32_t wid = GetFormWorkSpaceId(n);
        HFormImportedRow row;
        bool hasStart = false;
        Cells cells(csvRow);
        // Columns pull their cells in turn and some take more than one, so each branch must
        // consume exactly its share or all later columns shift.
        for (HObject* column : GetCollectionMembers(GetChildObject(settings, "Items", kInterfaceCollection, "List"))) {
            const HString id(column->GetProperty(FormProp::IID).GetText());
            if (id.CompareNoCase("Subject") == 0) {
                row.subject = cells.Next();
            } else if (id.CompareNoCase("Creator") == 0) {
                row.creator = cells.Next();
            } else if (id.CompareNoCase("Comment") == 0) {
                row.comment = cells.Next();
            } else if (id.CompareNoCase("CTime") == 0) {
                ReadCreationTime(cells.Next(), row);
            } else if (id.CompareNoCase("DateAndTime") == 0) {
                ReadDateAndTime(cells, type, row, hasStart);
            } else if (id.CompareNoCase("DateTime") == 0) {
                ReadDateTimeCells(cells, type, row, hasStart);
            } else if (id.CompareNoCase("Customers") == 0) {
                // Has to be tested before the prefix below, which "Customers" matches as well.
                ReadCustomersCell(wid, cells.Next(), row.customers);
            } else if (Begins(id, "Customer")) {
                // A code column takes up to three cells: code, company, persons. With companies
                // switched off the company cell is not expected, so the second cell is the
                // persons. If all are blank, the item is still added and AddCustomers skips it.
                HFormCustomerItem* item = row.customers.AddNew();
                item->code = cells.Next();
                if (cells.Remain() && !companiesOff)
                    item->company = cells.Next();
                if (cells.Remain())
                    item->persons = cells.Next();
            } else if (id.CompareNoCase("Code") == 0 || id.CompareNoCase("FileName") == 0) {
                // The value is not imported, but its cell must be consumed to keep the following
                // columns aligned.
                cells.Next();
            } else {
                HFormItemValue value;
                // Any other column is an item id. Text that is no number gives 0, and
                // CreateImportedDocument ignores ids without an item definition.
                value.iid = static_cast<uint32_t>(std::strtoul(id.GetText(), nullptr, 10));
                value.value = cells.Next();
                row.values.push_back(value);
            }
        }
        // A start date is required, whether its column is absent or its cell was blank.
        if (!hasStart)
            return RequestError::BlankText;
        ApplyImportDefaults(n, row.values, by);
        CreateImportedDocument(n, row, by);
        return 0;
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
}

// Defaults are added as text in the form a cell would have, so CreateImportedDocument converts
// them the same way as imported values.
void ApplyImportDefaults(uint32_t n, std::vector<HFormItemValue>& values, HGeneralSystem& by)
{
    for (HObject* item : GetCollectionMembers(GetFormItems(n, false))) {
        const uint32_t id = item->GetOID();
        // Points into values, so it is looked up afresh for each item and must not be used after
        // the push_back below, which may move the elements.
        const HFormItemValue* given = nullptr;
        for (const HFormItemValue& value : values)
            if (value.iid == id)
                given = &value;
        if (given != nullptr && !given->value.IsEmpty())
            continue;
        const HValue& preset = item->GetProperty(FormProp::Default);
        // A default stored as the integer 0 counts as none.
        const bool hasDefault = !preset.IsEmpty() && !(preset.GetType() == HValue::kInt && preset.GetInt() == 0);
        // A default applies only if the item has no column. A column with a blank cell is taken as
        // left blank on purpose: it gets no default, and a necessary item then refuses the row.
        if (given != nullptr || !hasDefault) {
            if (item->GetProperty(FormProp::Necessary).GetInt() != 0)
                RowError(RequestError::BlankText);
            continue;
        }
        HFormItemValue added;
        added.iid = id;
        if (IsItemType(item, "Date")) {
            HDate today;
            today.SetToday();
            // Year, month, day with slashes is the form ReadDate accepts, for example "2024/5/7".
            added.value.Format("%d/%d/%d", today.year, today.month, today.day);
        } else if (IsItemType(item, "User")) {
            HObject* user = by.GetCurrentUser();
            if (user == nullptr)
                continue;
            // The name is turned back into the user's id by ConvertItemValue.
            added.value = user->GetProperty(FormProp::Name).GetText();
        } else {
            added.value = preset.GetText();
        }
        values.push_back(added);
    }
}

uint32_t CreateImportedDocument(uint32_t n, HFormImportedRow& row, HGeneralSystem& by)
{
    // Everything that can fail is checked before the document is made, so
    // that a refused row leaves nothing behind.
    HObject* form = OpenFormFile(n, false);
    HObject* subjectDefinition = form->GetObject("Subject");
    if (subjectDefinition != nullptr && subjectDefinition->GetProperty(FormProp::Necessary).GetInt() != 0 &&
        IsBlankText(row.subject.GetText()))
        RowError(RequestError::BlankText);

    // The dates and times as the document will carry them, checked first.
    HTmpObject times;
    HValue value;
    times.SetProperty(FormProp::SetDate, value.SetDate(row.startDate));
    // An end date or time that is not valid is left out here and thereby also out of the document,
    // which copies these properties from times.
    if (row.endDate.IsValid())
        times.SetProperty(FormProp::EndDate, value.SetDate(row.endDate));
    if (IsTimeValid(row.startTime))
        times.SetProperty(FormProp::SetTime, value.SetTime(row.startTime));
    if (IsTimeValid(row.endTime))
        times.SetProperty(FormProp::EndTime, value.SetTime(row.endTime));
    // ParseDocumentTime works on an object's properties, so the temporary one lets it run before
    // there is a document. Its stamp is what PlaceNewFormDocument gets below.
    const int32_t stamp = ParseDocumentTime(&times);

    std::vector<ConvertedValues> converted;
    HCollection* definitions = ToCollection(GetFormItems(n, false));
    for (const HFormItemValue& value : row.values) {
        // Blank values and ids without a definition get no entry in the document, not even an
        // empty list.
        if (value.value.IsEmpty())
            continue;
        HObject* item = definitions != nullptr ? definitions->GetObjectByOID(value.iid) : nullptr;
        if (item != nullptr)
            converted.push_back(ConvertItemValue(item, value.value));
    }
    int32_t creationStamp = GetCurrentTimeStamp();
    if (row.hasCreationTime) {
        // -1 marks a moment that cannot be stored as a time stamp, so an invalid date and a failed
        // conversion end in the same error.
        creationStamp = row.creationTime.IsValid() ? row.creationTime.GetTimeStamp() : -1;
        if (creationStamp == -1)
            RowError(RequestError::BadCreationTime);
    }

    uint32_t m = 0;
    HObject* document = nullptr;
    // The first lasting step of the row. It sets m and document, which all steps below write to;
    // checks on the row's input belong above this line.
    HObject* entry = PlaceNewFormDocument(n, stamp, m, document);
    document->SetPropertyDate(FormProp::SetDate, row.startDate);
    for (const char* name : {"EndDate", "SetTime", "EndTime"}) {
        const HValue& given = times.GetProperty(name);
        if (!given.IsEmpty())
            document->SetProperty(name, given);
    }
    document->SetPropertyString(FormProp::Subject, row.subject);

    HMap* items = ToMap(GetChildObject(document, "Items", kInterfaceMap, "DWordMap"));
    for (const ConvertedValues& values : converted) {
        HObject* list = CreateStoredObject("Items", document);
        // Insert answers 0 on failure; throwing here keeps a value list from being dropped
        // silently.
        if (items == nullptr || items->Insert(FormIntKey(values.iid), list) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        for (const HValue& value : values.values)
            ToVector(list)->Add(value);
    }

    const uint32_t wid = GetFormWorkSpaceId(n);
    AddCustomers(wid, document, row.customers);
    AddFormHistories(n, m, document);

    document->SetPropertyString(FormProp::Creator, row.creator);
    // The creator's name is kept as text in any case. UID is set only if a user has exactly that
    // name, so an unknown creator does not refuse the row.
    if (HObject* creator = FindUserByName(row.creator.GetText()))
        document->SetPropertyInt(FormProp::UID, static_cast<int32_t>(creator->GetOID()));
    document->SetPropertyTimeStamp(FormProp::CTime, creationStamp);
    SetModifyInfo(document);

    if (!IsBlankText(row.comment.GetText())) {
        HObject* comment = AddFormListMember(GetChildObject(document, "Comments", kInterfaceCollection, "List"), true);
        comment->SetPropertyString(FormProp::Data, row.comment);
        // The comment belongs to the user who runs the import and carries the present time, not
        // the row's creator and creation time.
        comment->SetPropertyInt(FormProp::UID, static_cast<int32_t>(by.GetCurrentUID()));
        HObject* user = by.GetCurrentUser();
        comment->SetPropertyString(FormProp::UserName, user != nullptr ? HString(user->GetProperty(FormProp::Name).GetText()) : HString());
        comment->SetPropertyTimeStamp(FormProp::TimeStamp, GetCurrentTimeStamp());
    }
    return entry->GetOID();
}

// ---- the import manager ----------------------------------------------------------------------------

const HValue& HFormImport::GetProperty(const char* name)
{
    // The answer is a reference, so the value lives in the member m_bs; the next query of "BS"
    // overwrites it.
    if (name != nullptr && StrCompareNoCase(name, "BS") == 0)
        return m_bs.SetInt(static_cast<int32_t>(applicationId));
    return HLRImportManager::GetProperty(name);
}

int HFormImport::SetProperty(const char* name, const HValue& value)
{
    if (name != nullptr && StrCompareNoCase(name, "BS") == 0) {
        applicationId = value.GetDWord();
        return 1;
    }
    return HLRImportManager::SetProperty(name, value);
}

int32_t HFormImport::Import()
{
    const int32_t result = HLRImportManager::Import();
    // The base result has three outcomes: negative hands back line, positive means refused rows
    // and becomes an exception, and 0 is success.
    if (result < 0)
        return line;
    if (result > 0)
        throw HLRException(LrError::FormCsvRowsRefused, __FILE__, __LINE__);
    return 0;
}

int32_t HFormImport::ImportRow(HDraftCSVRow& row) { return ImportFormRow(applicationId, row, System()); }

namespace {

// Joins the form's files opened for writing to the connection of its
// "findex", opened for writing here.
class FormFilesCommitTogether {
public:
    // The scope is set up before the body opens "findex" for writing, so that this opening already
    // falls under it.
    explicit FormFilesCommitTogether(uint32_t n) : m_scope(GetFormDatabaseGroup(), FolderOf(n).GetText(), "findex")
    {
        OpenFormIndexFile(n, true);
    }

private:
    // Static because it runs while the object is still being built, before m_scope exists.
    static HString FolderOf(uint32_t n)
    {
        HString folder;
        MakeFormDirName(n, folder);
        return folder;
    }
    HLRInner::CommitTogetherScope m_scope;
};

}  // namespace

std::shared_ptr<void> HFormImport::CommitStepTogether()
{
    // The shared_ptr<void> still remembers the real type, so releasing the last reference runs its
    // destructor and ends the scope.
    return std::make_shared<FormFilesCommitTogether>(applicationId);
}

// The mark lives in "findex", the file whose connection the form's other files join, so it is
// written together with the rows it stands for.
HObject* HFormImport::StepMarkHolder(bool write) { return OpenFormIndexFile(applicationId, write); }

bool HFormImport::HasRoomForAnotherRow()
{
    HLRInner& group = GetFormDatabaseGroup();
    const int32_t room = group.TogetherRoom();
    // A negative room means that there is no limit.
    if (room < 0)
        return true;
    // A row writes at most "form", the newest data file and a new one, and
    // the customer-link files of the customers its code columns name (a
    // company and its persons, in one or two customer data files each).
    HString folder;
    MakeFormDirName(applicationId, folder);
    auto unopened = [&](const HString& name) { return group.IsOpenForWriting(folder.GetText(), name.GetText()) ? 0 : 1; };
    // Files already open for writing cost nothing more. The 1 stands for a new data file, which
    // cannot be open yet and is counted even if the row will not need one.
    int32_t needed = unopened(HString("form")) + 1;
    HString name;
    MakeFormDataFileName(applicationId, OpenFormIndexFile(applicationId, false)->GetProperty(FormProp::DBID).GetDWord(), name);
    needed += unopened(name);
    int32_t codeColumns = 0;
    if (HObject* settings = GetFormImportSettings(applicationId, false))
        for (HObject* column : GetCollectionMembers(settings->GetObject("Items"))) {
            const HString id(column->GetProperty(FormProp::IID).GetText());
            // "Customers" columns are left out because ReadCustomersCell sets no code, and without
            // a code AddCustomers links no card.
            if (id.CompareNoCase("Customers") != 0 && Begins(id, "Customer"))
                ++codeColumns;
        }
    int32_t links = 0;
    const uint32_t customerFiles =
        OpenCustomerIndexFile(GetFormWorkSpaceId(applicationId), false)->GetProperty("DBID").GetDWord();
    // Counts unopened link files, but at most two per code column. With 2 code columns and 5
    // unopened files it stops at 4; if "form" is unopened and the newest data file is open, needed
    // is 2, so a room of 6 is enough.
    for (uint32_t m = 1; m <= customerFiles && links < 2 * codeColumns; ++m) {
        MakeFormCustomerFileName(applicationId, m, name);
        links += unopened(name);
    }
    return room >= needed + links;
}

void HFormImport::GetFileLocation(HString& directory, HString& fileName)
{
    // Each user has one file per form: user 7 and form 12 give "personal/7" and "form12".
    directory.Format("%s/%d", "personal", static_cast<int32_t>(System().GetCurrentUID()));
    fileName.Format("%s%d", "form", static_cast<int32_t>(applicationId));
}

HObject* GetFormImport(HGeneralSystem& owner)
{
    // Made on first use and kept to the end of the process: its destructor
    // unregisters the page's error list, which must not run after the
    // script's reference map is gone.
    static HFormImport* s_import = new HFormImport(owner);
    // The static is built with the first caller's owner only, so each call has to pass on the
    // current one.
    s_import->ServeFor(owner);
    return s_import;
}
