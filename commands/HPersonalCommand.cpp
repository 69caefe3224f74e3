/*
 * Serves script calls that read and change the logged-in user's own records: a bounded list of
 * visited pages, report settings per workspace, and the password. SetBackPage puts an entry at the
 * head of the list and stamps it with the request time; GetBackPage and SearchBackPage later find
 * it by that stamp. The search moves from entry to entry by the stamp kept under BPT in the
 * entry's arguments. An entry's Param text is rebuilt at each lookup, because its arguments can be
 * filled in after the entry was made. Report settings are plain properties of the user's totals
 * object for the workspace.
 */
#include "commands/HPersonalCommand.h"

#include <vector>

#include "app/LRDataAccess.h"
#include "commands/PageValues.h"
#include "commands/PropertyNames.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/TextEncoders.h"
#include "objdb/HCollection.h"
#include "objdb/HTarget.h"
#include "script/ScriptNames.h"
#include "server/HCGIArgs.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

using Method = HCommandMethod<HPersonalCommand>;

const Method kMethods[] = {
    {"ChangePassword", &HPersonalCommand::ChangePassword},
    {"GetBackPage", &HPersonalCommand::GetBackPage},
    {"SetBackPage", &HPersonalCommand::SetBackPage},
    {"SearchBackPage", &HPersonalCommand::SearchBackPage},
    {"GetCustomerObject", &HPersonalCommand::GetCustomerObject},
    {"GetTotalObject", &HPersonalCommand::GetTotalObject},
    {"SetReportView", &HPersonalCommand::SetReportView},
    {"SetReportSpan", &HPersonalCommand::SetReportSpan},
};

// Limits both the length of the list and the number of steps of a search, so a search can visit as
// many entries as a full list holds.
constexpr int kMaxBackPages = 20;

const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }

// A value of another type, even a number or a text, reads as 0 and is not converted. Callers must
// therefore pass on a real time stamp value.
int32_t TimeStampOf(const HValue& value)
{
    return value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0;
}

const HValue& ObjectResult(HObject* object) { return GetCommandResultValue().SetObject(object); }

HObject* BackPageList() { return GetChildObject(GetPersonalRoot(), "BackPages", kInterfaceCollection, "List"); }

HCollection* BackPages() { return ToCollection(BackPageList()); }

// UrlEncode changes its argument in place, so a copy is encoded and the caller's text stays as it
// was.
void AppendEncoded(HString& out, const char* text)
{
    HString encoded(text);
    UrlEncode(encoded);
    out += encoded;
}

// "Param" of an entry from its arguments, in the order the property table
// yields them.
void BuildParam(HObject* entry)
{
    HTarget* args = ToTarget(GetChildObject(entry, "Args", kInterfaceTarget, "Object"));
    if (args == nullptr)
        return;
    HString param;
    HHashMapStringToValue& map = args->GetPropertyMap().map;
    HPosition position = map.GetStartPosition();
    while (position != nullptr) {
        HString name;
        HValue value;
        map.GetNextAssoc(position, name, value);
        if (value.IsEmpty())
            continue;
        // The separator also precedes the first pair: arguments A=1 and B=x y give "&A=1&B=x+y" or
        // its percent form, ready to follow a link that already has a query.
        param += "&";
        AppendEncoded(param, name.GetText());
        param += "=";
        AppendEncoded(param, value.GetText().GetText());
    }
    // Written even when no argument had a value, so that a Param from an earlier lookup is
    // replaced by the empty text.
    entry->SetPropertyString(CommandProp::Param, param);
}

// Compares stamps in list order and stops at the first match, so of two entries with equal stamps
// the one nearer the head is found. Param is built for the match alone, which means that a lookup
// also writes to the entry it returns.
HObject* FindBackPage(int32_t stamp)
{
    for (HObject* entry : GetCollectionMembers(BackPageList())) {
        if (TimeStampOf(entry->GetProperty(CommandProp::TimeStamp)) == stamp) {
            BuildParam(entry);
            return entry;
        }
    }
    return nullptr;
}

void ClearProperties(HObject* object)
{
    HTarget* target = ToTarget(object);
    if (target == nullptr)
        return;
    // The names are collected first, because removing a property while walking the map would
    // disturb the position of the walk.
    std::vector<HString> names;
    HHashMapStringToValue& map = target->GetPropertyMap().map;
    HPosition position = map.GetStartPosition();
    while (position != nullptr)
        names.push_back(map.GetNextKey(position));
    for (const HString& name : names)
        object->RemoveProperty(name.GetText());
}

// A report span's dates come from a form as text.
HDate PageDate(const char* name) { return ReadPageDate(name); }

}  // namespace

const HValue& HPersonalCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const HValue& HPersonalCommand::ChangePassword(HArgs&)
{
    // Only the presence of the two fields is tested here. A field that was sent empty passes, and
    // the values are not handed on: the system's ChangePassword takes no arguments.
    const HValue* password = GetCGIArgs().Find("Password", nullptr) != nullptr ? &Request("Password") : nullptr;
    const HValue* retype = GetCGIArgs().Find("Retype", nullptr) != nullptr ? &Request("Retype") : nullptr;
    if (password == nullptr || retype == nullptr)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    m_system.ChangePassword();
    return GetCommandEmptyValue();
}

const HValue& HPersonalCommand::GetBackPage(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(FindBackPage(TimeStampOf(arguments.GetAt(0))));
}

const HValue& HPersonalCommand::SetBackPage(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HGeneralSystem& system = m_system;
    // The UID named by the page must be that of the current user, and 0 is refused even when both
    // are 0, so no trail is written without a user.
    if (arguments.GetAt(0).GetDWord() != system.GetCurrentUID() || system.GetCurrentUID() == 0)
        return ObjectResult(nullptr);
    const HString page = GetArgumentText(arguments, 1);
    HCollection* list = BackPages();
    HObject* entry = nullptr;
    // While there are fewer than 20 entries a new one goes to the head. From the 21st page on the
    // tail entry, the oldest, is moved to the head and reused, so the list stops growing.
    if (list->GetCount() < kMaxBackPages) {
        entry = CreateStoredObject("Object", GetPersonalRoot());
        if (!list->AddHead(ToPersist(entry)))
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        GetChildObject(entry, "Args", kInterfaceTarget, "Object");
    } else {
        entry = list->GetTail();
        list->MoveToHead(entry->GetOID());
        // Without this the reused entry would carry the arguments of its former page into the next
        // Param.
        ClearProperties(GetChildObject(entry, "Args", kInterfaceTarget, "Object"));
    }
    entry->SetPropertyString(CommandProp::page, page);
    // The stamp is the key by which later requests find this entry. Its arguments are still empty
    // here; the entry is returned so that the caller can fill them.
    entry->SetPropertyTimeStamp(CommandProp::TimeStamp, system.GetRequestTime());
    return ObjectResult(entry);
}

const HValue& HPersonalCommand::SearchBackPage(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString page = GetArgumentText(arguments, 1);
    HObject* entry = FindBackPage(TimeStampOf(arguments.GetAt(0)));
    // The trail may be longer than the list or loop: at most 20 steps.
    for (int step = 0; entry != nullptr && step < kMaxBackPages; ++step) {
        // The starting entry is compared too, so a search can end without following any link. The
        // page name is matched without regard to case.
        const char* name = entry->GetProperty(CommandProp::page).GetCString();
        if (name != nullptr && StrCompareNoCase(name, page.GetText()) == 0)
            return ObjectResult(entry);
        // An entry without arguments or without a BPT value is the start of the trail, and the
        // search ends there with a null object.
        HObject* args = entry->GetObject("Args");
        if (args == nullptr || args->GetProperty(CommandProp::BPT).IsEmpty())
            break;
        entry = FindBackPage(TimeStampOf(args->GetProperty(CommandProp::BPT)));
    }
    return ObjectResult(nullptr);
}

const HValue& HPersonalCommand::GetCustomerObject(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    HObject* settings = GetPersonalWorkSpace(arguments.GetAt(0).GetDWord());
    return ObjectResult(GetChildObject(settings, "Customer", kInterfaceTarget, "Object"));
}

const HValue& HPersonalCommand::GetTotalObject(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetPersonalTotal(arguments.GetAt(0).GetDWord()));
}

const HValue& HPersonalCommand::SetReportView(HArgs&)
{
    HString name;
    // One totals object holds the scales of several reports under separate names: a TID of 7 gives
    // the property "Scale7".
    name.Format("Scale%s", Request("TID").GetText().GetText());
    const int32_t scale = Request("Scale").GetInt();
    const bool set = Request("SetView").GetInt() != 0;
    // The scale matters only when it is being set; a request that removes the setting passes with
    // any value. The check comes before the totals object is touched.
    if (set && scale <= 0)
        throw HLRException(LrError::BadScale, __FILE__, __LINE__);
    HObject* total = GetPersonalTotal(Request("WID").GetDWord());
    if (set)
        total->SetPropertyInt(name.GetText(), scale);
    else
        total->RemoveProperty(name.GetText());
    return GetCommandEmptyValue();
}

const HValue& HPersonalCommand::SetReportSpan(HArgs&)
{
    const int32_t span = Request("Span").GetInt();
    HObject* total = GetPersonalTotal(Request("WID").GetDWord());
    // Span 6 is the one that carries its own start and end dates. For any other value the stored
    // dates are removed, so that an old range does not linger beside the new span.
    if (span != 6) {
        total->SetPropertyInt(CommandProp::Span, span);
        total->RemoveProperty(CommandProp::SetDate);
        total->RemoveProperty(CommandProp::EndDate);
        return GetCommandEmptyValue();
    }
    const HDate start = PageDate("SetDate");
    const HDate end = PageDate("EndDate");
    // Checked before anything is written, so a refused range leaves the
    // earlier setting whole.
    CheckDateRange(start, end);
    total->SetPropertyInt(CommandProp::Span, span);
    total->SetPropertyDate(CommandProp::SetDate, start);
    total->SetPropertyDate(CommandProp::EndDate, end);
    return GetCommandEmptyValue();
}
