#pragma once
// The template store of a workspace: the database "template" in the
// workspace's folder ("ws" + WID) of the "CommonDB" group, whose root object
// "template" holds
//
// | child         | class            | contents                              |
// |---------------|------------------|---------------------------------------|
// | "CategorySet" | "TreeSet"        | every category, keyed by object id    |
// | "Templates"   | "LRTemplateList" | every template (TID = object id)      |
// | "Categories"  | "Relation"       | the top-level categories, in order    |
// |               | (reverse "Parent")|                                      |
//
// A category ("Object", CTID = object id) has "Name", the reverse link
// "Parent" (its parent category, or the root), its own "Categories"
// relation (sub-categories, in order) and "Templates" (class
// "LRTemplateRelation", reverse name "Category": the templates filed in it).
//
// | template property | meaning                                          |
// |-------------------|--------------------------------------------------|
// | "Name"            | display name, never blank                        |
// | "SetSubject"      | 1: the template replaces the mail's subject      |
// | "Subject"         | the subject (absent without "SetSubject")        |
// | "Data"            | plain body (the text form of an HTML body)       |
// | "HtmlData"        | HTML body (HTML templates only)                  |
// | "To", "CC", "BCC" | preset recipients; absent rather than blank      |
// | "Category"        | reverse link to its category, or none            |
// | "Files"           | list of files: "FileName"; entry F at            |
// |                   | <file dir>/ws<WID>/template/<F>                  |
// | "CTime" "UID" "Creator" / "MTime" "MID" "Modifier" | stamps              |
//
// Template files are written, moved and removed only through the request's
// file actions, which run when the request commits: a failed request leaves
// every file as it was.
//
// Failures: HLRException 22801 the database cannot be opened or has no
// root; 22215 a category id (not 0) that names no category; 22237 a parent
// that names no category, or that is the category itself or one of its
// descendants; 22216 no such template; 22218 no such draft; 22003 a folder
// of a new workspace cannot be made. HServerException 10204 a blank name;
// 402 the database file cannot be created.

#include <cstdint>

class HLRInner;
class HString;
class HObject;

// ---- the database ------------------------------------------------------------------
// Creates the database (replacing an old file) and names the workspace's
// template application "テンプレート".
void CreateTemplateDatabase(HObject* workspace);
// The root object; 22801.
HObject* GetTemplateRoot(uint32_t wid, bool write);
// Opens the database for reading, then closes every open file of group, so
// that the checks made on opening run over it. A workspace without a
// readable template file is passed over.
void ProbeTemplateDatabase(uint32_t wid, HLRInner& group);
// Closes the file without committing what is not committed yet.
void CloseTemplateDatabase(uint32_t wid);

// ---- categories ----------------------------------------------------------------------
HObject* GetCategorySet(uint32_t wid, bool write);
// The category, or null.
HObject* GetTemplateCategory(uint32_t wid, uint32_t ctid, bool write);
// The sub-category relation of CTID, or of the root for 0; 22215.
HObject* GetCategoryChildren(uint32_t wid, uint32_t ctid, bool write);
// A new category at the end of PID's (0: the root's) sub-categories.
uint32_t AddTemplateCategory(uint32_t wid, uint32_t pid, const char* name);
// Moves (when PID is another parent) and renames; 22215.
void ModifyTemplateCategory(uint32_t wid, uint32_t ctid, uint32_t pid, const char* name);
// Deletes the category with its subtree; the templates filed there stay,
// without a category. Nothing happens for an unknown id.
void DeleteTemplateCategory(uint32_t wid, uint32_t ctid);
// The current parent keeps the category's place; another one takes it to
// the end of its list. 22237.
void SetCategoryParent(uint32_t wid, HObject* category, uint32_t pid);
void SetCategoryName(HObject* category, const char* name);
// Depth first; false when a removal failed (the rest is left).
bool RemoveCategoryTree(uint32_t wid, HObject* category);

// ---- templates -----------------------------------------------------------------------
// The root's "Templates" list, created when missing.
HObject* GetTemplateList(uint32_t wid, bool write);
// The template TID, or null.
HObject* GetTemplate(uint32_t wid, uint32_t tid, bool write);
// The whole list for CTID 0, else the category's "Templates"; 22215.
HObject* GetCategoryTemplates(uint32_t wid, uint32_t ctid, bool write);

// The fields of a template as a page or a draft gives them; html null: a
// plain-text template.
struct HTemplateFields {
    const char* name = "";
    bool setSubject = false;
    const char* subject = "";
    uint32_t ctid = 0;
    const char* data = "";
    const char* html = nullptr;
    const char* to = "";
    const char* cc = "";
    const char* bcc = "";
};

HObject* CreateTemplate(uint32_t wid, const HTemplateFields& fields);
// 22216.
HObject* UpdateTemplate(uint32_t wid, uint32_t tid, const HTemplateFields& fields);
void WriteTemplateFields(uint32_t wid, HObject* record, const HTemplateFields& fields);
// The login user's draft TDID made into a new template (its files move
// into the template); the new TID.
uint32_t AddTemplateFromDraft(uint32_t wid, uint32_t tdid);
void ModifyTemplateFromDraft(uint32_t wid, uint32_t tdid, uint32_t tid);
// The template's files become exactly the draft's files.
void MoveDraftFilesToTemplate(uint32_t wid, HObject* draft, HObject* record);
// Nothing happens for an unknown TID.
void DeleteTemplate(uint32_t wid, uint32_t tid);
// Deletes templates from the head of the list for about 10 seconds (at
// least one when any exists); true when some may remain.
bool DeleteAllTemplates(uint32_t wid);
// <file dir>/ws<WID>/template/<entry id>; false when the file directory is
// not known.
bool BuildTemplateFilePath(uint32_t wid, uint32_t entryId, HString& out);

// ---- shared with the drafts -------------------------------------------------------
// A new entry at the end of a "Files" list, with that "FileName".
HObject* AppendFileEntry(HObject* files, const char* fileName);
// "To", "CC", "BCC": removed for a blank text rather than stored as blanks.
void SetRecipientText(HObject* record, const char* name, const char* text);
