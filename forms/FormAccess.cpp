/*
 * Stores and answers who may use a form application and who may create, modify, delete or work
 * with files in it. Setters check the listed users against the level above and then write one
 * right's three properties; queries test a given user against those properties, or read the
 * application's IsAccess properties where no user is passed. For modify and delete, a refused
 * right can still be granted to the document's owner. The Assert functions turn a refusal into an
 * HLRException.
 */
#include "forms/FormAccess.h"

#include "forms/FormDatabase.h"
#include "app/HLRAccess.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "forms/PropertyNames.h"
#include "objdb/HObject.h"
#include "system/HGeneralSystem.h"
#include "system/HSystem.h"

namespace {

// Names the three properties that hold one right: its switch, its user ids and its group ids.
// Setters and checks share a row, so both work on the same properties.
struct Row {
    const char* flag;
    const char* uids;
    const char* gids;
};

// Also applied to workspace records, which are tested under the same property names as
// applications.
constexpr Row kUse{"Access", "AccessUIDs", "AccessGIDs"};
constexpr Row kCreate{"AccessCreate", "CreateUIDs", "CreateGIDs"};
constexpr Row kModify{"AccessModify", "ModifyUIDs", "ModifyGIDs"};
constexpr Row kDelete{"AccessDelete", "DeleteUIDs", "DeleteGIDs"};
constexpr Row kFile{"AccessFile", "FileUIDs", "FileGIDs"};

bool Admits(HObject* record, const Row& row, uint32_t uid) { return IsAccessUser(uid, record, row.flag, row.uids, row.gids); }

void Write(HObject* record, const Row& row, bool enable, const std::vector<uint32_t>& uids,
           const std::vector<uint32_t>& gids)
{
    SetAccessUsers(record, enable, uids, gids, row.flag, row.uids, row.gids);
}

// One of the four document rights: every listed user must be able to use
// the application.
void SetDocumentRight(uint32_t n, const Row& row, bool enable, const std::vector<uint32_t>& uids,
                      const std::vector<uint32_t>& gids)
{
    HObject* application = GetFormApplication(n);
    if (enable) {
        // The whole list is checked before anything is written, so one refused user leaves the
        // stored right unchanged. Group ids are not checked, and switching a right off skips the
        // test.
        for (uint32_t uid : uids) {
            if (!Admits(application, kUse, uid))
                throw HLRException(LrError::UserNotInApplication, __FILE__, __LINE__);
        }
    }
    Write(application, row, enable, uids, gids);
}

bool ViewRight(uint32_t n, const char* property)
{
    HObject* application = FindVisibleFormApplication(n);
    return application != nullptr && application->GetProperty(property).GetInt() != 0;
}

uint32_t LoginId() { return GetGeneralSystem().GetCurrentUID(); }

// m from the index entry when it is 0; false when there is none.
bool ResolveDataFile(uint32_t n, uint32_t rid, uint32_t& m)
{
    // Zero stands for an unknown data file. A non-zero m is taken as it is, without consulting the
    // index entry.
    if (m != 0)
        return true;
    HObject* entry = GetFormIndexEntry(n, rid, false);
    if (entry == nullptr)
        return false;
    m = entry->GetProperty(FormProp::DBID).GetDWord();
    return true;
}

bool OwnDocumentRight(bool right, uint32_t n, uint32_t rid, uint32_t m, bool write, uint32_t uid)
{
    // A granted right returns before any index or document lookup; what follows is the owner's
    // exception for a user without it.
    if (right)
        return true;
    // A non-zero StorageID on the system switches the owner's exception off.
    if (GetSystem().GetProperty(FormProp::StorageID).GetInt() != 0)
        return false;
    if (!ResolveDataFile(n, rid, m))
        return false;
    HObject* document = GetFormDocument(n, rid, m, write);
    // User id 0 never counts as an owner, even for a document whose stored UID is 0.
    return uid != 0 && document->GetProperty(FormProp::UID).GetDWord() == uid;
}

bool OwnDocumentRight(bool right, uint32_t n, uint32_t rid, uint32_t m, bool write)
{
    return OwnDocumentRight(right, n, rid, m, write, LoginId());
}

}  // namespace

void SetFormAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids)
{
    HObject* application = GetFormApplication(n);
    HObject* workspace = GetWorkSpace(application->GetProperty(FormProp::WID).GetDWord());
    // The workspace must exist even when access is being switched off; the user check applies just
    // to enabling and covers uids, not gids.
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    if (enable && !IsAccessUsers(workspace, uids))
        throw HLRException(LrError::UserNotInWorkspace, __FILE__, __LINE__);
    Write(application, kUse, enable, uids, gids);
}

void SetFormCreateAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids)
{
    SetDocumentRight(n, kCreate, enable, uids, gids);
}

void SetFormModifyAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids)
{
    SetDocumentRight(n, kModify, enable, uids, gids);
}

void SetFormDeleteAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids)
{
    SetDocumentRight(n, kDelete, enable, uids, gids);
}

void SetFormFileAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids)
{
    SetDocumentRight(n, kFile, enable, uids, gids);
}

bool IsFormAccessDisabled(uint32_t n, uint32_t uid)
{
    // A missing application or workspace counts as disabled. The user must be admitted by both
    // workspace and application, and a set Disable property shuts out even listed users.
    HObject* application = FindFormApplication(n);
    if (application == nullptr)
        return true;
    HObject* workspace = GetWorkSpace(application->GetProperty(FormProp::WID).GetDWord());
    if (workspace == nullptr || !Admits(workspace, kUse, uid))
        return true;
    if (application->GetProperty(FormProp::Disable).GetInt() != 0)
        return true;
    return !Admits(application, kUse, uid);
}

bool IsFormStopped(uint32_t n)
{
    // A missing application is reported as not stopped, whereas IsFormAccessDisabled answers true
    // for it.
    HObject* application = FindFormApplication(n);
    return application != nullptr && application->GetProperty(FormProp::Disable).GetInt() != 0;
}

// These four read the IsAccess properties, not the AccessCreate-style switches named in the rows,
// and an application that is not visible gives false.
bool IsFormCreateAllowed(uint32_t n) { return ViewRight(n, "IsAccessCreate"); }
bool IsFormModifyAllowed(uint32_t n) { return ViewRight(n, "IsAccessModify"); }
bool IsFormDeleteAllowed(uint32_t n) { return ViewRight(n, "IsAccessDelete"); }
bool IsFormFileAllowed(uint32_t n) { return ViewRight(n, "IsAccessFile"); }

bool IsFormDocumentModifyAllowed(uint32_t n, uint32_t rid, uint32_t m, bool write)
{
    return OwnDocumentRight(IsFormModifyAllowed(n), n, rid, m, write);
}

bool IsFormDocumentDeleteAllowed(uint32_t n, uint32_t rid, uint32_t m, bool write)
{
    return OwnDocumentRight(IsFormDeleteAllowed(n), n, rid, m, write);
}

bool IsOwnFormComment(uint32_t n, uint32_t rid, uint32_t m, uint32_t commentId, bool write)
{
    // Resolving m comes first because the document lookup needs it; a missing index entry or
    // document means the comment is not the user's own. The modify right plays no part.
    if (!ResolveDataFile(n, rid, m))
        return false;
    HObject* document = FindFormDocument(n, rid, m, write);
    return document != nullptr && IsOwnComment(document, commentId);
}

bool IsFormRightUser(uint32_t n, uint32_t uid, HLRFormRight right)
{
    // Indexed by the numeric value of HLRFormRight, so the order here must follow the enumerators,
    // and a new right needs its row at the matching place.
    static const Row* const kRows[] = {&kCreate, &kModify, &kDelete, &kFile};
    HObject* application = FindFormApplication(n);
    if (application == nullptr || application->GetProperty(FormProp::Disable).GetInt() != 0)
        return false;
    return Admits(application, *kRows[static_cast<int>(right)], uid);
}

bool IsFormDocumentRightUser(uint32_t n, uint32_t rid, uint32_t m, uint32_t uid, HLRFormRight right)
{
    const bool granted = IsFormRightUser(n, uid, right);
    // The owner's exception needs a document, so rid 0 leaves just the application's right; create
    // and file rights have no such exception.
    if (rid == 0 || (right != HLRFormRight::kModify && right != HLRFormRight::kDelete))
        return granted;
    // Ownership is compared with the uid passed in, not with the logged-in user as in
    // IsFormDocumentModifyAllowed.
    return OwnDocumentRight(granted, n, rid, m, false, uid);
}

void AssertFormCreate(uint32_t n)
{
    if (!IsFormCreateAllowed(n))
        throw HLRException(LrError::FormCreateNotAllowed, __FILE__, __LINE__);
}

void AssertFormDocumentModify(uint32_t n, uint32_t rid, uint32_t m)
{
    // Asks with write false, so an owner without the general right passes too;
    // AssertFormDocumentDelete works the same way.
    if (!IsFormDocumentModifyAllowed(n, rid, m, false))
        throw HLRException(LrError::FormModifyNotAllowed, __FILE__, __LINE__);
}

void AssertFormDocumentDelete(uint32_t n, uint32_t rid, uint32_t m)
{
    if (!IsFormDocumentDeleteAllowed(n, rid, m, false))
        throw HLRException(LrError::FormDeleteNotAllowed, __FILE__, __LINE__);
}

void AssertFormFile(uint32_t n)
{
    if (!IsFormFileAllowed(n))
        throw HLRException(LrError::FormFileNotAllowed, __FILE__, __LINE__);
}

void AssertOwnFormComment(uint32_t n, uint32_t rid, uint32_t m, uint32_t commentId)
{
    if (!IsOwnFormComment(n, rid, m, commentId, false))
        throw HLRException(LrError::FormCommentNotAllowed, __FILE__, __LINE__);
}
