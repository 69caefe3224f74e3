#pragma once
// The life cycle of a form application: creation (by a user, or as one of
// the two default forms of a new workspace), renaming, switching off and
// on, deletion with its folders, the read-only walk of the database check
// and the rebuild of its customer-link files; beside them the default mail
// application of a new workspace.
//
// The application object is a stored "Object" in the system database, in
// its workspace's "Forms" list: "WID", "Name", "Icon", "Item", "Disable"
// and the restriction rows of FormAccess.h. Its folders are lr/data/form<N>
// and lr/file/form<N>.
//
// Failures: HLRException 22003 a folder cannot be made (the application is
// then already listed; the failed request is not committed), 22235 no
// workspace, 22206 no application, 22401 / 22402 "form" / "findex" missing
// at the check; HServerException 10204 a blank name.

#include <cstdint>

class HObject;
class HLRInner;
class HSystem;

uint32_t CreateFormApplication(HObject* workspace, const char* name, const char* icon, const char* image,
                               const char* item);
uint32_t CreateFormApplicationInWorkSpace(uint32_t wid, const char* name, const char* icon, const char* image,
                                          const char* item);
// The phone log "電話履歴" and the visit log "訪問履歴".
void CreateDefaultForms(HObject* workspace);
// The mail application "メール" with the built-in icon; a new workspace gets
// it before its default forms.
uint32_t CreateDefaultMailApplication(HObject* workspace);
uint32_t CreateMailApplicationInWorkSpace(uint32_t wid, const char* name, int32_t icon, const char* iconUrl);
void RenameFormApplication(uint32_t n, const char* name);
void SetFormApplicationDisabled(uint32_t n, bool disable);
// Takes the application off the workspace's list and queues its folders
// for removal at the next commit.
void DeleteFormApplication(HObject* workspace, uint32_t n);
void DeleteAllFormApplications(HObject* workspace);
// Opens every file of the application read-only, one after the other;
// missing data and customer-link files are passed over.
void CheckFormDatabases(uint32_t wid, uint32_t n, HLRInner& group);
// Deletes the customer-link files and adds every document to the
// histories of its customers again, committing (and closing) system after
// each data file.
void RebuildFormCustomerLinks(HSystem& system, uint32_t n);
