/*
 * Gives the form operations one way to read request arguments, store flags, extend or empty stored
 * lists and build map keys. Lookups answer missing input with an empty value or unset date, while
 * a list member that cannot be added throws.
 */
#include "forms/FormSupport.h"

#include "core/HException.h"
#include "objdb/HCollection.h"
#include "objdb/HNamedItems.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HProperty.h"
#include "script/ScriptNames.h"
#include "system/SystemAccess.h"

// A found value is returned by reference into arguments, so it must not be used after they are
// gone.
const HValue& FormArgument(HProperties& arguments, const char* name)
{
    HProperty* item = arguments.Find(name, nullptr);
    return item != nullptr ? item->value : HValue::GetEmptyValue();
}

HDate FormDateArgument(const char* name)
{
    const HValue& value = ResolveScriptPath(name);
    // A date-time value gives up its time part here.
    if (value.GetType() == HValue::kDate || value.GetType() == HValue::kDateTime)
        return value.GetDate().date;
    HDate date;
    if (value.GetType() == HValue::kString && !value.IsEmpty() && !ParseSlashDate(value.GetText().GetText(), date)) {
        // Present but not a date: set, and invalid.
        date.year = 0;
        date.month = 0;
        date.day = 0;
    }
    return date;
}

void SetFormFlag(HObject* object, const char* name, bool on)
{
    if (on)
        object->SetPropertyInt(name, 1);
    else
        object->SetProperty(name, HValue::GetEmptyValue());
}

HObject* AddFormListMember(HObject* list, bool head)
{
    HCollection* members = ToCollection(list);
    HPersist* member = ToPersist(CreateStoredObject("Object", list));
    // A null list and an add that returns 0 both end in the same exception, so callers need not
    // test the result.
    if (members == nullptr || (head ? members->AddHead(member) : members->AddTail(member)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return member;
}

void EmptyFormList(HObject* parent, const char* name)
{
    ToCollection(GetChildObject(parent, name, kInterfaceCollection, "List"))->RemoveAll();
}

HValue FormIntKey(uint32_t id)
{
    HValue key;
    // The bits of the id are kept: 4294967295 becomes -1, so lookups must build their key the same
    // way.
    key.SetInt(static_cast<int32_t>(id));
    return key;
}

HValue FormStampKey(int32_t seconds)
{
    HValue key;
    key.SetTimeStamp(seconds);
    return key;
}
