// An ordered array of strings; callers that must hand out unique names (the
// attachment names of one mail) keep one for the time of one operation.
#pragma once

#include <vector>

#include "core/HString.h"

class HStringArray {
public:
    HStringArray() = default;

    // Appends a copy of the text (length -1: up to its NUL); returns its index.
    int AddStringToVector(const char* text, int length = -1);

    // out = name when the array does not hold it yet; otherwise the name with
    // " (n)" put before its last extension, n being 1 + the number of entries
    // from the first equal one to the end. The requested name is then
    // appended, so "a.txt" three times gives "a.txt", "a (2).txt", "a (3).txt".
    void MakeUnique(const char* name, HString& out);

    int GetCount() const { return static_cast<int>(m_items.size()); }
    const HString& GetAt(int index) const { return m_items.at(static_cast<size_t>(index)); }
    void RemoveAll() { m_items.clear(); }

private:
    std::vector<HString> m_items;
};
