/*
 * Copies a stored application record into plain members and answers named reads and writes from
 * them through one property table. Load fills the members and reduces each restriction row to 0 or
 * 1 with HLRViewPassesRow; GetProperty and SetProperty then work on the members, without going
 * back to the record. Whether the application is disabled is tested when a right is read, not when
 * it is loaded. Load has to come before the reads; until then the rights read as empty.
 */
#include "app/HLRApplication.h"

#include "app/HLRAccess.h"
#include "app/PropertyNames.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HTarget.h"
#include "script/ScriptNames.h"

namespace {

const HValue& TrueOrEmpty(bool on) { return on ? GetScriptTrueValue() : HValue::GetEmptyValue(); }

// The number of members of the record's relation of that name; -1 when the
// record has no such relation (or is not a stored target).
int32_t RelationCount(HObject* record, const char* name)
{
    HTarget* target = ToTarget(record);
    if (target == nullptr)
        return -1;
    HObject* related = target->GetRelatedObject(name);
    if (related == nullptr)
        return -1;
    // A related object that is not a collection is asked for its Count property instead.
    if (HCollection* collection = ToCollection(related))
        return collection->GetCount();
    return related->GetProperty(AppProp::Count).GetInt();
}

}  // namespace

bool HLRViewPassesRow(HObject* record, uint32_t uid, const char* flag, const char* uids, const char* gids)
{
    if (uid == 0)
        return true;
    return IsAccessUser(uid, record, flag, uids, gids);
}

namespace {

using App = HLRApplication;

const HValue& ReadDisable(App& a, const char*, HValue&) { return TrueOrEmpty(a.m_disable != 0); }
const HValue& ReadCompanyDisable(App& a, const char*, HValue&) { return TrueOrEmpty(a.m_companyDisable != 0); }
const HValue& ReadIsMailServer(App& a, const char*, HValue&) { return TrueOrEmpty(a.m_isMailServer == 1); }

// A disabled application grants nothing, whatever its rows said.
template <int32_t App::*Right>
const HValue& ReadRight(App& a, const char*, HValue&)
{
    // The member is a template argument, so one body serves the five rights. With m_isAccessModify
    // 1 and m_disable 1 the answer is empty; setting Disable back to 0 brings the right back
    // without another Load.
    return TrueOrEmpty(a.m_disable == 0 && a.*Right == 1);
}

// Entries with a reader function and no writer, such as the rights, are given no way in this table
// to be set by name. Disable pairs a computed read with a plain member write, so setting it
// changes the answers of the rights too.
constexpr HPropertyTable kProperties{{
    PropertyComputed<App>(AppProp::Disable, HValue::kInt, &ReadDisable, &propertytable::WriteMember<&App::m_disable>),
    PropertyMemberWriteOnly<&App::m_id>(AppProp::ID),
    PropertyMember<&App::m_name>(AppProp::Name),
    PropertyMember<&App::m_icon>(AppProp::Icon),
    PropertyMember<&App::m_iconType>(AppProp::IconType),
    PropertyMember<&App::m_iconURL>(AppProp::IconURL),
    PropertyMember<&App::m_iconFile>(AppProp::IconFile),
    PropertyMemberReadOnly<&App::m_color>(AppProp::Color),
    PropertyComputed<App>(AppProp::CompanyDisable, HValue::kInt, &ReadCompanyDisable),
    PropertyComputed<App>(AppProp::IsAccessCreate, HValue::kInt, &ReadRight<&App::m_isAccessCreate>),
    PropertyComputed<App>(AppProp::IsAccessModify, HValue::kInt, &ReadRight<&App::m_isAccessModify>),
    PropertyComputed<App>(AppProp::IsAccessDelete, HValue::kInt, &ReadRight<&App::m_isAccessDelete>),
    PropertyComputed<App>(AppProp::IsAccessFile, HValue::kInt, &ReadRight<&App::m_isAccessFile>),
    PropertyComputed<App>(AppProp::IsAccessSend, HValue::kInt, &ReadRight<&App::m_isAccessSend>),
    PropertyComputed<App>(AppProp::IsMailServer, HValue::kInt, &ReadIsMailServer),
    PropertyMember<&App::m_totalUsers>(AppProp::TotalUsers),
    PropertyMember<&App::m_totalInbox>(AppProp::TotalInbox),
    PropertyMember<&App::m_totalToDos>(AppProp::TotalToDos),
    PropertyMember<&App::m_unreadAssigned>(AppProp::UnreadAssigned),
    PropertyMember<&App::m_unreadToDos>(AppProp::UnreadToDos),
    PropertyMemberReadOnly<&App::m_receive>(AppProp::Receive),
    PropertyMemberReadOnly<&App::m_hideSetup>(AppProp::HideSetup),
    PropertyMemberReadOnly<&App::m_storageCount>(AppProp::StorageCount),
}};

}  // namespace

const HValue& HLRApplication::GetProperty(const char* name) { return kProperties.Get(*this, name, m_result); }

int HLRApplication::SetProperty(const char* name, const HValue& value) { return kProperties.Set(*this, name, value); }

void HLRApplication::Load(HObject* record, uint32_t uid, bool readOnly)
{
    // A null record leaves the view as it was, including rights from an earlier Load. The totals
    // and unread counts are not filled by this method at all and have to be set separately.
    if (record == nullptr)
        return;
    m_id = record->GetOID();
    m_disable = record->GetProperty(AppProp::Disable).GetInt();
    m_name = record->GetProperty(AppProp::Name).GetText();
    m_icon = record->GetProperty(AppProp::Icon).GetText();
    m_iconType = record->GetProperty(AppProp::IconType).GetText();
    m_iconURL = record->GetProperty(AppProp::IconURL).GetText();
    m_iconFile = record->GetProperty(AppProp::IconFile).GetText();
    m_color = record->GetProperty(AppProp::Color).GetText();
    m_receive = record->GetProperty(AppProp::Receive).GetInt();
    m_hideSetup = record->GetProperty(AppProp::HideSetup).GetInt();
    m_companyDisable = record->GetProperty(AppProp::CompanyDisable).GetInt();

    if (readOnly) {
        // The rows are not consulted here, so even uid 0, which passes each row, gets none of
        // these four rights.
        m_isAccessCreate = m_isAccessModify = m_isAccessDelete = m_isAccessSend = 0;
    } else {
        m_isAccessCreate = HLRViewPassesRow(record, uid, "AccessCreate", "CreateUIDs", "CreateGIDs") ? 1 : 0;
        m_isAccessModify = HLRViewPassesRow(record, uid, "AccessModify", "ModifyUIDs", "ModifyGIDs") ? 1 : 0;
        m_isAccessDelete = HLRViewPassesRow(record, uid, "AccessDelete", "DeleteUIDs", "DeleteGIDs") ? 1 : 0;
        m_isAccessSend = HLRViewPassesRow(record, uid, "AccessSend", "SendUIDs", "SendGIDs") ? 1 : 0;
    }
    // Reading attachments of an archived period is still allowed.
    m_isAccessFile = HLRViewPassesRow(record, uid, "AccessFile", "FileUIDs", "FileGIDs") ? 1 : 0;

    // No relation (-1) and an empty one (0) both give 0 here, while the storage count below keeps
    // its old value when the relation is missing and takes 0 when it is empty.
    m_isMailServer = RelationCount(record, "MailServers") > 0 ? 1 : 0;
    int32_t storages = RelationCount(record, "Storages");
    if (storages >= 0)
        m_storageCount = storages;
}
