#include "search/SearchFactory.h"

#include "core/TextUtils.h"
#include "search/HCustomerSearch.h"
#include "search/HMailSearch.h"

std::unique_ptr<HObject> MakeLRSearch(const char* name)
{
    if (name != nullptr && CompareNoCase(name, "CustomerSearch") == 0)
        return std::make_unique<HCustomerSearch>();
    if (name != nullptr && CompareNoCase(name, "MailSearch") == 0)
        return std::make_unique<HMailSearch>();
    return nullptr;
}
