// Record finders, the user proxy and the user collection.
#include "app/HLRUser.h"

#include <algorithm>
#include <cstring>

#include "app/HLRProxyWalk.h"
#include "app/HLRSystem.h"
#include "app/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/TextUtils.h"
#include "objdb/HDatabase.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// Asks the system object anew at each call and keeps nothing, so a root that appears or goes away
// later is noticed.
HObject* SystemRoot(const char* name)
{
    return GetSystem().GetObject(name);
}

HObject* RelatedObject(HObject* record, const char* name)
{
    HTarget* target = ToTarget(record);
    return target != nullptr ? target->GetRelatedObject(name) : nullptr;
}

// OID 0 stands for "no record" and is answered with null without a lookup.
HObject* FindIn(HObject* list, uint32_t oid)
{
    HCollection* collection = ToCollection(list);
    return collection != nullptr && oid != 0 ? collection->GetObjectByOID(oid) : nullptr;
}

}  // namespace

// ---- finders ----------------------------------------------------------------------

bool IsConnect()
{
    HObject* connect = SystemRoot("Connect");
    return connect != nullptr && !connect->GetProperty(AppProp::To).IsEmpty();
}

// The two cases differ in kind: gid 0 gives the root list itself, another gid the relation "Users"
// of that group's record, and null when there is no such group.
HObject* GetUserList(uint32_t gid)
{
    if (gid == 0)
        return SystemRoot("LRUsers");
    return RelatedObject(GetOwnGroup(gid), "Users");
}

HObject* GetGroupList(uint32_t uid)
{
    if (uid == 0)
        return SystemRoot("LRGroups");
    return RelatedObject(GetOwnUser(uid), "Groups");
}

HObject* MemberRelation(HObject* record, const char* name, const char* reverseName)
{
    HPersist* stored = ToPersist(record);
    // GetRelationObject would make a missing relation, so a record in a database that is only read
    // takes the plain lookup instead. A record without a database goes the creating way.
    if (stored != nullptr && stored->GetDatabase() != nullptr && !stored->GetDatabase()->IsWritable())
        return RelatedObject(record, name);
    return GetRelationObject(record, name, 3, reverseName, "Relation");
}

HObject* GetPardelUserList(uint32_t gid)
{
    if (gid == 0)
        return SystemRoot("PardelUsers");
    return RelatedObject(GetPardelGroup(gid), "Users");
}

HObject* GetPardelGroupList(uint32_t uid)
{
    if (uid == 0)
        return SystemRoot("PardelGroups");
    return RelatedObject(GetPardelUser(uid), "Groups");
}

HObject* GetOwnUser(uint32_t uid) { return FindIn(SystemRoot("LRUsers"), uid); }
HObject* GetOwnGroup(uint32_t gid) { return FindIn(SystemRoot("LRGroups"), gid); }
HObject* GetPardelUser(uint32_t uid) { return FindIn(SystemRoot("PardelUsers"), uid); }
HObject* GetPardelGroup(uint32_t gid) { return FindIn(SystemRoot("PardelGroups"), gid); }

HObject* GetConnectUserMap()
{
    HObject* connect = SystemRoot("Connect");
    if (connect == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return GetRelationObject(connect, "Users", 4, "Connect", "DWordRelation");
}

// Looks the map up with GetRelation and does not make it, unlike GetConnectUserMap, so asking for
// a user leaves "Connect" as it is.
HObject* FindConnectUser(uint32_t pardelUid)
{
    HObject* connect = SystemRoot("Connect");
    HTarget* target = ToTarget(connect);
    if (target == nullptr)
        return nullptr;
    HMap* map = ToMap(target->GetRelation("Users", 4));
    if (map == nullptr)
        return nullptr;
    HValue key;
    // The map is keyed by signed numbers. An OID from 0x80000000 up becomes negative (0x80000001
    // is -2147483647), which still matches because HLRUsers::Add builds its key with the same
    // cast.
    key.SetInt(static_cast<int32_t>(pardelUid));
    return map->Find(key);
}

// Only the first separator counts: "Yamada Taro Jr" gives last name "Yamada" and first name "Taro
// Jr". An ASCII space wins even when a U+3000 stands before it. A null name gives two empty texts.
void SplitUserName(const char* fullName, HString& lastName, HString& firstName)
{
    const char* text = fullName != nullptr ? fullName : "";
    const char* separator = strchr(text, ' ');
    size_t width = 1;
    if (separator == nullptr) {
        // U+3000 takes three bytes in UTF-8, so width becomes 3 and the first name starts behind
        // the whole character.
        separator = strstr(text, "\xE3\x80\x80");
        width = 3;
    }
    if (separator == nullptr) {
        lastName = text;
        firstName = "";
        return;
    }
    lastName = HString(text, static_cast<int>(separator - text));
    firstName = separator + width;
}

// User 42 gets the file directory followed by "/user/Login42". Without a file directory the result
// is false and out keeps its old content.
bool GetLoginMarkerPath(uint32_t uid, HString& out)
{
    const char* files = GetFileDirectory();
    if (files == nullptr || *files == '\0')
        return false;
    out = files;
    out += "/user/Login";
    HString number;
    number.Format("%u", uid);
    out += number;
    return true;
}

// ---- the proxies' typed setters ---------------------------------------------------

void HLRRecordProxy::SetPropertyText(const char* name, const char* text, int length)
{
    HValue value;
    value.SetText(text, length);
    SetProperty(name, value);
}
// SetProperty is virtual, so these calls reach the override of the concrete proxy, including
// special names such as "Login".
void HLRRecordProxy::SetPropertyDateTime(const char* name, const HDateTime& v) { HValue x; x.SetDateTime(v); SetProperty(name, x); }
void HLRRecordProxy::SetPropertyTime(const char* name, const HTime& v) { HValue x; x.SetTime(v); SetProperty(name, x); }
void HLRRecordProxy::SetPropertyDate(const char* name, const HDate& v) { HValue x; x.SetDate(v); SetProperty(name, x); }
void HLRRecordProxy::SetPropertyTimeStamp(const char* name, const int32_t& v) { HValue x; x.SetTimeStamp(v); SetProperty(name, x); }
void HLRRecordProxy::SetPropertyDouble(const char* name, double v) { HValue x; x.SetDouble(v); SetProperty(name, x); }
void HLRRecordProxy::SetPropertyInt(const char* name, int v) { HValue x; x.SetInt(v); SetProperty(name, x); }
void HLRRecordProxy::SetPropertyString(const char* name, const HString& v) { HValue x; x.SetString(v); SetProperty(name, x); }
void HLRRecordProxy::SetPropertyCString(const char* name, const char* v) { HValue x; x.SetCString(v); SetProperty(name, x); }

// ---- the user proxy ---------------------------------------------------------------

HLRUser::HLRUser(HObject* record, HObject* pardel)
    : m_uid(record != nullptr ? record->GetOID() : 0), m_record(record), m_pardel(pardel), m_groups(m_uid)
{
}

HLRUser::~HLRUser() = default;

// Computed answers are returned by reference to m_value, so the next computed read on this proxy
// overwrites them: copy "LastName" before asking for "FirstName".
const HValue& HLRUser::GetProperty(const char* name)
{
    if (SameName(name, "Login")) {
        m_value.Clear();
        HString path;
        HFileStatus status;
        // The login time is the marker file's modification time; its content is not read. Without
        // a file the value stays empty.
        if (GetLoginMarkerPath(m_uid, path) && GetFileStatus(path.GetText(), status) == 0)
            m_value.SetTimeStamp(status.modifyTime);
        return m_value;
    }
    if (!IsConnect())
        return m_record != nullptr ? m_record->GetProperty(name) : HValue::GetEmptyValue();

    // In linked mode the names below come from the Pardel record, and any other name falls through
    // to the shadow record at the end.
    if (m_pardel != nullptr) {
        for (const char* shared : {"Name", "Account", "Mail", "Tel", "Password", "_md5", "_pbkdf2"})
            if (SameName(name, shared))
                return m_pardel->GetProperty(name);
        if (SameName(name, "FirstGID")) {
            m_value.Clear();
            if (HObject* group = RelatedObject(m_pardel, "Group"))
                m_value.SetInt(static_cast<int32_t>(group->GetOID()));
            return m_value;
        }
        bool last = SameName(name, "LastName");
        if (last || SameName(name, "FirstName")) {
            HString lastName, firstName;
            SplitUserName(m_pardel->GetProperty(AppProp::Name).GetCString(), lastName, firstName);
            m_value.SetString(last ? lastName : firstName);
            return m_value;
        }
    }
    return m_record != nullptr ? m_record->GetProperty(name) : HValue::GetEmptyValue();
}


// The value given for "Login" is only tested for being empty: an empty one removes the marker, any
// other writes it, and the time read back is that of the write.
int HLRUser::SetProperty(const char* name, const HValue& value)
{
    if (SameName(name, "Login")) {
        HString path;
        if (!GetLoginMarkerPath(m_uid, path))
            return 0;
        if (value.IsEmpty()) {
            TryRemoveFile(path.GetText());
            return 1;
        }
        HString folder;
        // The folder may not exist before the first login, so it is made here; the file could not
        // be opened without it.
        if (!GetDirectoryName(path, folder) || (!IsDirectory(folder.GetText()) && !CreateDirectories(folder.GetText(), true)))
            return 0;
        HFile file;
        if (!file.Open(path.GetText(), kFileWrite | kFileCreate | kFileShareDenyAll | kFileBinary))
            return 0;
        // The UID is written lowest byte first, whatever the machine's byte order: 258 (0x0102)
        // becomes 02 01 00 00.
        const unsigned char bytes[4] = {static_cast<unsigned char>(m_uid), static_cast<unsigned char>(m_uid >> 8),
                                        static_cast<unsigned char>(m_uid >> 16), static_cast<unsigned char>(m_uid >> 24)};
        int32_t written = file.Write(bytes, 4);
        file.Close();
        return written == 4 ? 1 : 0;
    }
    // A Pardel record is never written through a proxy: the shadow (linked)
    // or own record takes every change.
    return m_record != nullptr ? m_record->SetProperty(name, value) : 0;
}

// Touches the own or shadow record only. In linked mode a shared name such as "Name" can still be
// read afterwards, since it comes from the Pardel record.
void HLRUser::RemoveProperty(const char* name)
{
    if (m_record != nullptr)
        m_record->RemoveProperty(name);
}

HObject* HLRUser::GetObject(const char* name)
{
    bool linked = IsConnect();
    if (SameName(name, "Inner"))
        return linked ? m_pardel : m_record;
    if (SameName(name, "Groups")) {
        if (m_groups.GetCollection() == nullptr) {
            HObject* list = nullptr;
            // m_groups was made with the shadow's OID, which is not the Pardel user's OID, so the
            // list is taken from the Pardel record itself instead of being looked up by number.
            if (linked)
                list = RelatedObject(m_pardel, "Groups");
            else if (m_record != nullptr)
                list = MemberRelation(m_record, "Groups", "Users");
            m_groups.SetCollection(list);
        }
        m_groups.Load();
        // The list is a member of this proxy, so the pointer is good only as long as the proxy
        // lives.
        return &m_groups;
    }
    return m_record != nullptr ? m_record->GetObject(name) : nullptr;
}

int HLRUser::SetObject(const char* name, HObject* object)
{
    return m_record != nullptr ? m_record->SetObject(name, object) : 0;
}

// ---- the user collection ----------------------------------------------------------

HLRUsers::HLRUsers(uint32_t filter, HLRSystem* owner) : HLRProxyList(filter), m_owner(owner) {}

HLRUsers::~HLRUsers() = default;

HObject* HLRUsers::StoredList(bool linked)
{
    return linked ? GetPardelUserList(m_filter) : GetUserList(m_filter);
}

// In linked mode record is a Pardel user and must not be null; the proxy is then built on the
// shadow, and its GetOID gives the shadow's number. Null means the user has no shadow.
std::unique_ptr<HLRUser> HLRUsers::MakeProxy(HObject* record, bool linked)
{
    if (!linked)
        return std::make_unique<HLRUser>(record, nullptr);
    // Only Pardel users made available here have a shadow record.
    if (HObject* shadow = FindConnectUser(record->GetOID()))
        return std::make_unique<HLRUser>(shadow, record);
    return nullptr;
}

// Makes a Pardel user usable here, so it works in linked mode only; object is the Pardel record.
// For Pardel user 70 and a new shadow with OID 12, the map leads from 70 to 12, ConnectUID is 70
// and the new proxy answers 12.
int HLRUsers::Add(HPersist* object)
{
    if (object == nullptr || object->GetOID() == 0 || !IsConnect())
        return 0;
    Load();
    HMap* map = ToMap(GetConnectUserMap());
    if (map == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    HValue key;
    key.SetInt(static_cast<int32_t>(object->GetOID()));
    // A user already in the map has its shadow; stopping here keeps it to one shadow per Pardel
    // user.
    if (map->Find(key) != nullptr)
        return 0;
    HObject* users = SystemRoot("LRUsers");
    HCollection* list = ToCollection(users);
    if (list == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    HObject* shadow = CreateStoredObject("User", users);
    if (!list->Add(ToPersist(shadow)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    if (!map->Insert(key, shadow))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    shadow->SetPropertyInt(AppProp::ConnectUID, static_cast<int32_t>(object->GetOID()));
    // The shadow gets its own copy of the name, while the proxy goes on reading the Pardel
    // record's name.
    shadow->SetProperty(AppProp::Name, object->GetProperty(AppProp::Name));
    m_items.push_back(std::make_unique<HLRUser>(shadow, object));
    return 1;
}

// Own mode only; Pardel users come in through Add. The returned proxy belongs to m_items, so it
// must not be deleted by the caller and ends when DropProxy or RemoveAll takes it out.
HObject* HLRUsers::AddNew()
{
    if (IsConnect())
        return nullptr;
    Load();
    // The first one of a fresh installation makes the stored list.
    if (m_collection == nullptr && m_filter == 0 && m_owner != nullptr)
        m_collection = m_owner->GetOrCreateUserList("Users");
    HCollection* list = ToCollection(m_collection);
    if (list == nullptr)
        return nullptr;
    HObject* record = CreateStoredObject("User", m_collection);
    if (!list->Add(ToPersist(record)))
        return nullptr;
    m_items.push_back(std::make_unique<HLRUser>(record, nullptr));
    return m_items.back().get();
}

// oid is what the proxy answers, so the shadow's OID in linked mode.
void HLRUsers::DropProxy(uint32_t oid)
{
    auto it = std::find_if(m_items.begin(), m_items.end(), [oid](auto& item) { return item->GetOID() == oid; });
    if (it != m_items.end()) {
        size_t index = static_cast<size_t>(it - m_items.begin());
        m_items.erase(it);
        // Keep a walk in progress on the proxy that followed the dropped one.
        if (m_hasPosition && m_position > index)
            --m_position;
        // When the last entry was dropped while the walk stood on it, nothing follows and the walk
        // ends.
        if (m_hasPosition && m_position >= m_items.size())
            m_hasPosition = false;
    }
}

// Takes a user record out of every group and the link map, then moves it from
// the list to "DeletedUsers" so old entries can still show its name.
void RetireUserRecord(HCollection* list, HObject* record)
{
    HTarget* target = ToTarget(record);
    if (target != nullptr) {
        target->UnlinkRelation("Groups");
        target->UnlinkRelation("Connect");
    }
    HCollection* deleted = ToCollection(SystemRoot("DeletedUsers"));
    HPersist* persist = ToPersist(record);
    // The order of the tests matters: the record leaves its list only once "DeletedUsers" is known
    // to exist, as it would otherwise belong to no list.
    if (deleted == nullptr || persist == nullptr || !list->UnlinkObject(persist))
        throw HLRException(LrError::UserNotRetired, __FILE__, __LINE__);
    if (!deleted->LinkObject(persist))
        throw HLRException(LrError::UserNotRetired, __FILE__, __LINE__);
}

// The proxy goes first because it holds a plain pointer to the record that is about to be moved.
int HLRUsers::RemoveOID(uint32_t oid)
{
    DropProxy(oid);
    Load();
    // In linked mode the record to retire is the shadow in "LRUsers"; the Pardel user itself stays
    // untouched.
    HCollection* list = ToCollection(IsConnect() ? SystemRoot("LRUsers") : m_collection);
    HObject* record = list != nullptr && oid != 0 ? list->GetObjectByOID(oid) : nullptr;
    if (record == nullptr)
        return 0;
    RetireUserRecord(list, record);
    return 1;
}

void HLRUsers::RemoveAll()
{
    Load();
    m_items.clear();
    m_hasPosition = false;
    HCollection* list = ToCollection(IsConnect() ? SystemRoot("LRUsers") : m_collection);
    if (list == nullptr)
        return;
    // The head is fetched anew each time, since retiring a record takes it off the list. The loop
    // ends because RetireUserRecord either shortens the list or throws; a null head throws too, as
    // it would never shrink the list.
    while (!list->IsEmpty()) {
        HObject* first = list->GetHead();
        if (first == nullptr)
            throw HLRException(LrError::UserNotRetired, __FILE__, __LINE__);
        RetireUserRecord(list, first);
    }
}
