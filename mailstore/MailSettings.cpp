/*
 * Stores what administrators edit: entries of the application's settings lists and single values
 * on its stored objects. A method that adds an entry checks the input, lets NewEntry put an empty
 * object into the list, fills it and answers its OID; that OID is what the modifying and deleting
 * methods take later. Deleting goes through RemoveById, so an entry that is already gone is
 * reported. Where input is checked, this happens before the first write, because no step here
 * takes an earlier write back.
 */
#include "mailstore/MailSettings.h"

#include <string>

#include "app/LRTextUtil.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// A null object gives null, so a look-up can be passed straight in and the result tested once.
HCollection* AsCollection(HObject* object)
{
    return object != nullptr ? static_cast<HCollection*>(object->GetInterface(kInterfaceCollection)) : nullptr;
}

void RequireName(const char* name)
{
    // The null test has to come first, so that IsBlankText is asked only about a real text.
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

// A new "Object" entry of a settings list.
HObject* NewEntry(HObject* list)
{
    // Creating the object does not yet make it an entry; only Add puts it into the list. A refused
    // Add throws, so callers can write to the result without testing it.
    HObject* entry = CreateStoredObject("Object", list);
    HCollection* members = AsCollection(list);
    if (members == nullptr || !members->Add(static_cast<HPersist*>(entry->GetInterface(kInterfacePersist))))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return entry;
}

// Removes the entry id of list; an entry that is not there (removed
// already, by another administrator) is refused with missing, never taken
// as removed.
void RemoveById(HObject* list, uint32_t id, int32_t missing)
{
    HCollection* members = AsCollection(list);
    // Id 0 is refused without asking the list. For any other id a result of 0 from RemoveOID means
    // that nothing was removed, and the caller's own "not found" code goes out.
    if (members == nullptr || id == 0 || members->RemoveOID(id) == 0)
        throw HLRException(missing, __FILE__, __LINE__);
}

// Shared by AddItem and ModifyItem. Name and options are both checked before the first property
// changes, so a refused call leaves an existing item as it was.
void WriteItem(HObject* item, const char* name, const char* options, bool multiple, int32_t line)
{
    RequireName(name);
    if (options == nullptr || IsBlankText(options))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    item->SetPropertyCString(MailProp::Name, name);
    // A list of texts, as the receiving run reads it when an item rule sets
    // a value; blank lines are no choice.
    SetListLines(*ToVector(GetChildObject(item, "Options", kInterfaceVector, "Items")), options);
    SetFlag(item, MailProp::Multiple, multiple);
    if (multiple && line != 0)
        item->SetPropertyInt(MailProp::Line, line);
    else
        item->RemoveProperty(MailProp::Line);
}

// Blank text removes the property, so an unset value and a value cleared by the administrator look
// the same to a reader.
void SetTextOrRemove(HObject* object, const char* name, const HString& text)
{
    if (IsBlankText(text.GetText()))
        object->RemoveProperty(name);
    else
        object->SetPropertyString(name, text);
}

}  // namespace

// The entry's own address is the starting point. With provider the path goes from the entry over
// its related "Account" to that account's preset sub-object, and a break anywhere on it throws, so
// a sender without the preset is never answered with its own address by mistake.
void FormatFromAddress(HObject* entry, HString& out, bool provider)
{
    HString address = entry->GetProperty(MailProp::Address).GetText();
    if (provider) {
        HTarget* target = ToTarget(entry);
        HObject* account = target != nullptr ? target->GetRelatedObject("Account") : nullptr;
        HObject* preset = account != nullptr ? account->GetObject("Rakuten") : nullptr;
        if (preset == nullptr)
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        const HString presetAddress = preset->GetProperty(MailProp::Address).GetText();
        if (!presetAddress.IsEmpty())
            address = presetAddress;
    }
    const HString name = entry->GetProperty(MailProp::FromName).GetText();
    if (!name.IsEmpty())
        out.Format("\"%s\" <%s>", name.GetText(), address.GetText());
    else
        out = address;
}

void HMailApplication::DeleteFrom(uint32_t frid)
{
    HObject* entry = FindMailFrom(frid, true);
    if (entry == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    // The default sender cannot be deleted. The entry is looked up before the removal because this
    // flag has to be read while the entry still exists.
    if (entry->GetProperty(MailProp::Default).GetInt() != 0)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    RemoveById(GetMailFromList(true), frid, LrError::SenderNotFound);
}

uint32_t HMailApplication::AddStatus(const char* name, int32_t color)
{
    // Checked before NewEntry, as a name refused afterwards would leave a nameless status in the
    // list.
    RequireName(name);
    HObject* entry = NewEntry(GetMailStatusList(true));
    entry->SetPropertyCString(MailProp::Name, name);
    entry->SetPropertyInt(MailProp::Color, color);
    return entry->GetOID();
}

void HMailApplication::ModifyStatus(uint32_t id, const char* name, int32_t color)
{
    HObject* entry = GetMailStatus(id, true);
    // Comes before both writes, so a blank name changes neither the name nor the colour.
    RequireName(name);
    entry->SetPropertyCString(MailProp::Name, name);
    entry->SetPropertyInt(MailProp::Color, color);
}

void HMailApplication::DeleteStatus(uint32_t id)
{
    RemoveById(GetMailStatusList(true), id, LrError::MailStatusNotFound);
}

// The fixed statuses have no entry in the status list; their colours are properties of the mail
// root. The status number picks the property, so -2 writes "ColorStatusFinished". A number without
// a case returns and writes nothing, without an error.
void HMailApplication::SetFixedStatus(int32_t status, int32_t color)
{
    const char* name = nullptr;
    switch (status) {
    case 0: name = "ColorStatusToDo"; break;
    case -1: name = "ColorStatusWorking"; break;
    case -2: name = "ColorStatusFinished"; break;
    case -3: name = "ColorStatusSent"; break;
    case -5: name = "ColorStatusWaiting"; break;
    default: return;
    }
    GetMailTop(true)->SetPropertyInt(name, color);
}

uint32_t HMailApplication::AddItem(const char* name, const char* options, bool multiple, int32_t line)
{
    // WriteItem makes the same checks, but only after the entry exists. Making them here as well
    // keeps a refused call from leaving an empty item in the list.
    RequireName(name);
    if (options == nullptr || IsBlankText(options))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* item = NewEntry(GetMailItemList(true));
    WriteItem(item, name, options, multiple, line);
    return item->GetOID();
}

void HMailApplication::ModifyItem(uint32_t id, const char* name, const char* options, bool multiple, int32_t line)
{
    WriteItem(GetMailItem(id, true), name, options, multiple, line);
}

void HMailApplication::DeleteItem(uint32_t id) { RemoveById(GetMailItemList(true), id, LrError::MailItemNotFound); }

uint32_t HMailApplication::AddSignature(const char* name, const char* data)
{
    RequireName(name);
    HObject* entry = NewEntry(GetMailSignatures(true));
    entry->SetPropertyCString(MailProp::Name, name);
    // Null data is stored as an empty text, so a new signature has the property from the start.
    entry->SetPropertyCString(MailProp::Data, data != nullptr ? data : "");
    return entry->GetOID();
}

void HMailApplication::ModifySignature(uint32_t sgid, const char* name, const char* data)
{
    HObject* entry = GetMailSignature(sgid, true);
    RequireName(name);
    entry->SetPropertyCString(MailProp::Name, name);
    entry->SetPropertyCString(MailProp::Data, data != nullptr ? data : "");
}

void HMailApplication::DeleteSignature(uint32_t sgid)
{
    RemoveById(GetMailSignatures(true), sgid, LrError::SignatureNotFound);
}

// The choice is kept on the mail account, not on the signature. The sgid is stored as given,
// without a look-up in the signature list, and 0 is written as 0. An unknown account is answered
// with false instead of an exception.
bool HMailApplication::SetDefaultSignature(uint32_t acid, uint32_t sgid)
{
    HObject* account = FindMailAccount(acid, true);
    if (account == nullptr)
        return false;
    account->SetPropertyInt(MailProp::SGID, static_cast<int32_t>(sgid));
    return true;
}

// Replies and new mails have separate defaults on the mail root, and a call touches just the one
// that reply selects. A tid of 0 means no default and removes the property.
void HMailApplication::SetDefaultTemplate(uint32_t tid, bool reply)
{
    HObject* top = GetMailTop(true);
    const char* name = reply ? "ReplyTemplate" : "SendTemplate";
    if (tid == 0)
        top->RemoveProperty(name);
    else
        top->SetPropertyInt(name, static_cast<int32_t>(tid));
}

// Replaces the whole set at once: each field of c is written or its property removed, and nothing
// is merged with the stored values. A caller that wants to change one setting must fill c with the
// current values of the others, or they fall back to the defaults of the struct.
void HMailApplication::SetCommonConfig(const HLRCommonMailConfig& c)
{
    HObject* top = GetMailTop(true);
    SetFlag(top, MailProp::ReplyTo, c.replyTo);
    SetFlag(top, MailProp::AddressForm, c.addressForm);
    // The address title, CC, BCC and quotation mark are stored even when empty, unlike "Reply" and
    // "CharSet" below, which are removed when blank.
    top->SetPropertyString(MailProp::AddressTitle, c.addressTitle);
    SetFlag(top, MailProp::NoRichText, c.noRichText);
    top->SetPropertyString(MailProp::CC, c.cc);
    top->SetPropertyString(MailProp::BCC, c.bcc);
    top->SetPropertyString(MailProp::Quot, c.quot);
    top->SetPropertyInt(MailProp::SignatureAboveQuotedMessage, c.signatureAboveQuotedMessage);
    if (c.lf != 0)
        top->SetPropertyInt(MailProp::LF, c.lf);
    else
        top->RemoveProperty(MailProp::LF);
    SetTextOrRemove(top, "Reply", c.reply);
    SetTextOrRemove(top, "CharSet", c.charSet);
    SetFlag(top, MailProp::DisableXMailer, c.disableXMailer);
    // The two attachment switches live on the child object "File", which keeps its Disable and
    // Delete apart from the properties of the root.
    HObject* file = GetChildObject(top, "File", kInterfaceTarget, "Object");
    SetFlag(file, MailProp::Disable, c.fileDisable);
    SetFlag(file, MailProp::Delete, c.fileDelete);
    top->SetPropertyInt(MailProp::Garbages, c.garbages);
}

void HMailApplication::SetAlert(bool dlWarning, bool statusWarning, bool deleteWarning)
{
    HObject* top = GetMailTop(true);
    SetFlag(top, MailProp::DLWarning, dlWarning);
    SetFlag(top, MailProp::StatusWarning, statusWarning);
    SetFlag(top, MailProp::DeleteWarning, deleteWarning);
}

// Creates a divider for dvid 0 and otherwise rewrites the one with that id; both ways answer its
// OID. The position decides which values belong to it: a fixed date, a fixed time, both, or a
// number with a unit.
uint32_t HMailApplication::SetDivider(uint32_t dvid, const HLRDividerSetting& d)
{
    RequireName(d.name.GetText());
    // The three fixed kinds are recognised without regard to case, yet the position is stored as
    // the caller wrote it, so a reader of the property has to ignore case too. Any other word
    // makes the divider relative.
    const bool isDate = d.position.CompareNoCase("Date") == 0;
    const bool isTime = d.position.CompareNoCase("Time") == 0;
    const bool isDateTime = d.position.CompareNoCase("DateTime") == 0;
    // Every check runs before anything is written.
    if ((isDate || isDateTime) && !(d.fixedDate.IsSet() && d.fixedDate.IsValid()))
        throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    if ((isTime || isDateTime) && !d.fixedTime.IsValid())
        throw HServerException(RequestError::BadTime, __FILE__, __LINE__);
    // Only a relative divider uses the number, so only there is it checked: 0 passes, -1 is
    // refused.
    if (!isDate && !isTime && !isDateTime && d.value < 0)
        throw HLRException(LrError::NotANumber, __FILE__, __LINE__);
    // A new entry is made only now, when no check can fail any more.
    HObject* divider = dvid == 0 ? NewEntry(GetMailDividers(true)) : GetMailDivider(dvid, true);
    divider->SetPropertyString(MailProp::Name, d.name);
    divider->SetPropertyString(MailProp::Position, d.position);
    // Values that do not belong to the new kind are removed, so nothing stays behind when the kind
    // changes. Going from "DateTime" to "Date" keeps FixedDate, removes FixedTime, and removes
    // Value and Unit as well.
    if (isDate || isDateTime)
        divider->SetPropertyDate(MailProp::FixedDate, d.fixedDate);
    else
        divider->RemoveProperty(MailProp::FixedDate);
    if (isTime || isDateTime)
        divider->SetPropertyTime(MailProp::FixedTime, d.fixedTime);
    else
        divider->RemoveProperty(MailProp::FixedTime);
    if (isDate || isTime || isDateTime) {
        divider->RemoveProperty(MailProp::Value);
        divider->RemoveProperty(MailProp::Unit);
    } else {
        divider->SetPropertyInt(MailProp::Value, d.value);
        divider->SetPropertyString(MailProp::Unit, d.unit);
    }
    divider->SetPropertyString(MailProp::Message, d.message);
    divider->SetPropertyString(MailProp::Color, d.color);
    divider->SetPropertyInt(MailProp::Enabled, d.enabled);
    return divider->GetOID();
}

void HMailApplication::DeleteDivider(uint32_t id) { RemoveById(GetMailDividers(true), id, LrError::DividerNotFound); }

// Stored on the object GetMailApplication gives, not on the mail root that holds the common
// settings.
void HMailApplication::SetAutoReceive(int32_t receive)
{
    GetMailApplication()->SetPropertyInt(MailProp::Receive, receive);
}

void HMailApplication::SetAutoAssign(bool prev) { SetFlag(GetMailAutoAssign(true), MailProp::Prev, prev); }

// Replies and forwards use the same two property names, Enable and SaveAutoSentMail, on two
// separate objects. The getter alone decides which feature is switched.
void HMailApplication::ChangeAutoReplyStatus(int32_t enable)
{
    GetMailAutoReply(true)->SetPropertyInt(MailProp::Enable, enable);
}

void HMailApplication::SetAutoReply(int32_t save)
{
    GetMailAutoReply(true)->SetPropertyInt(MailProp::SaveAutoSentMail, save);
}

void HMailApplication::ChangeAutoForwardStatus(int32_t enable)
{
    GetMailAutoForward(true)->SetPropertyInt(MailProp::Enable, enable);
}

void HMailApplication::SetAutoForward(int32_t save)
{
    GetMailAutoForward(true)->SetPropertyInt(MailProp::SaveAutoSentMail, save);
}

// Builds the list in the session, one entry for each id in the given order; an id given twice gets
// two entries.
HObject* GetAutoForwardUIDs(HGeneralSystem& system, const std::vector<uint32_t>& uids)
{
    HObject* session = system.GetSessionData();
    if (session == nullptr)
        return nullptr;
    HObject* list = GetChildObject(session, "ForwardUIDs", kInterfaceCollection, "List");
    HCollection* members = AsCollection(list);
    // The session keeps the list between calls, so the ids of the last call must go first or they
    // would be forwarded again.
    members->RemoveAll();
    for (uint32_t uid : uids) {
        HObject* entry = NewEntry(list);
        entry->SetPropertyInt(MailProp::UID, static_cast<int32_t>(uid));
    }
    return list;
}
