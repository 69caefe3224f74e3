#pragma once
// Template drafts: templates are edited in a per-user copy. The login
// user's per-workspace settings object has a child "Template" (made on
// first use) with "Drafts" (List), "FIDs" (Items: collapsed categories),
// "import" and "Export". A draft (TDID = object id) holds
//
// | name                                    | meaning                        |
// |-----------------------------------------|--------------------------------|
// | "TimeStamp"                             | when it was started            |
// | "Name" "Subject" "SetSubject" "Data"    | the edited template fields     |
// | "HtmlData" "To" "CC" "BCC"              |                                |
// | "CTID"                                  | category to file it in         |
// | "Files"                                 | List of "FileName" entries;    |
// |                                         | content at <file dir>/personal/|
// |                                         | <login UID>/<entry id>         |
// | "Selected"                              | "To" "CC" "BCC" as the         |
// |                                         | recipient picker last set them |
//
// Drafts a day old or older are swept when the user starts a new one. File
// copies, writes and removals are queued and run when the request commits.
//
// Failures: HLRException 22218 no such draft (not for deleting one);
// HServerException 10302 a template file to copy is missing.

#include <cstdint>

class HObject;
class HUploadedFile;

HObject* GetPersonalTemplate(uint32_t wid);
HObject* GetTemplateDrafts(uint32_t wid);
// 22218.
HObject* GetTemplateDraft(uint32_t wid, uint32_t tdid);
// Sweeps the drafts older than their life at the request time now, then
// starts one: a copy of template TID (with copies of its files) or, when
// that does not exist, an empty draft for category CTID. The new TDID.
uint32_t InitTemplateDraft(uint32_t wid, uint32_t tid, uint32_t ctid, int32_t now);
// The editor's fields; a rich-text body is sanitized and an empty one leaves
// the body as it was.
void SetTemplateDraft(uint32_t wid, uint32_t tdid, const char* name, bool setSubject, const char* subject,
                      uint32_t ctid, const char* data, bool richText, const char* to, const char* cc,
                      const char* bcc);
// Nothing happens for an unknown TDID.
void DeleteTemplateDraft(uint32_t wid, uint32_t tdid);
void RemoveTemplateDraft(uint32_t wid, HObject* draft);
void DeleteTemplateDraftFiles(HObject* draft);
// The new file entry's id.
uint32_t AddTemplateDraftFile(uint32_t wid, uint32_t tdid, const char* fileName, HUploadedFile* upload);
void RemoveTemplateDraftFile(uint32_t wid, uint32_t tdid, uint32_t fid);
