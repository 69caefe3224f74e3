#pragma once
// The searches the application object holds, by their root-object names.

#include <memory>

#include "objdb/HObject.h"

// A new search for "CustomerSearch" or "MailSearch" (any case); null for a
// search this build does not have ("FormSearch") or any other name.
std::unique_ptr<HObject> MakeLRSearch(const char* name);
