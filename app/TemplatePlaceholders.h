#pragma once
// Placeholders of template texts: a name between percent signs ("%Subject%")
// that stands for a value when a mail is written from the text.
//
// Every placeholder of one text is replaced in a single left-to-right pass:
// at each position the longest known placeholder that starts there is
// replaced, and the value put in is never searched again. So a quoted mail,
// a subject or a customer name that happens to hold "%Tel%" or
// "%CustomerItem5%" keeps it as plain text instead of pulling data of this
// system into an outgoing mail. Callers that replace several groups collect
// them in one HTemplateTags and apply it once. Only "%Include%<id>%" runs
// before that pass (ExpandIncludeTags), since it brings in template text,
// which is trusted and may itself hold placeholders.
//
// | placeholder                            | group                 | escaped  |
// |----------------------------------------|-----------------------|----------|
// | %LoginUser% %LoginName%                | user (login user)     | on ask   |
// | %User% %Name% %Mail% %Tel%             | user (named user)     | on ask   |
// | %Year% %Month% %Day%                   | date (request time)   | never    |
// | %From% %Subject% %Ref% %RefFrom%       | reference             | on ask   |
// | %RefTo% %RefCC%                        | reference             | on ask   |
// | %RefDate%                              | reference             | never    |
// | %Include%<id>%                         | include               | on ask   |
// | %<name>% of a property "_<hex name>"   | record                | on ask   |
// The customer groups are in the address book (CustomerPlaceholders.h).
//
// "Escaped" is HtmlEscapeMultiline, asked for when the text is an HTML body.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/HDateTime.h"
#include "core/HString.h"
#include "core/HItems.h"

class HObject;

class HTemplateTags {
public:
    // The value (escaped first when asked) that replaces tag; a second
    // value for the same tag replaces the first.
    void Set(const char* tag, const char* value, bool escape);
    // Whether a leftover "%CustomerItem%...%" (an item that no longer
    // exists) is dropped in the same pass.
    void SetDropCustomerItems(bool drop) { m_dropCustomerItems = drop; }
    bool IsEmpty() const { return m_tags.empty() && !m_dropCustomerItems; }
    // One pass over text; see above.
    void Apply(HString& text) const;

private:
    std::vector<std::pair<std::string, std::string>> m_tags;
    bool m_dropCustomerItems = false;
};

// Every occurrence of tag, left to right, replaced by value (escaped when
// asked); the value is not searched again.
void ReplaceTemplateTag(HString& text, const char* tag, const char* value, bool escape);

// The login user's "Name" / "LastName" (empty without a log-in) and
// "Name", "LastName", "Mail", "Tel" of user userID of "Users" (empty for 0
// or an unknown id).
void AddUserTags(HTemplateTags& tags, uint32_t userID, bool escape);
void ReplaceUserTags(uint32_t userID, HString& text, bool escape);

// Year, month and day of the request time in local time, "%d".
void AddDateTags(HTemplateTags& tags);
void ReplaceDateTags(HString& text);

// "%d/%d/%d %d:%02d" of a valid date-time; empty otherwise.
void FormatRefDate(const HDateTime& when, HString& out);
void AddReferenceTags(HTemplateTags& tags, const char* from, const char* subject, const char* ref, const char* refFrom,
                      const char* refTo, const char* refCC, const HDateTime& refDateTime, bool escape);
void ReplaceReferenceTags(const char* from, const char* subject, const char* ref, const char* refFrom,
                          const char* refTo, const char* refCC, const HDateTime& refDateTime, HString& text,
                          bool escape);

// Every stored property of record whose name is "_" followed by hex byte
// pairs: "%" + the decoded name + "%" stands for the property's text.
void AddRecordTags(HTemplateTags& tags, HObject* record, bool escape);
void ReplaceRecordTags(HObject* record, HString& text, bool escape);

// The ids of "%Include%<id>%" in text, in order of first appearance, each
// once (leading digits read; 0 is left out).
void CollectIncludeIds(const HString& text, std::vector<uint32_t>& ids);
// Each "%Include%<id>%" replaced by the "Data" of template id of workspace
// wid (empty for a missing template), each template fetched once, in the
// order the ids were collected. An include that only an inserted template
// brings in is replaced only when its id was collected from the text and
// its turn comes later.
void ExpandIncludeTags(uint32_t wid, HString& text, bool escape);
// The same for the editing view: the insertion is framed by a start line
// and an end line naming the template.
void ExpandIncludeTagsForView(uint32_t wid, HString& text, bool escape);
