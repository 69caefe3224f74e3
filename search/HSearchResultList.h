#pragma once
// What a search hands to the page templates: the rows it found
// (HSearchResultList of HSearchResult, kept in key order), a count per user
// (HTotalUserList of HTotalUser) and a count per option of each item
// (HTotalItemList of HTotalItem with its HTotalItemOption rows). They are
// transient script objects owned by the search that fills them; nothing
// here is stored.
//
// Totals: a list's Total is the sum of the increments applied through its
// add operations, never recomputed from the rows; a user, an item id and
// an option name (ASCII case ignored) occur at most once in their list.

#include <cstdint>
#include <deque>

#include "core/HItems.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"

// -1, 0 or 1: the keys by the value comparison, equal keys by the OIDs
// compared unsigned.
int CompareKeys(const HValue& keyA, uint32_t oidA, const HValue& keyB, uint32_t oidB);

class HSearchResult : public HObject {
public:
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    uint32_t oid = 0;
    uint32_t dbid = 0;
    HValue key;
    HString type;
};

// The list part every result and total list shares: owned members, one
// iteration cursor, the collection face (kind 5).
template <class T>
class HSearchListBase : public HObject, public HIterator, public HCollection {
public:
    HSearchListBase() = default;
    HSearchListBase(const HSearchListBase&) = delete;
    HSearchListBase& operator=(const HSearchListBase&) = delete;

    void* GetInterface(int kind) override
    {
        return kind == kInterfaceCollection ? static_cast<HCollection*>(this) : nullptr;
    }
    int GetCount() override { return static_cast<int>(m_rows.GetCount()); }
    HIterator* GetIterator() override
    {
        m_cursor = m_rows.GetHeadPosition();
        return static_cast<HIterator*>(this);
    }
    int HasNext() override { return m_cursor != nullptr ? 1 : 0; }
    HObject* GetNext() override { return m_cursor == nullptr ? nullptr : m_rows.GetNext(m_cursor); }

    HItems<T>& GetRows() { return m_rows; }

protected:
    void ClearRows()
    {
        m_rows.RemoveAll();
        m_cursor = nullptr;
    }

    HItems<T> m_rows;
    HPosition m_cursor = nullptr;
};

// The rows stay in the owned list that walks and iteration see; beside it
// an array of the same rows in the same order, each with its node, answers
// GetAt, the last row and every probe of InsertSorted's binary search in one
// step, and lets either end go without a walk. A search keeps a page of a
// few thousand rows and inserts every hit, so a walk per probe would cost
// more than reading the mail.
class HSearchResultList : public HSearchListBase<HSearchResult> {
public:
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    int RemoveHead() override;
    int RemoveTail() override;
    void RemoveAll() override;
    HObject* GetHead() override { return m_rows.GetHead(); }

    // The rows to walk. Whoever takes them may change them, so the array
    // is made again from the list before it is next used.
    HItems<HSearchResult>& GetRows()
    {
        m_indexStale = true;
        return m_rows;
    }

    // type may be null (the row's type stays empty).
    // The collection's own adds stay callable beside the keyed ones.
    using HCollection::AddHead;
    using HCollection::AddTail;
    HSearchResult* AddHead(uint32_t oid, uint32_t dbid, const HValue& key, const char* type);
    HSearchResult* AddTail(uint32_t oid, uint32_t dbid, const HValue& key, const char* type);
    // Keeps the rows ordered by (key, OID), largest first unless ascending;
    // a row equal in both is not added again and is returned.
    HSearchResult* InsertSorted(uint32_t oid, uint32_t dbid, const HValue& key, const char* type, int ascending);
    // InsertSorted would add the row after the last one (not equal to it).
    bool GoesAfterLast(uint32_t oid, const HValue& key, int ascending);
    // Null for an index outside 0 .. count - 1.
    HSearchResult* GetAt(int32_t index);

    HValue prev;
    HValue next;
    uint32_t pid = 0;
    uint32_t nid = 0;

private:
    struct Slot {
        HSearchResult* row;
        HPosition pos;
    };

    static HSearchResult* MakeRow(uint32_t oid, uint32_t dbid, const HValue& key, const char* type);
    // The array, made again from the list when it may be out of step.
    std::deque<Slot>& Index();
    // Links a new row in before the row at index (at the tail when index
    // is the count) and answers it.
    HSearchResult* InsertAt(size_t index, uint32_t oid, uint32_t dbid, const HValue& key, const char* type);

    std::deque<Slot> m_index;
    bool m_indexStale = false;
};

class HTotalUser : public HObject {
public:
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    uint32_t uid = 0;
    int32_t count = 0;
};

class HTotalUserList : public HSearchListBase<HTotalUser> {
public:
    const HValue& GetProperty(const char* name) override;
    void RemoveAll() override;
    // The row of that user id.
    HObject* GetObjectByOID(uint32_t uid) override { return FindUser(uid); }

    HTotalUser* FindUser(uint32_t uid);
    HTotalUser* TallyUser(uint32_t uid) { return AddUserCount(uid, 1); }
    HTotalUser* AddUserCount(uint32_t uid, int32_t n);

    int32_t total = 0;
};

class HTotalItemOption : public HObject {
public:
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    HString name;
    int32_t count = 0;
};

class HTotalItem : public HSearchListBase<HTotalItemOption> {
public:
    const HValue& GetProperty(const char* name) override;
    void RemoveAll() override;

    HTotalItemOption* FindOption(const char* name);
    HTotalItemOption* TallyOption(const char* name) { return AddOptionCount(name, 1); }
    HTotalItemOption* AddOptionCount(const char* name, int32_t n);

    int32_t iid = 0;
    int32_t total = 0;
};

class HTotalItemList : public HSearchListBase<HTotalItem> {
public:
    const HValue& GetProperty(const char* name) override;
    void RemoveAll() override;
    // The item of that item id.
    HObject* GetObjectByOID(uint32_t iid) override { return FindItem(static_cast<int32_t>(iid)); }

    HTotalItem* FindItem(int32_t iid);
    HTotalItem* FindOrAddItem(int32_t iid);
    HTotalItem* TallyItemOption(int32_t iid, const char* name);

    int32_t total = 0;
};
