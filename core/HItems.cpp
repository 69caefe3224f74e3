/*
 * Implements the string list on the shared ring templates, along with their two failure exits.
 * Both append calls build a node and pass it to Link, which enforces the limit and splices it in.
 * Readers take the head position and step until it turns null.
 */
#include "core/HItems.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/HString.h"

namespace lr_items {

void FailBadPosition()
{
    std::fputs("ERR GetNext null pos\n", stdout);
    std::fflush(stdout);
    std::exit(1);
}

void ThrowTooLong()
{
    throw std::length_error("list<T> too long");
}

}  // namespace lr_items

struct StringList::Node {
    Node* next;
    Node* prev;
    HString value;
};

StringList::StringList() : m_end(new Node{nullptr, nullptr, HString()}), m_count(0) { lr_items::RingInit(m_end); }

StringList::~StringList()
{
    // Clearing walks the ring until it meets the end marker, so the marker must be freed last.
    RemoveAll();
    delete m_end;
}

// Takes ownership of node: on a full list it is freed before the throw.
HPosition StringList::Link(Node* node)
{
    if (m_count >= lr_items::kMaxCount) {
        delete node;
        lr_items::ThrowTooLong();
    }
    lr_items::RingLinkBefore(m_end, node);
    m_count++;
    return reinterpret_cast<HPosition>(node);
}

HPosition StringList::AddTail(const HString& value)
{
    return Link(new Node{nullptr, nullptr, value});
}

HPosition StringList::AddText(const char* text, int32_t length)
{
    return Link(new Node{nullptr, nullptr, HString(text, length)});
}

void StringList::RemoveAll()
{
    m_count = 0;
    lr_items::RingClear(m_end, [](Node* node) { delete node; });
}

HPosition StringList::GetHeadPosition() const
{
    return lr_items::RingPosition(m_end, m_end->next);
}

StringList::Node* StringList::CheckedNode(HPosition pos) const { return lr_items::RingNode(m_end, pos); }

HString* StringList::GetNext(HPosition& pos)
{
    Node* node = CheckedNode(pos);
    // With two strings, the second call leaves pos null; a third would end the process.
    pos = lr_items::RingPosition(m_end, node->next);
    return &node->value;
}

const HString* StringList::GetNext(HPosition& pos) const
{
    return const_cast<StringList*>(this)->GetNext(pos);
}
