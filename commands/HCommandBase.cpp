#include "commands/HCommandBase.h"

#include "core/HItems.h"
#include "objdb/HBTreeMap.h"
#include "script/HScript.h"
#include "script/ScriptNames.h"
#include "server/HCGIArgs.h"

const HValue& GetCommandEmptyValue() { return HValue::GetEmptyValue(); }

// The template language's own true and false values, so that a command's
// answer and a condition's answer are the same objects.
const HValue& GetCommandTrueValue() { return GetScriptTrueValue(); }

const HValue& GetCommandFalseValue() { return GetScriptFalseValue(); }

HValue& GetCommandResultValue() { return GetSharedResultValue(); }

HString GetArgumentText(HArgs& arguments, int index)
{
    if (index < 0 || index >= arguments.GetCount())
        return HString();
    return HString(arguments.GetAt(index).GetText());
}

const HValue& SetCommandResultText(const char* text, int length)
{
    HValue& result = GetCommandResultValue();
    result.SetText(text != nullptr ? text : "", length);
    return result;
}

const HValue& SetCommandResultInt(int32_t value)
{
    HValue& result = GetCommandResultValue();
    result.SetInt(value);
    return result;
}

HValue& GetOrAddRequestArgument(const char* name)
{
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find(name, nullptr);
    if (item == nullptr)
        item = args.AddNamed(name);
    return item->value;
}

void HidePageFooter() { GetScript().FooterWritten() = 1; }

namespace {

// Calls take(value) for every request argument named name, first to last.
template <class F>
void ForEachRequestValue(const char* name, F take)
{
    if (name == nullptr)
        return;
    HCGIArgs& args = GetCGIArgs();
    HPosition pos = args.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* item = args.GetNext(pos);
        if (item != nullptr && StrCompareNoCase(item->GetName().GetText(), name) == 0)
            take(item->value);
    }
}

}  // namespace

void GetRequestIDList(const char* name, std::vector<uint32_t>& ids)
{
    ForEachRequestValue(name, [&ids](const HValue& value) {
        if (value.GetType() == HValue::kInt)
            ids.push_back(value.GetDWord());
    });
}

void GetRequestUserGroupIDs(const char* name, std::vector<uint32_t>& userIds, std::vector<uint32_t>& groupIds)
{
    ForEachRequestValue(name, [&](const HValue& value) {
        if (value.GetType() == HValue::kInt) {
            userIds.push_back(value.GetDWord());
            return;
        }
        if (value.GetType() != HValue::kString)
            return;
        const char* text = value.GetCString();
        if (text[0] != 'g' && text[0] != 'G')
            return;
        // The rest read as every id of a request is read: a decimal number
        // up to the first non-digit, 0 when there is none.
        groupIds.push_back(HValue(text + 1).GetDWord());
    });
}

void GetRequestTextList(const char* name, StringList& texts)
{
    ForEachRequestValue(name, [&texts](const HValue& value) { texts.AddTail(value.GetText()); });
}
