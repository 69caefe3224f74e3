// The Form command's access rights of a form application: its five rows,
// the questions a page asks to show its controls (true or empty) and their
// guard twins a page calls before it acts (empty or the access error).
#include "commands/HFormCommandAccess.h"

#include <vector>

#include "commands/MailCommandRequest.h"
#include "core/HException.h"
#include "forms/FormAccess.h"

using namespace mailcommand;

namespace {

// The document rights take (form id, rid [, mode [, dbid]]).
bool AnswerDocumentRight(HArgs& arguments, bool (*right)(uint32_t, uint32_t, uint32_t, bool))
{
    // Fewer than two arguments count as no right: the question then answers empty and the guard
    // throws, so a page that leaves out the rid is refused rather than let through.
    if (arguments.GetCount() < 2)
        return false;
    // The page passes (n, rid, mode, dbid) but the right functions take (n, rid, dbid, mode), so
    // indexes 3 and 2 are crossed here. A call with two arguments still reads both, and so relies
    // on Id and WriteMode to cope with an absent one.
    return right(Id(arguments, 0), Id(arguments, 1), Id(arguments, 3), WriteMode(arguments, 2));
}

// Shared by AccessComment and IsAccessComment, so the question and its guard judge by the same
// test.
bool AnswerComment(HArgs& arguments)
{
    // All four ids are needed to name a comment; only the mode, the fifth argument, may be left
    // out.
    if (arguments.GetCount() < 4)
        return false;
    return IsOwnFormComment(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), Id(arguments, 3),
                            WriteMode(arguments, 4));
}

// The handler's return after this call is reached only when the right is there; otherwise the
// exception carries the given code to the caller.
void Require(bool yes, int code)
{
    if (!yes)
        throw HLRException(code, __FILE__, __LINE__);
}

// The five rows of SetAccess: flag name, user list name.
const char* const kAccessRows[5][2] = {
    {"Access", "AccessUIDs"},     {"AccessCreate", "CreateUIDs"}, {"AccessModify", "ModifyUIDs"},
    {"AccessDelete", "DeleteUIDs"}, {"AccessFile", "FileUIDs"},
};

}  // namespace

// ---- access rights -------------------------------------------------------------------------

const HValue& HFormAccessMethods::SetAccess(HArgs&)
{
    using Setter = void (*)(uint32_t, bool, const std::vector<uint32_t>&, const std::vector<uint32_t>&);
    // The order must match kAccessRows, since both are read with the same index: i = 2 takes
    // "AccessModify" and "ModifyUIDs" and calls SetFormModifyAccess. Reordering one table alone
    // would store one right's users under another.
    static const Setter kSetters[5] = {&SetFormAccess, &SetFormCreateAccess, &SetFormModifyAccess,
                                       &SetFormDeleteAccess, &SetFormFileAccess};
    const uint32_t n = RequestID("ID");
    // All five rows are written on each call. A flag missing from the request reads as 0 and is
    // stored as false, so the page has to send every row, not just the changed one.
    for (int i = 0; i < 5; ++i) {
        // New lists in each round keep one row's users and groups from running into the next.
        std::vector<uint32_t> uids;
        std::vector<uint32_t> gids;
        GetRequestUserGroupIDs(kAccessRows[i][1], uids, gids);
        kSetters[i](n, RequestInt(kAccessRows[i][0]) != 0, uids, gids);
    }
    return GetCommandEmptyValue();
}

// ---- access answers --------------------------------------------------------------------------

const HValue& HFormAccessMethods::AccessCreate(HArgs& arguments)
{
    // Empty means granted here, while from IsAccessCreate the same empty value means refused.
    Require(IsFormCreateAllowed(Id(arguments, 0)), LrError::FormCreateNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HFormAccessMethods::AccessModify(HArgs& arguments)
{
    // The test is the one IsAccessModify uses, so a control the page shows and the guard behind it
    // agree.
    Require(AnswerDocumentRight(arguments, &IsFormDocumentModifyAllowed), LrError::FormModifyNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HFormAccessMethods::AccessDelete(HArgs& arguments)
{
    Require(AnswerDocumentRight(arguments, &IsFormDocumentDeleteAllowed), LrError::FormDeleteNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HFormAccessMethods::AccessFile(HArgs& arguments)
{
    Require(IsFormFileAllowed(Id(arguments, 0)), LrError::FormFileNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HFormAccessMethods::AccessComment(HArgs& arguments)
{
    Require(AnswerComment(arguments), LrError::FormCommentNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HFormAccessMethods::IsAccessDisable(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The form comes from the request and the user from the argument, unlike the other questions,
    // which take the form as argument 0.
    return TrueOrEmpty(IsFormAccessDisabled(RequestID("BS"), Id(arguments, 0)));
}

const HValue& HFormAccessMethods::IsAccessCreate(HArgs& arguments)
{
    // The count is tested first, so argument 0 is not read when there is none.
    return TrueOrEmpty(arguments.GetCount() >= 1 && IsFormCreateAllowed(Id(arguments, 0)));
}

const HValue& HFormAccessMethods::IsAccessModify(HArgs& arguments)
{
    return TrueOrEmpty(AnswerDocumentRight(arguments, &IsFormDocumentModifyAllowed));
}

const HValue& HFormAccessMethods::IsAccessDelete(HArgs& arguments)
{
    return TrueOrEmpty(AnswerDocumentRight(arguments, &IsFormDocumentDeleteAllowed));
}

const HValue& HFormAccessMethods::IsAccessFile(HArgs& arguments)
{
    return TrueOrEmpty(arguments.GetCount() >= 1 && IsFormFileAllowed(Id(arguments, 0)));
}

const HValue& HFormAccessMethods::IsAccessComment(HArgs& arguments) { return TrueOrEmpty(AnswerComment(arguments)); }
