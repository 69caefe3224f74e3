/*
 * Carries out the administrator's changes to workspace records: creating, renaming and deleting
 * them, naming or disabling their applications, and editing their links. Each operation finds its
 * record and checks its input first and throws before a name, a flag or a link is written.
 * Creation builds the default applications under a new record and returns its object id, which the
 * other operations take to find it again. Deletion works the other way round and takes the record
 * out of the list last.
 */
#include "commands/WorkSpaceAdmin.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "forms/FormApplication.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "app/TemplateDatabase.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "maillogic/MailImport.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailSystemLogic.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// Null and blank names fail alike, with 10204.
void CheckName(const char* name)
{
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

// Id 0 counts as unknown without a lookup.
HObject* WorkSpaceOrThrow(uint32_t wid)
{
    HObject* workspace = wid != 0 ? GetWorkSpace(wid) : nullptr;
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    return workspace;
}

// GetChildObject makes a missing child, so the selectors -5 to -1 work on a workspace that does
// not have the application yet.
HObject* Child(HObject* workspace, const char* name) { return GetChildObject(workspace, name, kInterfaceTarget, "Object"); }

HObject* Links(HObject* workspace) { return GetChildObject(workspace, "Links", kInterfaceCollection, "List"); }

// The name and the address as stored (leading white space removed).
HString CheckedLinkURL(const char* name, const char* url)
{
    CheckName(name);
    if (url == nullptr || IsBlankText(url))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    while (*url == ' ' || (*url >= 9 && *url <= 13))
        ++url;
    // A page shows the address as a link: a script or data address would
    // run in the page of whoever clicks it.
    if (!IsAcceptedLinkURL(url))
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    return HString(url);
}

// Expects an address that has been through CheckedLinkURL; nothing is tested here.
void WriteLink(HObject* link, const char* name, const HString& url)
{
    link->SetPropertyCString(CommandProp::Name, name);
    link->SetPropertyCString(CommandProp::URL, url.GetText());
}

}  // namespace

bool IsAcceptedLinkURL(const char* url)
{
    const char* colon = std::strchr(url, ':');
    if (colon == nullptr)
        return true;
    std::string scheme(url, static_cast<size_t>(colon - url + 1));
    // The cast matters because tolower is undefined for negative values, which bytes above 127
    // have where char is signed.
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* accepted : {"file:", "ftp:", "http:", "https:", "mailto:"})
        if (scheme == accepted)
            return true;
    return false;
}

uint32_t AddWorkSpace(const char* name, int32_t requestTime)
{
    CheckName(name);
    HObject* list = GetWorkSpaceList();
    HObject* workspace = CreateStoredObject("Object", list);
    ToCollection(list)->AddObject(workspace);
    workspace->SetPropertyTimeStamp(CommandProp::Name_TimeStamp, requestTime);
    workspace->SetPropertyCString(CommandProp::Name, name);

    CreateDefaultForms(workspace);
    CreateDefaultMailApplication(workspace);
    CreateCustomerDatabases(workspace);
    // Names the child "address book" in Japanese. "Report" and "User" below have no creating call
    // of their own; Child makes them as they are named.
    Child(workspace, "Customer")->SetPropertyCString(CommandProp::Name, "アドレス帳");
    CreatePostDatabases(workspace);
    CreateTemplateDatabase(workspace);
    Child(workspace, "Report")->SetPropertyCString(CommandProp::Name, "集計レポート");
    Child(workspace, "User")->SetPropertyCString(CommandProp::Name, "ユーザー名簿");
    return workspace->GetOID();
}

void ModifyWorkSpace(uint32_t wid, const char* name)
{
    HObject* workspace = WorkSpaceOrThrow(wid);
    CheckName(name);
    workspace->SetPropertyCString(CommandProp::Name, name);
}

void DeleteWorkSpace(uint32_t wid)
{
    HObject* workspace = WorkSpaceOrThrow(wid);
    HCollection* list = ToCollection(GetWorkSpaceList());
    // The last workspace cannot go: with two in the list one may be deleted, with one left the
    // call fails.
    if (list->GetCount() <= 1)
        throw HLRException(LrError::LastWorkspace, __FILE__, __LINE__);
    // Read with GetObject, not Child, so that a missing collection is not created and simply means
    // that nothing is moving.
    HObject* moving = workspace->GetObject("MovingMails");
    if (moving != nullptr && !GetCollectionMembers(moving).empty())
        throw HLRException(LrError::WorkspaceInUse, __FILE__, __LINE__);

    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    // Registers two folders for removal, "lr/data/" and "lr/file/" plus the workspace's folder
    // name. The format puts nothing after the user data directory, so that text has to bring its
    // own final slash.
    for (const char* kind : {"lr/data", "lr/file"}) {
        HString path;
        path.Format("%s%s/%s", GetUserDataDirectory().GetText(), kind, folder.GetText());
        GetCustomerDatabaseGroup().AddRemoveDir(path.GetText());
    }
    // Both calls need the workspace record, so they run before RemoveOID takes it out of the list.
    DeleteAllFormApplications(workspace);
    RemoveWorkSpaceMailSystems(workspace);
    list->RemoveOID(wid);
}

// The name is written on every call, so a caller who only wants to switch an application on or off
// must pass the current name too.
void SetWorkSpaceApplication(uint32_t wid, int32_t id, const char* name, bool disable)
{
    CheckName(name);
    HObject* workspace = WorkSpaceOrThrow(wid);
    HObject* application = nullptr;
    switch (id) {
    case -5:
        application = Child(workspace, "User");
        break;
    case -4:
        application = Child(workspace, "Template");
        break;
    case -3:
        application = Child(workspace, "Report");
        break;
    case -2:
        application = Child(workspace, "Customer");
        break;
    case -1:
        application = Child(workspace, "Post");
        break;
    default:
        // "Forms" is searched first, and "Mails" only when it has no match. Zero and numbers below
        // -5 also arrive here, fail the id > 0 test and end as 22206; without that test -6 would
        // be looked up as 4294967290.
        for (const char* list : {"Forms", "Mails"}) {
            HCollection* applications = ToCollection(workspace->GetObject(list));
            if (id > 0 && applications != nullptr)
                application = applications->GetObjectByOID(static_cast<uint32_t>(id));
            if (application != nullptr)
                break;
        }
        break;
    }
    if (application == nullptr)
        throw HLRException(LrError::FormAppNotFound, __FILE__, __LINE__);
    application->SetPropertyCString(CommandProp::Name, name);
    // The property's presence marks a disabled application, so enabling removes it instead of
    // storing 0.
    if (disable)
        application->SetPropertyInt(CommandProp::Disable, 1);
    else
        application->RemoveProperty(CommandProp::Disable);
}

uint32_t AddWorkSpaceLink(uint32_t wid, const char* name, const char* url)
{
    HObject* list = Links(WorkSpaceOrThrow(wid));
    // Runs before the link object is made, so a refused address leaves no empty entry in the list.
    const HString checked = CheckedLinkURL(name, url);
    HObject* link = CreateStoredObject("Object", list);
    ToCollection(list)->AddObject(link);
    WriteLink(link, name, checked);
    return link->GetOID();
}

void ModifyWorkSpaceLink(uint32_t wid, uint32_t lid, const char* name, const char* url)
{
    HCollection* list = ToCollection(Links(WorkSpaceOrThrow(wid)));
    HObject* link = lid != 0 ? list->GetObjectByOID(lid) : nullptr;
    if (link == nullptr)
        throw HLRException(LrError::LinkNotFound, __FILE__, __LINE__);
    // The address is checked while the arguments are evaluated, before WriteLink starts, so a
    // refusal leaves the old name and address in place.
    WriteLink(link, name, CheckedLinkURL(name, url));
}

void DeleteWorkSpaceLink(uint32_t wid, uint32_t lid)
{
    HCollection* list = ToCollection(Links(WorkSpaceOrThrow(wid)));
    // An unknown id is reported as 22202 instead of being passed to RemoveOID.
    if (lid == 0 || list->GetObjectByOID(lid) == nullptr)
        throw HLRException(LrError::LinkNotFound, __FILE__, __LINE__);
    list->RemoveOID(lid);
}
