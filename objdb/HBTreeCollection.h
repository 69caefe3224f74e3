#pragma once
// HBTreeCollection<T>: the script cursor ("RowSet") of a B-tree map. It
// shows one page of the map's entries in the map's order: "Rows" entries
// from "Head" (with "HID" choosing the place inside a run of equal keys),
// after passing over the first "Skip" of them (a list page that counts its
// pages by row number starts there; only the index nodes on the way are
// read, never the entries' objects: through the map's counted index one
// path of nodes, without it every node before the row, or after it when
// that is the shorter way),
// optionally filtered by a free-text search or by an example object
// ("SearchExpr"), and tells where the previous, next and last pages start
// ("Prev"/"PID", "Next"/"NID", "Last"/"LID").
//
// The cursor lives inside its map and is never created alone. It only reads
// the map. Its page refers to items owned by the map's nodes, so after any
// change of the map the caller empties the page (by setting "Rows", "Head"
// or "HID") before using the cursor again.
//
// Script properties (names without regard to ASCII case):
//   write: "Rows", "Head", "HID", "Skip" (each empties the page), "SearchText",
//          "SearchNum", "SearchAND", "Pos";
//   read:  "Pos", "Prev", "PID", "Next", "NID" (after loading the page),
//          "Last", "LID" (after finding the last page).
// Objects: "SearchItems" (get), "SearchExpr" (set and remove).

#include <cstdint>
#include <vector>

#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HSearch.h"

template <class T>
class HBTreeCollection : public HObject, public HCollection, public HIterator, public HSearch {
public:
    using Node = HBTreeNode<T>;

    // The map may still be under construction: only the pointer is kept.
    explicit HBTreeCollection(HBTreeMap<T>* map) : m_map(map) {}
    ~HBTreeCollection() override { ClearPage(); }
    HBTreeCollection(const HBTreeCollection&) = delete;
    HBTreeCollection& operator=(const HBTreeCollection&) = delete;

    // ---- HObject face
    // Kind 5 gives the collection face; every other kind null.
    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    HObject* GetObject(const char* name) override;
    int SetObject(const char* name, HObject* object) override;
    int RemoveObject(const char* name) override;

    // ---- the cursor's own operations
    // Fills the page (plain walk, or the search when a search text or an
    // example object is set); nothing while the page holds rows.
    virtual void LoadPage();
    // The plain walk of LoadPage, with the reads held and the links of the
    // last walk cleared: the page of m_rows rows from the head (m_rows < 0:
    // every entry of the head's key).
    virtual void WalkPage();
    // The item's key as a value of the map's key type.
    virtual void GetItemKey(const T* item, HValue& out) { m_map->GetItemKeyValue(item, out); }
    // The item's OID as an integer value.
    void GetItemOID(const T* item, HValue& out) { out.SetInt(static_cast<int32_t>(item->oid)); }
    // The object the item holds loaded, or null.
    HObject* GetItemObject(T* item) { return item->GetLoaded(m_map->GetDatabase()); }
    bool MatchExprField(HObject* object, int32_t field);
    bool MatchExprProperty(HObject* object, const HString& name);

    // ---- HCollection face
    // Rows of the page as it stands (not loaded first).
    int GetCount() override { return static_cast<int>(m_page.size()); }
    int IsEmpty() override { return m_page.empty() ? 1 : 0; }
    int ContainsOID(uint32_t oid) override;
    int Contains(HPersist* object) override;
    HObject* GetObjectByOID(uint32_t oid) override;
    HObject* GetHead() override;
    HObject* GetTail() override;
    // Loads the page and starts iterating it.
    HIterator* GetIterator() override;

    // ---- HIterator face
    // Rows whose object cannot be loaded are stepped over.
    int HasNext() override;
    // The row HasNext found; HToolsException 1 past the end of the page.
    HObject* GetNext() override;

    // ---- HSearch face
    // The search test, or the comparison against the example object.
    bool MatchObject(HObject* object) override;

    // Fills the page with the rows that match the search.
    virtual void LoadSearchPage();
    // Finds the first row of the last full page (ignoring the search); the
    // shared empty value when the page is the last one.
    const HValue& GetLast();

    HBTreeMap<T>* GetMap() const { return m_map; }
    int32_t GetRows() const { return m_rows; }
    int32_t GetPos() const { return m_pos; }
    HObject* GetSearchExpr() const { return m_searchExpr; }
    // Forgets the page; the next read loads it again.
    void ClearPage()
    {
        m_page.clear();
        m_position = 0;
    }

protected:
    // Puts a map flag back when a walk ends, even by an exception.
    class FlagRestorer {
    public:
        FlagRestorer(HBTreeMap<T>* map) : m_map(map), m_reverse(map->GetReverse()), m_emptyKey(map->GetEmptyKeyFlag()) {}
        ~FlagRestorer()
        {
            m_map->SetReverse(m_reverse);
            m_map->SetEmptyKeyFlag(m_emptyKey);
        }
        FlagRestorer(const FlagRestorer&) = delete;
        FlagRestorer& operator=(const FlagRestorer&) = delete;
        int32_t SavedReverse() const { return m_reverse; }

    private:
        HBTreeMap<T>* m_map;
        int32_t m_reverse;
        int32_t m_emptyKey;
    };

    // A page that starts at row "Skip" of the whole order (every entry
    // counted, no head): the cursor on that row through the map's counted
    // index, or, without one, for a page more than half into the order,
    // from the other end, walking no more than half the entries. False
    // (cursor untouched) where the plain skip applies.
    bool SeekToSkippedRow(Node*& node);

    // Whether the item's object loads and matches the search; one that
    // does not match is let go again. Counted (the position moves on) once
    // it loads, when count says so.
    bool MatchesSearch(T* item, bool count)
    {
        bool loadedHere = false;
        HObject* object = LoadForMatch(item, loadedHere);
        if (object == nullptr)
            return false;
        if (count)
            m_pos++;
        if (MatchObject(object))
            return true;
        ReleaseAfterMatch(item, object, loadedHere);
        return false;
    }

    void ClearLinks()
    {
        m_prev.Clear();
        m_next.Clear();
        m_last.Clear();
        m_pid.Clear();
        m_nid.Clear();
        m_lid.Clear();
    }
    // The object of a scanned item for matching it against a search;
    // loadedHere tells that the scan loaded it only for the match (to be
    // unloaded when it fails).
    HObject* LoadForMatch(T* item, bool& loadedHere);
    // Unloads an object a scan loaded only for a failed match.
    void ReleaseAfterMatch(T* item, HObject* object, bool loadedHere);

    HBTreeMap<T>* m_map;
    size_t m_position = 0;
    int32_t m_rows = 0;
    HValue m_head;
    HValue m_prev;
    HValue m_next;
    HValue m_last;
    HValue m_hid;
    HValue m_pid;
    HValue m_nid;
    HValue m_lid;
    std::vector<T*> m_page;
    int32_t m_searchNum = 0;
    int32_t m_pos = 0;
    int32_t m_skip = 0;
    HObject* m_searchExpr = nullptr;
    int32_t m_searchAnd = 0;
};

// ---------------------------------------------------------------------------
// Definitions

template <class T>
void* HBTreeCollection<T>::GetInterface(int kind)
{
    if (kind == kInterfaceCollection)
        return static_cast<HCollection*>(this);
    return nullptr;
}

template <class T>
const HValue& HBTreeCollection<T>::GetProperty(const char* name)
{
    if (name == nullptr)
        return HValue::GetEmptyValue();
    if (StrCompareNoCase(name, "Pos") == 0) {
        LoadPage();
        return GetSharedResultValue().SetInt(m_pos);
    }
    // The links of the page: those of the last page need the walk to it,
    // the others the page itself.
    struct Link {
        const char* name;
        HValue HBTreeCollection::*value;
        bool ofLastPage;
    };
    static const Link kLinks[] = {
        {"Prev", &HBTreeCollection::m_prev, false}, {"PID", &HBTreeCollection::m_pid, false},
        {"Next", &HBTreeCollection::m_next, false}, {"NID", &HBTreeCollection::m_nid, false},
        {"Last", &HBTreeCollection::m_last, true},  {"LID", &HBTreeCollection::m_lid, true},
    };
    for (const Link& link : kLinks) {
        if (StrCompareNoCase(name, link.name) != 0)
            continue;
        if (link.ofLastPage)
            GetLast();
        else
            LoadPage();
        return this->*link.value;
    }
    return HValue::GetEmptyValue();
}

template <class T>
int HBTreeCollection<T>::SetProperty(const char* name, const HValue& value)
{
    if (name == nullptr)
        return 0;
    if (StrCompareNoCase(name, "Rows") == 0) {
        m_rows = value.GetInt();
        ClearPage();
    } else if (StrCompareNoCase(name, "Head") == 0) {
        m_head = value;
        ClearPage();
    } else if (StrCompareNoCase(name, "HID") == 0) {
        m_hid = value;
        ClearPage();
    } else if (StrCompareNoCase(name, "Skip") == 0) {
        m_skip = value.GetInt() > 0 ? value.GetInt() : 0;
        ClearPage();
    } else if (StrCompareNoCase(name, "SearchText") == 0) {
        SetSearchText(value.GetText());
    } else if (StrCompareNoCase(name, "SearchNum") == 0) {
        m_searchNum = value.GetInt();
    } else if (StrCompareNoCase(name, "SearchAND") == 0) {
        m_searchAnd = value.GetInt();
    } else if (StrCompareNoCase(name, "Pos") == 0) {
        m_pos = value.GetInt();
    } else {
        return 0;
    }
    return 1;
}

template <class T>
HObject* HBTreeCollection<T>::GetObject(const char* name)
{
    if (name != nullptr && StrCompareNoCase(name, "SearchItems") == 0)
        return &GetSearchItems();
    return nullptr;
}

template <class T>
int HBTreeCollection<T>::SetObject(const char* name, HObject* object)
{
    if (name == nullptr || StrCompareNoCase(name, "SearchExpr") != 0)
        return 0;
    m_searchExpr = object;
    return 1;
}

template <class T>
int HBTreeCollection<T>::RemoveObject(const char* name)
{
    if (name == nullptr || StrCompareNoCase(name, "SearchExpr") != 0)
        return 0;
    m_searchExpr = nullptr;
    return 1;
}

template <class T>
void HBTreeCollection<T>::LoadPage()
{
    if (!GetSearchText().IsEmpty() || m_searchExpr != nullptr) {
        LoadSearchPage();
        return;
    }
    if (!m_page.empty() || m_rows == 0 || !m_map->LoadRoot())
        return;
    // The walk reads node after node of one file.
    HSQLiteDatabase::ReadHoldScope hold;
    ClearLinks();
    WalkPage();
}

template <class T>
void HBTreeCollection<T>::WalkPage()
{
    Node* node = nullptr;

    if (m_rows < 0) {
        // Every entry of one key.
        if (m_head.IsEmpty())
            return;
        m_map->Seek(m_head, 0);
        while (m_map->HasNext()) {
            T* item = m_map->NextItem(node);
            if (item == nullptr || m_map->CompareItemKey(item, m_head) != 0)
                break;
            m_page.push_back(item);
        }
        return;
    }

    const uint32_t hid = static_cast<uint32_t>(m_hid.GetInt());
    if (m_map->GetEmptyKeyFlag() != 1 || !SeekToSkippedRow(node)) {
        m_map->Seek(m_head, hid);
        for (int32_t skipped = 0; skipped < m_skip && m_map->HasNext(); skipped++)
            if (m_map->NextItem(node) == nullptr)
                break;
    }
    int32_t i = 0;
    while (m_map->HasNext()) {
        T* item = m_map->NextItem(node);
        if (item == nullptr)
            break;
        if (++i > m_rows) {
            GetItemKey(item, m_next);
            GetItemOID(item, m_nid);
            break;
        }
        m_page.push_back(item);
    }

    // The first item met backwards is the page's own first row; prev ends
    // on the row `rows` places before it.
    const int found = m_map->Seek(m_head, hid);
    i = 0;
    while (m_map->HasPrev()) {
        T* item = m_map->PrevItem(node);
        if (item == nullptr)
            break;
        if (++i > 1) {
            GetItemKey(item, m_prev);
            GetItemOID(item, m_pid);
        }
        if (i > m_rows)
            break;
    }

    if (!found) {
        // Head lies beyond the end of the order: prev names the first row of
        // the last full page, so that a script that paged too far can step
        // back.
        FlagRestorer restore(m_map);
        m_map->SetReverse(restore.SavedReverse() == 1 ? 0 : 1);
        m_map->Seek(m_head, hid);
        for (int32_t n = 1; m_map->HasNext(); n++) {
            T* item = m_map->NextItem(node);
            if (item == nullptr)
                break;
            GetItemKey(item, m_prev);
            GetItemOID(item, m_pid);
            if (n >= m_rows)
                break;
        }
    }
}

template <class T>
bool HBTreeCollection<T>::SeekToSkippedRow(Node*& node)
{
    const int32_t count = m_map->GetCount();
    if (m_skip <= 0 || !m_head.IsEmpty() || m_hid.GetInt() != 0)
        return false;
    if (m_map->SeekRow(m_skip) != 0)
        return true;
    if (m_skip >= count || m_skip <= count / 2)
        return false;
    // The entry at row m_skip, counted from the end the other way round.
    HValue key;
    uint32_t oid = 0;
    {
        FlagRestorer restore(m_map);
        m_map->SetReverse(restore.SavedReverse() == 1 ? 0 : 1);
        m_map->SetEmptyKeyFlag(1);
        m_map->Seek(HValue::GetEmptyValue(), 0);
        T* item = nullptr;
        for (int32_t n = count - m_skip; n > 0 && m_map->HasNext(); n--)
            item = m_map->NextItem(node);
        if (item == nullptr)
            return false;
        // The map's own key, not the form a page is handed.
        m_map->GetItemKeyValue(item, key);
        oid = item->oid;
    }
    return m_map->Seek(key, oid) != 0;
}

template <class T>
HObject* HBTreeCollection<T>::LoadForMatch(T* item, bool& loadedHere)
{
    loadedHere = false;
    HDatabase* database = m_map->GetDatabase();
    if (HObject* held = item->GetLoaded(database))
        return held;
    HObject* object = item->GetObject(database);
    if (object != nullptr && m_map->GetCanDeactivate() != 0)
        loadedHere = true;
    return object;
}

template <class T>
void HBTreeCollection<T>::ReleaseAfterMatch(T* item, HObject* object, bool loadedHere)
{
    if (!loadedHere)
        return;
    HPersist* persist = ToPersist(object);
    if (persist != nullptr && persist->Unload())
        item->object = nullptr;
}

template <class T>
void HBTreeCollection<T>::LoadSearchPage()
{
    if (!m_page.empty() || m_rows < 0 || !GetSearchItems().HasAny())
        return;
    Prepare();
    if (!m_map->LoadRoot())
        return;
    ClearLinks();
    Node* node = nullptr;
    const uint32_t hid = static_cast<uint32_t>(m_hid.GetInt());

    m_map->Seek(m_head, hid);
    int32_t taken = 0;
    while (m_map->HasNext()) {
        if (m_searchNum != 0 && m_pos >= m_searchNum)
            break;
        T* item = m_map->NextItem(node);
        if (item == nullptr)
            break;
        if (!MatchesSearch(item, true))
            continue;
        if (m_rows > 0 && taken >= m_rows) {
            GetItemKey(item, m_next);
            GetItemOID(item, m_nid);
            break;
        }
        taken++;
        m_page.push_back(item);
    }

    m_map->Seek(m_head, hid);
    int32_t matched = 0;
    while (m_map->HasPrev()) {
        T* item = m_map->PrevItem(node);
        if (item == nullptr)
            break;
        if (!MatchesSearch(item, false))
            continue;
        if (++matched > 1) {
            GetItemKey(item, m_prev);
            GetItemOID(item, m_pid);
        }
        if (matched > m_rows)
            break;
    }
}

template <class T>
bool HBTreeCollection<T>::MatchObject(HObject* object)
{
    if (m_searchExpr == nullptr)
        return HSearch::MatchObject(object);

    HSearchItems& items = GetSearchItems();
    const bool bothRecords = ToRecord(object) != nullptr && ToRecord(m_searchExpr) != nullptr;
    if (m_searchAnd != 0) {
        HPosition pos = items.GetNames().GetHeadPosition();
        while (pos != nullptr) {
            if (!MatchExprProperty(object, *items.GetNames().GetNext(pos)))
                return false;
        }
        if (!bothRecords)
            return items.GetFields().empty();
        for (int32_t field : items.GetFields()) {
            if (!MatchExprField(object, field))
                return false;
        }
        return true;
    }

    HPosition pos = items.GetNames().GetHeadPosition();
    while (pos != nullptr) {
        if (MatchExprProperty(object, *items.GetNames().GetNext(pos)))
            return true;
    }
    if (!bothRecords)
        return false;
    for (int32_t field : items.GetFields()) {
        if (MatchExprField(object, field))
            return true;
    }
    return false;
}

namespace btree_collection_detail {

// The example's value e against the object's value v: a text example is
// looked for inside v's text form, any other example must equal v.
inline bool MatchExample(const HValue& v, const HValue& e)
{
    if (e.GetType() == HValue::kString)
        return SearchContains(HString(v.GetText()), e.GetText());
    if (e.IsEmpty())
        return false;
    return v.Compare(e) == 0;
}

}  // namespace btree_collection_detail

template <class T>
bool HBTreeCollection<T>::MatchExprProperty(HObject* object, const HString& name)
{
    if (object == nullptr || m_searchExpr == nullptr || name.IsEmpty())
        return false;
    // A copy: both reads may answer in the one shared result value.
    const HValue v(object->GetProperty(name.GetText()));
    if (v.IsEmpty())
        return false;
    const HValue e(m_searchExpr->GetProperty(name.GetText()));
    return btree_collection_detail::MatchExample(v, e);
}

template <class T>
bool HBTreeCollection<T>::MatchExprField(HObject* object, int32_t field)
{
    HRecordInterface* record = ToRecord(object);
    HRecordInterface* example = ToRecord(m_searchExpr);
    if (field == 0 || record == nullptr || example == nullptr)
        return false;
    const HValue v(record->GetField(field));
    if (v.IsEmpty())
        return false;
    const HValue e(example->GetField(field));
    return btree_collection_detail::MatchExample(v, e);
}

template <class T>
const HValue& HBTreeCollection<T>::GetLast()
{
    if (!m_last.IsEmpty())
        return m_last;
    LoadPage();
    if (m_page.empty() || m_rows < 1 || m_next.IsEmpty())
        return HValue::GetEmptyValue();

    FlagRestorer restore(m_map);
    m_map->SetReverse(restore.SavedReverse() == 1 ? 0 : 1);
    m_map->SetEmptyKeyFlag(1);
    m_map->Seek(HValue::GetEmptyValue(), 0);
    Node* node = nullptr;
    for (int32_t i = 1; m_map->HasNext(); i++) {
        T* item = m_map->NextItem(node);
        if (item == nullptr)
            break;
        if (i >= m_rows) {
            GetItemKey(item, m_last);
            GetItemOID(item, m_lid);
            break;
        }
    }
    return m_last;
}

template <class T>
int HBTreeCollection<T>::ContainsOID(uint32_t oid)
{
    LoadPage();
    for (T* item : m_page) {
        if (item->oid == oid)
            return 1;
    }
    return 0;
}

template <class T>
int HBTreeCollection<T>::Contains(HPersist* object)
{
    if (object == nullptr || object->GetOID() == 0 || object->GetDatabase() != m_map->GetDatabase())
        return 0;
    return ContainsOID(object->GetOID());
}

template <class T>
HObject* HBTreeCollection<T>::GetObjectByOID(uint32_t oid)
{
    LoadPage();
    for (T* item : m_page) {
        if (item->oid == oid)
            return item->GetObject(m_map->GetDatabase());
    }
    return nullptr;
}

template <class T>
HObject* HBTreeCollection<T>::GetHead()
{
    return m_page.empty() ? nullptr : m_page.front()->GetObject(m_map->GetDatabase());
}

template <class T>
HObject* HBTreeCollection<T>::GetTail()
{
    return m_page.empty() ? nullptr : m_page.back()->GetObject(m_map->GetDatabase());
}

template <class T>
HIterator* HBTreeCollection<T>::GetIterator()
{
    LoadPage();
    m_position = 0;
    return static_cast<HIterator*>(this);
}

template <class T>
int HBTreeCollection<T>::HasNext()
{
    HDatabase* database = m_map->GetDatabase();
    while (m_position < m_page.size()) {
        if (m_page[m_position]->GetObject(database) != nullptr)
            return 1;
        m_position++;
    }
    return 0;
}

template <class T>
HObject* HBTreeCollection<T>::GetNext()
{
    if (m_position >= m_page.size())
        throw HToolsException(ToolsError::NotImplemented);
    T* item = m_page[m_position++];
    return item->GetLoaded(m_map->GetDatabase());
}
