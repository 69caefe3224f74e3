#pragma once
// Who may use a workspace's template application and who may add, change
// and delete templates and attach files to them: the child "Template" of
// the workspace record in the system database (made on first use) holds
// five restriction rows and the application's "Name":
//
// | row            | flag           | users        | groups       | checked against             | code  |
// |----------------|----------------|--------------|--------------|-----------------------------|-------|
// | use at all     | "Access"       | "AccessUIDs" | "AccessGIDs" | the workspace's own "Access"| 22131 |
// | add            | "AccessCreate" | "CreateUIDs" | "CreateGIDs" | the "Access" row above      | 22130 |
// | change any     | "AccessModify" | "ModifyUIDs" | "ModifyGIDs" | the "Access" row above      | 22130 |
// | delete any     | "AccessDelete" | "DeleteUIDs" | "DeleteGIDs" | the "Access" row above      | 22130 |
// | files          | "AccessFile"   | "FileUIDs"   | "FileGIDs"   | the "Access" row above      | 22130 |
//
// A row is written only after every listed user passes its check; group ids
// are not checked. The author of a template may change and delete it
// without the application-wide right, except inside an archive storage.
//
// Failures: HLRException 22235 no such workspace, 22131 / 22130 as above,
// 22216 the template of a per-template decision does not exist.

#include <cstdint>
#include <vector>

class HObject;

// The workspace's settings object; 22235.
HObject* GetTemplateSettings(uint32_t wid);
// The template application of the request's workspace view, or null.
HObject* GetTemplateApplication();

bool IsTemplateCreateAllowed();
bool IsTemplateModifyAllowed();
bool IsTemplateDeleteAllowed();
bool IsTemplateFileAllowed();

// One row each; flag false clears the row (both lists left empty).
void SetTemplateAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids);
void SetTemplateCreateAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                             const std::vector<uint32_t>& gids);
void SetTemplateModifyAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                             const std::vector<uint32_t>& gids);
void SetTemplateDeleteAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                             const std::vector<uint32_t>& gids);
void SetTemplateFileAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                           const std::vector<uint32_t>& gids);

// The same answers for the workspace wid and the user uid, read from the
// stored rows rather than from the request's workspace view (the server-side
// checks of the commands use them). Disabled: no such workspace, the
// application switched off, or the workspace's or the application's "Access"
// row not passed. A right is one of the row flags above ("AccessCreate",
// ...); inside an archive storage only "AccessFile" can pass.
bool IsTemplateAccessDisabledFor(uint32_t wid, uint32_t uid);
bool IsTemplateRightUser(uint32_t wid, uint32_t uid, const char* right);
// The right, or (for "AccessModify" and "AccessDelete" with a template id)
// authorship of template tid outside an archive storage; 22216 when tid
// names no template.
bool IsTemplateRightOrAuthor(uint32_t wid, uint32_t uid, const char* right, uint32_t tid);

bool CanModifyTemplate(uint32_t wid, uint32_t tid, bool write);
bool CanDeleteTemplate(uint32_t wid, uint32_t tid, bool write);
