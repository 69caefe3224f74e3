// The files exchanged with the outside directory service in cloud mode: the
// organisation codes the service knows our groups by, the order of service
// ids, and the three CSV exports handed back to the service.
//
// Generated organisation code (a group without "Code"), 38 characters and
// the group's object id in decimal:
//
// | bytes | content                                   |
// |-------|-------------------------------------------|
// | 0-1   | "__"                                      |
// | 2-3   | "lr"                                      |
// | 4     | "@"                                       |
// | 5-36  | a fixed tag of 32 upper-case hex digits   |
// | 37    | "@"                                       |
// | 38-   | the object id, decimal                    |
//
// CSV exports: fields separated by ",", a non-empty field in double quotes
// with inner quotes doubled, an empty field as nothing, every row ended by
// CR LF, no header row.
//
// | export      | row                 | columns                                   |
// |-------------|---------------------|-------------------------------------------|
// | "export"    | one per user        | 1 "Account", 2 "Name", 3 "*", 4 -, 5 "1", |
// |             |                     | 6 "LastName", 7 "FirstName", 8-13 -,      |
// |             |                     | 14 "Mail", 15 "Tel", 16-22 -, 23 row      |
// |             |                     | number from 1, 24-26 -, 27 "_md5", 28 -   |
// | "orgexport" | one per group       | 1 code (or generated), 2 "Name", 3 -, 4 -,|
// |             |                     | 5 "*", 6 -, 7 -                           |
// | "relexport" | one per user        | 1 "Account", then per group of the user:  |
// |             |                     | its code (or generated) and an empty field|
#pragma once

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HObject;

// The service id that always means the root organisation.
extern const char kRootOrganizationId[];

// The 38 characters that begin every generated organisation code.
const char* GetGeneratedCodePrefix();
// The group's "Code", or the generated code for its object id when it has
// none.
HString GetOrganizationCode(HObject* group);
// The object id a generated code names; 0 when code is not one.
uint32_t ParseGeneratedCode(const char* code);

// Service ids in their order: the shorter first, equal lengths byte by byte
// (decimal ids sort numerically). Negative, 0 or positive.
int CompareServiceIds(const char* a, const char* b);

// One CSV row of fields, quoted as the exports want it, ended by CR LF.
void AppendCsvRow(HString& out, const std::vector<HString>& fields);

// The export kinds, as "-exec" names them.
enum SyncExportKind : int32_t { kExportUsers = 0, kExportOrganizations = 1, kExportRelations = 2 };

// The whole export file for the users and groups lists (collections).
void BuildSyncExport(SyncExportKind kind, HObject* users, HObject* groups, HString& out);

// The failure of a synchronisation file with an HFileException cause:
// HServerException 102 (held by another process: sharing or lock
// violation), 103 (cause 13, disk full), otherwise HToolsException 3.
[[noreturn]] void ThrowSyncFileFailure(int cause);

// Writes bytes as the file path, replacing what is there: through a new
// file next to it (created exclusively with the given mode less the
// umask, so nothing is written through a symbolic link or into a file
// someone else made) that is synced and renamed over path. A failure
// leaves the former file as it was, removes the new one and throws
// HServerException 102 (file held by another process), 103 (disk full)
// or HToolsException 3.
void WriteSyncExportFile(const char* path, const HString& bytes, int mode);
