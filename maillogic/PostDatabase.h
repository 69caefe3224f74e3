#pragma once
// The bulk-mail ("post") store of a workspace. Every file lies in the
// workspace's folder ("ws" + WID) of the "CommonDB" database group:
//
// | file              | root content                                               |
// |-------------------|------------------------------------------------------------|
// | "post"            | "Count" (last card number), "SendTime" (workspace send     |
// |                   | lock), "Information", "InformationHtml", "MTime", "MID",   |
// |                   | "Modifier", "Cards" ("PostTreeSet", cards by PCID),        |
// |                   | "Index" ("LRTimeStampRelation", kind 4, cards by time)     |
// | "pctindex"        | "DBID" (file of new temporary post customers), "Count"     |
// |                   | (customers placed there), "MailIndex" (address to entry    |
// |                   | {"DBID", "Mail"}; entry OID = CTID)                        |
// | "pc" + M          | "Index": CID to {"CID", "DBID" = M, "Histories"}           |
// | "pct" + M         | "Index": CTID to {"CTID", "TDBID" = M, "Mail",             |
// |                   | "Histories"}; at most 2000 customers per file              |
//
// A card carries "No", creator fields ("UID", "UserName", "LastName",
// "Mail", "Tel"), "TimeStamp", "BS", "ACID", "FRID", "FromName", "From",
// "Subject", "Data", "HtmlData", "SGID", "Signature", "Files", "Comments",
// the selection ("CGID", "Search", "QID", "OR", "Fuzzy", "Conditions",
// "Status", "RemoveCIDs"), "Targets" (a "TreeSet"), "Customers" (CID to an
// entry whose relation "Targets" links that customer's targets),
// "TempIndex" (CTID to target), "Errors", the edit lock ("ModifyUID",
// "ModifyTime") and the send state ("Sent", "SendTime", "Sending",
// "SendUID", "Sender", "SendCount", "Count", "Head", "SentTimeStamps").
//
// Failures: HLRException 22704 "post" does not open, 22714 "pctindex" does
// not open, 22713 / 22715 a new "pc" / "pct" file does not open, 22233 no
// such card, 22218 no such draft, 22235 no such workspace, 22707 the card is
// being edited by another user, 22004 releasing another user's lock without
// the manage right, 22130 / 22131 rights given to users who may not use the
// post / the workspace, 22003 a folder cannot be made; HServerException 402
// a file cannot be made (its name is the error detail).

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HLRSystem;
class HObject;
class HLRInner;

// Seconds after which a workspace send lock no longer holds.
constexpr int32_t kPostSendLockSeconds = 300;

HLRInner& GetPostDatabaseGroup();
void MakePostCustomerFileName(uint32_t m, HString& out);
void MakePostTempCustomerFileName(uint32_t m, HString& out);

// ---- accessors ---------------------------------------------------------------------------
HObject* OpenPostFile(uint32_t wid, bool write);
HObject* GetPostCards(uint32_t wid, bool write);
HObject* GetPostCard(uint32_t wid, uint32_t pcid, bool write);
// The card; HLRException 22233 when it is missing.
HObject* RequirePostCard(uint32_t wid, uint32_t pcid, bool write);
HObject* GetPostIndex(uint32_t wid, bool write);
HObject* OpenPostCustomerIndexFile(uint32_t wid, bool write);
HObject* GetPostMailIndex(uint32_t wid, bool write);
// "Index" of "pc" + M / "pct" + M; null when the file is missing unless
// both create and write are set.
HObject* OpenPostCustomerFile(uint32_t wid, uint32_t m, bool create, bool write);
HObject* OpenPostTempCustomerFile(uint32_t wid, uint32_t m, bool create, bool write);
void ClosePostFile(uint32_t wid);
void ClosePostCustomerIndexFile(uint32_t wid);
void ClosePostCustomerFile(uint32_t wid, uint32_t m);
void ClosePostTempCustomerFile(uint32_t wid, uint32_t m);
HObject* GetPostApplication(uint32_t wid);
HObject* GetPersonalPostSettings(uint32_t wid);
HObject* GetPostDrafts(uint32_t wid);
HObject* GetPostDraft(uint32_t wid, uint32_t pdid);
// Makes lr/file/ws<WID>/post; out = "ws<WID>/post", or the full path.
void GetPostFileDir(uint32_t wid, HString& out, bool full);

// ---- access -------------------------------------------------------------------------------
void SetPostAccess(uint32_t wid, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids);
void SetPostModifyAccess(uint32_t wid, bool enable, const std::vector<uint32_t>& uids,
                         const std::vector<uint32_t>& gids);
void SetPostDeleteAccess(uint32_t wid, bool enable, const std::vector<uint32_t>& uids,
                         const std::vector<uint32_t>& gids);
void SetPostSendAccess(uint32_t wid, bool enable, const std::vector<uint32_t>& uids,
                       const std::vector<uint32_t>& gids);
bool IsPostEnabled(uint32_t wid);
bool IsPostAccessModify(HLRSystem& system);
bool IsPostAccessSend(HLRSystem& system);
bool CanModifyPostCard(HLRSystem& system, uint32_t wid, uint32_t pcid, bool write);
bool CanDeletePostCard(HLRSystem& system, uint32_t wid, uint32_t pcid, bool write);
bool IsOwnPostComment(uint32_t wid, uint32_t pcid, uint32_t cmid, bool write);

// ---- edit lock ------------------------------------------------------------------------------
void LockPostCard(HLRSystem& system, HObject* card);
void UnlockPostCard(HLRSystem& system, HObject* card);
void ReleasePostCard(HLRSystem& system, uint32_t wid, uint32_t pcid);

// ---- comments and information ----------------------------------------------------------------
// The new comment, or null for a blank text.
HObject* AddPostComment(HLRSystem& system, HObject* card, const char* text);
HObject* AddPostCardComment(HLRSystem& system, uint32_t wid, uint32_t pcid, const char* text);
void DeletePostComment(uint32_t wid, uint32_t pcid, uint32_t cmid);
void SetPostInformation(uint32_t wid, const char* text, bool richText);

// ---- set-up and maintenance ---------------------------------------------------------------------
void CreatePostDatabases(HObject* workspace);
void OpenAllPostFiles(uint32_t wid, HLRInner& group);
bool IsPostCardSending(uint32_t wid, HObject* card);
