#pragma once
// A stored mail's pieces handed to the browser, and the mails attached
// inside received mails.
//
// Included mails: a "message/rfc822" part of a received mail is, on
// request, extracted into a file of its own and read like a received mail.
// The received mail's record keeps them:
//
// | child of the record  | class            | holds                                           |
// |----------------------|------------------|-------------------------------------------------|
// | "IncludedMails"      | List (kind 5)    | one "LRMail" per extracted mail; its id is IMID |
// | "IncludedPartsIndex" | UniqueStringMap  | on the containing mail: dotted part path ->     |
// |                      | (kind 7)         | "Object" with "IMID"                            |
// | "IncludedPart"       |                  | removed together with the two above             |
//
// Files (below the file root "<user data directory>lr/file"): the raw
// source "mail<N>/m<N>-<k>/<MID>"; an included mail "mail<N>/m<N>r<DBID>/
// <IMID>"; a stored file of a sent mail "mail<N>/m<N>s<DBID>/<file id>".
// The "included" flag of the downloads picks the included mail of that id
// instead of the raw source of mail id.
//
// Download responses are whole responses: the page must not have had its
// headers written (HServerException 10302 otherwise). Each carries
// "X-Content-Type-Options: nosniff", the server's frame options and
// "Content-Security-Policy: sandbox", so that nothing served from the
// application's origin runs script there. A part of an active type
// (HTML, XHTML, SVG, XML, script) always goes out as "attachment".
//
// Zip downloads ("Content-Type: application/x-zip-compressed;") are refused
// with HLRException 22546, before anything is written, when the mail or the
// listed files reach the server setting "ExportMaxAttachedFileSize" (MiB).
// Entry names have "/" and "\" replaced by "_" and are made distinct; a zip
// that fails while being written ends with a text that visibly breaks it.

#include <cstdint>
#include <vector>

class HLRSystem;

#include "core/HString.h"

class CMimeEntity;
class HObject;

// The IMID of the mail in part path of the received mail mid (imid 0) or
// of its included mail imid (HLRException 22229 when that is missing); the
// IMID found before for the same path; 0 when the part is no included mail.
// HServerException 502 when the new mail's file cannot be written.
uint32_t CreateIncludedMailData(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, uint32_t imid,
                                const char* path);

// The included mail in part path of the containing stored mail, parsed
// into entity; false when the part is not a "message/rfc822" part.
bool LoadIncludedMailEntity(CMimeEntity& entity, HObject* container, const char* path);

// Disposes of the files of the record's included mails and removes its
// three children. With backupDir each file is moved to
// "<backupDir>/mail<N>/m<N>r<DBID>/<IMID>"; a file that cannot be moved
// stays where it is. Without, each file is queued for removal at the next
// commit.
void RemoveIncludedMails(HLRSystem& system, uint32_t aid, uint32_t dbid, HObject* record, const char* backupDir);

// One part (path "-1": the whole mail) as the response body. The type text
// chooses the bytes and is the Content-Type; blank: the part's own type,
// else "application/octet-stream". HServerException 10302 when the file or
// the part is missing.
void WriteContents(HLRSystem& system, uint32_t aid, uint32_t id, uint32_t dbid, bool included, const char* path,
                   const char* type, const char* fileName, const char* disposition);
// Every attachment of the mail with a non-empty body as one zip.
void WriteFilesFromMailSource(HLRSystem& system, uint32_t aid, uint32_t id, uint32_t dbid, bool included);
// The stored files of a sent mail's file list (each entry's "FileName",
// the file named by the entry's id) as one zip; missing files are left out.
void WriteFiles(HLRSystem& system, HObject* list, uint32_t aid, uint32_t dbid);

// ---- pieces, open for tests ---------------------------------------------------------------
// The zip entry name for name: "/" and "\" as "_", then " (n)" before the
// last extension with the first n from 2 that no earlier name holds.
class HZipEntryNames {
public:
    void Make(const char* name, HString& out);

private:
    std::vector<HString> m_names;
};
