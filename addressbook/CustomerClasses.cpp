/*
 * Registers the address book's stored classes and implements the cursors that page through its
 * text indexes and histories. A page is built by seeking in the map, walking forward to collect
 * the items that pass the filters and the key of the next page, then seeking again and walking
 * back to find the key of the previous one. Both walks move the one position kept in the map, so
 * each must directly follow its own seek. Changing a cursor's own filter drops the page already
 * built, and the next load walks anew.
 */
#include "addressbook/CustomerClasses.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/HLRCustomerStoreServices.h"
#include "addressbook/PropertyNames.h"
#include "core/HCharset.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "mailstore/MailStoreClasses.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HPropertyTable.h"

// GetItemKey hands this key out as an empty value, and WalkPage and LoadSearchPage turn an empty
// head back into it when an item id is given; the two directions must stay in step.
const char* const kBlankYomiKey = "\xEF\xBF\xBD";

void RegisterCustomerClasses()
{
    // The mail store registers a plain stand-in under "CustomerUniqueStringMap";
    // it goes first so that this library's class replaces it.
    RegisterMailStoreClasses();
    // The registrars are function-local statics: the first call builds them in this order, and
    // later calls pass over them.
    static HObjectRegister<HCustomer> s_customer("Customer");
    static HObjectRegister<HCustomerData> s_data("CustomerData");
    static HObjectRegister<HCustomerHistory> s_history("CustomerHistory");
    static HObjectRegister<HCustomerStringMap> s_stringMap("CustomerStringMap");
    static HObjectRegister<HCustomerUniqueStringMap> s_uniqueMap("CustomerUniqueStringMap");
    static HObjectRegister<HCustomerStringRelation> s_relation("CustomerStringRelation");
    static HObjectRegister<HCustomerDWordMap> s_dwordMap("CustomerDWordMap");
    static HObjectRegister<HCustomerHistoryMap> s_historyMap("CustomerHistoryMap");
    static HObjectRegister<HCustomerDataSet> s_dataSet("CustomerDataSet");
}

namespace {

// A static library keeps this file only when something names it; the
// classes' constructors do, so whoever stores one can load them all.
[[maybe_unused]] const bool s_registered = (RegisterCustomerClasses(), true);

HString FormEncode(const HString& text) { return FormEncodeText(text.GetText()); }

}  // namespace

// These constructors have to stay out of the header: a program that creates one of the classes
// then links this file, and s_registered runs with it.
HCustomer::HCustomer(HDatabase* database) : HTarget(database) {}
HCustomerData::HCustomerData(HDatabase* database) : HTarget(database) {}
HCustomerHistory::HCustomerHistory(HDatabase* database) : HTarget(database) {}
HCustomerDWordMap::HCustomerDWordMap(HDatabase* database) : HDWordMap(database) {}
HCustomerDataSet::HCustomerDataSet(HDatabase* database) : HTreeSet(database) {}
HCustomerHistoryMap::HCustomerHistoryMap(HDatabase* database) : HTimeStampMap(database) {}
HCustomerUniqueStringMap::HCustomerUniqueStringMap(HDatabase* database) : HUniqueStringMap(database) {}
HCustomerStringMap::HCustomerStringMap(HDatabase* database) : HStringMap(database) {}

// ---- text index ----------------------------------------------------------------------

// A count written by a page makes the index count its entries.
struct HCustomerStringMapProperties {
    static int Recount(HCustomerStringMap& map, const char*, const HValue&)
    {
        map.Recount();
        return 1;
    }

    static constexpr HPropertyTable kTable{{
        PropertyComputed<HCustomerStringMap>(CustomerProp::Count, HValue::kInt, nullptr, &Recount),
    }};
};

int HCustomerStringMap::SetProperty(const char* name, const HValue& value)
{
    int result = 0;
    if (HCustomerStringMapProperties::kTable.TrySet(*this, name, value, result))
        return result;
    return HStringMap::SetProperty(name, value);
}

void HCustomerStringMap::Recount()
{
    int32_t counted = 0;
    if (LoadRoot()) {
        // Direction and empty-key flag are state of the map itself, so they are saved and put back
        // for whoever walks it next. Fixed values during the count make the result independent of
        // how the map was set. If no root can be loaded, the stored count becomes 0.
        const int32_t reverse = GetReverse();
        const int32_t emptyKey = GetEmptyKeyFlag();
        SetReverse(0);
        SetEmptyKeyFlag(1);
        Node* node = nullptr;
        Seek(HValue::GetEmptyValue(), 0);
        while (HasNext() && NextItem(node) != nullptr)
            counted++;
        SetReverse(reverse);
        SetEmptyKeyFlag(emptyKey);
    }
    m_count = counted;
    SetModified();
}

void* HCustomerStringRelation::GetInterface(int kind)
{
    // HRelation is the second base, so its part lies at another address than the object's start;
    // the cast has to happen before the pointer becomes void*, where the type is lost.
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HCustomerStringMap::GetInterface(kind);
}

// ---- text index cursor -----------------------------------------------------------------

// The cursor's own names; each write starts the page anew. The rest are
// the collection's.
struct HCustomerStringCollectionProperties {
    using C = HCustomerStringCollection;
    template <int32_t C::*Flag>
    static const HValue& ReadFlag(C& c, const char*, HValue& out)
    {
        // A cleared flag reads as the empty value rather than as the number 0.
        return c.*Flag == 0 ? HValue::GetEmptyValue() : out.SetInt(1);
    }
    template <int32_t C::*Flag>
    static int WriteFlag(C& c, const char*, const HValue& value)
    {
        c.*Flag = value.GetInt() != 0 ? 1 : 0;
        return 1;
    }
    static const HValue& Size(C& c, const char*, HValue& out)
    {
        // The page is loaded first, so this is the number of items on the current page, not in the
        // index.
        c.LoadPage();
        return out.SetInt(static_cast<int32_t>(c.m_page.size()));
    }
    // An empty text sets no prefix; a blank one asks for the blank readings.
    static int SetInitial(C& c, const char*, const HValue& value)
    {
        c.m_initial.Release();
        if (!value.GetText().IsEmpty())
            MakeYomiKey(value.GetText().GetText(), c.m_initial);
        return 1;
    }
    // A text start key comes form-encoded.
    static int SetHead(C& c, const char*, const HValue& value)
    {
        if (value.GetType() != HValue::kString) {
            c.m_head = value;
            return 1;
        }
        HString raw(value.GetText());
        // Decoding overwrites its buffer, so it works on a copy. The extra byte brings the
        // terminating zero along, as -1 passes no length; "%41b" becomes "Ab" with length 2. The
        // character set is detected only afterwards, on the decoded bytes.
        std::vector<char> bytes(raw.GetText(), raw.GetText() + raw.GetLength() + 1);
        const int length = UrlDecodeInPlace(bytes.data(), -1);
        HString decoded;
        DecodeAutoDetect(decoded, bytes.data(), length);
        c.m_head.SetString(decoded);
        return 1;
    }

    static constexpr HPropertyTable kTable{{
        PropertyMember<&C::m_wid>(CustomerProp::WID),
        PropertyComputed<C>(CustomerProp::SearchCompany, HValue::kInt, &ReadFlag<&C::m_searchCompany>, &WriteFlag<&C::m_searchCompany>),
        PropertyComputed<C>(CustomerProp::Award, HValue::kInt, &ReadFlag<&C::m_award>, &WriteFlag<&C::m_award>),
        PropertyComputed<C>(CustomerProp::Initial, HValue::kString, &propertytable::ReadMember<&C::m_initial>, &SetInitial),
        PropertyComputed<C>(CustomerProp::Size, HValue::kInt, &Size),
        PropertyComputed<C>(CustomerProp::Head, HValue::kEmpty, nullptr, &SetHead),
    }};
};

const HValue& HCustomerStringCollection::GetProperty(const char* name)
{
    const HValue* answer = nullptr;
    // The answer may be held in m_answer, which a later read can overwrite, so callers should copy
    // the value if they need to keep it.
    if (HCustomerStringCollectionProperties::kTable.TryGet(*this, name, m_answer, answer))
        return *answer;
    return HFilteredCollection<HStringItem>::GetProperty(name);
}

int HCustomerStringCollection::SetProperty(const char* name, const HValue& value)
{
    int result = 0;
    if (!HCustomerStringCollectionProperties::kTable.TrySet(*this, name, value, result))
        return HFilteredCollection<HStringItem>::SetProperty(name, value);
    // A page built under the old setting would otherwise be kept, since loading returns early
    // while m_page has items.
    ClearPage();
    return result;
}

void HCustomerStringCollection::GetItemKey(const HStringItem* item, HValue& out)
{
    if (item->key.Compare(kBlankYomiKey) == 0) {
        out.Clear();
        return;
    }
    out.SetString(FormEncode(item->key));
}

bool HCustomerStringCollection::PassesCompanyFilter(HStringItem* item)
{
    if (m_searchCompany == 0)
        return true;
    // The plain page keeps only entries with an empty CompanyID; the search walk tests Company
    // instead, in MatchesSearch.
    HObject* entry = item->GetObject(m_map->GetDatabase());
    return entry != nullptr && entry->GetProperty(CustomerProp::CompanyID).IsEmpty();
}

void HCustomerStringCollection::WalkPage()
{
    if (m_rows < 0) {
        WalkEqualKeys(nullptr);
        return;
    }

    HValue prefix;
    if (!m_initial.IsEmpty()) {
        prefix.SetString(m_initial);
        // The prefix gets the same normalization as the map's keys, or the comparison below could
        // miss them.
        GetStringMap()->NormalizeKey(prefix);
    }
    const HString prefixText(prefix.IsEmpty() ? HString() : HString(prefix.GetText()));
    auto test = [&](HStringItem* item) {
        // Keys are in order, so the first one outside the prefix ends the walk, while a card
        // refused by the company filter is only passed over. With the prefix "ab", "ABC" goes on
        // to the filter and "b" ends the walk.
        if (!prefixText.IsEmpty() &&
            strncasecmp(item->key.GetText(), prefixText.GetText(), static_cast<size_t>(prefixText.GetLength())) != 0)
            return -1;
        return PassesCompanyFilter(item) ? 1 : 0;
    };

    const uint32_t hid = static_cast<uint32_t>(m_hid.GetInt());
    HValue head(m_head);
    if (head.IsEmpty())
        head.SetCString(kBlankYomiKey);
    // Every card counts when neither an initial nor the company filter
    // picks: a far page is then found from the end of the order.
    Node* node = nullptr;
    // A seek that already lands past the skipped cards sets m_skip to 0, or WalkForward would skip
    // them again: with 40 to skip and 20 rows it starts at the 41st card and takes 20. The value
    // is put back afterwards because it is a setting of the cursor, not of one page.
    const int32_t skip = m_skip;
    if (hid != 0)
        m_map->Seek(head, hid);
    else if (!prefixText.IsEmpty())
        SeekInsidePrefix(prefix);
    else if (m_searchCompany == 0 && SeekToSkippedRow(node))
        m_skip = 0;
    else
        m_map->Seek(HValue::GetEmptyValue(), 0);
    WalkForward(test);
    m_skip = skip;
    if (!m_head.IsEmpty())
        WalkBack(m_head, hid, test);
}

void HCustomerStringCollection::SeekInsidePrefix(const HValue& prefix)
{
    const int sought = m_map->Seek(prefix, 0);
    // Every card of the initial counts without the company filter: the
    // page's first card is found through the map's counted index, row
    // "Skip" after the initial's first card.
    if (m_searchCompany != 0 || m_skip <= 0)
        return;
    // With the initial's first card at row 100 and m_skip 20, the cursor goes to row 120. If that
    // fails, the prefix is sought again and m_skip stays as it is, so WalkForward passes over the
    // cards one by one.
    const int32_t first = m_map->GetCursorRow(sought);
    if (first >= 0 && m_map->SeekRow(first + m_skip) != 0)
        m_skip = 0;
    else
        m_map->Seek(prefix, 0);
}

bool HCustomerStringCollection::KeyMatches(const HString& key)
{
    // The search text is tested as a whole unless an and-search has separate terms; then a key
    // that answers only some of them is refused.
    if (GetSearchItems().HasAny() || m_searchAnd == 0 || GetSearchTerms().GetCount() == 0)
        return SearchContains(key, GetSearchText());
    HPosition pos = GetSearchTerms().GetHeadPosition();
    while (pos != nullptr) {
        if (!SearchContains(key, *GetSearchTerms().GetNext(pos)))
            return false;
    }
    return true;
}

bool HCustomerStringCollection::MatchesSearch(HStringItem* item)
{
    if (m_searchExpr != nullptr) {
        // An expression decides alone, without the key text or the company filter. An entry that
        // fails goes to ReleaseAfterMatch together with whether this test loaded it; a matching
        // one is kept.
        bool loadedHere = false;
        HObject* entry = LoadForMatch(item, loadedHere);
        if (entry == nullptr)
            return false;
        if (HBTreeCollection<HStringItem>::MatchObject(entry))
            return true;
        ReleaseAfterMatch(item, entry, loadedHere);
        return false;
    }
    // The key is tested first because it needs no entry to be loaded.
    if (!KeyMatches(item->key))
        return false;
    if (m_searchCompany == 0)
        return true;
    bool loadedHere = false;
    HObject* entry = LoadForMatch(item, loadedHere);
    if (entry == nullptr)
        return false;
    // An entry with a non-zero Company passes at once. With m_award set, others pass if their card
    // names a company: CompanyID 12 passes, while an empty one or -1 does not.
    bool passes = !entry->GetProperty(CustomerProp::Company).IsEmpty() && entry->GetProperty(CustomerProp::Company).GetInt() != 0;
    if (!passes && m_award != 0) {
        const uint32_t cid = entry->GetProperty(CustomerProp::CID).GetDWord();
        HObject* card = cid == 0 ? nullptr : FindCustomerCard(m_wid, false, cid);
        passes = card != nullptr && !card->GetProperty(CustomerProp::CompanyID).IsEmpty() &&
                 card->GetProperty(CustomerProp::CompanyID).GetInt() != -1;
    }
    if (!passes)
        ReleaseAfterMatch(item, entry, loadedHere);
    return passes;
}

void HCustomerStringCollection::LoadSearchPage()
{
    if (!m_page.empty() || m_rows < 0)
        return;
    if (m_searchAnd != 0)
        Prepare();
    if (!m_map->LoadRoot())
        return;
    ClearLinks();
    const uint32_t hid = static_cast<uint32_t>(m_hid.GetInt());
    // An empty head with an item id means a page starting among the blank readings. Filling it in
    // here also lets the walk back run for such a page.
    HValue head(m_head);
    if (head.IsEmpty() && hid != 0)
        head.SetCString(kBlankYomiKey);

    m_map->Seek(head, hid);
    WalkForward([&](HStringItem* item) {
        // The limit counts items looked at, not matches: with m_searchNum 100 and m_pos at 0, a
        // hundred items are tested and the next one ends the walk, even if the page is not full.
        // The walk back has no such limit.
        if (m_searchNum != 0 && m_pos >= m_searchNum)
            return -1;
        m_pos++;
        return MatchesSearch(item) ? 1 : 0;
    });
    if (!head.IsEmpty())
        WalkBack(head, hid, [&](HStringItem* item) { return MatchesSearch(item) ? 1 : 0; });
}

// ---- history cursor ------------------------------------------------------------------------

// The cursor's own name: the application whose histories it shows; a write
// starts the page anew. The rest are the collection's.
struct HCustomerHistoryCollectionProperties {
    using C = HCustomerHistoryCollection;
    static int SetApplication(C& c, const char*, const HValue& value)
    {
        c.m_aid = value.GetDWord();
        c.ClearPage();
        return 1;
    }

    static constexpr HPropertyTable kTable{{
        PropertyComputed<C>(CustomerProp::AID, HValue::kInt, &propertytable::ReadMember<&C::m_aid>, &SetApplication),
    }};
};

const HValue& HCustomerHistoryCollection::GetProperty(const char* name)
{
    const HValue* answer = nullptr;
    if (HCustomerHistoryCollectionProperties::kTable.TryGet(*this, name, GetSharedResultValue(), answer))
        return *answer;
    return HBTreeCollection<HTimeStampItem>::GetProperty(name);
}

int HCustomerHistoryCollection::SetProperty(const char* name, const HValue& value)
{
    int result = 0;
    if (HCustomerHistoryCollectionProperties::kTable.TrySet(*this, name, value, result))
        return result;
    return HBTreeCollection<HTimeStampItem>::SetProperty(name, value);
}

bool HCustomerHistoryCollection::Passes(HTimeStampItem* item)
{
    // Without an application every entry passes and none is loaded; with one, an entry that cannot
    // be loaded is left out.
    if (m_aid == 0)
        return true;
    HObject* entry = item->GetObject(m_map->GetDatabase());
    return entry != nullptr && entry->GetProperty(CustomerProp::AID).GetDWord() == m_aid;
}

void HCustomerHistoryCollection::LoadPage()
{
    // The base builds the page when no application is chosen, and also whenever a search text or
    // expression is set.
    if (m_aid == 0 || !GetSearchText().IsEmpty() || m_searchExpr != nullptr) {
        HBTreeCollection<HTimeStampItem>::LoadPage();
        return;
    }
    if (!m_page.empty() || m_rows == 0 || !m_map->LoadRoot())
        return;
    ClearLinks();
    if (m_rows < 0) {
        // WalkEqualKeys takes a plain function pointer, so the lambda captures nothing and gets
        // the cursor as an argument; the cast holds because this cursor is the one passing itself.
        WalkEqualKeys([](HFilteredCollection* self, HTimeStampItem* item) {
            return static_cast<HCustomerHistoryCollection*>(self)->Passes(item);
        });
        return;
    }
    const uint32_t hid = static_cast<uint32_t>(m_hid.GetInt());
    auto test = [&](HTimeStampItem* item) { return Passes(item) ? 1 : 0; };
    m_map->Seek(m_head, hid);
    // With m_rows 10 and m_skip 0, the eleventh passing entry forward gives the next key, and the
    // eleventh passing one backward gives the previous key. If fewer exist going back, the
    // farthest one found is used.
    WalkForward(test);
    WalkBack(m_head, hid, test);
}
