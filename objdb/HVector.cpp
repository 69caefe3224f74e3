/*
 * Supplies the answers of an empty, unchangeable vector, so a class overrides just the operations
 * it supports.
 */
#include "objdb/HVector.h"

#include "core/HValue.h"

int HVectorIterator::HasNext() { return 0; }
const HValue& HVectorIterator::GetNext() { return HValue::GetEmptyValue(); }

int HVector::GetCount() { return 0; }
int HVector::IsEmpty() { return 1; }
int HVector::InsertAt(int, const HValue&) { return 0; }
int HVector::Add(const HValue&) { return 0; }
int HVector::SetAt(int, const HValue&) { return 0; }
int HVector::RemoveAt(int) { return 0; }
void HVector::RemoveValue(const HValue&) {}
void HVector::RemoveAll() {}
int HVector::Contains(const HValue&) { return 0; }
int HVector::IndexOf(const HValue&) { return -1; }
const HValue& HVector::GetAt(int) { return HValue::GetEmptyValue(); }
// Not virtual itself, but it calls the virtual GetAt, so it follows the derived class's range
// handling.
const HValue& HVector::Item(int index) { return GetAt(index); }
