// The walk over a command's own options, after the framework has read the
// common ones: "-x" and the command name after it are skipped. option
// (name, args, pos) sees every other argument; one that takes a value reads
// it through pos. An option callback that answers bool ends the walk with
// false by answering false.
#pragma once

#include <cstdlib>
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
