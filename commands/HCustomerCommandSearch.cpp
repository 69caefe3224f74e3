// The Customer command's stored searches and totals, run a step at a time,
// and the history counts of a customer.
#include "commands/HCustomerCommandSearch.h"

#include "addressbook/CustomerHistoryQueries.h"
#include "commands/MailCommandRequest.h"
#include "core/HException.h"
#include "search/CustomerSearchStates.h"

using namespace mailcommand;

// ---- searches, totals and history counts ------------------------------------------------------------

const HValue& HCustomerSearchMethods::SetSearchItem(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 1);
    ::SetSearchItem(Id(arguments, 0), text.GetText());
    return GetCommandEmptyValue();
}

const HValue& HCustomerSearchMethods::SetSearchCondition(HArgs&)
{
    // The new stamp is assigned to the command's result value and that same object is returned, so
    // the reference doesn't point at the temporary the call produced. The conditions aren't picked
    // apart here: the request's arguments are handed over whole.
    return GetCommandResultValue() = ::SetSearchCondition(RequestID("WID"), HCustomerCommandArea::RequestArguments());
}

const HValue& HCustomerSearchMethods::SetSearchQuery(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    return GetCommandResultValue() = ::SetSearchQuery(Id(arguments, 0), Int(arguments, 1), Id(arguments, 2));
}

// Runs one step of the stored search named by the stamp. The caller repeats the call with the same
// wid and stamp while it gets progress back.
const HValue& HCustomerSearchMethods::Search(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // Without a third argument the position is 0.
    const uint32_t position = arguments.GetCount() > 2 ? Id(arguments, 2) : 0;
    return ValueResult(SearchCustomers(Id(arguments, 0), StampArgument(arguments, 1), position));
}

const HValue& HCustomerSearchMethods::GetPersonalSearch(HArgs& arguments)
{
    // An empty stamp is treated like a missing one, so no stored search is looked up with it.
    if (arguments.GetCount() < 2 || arguments.GetAt(1).IsEmpty())
        return GetCommandEmptyValue();
    return ObjectResult(::GetPersonalSearch(Id(arguments, 0), StampArgument(arguments, 1)));
}

const HValue& HCustomerSearchMethods::GetSearchResult(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    // The rows of one page and the id of the page's first customer (none:
    // the first page).
    HValue head;
    // Head stays unset when the argument is absent, which is how the first page is asked for; it
    // isn't set to 0 instead. A call with (5, ts, 20) reads the first 20 rows, while (5, ts, 20,
    // 812) reads the page that starts at customer 812.
    if (arguments.GetCount() > 3)
        head.SetInt(int32_t(Id(arguments, 3)));
    return ObjectOrEmpty(
        GetCustomerSearchResult(Id(arguments, 0), StampArgument(arguments, 1), Int(arguments, 2), head));
}

const HValue& HCustomerSearchMethods::SetSearchTotalCompany(HArgs&)
{
    // Any nonzero TotalGroup turns grouping on, and the repeated IID fields give the items to
    // total. The result is the value that the page then passes to Total and GetTotalItems as their
    // stamp.
    return GetCommandResultValue() = ::SetSearchTotalCompany(RequestID("WID"), RequestID("QID"),
                                                             RequestInt("TotalGroup") != 0, RequestIDs("IID"));
}

const HValue& HCustomerSearchMethods::SetSearchTotalPerson(HArgs&)
{
    return GetCommandResultValue() = ::SetSearchTotalPerson(RequestID("WID"), RequestID("QID"),
                                                            RequestInt("TotalGroup") != 0, RequestIDs("IID"));
}

// Works in steps as Search does: the call is repeated with the same stamp while progress comes
// back, and GetTotalItems reads the totals under that stamp.
const HValue& HCustomerSearchMethods::Total(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ValueResult(TotalCustomers(Id(arguments, 0), StampArgument(arguments, 1)));
}

const HValue& HCustomerSearchMethods::GetTotalItems(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectOrEmpty(GetCustomerTotalItems(Id(arguments, 0), StampArgument(arguments, 1)));
}

// The second argument is a plain number that selects the source, and the others are ids. All four
// are required, so a shorter call gives the empty value and not a count of 0.
const HValue& HCustomerSearchMethods::GetHistoryCount(HArgs& arguments)
{
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    return IntResult(
        GetCustomerHistoryCount(Id(arguments, 0), Int(arguments, 1), Id(arguments, 2), Id(arguments, 3)));
}

// The same shape as GetHistoryCount, but the last two ids are those of a temporary customer and
// its data file, so the two calls can't be swapped for one another.
const HValue& HCustomerSearchMethods::GetTempHistoryCount(HArgs& arguments)
{
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    return IntResult(
        GetTempCustomerHistoryCount(Id(arguments, 0), Int(arguments, 1), Id(arguments, 2), Id(arguments, 3)));
}
