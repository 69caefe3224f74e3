/*
 * A bare iterator reports no next object and throws when asked for one.
 */
#include "objdb/HIterator.h"

#include "core/HException.h"

int HIterator::HasNext() { return 0; }

HObject* HIterator::GetNext() { throw HToolsException(ToolsError::NotImplemented); }
