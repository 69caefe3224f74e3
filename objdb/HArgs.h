#pragma once
// HArgs: the argument list of a script method call, a vector of values. The
// called object reads it during the call and keeps nothing of it.

#include <initializer_list>
#include <vector>

#include "core/HValue.h"
#include "objdb/HVector.h"

class HArgs : public HVector, public HVectorIterator {
public:
    HArgs() = default;
    HArgs(std::initializer_list<HValue> values) : m_items(values) {}

    int GetCount() override { return static_cast<int>(m_items.size()); }
    int IsEmpty() override { return m_items.empty() ? 1 : 0; }
    int Add(const HValue& value) override;
    void RemoveAll() override;
    const HValue& GetAt(int index) override;
    HVectorIterator* GetIterator() override;

    int HasNext() override;
    const HValue& GetNext() override;

private:
    std::vector<HValue> m_items;
    size_t m_position = 0;
};
