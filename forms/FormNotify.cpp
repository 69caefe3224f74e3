/*
 * Stores and reads the settings of a form application's notification mail and decides whether a
 * mail server is at hand to send it. The setters that take values check them before they fetch the
 * settings object, so a refused argument leaves the stored settings as they were. Sending counts
 * as possible through the server named in the settings, or else through a mail account of the same
 * workspace.
 */
#include "forms/FormNotify.h"

#include <algorithm>

#include "forms/FormDatabase.h"
#include "forms/FormSupport.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "forms/PropertyNames.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

// The six properties SetFormNotifyMail writes. ClearFormNotifyMail empties exactly these, so a
// mail setting added there must be added here too, or it survives a clear.
const char* const kMailSettings[] = {"MSID", "Address", "FromName", "Account", "Password", "Reply"};

// A line break in a header or log-in value could add headers or SMTP
// commands of its own.
bool HasLineBreak(const char* text)
{
    // A null text is read as an empty one and so has no line break; callers may pass optional
    // values unchecked.
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
        if (*p == '\r' || *p == '\n')
            return true;
    return false;
}

}  // namespace

void SetFormNotify(uint32_t n, const char* name, bool url, bool creator, bool subject, bool dateTime, bool company,
                   bool person, bool file, const std::vector<uint32_t>& shownItemIds)
{
    if (IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* notify = GetFormNotify(n, true);
    notify->SetPropertyCString(FormProp::Name, name);
    // The stored flags say what is left out; the page says what is shown.
    const struct {
        const char* name;
        bool shown;
    } flags[] = {{"URL", url},           {"Creator", creator}, {"Subject", subject}, {"DateTime", dateTime},
                 {"Company", company},   {"Person", person},   {"File", file}};
    // The sense is turned round here: url true stores the empty value under "URL", url false
    // stores 1.
    for (const auto& flag : flags)
        SetFormFlag(notify, flag.name, !flag.shown);
    HVector* hidden = ToVector(GetChildObject(notify, "IIDs", kInterfaceVector, "Items"));
    if (hidden == nullptr)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    // The list is rebuilt on every call. With items 3, 5 and 8 in the form and only 5 shown, it
    // ends up holding 3 and 8. Shown ids that match no item have no effect, and an item added to
    // the form later counts as shown until the next save.
    hidden->RemoveAll();
    for (HObject* item : GetCollectionMembers(GetFormItems(n, false))) {
        const uint32_t id = item->GetOID();
        if (std::find(shownItemIds.begin(), shownItemIds.end(), id) != shownItemIds.end())
            continue;
        HValue value;
        value.SetInt(static_cast<int32_t>(id));
        hidden->Add(value);
    }
}

void SetFormNotifyMail(uint32_t n, uint32_t msid, const char* address, const char* fromName, const char* account,
                       const char* password, const char* reply)
{
    if (IsBlankText(address))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    // The password is tested as submitted, before the mask is merged, and a break in any value
    // answers with the same error as a blank address.
    for (const char* value : {address, fromName, account, password, reply})
        if (HasLineBreak(value))
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* notify = GetFormNotify(n, true);
    // The page shows the mask in place of a stored password; sending it back
    // keeps what is stored.
    HString stored(notify->GetProperty(FormProp::Password).GetText());
    HString plainStored;
    // If the stored text cannot be turned back, the plain text is emptied again, so nothing
    // RevealPassword may have left in it reaches the merge.
    if (!stored.IsEmpty() && !RevealPassword(stored.GetText(), plainStored))
        plainStored = "";
    HString merged;
    MergeMaskedPassword(password, plainStored.GetText(), merged);
    HString protectedPassword;
    // The stored text is reused only when the merged password equals the stored one and the stored
    // text differs from its plain form, which means it is already protected. A stored plain value
    // equals its plain form, so it goes to the other branch and is protected by this save even
    // when the password did not change.
    if (!stored.IsEmpty() && merged.Compare(plainStored.GetText()) == 0 && stored.Compare(plainStored.GetText()) != 0)
        protectedPassword = stored;
    else
        ProtectPassword(merged.GetText(), protectedPassword);
    notify->SetPropertyInt(FormProp::MSID, static_cast<int32_t>(msid));
    notify->SetPropertyCString(FormProp::Address, address);
    notify->SetPropertyCString(FormProp::FromName, fromName != nullptr ? fromName : "");
    notify->SetPropertyCString(FormProp::Account, account != nullptr ? account : "");
    notify->SetPropertyString(FormProp::Password, protectedPassword);
    // A reply of blanks is stored as the empty value, so "no reply address" has a single stored
    // form.
    if (IsBlankText(reply))
        notify->SetProperty(FormProp::Reply, HValue::GetEmptyValue());
    else
        notify->SetPropertyCString(FormProp::Reply, reply);
}

void ClearFormNotifyMail(uint32_t n)
{
    HObject* notify = GetFormNotify(n, true);
    for (const char* name : kMailSettings)
        notify->SetProperty(name, HValue::GetEmptyValue());
}

void GetFormNotifyPassword(HObject* notify, HString& out)
{
    out = "";
    if (notify == nullptr)
        return;
    // The text is copied out of the property first, and a failed reveal empties the result, so the
    // caller gets either the whole password or nothing.
    const HString stored(notify->GetProperty(FormProp::Password).GetText());
    if (!stored.IsEmpty() && !RevealPassword(stored.GetText(), out))
        out = "";
}

// Goes through the applications and their accounts in list order and stops at the first account
// whose non-zero "MSID" leads to an existing server. The result is the mail application's id, not
// the server's.
uint32_t FindMailApplicationWithServer(uint32_t wid)
{
    HObject* workspace = GetWorkSpace(wid);
    if (workspace == nullptr)
        return 0;
    for (HObject* application : GetCollectionMembers(workspace->GetObject("Mails"))) {
        HObject* top = nullptr;
        // Only opening the application's files is guarded; an exception from the account loop
        // below still reaches the caller.
        try {
            top = HMailApplication(application->GetOID()).GetMailTop(false);
        } catch (const HException&) {
            // An application whose files are gone cannot send.
            continue;
        }
        for (HObject* account : GetCollectionMembers(GetAccountList(top))) {
            const uint32_t msid = account->GetProperty(FormProp::MSID).GetDWord();
            if (msid != 0 && GetMailServer(msid) != nullptr)
                return application->GetOID();
        }
    }
    return 0;
}

bool IsFormNotifyAvailable(uint32_t n)
{
    const uint32_t msid = GetFormNotify(n, false)->GetProperty(FormProp::MSID).GetDWord();
    if (msid != 0 && GetMailServer(msid) != nullptr)
        return true;
    // Reached when "MSID" is 0 or empty, and also when it names a server that is not found.
    return FindMailApplicationWithServer(GetFormWorkSpaceId(n)) != 0;
}
