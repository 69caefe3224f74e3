/*
 * Builds, pages, trims and exports the set of targets of a bulk-mail draft, and exports the
 * targets of a card. A draft whose "Search" is 2 keeps its targets as entries in "Customers",
 * filled from an import or row by row; otherwise an address-book search leaves them in the
 * "Result" record as pairs of CID and data file. The condition is set first, then SearchPostTarget
 * is called until it answers 0. The steps share the draft's "Status" (0 not started, 1 under way,
 * -1 finished) and "Count", so a change to one step must keep both in line for the others.
 */
#include "maillogic/PostTargets.h"

#include "core/Json.h"

#include <set>
#include <utility>

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerQueries.h"
#include "addressbook/HDraftCSVFile.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "core/HValue.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/MailAddress.h"
#include "maillogic/HPostImport.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailSenders.h"
#include "markup/HtmlEscape.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HPersist.h"
#include "objdb/HRecord.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "search/CustomerSearchStates.h"
#include "search/HCustomerSearch.h"
#include "app/HLRServices.h"
#include "app/HLRSystem.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// A search request works about this long; the page calls again.
constexpr int32_t kSearchSliceSeconds = 10;

HString Trimmed(const HString& text)
{
    HString out(text);
    out.TrimLeft();
    out.TrimRight();
    return out;
}

// A missing column reads as empty, so rows shorter than expected need no check of their own at the
// callers.
HString Field(const std::vector<HString>& fields, size_t index)
{
    return index < fields.size() ? Trimmed(fields[index]) : HString();
}

HObject* DraftCustomers(HObject* draft) { return GetChildObject(draft, "Customers", kInterfaceCollection, "TreeSet"); }

void EmptyCustomers(HObject* draft)
{
    if (HCollection* customers = ToCollection(DraftCustomers(draft)))
        customers->RemoveAll();
}

int32_t CustomerCount(HObject* draft)
{
    // Uses a plain lookup instead of DraftCustomers, so a draft without a list counts as 0.
    HCollection* customers = ToCollection(draft->GetObject("Customers"));
    return customers != nullptr ? customers->GetCount() : 0;
}

// Adds an empty entry to the draft's list and hands it back for the caller to fill. An Add result
// of 0 means the entry did not get into the collection, so it must not be filled as if it had.
HObject* NewCustomerEntry(HObject* draft)
{
    HObject* customers = DraftCustomers(draft);
    HObject* entry = CreateStoredObject("Object", customers);
    if (ToCollection(customers)->Add(ToPersist(entry)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return entry;
}

// The section of a person is shown to users who may use the address book,
// unless the person's "Section" item is switched off.
bool ShowsSection(uint32_t wid, uint32_t uid)
{
    // Checked first because a user without access to the address book sees no section, whatever
    // the definition says.
    if (IsCustomerAccessDisabled(wid, uid))
        return false;
    HObject* definition = GetPersonDefinition(wid, false);
    HObject* section = definition != nullptr ? definition->GetObject("Section") : nullptr;
    // A missing definition or a missing item counts as switched on; a nonzero "Disable" is needed
    // to hide the section.
    return section == nullptr || section->GetProperty(MailLogicProp::Disable).GetInt() == 0;
}

// A count equal to the limit passes. The callers run it on the finished count, not before each
// entry is added.
void CheckTargetCount(int32_t count)
{
    if (count > kMaxPostTargets)
        throw HLRException(LrError::TooManyTargets, __FILE__, __LINE__);
}

// The fields of a "Result" record in its order: (CID, data file).
std::vector<std::pair<uint32_t, uint32_t>> ResultFields(HObject* draft)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The cast gives null both for a missing "Result" and for an object of another type, and
    // either one yields an empty list.
    HRecord* record = dynamic_cast<HRecord*>(draft->GetObject("Result"));
    if (record == nullptr)
        return out;
    HPersistItems<HValueItem>& fields = record->GetFieldItems();
    for (HPosition pos = fields.GetHeadPosition(); pos != nullptr;) {
        HValueItem* field = fields.GetNext(pos);
        // The field id is the CID and its value the data file, so the export can open the
        // customer's file without looking up its index card.
        out.emplace_back(uint32_t(field->id), uint32_t(field->value.GetInt()));
    }
    return out;
}

void WriteQuoted(const char* text)
{
    WriteOutput("\"");
    // Null is written as an empty quoted field, which keeps the later columns in place.
    OutputCsvText(text != nullptr ? text : "");
    WriteOutput("\"");
}

// Turns a missing object, and a property without text, into "". Callers can therefore pass a
// company or section that was not found.
const char* Text(HObject* object, const char* name)
{
    if (object == nullptr)
        return "";
    const char* text = object->GetProperty(name).GetCString();
    return text != nullptr ? text : "";
}

// The progress of a search over total data files with remaining left.
int32_t SearchProgress(int32_t total, int32_t remaining)
{
    if (total <= 0)
        return 100;
    // The product is taken in 64 bits so that large counts do not overflow. With 8 files in total
    // and 6 remaining, 2 * 100 / 8 gives 25.
    const int32_t percent = int32_t(int64_t(total - remaining) * 100 / total);
    // The result is at least 1 because SearchPostTarget answers 0 for a finished search. With 400
    // files and 398 remaining the division gives 0, which would end the page's calls too early.
    return percent < 1 ? 1 : percent;
}

// The text form of a JSON member's value.
HString JsonText(const picojson::value& value)
{
    // Strings are taken raw because serialize would put JSON quotes around them. Other values use
    // their JSON form, so the number 42 becomes 42 and true becomes the word true.
    if (value.is<std::string>())
        return HString(value.get<std::string>().c_str());
    return HString(value.serialize().c_str());
}

// Turns one JSON object into a list entry. The fixed members go to named properties, and each
// further member becomes a tag in tags plus a property with an encoded name. An object without
// "Address" adds nothing and raises no error.
void AddPostListTarget(HObject* draft, std::vector<HString>& tags, const picojson::object& object)
{
    auto address = object.find("Address");
    if (address == object.end())
        return;
    const HString to = JsonText(address->second);
    StringList pieces;
    SplitAddresses(to.GetText(), pieces);
    // One entry stands for one mail, so a text that splits into several addresses is refused
    // before the entry is created. The entry keeps the address text as given, not the split piece.
    if (pieces.GetCount() > 1)
        throw HLRException(LrError::TargetWithManyAddresses, __FILE__, __LINE__);
    HObject* entry = NewCustomerEntry(draft);
    entry->SetPropertyString(MailLogicProp::To, to);
    const std::pair<const char*, const char*> fixed[] = {
        {"Customer", "Name"}, {"Company", "CompanyName"}, {"Section", "Section"}};
    for (const auto& [member, property] : fixed) {
        auto it = object.find(member);
        entry->SetPropertyString(property, it != object.end() ? JsonText(it->second) : HString());
    }
    for (const auto& [name, value] : object) {
        const HString key(name.c_str());
        // The fixed members are compared without regard to case, so no spelling of them turns into
        // a tag.
        if (key.CompareNoCase("Address") == 0 || key.CompareNoCase("Customer") == 0 ||
            key.CompareNoCase("Company") == 0 || key.CompareNoCase("Section") == 0)
            continue;
        HString tag;
        // The doubled percent signs print as single ones: a member Tag gives %Tag%, the form that
        // HasCommonTagNames compares.
        tag.Format("%%%s%%", name.c_str());
        tags.push_back(tag);
        // The property name is an underscore followed by two hex digits for each byte, so Tag
        // becomes _546167. Any member name thus gives a plain property name, and different names
        // stay different.
        HString property("_");
        // The bytes are read as unsigned because a negative char would be widened and print as
        // eight digits instead of two.
        for (unsigned char c : name) {
            HString hex;
            hex.Format("%02X", unsigned(c));
            property += hex;
        }
        entry->SetPropertyString(property.GetText(), JsonText(value));
    }
}

}  // namespace

// The names must carry their percent signs, and the comparison is exact: %Name% is found, while
// Name or %name% is not.
bool HasCommonTagNames(const std::vector<HString>& names)
{
    static const char* const kCommon[] = {"%From%",      "%User%",      "%Name%", "%Mail%",  "%Tel%",
                                          "%LoginUser%", "%LoginName%", "%Year%", "%Month%", "%Day%"};
    for (const HString& name : names)
        for (const char* common : kCommon)
            if (name.Compare(common) == 0)
                return true;
    return false;
}

void ClearPostTarget(uint32_t wid, uint32_t pdid) { ClearSearchState(GetPostDraft(wid, pdid)); }

void SetPostTargetCondition(uint32_t wid, uint32_t pdid, int32_t cgid, int32_t search, uint32_t qid, int32_t orFlag,
                            int32_t fuzzy, int32_t conditionCount, HProperties* request)
{
    HObject* draft = GetPostDraft(wid, pdid);
    // Mode 2 takes its targets from a list, so the stored search condition and query id are left
    // as they are.
    if (search != 2) {
        // The condition count is passed on for search 1 alone; other modes that get here pass 0,
        // whatever the request says.
        SetCustomerSearchCondition(wid, draft, orFlag, fuzzy, search == 1 ? conditionCount : 0, cgid, request);
        SetInt(draft, MailLogicProp::QID, int32_t(qid));
    }
    SetInt(draft, MailLogicProp::Search, search);
}

void SetPostQueryCondition(uint32_t wid, uint32_t pdid, int32_t cgid, uint32_t qid)
{
    HObject* draft = GetPostDraft(wid, pdid);
    // Clearing comes before the new values are written, so nothing of an earlier search remains
    // when qid is 0 and no query is copied.
    ClearSearchState(draft);
    SetInt(draft, MailLogicProp::Search, 1);
    SetInt(draft, MailLogicProp::QID, int32_t(qid));
    if (qid != 0) {
        // The query is looked for with the flag false first and then true; the first hit wins, and
        // the error is raised only if both lookups fail.
        HObject* query = FindCustomerQuery(wid, false, qid, false);
        if (query == nullptr)
            query = FindCustomerQuery(wid, true, qid, false);
        if (query == nullptr)
            throw HLRException(LrError::CustomerQueryNotFound, __FILE__, __LINE__);
        CopyCustomerConditions(draft, query);
    }
    // The group chosen on the page, not the one the query was saved with.
    SetInt(draft, MailLogicProp::CGID, cgid);
}

// Brings the draft's target set to completion, in slices if needed. It answers 0 when finished,
// otherwise a percentage of at least 1, after which the page calls again. A list is imported in a
// single call, a finished set is only checked again, and an address-book search continues from the
// state saved in the draft.
int32_t SearchPostTarget(HLRSystem& system, uint32_t wid, uint32_t pdid, bool header, const char* charset)
{
    HObject* draft = GetPostDraft(wid, pdid);
    if (draft->GetProperty(MailLogicProp::Search).GetInt() == 2) {
        // A repeated call imports from the start again, so without this the earlier entries would
        // be counted twice.
        EmptyCustomers(draft);
        HLRImports* imports = system.GetServices().imports;
        // A missing import service and an importer of another type both end up as null and share
        // the error below.
        HPostImport* importer = imports != nullptr ? dynamic_cast<HPostImport*>(imports->Post(system)) : nullptr;
        if (importer == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        importer->workspaceId = int32_t(wid);
        importer->draftId = pdid;
        importer->itemName = header ? 1 : 0;
        importer->readAll = 1;
        // The position is set back to the start here and in "Current", so the import does not
        // depend on where an earlier one stopped.
        importer->line = 0;
        importer->SetProperty(MailLogicProp::Current, HValue().SetInt(0));
        importer->SetProperty(MailLogicProp::Encoding, HValue(HString(charset != nullptr ? charset : "")));
        importer->Import();
        // The draft is looked up again instead of reusing the pointer from before the import; the
        // search path below does the same after its steps.
        draft = GetPostDraft(wid, pdid);
        const int32_t count = CustomerCount(draft);
        CheckTargetCount(count);
        SetInt(draft, MailLogicProp::Count, count);
        SetInt(draft, MailLogicProp::Status, -1);
        return 0;
    }
    // The set is already finished, so repeating the call does no new search. The count is checked
    // again because RemovePostTarget or a list may have changed it since.
    if (draft->GetProperty(MailLogicProp::Status).GetInt() == -1) {
        const int32_t count = draft->GetProperty(MailLogicProp::Count).GetInt();
        CheckTargetCount(count);
        if (count == 0)
            throw HLRException(LrError::NoTargets, __FILE__, __LINE__);
        return 0;
    }
    const int32_t total = OpenCustomerIndexFile(wid, false)->GetProperty(MailLogicProp::DBID).GetInt();
    // Runs on the first call of a search. The removed CIDs belong to the previous result and would
    // be out of place beside a new one. "SDB" starts at the number of data files.
    if (draft->GetProperty(MailLogicProp::Status).GetInt() == 0) {
        ResetSearchResult(draft);
        if (HVector* removed = ToVector(draft->GetObject("RemoveCIDs")))
            removed->RemoveAll();
        SetInt(draft, MailLogicProp::Status, 1);
        SetInt(draft, MailLogicProp::SDB, total);
    }
    // There is no data file to search, so the search object is not touched.
    if (draft->GetProperty(MailLogicProp::SDB).GetInt() == 0)
        return 0;
    // The search object is obtained by reference and not created here, so the workspace, state and
    // mode are set on each call before it is used.
    HCustomerSearch& search = GetCustomerSearchObject();
    search.workspaceId = wid;
    search.LoadState(draft);
    search.mode = HCustomerSearch::kModeReceivesMail;
    const int32_t begin = GetCurrentTimeStamp();
    int32_t result = 0;
    // Each step commits and closes the open files before it searches the
    // next customer data file.
    search.Search();
    // One step has already run before the clock is looked at, so each call makes progress even if
    // a single step takes longer than the slice. The time is checked between steps, so a call can
    // run past the slice by one step.
    while (search.dataFile > 0) {
        if (GetCurrentTimeStamp() - begin >= kSearchSliceSeconds) {
            // The data file number doubles as the count of files remaining, as the search works
            // down towards 0.
            result = SearchProgress(total, search.dataFile);
            break;
        }
        search.Search();
    }
    // A negative number also ends the loop; it is brought to 0 before SaveState sees it.
    if (search.dataFile < 0)
        search.dataFile = 0;
    CheckTargetCount(search.count);
    // Finding nobody is an error only once the search has ended. A search cut short with no hits
    // so far may still find some in the remaining files.
    if (result == 0 && search.count == 0)
        throw HLRException(LrError::NoTargets, __FILE__, __LINE__);
    // The search steps closed the open files, so the draft pointer from the top of the method must
    // not be used any more.
    draft = GetPostDraft(wid, pdid);
    search.SaveState(draft);
    SetInt(draft, MailLogicProp::Count, search.count);
    // A search cut short keeps its "started" state for the next call.
    if (result != 0 && draft->GetProperty(MailLogicProp::Status).GetInt() == 0)
        SetInt(draft, MailLogicProp::Status, 1);
    return result;
}

// Returns one page of targets from whichever store the draft uses. For a list, head is handed on
// as it stands; for a search it is read as a number, so the text 120 becomes the key 120.
HObject* GetPostTargetRowSet(uint32_t wid, uint32_t pdid, int32_t rows, const HString& head)
{
    HObject* draft = GetPostDraft(wid, pdid);
    if (draft->GetProperty(MailLogicProp::Search).GetInt() == 2) {
        HObject* rowSet = DraftCustomers(draft)->GetObject("RowSet");
        // A list without a row set gives null, which the caller has to expect.
        if (rowSet == nullptr)
            return nullptr;
        rowSet->SetProperty(MailLogicProp::Rows, HValue().SetInt(rows));
        // An empty head leaves the row set's present "Head" unchanged; it does not go back to the
        // first page.
        if (!head.IsEmpty())
            rowSet->SetProperty(MailLogicProp::Head, HValue(head));
        return rowSet;
    }
    HCustomerSearch& search = GetCustomerSearchObject();
    search.workspaceId = wid;
    HValue headKey;
    if (!head.IsEmpty())
        headKey.SetInt(HValue(head).GetInt());
    search.ShowPage(draft, rows, headKey, 0);
    // The page is the search object's own "Result", not the record of that name in the draft.
    return search.GetObject("Result");
}

void RemovePostTarget(uint32_t wid, uint32_t pdid, const std::vector<uint32_t>& cids)
{
    HObject* draft = GetPostDraft(wid, pdid);
    HRecordInterface* result = ToRecord(GetChildObject(draft, "Result", kInterfaceRecord, "Record"));
    HVector* removed = ToVector(GetChildObject(draft, "RemoveCIDs", kInterfaceVector, "Items"));
    int32_t count = draft->GetProperty(MailLogicProp::Count).GetInt();
    for (uint32_t cid : cids) {
        // A CID that is not in the result, or is given twice, is passed over so that "Count" falls
        // once per target really removed.
        if (result->GetField(int(cid)).IsEmpty())
            continue;
        // The last target cannot be removed. With a count of 2 and both CIDs given, the first goes
        // and the second raises the error.
        if (count <= 1)
            throw HLRException(LrError::NoTargets, __FILE__, __LINE__);
        result->RemoveField(int(cid));
        count--;
        // Keeps the CID on record as removed until a new search starts and SearchPostTarget
        // empties the vector.
        removed->Add(HValue().SetInt(int32_t(cid)));
    }
    SetInt(draft, MailLogicProp::Count, count);
}

// Replaces the draft's list with the objects of a JSON array. Null, malformed text and JSON that
// is not an array are all reported as having no targets.
void SearchPostTargets(uint32_t wid, uint32_t pdid, const char* json)
{
    HObject* draft = GetPostDraft(wid, pdid);
    EmptyCustomers(draft);
    picojson::value parsed;
    const std::string error = picojson::parse(parsed, std::string(json != nullptr ? json : ""));
    if (!error.empty() || !parsed.is<picojson::array>())
        throw HLRException(LrError::NoTargets, __FILE__, __LINE__);
    std::vector<HString> tags;
    for (const picojson::value& element : parsed.get<picojson::array>())
        if (element.is<picojson::object>())
            AddPostListTarget(draft, tags, element.get<picojson::object>());
    // The tags of all entries are gathered first, so a single check covers the whole list.
    if (HasCommonTagNames(tags))
        throw HLRException(LrError::TargetFieldReserved, __FILE__, __LINE__);
    // Counted from the collection and not from the array, since skipped elements and objects
    // without an address add no entry.
    const int32_t count = CustomerCount(draft);
    CheckTargetCount(count);
    if (count == 0)
        throw HLRException(LrError::NoTargets, __FILE__, __LINE__);
    SetInt(draft, MailLogicProp::Count, count);
    // Marks the set as finished, like the end of an import.
    SetInt(draft, MailLogicProp::Status, -1);
}

// Adds one row with the columns address, name, company and section. It answers 0 when the row was
// added or is blank, otherwise an error code; an HToolsException is turned into its code, so the
// caller can report a bad row by its result.
int32_t AddPostListRow(uint32_t uid, uint32_t wid, uint32_t pdid, const std::vector<HString>& fields)
{
    try {
        const HString address = Field(fields, 0);
        if (address.IsEmpty()) {
            // A wholly blank row is a gap in the file; a row with data but
            // no address is a target that cannot be reached.
            for (size_t i = 1; i < fields.size(); ++i)
                if (!Field(fields, i).IsEmpty())
                    return RequestError::BlankText;
            return 0;
        }
        HObject* draft = GetPostDraft(wid, pdid);
        HObject* entry = NewCustomerEntry(draft);
        entry->SetPropertyString(MailLogicProp::To, address);
        entry->SetPropertyString(MailLogicProp::Name, Field(fields, 1));
        entry->SetPropertyString(MailLogicProp::CompanyName, Field(fields, 2));
        // A section the user may not see is stored as empty text and the row is still accepted.
        // The column count is tested first, so short rows skip the access lookup.
        entry->SetPropertyString(MailLogicProp::Section,
                                 fields.size() > 3 && ShowsSection(wid, uid) ? Field(fields, 3) : HString());
        return 0;
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
}

// Copies the row's fields into a vector so that file rows and ready-made fields follow the same
// rules.
int32_t AddPostListRow(uint32_t uid, uint32_t wid, uint32_t pdid, HDraftCSVRow& row)
{
    std::vector<HString> fields;
    for (int i = 0; i < row.GetCount(); ++i)
        fields.push_back(row.GetField(i));
    return AddPostListRow(uid, wid, pdid, fields);
}

namespace {

// The columns of a target export: the company and its section lead the
// name and the address where the user may see them.
struct TargetColumns {
    bool sections;
    bool companies;
};

// The values are assigned by position, so their order must follow the members of TargetColumns.
TargetColumns TargetColumnsOf(uint32_t wid, uint32_t uid) { return {ShowsSection(wid, uid), IsCompanyDisabled() == 0}; }

// Writes two to four columns. The section is nested under the company, so with companies hidden
// the line has just name and address, even if sections are allowed.
void WriteTargetLine(const TargetColumns& columns, const char* company, const char* section, const char* name,
                     const char* address)
{
    if (columns.companies) {
        WriteQuoted(company);
        WriteOutput(",");
        if (columns.sections) {
            WriteQuoted(section);
            WriteOutput(",");
        }
    }
    WriteQuoted(name);
    WriteOutput(",");
    WriteQuoted(address);
    WriteOutput("\n");
}

// The line of an address-book customer as its data file holds it now;
// false when the customer is gone.
bool WriteCustomerTargetLine(uint32_t wid, const TargetColumns& columns, uint32_t cid, uint32_t m)
{
    // The record is fetched before any output, so false means that nothing was written and the
    // caller can still write a line of its own.
    HObject* record = GetCustomerData(wid, m, cid, false);
    if (record == nullptr)
        return false;
    const int32_t companyId = record->GetProperty(MailLogicProp::CompanyID).GetInt();
    HObject* company = nullptr;
    if (companyId > 0)
        if (HObject* card = FindCustomerCard(wid, false, uint32_t(companyId)))
            company = GetCustomerData(wid, card->GetProperty(MailLogicProp::DBID).GetDWord(), uint32_t(companyId), false);
    HObject* section = nullptr;
    const uint32_t sectionId = record->GetProperty(MailLogicProp::SectionID).GetDWord();
    // Section ids are looked up within the company's own "Sections", so without a company there is
    // no section either.
    if (HCollection* list = company != nullptr && sectionId != 0 ? ToCollection(company->GetObject("Sections")) : nullptr)
        section = list->GetObjectByOID(sectionId);
    HVector* mails = ToVector(record->GetObject("Mails"));
    // The first address stands for the customer, and one without addresses gets an empty column.
    // The address text is taken inside the call because a temporary behind it lasts only until the
    // statement ends.
    WriteTargetLine(columns, Text(company, "Name"), Text(section, "Name"), Text(record, "Name"),
                    mails != nullptr && mails->GetCount() > 0 ? mails->GetAt(0).GetText().GetText() : "");
    return true;
}

}  // namespace

void ExportPostTargets(uint32_t uid, uint32_t wid, uint32_t pdid)
{
    HObject* draft = GetPostDraft(wid, pdid);
    const TargetColumns columns = TargetColumnsOf(wid, uid);
    // The result is ignored, so customers that have since gone are left out of the export.
    for (const auto& [cid, m] : ResultFields(draft))
        WriteCustomerTargetLine(wid, columns, cid, m);
}

void ExportPostCardTargets(uint32_t uid, uint32_t wid, uint32_t pcid)
{
    HObject* card = RequirePostCard(wid, pcid, false);
    const TargetColumns columns = TargetColumnsOf(wid, uid);
    const bool listed = card->GetProperty(MailLogicProp::Search).GetInt() == 2;
    for (HObject* target : GetCollectionMembers(card->GetObject("Targets"))) {
        const uint32_t cid = target->GetProperty(MailLogicProp::CID).GetDWord();
        // For targets from the address book the present data wins over what the card holds. The
        // loop moves on only if a line was written; otherwise the target falls through to the
        // card's own copy.
        if (!listed && cid != 0 && WriteCustomerTargetLine(wid, columns, cid, target->GetProperty(MailLogicProp::DBID).GetDWord()))
            continue;
        // A target of a list, or a customer no longer in the address book:
        // what the card itself holds of it.
        HString address(Text(target, "Mail"));
        // "Mail" is preferred; without it the address is split out of "To", and the name found
        // there is dropped.
        if (address.IsEmpty()) {
            HString name;
            SplitMailAddress(Text(target, "To"), name, address, 1);
        }
        // A target with neither address nor name would give an empty line. One with a name alone
        // is still exported.
        if (address.IsEmpty() && *Text(target, "Name") == '\0')
            continue;
        WriteTargetLine(columns, Text(target, "CompanyName"), Text(target, "Section"), Text(target, "Name"),
                        address.GetText());
    }
}

void ExportPostErrorTargets(uint32_t uid, uint32_t wid, uint32_t pcid)
{
    // A missing card or a card without errors gives an empty export, whereas ExportPostCardTargets
    // asks for its card through RequirePostCard.
    HObject* card = GetPostCard(wid, pcid, false);
    HTarget* holder = card != nullptr ? ToTarget(card) : nullptr;
    HObject* errors = holder != nullptr ? holder->GetRelation("Errors", 2) : nullptr;
    if (errors == nullptr)
        return;
    const bool sections = ShowsSection(wid, uid);
    const bool companies = IsCompanyDisabled() == 0;
    for (HObject* target : GetCollectionMembers(errors)) {
        HString address(Text(target, "Mail"));
        if (address.IsEmpty()) {
            HString name;
            SplitMailAddress(Text(target, "To"), name, address, 1);
        }
        // The address comes first here, unlike in WriteTargetLine. This is the column order
        // AddPostListRow reads: address, name, company, section.
        WriteQuoted(address.GetText());
        WriteOutput(",");
        WriteQuoted(Text(target, "Name"));
        // The optional columns stand at the end, so hiding them does not shift the address and
        // name.
        if (companies) {
            WriteOutput(",");
            WriteQuoted(Text(target, "CompanyName"));
            if (sections) {
                WriteOutput(",");
                WriteQuoted(Text(target, "Section"));
            }
        }
        WriteOutput("\n");
    }
}
