#include <vector>

#include "app/HLRSystem.h"
#include "app/HLRUser.h"
#include "app/LRDataAccess.h"
#include "batch/Convert2x.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"

void RefreshConnectedUserNames()
{
    if (!IsConnect())
        return;
    for (HObject* user : GetCollectionMembers(GetUserList(0))) {
        const uint32_t linked = user->GetProperty("ConnectUID").GetDWord();
        if (HObject* source = linked != 0 ? GetPardelUser(linked) : nullptr)
            user->SetProperty("Name", source->GetProperty("Name"));
    }
}

namespace {

// A 2.x personal database kept the user's settings objects directly under
// its root; they now live in the root's entry for the workspace. A name the
// entry already holds keeps its object there and the old one stays where it
// was, so nothing is lost.
void MovePersonalObjects(HObject* root, uint32_t wid)
{
    HTarget* top = ToTarget(root);
    if (top == nullptr)
        return;
    std::vector<HString> names;
    HObjectItemMap& items = top->GetObjectItemMap();
    HPosition pos = items.map.GetStartPosition();
    while (pos != nullptr) {
        const auto* item = static_cast<const HObjectItem*>(items.map.GetNextValue(pos));
        if (item != nullptr && item->name.CompareNoCase("WorkSpaces") != 0)
            names.push_back(item->name);
    }
    if (names.empty())
        return;
    HTarget* space = ToTarget(GetPersonalWorkSpaceOf(root, wid));
    if (space == nullptr)
        return;
    for (const HString& name : names) {
        HObject* child = top->GetObject(name.GetText());
        if (child == nullptr || space->GetObject(name.GetText()) != nullptr)
            continue;
        if (space->LinkObject(name.GetText(), child) == 0)
            continue;
        items.Remove(name.GetText());
        top->SetModified();
    }
}

void ConvertPersonalDatabase(uint32_t uid, uint32_t wid)
{
    HLRSystem& system = GetLRSystem();
    HString path;
    system.BuildDatabasePath(path, "personal", static_cast<int32_t>(uid), nullptr);
    HSQLiteDatabase db;
    // A user who never used the program has no personal file.
    if (!system.OpenDatabaseByPath(&db, path.GetText(), 2, 10))
        return;
    if (HObject* root = db.GetRootObject("personal"))
        MovePersonalObjects(root, wid);
    if (!db.Commit(1)) {
        system.LogDatabaseError(&db, path.GetText());
        throw HServerException(403, __FILE__, __LINE__);
    }
    db.Close();
}

}  // namespace

void ConvertPersonalFirstCGID(uint32_t wid)
{
    CommitAndClose2x();
    HString name;
    name.Format("%s%d", "FirstCGID", static_cast<int32_t>(wid));
    for (HObject* user : GetCollectionMembers(GetUsersRoot())) {
        if (!user->GetProperty("FirstCGID").IsEmpty()) {
            user->SetProperty(name.GetText(), user->GetProperty("FirstCGID"));
            user->RemoveProperty("FirstCGID");
        }
        ConvertPersonalDatabase(user->GetOID(), wid);
    }
}
