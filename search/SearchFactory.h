#pragma once
// The searches the application object holds, by their root-object names.

#include <memory>

#include "objdb/HObject.h"

class HLRSystem;

// A new search for "CustomerSearch", "MailSearch" or "FormSearch" (any case),
// serving system; null for any other name.
std::unique_ptr<HObject> MakeLRSearch(const char* name, HLRSystem& system);
