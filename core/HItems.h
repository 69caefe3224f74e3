// Owning item lists.
//
// HItems<T> keeps pointers to items in a doubly linked list around one end
// node (the end marker) that carries no item: its next field is the first
// node, its previous field the last; in an empty list both point back to the
// end marker. The list owns every item it holds, whoever made it, and
// deletes them when they are removed or the list goes. Nodes and items come
// from the general heap.
//
// HPosition is the opaque handle of one node that holds an item; null means
// no item (before the first or after the last). The end marker is never
// handed out, and a walk that meets it (or a null position) where an item is
// expected ends the process: that can only happen with a position of another
// list or a removed one, after which nothing the list holds can be trusted.
//
// StringList is the same structure over HString values held by value.
#pragma once

#include <cstdint>

class HString;

struct HPositionHandle;
typedef HPositionHandle* HPosition;

namespace lr_items {

// A list holds at most this many items; one more throws std::length_error.
constexpr uint32_t kMaxCount = 0x3FFFFFFE;

// Writes "ERR GetNext null pos\n" to standard output and exits with status 1.
[[noreturn]] void FailBadPosition();

// Throws std::length_error("list<T> too long").
[[noreturn]] void ThrowTooLong();

// The doubly linked ring that the lists here (and the database's object
// lists) are built on: one end marker whose next is the first node and whose
// prev is the last. Node is any struct with `next` and `prev` pointers.

template <class Node>
void RingInit(Node* end)
{
    end->next = end;
    end->prev = end;
}

// Links node in just before `before` (the end marker to append).
template <class Node>
void RingLinkBefore(Node* before, Node* node)
{
    node->next = before;
    node->prev = before->prev;
    before->prev->next = node;
    before->prev = node;
}

template <class Node>
void RingUnlink(Node* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

// Empties the ring first, then hands each former node in order to release,
// which frees it: anything release reaches sees the list already empty.
template <class Node, class Release>
void RingClear(Node* end, Release release)
{
    Node* node = end->next;
    RingInit(end);
    while (node != end) {
        Node* next = node->next;
        release(node);
        node = next;
    }
}

// The node of a position; a null position or the end marker ends the process.
template <class Node>
Node* RingNode(const Node* end, HPosition pos)
{
    Node* node = reinterpret_cast<Node*>(pos);
    if (node == nullptr || node == end)
        FailBadPosition();
    return node;
}

// The position of a node; null for the end marker.
template <class Node>
HPosition RingPosition(const Node* end, Node* node)
{
    return node == end ? nullptr : reinterpret_cast<HPosition>(node);
}

}  // namespace lr_items

template <class T>
class HItems {
protected:
    struct Node {
        Node* next;
        Node* prev;
        T* item;
    };

public:
    HItems() : m_end(new Node{nullptr, nullptr, nullptr}), m_count(0) { lr_items::RingInit(m_end); }

    virtual ~HItems()
    {
        RemoveAll();
        delete m_end;
    }

    HItems(const HItems&) = delete;
    HItems& operator=(const HItems&) = delete;

    // Creates a T; with 0 <= index < count it goes before the item at that
    // index (through InsertBefore), otherwise at the end (through AddTail).
    virtual T* InsertNew(int32_t index)
    {
        T* item = new T();
        try {
            if (index >= 0 && static_cast<uint32_t>(index) < m_count) {
                Node* node = m_end;
                for (int32_t i = 0; i <= index; i++)
                    node = Step(node->next);
                InsertBefore(ToPosition(node), item);
            } else {
                AddTail(item);
            }
        } catch (...) {
            delete item;
            throw;
        }
        return item;
    }

    virtual HPosition Add(T* item) { return ToPosition(LinkBefore(m_end, item)); }

    virtual T* AddNew() { return LinkNewBefore(m_end); }

    virtual HPosition AddTail(T* item) { return ToPosition(LinkBefore(m_end, item)); }

    virtual T* AddNewHead() { return LinkNewBefore(m_end->next); }

    virtual HPosition AddHead(T* item) { return ToPosition(LinkBefore(m_end->next, item)); }

    // A null position adds nothing and returns null: the caller keeps the item.
    virtual HPosition InsertBefore(HPosition pos, T* item)
    {
        if (pos == nullptr)
            return nullptr;
        return ToPosition(LinkBefore(CheckedNode(pos), item));
    }

    virtual HPosition Insert(HPosition pos, T* item) { return InsertBefore(pos, item); }

    virtual HPosition InsertAfter(HPosition pos, T* item)
    {
        if (pos == nullptr)
            return nullptr;
        return ToPosition(LinkBefore(CheckedNode(pos)->next, item));
    }

    uint32_t GetCount() const { return m_count; }

    HPosition GetHeadPosition() const { return lr_items::RingPosition(m_end, m_end->next); }

    // The item at pos; pos moves to the next item, null after the last.
    T*& GetNext(HPosition& pos)
    {
        Node* node = CheckedNode(pos);
        pos = lr_items::RingPosition(m_end, node->next);
        return node->item;
    }
    T* GetNext(HPosition& pos) const { return const_cast<HItems*>(this)->GetNext(pos); }

    // The item at pos; pos moves to the previous item, null before the first.
    T*& GetPrev(HPosition& pos)
    {
        Node* node = CheckedNode(pos);
        pos = lr_items::RingPosition(m_end, node->prev);
        return node->item;
    }
    T* GetPrev(HPosition& pos) const { return const_cast<HItems*>(this)->GetPrev(pos); }

    T* GetHead() const { return m_count == 0 ? nullptr : m_end->next->item; }

    // The position of the item at index (from 0), null when out of range.
    HPosition FindIndex(int32_t index) const
    {
        if (index < 0 || static_cast<uint32_t>(index) >= m_count)
            return nullptr;
        Node* node = m_end;
        for (int32_t i = 0; i <= index; i++)
            node = Step(node->next);
        return ToPosition(node);
    }

    // Unlinks and frees pos's node, then deletes its item.
    void RemoveAt(HPosition pos)
    {
        Node* node = CheckedNode(pos);
        lr_items::RingUnlink(node);
        m_count--;
        T* item = node->item;
        delete node;
        delete item;
    }

    // Deletes every item, then frees every node but the end marker.
    void RemoveAll()
    {
        for (Node* node = m_end->next; node != m_end; node = node->next)
            if (node->item != nullptr)
                delete node->item;
        FreeNodes();
    }

protected:
    static HPosition ToPosition(Node* node) { return reinterpret_cast<HPosition>(node); }

    Node* CheckedNode(HPosition pos) const { return lr_items::RingNode(m_end, pos); }

    // Frees every node but the end marker, leaving the items alone.
    void FreeNodes()
    {
        m_count = 0;
        lr_items::RingClear(m_end, [](Node* node) { delete node; });
    }

    // AddNew (a derived list's version runs), then the new item takes the
    // name through the list's name traits.
    template <class Traits>
    T* AddNewNamed(const char* name)
    {
        T* item = this->AddNew();
        Traits::SetName(*item, name);
        return item;
    }

    // The first item that matches; out (when not null) receives its
    // position. Null when none, out then left as it was.
    // The walk goes node by node: from the end marker round to it again it
    // meets only nodes of this list, which GetNext would check one by one.
    template <class Match>
    T* FindFirst(Match matches, HPosition* out)
    {
        for (Node* node = m_end->next; node != m_end; node = node->next) {
            T* item = node->item;
            if (item != nullptr && matches(*item)) {
                if (out != nullptr)
                    *out = ToPosition(node);
                return item;
            }
        }
        return nullptr;
    }

    Node* Step(Node* node) const
    {
        if (node == m_end)
            lr_items::FailBadPosition();
        return node;
    }

    // Makes a node for item and links it before `before` (the end marker to
    // append). The list is unchanged when the node cannot be made or the
    // list is full.
    Node* LinkBefore(Node* before, T* item)
    {
        if (m_count >= lr_items::kMaxCount)
            lr_items::ThrowTooLong();
        Node* node = new Node{nullptr, nullptr, item};
        lr_items::RingLinkBefore(before, node);
        m_count++;
        return node;
    }

    // A new T linked before `before`; nothing is left behind when that fails.
    T* LinkNewBefore(Node* before)
    {
        T* item = new T();
        try {
            LinkBefore(before, item);
        } catch (...) {
            delete item;
            throw;
        }
        return item;
    }

    Node* m_end;
    uint32_t m_count;
};

// How HTmpNamedItems reaches the name of its items. The default expects T to
// offer GetName() (an HString) and SetName(const char*); an item class with
// other names specialises this.
template <class T>
struct HTmpNamedItemTraits {
    static bool NameEquals(const T& item, const char* name) { return item.GetName().CompareNoCase(name) == 0; }
    static void SetName(T& item, const char* name) { item.SetName(name); }
};

// An item list whose items carry a name: creation and search by name.
template <class T, class Traits = HTmpNamedItemTraits<T>>
class HTmpNamedItems : public HItems<T> {
public:
    using HItems<T>::AddNew;

    // AddNew without a name, then the new item takes the name.
    virtual T* AddNew(const char* name) { return this->template AddNewNamed<Traits>(name); }

    // The first item whose name equals name without regard to ASCII case;
    // out (when not null) receives its position. Null when none, out then
    // left as it was.
    virtual T* Find(const char* name, HPosition* out)
    {
        return this->FindFirst([name](const T& item) { return Traits::NameEquals(item, name); }, out);
    }

    // The first item that matches (a test of the caller's, such as one that
    // compares a hash of the name before the name); out as for Find.
    template <class Match>
    T* FindMatch(Match matches, HPosition* out)
    {
        return this->FindFirst(matches, out);
    }
};

// The ordered list of HString values of path components, directory
// listings, header lines and search terms. Copies share their text.
class StringList {
public:
    StringList();
    ~StringList();

    StringList(const StringList&) = delete;
    StringList& operator=(const StringList&) = delete;

    // Appends a copy of the string; returns its position.
    HPosition AddTail(const HString& value);

    // Appends the text (length < 0: up to its NUL); returns its position.
    HPosition AddText(const char* text, int32_t length = -1);

    void RemoveAll();

    uint32_t GetCount() const { return m_count; }
    HPosition GetHeadPosition() const;

    // The string at pos; pos moves to the next, null after the last.
    HString* GetNext(HPosition& pos);
    const HString* GetNext(HPosition& pos) const;

private:
    struct Node;
    Node* CheckedNode(HPosition pos) const;
    HPosition Link(Node* node);

    Node* m_end;
    uint32_t m_count;
};
