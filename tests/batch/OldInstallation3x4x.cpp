/*
 * Puts values of older generations into an installation that today's own creation functions have
 * built, so that an upgrade has something to convert. BuildOld3x4x writes into the open system and
 * returns the ids by which a test finds the objects again afterwards. SetDataVersion changes the
 * version at the same system root. WriteOldUsers opens a database of its own, commits and closes
 * it, and expects the workspace ids that BuildOld3x4x returned.
 */
#include "tests/batch/OldInstallation3x4x.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "forms/FormApplication.h"
#include "forms/FormDatabase.h"
#include "app/LRDataAccess.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/SystemAccess.h"

namespace oldinstall {

namespace {

// Hands the new member back so that the caller can set properties on it, as the loop over the
// status colours does.
HObject* AddTo(HObject* list)
{
    HObject* member = CreateStoredObject("Object", list);
    ToCollection(list)->Add(ToPersist(member));
    return member;
}

}  // namespace

Old3x4x BuildOld3x4x(HObject* workspace)
{
    Old3x4x made;
    made.wid = workspace->GetOID();
    HObject* second = AddTo(GetWorkSpaceList());
    made.wid2 = second->GetOID();
    // The two workspaces get different values, 3 and 1, so a mix-up between them would show.
    workspace->SetPropertyInt("_Award", 3);
    second->SetPropertyInt("_Award", 1);
    GetSystemRoot()->SetPropertyInt("ConnectTime", 1234);

    made.mailByName = CreateMailSystem(workspace, "サポート", 1, "");
    HObject* application = HMailApplication(made.mailByName).GetMailApplication();
    application->SetPropertyCString("Icon", "icon_mail3.gif");
    HObject* top = HMailApplication(made.mailByName).GetMailTop(true);
    top->SetPropertyCString("ColorStatusFinished", "#FF0000");  // capitals
    top->SetPropertyCString("ColorStatusSent", "");             // empty
    top->SetPropertyCString("ColorStatusToDo", "7");            // an index already
    top->SetPropertyCString("ColorStatusWaiting", "#e090b8");
    top->SetPropertyCString("ColorStatusWorking", "#123456");   // unknown
    HObject* statuses = HMailApplication(made.mailByName).GetMailStatusList(true);
    for (const char* color : {"#008800", "#99CC00", "12"})
        AddTo(statuses)->SetPropertyCString("Color", color);

    made.mailByFile = CreateMailSystem(second, "営業", 1, "");
    application = HMailApplication(made.mailByFile).GetMailApplication();
    // The other kind of icon: type and file name are set as well, where for the first application
    // only "Icon" is overwritten.
    application->SetPropertyCString("Icon", "own.png");
    application->SetPropertyCString("IconType", "file");
    application->SetPropertyCString("IconFile", "own.png");

    made.telForm = CreateFormApplication(workspace, "電話履歴", "icon_tel.gif", "tel.gif", "telitem32.gif");
    // This icon name is in capitals and the one above in small letters, which covers both
    // spellings.
    made.otherForm = CreateFormApplication(second, "来店記録", "ICON_CONTACT.GIF", "photo.gif", "contactitem32.gif");

    HObject* customer = CreateStoredObject("Object", workspace);
    customer->SetPropertyCString("Name", "顧客管理");
    workspace->SetObject("Customer", customer);
    return made;
}

void SetDataVersion(int32_t version)
{
    if (version == 0)
        GetSystemRoot()->RemoveProperty("Version");
    else
        GetSystemRoot()->SetPropertyInt("Version", version);
}

// A second call for the same directory adds to the users already there; names are not compared, so
// a repeated name gives a second user. A failed ASSERT returns from here at once, before the
// commit.
void WriteOldUsers(const std::string& dataDir, const std::vector<std::string>& names,
                   const std::vector<uint32_t>& wids)
{
    const std::string path = dataDir + "/user.odbx";
    HSQLiteDatabase db;
    if (std::filesystem::exists(path))
        ASSERT_TRUE(db.Open(path.c_str(), HDatabase::kModeReadWrite));
    else
        ASSERT_TRUE(db.Create(path.c_str(), HDatabase::kModeReadWrite));
    HObject* users = db.GetRootObject("Users");
    if (users == nullptr) {
        users = db.CreateObject("Users");
        ASSERT_NE(db.SetRootObject("Users", users), 0);
    }
    for (const std::string& name : names) {
        HPersist* user = db.CreateObject("User");
        ASSERT_NE(user, nullptr);
        HObject* object = user;
        object->SetPropertyCString("Name", name.c_str());
        // Workspace ids 12 and 15 give the properties "Color12" and "Color15".
        for (uint32_t wid : wids)
            object->SetPropertyCString(("Color" + std::to_string(wid)).c_str(), "#ff0000");
        ASSERT_NE(ToCollection(users)->Add(user), 0);
    }
    ASSERT_TRUE(db.Commit(1));
    db.Close();
}

}  // namespace oldinstall
