#pragma once
// The stored classes of the address book and the cursors templates page
// through its indexes and histories with.
//
// | class                    | base                     | stored name               |
// |--------------------------|--------------------------|---------------------------|
// | HCustomer                | HTarget                  | "Customer"                |
// | HCustomerData            | HTarget                  | "CustomerData"            |
// | HCustomerHistory         | HTarget                  | "CustomerHistory"         |
// | HCustomerStringMap       | HStringMap               | "CustomerStringMap"       |
// | HCustomerUniqueStringMap | HUniqueStringMap         | "CustomerUniqueStringMap" |
// | HCustomerStringRelation  | HCustomerStringMap + HRelation | "CustomerStringRelation" |
// | HCustomerDWordMap        | HDWordMap                | "CustomerDWordMap"        |
// | HCustomerHistoryMap      | HTimeStampMap            | "CustomerHistoryMap"      |
// | HCustomerDataSet         | HTreeSet                 | "CustomerDataSet"         |
//
// None adds archived data: each record is that of its base class.
//
// The text indexes page through HCustomerStringCollection: the base cursor
// plus the workspace id "WID", the company filter "SearchCompany" (with
// "Award": persons of a company pass the search walk too), a reading
// prefix "Initial" and a form-encoded start key "Head". Keys handed out as
// "Prev" and "Next" are form-encoded; the blank-reading key U+FFFD is
// handed out as the empty value. The history map pages through
// HCustomerHistoryCollection, which can keep only the entries of one mail
// application ("AID").

#include <cstdint>

#include "core/HString.h"
#include "objdb/HBTreeCollection.h"
#include "objdb/HDWordMap.h"
#include "objdb/HRelation.h"
#include "objdb/HStringMap.h"
#include "objdb/HTarget.h"
#include "objdb/HTimeStampMap.h"
#include "objdb/HTreeSet.h"

// The key that blank readings are indexed under (U+FFFD).
extern const char* const kBlankYomiKey;

// Registers the nine stored classes (once; later calls do nothing).
void RegisterCustomerClasses();

class HCustomer : public HTarget {
public:
    explicit HCustomer(HDatabase* database);
    const char* GetClassName() override { return "Customer"; }
};

class HCustomerData : public HTarget {
public:
    explicit HCustomerData(HDatabase* database);
    const char* GetClassName() override { return "CustomerData"; }
};

class HCustomerHistory : public HTarget {
public:
    explicit HCustomerHistory(HDatabase* database);
    const char* GetClassName() override { return "CustomerHistory"; }
};

// The walks both cursors page with. A test answers 1 for an item that
// counts, 0 for one that is passed over and -1 for one that ends the walk.
template <class T>
class HFilteredCollection : public HBTreeCollection<T> {
public:
    using HBTreeCollection<T>::HBTreeCollection;

protected:
    using Node = typename HBTreeCollection<T>::Node;

    // With rows < 0: every item whose key equals the head.
    void WalkEqualKeys(bool (*keep)(HFilteredCollection*, T*))
    {
        if (this->m_head.IsEmpty())
            return;
        Node* node = nullptr;
        this->m_map->Seek(this->m_head, 0);
        while (this->m_map->HasNext()) {
            T* item = this->m_map->NextItem(node);
            if (item == nullptr || this->m_map->CompareItemKey(item, this->m_head) != 0)
                break;
            if (keep == nullptr || keep(this, item))
                this->m_page.push_back(item);
        }
    }
    // From the cursor's seek, past the first "Skip" counted items: the next
    // `rows` counted items form the page (every one for rows 0), the one
    // after them gives "Next" and "NID".
    template <class Test>
    void WalkForward(Test test)
    {
        Walk(false, test, [this](T* item, int32_t counted) {
            if (counted <= this->m_skip)
                return true;
            counted -= this->m_skip;
            if (this->m_rows > 0 && counted > this->m_rows) {
                this->GetItemKey(item, this->m_next);
                this->GetItemOID(item, this->m_nid);
                return false;
            }
            this->m_page.push_back(item);
            return true;
        });
    }
    // Backwards from (head, hid): "Prev" and "PID" name the item `rows`
    // counted places before the page, or the first one when fewer exist.
    template <class Test>
    void WalkBack(const HValue& head, uint32_t hid, Test test)
    {
        this->m_map->Seek(head, hid);
        Walk(true, test, [this](T* item, int32_t counted) {
            if (counted > 1) {
                this->GetItemKey(item, this->m_prev);
                this->GetItemOID(item, this->m_pid);
            }
            return counted <= this->m_rows;
        });
    }

private:
    // Every item from the seek in one direction; take gets each counted
    // item with its number and answers whether to go on.
    template <class Test, class Take>
    void Walk(bool back, Test test, Take take)
    {
        Node* node = nullptr;
        int32_t counted = 0;
        while (back ? this->m_map->HasPrev() : this->m_map->HasNext()) {
            T* item = back ? this->m_map->PrevItem(node) : this->m_map->NextItem(node);
            if (item == nullptr)
                break;
            const int verdict = test(item);
            if (verdict < 0)
                break;
            if (verdict > 0 && !take(item, ++counted))
                break;
        }
    }
};

class HCustomerStringCollection : public HFilteredCollection<HStringItem> {
public:
    explicit HCustomerStringCollection(HStringMap* map) : HFilteredCollection<HStringItem>(map) {}

    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    // Keys are handed out form-encoded (U+FFFD as the empty value).
    void GetItemKey(const HStringItem* item, HValue& out) override;

private:
    friend struct HCustomerStringCollectionProperties;
    HStringMap* GetStringMap() const { return static_cast<HStringMap*>(m_map); }
    // The plain page: the cards from the initial or the head, through the
    // company filter.
    void WalkPage() override;
    // The collection's own search page, in place of the base's.
    void LoadSearchPage() override;
    // The item's entry passes the company filter of the plain page.
    bool PassesCompanyFilter(HStringItem* item);
    // The cursor on the initial's first card, or (every card counted) on
    // the one "Skip" cards later, which then counts as skipped.
    void SeekInsidePrefix(const HValue& prefix);
    // The item passes the tests of the search walk.
    bool MatchesSearch(HStringItem* item);
    bool KeyMatches(const HString& key);

    uint32_t m_wid = 0;
    int32_t m_searchCompany = 0;
    int32_t m_award = 0;
    HString m_initial;
    HValue m_answer;
};

class HCustomerStringMap : public HStringMap {
public:
    explicit HCustomerStringMap(HDatabase* database);
    const char* GetClassName() override { return "CustomerStringMap"; }
    HObject* GetRowSet() override { return &m_cursor; }
    // Setting "Count" (any value) recounts the map.
    int SetProperty(const char* name, const HValue& value) override;
    // Walks every item, stores the count and marks the map modified.
    void Recount() override;

protected:
    HCustomerStringCollection m_cursor{this};
};

class HCustomerUniqueStringMap : public HUniqueStringMap {
public:
    explicit HCustomerUniqueStringMap(HDatabase* database);
    const char* GetClassName() override { return "CustomerUniqueStringMap"; }
    HObject* GetRowSet() override { return &m_cursor; }

protected:
    HCustomerStringCollection m_cursor{this};
};

class HCustomerStringRelation : public HCustomerStringMap, public HRelation {
public:
    explicit HCustomerStringRelation(HDatabase* database) : HCustomerStringMap(database) {}
    const char* GetClassName() override { return "CustomerStringRelation"; }
    void* GetInterface(int kind) override;
    int OnAddMember(HPersist* object, const HValue& key) override { return OnAdd(object, key); }
    int OnRemoveMember(HObject* object) override { return OnRemove(object); }
    int OnRekeyMember(HStringItem* item, const HValue& key) override { return OnRekey(item, key); }
};

class HCustomerDWordMap : public HDWordMap {
public:
    explicit HCustomerDWordMap(HDatabase* database);
    const char* GetClassName() override { return "CustomerDWordMap"; }
};

class HCustomerHistoryCollection : public HFilteredCollection<HTimeStampItem> {
public:
    explicit HCustomerHistoryCollection(HTimeStampMap* map) : HFilteredCollection<HTimeStampItem>(map) {}

    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    void LoadPage() override;

private:
    friend struct HCustomerHistoryCollectionProperties;
    bool Passes(HTimeStampItem* item);

    uint32_t m_aid = 0;
};

class HCustomerHistoryMap : public HTimeStampMap {
public:
    explicit HCustomerHistoryMap(HDatabase* database);
    const char* GetClassName() override { return "CustomerHistoryMap"; }
    HObject* GetRowSet() override { return &m_cursor; }

protected:
    HCustomerHistoryCollection m_cursor{this};
};

class HCustomerDataSet : public HTreeSet {
public:
    explicit HCustomerDataSet(HDatabase* database);
    const char* GetClassName() override { return "CustomerDataSet"; }
};
