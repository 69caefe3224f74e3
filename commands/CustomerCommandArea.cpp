#include "commands/CustomerCommandArea.h"

#include "app/HLRAccessLog.h"
#include "commands/CommandGuards.h"
#include "core/HException.h"
#include "core/HString.h"

const char HCustomerCommandArea::kAddressData[] = "アドレスデータ";

void HCustomerCommandArea::RequireRight(bool allowed, int code)
{
    if (!allowed && !IsUncheckedCommandRun())
        throw HLRException(code, __FILE__, __LINE__);
}

void HCustomerCommandArea::WriteCustomerLog(uint32_t wid, const char* operation, const char* detail)
{
    WriteAccessLog(static_cast<int32_t>(wid), "Customer", operation, detail);
}

void HCustomerCommandArea::WriteCustomerIdLog(uint32_t wid, const char* operation, uint32_t cid)
{
    HString detail;
    detail.Format("%s=%d", kAddressData, static_cast<int32_t>(cid));
    WriteCustomerLog(wid, operation, detail.GetText());
}
