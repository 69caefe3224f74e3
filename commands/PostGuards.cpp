/*
 * Decides whether the current user may run a bulk-mail method: it returns quietly when allowed and
 * throws the error of the first check that fails. The checks narrow step by step, from the log-in
 * to the workspace, its "Post" record and last the single right. The manager right branches off
 * early and is decided without the "Post" record.
 */
#include "commands/PostGuards.h"

#include "app/HLRAccess.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "maillogic/PostDatabase.h"
#include "objdb/HObject.h"
#include "server/HCGIArgs.h"
#include "system/SystemAccess.h"

namespace {

struct PostRow {
    CommandRight right;
    const char* flag;
    const char* uids;
    const char* gids;
    int code;
};

// Each row ties a right to the properties of the "Post" record that grant it and to the error for
// a refusal. Rights without a row pass through the search loop untouched.
const PostRow kPostRows[] = {
    {CommandRight::kPostModify, "AccessModify", "ModifyUIDs", "ModifyGIDs", LrError::PostModifyNotAllowed},
    {CommandRight::kPostDelete, "AccessDelete", "DeleteUIDs", "DeleteGIDs", LrError::PostDeleteNotAllowed},
    {CommandRight::kPostSend, "AccessSend", "SendUIDs", "SendGIDs", LrError::PostSendNotAllowed},
};

// The creator of a card may delete it, except in an archive storage.
bool IsOwnCard(HLRSystem& system, uint32_t wid, uint32_t uid)
{
    if (system.GetProperty(CommandProp::StorageID).GetInt() != 0)
        return false;
    const uint32_t pcid = GetCGIArgs().GetValue("PCID").GetDWord();
    HObject* card = pcid != 0 ? GetPostCard(wid, pcid, false) : nullptr;
    // A uid of 0 never counts as the creator, even if the card's stored UID also reads as 0.
    return card != nullptr && uid != 0 && card->GetProperty(CommandProp::UID).GetDWord() == uid;
}

}  // namespace

bool IsPostRight(CommandRight right)
{
    switch (right) {
    case CommandRight::kPostUser:
    case CommandRight::kPostModify:
    case CommandRight::kPostDelete:
    case CommandRight::kPostSend:
    case CommandRight::kPostComment:
    case CommandRight::kPostManager:
        return true;
    default:
        return false;
    }
}

void RequirePostRow(HLRSystem& system, CommandRight right, bool named, uint32_t wid)
{
    // Tested before the log-in check, so a logged-in administrator passes without it.
    if (right == CommandRight::kPostManager && system.IsAdministratorLoggedIn())
        return;
    system.RequireLogin();
    if (!named)
        return;
    const uint32_t uid = system.GetCurrentUID();
    HObject* workspace = wid != 0 ? GetWorkSpace(wid) : nullptr;
    if (right == CommandRight::kPostManager) {
        if (!IsWorkSpaceManager(uid, workspace))
            throw HLRException(LrError::WorkspaceManageNotAllowed, __FILE__, __LINE__);
        return;
    }
    // A user who may not enter the workspace leaves post null, and so gets the same error as for a
    // missing or disabled bulk mail.
    HObject* post = MayEnterWorkSpace(uid, workspace) ? workspace->GetObject("Post") : nullptr;
    if (post == nullptr || post->GetProperty(CommandProp::Disable).GetInt() != 0 ||
        !IsAccessUser(uid, post, "Access", "AccessUIDs", "AccessGIDs"))
        throw HLRException(LrError::PostAppNotAllowed, __FILE__, __LINE__);
    for (const PostRow& row : kPostRows)
        if (row.right == right) {
            if (IsAccessUser(uid, post, row.flag, row.uids, row.gids))
                return;
            // Ownership is only a second chance after the "AccessDelete" row has refused; modify
            // and send have none.
            if (right == CommandRight::kPostDelete && IsOwnCard(system, wid, uid))
                return;
            throw HLRException(row.code, __FILE__, __LINE__);
        }
    // kPostUser also arrives here and returns, as entry to the bulk mail was all it needed.
    if (right == CommandRight::kPostComment) {
        HCGIArgs& request = GetCGIArgs();
        const uint32_t cmid = request.GetValue("CMID").GetDWord();
        if (!IsOwnPostComment(wid, request.GetValue("PCID").GetDWord(), cmid, false))
            throw HLRException(LrError::FormCommentNotAllowed, __FILE__, __LINE__);
    }
}
