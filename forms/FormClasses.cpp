/*
 * Registers the stored form classes and works out the values that a form document and its map
 * offer under computed names. HFormDocument joins stored texts and lists at the moment they are
 * read and turns an "Item-" name into a lookup in "Items"; names it does not know go on to
 * HTarget. Registration runs during static initialisation through s_registered, and
 * RegisterFormClasses can also be called directly.
 */
#include "forms/FormClasses.h"

#include <cstdlib>

#include "addressbook/CustomerClasses.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "forms/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObjectRegister.h"

void RegisterFormClasses()
{
    // The two registrars below are function statics, so they are constructed on the first call
    // only.
    RegisterCustomerClasses();
    static HObjectRegister<HFormDocument> s_document("FormDocument");
    static HObjectRegister<HFormTimeStampMap> s_map("FormTimeStampMap");
}

namespace {

// The comma expression calls the function and yields true; the constant exists for that call
// alone, hence maybe_unused.
[[maybe_unused]] const bool s_registered = (RegisterFormClasses(), true);

// Appends "Name" of each member of a list, each followed by "\n"; with
// persons, the names of each member's "Persons" follow its own.
void AppendNames(HObject* list, const char* property, bool persons, HString& out)
{
    HCollection* members = ToCollection(list);
    if (members == nullptr)
        return;
    HIterator* it = members->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* member = it->GetNext();
        if (member == nullptr)
            continue;
        out += member->GetProperty(property).GetText();
        out += "\n";
        // Persons are read one level deep: the inner call passes false, so the recursion ends
        // there.
        if (persons)
            AppendNames(member->GetObject("Persons"), "Name", false, out);
    }
}

}  // namespace

HFormDocument::HFormDocument(HDatabase* database) : HTarget(database) {}
HFormDocument::~HFormDocument() = default;

const HValue& HFormDocument::GetProperty(const char* name)
{
    if (name == nullptr)
        return HTarget::GetProperty(name);
    if (StrCompareNoCase(name, "Subject") == 0) {
        // Both parts are copied into strings, so the join does not depend on references returned
        // by GetProperty. Option "Visit" and typed "Tokyo" give "Visit Tokyo"; if either is empty,
        // no space is added.
        const HString select = HTarget::GetProperty(FormProp::SubjectSelect).GetText();
        const HString typed = HTarget::GetProperty(FormProp::Subject).GetText();
        HString text(select);
        if (!select.IsEmpty() && !typed.IsEmpty())
            text += " ";
        text += typed;
        // The returned reference points at m_answer, which the next computed read on this document
        // overwrites. Copy the value before asking for another one.
        return m_answer.SetString(text);
    }
    if (StrCompareNoCase(name, "SubjectInput") == 0)
        return HTarget::GetProperty(FormProp::Subject);
    const bool comment = StrCompareNoCase(name, "Comment") == 0;
    if (comment || StrCompareNoCase(name, "Customer") == 0) {
        HString text;
        if (comment)
            AppendNames(HTarget::GetObject("Comments"), "Data", false, text);
        else
            AppendNames(HTarget::GetObject("Customers"), "Name", true, text);
        // No names at all gives the empty value, not a string of length zero.
        if (text.IsEmpty())
            return HValue::GetEmptyValue();
        return m_answer.SetString(text);
    }
    return HTarget::GetProperty(name);
}

HObject* HFormDocument::GetObject(const char* name)
{
    if (name != nullptr && StrCompareNoCase(name, "Item-", 5) == 0) {
        const char* digits = name + 5;
        char* end = nullptr;
        // The digit test keeps out the signs and blanks that strtol would accept, and the end test
        // keeps out trailing text. "Item-12" gives 12, while "Item-", "Item-0" and "Item-12x" fall
        // through to HTarget under their full name.
        const long n = *digits >= '0' && *digits <= '9' ? strtol(digits, &end, 10) : 0;
        HObject* items = n > 0 && end != nullptr && *end == '\0' ? HTarget::GetObject("Items") : nullptr;
        if (items != nullptr) {
            if (HMap* map = ToMap(items)) {
                HValue key;
                key.SetInt(static_cast<int32_t>(n));
                // An id the map does not hold ends here with the result of Find; HTarget is not
                // asked as well.
                return map->Find(key);
            }
            HString child;
            child.Format("%ld", n);
            return items->GetObject(child.GetText());
        }
    }
    return HTarget::GetObject(name);
}

HFormTimeStampCollection::~HFormTimeStampCollection() = default;

HFormTimeStampMap::HFormTimeStampMap(HDatabase* database) : HTimeStampMap(database) {}
HFormTimeStampMap::~HFormTimeStampMap() = default;

const HValue& HFormTimeStampMap::GetProperty(const char* name)
{
    if (name != nullptr && (StrCompareNoCase(name, "Count") == 0 || StrCompareNoCase(name, "Size") == 0))
        return GetSharedResultValue().SetInt(GetCount());
    return HValue::GetEmptyValue();
}
