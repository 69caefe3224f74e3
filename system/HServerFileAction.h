// File actions: the file writes, copies, moves and removals of a request,
// queued while the request runs and carried out only when it commits, so
// that the files of stored objects never get ahead of the databases. A
// request that fails drops its queue and touches no file.
//
// Queuing checks at once that the files concerned can be opened, so that a
// locked or missing file fails the request early. The queue runs in order;
// the first action that fails stops it with HServerException:
//   201 a write (target cannot be opened; no file, folder or move failure)
//   202 a copy (source or existing destination cannot be opened; copy failure)
//   203 a move (existing destination cannot be opened; move failure)
//   10302 the source of a copy or move is missing
//
// Paths below the file directory are the file directory, then '/' and each
// part; a null or empty name and an id of 0 are missing parts.
#pragma once

#include <cstdint>

#include "core/HItems.h"
#include "core/HString.h"

// What a queued write needs of an uploaded file: moving its temporary file
// to the target (replacing an existing file), after which the upload no
// longer owns a file. The web front's uploaded-file item implements it.
class HUploadedFile {
public:
    virtual ~HUploadedFile() = default;
    virtual bool MoveTo(const char* destination) = 0;
};

// One queued action.
struct HServerFileAction {
    enum Type : int32_t {
        kWrite = 1,
        kCopy = 2,
        kMove = 3,
        kRemove = 4,
    };

    int32_t type = 0;
    // Write and remove: the target; copy and move: the source.
    HString path;
    // Copy and move: the destination.
    HString secondPath;
    // Write only; not owned.
    HUploadedFile* file = nullptr;
};

// The queue; it owns its actions.
class HServerFileActions : public HItems<HServerFileAction> {
public:
    // Each Add runs its checks first (which may throw), then queues the
    // action; false (nothing queued) when a path it needs is empty.
    bool AddWrite(HUploadedFile* file, const HString& path);
    // skipSourceCheck: the source is known to come into being before the
    // copy runs. A source that an earlier action produces is not checked.
    bool AddCopy(const HString& source, const HString& destination, bool skipSourceCheck);
    bool AddMove(const HString& source, const HString& destination);
    bool AddRemove(const HString& path);

    // True when an action already queued produces path: a write's target or
    // a copy's or move's destination (compared without regard to case).
    bool IsPendingTarget(const HString& path) const;

    // Runs the actions in order and empties the queue. An action that
    // throws stays queued with those after it.
    void Run();
};

// ---- paths below the file directory -----------------------------------------------
// Each appends to out; an empty out first becomes the file directory. A
// missing part, or a file directory that is not known yet, gives false.

bool AppendFilePathName(HString& out, const char* name);
bool AppendFilePathId(HString& out, int32_t id);
// <file directory>/name/id[/id2]. A missing id empties out.
bool BuildFilePath(HString& out, const char* name, int32_t id, int32_t id2);
// <file directory>/name[/name2][/id[/id2]]: only name is required.
bool BuildFilePath2(HString& out, const char* name, const char* name2, int32_t id, int32_t id2);
// <file directory>/name/name2/name3, all required; a missing second or third
// part empties out.
bool BuildFilePath3(HString& out, const char* name, const char* name2, const char* name3);

// ---- file entries of stored objects -------------------------------------------------

struct HFileEntryCopy {
    const char* name = nullptr;
    int32_t id = 0;
    int32_t id2 = 0;
    // Null: the same name as the source.
    const char* toName = nullptr;
    int32_t toId = 0;
    int32_t toId2 = 0;
    bool move = false;
    bool skipSourceCheck = false;
};

// Queues the move of <name>/<id>[/<id2>] to <toName or name>/<toId>[/<toId2>];
// nothing when a path cannot be built.
void MoveFileEntry(HServerFileActions& queue, const char* name, int32_t id, int32_t id2, const char* toName,
                   int32_t toId, int32_t toId2);
// A copy, or with move set the move, of the same paths.
void CopyFileEntry(HServerFileActions& queue, const HFileEntryCopy& entry);
// Queues the removal of <name>/<id>[/<id2>] (name and id required); the
// first form uses the system object's queue.
void RemoveFileEntry(const char* name, int32_t id, int32_t id2);
void RemoveFileEntry(HServerFileActions& queue, const char* name, int32_t id, int32_t id2);
