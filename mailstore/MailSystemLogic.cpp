/*
 * Serves the running of mail applications: it turns client errors into mail exceptions, decides on
 * and locates the conversation logs, closes database files, and finds, changes or removes
 * applications of a workspace. The log paths all come from LogPath, which first asks IsMailLogOn
 * and rotates only when told to. Closing works by folder and file name within a database group, so
 * the name helpers must give the same names as on opening. Changes to an application go through
 * its entry in the workspace's "Mails" list.
 */
#include "mailstore/MailSystemLogic.h"

#include "app/HLRAccessLog.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "markup/LinkMarkup.h"
#include "system/HSystem.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HTarget.h"
#include "system/HGeneralSystem.h"
#include "system/RunSettings.h"
#include "system/SystemDirectories.h"

namespace {

// In bytes 20 * 1024 * 1024, so 20 MiB; handed to RotateLogFile together with kRotateKept.
constexpr int32_t kRotateLimit = 20971520;
constexpr int32_t kRotateKept = 10;
// In bytes 1024 * 1024, so 1 MiB; a log of exactly this size already brings the warning.
constexpr int32_t kWarningSize = 1048576;

// The mail group tells files apart by folder and name, since each application has a "mindex" of
// its own. The folder therefore has to be worked out from the application each time.
void Close(HMailApplication& app, const char* name)
{
    HString dir;
    app.MakeMailDirName(dir);
    app.Group().Close(dir.GetText(), name);
}

HCollection* AsCollection(HObject* object)
{
    return object != nullptr ? static_cast<HCollection*>(object->GetInterface(kInterfaceCollection)) : nullptr;
}

// False means that logging is off; path is then left as it was and no file is touched. With
// logging on, kind "receive" and aid 12 give "mail/receive12.log" under the log directory.
bool LogPath(HLRSystem& system, HString& path, uint32_t aid, bool rotate, const char* kind)
{
    HMailApplication mailApp(aid, system);
    if (!mailApp.IsMailLogOn())
        return false;
    path.Format("%s/mail/%s%d.log", GetLogDirectory(), kind, static_cast<int32_t>(aid));
    if (rotate)
        RotateMailLog(system.IsCloudServer(), path.GetText());
    return true;
}

// Opens and closes one file of the application, reading a number from its
// root when asked.
int32_t Touch(HLRInner& group, const char* dir, const char* name, const char* numberName)
{
    int32_t number = 0;
    if (HObject* root = group.OpenRoot(dir, name, HLRInner::kModeRead))
        number = numberName != nullptr ? root->GetProperty(numberName).GetInt() : 0;
    // Closes every file of the group, not just this one, so the number has to be read first and no
    // object from the group may be used after the call. Callers should pass a group in which
    // nothing else is at work.
    group.CloseAll();
    return number;
}

}  // namespace

// Never returns, as each branch throws. The client's number is folded into connect, login or
// protocol failure, for example 17 into ReceiveConnectFailed; a number without a case, such as 5,
// gives defaultCode.
void RaiseMailError(int clientError, int defaultCode)
{
    switch (clientError) {
    case 3:
    case 16:
    case 17:
    case 18:
        throw HMailException(MailNetError::ReceiveConnectFailed);
    case 64:
        throw HMailException(MailNetError::ReceiveLoginFailed);
    case 66:
    case 67:
    case 80:
        throw HMailException(MailNetError::ReceiveProtocolFailed);
    default:
        throw HMailException(defaultCode, "MailSystemLogic", __LINE__);
    }
}

void SetReplyString(HSystem& system, const char* text)
{
    // Null keeps the reply recorded before, while an empty text replaces it.
    if (text == nullptr)
        return;
    HValue value;
    value.SetText(text);
    system.SetProperty(MailProp::ReplyString, value);
}

void SetSSLDetail(HSystem& system, int code, const char* text, const char* protocol, const char* cipher)
{
    HString detail;
    // Null texts become empty ones, because a null pointer for %s is undefined. Code 60 with
    // "expired", "TLSv1.2" and no cipher gives "SSL Error Code:60, expired [Protocol:TLSv1.2,
    // Cipher:]".
    detail.Format("SSL Error Code:%d, %s [Protocol:%s, Cipher:%s]", code, text != nullptr ? text : "",
                  protocol != nullptr ? protocol : "", cipher != nullptr ? cipher : "");
    HValue value;
    value.SetString(detail);
    system.SetProperty(MailProp::SSLDetail, value);
}

bool HMailApplication::IsMailLogOn()
{
    HLRSystem& system = System();
    // On the cloud service the run settings alone decide, and the application's stored switch is
    // not read.
    if (system.IsCloudServer())
        return GetRunSettings().IsMailConversationLogOn();
    const bool stored = GetMailTop(false)->GetProperty(MailProp::Log).GetInt() != 0;
    // The batch command's run logs whatever the stored switch says; the
    // switch it read tells the run's end whether there is one to clear.
    if (system.IsReceiveLoggingOn()) {
        system.NoteStoredReceiveLog(aid, stored);
        return true;
    }
    return stored;
}

bool GetReceiveLogPath(HLRSystem& system, HString& path, uint32_t aid, bool rotate)
{
    return LogPath(system, path, aid, rotate, "receive");
}

bool GetSendLogPath(HLRSystem& system, HString& path, uint32_t aid, bool rotate)
{
    return LogPath(system, path, aid, rotate, "send");
}

void RotateMailLog(bool cloud, const char* path)
{
    // Does nothing outside the cloud service, where the log simply keeps growing.
    if (!cloud || path == nullptr)
        return;
    HString dir;
    GetDirectoryName(HString(path), dir);
    if (!dir.IsEmpty() && !IsDirectory(dir.GetText()))
        CreateDirectories(dir.GetText(), true);
    HFile file;
    // Opening must not truncate, or the rotation would find an empty log. Sharing is left open to
    // others, so a run that is writing the same log does not block it. If the file cannot be
    // opened, the rotation is skipped without an error.
    if (!file.Open(path, kFileReadWrite | kFileCreate | kFileNoTruncate | kFileBinary | kFileShareDenyNone))
        return;
    RotateLogFile(file, kRotateLimit, kRotateKept);
    file.Close();
}

void HMailApplication::SetMailLog(bool on)
{
    HObject* top = GetMailTop(true);
    if (on)
        top->SetPropertyInt(MailProp::Log, 1);
    else
        top->RemoveProperty(MailProp::Log);
}

bool HMailApplication::IsLogWarning()
{
    // Reads the stored switch itself instead of asking IsMailLogOn, so a run that logs only
    // because of the batch command brings no warning.
    if (System().IsCloudServer() || GetMailTop(false)->GetProperty(MailProp::Log).GetInt() == 0)
        return false;
    for (const char* kind : {"receive", "send"}) {
        HString path;
        path.Format("%s/mail/%s%d.log", GetLogDirectory(), kind, static_cast<int32_t>(aid));
        if (IsFile(path.GetText()))
            return GetFileSizeByName(path.GetText()) >= kWarningSize;
    }
    return false;
}

void CloseMailDatabase(HLRSystem& system) { GetMailDBGroup(system).CloseAll(); }
void HMailApplication::CloseMailIndexDatabase() { Close(*this, "mindex"); }
void HMailApplication::CloseMailWorkDatabase() { Close(*this, "mworkindex"); }
void HMailApplication::CloseMailCustomerIndexDatabase() { Close(*this, "mctindex"); }

// Only "Received", in any case, selects a received file. Any other type, null included, closes the
// sent file with that number.
void HMailApplication::CloseMailDataDatabase(const char* type, uint32_t dbid)
{
    HString name;
    if (type != nullptr && CompareNoCase(type, "Received") == 0)
        MakeReceivedDBName(dbid, name);
    else
        MakeSentDBName(dbid, name);
    Close(*this, name.GetText());
}

void HMailApplication::CloseMailCustomerMap(uint32_t cdbid)
{
    HString name;
    MakeMailCustomerMapName(cdbid, name);
    Close(*this, name.GetText());
}

void HMailApplication::CloseMailTempCustomerMap(uint32_t tdbid)
{
    HString name;
    MakeMailTempCustomerMapName(tdbid, name);
    Close(*this, name.GetText());
}

void HMailApplication::CloseMailCustomerDatabaseFile(const char* name)
{
    // This file belongs to the customer group and lies in the workspace's folder, so the Close
    // helper, which works on the mail group and the application's folder, cannot be used.
    HLRInner& customers = System().GetDatabaseGroup(kCustomerDBGroup);
    HString dir;
    MakeWorkSpaceDirName(GetMailApplicationWID(), dir);
    customers.Close(dir.GetText(), name);
}

// Opens and closes the application's files one after another. The index files tell how many
// numbered files there are, so they are read before the loops that need their counts.
void OpenCloseMailFiles(HLRSystem& system, uint32_t wid, uint32_t aid, HLRInner& group)
{
    HMailApplication mailApp(aid, system);
    HString dir;
    mailApp.MakeMailDirName(dir);
    Touch(group, dir.GetText(), "mail", nullptr);
    // Touch reads one number and closes the file again, so "mindex" is opened once for each of the
    // two counts.
    const int32_t sent = Touch(group, dir.GetText(), "mindex", "SentDBID");
    const int32_t received = Touch(group, dir.GetText(), "mindex", "ReceivedDBID");
    Touch(group, dir.GetText(), "mworkindex", nullptr);
    HString name;
    // The files are numbered from 1 and the count is the last number: 3 opens files 1, 2 and 3,
    // and 0 opens none.
    for (int32_t i = 1; i <= sent; ++i) {
        mailApp.MakeSentDBName(static_cast<uint32_t>(i), name);
        Touch(group, dir.GetText(), name.GetText(), nullptr);
    }
    for (int32_t i = 1; i <= received; ++i) {
        mailApp.MakeReceivedDBName(static_cast<uint32_t>(i), name);
        Touch(group, dir.GetText(), name.GetText(), nullptr);
    }
    const int32_t temporary = Touch(group, dir.GetText(), "mctindex", "DBID");
    int32_t customers = 0;
    {
        HLRInner& customerGroup = mailApp.System().GetDatabaseGroup(kCustomerDBGroup);
        HString ws;
        MakeWorkSpaceDirName(wid, ws);
        if (HObject* index = customerGroup.OpenRoot(ws.GetText(), "cindex", HLRInner::kModeWrite))
            customers = index->GetProperty(MailProp::DBID).GetInt();
        // Closes just this one file, as other files of the customer group may be in use; Touch
        // would close the whole group.
        customerGroup.Close(ws.GetText(), "cindex");
    }
    for (int32_t i = 1; i <= customers; ++i) {
        mailApp.MakeMailCustomerMapName(static_cast<uint32_t>(i), name);
        Touch(group, dir.GetText(), name.GetText(), nullptr);
    }
    for (int32_t i = 1; i <= temporary; ++i) {
        mailApp.MakeMailTempCustomerMapName(static_cast<uint32_t>(i), name);
        Touch(group, dir.GetText(), name.GetText(), nullptr);
    }
}

int32_t HMailApplication::IsAvailableMailSystem()
{
    HObject* view = FindWorkspaceMailApplication();
    return view != nullptr ? view->GetProperty(MailProp::IsMailServer).GetInt() : 0;
}

// Walks the applications in list order and answers the first with at least one mail server. Null
// covers a missing workspace, a workspace without applications, and one where no application has a
// server.
HObject* FindFirstServedMailSystem(uint32_t wid)
{
    HObject* workspace = GetWorkSpace(wid);
    HCollection* mails = AsCollection(workspace != nullptr ? workspace->GetObject("Mails") : nullptr);
    if (mails == nullptr)
        return nullptr;
    HIterator* walk = mails->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* application = walk->GetNext();
        HTarget* target = application != nullptr ? static_cast<HTarget*>(application->GetInterface(kInterfaceTarget)) : nullptr;
        HCollection* servers = AsCollection(target != nullptr ? target->GetRelation("MailServers", 3) : nullptr);
        if (servers != nullptr && servers->GetCount() > 0)
            return application;
    }
    return nullptr;
}

// Builds the query part that leads to composing a mail: the workspace, the application if one can
// be named, then extra. The query is emptied first, so it is empty whenever the answer is false.
bool HMailApplication::MakeMailToQuery(const char* extra, HString& query)
{
    query.SetLength(0);
    HObject* workspace = System().GetObject("WorkSpace");
    HCollection* mails = AsCollection(workspace != nullptr ? workspace->GetObject("Mails") : nullptr);
    if (mails == nullptr)
        return false;
    // An application counts only if it has a mail server and the user may modify it; both are read
    // from the view in the system's "WorkSpace" object.
    auto usable = [](HObject* view) {
        return view->GetProperty(MailProp::IsMailServer).GetInt() != 0 && view->GetProperty(MailProp::IsAccessModify).GetInt() != 0;
    };
    uint32_t chosen = 0;
    HObject* own = aid != 0 ? mails->GetObjectByOID(aid) : nullptr;
    // If the current application is in the list, it is the only candidate: when it is not usable
    // the answer is false, and no other one is tried. With aid 0 or an id that is not listed, the
    // search below runs.
    if (own != nullptr) {
        if (!usable(own))
            return false;
        chosen = aid;
    } else {
        int32_t count = 0;
        HIterator* walk = mails->GetIterator();
        while (walk != nullptr && walk->HasNext()) {
            HObject* view = walk->GetNext();
            if (view != nullptr && usable(view)) {
                count++;
                chosen = view->GetOID();
            }
        }
        if (count == 0)
            return false;
        // With several usable applications none is preferred, and the query names only the
        // workspace. In workspace 5, one usable application 12 gives "&WID=5&BS=12", two give
        // "&WID=5".
        if (count > 1)
            chosen = 0;
    }
    query.Format("&%s=%d", "WID", static_cast<int32_t>(workspace->GetOID()));
    HString part;
    if (chosen != 0) {
        part.Format("&%s=%d", "BS", static_cast<int32_t>(chosen));
        query += part;
    }
    // Appended as it stands, so extra must bring its own leading "&" and be encoded already.
    query += extra != nullptr ? extra : "";
    return true;
}

// Every check comes before the first write, so a refused call leaves the application's name and
// icon unchanged.
void ModifyMailSystem(uint32_t wid, uint32_t aid, const char* name, int32_t icon, const char* iconUrl)
{
    if (IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* workspace = GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    HCollection* mails = AsCollection(workspace->GetObject("Mails"));
    HObject* application = mails != nullptr ? mails->GetObjectByOID(aid) : nullptr;
    if (application == nullptr)
        throw HLRException(LrError::MailAppNotFound, __FILE__, __LINE__);
    if (icon == 0 && IsBlankText(iconUrl))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    application->SetPropertyCString(MailProp::Name, name);
    application->SetPropertyInt(MailProp::Icon, icon);
    // A numbered icon removes type and URL, so the picture of an earlier custom icon does not
    // remain.
    if (icon != 0) {
        application->RemoveProperty(MailProp::IconType);
        application->RemoveProperty(MailProp::IconURL);
    } else {
        application->SetPropertyCString(MailProp::IconType, "URL");
        application->SetPropertyCString(MailProp::IconURL, iconUrl);
    }
}

void DeleteMailSystem(uint32_t wid, uint32_t aid)
{
    // A missing workspace, like an unknown application, is passed over silently; a caller that has
    // to know uses RemoveMailSystem.
    if (HObject* workspace = GetWorkSpace(wid))
        RemoveMailSystem(workspace, aid);
}

bool RemoveMailSystem(HObject* workspace, uint32_t aid)
{
    HMailApplication mailApp(aid);
    HCollection* mails = AsCollection(workspace != nullptr ? workspace->GetObject("Mails") : nullptr);
    // An id that is not in this workspace changes nothing, so the folders of an application in
    // another workspace are not marked for removal.
    if (mails == nullptr || mails->GetObjectByOID(aid) == nullptr)
        return false;
    mails->RemoveOID(aid);
    HString name;
    mailApp.MakeMailDirName(name);
    for (const char* kind : {"lr/data", "lr/file"}) {
        HString path;
        path.Format("%s%s/%s", GetUserDataDirectory().GetText(), kind, name.GetText());
        // The folders are handed to the mail group instead of being deleted here, since that group
        // may still have files open in them.
        GetMailDBGroup().AddRemoveDir(path.GetText());
    }
    return true;
}
