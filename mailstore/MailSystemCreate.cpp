/*
 * Sets up a new mail application in two stages. AddMailSystemEntry puts the entry into the
 * workspace, takes its OID as the application's id, and derives from it the folders and database
 * files. CreateMailSystem then opens the mail root of those files and writes the defaults, so it
 * can run only after the files exist. Failures are reported by exceptions, and no step removes
 * what an earlier one has made.
 */
#include "mailstore/MailSystemCreate.h"

#include "app/HLRInner.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "app/HLRSystem.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

HObject* AddMailSystemEntry(HObject* workspace, const char* name, int32_t icon)
{
    if (IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    // The name has been checked by now, so a blank one leaves no trace in the workspace.
    HObject* mails = GetChildObject(workspace, "Mails", kInterfaceCollection, "List");
    HObject* entry = CreateStoredObject("Object", mails);
    HCollection* list = static_cast<HCollection*>(mails->GetInterface(kInterfaceCollection));
    if (!list->Add(static_cast<HPersist*>(entry->GetInterface(kInterfacePersist))))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    entry->SetPropertyInt(MailProp::WID, static_cast<int32_t>(workspace->GetOID()));
    entry->SetPropertyCString(MailProp::Name, name);
    entry->SetPropertyInt(MailProp::Icon, icon);
    // The entry's OID is the application's id from here on. Folder names and file access follow
    // from it, so the entry has to come before the folders.
    const uint32_t aid = entry->GetOID();
    HMailApplication mailApp(aid);

    HString dir;
    mailApp.MakeMailDirName(dir);
    for (const char* kind : {"lr/data", "lr/file"}) {
        HString path;
        path.Format("%s%s/%s", GetUserDataDirectory().GetText(), kind, dir.GetText());
        // A folder that is already there is accepted, and only a missing one is created. The path
        // has no separator after the user data directory, which must therefore end in "/".
        if (!IsDirectory(path.GetText()) && !CreateDirectories(path.GetText(), true))
            throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
    }
    HLRInner& group = mailApp.Group();
    for (const char* file : {"mail", "mindex", "mworkindex", "mctindex"}) {
        if (!group.CreateDatabase(dir.GetText(), file, false)) {
            // The file's name is noted in the system before the throw, because the exception
            // itself carries only the error code.
            mailApp.System().SetLastDatabaseName(file);
            throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
        }
    }
    return entry;
}

uint32_t CreateMailSystem(HObject* workspace, const char* name, int32_t icon, const char* iconUrl)
{
    HObject* entry = AddMailSystemEntry(workspace, name, icon);
    // Icon 0 stands for a custom picture, which needs a URL. For a numbered icon neither IconType
    // nor IconURL is written.
    if (icon == 0) {
        if (IsBlankText(iconUrl))
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        entry->SetPropertyCString(MailProp::IconType, "URL");
        entry->SetPropertyCString(MailProp::IconURL, iconUrl);
    }
    const uint32_t aid = entry->GetOID();
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetMailTop(true);
    top->SetPropertyCString(MailProp::Quot, "> ");
    // These two warnings start switched on, in the same form SetAlert stores them, so an
    // administrator can turn them off there.
    top->SetPropertyInt(MailProp::StatusWarning, 1);
    top->SetPropertyInt(MailProp::DeleteWarning, 1);
    FindFolder(top, 0)->SetPropertyCString(MailProp::Name, "[未分類]");
    HString title;
    // The title contains the name as it is now and is stored as finished text. A later
    // ModifyMailSystem changes the entry's name but not this title.
    title.Format("[%s]%s%s", "ルマリンド", entry->GetProperty(MailProp::Name).GetText().GetText(), "からのお知らせ");
    GetChildObject(top, "Notify", kInterfaceTarget, "Object")->SetPropertyString(MailProp::Title, title);
    top->SetPropertyCString(MailProp::ColorStatusToDo, "#ff0000");
    top->SetPropertyCString(MailProp::ColorStatusWorking, "#008800");
    top->SetPropertyCString(MailProp::ColorStatusFinished, "#888888");
    top->SetPropertyCString(MailProp::ColorStatusWaiting, "#0000ff");
    GetChildObject(top, "Code", kInterfaceTarget, "Object")->SetPropertyInt(MailProp::Hidden, 1);
    return aid;
}
