// Each call takes and releases its own interface reference; the enumerator
// lives in the caller's VARIANT between calls, so the library keeps no
// state. A faulty object may throw: nothing crosses back into the caller.

#include "installer/Quenby/Quenby.h"

namespace {

// An IEnumVARIANT reference released when the call ends, on every path.
class EnumReference {
public:
    EnumReference() = default;
    ~EnumReference()
    {
        if (m_enum != nullptr)
            m_enum->Release();
    }
    EnumReference(const EnumReference&) = delete;
    EnumReference& operator=(const EnumReference&) = delete;

    void** Slot() { return reinterpret_cast<void**>(&m_enum); }
    IEnumVARIANT* operator->() const { return m_enum; }
    explicit operator bool() const { return m_enum != nullptr; }

private:
    IEnumVARIANT* m_enum = nullptr;
};

bool HoldsObject(const VARIANT* variant, VARTYPE type)
{
    return variant != nullptr && variant->vt == type && variant->punkVal != nullptr;
}

// Moves source into dest (dest takes over the reference, source becomes
// empty) after clearing dest; when dest cannot be cleared, source is cleared
// instead so that its reference does not leak.
HRESULT MoveInto(VARIANT* dest, VARIANT& source)
{
    const HRESULT cleared = VariantClear(dest);
    if (cleared != S_OK) {
        VariantClear(&source);
        return cleared;
    }
    *dest = source;
    source.vt = VT_EMPTY;
    source.punkVal = nullptr;
    return S_OK;
}

HRESULT Start(VARIANT* collection, VARIANT* out)
{
    if (!HoldsObject(collection, VT_DISPATCH) || out == nullptr)
        return E_INVALIDARG;
    VARIANT enumerator{};
    enumerator.vt = VT_EMPTY;
    DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
    // A collection without an enumerator leaves the VARIANT empty; the next
    // step then refuses it.
    collection->pdispVal->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_PROPERTYGET, &noArguments, &enumerator,
                                 nullptr, nullptr);
    return MoveInto(out, enumerator);
}

HRESULT Next(VARIANT* enumerator, VARIANT* out)
{
    if (!HoldsObject(enumerator, VT_UNKNOWN) || out == nullptr)
        return E_INVALIDARG;
    EnumReference items;
    if (enumerator->punkVal->QueryInterface(IID_IEnumVARIANT, items.Slot()) != S_OK || !items)
        return E_NOINTERFACE;
    VARIANT item{};
    item.vt = VT_EMPTY;
    ULONG fetched = 0;
    if (items->Next(1, &item, &fetched) == S_FALSE) {
        VariantClear(&item);
        return E_FAIL;
    }
    if (item.vt != VT_DISPATCH) {
        const HRESULT converted = VariantChangeType(&item, &item, 0, VT_DISPATCH);
        if (converted != S_OK) {
            VariantClear(&item);
            return converted;
        }
    }
    return MoveInto(out, item);
}

} // namespace

extern "C" {

HRESULT VariantClear(VARIANT* variant)
{
    if (variant == nullptr)
        return E_INVALIDARG;
    try {
        switch (variant->vt) {
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (variant->punkVal != nullptr)
                variant->punkVal->Release();
            break;
        case VT_EMPTY:
        case VT_NULL:
        case VT_I4:
            break;
        default:
            return DISP_E_BADVARTYPE;
        }
    } catch (...) {
        return E_UNEXPECTED;
    }
    variant->vt = VT_EMPTY;
    variant->punkVal = nullptr;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, uint16_t flags, VARTYPE type)
{
    if (dest == nullptr || source == nullptr)
        return E_INVALIDARG;
    if (type != VT_DISPATCH)
        return DISP_E_TYPEMISMATCH;
    try {
        VARIANT converted{};
        converted.vt = VT_DISPATCH;
        converted.pdispVal = nullptr;
        if (source->vt == VT_DISPATCH) {
            converted.pdispVal = source->pdispVal;
            if (converted.pdispVal != nullptr)
                converted.pdispVal->AddRef();
        } else if (source->vt == VT_UNKNOWN) {
            if (source->punkVal != nullptr) {
                void* object = nullptr;
                const HRESULT asked = source->punkVal->QueryInterface(IID_IDispatch, &object);
                if (asked != S_OK)
                    return asked;
                converted.pdispVal = static_cast<IDispatch*>(object);
            }
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        // Source may be dest: it is released only now that the new reference
        // is held.
        const HRESULT cleared = VariantClear(dest);
        if (cleared != S_OK) {
            VariantClear(&converted);
            return cleared;
        }
        *dest = converted;
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT ForEachStart(VARIANT* collection, VARIANT* enumerator)
{
    try {
        return Start(collection, enumerator);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT ForEachGetNextItem(VARIANT* enumerator, VARIANT* item)
{
    try {
        return Next(enumerator, item);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // extern "C"
