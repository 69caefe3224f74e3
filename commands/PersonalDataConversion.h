#pragma once
// The upgrade step that moves per-user settings, once kept one per user,
// to the workspace wid: "FirstCGID" becomes "FirstCGID<wid>", the old
// "AssignedNotify" goes to "AssignedNotify<AID>" of every mail application
// of the workspace, the "Customer" and "Post" children of each user's
// personal root move under the workspace's entry of its "WorkSpaces" map,
// and export conditions on "AID" are renamed to "ACID".
//
// A user whose personal database cannot be opened (within 10 seconds) gets
// only the "FirstCGID" move. Missing children and workspaces are skipped.
// Everything the system object has open is committed first; each personal
// database is committed and closed after its user.
#include <cstdint>

class HLRSystem;

// system: the application object whose databases the step opens and commits.
void ConvertPersonalFirstCGID(HLRSystem& system, uint32_t wid);
