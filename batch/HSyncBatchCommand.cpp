/*
 * Brings users, groups, memberships, the company profile and the administrators in line with an
 * XML file from a cloud service, or writes such data out for it. ParseArgs settles the mode and
 * the file; Execute then runs ImportIds, Import or Export and puts the database modes back when
 * one of them throws. Both imports read the whole file before they open the databases for writing,
 * work through one SyncXml reader and one SyncStore, and commit once at the end. The import steps
 * rely on their order: groups exist before users refer to them, and both exist before memberships
 * are set. Administrator changes are collected on the way and written after the commit.
 */
#include "batch/HSyncBatchCommand.h"

#include <algorithm>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include <openssl/evp.h>

#include "app/HLRSystem.h"
#include "app/HLRUser.h"
#include "app/LRDataAccess.h"
#include "app/UserMaintenance.h"
#include "batch/PropertyNames.h"
#include "batch/SyncFiles.h"
#include "commands/WorkSpaceAdmin.h"
#include "core/FileSystem.h"
#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "markup/HXmlDocument.h"
#include "markup/ISO8601.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformRandom.h"
#include "server/HAdminAccount.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HGeneralSystem.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// The database entries the import writes: the system database (company
// profile) and the user database (users, groups, cloud entries).
constexpr const char* kWrittenDatabases[] = {"lr", "user"};

// ---- small helpers -------------------------------------------------------------------

bool IsTrue(const HString& text) { return CompareNoCase(text.GetText(), "true") == 0; }

HValue StringValue(const HString& text)
{
    HValue value;
    value.SetString(text);
    return value;
}

std::vector<HObject*> Members(HObject* list) { return GetCollectionMembers(list); }

// A decimal integer at the start of text (the rest is not looked at): the
// form of the run id and of the positions. 11052 without one.
int32_t ReadLeadingInteger(const HString& text)
{
    const char* p = text.GetText();
    // One sign may stand before the first digit, and that digit is checked here because strtoll
    // would skip leading blanks and return 0 for a text without a number. So "12abc" gives 12 and
    // "-5" gives -5, while " 7", "+" and an empty text throw.
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        throw HServerException(MarkupError::RpcBadNumber, __FILE__, __LINE__);
    long long value = std::strtoll(p, nullptr, 10);
    // Values beyond 32 bits stop at the limit instead of wrapping: "3000000000" becomes
    // 2147483647, not a negative number.
    value = std::clamp<long long>(value, INT32_MIN, INT32_MAX);
    return static_cast<int32_t>(value);
}

// A position that may be given empty: an empty text counts as 0.
int32_t ReadPosition(const HString& text) { return text.IsEmpty() ? 0 : ReadLeadingInteger(text); }

// Turns an ISO 8601 time into seconds. A text the parser refuses throws the same error as a bad
// number, which ends the whole import.
int32_t ReadTime(const HString& text)
{
    int32_t seconds = 0;
    if (!ParseIso8601TimeStamp(text.GetText(), seconds))
        throw HServerException(MarkupError::RpcBadNumber, __FILE__, __LINE__);
    return seconds;
}

// ---- the XML reader of the synchronisation files --------------------------------------

// Values of one document by XPath, with the three kinds of the files:
// required (there and not empty), present (there) and optional.
class SyncXml {
public:
    // Keeps only a reference, so the document has to outlive the reader.
    explicit SyncXml(HXmlDocument& document) : m_document(document) {}

    unsigned Count(const HString& path) { return m_document.CountNodes(path.GetText()); }
    unsigned Count(const char* path) { return m_document.CountNodes(path); }

    bool Optional(const HString& path, HString& out)
    {
        // Cleared first, so that a value left in out by an earlier call is not taken for this
        // node's.
        out.Release();
        return m_document.GetText(path.GetText(), out);
    }
    HString Present(const HString& path)
    {
        // An attribute written as "" passes here and comes back empty; only a node that is not
        // there throws.
        HString out;
        if (!Optional(path, out))
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        return out;
    }
    HString Required(const HString& path)
    {
        // Missing and empty end in the same error, so a caller cannot tell the two apart.
        HString out = Present(path);
        if (out.IsEmpty())
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        return out;
    }

private:
    HXmlDocument& m_document;
};

// Declared separately to carry the printf attribute: the compiler then checks each path's
// arguments against its format, for instance a %u that is handed a text.
HString Path(const char* format, ...) __attribute__((format(printf, 1, 2)));
HString Path(const char* format, ...)
{
    HString out;
    va_list args;
    va_start(args, format);
    out.FormatV(format, args);
    va_end(args);
    return out;
}

// The 40 lower-case hex digits of the SHA-1 digest of the bytes.
HString Sha1Hex(const unsigned char* data, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_sha1(), nullptr) != 1)
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    HString out;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[3];
        // Two digits with a leading zero keep the length fixed: byte 0x0a gives "0a", so 20 bytes
        // always make 40 characters. The third place in pair holds the terminator.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

// A 64-character password nobody knows, from the kernel's random bytes: a
// new user's password until the service delivers one.
HString MakePlaceholderPassword()
{
    // Exactly 64 characters, so the low six bits of a random byte pick each of them equally often.
    // Byte 200, for example, gives 200 & 63 = 8, the letter I. A shorter or longer alphabet would
    // need another way of picking.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char bytes[64];
    if (!platform::GetRandomBytes(bytes, sizeof bytes))
        throw HToolsException(ToolsError::BadStoredData, __FILE__, __LINE__);
    char text[65];
    for (size_t i = 0; i < sizeof bytes; ++i)
        text[i] = kAlphabet[bytes[i] & 63];
    text[64] = '\0';
    return HString(text);
}

// ---- users, groups and the root organisation ---------------------------------------------

class SyncStore {
public:
    // The lists are fetched once and kept as plain pointers, so the store belongs to one opening
    // of the databases. Both imports build it after OpenSystemForWriting, which closes the system
    // first, and stop using it once CommitAndCloseSystem has run.
    explicit SyncStore(HLRSystem& system) : m_system(system)
    {
        // Users and groups of the shared groupware are not ours to change.
        if (IsConnect())
            throw HLRException(LrError::UserNotRetired, __FILE__, __LINE__);
        system.GetOrCreateUserList("Users");
        system.GetOrCreateUserList("Groups");
        m_users = GetUserList(0);
        m_groups = GetGroupList(0);
        if (m_users == nullptr || m_groups == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    }

    HObject* Users() { return m_users; }
    HObject* Groups() { return m_groups; }

    HObject* FindUserByCloudUID(const HString& id)
    {
        // An empty id finds nobody, without a search.
        return id.IsEmpty() ? nullptr : FindChildByName(m_users, id.GetText(), "CloudUID", 0);
    }
    HObject* FindGroupByCloudUID(const HString& id)
    {
        if (id.IsEmpty())
            return nullptr;
        // The root organisation is not searched for in the list but made on demand, so its id
        // never gives null. A group whose parentOrg is this id can therefore be attached even when
        // the file does not describe the root itself.
        if (id.Compare(kRootOrganizationId) == 0)
            return EnsureRootOrganization();
        return FindChildByName(m_groups, id.GetText(), "CloudUID", 0);
    }
    HObject* FindUserByAccount(const HString& code) { return FindChildByName(m_users, code.GetText(), "Account", 0); }
    HObject* FindGroupByCode(const HString& code) { return FindChildByName(m_groups, code.GetText(), "Code", 0); }
    HObject* GetGroupById(uint32_t gid)
    {
        if (gid == 0)
            return nullptr;
        // The list is asked first. The root is compared separately, as it need not be found in the
        // groups list; any other unknown id gives null.
        if (HObject* group = ToCollection(m_groups)->GetObjectByOID(gid))
            return group;
        HObject* root = EnsureRootOrganization();
        return root->GetOID() == gid ? root : nullptr;
    }
    bool IsRoot(HObject* group) { return group != nullptr && group == EnsureRootOrganization(); }

    HObject* EnsureRootOrganization()
    {
        if (m_root == nullptr)
            m_root = m_system.GetCloudRootGroup();
        // Only a root without a service id is filled in, so later calls leave its name and times
        // alone. The parent id "0" is the value Attach reads as "no parent".
        if (PropertyString(m_root, BatchProp::CloudUID).IsEmpty()) {
            const int32_t now = GetCurrentTimeStamp();
            m_root->SetPropertyCString(BatchProp::Name, "root organization");
            m_root->SetPropertyCString(BatchProp::CloudUID, kRootOrganizationId);
            m_root->SetPropertyCString(BatchProp::ParentUID, "0");
            // The largest 32-bit value, which sorts behind every smaller position.
            m_root->SetPropertyInt(BatchProp::SortOrder, 0x7FFFFFFF);
            m_root->SetPropertyTimeStamp(BatchProp::CTime, now);
            m_root->SetPropertyTimeStamp(BatchProp::MTime, now);
        }
        return m_root;
    }

    // The "CloudUsers" map, made when missing.
    HMap* CloudUsers()
    {
        // Looked up once and then kept for the life of the store. The map holds what the service
        // has said about users that do not exist here yet: the groups they belong to and whether
        // they are administrators.
        if (m_cloudUsers != nullptr)
            return m_cloudUsers;
        HDatabase* db = m_system.GetUserDatabase().database.get();
        HObject* map = db->GetRootObject("CloudUsers");
        if (map == nullptr) {
            map = CreateStoredObject("UniqueStringMap", m_users);
            // Hung up under its name at the root of the user database, so that the next run finds
            // the same map and the entries waiting in it.
            db->SetRootObject("CloudUsers", ToPersist(map));
        }
        m_cloudUsers = ToMap(map);
        if (m_cloudUsers == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        return m_cloudUsers;
    }
    HObject* FindCloudUser(const HString& id) { return CloudUsers()->Find(StringValue(id)); }
    HObject* GetOrCreateCloudUser(const HString& id)
    {
        // An entry made by an earlier run or an earlier step is used again, so group ids and the
        // administrator mark of one user collect in the same object.
        if (HObject* entry = FindCloudUser(id))
            return entry;
        HObject* entry = CreateStoredObject("Object", m_users);
        entry->SetPropertyString(BatchProp::CloudUID, id);
        if (CloudUsers()->Insert(StringValue(id), entry) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        return entry;
    }

    // Makes the user a member of exactly these groups. Both sides of a
    // membership need their relation lists before they can be linked.
    void SetGroups(uint32_t uid, const std::vector<uint32_t>& gids)
    {
        // A user or group that cannot be found is passed over while the lists are prepared, but
        // UserProxy below throws for an unknown user, so uid has to name an existing one. An empty
        // gids takes the user out of all groups.
        if (HObject* record = GetOwnUser(uid))
            GetRelationObject(record, "Groups", 3, "Users", "Relation");
        for (uint32_t gid : gids)
            if (HObject* group = GetOwnGroup(gid))
                GetRelationObject(group, "Users", 3, "Groups", "Relation");
        SetUserGroups(m_system, UserProxy(uid), gids);
    }

    // The user as the user operations want it (through "Users").
    HObject* UserProxy(uint32_t uid)
    {
        HLRUsers& users = m_system.GetUsers();
        users.Load();
        HObject* user = users.GetObjectByOID(uid);
        if (user == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        return user;
    }

    std::vector<HObject*> Children(HObject* group)
    {
        HTarget* target = ToTarget(group);
        return target != nullptr ? Members(target->GetRelation("Children", 2)) : std::vector<HObject*>();
    }

    // The group and everything below it, depth first, each once (a loop in
    // the tree the service sent ends the walk where it closes).
    void WalkTree(HObject* group, std::set<uint32_t>& seen, const std::function<void(HObject*)>& before,
                  const std::function<void(HObject*)>& after)
    {
        // The set is shared by the whole recursion, which is what makes a loop end. The caller may
        // also read it afterwards to learn which groups were reached, as OrderGroupList does.
        if (!seen.insert(group->GetOID()).second)
            return;
        if (before)
            before(group);
        // For a group A with children B and C, before sees A, B, C and after sees B, C, A. Callers
        // that need parents first pass the former; callers that must deal with children first pass
        // the latter.
        for (HObject* child : Children(group))
            WalkTree(child, seen, before, after);
        if (after)
            after(group);
    }

    // Siblings by "SortOrder", then by service id.
    void SortChildren(HObject* group)
    {
        HTarget* target = ToTarget(group);
        HObject* relation = target != nullptr ? target->GetRelation("Children", 2) : nullptr;
        if (relation == nullptr)
            return;
        // Sorts a copy of the member list and hands the result back as object ids; the links
        // between the groups are not touched. Children with positions 5, 0 and 5 come out as 0, 5,
        // 5, the two equal ones ordered by service id.
        std::vector<HObject*> children = Members(relation);
        std::stable_sort(children.begin(), children.end(), [](HObject* a, HObject* b) {
            const int32_t orderA = a->GetProperty(BatchProp::SortOrder).GetInt();
            const int32_t orderB = b->GetProperty(BatchProp::SortOrder).GetInt();
            if (orderA != orderB)
                return orderA < orderB;
            return CompareServiceIds(PropertyString(a, BatchProp::CloudUID).GetText(), PropertyString(b, BatchProp::CloudUID).GetText()) < 0;
        });
        std::vector<uint32_t> order;
        for (HObject* child : children)
            order.push_back(child->GetOID());
        if (HCollection* collection = ToCollection(relation))
            collection->SetOrder(order);
    }

    // Takes the group from its parent and, when the parent is known, puts
    // it under it. The parent, or null.
    HObject* Attach(HObject* group)
    {
        HTarget* target = ToTarget(group);
        if (target == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        // The old link goes before the new parent is even looked up. A group whose parent id is
        // empty, "0" or unknown here thus ends without a parent, not under its former one.
        if (target->GetRelation("Parent", 1) != nullptr)
            target->UnlinkRelation("Parent");
        const HString parentId = PropertyString(group, BatchProp::ParentUID);
        if (parentId.IsEmpty() || parentId.Compare("0") == 0)
            return nullptr;
        // Needs the parent to exist already, which is why ImportOrganizations creates all groups
        // before it attaches the first.
        HObject* parent = FindGroupByCloudUID(parentId);
        // A group named as its own parent stays at the top.
        if (parent == nullptr || parent == group)
            return nullptr;
        // The parent's "Children" list has to be there before the link is set from the child's
        // side.
        GetRelationObject(parent, "Children", 2, "Parent", "Relation");
        if (target->SetRelation("Parent", parent, "Children", 1) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        return parent;
    }

private:
    HLRSystem& m_system;
    HObject* m_users = nullptr;
    HObject* m_groups = nullptr;
    HObject* m_root = nullptr;
    HMap* m_cloudUsers = nullptr;
};

// Moves a time forward only: with 1000 stored, 900 changes nothing and 1200 replaces it. A
// property that is not set yet takes the value whatever it is. Reading an older file again
// therefore does not turn the time back.
void SetLaterTime(HObject* object, const char* name, int32_t seconds)
{
    const HValue& current = object->GetProperty(name);
    if (current.IsEmpty() || current.GetInt() < seconds)
        object->SetPropertyTimeStamp(name, seconds);
}

void AddOnce(std::vector<HObject*>& list, HObject* object)
{
    // Null is dropped here, so callers can pass the result of Attach or of a "Parent" lookup
    // without a check. Objects are compared by pointer, and the list keeps the order in which they
    // first came.
    if (object != nullptr && std::find(list.begin(), list.end(), object) == list.end())
        list.push_back(object);
}

// Changes to the administrator file, written only after the database work
// they name is committed: a user made by a run that fails is rolled back,
// and its object id would go to the next object made, which must not find
// itself an administrator.
class AdminChanges {
public:
    void Add(int32_t uid)
    {
        if (std::find(m_ids.begin(), m_ids.end(), uid) == m_ids.end())
            m_ids.push_back(uid);
    }
    // The list as a whole, replacing what the file and earlier additions say.
    void Replace(const std::vector<int32_t>& uids)
    {
        // Additions made before this call are lost on purpose of the whole-list rule; additions
        // made after it would still be appended.
        m_replace = true;
        m_ids = uids;
    }
    void Apply()
    {
        // An empty replacement is still written and empties the stored list. Only a run that
        // neither replaced nor added anything leaves the file alone.
        if (!m_replace && m_ids.empty())
            return;
        HAdminAccount admin;
        admin.SetPath("lr/data/admin");
        // Without a replacement the ids already stored have to be kept, so they are loaded first
        // and only missing ones are appended.
        admin.Load();
        std::vector<int32_t>& ids = admin.GetUserIds();
        if (m_replace)
            ids.clear();
        for (int32_t uid : m_ids)
            if (std::find(ids.begin(), ids.end(), uid) == ids.end())
                ids.push_back(uid);
        admin.Save();
    }

private:
    bool m_replace = false;
    std::vector<int32_t> m_ids;
};

// ---- import steps ------------------------------------------------------------------------

void ImportCompany(SyncXml& xml)
{
    // The step does nothing unless the file holds exactly one company element. Its three
    // attributes must then be there, though each may be empty, and an empty one clears the stored
    // value.
    if (xml.Count("/syncData/companyData") != 1)
        return;
    const HString name = xml.Present(Path("/syncData/companyData/@%s", "name"));
    HString url = xml.Present(Path("/syncData/companyData/@%s", "url"));
    const HString description = xml.Present(Path("/syncData/companyData/@%s", "description"));
    url.TrimLeft();
    url.TrimRight();
    // Only links a page may safely offer.
    if (!IsAcceptedLinkURL(url.GetText()))
        url.Release();
    HObject* profile = GetChildObject(GetSystemRoot(), "Pardel", 0, "Object");
    profile->SetPropertyString(BatchProp::Name, name);
    profile->SetPropertyString(BatchProp::URL, url);
    profile->SetPropertyString(BatchProp::Memo, description);
    // Without a logo element the stored hash stays as it is; taking the logo away needs an
    // explicit remove="true", which wins over any content given beside it.
    if (xml.Count("/syncData/companyData/logo") != 1)
        return;
    HString remove;
    if (xml.Optional(Path("/syncData/companyData/logo/@%s", "remove"), remove) && IsTrue(remove)) {
        profile->RemoveProperty(BatchProp::ImageFileHash);
        return;
    }
    const HString content = xml.Required(HString("/syncData/companyData/logo/content/text()"));
    HByteBuffer bytes;
    if (!Base64Decode(bytes, content.GetText(), content.GetLength()))
        throw HBadAllocException();
    // Taken over the decoded bytes, so the same image gives the same hash however its Base64 text
    // is broken into lines.
    profile->SetPropertyString(BatchProp::ImageFileHash, Sha1Hex(bytes.data, bytes.length));
}

// Works in two passes. The first creates or updates each group and notes which ones need a parent
// link; the second sets the links. A file may name a child before its parent: with B under A
// listed first, both exist by the time B is attached.
void ImportOrganizations(HGeneralSystem& system, SyncXml& xml, SyncStore& store, bool full)
{
    const unsigned count = xml.Count("/syncData/organizationData/organization");
    std::vector<uint32_t> marked;
    // XPath positions start at 1, hence the loop from 1 up to and including count. The other loops
    // over the file count the same way.
    for (unsigned n = 1; n <= count; ++n) {
        auto attribute = [n](const char* name) {
            return Path("/syncData/organizationData/organization[%u]/@%s", n, name);
        };
        const HString id = xml.Required(attribute("id"));
        const HString parentId = xml.Required(attribute("parentOrg"));
        const HString name = xml.Required(attribute("name"));
        if (const int code = CheckNoSurrogates(name.GetText()))
            throw HServerException(code, __FILE__, __LINE__);
        const HString code = xml.Required(attribute("code"));
        const int32_t ctime = ReadTime(xml.Required(attribute("ctime")));
        const int32_t mtime = ReadTime(xml.Required(attribute("mtime")));
        HString description;
        const bool hasDescription = xml.Optional(attribute("description"), description);
        HString sortOrder;
        const bool hasSortOrder = xml.Optional(attribute("sortOrder"), sortOrder);

        HObject* group = store.FindGroupByCloudUID(id);
        // Three cases: a known group is renamed, an unknown one is created, and the root falls
        // through both branches. The root is neither renamed nor marked for attaching; only the
        // properties below are written to it.
        if (group != nullptr && !store.IsRoot(group)) {
            SetGroupName(system, group->GetOID(), name);
            HTarget* target = ToTarget(group);
            // Compares with the stored parent id, so this has to run before ParentUID is
            // overwritten further down. A group is also attached again in a full synchronisation
            // or when it has no parent link, for example because its parent was unknown in an
            // earlier run.
            if (PropertyString(group, BatchProp::ParentUID).Compare(parentId.GetText()) != 0 || full || target == nullptr ||
                target->GetRelation("Parent", 1) == nullptr)
                marked.push_back(group->GetOID());
        } else if (group == nullptr) {
            group = ToCollection(store.Groups())->GetObjectByOID(AddGroup(system, name));
            if (group == nullptr)
                throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
            // The creation time is taken over for a new group only; a known group keeps its own.
            group->SetPropertyTimeStamp(BatchProp::CTime, ctime);
            marked.push_back(group->GetOID());
        }
        group->SetPropertyString(BatchProp::CloudUID, id);
        group->SetPropertyString(BatchProp::ParentUID, parentId);
        group->SetPropertyString(BatchProp::Code, code);
        // Attributes left out of the file keep the stored value, while an attribute given empty
        // overwrites it.
        if (hasDescription)
            group->SetPropertyString(BatchProp::Description, description);
        // Three outcomes: a given position is stored, with an empty one counting as 0; a position
        // left out keeps the stored one; a group that never had any gets 0.
        if (hasSortOrder)
            group->SetPropertyInt(BatchProp::SortOrder, ReadPosition(sortOrder));
        else if (group->GetProperty(BatchProp::SortOrder).IsEmpty())
            group->SetPropertyInt(BatchProp::SortOrder, 0);
        SetLaterTime(group, "MTime", mtime);
    }

    store.EnsureRootOrganization();
    std::vector<HObject*> parents;
    std::set<uint32_t> attached;
    for (uint32_t gid : marked) {
        // An organisation listed twice in the file can be marked twice but is attached once.
        if (!attached.insert(gid).second)
            continue;
        HObject* group = store.GetGroupById(gid);
        if (group == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        // Parents are only gathered here and sorted after the loop, so each is sorted once, with
        // all its new children in place.
        AddOnce(parents, store.Attach(group));
    }
    for (HObject* parent : parents)
        store.SortChildren(parent);
}

// Removes each named organisation with everything below it. It runs after ImportOrganizations, so
// a child that the same file moves to another parent has already left this tree and survives.
// Unknown ids are skipped, which lets the same file be read twice.
void RemoveOrganizations(HGeneralSystem& system, SyncXml& xml, SyncStore& store)
{
    const unsigned count = xml.Count("/syncData/organizationData/removeOrganizationId");
    for (unsigned n = 1; n <= count; ++n) {
        HString id;
        if (!xml.Optional(Path("/syncData/organizationData/removeOrganizationId[%u]/text()", n), id) || id.IsEmpty())
            continue;
        HObject* group = store.FindGroupByCloudUID(id);
        if (group == nullptr)
            continue;
        std::vector<uint32_t> order;
        std::set<uint32_t> seen;
        // The ids are collected before anything is removed, since removing groups during the walk
        // would change the lists being walked. Children come before their parent in the collected
        // order.
        store.WalkTree(group, seen, nullptr, [&order](HObject* member) { order.push_back(member->GetOID()); });
        for (uint32_t gid : order)
            if (ToCollection(store.Groups())->GetObjectByOID(gid) != nullptr)
                RemoveGroup(system, gid);
    }
}

// Creates or updates the users of the file; removing users is left to RemoveUsers. Groups must be
// in place before it runs, because the primary organisation is turned into a group id here and
// waiting memberships are applied to new users.
void ImportUsers(HGeneralSystem& system, SyncXml& xml, SyncStore& store, AdminChanges& admins)
{
    const unsigned count = xml.Count("/syncData/userData/user");
    const unsigned removedCount = xml.Count("/syncData/userData/removeUserId");

    // Accounts move aside first, so that accounts swapped between users in
    // one file do not clash.
    auto moveAside = [&store](const HString& id) {
        // The parked name is built from the service id, so two parked users with different ids do
        // not share one: id 17 is parked as "17+=?". If users 1 and 2 swap the accounts "a" and
        // "b", both names are free before user 1 is given "b".
        if (HObject* user = store.FindUserByCloudUID(id)) {
            HString aside;
            aside.Format("%s+=?", id.GetText());
            user->SetPropertyString(BatchProp::Account, aside);
        }
    };
    for (unsigned n = 1; n <= count; ++n) {
        HString id;
        if (xml.Optional(Path("/syncData/userData/user[%u]/@id", n), id))
            moveAside(id);
    }
    // Users about to be removed are parked too. RemoveUsers runs only after this step, and until
    // then the old account would block a new user who takes it over in the same file.
    for (unsigned n = 1; n <= removedCount; ++n) {
        HString id;
        if (xml.Optional(Path("/syncData/userData/removeUserId[%u]/text()", n), id))
            moveAside(id);
    }

    for (unsigned n = 1; n <= count; ++n) {
        auto attribute = [n](const char* name) { return Path("/syncData/userData/user[%u]/@%s", n, name); };
        const HString id = xml.Required(attribute("id"));
        const bool active = IsTrue(xml.Required(attribute("valid")));
        HObject* user = store.FindUserByCloudUID(id);
        // A user who is inactive and unknown here is not created, and the rest of the entry is not
        // checked.
        if (user == nullptr && !active)
            continue;

        HUserFields fields;
        fields.name = xml.Required(attribute("name"));
        if (const int code = CheckNoSurrogates(fields.name.GetText()))
            throw HServerException(code, __FILE__, __LINE__);
        fields.lastName = xml.Present(attribute("surName"));
        fields.firstName = xml.Present(attribute("givenName"));
        // With both name parts empty, the full name serves as the last name.
        if (fields.lastName.IsEmpty() && fields.firstName.IsEmpty())
            fields.lastName = fields.name;
        // Read only for the check: the attribute must be there, but its value is not used.
        xml.Present(attribute("reading"));
        fields.account = xml.Required(attribute("code"));
        HString password;
        const bool hasPassword = xml.Optional(attribute("password"), password);
        HString salt;
        const bool hasSalt = xml.Optional(attribute("salt"), salt);
        const int32_t ctime = ReadTime(xml.Required(attribute("ctime")));
        const int32_t mtime = ReadTime(xml.Required(attribute("mtime")));
        HString passwordTime;
        const bool hasPasswordTime = xml.Optional(attribute("passwordMtime"), passwordTime);
        // The time is parsed before the user is touched, so a bad one throws here. An attribute
        // left out, one given empty and one with a time are three different cases, told apart
        // again at the end of the loop.
        const int32_t passwordStamp = hasPasswordTime && !passwordTime.IsEmpty() ? ReadTime(passwordTime) : 0;
        HString mail;
        const bool hasMail = xml.Optional(attribute("email"), mail);
        HString phone;
        const bool hasPhone = xml.Optional(attribute("phone"), phone);
        HString sortOrder;
        const bool hasSortOrder = xml.Optional(attribute("sortOrder"), sortOrder);
        HString primary;
        // A primary organisation that is given but empty or unknown sets the group id to 0. One
        // that is left out keeps the stored id of an existing user.
        if (xml.Optional(attribute("primaryOrganization"), primary)) {
            HObject* group = store.FindGroupByCloudUID(primary);
            fields.firstGID = group != nullptr ? group->GetOID() : 0;
        } else if (user != nullptr) {
            fields.firstGID = user->GetProperty(BatchProp::FirstGID).GetDWord();
        }
        // ModifyUser is handed a complete set of fields, so whatever the file leaves out is filled
        // in from the stored user; otherwise it would be passed on as empty.
        fields.mail = hasMail ? mail : (user != nullptr ? PropertyString(user, BatchProp::Mail) : HString());
        fields.tel = hasPhone ? phone : (user != nullptr ? PropertyString(user, BatchProp::Tel) : HString());

        uint32_t uid = 0;
        if (user != nullptr) {
            uid = user->GetOID();
            // Both values are written back for every user below, so what the file leaves out has
            // to be fetched here, before ModifyUser runs.
            if (!hasPassword)
                password = PropertyString(user, BatchProp::Name_sha256);
            if (!hasSalt)
                salt = PropertyString(user, BatchProp::Name_Salt);
            fields.firstWID = user->GetProperty(BatchProp::FirstWID).GetDWord();
            // Fixed filler texts, not passwords from the file. The digest and salt that count are
            // stored after this call.
            fields.password = "***************";
            fields.retype = "---------------";
            ModifyUser(system, uid, fields, false, nullptr);
        } else {
            // AddUser gets a password that cannot be foreseen. It does not last: the digest from
            // the file, or an empty one, replaces it further down.
            fields.password = MakePlaceholderPassword();
            fields.retype = fields.password;
            uid = AddUser(system, fields, nullptr);
            user = GetOwnUser(uid);
            if (user == nullptr)
                throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
            user->SetPropertyTimeStamp(BatchProp::CTime, ctime);
            // An earlier run may have named this user in a membership or as an administrator
            // before the user existed. Those facts are applied now, and the entry is then removed
            // so that they are not applied a second time.
            if (HObject* waiting = store.FindCloudUser(id)) {
                // Only noted here: the administrator file is changed after the commit, when the
                // new object id is final.
                if (waiting->GetProperty(BatchProp::Admin).GetInt() != 0)
                    admins.Add(static_cast<int32_t>(uid));
                std::vector<uint32_t> gids;
                if (HVector* list = ToVector(waiting->GetObject("GIDs")))
                    for (int i = 0; i < list->GetCount(); ++i)
                        gids.push_back(list->GetAt(i).GetDWord());
                // Must follow AddUser, because a membership can only be set for a stored user.
                store.SetGroups(uid, gids);
                store.CloudUsers()->RemoveKey(StringValue(id));
            }
        }

        // A position left out keeps the one the user has; one given empty counts as 0.
        const int32_t position = hasSortOrder ? ReadPosition(sortOrder) : user->GetProperty(BatchProp::SortOrder).GetInt();
        user->SetPropertyInt(BatchProp::SortOrder, position);
        user->SetPropertyInt(BatchProp::Suspend, active ? 0 : 1);
        user->SetPropertyString(BatchProp::CloudUID, id);
        SetLaterTime(user, "MTime", mtime);
        // The digest and salt as the service made them; a new user without
        // them keeps no usable password (an empty SHA-256 digest matches no
        // log-in, an empty password included).
        user->SetPropertyString(BatchProp::Name_sha256, password);
        user->SetPropertyString(BatchProp::Name_Salt, salt);
        // A digest of the older kind would belong to the former password, so it does not stay
        // beside the new one.
        user->RemoveProperty(BatchProp::Name_md5);
        // Left out keeps the stored time, empty removes it, and a value replaces it.
        if (hasPasswordTime) {
            if (passwordTime.IsEmpty())
                user->RemoveProperty(BatchProp::Name_PasswordTimeStamp);
            else
                user->SetPropertyTimeStamp(BatchProp::Name_PasswordTimeStamp, passwordStamp);
        }
    }
}

// Comes after ImportUsers, so a user who is both listed and removed in one file ends up removed.
// The lookup still works for users whose account was moved aside, as it goes by service id. Ids
// that are empty or unknown are passed over.
void RemoveUsers(HGeneralSystem& system, SyncXml& xml, SyncStore& store)
{
    const unsigned count = xml.Count("/syncData/userData/removeUserId");
    for (unsigned n = 1; n <= count; ++n) {
        HString id;
        if (!xml.Optional(Path("/syncData/userData/removeUserId[%u]/text()", n), id) || id.IsEmpty())
            continue;
        if (HObject* user = store.FindUserByCloudUID(id))
            RemoveUser(system, user->GetOID());
    }
}

// Applies the separate list of positions. It runs after ImportOrganizations, so a position given
// here wins over the sortOrder attribute of the same organisation.
void ImportSortOrder(SyncXml& xml, SyncStore& store)
{
    const unsigned count = xml.Count("/syncData/organizationSortOrder/sortOrder");
    std::vector<HObject*> parents;
    for (unsigned n = 1; n <= count; ++n) {
        const HString id = xml.Required(Path("/syncData/organizationSortOrder/sortOrder[%u]/@%s", n, "entityId"));
        const HString order = xml.Present(Path("/syncData/organizationSortOrder/sortOrder[%u]/@%s", n, "order"));
        HObject* group = store.FindGroupByCloudUID(id);
        if (group == nullptr)
            continue;
        group->SetPropertyInt(BatchProp::SortOrder, ReadPosition(order));
        // A group without a parent adds nothing, since AddOnce drops null. The parents are sorted
        // once, after all positions have been set.
        if (HTarget* target = ToTarget(group))
            AddOnce(parents, target->GetRelation("Parent", 1));
    }
    for (HObject* parent : parents)
        store.SortChildren(parent);
}

// The groups list in the order of the tree: each group, then its children.
void OrderGroupList(SyncStore& store)
{
    // Follows the children in their stored order, so it has to run after the last sorting. With A
    // (child A1) and B below the root, and X outside the tree, a list B, X, A1, A becomes A, A1,
    // B, X.
    std::vector<uint32_t> order;
    std::set<uint32_t> seen;
    HCollection* groups = ToCollection(store.Groups());
    store.WalkTree(store.EnsureRootOrganization(), seen,
                   [&order, groups](HObject* group) {
                       // The walk starts at the root, which need not be in the groups list itself;
                       // only groups the list holds may go into its order.
                       if (groups->GetObjectByOID(group->GetOID()) != nullptr)
                           order.push_back(group->GetOID());
                   },
                   nullptr);
    // Groups outside the tree keep their places after it.
    for (HObject* group : Members(store.Groups()))
        if (seen.count(group->GetOID()) == 0)
            order.push_back(group->GetOID());
    groups->SetOrder(order);
}

// One relation of the file with its ids resolved. A null user means that the service names
// somebody not created here yet; userId then serves as the key of the waiting entry.
struct Relation {
    HString userId;
    HObject* user = nullptr;
    std::vector<HObject*> groups;
};

// Sets the memberships of each user named in the file; users it does not name keep theirs. Runs
// after all groups and users have been created and removed, so the ids resolve to what will
// remain.
void ImportUserOrganizations(SyncXml& xml, SyncStore& store)
{
    const unsigned count = xml.Count("/syncData/userOrganizationRelation/relation");
    std::vector<Relation> relations;
    for (unsigned n = 1; n <= count; ++n) {
        Relation relation;
        relation.userId = xml.Required(Path("/syncData/userOrganizationRelation/relation[%u]/@userId", n));
        relation.user = store.FindUserByCloudUID(relation.userId);
        const unsigned titles = xml.Count(Path("/syncData/userOrganizationRelation/relation[%u]/organizationTitle", n));
        for (unsigned t = 1; t <= titles; ++t) {
            const HString id = xml.Required(
                Path("/syncData/userOrganizationRelation/relation[%u]/organizationTitle[%u]/@%s", n, t, "organizationId"));
            // Organisations unknown here are left out of the list without an error, and one named
            // twice is taken once.
            if (HObject* group = store.FindGroupByCloudUID(id))
                AddOnce(relation.groups, group);
        }
        std::stable_sort(relation.groups.begin(), relation.groups.end(), [](HObject* a, HObject* b) {
            return CompareServiceIds(PropertyString(a, BatchProp::CloudUID).GetText(), PropertyString(b, BatchProp::CloudUID).GetText()) < 0;
        });
        relations.push_back(std::move(relation));
    }
    // Known users come first, by position and then by service id. Unknown users have no position
    // to compare, so they count as equal and the stable sort leaves them in the order of the file.
    std::stable_sort(relations.begin(), relations.end(), [](const Relation& a, const Relation& b) {
        if ((a.user == nullptr) != (b.user == nullptr))
            return a.user != nullptr;
        if (a.user == nullptr)
            return false;
        const int32_t orderA = a.user->GetProperty(BatchProp::SortOrder).GetInt();
        const int32_t orderB = b.user->GetProperty(BatchProp::SortOrder).GetInt();
        if (orderA != orderB)
            return orderA < orderB;
        return CompareServiceIds(PropertyString(a.user, BatchProp::CloudUID).GetText(), PropertyString(b.user, BatchProp::CloudUID).GetText()) < 0;
    });
    for (const Relation& relation : relations) {
        std::vector<uint32_t> gids;
        for (HObject* group : relation.groups)
            gids.push_back(group->GetOID());
        // A known user gets exactly the groups of the relation, so a relation without any
        // organisation ends all memberships.
        if (relation.user != nullptr) {
            store.SetGroups(relation.user->GetOID(), gids);
            continue;
        }
        HObject* entry = store.GetOrCreateCloudUser(relation.userId);
        HVector* list = ToVector(GetChildObject(entry, "GIDs", kInterfaceVector, "Items"));
        // Emptied first, so the waiting list holds only what the latest file says. ImportUsers
        // reads these group ids when the user is created.
        list->RemoveAll();
        for (uint32_t gid : gids) {
            HValue value;
            value.SetInt(static_cast<int32_t>(gid));
            list->Add(value);
        }
    }
}

// Takes the administrator list from the file. A file without such a section returns before Replace
// is called, so the stored list is not emptied by data that merely does not mention it.
void ImportAdministrators(SyncXml& xml, SyncStore& store, AdminChanges& admins)
{
    if (xml.Count("/syncData/groupUserRelation") == 0)
        return;
    // Only the first relation is read, and only when it belongs to the root organisation; for any
    // other group nothing changes.
    const HString groupId = xml.Present(HString("/syncData/groupUserRelation/relation[1]/@groupId"));
    if (groupId.Compare(kRootOrganizationId) != 0)
        return;
    std::vector<int32_t> collected;
    auto collect = [&collected](HObject* user) {
        const int32_t uid = static_cast<int32_t>(user->GetOID());
        if (std::find(collected.begin(), collected.end(), uid) == collected.end())
            collected.push_back(uid);
    };
    const unsigned count = xml.Count("/syncData/groupUserRelation/relation[1]/userId");
    for (unsigned n = 1; n <= count; ++n) {
        const HString id = xml.Present(Path("/syncData/groupUserRelation/relation[1]/userId[%u]", n));
        if (id.IsEmpty())
            continue;
        // A listed user who is not here yet cannot go into the list, which holds object ids. The
        // mark is kept in the waiting entry, and ImportUsers acts on it when it creates the user.
        if (HObject* user = store.FindUserByCloudUID(id))
            collect(user);
        else
            store.GetOrCreateCloudUser(id)->SetPropertyInt(BatchProp::Admin, 1);
    }
    // The user whose own service id equals the root organisation's id stays an administrator even
    // when the list does not name them.
    if (HObject* owner = store.FindUserByCloudUID(HString(kRootOrganizationId)))
        collect(owner);
    // Drops what ImportUsers added in this run. Users created in the run are already found by
    // their service id above, so those the file lists are in the new list anyway.
    admins.Replace(collected);
}

}  // namespace

// ---- the command ----------------------------------------------------------------------

HSyncBatchCommand::HSyncBatchCommand(HLRSystem& system, const char* name)
    : HBatchCommandBase(system, name, 10)
{
    m_maintenance = 0;
    m_noResultFile = 1;
    m_writePidFile = 1;
    m_forceMaintenance = 1;
}

// The leading :: is needed: without it the name would mean this method, not the free function.
void HSyncBatchCommand::GetLogDirectory(HString& out) { out = ::GetLogDirectory(); }

// Returns 1 when the run may start and -1 after logging what is wrong; any other answer of the
// base class is passed on unchanged. Words it does not know are ignored, and of a repeated option
// the last one counts.
int32_t HSyncBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    HString mode;
    bool hasFile = false;
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        const HString name = args.GetNext(pos)->GetName();
        if (name.Compare("-exec") == 0 || name.Compare("-f") == 0) {
            // GetNext has already moved on past the option's name, so a null position here means
            // that no word follows it.
            if (pos == nullptr) {
                LogError(false, "Invalid parameter: %s, missing value", name.GetText());
                return -1;
            }
            // The next word is taken as the value whatever it looks like: "-exec -f x" makes "-f"
            // the mode, which is then refused below.
            const HString value = args.GetNext(pos)->GetName();
            if (name.Compare("-exec") == 0) {
                mode = value;
            } else {
                m_file = value;
                hasFile = true;
            }
        } else if (name.Compare("-nomaint") == 0) {
            m_runInMaintenance = 1;
        } else if (name.Compare("-noupgrade") == 0) {
            m_noUpgrade = 1;
        }
    }
    if (mode.IsEmpty()) {
        LogError(false, "Missing parameter: -exec");
        return -1;
    }
    if (mode.Compare("importid") == 0) {
        m_mode = kModeImportIds;
    } else if (mode.Compare("import") == 0) {
        m_mode = kModeImport;
    } else if (mode.Compare("export") == 0 || mode.Compare("orgexport") == 0 || mode.Compare("relexport") == 0) {
        // The three export words share one mode and differ only in the kind of data written.
        m_mode = kModeExport;
        m_exportKind = mode.Compare("export") == 0 ? kExportUsers
                       : mode.Compare("orgexport") == 0 ? kExportOrganizations
                                                        : kExportRelations;
    } else {
        LogError(false, "Invalid parameter: -exec, value must be importid, import, export, orgexport or relexport ");
        return -1;
    }
    if (!hasFile || m_file.IsEmpty()) {
        LogError(false, "Missing parameter: -f");
        return -1;
    }
    HString full;
    // When no full path can be made, the name stays as it was typed.
    if (GetFullPath(m_file.GetText(), full))
        m_file = full;
    // An import needs an existing file, whereas an export creates its own.
    if (m_mode != kModeExport && !IsFile(m_file.GetText())) {
        LogError(true, "Invalid parameter: -f, file not found");
        return -1;
    }
    return 1;
}

bool HSyncBatchCommand::Execute(HGeneralServer& server, HCGIArgs&)
{
    try {
        // A server in maintenance refuses the run unless "-nomaint" was given.
        if (server.IsMaintenance() && m_runInMaintenance == 0)
            throw HServerException(RequestError::Maintenance, __FILE__, __LINE__);
        switch (m_mode) {
        case kModeImportIds:
            ImportIds();
            return true;
        case kModeImport:
            Import();
            return true;
        case kModeExport:
            Export();
            return true;
        default:
            return false;
        }
    } catch (...) {
        // Closes the system without a commit and puts the modes back before the error goes on to
        // the caller. It does nothing when the failure came before the databases were opened for
        // writing.
        RestoreDatabaseModes();
        // The path goes to the log only.
        HString line;
        line.Format("an exception occured - XML: %s", m_file.GetText());
        WriteLogLine(line, -1);
        throw;
    }
}

// Returns only with a complete document and throws in every other case. Both imports call it
// before OpenSystemForWriting, so a bad file is refused while the databases are still untouched.
void HSyncBatchCommand::LoadSyncXml(HXmlDocument& document)
{
    HFileException error(0);
    if (document.ReadFile(m_file.GetText(), &error)) {
        // A file cut off or broken part way is refused whole: acting on the
        // part before the break could remove the wrong users and groups (a
        // cut id names another one).
        if (!document.IsWellFormed())
            throw HServerException(MarkupError::NotWellFormed, __FILE__, __LINE__);
        return;
    }
    // A file that opened but holds no XML.
    if (error.GetCause() == 0)
        throw HServerException(MarkupError::NotWellFormed, __FILE__, __LINE__);
    ThrowSyncFileFailure(error.GetCause());
}

// Closes the system, notes the current mode of each database in kWrittenDatabases and sets it to
// read-write. It must run before the first object is fetched for changing, and its counterpart is
// RestoreDatabaseModes.
void HSyncBatchCommand::OpenSystemForWriting()
{
    HSystem* system = m_server != nullptr ? m_server->GetSystemObject() : nullptr;
    if (system == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    // Whatever a batch run opened read-only is opened again for writing.
    system->Close();
    m_savedModes.clear();
    for (const char* name : kWrittenDatabases) {
        HDatabaseEntry* entry = system->FindDatabase(name);
        // The user database need not be among the system's own entries; it is then taken from the
        // application object. RestoreDatabaseModes has to look it up in the same way to reach the
        // same entry.
        if (entry == nullptr && std::strcmp(name, "user") == 0)
            entry = &m_system.GetUserDatabase();
        // The -1 for a missing entry keeps the places aligned: the saved mode at index i always
        // belongs to the name at index i.
        m_savedModes.push_back(entry != nullptr ? entry->mode : -1);
        if (entry != nullptr)
            entry->mode = HDatabaseEntry::kReadWrite;
    }
}

void HSyncBatchCommand::RestoreDatabaseModes()
{
    HSystem* system = m_server != nullptr ? m_server->GetSystemObject() : nullptr;
    // An empty list means that nothing was opened for writing or that the modes are already back,
    // so a second call changes nothing.
    if (system == nullptr || m_savedModes.empty())
        return;
    system->Close();
    size_t i = 0;
    for (const char* name : kWrittenDatabases) {
        HDatabaseEntry* entry = system->FindDatabase(name);
        if (entry == nullptr && std::strcmp(name, "user") == 0)
            entry = &m_system.GetUserDatabase();
        if (entry != nullptr && m_savedModes[i] >= 0)
            entry->mode = m_savedModes[i];
        // Counted for skipped entries as well, or the next database would get its neighbour's
        // mode.
        ++i;
    }
    m_savedModes.clear();
}

void HSyncBatchCommand::CommitAndCloseSystem()
{
    HSystem* system = m_server != nullptr ? m_server->GetSystemObject() : nullptr;
    if (system != nullptr) {
        // The commit has to come before the close, since the failure path shows the other case: a
        // close without a commit is how a run is given up.
        system->Commit();
        system->Close();
    }
    RestoreDatabaseModes();
}

// Gives every user, and with the larger file form every group, the service id the file assigns to
// its code. Nothing is created or removed. The result is checked as a whole before the commit, so
// a map with gaps or repeats leaves the old ids in place.
void HSyncBatchCommand::ImportIds()
{
    HXmlDocument document;
    LoadSyncXml(document);
    SyncXml xml(document);
    OpenSystemForWriting();
    SyncStore store(m_system);

    // All ids go first, so that the checks at the end see only what this file assigned and an old
    // id cannot hide a user the file left out. Group ids are cleared even when the file maps users
    // only.
    for (HObject* user : Members(store.Users()))
        user->RemoveProperty(BatchProp::CloudUID);
    for (HObject* group : Members(store.Groups()))
        group->RemoveProperty(BatchProp::CloudUID);

    // Two forms are accepted: codeIdMapData with a user map and a group map, and codeIdMap with
    // users alone. Any other root element leaves userPath null and ends in the error for an empty
    // map.
    const bool withGroups = xml.Count("/codeIdMapData") > 0;
    const char* userPath = nullptr;
    if (withGroups) {
        if (xml.Count("/codeIdMapData/userCodeIdMap") != 1)
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        userPath = "/codeIdMapData/userCodeIdMap/entity";
    } else if (xml.Count("/codeIdMap") > 0) {
        userPath = "/codeIdMap/entity";
    }
    const unsigned users = userPath != nullptr ? xml.Count(userPath) : 0;
    if (users == 0)
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);

    for (unsigned n = 1; n <= users; ++n) {
        const HString code = xml.Required(Path("%s[%u]/@%s", userPath, n, "code"));
        const HString id = xml.Required(Path("%s[%u]/@%s", userPath, n, "id"));
        // A code without a matching account is skipped; only users left without an id are an error
        // later.
        if (HObject* user = store.FindUserByAccount(code))
            user->SetPropertyString(BatchProp::CloudUID, id);
    }
    if (withGroups) {
        const unsigned groups = xml.Count("/codeIdMapData/organizationCodeIdMap/entity");
        for (unsigned n = 1; n <= groups; ++n) {
            const HString code = xml.Required(Path("/codeIdMapData/organizationCodeIdMap/entity[%u]/@%s", n, "code"));
            const HString id = xml.Required(Path("/codeIdMapData/organizationCodeIdMap/entity[%u]/@%s", n, "id"));
            HObject* group = store.FindGroupByCode(code);
            // A group not found by its stored code may still be named by a generated one, from
            // which the group's id is read. An id of 0 gives null, and the entry is skipped.
            if (group == nullptr)
                group = store.GetGroupById(ParseGeneratedCode(code.GetText()));
            if (group != nullptr)
                group->SetPropertyString(BatchProp::CloudUID, id);
        }
    }

    std::set<std::string> userIds;
    for (HObject* user : Members(store.Users())) {
        const HString id = PropertyString(user, BatchProp::CloudUID);
        if (id.IsEmpty())
            throw HServerException(RequestError::SyncUserWithoutId, __FILE__, __LINE__);
        if (!userIds.insert(id.GetText()).second)
            throw HServerException(RequestError::SyncUserIdTwice, __FILE__, __LINE__);
    }
    if (withGroups) {
        std::set<std::string> groupIds;
        for (HObject* group : Members(store.Groups())) {
            const HString id = PropertyString(group, BatchProp::CloudUID);
            if (id.IsEmpty())
                throw HServerException(RequestError::SyncGroupWithoutId, __FILE__, __LINE__);
            // Users and groups share one set of ids: a group is refused when its id is already
            // taken by another group or by a user.
            if (userIds.count(id.GetText()) != 0 || !groupIds.insert(id.GetText()).second)
                throw HServerException(RequestError::SyncGroupIdTwice, __FILE__, __LINE__);
        }
    }
    CommitAndCloseSystem();
}

void HSyncBatchCommand::Import()
{
    HXmlDocument document;
    LoadSyncXml(document);
    SyncXml xml(document);
    // A document with another root element ends the run here with nothing changed, and Execute
    // still reports success.
    if (xml.Count("/syncData") != 1)
        return;
    const HString runId = xml.Required(Path("/syncData/@%s", "id"));
    // Called only for its check: an id that does not start with a number throws before the
    // databases are opened.
    ReadLeadingInteger(runId);
    HString fullText;
    const bool full = xml.Optional(Path("/syncData/@%s", "fullsync"), fullText) && IsTrue(fullText);

    OpenSystemForWriting();
    SyncStore store(m_system);
    AdminChanges admins;
    ImportCompany(xml);
    // Creating comes before removing, so groups can first move out of a branch that is about to
    // go. Users follow once the groups are settled, then positions and the list order, and last
    // the memberships and administrators, which look up both.
    ImportOrganizations(m_system, xml, store, full);
    RemoveOrganizations(m_system, xml, store);
    ImportUsers(m_system, xml, store, admins);
    RemoveUsers(m_system, xml, store);
    ImportSortOrder(xml, store);
    OrderGroupList(store);
    ImportUserOrganizations(xml, store);
    ImportAdministrators(xml, store, admins);
    CommitAndCloseSystem();
    // Left out when anything above throws, since the exception skips it.
    admins.Apply();
}

void HSyncBatchCommand::Export()
{
    HString bytes;
    HLRUsers& users = m_system.GetUsers();
    HLRGroups& groups = m_system.GetGroups();
    users.Load();
    groups.Load();
    // The whole export is built in memory before the file is opened for writing, so a failure
    // while building leaves an existing file as it was.
    BuildSyncExport(static_cast<SyncExportKind>(m_exportKind), &users, &groups, bytes);
    // The user export carries password digests: readable by this account
    // only. The others are shared as the umask shares every file we make.
    WriteSyncExportFile(m_file.GetText(), bytes, m_exportKind == kExportUsers ? 0600 : 0666);
}
