#pragma once
// The template store of a workspace, as far as readers of templates need it:
// the database "template" in the workspace's folder ("ws" + WID) of the
// "CommonDB" group, its root object "template" and the root's list
// "Templates" (class "LRTemplateList") whose members are the templates
// (TID = object id).
//
// | template property | meaning                                          |
// |-------------------|--------------------------------------------------|
// | "Name"            | display name                                     |
// | "SetSubject"      | set: the template replaces the mail's subject    |
// | "Subject"         | the subject                                      |
// | "Data"            | plain body                                       |
// | "HtmlData"        | HTML body (HTML templates only)                  |
// | "To", "CC", "BCC" | preset recipients                                |
// | "Files"           | list of files: "FileName", "Type", "SubType";    |
// |                   | entry F at <file dir>/ws<WID>/template/<F>       |
//
// Failure: HLRException 22801 when the database cannot be opened or has no
// root.

#include <cstdint>

class HObject;

// The root object; 22801.
HObject* GetTemplateRoot(uint32_t wid, bool write);
// The root's "Templates" list, created when missing.
HObject* GetTemplateList(uint32_t wid, bool write);
// The template TID, or null.
HObject* GetTemplate(uint32_t wid, uint32_t tid, bool write);
