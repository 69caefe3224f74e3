/*
 * Walks the user records one after another, moves each user's settings to names that carry a
 * workspace or mail application id, and opens that user's personal database to regroup its
 * children. A single database entry, owned by the system object, serves all users in turn. It is
 * therefore closed before the loop and again at the end of each round, before the next user's
 * database is opened through it.
 */
#include "commands/PersonalDataConversion.h"

#include <vector>

#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "app/UserMaintenance.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"

namespace {

void MoveValue(HObject* user, const char* from, const char* to)
{
    // The value is held in a local object, because the two calls below change the record it was
    // read from.
    const HValue value(user->GetProperty(from));
    user->SetProperty(to, value);
    user->RemoveProperty(from);
}

void MoveChildren(HObject* root, uint32_t wid)
{
    HMap* map = ToMap(GetChildObject(root, "WorkSpaces", kInterfaceMap, "DWordMap"));
    HObject* entry = CreateStoredObject("Object", root);
    HValue key;
    key.SetInt(static_cast<int32_t>(wid));
    // The entry goes into the map before any child moves, so a failed insert throws while the
    // children still hang on the root.
    if (map == nullptr || !map->Insert(key, entry))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    HTarget* from = ToTarget(root);
    HTarget* to = ToTarget(entry);
    for (const char* name : {"Customer", "Post"}) {
        HObject* child = root->GetObject(name);
        // A child is linked under the entry only once the root has let go of it; the object itself
        // moves, no copy is made.
        if (child != nullptr && from->UnlinkObject(child))
            to->LinkObject(name, child);
    }
}

void RenameExportConditions(HObject* root, uint32_t aid)
{
    HObject* mail = root->GetObject(IdName("mail", aid).GetText());
    HObject* exportMail = mail != nullptr ? mail->GetObject("ExportMail") : nullptr;
    HObject* conditions = exportMail != nullptr ? exportMail->GetObject("Conditions") : nullptr;
    for (HObject* condition : GetCollectionMembers(conditions)) {
        // Case is ignored, so "aid" is rewritten as well; conditions on other ids stay as they
        // are.
        const char* iid = condition->GetProperty(CommandProp::IID).GetCString();
        if (iid != nullptr && StrCompareNoCase(iid, "AID") == 0)
            condition->SetPropertyCString(CommandProp::IID, "ACID");
    }
}

}  // namespace

void ConvertPersonalFirstCGID(HLRSystem& system, uint32_t wid)
{
    system.Commit();
    HDatabaseEntry& personal = system.GetPersonalDatabase();
    if (!system.CloseWrittenDatabase(personal))
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);

    std::vector<uint32_t> mails;
    if (HObject* workspace = GetWorkSpace(wid))
        for (HObject* application : GetCollectionMembers(workspace->GetObject("Mails")))
            mails.push_back(application->GetOID());

    for (HObject* user : GetCollectionMembers(system.GetObject("Users"))) {
        MoveValue(user, "FirstCGID", IdName("FirstCGID", wid).GetText());

        personal.mode = HDatabaseEntry::kReadWrite;
        bool opened = false;
        try {
            opened = system.OpenDatabase(&personal, static_cast<int32_t>(user->GetOID()), nullptr, 10, true);
        } catch (const HException&) {
            // An open that throws is treated like one that returns false: the user is passed over
            // and the conversion goes on.
            opened = false;
        }
        if (!opened)
            continue;
        if (HObject* root = personal.database->GetRootObject(personal.name)) {
            MoveChildren(root, wid);
            // Every mail application of the workspace keeps the user's
            // earlier choice, not only the first one.
            const HValue assigned(user->GetProperty(CommandProp::AssignedNotify));
            for (uint32_t aid : mails) {
                user->SetProperty(IdName("AssignedNotify", aid).GetText(), assigned);
                RenameExportConditions(root, aid);
            }
            // Without mail applications the loop above has stored the value nowhere, so the old
            // property stays.
            if (!mails.empty())
                user->RemoveProperty(CommandProp::AssignedNotify);
        }
        personal.database->Commit(1);
        if (!system.CloseWrittenDatabase(personal))
            throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
    }
}
