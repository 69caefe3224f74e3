/*
 * Turns requested file changes into a queue and carries them out later, one by one. The entry
 * functions at the end build paths below the file directory and hand them to the Add methods,
 * which, except for removals, check the disk as it is now and throw when a file cannot be opened.
 * Run then works from the head and drops each action once it is done. An action whose source is
 * made by an earlier one depends on that order.
 */
#include "system/HServerFileAction.h"

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

constexpr uint32_t kCheckRead = 0x8001;       // read, binary, sharing allowed
constexpr uint32_t kCheckReadWrite = 0x8003;  // read-write, binary, sharing allowed

// The file opens with flags (and is closed again at once).
bool CanOpen(const HString& path, uint32_t flags)
{
    HFile file;
    if (!file.Open(path.GetText(), flags, nullptr))
        return false;
    // The open has already answered the question, so a failing close must not turn the answer into
    // an exception.
    try {
        file.Close();
    } catch (const HException&) {
    }
    return true;
}

// The source of a copy or move exists and can be read.
void CheckSource(const HString& source, int openFailure)
{
    if (!IsFile(source.GetText()))
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    if (!CanOpen(source, kCheckRead))
        throw HServerException(openFailure, __FILE__, __LINE__);
}

// An existing destination can be replaced.
void CheckDestination(const HString& destination, int openFailure)
{
    // A destination that does not exist passes; its folder is created only when Run reaches the
    // action.
    if (IsFile(destination.GetText()) && !CanOpen(destination, kCheckReadWrite))
        throw HServerException(openFailure, __FILE__, __LINE__);
}

// Creates the folder that will hold path.
bool CreateParentDirectory(const HString& path)
{
    HString directory;
    if (!GetDirectoryName(path, directory) || directory.IsEmpty())
        return true;
    return IsDirectory(directory.GetText()) || CreateDirectories(directory.GetText(), true);
}

}  // namespace

bool HServerFileActions::AddWrite(HUploadedFile* file, const HString& path)
{
    if (IsFile(path.GetText()) && !CanOpen(path, kCheckReadWrite))
        throw HServerException(ServerError::FileWriteFailed, __FILE__, __LINE__);
    if (path.IsEmpty())
        return false;
    HServerFileAction* action = AddNew();
    action->type = HServerFileAction::kWrite;
    action->path = path;
    // The pointer is borrowed, so the upload must live until Run has handled the action. A null
    // one is queued too and makes Run throw FileWriteFailed.
    action->file = file;
    return true;
}

bool HServerFileActions::AddCopy(const HString& source, const HString& destination, bool skipSourceCheck)
{
    // With a write to x queued, a copy from x to y is accepted although x is not on disk yet,
    // because Run makes x first.
    if (!skipSourceCheck && !IsPendingTarget(source))
        CheckSource(source, 202);
    CheckDestination(destination, 202);
    if (source.IsEmpty() || destination.IsEmpty())
        return false;
    HServerFileAction* action = AddNew();
    action->type = HServerFileAction::kCopy;
    action->path = source;
    action->secondPath = destination;
    return true;
}

bool HServerFileActions::AddMove(const HString& source, const HString& destination)
{
    if (!IsPendingTarget(source))
        CheckSource(source, 202);
    CheckDestination(destination, 203);
    if (source.IsEmpty() || destination.IsEmpty())
        return false;
    HServerFileAction* action = AddNew();
    action->type = HServerFileAction::kMove;
    action->path = source;
    action->secondPath = destination;
    return true;
}

bool HServerFileActions::AddRemove(const HString& path)
{
    if (path.IsEmpty())
        return false;
    HServerFileAction* action = AddNew();
    action->type = HServerFileAction::kRemove;
    action->path = path;
    return true;
}

bool HServerFileActions::IsPendingTarget(const HString& path) const
{
    for (HPosition pos = GetHeadPosition(); pos != nullptr;) {
        const HServerFileAction* action = GetNext(pos);
        const HString* target = nullptr;
        // Removals produce no file and leave target null, so they never match.
        if (action->type == HServerFileAction::kWrite)
            target = &action->path;
        else if (action->type == HServerFileAction::kCopy || action->type == HServerFileAction::kMove)
            target = &action->secondPath;
        if (target != nullptr && target->CompareNoCase(path.GetText()) == 0)
            return true;
    }
    return false;
}

void HServerFileActions::Run()
{
    while (GetCount() > 0) {
        HPosition head = GetHeadPosition();
        // The reference points into an item the queue owns, so it must not be used after RemoveAt
        // below.
        HServerFileAction& action = *GetHead();
        switch (action.type) {
        case HServerFileAction::kWrite:
            if (action.file == nullptr || !CreateParentDirectory(action.path) ||
                !action.file->MoveTo(action.path.GetText()))
                throw HServerException(ServerError::FileWriteFailed, __FILE__, __LINE__);
            break;
        case HServerFileAction::kCopy:
        case HServerFileAction::kMove: {
            const bool copy = action.type == HServerFileAction::kCopy;
            const int failure = copy ? 202 : 203;
            // Tested again because AddCopy and AddMove may have skipped the check for a pending
            // source, and a file checked then may be gone by now.
            if (!IsFile(action.path.GetText()))
                throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
            if (!CreateParentDirectory(action.secondPath))
                throw HServerException(failure, __FILE__, __LINE__);
            const bool done = copy ? CopyFileTo(action.path.GetText(), action.secondPath.GetText(), false)
                                   : MoveFileTo(action.path.GetText(), action.secondPath.GetText(), false);
            if (!done)
                throw HServerException(failure, __FILE__, __LINE__);
            break;
        }
        case HServerFileAction::kRemove:
            // A file that is already gone is what the removal wanted.
            TryRemoveFile(action.path.GetText());
            break;
        default:
            break;
        }
        // Reached only when nothing was thrown: a failed action stays at the head and another Run
        // would start with it, while the changes of the actions before it remain on disk. An
        // action of unknown type is dropped here without effect.
        RemoveAt(head);
    }
}

// ---- paths below the file directory -----------------------------------------------

namespace {

// An empty out becomes the file directory; false while that is not known,
// so that no path is ever built from the root of the file system.
bool StartFilePath(HString& out)
{
    if (!out.IsEmpty())
        return true;
    out = GetFileDirectory();
    return !out.IsEmpty();
}

}  // namespace

bool AppendFilePathName(HString& out, const char* name)
{
    // The name is tested first, so a missing one leaves an empty out empty instead of setting it
    // to the file directory.
    if (name == nullptr || *name == '\0' || !StartFilePath(out))
        return false;
    out += "/";
    out += name;
    return true;
}

bool AppendFilePathId(HString& out, int32_t id)
{
    if (id == 0 || !StartFilePath(out))
        return false;
    HString number;
    number.Format("/%d", id);
    out += number;
    return true;
}

bool BuildFilePath(HString& out, const char* name, int32_t id, int32_t id2)
{
    if (!AppendFilePathName(out, name))
        return false;
    if (!AppendFilePathId(out, id)) {
        // Emptied so that a caller who ignores the result is not left with the path of the whole
        // name folder.
        out.Release();
        return false;
    }
    if (id2 != 0)
        AppendFilePathId(out, id2);
    return true;
}

bool BuildFilePath2(HString& out, const char* name, const char* name2, int32_t id, int32_t id2)
{
    if (!AppendFilePathName(out, name))
        return false;
    AppendFilePathName(out, name2);
    if (AppendFilePathId(out, id) && id2 != 0)
        AppendFilePathId(out, id2);
    return true;
}

bool BuildFilePath3(HString& out, const char* name, const char* name2, const char* name3)
{
    if (!AppendFilePathName(out, name))
        return false;
    if (!AppendFilePathName(out, name2) || !AppendFilePathName(out, name3)) {
        out.Release();
        return false;
    }
    return true;
}

// ---- file entries of stored objects -------------------------------------------------

void MoveFileEntry(HServerFileActions& queue, const char* name, int32_t id, int32_t id2, const char* toName,
                   int32_t toId, int32_t toId2)
{
    HString source;
    HString destination;
    if (!BuildFilePath(source, name, id, id2))
        return;
    // With a null toName, name "a", ids 5 and 2 and target ids 9 and 0, the move goes from a/5/2
    // to a/9. A toId of 0 fails here and queues nothing.
    if (!BuildFilePath(destination, toName != nullptr ? toName : name, toId, toId2))
        return;
    queue.AddMove(source, destination);
}

void CopyFileEntry(HServerFileActions& queue, const HFileEntryCopy& entry)
{
    // skipSourceCheck is not passed on for a move: its source is checked unless a queued action
    // produces it.
    if (entry.move) {
        MoveFileEntry(queue, entry.name, entry.id, entry.id2, entry.toName, entry.toId, entry.toId2);
        return;
    }
    HString source;
    HString destination;
    if (!BuildFilePath(source, entry.name, entry.id, entry.id2))
        return;
    if (!BuildFilePath(destination, entry.toName != nullptr ? entry.toName : entry.name, entry.toId, entry.toId2))
        return;
    queue.AddCopy(source, destination, entry.skipSourceCheck);
}

void RemoveFileEntry(HServerFileActions& queue, const char* name, int32_t id, int32_t id2)
{
    // BuildFilePath2 accepts an id of 0 and would return the path of name itself, so without this
    // test the removal would aim at that instead of one entry.
    if (name == nullptr || *name == '\0' || id == 0)
        return;
    HString path;
    if (BuildFilePath2(path, name, nullptr, id, id2))
        queue.AddRemove(path);
}

void RemoveFileEntry(const char* name, int32_t id, int32_t id2)
{
    RemoveFileEntry(GetSystem().GetFileActions(), name, id, id2);
}
