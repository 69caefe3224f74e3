// The Form command's handlers of document searches and totals, the search
// history, and each user's import and export settings.
#include <vector>

#include "forms/FormDatabase.h"
#include "forms/FormImport.h"
#include "forms/FormSupport.h"
#include "commands/HFormCommandSearch.h"
#include "commands/MailCommandRequest.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "objdb/HProperty.h"
#include "search/FormExport.h"
#include "search/FormSearches.h"

using namespace mailcommand;

namespace {

// A time-stamp argument counts only as a value of type 4; anything else
// names no stored search.
HValue Stamp(HArgs& arguments, int index)
{
    // The type is tested before the stamp is read. The result is a time-stamp value either way: a
    // text argument "5" gives stamp 0, not 5.
    const HValue& value = arguments.GetAt(index);
    HValue stamp;
    stamp.SetTimeStamp(value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0);
    return stamp;
}

// The time stamp is the search's handle: the page gets it here and passes it back to Search,
// GetSearchResult, Total and the like. The search is dereferenced at once, so callers must hand
// over an object, not null.
const HValue& StampOf(HObject* search)
{
    GetCommandResultValue() = search->GetProperty(CommandProp::TimeStamp);
    return GetCommandResultValue();
}

// 0 (finished) answers empty, so that the page stops calling.
const HValue& ProgressOrEmpty(int32_t progress)
{
    return progress != 0 ? SetCommandResultInt(progress) : GetCommandEmptyValue();
}

// Prepares a total and answers its stamp; nothing is counted until the page calls Total with that
// stamp. The mode is the only difference between the two callers.
const HValue& TotalStamp(HArgs& arguments, int32_t mode)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The query is optional, and 0 stands for none given.
    const uint32_t qid = arguments.GetCount() >= 2 ? Id(arguments, 1) : 0;
    return StampOf(PrepareFormTotal(Id(arguments, 0), qid, mode));
}

}  // namespace

// ---- stored searches --------------------------------------------------------------------------

const HValue& HFormSearchMethods::SetSearchQuery(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // The first step of a search: it is set up and its stamp answered. The page then calls Search
    // with the stamp until that answers empty, and reads the documents with GetSearchResult.
    return StampOf(SearchFromQuery(Id(arguments, 0), Id(arguments, 1)));
}

const HValue& HFormSearchMethods::SetSearchCondition(HArgs&)
{
    const HString keyword(RequestText("Keyword"));
    // The keyword and switches are named one by one, while the whole argument list goes along for
    // conditions on fields this handler does not know. The stamp answered is used as after
    // SetSearchQuery.
    HObject* search = SetFormSearchCondition(RequestID("BS"), RequestInt("Span"), FormDateArgument("SetDate"),
                                             FormDateArgument("EndDate"), RequestInt("ConditionType"),
                                             keyword.GetText(), RequestInt("OR"), RequestInt("Fuzzy"),
                                             RequestInt("CC"), GetCGIArgs());
    return StampOf(search);
}

const HValue& HFormSearchMethods::SetSearchConditionFromHistory(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The history entry is named by a text and not a number, so it is not read with Id.
    const HString id(arguments.GetAt(0).GetText());
    return StampOf(SearchFromHistory(RequestID("BS"), id.GetText()));
}

const HValue& HFormSearchMethods::Search(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HValue key;
    uint32_t id = 0;
    // Key and id count only as a pair. With three arguments the key alone is ignored and the call
    // runs as with two: an empty key and id 0.
    if (arguments.GetCount() >= 4) {
        key = arguments.GetAt(2);
        id = Id(arguments, 3);
    }
    // Runs one step and answers its progress; a page that stops at the first answer leaves the
    // search unfinished unless that answer is empty.
    return ProgressOrEmpty(RunFormSearch(Id(arguments, 0), Stamp(arguments, 1), key, id));
}

const HValue& HFormSearchMethods::GetPersonalSearch(HArgs& arguments)
{
    // An empty stamp is turned away here, because Stamp would make it 0 and the lookup would go
    // ahead with that.
    if (arguments.GetCount() < 2 || arguments.GetAt(1).IsEmpty())
        return GetCommandEmptyValue();
    return ObjectResult(GetFormSearch(Id(arguments, 0), Stamp(arguments, 1)));
}

const HValue& HFormSearchMethods::GetSearchResult(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    HValue key;
    uint32_t id = 0;
    // The same pair as in Search but one place further on, since argument 2 is the signed number
    // passed to GetFormSearchResult. With four arguments the key is ignored.
    if (arguments.GetCount() >= 5) {
        key = arguments.GetAt(3);
        id = Id(arguments, 4);
    }
    HObject* result = GetFormSearchResult(Id(arguments, 0), Stamp(arguments, 1), Int(arguments, 2), key, id);
    return result != nullptr ? ObjectResult(result) : GetCommandEmptyValue();
}

const HValue& HFormSearchMethods::GetPersonalSearchHistories(HArgs&)
{
    // The form comes from the request, so this one needs no arguments.
    return ObjectResult(GetFormSearchHistories(RequestID("BS")));
}

// ---- import and export settings ------------------------------------------------------------------

const HValue& HFormSearchMethods::GetPersonalImport(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetFormImportSettings(Id(arguments, 0), true));
}

const HValue& HFormSearchMethods::SetPersonalImport(HArgs&)
{
    // "ItemName" is a switch and not a name: any non-zero number turns it on. The name that is
    // stored is "FileName".
    SetFormImportSettings(RequestID("BS"), RequestText("FileName").GetText(), RequestInt("ItemName") != 0,
                          RequestValues("IIDs"));
    return GetCommandEmptyValue();
}

const HValue& HFormSearchMethods::GetPersonalExport(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetFormExportSettings(Id(arguments, 0), true));
}

const HValue& HFormSearchMethods::SetPersonalExport(HArgs&)
{
    // Search and ItemName are reduced to on or off, while OR, Fuzzy and CC go on as the numbers
    // sent. Three of these stand side by side as plain integers, so a swapped pair would still
    // compile.
    SetFormExportSettings(RequestID("BS"), RequestInt("Span"), FormDateArgument("SetDate"),
                          FormDateArgument("EndDate"), RequestInt("Search") != 0, RequestInt("OR"),
                          RequestInt("Fuzzy"), RequestInt("CC"), RequestInt("ItemName") != 0, RequestValues("IIDs"),
                          GetCGIArgs());
    return GetCommandEmptyValue();
}

const HValue& HFormSearchMethods::Export(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // Without a stamp the export settings choose the documents.
    HValue stamp;
    // An absent or empty stamp leaves the value empty, which selects the settings. A non-empty
    // argument of another type does not: Stamp turns it into time stamp 0, and the export is asked
    // for that search instead.
    if (arguments.GetCount() >= 2 && !arguments.GetAt(1).IsEmpty())
        stamp = Stamp(arguments, 1);
    ExportFormDocuments(Id(arguments, 0), stamp);
    return GetCommandEmptyValue();
}

// ---- totals ----------------------------------------------------------------------------------------

const HValue& HFormSearchMethods::IsConfirmTotal(HArgs&) { return TrueOrEmpty(IsFormTotalConfirmNeeded(RequestID("TID"))); }

// Mode 3 prepares the totals by user; the stamp answered goes to Total and then to GetTotalUsers.
const HValue& HFormSearchMethods::SetSearchTotalUsers(HArgs& arguments) { return TotalStamp(arguments, 3); }

// Mode 4 prepares the totals by item, read afterwards with GetTotalItems.
const HValue& HFormSearchMethods::SetSearchTotalItems(HArgs& arguments) { return TotalStamp(arguments, 4); }

const HValue& HFormSearchMethods::Total(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // Works in steps like Search: a non-zero progress means call again with the same stamp, empty
    // means finished.
    return ProgressOrEmpty(RunFormTotal(Id(arguments, 0), Stamp(arguments, 1)));
}

const HValue& HFormSearchMethods::GetTotalUsers(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // The stamp should be one from SetSearchTotalUsers; an argument that is not a time stamp is
    // looked up as 0.
    return ObjectResult(GetFormTotalUsers(Id(arguments, 0), Stamp(arguments, 1)));
}

const HValue& HFormSearchMethods::GetTotalItems(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectResult(GetFormTotalItems(Id(arguments, 0), Stamp(arguments, 1)));
}

const HValue& HFormSearchMethods::GetTotalCount(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    const HValue& date = arguments.GetAt(2);
    HDate day;
    // A date-time loses its time of day, so 14:30 and 09:00 of one day give the same count. Any
    // other type leaves day as HDate constructs it, and the count is still made; only a missing
    // third argument answers empty.
    if (date.GetType() == HValue::kDate || date.GetType() == HValue::kDateTime)
        day = date.GetDate().date;
    // A count of 0 is answered as the number 0 and not as empty, unlike the progress of Search and
    // Total.
    return SetCommandResultInt(CountFormReport(Id(arguments, 0), Id(arguments, 1), day));
}
