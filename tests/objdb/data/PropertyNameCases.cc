// Compiled by tests/CheckPropertyNames.sh once per CASE: case 0 compiles,
// every other case must be refused by the compiler.
#include "objdb/HObject.h"
#include "objdb/HPropertyTable.h"
#include "objdb/PropertyNames.h"

struct Record {
    HString rows;
    HString head;
};

#if CASE == 0
constexpr HPropertyTable kTable{{
    PropertyMember<&Record::rows>(ObjectProp::Rows),
    PropertyMember<&Record::head>(ObjectProp::Head),
}};
const HValue& Read(HObject& o) { return o.GetProperty(ObjectProp::Rows); }
#elif CASE == 1
// A misspelt name.
const HValue& Read(HObject& o) { return o.GetProperty(ObjectProp::Rwos); }
#elif CASE == 2
// A name listed twice, in another case.
constexpr HPropertyTable kTable{{
    PropertyMember<&Record::rows>(ObjectProp::Rows),
    PropertyMember<&Record::head>("ROWS"),
}};
#elif CASE == 3
// A blank name.
constexpr HPropertyTable kTable{{
    PropertyMember<&Record::rows>(""),
}};
#elif CASE == 4
// A name with a character no property name has.
constexpr HPropertyTable kTable{{
    PropertyMember<&Record::rows>("Na me"),
}};
#endif
