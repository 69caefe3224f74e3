/*
 * Collects the ids of users removed during a request and later deletes what they left on disk.
 * Note and NoteAll only set marks; RemoveData does the deleting, first user by user from the id
 * list, then whole folders if everybody went. A thumbnail folder that cannot be removed throws
 * before the list is cleared, so the ids stay noted.
 */
#include "app/HLRRemovedUsers.h"

#include "app/HLRSystem.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "system/SystemDirectories.h"

void HLRRemovedUsers::Note(uint32_t uid)
{
    m_anyRemoved = 1;
    m_uids.push_back(uid);
}

void HLRRemovedUsers::NoteAll()
{
    // No id is stored here, so after NoteAll alone the per-user pass has nothing to do and the
    // work falls to RemoveAllUsersData.
    m_anyRemoved = 1;
    m_allRemoved = 1;
}

void HLRRemovedUsers::RemoveData()
{
    RemoveUserData();
    RemoveAllUsersData();
}

void HLRRemovedUsers::RemoveUserData()
{
    const char* user = GetUserDataDirectory().GetText();
    for (uint32_t uid : m_uids) {
        HString path;
        m_system.BuildDatabasePath(path, "personal", static_cast<int32_t>(uid), nullptr);
        if (m_anyRemoved != 0) {
            HString mirror(path);
            mirror += ".mrr";
            TryRemoveFile(mirror.GetText());
        }
        TryRemoveFile(path.GetText());
        HString folder;
        folder.Format("%s%s/%s/%u", user, "lr/file", "personal", uid);
        if (IsDirectory(folder.GetText()))
            DeleteDirectory(folder.GetText(), true);
        HString userFile;
        // For uid 12 this is "lr/file/user/12" under the user data directory; the entry may be a
        // folder or a single file, so both are handled.
        userFile.Format("%s%s/%s/%u", user, "lr/file", "user", uid);
        if (IsDirectory(userFile.GetText()))
            DeleteDirectory(userFile.GetText(), true);
        else
            TryRemoveFile(userFile.GetText());
        HString thumbnails;
        thumbnails.Format("%s/%u", "user", uid);
        if (!m_system.RemoveThumbnails(thumbnails.GetText(), true))
            throw HToolsException(ToolsError::BadStoredData, __FILE__, __LINE__);
    }
    m_uids.clear();
}

void HLRRemovedUsers::RemoveAllUsersData()
{
    if (m_allRemoved == 0)
        return;
    const char* user = GetUserDataDirectory().GetText();
    const char* folders[3][2] = {{"lr/data", "personal"}, {"lr/file", "personal"}, {"lr/file", "user"}};
    for (const auto& f : folders) {
        HString path;
        path.Format("%s%s/%s", user, f[0], f[1]);
        if (IsDirectory(path.GetText()))
            RemoveDirectoryContents(path.GetText());
    }
    m_system.RemoveThumbnailDirectory(true);
    m_allRemoved = 0;
}
