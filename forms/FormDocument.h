#pragma once
// Creating, changing and deleting form documents, alone, in bulk and for
// the archive, with their comments, and the application's notice text.
//
// A document lives in five places that change together: its index entry in
// "findex" (OID = RID), its record in data file M, an entry in each
// "Documents" map (findex and f<N>-<M>), its entry in the data file's
// "Index" and in findex's "CodeIndex"; and in the histories of its
// customers. A deleted document is left in none of them. Attached files are
// removed at commit; with an archive folder they are moved there at once
// (<archive>/form<N>/f<N>-<M>/<file entry OID>), and a file that cannot be
// moved stays where it is and is logged.
//
// Bulk deletions stop after 1000 documents or 10 seconds and answer 1; the
// caller calls again until they answer 0.
//
// Failures: HLRException 22218 draft, 22209 index entry, 22210 document
// missing; 22403 data file or its "Index" missing; 22401 "form" missing;
// 22607 / 22608 the time stamp could not be changed in findex / the data
// file; date errors of the draft (10401, 10404, 22009) before anything is
// written.

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HValue.h"

class HObject;

// Documents deleted per call of the bulk deletions.
constexpr int32_t kFormDeletionsPerCall = 1000;
// Tests lower the limit with the fault setting "forms.deletions-per-call".

HObject* AddFormDocument(uint32_t n, uint32_t draftId);
// Files a new empty document under the time stamp: its index entry in
// "findex" (returned), its record in the data file with room (document;
// m its number) under "RID", "TimeStamp" and a new "Code", in both
// "Documents" maps, the data file's "Index" and the "CodeIndex".
HObject* PlaceNewFormDocument(uint32_t n, int32_t stamp, uint32_t& m, HObject*& document);
void ModifyFormDocument(uint32_t n, uint32_t draftId, uint32_t rid, uint32_t m);
// archive: null or empty for none.
void DeleteFormDocument(uint32_t n, uint32_t rid, uint32_t m, const char* archive);
int DeleteFormDocumentRange(uint32_t n, const HValue& head, const HValue& end, const char* archive);
int DeleteAllFormDocuments(uint32_t n, const char* archive);
int DeleteAllForms(uint32_t n, const HDate& begin, const HDate& end, const char* archive);
// Null for a blank text.
HObject* AddFormComment(uint32_t n, uint32_t rid, uint32_t m, const char* text);
void DeleteFormComment(uint32_t n, uint32_t rid, uint32_t m, uint32_t commentId);
void SetFormInformation(uint32_t n, const char* text, bool isHtml);
