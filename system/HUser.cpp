/*
 * Answers property reads on a user record: GetProperty offers the name to a one-entry table of
 * computed properties first and hands a name the table does not answer to HTarget. The computed
 * value is worked out from the stored mail text at each read.
 */
#include "system/HUser.h"

#include <cstring>

#include "core/TextUtils.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HPropertyTable.h"
#include "system/PropertyNames.h"
#include "system/SystemClasses.h"

namespace {
[[maybe_unused]] const bool s_registered = (RegisterSystemClasses(), true);
}

HUser::HUser(HDatabase* database) : HTarget(database) {}

HUser::~HUser() = default;

namespace {

// "MailAccount": the part of the stored "Mail" before its "@" (all of it
// without one); empty without a mail address.
const HValue& ReadMailAccount(HUser& user, const char*, HValue& out)
{
    // Called through HTarget so that the read goes straight to the stored property and not back
    // through the override and its table.
    const HValue& mail = user.HTarget::GetProperty(SystemProp::Mail);
    if (mail.GetType() == HValue::kEmpty)
        return HValue::GetEmptyValue();
    const HString& text = mail.GetText();
    // For "ann@host" at is 3, so the first three characters, "ann", are the answer.
    const int at = text.Find('@');
    if (at < 0)
        out.SetString(text);
    else
        out.SetText(text.GetText(), at);
    return out;
}

constexpr HPropertyTable kUserProperties{{
    PropertyComputed<HUser>(SystemProp::MailAccount, HValue::kString, &ReadMailAccount),
}};

}  // namespace

const HValue& HUser::GetProperty(const char* name)
{
    const HValue* answer = nullptr;
    if (kUserProperties.TryGet(*this, name, GetSharedResultValue(), answer))
        return *answer;
    return HTarget::GetProperty(name);
}
