#pragma once
// Moving an attached file into an archive folder when its record is deleted
// for the archive: the move happens at once (the record's queued removal of
// the file is not used), and a file that cannot be moved stays where it is
// and is logged, so that no file is lost on the way.

#include "core/HString.h"

// Moves source to <targetDir>/<targetName>, making targetDir first; false
// (and a line in the error log naming what) when it cannot be moved.
bool MoveFileIntoArchive(const HString& source, const HString& targetDir, const char* targetName, const char* what);
