#pragma once
// Small helpers the form operations share: request arguments by name, flags
// stored as true or the empty value, new members of stored lists and the
// integer keys of the maps.

#include <cstdint>

#include "core/HValue.h"

class HObject;
class HProperties;

// The value of the first argument of that name (without regard to case);
// the empty value when there is none.
const HValue& FormArgument(HProperties& arguments, const char* name);
// A date the page's date control posted under name, looked up as templates
// look names up; the unset date when there is none.
HDate FormDateArgument(const char* name);
// true (1) or the empty value.
void SetFormFlag(HObject* object, const char* name, bool on);
// A new "Object" put at the head or the tail of a stored list.
HObject* AddFormListMember(HObject* list, bool head);
// Removes every member of a stored list (made when missing).
void EmptyFormList(HObject* parent, const char* name);
HValue FormIntKey(uint32_t id);
HValue FormStampKey(int32_t seconds);
