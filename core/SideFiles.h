#pragma once
// Files replaced whole: a new version is written beside the file under a
// name of the writing process's own, "<file>.<pid>.new", and renamed over
// it, so that a reader always opens one complete version and two writers
// never share a side file. A writer killed before its rename leaves its side
// file behind; the next writer of the same file removes it.

#include "core/HString.h"

// "<path>.<pid of this process>.new".
HString MakeSideFileName(const char* path);
// Removes the side files of path whose process is gone; a side file of a
// live process is left to it (it is being written). Never fails.
void RemoveDeadSideFiles(const char* path);
// The same for the files MakeSiblingTempPath names beside path (and the
// journals of database files made there): those of a process that is gone
// were left by a writer killed before its move.
void RemoveDeadSiblingTemps(const char* path);
