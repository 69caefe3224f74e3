#pragma once
// The common shape of the script command classes that page templates call
// by name ("Command.Mail.GetList", ...).
//
// Every command class turns a method name into one handler through a method
// table: the name is compared with the table's names in table order, whole
// names, ASCII case ignored; the first equal name runs its handler, and a
// name outside the table answers the shared empty value. Nothing is checked,
// translated or logged before the handler is found, and no command passes an
// unknown name on to a base class or raises an error for it.
//
// Handler convention: handler(HArgs&) -> const HValue&. Positional arguments
// come from HArgs (the shared empty value beyond the last one), named inputs
// from the request arguments (GetCGIArgs().GetValue(name)). A handler answers
// with one of the shared values below, the shared result value, or a value
// the called logic returns; a request it cannot serve throws (HLRException,
// HServerException) and the exception leaves the method call unchanged.
//
// The shared result value is one process-wide value: a handler that answers
// with it sets it first, so a caller copies it before calling the next
// method.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HArgs.h"
#include "objdb/HObject.h"

class StringList;

// ---- shared result values --------------------------------------------------

// Type 0: nothing, false, "no result".
const HValue& GetCommandEmptyValue();
// Integer 1: true, success.
const HValue& GetCommandTrueValue();
// Integer 0: an explicit "no" where a method's table asks for it.
const HValue& GetCommandFalseValue();
// The one process-wide result that handlers overwrite with what they
// computed; valid until the next handler that writes it. It is the same
// value that the stored maps answer their "Count" in.
HValue& GetCommandResultValue();

// ---- the common base --------------------------------------------------------

// Base of most command classes; it adds nothing to HObject (the reference
// count starts at 0 and never frees the object: the command object owns its
// sub-commands by value).
class HCommandBase : public HObject {
public:
    HCommandBase() = default;
    ~HCommandBase() override = default;
};

// One row of a command's method table.
template <class T>
struct HCommandMethod {
    const char* name;
    const HValue& (T::*handler)(HArgs& arguments);
};

// One row of the method table of a command split by area: the command keeps
// the one table of its script names, and each row runs a handler of one of
// the area objects the command owns (RunAreaMethod).
template <class T>
struct HCommandAreaMethod {
    const char* name;
    const HValue& (*handler)(T& command, HArgs& arguments);
};

// The base of a command split by area: it owns one object of each area
// class (none keeps state between calls but the ones that say so), and the
// rows of the command's method table run their handlers on them.
template <class... Areas>
class HAreaCommand : public HCommandBase {
public:
    HAreaCommand() = default;
    // An area made from the system object takes this one (the one the
    // command serves); every other area is made as it is.
    template <class System>
    explicit HAreaCommand(System& system) : m_areas(Same<Areas>(system)...)
    {
    }

    // The command's object of one area.
    template <class Area>
    Area& GetArea()
    {
        return std::get<Held<Area>>(m_areas).area;
    }

private:
    // One area, built in place: from the system object when it takes one.
    template <class Area>
    struct Held {
        Held() = default;
        template <class System>
            requires std::is_constructible_v<Area, System&>
        explicit Held(System& system) : area(system)
        {
        }
        template <class System>
            requires(!std::is_constructible_v<Area, System&>)
        explicit Held(System&)
        {
        }
        Area area;
    };
    template <class, class System>
    static System& Same(System& system)
    {
        return system;
    }

    std::tuple<Held<Areas>...> m_areas;
};

template <class Area>
Area& AreaOfHandler(const HValue& (Area::*)(HArgs&));

// The handler of an area row: Handler is a method of an area class, run on
// the command's object of that class (command.GetArea<Area>()).
template <class T, auto Handler>
const HValue& RunAreaMethod(T& command, HArgs& arguments)
{
    using Area = std::remove_reference_t<decltype(AreaOfHandler(Handler))>;
    return (command.template GetArea<Area>().*Handler)(arguments);
}

// Throws the access error when the method of this command (a sub-command of
// the run's command object) needs a right the request lacks
// (commands/CommandGuards.h); nothing for any other object.
void CheckCommandMethodRight(const HObject& command, const char* method, HArgs& arguments);

// The dispatch rule every command class's CallMethod follows: the first row
// whose name equals name (whole names, ASCII case ignored) runs its handler
// on command, after the guard table's check, and the handler's result is
// returned unchanged. No match (or a null name) answers the shared empty
// value.
template <class T, class Row, size_t N>
const HValue& DispatchCommandMethod(T& command, const Row (&table)[N], const char* name, HArgs& arguments)
{
    if (name == nullptr)
        return GetCommandEmptyValue();
    for (const Row& row : table) {
        if (StrCompareNoCase(row.name, name) == 0) {
            CheckCommandMethodRight(command, row.name, arguments);
            return std::invoke(row.handler, command, arguments);
        }
    }
    return GetCommandEmptyValue();
}

// The names of a method table, in table order, kept for the run (for tests
// and reviews of a command class's table).
template <class Row, size_t N>
const char* const* GetCommandMethodNames(const Row (&table)[N], size_t& count)
{
    static const std::vector<const char*> names = [&table] {
        std::vector<const char*> list;
        for (const Row& row : table)
            list.push_back(row.name);
        return list;
    }();
    count = names.size();
    return names.data();
}

// Whether the table holds name (compared without regard to case).
template <class Row, size_t N>
bool IsCommandMethodListed(const Row (&table)[N], const char* name)
{
    for (const Row& row : table)
        if (StrCompareNoCase(row.name, name) == 0)
            return true;
    return false;
}

// ---- argument and result helpers ------------------------------------------------

// The text form of argument index, copied ("" beyond the list): the text
// form of typed values lives in a buffer the next reading overwrites.
HString GetArgumentText(HArgs& arguments, int index);
// The shared result value set to the text (or integer) and returned.
const HValue& SetCommandResultText(const char* text, int length = -1);
const HValue& SetCommandResultInt(int32_t value);
// The value of the first request argument of that name; an argument of that
// name is added first when the request has none.
HValue& GetOrAddRequestArgument(const char* name);
// Print and preview pages and API answers carry no page footer: marks the
// footer as written for this run.
void HidePageFooter();

// ---- list readers over the request arguments ---------------------------------
// Each walks the request arguments from first to last and takes every item
// whose name equals name (ASCII case ignored); a name repeated in the request
// gives several values, in the order the list keeps them. They append to
// what the out-lists already hold.

// The number of every matching item whose value is an integer (request values
// that are integer texts arrive as integers); other values are skipped.
// Negative numbers keep their 32 bits.
void GetRequestIDList(const char* name, std::vector<uint32_t>& ids);

// Integer values go to the user ids; a text that begins with "g" or "G" gives
// a group id: the rest read as a decimal number (HValue::GetDWord, so "g"
// alone reads as 0); every other value is skipped.
void GetRequestUserGroupIDs(const char* name, std::vector<uint32_t>& userIds, std::vector<uint32_t>& groupIds);

// The text form of every matching item's value.
void GetRequestTextList(const char* name, StringList& texts);
