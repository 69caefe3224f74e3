// The Mail command's access answers: the questions a page asks to show or
// hide its controls, and their guard twins a page calls before it acts.
// Both run the same tests as the per-mail checks of the mail store.
#include "commands/HMailCommandAccess.h"
#include "core/HException.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailApplication.h"
#include "objdb/HArgs.h"
#include "server/HCGIArgs.h"
#include "system/HGeneralSystem.h"

namespace {

// A missing argument reads as 0 here, so a caller checks the count first wherever the id has to be
// given.
uint32_t Id(HArgs& arguments, int index) { return arguments.GetAt(index).GetDWord(); }

// A refusal is the shared empty value, not the shared false value; AnswerOf below relies on one of
// the two forms this returns.
const HValue& Answer(bool yes) { return yes ? GetCommandTrueValue() : GetCommandEmptyValue(); }

// The write flag of the mail files: as given, else whether the request is
// a POST (a changing request opens them for writing anyway).
bool WriteFlag(HArgs& arguments, int index, bool post)
{
    // The argument count decides, not the value: an explicit 0 gives false even in a POST, while
    // leaving the argument out of a POST gives true.
    if (arguments.GetCount() > index)
        return arguments.GetAt(index).GetInt() != 0;
    return post;
}

// The type is tested before the number, so the empty value counts as a no without being read as a
// number.
bool AnswerOf(const HValue& answer) { return answer.GetType() != HValue::kEmpty && answer.GetInt() != 0; }

// Turns a question's answer into a guard: a yes becomes the empty value, anything else throws the
// given code. A question called with too few arguments answers empty, so its guard throws then too
// instead of letting the page go on.
const HValue& Guard(const HValue& answer, int code)
{
    if (!AnswerOf(answer))
        throw HLRException(code, __FILE__, __LINE__);
    return GetCommandEmptyValue();
}

}  // namespace

const HValue& HMailAccessMethods::IsAccessDisable(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The application comes from the request and the argument is the user; the other questions
    // take the application as their first argument.
    return Answer(HMailApplication(GetCGIArgs().GetValue("BS").GetDWord()).IsMailAccessDisable(Id(arguments, 0)));
}

const HValue& HMailAccessMethods::IsAccessModify(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    HGeneralSystem& system = m_system;
    // A second argument wins even when it is 0; without one the logged-in user is asked about, and
    // with nobody logged in the uid stays 0.
    uint32_t uid = 0;
    if (arguments.GetCount() >= 2)
        uid = Id(arguments, 1);
    else if (system.IsLoggedIn())
        uid = system.GetCurrentUID();
    return Answer(HMailApplication(Id(arguments, 0)).IsMailAccessModify(uid));
}

const HValue& HMailAccessMethods::IsAccessSend(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return Answer(HMailApplication(Id(arguments, 0)).IsMailViewRight("IsAccessSend"));
}

const HValue& HMailAccessMethods::IsAccessFile(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return Answer(HMailApplication(Id(arguments, 0)).IsMailViewRight("IsAccessFile"));
}

const HValue& HMailAccessMethods::IsAccessDelete(HArgs& arguments)
{
    const int count = arguments.GetCount();
    if (count < 1)
        return GetCommandEmptyValue();
    // Fewer than three arguments ask for the general delete right of the application, so with
    // (aid, mid) the mid is ignored.
    if (count < 3)
        return Answer(HMailApplication(Id(arguments, 0)).IsMailViewRight("IsAccessDelete"));
    const HString type = GetArgumentText(arguments, 2);
    // With (7, 31, "Sent") in a GET request the write flag is false and the missing dbid reads as
    // 0.
    return Answer(HMailApplication(Id(arguments, 0))
                      .IsAccessDelete(Id(arguments, 1), type.GetText(), WriteFlag(arguments, 3, m_system.IsPostRequest()),
                                      Id(arguments, 4)));
}

const HValue& HMailAccessMethods::IsAccessComment(HArgs& arguments)
{
    if (arguments.GetCount() < 5)
        return GetCommandEmptyValue();
    const HString type = GetArgumentText(arguments, 4);
    // A missing flag means false here; unlike in IsAccessDelete, the request method plays no part.
    const bool write = arguments.GetAt(5).GetInt() != 0;
    return Answer(HMailApplication(Id(arguments, 0))
                      .IsAccessComment(Id(arguments, 1), Id(arguments, 2), Id(arguments, 3), type.GetText(), write));
}

// Each guard passes its own arguments on to its question, so a rule changed in the question holds
// for both.
const HValue& HMailAccessMethods::AccessModify(HArgs& arguments) { return Guard(IsAccessModify(arguments), LrError::MailModifyNotAllowed); }
const HValue& HMailAccessMethods::AccessDelete(HArgs& arguments) { return Guard(IsAccessDelete(arguments), LrError::MailDeleteNotAllowed); }
const HValue& HMailAccessMethods::AccessSend(HArgs& arguments) { return Guard(IsAccessSend(arguments), LrError::MailSendNotAllowed); }
const HValue& HMailAccessMethods::AccessFile(HArgs& arguments) { return Guard(IsAccessFile(arguments), LrError::MailFileNotAllowed); }
const HValue& HMailAccessMethods::AccessComment(HArgs& arguments) { return Guard(IsAccessComment(arguments), LrError::FormCommentNotAllowed); }
