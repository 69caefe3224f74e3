/*
 * Collects placeholder tags with their finished values and writes them into a template text in one
 * scan. The Add functions fill an HTemplateTags, where escaping is already done when a value is
 * stored, and Apply then builds the new text. The matching Replace functions do both steps for a
 * single group. Includes take another path: their ids are gathered first, then the whole text is
 * scanned once per id, so inserted templates can still have their own placeholders filled if the
 * other groups are applied afterwards.
 */
#include "app/TemplatePlaceholders.h"

#include <algorithm>
#include <cstring>

#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "app/TemplateDatabase.h"
#include "core/TextEncoders.h"
#include "markup/HtmlEscape.h"
#include "objdb/HCollection.h"
#include "objdb/HTarget.h"
#include "system/HGeneralSystem.h"
#include "system/HSystem.h"

namespace {

constexpr char kItemTag[] = "%CustomerItem%";
constexpr char kIncludeTag[] = "%Include%";

// Turns a null value into an empty string on both paths, so a missing value makes its placeholder
// vanish instead of failing.
HString Escaped(const char* value, bool escape)
{
    HString out;
    if (escape)
        HtmlEscapeMultiline(value != nullptr ? value : "", out);
    else
        out = value != nullptr ? value : "";
    return out;
}

// Returns null for id 0, for a missing "Users" object and for an unknown id; AddUserTags passes
// that null on to PropertyText.
HObject* FindUser(uint32_t uid)
{
    if (uid == 0)
        return nullptr;
    HObject* users = GetGeneralSystem().GetObject("Users");
    HCollection* list = users != nullptr ? static_cast<HCollection*>(users->GetInterface(kInterfaceCollection)) : nullptr;
    return list != nullptr ? list->GetObjectByOID(uid) : nullptr;
}

}  // namespace

// ---- the one pass ----------------------------------------------------------------------

void HTemplateTags::Set(const char* tag, const char* value, bool escape)
{
    if (tag == nullptr || *tag == '\0')
        return;
    // The value is escaped here, once, so Merge and Apply can copy it as it stands.
    const HString text = Escaped(value, escape);
    for (auto& entry : m_tags) {
        if (entry.first == tag) {
            entry.second = text.GetText();
            return;
        }
    }
    m_tags.emplace_back(tag, text.GetText());
}

// Values of other win over those already held for the same tag. They were escaped by their own
// Set, so they are copied unchanged; escaping them here would do it twice. The drop setting is
// only ever switched on by a merge.
void HTemplateTags::Merge(const HTemplateTags& other)
{
    for (const auto& [tag, value] : other.m_tags) {
        bool found = false;
        for (auto& entry : m_tags) {
            if (entry.first == tag) {
                entry.second = value;
                found = true;
                break;
            }
        }
        if (!found)
            m_tags.emplace_back(tag, value);
    }
    m_dropCustomerItems = m_dropCustomerItems || other.m_dropCustomerItems;
}

void HTemplateTags::Apply(HString& text) const
{
    if (IsEmpty() || text.IsEmpty())
        return;
    const std::string in = text.GetText();
    std::string out;
    out.reserve(in.size());
    const size_t itemLength = sizeof(kItemTag) - 1;
    size_t i = 0;
    while (i < in.size()) {
        const size_t next = in.find('%', i);
        if (next == std::string::npos) {
            out.append(in, i, std::string::npos);
            break;
        }
        out.append(in, i, next - i);
        i = next;
        const std::pair<std::string, std::string>* best = nullptr;
        // The longest match wins whatever the order of insertion. With "%A%" and "%A%B%" both
        // known, the text "%A%B%" takes the value of the second, not the value of the first
        // followed by "B%".
        for (const auto& entry : m_tags) {
            if (in.compare(i, entry.first.size(), entry.first) == 0 &&
                (best == nullptr || entry.first.size() > best->first.size()))
                best = &entry;
        }
        if (best != nullptr) {
            out += best->second;
            // Skipping the tag in the input, while its value goes only to out, is what keeps
            // inserted values from being searched.
            i += best->first.size();
            continue;
        }
        // Reached only when no known tag matched, so items that do exist get their value first.
        // For "%CustomerItem%12%" the search for the closing percent starts 14 characters in, and
        // everything through that percent is left out. Without a closing percent the text stays.
        if (m_dropCustomerItems && in.compare(i, itemLength, kItemTag) == 0) {
            const size_t close = in.find('%', i + itemLength);
            if (close != std::string::npos) {
                i = close + 1;
                continue;
            }
        }
        // Only the percent itself is copied, and the scan goes on at the next character. In
        // "50%%Tel%" the first percent starts no tag, and the second still opens "%Tel%".
        out += '%';
        ++i;
    }
    text = out.c_str();
}

void ReplaceTemplateTag(HString& text, const char* tag, const char* value, bool escape)
{
    // A null or empty tag is refused by Set, which leaves tags empty, and Apply then returns
    // without touching text.
    HTemplateTags tags;
    tags.Set(tag, value, escape);
    tags.Apply(text);
}

// ---- groups -----------------------------------------------------------------------------

void AddUserTags(HTemplateTags& tags, uint32_t userID, bool escape)
{
    HObject* login = GetLoginUser();
    tags.Set("%LoginUser%", PropertyText(login, AppProp::Name).GetText(), escape);
    tags.Set("%LoginName%", PropertyText(login, AppProp::LastName).GetText(), escape);
    // An id that finds no user still sets its four tags, so they are replaced rather than left
    // visible in the text.
    HObject* user = FindUser(userID);
    tags.Set("%User%", PropertyText(user, AppProp::Name).GetText(), escape);
    tags.Set("%Name%", PropertyText(user, AppProp::LastName).GetText(), escape);
    tags.Set("%Mail%", PropertyText(user, AppProp::Mail).GetText(), escape);
    tags.Set("%Tel%", PropertyText(user, AppProp::Tel).GetText(), escape);
}

void ReplaceUserTags(uint32_t userID, HString& text, bool escape)
{
    HTemplateTags tags;
    AddUserTags(tags, userID, escape);
    tags.Apply(text);
}

void AddDateTags(HTemplateTags& tags)
{
    // The three values are taken from one timestamp, so they belong to the same day even if
    // midnight passes while the request runs.
    HDateTime now;
    now.SetTimeStamp(GetSystem().GetRequestTime());
    HString value;
    value.Format("%d", now.date.year);
    tags.Set("%Year%", value.GetText(), false);
    value.Format("%d", now.date.month);
    tags.Set("%Month%", value.GetText(), false);
    value.Format("%d", now.date.day);
    tags.Set("%Day%", value.GetText(), false);
}

void ReplaceDateTags(HString& text)
{
    HTemplateTags tags;
    AddDateTags(tags);
    tags.Apply(text);
}

// Only the minute is padded: 5 March 2024, seven past nine, gives "2024/3/5 9:07". An unset or
// invalid date or time leaves out empty, so "%RefDate%" disappears from the text.
void FormatRefDate(const HDateTime& when, HString& out)
{
    out = "";
    if (when.date.IsSet() && when.date.IsValidMonth() && when.date.IsValid() && when.time.IsValid())
        out.Format("%d/%d/%d %d:%02d", when.date.year, when.date.month, when.date.day, when.time.hour,
                   when.time.minute);
}

void AddReferenceTags(HTemplateTags& tags, const char* from, const char* subject, const char* ref, const char* refFrom,
                      const char* refTo, const char* refCC, const HDateTime& refDateTime, bool escape)
{
    tags.Set("%From%", from, escape);
    tags.Set("%Subject%", subject, escape);
    tags.Set("%Ref%", ref, escape);
    tags.Set("%RefFrom%", refFrom, escape);
    tags.Set("%RefTo%", refTo, escape);
    tags.Set("%RefCC%", refCC, escape);
    HString date;
    FormatRefDate(refDateTime, date);
    // Needs no escaping, as the text holds just digits, slashes, a colon and a space, or nothing.
    tags.Set("%RefDate%", date.GetText(), false);
}

void ReplaceReferenceTags(const char* from, const char* subject, const char* ref, const char* refFrom,
                          const char* refTo, const char* refCC, const HDateTime& refDateTime, HString& text,
                          bool escape)
{
    HTemplateTags tags;
    AddReferenceTags(tags, from, subject, ref, refFrom, refTo, refCC, refDateTime, escape);
    tags.Apply(text);
}

// Adds nothing for a null record or one without the target interface. A decoded name equal to a
// tag already in tags replaces that tag's value, so the order in which groups are added decides
// which one wins.
void AddRecordTags(HTemplateTags& tags, HObject* record, bool escape)
{
    HTarget* target = record != nullptr ? static_cast<HTarget*>(record->GetInterface(kInterfaceTarget)) : nullptr;
    if (target == nullptr)
        return;
    HHashMapStringToValue& properties = target->GetPropertyMap().map;
    // GetNextAssoc moves pos forward itself, which is why the loop has no step and why it must run
    // before the continue below.
    for (HPosition pos = properties.GetStartPosition(); pos != nullptr;) {
        HString name;
        HValue value;
        properties.GetNextAssoc(pos, name, value);
        // At least one character has to follow the underscore; a bare "_" would otherwise give the
        // tag "%%".
        if (name.GetLength() < 2 || name.GetText()[0] != '_')
            continue;
        // For example "_4E616D65" loses its underscore, decodes to "Name" and becomes the tag
        // "%Name%".
        HString decoded = name.MidFrom(1);
        HexDecode(decoded);
        HString tag;
        tag.Format("%%%s%%", decoded.GetText());
        tags.Set(tag.GetText(), value.GetText().GetText(), escape);
    }
}

void ReplaceRecordTags(HObject* record, HString& text, bool escape)
{
    HTemplateTags tags;
    AddRecordTags(tags, record, escape);
    tags.Apply(text);
}

// ---- includes ------------------------------------------------------------------------------

void CollectIncludeIds(const HString& text, std::vector<uint32_t>& ids)
{
    ids.clear();
    const int tagLength = static_cast<int>(sizeof(kIncludeTag) - 1);
    int pos = text.FindText(kIncludeTag, 0);
    while (pos >= 0) {
        const int start = pos + tagLength;
        const int close = text.Find('%', start);
        if (close < 0)
            break;
        uint32_t id = 0;
        // Reading stops at the first character that is no digit, and an id with no leading digits
        // stays 0 and is skipped below.
        for (int i = start; i < close; ++i) {
            const char c = text.GetText()[i];
            if (c < '0' || c > '9')
                break;
            id = id * 10 + static_cast<uint32_t>(c - '0');
        }
        // One entry per id is enough, because ExpandIncludes replaces every occurrence of an id's
        // tag at once.
        if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
        pos = text.FindText(kIncludeTag, close + 1);
    }
}

namespace {

// The id list is fixed before the first replacement, so the loop ends even when templates include
// each other. With ids 1 and 2, a "%Include%2%" brought in by template 1 is still replaced on the
// second turn, while a "%Include%1%" brought in by template 2 stays.
void ExpandIncludes(uint32_t wid, HString& text, bool escape, bool framed)
{
    std::vector<uint32_t> ids;
    CollectIncludeIds(text, ids);
    for (uint32_t id : ids) {
        HObject* record = GetTemplate(wid, id, false);
        // Stays empty for a missing template, so its tag is removed from the text.
        HString insert;
        if (record != nullptr) {
            const HString data = record->GetProperty(AppProp::Data).GetText();
            if (framed) {
                const HString name = record->GetProperty(AppProp::Name).GetText();
                // The percent signs are passed as arguments so that Format prints them literally.
                // For a template named "A" the first line reads "%% A を挿入(ここから) %%"; the last line
                // differs only in the word in brackets.
                insert.Format("%s%s %s %s(%s) %s%s\n", "%", "%", name.GetText(), "を挿入", "ここから", "%", "%");
                insert += data;
                HString tail;
                tail.Format("\n%s%s %s %s(%s) %s%s", "%", "%", name.GetText(), "を挿入", "ここまで", "%", "%");
                insert += tail;
            } else {
                insert = data;
            }
        }
        HString tag;
        tag.Format("%s%d%s", kIncludeTag, static_cast<int32_t>(id), "%");
        // The escape setting covers the whole insertion, frame lines included.
        ReplaceTemplateTag(text, tag.GetText(), insert.GetText(), escape);
    }
}

}  // namespace

void ExpandIncludeTags(uint32_t wid, HString& text, bool escape) { ExpandIncludes(wid, text, escape, false); }

void ExpandIncludeTagsForView(uint32_t wid, HString& text, bool escape) { ExpandIncludes(wid, text, escape, true); }
