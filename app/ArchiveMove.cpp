/*
 * Moves one file and reports a failure through the log and the return value, leaving the caller to
 * decide what follows.
 */
#include "app/ArchiveMove.h"

#include "app/HLRAccessLog.h"
#include "core/FileSystem.h"

bool MoveFileIntoArchive(const HString& source, const HString& targetDir, const char* targetName, const char* what)
{
    HString target;
    target.Format("%s/%s", targetDir.GetText(), targetName != nullptr ? targetName : "");
    // An existing folder needs no creation, and the move is tried only once the folder is there.
    if ((IsDirectory(targetDir.GetText()) || CreateDirectories(targetDir.GetText(), true)) &&
        MoveFileTo(source.GetText(), target.GetText(), false))
        return true;
    HString line;
    line.Format("%s not archived: %s -> %s", what != nullptr ? what : "File", source.GetText(), target.GetText());
    WriteErrorLog(line.GetText());
    return false;
}
