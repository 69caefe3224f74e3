// The Mail command's stored searches, totals and export: the pages set a
// search up from the form, get back its time stamp and pass that stamp to
// the later requests that run, page, total or export it.
#include <vector>

#include "app/HLRSystem.h"
#include "commands/HMailCommandSearch.h"
#include "commands/PropertyNames.h"
#include "maillogic/HMailSend.h"
#include "maillogic/MailExportSettings.h"
#include "objdb/HArgs.h"
#include "search/MailSearchLists.h"
#include "search/MailSearchRun.h"
#include "server/HCGIArgs.h"

namespace {

const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
uint32_t RequestID(const char* name) { return Request(name).GetDWord(); }
int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
HString RequestText(const char* name) { return HString(Request(name).GetText()); }

uint32_t Id(HArgs& arguments, int index) { return arguments.GetAt(index).GetDWord(); }
int32_t Int(HArgs& arguments, int index) { return arguments.GetAt(index).GetInt(); }

// A stamp argument as the search layer keys its stored searches: only a
// time-stamp value names one, anything else reads as stamp 0.
HValue Stamp(HArgs& arguments, int index)
{
    HValue stamp;
    stamp.SetTimeStamp(HMailCommandArea::TimeStampArgument(arguments, index));
    return stamp;
}

// A scan reads the shared databases (users, system) and writes only the
// user's own search entry: what the request wrote into the shared ones so
// far (a posted form opens them for writing) is made durable and they are
// let go, so that nobody waits on them for the length of the scan; they open
// again for reading only.
void ScanWithoutSharedWriteLocks(HLRSystem& system)
{
    bool held = false;
    for (const char* name : {"user", "lr"}) {
        HDatabaseEntry* entry = system.FindDatabase(name);
        if (entry != nullptr && entry->database != nullptr && entry->database->IsOpen() &&
            entry->database->GetMode() != HDatabase::kModeReadOnly)
            held = true;
    }
    if (held)
        CommitDurablyAndClose(system);
    for (const char* name : {"user", "lr"})
        system.SetDatabaseMode(name, HDatabaseEntry::kReadOnly);
}

// The date of an argument as given.
HDate DateArgument(HArgs& arguments, int index)
{
    const HValue& value = arguments.GetAt(index);
    if (value.GetType() != HValue::kDate && value.GetType() != HValue::kDateTime)
        return HDate();
    return value.GetDate().date;
}

// The same, with a day that does not exist (an unset year, month 13, 30
// February) read as no date: the search then has no limit on that side.
HDate CheckedDateArgument(HArgs& arguments, int index)
{
    const HDate date = DateArgument(arguments, index);
    return date.IsSet() && date.IsValid() ? date : HDate();
}

const HValue& StampResult(HObject* entry)
{
    if (entry == nullptr)
        return GetCommandEmptyValue();
    return GetCommandResultValue() = entry->GetProperty(CommandProp::TimeStamp);
}

// Progress of a run: 0 (finished) answers empty so that a page loop stops.
const HValue& ProgressResult(int32_t progress)
{
    return progress == 0 ? GetCommandEmptyValue() : SetCommandResultInt(progress);
}

const HValue& ObjectAnswer(HObject* object) { return GetCommandResultValue().SetObject(object); }

const HValue& TotalStamp(HArgs& arguments, int32_t mode, bool noDraft)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return StampResult(SetMailSearchTotal(Id(arguments, 0), Id(arguments, 1), mode, noDraft));
}

}  // namespace

const HValue& HMailSearchMethods::SetSearchCondition(HArgs& arguments)
{
    HObject* entry = SetMailSearchCondition(
        RequestID("BS"), RequestText("Type").GetText(), RequestInt("Span"), PageDate("SetDate").date,
        PageDate("EndDate").date, CheckedDateArgument(arguments, 0), CheckedDateArgument(arguments, 1),
        RequestInt("FID"), RequestInt("SF"), RequestInt("ConditionType"), RequestText("Keyword").GetText(),
        RequestInt("OR"), RequestInt("Fuzzy"), RequestInt("CC"), &GetCGIArgs(), Int(arguments, 2));
    return StampResult(entry);
}

const HValue& HMailSearchMethods::SetSearchConditionFromHistory(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    const HString searchId = GetArgumentText(arguments, 0);
    return StampResult(::SetSearchConditionFromHistory(RequestID("BS"), searchId.GetText(),
                                                       DateArgument(arguments, 1), DateArgument(arguments, 2),
                                                       m_system.IsCloudServer()));
}

const HValue& HMailSearchMethods::MakeSearchSelected(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    return StampResult(::MakeSearchSelected(Id(arguments, 0), CheckedDateArgument(arguments, 1),
                                            CheckedDateArgument(arguments, 2), m_system.GetCurrentUID(),
                                            m_system.IsCloudServer()));
}

const HValue& HMailSearchMethods::Search(HArgs& arguments)
{
    const int count = arguments.GetCount();
    if (count < 2)
        return GetCommandEmptyValue();
    HValue key;
    uint32_t mid = 0;
    if (count >= 4) {
        key = arguments.GetAt(2);
        mid = Id(arguments, 3);
    }
    ScanWithoutSharedWriteLocks(m_system);
    return ProgressResult(SearchMails(Id(arguments, 0), Stamp(arguments, 1), key, mid, Id(arguments, 4)));
}

const HValue& HMailSearchMethods::SearchIndex(HArgs& arguments)
{
    const int count = arguments.GetCount();
    if (count < 4)
        return GetCommandEmptyValue();
    int32_t view = Int(arguments, 2);
    // List pages that show the received mails in receiving order ask for
    // that index with the flag.
    if (view == -5 && Int(arguments, 6) == 1)
        view = -10;
    HValue key;
    uint32_t mid = 0;
    if (count >= 6) {
        key = arguments.GetAt(4);
        mid = Id(arguments, 5);
    }
    const HString type = GetArgumentText(arguments, 3);
    ScanWithoutSharedWriteLocks(m_system);
    return ProgressResult(SearchMailIndex(Id(arguments, 0), Stamp(arguments, 1), view, type.GetText(), key, mid, 0,
                                          Int(arguments, 7)));
}

const HValue& HMailSearchMethods::GetSearchResult(HArgs& arguments)
{
    const int count = arguments.GetCount();
    if (count < 3)
        return GetCommandEmptyValue();
    HValue key;
    uint32_t mid = 0;
    if (count >= 5) {
        key = arguments.GetAt(3);
        mid = Id(arguments, 4);
    }
    HObject* result = GetMailSearchResult(Id(arguments, 0), Stamp(arguments, 1), Int(arguments, 2), key, mid);
    return result != nullptr ? ObjectAnswer(result) : GetCommandEmptyValue();
}

const HValue& HMailSearchMethods::ClearSearchResult(HArgs& arguments)
{
    if (arguments.GetCount() < 2 || TimeStampArgument(arguments, 1) == 0)
        return GetCommandEmptyValue();
    if (HObject* entry = FindSearchList(Id(arguments, 0), Stamp(arguments, 1)))
        ClearMailSearchResult(entry);
    return GetCommandEmptyValue();
}

const HValue& HMailSearchMethods::GetPersonalSearch(HArgs& arguments)
{
    if (arguments.GetCount() < 2 || TimeStampArgument(arguments, 1) == 0)
        return GetCommandEmptyValue();
    return ObjectAnswer(FindSearchList(Id(arguments, 0), Stamp(arguments, 1)));
}

const HValue& HMailSearchMethods::GetPersonalSearchHistories(HArgs&)
{
    return ObjectAnswer(GetSearchHistoryList(RequestID("BS")));
}

const HValue& HMailSearchMethods::SetPersonalSelected(HArgs&)
{
    return GetCommandResultValue() = ::SetPersonalSelected(RequestID("BS"), &GetCGIArgs());
}

const HValue& HMailSearchMethods::GetPersonalSelected(HArgs&) { return ObjectAnswer(GetSelectedList(RequestID("BS"))); }

const HValue& HMailSearchMethods::SetPersonalExport(HArgs&)
{
    // The columns in the order the form lists them.
    std::vector<HValue> columns;
    HCGIArgs& request = GetCGIArgs();
    HPosition position = request.GetHeadPosition();
    while (position != nullptr) {
        HProperty* item = request.GetNext(position);
        if (item != nullptr && StrCompareNoCase(item->GetName().GetText(), "IIDs") == 0)
            columns.emplace_back(item->value);
    }
    ::SetPersonalExport(RequestID("BS"), RequestText("Type").GetText(), RequestInt("Span"), PageDate("SetDate").date,
                        PageDate("EndDate").date, RequestInt("FID"), RequestInt("SF"), RequestInt("Search") != 0,
                        RequestInt("OR"), RequestInt("Fuzzy"), RequestInt("CC"), RequestInt("ItemName") != 0,
                        columns, &request);
    return GetCommandEmptyValue();
}

const HValue& HMailSearchMethods::GetPersonalExport(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectAnswer(::GetPersonalExport(Id(arguments, 0), false));
}

const HValue& HMailSearchMethods::Export(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // A page passes an unset variable when it has no search to export:
    // that is the export by the user's settings.
    HValue stamp;
    if (arguments.GetCount() >= 2 && !arguments.GetAt(1).IsEmpty())
        stamp = Stamp(arguments, 1);
    ExportMails(Id(arguments, 0), stamp);
    return GetCommandEmptyValue();
}

const HValue& HMailSearchMethods::Total(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    ScanWithoutSharedWriteLocks(m_system);
    return ProgressResult(TotalMails(Id(arguments, 0), Stamp(arguments, 1)));
}

const HValue& HMailSearchMethods::GetTotalUsers(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectAnswer(GetMailTotalUsers(Id(arguments, 0), Stamp(arguments, 1)));
}

const HValue& HMailSearchMethods::GetTotalItems(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectAnswer(GetMailTotalItems(Id(arguments, 0), Stamp(arguments, 1)));
}

const HValue& HMailSearchMethods::GetTotalReceivedCount(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    return SetCommandResultInt(::GetTotalReceivedCount(Id(arguments, 0), Id(arguments, 1), DateArgument(arguments, 2)));
}

const HValue& HMailSearchMethods::GetTotalSentCount(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    return SetCommandResultInt(::GetTotalSentCount(Id(arguments, 0), Id(arguments, 1), DateArgument(arguments, 2)));
}

const HValue& HMailSearchMethods::SetSearchTotalUsers(HArgs& arguments) { return TotalStamp(arguments, 3, true); }
const HValue& HMailSearchMethods::SetSearchTotalItems(HArgs& arguments) { return TotalStamp(arguments, 4, true); }
const HValue& HMailSearchMethods::SetSearchTotalInbox(HArgs& arguments) { return TotalStamp(arguments, 5, false); }

const HValue& HMailSearchMethods::IsConfirmTotal(HArgs&)
{
    return IsConfirmMailTotal(RequestID("TID")) ? GetCommandTrueValue() : GetCommandEmptyValue();
}
