#pragma once
// The server-side checks of the bulk-mail ("Post") methods: the bulk mail of
// the named workspace open to the user (not switched off, its "Access" row
// passed; else 22122), then the right the method needs on that workspace's
// "Post" record:
//
// | right         | check                                                         |
// |---------------|---------------------------------------------------------------|
// | kPostUser     | nothing more                                                  |
// | kPostModify   | the "AccessModify" row (22111)                                |
// | kPostDelete   | the "AccessDelete" row, or the request's card "PCID" created  |
// |               | by the user outside an archive storage (22112)                |
// | kPostSend     | the "AccessSend" row (22113)                                  |
// | kPostComment  | the request's comment "CMID" of card "PCID" is the user's own |
// |               | (22136)                                                       |
// | kPostManager  | a valid administrator log-in, or a manager of the workspace   |
// |               | (22118); the bulk mail need not be open                       |
//
// The rows are checked against the workspace the request names, not the one
// the page shows: a request may name any workspace.

#include <cstdint>

#include "commands/CommandGuards.h"

bool IsPostRight(CommandRight right);
// named: whether the row's workspace id was given (a call without it needs
// the log-in alone and its handler answers empty); system: the application
// object of the run.
void RequirePostRow(HLRSystem& system, CommandRight right, bool named, uint32_t wid);
