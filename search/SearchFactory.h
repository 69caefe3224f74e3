#pragma once
// The searches the application object holds, by their root-object names.

#include <memory>

#include "objdb/HObject.h"

// A new search for "CustomerSearch", "MailSearch" or "FormSearch" (any case);
// null for any other name.
std::unique_ptr<HObject> MakeLRSearch(const char* name);
