/*
 * Static helpers without state, in two groups: readers that turn arguments and page variables into
 * typed values, and builders of access-log records. To log a change, a caller has one of the
 * detail functions fill a string and passes that with a verb to WriteMailLog. Names are looked up
 * while the detail is built, so it shows them as they are at that moment.
 */
#include "commands/MailCommandArea.h"

#include "app/HLRAccessLog.h"
#include "app/LRDataAccess.h"
#include "commands/MailCommandRequest.h"
#include "commands/PageValues.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "script/HScriptScope.h"
#include "system/HSystem.h"

using mailcommand::RequestInt;

namespace {

const char kApplicationKey[] = "メールアプリケーション";

}  // namespace

// ---- shared readings -----------------------------------------------------------------------

HObject* HMailCommandArea::ObjectArgument(HArgs& arguments, int index)
{
    // A reference goes through RequireLiveObject before a handler gets it; a value of any other
    // type gives null without that check.
    const HValue& value = arguments.GetAt(index);
    return value.GetType() == HValue::kObject ? RequireLiveObject(value.GetObject()) : nullptr;
}

int32_t HMailCommandArea::TimeStampArgument(HArgs& arguments, int index)
{
    const HValue& value = arguments.GetAt(index);
    return value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0;
}

HDateTime HMailCommandArea::PageDate(const char* name)
{
    // A search form sends its dates as text.
    HDateTime result;
    result.date = ReadPageDate(name);
    return result;
}

HTime HMailCommandArea::PageTime(const char* name) { return ReadPageTime(name); }

// ---- access-log records ----------------------------------------------------------------------

HString HMailCommandArea::GetApplicationName(uint32_t aid)
{
    HObject* application = aid != 0 ? GetSystemObject(aid) : nullptr;
    return application != nullptr ? HString(application->GetProperty(CommandProp::Name).GetText()) : HString();
}

HString HMailCommandArea::GetFolderName(uint32_t aid, uint32_t fid)
{
    HMailApplication mailApp(aid);
    HObject* folder = nullptr;
    // A failed folder lookup must not stop the log record, so the exception becomes an empty name.
    // Only the lookup is covered: an exception from opening the application or reading "Name"
    // still reaches the caller.
    try {
        folder = mailApp.FindMailFolder(fid, false);
    } catch (const HException&) {
        folder = nullptr;
    }
    return folder != nullptr ? HString(folder->GetProperty(CommandProp::Name).GetText()) : HString();
}

void HMailCommandArea::MakeMailLogDetail(uint32_t aid, uint32_t mid, HString& out)
{
    // For an application named Sales and the mail 42 this gives "メールアプリケーション=Sales,メール=42".
    out.Format("%s=%s,%s=%d", kApplicationKey, GetApplicationName(aid).GetText(), "メール", static_cast<int32_t>(mid));
}

void HMailCommandArea::MakeMailLogDetail(uint32_t aid, const char* key, const char* text, HString& out)
{
    out.Format("%s=%s,%s=%s", kApplicationKey, GetApplicationName(aid).GetText(), key, text);
}

void HMailCommandArea::MakeMailLogDetail(uint32_t aid, HString& out)
{
    out.Format("%s=%s", kApplicationKey, GetApplicationName(aid).GetText());
}

void HMailCommandArea::MakeMoveLogDetail(uint32_t aid, uint32_t fid, HString& out)
{
    const HString name = GetApplicationName(aid);
    // One aid fills both application entries, so only the folder differs:
    // "メールアプリケーション=Sales,メールアプリケーション(移動先)=Sales,フォルダ=Done".
    out.Format("%s=%s,%s(%s)=%s,%s=%s", kApplicationKey, name.GetText(), kApplicationKey, "移動先", name.GetText(),
               "フォルダ", GetFolderName(aid, fid).GetText());
}

void HMailCommandArea::WriteMailLog(const char* verb, const char* detail)
{
    HString action;
    action.Format("%s%s", "メール", verb);
    WriteAccessLog(RequestInt("WID"), "Mail", action.GetText(), detail);
}
