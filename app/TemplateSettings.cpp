#include "app/TemplateSettings.h"

#include "app/HLRAccess.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "app/TemplateDatabase.h"
#include "core/HException.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"

namespace {

struct Row {
    const char* flag;
    const char* uids;
    const char* gids;
};

constexpr Row kAccess{"Access", "AccessUIDs", "AccessGIDs"};
constexpr Row kCreate{"AccessCreate", "CreateUIDs", "CreateGIDs"};
constexpr Row kModify{"AccessModify", "ModifyUIDs", "ModifyGIDs"};
constexpr Row kDelete{"AccessDelete", "DeleteUIDs", "DeleteGIDs"};
constexpr Row kFile{"AccessFile", "FileUIDs", "FileGIDs"};

bool ApplicationAnswers(const char* right)
{
    HObject* application = GetTemplateApplication();
    return application != nullptr && application->GetProperty(right).GetInt() != 0;
}

// The "Access" row is checked against the workspace record, the others
// against the template application's own "Access" row.
void WriteRow(uint32_t wid, const Row& row, bool flag, const std::vector<uint32_t>& uids,
              const std::vector<uint32_t>& gids)
{
    HObject* settings = GetTemplateSettings(wid);
    const bool accessRow = &row == &kAccess;
    HObject* check = accessRow ? GetWorkSpace(wid) : settings;
    if (flag && !IsAccessUsers(check, uids))
        throw HLRException(accessRow ? 22131 : 22130, __FILE__, __LINE__);
    SetAccessUsers(settings, flag, uids, gids, row.flag, row.uids, row.gids);
}

bool IsAuthor(uint32_t wid, uint32_t tid, bool write)
{
    HLRSystem& system = GetLRSystem();
    if (system.GetProperty("StorageID").GetInt() != 0)
        return false;
    HObject* record = GetTemplate(wid, tid, write);
    if (record == nullptr)
        throw HLRException(22216, __FILE__, __LINE__);
    const uint32_t login = system.IsLoggedIn() ? system.GetCurrentUID() : 0;
    return login != 0 && record->GetProperty("UID").GetDWord() == login;
}

}  // namespace

HObject* GetTemplateSettings(uint32_t wid)
{
    HObject* workspace = wid == 0 ? nullptr : GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(22235, __FILE__, __LINE__);
    return GetChildObject(workspace, "Template", kInterfaceTarget, "Object");
}

HObject* GetTemplateApplication()
{
    HObject* workspace = GetLRSystem().GetObject("WorkSpace");
    return workspace != nullptr ? workspace->GetObject("Template") : nullptr;
}

bool IsTemplateCreateAllowed() { return ApplicationAnswers("IsAccessCreate"); }
bool IsTemplateModifyAllowed() { return ApplicationAnswers("IsAccessModify"); }
bool IsTemplateDeleteAllowed() { return ApplicationAnswers("IsAccessDelete"); }
bool IsTemplateFileAllowed() { return ApplicationAnswers("IsAccessFile"); }

void SetTemplateAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kAccess, flag, uids, gids);
}

void SetTemplateCreateAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                             const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kCreate, flag, uids, gids);
}

void SetTemplateModifyAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                             const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kModify, flag, uids, gids);
}

void SetTemplateDeleteAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                             const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kDelete, flag, uids, gids);
}

void SetTemplateFileAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                           const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kFile, flag, uids, gids);
}

bool CanModifyTemplate(uint32_t wid, uint32_t tid, bool write)
{
    return IsTemplateModifyAllowed() || IsAuthor(wid, tid, write);
}

bool CanDeleteTemplate(uint32_t wid, uint32_t tid, bool write)
{
    return IsTemplateDeleteAllowed() || IsAuthor(wid, tid, write);
}
