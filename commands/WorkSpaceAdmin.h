// The administrator's work on workspaces: making one with its default
// applications, renaming and deleting it, renaming or switching off one of
// its applications, and its list of web links.
//
// A workspace is an "Object" in the system root's "WorkSpaces"; its object
// id is the WID. Children used here: "Mails", "Forms" (applications),
// "MovingMails" (applications on their way to another workspace),
// "Customer", "Post", "Template", "Report", "User" (the single
// applications, each "Object" with "Name" and "Disable"), "Links" (class
// "List" of "Object" entries with "Name" and "URL").
//
// Application selectors: -5 "User", -4 "Template", -3 "Report",
// -2 "Customer", -1 "Post"; any other number is a form application of
// "Forms" or, failing that, a mail application of "Mails".
//
// Failures: HServerException 10204 a blank name or URL, 10201 a link
// scheme other than file:, ftp:, http:, https:, mailto:; HLRException 22235
// no such workspace, 22022 the last workspace, 23026 a workspace that is
// moving a mail application, 22206 no such application, 22202 no such link.
#pragma once

#include <cstdint>

uint32_t AddWorkSpace(const char* name, int32_t requestTime);
void ModifyWorkSpace(uint32_t wid, const char* name);
void DeleteWorkSpace(uint32_t wid);
void SetWorkSpaceApplication(uint32_t wid, int32_t id, const char* name, bool disable);
uint32_t AddWorkSpaceLink(uint32_t wid, const char* name, const char* url);
void ModifyWorkSpaceLink(uint32_t wid, uint32_t lid, const char* name, const char* url);
void DeleteWorkSpaceLink(uint32_t wid, uint32_t lid);
// Whether a link address may be stored (no colon, or one of the schemes).
bool IsAcceptedLinkURL(const char* url);
