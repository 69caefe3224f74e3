#pragma once
// The SQLite file system layer the program's connections use: SQLite's own
// "unix" layer, except for how a database file's full name is made.
//
// SQLite names a file by its full path with every link resolved, so that
// all connections agree where its journal lies ("<name>-journal", beside
// the file). The "unix" layer finds that name by a status call on each
// folder of the path at every open. A path that is absolute and plain (no
// "." or ".." folder, no empty one) and whose last part is the file itself,
// not a link, already puts the journal beside the file, whatever links the
// folders are reached through: that path is used as it is. The lock of a
// file goes with the file itself (its device and inode), never its name, so
// two names of one file still lock as one file.
//
// StatDatabaseFile takes that status of the last part once, in the status
// call the caller makes anyway, and the open that follows uses the path as
// it is when the call found the file itself; any other path (relative,
// with "." or "..", a link, a file that is not there) goes the "unix"
// layer's own way.

#include "platform/PlatformDir.h"

namespace sqlitevfs {

// Makes the layer SQLite's default (once per process; after the first call
// it does nothing). Called before the first connection opens.
void Install();

// The status of the file at path, links followed, as platform::GetStatus
// gives it (0, or -1 when there is none). When the path is absolute and
// plain and names a regular file that is not a link, the next full-name
// request (the open that follows), when it is for that very path, is
// answered with the path itself; a request for any other path forgets it.
int StatDatabaseFile(const char* path, platform::FileStatus& status);

// Whether a path is absolute and plain as described above (its own form
// decides; no file is looked at).
bool IsPlainAbsolutePath(const char* path);

}  // namespace sqlitevfs
