// The walk over a command's own options, after the framework has read the
// common ones: "-x" and the command name after it are skipped. option
// (name, args, pos) sees every other argument; one that takes a value reads
// it through pos. An option callback that answers bool ends the walk with
// false by answering false.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <type_traits>

#include "core/HString.h"
#include "server/HCGIArgs.h"

template <class F>
bool WalkOptions(HCGIArgs& args, F option)
{
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        const HString name = args.GetNext(pos)->GetName();
        if (name.Compare("-x") == 0) {
            if (pos != nullptr)
                args.GetNext(pos);
            continue;
        }
        if constexpr (std::is_same_v<decltype(option(name, args, pos)), bool>) {
            if (!option(name, args, pos))
                return false;
        } else {
            option(name, args, pos);
        }
    }
    return true;
}

// The decimal value of an option that takes one: the argument after it.
// Without a value (the option ends the list) out stays as it was.
template <class T>
void ReadOptionNumber(HCGIArgs& args, HPosition& pos, T& out)
{
    if (pos != nullptr)
        out = static_cast<T>(std::atoi(args.GetNext(pos)->GetName().GetText()));
}

// One entry of a command's option table: a flag set to 1 when the option
// is there, or a number (signed or an id) read from the argument after it.
struct BatchOption {
    const char* name;
    int32_t* flag = nullptr;
    int32_t* number = nullptr;
    uint32_t* id = nullptr;
};

// The walk over a command's own options by its table; options the table
// does not name change nothing.
inline void ReadOptions(HCGIArgs& args, std::initializer_list<BatchOption> table)
{
    WalkOptions(args, [table](const HString& name, HCGIArgs& list, HPosition& pos) {
        for (const BatchOption& option : table) {
            if (name.Compare(option.name) != 0)
                continue;
            if (option.flag != nullptr)
                *option.flag = 1;
            else if (option.number != nullptr)
                ReadOptionNumber(list, pos, *option.number);
            else if (option.id != nullptr)
                ReadOptionNumber(list, pos, *option.id);
            return;
        }
    });
}
