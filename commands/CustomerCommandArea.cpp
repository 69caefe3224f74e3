/*
 * Static helpers for the handlers of customer data: they read arguments, shape answers, refuse
 * requests without the right and write log records. IntResult and ValueResult fill the one
 * process-wide result value, so an answer lasts only until the next handler writes it.
 */
#include "commands/CustomerCommandArea.h"

#include "app/HLRAccessLog.h"
#include "commands/CommandGuards.h"
#include "core/HException.h"
#include "core/HString.h"
#include "server/HCGIArgs.h"

const char HCustomerCommandArea::kAddressData[] = "アドレスデータ";

HProperties* HCustomerCommandArea::RequestArguments() { return &GetCGIArgs(); }

HValue HCustomerCommandArea::StampArgument(HArgs& arguments, int index)
{
    const HValue& value = arguments.GetAt(index);
    return value.GetType() == HValue::kTimeStamp ? HValue(value) : HValue();
}

const HValue& HCustomerCommandArea::IntResult(int32_t value) { return GetCommandResultValue().SetInt(value); }

const HValue& HCustomerCommandArea::ValueResult(const HValue& value)
{
    // The shared result value is left untouched in this case.
    if (value.IsEmpty())
        return GetCommandEmptyValue();
    return GetCommandResultValue() = value;
}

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
    // The id is printed as a signed number, so 4294967295 is logged as -1.
    detail.Format("%s=%d", kAddressData, static_cast<int32_t>(cid));
    WriteCustomerLog(wid, operation, detail.GetText());
}
