/*
 * Keeps texts in the order of adding and numbers a repeated name by how far back its first equal
 * entry lies.
 */
#include "core/HStringArray.h"

#include <cstring>

int HStringArray::AddStringToVector(const char* text, int length)
{
    m_items.emplace_back(text, length);
    return static_cast<int>(m_items.size()) - 1;
}

void HStringArray::MakeUnique(const char* name, HString& out)
{
    const char* wanted = name != nullptr ? name : "";
    size_t first = 0;
    while (first < m_items.size() && std::strcmp(m_items[first].GetText(), wanted) != 0)
        first++;
    // Build apart from out: name may be out's own text.
    HString unique;
    if (first == m_items.size()) {
        unique = wanted;
    } else {
        // With a.txt and b.txt held, another a.txt gives 1 + (2 - 0) = 3, hence "a (3).txt".
        int n = 1 + static_cast<int>(m_items.size() - first);
        const char* dot = std::strrchr(wanted, '.');
        if (dot != nullptr) {
            HString base(wanted, static_cast<int>(dot - wanted));
            unique.Format("%s (%d)%s", base.GetText(), n, dot);
        } else {
            unique.Format("%s (%d)", wanted, n);
        }
    }
    // Must come before the assignment to out, which may free the text wanted points to.
    m_items.emplace_back(wanted);
    out = unique;
}
