/*
 * Cuts address-list values into single addresses, checks their characters, and creates or changes
 * sender entries. The validity check runs on the splitter's pieces, and adding and modifying both
 * store the address and name through one checked setter. A new entry becomes a member of two
 * lists, the application's own and the one of its account. For a default entry the address and
 * name are written to the account as well, so both objects have to change together. Failures leave
 * as exceptions.
 */
#include "mailstore/MailSenders.h"

#include <cstring>

#include "core/HException.h"
#include "core/TextUtils.h"
#include "mailnet/MailAddress.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"

namespace {

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return, so the line
// breaks of a folded header are trimmed too.
bool IsTrimmed(char c) { return c == ' ' || (c >= 9 && c <= 13); }

void AddTrimmed(const char* begin, const char* end, StringList& out)
{
    while (begin < end && IsTrimmed(*begin))
        begin++;
    while (end > begin && IsTrimmed(end[-1]))
        end--;
    if (end > begin)
        out.AddText(begin, static_cast<int32_t>(end - begin));
}

bool IsAddressByte(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    // strchr also finds the terminating zero of its search text, so without the first test a zero
    // byte would count as allowed.
    return c != '\0' && std::strchr("#%&+-./:=@\\_|~", c) != nullptr;
}

HTarget* AsTarget(HObject* object)
{
    return object != nullptr ? static_cast<HTarget*>(object->GetInterface(kInterfaceTarget)) : nullptr;
}

HCollection* AsCollection(HObject* object)
{
    return object != nullptr ? static_cast<HCollection*>(object->GetInterface(kInterfaceCollection)) : nullptr;
}

// Links the entry into the account's "FromList" (back link "Account").
void LinkToAccount(HObject* account, HObject* entry)
{
    HObject* list = GetRelationObject(account, "FromList", 2, "Account", "Relation");
    HCollection* members = AsCollection(list);
    HPersist* persist = entry != nullptr ? static_cast<HPersist*>(entry->GetInterface(kInterfacePersist)) : nullptr;
    // A missing list, an entry without the persist interface and a refused Add all end in the same
    // exception.
    if (members == nullptr || persist == nullptr || !members->Add(persist))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

}  // namespace

void SplitAddresses(const char* text, StringList& out)
{
    // The list is emptied before the null test, so a null text gives an empty list and not the
    // caller's old pieces.
    out.RemoveAll();
    if (text == nullptr)
        return;
    bool escape = false;
    bool quoted = false;
    int depth = 0;
    const char* start = text;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        const char c = *p;
        // The byte after a backslash is passed over whatever it is, so an escaped quote does not
        // end a quoted string and an escaped parenthesis does not open a comment.
        if (escape) {
            escape = false;
            continue;
        }
        if (c == '\\') {
            escape = true;
        } else if (c == '"' && depth == 0) {
            // Inside a comment a quote mark is plain text. Otherwise a single one there would
            // start a quoted string and hide the commas that follow.
            quoted = !quoted;
        } else if (!quoted && c == '(') {
            // Comments nest: in "(a (b, c), d)" the depth runs 1, 2, 1, 0, so neither comma cuts.
            depth++;
        } else if (!quoted && c == ')' && depth > 0) {
            // A closing parenthesis without an open one is ignored. A negative depth would fail
            // the test for 0 and stop the cutting.
            depth--;
        } else if (c == ',' && !quoted && depth == 0) {
            AddTrimmed(start, p, out);
            start = p + 1;
        }
    }
    // The last piece has no comma behind it. An unclosed quote or comment also ends here, with the
    // rest of the text as one piece.
    AddTrimmed(start, p, out);
}

bool AreAddressesValid(const char* text)
{
    StringList pieces;
    SplitAddresses(text, pieces);
    HPosition pos = pieces.GetHeadPosition();
    while (pos != nullptr) {
        const HString* piece = pieces.GetNext(pos);
        HString name;
        HString address;
        SplitMailAddress(piece->GetText(), name, address, 1);
        for (int i = 0; i < address.GetLength(); ++i)
            if (!IsAddressByte(static_cast<unsigned char>(address.GetText()[i])))
                return false;
    }
    return true;
}

void SetFromEntryProperties(HObject* entry, const char* address, const char* name)
{
    // The blank test has to come on its own, because AreAddressesValid accepts a text without
    // addresses. Both checks precede the first write, so a refused address leaves both properties
    // as they were.
    if (IsBlankText(address))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    if (!AreAddressesValid(address))
        throw HMailException(MailNetError::InvalidAddress, __FILE__, __LINE__);
    entry->SetPropertyCString(MailProp::Address, address);
    entry->SetPropertyCString(MailProp::FromName, name != nullptr ? name : "");
}

uint32_t HMailApplication::AddFromEntry(HObject* account, const char* address, const char* name, bool isDefault)
{
    HObject* list = GetMailFromList(true);
    HObject* entry = CreateStoredObject("Object", list);
    HCollection* members = AsCollection(list);
    if (members == nullptr || !members->Add(static_cast<HPersist*>(entry->GetInterface(kInterfacePersist))))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    LinkToAccount(account, entry);
    SetFromEntryProperties(entry, address, name);
    const uint32_t frid = entry->GetOID();
    if (isDefault) {
        account->SetPropertyInt(MailProp::FRID, static_cast<int32_t>(frid));
        entry->SetPropertyInt(MailProp::Default, 1);
        account->SetPropertyCString(MailProp::Address, address);
        account->SetPropertyCString(MailProp::FromName, name != nullptr ? name : "");
    } else {
        entry->RemoveProperty(MailProp::Default);
    }
    return frid;
}

// Moves the entry to the given account when it is linked to another one or to none, then stores
// the new address and name.
void HMailApplication::ModifyFromEntry(uint32_t acid, uint32_t frid, const char* address, const char* name)
{
    HObject* entry = FindMailFrom(frid, true);
    if (entry == nullptr)
        throw HLRException(LrError::SenderNotFound, __FILE__, __LINE__);
    HTarget* target = AsTarget(entry);
    HObject* linked = target != nullptr ? target->GetRelatedObject("Account") : nullptr;
    if (linked == nullptr || linked->GetOID() != acid) {
        // The new account is looked up before the old link is touched, so an unknown acid leaves
        // the entry where it was.
        HObject* account = FindMailAccount(acid, true);
        if (account == nullptr)
            throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
        if (linked != nullptr) {
            HCollection* old = AsCollection(AsTarget(linked)->GetRelation("FromList", 2));
            if (old != nullptr)
                old->Remove(static_cast<HPersist*>(entry->GetInterface(kInterfacePersist)));
        }
        LinkToAccount(account, entry);
        linked = account;
    }
    SetFromEntryProperties(entry, address, name);
    // After a move, linked is already the new account, so the copies go to the account that now
    // holds the entry.
    if (entry->GetProperty(MailProp::Default).GetInt() != 0) {
        linked->SetPropertyCString(MailProp::Address, address);
        linked->SetPropertyCString(MailProp::FromName, name != nullptr ? name : "");
    }
}
