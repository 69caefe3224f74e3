#include "system/HUser.h"

#include <cstring>

#include "core/TextUtils.h"
#include "objdb/HBTreeMap.h"
#include "system/PropertyNames.h"
#include "system/SystemClasses.h"

namespace {
[[maybe_unused]] const bool s_registered = (RegisterSystemClasses(), true);
}

HUser::HUser(HDatabase* database) : HTarget(database) {}

HUser::~HUser() = default;

const HValue& HUser::GetProperty(const char* name)
{
    if (name == nullptr || CompareNoCase(name, "MailAccount") != 0)
        return HTarget::GetProperty(name);
    const HValue& mail = HTarget::GetProperty(SystemProp::Mail);
    if (mail.GetType() == HValue::kEmpty)
        return HValue::GetEmptyValue();
    const HString& text = mail.GetText();
    const int at = text.Find('@');
    HValue& result = GetSharedResultValue();
    if (at < 0)
        result.SetString(text);
    else
        result.SetText(text.GetText(), at);
    return result;
}
