/*
 * Turns one CSV row into adding or changing customers, and turns the outcome of a whole run into a
 * page's answer. A row function first reads all its columns into Given values, where flags record
 * which columns occurred, and only then looks for the customer and updates or adds it. The person
 * import handles the person first and then the company, because the link between them needs both
 * cards. The manager classes at the end let the base class walk the rows, write the access log,
 * and then commit the step before the mail relinking it listed is carried out.
 */
#include "addressbook/CustomerImport.h"

#include <map>
#include <string>
#include <vector>

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerIndexes.h"
#include "addressbook/CustomerQueries.h"
#include "addressbook/PropertyNames.h"
#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/HSystem.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// Bytes from 128 up never match, whether char is signed (they are negative) or not, so the bytes
// of multibyte characters stay whole at both ends.
bool IsTrimmed(char c) { return c == ' ' || (c >= 9 && c <= 13); }

HString Trimmed(const HString& text)
{
    const std::string s(text.GetText());
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && IsTrimmed(s[begin]))
        ++begin;
    // The test against begin ends this loop for a field of white space alone. There begin has
    // already reached the size, and substr at the size gives an empty text instead of throwing.
    while (end > begin && IsTrimmed(s[end - 1]))
        --end;
    return HString(s.substr(begin, end - begin).c_str());
}

// One column of the settings with the row's field for it.
struct Column {
    HString item;
    uint32_t iid = 0;
    HString field;
};

// The row's fields in the order of the settings' "Items".
std::vector<Column> ReadColumns(HObject* settings, HDraftCSVRow& row)
{
    std::vector<Column> columns;
    HObject* items = settings != nullptr ? settings->GetObject("Items") : nullptr;
    for (HObject* element : GetCollectionMembers(items)) {
        Column column;
        column.item = element->GetProperty(CustomerProp::Item).GetText();
        column.iid = element->GetProperty(CustomerProp::IID).GetDWord();
        const int index = int(columns.size());
        // With five items and a row of three fields, columns 3 and 4 keep an empty field but are
        // still listed. They therefore count as given, and an update receives them as empty values
        // rather than as columns left out.
        if (index < row.GetCount())
            column.field = Trimmed(row.GetField(index));
        columns.push_back(column);
    }
    return columns;
}

// The values an item column gives, after the definition's rules; nothing
// for an id that names no definition of that kind.
void AddItemValues(uint32_t wid, bool company, const Column& column, HCustomerItemValues& values)
{
    // An IID of 0 is never looked up. An unknown id adds no value at all, which differs from an
    // empty field below.
    HObject* definition = column.iid != 0 ? PeekCustomerItem(wid, company, column.iid) : nullptr;
    if (definition == nullptr)
        return;
    // The empty value carries the IID along, so the receiver can tell an item whose column was
    // empty from an item the row has no column for.
    if (column.field.IsEmpty()) {
        values.push_back(HCustomerItemValue{column.iid, HValue()});
        return;
    }
    const HString type(definition->GetProperty(CustomerProp::Type).GetText());
    if (SameName(type, "Date")) {
        HDate date;
        // The throw comes while the columns are still being read, so a bad date ends the row
        // before any customer is added or changed.
        if (!ParseSlashDate(column.field.GetText(), date))
            throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
        HValue value;
        value.SetDate(date);
        values.push_back(HCustomerItemValue{column.iid, value});
        return;
    }
    // A definition without "Multiple" takes the whole field as one value, line breaks included.
    if (definition->GetProperty(CustomerProp::Multiple).GetInt() == 0) {
        values.push_back(HCustomerItemValue{column.iid, HValue(column.field)});
        return;
    }
    // A multiple item gives one value per line that is not blank, each under the same IID: "a", a
    // blank line and "b" give two values. The lines are not trimmed one by one.
    for (const HString& line : GetTextLines(column.field.GetText()))
        if (!IsBlankText(line.GetText()))
            values.push_back(HCustomerItemValue{column.iid, HValue(line)});
}

// The group of that name among the definition's "Groups": 0 for an empty
// name, 22317 for a name no group has.
uint32_t GroupByName(uint32_t wid, bool company, const HString& name)
{
    if (name.IsEmpty())
        return 0;
    // The first group of the name wins. The groups are opened for reading only, since the import
    // never creates a group.
    for (HObject* group : GetCollectionMembers(company ? GetCompanyGroups(wid, false) : GetPersonGroups(wid, false)))
        if (HString(group->GetProperty(CustomerProp::Name).GetText()).Compare(name.GetText()) == 0)
            return group->GetOID();
    throw HLRException(LrError::CustomerGroupNameUnknown, __FILE__, __LINE__);
}

// The users named one per line; names of no user are passed over.
void AddUsersByName(HGeneralSystem& system, const HString& names, std::vector<uint32_t>& uids)
{
    HObject* users = system.GetObject("Users");
    for (const HString& line : GetTextLines(names.GetText())) {
        // Trimming the field only cleaned its two ends, so each name between line breaks needs its
        // own trimming.
        const HString name = Trimmed(line);
        for (HObject* user : GetCollectionMembers(users)) {
            if (HString(user->GetProperty(CustomerProp::Name).GetText()).Compare(name.GetText()) != 0)
                continue;
            // The list may already hold users from an earlier column or line, so a user named
            // twice is added once.
            bool known = false;
            for (uint32_t uid : uids)
                known = known || uid == user->GetOID();
            if (!known)
                uids.push_back(user->GetOID());
            // Only the first user of a name is taken, and the search ends there even if that user
            // was already in the list.
            break;
        }
    }
}

// The card of a code: null when the index has none; 22310 when it names
// the other kind of customer.
HObject* CardByCode(uint32_t wid, const HString& code, bool company)
{
    // An empty code finds nobody, so a row without a code never matches a customer here.
    if (code.IsEmpty())
        return nullptr;
    HMap* index = ToMap(GetCustomerCodeIndex(wid, true));
    HObject* entry = index != nullptr ? index->Find(HValue(code)) : nullptr;
    if (entry == nullptr)
        return nullptr;
    // Companies and persons share one code index. The entry's "Company" property, which
    // AddTextEntry sets for companies only, tells which kind owns the code.
    if ((entry->GetProperty(CustomerProp::Company).GetInt() != 0) != company)
        throw HLRException(LrError::CustomerCodeOtherKind, __FILE__, __LINE__);
    return FindCustomerCard(wid, true, entry->GetProperty(CustomerProp::CID).GetDWord());
}

// The fields of one customer a row gives.
struct Given {
    // Says which columns the row had, while input holds their values. A set flag with an empty
    // value means the column was there but empty; an unset flag means the row says nothing about
    // that field.
    HCustomerFieldsGiven fields;
    HCustomerInput input;
    bool any = false;  // a fixed or item column of this customer
};

// Adds the users to an existing customer (import adds, it never takes a
// user away).
void AddUsers(uint32_t wid, HObject* card, const std::vector<uint32_t>& uids, bool company)
{
    // Returns before the record is opened for writing, so a row that names no users does not touch
    // the customer's data here.
    if (uids.empty())
        return;
    const uint32_t dbid = card->GetProperty(CustomerProp::DBID).GetDWord();
    HObject* record = GetCustomerData(wid, dbid, card->GetOID(), true);
    if (record == nullptr)
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    // AddCustomerUser leaves at once for a user the record already lists, so importing the same
    // row again adds no duplicates.
    for (uint32_t uid : uids)
        AddCustomerUser(wid, dbid, card->GetOID(), uid, record, company);
}

HObject* UpdateCompany(uint32_t wid, HObject* card, const Given& company)
{
    // The CID is kept because the card is looked up again after the change; the pointer passed in
    // is not used beyond this line.
    const uint32_t cid = card->GetOID();
    HObject* changed = ModifyCompanyFields(wid, cid, company.fields, company.input);
    AddUsers(wid, FindCustomerCard(wid, true, cid), company.input.uids, true);
    // ModifyCompanyFields may give null, and then a fresh lookup by CID supplies the card the
    // caller goes on with.
    return changed != nullptr ? changed : FindCustomerCard(wid, true, cid);
}

HObject* AddNewCompany(uint32_t wid, Given& company)
{
    // Defaults are filled in for new companies only; UpdateCompany leaves items the row does not
    // give alone. The users need no separate step here, as they travel inside the input.
    ApplyItemDefaults(GetCompanyItems(wid, false), company.input.items);
    return AddCompanyPlain(wid, company.input);
}

// The company columns of a row ("Company..." names and the company items).
bool ReadCompanyColumn(HGeneralSystem& system, uint32_t wid, const Column& column, Given& company)
{
    // Returns true when the column was one of the company's. The person import relies on false to
    // try the column under its own names.
    HCustomerInput& in = company.input;
    HCustomerFieldsGiven& given = company.fields;
    if (SameName(column.item, "CompanyCGID")) {
        in.cgid = GroupByName(wid, true, column.field);
        given.cgid = true;
    } else if (SameName(column.item, "CompanyCode")) {
        in.code = column.field;
        given.code = true;
    } else if (SameName(column.item, "CompanyName")) {
        in.name = column.field;
        given.name = true;
    } else if (SameName(column.item, "CompanyYomi")) {
        in.yomi = column.field;
        given.yomi = true;
    } else if (SameName(column.item, "CompanyTel")) {
        in.tels = column.field;
        given.tels = true;
    } else if (SameName(column.item, "CompanyUser")) {
        // Users and items have no flag in given: an empty list already means that the row brings
        // nothing to add.
        AddUsersByName(system, column.field, in.uids);
    } else if (SameName(column.item, "Company")) {
        AddItemValues(wid, true, column, in.items);
    } else {
        return false;
    }
    company.any = true;
    return true;
}

HObject* ImportSettings(uint32_t wid, const char* name, bool shared)
{
    // A missing owner or settings object gives null, which ReadColumns turns into an empty list of
    // columns.
    HObject* owner = shared ? OpenCustomerFile(wid, false) : GetPersonalCustomerSettings(wid);
    return owner != nullptr ? owner->GetObject(name) : nullptr;
}

// The section of that name of the company's record, appended when missing;
// 22318 without the record.
uint32_t SectionByName(uint32_t wid, HObject* companyCard, const HString& name)
{
    const uint32_t cid = companyCard->GetOID();
    const uint32_t dbid = companyCard->GetProperty(CustomerProp::DBID).GetDWord();
    // Opened for writing, because a section that is not found is appended to this company.
    HObject* record = GetCustomerData(wid, dbid, cid, true);
    if (record == nullptr)
        throw HLRException(LrError::SectionWithoutCompany, __FILE__, __LINE__);
    for (HObject* section : GetCollectionMembers(record->GetObject("Sections")))
        if (HString(section->GetProperty(CustomerProp::Name).GetText()).Compare(name.GetText()) == 0)
            return section->GetOID();
    return AddSection(wid, cid, dbid, name.GetText());
}

// The first company under that name whose card exists.
HObject* CompanyByName(uint32_t wid, const HString& name)
{
    if (name.IsEmpty())
        return nullptr;
    // Several companies may share a name, so entries are tried in index order until one has a
    // card. If the name has entries for CIDs 7 and 9 and only 9 has a card, the result is the card
    // of 9.
    HObject* entry = FindFirstIndexEntry(GetCompanyNameIndex(wid, true), name.GetText(), [wid](HObject* found) {
        return FindCustomerCard(wid, true, found->GetProperty(CustomerProp::CID).GetDWord()) != nullptr;
    });
    // The search hands back the index entry and not the card its test found, so the card is looked
    // up once more.
    return entry != nullptr ? FindCustomerCard(wid, true, entry->GetProperty(CustomerProp::CID).GetDWord()) : nullptr;
}

void WriteImportLog(uint32_t wid, const char* kind, int32_t imported)
{
    HString operation;
    // The kind "会社" and 12 imported rows give the operation "会社データの読み込み" with the detail "件数=12".
    operation.Format("%s%s%s", kind, "データ", "の読み込み");
    HString detail;
    detail.Format("%s=%d", "件数", imported);
    WriteAccessLog(int32_t(wid), "Customer", operation.GetText(), detail.GetText());
}


void PersonalLocation(uint32_t uid, const char* name, HString& directory, HString& fileName)
{
    // For user 15 and the name "Person" the directory is "personal/15" and the file name "Person",
    // without an extension. Each user thus has one upload per kind of import.
    directory.Format("%s/%d", "personal", int32_t(uid));
    fileName = name;
}

}  // namespace

int32_t ImportCompanyRow(HGeneralSystem& system, uint32_t wid, HDraftCSVRow& row)
{
    Given company;
    // All columns are read before the card is looked up, since the code may stand in any column
    // and the settings decide the order.
    for (const Column& column : ReadColumns(ImportSettings(wid, "ImportCompany", false), row))
        ReadCompanyColumn(system, wid, column, company);
    // Only the code identifies a company here. A row without a code, or with one the index lacks,
    // adds a new company even when its name exists already; the person import does search by name.
    if (HObject* card = CardByCode(wid, company.input.code, true)) {
        UpdateCompany(wid, card, company);
        return 0;
    }
    AddNewCompany(wid, company);
    return 0;
}

int32_t ImportPersonRow(HGeneralSystem& system, uint32_t wid, HDraftCSVRow& row, bool batch)
{
    Given person;
    Given company;
    bool postGiven = false;
    bool sectionGiven = false;
    HString section;
    HCustomerInput& in = person.input;
    HCustomerFieldsGiven& given = person.fields;
    for (const Column& column : ReadColumns(ImportSettings(wid, "ImportPerson", batch), row)) {
        // Company columns are tried first and end the turn. A name that neither this call nor the
        // branches below know is passed over without an error.
        if (ReadCompanyColumn(system, wid, column, company))
            continue;
        if (SameName(column.item, "CGID")) {
            in.cgid = GroupByName(wid, false, column.field);
            given.cgid = true;
        } else if (SameName(column.item, "Code")) {
            in.code = column.field;
            given.code = true;
        } else if (SameName(column.item, "Name")) {
            in.name = column.field;
            given.name = true;
        } else if (SameName(column.item, "Yomi")) {
            in.yomi = column.field;
            given.yomi = true;
        } else if (SameName(column.item, "Tel")) {
            in.tels = column.field;
            given.tels = true;
        } else if (SameName(column.item, "Mail")) {
            in.mails = column.field;
            given.mails = true;
        } else if (SameName(column.item, "Section")) {
            // Only remembered here, because the company the section belongs to is not known until
            // every column has been read.
            section = column.field;
            sectionGiven = true;
        } else if (SameName(column.item, "Post")) {
            // Any text turns the flag on, even "0"; only an empty field turns it off.
            in.stop = !column.field.IsEmpty();
            given.stop = true;
            postGiven = true;
        } else if (SameName(column.item, "User")) {
            AddUsersByName(system, column.field, in.uids);
        } else if (SameName(column.item, "Person")) {
            AddItemValues(wid, false, column, in.items);
        }
    }

    // The person: by code, else by the first of its addresses the address
    // book knows.
    HObject* card = CardByCode(wid, in.code, false);
    // This search also runs when the row gives a code that the index does not have.
    if (card == nullptr && !in.mails.IsEmpty()) {
        for (const HString& line : GetTextLines(in.mails.GetText())) {
            HObject* entry = FindCustomerByMail(wid, true, line.GetText(), true);
            // An address without an entry, or whose entry leads to no card, leaves card null and
            // the next line is tried. If the first address is unknown and the second belongs to
            // CID 12, the row updates customer 12.
            card = entry != nullptr ? FindCustomerCard(wid, true, entry->GetProperty(CustomerProp::CID).GetDWord()) : nullptr;
            if (card != nullptr)
                break;
        }
    }
    if (card != nullptr) {
        const uint32_t cid = card->GetOID();
        ModifyPersonFields(wid, cid, given, in);
        // Looked up again after the change, so that the users are added through the current card.
        card = FindCustomerCard(wid, true, cid);
        AddUsers(wid, card, in.uids, false);
    } else {
        // The definition's default counts only when the settings have no "Post" column. An empty
        // "Post" field is a decision for off and is not overridden.
        HObject* post = GetPersonDefinition(wid, false)->GetObject("Post");
        if (!postGiven && post != nullptr && post->GetProperty(CustomerProp::Default).GetInt() != 0)
            in.stop = true;
        ApplyItemDefaults(GetPersonItems(wid, false), in.items);
        card = AddPersonPlain(wid, in);
    }
    // The CID is kept instead of the pointer, because the company steps below change the address
    // book before the person is needed again.
    const uint32_t personCid = card->GetOID();

    // The company: by code (a code the index lacks means a new company), else
    // by name; a named company that does not exist is added.
    HObject* companyCard = nullptr;
    if (!company.input.code.IsEmpty())
        companyCard = CardByCode(wid, company.input.code, true);
    else
        companyCard = CompanyByName(wid, company.input.name);
    // A company that is found also receives the row's company columns. A code nobody has, given
    // without a company name, adds nothing and leaves the row without a company.
    if (companyCard != nullptr)
        companyCard = UpdateCompany(wid, companyCard, company);
    else if (!company.input.name.IsEmpty())
        companyCard = AddNewCompany(wid, company);

    // Without a company ChangeCompany is not called, so this step leaves the person's present link
    // alone. An empty section column is accepted here, a named one is not.
    if (companyCard == nullptr) {
        if (sectionGiven && !section.IsEmpty())
            throw HLRException(LrError::SectionWithoutCompany, __FILE__, __LINE__);
        return 0;
    }
    // Three cases go to ChangeCompany: -1 when the settings have no section column, 0 when the
    // column is empty, and otherwise the id of the section found or appended.
    int32_t sectionId = -1;
    if (sectionGiven)
        sectionId = section.IsEmpty() ? 0 : int32_t(SectionByName(wid, companyCard, section));
    ChangeCompany(wid, FindCustomerCard(wid, true, personCid), companyCard->GetOID(),
                  companyCard->GetProperty(CustomerProp::DBID).GetDWord(), sectionId);
    return 0;
}

// ---- the managers ----------------------------------------------------------------------------------

// What a page gets of a run: "Line" to go on after stopping early, 0 when
// done; after errors the imported rows are stored and 22902 lists them.
int32_t HCustomerImportBase::PageResult(int32_t result)
{
    // Comes first for every outcome, so rows already imported are stored and relinked even when
    // the run stopped early or is about to fail.
    StoreStepAndRelink();
    if (result == 0)
        return 0;
    if (result < 0)
        return line;
    StoreRefusedRun();
    // Must leave by throwing, since no return value follows it.
    RefuseRowsAfterStoring(LrError::CustomerCsvRowsRefused);
}

bool HCustomerImportBase::HasRoomForAnotherRow() { return CustomerFilesHaveRoomForARow(uint32_t(workspaceId)); }

std::shared_ptr<void> HCustomerImportBase::CommitStepTogether()
{
    // The shared_ptr<void> still destroys a HCustomerImportStep when the last holder lets go. Its
    // members go in reverse order, so the relinking member ends before the one for the common
    // commit.
    return std::make_shared<HCustomerImportStep>(uint32_t(workspaceId));
}

void HCustomerImportBase::CompleteEarlierSteps() { CompleteMailRelinking(uint32_t(workspaceId)); }

void HCustomerImportBase::StoreStepAndRelink()
{
    const uint32_t wid = uint32_t(workspaceId);
    // With nothing listed this returns without forcing a commit.
    if (!HasMailRelinkingToComplete(wid))
        return;
    {
        // The rows and their list become durable before the mail and post
        // files are written.
        HSQLiteDatabase::CommitNowScope now;
        GetSystem().Commit();
    }
    // Runs after the block has closed, so the immediate commit covers the rows and the list but
    // not the relinking.
    CompleteMailRelinking(wid);
}

HObject* HCustomerImportBase::StepMarkHolder(bool write) { return OpenCustomerFile(uint32_t(workspaceId), write); }

int32_t HCompanyImport::Import(const char* directory, const char* fileName)
{
    const int32_t result = HLRImportManager::Import(directory, fileName);
    // Logged before PageResult, which throws when rows had errors; a run with errors therefore
    // still leaves its record.
    WriteImportLog(uint32_t(workspaceId), "会社", readCount);
    return PageResult(result);
}

int32_t HCompanyImport::ImportRow(HDraftCSVRow& row) { return ImportCompanyRow(System(), uint32_t(workspaceId), row); }

void HCompanyImport::GetFileLocation(HString& directory, HString& fileName)
{
    PersonalLocation(System().GetCurrentUID(), "Company", directory, fileName);
}

int32_t HPersonImport::Import(const char* directory, const char* fileName)
{
    const int32_t result = HLRImportManager::Import(directory, fileName);
    WriteImportLog(uint32_t(workspaceId), "顧客", readCount);
    // A batch run returns the base class's result as it is. It skips PageResult, and with it the
    // commit and relinking a page run does at this point.
    return batch ? result : PageResult(result);
}

// The batch flag decides whether the columns come from the shared settings or from the user's own.
int32_t HPersonImport::ImportRow(HDraftCSVRow& row) { return ImportPersonRow(System(), uint32_t(workspaceId), row, batch); }

void HPersonImport::GetFileLocation(HString& directory, HString& fileName)
{
    PersonalLocation(System().GetCurrentUID(), "Person", directory, fileName);
}
