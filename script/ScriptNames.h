#pragma once
// Names of the template language: how "$a.b.c" reaches a variable, an object
// of the system object, a property, a child object or a built-in member of a
// value, and how a statement token becomes a value.
//
// The values returned are references the caller must not keep beyond its
// next resolution step: a variable's value, an object's answer, the shared
// empty value or one of the shared result values. Copy what must be kept.

#include <cstdint>

#include "core/HString.h"
#include "core/HValue.h"

class HObject;

const HValue& ResolveScriptPath(const char* name, int& found);
const HValue& EvaluateScriptName(const char* text, int& found);
void EvaluateArgument(HValue& out, const char* text);

HObject* FindScriptObject(const char* name, int& found);
HObject* ResolveScriptObject(const char* path, int& found);
HObject* ResolveChildPath(HObject* object, const char* path, int& found);
HObject* GetChildObject(HObject* object, const char* name, int& found);

const HValue& GetObjectMember(HObject* object, const char* path, int& found);
const HValue& GetObjectProperty(HObject* object, const char* name, int& found);
const HValue& GetPropertyMember(HObject* object, const char* property, const char* rest, int& found);
const HValue& GetValueMember(const HValue& value, const char* member, int& found);

// A date, time or date-time composed from the request arguments NAME.Year,
// NAME.Month, ... (and NAME.x of an image button); false when none.
bool ComposeDateFromArguments(const char* name, HValue& out);

// Splits "$path.member": the object of path, or null.
HObject* ResolveMemberTarget(const HString& token, HString& member);

// Convenience forms without the found flag.
inline const HValue& ResolveScriptPath(const char* name)
{
    int found = 0;
    return ResolveScriptPath(name, found);
}
inline HObject* ResolveScriptObject(const char* path)
{
    int found = 0;
    return ResolveScriptObject(path, found);
}

// The shared true and false values (integers 1 and 0).
const HValue& GetScriptTrueValue();
const HValue& GetScriptFalseValue();
// The next shared result value: built-in members and literals are answered in
// a small ring of them, so one answer survives the resolution of the next.
HValue& NextScriptResult();

// The text of the value as "$name" inside text shows it.
HString ValueToText(const HValue& value);
