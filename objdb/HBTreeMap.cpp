/*
 * Holds one result value shared by all HBTreeMap<T> instantiations.
 */
#include "objdb/HBTreeMap.h"

HValue& GetSharedResultValue()
{
    static HValue s_result;
    return s_result;
}
