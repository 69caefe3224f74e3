// The application's script methods of the "System" object: downloads and
// thumbnails, request arguments, the databases of the application object,
// the order of stored lists, two formatting methods, the access checks, the
// administrator lists, the maintenance window and a few set-up steps.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "app/PropertyNames.h"
#include "core/HException.h"
#include <cctype>
#include "core/HStdioFile.h"
#include "server/HCommonAuth.h"
#include <cstdlib>
#include <utility>
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "markup/LinkMarkup.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HIterator.h"
#include "objdb/HNamedItems.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HVector.h"
#include "platform/PlatformStdout.h"
#include "script/ScriptNames.h"
#include "system/SystemDirectories.h"
#include "server/HLRServer.h"
#include "server/HServerLoginServices.h"
#include "system/FileLinks.h"
#include "system/HMaintenance.h"

#include "app/HLRSystem.h"
#include "app/HLRSystemScript.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "app/TemplateDatabase.h"

namespace {

// Gives the argument at that index, or the shared empty value when the call passed fewer. This is
// why the methods below can read optional trailing arguments without counting them first. The
// upper end alone is tested, so the index must not be negative.
const HValue& Arg(HArgs& arguments, int index)
{
    return index < arguments.GetCount() ? arguments.GetAt(index) : HValue::GetEmptyValue();
}

// Returns a text of its own, not a view of the argument. A pointer taken from the result with
// GetText() lasts only to the end of the full expression, which is enough to pass it to a call but
// not to keep it.
HString Text(HArgs& arguments, int index) { return HString(Arg(arguments, index).GetText()); }

int32_t Int(HArgs& arguments, int index) { return Arg(arguments, index).GetInt(); }

const HValue& True() { return GetScriptTrueValue(); }

// A download names its file by up to three parts; a part that is a text
// but no number (where the page expected an id) names nothing.
bool PartsAreIds(HArgs& arguments)
{
    // Index 2, the first part, is left unchecked. At 3 and 4 an empty or absent part passes and
    // "12" passes, while "abc" is refused because it is not empty yet reads as 0. The text "0" is
    // refused for the same reason.
    for (int index : {3, 4}) {
        const HString part = Text(arguments, index);
        if (!part.IsEmpty() && Int(arguments, index) == 0)
            return false;
    }
    return true;
}

HProperties* Arguments() { return GetRequestArguments(); }

// The first request argument of that name, created when missing.
HProperty* ArgumentItem(const char* name)
{
    // The result is null only when the run has no request arguments, so callers test it before
    // writing. An existing item is handed back as it is, with its old value, and a new one is
    // added after sorting is switched off.
    HProperties* arguments = Arguments();
    if (arguments == nullptr)
        return nullptr;
    HProperty* item = arguments->Find(name, nullptr);
    if (item == nullptr) {
        arguments->SetSorted(false);
        item = arguments->AddNew(name);
    }
    return item;
}

// Besides the usual ranges up to 23:59:59.99, exactly 24:00:00.00 counts as valid, so a window can
// end at midnight; 24:01 does not. Negative fields fail, which is how a time that was never filled
// in is recognised.
bool IsValidTime(const HTime& time)
{
    if (time.hour == 24)
        return time.minute == 0 && time.second == 0 && time.hundredths == 0;
    return time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
           time.second <= 59 && time.hundredths >= 0 && time.hundredths <= 99;
}

}  // namespace

// Start, end and message are handled separately: an invalid time or an empty message leaves the
// matching arguments as the request had them. Only hour and minute are passed on, so 22:30:15 as
// start gives SetHour 22 and SetMinute 30.
void HLRSystem::SetMaintenanceArguments(const HTime& start, const HTime& end, const HString& message)
{
    auto set = [](const char* name, int value) {
        if (HProperty* item = ArgumentItem(name))
            item->value.SetInt(value);
    };
    if (IsValidTime(start)) {
        set("SetHour", start.hour);
        set("SetMinute", start.minute);
    }
    if (IsValidTime(end)) {
        set("EndHour", end.hour);
        set("EndMinute", end.minute);
    }
    if (!message.IsEmpty())
        if (HProperty* item = ArgumentItem("Text"))
            item->value.SetString(message);
}

namespace {

using HLRScriptMethod = const HValue& (HLRSystemScriptMethods::*)(const char*, HArgs&);

// Pairs a script name with a member function of HLRSystemScriptMethods. All methods share one
// signature so that a single table can hold them; those that have no use for the name or the
// arguments leave the parameter unnamed.
struct HLRScriptMethodEntry {
    const char* name;
    HLRScriptMethod method;
};

}  // namespace

// The application's own script methods by name (any case); the general
// system object answers every other name.
const HValue& HLRSystem::CallMethod(const char* name, HArgs& arguments)
{
    // Built once, on the first call, and searched from the top, so the first row that matches
    // wins. A new script method needs a row here; without one its name falls through to the
    // general system object.
    static const HLRScriptMethodEntry kMethods[] = {
        {"FileDownload", &HLRSystemScriptMethods::MethodFileDownload},
        {"ImageDownload", &HLRSystemScriptMethods::MethodImageDownload},
        {"SetWorkSpaceID", &HLRSystemScriptMethods::MethodSetWorkSpaceID},
        {"SetBackID", &HLRSystemScriptMethods::MethodSetBackID},
        {"GetObject", &HLRSystemScriptMethods::MethodGetObject},
        {"SetObject", &HLRSystemScriptMethods::MethodSetObject},
        {"RemoveObject", &HLRSystemScriptMethods::MethodRemoveObject},
        {"CheckPoint", &HLRSystemScriptMethods::MethodCheckPoint},
        {"SaveClose", &HLRSystemScriptMethods::MethodSaveClose},
        {"CloseDatabase", &HLRSystemScriptMethods::MethodCloseDatabase},
        {"CloseAllDatabase", &HLRSystemScriptMethods::MethodCloseAllDatabase},
        {"AddParameter", &HLRSystemScriptMethods::MethodAddParameter},
        {"RemoveParameter", &HLRSystemScriptMethods::MethodRemoveParameter},
        {"ChangeOrderAll", &HLRSystemScriptMethods::MethodChangeOrderAll},
        {"Rate", &HLRSystemScriptMethods::MethodRate},
        {"GetAddressString", &HLRSystemScriptMethods::MethodGetAddressString},
        {"Access", &HLRSystemScriptMethods::MethodAccess},
        {"IsAdminEntry", &HLRSystemScriptMethods::MethodIsAdminEntry},
        {"IsAdminUserExist", &HLRSystemScriptMethods::MethodIsAdminUserExist},
        {"SetAdminUser", &HLRSystemScriptMethods::MethodSetAdminUser},
        {"ClearAdminGIDs", &HLRSystemScriptMethods::MethodClearAdminGIDs},
        {"Initialize", &HLRSystemScriptMethods::MethodInitialize},
        {"InitProductID", &HLRSystemScriptMethods::MethodInitProductID},
        {"RestoreDatabase", &HLRSystemScriptMethods::MethodRestoreDatabase},
        {"InitMaintenanceMode", &HLRSystemScriptMethods::MethodInitMaintenanceMode},
        {"SetMaintenanceMode", &HLRSystemScriptMethods::MethodSetMaintenanceMode},
        {"ClearMaintenanceMode", &HLRSystemScriptMethods::MethodClearMaintenanceMode},
        {"CheckData", &HLRSystemScriptMethods::MethodCheckData},
        {"CanExecRoutine", &HLRSystemScriptMethods::MethodCanExecRoutine},
        {"ExistStorageDirectory", &HLRSystemScriptMethods::MethodExistStorageDirectory},
        {"IsCommandMaintenanceMode", &HLRSystemScriptMethods::MethodIsCommandMaintenanceMode},
        {"GetDefaultSpaceID", &HLRSystemScriptMethods::MethodGetDefaultSpaceID},
        {"ChangeDatabaseMode", &HLRSystemScriptMethods::MethodChangeDatabaseMode},
        {"InitApiArgument", &HLRSystemScriptMethods::MethodInitApiArgument},
        {"RequireRecord", &HLRSystemScriptMethods::MethodRequireRecord},
        {"Attempt", &HLRSystemScriptMethods::MethodAttempt},
        {"Refuse", &HLRSystemScriptMethods::MethodRefuse},
    };
    // A null name is answered here, before SameName or the general system object could receive it.
    if (name == nullptr)
        return HValue::GetEmptyValue();
    for (const HLRScriptMethodEntry& entry : kMethods)
        if (SameName(name, entry.name))
            return (m_scriptMethods.*entry.method)(name, arguments);
    // The qualified call picks the base class's version directly. An unqualified one would enter
    // this function again with the same name and never end.
    return HGeneralSystem::CallMethod(name, arguments);
}

const HValue& HLRSystemScriptMethods::MethodFileDownload(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    // Four arguments are the minimum, although up to eight are read. With exactly four, the third
    // part and the two texts after it are empty, and the number at index 7 is read from the empty
    // value.
    if (count < 4 || !PartsAreIds(arguments))
        return empty;
    HFilePathParts parts{Text(arguments, 2), Text(arguments, 3), Text(arguments, 4)};
    m_system.SendFile(Text(arguments, 0).GetText(), Text(arguments, 1).GetText(), parts, Text(arguments, 5).GetText(),
             Text(arguments, 6).GetText(), Int(arguments, 7));
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodImageDownload(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count < 4 || !PartsAreIds(arguments))
        return empty;
    // The three parts need named variables because the array below holds bare pointers into them.
    // Pointers taken from temporaries would dangle as soon as the array's own statement ended,
    // before WriteThumbnail reads them.
    const HString p0 = Text(arguments, 2), p1 = Text(arguments, 3), p2 = Text(arguments, 4);
    const char* const parts[3] = {p0.GetText(), p1.GetText(), p2.GetText()};
    m_system.WriteThumbnail(Text(arguments, 0).GetText(), Text(arguments, 1).GetText(), parts,
                   Text(arguments, 5).GetText(), Text(arguments, 6).GetText(), Int(arguments, 7),
                   Int(arguments, 8), Int(arguments, 9));
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodSetWorkSpaceID(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    // The number is stored without looking up the work space. It is kept unsigned, so -1 becomes
    // 4294967295. A call without arguments leaves the current id in place.
    if (count >= 1)
        m_system.m_workSpaceId = static_cast<uint32_t>(Int(arguments, 0));
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodSetBackID(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    // A value other than 0 also changes how MakeMailLink answers: it then gives the escaped
    // address alone, without a link.
    if (count >= 1)
        m_system.m_storageId = static_cast<uint32_t>(Int(arguments, 0));
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodGetObject(const char*, HArgs& arguments)
{
    // Names HSystem explicitly, for two reasons: the table of HLRSystem::CallMethod would find
    // "GetObject" and lead straight back here, and the general system object's own handling is
    // passed over as well.
    return m_system.HSystem::CallMethod("GetObject", arguments);
}

const HValue& HLRSystemScriptMethods::MethodSetObject(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count < 3)
        return empty;
    const HValue& value = Arg(arguments, 0);
    // Only an object value that is an HPersist and offers interface 1 can become a root object.
    // Anything else, including a null object, ends the call quietly with the empty value.
    HPersist* object = value.GetType() == HValue::kObject ? dynamic_cast<HPersist*>(value.GetObject()) : nullptr;
    if (object == nullptr || object->GetInterface(1) == nullptr)
        return empty;
    const HString childName = Text(arguments, 1);
    // A name that already leads to an object is left alone, so this method never replaces one. A
    // page that wants to replace an object has to call RemoveObject first.
    if (m_system.GetObject(childName.GetText()) != nullptr)
        return empty;
    HDatabaseEntry* entry = m_system.FindDatabase(Text(arguments, 2).GetText());
    if (entry == nullptr || !m_system.OpenForWriting(*entry))
        return empty;
    // The object must already belong to the very database it is to be a root of; the two pointers
    // are compared, not the names. This is tested after the opening, so a mismatch still leaves
    // the database open.
    if (object->GetDatabase() == entry->database.get())
        entry->database->SetRootObject(childName.GetText(), object);
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodRemoveObject(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count < 2)
        return empty;
    // The arguments are the object's name and then the database, whereas SetObject takes the
    // object first, its name second and the database third.
    HDatabaseEntry* entry = m_system.FindDatabase(Text(arguments, 1).GetText());
    if (entry == nullptr || !m_system.OpenForWriting(*entry))
        return empty;
    entry->database->RemoveRootObject(Text(arguments, 0).GetText());
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodCheckPoint(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count >= 1)
        m_system.CheckPoint(Text(arguments, 0).GetText());
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodSaveClose(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    // Commit has to run while the databases are still open, so it comes before Close.
    // MethodCloseAllDatabase calls Close alone, without this step.
    m_system.Commit();
    m_system.Close();
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodCloseDatabase(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count >= 1)
        m_system.CloseDatabase(Text(arguments, 0).GetText());
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodCloseAllDatabase(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    m_system.Close();
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodAddParameter(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    // Unlike ArgumentItem, this does not look for an argument of the same name first: it adds a
    // new item on each call. Repeated names are how MethodChangeOrderAll receives its list.
    if (count >= 2 && Arguments() != nullptr) {
        Arguments()->SetSorted(false);
        Arguments()->AddNew(Text(arguments, 0).GetText())->value = Arg(arguments, 1);
    }
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodRemoveParameter(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count >= 1 && Arguments() != nullptr) {
        const HString parameter = Text(arguments, 0);
        HPosition position = nullptr;
        // Find reports where the match is through the position, and RemoveAt takes that item out.
        // The search is repeated until it finds nothing, so repeated arguments of one name all go.
        while (Arguments()->Find(parameter.GetText(), &position) != nullptr)
            Arguments()->RemoveAt(position);
    }
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodChangeOrderAll(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count < 2 || Arguments() == nullptr)
        return empty;
    // The first argument is the list object, the second the name of a request argument that occurs
    // once per entry, in the wanted order. A value that is no object, or a null one, changes
    // nothing.
    const HValue& value = Arg(arguments, 0);
    HObject* object = value.GetType() == HValue::kObject ? value.GetObject() : nullptr;
    if (object == nullptr)
        return empty;
    const HString argumentName = Text(arguments, 1);
    // The values are copied out before the list is touched, so the walk over the request arguments
    // is finished by the time entries move. Names are compared without regard to case.
    std::vector<HValue> order;
    HPosition position = Arguments()->GetHeadPosition();
    while (position != nullptr) {
        // GetNext returns the item at the position and moves the position on, so the loop ends
        // once it becomes null.
        HProperty* item = Arguments()->GetNext(position);
        if (item->name.CompareNoCase(argumentName.GetText()) == 0)
            order.push_back(item->value);
    }
    // In a vector the named values move to the front. With 5, 7, 9 stored and 9, 7 requested, 9 is
    // taken out and put at index 0, giving 9, 5, 7; then 7 goes to index 1, giving 9, 7, 5. Values
    // that were not named keep their order behind them.
    if (HVector* vector = ToVector(object)) {
        int index = 0;
        for (const HValue& v : order) {
            const int found = vector->IndexOf(v);
            if (found >= 0)
                vector->RemoveAt(found);
            // The removal may have left the vector too short for an insertion at this index. With
            // a single entry 5, taking it out leaves a count of 0, so it is added at the end
            // instead.
            if (index < vector->GetCount())
                vector->InsertAt(index, v);
            else
                vector->Add(v);
            ++index;
        }
    } else if (HCollection* collection = ToCollection(object)) {
        // In a collection the named entries end up last, because each one moves to the tail in
        // turn. With 5, 7, 9 stored and 9, 5 requested, the result is 7, 9, 5. The values are read
        // as numbers here, not compared as values.
        for (const HValue& v : order)
            collection->MoveToTail(static_cast<uint32_t>(v.GetInt()));
    }
    return empty;
}

// Gives the first number as a percentage of the second, in one of two forms: two arguments give a
// whole number, and a third gives a text with that many decimals. Both write to m_system.m_answer,
// which later methods reuse, so the returned reference is good only until the next answer.
const HValue& HLRSystemScriptMethods::MethodRate(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count < 2)
        return empty;
    // 64 bits: a count times 100 must not wrap.
    const int64_t a = Int(arguments, 0);
    const int64_t b = Int(arguments, 1);
    if (count == 2) {
        // Integer division cuts the fraction off: 2 of 3 gives 200 / 3 = 66. A total of 0 answers
        // 0 instead of dividing.
        m_system.m_answer.SetInt(b == 0 ? 0 : static_cast<int32_t>(a * 100 / b));
        return m_system.m_answer;
    }
    // Negative digit counts become 0. The text form rounds where the number form cuts, so 2 of 3
    // with 0 digits gives "67", and with 1 digit "66.7".
    int digits = Int(arguments, 2);
    if (digits < 1)
        digits = 0;
    const double rate = b == 0 ? 0.0 : static_cast<double>(a) * 100.0 / static_cast<double>(b);
    char format[16];
    // The format itself is built first: the doubled percent sign comes out as one, so 2 digits
    // give "%.2f". Even a ten-digit count needs only 14 bytes with the closing null, so 16 are
    // enough.
    std::snprintf(format, sizeof format, "%%.%df", digits);
    char text[400];
    // The length is bounded by the buffer: a very large digit count gives a text cut off at 399
    // characters.
    std::snprintf(text, sizeof text, format, rate);
    m_system.m_answer.SetCString(text);
    return m_system.m_answer;
}

const HValue& HLRSystemScriptMethods::MethodGetAddressString(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count < 1)
        return empty;
    const HString address = Text(arguments, 0);
    const HString display = Text(arguments, 1);
    // A missing or blank display name gives the address alone, with no quotes or angle brackets.
    // Otherwise a display name of Desk and an address A come out as "Desk" <A>.
    if (count < 2 || IsBlankText(display.GetText())) {
        m_system.m_answer.SetString(address);
    } else {
        HString text;
        text.Format("\"%s\" <%s>", display.GetText(), address.GetText());
        m_system.m_answer.SetString(text);
    }
    return m_system.m_answer;
}

// Runs the check that belongs to the named kind. The result is empty for each kind handled here,
// so a page learns nothing from the value and must not test it. A missing or unknown kind goes to
// the general system object under the name the script used.
const HValue& HLRSystemScriptMethods::MethodAccess(const char* name, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count < 1)
        return m_system.HGeneralSystem::CallMethod(name, arguments);
    const HString kind = Text(arguments, 0);
    // The pointer looks into kind, which must therefore outlive the whole chain of comparisons.
    const char* k = kind.GetText();
    if (SameName(k, "WorkSpace"))
        m_system.CheckWorkSpaceAccess();
    else if (SameName(k, "Mail"))
        m_system.CheckMailAccess();
    else if (SameName(k, "Form"))
        m_system.CheckFormAccess();
    else if (SameName(k, "Customer"))
        m_system.CheckCustomerAccess();
    else if (SameName(k, "Post"))
        m_system.CheckPostAccess();
    else if (SameName(k, "Report"))
        m_system.CheckReportAccess();
    else if (SameName(k, "Template"))
        m_system.CheckTemplateAccess();
    else if (SameName(k, "User"))
        m_system.CheckUserAccess();
    else if (SameName(k, "AdminUser")) {
        // This kind asks for two things in turn: an ordinary log-in, then the administrator's.
        m_system.RequireLogin();
        m_system.RequireAdminLogin();
    } else
        return m_system.HGeneralSystem::CallMethod(name, arguments);
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodIsAdminEntry(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    return m_system.HasAdminEntries() ? True() : empty;
}

const HValue& HLRSystemScriptMethods::MethodIsAdminUserExist(const char*, HArgs&)
{
    // "No" is the number 0 here, while MethodIsAdminEntry answers it with the empty value. Pages
    // that compare results rather than just test them can see the difference.
    if (m_system.GetAdministrators().UserExists())
        return True();
    m_system.m_answer.SetInt(0);
    return m_system.m_answer;
}

// The administrator's own settings: pages are not the only way in, so
// each of these asks for the administrator log-in itself.
const HValue& HLRSystemScriptMethods::MethodSetAdminUser(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    // The log-in check stands before the change on purpose: SetFromRequest takes the new settings
    // from the request itself, so nothing may be stored ahead of the check.
    m_system.RequireAdminLogin();
    m_system.GetAdministrators().SetFromRequest();
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodClearAdminGIDs(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    m_system.RequireAdminLogin();
    m_system.GetAdministrators().ClearGroups();
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodInitialize(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    m_system.RequireAdminLogin();
    // On a cloud server nothing happens beyond the log-in check. Elsewhere the site URL is stored
    // and then the product id set up; MethodInitProductID does that second step by itself,
    // whatever the server.
    if (!m_system.IsCloudServer()) {
        m_system.StoreSiteURL();
        m_system.GetInstallation().InitProductID();
    }
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodInitProductID(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    m_system.RequireAdminLogin();
    m_system.GetInstallation().InitProductID();
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodRestoreDatabase(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    m_system.RequireAdminLogin();
    m_system.RestoreAllDatabases();
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodInitMaintenanceMode(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    // Both times start invalid: a file without a window sets nothing.
    HTime start;
    HTime end;
    HString message;
    // The arguments are set whatever this returns, since invalid times and an empty message change
    // none of them. The result only tells the page whether the settings were read.
    const bool read = ReadMaintenanceSettings(start, end, message, 0);
    m_system.SetMaintenanceArguments(start, end, message);
    return read ? True() : empty;
}

const HValue& HLRSystemScriptMethods::MethodSetMaintenanceMode(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    m_system.RequireAdminLogin();
    // A missing argument reads as 0, which is a real hour, and not as -1, the value the checks
    // below treat as "no time".
    auto number = [](const char* argument) {
        const HValue* value = HLRSystem::FindArgument(argument);
        return value != nullptr ? value->GetInt() : 0;
    };
    const int sh = number("SetHour"), sm = number("SetMinute");
    const int eh = number("EndHour"), em = number("EndMinute");
    // Start and end must be given together or not at all. SetHour 22 with EndHour -1 fails with
    // BadEndTime, the reverse with BadStartTime; two hours of -1 pass both tests and are handed on
    // as they are.
    if (sh == -1 && eh != -1)
        throw HServerException(RequestError::BadStartTime, __FILE__, __LINE__);
    if (sh != -1 && eh == -1)
        throw HServerException(RequestError::BadEndTime, __FILE__, __LINE__);
    const HValue* text = HLRSystem::FindArgument("Text");
    const HString message(text != nullptr ? text->GetText() : HString());
    WriteMaintenanceFile(sh, sm, eh, em, message.GetText(), nullptr, 10, false, false);
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodClearMaintenanceMode(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    m_system.RequireAdminLogin();
    ResetMaintenanceFile(false, 0);
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodCheckData(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    m_system.WriteCheckDataDownload();
    return empty;
}

// The scheduled routine runs on every host this program runs on.
const HValue& HLRSystemScriptMethods::MethodCanExecRoutine(const char*, HArgs&)
{
    return True();
}

const HValue& HLRSystemScriptMethods::MethodExistStorageDirectory(const char*, HArgs& arguments)
{
    const HValue& empty = HValue::GetEmptyValue();
    HString folder;
    // The data directory is joined without a slash, so its text has to end with one. An argument
    // of 3 asks for the folder lr/back3 below it.
    folder.Format("%slr/back%d", GetUserDataDirectory().GetText(), Int(arguments, 0));
    return IsDirectory(folder.GetText()) ? True() : empty;
}

const HValue& HLRSystemScriptMethods::MethodIsCommandMaintenanceMode(const char*, HArgs&)
{
    if (HasMaintenanceCommand())
        return True();
    m_system.m_answer.SetInt(0);
    return m_system.m_answer;
}

const HValue& HLRSystemScriptMethods::MethodGetDefaultSpaceID(const char*, HArgs&)
{
    // The return value of GetDefaultWorkSpace is not used: the answer is read from m_workSpaceId
    // afterwards, so the call must come first. Without an application server there is nothing to
    // ask, and the request fails.
    if (HLRServer* server = m_system.GetAppServer())
        server->GetDefaultWorkSpace();
    else
        throw HLRException(LrError::NoWorkspaceChosen, __FILE__, __LINE__);
    m_system.m_answer.SetInt(static_cast<int32_t>(m_system.m_workSpaceId));
    return m_system.m_answer;
}

const HValue& HLRSystemScriptMethods::MethodChangeDatabaseMode(const char*, HArgs& arguments)
{
    const int count = arguments.GetCount();
    const HValue& empty = HValue::GetEmptyValue();
    if (count < 2)
        return empty;
    const HString mode = Text(arguments, 1);
    // The mode is settled before any database is touched. "rw" and "r" are accepted in any case;
    // another text ends the call with all modes unchanged.
    int32_t value = 0;
    if (mode.CompareNoCase("rw") == 0)
        value = HDatabaseEntry::kReadWrite;
    else if (mode.CompareNoCase("r") == 0)
        value = HDatabaseEntry::kReadOnly;
    else
        return empty;
    const HString database = Text(arguments, 0);
    // "other" is a reserved word here and not a database name: it sends the mode to
    // SetOtherDatabaseMode.
    if (database.CompareNoCase("other") == 0)
        m_system.SetOtherDatabaseMode(value);
    else
        m_system.SetDatabaseMode(database.GetText(), value);
    return empty;
}

const HValue& HLRSystemScriptMethods::MethodInitApiArgument(const char*, HArgs&)
{
    const HValue& empty = HValue::GetEmptyValue();
    if (HLRServer* server = m_system.GetAppServer())
        server->MapApiArguments();
    return empty;
}

// A page that shows or changes one record ends here when the record is not
// there: the request fails with that record's own error (its 404 or 403
// page), never an empty record with live buttons. A code that is not a
// "missing" or "refused" error of the table stands for a missing object.
const HValue& HLRSystemScriptMethods::MethodRequireRecord(const char*, HArgs& arguments)
{
    const HValue& empty = HValue::GetEmptyValue();
    const HValue& record = Arg(arguments, 0);
    // What counts as present depends on the type: an object must not be null, a number must not be
    // 0, and any other value must not be empty. So an id of 0 fails like a missing record.
    bool present = !record.IsEmpty();
    if (record.GetType() == HValue::kObject)
        present = record.GetObject() != nullptr;
    else if (record.GetType() == HValue::kInt)
        present = record.GetInt() != 0;
    if (present)
        return empty;
    int32_t code = arguments.GetCount() > 1 ? Int(arguments, 1) : 0;
    // A code the error table does not know gets status 0. Like a known code with, say, status 400,
    // it fails the next test and is replaced by ObjectNotFound.
    const int status = FindErrorInfo(code) != nullptr ? GetRequestErrorHttpStatus(code, false) : 0;
    if (status != 404 && status != 403)
        code = ServerError::ObjectNotFound;
    // Codes from 20000 up leave as an HLRException, lower ones as an HServerException. One of the
    // two is thrown in any case, so the method returns only when the record is present.
    if (code >= 20000)
        throw HLRException(code, __FILE__, __LINE__);
    throw HServerException(code, __FILE__, __LINE__);
}

// A settings form's action whose refusal belongs beside the form: calls the
// method of the command ("Mail", "AddAccount", then the method's own
// arguments; an empty command name calls the system's own method, such as
// "SetMaintenanceMode"). When it refuses (an input or
// missing-object error), nothing of what it wrote is kept: the run's
// databases are closed rolling back, to be opened again as the page reads
// on; the request arguments "Refused" (the code) and "RefusedText" (its
// sentence) tell the page, the answer gets the refusal's status (the page
// is the form again, not a stored change), and the result is empty. Any
// other failure ends the request as usual, a missing right too (its error
// page: the user may not use the form at all). Pages call it before they
// hold any stored object.
const HValue& HLRSystemScriptMethods::MethodAttempt(const char*, HArgs& arguments)
{
    const HValue& empty = HValue::GetEmptyValue();
    // Only a refusal of this run tells the page so, never a request that
    // names these arguments itself.
    if (HProperties* args = Arguments())
        for (const char* name : {"Refused", "RefusedText"})
            if (HProperty* item = args->Find(name, nullptr))
                item->value.SetString(HString(""));
    // An empty name selects this system object, so the call goes through its CallMethod and table
    // again. A name that is not found, or a run without a command object, gives null and is
    // refused below.
    const HString name = Text(arguments, 0);
    HObject* commands = m_system.GetCommandObject();
    HObject* command = name.IsEmpty() ? static_cast<HObject*>(&m_system)
                       : commands != nullptr ? commands->GetObject(name.GetText())
                                             : nullptr;
    // A page that names no action it can run must not go on as if it ran.
    if (arguments.GetCount() < 2 || command == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    // The command's method must see its own arguments from index 0. For "Mail", "AddAccount", x, y
    // it gets x at 0 and y at 1.
    HArgs rest;
    for (int i = 2; i < arguments.GetCount(); ++i)
        rest.Add(arguments.GetAt(i));
    const HString method = Text(arguments, 1);
    try {
        return command->CallMethod(method.GetText(), rest);
    } catch (const HToolsException& e) {
        const int32_t code = e.GetCode();
        // The status depends on the code and on whether the request is a POST. Only 400 and 404
        // are turned into a message beside the form; with any other status the same exception is
        // thrown on, before anything is closed here.
        const int status = GetRequestErrorHttpStatus(code, m_system.IsPostRequest());
        if (status != 400 && status != 404)
            throw;
        {
            // The scope object must exist while Close runs, as it is what makes the closing drop
            // the writes. The inner braces end it right after, so that databases closed later in
            // the same run are not affected.
            HSQLiteDatabase::DiscardScope discard;
            m_system.Close();
        }
        // Told only after the databases are closed, so the page reads the refusal once the
        // rollback is done.
        TellRefusal(code, status);
        return empty;
    }
}

// A settings action the page itself refuses before running it (a
// confirmation left unchecked): told as Attempt tells a refusal, with the
// code's sentence and status; nothing was written.
const HValue& HLRSystemScriptMethods::MethodRefuse(const char*, HArgs& arguments)
{
    // The caller's code is used without the 400 or 404 limit of MethodAttempt: whatever status it
    // maps to becomes the page's status.
    const int32_t code = static_cast<int32_t>(Arg(arguments, 0).GetInt());
    TellRefusal(code, GetRequestErrorHttpStatus(code, m_system.IsPostRequest()));
    return HValue::GetEmptyValue();
}

// Leaves the refusal where the page looks for it. Existing items are overwritten rather than added
// again, so a request that carries these names itself cannot put an older value in front. Without
// request arguments the status is still set.
void HLRSystemScriptMethods::TellRefusal(int32_t code, int status)
{
    if (HProperties* args = Arguments()) {
        HProperty* item = args->Find("Refused", nullptr);
        (item != nullptr ? item : args->AddNew("Refused"))->value.SetInt(code);
        item = args->Find("RefusedText", nullptr);
        (item != nullptr ? item : args->AddNew("RefusedText"))->value.SetString(HString(GetErrorSentence(code)));
    }
    m_system.GetRequest().response->SetPageStatus(status);
}

// Returns whether the database is open. One that is open already is taken as it stands, with its
// mode neither read nor changed. Otherwise the mode is set first, then the database opened. An
// HException becomes false, which SetObject and RemoveObject turn into a quiet empty answer.
bool HLRSystem::OpenForWriting(HDatabaseEntry& entry)
{
    if (entry.database->IsOpen())
        return true;
    entry.mode = HDatabaseEntry::kReadWrite;
    try {
        // The entry is recognised by its address, not its name, so it must be one of this system's
        // own members. Whatever is neither the user nor the system database is opened as the
        // personal one.
        if (&entry == &m_userDatabase)
            return OpenUserDatabase() != nullptr;
        return OpenSystemDatabase(&entry == &m_systemDatabase ? kSystemDatabase : kPersonalDatabase);
    } catch (const HException&) {
        return false;
    }
}

// Opens and closes the user, system and personal databases in that order, then goes through the
// files of each work space. Databases that are closed when it starts are opened here for the
// purpose, and a failed opening skips only its own step.
void HLRSystem::RestoreAllDatabases()
{
    // 0 stands for "no user". The id must be read before the user database closes, because the
    // closing forgets the users and the personal database below is chosen by this id.
    uint32_t remembered = 0;
    if (m_userDatabase.database->IsOpen() || OpenDatabase(&m_userDatabase, 0, nullptr, 10, true)) {
        if (HObject* user = m_currentUser)
            remembered = user->GetOID();
        // Closing by name forgets the users and blocks the user database
        // for the rest of the run.
        CloseDatabase(m_userDatabase.name);
        // The user object belonged to the database just closed, so the pointer must not be used
        // again.
        m_currentUser = nullptr;
    }
    if (OpenSystemDatabase(kSystemDatabase))
        m_systemDatabase.database->Close();
    if (remembered != 0) {
        // The mode must be set before the opening. A personal database that is already open is
        // neither opened again nor closed.
        m_personalDatabase.mode = HDatabaseEntry::kReadOnly;
        if (!m_personalDatabase.database->IsOpen() &&
            OpenDatabase(&m_personalDatabase, static_cast<int32_t>(remembered), nullptr, 10, true))
            m_personalDatabase.database->Close();
    }
    HCollection* spaces = ToCollection(GetWorkSpaceList());
    if (spaces == nullptr)
        return;
    // The work spaces are gathered first, so that no iterator is in use while the visits below
    // work on files. The list holds plain pointers and owns nothing.
    std::vector<HObject*> list;
    HIterator* iterator = spaces->GetIterator();
    while (iterator != nullptr && iterator->HasNext())
        if (HObject* space = iterator->GetNext())
            list.push_back(space);
    // A service that is not set up is skipped, and the others still run. The template database is
    // probed for each work space regardless of the services.
    for (HObject* space : list) {
        // The mail store first, then the address book and the forms.
        if (m_services.mail != nullptr)
            m_services.mail->VisitWorkSpaceFiles(*this, space);
        if (m_services.customers != nullptr)
            m_services.customers->VisitWorkSpaceFiles(space);
        if (m_services.forms != nullptr)
            m_services.forms->VisitWorkSpaceFiles(space);
        // 3: the "CommonDB" group.
        ProbeTemplateDatabase(space->GetOID(), GetDatabaseGroup(3));
    }
}

bool HLRSystem::WriteRawLineFeed()
{
    // What the page buffered goes first, so that the line feed lands after it.
    FlushOutput();
    // Binary mode keeps a platform that translates text output from turning the line feed into two
    // characters. The flush has to come before the mode is switched back, or the buffered byte
    // would still go out in text mode.
    platform::SetStdoutBinary(true);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    platform::SetStdoutBinary(false);
    // The byte went to stdout directly, past the page's own output, so it has to be reported
    // separately.
    NoteOutputBytes("\n", 1);
    return true;
}

// The output is filled in on each path, with the address escaped for HTML. The result is false
// only when no mail query could be made, and even then the caller has the plain address to show. A
// null address is treated as an empty one.
bool HLRSystem::MakeMailLink(HString& out, const char* address)
{
    HString escaped;
    HtmlEscapeToString(address != nullptr ? address : "", escaped);
    if (m_print != 0 || m_storageId != 0) {
        out = escaped;
        return true;
    }
    // The address is needed in two encodings: form-encoded inside the query and HTML-escaped as
    // the visible text. Swapping them would break the link or the page.
    const HString encoded = FormEncodeText(address != nullptr ? address : "");
    HString query;
    query.Format("&%s=%s", "Text", encoded.GetText());
    HString pageQuery;
    if (m_services.mail == nullptr || !m_services.mail->MakeMailToQuery(*this, m_applicationId, query.GetText(), pageQuery)) {
        out = escaped;
        return false;
    }
    const HString url = MakeMailComposeUrl(GetRequest().programName.GetText(), pageQuery.GetText());
    HString icon;
    MakeImageTag(*this, "mail_write20.png", false, 0, 0, icon);
    icon += escaped;
    out = LinkTag(url.GetText(), nullptr, icon.GetText());
    return true;
}

// ---- page variables of the server settings and services --------------------------------

bool HLRSystem::CheckJsonpKey(const char* key, const char* callback)
{
    // The callback is ^[a-zA-Z0-9_.]+$: a plain name path, nothing a page
    // could be made to run.
    if (callback == nullptr || *callback == '\0')
        return false;
    // The cast matters: a plain char may be negative for bytes above 127, and isalnum is undefined
    // for such values.
    for (const char* c = callback; *c != '\0'; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '.')
            return false;
    const HCommonAuthRun run = GetCommonAuthRun();
    if (!IsCommonAuthEnabled(run))
        return false;
    const HString password = GetCommonAuthPassword(run, 1);
    // The request has decoded the key already (query and form values
    // alike): decoding it again would turn the "+" of its Base64 into a
    // blank.
    const HString decoded(key != nullptr ? key : "");
    // The key is the Base64 payload, a colon and the digest. Base64 has no colon of its own, so
    // the first one is the divider.
    const int colon = decoded.Find(':');
    if (colon < 0)
        return false;
    HString payload(decoded.GetText(), colon);
    // Decoded in place, since the digest is computed over the decoded payload and not over its
    // Base64 form.
    Base64DecodeString(payload);
    const HString digest(decoded.GetText() + colon + 1);
    HString expected;
    // Page and expiry are read from the payload only after its digest has matched, so this test
    // must stay ahead of the parsing below.
    if (!HmacSha256Hex(payload, password, expected) || !SecureTextEquals(expected, digest))
        return false;
    const int separator = payload.Find(':');
    // Both a missing colon (-1) and an empty page name (0) are refused. For the payload
    // "list:1700000000" the separator is 4, the page "list" and the expiry 1700000000.
    if (separator <= 0)
        return false;
    const HValue* page = FindArgument("page");
    const HString pageName(page != nullptr ? page->GetText() : HString());
    if (HString(payload.GetText(), separator).Compare(pageName.GetText()) != 0)
        return false;
    // Text that is no number reads as 0, which counts as long expired. A key is still accepted at
    // the exact moment of its expiry, and its time must use the same unit as GetRequestTime.
    const long long expiry = std::strtoll(payload.GetText() + separator + 1, nullptr, 10);
    return expiry >= GetRequestTime();
}

// The page variables of the server settings, the static file paths and the
// installation's state.
struct HLRServerVariables {
    using S = HLRSystem;
    static const HRequest& Request(S& s) { return s.GetRequest(); }
    static bool Cloud(S& s) { return Request(s).cloud; }
    // Writes 1 or 0 and hands back the same value, so "off" is a number here. Some of the
    // variables below return the empty value for "off" instead of calling this.
    static const HValue& Flag(HValue& out, bool on) { return out.SetInt(on ? 1 : 0); }
    static const HValue& Text(HValue& out, const char* text) { return out.SetCString(text); }

    // Returns the installation's own value and leaves the passed one untouched, so callers must
    // use the returned reference and not assume that their value was filled.
    static const HValue& ProductID(S& s, const char*, HValue&) { return s.GetInstallation().GetProductID(); }
    // One body serves the four static paths. The template takes the address of a named constant,
    // because a string literal cannot be a template argument; each constant gives a separate
    // function for the table.
    template <const char* const* Relative>
    static const HValue& StaticPath(S& s, const char*, HValue& out)
    {
        HString path;
        s.MakeExternalPath(path, *Relative);
        return Text(out, path.GetText());
    }
    static const HValue& LocationPath(S& s, const char*, HValue& out)
    {
        const HRequest& request = Request(s);
        if (!request.hasHost)
            return HValue::GetEmptyValue();
        return Text(out, request.host.GetText());
    }
    static const HValue& IsPardelDB(S& s, const char*, HValue& out)
    {
        // Closing first makes the test a fresh opening, not the state left by earlier use. After a
        // success the link stays open.
        s.GetGroupwareLink().Close();
        return s.GetGroupwareLink().Open() ? Flag(out, true) : HValue::GetEmptyValue();
    }
    static const HValue& ExternalFilePath(S& s, const char*, HValue& out)
    {
        HString path;
        s.MakeExternalPath(path, "");
        // The path is made for an empty name and then loses its last character, so
        // MakeExternalPath must return at least one.
        path.Truncate(path.GetLength() - 1);
        return Text(out, path.GetText());
    }
    static const HValue& IsTask(S& s, const char*, HValue& out)
    {
        return s.GetInstallation().IsTaskRecent() ? Flag(out, true) : HValue::GetEmptyValue();
    }
    static const HValue& WSCount(S& s, const char*, HValue& out) { return out.SetInt(s.CountAccessibleWorkSpaces()); }
    static const HValue& IsAlert(S& s, const char*, HValue& out)
    {
        return s.GetInstallation().AlertFileExists() ? Flag(out, true) : HValue::GetEmptyValue();
    }
    static const HValue& Alert(S& s, const char*, HValue& out)
    {
        // The text is read anew on each use, and this must happen before GetAlertText is asked for
        // it.
        s.GetInstallation().ReadAlertText();
        return Text(out, s.GetInstallation().GetAlertText().GetText());
    }
    static const HValue& IsCloud(S& s, const char*, HValue& out) { return Flag(out, Cloud(s)); }
    // Serves both UseNestedGroups and IsCloudUserAdmin, so a change here alters the two together.
    static const HValue& Nested(S& s, const char*, HValue& out) { return Flag(out, Cloud(s) && Request(s).cloudUserAdmin); }
    static const HValue& IsFtsUI(S& s, const char*, HValue& out) { return Flag(out, s.IsFtsUIEnabled() != 0); }
    static const HValue& DisableCustomizeJS(S& s, const char*, HValue& out)
    {
        return Flag(out, Request(s).disableCustomizeJs);
    }
    static const HValue& ExportMaxAttachedFileSizeMB(S& s, const char*, HValue& out)
    {
        const HRequest& request = Request(s);
        return out.SetInt(request.webFront ? request.exportMaxAttachedFileSizeMB : 0);
    }
    static const HValue& MaxReceiveSizeMB(S& s, const char*, HValue& out)
    {
        return out.SetInt(Request(s).maxReceiveSizeMB);
    }

    static constexpr const char* kImage = "image";
    static constexpr const char* kHtml = "html";
    static constexpr const char* kCss = "html/css";
    static constexpr const char* kJs = "html/js";

    // Ties each name to its declared type and the function that computes it. A new variable needs
    // a function above and a row here; nothing is computed until the name is asked for.
    static constexpr HPropertyTable kTable{{
        PropertyComputed<S>(AppProp::ProductID, HValue::kEmpty, &ProductID),
        PropertyComputed<S>(AppProp::IMG_PATH, HValue::kString, &StaticPath<&kImage>),
        PropertyComputed<S>(AppProp::HTM_PATH, HValue::kString, &StaticPath<&kHtml>),
        PropertyComputed<S>(AppProp::CSS_PATH, HValue::kString, &StaticPath<&kCss>),
        PropertyComputed<S>(AppProp::JS_PATH, HValue::kString, &StaticPath<&kJs>),
        PropertyComputed<S>(AppProp::LocationPath, HValue::kString, &LocationPath),
        PropertyComputed<S>(AppProp::IsPardelDB, HValue::kInt, &IsPardelDB),
        PropertyComputed<S>(AppProp::ExternalFilePath, HValue::kString, &ExternalFilePath),
        PropertyComputed<S>(AppProp::IsTask, HValue::kInt, &IsTask),
        PropertyComputed<S>(AppProp::WSCount, HValue::kInt, &WSCount),
        PropertyComputed<S>(AppProp::IsAlert, HValue::kInt, &IsAlert),
        PropertyComputed<S>(AppProp::Alert, HValue::kString, &Alert),
        PropertyComputed<S>(AppProp::IsCloud, HValue::kInt, &IsCloud),
        PropertyComputed<S>(AppProp::UseNestedGroups, HValue::kInt, &Nested),
        PropertyComputed<S>(AppProp::IsCloudUserAdmin, HValue::kInt, &Nested),
        PropertyComputed<S>(AppProp::IsFtsUI, HValue::kInt, &IsFtsUI),
        PropertyComputed<S>(AppProp::DisableCustomizeJS, HValue::kInt, &DisableCustomizeJS),
        PropertyComputed<S>(AppProp::GetExportMaxAttachedFileSizeMB, HValue::kInt, &ExportMaxAttachedFileSizeMB),
        PropertyComputed<S>(AppProp::MaxReceiveSizeMB, HValue::kInt, &MaxReceiveSizeMB),
    }};
};

const HValue* HLRSystem::GetServerVariable(const char* name)
{
    // Null means that the table does not know the name, which differs from a known variable whose
    // value is empty. The answer may be m_answer itself, so it has to be used or copied before the
    // next variable or method overwrites it.
    const HValue* answer = nullptr;
    return HLRServerVariables::kTable.TryGet(*this, name, m_answer, answer) ? answer : nullptr;
}
