#include "search/SearchFactory.h"

#include "core/TextUtils.h"
#include "search/HCustomerSearch.h"

std::unique_ptr<HObject> MakeLRSearch(const char* name)
{
    if (name != nullptr && CompareNoCase(name, "CustomerSearch") == 0)
        return std::make_unique<HCustomerSearch>();
    return nullptr;
}
