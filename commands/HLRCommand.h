#pragma once
// HLRCommand: the one object behind the page name "Command". It owns one
// instance of every script command and hands it out by name; the system
// object of the run holds it as a member, so it lives exactly as long as one
// request or batch command.
//
// Sub-command names, compared without regard to ASCII case, in this order:
//
// | order | name       | order | name       |
// |-------|------------|-------|------------|
// | 1     | "String"   | 8     | "Template" |
// | 2     | "System"   | 9     | "Personal" |
// | 3     | "User"     | 10    | "KRApi"    |
// | 4     | "Customer" | 11    | "RichText" |
// | 5     | "Form"     | 12    | "Cloud"    |
// | 6     | "Mail"     | 13    | "Math"     |
// | 7     | "Post"     | 14    | "JSON"     |
//
// Any other name gives no object (null), which templates treat as a missing
// object.
//
// Adding a command: make it a by-value member of HLRCommand (members are
// built in table order and destroyed in reverse) and point its slot at it in
// the constructor (m_commands[kMail] = &m_mail). A command that works on the
// application object is built with the one this object serves. The lookup
// hands out the member without touching its reference count; no command
// object is ever created or freed on its own.

#include <cstdint>

#include "commands/HCloudCommand.h"
#include "commands/HCommandBase.h"
#include "commands/HCustomerCommand.h"
#include "commands/HFormCommand.h"
#include "commands/HJSONCommand.h"
#include "commands/HKRApiCommand.h"
#include "commands/HMailCommand.h"
#include "commands/HMathCommand.h"
#include "commands/HPersonalCommand.h"
#include "commands/HPostCommand.h"
#include "commands/HRichTextCommand.h"
#include "commands/HStringCommand.h"
#include "commands/HSystemCommand.h"
#include "commands/HTemplateCommand.h"
#include "commands/HUserCommand.h"
#include "objdb/HObject.h"

class HLRSystem;

class HLRCommand : public HObject {
public:
    // Slots of the sub-command table, in table order.
    enum Slot : int {
        kString = 0,
        kSystem,
        kUser,
        kCustomer,
        kForm,
        kMail,
        kPost,
        kTemplate,
        kPersonal,
        kKRApi,
        kRichText,
        kCloud,
        kMath,
        kJSON,
        kSlotCount,
    };

    // system: the application object the commands serve (not owned; it owns
    // this object and outlives it).
    explicit HLRCommand(HLRSystem& system);
    ~HLRCommand() override;
    HLRCommand(const HLRCommand&) = delete;
    HLRCommand& operator=(const HLRCommand&) = delete;

    // The sub-command of that name, or null.
    HObject* GetObject(const char* name) override;
    // "IsZero"; every other name answers the shared empty value.
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The table's name of a slot ("String" ... "JSON"); null outside it.
    static const char* GetSlotName(int slot);
    // The slot of a name (ASCII case ignored); -1 when it names none.
    static int FindSlot(const char* name);
    // The table name of a sub-command of the live command object; null for
    // any other object. The guard table is keyed by these names.
    static const char* FindCommandName(const HObject* command);
    // The application object the live command object that holds command
    // serves; null for any other object.
    static HLRSystem* FindServedSystem(const HObject* command);

    // "IsZero"(value): the shared true value when the value is not empty (type
    // 0 and a text of no characters are empty) and reads as the number 0 (a
    // text that does not begin with a number reads as 0); otherwise the shared
    // empty value.
    const HValue& IsZero(HArgs& arguments);

private:
    // The live command object whose slot holds command (slot set), or null.
    static const HLRCommand* FindOwner(const HObject* command, int& slot);

    HLRSystem& m_served;
    // Members in table order (built in this order, destroyed in reverse).
    HStringCommand m_string;
    HSystemCommand m_system;
    HUserCommand m_user;
    HCustomerCommand m_customer;
    HFormCommand m_form;
    HMailCommand m_mail;
    HTemplateCommand m_template;
    HPostCommand m_post;
    HPersonalCommand m_personal;
    HRichTextCommand m_richText;
    HCloudCommand m_cloud;
    HKRApiCommand m_krapi;
    HMathCommand m_math;
    HJSONCommand m_json;
    // Null until the command of that slot is built into this object.
    HObject* m_commands[kSlotCount] = {};
};
