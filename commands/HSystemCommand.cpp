/*
 * Carries out the actions of the administration pages. A script call is matched by name against
 * the method table, and the chosen handler takes its input from the call's arguments, from the
 * request's fields or from both. Settings are written as properties of stored objects such as the
 * system root, where an option switched off is often a removed property; longer work is left to
 * queued tasks or batch files. Adding, changing and testing a mail server share one path: read the
 * fields, try both connections, and only then look up and write the record. Refused input throws,
 * while a handler with nothing to do answers one of the shared values.
 */
#include "commands/HSystemCommand.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/ArchiveStorages.h"
#include "app/HLRAccess.h"
#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "commands/AdminBatchFiles.h"
#include "commands/CommonAuthSettings.h"
#include "commands/DisplaySpan.h"
#include "commands/PageValues.h"
#include "commands/PropertyNames.h"
#include "commands/WorkSpaceAccessRights.h"
#include "commands/WorkSpaceAdmin.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "core/TextUtils.h"
#include "maillogic/ConnectionTests.h"
#include "mailstore/MailAccounts.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "objdb/HTarget.h"
#include "script/ScriptNames.h"
#include "server/HCGIArgs.h"
#include "server/HCommonAuth.h"
#include "server/HMultiPart.h"
#include "server/HServerLoginServices.h"
#include "system/HServerFileAction.h"
#include "system/StoredSecrets.h"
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

// Whether path, with symbolic links and ".." resolved, names something
// inside the user data directory. A path that does not exist answers false.
bool IsInsideUserDataDirectory(const char* path)
{
    // An empty root ends the check here, because without a root nothing can count as inside.
    const HString root = GetUserDataDirectory();
    if (root.IsEmpty())
        return false;
    // realpath writes up to PATH_MAX bytes, the closing zero included, into a buffer given to it,
    // so both arrays need this full size.
    char resolvedRoot[PATH_MAX];
    char resolved[PATH_MAX];
    // Both sides are resolved, since a root that is itself reached through a symbolic link would
    // otherwise never match the resolved path. realpath also fails for a path that does not exist,
    // which gives the answer false.
    if (realpath(root.GetText(), resolvedRoot) == nullptr || realpath(path, resolved) == nullptr)
        return false;
    // The closing slash keeps the comparison to whole directory names. With the root /srv/data the
    // prefix is /srv/data/, so /srv/data/a.txt passes and /srv/data2/a.txt does not. The root
    // itself, resolved without a slash at its end, does not pass either.
    std::string prefix(resolvedRoot);
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    return std::strncmp(resolved, prefix.c_str(), prefix.size()) == 0;
}

// Task queues and display spans may only change in a cloud run or a batch
// run; an ordinary web request is refused.
void RequireCloudOrBatchRun()
{
    // Either flag is enough. Callers run this first, so a refused request has changed nothing in
    // the handler.
    const HRequest& request = GetRunRequest();
    if (!request.cloud && !request.batch)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

bool IsCloudRun()
{
    return GetRunRequest().cloud;
}

// Hands on the reference it gets instead of a copy: SetCustomizeJS compares the address with the
// shared empty value to tell a missing field from one that was sent, and a copy would break that
// test.
const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
// Gives the caller a text of its own, which can be trimmed or changed without touching the
// request's value.
HString RequestText(const char* name) { return HString(Request(name).GetText()); }

// Keeps one form for "not set": an empty text removes the property, so no empty string is left
// behind in the stored root.
void SetOrRemoveRootText(HObject* root, const char* name, const HString& text)
{
    if (text.IsEmpty())
        root->RemoveProperty(name);
    else
        root->SetPropertyString(name, text);
}

// The request's fields of a mail-server record.
struct MailServerFields {
    HString name;
    HString sendHost;
    // 0 when the form's encryption switch is off, whatever type was chosen beside it.
    int32_t sendEncryption = 0;
    int32_t sendPort = 0;
    bool smtpAuth = false;
    int32_t authType = 0;
    bool smtpAccount = false;
    HString smtpUser;
    HString smtpPassword;
    // The mask the change page showed in the password field (none on the
    // add page).
    HString smtpPasswordShown;
    bool popBeforeSmtp = false;
    int32_t wait = 0;
    int32_t sendMax = 0;
    int32_t sendMailLimit = 0;
    HString receiveHost;
    int32_t receiveEncryption = 0;
    int32_t receivePort = 0;
    bool imap = false;
    bool apop = false;
    int32_t receiveMax = 0;
    // Goes to both connection tests, the sending one too, although it is stored as the authority
    // for receiving.
    HString receiveCA;
};

// Only reads and converts; nothing is refused here. Adding, changing and testing all start from
// this one reading, so the values tested are the values stored.
MailServerFields ReadMailServerFields()
{
    MailServerFields f;
    f.name = RequestText("Name");
    f.sendHost = RequestText("SendServer");
    // The form sends a switch and a type separately. SendEncryption 1 with SendEncryptionType 2
    // gives 2; SendEncryption 0 with the same type gives 0, so a type left selected behind a
    // switched-off option has no effect.
    f.sendEncryption = RequestInt("SendEncryption") != 0 ? RequestInt("SendEncryptionType") : 0;
    f.sendPort = RequestInt("SPort");
    f.smtpAuth = RequestInt("SMTPAuth") != 0;
    f.authType = RequestInt("Type");
    f.smtpAccount = RequestInt("SMTPAccount") != 0;
    f.smtpUser = RequestText("SMTPUser");
    f.smtpPassword = RequestText("SMTPPassword");
    f.smtpPasswordShown = RequestText("SMTPPasswordShown");
    // The cloud service's servers never take a log-in before sending.
    f.popBeforeSmtp = !IsCloudRun() && RequestInt("POPBeforeSMTP") != 0;
    f.wait = RequestInt("Wait");
    f.sendMax = RequestInt("SendMax");
    f.sendMailLimit = RequestInt("SendMailLimit");
    f.receiveHost = RequestText("ReceiveServer");
    // Folded from switch and type in the same way as the sending side.
    f.receiveEncryption = RequestInt("ReceiveEncryption") != 0 ? RequestInt("ReceiveEncryptionType") : 0;
    f.receivePort = RequestInt("RPort");
    f.imap = RequestInt("IMAP") != 0;
    f.apop = RequestInt("APOP") != 0;
    f.receiveMax = RequestInt("ReceiveMax");
    f.receiveCA = RequestText("ReceiveCAFile");
    // Trimmed so that a field holding only spaces counts as empty, which makes WriteMailServer
    // remove the property instead of storing a blank path.
    f.receiveCA.TrimLeft();
    f.receiveCA.TrimRight();
    return f;
}

// The password to store: the stored one while the field still holds the
// mask the change page showed for it, otherwise what was typed, even when
// it looks like a mask.
HString SubmittedSmtpPassword(HObject* server, const MailServerFields& f)
{
    // With a mask "****" shown, a field still reading "****" keeps the stored password, "abc"
    // replaces it, and an emptied field stores an empty password. Without a shown mask the typed
    // text is always taken, so there "****" is a password like any other.
    if (f.smtpPasswordShown.IsEmpty() || f.smtpPassword.Compare(f.smtpPasswordShown.GetText()) != 0)
        return f.smtpPassword;
    // Copied out of the record, because the record is overwritten after this function returns.
    const HString stored(server->GetProperty(CommandProp::SMTPPassword).GetText());
    HString plain;
    // A stored text that cannot be revealed is taken as it stands. Either way the caller gets the
    // same kind of text as from a typed field, so SetMailServerRecord need not know where it came
    // from.
    if (!RevealStoredSecret(stored.GetText(), plain))
        plain = stored;
    return plain;
}

void WriteMailServer(HObject* server, const MailServerFields& f)
{
    // Has to come before the record is written: it may read the old password from the same object.
    const HString password = SubmittedSmtpPassword(server, f);
    SetMailServerRecord(server, f.name.GetText(), f.sendHost.GetText(), f.sendEncryption, f.sendPort, f.smtpAuth,
                        f.authType, f.smtpAccount, f.smtpUser.GetText(), password.GetText(), f.popBeforeSmtp,
                        f.wait, f.sendMax, f.sendMailLimit, f.receiveHost.GetText(), f.receiveEncryption,
                        f.receivePort, f.imap, f.apop, f.receiveMax, false);
    // The authority the receive connection trusts; none: the system store.
    if (f.receiveCA.IsEmpty())
        server->RemoveProperty(CommandProp::ReceiveCAFile);
    else
        server->SetProperty(CommandProp::ReceiveCAFile, HValue(f.receiveCA.GetText()));
}

// Both servers answer; what fails throws the transport's error. No database
// file stays open while the network is used.
void CheckMailServerFields(HGeneralSystem& system, const MailServerFields& f)
{
    // All four fields are looked at before the commit and before any connection, so an incomplete
    // form fails at once. A blank host and a port of 0 give different errors.
    if (IsBlankText(f.sendHost.GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    if (f.sendPort == 0)
        throw HLRException(LrError::BadMailServerFields, __FILE__, __LINE__);
    if (IsBlankText(f.receiveHost.GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    if (f.receivePort == 0)
        throw HLRException(LrError::BadMailServerFields, __FILE__, __LINE__);
    // Commit comes before Close, so changes made earlier in the run are written first and a
    // failing test below comes after them. AddMailServer and ModifyMailServer fetch their list or
    // record only after this function, and a new caller should likewise hold no stored object
    // across it.
    system.Commit();
    system.Close();
    // SMTP authentication takes precedence: with both options set, the test is told not to log in
    // to the receiving server first.
    TestServerConnection(system, f.sendHost.GetText(), static_cast<uint16_t>(f.sendPort), f.sendEncryption,
                         f.popBeforeSmtp && !f.smtpAuth, f.receiveCA.GetText());
    // APOP is a POP3 log-in, so the flag is dropped when the server is used over IMAP.
    TestReceiveServerConnection(system, f.receiveHost.GetText(), static_cast<uint16_t>(f.receivePort), f.receiveEncryption,
                                f.apop && !f.imap, f.imap, f.receiveCA.GetText());
}

// A date or a time the page computed or a form sent.
HDate PageDate(const char* name) { return ReadPageDate(name); }
HTime PageTime(const char* name) { return ReadPageTime(name); }

// The list is named twice on purpose: as the parent when the object is created and as the
// collection it joins. It must be a collection, since the result of ToCollection is used
// unchecked. The entry comes back without properties, and the caller fills them in.
HObject* AppendEntry(HObject* list)
{
    HObject* entry = CreateStoredObject("Object", list);
    ToCollection(list)->AddObject(entry);
    return entry;
}

// Today, by the run's clock.
HDate Today()
{
    // Read from the clock at each call, so display spans computed from it move on with the date.
    HDateTime now;
    now.SetTimeStamp(GetCurrentTimeStamp());
    return now.date;
}

}  // namespace

// The table is passed along with this object, so a method becomes callable from a page only
// through an entry in kMethods; declaring it in the class is not enough.
const HValue& HSystemCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const HValue& HSystemCommand::GetPasswordCode(HArgs& arguments)
{
    // Stored passwords are kept protected; the mask depends on the plain
    // text (a password that is itself the mask is shown differently).
    const HString stored = GetArgumentText(arguments, 0);
    // A text that cannot be revealed is treated as the plain password, the same fallback
    // SubmittedSmtpPassword uses, so both work from the same text.
    HString plain;
    if (!RevealStoredSecret(stored.GetText(), plain))
        plain = stored;
    // No password, no mask: an empty field shows there is none to keep.
    if (plain.IsEmpty())
        return SetCommandResultText("");
    HString mask;
    GetPasswordMask(plain.GetText(), mask);
    return SetCommandResultText(mask.GetText());
}

const HValue& HSystemCommand::SetAdminPassword(HArgs&)
{
    HCGIArgs& request = GetCGIArgs();
    // A form body keeps these two as plain texts; anything else (missing, or
    // a query-string value typed as a number) is a malformed password form.
    if (request.GetValue("Password").GetType() != HValue::kString ||
        request.GetValue("Retype").GetType() != HValue::kString)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    // Kept as a reference because its address is compared below. A missing "Current" reaches
    // ChangePassword as a null pointer, while one sent empty arrives as an empty text, so the two
    // cases stay distinct.
    const HValue& current = request.GetValue("Current");
    // A named copy, so that the pointer passed to ChangePassword stays valid for the whole call.
    const HString currentText(current.GetText());
    GetServerLoginServices().GetAdminAccount().ChangePassword(
        RequestText("Password").GetText(), RequestText("Retype").GetText(),
        &current == &HValue::GetEmptyValue() ? nullptr : currentText.GetText());
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetFrameView(HArgs&)
{
    // These names must match the page name as a whole, apart from case: "mailprint" hides the
    // footer, "MailPrint2" does not.
    static const char* const kFramePages[] = {
        "PartsCalendar", "CustomerPrint", "FormDocPrint", "MailPrint", "ReportPrint", "MailIncludedContents", "MailData",
    };
    const HString page(GetCGIArgs().GetValue("page").GetText());
    // The two preview names are searched for anywhere in the page name, so a longer name that
    // contains "ImportPreview" counts as well.
    bool hide = StrFindNoCase(page.GetText(), "importpreview") != nullptr ||
                StrFindNoCase(page.GetText(), "exportpreview") != nullptr;
    for (const char* name : kFramePages)
        hide = hide || StrCompareNoCase(page.GetText(), name) == 0;
    if (hide)
        HidePageFooter();
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetURL(HArgs& arguments)
{
    // The number of arguments decides, not their value: any argument, even an empty one, selects
    // the request's "URL" field. An empty field then removes the stored address.
    if (arguments.GetCount() == 0)
        m_system.StoreSiteURL();
    else
        SetOrRemoveRootText(GetSystemRoot(), "URL", RequestText("URL"));
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetApplication(HArgs&)
{
    SetWorkSpaceApplication(Request("WID").GetDWord(), RequestInt("ID"), Request("Name").GetText().GetText(),
                            RequestInt("Disable") != 0);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetReportAccess(HArgs&)
{
    // One request field carries users and groups together; the call below sorts them into the two
    // lists that the access rights take separately.
    std::vector<uint32_t> uids;
    std::vector<uint32_t> gids;
    GetRequestUserGroupIDs("AccessUIDs", uids, gids);
    SetReportAccessRights(Request("WID").GetDWord(), RequestInt("Access") != 0, uids, gids);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetLoginMethod(HArgs&)
{
    HObject* root = GetSystemRoot();
    // Method 0 is stored as a missing property, so readers have to take its absence as 0.
    const int32_t method = RequestInt("LoginMethod");
    if (method != 0)
        root->SetPropertyInt(CommandProp::LoginMethod, method);
    else
        root->RemoveProperty(CommandProp::LoginMethod);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetNotify(HArgs&)
{
    HObject* root = GetSystemRoot();
    // Switching off touches only the flag. The stored address and the header option stay as they
    // were for when notification is switched on again.
    if (RequestInt("Disable") != 0) {
        root->SetPropertyInt(CommandProp::DisableNotify, 1);
        return GetCommandEmptyValue();
    }
    const HString url = RequestText("URL");
    // Checked before the first property changes, so a blank address leaves the earlier state as it
    // was, including a set DisableNotify.
    if (IsBlankText(url.GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    root->RemoveProperty(CommandProp::DisableNotify);
    root->SetPropertyString(CommandProp::URL, url);
    if (RequestInt("DisableXHeader") != 0)
        root->SetPropertyInt(CommandProp::DisableXHeader, 1);
    else
        root->RemoveProperty(CommandProp::DisableXHeader);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetLog(HArgs& arguments)
{
    // The form names only the categories that are switched on. All seven are therefore cleared
    // first; without that, a category once on could never be switched off.
    static const char* const kCategories[] = {"Login", "Export", "Send", "Customer", "Mail", "Browse", "MailSetting"};
    HObject* log = GetLogRoot();
    for (const char* category : kCategories)
        log->RemoveProperty(category);
    // If the request sends "Login" and "Mail", these two are set to 1 and the other five stay
    // removed. Empty names are passed over.
    StringList switched;
    GetRequestTextList("Log", switched);
    HPosition position = switched.GetHeadPosition();
    while (position != nullptr)
        if (const HString* name = switched.GetNext(position); name != nullptr && !name->IsEmpty())
            log->SetPropertyInt(name->GetText(), 1);
    const HString encoding = GetArgumentText(arguments, 0);
    log->RemoveProperty(CommandProp::Encoding);
    log->SetPropertyString(CommandProp::Encoding, encoding);
    // The run's log settings were read before this change.
    ResetLogConfig();
    // Written after the reset, so the entry about this change does not rely on the settings read
    // earlier in the run.
    AppendAccessLog(encoding.GetText(), 0, "アクセスログの設定", "");
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetDatabaseCheck(HArgs&)
{
    HObject* root = GetSystemRoot();
    // A missing CheckTime stands for "no check", so no separate flag is stored.
    if (RequestInt("Check") == 0) {
        root->RemoveProperty(CommandProp::CheckTime);
        return GetCommandEmptyValue();
    }
    // An invalid time throws before the property is written, and the time set earlier stays in
    // force.
    const HTime time = PageTime("CheckTime");
    if (!time.IsValid())
        throw HServerException(RequestError::BadTime, __FILE__, __LINE__);
    HValue stored;
    root->SetProperty(CommandProp::CheckTime, stored.SetTime(time));
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::OnExport(HArgs& arguments)
{
    // Without a subject there is nothing to name in the log, so no entry is made.
    if (arguments.GetAt(0).IsEmpty())
        return GetCommandEmptyValue();
    // The subject becomes part of a sentence: "顧客" is logged as "顧客の書き出し".
    HString text = GetArgumentText(arguments, 0);
    text += "の書き出し";
    WriteAccessLog(arguments.GetAt(1).GetInt(), "Export", text.GetText(), "");
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::OnBrowse(HArgs& arguments)
{
    // All three values go into the entry, so a shorter call writes none instead of one with gaps.
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    const HString subject = GetArgumentText(arguments, 0);
    HString text(subject);
    text += "の閲覧";
    HString detail;
    // For the arguments "顧客", 12 and 3 the text is "顧客の閲覧" and the detail "顧客=12"; the 3 is passed
    // to WriteAccessLog as its number.
    detail.Format("%s=%d", subject.GetText(), arguments.GetAt(1).GetInt());
    WriteAccessLog(arguments.GetAt(2).GetInt(), "Browse", text.GetText(), detail.GetText());
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::MakeSaveCommand(HArgs&)
{
    const uint32_t wid = Request("WID").GetDWord();
    // The workspace and the date are both checked before the batch file is written, so a refused
    // request leaves an earlier file alone.
    if (GetWorkSpace(wid) == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    const HDate date = PageDate("SetDate");
    if (!IsValidCalendarDate(date))
        throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    WriteSaveBatchFile(wid, date);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::MakeImportCommand(HArgs&)
{
    HString import;
    GetImportDir(import);
    // The empty entry stands for the import folder itself and comes first, so it is there before
    // its subfolders. With /data/import the loop looks at /data/import, /data/import/mr and
    // /data/import/ms, and creates only those that are missing.
    for (const char* sub : {"", "/mr", "/ms"}) {
        HString folder(import);
        folder += sub;
        if (!IsDirectory(folder.GetText()))
            CreateDirectories(folder.GetText(), true);
    }
    // Whether a folder was given is passed apart from its number, because the number alone cannot
    // tell: "0" gives true with 0, an empty field gives false.
    const HValue& fid = Request("FID");
    WriteImportBatchFile(Request("ID").GetDWord(), Request("ACID").GetDWord(), !fid.GetText().IsEmpty(),
                         fid.GetDWord(), RequestInt("Status") != 0);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::MakeMoveMailCommand(HArgs&)
{
    // A cloud run gets the empty answer without an error and without a file; there the move is
    // queued through AddMoveMailTask.
    if (IsCloudRun())
        return GetCommandEmptyValue();
    const uint32_t wid = Request("WID").GetDWord();
    const uint32_t toWid = Request("ToWID").GetDWord();
    // Source and target must both exist before anything is written; the error is the same
    // whichever of them is missing.
    if (GetWorkSpace(wid) == nullptr || GetWorkSpace(toWid) == nullptr)
        throw HLRException(LrError::BadScale, __FILE__, __LINE__);
    WriteMoveMailBatchFile(wid, Request("AID").GetDWord(), toWid, RequestInt("CreateCustomer") != 0);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::AddMoveMailTask(HArgs&)
{
    RequireCloudOrBatchRun();
    HObject* task = AddMoveMailTaskEntry(Request("WID").GetDWord(), Request("AID").GetDWord(),
                                         Request("ToWID").GetDWord(), RequestInt("CreateCustomer"));
    // The object id is what DeleteMoveMailTask expects as its argument to find this task again.
    return SetCommandResultInt(static_cast<int32_t>(task->GetOID()));
}

const HValue& HSystemCommand::DeleteMoveMailTask(HArgs& arguments)
{
    const uint32_t id = arguments.GetAt(0).GetDWord();
    HObject* task = GetMoveMailTask(id);
    if (task == nullptr)
        return GetCommandEmptyValue();
    // Three cases follow. With no status the task is taken out of the list, with a status up to 7
    // it is only asked to stop, and with 8 or more nothing changes. A status of 3 therefore leaves
    // the task in the list with Stop set to 1.
    const HValue& status = task->GetProperty(CommandProp::Status);
    if (status.IsEmpty()) {
        // Not started: the application goes back as if nothing was queued.
        MoveMailAppBackFromMovingList(task->GetProperty(CommandProp::WID).GetDWord(), task->GetProperty(CommandProp::AID).GetDWord(),
                                      true);
        // Removed last, because the workspace and application ids passed above are read from the
        // task itself.
        ToCollection(GetMoveMailTaskList())->RemoveOID(id);
    } else if (status.GetInt() <= 7) {
        // Running: the batch command stops and rolls back at its next check.
        task->SetPropertyInt(CommandProp::Stop, 1);
    }
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::IsAccessUser(HArgs& arguments)
{
    if (arguments.GetCount() < 5)
        return GetCommandEmptyValue();
    const HValue& record = arguments.GetAt(1);
    // Anything but an object in the second argument, or an object value holding null, ends in the
    // same empty answer as a user who does not pass.
    HObject* object = record.GetType() == HValue::kObject ? record.GetObject() : nullptr;
    if (object == nullptr)
        return GetCommandEmptyValue();
    // The leading :: selects the free function. Inside the class the bare name would find this
    // method itself; the other handlers that share a name with a free function use it for the same
    // reason.
    bool passes = ::IsAccessUser(arguments.GetAt(0).GetDWord(), object, arguments.GetAt(2).GetText().GetText(),
                                 arguments.GetAt(3).GetText().GetText(), arguments.GetAt(4).GetText().GetText());
    return passes ? GetCommandTrueValue() : GetCommandEmptyValue();
}

const HValue& HSystemCommand::FileExist(HArgs& arguments)
{
    const HValue& path = arguments.GetAt(0);
    if (path.IsEmpty())
        return GetCommandEmptyValue();
    // The same text serves the directory check and the file test, so both look at one path.
    const HString text(path.GetText());
    // Only the installation's own data may be asked about: anything else
    // would let a page probe any file of the host.
    if (!IsInsideUserDataDirectory(text.GetText()))
        return GetCommandEmptyValue();
    // A directory answers empty too, since only files count. The page cannot tell a path outside
    // the data directory from a file that is missing.
    return IsFile(text.GetText()) ? GetCommandTrueValue() : GetCommandEmptyValue();
}

const HValue& HSystemCommand::AddWorkSpace(HArgs&)
{
    // The request's time is used, not the clock at this moment, so everything stamped in one
    // request can agree.
    const uint32_t wid = ::AddWorkSpace(Request("Name").GetText().GetText(), m_system.GetRequestTime());
    return SetCommandResultInt(static_cast<int32_t>(wid));
}

const HValue& HSystemCommand::ModifyWorkSpace(HArgs&)
{
    ::ModifyWorkSpace(Request("WID").GetDWord(), Request("Name").GetText().GetText());
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::DeleteWorkSpace(HArgs&)
{
    ::DeleteWorkSpace(Request("WID").GetDWord());
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetWorkSpaceAccess(HArgs&)
{
    // Access and management are separate rights with separate lists. Each pair is filled from its
    // own request field and passed with its own switch, so neither follows from the other.
    std::vector<uint32_t> accessUids;
    std::vector<uint32_t> accessGids;
    std::vector<uint32_t> manageUids;
    std::vector<uint32_t> manageGids;
    GetRequestUserGroupIDs("AccessUIDs", accessUids, accessGids);
    GetRequestUserGroupIDs("ManageUIDs", manageUids, manageGids);
    SetWorkSpaceAccessRights(Request("WID").GetDWord(), RequestInt("Access") != 0, accessUids, accessGids,
                             RequestInt("AccessManage") != 0, manageUids, manageGids);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::IsWorkSpaceAccess(HArgs& arguments)
{
    // Too few arguments answer the same as a refusal, so a page with an incomplete call treats the
    // workspace as closed.
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return CanAccessWorkSpace(arguments.GetAt(0).GetDWord(), arguments.GetAt(1).GetDWord()) ? GetCommandTrueValue()
                                                                                             : GetCommandEmptyValue();
}

const HValue& HSystemCommand::AddMailServer(HArgs& arguments)
{
    const MailServerFields fields = ReadMailServerFields();
    // The connection test is the default: a missing argument or 0 runs it, and any other number
    // stores the fields untested. A failing test throws, so no record is created.
    if (arguments.GetAt(0).GetInt() == 0)
        CheckMailServerFields(m_system, fields);
    m_system.SaveSession();
    // Fetched after the test, which commits and closes the system, so that no stored object is
    // held across it.
    HObject* list = GetMailServerList();
    HObject* server = CreateStoredObject("Object", list);
    ToCollection(list)->AddObject(server);
    WriteMailServer(server, fields);
    // The new record's object id is the value that the change and delete requests send back as
    // "MSID".
    return SetCommandResultInt(static_cast<int32_t>(server->GetOID()));
}

const HValue& HSystemCommand::ModifyMailServer(HArgs& arguments)
{
    const MailServerFields fields = ReadMailServerFields();
    if (arguments.GetAt(0).GetInt() == 0)
        CheckMailServerFields(m_system, fields);
    // Looked up only after the test has closed the database files. An unknown id throws before
    // anything is written.
    HObject* server = GetMailServer(Request("MSID").GetDWord());
    if (server == nullptr)
        throw HLRException(LrError::MailServerNotFound, __FILE__, __LINE__);
    WriteMailServer(server, fields);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::DeleteMailServer(HArgs&)
{
    // Accounts that name the server keep their link: the page warns before.
    ToCollection(GetMailServerList())->RemoveOID(Request("MSID").GetDWord());
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::CheckMailServer(HArgs& arguments)
{
    // Asked with 1, a failure answers its code (the server's reply stays in
    // "ReplyString"), so that the page can say so beside the typed form.
    if (arguments.GetAt(0).GetInt() != 1) {
        // Here a failure is thrown on to the caller. Neither branch creates or changes a server
        // record.
        CheckMailServerFields(m_system, ReadMailServerFields());
        return GetCommandEmptyValue();
    }
    // Only an HToolsException is turned into an answer; an exception of another type still leaves
    // the method. Success answers empty, so a page reads any code as a failure.
    try {
        CheckMailServerFields(m_system, ReadMailServerFields());
    } catch (const HToolsException& e) {
        return SetCommandResultInt(e.GetCode());
    }
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::AddLink(HArgs&)
{
    const uint32_t lid = AddWorkSpaceLink(Request("WID").GetDWord(), Request("Name").GetText().GetText(),
                                          Request("URL").GetText().GetText());
    return SetCommandResultInt(static_cast<int32_t>(lid));
}

const HValue& HSystemCommand::ModifyLink(HArgs&)
{
    ModifyWorkSpaceLink(Request("WID").GetDWord(), Request("LID").GetDWord(), Request("Name").GetText().GetText(),
                        Request("URL").GetText().GetText());
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::DeleteLink(HArgs&)
{
    DeleteWorkSpaceLink(Request("WID").GetDWord(), Request("LID").GetDWord());
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::SetCommonAuth(HArgs&)
{
    if (IsCloudRun())
        return GetCommandEmptyValue();
    HLRSystem& system = m_system;
    // The settings page asks whoever is logged in: only the administrator
    // changes anything, everybody else gets the empty answer.
    if (!system.IsAdministratorLoggedIn())
        return GetCommandEmptyValue();
    HObject* settings = nullptr;
    // A settings object that cannot be fetched is treated like one that is absent: the page gets
    // the empty answer and no error.
    try {
        settings = system.GetObject("CommonAuth");
    } catch (const HException&) {
        settings = nullptr;
    }
    if (settings == nullptr)
        return GetCommandEmptyValue();
    StoreCommonAuthSettings(settings);
    // True is answered only after the settings were stored, which sets it apart from the empty
    // answers above.
    return GetCommandTrueValue();
}

const HValue& HSystemCommand::GetCommonAuthCookieName(HArgs&)
{
    if (IsCloudRun())
        return GetCommandEmptyValue();
    HString name;
    ::GetCommonAuthCookieName(m_system.GetCommonAuthRun(), name, 1);
    // When no name is configured the fixed default is answered, so outside a cloud run the page
    // always has a cookie name to work with.
    return SetCommandResultText(name.IsEmpty() ? "KR_OPENAUTH" : name.GetText());
}

const HValue& HSystemCommand::GetCommonAuthDomain(HArgs&)
{
    if (IsCloudRun())
        return GetCommandEmptyValue();
    HString domain;
    MakeCommonAuthCookieAttributes(m_system.GetCommonAuthRun(), domain, 1);
    return SetCommandResultText(domain.GetText());
}

const HValue& HSystemCommand::IsCommonAuthVersionUp(HArgs&)
{
    if (IsCloudRun())
        return GetCommandEmptyValue();
    // Taken once, so that both passwords are read from the same settings.
    const HCommonAuthRun run = m_system.GetCommonAuthRun();
    // True only when password 0 is set and password 1 is still empty. With both set or both empty
    // the answer is false, and a cloud run answers empty, which keeps "does not apply" apart from
    // "no".
    const bool needsOpenPassword =
        GetCommonAuthPassword(run, 1).IsEmpty() && !GetCommonAuthPassword(run, 0).IsEmpty();
    return needsOpenPassword ? GetCommandTrueValue() : GetCommandFalseValue();
}

const HValue& HSystemCommand::SetMailViewConfig(HArgs&)
{
    // Off is stored as a missing property, so 1 is the only value ever written here.
    HObject* root = GetSystemRoot();
    if (RequestInt("PreferDisplayPlainPart") != 0)
        root->SetPropertyInt(CommandProp::PreferDisplayPlainPart, 1);
    else
        root->RemoveProperty(CommandProp::PreferDisplayPlainPart);
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::CreateArchive(HArgs&)
{
    const HTime start = PageTime("Start");
    if (!start.IsValid())
        throw HServerException(RequestError::BadStartTime, __FILE__, __LINE__);
    HDateTime now;
    now.SetTimeStamp(GetCurrentTimeStamp());
    // At 14:30 a start of 23:00 stays today, while 09:00 moves to the next day; 14:30:00 exactly
    // also moves, because equal times count as reached.
    HDate day = now.date;
    // A start time already reached today means tomorrow.
    if (now.time.Compare(start) >= 0)
        day.NextDay();
    // Joins the chosen day and the start time into one moment. A combination that gives no time
    // stamp is refused with the same error as an unreadable start time.
    HTimeStamp stamp;
    if (!stamp.Set(day.year, day.month, day.day, start.hour, start.minute, start.second))
        throw HServerException(RequestError::BadStartTime, __FILE__, __LINE__);
    // Only one archive may be planned at a time. The count is taken before the new entry is added,
    // so a refused request leaves the existing plan untouched.
    HObject* list = GetArchiveCreateList();
    if (ToCollection(list)->GetCount() > 0)
        throw HLRException(LrError::ArchiveAlreadyPlanned, __FILE__, __LINE__);
    HObject* task = AppendEntry(list);
    task->SetPropertyInt(CommandProp::WID, RequestInt("WID"));
    HValue value;
    // Date and Start are different things: Date is the day the form sent in "SetDate", Start the
    // moment worked out above.
    task->SetProperty(CommandProp::Date, value.SetDate(PageDate("SetDate")));
    task->SetProperty(CommandProp::Start, value.SetTimeStamp(stamp.GetSeconds()));
    task->SetPropertyInt(CommandProp::Limit, RequestInt("LimitHours"));
    return GetCommandTrueValue();
}

const HValue& HSystemCommand::CancelArchive(HArgs& arguments)
{
    // The task's id is the second argument; the first is not read. The answer is true whether or
    // not the list held such a task.
    ToCollection(GetArchiveCreateList())->RemoveOID(arguments.GetAt(1).GetDWord());
    return GetCommandTrueValue();
}

const HValue& HSystemCommand::RemoveArchive(HArgs& arguments)
{
    const uint32_t wid = arguments.GetAt(0).GetDWord();
    const uint32_t storage = arguments.GetAt(1).GetDWord();
    // Comes before the task is queued: if it throws, no task is left behind that would remove the
    // folder of a storage still in use.
    RemoveWorkSpaceStorage(wid, storage);
    // The folder goes later, in the batch routine, not in this request.
    HObject* task = AppendEntry(GetArchiveRemoveList());
    task->SetPropertyInt(CommandProp::WID, static_cast<int32_t>(wid));
    task->SetPropertyInt(CommandProp::VID, static_cast<int32_t>(storage));
    return GetCommandTrueValue();
}

const HValue& HSystemCommand::SetDisplaySpan(HArgs&)
{
    RequireCloudOrBatchRun();
    StoreDisplaySpan(Request("AID").GetDWord(), RequestInt("Span"), RequestInt("UseBaseDate") != 0,
                     RequestInt("Month"), RequestInt("Day"));
    return GetCommandTrueValue();
}

const HValue& HSystemCommand::CreatePastNavigation(HArgs& arguments)
{
    RequireCloudOrBatchRun();
    // An incomplete call writes no menu but still answers true, so the answer does not tell
    // whether anything was shown.
    if (arguments.GetCount() < 3)
        return GetCommandTrueValue();
    const DisplaySpanSetting setting = LoadDisplaySpan(arguments.GetAt(0).GetDWord());
    HString menu;
    // The menu goes straight into the page's output at the place of the call. The script value is
    // only true and must not be printed as the menu.
    MakePastNavigation(setting, Today(), GetArgumentText(arguments, 1).GetText(),
                       GetArgumentText(arguments, 2).GetText(), menu);
    if (!menu.IsEmpty())
        WriteOutput(menu);
    return GetCommandTrueValue();
}

const HValue& HSystemCommand::IsRestrictedDisplaySpan(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // Answers the numbers 1 and 0, unlike the missing argument above, which answers empty.
    return SetCommandResultInt(::IsRestrictedDisplaySpan(arguments.GetAt(0).GetDWord()) ? 1 : 0);
}

const HValue& HSystemCommand::GetBaseDate(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // Worked out from the stored span and today's date at each call, so the same application can
    // give another base date tomorrow.
    const HDate base = ComputeDisplayBaseDate(LoadDisplaySpan(arguments.GetAt(0).GetDWord()), Today());
    return GetCommandResultValue().SetDate(base);
}

const HValue& HSystemCommand::IsValidDateFormat(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    const HValue& value = arguments.GetAt(0);
    HDate date;
    // Only a value that already has a date type is taken over. A text such as "2024/01/31" is not
    // converted; the untouched default date is judged in its place.
    if (value.GetType() == HValue::kDate || value.GetType() == HValue::kDateTime)
        date = value.GetDate().date;
    return SetCommandResultInt(IsValidCalendarDate(date) ? 1 : 0);
}

const HValue& HSystemCommand::SetCustomizeJS(HArgs&)
{
    HObject* settings = GetChildObject(GetSystemRoot(), "CustomizeJS", 0, "Object");
    // One of the three choices is required in every call, also when the file is being deleted, and
    // the check comes before any property changes.
    const HString enable = RequestText("CustomizeJSFileEnable");
    if (enable.Compare("all") != 0 && enable.Compare("admin") != 0 && enable.Compare("nobody") != 0)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    settings->SetPropertyString(CommandProp::CustomizeJSFileEnable, enable);
    HString path;
    // The path is built from the settings object's id and not from the uploaded name, so writing
    // and removing below mean the same file and a new upload takes the place of the old one.
    if (!BuildFilePath(path, "js", static_cast<int32_t>(settings->GetOID()), 0))
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    // Three cases: an upload with a name is stored, otherwise a "Delete" field removes the file
    // and its settings, and with neither only the choice above changes. An upload wins when both
    // are sent.
    HFileItem* upload = GetMultiPart().Find("FileName");
    if (upload != nullptr && !upload->value.GetText().IsEmpty()) {
        const HString name(upload->value.GetText());
        // Nothing is returned to this code, so a refusal can only come as an exception; the call
        // therefore stands before the name is stored.
        CheckJSFileName(name.GetText());
        settings->SetPropertyString(CommandProp::FileName, name);
        HValue stamp;
        // The request's time serves as the version, so a later upload gets a new one even when the
        // file name stays the same.
        settings->SetProperty(CommandProp::CustomizeJSFileVersion, stamp.SetTimeStamp(m_system.GetRequestTime()));
        m_system.GetFileActions().AddWrite(upload, path);
    } else if (&Request("Delete") != &HValue::GetEmptyValue()) {
        // The presence of "Delete" decides, not its value. The choice stored a few lines above is
        // taken back here as well, so no part of the customization stays set.
        settings->RemoveProperty(CommandProp::FileName);
        settings->RemoveProperty(CommandProp::CustomizeJSFileVersion);
        settings->RemoveProperty(CommandProp::CustomizeJSFileEnable);
        // Handed to the run's file actions like the write above, so the handler does not touch the
        // file itself.
        m_system.GetFileActions().AddRemove(path);
    }
    return GetCommandEmptyValue();
}

const HValue& HSystemCommand::GetUnusedBackDirCount(HArgs&)
{
    std::vector<HString> unused;
    // Only looks for the directories and counts them; their removal is a matter for
    // AddRemoveFilesTask.
    FindUnusedMailDirectories(unused);
    return SetCommandResultInt(static_cast<int32_t>(unused.size()));
}

const HValue& HSystemCommand::AddRemoveFilesTask(HArgs& arguments)
{
    // "UnusedArchive", in upper or lower case, is the only kind accepted; another text or a
    // missing argument queues nothing.
    if (StrCompareNoCase(arguments.GetAt(0).GetText().GetText(), "UnusedArchive") != 0)
        return GetCommandEmptyValue();
    HObject* task = AddRemoveFilesTaskEntry(1);
    // No entry and an unknown kind both give the empty answer; a page can rely on a task only when
    // it receives the object.
    if (task == nullptr)
        return GetCommandEmptyValue();
    return GetCommandResultValue().SetObject(task);
}

const HValue& HSystemCommand::ExistRemoveFilesTask(HArgs& arguments)
{
    HCollection* list = ToCollection(GetRemoveFilesTaskList());
    if (list == nullptr)
        return GetCommandFalseValue();
    const HString kind = GetArgumentText(arguments, 0);
    // Without a kind, a task of any type counts. A kind other than "UnusedArchive" answers false
    // without a look at the list.
    const bool any = kind.IsEmpty();
    if (!any && StrCompareNoCase(kind.GetText(), "UnusedArchive") != 0)
        return GetCommandFalseValue();
    // Type 1 is what "UnusedArchive" stands for here. The first match ends the search, and an
    // empty list falls through to false.
    for (HObject* task : GetCollectionMembers(GetRemoveFilesTaskList()))
        if (any || task->GetProperty(CommandProp::Type).GetInt() == 1)
            return GetCommandTrueValue();
    return GetCommandFalseValue();
}

// Does no work of its own: that the call is answered at all is the whole result.
const HValue& HSystemCommand::CheckAlive(HArgs&) { return GetCommandEmptyValue(); }
