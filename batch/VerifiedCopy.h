// Copies that live data may be given up for. A copy counts as made only
// when every file arrived whole and is on disk, and (where asked) every
// object database in it loads: the commands that delete or replace live
// data after copying it must not rely on a copy the disk cut short.
#pragma once

#include <cstdint>
#include <functional>

#include "core/HString.h"

// Copies every file and sub-directory of source into target (made when
// missing; an existing file there makes the copy fail), then checks each
// copy against its source: the same size, synced to disk, and with
// checkDatabases each ".odbx" passes TestLoadDatabase. Each ".odbx" is
// compared (and copied again where it changed) while it stands still (see
// WhileFileStands), so its copy is one whole state of it. False at the
// first shortfall; failed (when given) names the file.
bool CopyDirectoryVerified(const char* source, const char* target, bool checkDatabases, HString* failed = nullptr);

// Runs step while the database file at path stands still: a writer that
// has it (a request that came just before a maintenance) finishes first,
// and no other begins until step returns. False, without running step,
// when the file's writers keep it for the whole wait (10 s).
bool WhileFileStands(const char* path, const std::function<bool()>& step);

// Whether copy holds the same bytes as source and is synced to disk.
bool IsSameFileContent(const char* source, const char* copy);

// The loader's test load of every object of the database at path: 0 when
// it is sound, else the loader's last failure event (7: the file cannot be
// opened; -1 when the walk failed without one).
int32_t TestLoadDatabase(const char* path);
