#pragma once
// Personal drafts: every mail a user writes in a mail application starts as
// an "Object" in the "Drafts" list of the user's personal mail object of
// that application; its object id is the draft id (DID). InitDraft makes one
// for a new mail, a reply to a received mail, a forward, a follow-up to a
// sent mail or the re-editing of a stored draft and fills it from the
// source mail, the application's settings, the workspace's templates and
// the application's signatures.
//
// | draft property                     | meaning                                      |
// |------------------------------------|----------------------------------------------|
// | "MID", "DBID", "Type", "TimeStamp" | source mail, how the draft began, creation   |
// | "To", "CC", "BCC", "ACID", "FRID"  | recipients, account and sender entry         |
// | "Subject", "Data", "HtmlData"      | subject, plain body, HTML body               |
// | "Signature", "SGID"                | signature text and the signature it came from|
// | "QuotedMessage", "QuotedHtmlMessage" | the quoted source mail                     |
// | "In-Reply-To", "References"        | threading headers                            |
// | "Status", "Quick", "UID", "NextUID", "FID", "Items", "SetDate", "SetTime" |      |
// |                                    | management values for the source mail        |
// | "Files"                            | list: "FileName", "Type", "SubType"          |
//
// A draft file F lives at personal/<user id>/<F> below the file directory.
// File copies and removals are queued on the system object and done when the
// request commits; only CopyAttachmentParts writes at once.
//
// Placeholders of template texts are replaced in one pass (see
// app/TemplatePlaceholders.h): the quoted source mail, its subject and the
// names inserted are values and are never searched for placeholders again.
//
// Failures: HLRException 22218 (draft missing), 22219 (received mail
// missing), 22220 (stored record missing), 22503 (no sender entry);
// HServerException 101 (mail without attachment collection), 201 (an
// attachment file cannot be created).

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HLRSystem;
class HObject;
class HLRViewIndex;
class HLRViewNode;

// The new draft's id.
uint32_t InitDraft(HLRSystem& system, uint32_t aid, const char* type, uint32_t mid, uint32_t dbid, const char* to, uint32_t fid);
void DeletePersonalDraft(HLRSystem& system, uint32_t aid, HObject* draft);
// <file directory>/personal/<login user>/<file id>; false without a path.
bool DraftFilePath(HLRSystem& system, uint32_t fileId, HString& out);

void InitNewMailDraft(HLRSystem& system, uint32_t aid, HObject* draft, uint32_t fid);
void InitReplyDraft(HLRSystem& system, uint32_t aid, HObject* draft);
void InitForwardDraft(HLRSystem& system, uint32_t aid, HObject* draft);
void InitDraftFromStored(HLRSystem& system, uint32_t aid, HObject* draft);

void ChooseReplySender(HLRSystem& system, uint32_t aid, HObject* mail, HObject* draft, uint32_t acid);
void SetReplyRecipients(HLRSystem& system, uint32_t aid, HObject* mail, HObject* draft);
uint32_t ChooseReplyTemplate(HLRSystem& system, uint32_t aid, HObject* mail);
// The first rule of the list that the mail meets (mail search, rule mode),
// or null.
HObject* FindMatchingRule(HLRSystem& system, uint32_t aid, HObject* rules, HObject* mail);
// The default customer the first matching customer rule of the application
// reads from the mail's text, appended to index; null without a match.
HLRViewNode* GetDefaultCustomer(HLRSystem& system, uint32_t aid, HObject* mail, HLRViewIndex& index);

// The mail's "Data" wrapped to the settings' "LF" less the width of "Quot"
// and prefixed with "Quot".
void QuoteOriginalText(HLRSystem& system, uint32_t aid, HObject* mail, HString& out);
// "<div></div><blockquote>\n" + the sanitized "HtmlData" + "\n</blockquote>\n";
// true and out untouched without "HtmlData"; false when it cannot be
// sanitized.
bool QuoteOriginalHtml(HLRSystem& system, uint32_t aid, HObject* mail, HString& out);

// Writes every attachment of the mail to <part1>/<part2>/<file id> below the
// file directory and lists it in the record's "Files".
void CopyAttachmentParts(HLRSystem& system, uint32_t aid, HObject* mail, HObject* record, const char* part1, const char* part2);

// Id 0: none; id > 0: that signature, else (or for a negative id) the first
// one. text keeps its value when there is none; id is 0 then.
void SelectSignature(HLRSystem& system, uint32_t aid, int32_t sgid, HString& text, uint32_t& id);
void WrapToLineWidth(uint32_t aid, const HString& text, HString& out);

void CopyDraftContent(HLRSystem& system, uint32_t aid, HObject* source, HObject* draft, const char* sourceDirectory);
void CopyMailManagement(HLRSystem& system, uint32_t aid, HObject* mail, HObject* draft);
void CopyTemplateFiles(HLRSystem& system, uint32_t aid, uint32_t tid, HObject* draft);
// False when the template or its file list is missing; HLRException 22218
// without the draft.
bool SetTemplateFiles(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t tid);

bool GetTemplateSubject(HLRSystem& system, uint32_t aid, uint32_t tid, HString& out);
bool IsHtmlTemplate(HLRSystem& system, uint32_t aid, uint32_t tid);
void GetTemplateBody(HLRSystem& system, uint32_t aid, uint32_t tid, bool html, HString& out);
void GetTemplateText(HLRSystem& system, uint32_t aid, uint32_t tid, const char* name, HString& out);
void AppendAddressText(const char* name, const char* text, HObject* draft);

// Replaces the placeholders of every text in place (values HTML-escaped when
// html is set). HLRException 22218 when the draft DID is missing.
void TranslateTexts(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, uint32_t did,
                    std::vector<HString>& texts, bool html);
void TranslateText(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, uint32_t did, const HString& text,
                   HString& out, bool html);
