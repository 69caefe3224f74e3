#pragma once
// Who may use a form application and what they may do with its documents.
// Restriction rows on the application object (flag, UID list, GID list):
// "Access" / "AccessUIDs" / "AccessGIDs" (use), "AccessCreate" /
// "CreateUIDs" / "CreateGIDs", "AccessModify" / "ModifyUIDs" /
// "ModifyGIDs", "AccessDelete" / "DeleteUIDs" / "DeleteGIDs", "AccessFile"
// / "FileUIDs" / "FileGIDs". A row that is switched off admits everybody.
//
// The answers are asked by the command handlers before they call the form
// operations; the operations themselves check nothing.
//
// Failures: HLRException 22206 no application, 22235 no workspace, 22131 a
// user who may not use the workspace, 22130 a user who may not use the
// application; 22210 a missing document in the document checks.

#include <cstdint>
#include <vector>

void SetFormAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids);
void SetFormCreateAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids);
void SetFormModifyAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids);
void SetFormDeleteAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids);
void SetFormFileAccess(uint32_t n, bool enable, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids);

bool IsFormAccessDisabled(uint32_t n, uint32_t uid);
// The form n is there and stopped ("Disable").
bool IsFormStopped(uint32_t n);
bool IsFormCreateAllowed(uint32_t n);
bool IsFormModifyAllowed(uint32_t n);
bool IsFormDeleteAllowed(uint32_t n);
bool IsFormFileAllowed(uint32_t n);
bool IsFormDocumentModifyAllowed(uint32_t n, uint32_t rid, uint32_t m, bool write);
bool IsFormDocumentDeleteAllowed(uint32_t n, uint32_t rid, uint32_t m, bool write);
bool IsOwnFormComment(uint32_t n, uint32_t rid, uint32_t m, uint32_t commentId, bool write);

// The same rights for user uid read from the application's own rows, not
// from the workspace the request happens to show (a request may name any
// form application). Modify and delete with a document (rid non-zero; m 0
// takes it from the index entry) also admit the document's creator, unless
// the system is a storage copy.
enum class HLRFormRight { kCreate, kModify, kDelete, kFile };
bool IsFormRightUser(uint32_t n, uint32_t uid, HLRFormRight right);
bool IsFormDocumentRightUser(uint32_t n, uint32_t rid, uint32_t m, uint32_t uid, HLRFormRight right);

// The asserting forms the Form command offers: HLRException 22115
// (create), 22104 (modify), 22105 (delete), 22106 (file), 22136 (comment)
// when the answer is no.
void AssertFormCreate(uint32_t n);
void AssertFormDocumentModify(uint32_t n, uint32_t rid, uint32_t m);
void AssertFormDocumentDelete(uint32_t n, uint32_t rid, uint32_t m);
void AssertFormFile(uint32_t n);
void AssertOwnFormComment(uint32_t n, uint32_t rid, uint32_t m, uint32_t commentId);
