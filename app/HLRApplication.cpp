#include "app/HLRApplication.h"

#include <strings.h>

#include "app/HLRAccess.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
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
    if (HCollection* collection = ToCollection(related))
        return collection->GetCount();
    return related->GetProperty("Count").GetInt();
}

}  // namespace

bool HLRViewPassesRow(HObject* record, uint32_t uid, const char* flag, const char* uids, const char* gids)
{
    if (uid == 0)
        return true;
    return IsAccessUser(uid, record, flag, uids, gids);
}

const HValue& HLRApplication::GetProperty(const char* name)
{
    if (name == nullptr)
        return HValue::GetEmptyValue();
    if (SameName(name, "Disable"))
        return TrueOrEmpty(m_disable != 0);
    const HString* text = nullptr;
    if (SameName(name, "Name"))
        text = &m_name;
    else if (SameName(name, "Icon"))
        text = &m_icon;
    else if (SameName(name, "IconType"))
        text = &m_iconType;
    else if (SameName(name, "IconURL"))
        text = &m_iconURL;
    else if (SameName(name, "IconFile"))
        text = &m_iconFile;
    else if (SameName(name, "Color"))
        text = &m_color;
    if (text != nullptr) {
        m_result.SetString(*text);
        return m_result;
    }
    if (SameName(name, "CompanyDisable"))
        return TrueOrEmpty(m_companyDisable != 0);
    // A disabled application grants nothing, whatever its rows said.
    const int32_t* right = nullptr;
    if (SameName(name, "IsAccessCreate"))
        right = &m_isAccessCreate;
    else if (SameName(name, "IsAccessModify"))
        right = &m_isAccessModify;
    else if (SameName(name, "IsAccessDelete"))
        right = &m_isAccessDelete;
    else if (SameName(name, "IsAccessFile"))
        right = &m_isAccessFile;
    else if (SameName(name, "IsAccessSend"))
        right = &m_isAccessSend;
    if (right != nullptr)
        return TrueOrEmpty(m_disable == 0 && *right == 1);
    if (SameName(name, "IsMailServer"))
        return TrueOrEmpty(m_isMailServer == 1);
    const int32_t* number = nullptr;
    if (SameName(name, "TotalUsers"))
        number = &m_totalUsers;
    else if (SameName(name, "TotalInbox"))
        number = &m_totalInbox;
    else if (SameName(name, "TotalToDos"))
        number = &m_totalToDos;
    else if (SameName(name, "UnreadAssigned"))
        number = &m_unreadAssigned;
    else if (SameName(name, "UnreadToDos"))
        number = &m_unreadToDos;
    else if (SameName(name, "Receive"))
        number = &m_receive;
    else if (SameName(name, "HideSetup"))
        number = &m_hideSetup;
    else if (SameName(name, "StorageCount"))
        number = &m_storageCount;
    if (number != nullptr) {
        m_result.SetInt(*number);
        return m_result;
    }
    return HValue::GetEmptyValue();
}

int HLRApplication::SetProperty(const char* name, const HValue& value)
{
    if (name == nullptr)
        return 0;
    if (SameName(name, "Disable")) {
        m_disable = value.GetInt();
        return 1;
    }
    if (SameName(name, "ID")) {
        m_id = value.GetDWord();
        return 1;
    }
    HString* text = nullptr;
    if (SameName(name, "Name"))
        text = &m_name;
    else if (SameName(name, "Icon"))
        text = &m_icon;
    else if (SameName(name, "IconType"))
        text = &m_iconType;
    else if (SameName(name, "IconURL"))
        text = &m_iconURL;
    else if (SameName(name, "IconFile"))
        text = &m_iconFile;
    if (text != nullptr) {
        *text = value.GetText();
        return 1;
    }
    int32_t* number = nullptr;
    if (SameName(name, "TotalUsers"))
        number = &m_totalUsers;
    else if (SameName(name, "TotalInbox"))
        number = &m_totalInbox;
    else if (SameName(name, "TotalToDos"))
        number = &m_totalToDos;
    else if (SameName(name, "UnreadAssigned"))
        number = &m_unreadAssigned;
    else if (SameName(name, "UnreadToDos"))
        number = &m_unreadToDos;
    if (number != nullptr) {
        *number = value.GetInt();
        return 1;
    }
    return 0;
}

void HLRApplication::Load(HObject* record, uint32_t uid, bool readOnly)
{
    if (record == nullptr)
        return;
    m_id = record->GetOID();
    m_disable = record->GetProperty("Disable").GetInt();
    m_name = record->GetProperty("Name").GetText();
    m_icon = record->GetProperty("Icon").GetText();
    m_iconType = record->GetProperty("IconType").GetText();
    m_iconURL = record->GetProperty("IconURL").GetText();
    m_iconFile = record->GetProperty("IconFile").GetText();
    m_color = record->GetProperty("Color").GetText();
    m_receive = record->GetProperty("Receive").GetInt();
    m_hideSetup = record->GetProperty("HideSetup").GetInt();
    m_companyDisable = record->GetProperty("CompanyDisable").GetInt();

    if (readOnly) {
        m_isAccessCreate = m_isAccessModify = m_isAccessDelete = m_isAccessSend = 0;
    } else {
        m_isAccessCreate = HLRViewPassesRow(record, uid, "AccessCreate", "CreateUIDs", "CreateGIDs") ? 1 : 0;
        m_isAccessModify = HLRViewPassesRow(record, uid, "AccessModify", "ModifyUIDs", "ModifyGIDs") ? 1 : 0;
        m_isAccessDelete = HLRViewPassesRow(record, uid, "AccessDelete", "DeleteUIDs", "DeleteGIDs") ? 1 : 0;
        m_isAccessSend = HLRViewPassesRow(record, uid, "AccessSend", "SendUIDs", "SendGIDs") ? 1 : 0;
    }
    // Reading attachments of an archived period is still allowed.
    m_isAccessFile = HLRViewPassesRow(record, uid, "AccessFile", "FileUIDs", "FileGIDs") ? 1 : 0;

    m_isMailServer = RelationCount(record, "MailServers") > 0 ? 1 : 0;
    int32_t storages = RelationCount(record, "Storages");
    if (storages >= 0)
        m_storageCount = storages;
}
