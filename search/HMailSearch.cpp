/*
 * Runs the mail searches of one application: walks time-stamp maps, tests mails against folders,
 * conditions and a keyword, then keeps rows for a page, adds up totals or writes export rows.
 * SetConditions and LoadState fill the request and the resume point; Search then takes one data
 * file per call, while SearchIndexStep takes a limited stretch of a view and leaves resumeKey for
 * the next call. Both pass their mails through MatchAll and hand matches to KeepRow or the
 * tallies. KeywordNarrowing may close the data files, so it has to run before a step fetches a map
 * or a mail. Keyword searches read records into reused field sets, so a mail got that way holds
 * its values until the next read into the same set. An export maps its nodes to mails chunk by
 * chunk, and MailOf resolves them until FinishChunk lets them go.
 */
#include "search/HMailSearch.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HDWordMap.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HStoredFields.h"
#include "objdb/HTarget.h"
#include "objdb/HTimeStampMap.h"
#include "objdb/HVector.h"
#include "search/HCustomerSearch.h"
#include "search/MailIndexViews.h"
#include "search/MailTextIndex.h"
#include "search/PropertyNames.h"
#include "system/HGeneralSystem.h"
#include "system/RunSettings.h"
#include "system/SystemAccess.h"

namespace {

using TimeStampMap = HBTreeMap<HTimeStampItem>;

// The time-stamp map of a view or index; HToolsException 1 for an object
// that is no such map.
TimeStampMap* AsTimeStampMap(HObject* object)
{
    // Null goes back as null, so a missing file or view reaches the caller as "no map" and the
    // exception is left for an object of the wrong kind.
    if (object == nullptr)
        return nullptr;
    TimeStampMap* map = dynamic_cast<TimeStampMap*>(object);
    if (map == nullptr)
        throw HToolsException(ToolsError::NotImplemented, __FILE__, __LINE__);
    return map;
}

// Lets an object loaded only for one look go again, when it is unchanged.
void ReleaseItem(HTimeStampItem* item, HObject* object)
{
    // A modified object stays loaded. The item's pointer is cleared only after Unload has reported
    // success, so that the item does not go on naming an object that was let go, nor forget one
    // that is still there.
    HPersist* persist = ToPersist(object);
    if (persist != nullptr && !persist->IsModified() && persist->Unload() && item != nullptr)
        item->object = nullptr;
}

// The same for an object whose map item is not at hand. No pointer to it is cleared here, so the
// caller must be done with the object and have copied what it needs.
void ReleaseObject(HObject* object)
{
    HPersist* persist = ToPersist(object);
    if (persist != nullptr && !persist->IsModified())
        persist->Unload();
}

// In these views an entry's oid is the mail's id; in the other views the mail's id is the entry's
// "MID" property. SearchIndexStep depends on the difference both when it takes the id and when it
// rules an entry out unread.
bool IsViewOfIndexRecords(int32_t viewId) { return viewId == -3 || viewId == -5 || viewId == -6 || viewId == -10; }

// The fields of the stored record an item names, read without loading it,
// when its database can and the record is of the class whose answers the
// fields give; false otherwise (the caller loads the record).
// sqlite: the database as one, or null (a walk over one map finds it once).
bool ReadItemFields(HDatabase* database, HSQLiteDatabase* sqlite, HCollectionItem& item, HStoredFields& fields,
                    const char* className)
{
    // A loaded object may differ from its stored record, so the caller is sent to the object
    // itself.
    if (item.GetLoaded(database) != nullptr)
        return false;
    // The order counts: the class and the watched objects asked about are those of the record just
    // read into fields. After a false answer, fields may hold a record of another class and must
    // not be used as the mail.
    return sqlite != nullptr && sqlite->ReadStoredFields(item.oid, fields) && fields.GetStoredClass() == className &&
           !fields.HasWatchedObject();
}

// Casts the database on each call; a loop over one map can cast once and use the form above.
bool ReadItemFields(HDatabase* database, HCollectionItem& item, HStoredFields& fields, const char* className)
{
    return ReadItemFields(database, dynamic_cast<HSQLiteDatabase*>(database), item, fields, className);
}

// A data file's index, looked at as its map and its database once for the
// run of its mails.
struct DataFileIndex {
    HObject* index = nullptr;
    HDWordMap* map = nullptr;
    HDatabase* database = nullptr;
    HSQLiteDatabase* sqlite = nullptr;

    // An object that is null or no HDWordMap leaves map, database and sqlite null. ReadMailFields
    // then answers null and the caller takes the full load, so a default-built index can be used
    // without a test.
    explicit DataFileIndex(HObject* object = nullptr) : index(object), map(dynamic_cast<HDWordMap*>(object))
    {
        database = map != nullptr ? map->GetDatabase() : nullptr;
        sqlite = dynamic_cast<HSQLiteDatabase*>(database);
    }
};

// The fields of the data record of mid in a data file's index, or null.
HObject* ReadMailFields(const DataFileIndex& index, uint32_t mid, HStoredFields& fields, const char* className)
{
    if (index.map == nullptr)
        return nullptr;
    HDWordMap::Node* node = nullptr;
    // The id goes into the lookup as a signed number, so 4294967295 is looked for as -1.
    // ReadMailFileTexts casts the keys back the same way when it walks the index.
    HDWordItem* item = index.map->FindFirst(HValue::FromInt(static_cast<int32_t>(mid)), node);
    // The result points at the caller's own fields, not at a new object: it is not to be released
    // by its receiver, and the next read into the same fields replaces its values.
    return item != nullptr && ReadItemFields(index.database, index.sqlite, *item, fields, className) ? &fields
                                                                                                     : nullptr;
}

// Builds the map and database view anew on each call, which suits a single lookup; SearchIndexStep
// keeps a DataFileIndex for its run of received mails instead.
HObject* ReadMailFields(HObject* index, uint32_t mid, HStoredFields& fields, const char* className)
{
    return ReadMailFields(DataFileIndex(index), mid, fields, className);
}

// What a keyword search without conditions reads of a mail: its filters
// (MatchAll), the keyword's places and the row keys. A received mail answers
// "Comment" from its "Comments", a sent mail from its own property; a place
// left empty is looked for as an object of that name, so a record holding
// one is loaded whole.
struct KeywordMailFields {
    // MatchAll reads FID, Draft, MID and DeleteTime, the keyword looks at the places, and
    // SearchIndexStep takes its row key from TimeStamp or ReceivedTime. A property newly read on
    // the fields-only path must be added to both the received and the sent list.
    HStoredFields received{{"FID", "Draft", "MID", "DeleteTime", "From", "To", "Subject", "Data", "TimeStamp",
                            "ReceivedTime"},
                           {"Comments", "From", "To", "Subject", "Data", "Comment"}};
    HStoredFields sent{{"FID", "Draft", "MID", "DeleteTime", "From", "To", "Subject", "Data", "Comment", "TimeStamp",
                        "ReceivedTime"},
                       {"From", "To", "Subject", "Data", "Comment"}};
    // The three properties SearchIndexStep takes from a view's entry to find the mail behind it.
    HStoredFields entry{{"MID", "DBID", "Type"}};
};

bool IsTimeStamp(const HValue& value) { return value.GetType() == HValue::kTimeStamp; }

// Every value of a vector, stored or transient, in order.
void AppendValues(HVector* vector, std::vector<HValue>& out)
{
    // Values are added behind what out already holds. A null vector adds nothing, so callers can
    // pass the result of ToVector unchecked.
    HVectorIterator* it = vector != nullptr ? vector->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext())
        out.push_back(it->GetNext());
}

// The values of the mail's item (a map keyed by the item id, or a child
// named by the id in decimal).
void ItemValues(HObject* mail, uint32_t itemId, std::vector<HValue>& out)
{
    // Two layouts are served. For item 12 a map is asked for the integer key 12, any other object
    // for its child "12"; when neither is there, out stays as it was.
    HObject* items = mail->GetObject("Items");
    HObject* entry = nullptr;
    if (HMap* map = ToMap(items); map != nullptr) {
        HValue key;
        key.SetInt(static_cast<int32_t>(itemId));
        entry = map->Find(key);
    } else if (items != nullptr) {
        HString name;
        name.Format("%u", itemId);
        entry = items->GetObject(name.GetText());
    }
    AppendValues(ToVector(entry), out);
}

// Operators 1 and 4 hold when any value holds, 2 and 3 when every value
// holds; other operators never hold over a list.
bool MatchValues(const std::vector<HValue>& values, HSearchCondition& condition, int fuzzy)
{
    // An empty list gives false for operators 1 and 4 but true for 2 and 3, as no value speaks
    // against them. MatchCondition therefore deals with missing values before it calls this. With
    // the values "a" and "b", operator 1 needs one of them to match, operator 2 both.
    const int32_t op = condition.op;
    if (op == 1 || op == 4) {
        for (const HValue& v : values)
            if (condition.Match(v, fuzzy) != 0)
                return true;
        return false;
    }
    if (op == 2 || op == 3) {
        for (const HValue& v : values)
            if (condition.Match(v, fuzzy) == 0)
                return false;
        return true;
    }
    return false;
}

// The folder path: the names from below the root down to the folder,
// joined by "/"; the default folder's name for 0 or a missing folder.
bool FindFolderPath(HObject* parent, uint32_t fid, HString& path)
{
    // Searches depth first and writes path only when the folder is found, so a failed search
    // leaves the caller's text untouched.
    HCollection* children = parent != nullptr ? ToCollection(GetMailRelation(parent, "Folders")) : nullptr;
    if (children == nullptr)
        return false;
    HIterator* it = children->GetIterator();
    // The children are copied out before the descent, so that the iterator is finished before the
    // recursion asks for others.
    std::vector<HObject*> list;
    while (it != nullptr && it->HasNext())
        if (HObject* child = it->GetNext(); child != nullptr)
            list.push_back(child);
    for (HObject* child : list) {
        const HString name = child->GetProperty(SearchProp::Name).GetText();
        if (child->GetOID() == fid) {
            path = name;
            return true;
        }
        // The path is put together on the way back up: for folder "C" inside "B" inside "A", the
        // inner call gives "C", the next "B/C" and the outermost "A/B/C". The name of the parent
        // first passed in is not part of it.
        HString below;
        if (FindFolderPath(child, fid, below)) {
            path = name;
            path += "/";
            path += below;
            return true;
        }
    }
    return false;
}

void GetMailFolderPath(uint32_t aid, uint32_t fid, HString& out)
{
    HMailApplication mailApp(aid);
    HObject* root = mailApp.GetMailFolderRoot(false);
    // A folder that cannot be found, or is not reached from the root, falls through to the name of
    // folder 0 below; if that is missing too, the result is an empty text.
    if (fid != 0 && mailApp.FindMailFolder(fid, false) != nullptr && FindFolderPath(root, fid, out))
        return;
    HObject* standard = mailApp.FindMailFolder(0, false);
    out = standard != nullptr ? standard->GetProperty(SearchProp::Name).GetText() : HString();
}

HObject* FindListMember(HObject* list, uint32_t id)
{
    // Id 0 stands for no member and is answered with null without a lookup.
    HCollection* c = ToCollection(list);
    return c != nullptr && id != 0 ? c->GetObjectByOID(id) : nullptr;
}

}  // namespace

// A relation of a stored target (the folder tree, the replies of a mail),
// or the child of that name of any other object.
uint32_t ItemIdOf(const HValue& value)
{
    // Zero means "not an item", which lets SetRuleConditions go on to treat the name as a plain
    // property. An integer is taken as it is; a text must be a decimal number from end to end.
    if (value.GetType() == HValue::kInt)
        return value.GetDWord();
    const HString iid(value.GetText());
    const char* text = iid.GetText();
    // strtoul would accept leading blanks and a sign, so " 12" and "-3" are turned away here, as
    // are the empty text and names such as "Status".
    if (text == nullptr || *text < '0' || *text > '9')
        return 0;
    char* end = nullptr;
    const unsigned long id = strtoul(text, &end, 10);
    // Anything left behind the digits spoils the number: "12" gives 12, "12a" gives 0.
    return *end == '\0' ? static_cast<uint32_t>(id) : 0;
}

// Null passes through, so the result of a lookup can be handed in unchecked. A target is asked for
// its relation and not for a child, since GetObject is used only where the object is no target.
HObject* GetMailRelation(HObject* object, const char* name)
{
    if (object == nullptr)
        return nullptr;
    if (HTarget* target = ToTarget(object); target != nullptr)
        return target->GetRelatedObject(name);
    return object->GetObject(name);
}

// ---- script face ----------------------------------------------------------------------------------

namespace {

using S = HMailSearch;

// The mail search's own names; the rest are the time-stamp search's.
constexpr HPropertyTable kProperties{{
    PropertyMember<&S::applicationId>(SearchProp::BS),
    PropertyMember<&S::type>(SearchProp::Type),
    PropertyMember<&S::reverse>(SearchProp::Reverse),
    PropertyMember<&S::stop>(SearchProp::Stop),
    PropertyMember<&S::noDraft>(SearchProp::NoDraft),
    PropertyMember<&S::view>(SearchProp::View),
    PropertyMember<&S::resumeKey>(SearchProp::STS),
    PropertyMember<&S::resumeId>(SearchProp::SID),
    PropertyMember<&S::searchCount>(SearchProp::SearchCount),
    PropertyMember<&S::searchLimit>(SearchProp::SearchLimit),
    PropertyMember<&S::reference>(SearchProp::Ref),
}};

}  // namespace

const HValue& HMailSearch::GetProperty(const char* name)
{
    return kProperties.GetOr(*this, name, m_mailAnswer, [&]() -> const HValue& { return HLRTimeStampSearch::GetProperty(name); });
}

int HMailSearch::SetProperty(const char* name, const HValue& value)
{
    return kProperties.SetOr(*this, name, value, [&] { return HLRTimeStampSearch::SetProperty(name, value); });
}

HMailApplication& HMailSearch::Mail()
{
    // Built on first use and again once applicationId has changed. A reference kept across such a
    // change would point at the application object replaced here, so callers ask Mail() afresh
    // each time.
    if (m_mail == nullptr || m_mail->aid != applicationId)
        m_mail = std::make_unique<HMailApplication>(applicationId);
    return *m_mail;
}

// Any type but "Sent", including an empty one, counts as received in Search and CountInSpan;
// GetSourceCollection alone tells a third case apart.
bool HMailSearch::IsSent() const { return type.CompareNoCase("Sent") == 0; }

// ---- conditions ---------------------------------------------------------------------------------------

void HMailSearch::SetRuleConditions(HObject* rule)
{
    // Everything is reset before the rule is looked at, so a null rule or one without a list
    // leaves no conditions, and MatchAll then takes every mail in rule mode.
    conditions.RemoveAll();
    conditionType = 0;
    orFlag = 0;
    fuzzy = 0;
    if (rule == nullptr)
        return;
    // Both flags go by whether the property is present, not by its number.
    orFlag = rule->GetProperty(SearchProp::OR).IsEmpty() ? 0 : 1;
    fuzzy = rule->GetProperty(SearchProp::Fuzzy).IsEmpty() ? 0 : 1;
    HCollection* list = ToCollection(rule->GetObject("Conditions"));
    if (list == nullptr)
        return;
    HIterator* it = list->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* c = it->GetNext();
        if (c == nullptr)
            continue;
        const HString iid = c->GetProperty(SearchProp::IID).GetText();
        const int32_t op = c->GetProperty(SearchProp::Expr).GetInt();
        const HValue& text = c->GetProperty(SearchProp::Text);
        // A header condition keeps the header's name in "Value" and the text to look for in
        // "Text". It is handled before the item test because "Header" is no number and would
        // otherwise end up as a property name.
        if (iid.CompareNoCase("Header") == 0) {
            HSearchCondition* added = conditions.AddItemCondition(op, HSearchCondition::kHeaderItem, text,
                                                                  HSearchCondition::kText, fuzzy);
            // The name is set afterwards because AddItemCondition takes an item id and no name;
            // MatchCondition passes it to GetHeaderData.
            if (added != nullptr)
                added->name = c->GetProperty(SearchProp::Value).GetText();
            continue;
        }
        if (const uint32_t item = ItemIdOf(c->GetProperty(SearchProp::IID)); item != 0) {
            // A condition kept from a request names its option in "Value"
            // and leaves "Text" empty.
            const HValue& option = c->GetProperty(SearchProp::Value);
            if (text.IsEmpty() && !option.IsEmpty())
                conditions.AddItemCondition(op, item, option, HSearchCondition::kText, fuzzy);
            else
                conditions.AddItemCondition(op, item, text, HSearchCondition::kSelect, fuzzy);
            continue;
        }
        // These names are compared as a selection, the rest as text.
        const bool select = iid.CompareNoCase("Status") == 0 || iid.CompareNoCase("ACID") == 0 ||
                            iid.CompareNoCase("UID") == 0 || iid.CompareNoCase("NextUID") == 0 ||
                            iid.CompareNoCase("FID") == 0 || iid.CompareNoCase("Quick") == 0;
        conditions.AddCondition(op, iid.GetText(), text, select ? HSearchCondition::kSelect : HSearchCondition::kText,
                                fuzzy);
    }
}

int HMailSearch::SetConditions(HObject* stored)
{
    // New conditions may bring another keyword, so the narrowing worked out for the last one is
    // dropped and KeywordNarrowing prepares it again.
    m_narrowingReady = false;
    // A rule has its own layout of conditions and none of the folder, draft or exclusion settings,
    // so the rest of this method and the base class are left out.
    if (mode == kModeRule) {
        SetRuleConditions(stored);
        return 1;
    }
    // Both lists are appended to below, so a second call without this would mix in the folders and
    // ids of the first. With null as the argument, reverse, stop, type and the other settings of
    // this class keep their values.
    folders.clear();
    excluded.clear();
    if (stored == nullptr)
        return HLRTimeStampSearch::SetConditions(stored);
    reverse = stored->GetProperty(SearchProp::Reverse).GetInt();
    stop = stored->GetProperty(SearchProp::Stop).GetInt();
    noDraft = stored->GetProperty(SearchProp::NoDraft).GetInt();
    type = stored->GetProperty(SearchProp::Type).GetText();
    const HValue& fid = stored->GetProperty(SearchProp::FID);
    // An empty or negative FID means no folder filter, while 0 is a real folder and is taken. The
    // lookup needs applicationId, which must therefore be set before the conditions.
    if (!fid.IsEmpty() && fid.GetInt() >= 0 && applicationId != 0) {
        // A folder the application does not have leaves every folder in.
        if (HObject* folder = Mail().FindMailFolder(fid.GetDWord(), false); folder != nullptr) {
            folders.push_back(fid.GetDWord());
            // With SF set, the folders below are added too, so that MatchAll can test a mail's
            // folder against one flat list.
            if (stored->GetProperty(SearchProp::SF).GetInt() != 0)
                AddSubFolders(folder);
        }
    }
    reference = stored->GetProperty(SearchProp::Ref).GetDWord();
    std::vector<HValue> ids;
    // Ids listed here are turned away in MatchAll whatever else they satisfy.
    AppendValues(ToVector(stored->GetObject("RemoveMIDs")), ids);
    for (const HValue& id : ids)
        excluded.push_back(id.GetDWord());
    return HLRTimeStampSearch::SetConditions(stored);
}

void HMailSearch::AddSubFolders(HObject* folder)
{
    // Adds the folders below the given one but not that one itself, which the caller has already
    // put in the list.
    HCollection* children = folder != nullptr ? ToCollection(GetMailRelation(folder, "Folders")) : nullptr;
    if (children == nullptr)
        return;
    // The children are copied out first, so that the iterator is done with before the recursion
    // starts.
    std::vector<HObject*> list;
    HIterator* it = children->GetIterator();
    while (it != nullptr && it->HasNext())
        if (HObject* child = it->GetNext(); child != nullptr)
            list.push_back(child);
    for (HObject* child : list) {
        folders.push_back(child->GetOID());
        AddSubFolders(child);
    }
}

int HMailSearch::AddCondition(int32_t op, const char* name, const HValue& value, int32_t kind)
{
    // A user condition compares the name the mail keeps of its user.
    if (kind == HSearchCondition::kUser && SameName(name, "UID"))
        return HLRTimeStampSearch::AddCondition(op, "UserName", value, kind);
    return HLRTimeStampSearch::AddCondition(op, name, value, kind);
}

int HMailSearch::LoadState(HObject* stored)
{
    // The loaded request may carry another keyword, so the narrowing has to be prepared anew.
    m_narrowingReady = false;
    if (stored != nullptr) {
        // The stamp and id under which SearchIndexStep goes on, as SaveIndexState wrote them; an
        // empty STS starts the walk at the edge of the span. With null the present resume point
        // stays.
        resumeKey = stored->GetProperty(SearchProp::STS);
        resumeId = stored->GetProperty(SearchProp::SID).GetDWord();
        searchCount = stored->GetProperty(SearchProp::SearchCount).GetInt();
    }
    return HLRTimeStampSearch::LoadState(stored);
}

// ---- text index ----------------------------------------------------------------------------------------

namespace {

// What HSearch::MatchProperty looks at of one place: the property's text, or
// when it is empty every value of the vector of that name.
void AppendPlaceText(HObject* mail, const char* name, HString& out)
{
    const HValue& value = mail->GetProperty(name);
    // Each value ends in a line break so that no word can arise across two places: "ab" followed
    // by "cd" becomes "ab", a break and "cd", and a search for "bc" does not hit.
    if (!value.IsEmpty()) {
        out += value.GetText();
        out += "\n";
        return;
    }
    HVector* vector = ToVector(mail->GetObject(name));
    HVectorIterator* it = vector != nullptr ? vector->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        out += HString(it->GetNext().GetText());
        out += "\n";
    }
}

}  // namespace

// Gathers the searched text of the mails in one data file in two passes, first along the
// time-stamp map, then along the index by MID. False means the file could not be described in
// full; out may hold records all the same and should not be taken as complete.
bool ReadMailFileTexts(uint32_t aid, bool sent, uint32_t dbid, std::vector<MailTextRecord>& out)
{
    HMailApplication mailApp(aid);
    HSQLiteDatabase::ReadHoldScope hold;
    TimeStampMap* map =
        AsTimeStampMap(sent ? mailApp.GetSentDBMails(dbid, false) : mailApp.GetReceivedDBMails(dbid, false));
    if (map == nullptr)
        return false;
    KeywordMailFields fields;
    // One set of fields serves the whole file, so the text of a mail has to be copied out before
    // the next record is read into it.
    HStoredFields& stored = sent ? fields.sent : fields.received;
    map->SetCanDeactivate(1);
    map->SetReverse(0);
    HDatabase* database = map->GetDatabase();
    if (map->Seek(HValue(), 0) == 0)
        return true;
    TimeStampMap::Node* node = nullptr;
    while (map->HasNext()) {
        HTimeStampItem* item = map->NextItem(node);
        if (item == nullptr)
            break;
        // Stays true for a mail read as fields and for one that was loaded before, so that
        // ReleaseItem below lets go just what this walk has loaded.
        bool held = true;
        HObject* mail = nullptr;
        if (ReadItemFields(database, *item, stored, sent ? "LRSentMail" : "LRMail")) {
            mail = &stored;
        } else {
            // Has to be asked before GetObject, which loads the object and would make the answer
            // true for each item.
            held = item->GetLoaded(database) != nullptr;
            mail = item->GetObject(database);
        }
        if (mail == nullptr)
            continue;
        MailTextRecord record;
        record.roid = item->oid;
        record.mid = mail->GetProperty(SearchProp::MID).GetDWord();
        // The same five places that SetKeywordFields hands to the keyword. A place missing here
        // would let the narrowing rule out mails that do hold the keyword there.
        for (const char* name : {"From", "To", "Subject", "Data", "Comment"})
            AppendPlaceText(mail, name, record.text);
        out.push_back(std::move(record));
        if (!held && map->GetCanDeactivate() != 0)
            ReleaseItem(item, mail);
    }
    // A walk over a view finds a mail through the file's index by its MID:
    // a record the index names by another MID (or that the time-stamp map
    // lacks) is described under that MID too.
    std::unordered_map<uint32_t, size_t> byRecord;
    // When a record occurs twice, emplace keeps the position of its first description.
    for (size_t i = 0; i < out.size(); ++i)
        byRecord.emplace(out[i].roid, i);
    HDWordMap* index =
        dynamic_cast<HDWordMap*>(sent ? mailApp.GetSentDBIndex(dbid, false) : mailApp.GetReceivedDBIndex(dbid, false));
    if (index == nullptr)
        return false;
    index->SetReverse(0);
    if (index->Seek(HValue::FromInt(0), 0) == 0)
        return true;
    HDWordMap::Node* at = nullptr;
    // The lookups further down search this same index, so the names are collected first and the
    // walk is over before any of them runs.
    std::vector<std::pair<uint32_t, uint32_t>> extra;
    while (index->HasNext()) {
        HDWordItem* item = index->NextItem(at);
        if (item == nullptr)
            break;
        const uint32_t mid = static_cast<uint32_t>(item->key);
        // If record 40 was described under MID 7 and the index also names it by 9, the pair (9,
        // 40) is added and the record ends up in out twice, once under each MID.
        auto found = byRecord.find(item->oid);
        if (found != byRecord.end() && out[found->second].mid == mid)
            continue;
        extra.emplace_back(mid, item->oid);
    }
    for (const auto& [mid, roid] : extra) {
        HObject* mail = ReadMailFields(index, mid, stored, sent ? "LRSentMail" : "LRMail");
        if (mail == nullptr)
            mail = sent ? mailApp.FindSentMailData(mid, dbid, false) : mailApp.FindReceivedMailIn(mid, index);
        if (mail == nullptr)
            continue;
        MailTextRecord record;
        record.roid = roid;
        // The index's MID is kept, not the record's own property, because a walk over a view will
        // ask by this one.
        record.mid = mid;
        for (const char* name : {"From", "To", "Subject", "Data", "Comment"})
            AppendPlaceText(mail, name, record.text);
        out.push_back(std::move(record));
    }
    return true;
}

// Sorts the given records into out, for mails with their text, and others, for records that are no
// mail or are gone. It sets whole when an older record changed whose mail cannot be told, and the
// file must then be described anew. A null written reads everything from the file. False means the
// file could not be opened, with out and others filled as far as the loop came.
bool ReadMailRecordTexts(uint32_t aid, bool sent, uint32_t dbid, const std::vector<uint32_t>& oids, uint32_t lastOld,
                         const std::unordered_map<uint32_t, std::string>* written, std::vector<MailTextRecord>& out,
                         std::vector<uint32_t>& others, bool& whole)
{
    HSQLiteDatabase::ReadHoldScope hold;
    HMailApplication mailApp(aid);
    HSQLiteDatabase* database = nullptr;
    // The file only once a record must be read from it.
    auto open = [&]() {
        // The database found by the first call is kept, so later records of the same run go past
        // the lookup.
        if (database != nullptr)
            return true;
        TimeStampMap* map =
            AsTimeStampMap(sent ? mailApp.GetSentDBMails(dbid, false) : mailApp.GetReceivedDBMails(dbid, false));
        database = map != nullptr ? dynamic_cast<HSQLiteDatabase*>(map->GetDatabase()) : nullptr;
        return database != nullptr;
    };
    KeywordMailFields fields;
    HStoredFields& stored = sent ? fields.sent : fields.received;
    const char* className = sent ? "LRSentMail" : "LRMail";
    // The file's own maps and the counts kept beside their trees, which
    // hold no text of a mail.
    static const char* const kStructure[] = {"LRTimeStampMap", "TimeStampNode",   "DWordRelation",     "DWordNode",
                                             "BTreeCounts",    "BTreeNodeCounts", "BTreeCountRegistry"};
    auto isStructure = [](const char* name) {
        return std::any_of(std::begin(kStructure), std::end(kStructure),
                           [name](const char* structure) { return std::strcmp(name, structure) == 0; });
    };
    whole = false;
    for (const uint32_t oid : oids) {
        HObject* mail = nullptr;
        HPersist* object = nullptr;
        // Without written the iterator is an empty stand-by; it is not compared, because the next
        // line tests written first.
        const auto bytes = written != nullptr ? written->find(oid) : std::unordered_map<uint32_t, std::string>::const_iterator();
        const bool known = written != nullptr && bytes != written->end();
        if (known && bytes->second.empty()) {
            // Removed: the file holds no such record.
            others.push_back(oid);
            continue;
        }
        if (known) {
            // The class is known once the record's header reads, even where
            // its values ask for the plain read.
            const bool read = stored.ReadRecord(bytes->second.data(), int32_t(bytes->second.size()), oid);
            const std::string& storedClass = stored.GetStoredClass();
            if (read && storedClass == className && !stored.HasWatchedObject()) {
                // With lastOld 100, a written comment record 120 is new and goes to others at
                // once. Record 80 of the same class is older, so it falls through, is loaded from
                // the file and sets whole further down.
                mail = &stored;
            } else if (!storedClass.empty() &&
                       (isStructure(storedClass.c_str()) || (storedClass != className && oid > lastOld))) {
                // No mail, and none whose text changed without it.
                others.push_back(oid);
                continue;
            }
        }
        // Reached without written bytes, or when the bytes do not settle the matter: a mail with a
        // watched object, values that did not read, or an older record of another class.
        if (mail == nullptr) {
            if (!open())
                return false;
            if (database->ReadStoredFields(oid, stored) && stored.GetStoredClass() == className &&
                !stored.HasWatchedObject()) {
                mail = &stored;
            } else if (database->HasOID(oid)) {
                // The object is kept even when it is no mail, since its class decides below
                // whether the whole file has to be described again.
                object = database->LoadObject(oid);
                if (object != nullptr && std::strcmp(object->GetClassName(), className) == 0)
                    mail = dynamic_cast<HObject*>(object);
            }
        }
        if (mail == nullptr) {
            // A record a mail's text may come from (a comment, a list of
            // them, a vector of a place) that was there before: which mail
            // it belongs to is not known here. A new one hangs from a
            // record written too, so that one tells.
            if (object != nullptr && oid <= lastOld && !isStructure(object->GetClassName()))
                whole = true;
            others.push_back(oid);
            continue;
        }
        MailTextRecord record;
        record.roid = oid;
        record.mid = mail->GetProperty(SearchProp::MID).GetDWord();
        for (const char* name : {"From", "To", "Subject", "Data", "Comment"})
            AppendPlaceText(mail, name, record.text);
        out.push_back(std::move(record));
    }
    return true;
}

// ---- matching -------------------------------------------------------------------------------------------

int HMailSearch::MatchAll(HObject* object)
{
    // A rule is matched by its conditions alone; the folder, draft and exclusion filters below do
    // not apply to it.
    if (mode == kModeRule) {
        // A rule without conditions takes every mail.
        if (conditions.GetCount() == 0)
            return 1;
        return HLRTimeStampSearch::MatchAll(object);
    }
    // During an export the object is a node standing for a mail; in the searches it is the mail
    // itself. A node whose mail could not be read gives null and so no match.
    HObject* mail = MailOf(object);
    if (mail == nullptr)
        return 0;
    if (!folders.empty()) {
        const uint32_t fid = mail->GetProperty(SearchProp::FID).GetDWord();
        bool inside = false;
        for (uint32_t f : folders)
            inside = inside || f == fid;
        if (!inside)
            return 0;
    }
    // Two settings turn drafts away. With a reference set, each draft is out; with noDraft, a
    // draft is out while its DeleteTime is empty, so a deleted draft passes this filter.
    const bool draft = mail->GetProperty(SearchProp::Draft).GetInt() != 0;
    if (reference != 0 && draft)
        return 0;
    const uint32_t mid = mail->GetProperty(SearchProp::MID).GetDWord();
    for (uint32_t id : excluded)
        if (id == mid)
            return 0;
    if (noDraft != 0 && draft && mail->GetProperty(SearchProp::DeleteTime).IsEmpty())
        return 0;
    if (conditions.GetCount() == 0 && keyword.GetSearchText().IsEmpty())
        return 1;
    // The resolved mail is passed on, not the node, so that MatchCondition reads the mail's own
    // properties.
    return HLRTimeStampSearch::MatchAll(mail);
}

// Tests one condition, choosing the source of the value in this order: header, item id, "Comment",
// "File", then a plain property. Where a list is empty the condition is put to an empty value
// instead, so that a condition that holds on emptiness can still match.
int HMailSearch::MatchCondition(HObject* mail, HSearchCondition& condition)
{
    if (mail == nullptr)
        return 0;
    if (condition.itemId == HSearchCondition::kHeaderItem) {
        HArgs args{HValue(condition.name)};
        const HValue header = mail->CallMethod("GetHeaderData", args);
        if (header.IsEmpty() || header.GetText().GetLength() == 0)
            return condition.Match(header, fuzzy) != 0;
        // A header that is present can be matched by operators 1 and 2 alone; each of its lines
        // counts as one value for MatchValues.
        if (condition.op != 1 && condition.op != 2)
            return 0;
        std::vector<HValue> lines;
        const HString text = header.GetText();
        int from = 0;
        // The bound includes the length so that the last line is taken without a closing break:
        // "a\nb" gives "a" and "b", and "a\n" gives "a" and an empty line. Once no break is left,
        // from becomes length + 1 and the loop ends.
        while (from <= text.GetLength()) {
            int end = text.Find('\n', from);
            if (end < 0)
                end = text.GetLength();
            lines.emplace_back(text.Mid(from, end - from));
            from = end + 1;
        }
        return MatchValues(lines, condition, fuzzy) ? 1 : 0;
    }
    if (condition.itemId != 0) {
        std::vector<HValue> values;
        ItemValues(mail, condition.itemId, values);
        if (values.empty())
            return condition.Match(HValue::GetEmptyValue(), 0) != 0;
        return MatchValues(values, condition, fuzzy) ? 1 : 0;
    }
    const HString& name = condition.name;
    if (name.CompareNoCase("Comment") == 0) {
        std::vector<HValue> values;
        if (HCollection* comments = ToCollection(mail->GetObject("Comments")); comments != nullptr) {
            HIterator* it = comments->GetIterator();
            while (it != nullptr && it->HasNext())
                if (HObject* c = it->GetNext(); c != nullptr)
                    values.push_back(c->GetProperty(SearchProp::Data));
        }
        if (values.empty())
            return condition.Match(HValue::GetEmptyValue(), 0) != 0;
        return MatchValues(values, condition, fuzzy) ? 1 : 0;
    }
    if (name.CompareNoCase("File") == 0) {
        HObject* files = mail->GetObject("Files");
        std::vector<HValue> values;
        // The files come as a collection of objects with a FileName or as a vector of names; both
        // end up in values.
        if (HCollection* collection = ToCollection(files); collection != nullptr) {
            HIterator* it = collection->GetIterator();
            while (it != nullptr && it->HasNext())
                if (HObject* f = it->GetNext(); f != nullptr)
                    values.push_back(f->GetProperty(SearchProp::FileName));
        } else if (HVector* vector = ToVector(files); vector != nullptr) {
            AppendValues(vector, values);
        } else if (files != nullptr) {
            // Files kept in any other form have no names to compare, so the condition is taken as
            // met whatever its operator.
            return 1;
        }
        if (values.empty())
            return condition.Match(HValue::GetEmptyValue(), 0) != 0;
        if (condition.op != 1 && condition.op != 2)
            return 0;
        return MatchValues(values, condition, fuzzy) ? 1 : 0;
    }
    // A copy, because the defaults below are written into it and must not reach the mail.
    HValue value = mail->GetProperty(name.GetText());
    // Missing values get the number a condition can ask for: no Status counts as 0, no UID as -1.
    if (name.CompareNoCase("Status") == 0) {
        if (value.IsEmpty())
            value.SetInt(0);
    } else if (name.CompareNoCase("UID") == 0) {
        if (value.IsEmpty())
            value.SetInt(-1);
    } else if (name.CompareNoCase("NextUID") == 0) {
        // A next user who no longer exists is treated like none, so such mails are found under -1.
        if (value.IsEmpty() || !ExistUser(value.GetDWord()))
            value.SetInt(-1);
    } else if (name.CompareNoCase("ACID") == 0) {
        // A mail without an account satisfies any account condition, whichever operator and value
        // it has.
        if (value.GetInt() == 0)
            return 1;
    }
    return condition.Match(value, fuzzy) != 0;
}

int HMailSearch::CompareRowKeys(const HValue& keyA, uint32_t idA, const HValue& keyB, uint32_t idB)
{
    // The sign is turned for a reversed list, so that "before" and "after" in KeepRow follow the
    // order in which the rows are shown.
    const int c = HLRTimeStampSearch::CompareRowKeys(keyA, idA, keyB, idB);
    return reverse != 0 ? -c : c;
}

int HMailSearch::AddResult(uint32_t oid, const HValue& key)
{
    // The mail's index record supplies the data file and type a row needs; without it no row is
    // added and 0 comes back.
    HObject* record = Mail().GetMail(oid, false);
    if (record == nullptr)
        return 0;
    const HString rowType = record->GetProperty(SearchProp::Type).GetText();
    results.AddTail(oid, record->GetProperty(SearchProp::DBID).GetDWord(), key, rowType.GetText());
    return 1;
}

// ---- walks --------------------------------------------------------------------------------------------------

void HMailSearch::SetKeywordFields()
{
    HSearchItems& items = keyword.GetSearchItems();
    // Emptied first because each step calls this again and would otherwise pile up the names. The
    // list must agree with the places the text index describes, or narrowing and matching would
    // look at different text.
    items.RemoveAll();
    for (const char* name : {"From", "To", "Subject", "Data", "Comment"})
        items.Add(HValue(name));
}

void HMailSearch::CommitAndCloseSystem()
{
    // Pending changes are committed before the close; both search steps do this ahead of opening
    // any data file.
    HLRSystem& system = System();
    system.Commit();
    system.Close();
}

void HMailSearch::CloseMailFiles() { GetMailDBGroup().CloseAll(); }

// Places one match in the rows. Its caller has already raised count for it. The paged mode keeps
// rows before the page, the page itself and a margin; the mode from a start number keeps one page;
// other modes keep nothing.
void HMailSearch::KeepRow(uint32_t mid, uint32_t dbid, const HValue& key, const char* rowType, bool ascending,
                          bool partial, bool& stopStep)
{
    if (mode == kModePaged) {
        // A row after the last of a full window would be dropped again at
        // once: most rows of a search that finds every mail.
        if (status == kStatusHeadPassed && !partial && results.GetCount() >= rowMargin + cacheSize + prevCount &&
            results.GoesAfterLast(mid, key, ascending ? 1 : 0)) {
            // The walk may end only if stop is set; otherwise it goes on so that count takes in
            // the later matches too.
            stopStep = stop != 0;
            return;
        }
        // Inserted before its place is judged: the branches below compare the row count with this
        // row already in it.
        results.InsertSorted(mid, dbid, key, rowType, ascending ? 1 : 0);
        if (status == kStatusHeadPassed) {
            if (!partial && results.GetCount() > rowMargin + cacheSize + prevCount) {
                results.RemoveTail();
                stopStep = stop != 0;
            }
        } else if (headKey.IsEmpty() || CompareRowKeys(key, mid, headKey, headId) <= 0) {
            // A row at or after the head: the page has begun.
            status = kStatusHeadPassed;
        } else if (partial) {
            // In a partial step no row is removed, so each row ahead of the page is counted into
            // prevCount.
            prevCount++;
        } else if (results.GetCount() > cacheSize) {
            // At most cacheSize rows are kept ahead of the page. With cacheSize 20, the 21st row
            // pushes out the first, and prevCount stays at 20 because the number of rows held has
            // not changed.
            results.RemoveHead();
        } else {
            prevCount++;
        }
        return;
    }
    if (mode == kModeFromStart) {
        if (status == kStatusHeadPassed) {
            if (!partial && results.GetCount() < cacheSize)
                results.InsertSorted(mid, dbid, key, rowType, ascending ? 1 : 0);
        } else if (count >= start) {
            // Since count includes this match, start is counted from 1: with start 21 and
            // cacheSize 20, the 21st match opens the page and a full run keeps matches 21 to 40.
            status = kStatusHeadPassed;
            results.InsertSorted(mid, dbid, key, rowType, ascending ? 1 : 0);
        }
    }
}

void HMailSearch::SetPrevNext()
{
    if (mode != kModePaged)
        return;
    // The first row held is where the page before begins. Without rows ahead of the page, prevKey
    // and prevId stay as they were.
    if (prevCount != 0 && results.GetCount() > 0) {
        prevKey = results.GetAt(0)->key;
        prevId = results.GetAt(0)->oid;
    }
    // Rows are laid out as prevCount rows, then the page. With 20 and 20, index 40 is the first
    // row behind the page, which exists only if the margin let a 41st row stay.
    if (results.GetCount() > cacheSize + prevCount) {
        HSearchResult* row = results.GetAt(cacheSize + prevCount);
        nextKey = row->key;
        nextId = row->oid;
    }
}

// Gives what the text index can rule out for the present keyword, or null when each mail has to be
// read. The result points into this object and is replaced by the next preparation.
const MailTextNarrowing* HMailSearch::KeywordNarrowing()
{
    // The keyword decides alone in this mode (HLRSearchManager::MatchAll),
    // so a mail that cannot hold it cannot match.
    if (conditionType != 1 || mode == kModeRule || keyword.GetSearchText().IsEmpty() || applicationId == 0)
        return nullptr;
    // A keyword set since (a script may set it alone) is narrowed anew.
    HString signature = keyword.GetSearchText();
    const StringList& terms = keyword.GetSearchTerms();
    for (HPosition pos = terms.GetHeadPosition(); pos != nullptr;) {
        signature += "\n";
        signature += *terms.GetNext(pos);
    }
    if (!m_narrowingReady || signature.Compare(m_narrowedKeyword.GetText()) != 0) {
        m_narrowedKeyword = signature;
        // The index reads the data files' versions, which files this run
        // holds open would disturb.
        CloseMailFiles();
        // The files were just closed, so the count of steps they have been open starts over.
        m_stepsOpen = 0;
        MailTextIndex::Prepare(applicationId, keyword, kTextIndexBudgetMs, m_narrowing);
        m_narrowingReady = true;
    }
    // An inactive narrowing is reported as null, which spares the walks a test of their own.
    return m_narrowing.IsActive() ? &m_narrowing : nullptr;
}

bool HMailSearch::ReadsFieldsOnly() const
{
    // A keyword search reads only the fields it looks at of each record;
    // totals read users and items, conditions any name.
    return conditionType == 1 && mode != kModeTotalUsers && mode != kModeTotalItems && mode != kModeTotalUsersToo &&
           mode != kModeRule;
}

// Searches one data file per call, the one numbered dataFile, and then counts dataFile down; the
// caller repeats this until it reaches 0. A file without a map is passed over and still counted
// down.
void HMailSearch::Search()
{
    if (applicationId == 0 || dataFile <= 0)
        return;
    SetKeywordFields();
    CommitAndCloseSystem();
    const MailTextNarrowing* narrowing = KeywordNarrowing();
    HSQLiteDatabase::ReadHoldScope hold;
    const bool sent = IsSent();
    const uint32_t dbid = static_cast<uint32_t>(dataFile);
    TimeStampMap* map =
        AsTimeStampMap(sent ? Mail().GetSentDBMails(dbid, false) : Mail().GetReceivedDBMails(dbid, false));
    // Totals run from the oldest mail on, lists from the newest, so rows reach KeepRow in
    // descending order of their stamps.
    const bool ascending = mode == kModeTotalUsers || mode == kModeTotalItems;
    // A start or end that is no time stamp leaves that side of the span open.
    const bool hasStart = IsTimeStamp(startStamp);
    const bool hasEnd = IsTimeStamp(endStamp);
    const int32_t from = hasStart ? startStamp.GetTimeStampRef() : 0;
    const int32_t until = hasEnd ? endStamp.GetTimeStampRef() : 0;
    const HString rowType = sent ? HString("Sent") : HString("Received");
    const bool fieldsOnly = ReadsFieldsOnly();
    KeywordMailFields fields;
    // The index can be missing or stale for single files. For a file it does not cover, the
    // narrowing is dropped and each mail in the span is read.
    if (narrowing != nullptr && !narrowing->IsCovered(sent, dbid))
        narrowing = nullptr;
    if (map != nullptr) {
        map->SetCanDeactivate(1);
        map->SetReverse(ascending ? 0 : 1);
        HDatabase* database = map->GetDatabase();
        HSQLiteDatabase* sqlite = dynamic_cast<HSQLiteDatabase*>(database);
        const HValue at = ascending ? startStamp : endStamp;
        if (map->Seek(at, 0) != 0) {
            TimeStampMap::Node* node = nullptr;
            while (map->HasNext()) {
                HTimeStampItem* item = map->NextItem(node);
                if (item == nullptr)
                    break;
                // The end is excluded. For a span of 1000 to 2000 the ascending walk starts at
                // 1000 and stops at the first key of 2000 or more; the descending one skips 2000,
                // takes 1999 down to 1000 and stops below that.
                if (ascending && hasEnd && item->key >= until)
                    break;
                if (!ascending && hasStart && item->key < from)
                    break;
                // The end stamp is the midnight after the span: never in it.
                if (!ascending && hasEnd && item->key >= until)
                    continue;
                // Tested before the record is read, as avoiding that read is the whole gain.
                if (narrowing != nullptr && !narrowing->MayHoldRecord(sent, dbid, item->oid))
                    continue;
                bool held = true;
                HObject* mail = nullptr;
                if (fieldsOnly && ReadItemFields(database, sqlite, *item, sent ? fields.sent : fields.received,
                                                 sent ? "LRSentMail" : "LRMail")) {
                    mail = sent ? &fields.sent : &fields.received;
                } else {
                    held = item->GetLoaded(database) != nullptr;
                    mail = item->GetObject(database);
                }
                if (mail == nullptr)
                    continue;
                // Deleted mails and drafts are left out here, ahead of MatchAll, which turns
                // drafts away only when reference or noDraft asks for it.
                if (mail->GetProperty(SearchProp::DeleteTime).IsEmpty() && mail->GetProperty(SearchProp::Draft).IsEmpty() &&
                    MatchAll(mail) != 0) {
                    count++;
                    // Rows keep ids and a key, not the mail, so they stay usable after the mail is
                    // released and the files are closed.
                    const uint32_t mid = mail->GetProperty(SearchProp::MID).GetDWord();
                    bool stopStep = false;
                    if (mode == kModeTotalUsers)
                        CountUser(mail);
                    else if (mode == kModeTotalItems)
                        CountItems(mail);
                    else
                        KeepRow(mid, dbid, HValue::FromTimeStamp(item->key), rowType.GetText(), false, false, stopStep);
                }
                if (!held && map->GetCanDeactivate() != 0)
                    ReleaseItem(item, mail);
            }
        }
    }
    CloseMailFiles();
    dataFile--;
    SetPrevNext();
}

// Any type but "Received" is looked for among the sent mails. loadedHere is set even when null
// comes back, so the caller tests the mail first.
HObject* HMailSearch::FetchMail(uint32_t mid, uint32_t dbid, const HString& mailType, bool& loadedHere)
{
    loadedHere = true;
    if (mailType.CompareNoCase("Received") == 0)
        return Mail().FindReceivedMailData(mid, dbid, false);
    return Mail().FindSentMailData(mid, dbid, false);
}

// Works in three phases: entries are collected along the view, their mails are read and matched
// file by file, and the matches are kept in the view's order. The split lets reading and listing
// each have the order it needs.
void HMailSearch::SearchIndexStep(int32_t viewId, int partial)
{
    if (applicationId == 0)
        return;
    if (workspaceId == 0)
        workspaceId = Mail().GetMailApplicationWID();
    SetKeywordFields();
    CommitAndCloseSystem();
    const MailTextNarrowing* narrowing = KeywordNarrowing();
    // The walk reads one record after another from the same file.
    HSQLiteDatabase::ReadHoldScope hold;
    TimeStampMap* map = AsTimeStampMap(GetIndexMails(applicationId, viewId, view.GetText(), false));
    const bool totals = mode == kModeTotalUsers || mode == kModeTotalItems;
    const bool ascending = totals || reverse != 0;
    const bool hasStart = IsTimeStamp(startStamp);
    const bool hasEnd = IsTimeStamp(endStamp);
    const int32_t from = hasStart ? startStamp.GetTimeStampRef() : 0;
    const int32_t until = hasEnd ? endStamp.GetTimeStampRef() : 0;

    struct Entry {
        uint32_t oid;
        uint32_t dbid;
        HString type;
    };
    std::vector<Entry> entries;
    int32_t taken = 0;
    // Entries passed over because the text index rules their mail out.
    int32_t passed = 0;
    const bool fieldsOnly = ReadsFieldsOnly();
    KeywordMailFields fields;
    if (map != nullptr) {
        map->SetCanDeactivate(1);
        map->SetReverse(ascending ? 0 : 1);
        HValue at;
        uint32_t atId = 0;
        // A resume point takes precedence over the span's edge and is used up here. It is set
        // again only if the limit stops this walk, so an empty resumeKey afterwards means that the
        // view has been walked to its end, which SaveIndexState relies on.
        if (!resumeKey.IsEmpty()) {
            at = resumeKey;
            atId = resumeId;
            resumeKey.Clear();
            resumeId = 0;
        } else if (totals) {
            at = startStamp;
        } else if (mode != kModeTotalUsersToo) {
            at = reverse != 0 ? startStamp : endStamp;
        }
        HDatabase* database = map->GetDatabase();
        HSQLiteDatabase* sqlite = dynamic_cast<HSQLiteDatabase*>(database);
        if (map->Seek(at, atId) != 0) {
            TimeStampMap::Node* node = nullptr;
            while (map->HasNext()) {
                HTimeStampItem* item = map->NextItem(node);
                if (item == nullptr)
                    break;
                // Totals run upwards and need just the end of the span tested. kModeTotalUsersToo
                // has no span at all and takes the whole view.
                if (totals) {
                    if (hasEnd && item->key >= until)
                        break;
                } else if (mode != kModeTotalUsersToo) {
                    if (ascending && hasEnd && item->key > until)
                        break;
                    if (!ascending && hasStart && item->key < from)
                        break;
                    if (!ascending && hasEnd && item->key >= until)
                        continue;
                }
                // With searchLimit 100, 101 entries are taken and the next one becomes the resume
                // point. It is noted before being read or counted, so the next step starts with it
                // and it is neither lost nor taken twice.
                if (taken > searchLimit) {
                    resumeKey = HValue::FromTimeStamp(item->key);
                    resumeId = item->oid;
                    break;
                }
                // An entry that is the mail's index record names its mail
                // by its oid: when every data file is covered, the mail is
                // ruled out without reading the entry.
                if (narrowing != nullptr && IsViewOfIndexRecords(viewId) && narrowing->IsAllCovered() &&
                    !narrowing->MayHoldMail(item->oid)) {
                    passed++;
                    continue;
                }
                // True for an entry read as fields or loaded before, so that only an entry loaded
                // by this walk is released.
                bool held = true;
                HObject* record = nullptr;
                if (fieldsOnly && ReadItemFields(database, sqlite, *item, fields.entry, "Object")) {
                    record = &fields.entry;
                } else {
                    held = item->GetLoaded(database) != nullptr;
                    record = item->GetObject(database);
                }
                if (record == nullptr)
                    continue;
                Entry entry;
                // The three values are copied out because the entry may be released, or its fields
                // overwritten, before the mail is read.
                entry.oid = IsViewOfIndexRecords(viewId) ? item->oid : record->GetProperty(SearchProp::MID).GetDWord();
                entry.dbid = record->GetProperty(SearchProp::DBID).GetDWord();
                entry.type = record->GetProperty(SearchProp::Type).GetText();
                if (!held)
                    ReleaseItem(item, record);
                // Now that the entry's data file is known, a single covered file is enough to rule
                // the mail out; the earlier test needed all files covered.
                if (narrowing != nullptr && !narrowing->MayHoldMail(entry.oid) &&
                    narrowing->IsCovered(entry.type.CompareNoCase("Received") != 0, entry.dbid)) {
                    passed++;
                    continue;
                }
                // Entries ruled out do not use up the step's limit; they are added to searchCount
                // separately.
                taken++;
                entries.push_back(entry);
            }
        }
    }
    // The mails are read data file by data file, each file in the order of
    // its records, so that a step reads every file it needs in one pass;
    // the rows are kept afterwards in the view's order, which the page
    // window depends on.
    // The types are few ("Received", "Sent"): each entry's place among them
    // in the order of their texts stands in for the text in the sort.
    std::vector<HString> types;
    for (const Entry& entry : entries)
        if (types.empty() || std::none_of(types.begin(), types.end(), [&entry](const HString& type) {
                return type.Compare(entry.type.GetText()) == 0;
            }))
            types.push_back(entry.type);
    // Once sorted, the position is the rank: with both types present, "Received" has rank 0 and
    // "Sent" rank 1.
    std::sort(types.begin(), types.end(),
              [](const HString& x, const HString& y) { return x.Compare(y.GetText()) < 0; });
    std::vector<uint32_t> typeRank(entries.size());
    std::vector<char> received(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        typeRank[i] = static_cast<uint32_t>(std::find_if(types.begin(), types.end(), [&](const HString& type) {
                                                return type.Compare(entries[i].type.GetText()) == 0;
                                            }) -
                                            types.begin());
        received[i] = entries[i].type.CompareNoCase("Received") == 0 ? 1 : 0;
    }
    // Positions are sorted instead of the entries, which keep the view's order for the last phase.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&entries, &typeRank](size_t a, size_t b) {
        const Entry& x = entries[a];
        const Entry& y = entries[b];
        // Type first, then data file, then id: received mail 9 of file 1 comes before received
        // mail 3 of file 2, and both before any sent mail.
        if (typeRank[a] != typeRank[b])
            return typeRank[a] < typeRank[b];
        return x.dbid != y.dbid ? x.dbid < y.dbid : x.oid < y.oid;
    });
    const bool countsUsers = mode == kModeTotalUsers || mode == kModeTotalUsersToo;
    // Results are filed under the entry's position in the view, not in the order of reading, so
    // the last loop can run through them in the view's order.
    std::vector<char> matched(entries.size(), 0);
    std::vector<HValue> keys(entries.size());
    // The data file's index is found once for the run of its mails.
    DataFileIndex index;
    uint32_t indexFile = 0;
    for (size_t i : order) {
        bool loadedHere = false;
        HObject* mail = nullptr;
        if (received[i] != 0) {
            // The index is looked up again when the file changes, which the sort keeps rare, and
            // as long as none was found.
            if (index.index == nullptr || indexFile != entries[i].dbid) {
                index = DataFileIndex(Mail().GetReceivedDBIndex(entries[i].dbid, false));
                indexFile = entries[i].dbid;
            }
            if (fieldsOnly)
                mail = ReadMailFields(index, entries[i].oid, fields.received, "LRMail");
            // The field read gives null for a mail that is loaded already, has watched objects or
            // is of another class; such mails are fetched whole.
            if (mail == nullptr)
                mail = Mail().FindReceivedMailIn(entries[i].oid, index.index);
        } else {
            if (fieldsOnly && entries[i].type.CompareNoCase("Sent") == 0)
                mail = ReadMailFields(Mail().GetSentDBIndex(entries[i].dbid, false), entries[i].oid, fields.sent,
                                      "LRSentMail");
            if (mail == nullptr)
                mail = FetchMail(entries[i].oid, entries[i].dbid, entries[i].type, loadedHere);
        }
        if (mail == nullptr)
            continue;
        if (MatchAll(mail) != 0) {
            // The row key is copied below before the mail is released, because the next mail may
            // be read into the same fields. View -10 is keyed by the time of receipt, the others
            // by the mail's time stamp.
            matched[i] = 1;
            // The totals do not depend on the order.
            if (countsUsers)
                CountUser(mail);
            else if (mode == kModeTotalItems)
                CountItems(mail);
            else
                keys[i] = mail->GetProperty(viewId == -10 ? "ReceivedTime" : "TimeStamp");
        }
        ReleaseObject(mail);
    }
    // Matches are counted and kept in the view's order; KeepRow recognises the head of the page by
    // the first row at or behind it and would misplace the window in any other order.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (matched[i] == 0)
            continue;
        count++;
        if (countsUsers || mode == kModeTotalItems)
            continue;
        bool stopStep = false;
        KeepRow(entries[i].oid, entries[i].dbid, keys[i], entries[i].type.GetText(), reverse != 0, partial != 0,
                stopStep);
        // Set when the page is full and stop was asked for; the matches behind it are then not
        // counted.
        if (stopStep)
            break;
    }
    // Counts the entries looked at, whether read or ruled out, and not the matches.
    searchCount += taken + passed;
    // The files stay open from step to step (an open costs more than a
    // thousand reads); every few steps they close, so that what the walk
    // keeps cached stays bounded.
    if (++m_stepsOpen >= kStepsPerOpen) {
        m_stepsOpen = 0;
        CloseMailFiles();
    }
    // After a partial step the rows have not been cut to the window, so the neighbours of the page
    // are not taken from them.
    if (partial == 0)
        SetPrevNext();
}

int HMailSearch::SaveIndexState(HObject* stored)
{
    if (stored == nullptr)
        return 1;
    HObject* record = GetResultRecord(stored);
    // The walk has ended without reaching the head of the page. The rows held all lie ahead of it,
    // so the stored result is emptied instead of showing them as a page.
    if (resumeKey.IsEmpty() && status != kStatusHeadPassed) {
        if (HRecordInterface* fields = ToRecord(record); fields != nullptr)
            fields->RemoveAllFields();
    } else {
        SaveResults(record);
    }
    SavePositions(stored);
    HValue number;
    stored->SetProperty(SearchProp::SearchCount, number.SetInt(searchCount));
    // An empty resume key means the walk is over: the state is stored as finished whatever status
    // says, and the stored position is cleared so that LoadState does not resume from an old one.
    if (resumeKey.IsEmpty()) {
        stored->SetProperty(SearchProp::Status, number.SetInt(kStatusFinished));
        stored->SetProperty(SearchProp::STS, HValue::GetEmptyValue());
        stored->SetProperty(SearchProp::SID, HValue::GetEmptyValue());
    } else {
        stored->SetProperty(SearchProp::Status, number.SetInt(status));
        stored->SetProperty(SearchProp::STS, resumeKey);
        stored->SetProperty(SearchProp::SID, number.SetInt(static_cast<int32_t>(resumeId)));
    }
    return 1;
}

// Counts the matches of the span over all data files through the application's own map of sent or
// received mails.
int32_t HMailSearch::CountInSpan()
{
    if (applicationId == 0)
        return 0;
    TimeStampMap* map = AsTimeStampMap(IsSent() ? Mail().GetSentMap(false) : Mail().GetReceivedMap(false));
    if (map == nullptr)
        return 0;
    // With no folder, condition or effective keyword, the map's entries are counted without
    // reading a mail. A keyword is effective only with conditionType 1.
    const bool everyEntry =
        folders.empty() && conditions.GetCount() == 0 && (conditionType != 1 || keyword.GetSearchText().IsEmpty());
    const bool hasEnd = IsTimeStamp(endStamp);
    const int32_t until = hasEnd ? endStamp.GetTimeStampRef() : 0;
    map->SetCanDeactivate(1);
    map->SetReverse(0);
    SetKeywordFields();
    HDatabase* database = map->GetDatabase();
    int32_t found = 0;
    if (map->Seek(startStamp, 0) == 0)
        return 0;
    TimeStampMap::Node* node = nullptr;
    while (map->HasNext()) {
        HTimeStampItem* item = map->NextItem(node);
        // The end stamp itself is outside the span, as in Search.
        if (item == nullptr || (hasEnd && item->key >= until))
            break;
        if (everyEntry) {
            found++;
            continue;
        }
        uint32_t dbid = 0;
        // The entry tells which data file holds the mail; an entry that does not is passed over.
        if (!ReadEntryDataFile(item, database, dbid))
            continue;
        bool loadedHere = false;
        HObject* mail = FetchMail(item->oid, dbid, IsSent() ? HString("Sent") : HString("Received"), loadedHere);
        if (mail == nullptr)
            continue;
        if (MatchAll(mail) != 0)
            found++;
        ReleaseObject(mail);
    }
    return found;
}

// ---- totals ---------------------------------------------------------------------------------------------------

void HMailSearch::CountUser(HObject* mail)
{
    const HValue& uid = mail->GetProperty(SearchProp::UID);
    // A mail without a user adds to no one's total.
    if (uid.IsEmpty())
        return;
    totalUsers.TallyUser(uid.GetDWord());
}

int HMailSearch::CountItems(HObject* mail)
{
    // Goes by the application's list of items and not by what the mail holds, so values of an item
    // no longer in the list are left out.
    HCollection* items = ToCollection(Mail().GetMailItemList(false));
    if (items == nullptr)
        return 0;
    // The ids are copied out first, so that the iterator is finished before the mail's values are
    // read.
    std::vector<uint32_t> ids;
    HIterator* it = items->GetIterator();
    while (it != nullptr && it->HasNext())
        if (HObject* item = it->GetNext(); item != nullptr)
            ids.push_back(item->GetOID());
    for (uint32_t id : ids) {
        std::vector<HValue> values;
        ItemValues(mail, id, values);
        // Each value counts for itself: a mail with two options chosen under one item adds one to
        // both.
        for (const HValue& value : values)
            totalItems.TallyItemOption(static_cast<int32_t>(id), HString(value.GetText()).GetText());
    }
    return 0;
}

// ---- export ---------------------------------------------------------------------------------------------------

void HMailSearch::Export()
{
    if (applicationId == 0)
        return;
    if (workspaceId == 0)
        workspaceId = Mail().GetMailApplicationWID();
    SetKeywordFields();
    // If the export breaks off, the mails of the chunk in work are let go and m_inChunk is reset
    // before the error goes on. Otherwise MailOf would keep answering null for ordinary mails.
    try {
        HLRTimeStampSearch::Export();
    } catch (...) {
        FinishChunk();
        throw;
    }
}

HObject* HMailSearch::GetSourceCollection()
{
    HObject* source = nullptr;
    // A single folder has a view of its own and gives the shorter walk. With several folders the
    // whole map is walked, and MatchAll sorts out the mails of other folders.
    if (folders.size() == 1)
        source = GetIndexMails(applicationId, static_cast<int32_t>(folders.front()), type.GetText(), false);
    else if (IsSent())
        source = Mail().GetSentMap(false);
    else if (type.CompareNoCase("Received") == 0)
        source = Mail().GetReceivedMap(false);
    else
        source = Mail().GetWorkMails(false);
    return source != nullptr ? source->GetObject("RowSet") : nullptr;
}

void HMailSearch::FillViewNode(HObject* node, HObject* record)
{
    HValue number;
    node->SetProperty(SearchProp::AID, number.SetInt(static_cast<int32_t>(applicationId)));
    // Must agree with the choice in GetSourceCollection: a record of the sent or received map has
    // the mail's id as its oid, while a record of a folder view or of the work mails names it in
    // "MID".
    const bool ownRecord = folders.size() != 1 && (IsSent() || type.CompareNoCase("Received") == 0);
    const uint32_t oid = ownRecord ? record->GetOID() : record->GetProperty(SearchProp::MID).GetDWord();
    node->SetProperty(SearchProp::OID, number.SetInt(static_cast<int32_t>(oid)));
    // PrepareViewIndex reads the id, data file and type back from the node to fetch the mail, so
    // all three have to be filled.
    node->SetProperty(SearchProp::DBID, record->GetProperty(SearchProp::DBID));
    node->SetProperty(SearchProp::Type, record->GetProperty(SearchProp::Type));
}

void HMailSearch::AfterScan() { CloseMailFiles(); }

void HMailSearch::PrepareViewIndex(HLRViewChunk& chunk)
{
    // Set before any mail is fetched: from here on a node missing from the map means that its mail
    // could not be read.
    m_inChunk = true;
    for (const auto& node : chunk.GetNodes()) {
        const uint32_t mid = node->GetProperty(SearchProp::OID).GetDWord();
        const uint32_t dbid = node->GetProperty(SearchProp::DBID).GetDWord();
        const HString mailType = node->GetProperty(SearchProp::Type).GetText();
        ChunkMail held;
        held.mail = FetchMail(mid, dbid, mailType, held.loadedHere);
        if (held.mail == nullptr)
            continue;
        // The key is the node's address, so the chunk's nodes have to stay alive until FinishChunk
        // clears the map.
        m_chunkMails[node.get()] = held;
    }
}

void HMailSearch::FinishChunk()
{
    // The mails are released before the map forgets them, and the files are closed last, when no
    // mail of the chunk is in use any more.
    for (auto& [node, held] : m_chunkMails) {
        if (held.index != nullptr)
            ReleaseObject(held.index);
        if (held.loadedHere)
            ReleaseObject(held.mail);
    }
    m_chunkMails.clear();
    m_inChunk = false;
    CloseMailFiles();
}

HObject* HMailSearch::MailOf(HObject* node)
{
    // Outside a chunk an object stands for itself, which lets MatchAll serve both the searches,
    // which pass mails, and the export, which passes nodes.
    auto found = m_chunkMails.find(node);
    if (found != m_chunkMails.end())
        return found->second.mail;
    // A node of the chunk in work whose mail could not be read stands for
    // nothing.
    return m_inChunk ? nullptr : node;
}

// Writes one value of the mail's first reply that is not a forward. With kind "TimeStamp" the
// value is written as date and time, and twoCells puts these into separate columns.
void HMailSearch::WriteReplyCell(HObject* mail, const char* property, const char* kind, bool twoCells)
{
    HObject* reply = nullptr;
    HObject* index = Mail().GetMail(mail->GetProperty(SearchProp::MID).GetDWord(), false);
    HCollection* replies = index != nullptr ? ToCollection(GetMailRelation(index, "Reply")) : nullptr;
    if (replies != nullptr) {
        HIterator* it = replies->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* candidate = it->GetNext();
            if (candidate != nullptr && candidate->GetProperty(SearchProp::Type).GetText().CompareNoCase("Forward") != 0) {
                reply = candidate;
                break;
            }
        }
    }
    const bool stamp = SameName(kind, "TimeStamp");
    HValue value;
    if (reply != nullptr) {
        value = reply->GetProperty(property);
        if (value.IsEmpty()) {
            // The index entry keeps the stamp and subject; the rest lives in
            // the reply's data record.
            bool loadedHere = false;
            const HString replyType = reply->GetProperty(SearchProp::Type).GetText();
            HObject* data = FetchMail(reply->GetOID(), reply->GetProperty(SearchProp::DBID).GetDWord(), replyType, loadedHere);
            if (data != nullptr)
                value = data->GetProperty(property);
        }
    }
    if (stamp) {
        const int32_t seconds = IsTimeStamp(value) ? value.GetTimeStampRef() : 0;
        // A missing stamp counts as 0 and leaves the cell empty. With two cells the separator is
        // still written, or the columns to the right would shift by one in this row.
        if (seconds == 0) {
            if (twoCells)
                WriteOutput("\",\"");
            return;
        }
        HDateTime local;
        local.SetTimeStamp(seconds);
        WriteDate(local.date);
        WriteOutput(twoCells ? "\",\"" : " ");
        WriteTime(local.time);
        return;
    }
    if (reply != nullptr)
        WriteText(HString(value.GetText()).GetText());
}

void HMailSearch::WriteExportRow(HObject* node)
{
    HObject* mail = MailOf(node);
    // MailOf returns the node itself when it belongs to no chunk, and a node is not a mail to be
    // written, so the row is left out.
    if (mail == nullptr || mail == node)
        return;
    // All tests that reject a mail come before the first output, so a rejected mail leaves no
    // empty row behind.
    if (!mail->GetProperty(SearchProp::DeleteTime).IsEmpty() || !mail->GetProperty(SearchProp::Draft).IsEmpty())
        return;
    const bool nothingToSatisfy =
        folders.empty() && conditions.GetCount() == 0 && (conditionType != 1 || keyword.GetSearchText().IsEmpty());
    // The node is passed here, and MatchAll turns it into its mail through MailOf.
    if (!nothingToSatisfy && MatchAll(node) == 0)
        return;
    const HString mailType = node->GetProperty(SearchProp::Type).GetText();
    const bool sent = mailType.CompareNoCase("Sent") == 0;
    const bool received = mailType.CompareNoCase("Received") == 0;
    auto text = [this, mail](const char* property) {
        WriteText(HString(mail->GetProperty(property).GetText()).GetText());
    };
    auto stampOf = [mail](const char* property, HDateTime& out) {
        const HValue& value = mail->GetProperty(property);
        if (!IsTimeStamp(value))
            return false;
        out.SetTimeStamp(value.GetTimeStampRef());
        return true;
    };
    bool first = true;
    for (HPosition pos = exportItems.GetHeadPosition(); pos != nullptr;) {
        const HLRExportItem* item = exportItems.GetNext(pos);
        // Opens the cell's quotation mark; the one at the end of the loop closes it. A branch that
        // fills two columns writes the closing mark, comma and opening mark itself.
        WriteOutput(first ? "\"" : ",\"");
        first = false;
        const char* name = item->item.GetText();
        HDateTime local;
        // An export item without a name is one of the application's own items, found through the
        // entry itself.
        if (item->item.IsEmpty()) {
            WriteItemCell(mail, *item);
        } else if (SameName(name, "Code")) {
            text("Code");
        } else if (SameName(name, "Quick")) {
            // Other values than 1 and 2 leave the cell empty.
            const int32_t quick = mail->GetProperty(SearchProp::Quick).GetInt();
            if (quick == 1)
                WriteText("至急");
            else if (quick == 2)
                WriteText("大至急");
        } else if (SameName(name, "Account")) {
            if (HObject* account = Mail().FindMailAccount(mail->GetProperty(SearchProp::ACID).GetDWord(), false))
                WriteText(HString(account->GetProperty(SearchProp::Name).GetText()).GetText());
        } else if (SameName(name, "DateTime")) {
            // Date and time are two columns, so the separator between them is written even when
            // the mail has no stamp.
            if (stampOf("TimeStamp", local))
                WriteDate(local.date);
            WriteOutput("\",\"");
            if (stampOf("TimeStamp", local))
                WriteTime(local.time);
        } else if (SameName(name, "DateAndTime")) {
            if (stampOf("TimeStamp", local)) {
                WriteDate(local.date);
                WriteOutput(" ");
                WriteTime(local.time);
            }
        } else if (SameName(name, "Status")) {
            // The stored status is not looked at for a sent mail.
            if (sent) {
                WriteText("(送信済み)");
            } else {
                const int32_t status = mail->GetProperty(SearchProp::Status).GetInt();
                switch (status) {
                case 0: WriteText("(未処理)"); break;
                case -1: WriteText("(処理中)"); break;
                case -5: WriteText("(送信待ち)"); break;
                case -2: WriteText("(処理済み)"); break;
                default:
                    // Other numbers are ids in the application's status list; an id that is not in
                    // the list leaves the cell empty.
                    if (HObject* named = FindListMember(Mail().GetMailStatusList(false), uint32_t(status)))
                        WriteText(HString(named->GetProperty(SearchProp::Name).GetText()).GetText());
                    break;
                }
            }
        } else if (SameName(name, "Next")) {
            const HValue& next = mail->GetProperty(SearchProp::NextUID);
            // A next user who no longer exists leaves the cell empty, in line with MatchCondition,
            // which treats such a mail as having none.
            if (!next.IsEmpty() && FindExistingUser(next.GetDWord(), SystemUsers()) != nullptr)
                WriteUser(next);
        } else if (SameName(name, "User")) {
            // If no user could be written, the name kept in the mail takes its place.
            if (WriteUser(mail->GetProperty(SearchProp::UID)) == 0)
                text("UserName");
        } else if (SameName(name, "Folder")) {
            HString path;
            GetMailFolderPath(applicationId, mail->GetProperty(SearchProp::FID).GetDWord(), path);
            WriteText(path.GetText());
        } else if (SameName(name, "Subject") || SameName(name, "From") || SameName(name, "To") || SameName(name, "BCC") ||
                   SameName(name, "Data")) {
            text(name);
        } else if (SameName(name, "ItemCC")) {
            text("CC");
        } else if (SameName(name, "FileName")) {
            // A received mail's files are written as a list of texts; for a sent mail they are
            // objects whose FileName is taken one by one.
            if (received) {
                WriteList(mail->GetObject("Files"), "Text", nullptr);
            } else if (HCollection* files = ToCollection(mail->GetObject("Files")); files != nullptr) {
                bool written = false;
                HIterator* it = files->GetIterator();
                while (it != nullptr && it->HasNext()) {
                    HObject* file = it->GetNext();
                    const HString fileName = file != nullptr ? file->GetProperty(SearchProp::FileName).GetText() : HString();
                    if (fileName.IsEmpty())
                        continue;
                    // The break goes between names only: files without a name are skipped, and
                    // nothing is added before the first name written or after the last.
                    if (written)
                        WriteText("\n");
                    written = WriteText(fileName.GetText()) != 0;
                }
            }
        } else if (SameName(name, "Comment")) {
            if (HCollection* comments = ToCollection(mail->GetObject("Comments")); comments != nullptr) {
                bool written = false;
                HIterator* it = comments->GetIterator();
                while (it != nullptr && it->HasNext()) {
                    HObject* comment = it->GetNext();
                    if (comment == nullptr)
                        continue;
                    if (written)
                        WriteText("\n");
                    // The user's present name is preferred; for a user who is gone, the name kept
                    // with the comment is written.
                    HObject* user = FindExistingUser(comment->GetProperty(SearchProp::UID).GetDWord(), SystemUsers());
                    const HString who = user != nullptr ? user->GetProperty(SearchProp::Name).GetText()
                                                        : comment->GetProperty(SearchProp::UserName).GetText();
                    WriteText(who.GetText());
                    WriteText(" : ");
                    WriteText(HString(comment->GetProperty(SearchProp::Data).GetText()).GetText());
                    written = true;
                }
            }
        } else if (SameName(name, "URL")) {
            HString url;
            // Without a program address the cell stays empty. With it, mail 120 of file 1 gives a
            // query such as "?page=MailView&WID=3&BS=5&MID=120&DBID=1&Type=Received", in which WID
            // and BS come from the application.
            if (GetRunSettings().GetProgramUrl(url)) {
                HString query;
                query.Format("?%s=%s&%s=%d&%s=%d&%s=%d&%s=%d&%s=%s", "page", "MailView", "WID",
                             static_cast<int32_t>(Mail().GetMailApplicationWID()), "BS",
                             static_cast<int32_t>(applicationId), "MID", node->GetProperty(SearchProp::OID).GetInt(),
                             "DBID", node->GetProperty(SearchProp::DBID).GetInt(), "Type", mailType.GetText());
                url += query;
                const int32_t storage = System().GetProperty(SearchProp::StorageID).GetInt();
                // The storage number is added only when there is one; 0 leaves the parameter out.
                if (storage != 0) {
                    HString vid;
                    vid.Format("&%s=%d", "VID", storage);
                    url += vid;
                }
                WriteText(url.GetText());
            }
        } else if (SameName(name, "ReplyTime")) {
            // Two columns in either case: a sent mail has no reply time but still writes the
            // separator, to keep the columns in line.
            if (received)
                WriteReplyCell(mail, "TimeStamp", "TimeStamp", true);
            else
                WriteOutput("\",\"");
        } else if (SameName(name, "ReplyDateAndTime")) {
            if (received)
                WriteReplyCell(mail, "TimeStamp", "TimeStamp", false);
        } else if (SameName(name, "Time")) {
            const HValue& replied = mail->GetProperty(SearchProp::ReplyTime);
            const HValue& at = mail->GetProperty(SearchProp::TimeStamp);
            // The time from the mail to its reply, written only when both stamps exist. A reply
            // stamped earlier than the mail counts as 0.
            if (IsTimeStamp(replied) && IsTimeStamp(at)) {
                int32_t seconds = replied.GetTimeStampRef() - at.GetTimeStampRef();
                if (seconds < 0)
                    seconds = 0;
                HString span;
                // 3725 seconds give "01:02:05". Hours are not carried into days, so 90000 seconds
                // give "25:00:00".
                span.Format("%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
                WriteText(span.GetText());
            }
        } else if (SameName(name, "ReplySubject")) {
            if (received)
                WriteReplyCell(mail, "Subject", "Text", false);
        } else if (SameName(name, "ReplyContents")) {
            if (received)
                WriteReplyCell(mail, "Data", "Text", false);
        } else {
            // A customer column: the person the mail is linked to.
            const HValue& cid = mail->GetProperty(SearchProp::CID);
            // Without a linked person or a workspace there is nobody to look up, and the cell
            // stays empty.
            HObject* person = cid.IsEmpty() || workspaceId == 0
                                  ? nullptr
                                  : PeekCustomerData(workspaceId, cid.GetDWord(),
                                                     mail->GetProperty(SearchProp::CDBID).GetDWord(), false);
            if (person != nullptr) {
                HCustomerSearch* customers = dynamic_cast<HCustomerSearch*>(System().GetCustomerSearch());
                HCustomerSearch local(System());
                // The system's own customer search is used if there is one; the local one stands
                // in for it during this cell.
                if (customers == nullptr)
                    customers = &local;
                // Set on each use, because the shared search may have been left on another
                // workspace.
                customers->workspaceId = workspaceId;
                HObject* company = nullptr;
                const HValue& companyId = person->GetProperty(SearchProp::CompanyID);
                // An empty id or -1 means the person belongs to no company; WriteCustomerCell is
                // then given null for it.
                if (!companyId.IsEmpty() && companyId.GetInt() != -1)
                    company = PeekCustomerData(workspaceId, companyId.GetDWord(),
                                               person->GetProperty(SearchProp::CompanyDB).GetDWord(), false);
                customers->WriteCustomerCell(person, company, *item);
            }
        }
        WriteOutput("\"");
    }
    EndExportRow();
}
