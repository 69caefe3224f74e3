/*
 * Collects the workspaces a user may enter and answers lookups by name on the result. Load reads
 * the site URL and the administrator flag, then hands the stored workspace records to
 * LoadWorkSpace, which applies the access check and appends those that pass. The loaded mark is
 * set last, once the whole walk has succeeded.
 */
#include "app/HLRProfile.h"

#include <strings.h>

#include "app/HLRAccess.h"
#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "objdb/HCollection.h"
#include "script/ScriptNames.h"
#include "system/HGeneralSystem.h"

const HValue& HLRProfile::GetProperty(const char* name)
{
    if (name == nullptr)
        return HValue::GetEmptyValue();
    // The answer lives in m_result, so the next "URL" read overwrites what an earlier reference
    // shows.
    if (strcasecmp(name, "URL") == 0) {
        m_result.SetString(m_url);
        return m_result;
    }
    // Both answer the integer 0, not the empty value, when false.
    if (strcasecmp(name, "Init") == 0)
        return m_loaded != 0 ? GetScriptTrueValue() : GetScriptFalseValue();
    if (strcasecmp(name, "IsAccessAdmin") == 0)
        return m_isAdminUser != 0 ? GetScriptTrueValue() : GetScriptFalseValue();
    return HValue::GetEmptyValue();
}

int HLRProfile::SetProperty(const char* name, const HValue& value)
{
    // A URL set before Load is replaced by the system root's.
    if (name != nullptr && strcasecmp(name, "URL") == 0) {
        m_url = value.GetText();
        return 1;
    }
    return 0;
}

HObject* HLRProfile::GetObject(const char* name)
{
    if (name != nullptr && strcasecmp(name, "WorkSpaces") == 0)
        return &m_workSpaces;
    return nullptr;
}

void HLRProfile::Load(HGeneralSystem& system, uint32_t wid, uint32_t uid, bool all, uint32_t storage)
{
    if (m_loaded != 0)
        return;
    try {
        m_url = GetSystemRoot()->GetProperty(AppProp::URL).GetText();
        m_isAdminUser = system.GetProperty(AppProp::IsAdminUser).GetInt();
        HCollection* list = ToCollection(GetWorkSpaceList());
        if (list != nullptr) {
            if (wid != 0) {
                // An unknown id adds nothing, yet the profile still counts as loaded.
                if (HObject* record = list->GetObjectByOID(wid))
                    LoadWorkSpace(system, record, uid, all, storage);
            } else {
                HIterator* iterator = list->GetIterator();
                while (iterator != nullptr && iterator->HasNext()) {
                    if (HObject* record = iterator->GetNext())
                        LoadWorkSpace(system, record, uid, all, storage);
                }
            }
        }
    } catch (...) {
        // A failed load leaves the profile unloaded and empty, so a later
        // load does not list workspaces twice.
        m_workSpaces.RemoveAll();
        throw;
    }
    m_loaded = 1;
}

void HLRProfile::LoadWorkSpace(HGeneralSystem& system, HObject* record, uint32_t uid, bool all, uint32_t storage)
{
    // The access lists matter only for a nonzero uid without the all flag; uid 0 admits every
    // record.
    if (uid != 0 && !all && !IsAccessUser(uid, record, "Access", "AccessUIDs", "AccessGIDs"))
        return;
    // The element joins the list before it is filled, so if filling throws, the handler in Load
    // removes it.
    m_workSpaces.AddNewItem()->Load(system, record, uid, all, storage);
}
