#include "commands/HSystemCommand.h"

#include <unistd.h>

#include <cstring>

#include "app/HLRAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

using Method = HCommandMethod<HSystemCommand>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"GetPasswordCode", &HSystemCommand::GetPasswordCode},
    {"SetAdminPassword", &HSystemCommand::SetAdminPassword},
    {"SetFrameView", &HSystemCommand::SetFrameView},
    {"SetURL", &HSystemCommand::SetURL},
    {"SetApplication", &HSystemCommand::SetApplication},
    {"SetReportAccess", &HSystemCommand::SetReportAccess},
    {"SetLoginMethod", &HSystemCommand::SetLoginMethod},
    {"SetNotify", &HSystemCommand::SetNotify},
    {"SetLog", &HSystemCommand::SetLog},
    {"SetDatabaseCheck", &HSystemCommand::SetDatabaseCheck},
    {"OnExport", &HSystemCommand::OnExport},
    {"OnBrowse", &HSystemCommand::OnBrowse},
    {"MakeSaveCommand", &HSystemCommand::MakeSaveCommand},
    {"MakeImportCommand", &HSystemCommand::MakeImportCommand},
    {"MakeMoveMailCommand", &HSystemCommand::MakeMoveMailCommand},
    {"AddMoveMailTask", &HSystemCommand::AddMoveMailTask},
    {"DeleteMoveMailTask", &HSystemCommand::DeleteMoveMailTask},
    {"IsAccessUser", &HSystemCommand::IsAccessUser},
    {"FileExist", &HSystemCommand::FileExist},
    {"AddWorkSpace", &HSystemCommand::AddWorkSpace},
    {"ModifyWorkSpace", &HSystemCommand::ModifyWorkSpace},
    {"DeleteWorkSpace", &HSystemCommand::DeleteWorkSpace},
    {"SetWorkSpaceAccess", &HSystemCommand::SetWorkSpaceAccess},
    {"IsWorkSpaceAccess", &HSystemCommand::IsWorkSpaceAccess},
    {"AddMailServer", &HSystemCommand::AddMailServer},
    {"ModifyMailServer", &HSystemCommand::ModifyMailServer},
    {"DeleteMailServer", &HSystemCommand::DeleteMailServer},
    {"CheckMailServer", &HSystemCommand::CheckMailServer},
    {"AddLink", &HSystemCommand::AddLink},
    {"ModifyLink", &HSystemCommand::ModifyLink},
    {"DeleteLink", &HSystemCommand::DeleteLink},
    {"SetCommonAuth", &HSystemCommand::SetCommonAuth},
    {"GetCommonAuthCookieName", &HSystemCommand::GetCommonAuthCookieName},
    {"GetCommonAuthDomain", &HSystemCommand::GetCommonAuthDomain},
    {"IsCommonAuthVersionUp", &HSystemCommand::IsCommonAuthVersionUp},
    {"SetMailViewConfig", &HSystemCommand::SetMailViewConfig},
    {"CreateArchive", &HSystemCommand::CreateArchive},
    {"CancelArchive", &HSystemCommand::CancelArchive},
    {"RemoveArchive", &HSystemCommand::RemoveArchive},
    {"SetDisplaySpan", &HSystemCommand::SetDisplaySpan},
    {"CreatePastNavigation", &HSystemCommand::CreatePastNavigation},
    {"IsRestrictedDisplaySpan", &HSystemCommand::IsRestrictedDisplaySpan},
    {"GetBaseDate", &HSystemCommand::GetBaseDate},
    {"IsValidDateFormat", &HSystemCommand::IsValidDateFormat},
    {"SetCustomizeJS", &HSystemCommand::SetCustomizeJS},
    {"GetUnusedBackDirCount", &HSystemCommand::GetUnusedBackDirCount},
    {"AddRemoveFilesTask", &HSystemCommand::AddRemoveFilesTask},
    {"ExistRemoveFilesTask", &HSystemCommand::ExistRemoveFilesTask},
    {"CheckAlive", &HSystemCommand::CheckAlive},
};

// The administration logic behind this handler (workspaces, mail servers,
// tasks, batch files, display spans, site settings) is not part of this
// build: answer "a required object is missing" rather than a silent success.
[[noreturn]] void ThrowLogicMissing()
{
    throw HServerException(501, __FILE__, __LINE__);
}

// Whether path (relative ones from the current directory) lies inside the
// user data directory or the program's directory, after "." and ".." are
// resolved.
bool IsInstallationPath(const char* path)
{
    HString absolute;
    if (IsAbsolutePath(path)) {
        absolute = path;
    } else {
        char current[4096];
        if (getcwd(current, sizeof current) == nullptr)
            return false;
        absolute = current;
        absolute += "/";
        absolute += path;
    }
    HString normal;
    if (!NormalizePath(absolute.GetText(), normal))
        return false;
    auto inside = [&normal](HString root) {
        if (root.IsEmpty())
            return false;
        HString rootNormal;
        if (!NormalizePath(root.GetText(), rootNormal))
            return false;
        if (rootNormal.GetLength() == 0 || rootNormal.GetAt(rootNormal.GetLength() - 1) != '/')
            rootNormal += "/";
        return std::strncmp(normal.GetText(), rootNormal.GetText(), static_cast<size_t>(rootNormal.GetLength())) == 0;
    };
    HString program;
    try {
        program = GetServerAs<HGeneralServer>().GetProgramDirectory();
    } catch (const HException&) {
    }
    return inside(GetUserDataDirectory()) || inside(program);
}

// Task queues and display spans may only change in a cloud run or a batch
// run; an ordinary web request is refused.
void RequireCloudOrBatchRun()
{
    HGeneralServer& server = GetServerAs<HGeneralServer>();
    if (!server.IsCloud() && !server.IsBatch())
        throw HServerException(502, __FILE__, __LINE__);
}

}  // namespace

const HValue& HSystemCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const HValue& HSystemCommand::GetPasswordCode(HArgs&) { ThrowLogicMissing(); }

const HValue& HSystemCommand::SetAdminPassword(HArgs&)
{
    HCGIArgs& request = GetCGIArgs();
    // A form body keeps these two as plain texts; anything else (missing, or
    // a query-string value typed as a number) is a malformed password form.
    if (request.GetValue("Password").GetType() != HValue::kString ||
        request.GetValue("Retype").GetType() != HValue::kString)
        throw HServerException(10201, __FILE__, __LINE__);
    ThrowLogicMissing();
}

const HValue& HSystemCommand::SetFrameView(HArgs&)
{
    static const char* const kFramePages[] = {
        "PartsCalendar", "CustomerPrint", "FormDocPrint", "MailPrint", "ReportPrint", "MailIncludedContents", "MailData",
    };
    const HString page(GetCGIArgs().GetValue("page").GetText());
    bool hide = StrFindNoCase(page.GetText(), "importpreview") != nullptr ||
                StrFindNoCase(page.GetText(), "exportpreview") != nullptr;
    for (const char* name : kFramePages)
        hide = hide || StrCompareNoCase(page.GetText(), name) == 0;
    if (hide)
        HidePageFooter();
    return GetCommandEmptyValue();
}
const HValue& HSystemCommand::SetURL(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::SetApplication(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::SetReportAccess(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::SetLoginMethod(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::SetNotify(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::SetLog(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::SetDatabaseCheck(HArgs&) { ThrowLogicMissing(); }

const HValue& HSystemCommand::OnExport(HArgs& arguments)
{
    if (arguments.GetAt(0).IsEmpty())
        return GetCommandEmptyValue();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::OnBrowse(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::MakeSaveCommand(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::MakeImportCommand(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::MakeMoveMailCommand(HArgs&) { ThrowLogicMissing(); }

const HValue& HSystemCommand::AddMoveMailTask(HArgs&)
{
    RequireCloudOrBatchRun();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::DeleteMoveMailTask(HArgs&) { ThrowLogicMissing(); }

const HValue& HSystemCommand::IsAccessUser(HArgs& arguments)
{
    if (arguments.GetCount() < 5)
        return GetCommandEmptyValue();
    const HValue& record = arguments.GetAt(1);
    HObject* object = record.GetType() == HValue::kObject ? record.GetObject() : nullptr;
    if (object == nullptr)
        return GetCommandEmptyValue();
    bool passes = ::IsAccessUser(arguments.GetAt(0).GetDWord(), object, arguments.GetAt(2).GetText().GetText(),
                                 arguments.GetAt(3).GetText().GetText(), arguments.GetAt(4).GetText().GetText());
    return passes ? GetCommandTrueValue() : GetCommandEmptyValue();
}

const HValue& HSystemCommand::FileExist(HArgs& arguments)
{
    const HValue& path = arguments.GetAt(0);
    if (path.IsEmpty())
        return GetCommandEmptyValue();
    const HString text(path.GetText());
    // Only what belongs to the installation may be asked about: anything
    // else would let a page answer for any file of the host.
    if (!IsInstallationPath(text.GetText()))
        return GetCommandEmptyValue();
    return IsFile(text.GetText()) ? GetCommandTrueValue() : GetCommandEmptyValue();
}

const HValue& HSystemCommand::AddWorkSpace(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::ModifyWorkSpace(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::DeleteWorkSpace(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::SetWorkSpaceAccess(HArgs&) { ThrowLogicMissing(); }

const HValue& HSystemCommand::IsWorkSpaceAccess(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::AddMailServer(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::ModifyMailServer(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::DeleteMailServer(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::CheckMailServer(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::AddLink(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::ModifyLink(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::DeleteLink(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::SetCommonAuth(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::GetCommonAuthCookieName(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::GetCommonAuthDomain(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::IsCommonAuthVersionUp(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::SetMailViewConfig(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::CreateArchive(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::CancelArchive(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::RemoveArchive(HArgs&) { ThrowLogicMissing(); }

const HValue& HSystemCommand::SetDisplaySpan(HArgs&)
{
    RequireCloudOrBatchRun();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::CreatePastNavigation(HArgs& arguments)
{
    RequireCloudOrBatchRun();
    if (arguments.GetCount() < 3)
        return GetCommandTrueValue();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::IsRestrictedDisplaySpan(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::GetBaseDate(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::IsValidDateFormat(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::SetCustomizeJS(HArgs&) { ThrowLogicMissing(); }
const HValue& HSystemCommand::GetUnusedBackDirCount(HArgs&) { ThrowLogicMissing(); }

const HValue& HSystemCommand::AddRemoveFilesTask(HArgs& arguments)
{
    if (StrCompareNoCase(arguments.GetAt(0).GetText().GetText(), "UnusedArchive") != 0)
        return GetCommandEmptyValue();
    ThrowLogicMissing();
}

const HValue& HSystemCommand::ExistRemoveFilesTask(HArgs&) { ThrowLogicMissing(); }

const HValue& HSystemCommand::CheckAlive(HArgs&) { return GetCommandEmptyValue(); }
