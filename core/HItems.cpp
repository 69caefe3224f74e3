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

StringList::StringList() : m_end(new Node{nullptr, nullptr, HString()}), m_count(0)
{
    m_end->next = m_end;
    m_end->prev = m_end;
}

StringList::~StringList()
{
    RemoveAll();
    delete m_end;
}

HPosition StringList::Link(Node* node)
{
    if (m_count >= lr_items::kMaxCount) {
        delete node;
        lr_items::ThrowTooLong();
    }
    node->next = m_end;
    node->prev = m_end->prev;
    m_end->prev->next = node;
    m_end->prev = node;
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
    Node* node = m_end->next;
    m_end->next = m_end;
    m_end->prev = m_end;
    m_count = 0;
    while (node != m_end) {
        Node* next = node->next;
        delete node;
        node = next;
    }
}

HPosition StringList::GetHeadPosition() const
{
    return m_count == 0 ? nullptr : reinterpret_cast<HPosition>(m_end->next);
}

StringList::Node* StringList::CheckedNode(HPosition pos) const
{
    Node* node = reinterpret_cast<Node*>(pos);
    if (node == nullptr || node == m_end)
        lr_items::FailBadPosition();
    return node;
}

HString* StringList::GetNext(HPosition& pos)
{
    Node* node = CheckedNode(pos);
    pos = node->next == m_end ? nullptr : reinterpret_cast<HPosition>(node->next);
    return &node->value;
}

const HString* StringList::GetNext(HPosition& pos) const
{
    return const_cast<StringList*>(this)->GetNext(pos);
}
