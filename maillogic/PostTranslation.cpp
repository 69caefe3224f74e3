/*
 * Fills the placeholders of bulk-mail texts for one recipient, working either from a stored card
 * or from a draft. Both paths collect two tag sets: the common one, and a group set taken from the
 * card's target, the draft's list entry or the address book. The group set is merged into the
 * common one last, then FinishPostText applies the result to the text and wraps a plain body. The
 * tag sets live for one translation, so nothing carries over from one target to the next. A
 * separate helper builds a customer's To string from the data record.
 */
#include "maillogic/PostTranslation.h"

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerIndexes.h"
#include "addressbook/CustomerPlaceholders.h"
#include "addressbook/RecipientAddress.h"
#include "app/LRDataAccess.h"
#include "app/TemplatePlaceholders.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "maillogic/MailCompose.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"

namespace {

const char* Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }

// The recipient of an unsent address-book card: its customer tags and names.
void AddAddressBookTags(HTemplateTags& tags, uint32_t wid, uint32_t cid, const HString& text, bool html,
                        HString& customer, HString& company)
{
    HObject* person = cid != 0 ? FindCustomerCard(wid, false, cid) : nullptr;
    // A cid of 0 or an unknown customer still adds the customer tags, with null passed for the
    // records. The two names keep what the caller had in them, which is empty text in both callers
    // here.
    if (person == nullptr) {
        AddCustomerTags(tags, wid, nullptr, nullptr, html, nullptr);
        return;
    }
    customer = person->GetProperty(MailLogicProp::Name).GetText();
    uint32_t companyId = 0;
    uint32_t companyFile = 0;
    // A CompanyID of 0 or below means no company: the name stays empty and both company numbers
    // stay 0.
    if (person->GetProperty(MailLogicProp::CompanyID).GetInt() > 0) {
        if (HObject* card = FindCustomerCard(wid, false, person->GetProperty(MailLogicProp::CompanyID).GetDWord())) {
            company = card->GetProperty(MailLogicProp::Name).GetText();
            companyId = card->GetOID();
            // The company's name is taken whenever its card exists, but its data file number is
            // passed on only when the text uses company tags. The person's file number below
            // follows the same rule, with 0 standing for a file that is not needed.
            if (HasCompanyTags(wid, text))
                companyFile = card->GetProperty(MailLogicProp::DBID).GetDWord();
        }
    }
    const uint32_t personFile = HasPersonTags(wid, text) ? person->GetProperty(MailLogicProp::DBID).GetDWord() : 0;
    AddCustomerTagsOf(tags, wid, cid, personFile, companyId, companyFile, html);
}

}  // namespace

// The creator's values come from the caller, while the login user is looked up here on each call.
// The two can differ: a card made by one user and shown to another gives the first in %User% and
// the second in %LoginUser%.
void AddPostCommonTags(HTemplateTags& tags, const char* customer, const char* company, const char* sender,
                       const char* user, const char* lastName, const char* mail, const char* tel, bool html)
{
    AddDateTags(tags);
    tags.Set("%Customer%", customer, html);
    tags.Set("%Company%", company, html);
    tags.Set("%From%", sender, html);
    tags.Set("%User%", user, html);
    tags.Set("%Name%", lastName, html);
    tags.Set("%Mail%", mail, html);
    tags.Set("%Tel%", tel, html);
    HObject* login = GetLoginUser();
    tags.Set("%LoginUser%", login != nullptr ? Text(login, "Name") : "", html);
    tags.Set("%LoginName%", login != nullptr ? Text(login, "LastName") : "", html);
}

// Replaces first and wraps afterwards, because a value changes the length of its line: the 10
// characters of %Customer% may turn into a name of 40.
void FinishPostText(const HTemplateTags& tags, const HString& text, uint32_t bs, bool subjectMode, bool html,
                    HString& out)
{
    HString working(text);
    tags.Apply(working);
    // Without a system object for bs there is no line width to wrap to, so a plain body goes out
    // as it is instead of failing.
    if (html || subjectMode || GetSystemObject(bs) == nullptr)
        out = working;
    else
        WrapToLineWidth(bs, working, out);
}

void AddPostTargetTags(HTemplateTags& tags, HObject* target, const HString& text, bool recorded, bool html)
{
    tags.Set("%Section%", Text(target, "Section"), false);
    // Set for a card's target and not for a draft's list entry. The codes are read from properties
    // whose names include the percent signs, exactly as the placeholders are written.
    if (recorded) {
        tags.Set("%CustomerCode%", Text(target, "%CustomerCode%"), false);
        tags.Set("%CompanyCode%", Text(target, "%CompanyCode%"), false);
        static const char kItem[] = "%CustomerItem%";
        const int32_t itemLength = int32_t(sizeof kItem - 1);
        int32_t at = text.FindText(kItem);
        while (at >= 0) {
            const int32_t end = text.FindText("%", at + itemLength);
            if (end < 0)
                break;
            const HString tag = text.Mid(at, end - at + 1);
            tags.Set(tag.GetText(), Text(target, tag.GetText()), html);
            at = text.FindText(kItem, end + 1);
        }
    }
    // The target's own fields come last so that they win over the groups.
    AddRecordTags(tags, target, html);
}

// Reads no card, draft or target: the caller supplies the names and sender details, and bs matters
// only for the wrapping.
int ReplacePostCommonTags(const HString& text, uint32_t wid, uint32_t bs, const char* customer, const char* company,
                          const char* sender, const char* user, const char* lastName, const char* mail,
                          const char* tel, bool subjectMode, HString& out, bool html)
{
    (void)wid;
    HTemplateTags tags;
    AddPostCommonTags(tags, customer, company, sender, user, lastName, mail, tel, html);
    FinishPostText(tags, text, bs, subjectMode, html, out);
    return 1;
}

// Unlike a tag set, each call searches the text the previous call left, so a value that contains
// another tag can itself be replaced by a later call. Use HTemplateTags where several tags are
// filled.
void ReplacePostTag(HString& text, const char* tag, const char* value, bool html)
{
    if (tag == nullptr || value == nullptr)
        return;
    ReplaceTemplateTag(text, tag, value, html);
}

// The targetId is the object id of an entry in the card's Targets. With 0, or an id not found
// there, the text is still translated, with empty customer and company names. The return value is
// 1 in each case; a missing card shows as an exception.
int GetPostTranslation(uint32_t wid, const HString& text, uint32_t pcid, uint32_t targetId, bool subjectMode,
                       HString& out, bool write, bool html)
{
    HObject* card = RequirePostCard(wid, pcid, write);
    HCollection* targets = ToCollection(card->GetObject("Targets"));
    HObject* target = targets != nullptr && targetId != 0 ? targets->GetObjectByOID(targetId) : nullptr;
    HString customer;
    HString company;
    HTemplateTags tags;
    HTemplateTags groups;
    if (target != nullptr) {
        // A sent card or a list card carries the recipient's data in the target itself. Only an
        // unsent address-book card looks the customer up by CID: Sent 0 with Search 1 reads the
        // current address book, while Sent 1 with Search 1 reads the target.
        if (card->GetProperty(MailLogicProp::Sent).GetInt() != 0 || card->GetProperty(MailLogicProp::Search).GetInt() == 2) {
            customer = target->GetProperty(MailLogicProp::Name).GetText();
            company = target->GetProperty(MailLogicProp::CompanyName).GetText();
            AddPostTargetTags(groups, target, text, true, html);
        } else {
            AddAddressBookTags(groups, wid, target->GetProperty(MailLogicProp::CID).GetDWord(), text, html, customer, company);
        }
    }
    AddPostCommonTags(tags, customer.GetText(), company.GetText(), Text(card, "FromName"), Text(card, "UserName"),
                      Text(card, "LastName"), Text(card, "Mail"), Text(card, "Tel"), html);
    // Merging after the common tags lets the recipient's values win, so a target's own field for
    // %Tel% replaces the creator's number.
    tags.Merge(groups);
    FinishPostText(tags, text, card->GetProperty(MailLogicProp::BS).GetDWord(), subjectMode, html, out);
    return 1;
}

int GetPostDraftTranslation(uint32_t wid, uint32_t pdid, const HString& text, uint32_t targetId, bool subjectMode,
                            HString& out, bool html)
{
    HObject* draft = GetPostDraft(wid, pdid);
    HString customer;
    HString company;
    HTemplateTags groups;
    // The meaning of targetId depends on this choice: for a list it is the object id of an entry
    // in Customers, otherwise it is the customer's CID.
    if (draft->GetProperty(MailLogicProp::Search).GetInt() == 2) {
        HCollection* entries = ToCollection(draft->GetObject("Customers"));
        HObject* entry = entries != nullptr && targetId != 0 ? entries->GetObjectByOID(targetId) : nullptr;
        if (entry != nullptr) {
            customer = entry->GetProperty(MailLogicProp::Name).GetText();
            company = entry->GetProperty(MailLogicProp::CompanyName).GetText();
            // The customer tags go in without records before the entry's own tags, so that the
            // entry's values override them. An entry that is not found adds neither.
            AddCustomerTags(groups, wid, nullptr, nullptr, html, nullptr);
            AddPostTargetTags(groups, entry, text, false, html);
        }
    } else {
        AddAddressBookTags(groups, wid, targetId, text, html, customer, company);
    }
    const uint32_t bs = draft->GetProperty(MailLogicProp::BS).GetDWord();
    HMailApplication mailApp(bs);
    // A draft without a mail application, or whose sender is not found, gets an empty %From%.
    HObject* from = bs != 0 ? mailApp.FindMailFrom(draft->GetProperty(MailLogicProp::FRID).GetDWord(), false) : nullptr;
    HObject* login = GetLoginUser();
    // The creator's tags are filled from the login user here, so in a draft %User% equals
    // %LoginUser% and %Name% equals %LoginName%.
    auto user = [&](const char* name) { return login != nullptr ? Text(login, name) : ""; };
    HTemplateTags tags;
    AddPostCommonTags(tags, customer.GetText(), company.GetText(), from != nullptr ? Text(from, "FromName") : "",
                      user("Name"), user("LastName"), user("Mail"), user("Tel"), html);
    tags.Merge(groups);
    FinishPostText(tags, text, bs, subjectMode, html, out);
    return 1;
}

// Uses the first entry of Mails and ignores the rest. When 0 is returned, out has not been
// touched.
int GetPostToString(uint32_t wid, uint32_t aid, uint32_t cid, uint32_t m, HString& out)
{
    HObject* record = GetCustomerData(wid, m, cid, false);
    if (record == nullptr)
        return 0;
    const std::vector<HString> mails = GetRecordTexts(record, "Mails");
    if (mails.empty())
        return 0;
    FormatRecipientAddress(aid, Text(record, "Name"), mails.front().GetText(), out);
    return 1;
}
