/*
 * Decides who may use a mail application and stores the five restriction rows behind that
 * decision. SetMailAccess writes the rows through SetMailAccessRight, which tests a switched-on
 * row against a wider one before storing it. The user queries work from the outside in: workspace,
 * then application, then the row of the right asked for, and a missing application or workspace
 * refuses. IsAccessDelete and IsAccessComment judge a single mail, which FindMailRecord fetches
 * from the received or the sent data.
 */
#include "mailstore/MailAccess.h"

#include "app/HLRAccess.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HObject.h"
#include "app/HLRSystem.h"
#include "system/HGeneralSystem.h"

namespace {

struct RightNames {
    const char* flag;
    const char* uids;
    const char* gids;
};

// Indexed by HLRMailRight, so the rows must stay in the order of the enum: kRights[3] is the row
// of kMailRightSend.
constexpr RightNames kRights[5] = {
    {"Access", "AccessUIDs", "AccessGIDs"},       {"AccessModify", "ModifyUIDs", "ModifyGIDs"},
    {"AccessDelete", "DeleteUIDs", "DeleteGIDs"}, {"AccessSend", "SendUIDs", "SendGIDs"},
    {"AccessFile", "FileUIDs", "FileGIDs"},
};

bool PassesAccess(uint32_t uid, HObject* record)
{
    return IsAccessUser(uid, record, "Access", "AccessUIDs", "AccessGIDs");
}

HObject* WorkspaceOf(HObject* application)
{
    return GetWorkSpace(static_cast<uint32_t>(application->GetProperty(MailProp::WID).GetInt()));
}

// The mail record of one mail (received or sent file), or null.
HObject* FindMailRecord(HMailApplication& app, uint32_t mid, const char* type, bool write, uint32_t dbid)
{
    // A dbid of 0 is filled in from the mail's index entry, and a mail without an entry gives
    // null. A null type, or one other than "Received" in whatever case, is looked up as sent.
    if (dbid == 0) {
        HObject* index = app.GetMail(mid, write);
        if (index == nullptr)
            return nullptr;
        dbid = static_cast<uint32_t>(index->GetProperty(MailProp::DBID).GetInt());
    }
    if (type != nullptr && CompareNoCase(type, "Received") == 0)
        return app.FindReceivedMailData(mid, dbid, write);
    return app.FindSentMailData(mid, dbid, write);
}

}  // namespace

void HMailApplication::SetMailAccessRight(HLRMailRight right, const HLRMailAccessRight& value)
{
    HObject* application = GetMailApplication();
    // The users of a switched-on row are tested before the record is written, so a refused row
    // leaves it as it was. A row switched off skips the test, but its lists still go to
    // SetAccessUsers.
    if (value.on) {
        bool passes = true;
        int code = LrError::UserNotInApplication;
        switch (right) {
        case kMailRightAccess: {
            HObject* workspace = WorkspaceOf(application);
            if (workspace == nullptr)
                throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
            passes = IsAccessUsers(workspace, value.uids);
            code = LrError::UserNotInWorkspace;
            break;
        }
        case kMailRightSend:
            passes = IsAccessModifyUsers(application, value.uids);
            code = LrError::GroupNotInWorkspace;
            break;
        default:
            passes = IsAccessUsers(application, value.uids);
            break;
        }
        if (!passes)
            throw HLRException(code, __FILE__, __LINE__);
    }
    const RightNames& names = kRights[right];
    SetAccessUsers(application, value.on, value.uids, value.gids, names.flag, names.uids, names.gids);
}

void HMailApplication::SetMailAccess(const HLRMailAccessRight (&rights)[5])
{
    // The order matters: "Access" is stored first, so the later rows are tested against the new
    // list, and "AccessModify" is in place before "AccessSend" is tested. A throw ends the loop
    // with the earlier rows already set.
    for (int32_t i = 0; i < 5; ++i)
        SetMailAccessRight(static_cast<HLRMailRight>(i), rights[i]);
}

bool HMailApplication::IsMailAccessDisable(uint32_t uid)
{
    HObject* application = aid != 0 ? GetSystemObject(aid) : nullptr;
    HObject* workspace = application != nullptr ? WorkspaceOf(application) : nullptr;
    if (workspace == nullptr)
        return true;
    return !(PassesAccess(uid, workspace) && PassesAccess(uid, application));
}

bool HMailApplication::IsMailAccessModify(uint32_t uid)
{
    HObject* application = aid != 0 ? GetSystemObject(aid) : nullptr;
    HObject* workspace = application != nullptr ? WorkspaceOf(application) : nullptr;
    if (workspace == nullptr)
        return false;
    return PassesAccess(uid, workspace) && PassesAccess(uid, application) &&
           IsAccessUser(uid, application, "AccessModify", "ModifyUIDs", "ModifyGIDs");
}

bool HMailApplication::IsMailRightUser(uint32_t uid, HLRMailRight right)
{
    HObject* application = aid != 0 ? GetSystemObject(aid) : nullptr;
    HObject* workspace = application != nullptr ? WorkspaceOf(application) : nullptr;
    if (workspace == nullptr || !PassesAccess(uid, workspace) || !PassesAccess(uid, application))
        return false;
    // A nonzero StorageID refuses changing, deleting and sending, whatever the lists say.
    if (right != kMailRightFile && right != kMailRightAccess && System().GetProperty(MailProp::StorageID).GetInt() != 0)
        return false;
    // Sending also needs the modify right: a user listed in "SendUIDs" who does not pass
    // "AccessModify" is refused here.
    if (right == kMailRightSend && !IsAccessUser(uid, application, kRights[kMailRightModify].flag,
                                                 kRights[kMailRightModify].uids, kRights[kMailRightModify].gids))
        return false;
    const RightNames& names = kRights[right];
    return IsAccessUser(uid, application, names.flag, names.uids, names.gids);
}

bool HMailApplication::IsMailViewRight(const char* flag)
{
    HObject* view = FindWorkspaceMailApplication();
    return view != nullptr && view->GetProperty(flag).GetInt() != 0;
}

bool HMailApplication::IsAccessDelete(uint32_t mid, const char* type, bool write, uint32_t dbid)
{
    // The view's flag wins over the tests below, StorageID included. Without it, the mail must be
    // a draft and the logged-in user its creator.
    if (IsMailViewRight("IsAccessDelete"))
        return true;
    HGeneralSystem& system = System();
    if (system.GetProperty(MailProp::StorageID).GetInt() != 0)
        return false;
    HObject* record = FindMailRecord(*this, mid, type, write, dbid);
    if (record == nullptr || record->GetProperty(MailProp::Draft).GetInt() == 0 || !system.IsLoggedIn())
        return false;
    return static_cast<uint32_t>(record->GetProperty(MailProp::CreateUID).GetInt()) == system.GetCurrentUID();
}

bool HMailApplication::IsAccessComment(uint32_t mid, uint32_t dbid, uint32_t commentId, const char* type, bool write)
{
    HObject* record = FindMailRecord(*this, mid, type, write, dbid);
    return record != nullptr && IsOwnComment(record, commentId);
}
