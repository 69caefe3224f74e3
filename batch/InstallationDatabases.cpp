/*
 * Works out which database files an installation should have from the ids and counts stored in the
 * installation itself. CollectInstallationDatabases starts from the two system databases, walks
 * the workspaces and then the users, and appends one entry per file through a shared lambda. The
 * numbered files are derived from counts that ReadRootCount takes from index files, so an
 * unreadable index shortens the list instead of raising an error. Entries name files that ought to
 * exist; whether they do is left to the user of the list.
 */
#include "batch/InstallationDatabases.h"

#include "addressbook/CustomerDatabase.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "forms/FormDatabase.h"
#include "maillogic/PostDatabase.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

// A count kept in the root of an index file. The file is opened on its
// own and closed again at once so that a copy of it is not blocked.
uint32_t ReadRootCount(const HString& sub, const char* name, const char* property)
{
    HString path;
    path.Format("%s/%s/%s.odbx", GetDataDirectory(), sub.GetText(), name);
    // The callers list the index itself before asking for its count, so a 0 from here drops only
    // the numbered files behind it, not the index.
    if (!IsFile(path.GetText()))
        return 0;
    HSQLiteDatabase database;
    if (!database.Open(path.GetText(), HDatabase::kModeReadOnly))
        return 0;
    uint32_t count = 0;
    if (HObject* root = database.GetRootObject(name)) {
        const int32_t value = root->GetProperty(property).GetInt();
        // A negative value must not reach the cast: -1 would become 4294967295 and the caller's
        // loop would list that many files.
        count = value > 0 ? static_cast<uint32_t>(value) : 0;
    }
    database.Close();
    return count;
}

bool TopFileExists(const char* name)
{
    HString path;
    path.Format("%s/%s.odbx", GetDataDirectory(), name);
    return IsFile(path.GetText());
}

}  // namespace

HString InstallationDatabase::Relative() const
{
    HString relative;
    // Without this case an empty sub would give "/lr" instead of "lr", and PathBelow a doubled
    // slash.
    if (sub.IsEmpty())
        relative = name;
    else
        relative.Format("%s/%s", sub.GetText(), name.GetText());
    return relative;
}

HString InstallationDatabase::PathBelow(const char* base) const
{
    HString path;
    path.Format("%s/%s.odbx", base, Relative().GetText());
    return path;
}

std::vector<InstallationDatabase> SystemDatabases()
{
    return {InstallationDatabase{HString(), HString("lr"), false, 0, false},
            InstallationDatabase{HString(), HString("user"), false, 0, false}};
}

std::vector<InstallationDatabase> CollectInstallationDatabases(HSystem* system)
{
    std::vector<InstallationDatabase> list = SystemDatabases();
    uint32_t owner = 0;
    // The owner is captured by reference: each entry gets the workspace id that is current when it
    // is added, so owner has to be set before the first visit of a group.
    const auto visit = [&list, &owner](const HString& sub, const HString& name, bool optional) {
        list.push_back(InstallationDatabase{sub, name, optional, owner, false});
    };
    // Both files are tested before the first read of system objects, because a test made after an
    // open could see a file that the open had just made.
    const bool systemDatabaseFound = TopFileExists("lr");
    const bool userDatabaseFound = TopFileExists("user");

    HString name;
    const std::vector<uint32_t> workspaces =
        systemDatabaseFound ? GetCollectionMemberIds(GetWorkSpaceList()) : std::vector<uint32_t>();
    for (uint32_t wid : workspaces) {
        HObject* workspace = GetWorkSpace(wid);
        // An id without a workspace object adds no entries and does not stop the walk.
        if (workspace == nullptr)
            continue;
        owner = wid;
        const std::vector<uint32_t> forms = GetCollectionMemberIds(workspace->GetObject("Forms"));
        const std::vector<uint32_t> mails = GetCollectionMemberIds(workspace->GetObject("Mails"));
        HString ws;
        MakeWorkSpaceDirName(wid, ws);
        for (const char* index :
             {"customer", "cindex", "cyomiindex", "cnameindex", "ccodeindex", "ctelindex", "cmailindex"})
            visit(ws, HString(index), false);
        // This count also bounds the per-customer-file loops of forms, mails and post below: with
        // 3, form application 2 gets f2c1 to f2c3 as optional entries.
        const uint32_t customerFiles = ReadRootCount(ws, "cindex", "DBID");
        for (uint32_t m = 1; m <= customerFiles; ++m) {
            MakeCustomerDataFileName(m, name);
            visit(ws, name, false);
            // Marks the entry just added, so it must directly follow its visit.
            list.back().customerData = true;
        }

        for (uint32_t n : forms) {
            HString folder;
            MakeFormDirName(n, folder);
            visit(folder, HString("form"), false);
            visit(folder, HString("findex"), false);
            const uint32_t dataFiles = ReadRootCount(folder, "findex", "DBID");
            for (uint32_t m = 1; m <= dataFiles; ++m) {
                MakeFormDataFileName(n, m, name);
                visit(folder, name, false);
            }
            for (uint32_t m = 1; m <= customerFiles; ++m) {
                MakeFormCustomerFileName(n, m, name);
                visit(folder, name, true);
            }
        }

        for (uint32_t n : mails) {
            HString folder;
            HMailApplication(n).MakeMailDirName(folder);
            for (const char* file : {"mail", "mindex", "mworkindex"})
                visit(folder, HString(file), false);
            // Each count opens the index anew. With 2 sent and 0 received, two sent files are
            // listed and the received loop does not run.
            const uint32_t sent = ReadRootCount(folder, "mindex", "SentDBID");
            const uint32_t received = ReadRootCount(folder, "mindex", "ReceivedDBID");
            for (uint32_t k = 1; k <= sent; ++k) {
                HMailApplication(n).MakeSentDBName(k, name);
                visit(folder, name, false);
            }
            for (uint32_t k = 1; k <= received; ++k) {
                HMailApplication(n).MakeReceivedDBName(k, name);
                visit(folder, name, false);
            }
            visit(folder, HString("mctindex"), false);
            for (uint32_t k = 1; k <= customerFiles; ++k) {
                HMailApplication(n).MakeMailCustomerMapName(k, name);
                visit(folder, name, true);
            }
            // These files are counted by their own index, not by the workspace's customer files,
            // and are required.
            const uint32_t temporary = ReadRootCount(folder, "mctindex", "DBID");
            for (uint32_t k = 1; k <= temporary; ++k) {
                HMailApplication(n).MakeMailTempCustomerMapName(k, name);
                visit(folder, name, false);
            }
        }

        visit(ws, HString("post"), false);
        visit(ws, HString("pctindex"), false);
        for (uint32_t k = 1; k <= customerFiles; ++k) {
            MakePostCustomerFileName(k, name);
            visit(ws, name, true);
        }
        const uint32_t postTemporary = ReadRootCount(ws, "pctindex", "DBID");
        for (uint32_t k = 1; k <= postTemporary; ++k) {
            MakePostTempCustomerFileName(k, name);
            visit(ws, name, false);
        }
        visit(ws, HString("template"), false);
    }

    // The personal databases belong to no workspace; without the reset they would carry the id of
    // the last one walked.
    owner = 0;
    std::vector<uint32_t> users;
    if (system != nullptr && userDatabaseFound)
        users = GetCollectionMemberIds(system->GetObject("Users"));
    const HString personal("personal");
    for (uint32_t uid : users) {
        name.Format("%u", uid);
        visit(personal, name, true);
    }

    // The system holds its own databases (and the users' personal ones)
    // open in exclusive mode: a check or copy through another connection
    // would find every one of them locked.
    if (system != nullptr)
        system->Close();
    // The entries hold only strings, numbers and flags, no objects of the system, so they stay
    // valid after the close.
    return list;
}
