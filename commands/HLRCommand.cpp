/*
 * Builds the script command objects of one run and finds them in both directions: from a page's
 * name to the object, and from an object back to its name and application. Both directions rest on
 * m_commands and kSlotNames, which share the Slot number as index. The backward lookups are static
 * and have only a pointer to go by, so each HLRCommand enters itself in a shared list when built
 * and leaves it when destroyed.
 */
#include "commands/HLRCommand.h"

#include <algorithm>
#include <vector>

#include "app/HLRSystem.h"
#include "core/TextUtils.h"

namespace {

// Entries must stand in the order of the Slot enum, since the slot number is the index: kPost is 6
// and finds "Post".
const char* const kSlotNames[HLRCommand::kSlotCount] = {
    "String", "System", "User",  "Customer", "Form",  "Mail", "Post",
    "Template", "Personal", "KRApi", "RichText", "Cloud", "Math", "JSON",
};

const HCommandMethod<HLRCommand> kMethods[] = {
    {"IsZero", &HLRCommand::IsZero},
};

// The command objects alive now (one per run; tests may hold several).
std::vector<const HLRCommand*>& LiveCommands()
{
    static std::vector<const HLRCommand*> live;
    return live;
}

}  // namespace

HLRCommand::HLRCommand(HLRSystem& system)
    : m_served(system),
      m_system(system),
      m_user(system),
      m_customer(system),
      m_form(system),
      m_mail(system),
      m_template(system),
      m_post(system),
      m_personal(system),
      m_krapi(system),
      m_json(system)
{
    m_commands[kString] = &m_string;
    m_commands[kSystem] = &m_system;
    m_commands[kUser] = &m_user;
    m_commands[kCustomer] = &m_customer;
    m_commands[kForm] = &m_form;
    m_commands[kMail] = &m_mail;
    m_commands[kTemplate] = &m_template;
    m_commands[kPost] = &m_post;
    m_commands[kPersonal] = &m_personal;
    m_commands[kKRApi] = &m_krapi;
    m_commands[kRichText] = &m_richText;
    m_commands[kCloud] = &m_cloud;
    m_commands[kMath] = &m_math;
    m_commands[kJSON] = &m_json;
    // Entered last, when every slot is filled, so a search never meets a half-filled table.
    LiveCommands().push_back(this);
}

HLRCommand::~HLRCommand()
{
    auto& live = LiveCommands();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// slot is meaningful only when an owner is returned; after a failed search it may be kSlotCount,
// one past the table.
const HLRCommand* HLRCommand::FindOwner(const HObject* command, int& slot)
{
    if (command == nullptr)
        return nullptr;
    for (const HLRCommand* owner : LiveCommands())
        for (slot = 0; slot < kSlotCount; ++slot)
            if (owner->m_commands[slot] == command)
                return owner;
    return nullptr;
}

const char* HLRCommand::FindCommandName(const HObject* command)
{
    int slot = 0;
    return FindOwner(command, slot) != nullptr ? kSlotNames[slot] : nullptr;
}

HLRSystem* HLRCommand::FindServedSystem(const HObject* command)
{
    int slot = 0;
    const HLRCommand* owner = FindOwner(command, slot);
    return owner != nullptr ? &owner->m_served : nullptr;
}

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
    // Tested before the number is read, so that an empty value is not taken for zero.
    if (value.IsEmpty())
        return GetCommandEmptyValue();
    return value.GetDouble() == 0.0 ? GetCommandTrueValue() : GetCommandEmptyValue();
}
