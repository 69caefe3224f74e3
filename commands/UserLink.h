#pragma once
// The switch between own users and the users of a Pardel user database,
// and the upkeep of the linked mode. The root "Connect" of the user
// database holds the link ("To": the target, not empty = linked; "Dir": the
// Pardel data folder; "URL": kept for the pages) and the link map (Pardel
// user OID -> shadow "User" record).
//
// Making the link turns own users into shadow records of their Pardel
// counterparts; dropping it turns shadow records back into own users with
// the Pardel names, contact data and password digests, and the Pardel
// groups into own groups. Group ids change either way, so every access
// setting that names groups is emptied.
//
// Errors: HServerException 501 (no "Connect"; no "PardelUsers" when users
// are made available); HLRException 22018 (a target without a folder, or the
// Pardel database cannot be opened), 22024 (the logged-in administrator
// would be removed), 22033 (a record cannot be moved to "DeletedUsers").
#include <cstdint>
#include <vector>

#include "core/HString.h"

class HLRSystem;

// Each works on the users and groups of system, the application object of
// the run.
void SetConnect(HLRSystem& system, const HString& to, const HString& dir, const HString& url);
// Exactly the listed Pardel users keep or get a shadow record; nothing when
// the installation is not linked.
void SetConnectUsers(HLRSystem& system, const std::vector<uint32_t>& pardelUids);
void LinkPardelUsers(HLRSystem& system);
void UnlinkPardelUsers(HLRSystem& system);
// Each shadow record's "Name" := its Pardel user's "Name" (linked mode only).
void RefreshConnectUserNames(HLRSystem& system);
