#pragma once
// Quenby: walks an automation collection one item at a time (libQuenby.so).
//
// The installer's programs hand over a collection object and get back its
// enumerator, then fetch one item after the other until the end is reported.
// Linux has no component model of its own, so this header carries the small
// one the library and its callers share: the VARIANT, the three interfaces
// (their methods in slot order) and the two VARIANT helpers. Interfaces are
// C++ abstract classes; callers are built against this header with the same
// compiler family.
//
// VARIANT:
//
// | field     | type      | meaning                                               |
// |-----------|-----------|-------------------------------------------------------|
// | vt        | uint16_t  | VT_EMPTY 0, VT_NULL 1, VT_I4 3, VT_DISPATCH 9, VT_UNKNOWN 13 |
// | pdispVal  | IDispatch*| the object, when vt is VT_DISPATCH (one reference)    |
// | punkVal   | IUnknown* | the object, when vt is VT_UNKNOWN (one reference)     |
// | lVal      | int32_t   | the number, when vt is VT_I4                          |
//
// The last three share one union.

#include <cstdint>

#define QUENBY_EXPORT __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef uint16_t VARTYPE;
typedef int32_t DISPID;
typedef uint32_t LCID;
typedef uint32_t ULONG;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u); // also: no more items
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

enum : VARTYPE { VT_EMPTY = 0, VT_NULL = 1, VT_I4 = 3, VT_DISPATCH = 9, VT_UNKNOWN = 13 };

constexpr DISPID DISPID_NEWENUM = -4;
constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;

constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return true;
}

inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown;
class IDispatch;

struct VARIANT {
    VARTYPE vt;
    union {
        IDispatch* pdispVal;
        IUnknown* punkVal;
        int32_t lVal;
    };
};

struct DISPPARAMS {
    VARIANT* rgvarg;
    DISPID* rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct EXCEPINFO; // details of a failed call; this model never fills one in
struct ITypeInfo; // type information; this model offers none

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default; // objects go through Release
};

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, const char** names, uint32_t count, LCID locale,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, const IID& iid, LCID locale, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) = 0;

protected:
    ~IDispatch() = default;
};

class IEnumVARIANT : public IUnknown {
public:
    virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

protected:
    ~IEnumVARIANT() = default;
};

extern "C" {

// Releases what the VARIANT holds and leaves it VT_EMPTY. DISP_E_BADVARTYPE
// (the VARIANT untouched) for a type outside this model, E_INVALIDARG for
// a null pointer.
QUENBY_EXPORT HRESULT VariantClear(VARIANT* variant);

// Converts source into dest (both may be the same VARIANT); only the type
// VT_DISPATCH is offered: a VT_DISPATCH is copied with a new reference, a
// VT_UNKNOWN asked for IDispatch. Any other type gives DISP_E_TYPEMISMATCH
// with dest untouched.
QUENBY_EXPORT HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, uint16_t flags, VARTYPE type);

// Puts the enumerator of the collection (a VT_DISPATCH) into enumerator.
// E_INVALIDARG, enumerator untouched, for anything but a non-null object.
QUENBY_EXPORT HRESULT ForEachStart(VARIANT* collection, VARIANT* enumerator);

// Puts the enumerator's next item, as VT_DISPATCH, into item. E_FAIL at the
// end, E_INVALIDARG when enumerator is not a non-null VT_UNKNOWN,
// E_NOINTERFACE when it is no IEnumVARIANT, the conversion's code for an
// item that is no object.
QUENBY_EXPORT HRESULT ForEachGetNextItem(VARIANT* enumerator, VARIANT* item);

} // extern "C"
