#include "commands/HLRCommand.h"

#include "core/TextUtils.h"

namespace {

const char* const kSlotNames[HLRCommand::kSlotCount] = {
    "String", "System", "User",  "Customer", "Form",  "Mail", "Post",
    "Template", "Personal", "KRApi", "RichText", "Cloud", "Math", "JSON",
};

const HCommandMethod<HLRCommand> kMethods[] = {
    {"IsZero", &HLRCommand::IsZero},
};

}  // namespace

HLRCommand::HLRCommand()
{
    m_commands[kString] = &m_string;
    m_commands[kSystem] = &m_system;
    m_commands[kKRApi] = &m_krapi;
    m_commands[kRichText] = &m_richText;
    m_commands[kCloud] = &m_cloud;
    m_commands[kMath] = &m_math;
    m_commands[kJSON] = &m_json;
}

HLRCommand::~HLRCommand() = default;

const char* HLRCommand::GetSlotName(int slot)
{
    return slot >= 0 && slot < kSlotCount ? kSlotNames[slot] : nullptr;
}

int HLRCommand::FindSlot(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (StrCompareNoCase(kSlotNames[slot], name) == 0)
            return slot;
    }
    return -1;
}

HObject* HLRCommand::GetObject(const char* name)
{
    int slot = FindSlot(name);
    return slot < 0 ? nullptr : m_commands[slot];
}

const HValue& HLRCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const HValue& HLRCommand::IsZero(HArgs& arguments)
{
    const HValue& value = arguments.GetAt(0);
    if (value.IsEmpty())
        return GetCommandEmptyValue();
    return value.GetDouble() == 0.0 ? GetCommandTrueValue() : GetCommandEmptyValue();
}
