// The rows of the view index and their readers: each reader copies a fixed
// list of its record's properties onto the row and turns the record's lists
// into transient children, so a page can show the row after the record's
// file is closed again.

#include <strings.h>

#include <cstdio>

#include "app/HLRViewIndex.h"
#include "app/PropertyNames.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HDWordMap.h"
#include "objdb/HMap.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HRecord.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"

namespace {

// Fills a view row from a stored record so the row can be read without that record. A node first
// gets its reference (aid, oid, dbid, type) through SetReference. Most readers hand parts of that
// reference to the shared g_sources to find the record, while ReadUser searches a collection given
// by the caller. A reader that finds nothing returns 0 before changing the row; one that succeeds
// copies properties, builds child lists through the helpers below, and sets m_init last.
// SetViewSources therefore has to run before the readers that depend on g_sources.
HLRViewSources* g_sources = nullptr;

// The members of a collection, or of a relation that only shows a map face.
std::vector<HObject*> Members(HObject* object)
{
    if (object == nullptr)
        return {};
    // The collection face is tried first, so an object that shows both faces is listed through its
    // collection. The map walk below skips null members, so its result can be shorter than the
    // map.
    if (ToCollection(object) != nullptr)
        return GetCollectionMembers(object);
    std::vector<HObject*> members;
    HMap* map = ToMap(object);
    HIterator* walk = map != nullptr ? map->GetIterator() : nullptr;
    while (walk != nullptr && walk->HasNext())
        if (HObject* member = walk->GetNext())
            members.push_back(member);
    return members;
}

// A relation of a stored record ("Member", "Targets"); a transient record
// holds its lists as children.
HObject* Related(HObject* record, const char* name)
{
    // Null is let through so that a failed lookup can be handed in directly, as ReadPost does with
    // a customer that is not on the card.
    if (record == nullptr)
        return nullptr;
    if (HTarget* target = ToTarget(record))
        return target->GetRelatedObject(name);
    return record->GetObject(name);
}

// Readers test this before attaching a child list. An absent list thus leaves no child on the row,
// while a list that exists but is empty leaves an empty child.
bool IsCollectionLike(HObject* object) { return object != nullptr && (ToCollection(object) != nullptr || ToMap(object) != nullptr); }

// A new child value vector of that name holding the vector's values.
void AttachValues(HTmpObject* parent, const char* name, HVector* values)
{
    auto* copy = new HTmpValues();
    // Attached before the values are copied, so a vector without values still leaves an empty
    // child under that name.
    parent->SetObject(name, copy);
    const int count = values->GetCount();
    for (int i = 0; i < count; ++i)
        copy->Add(values->GetAt(i));
}

// A new child numbered record of that name with every field of the record.
void AttachRecord(HTmpObject* parent, const char* name, HRecordInterface* record)
{
    auto* copy = new HTmpRecord();
    parent->SetObject(name, copy);
    if (auto* stored = dynamic_cast<HRecord*>(record)) {
        HPersistItems<HValueItem>& items = stored->GetFieldItems();
        // GetNext moves pos on, which is why the loop has no step of its own. Only fields that
        // exist are visited, so gaps between ids cost nothing.
        for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
            const HValueItem* item = items.GetNext(pos);
            copy->SetField(item->id, item->value);
        }
        return;
    }
    // A record without a field list of its own: its fields by number.
    const int fields = record->GetFieldCount();
    // The scan stops once as many non-empty fields were seen as the record counts. With a count of
    // 3 and fields 0, 2 and 5, it passes over 1, 3 and 4 and ends after 5. The limit of 4096 ends
    // the loop when the count is never reached; fields numbered 4096 or higher are not copied.
    for (int id = 0, found = 0; found < fields && id < 4096; ++id) {
        const HValue& value = record->GetField(id);
        if (value.IsEmpty())
            continue;
        copy->SetField(id, value);
        ++found;
    }
}

HTmpList* AttachList(HTmpObject* parent, const char* name)
{
    auto* list = new HTmpList();
    parent->SetObject(name, list);
    return list;
}

// A new entry of the list with that object id.
HTmpObject* AddEntry(HTmpList* list, uint32_t oid)
{
    auto* entry = new HTmpObject(static_cast<int32_t>(oid));
    list->AddObject(entry);
    return entry;
}

// Each name is set even if the source answers with an empty value, so a value already on the
// target is overwritten rather than kept.
void Copy(HObject* to, HObject* from, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        to->SetProperty(name, from->GetProperty(name));
}

// The "CID" values of the members of the record's relation "Member".
void AttachMembers(HTmpObject* parent, HObject* record)
{
    HObject* relation = Related(record, "Member");
    if (!IsCollectionLike(relation))
        return;
    // Adds one value for each listed member in the order of the relation, without testing whether
    // the CID is empty.
    auto* values = new HTmpValues();
    parent->SetObject("Member", values);
    for (HObject* member : Members(relation))
        values->Add(member->GetProperty(AppProp::CID));
}

}  // namespace

// Only the pointer is kept, so the object must stay alive as long as readers may run. With null,
// the readers that look up through it return 0.
void SetViewSources(HLRViewSources* sources) { g_sources = sources; }
HLRViewSources* GetViewSources() { return g_sources; }

// ---- properties ----------------------------------------------------------------------------

// The node's own names; every other name is a temporary property.
struct HLRViewNodeProperties {
    using N = HLRViewNode;
    static const HValue& Type(N& n, const char*, HValue& out)
    {
        // An unset type answers with the empty value and not with an empty string, so IsEmpty is
        // enough to test for it.
        return n.m_type.GetLength() == 0 ? HValue::GetEmptyValue() : out.SetString(n.m_type);
    }
    static const HValue& Init(N& n, const char*, HValue& out)
    {
        // A cleared flag reads as the empty value, not as integer 0.
        return n.m_init == 0 ? HValue::GetEmptyValue() : out.SetInt(1);
    }
    // Any value but the empty one and an integer 0 sets the flag.
    static int SetInit(N& n, const char*, const HValue& value)
    {
        // Integer 0 gives 0 and integer 7 gives 1. A string "0" also gives 1, because its type is
        // not kInt.
        n.m_init = value.IsEmpty() ? 0 : (value.GetInt() != 0 || value.GetType() != HValue::kInt ? 1 : 0);
        return 1;
    }
    // GetComment builds its text in m_answer, the same value GetProperty passes as scratch, so the
    // last parameter is not needed.
    static const HValue& Comment(N& n, const char*, HValue&) { return n.GetComment(); }

    // Comment is the one computed entry given no setter; its text is derived from the child list.
    // RemoveProperty tests for the setter before it tries to empty a name.
    static constexpr HPropertyTable kTable{{
        PropertyMember<&N::m_aid>(AppProp::AID),
        PropertyMember<&N::m_oid>(AppProp::OID),
        PropertyMember<&N::m_dbid>(AppProp::DBID),
        PropertyMember<&N::m_key>(AppProp::Key),
        PropertyComputed<N>(AppProp::Type, HValue::kString, &Type, &propertytable::WriteMember<&N::m_type>),
        PropertyComputed<N>(AppProp::Init, HValue::kInt, &Init, &SetInit),
        PropertyComputed<N>(AppProp::Comment, HValue::kString, &Comment),
    }};
};

const HValue& HLRViewNode::GetProperty(const char* name)
{
    const HValue* answer = nullptr;
    // Computed values are written to m_answer, which all such reads on this node share. A caller
    // that keeps the returned reference may see it change with the next read, so it should copy
    // the value if it needs two at once.
    if (HLRViewNodeProperties::kTable.TryGet(*this, name, m_answer, answer))
        return *answer;
    return HTmpObject::GetProperty(name);
}

int HLRViewNode::SetProperty(const char* name, const HValue& value)
{
    int result = 0;
    if (HLRViewNodeProperties::kTable.TrySet(*this, name, value, result))
        return result;
    return HTmpObject::SetProperty(name, value);
}

// The node's own names are emptied instead.
void HLRViewNode::RemoveProperty(const char* name)
{
    const auto* entry = HLRViewNodeProperties::kTable.Find(name);
    // Emptying goes through the setter, so removing Init runs SetInit and leaves the flag at 0. A
    // name without a setter falls through to the base class.
    if (entry != nullptr && entry->set != nullptr) {
        SetProperty(name, HValue::GetEmptyValue());
        return;
    }
    HTmpObject::RemoveProperty(name);
}

// This and the typed setters below wrap their argument in a local value and go through
// SetProperty, so one of the node's own names reaches its member instead of becoming a temporary
// property.
void HLRViewNode::SetPropertyText(const char* name, const char* text, int length)
{
    HValue v;
    SetProperty(name, v.SetText(text, length));
}
void HLRViewNode::SetPropertyTimeStamp(const char* name, const int32_t& seconds)
{
    HValue v;
    SetProperty(name, v.SetTimeStamp(seconds));
}
void HLRViewNode::SetPropertyDouble(const char* name, double value)
{
    HValue v;
    SetProperty(name, v.SetDouble(value));
}
void HLRViewNode::SetPropertyInt(const char* name, int value)
{
    HValue v;
    SetProperty(name, v.SetInt(value));
}
void HLRViewNode::SetPropertyString(const char* name, const HString& value)
{
    HValue v;
    SetProperty(name, v.SetString(value));
}
void HLRViewNode::SetPropertyCString(const char* name, const char* text)
{
    HValue v;
    SetProperty(name, v.SetCString(text));
}

void HLRViewNode::SetReference(int32_t aid, uint32_t oid, uint32_t dbid, const char* type)
{
    m_aid = aid;
    m_oid = oid;
    m_dbid = dbid;
    // A null type is stored as the empty string and reads back as the empty value. Neither m_init
    // nor the children are reset here, so pointing a filled node at another record leaves the old
    // content in place.
    m_type = type != nullptr ? type : "";
}

void HLRViewNode::CopyProperties(HObject* record, std::initializer_list<const char*> names)
{
    Copy(this, record, names);
}

const HValue& HLRViewNode::GetComment()
{
    HTmpObject* comments = dynamic_cast<HTmpObject*>(GetObject("Comments"));
    std::vector<HObject*> entries = Members(comments);
    if (entries.empty())
        return HValue::GetEmptyValue();
    // Every entry adds its Data and a line break, the last one too: "a" and "b" give "a\nb\n".
    // Without entries the answer is the empty value, as it is before ReadComments has run.
    HString text;
    for (HObject* entry : entries) {
        text += entry->GetProperty(AppProp::Data).GetText();
        text += "\n";
    }
    return m_answer.SetString(text);
}

// ---- parts of records ------------------------------------------------------------------------

int HLRViewNode::ReadComments(HObject* collection)
{
    // The result is 0 only for a null argument. An object that is neither collection nor map
    // returns 1 but attaches no child. ReadFiles keeps the same contract.
    if (collection == nullptr)
        return 0;
    if (!IsCollectionLike(collection))
        return 1;
    HTmpList* list = AttachList(this, "Comments");
    for (HObject* comment : Members(collection))
        Copy(AddEntry(list, comment->GetOID()), comment, {"TimeStamp", "UID", "UserName", "Data"});
    return 1;
}

int HLRViewNode::ReadFiles(HObject* collection)
{
    if (collection == nullptr)
        return 0;
    if (!IsCollectionLike(collection))
        return 1;
    HTmpList* list = AttachList(this, "Files");
    for (HObject* file : Members(collection))
        Copy(AddEntry(list, file->GetOID()), file, {"FileName"});
    return 1;
}

int HLRViewNode::ReadItems(HObject* map)
{
    if (map == nullptr)
        return 0;
    // Attached before the map is examined, so an empty map, or one of another kind, still leaves
    // an empty "Items" child and returns 1. Only a null map leaves none.
    auto* items = new HTmpObject();
    SetObject("Items", items);
    auto* numbered = dynamic_cast<HBTreeMap<HDWordItem>*>(map);
    if (numbered == nullptr)
        return 1;
    // Positions the map for the HasNext and NextItem loop below; 0 means there is nothing to walk.
    if (numbered->Seek(HValue::GetEmptyValue(), 0) == 0)
        return 1;
    HDatabase* database = numbered->GetDatabase();
    HBTreeMap<HDWordItem>::Node* node = nullptr;
    while (numbered->HasNext()) {
        HDWordItem* item = numbered->NextItem(node);
        // A null item after HasNext said yes is an error, not the end of the walk. The exception
        // leaves ReadMail, ReadForm or ReadCustomer before m_init is set there, though what was
        // copied so far stays on the row.
        if (item == nullptr)
            throw HToolsException(ToolsError::NotImplemented, __FILE__, __LINE__);
        // An item that does not resolve to a vector is skipped and the walk goes on, so one such
        // item does not cost the others.
        HVector* values = ToVector(item->GetObject(database));
        if (values == nullptr)
            continue;
        // The key becomes the child's name: key 12 is found as "12". The longest 32-bit number,
        // "-2147483648", needs 12 bytes with its terminator, so 16 are enough.
        char name[16];
        std::snprintf(name, sizeof name, "%d", item->key);
        AttachValues(items, name, values);
    }
    return 1;
}

int HLRViewNode::ReadValues(HObject* record, const char* name)
{
    // A null record and a missing or non-vector property all give 0 and no child, so ReadCustomer
    // can try its optional lists without checking the result.
    HVector* values = record != nullptr ? ToVector(record->GetObject(name)) : nullptr;
    if (values == nullptr)
        return 0;
    AttachValues(this, name, values);
    return 1;
}

// ---- readers ---------------------------------------------------------------------------------

int HLRViewNode::ReadMail(bool withoutData)
{
    // The type must be set before this call, because it selects both the lookup and the branch
    // below. Case is ignored, and any other type, an empty one included, counts as not received.
    const bool received = m_type.CompareNoCase("Received") == 0;
    HObject* mail = g_sources != nullptr ? g_sources->FindMail(static_cast<uint32_t>(m_aid), received, m_dbid, m_oid)
                                         : nullptr;
    if (mail == nullptr)
        return 0;
    CopyProperties(mail, {"MID", "TimeStamp", "ReceivedTime", "Status", "ModifyUID", "UID", "UserName", "NextUID",
                          "Code", "ReplyTime", "Forward", "MIME", "ContentType", "CharSet", "Subject", "From",
                          "FromName", "FromMail", "To", "CC", "BCC", "ACID", "Quick"});
    // The row is marked as filled even when Data was left out, so Init does not tell whether the
    // body is present.
    if (!withoutData)
        CopyProperties(mail, {"Data"});
    CopyProperties(mail, {"DeleteTime", "FID", "WarningTime"});
    if (received) {
        if (HVector* files = ToVector(mail->GetObject("Files")))
            AttachValues(this, "Files", files);
        if (HObject* draft = mail->GetObject("Draft")) {
            SetProperty(AppProp::DraftSubject, draft->GetProperty(AppProp::Subject));
            SetProperty(AppProp::DraftTo, draft->GetProperty(AppProp::To));
            HCollection* files = ToCollection(draft->GetObject("Files"));
            // The flag is set only when the draft has files; otherwise the property is left alone
            // rather than set to 0.
            if (files != nullptr && files->GetCount() > 0) {
                HValue yes;
                SetProperty(AppProp::IsDraftFile, yes.SetInt(1));
            }
        }
        if (HRecordInterface* part = ToRecord(mail->GetObject("IncludedPart")))
            AttachRecord(this, "IncludedPart", part);
        HObject* included = mail->GetObject("IncludedMails");
        if (IsCollectionLike(included)) {
            HTmpList* list = AttachList(this, "IncludedMails");
            // Goes one level deep: an included mail brings its own IncludedPart, but no
            // IncludedMails of its own are followed.
            for (HObject* one : Members(included)) {
                HTmpObject* entry = AddEntry(list, one->GetOID());
                Copy(entry, one, {"TimeStamp", "From", "To", "CC", "Message-ID", "Subject", "Data", "Type"});
                if (HRecordInterface* part = ToRecord(one->GetObject("IncludedPart")))
                    AttachRecord(entry, "IncludedPart", part);
            }
        }
        CopyProperties(mail, {"CID", "CDBID"});
    } else {
        // Here Draft is copied as a plain property, whereas a received mail has an object of that
        // name, which is flattened into the Draft properties above.
        CopyProperties(mail, {"Draft"});
        ReadFiles(mail->GetObject("Files"));
        HObject* customers = mail->GetObject("Customers");
        if (IsCollectionLike(customers)) {
            HTmpList* list = AttachList(this, "Customers");
            for (HObject* customer : Members(customers)) {
                HTmpObject* entry = AddEntry(list, customer->GetOID());
                const HValue& name = customer->GetProperty(AppProp::Name);
                // A customer without a name is shown by the mail address, which is also copied
                // under its own name below.
                entry->SetProperty(AppProp::CustomerName, name.IsEmpty() ? customer->GetProperty(AppProp::Mail) : name);
                Copy(entry, customer, {"CID", "CDBID", "Mail"});
            }
        }
    }
    ReadItems(mail->GetObject("Items"));
    ReadComments(mail->GetObject("Comments"));
    m_init = 1;
    return 1;
}

int HLRViewNode::ReadForm()
{
    HObject* document = g_sources != nullptr
                            ? g_sources->FindFormDocument(static_cast<uint32_t>(m_aid), m_dbid, m_oid)
                            : nullptr;
    if (document == nullptr)
        return 0;
    CopyProperties(document, {"SetDate", "EndDate", "SetTime", "EndTime", "UID", "CTime", "Creator", "Code", "Subject"});
    HObject* customers = document->GetObject("Customers");
    if (IsCollectionLike(customers)) {
        HTmpList* list = AttachList(this, "Customers");
        for (HObject* customer : Members(customers)) {
            HTmpObject* entry = AddEntry(list, customer->GetOID());
            Copy(entry, customer, {"Name", "Company", "CID", "DBID"});
            HObject* persons = customer->GetObject("Persons");
            // The customer's entry has been added by now and stays; it just gets no "Persons"
            // child.
            if (!IsCollectionLike(persons))
                continue;
            HTmpList* people = AttachList(entry, "Persons");
            for (HObject* person : Members(persons))
                Copy(AddEntry(people, person->GetOID()), person, {"Name", "CID", "DBID"});
        }
    }
    ReadItems(document->GetObject("Items"));
    ReadFiles(document->GetObject("Files"));
    ReadComments(document->GetObject("Comments"));
    m_init = 1;
    return 1;
}

int HLRViewNode::ReadReply()
{
    // Only a sent mail is looked up, hence the fixed false below. The Type copied from the record
    // can replace "Sent" in m_type, and a second call on the same node would then return 0.
    if (m_type.CompareNoCase("Sent") != 0 || g_sources == nullptr)
        return 0;
    HObject* mail = g_sources->FindMail(static_cast<uint32_t>(m_aid), false, m_dbid, m_oid);
    if (mail == nullptr)
        return 0;
    CopyProperties(mail, {"TimeStamp", "Subject", "Data"});
    // A record without a type keeps the type the reply was listed with.
    if (!mail->GetProperty(AppProp::Type).IsEmpty())
        CopyProperties(mail, {"Type"});
    m_init = 1;
    return 1;
}

int HLRViewNode::ReadCustomer(uint32_t wid, bool withoutPersons)
{
    HObject* customer = g_sources != nullptr ? g_sources->FindCustomer(wid, m_dbid, m_oid) : nullptr;
    if (customer == nullptr)
        return 0;
    CopyProperties(customer, {"CGID", "Name", "Yomi", "Code", "CompanyID", "CompanyDB", "SectionID", "Creator", "UID",
                              "CTime", "Modifier", "MID", "MTime", "LastTime", "Stop"});
    for (const char* name : {"Tels", "Mails", "UIDs"})
        ReadValues(customer, name);
    ReadItems(customer->GetObject("Items"));
    ReadFiles(customer->GetObject("Files"));
    // The flag drops more than the persons: the customer's member values and those of each section
    // are left out as well, while the sections keep their names.
    if (!withoutPersons) {
        HObject* persons = customer->GetObject("Persons");
        if (IsCollectionLike(persons)) {
            HTmpList* list = AttachList(this, "Persons");
            for (HObject* person : Members(persons)) {
                auto* node = new HLRViewNode();
                list->AddObject(node);
                // The person's CID becomes the node's oid and DBID its dbid. Nothing else is read
                // and m_init is not set, so the node is a bare reference on which a reader such as
                // ReadPersonName can be called later.
                node->SetReference(0, person->GetProperty(AppProp::CID).GetDWord(), person->GetProperty(AppProp::DBID).GetDWord(),
                                   nullptr);
            }
        }
        AttachMembers(this, customer);
    }
    HObject* sections = customer->GetObject("Sections");
    if (IsCollectionLike(sections)) {
        HTmpList* list = AttachList(this, "Sections");
        for (HObject* section : Members(sections)) {
            auto* node = new HLRViewNode();
            list->AddObject(node);
            // A section is identified by its own object id, with dbid 0. Its name is copied at
            // once.
            node->SetReference(0, section->GetOID(), 0, nullptr);
            node->SetProperty(AppProp::Name, section->GetProperty(AppProp::Name));
            if (!withoutPersons)
                AttachMembers(node, section);
        }
    }
    m_init = 1;
    return 1;
}

int HLRViewNode::ReadPersonName(uint32_t wid)
{
    HObject* card = g_sources != nullptr ? g_sources->FindCustomerCard(wid, m_oid) : nullptr;
    if (card == nullptr)
        return 0;
    CopyProperties(card, {"Name"});
    // Set although only Name was copied, so Init on such a row does not promise the fields
    // ReadCustomer would bring.
    m_init = 1;
    return 1;
}

int HLRViewNode::ReadUser(HObject* users)
{
    // Only m_oid matters here, and g_sources is not used. A null argument or one that is no
    // collection ends as "not found".
    HCollection* list = ToCollection(users);
    HObject* user = list != nullptr ? list->GetObjectByOID(m_oid) : nullptr;
    if (user == nullptr)
        return 0;
    CopyProperties(user, {"Name", "Account", "Mail", "Tel", "Memo"});
    m_init = 1;
    return 1;
}

int HLRViewNode::ReadPost(uint32_t wid, uint32_t cid, const std::vector<uint32_t>& personIds)
{
    HObject* card = g_sources != nullptr ? g_sources->FindPostCard(wid, m_oid) : nullptr;
    if (card == nullptr)
        return 0;
    CopyProperties(card, {"UID", "UserName", "Sent", "Count"});
    HMap* customers = ToMap(card->GetObject("Customers"));
    // The first target the card reached for a customer.
    auto firstTarget = [customers](uint32_t id) -> HObject* {
        if (customers == nullptr)
            return nullptr;
        HValue key;
        HObject* entry = customers->Find(key.SetInt(static_cast<int32_t>(id)));
        // An id that is not on the card gives a null entry, which passes through Related and
        // Members as an empty list, so the lambda returns null without a test of its own.
        std::vector<HObject*> targets = Members(Related(entry, "Targets"));
        return targets.empty() ? nullptr : targets.front();
    };
    // A copy, so that putting in the translated subject leaves the card's own value untouched.
    HValue subject = card->GetProperty(AppProp::Subject);
    // A cid of 0 asks for the untranslated subject, which also stays when the customer has no
    // target or the translation fails. g_sources needs no new test, since the card could not have
    // been found without it.
    if (cid != 0) {
        if (HObject* target = firstTarget(cid)) {
            HString translated;
            if (g_sources->TranslatePostSubject(wid, card, target, translated))
                subject.SetString(translated);
        }
    }
    SetProperty(AppProp::Subject, subject);
    if (customers != nullptr) {
        // Ids without a target are skipped, so names do not line up with personIds by position:
        // for ids 4, 5 and 6 with 5 missing, the list holds two names.
        auto* names = new HTmpValues();
        SetObject("Customers", names);
        for (uint32_t id : personIds)
            if (HObject* target = firstTarget(id))
                names->Add(target->GetProperty(AppProp::Name));
    }
    HCollection* targets = ToCollection(card->GetObject("Targets"));
    // Counts all targets of the card, not just those of the given persons, and is set to 0 when
    // the card has no such collection.
    SetPropertyInt(AppProp::TargetCount, targets != nullptr ? targets->GetCount() : 0);
    ReadFiles(card->GetObject("Files"));
    ReadComments(card->GetObject("Comments"));
    m_init = 1;
    return 1;
}
