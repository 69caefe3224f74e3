// The Customer command's access rights: the questions answer true or empty,
// their guards empty or the access error.
#include "commands/HCustomerCommandAccess.h"

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDefinition.h"
#include "commands/CommandGuards.h"
#include "commands/MailCommandRequest.h"
#include "core/HException.h"

using namespace mailcommand;

namespace {

// Shared by the question IsAccessModify and the guard AccessModify, so both reach the same verdict
// from the same arguments. Without both wid and cid the verdict is no, which makes the guard
// throw.
bool AnswerModify(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return false;
    // The page passes wid, cid, mode, dbid, but the check takes the database before the mode,
    // hence the indexes 0, 1, 3, 2. The call (1, 7, 2, 5) asks about customer 7 of workspace 1 in
    // database 5, for writing.
    return CanModifyCustomer(Id(arguments, 0), Id(arguments, 1), Id(arguments, 3), WriteMode(arguments, 2));
}

bool AnswerDelete(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return false;
    // With a workspace alone there is no customer to ask about, so the general delete right
    // decides and the wid is not used.
    if (arguments.GetCount() < 2)
        return IsCustomerDeleteAllowed();
    return CanDeleteCustomer(Id(arguments, 0), Id(arguments, 1), Id(arguments, 3), WriteMode(arguments, 2));
}

// Here the empty value means "allowed" and a refusal is an exception; for the IsAccess questions
// the empty value means "no".
const HValue& Guard(bool allowed, int code)
{
    if (!allowed)
        throw HLRException(code, __FILE__, __LINE__);
    return GetCommandEmptyValue();
}

}  // namespace

const HValue& HCustomerAccessMethods::SetAccess(HArgs&)
{
    static const char* const kRows[5][2] = {
        {"Access", "AccessUIDs"},
        {"AccessCreate", "CreateUIDs"},
        {"AccessModify", "ModifyUIDs"},
        {"AccessDelete", "DeleteUIDs"},
        {"AccessFile", "FileUIDs"},
    };
    HCustomerRight rights[5];
    for (int i = 0; i < 5; ++i) {
        // SetCustomerAccess gets the rights by position, so the order of kRows is part of the
        // call: index 2, for instance, is the modify row. Adding a row means changing all three
        // fives.
        rights[i].restrict = RequestInt(kRows[i][0]) != 0;
        GetRequestUserGroupIDs(kRows[i][1], rights[i].uids, rights[i].gids);
    }
    SetCustomerAccess(RequestID("WID"), rights);
    return GetCommandEmptyValue();
}

const HValue& HCustomerAccessMethods::AccessCreate(HArgs&)
{
    return Guard(IsCustomerCreateAllowed(), LrError::CustomerCreateNotAllowed);
}

const HValue& HCustomerAccessMethods::AccessModify(HArgs& arguments)
{
    return Guard(AnswerModify(arguments), LrError::CustomerModifyNotAllowed);
}

const HValue& HCustomerAccessMethods::AccessDelete(HArgs& arguments)
{
    return Guard(AnswerDelete(arguments), LrError::CustomerDeleteNotAllowed);
}

const HValue& HCustomerAccessMethods::AccessFile(HArgs&)
{
    return Guard(IsCustomerFileAllowed(), LrError::CustomerFileNotAllowed);
}

const HValue& HCustomerAccessMethods::IsAccessDisable(HArgs& arguments)
{
    // The user comes from the argument, but the workspace comes from the request's WID.
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return TrueOrEmpty(IsCustomerAccessDisabled(RequestID("WID"), Id(arguments, 0)));
}

const HValue& HCustomerAccessMethods::IsAccessCreate(HArgs&) { return TrueOrEmpty(IsCustomerCreateAllowed()); }

const HValue& HCustomerAccessMethods::IsAccessModify(HArgs& arguments) { return TrueOrEmpty(AnswerModify(arguments)); }

const HValue& HCustomerAccessMethods::IsAccessDelete(HArgs& arguments) { return TrueOrEmpty(AnswerDelete(arguments)); }

const HValue& HCustomerAccessMethods::IsAccessFile(HArgs&) { return TrueOrEmpty(IsCustomerFileAllowed()); }

const HValue& HCustomerAccessMethods::IsAccessItem(HArgs& arguments)
{
    const HValue& value = arguments.GetAt(0);
    // The type is tested before the object is read; a value of another type or a null reference
    // gets the same empty answer as an item the user may not see.
    if (value.GetType() != HValue::kObject || value.GetObject() == nullptr)
        return GetCommandEmptyValue();
    return TrueOrEmpty(IsItemAccessible(value.GetObject()));
}

// The leading :: selects the address book's free function; without it the name would find this
// member, which takes HArgs.
const HValue& HCustomerAccessMethods::SetCompanyEnable(HArgs&)
{
    ::SetCompanyEnable(RequestID("WID"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerAccessMethods::SetCompanyDisable(HArgs&)
{
    ::SetCompanyDisable(RequestID("WID"));
    return GetCommandEmptyValue();
}
