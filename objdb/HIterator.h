#pragma once
// HIterator: the walk over the objects of a collection.

class HObject;

class HIterator {
public:
    virtual ~HIterator() = default;
    virtual int HasNext();
    // Throws HToolsException 1 unless the collection implements it.
    virtual HObject* GetNext();
};
