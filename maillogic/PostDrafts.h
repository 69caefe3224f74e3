#pragma once
// Bulk-mail drafts and the cards made from them. A card is never edited in
// place: a user opens a draft (empty, as a copy of a card, or to edit an
// unsent card under its edit lock), stores the edited fields, attaches
// files and chooses targets, then turns the draft into a card (a new one,
// or the update of the card being edited) or cancels it.
//
// Drafts live in the logged-in user's personal post settings ("Drafts")
// and expire one day after their "TimeStamp" (a draft without one counts as
// expired): the user's next new draft removes them. A draft file entry's
// file lies at <file root>/personal/<UID>/<entry id>, a card's at
// <file root>/ws<WID>/post/<entry id>; every copy, move and removal of them
// is queued and happens when the request commits.
//
// Failures: HLRException 22004 cancelling releases another user's lock
// without the manage right, 22217 no such signature, 22218 no such draft,
// 22233 no such card, 22234 no such sender entry, 22235 no workspace, 22701
// the mail application is not available, 22707 another user edits the
// card, 22710 the card was sent, 22711 the card's lock is not the user's,
// 22712 bulk mail is switched off, 22718 the card is being sent;
// HServerException 501 the sender entry has no account.

#include <cstdint>

#include "core/HString.h"

class HLRSystem;
class HObject;
class HUploadedFile;

// Seconds after its "TimeStamp" at which a draft expires.
constexpr int32_t kPostDraftLifeSeconds = 86400;

// The new draft's id.
uint32_t InitPostDraft(HLRSystem& system, uint32_t wid, uint32_t pcid, bool edit, uint32_t bs);
int32_t SetPostDraft(uint32_t wid, uint32_t pdid, uint32_t frid, const HString& subject, const HString& plainBody,
                     const HString& htmlBody, const HString& signature, bool richText, int32_t sgid,
                     const HString& comment);
void CancelPostDraft(HLRSystem& system, uint32_t wid, uint32_t pdid);
// Removes the draft with its files.
void DeletePostDraft(uint32_t wid, HObject* draft);
// The new file entry's id.
uint32_t AddPostDraftFile(uint32_t wid, uint32_t pdid, HUploadedFile* upload, const char* fileName);
// 1, or 0 for id 0.
int32_t DeletePostDraftFile(uint32_t wid, uint32_t pdid, uint32_t fileId);
// Copies a template's attachments into the draft.
void SetPostTemplateFiles(HLRSystem& system, uint32_t wid, uint32_t pdid, uint32_t tid);
// The card's id.
uint32_t CreatePostCard(HLRSystem& system, uint32_t wid, uint32_t pdid);
