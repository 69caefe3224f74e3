#pragma once
// Keys of the mail store's maps as values: time stamps for the time-stamp
// maps and relations, integers for the id maps.

#include <cstdint>

#include "core/HValue.h"

inline HValue TimeKey(int32_t ts)
{
    HValue v;
    v.SetTimeStamp(ts);
    return v;
}

inline HValue IntKey(uint32_t id)
{
    HValue v;
    v.SetInt(static_cast<int32_t>(id));
    return v;
}
