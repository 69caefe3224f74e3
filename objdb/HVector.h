#pragma once
// HVector / HVectorIterator: a sequence of values as lists show it to
// templates. The defaults answer as an empty vector; every vector implements
// GetIterator, which restarts the object's one walk position.

class HValue;

class HVectorIterator {
public:
    virtual ~HVectorIterator() = default;
    virtual int HasNext();
    virtual const HValue& GetNext();
};

class HVector {
public:
    virtual ~HVector() = default;
    virtual int GetCount();
    virtual int IsEmpty();
    virtual int InsertAt(int index, const HValue& value);
    virtual int Add(const HValue& value);
    virtual int SetAt(int index, const HValue& value);
    virtual int RemoveAt(int index);
    virtual void RemoveValue(const HValue& value);
    virtual void RemoveAll();
    virtual int Contains(const HValue& value);
    virtual int IndexOf(const HValue& value);
    // The value at index; the shared empty value outside the range.
    virtual const HValue& GetAt(int index);
    const HValue& Item(int index);
    virtual HVectorIterator* GetIterator() = 0;
};
