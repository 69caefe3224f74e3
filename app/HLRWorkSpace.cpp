#include "app/HLRWorkSpace.h"

#include <strings.h>

#include "app/HLRAccess.h"
#include "app/PropertyNames.h"
#include "app/WorkCountsCache.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HTarget.h"
#include "script/ScriptNames.h"
#include "system/HGeneralSystem.h"
#include "system/SystemDirectories.h"

namespace {

HLRMailWorkSource* g_mailWorkSource = nullptr;

bool PassesAccessRow(HObject* record, uint32_t uid)
{
    return IsAccessUser(uid, record, "Access", "AccessUIDs", "AccessGIDs");
}

// The folder of an archived period: <user data directory>lr/back<id>.
void MakeStorageDir(uint32_t id, HString& out)
{
    out = GetUserDataDirectory();
    int32_t length = out.GetLength();
    if (length > 0 && out.GetText()[length - 1] != '/' && out.GetText()[length - 1] != '\\')
        out += "/";
    HString tail;
    tail.Format("lr/back%u", id);
    out += tail;
}

// Calls f for every member of the object's collection, in order.
template <class F>
void ForEachMember(HObject* container, F f)
{
    for (HObject* member : GetCollectionMembers(container))
        f(member);
}

// The number of entries of a relation: its collection count, or for an
// object that is no collection its "Count" property.
int32_t CountOf(HObject* relation)
{
    if (HCollection* collection = ToCollection(relation))
        return collection->GetCount();
    return relation->GetProperty(AppProp::Count).GetInt();
}

// The count of the target's relation of that name; false without one.
bool ReadRelationCount(HObject* object, const char* name, int32_t& out)
{
    HTarget* target = ToTarget(object);
    if (target == nullptr)
        return false;
    HObject* related = target->GetRelatedObject(name);
    if (related == nullptr)
        return false;
    out = CountOf(related);
    return true;
}

// Closes an application's work index when its counters have been read, also
// when reading them failed, so no file stays held for the rest of the run.
class WorkIndexCloser {
public:
    WorkIndexCloser(HLRMailWorkSource& source, uint32_t aid) : m_source(source), m_aid(aid) {}
    ~WorkIndexCloser() { m_source.CloseMailWorkDatabase(m_aid); }
    WorkIndexCloser(const WorkIndexCloser&) = delete;
    WorkIndexCloser& operator=(const WorkIndexCloser&) = delete;

private:
    HLRMailWorkSource& m_source;
    uint32_t m_aid;
};

// The user's counters straight from the work index.
WorkCounts ReadCountsFromIndex(HLRMailWorkSource& source, uint32_t aid, uint32_t uid)
{
    WorkCounts counts;
    WorkIndexCloser closer(source, aid);
    if (HObject* work = source.GetWorkUser(aid, uid, false)) {
        if (ReadRelationCount(work, "Inbox", counts.userInbox))
            counts.found |= WorkCounts::kUserInbox;
        if (ReadRelationCount(work, "ToDo", counts.userToDo))
            counts.found |= WorkCounts::kUserToDo;
        counts.unreadAssigned = work->GetProperty(AppProp::UnreadAssigned).GetInt();
        counts.unreadToDos = work->GetProperty(AppProp::UnreadToDos).GetInt();
        counts.found |= WorkCounts::kWorkUser;
    }
    if (HObject* inbox = source.GetInboxRelation(aid, false)) {
        counts.inbox = CountOf(inbox);
        counts.found |= WorkCounts::kInbox;
    }
    return counts;
}

// The user's counters, from the cache beside the work index while the index
// is the version they were read from. What is read from the index goes into
// the cache only when the index was the same version before the first read
// and after the last: the reads then saw one committed state, even when a
// writer came and went in between or a broken transaction was rolled back.
// An index this run holds open is read directly: its changes may not be on
// disk yet (and reading its file here would disturb the run's own locks).
WorkCounts ReadWorkCounts(HLRMailWorkSource& source, uint32_t aid, uint32_t uid)
{
    HString indexPath;
    WorkIndexKey before;
    if (source.IsWorkIndexOpen(aid) || !source.GetWorkIndexPath(aid, indexPath) ||
        !ReadWorkIndexKey(indexPath.GetText(), before))
        return ReadCountsFromIndex(source, aid, uid);
    const HString cachePath = WorkCountsCachePath(indexPath.GetText());
    WorkCounts counts;
    if (FindWorkCounts(cachePath.GetText(), before, uid, counts))
        return counts;
    counts = ReadCountsFromIndex(source, aid, uid);
    WorkIndexKey after;
    if (ReadWorkIndexKey(indexPath.GetText(), after) && after == before)
        StoreWorkCounts(cachePath.GetText(), after, uid, counts);
    return counts;
}

}  // namespace

void SetMailWorkSource(HLRMailWorkSource* source) { g_mailWorkSource = source; }

HLRMailWorkSource* GetMailWorkSource() { return g_mailWorkSource; }

namespace {

const HValue& ReadIsAccessManage(HLRWorkSpace& w, const char*, HValue&)
{
    return w.m_isAccessManage != 0 ? GetScriptTrueValue() : HValue::GetEmptyValue();
}

constexpr HPropertyTable kProperties{{
    PropertyMember<&HLRWorkSpace::m_name>(AppProp::Name),
    PropertyComputed<HLRWorkSpace>(AppProp::IsAccessManage, HValue::kInt, &ReadIsAccessManage),
}};

}  // namespace

const HValue& HLRWorkSpace::GetProperty(const char* name) { return kProperties.Get(*this, name, m_result); }

int HLRWorkSpace::SetProperty(const char* name, const HValue& value) { return kProperties.Set(*this, name, value); }

HObject* HLRWorkSpace::GetObject(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (SameName(name, "Customer"))
        return &m_customer;
    if (SameName(name, "Mails"))
        return &m_mails;
    if (SameName(name, "Forms"))
        return &m_forms;
    if (SameName(name, "Post"))
        return &m_post;
    if (SameName(name, "Template"))
        return &m_template;
    if (SameName(name, "Report"))
        return &m_report;
    if (SameName(name, "User"))
        return &m_user;
    if (SameName(name, "Storages"))
        return &m_storages;
    return nullptr;
}

const HValue& HLRWorkSpace::CallMethod(const char* name, HArgs& arguments)
{
    if (name == nullptr)
        return HValue::GetEmptyValue();
    if (SameName(name, "AccessManage"))
        AccessManage(arguments);
    else if (SameName(name, "Total"))
        Total();
    return HValue::GetEmptyValue();
}

void HLRWorkSpace::Load(HGeneralSystem& system, HObject* record, uint32_t uid, bool all, uint32_t storage)
{
    if (record == nullptr)
        return;
    m_system = &system;
    m_id = record->GetOID();
    m_name = record->GetProperty(AppProp::Name).GetText();
    // Managing is never granted by the administration flag alone, and uid 0
    // passes only a row that is switched off.
    m_isAccessManage = IsAccessUser(uid, record, "AccessManage", "ManageUIDs", "ManageGIDs") ? 1 : 0;

    LoadPart(m_customer, record, "Customer", uid, all, storage);

    HObject* mails = nullptr;
    if (storage != 0) {
        HCollection* storages = ToCollection(record->GetObject("Storages"));
        HTarget* archived = storages != nullptr ? ToTarget(storages->GetObjectByOID(storage)) : nullptr;
        if (archived != nullptr)
            mails = archived->GetRelatedObject("Mails");
    }
    if (mails == nullptr)
        mails = record->GetObject("Mails");
    LoadApplications(m_mails, mails, uid, all, storage, false);
    // Form databases are never archived: they always come from the live record.
    LoadApplications(m_forms, record->GetObject("Forms"), uid, all, storage, true);

    LoadPart(m_post, record, "Post", uid, all, storage);
    LoadPart(m_template, record, "Template", uid, all, storage);
    LoadPart(m_report, record, "Report", uid, all, storage);
    if (HObject* users = record->GetObject("User"))
        m_user.Load(users, uid, storage != 0);

    ForEachMember(record->GetObject("Storages"), [this](HObject* member) {
        HString dir;
        MakeStorageDir(member->GetOID(), dir);
        if (IsDirectory(dir.GetText()))
            m_storages.AddNewItem()->Load(member);
    });
}

void HLRWorkSpace::LoadPart(HLRApplication& part, HObject* record, const char* child, uint32_t uid, bool all,
                            uint32_t storage)
{
    HObject* settings = record->GetObject(child);
    if (settings == nullptr)
        return;
    if (uid != 0 && !all && !PassesAccessRow(settings, uid)) {
        part.m_disable = 1;
        return;
    }
    part.Load(settings, uid, storage != 0);
}

void HLRWorkSpace::LoadApplications(HLRApplicationList& list, HObject* source, uint32_t uid, bool all,
                                    uint32_t storage, bool skipDisabled)
{
    ForEachMember(source, [&](HObject* member) {
        if (skipDisabled && member->GetProperty(AppProp::Disable).GetInt() != 0)
            return;
        if (uid != 0 && !all && !PassesAccessRow(member, uid))
            return;
        HLRApplication* application = list.AddNewItem();
        application->Load(member, uid, storage != 0);
        // Sending is a kind of changing: who may not modify may not send.
        if (application->m_isAccessModify == 0)
            application->m_isAccessSend = 0;
    });
}

void HLRWorkSpace::AccessManage(HArgs& arguments)
{
    if (m_system == nullptr)
        throw HLRException(LrError::WorkspaceManageNotAllowed, __FILE__, __LINE__);
    m_system->RequireLogin();
    if (m_isAccessManage == 0)
        throw HLRException(LrError::WorkspaceManageNotAllowed, __FILE__, __LINE__);
    if (arguments.GetCount() < 2)
        return;
    HString kind = arguments.GetAt(0).GetText();
    uint32_t id = arguments.GetAt(1).GetDWord();
    if (SameName(kind.GetText(), "Mail")) {
        if (m_mails.FindByID(id) == nullptr)
            throw HLRException(LrError::MailAppFileMissing, __FILE__, __LINE__);
    } else if (SameName(kind.GetText(), "Form")) {
        if (m_forms.FindByID(id) == nullptr)
            throw HLRException(LrError::FormFileMissing, __FILE__, __LINE__);
    }
}

void HLRWorkSpace::Total()
{
    HLRMailWorkSource* source = GetMailWorkSource();
    if (source == nullptr)
        return;
    // The counters are the logged-in user's; nobody logged in has none, and
    // asking the store for user 0's work object would make one.
    uint32_t uid = m_system != nullptr ? m_system->GetCurrentUID() : 0;
    if (uid == 0)
        return;
    HPosition pos = m_mails.GetItems().GetHeadPosition();
    while (pos != nullptr) {
        HLRApplication* application = m_mails.GetItems().GetNext(pos);
        if (application == nullptr)
            continue;
        const WorkCounts counts = ReadWorkCounts(*source, application->GetOID(), uid);
        if ((counts.found & WorkCounts::kUserInbox) != 0)
            application->m_totalUsers = counts.userInbox;
        if ((counts.found & WorkCounts::kUserToDo) != 0)
            application->m_totalToDos = counts.userToDo;
        if ((counts.found & WorkCounts::kWorkUser) != 0) {
            application->m_unreadAssigned = counts.unreadAssigned;
            application->m_unreadToDos = counts.unreadToDos;
        }
        if ((counts.found & WorkCounts::kInbox) != 0)
            application->m_totalInbox = counts.inbox;
    }
}
