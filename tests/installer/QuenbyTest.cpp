// Walking fake collections: three items, a collection whose enumerator
// property fails, a number among the items, objects that are no enumerator,
// objects that throw. Every fake counts its references, so a walk that leaks
// or releases one time too many shows.

#include "installer/Quenby/Quenby.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Reference counting shared by the fakes; they live on the test's stack and
// start with the test's own reference.
template <class Interface>
class Counted : public Interface {
public:
    // The count is a plain int and reaching zero deletes nothing, so a test can still read refs
    // after the code under test is done. Back at 1 means balanced, above 1 a leak, below 1 a
    // release too many.
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    int refs = 1;
};

// A dispatch object without type information or names; Invoke is left to
// each fake.
class FakeDispatch : public Counted<IDispatch> {
public:
    // As COM requires, a successful query hands the caller a new reference, and a refused one sets
    // the pointer to null.
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            AddRef();
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetTypeInfoCount(uint32_t* count) override { *count = 0; return S_OK; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Names cannot be looked up, so a caller has to reach a member by its fixed DISPID.
    HRESULT GetIDsOfNames(const IID&, const char**, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
};

// Only its identity and its reference count matter to the walks; calling a member on it fails.
class Item final : public FakeDispatch {
public:
    HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};

// The VARIANTs in the list are borrowed: storing them adds no reference, so the objects must
// outlive the enumerator. Only Next adds one, for the caller.
class Enumerator final : public Counted<IEnumVARIANT> {
public:
    explicit Enumerator(std::vector<VARIANT> items) : m_items(std::move(items)) {}

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IEnumVARIANT) {
            AddRef();
            *object = static_cast<IEnumVARIANT*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Copies out one item and moves on. At the end it returns S_FALSE with a fetched count of 0,
    // and does so again on further calls, because the position stays at the end.
    HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override
    {
        // Thrown before the position moves or a reference is added, so only the caller's own
        // references are left to clean up.
        if (throwInNext)
            throw std::runtime_error("broken enumerator");
        EXPECT_EQ(1u, count);
        // The slot is overwritten without being cleared, so an object still in it would leak.
        EXPECT_EQ(VT_EMPTY, items[0].vt);
        if (m_next == m_items.size()) {
            if (fetched != nullptr)
                *fetched = 0;
            return S_FALSE;
        }
        items[0] = m_items[m_next++];
        // Both object types can go through punkVal, since IDispatch derives from IUnknown and the
        // pointers share the VARIANT's storage.
        if (items[0].vt == VT_DISPATCH || items[0].vt == VT_UNKNOWN)
            items[0].punkVal->AddRef();
        if (fetched != nullptr)
            *fetched = 1;
        return S_OK;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { m_next = 0; return S_OK; }
    HRESULT Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

    bool throwInNext = false;

private:
    std::vector<VARIANT> m_items;
    size_t m_next = 0;
};

// An object that is neither a dispatch object nor an enumerator.
class Plain final : public Counted<IUnknown> {
public:
    // Answers to IUnknown alone, so asking it for a dispatch or enumerator interface ends in
    // E_NOINTERFACE.
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (iid == IID_IUnknown) {
            AddRef();
            *object = static_cast<IUnknown*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
};

// Selects how Collection answers the request for its enumerator: hand it over, return an error
// code or throw.
enum class NewEnum { Gives, Fails, Throws };

class Collection final : public FakeDispatch {
public:
    Collection(IUnknown* enumerator, NewEnum mode) : m_enumerator(enumerator), m_mode(mode) {}

    // Checks that the request is a property read of DISPID_NEWENUM without arguments and with an
    // empty result, then acts by mode. In the Gives mode the caller receives its own reference and
    // has to release it.
    HRESULT Invoke(DISPID member, const IID& iid, LCID locale, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, uint32_t*) override
    {
        EXPECT_EQ(DISPID_NEWENUM, member);
        EXPECT_TRUE(iid == IID_NULL);
        EXPECT_EQ(0u, locale);
        EXPECT_EQ(DISPATCH_PROPERTYGET, flags);
        EXPECT_EQ(0u, params->cArgs);
        EXPECT_EQ(VT_EMPTY, result->vt);
        if (m_mode == NewEnum::Throws)
            throw std::runtime_error("broken collection");
        if (m_mode == NewEnum::Fails)
            return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_UNKNOWN;
        result->punkVal = m_enumerator;
        m_enumerator->AddRef();
        return S_OK;
    }

private:
    // Borrowed; the enumerator must outlive the collection.
    IUnknown* m_enumerator;
    NewEnum m_mode;
};

// Adds no reference, so the VARIANT merely borrows the test's. Clearing it would take the count
// from 1 to 0; a test that lets it be cleared calls AddRef first.
VARIANT Object(IDispatch* object)
{
    VARIANT v{};
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    return v;
}

// Borrows the pointer in the same way as Object, but under the VT_UNKNOWN type.
VARIANT Unknown(IUnknown* object)
{
    VARIANT v{};
    v.vt = VT_UNKNOWN;
    v.punkVal = object;
    return v;
}

VARIANT Number(int32_t number)
{
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = number;
    return v;
}

TEST(QuenbyTest, WalksThreeItemsThenReportsTheEnd)
{
    Item a, b, c;
    Enumerator items({Object(&a), Object(&b), Object(&c)});
    Collection collection(&items, NewEnum::Gives);

    VARIANT source = Object(&collection);
    // Starts as a number to show that ForEachStart replaces an old value.
    VARIANT enumerator = Number(0);
    ASSERT_EQ(S_OK, ForEachStart(&source, &enumerator));
    ASSERT_EQ(VT_UNKNOWN, enumerator.vt);
    EXPECT_EQ(static_cast<IUnknown*>(&items), enumerator.punkVal);

    VARIANT item{};
    // The same item variable is passed each time without clearing, so the call itself must let go
    // of the previous object.
    for (Item* expected : {&a, &b, &c}) {
        ASSERT_EQ(S_OK, ForEachGetNextItem(&enumerator, &item));
        ASSERT_EQ(VT_DISPATCH, item.vt);
        EXPECT_EQ(static_cast<IDispatch*>(expected), item.pdispVal);
        EXPECT_EQ(2, expected->refs); // held by the test and by item
    }
    EXPECT_EQ(1, a.refs) << "the previous item is released when item takes the next";
    // The end of the walk is reported as E_FAIL, not as the enumerator's S_FALSE, and asking again
    // gives the same answer.
    EXPECT_EQ(E_FAIL, ForEachGetNextItem(&enumerator, &item));
    EXPECT_EQ(E_FAIL, ForEachGetNextItem(&enumerator, &item));

    EXPECT_EQ(S_OK, VariantClear(&item));
    EXPECT_EQ(S_OK, VariantClear(&enumerator));
    EXPECT_EQ(VT_EMPTY, enumerator.vt);
    for (int refs : {a.refs, b.refs, c.refs, items.refs, collection.refs})
        EXPECT_EQ(1, refs);
}

// The cases are a number, an object without a dispatch interface, a null object and an empty
// VARIANT. In each one the output must keep its 42.
TEST(QuenbyTest, StartRefusesAnythingButAnObject)
{
    Plain plain;
    VARIANT nullObject = Object(nullptr);
    VARIANT cases[] = {Number(9), Unknown(&plain), nullObject, VARIANT{}};
    for (VARIANT& collection : cases) {
        VARIANT out = Number(42);
        EXPECT_EQ(E_INVALIDARG, ForEachStart(&collection, &out));
        EXPECT_EQ(VT_I4, out.vt);
        EXPECT_EQ(42, out.lVal);
    }
    VARIANT out = Number(42);
    EXPECT_EQ(E_INVALIDARG, ForEachStart(nullptr, &out));
    EXPECT_EQ(1, plain.refs);
}

TEST(QuenbyTest, FailingEnumeratorPropertyGivesAnEmptyEnumerator)
{
    Enumerator items({});
    Collection collection(&items, NewEnum::Fails);
    Item previous;
    VARIANT source = Object(&collection);
    VARIANT enumerator = Object(&previous);
    previous.AddRef(); // the reference enumerator holds

    // A collection without a working enumerator property is no error at this point: the start
    // succeeds with an empty enumerator, and only the first step of the walk reports E_INVALIDARG.
    EXPECT_EQ(S_OK, ForEachStart(&source, &enumerator));
    EXPECT_EQ(VT_EMPTY, enumerator.vt);
    EXPECT_EQ(1, previous.refs) << "what out held is released";

    VARIANT item = Number(5);
    EXPECT_EQ(E_INVALIDARG, ForEachGetNextItem(&enumerator, &item));
    EXPECT_EQ(VT_I4, item.vt);
}

TEST(QuenbyTest, NumberItemFailsAndTheWalkGoesOn)
{
    Item first, last;
    Enumerator items({Object(&first), Number(7), Object(&last)});
    VARIANT enumerator = Unknown(&items);
    VARIANT item{};

    ASSERT_EQ(S_OK, ForEachGetNextItem(&enumerator, &item));
    EXPECT_EQ(static_cast<IDispatch*>(&first), item.pdispVal);
    // Next has already moved past the 7 when the conversion fails, so the following call delivers
    // the last object instead of meeting the number again.
    EXPECT_EQ(DISP_E_TYPEMISMATCH, ForEachGetNextItem(&enumerator, &item));
    EXPECT_EQ(static_cast<IDispatch*>(&first), item.pdispVal) << "item untouched by the failed conversion";
    ASSERT_EQ(S_OK, ForEachGetNextItem(&enumerator, &item));
    EXPECT_EQ(static_cast<IDispatch*>(&last), item.pdispVal);
    EXPECT_EQ(E_FAIL, ForEachGetNextItem(&enumerator, &item));
    // Only item is cleared. The enumerator VARIANT borrows the test's reference, and clearing it
    // would drop items to 0.
    VariantClear(&item);
    EXPECT_EQ(1, first.refs);
    EXPECT_EQ(1, last.refs);
    EXPECT_EQ(1, items.refs) << "each call releases the reference it took";
}

TEST(QuenbyTest, UnknownItemsAreAskedForTheirDispatchInterface)
{
    Item object;
    Plain plain;
    Enumerator items({Unknown(&object), Unknown(&plain)});
    VARIANT enumerator = Unknown(&items);
    VARIANT item{};
    ASSERT_EQ(S_OK, ForEachGetNextItem(&enumerator, &item));
    EXPECT_EQ(VT_DISPATCH, item.vt);
    EXPECT_EQ(static_cast<IDispatch*>(&object), item.pdispVal);
    // Next added a reference to plain before its dispatch interface was refused. The count of 1
    // below shows that it was given back.
    EXPECT_EQ(E_NOINTERFACE, ForEachGetNextItem(&enumerator, &item));
    VariantClear(&item);
    EXPECT_EQ(1, object.refs);
    EXPECT_EQ(1, plain.refs);
}

// A non-null VT_UNKNOWN is queried and may fail with E_NOINTERFACE. A VT_DISPATCH value, a null
// pointer inside the VARIANT or a null argument is turned down as E_INVALIDARG. The number in item
// survives them all.
TEST(QuenbyTest, EnumeratorMustBeAnEnumVariant)
{
    Plain plain;
    Item object;
    VARIANT item = Number(1);
    VARIANT notEnumerator = Unknown(&plain);
    EXPECT_EQ(E_NOINTERFACE, ForEachGetNextItem(&notEnumerator, &item));
    VARIANT dispatch = Object(&object);
    EXPECT_EQ(E_INVALIDARG, ForEachGetNextItem(&dispatch, &item));
    VARIANT nullUnknown = Unknown(nullptr);
    EXPECT_EQ(E_INVALIDARG, ForEachGetNextItem(&nullUnknown, &item));
    EXPECT_EQ(E_INVALIDARG, ForEachGetNextItem(nullptr, &item));
    EXPECT_EQ(VT_I4, item.vt);
    EXPECT_EQ(1, plain.refs);
}

// An exception from a foreign object must not leave these functions; it comes back as the code
// E_UNEXPECTED, with references released on the way out.
TEST(QuenbyTest, ExceptionsBecomeUnexpected)
{
    Enumerator items({});
    Collection collection(&items, NewEnum::Throws);
    VARIANT source = Object(&collection);
    VARIANT out{};
    EXPECT_EQ(E_UNEXPECTED, ForEachStart(&source, &out));

    items.throwInNext = true;
    VARIANT enumerator = Unknown(&items);
    EXPECT_EQ(E_UNEXPECTED, ForEachGetNextItem(&enumerator, &out));
    EXPECT_EQ(1, items.refs) << "the reference taken before the throw is released";
}

// The output's type makes clearing it fail. Any reference obtained for the result then has no
// owner, so it must be released, and the output keeps its type.
TEST(QuenbyTest, OutThatCannotBeClearedKeepsNothingReferenced)
{
    Item a;
    Enumerator items({Object(&a)});
    Collection collection(&items, NewEnum::Gives);
    VARIANT source = Object(&collection);
    VARIANT bad{};
    bad.vt = 0x4000; // a by-reference type, outside this model

    EXPECT_EQ(DISP_E_BADVARTYPE, ForEachStart(&source, &bad));
    EXPECT_EQ(1, items.refs) << "the enumerator is not leaked";
    VARIANT enumerator = Unknown(&items);
    EXPECT_EQ(DISP_E_BADVARTYPE, ForEachGetNextItem(&enumerator, &bad));
    EXPECT_EQ(1, a.refs);
    EXPECT_EQ(0x4000, bad.vt);
}

TEST(QuenbyTest, ChangeTypeOffersOnlyDispatch)
{
    Item object;
    VARIANT v = Object(&object);
    // Gives v a reference of its own, so the clear at the end leaves the test's intact.
    object.AddRef();
    // Source and destination are the same VARIANT, so the new reference has to replace the old
    // one: the count stays at 2. The separate copy below raises it to 3, and the two clears bring
    // it back to 1.
    EXPECT_EQ(S_OK, VariantChangeType(&v, &v, 0, VT_DISPATCH));
    EXPECT_EQ(2, object.refs) << "converting in place keeps one reference";

    VARIANT copy{};
    EXPECT_EQ(S_OK, VariantChangeType(&copy, &v, 0, VT_DISPATCH));
    EXPECT_EQ(3, object.refs);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&copy, &v, 0, VT_I4));
    VARIANT number = Number(3);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&copy, &number, 0, VT_DISPATCH));
    EXPECT_EQ(static_cast<IDispatch*>(&object), copy.pdispVal) << "dest untouched on failure";
    VariantClear(&copy);
    VariantClear(&v);
    EXPECT_EQ(1, object.refs);
}

} // namespace
