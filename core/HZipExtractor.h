// Unpacking a zip archive into a directory.
//
// Entry names come from outside, so none may reach beyond the target
// directory: absolute names, names with a drive letter, names with a ".."
// component, names longer than 255 bytes and entries marked as symbolic
// links are refused, and the extraction never walks through or writes
// through a symbolic link already present under the target. Names are read
// as Shift_JIS (the code page the archives of this system's users carry),
// or as UTF-8 when the entry says so; '\\' separates like '/'.
#pragma once

// Creates targetDirectory (with its missing parents) and extracts every
// entry of the archive into it in archive order, keeping the entries'
// paths. Directories ("name/") are created; files are created or replace
// an existing file and get the entry's modification time (taken as local
// time). The process's current directory is never changed.
//
// The walk stops at the first entry that cannot be extracted (a read,
// write or CRC error, or a directory that cannot be made); a refused entry
// is skipped and the walk goes on. True only when the archive was opened
// and every entry was extracted; false otherwise, including when anything
// was refused.
bool ExtractZipToDirectory(const char* zipPath, const char* targetDirectory);
