#pragma once
// The placeholders of bulk-mail subjects, bodies and signatures, replaced
// per target: the date, the recipient ("%Customer%", "%Company%" and the
// address-book groups, or a list target's own fields), the sender
// ("%From%"), the card's creator ("%User%", "%Name%", "%Mail%", "%Tel%")
// and the login user ("%LoginUser%", "%LoginName%").
//
// Every placeholder of a text is replaced in one pass (HTemplateTags): a
// value put in is never searched again. Nobody reads each target's mail
// before it goes out, so a name or field that holds "%Tel%" or
// "%CustomerItem5%" must arrive as that text, not as data of this system.
// Where two groups name the same placeholder, the more specific wins: a
// list target's own field over the recipient's section and codes, and
// those over the common placeholders.
//
// A plain-text body is wrapped to the mail application's line width; a
// subject or an HTML text never is. With html the values are escaped
// (HtmlEscapeMultiline), except the section and the codes.
//
// Failures: HLRException 22233 no such card, 22218 no such draft.

#include <cstdint>

#include "core/HString.h"

class HObject;
class HTemplateTags;

// The common placeholders (date, names, sender, creator, login user).
void AddPostCommonTags(HTemplateTags& tags, const char* customer, const char* company, const char* sender,
                       const char* user, const char* lastName, const char* mail, const char* tel, bool html);
// Applies the tags to text and, for a plain-text body of an existing mail
// application bs, wraps the result to its line width.
void FinishPostText(const HTemplateTags& tags, const HString& text, uint32_t bs, bool subjectMode, bool html,
                    HString& out);
// The placeholders of a list target or a draft's list entry: its own
// fields, "%Section%", and with recorded set the values recorded when the
// card was sent ("%CustomerCode%", "%CompanyCode%", the items of text).
void AddPostTargetTags(HTemplateTags& tags, HObject* target, const HString& text, bool recorded, bool html);

int ReplacePostCommonTags(const HString& text, uint32_t wid, uint32_t bs, const char* customer, const char* company,
                          const char* sender, const char* user, const char* lastName, const char* mail,
                          const char* tel, bool subjectMode, HString& out, bool html);
// Every occurrence of tag replaced by value; nothing without tag or value.
void ReplacePostTag(HString& text, const char* tag, const char* value, bool html);
int GetPostTranslation(uint32_t wid, const HString& text, uint32_t pcid, uint32_t targetId, bool subjectMode,
                       HString& out, bool write, bool html);
int GetPostDraftTranslation(uint32_t wid, uint32_t pdid, const HString& text, uint32_t targetId, bool subjectMode,
                            HString& out, bool html);
// "Name" <first address> of the customer's data record; 0 without record
// or address.
int GetPostToString(uint32_t wid, uint32_t aid, uint32_t cid, uint32_t m, HString& out);
