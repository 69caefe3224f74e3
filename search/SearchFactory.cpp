/*
 * Compares the name with each known search in turn and gives the caller sole ownership of a new
 * object per call.
 */
#include "search/SearchFactory.h"

#include "core/TextUtils.h"
#include "search/HCustomerSearch.h"
#include "search/HMailSearch.h"
#include "search/HFormSearch.h"

std::unique_ptr<HObject> MakeLRSearch(const char* name, HLRSystem& system)
{
    // The null test runs before CompareNoCase in each branch, so a null name reaches the final
    // null return.
    if (name != nullptr && CompareNoCase(name, "CustomerSearch") == 0)
        return std::make_unique<HCustomerSearch>(system);
    if (name != nullptr && CompareNoCase(name, "MailSearch") == 0)
        return std::make_unique<HMailSearch>(system);
    if (name != nullptr && CompareNoCase(name, "FormSearch") == 0)
        return std::make_unique<HFormSearch>(system);
    return nullptr;
}
