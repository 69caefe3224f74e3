/*
 * Builds, renames, switches off and removes form applications, and walks their databases to check
 * them or to rebuild the links from customers to documents. An application exists twice over: as a
 * stored object in its workspace's "Forms" list, and as a data folder and a file folder named from
 * that object's id n. Creation therefore needs the object first, because the id gives the folders
 * and databases their names. The check and the rebuild count numbered files from 1 up to the
 * "DBID" of an index file and close databases as they go, so no object got from a file may be used
 * after its close.
 */
#include "forms/FormApplication.h"

#include "addressbook/CustomerDatabase.h"
#include "forms/FormDatabase.h"
#include "forms/FormDefinition.h"
#include "forms/FormSupport.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "forms/PropertyNames.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HCollection.h"
#include "objdb/HPersist.h"
#include "objdb/HTimeStampMap.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

void FormFolders(uint32_t n, HString& dataDir, HString& fileDir)
{
    // For n = 12 both paths end in form12. The data path gets its own slash, while the second
    // format has none before "lr", so it relies on the user data directory ending with one.
    HString folder;
    MakeFormDirName(n, folder);
    dataDir.Format("%s/%s", HLRInner::GetDataPath().GetText(), folder.GetText());
    fileDir.Format("%slr/file/%s", GetUserDataDirectory().GetText(), folder.GetText());
}

HObject* WorkSpaceOrThrow(uint32_t wid)
{
    // Id 0 counts as no workspace and is not even looked up.
    HObject* workspace = wid != 0 ? GetWorkSpace(wid) : nullptr;
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    return workspace;
}

// Unloads a document a walk loaded, unless it holds changes.
void Release(HTimeStampItem* item, HDatabase* database)
{
    // A modified document stays loaded, or its changes would be lost. The item's pointer is
    // cleared only once Unload has succeeded, so the item never points at an unloaded document.
    HPersist* persist = ToPersist(item->GetLoaded(database));
    if (persist != nullptr && !persist->IsModified() && persist->Unload())
        item->object = nullptr;
}

}  // namespace

uint32_t CreateFormApplication(HObject* workspace, const char* name, const char* icon, const char* image,
                               const char* item)
{
    HObject* forms = GetChildObject(workspace, "Forms", kInterfaceCollection, "List");
    HPersist* application = ToPersist(CreateStoredObject("Object", workspace));
    if (ToCollection(forms)->AddTail(application) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    const uint32_t n = application->GetOID();
    // FindFormApplication goes from n back to the workspace through this id and then looks for n
    // in that workspace's list, so lookups by number depend on it.
    application->SetPropertyInt(FormProp::WID, static_cast<int32_t>(workspace->GetOID()));
    application->SetPropertyCString(FormProp::Name, name != nullptr ? name : "");
    application->SetPropertyCString(FormProp::Icon, icon != nullptr ? icon : "");
    application->SetPropertyCString(FormProp::Item, item != nullptr ? item : "");
    HString dataDir;
    HString fileDir;
    FormFolders(n, dataDir, fileDir);
    if (!CreateDirectories(dataDir.GetText(), true) || !CreateDirectories(fileDir.GetText(), true))
        throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
    HString folder;
    MakeFormDirName(n, folder);
    HLRInner& group = GetFormDatabaseGroup();
    // A file that could not be made is reported when it is first opened.
    group.CreateDatabase(folder.GetText(), "form", false);
    group.CreateDatabase(folder.GetText(), "findex", false);
    // The image name is kept in the "form" database, not on the application object. This is also
    // the first opening of "form", so a failed creation of that file shows here as
    // FormFileMissing; a missing "findex" shows later.
    OpenFormFile(n, true)->SetPropertyCString(FormProp::Image, image != nullptr ? image : "");
    // Commits the new databases only. The application object belongs to the system database, and
    // its commit is left to the caller.
    group.Commit(true, false);
    group.CloseAll();
    return n;
}

uint32_t CreateFormApplicationInWorkSpace(uint32_t wid, const char* name, const char* icon, const char* image,
                                          const char* item)
{
    return CreateFormApplication(WorkSpaceOrThrow(wid), name, icon, image, item);
}

void CreateDefaultForms(HObject* workspace)
{
    const uint32_t phone =
        CreateFormApplication(workspace, "電話履歴", "icon_tel32.png", "tel20.png", "telitem32.png");
    // CreateFormApplication has closed the form's files by now, so the definition calls work from
    // the number alone.
    SetDateTimeDefinition(phone, 2, 1);
    AddTextItem(phone, "問い合わせ内容", false, "", "", 60, 4);
    AddTextItem(phone, "回答内容", false, "", "", 60, 6);
    AddNumberItem(phone, "対応所要時間(分)", false, "", "");

    const uint32_t visit =
        CreateFormApplication(workspace, "訪問履歴", "icon_contact32.png", "contact20.png", "contactitem32.png");
    AddUserItem(visit, "参加者", false, "", true, true);
    // The choices are passed as one string with a line break between them, six choices here.
    AddSelectItem(visit, "目的", false, "", "挨拶\n打ち合わせ\n販売\n協業\nサポート\n商品説明", false, 0);
    AddTextItem(visit, "打ち合わせ内容", false, "", "", 60, 8);
    AddTextItem(visit, "課題", false, "", "", 60, 3);
}

uint32_t CreateDefaultMailApplication(HObject* workspace) { return CreateMailSystem(workspace, "メール", 1, nullptr); }

uint32_t CreateMailApplicationInWorkSpace(uint32_t wid, const char* name, int32_t icon, const char* iconUrl)
{
    return CreateMailSystem(WorkSpaceOrThrow(wid), name, icon, iconUrl);
}

void RenameFormApplication(uint32_t n, const char* name)
{
    // The name is tested before the application is looked up, so a blank name is reported as such
    // even when n does not exist. The null test must stay in front of IsBlankText.
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    GetFormApplication(n)->SetPropertyCString(FormProp::Name, name);
}

void SetFormApplicationDisabled(uint32_t n, bool disable) { SetFormFlag(GetFormApplication(n), "Disable", disable); }

void DeleteFormApplication(HObject* workspace, uint32_t n)
{
    // The folders below are queued from the number alone, whatever RemoveOID answers, so the
    // caller must pass an n that belongs to this workspace.
    ToCollection(GetChildObject(workspace, "Forms", kInterfaceCollection, "List"))->RemoveOID(n);
    HString dataDir;
    HString fileDir;
    FormFolders(n, dataDir, fileDir);
    HLRInner& group = GetFormDatabaseGroup();
    group.AddRemoveDir(dataDir.GetText());
    group.AddRemoveDir(fileDir.GetText());
}

void DeleteAllFormApplications(HObject* workspace)
{
    // The ids are gathered first because each deletion takes a member off the list that this loop
    // walks.
    std::vector<uint32_t> ids;
    for (HObject* form : GetCollectionMembers(GetChildObject(workspace, "Forms", kInterfaceCollection, "List")))
        ids.push_back(form->GetOID());
    for (uint32_t n : ids)
        DeleteFormApplication(workspace, n);
}

void CheckFormDatabases(uint32_t wid, uint32_t n, HLRInner& group)
{
    // Throws when "form" is missing. The files are opened through GetFormDatabaseGroup(), so group
    // has to be that same group for the CloseAll calls to close them.
    OpenFormFile(n, false);
    group.CloseAll();
    const uint32_t files = OpenFormIndexFile(n, false)->GetProperty(FormProp::DBID).GetDWord();
    group.CloseAll();
    for (uint32_t m = 1; m <= files; ++m) {
        // The result is not needed: a missing data file gives null and the walk goes on with the
        // next number.
        OpenFormDataFile(n, m, false);
        group.CloseAll();
    }
    const uint32_t customerFiles = OpenCustomerIndexFile(wid, false)->GetProperty(FormProp::DBID).GetDWord();
    CloseCustomerDBFile(wid, "cindex");
    // Customer-link files are numbered like the workspace's customer files, so that count is the
    // upper bound here too. With create false a missing one is not made.
    for (uint32_t m = 1; m <= customerFiles; ++m) {
        GetFormCustomerIndex(n, m, false, false);
        group.CloseAll();
    }
}

void RebuildFormCustomerLinks(HSystem& system, uint32_t n)
{
    const uint32_t wid = GetFormWorkSpaceId(n);
    const uint32_t customerFiles = OpenCustomerIndexFile(wid, false)->GetProperty(FormProp::DBID).GetDWord();
    HString folder;
    MakeFormDirName(n, folder);
    for (uint32_t m = 1; m <= customerFiles; ++m) {
        // The file is closed before it is deleted, so that no open database still stands for a
        // file that is gone.
        CloseFormCustomerFile(n, m);
        HString name;
        MakeFormCustomerFileName(n, m, name);
        HString path;
        GetFormDatabaseGroup().GetDatabasePath(folder.GetText(), name.GetText(), path);
        // A link file is made when the first link into it is written, so gaps in the numbers are
        // normal.
        if (IsFile(path.GetText()))
            TryRemoveFile(path.GetText());
    }
    const uint32_t files = OpenFormIndexFile(n, false)->GetProperty(FormProp::DBID).GetDWord();
    for (uint32_t m = 1; m <= files; ++m) {
        // This test lets a missing data file be skipped; without it GetFormDataDocuments would
        // throw FormDataMissing and end the rebuild.
        if (OpenFormDataFile(n, m, false) != nullptr) {
            auto* map = dynamic_cast<HTimeStampMap*>(GetFormDataDocuments(n, m, false));
            map->SetCanIterate(1);
            map->SetCanDeactivate(1);
            HDatabase* database = map->GetDatabase();
            if (map->Seek(HValue(), 0) != 0) {
                HTimeStampMap::Node* node = nullptr;
                while (map->HasNext()) {
                    HTimeStampItem* item = map->NextItem(node);
                    if (item == nullptr)
                        break;
                    HObject* document = item->GetObject(database);
                    // A document that cannot be loaded is passed over and the others still get
                    // their links.
                    if (document == nullptr)
                        continue;
                    // Passes m as the data file number that each history entry keeps for its
                    // document. Link files deleted above are made again here as they are needed.
                    AddFormHistories(n, m, document);
                    // Unloading after each document keeps a large data file from filling memory
                    // during the walk.
                    Release(item, database);
                }
            }
        }
        // Runs once per number, also for a missing file. When a later file fails, the work on
        // earlier ones is already committed.
        system.Commit();
        system.Close();
    }
}
