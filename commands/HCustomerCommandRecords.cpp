// The Customer command's lookups of cards, records and index files, and
// the removal and repair of customers.
#include "commands/HCustomerCommandRecords.h"

#include <vector>

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerRelinking.h"
#include "app/HLRSystem.h"
#include "commands/MailCommandRequest.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"

using namespace mailcommand;

// ---- lookups ------------------------------------------------------------------------------------------

const HValue& HCustomerRecordMethods::GetDBName(HArgs& arguments)
{
    // Both ids are needed to name a file, so a shorter call gets the empty value and no lookup is
    // made.
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString name;
    GetCustomerDataFileName(Id(arguments, 0), Id(arguments, 1), name);
    return SetCommandResultText(name.GetText());
}

// Takes one of two routes to the same customer. A nonzero dbid names the data file, so the record
// is read from there directly; with 0 the lookup goes by workspace and customer id alone.
const HValue& HCustomerRecordMethods::GetCustomer(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const uint32_t wid = Id(arguments, 0);
    const uint32_t cid = Id(arguments, 1);
    const bool write = WriteMode(arguments, 2);
    const uint32_t dbid = Id(arguments, 3);
    // GetCustomerData takes the data file before the customer, the reverse of the argument order:
    // wid 5, cid 12 and dbid 3 become GetCustomerData(5, 3, 12, write). The leading :: is needed
    // because the bare name would find this member instead of the global function.
    return ObjectOrEmpty(dbid != 0 ? GetCustomerData(wid, dbid, cid, write) : ::GetCustomer(wid, cid, write));
}

const HValue& HCustomerRecordMethods::GetPersonalCustomer(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectOrEmpty(GetPersonalCustomerSettings(Id(arguments, 0)));
}

const HValue& HCustomerRecordMethods::NormalizeTel(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    HString out;
    ::NormalizeTel(GetArgumentText(arguments, 0).GetText(), out);
    return SetCommandResultText(out.GetText());
}

const HValue& HCustomerRecordMethods::NormalizeMail(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    HString out;
    ::NormalizeMail(GetArgumentText(arguments, 0).GetText(), out);
    return SetCommandResultText(out.GetText());
}

const HValue& HCustomerRecordMethods::GetCustomerByMail(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString address = GetArgumentText(arguments, 1);
    return ObjectOrEmpty(FindCustomerByMail(Id(arguments, 0), false, address.GetText(), false));
}

const HValue& HCustomerRecordMethods::GetYomiIndexTop(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectOrEmpty(OpenCustomerYomiIndexFile(Id(arguments, 0), WriteMode(arguments, 1)));
}

// ---- removal, repair and files ------------------------------------------------------------------------

const HValue& HCustomerRecordMethods::Delete(HArgs& arguments)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t cid = RequestID("CID");
    // Asked before the branch, so the repair reached through FIX needs the same delete right as a
    // plain removal.
    RequireRight(CanDeleteCustomer(wid, cid, 0, false), LrError::CustomerDeleteNotAllowed);
    if (RequestInt("FIX") != 0)
        FixCustomer(arguments);
    else
        DeleteCustomerByID(wid, cid);
    // The log record comes after the work, so a removal that throws leaves no entry behind.
    HString operation;
    operation.Format("%s%s", kAddressData, "の削除");
    WriteCustomerIdLog(wid, operation.GetText(), cid);
    return GetCommandEmptyValue();
}

// Repairs a customer whose card and record don't match, and answers true only when the global
// FixCustomer reports a nonzero result. Delete also calls this when FIX is set, but drops the
// answer.
const HValue& HCustomerRecordMethods::FixCustomer(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    const uint32_t cid = RequestID("CID");
    uint32_t dbid = RequestID("DBID");
    const uint32_t idxid = RequestID("IDXID");
    const HString searchItem = RequestText("SearchItem");
    // The card's own DBID replaces the one from the request, which counts only when no card is
    // found. With DBID 7 in the request and 9 on the card, the record is looked for in 9. If the
    // id ends up 0, no record is read and the repair goes ahead.
    HObject* card = FindCustomerCard(wid, true, cid);
    if (card != nullptr)
        dbid = card->GetProperty(CommandProp::DBID).GetDWord();
    HObject* record = dbid != 0 ? GetCustomerData(wid, dbid, cid, true) : nullptr;
    // Card and record that agree are not broken: nothing to repair.
    if (card != nullptr && record != nullptr && record->GetProperty(CommandProp::CID).GetDWord() == cid)
        return GetCommandEmptyValue();
    return TrueOrEmpty(::FixCustomer(wid, cid, dbid, idxid, searchItem.GetText()) != 0);
}

const HValue& HCustomerRecordMethods::DeleteCheckedCustomer(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    std::vector<uint32_t> cids;
    GetRequestIDList("CID", cids);
    // Every customer is asked for before the first goes: each removal is
    // stored on its own, so a refusal part-way would leave half a list.
    for (uint32_t cid : cids)
        RequireRight(CanDeleteCustomer(wid, cid, 0, false), LrError::CustomerDeleteNotAllowed);
    // The whole list goes down in one call, with the application object given at construction. An
    // empty list passes the loop above without a check and writes no log record below.
    DeleteCheckedCustomers(m_system, wid, cids);
    HString operation;
    operation.Format("%s%s", kAddressData, "の削除");
    for (uint32_t cid : cids)
        WriteCustomerIdLog(wid, operation.GetText(), cid);
    return GetCommandEmptyValue();
}

// Removes one slice of the address book and tells the caller whether to ask again. Each call logs
// its own share: a book going from 500 cards to 320 and then to 0 leaves two records, 件数=180 and
// 件数=320.
const HValue& HCustomerRecordMethods::DeleteAll(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    // The count must be taken before the deletion, as the logged number is the difference between
    // the two counts.
    const int32_t before = CountCustomerCards(wid, true);
    const int more = DeleteAllCustomers(wid);
    const int32_t after = CountCustomerCards(wid, true);
    HString operation;
    operation.Format("%s%s", kAddressData, "の一括削除");
    HString detail;
    detail.Format("%s=%d", "件数", before - after);
    WriteCustomerLog(wid, operation.GetText(), detail.GetText());
    // Both conditions are needed for another round: work reported as left over, and cards still
    // counted. A book with no cards ends the repetition whatever the deletion reported.
    return TrueOrEmpty(more != 0 && after > 0);
}

const HValue& HCustomerRecordMethods::CloseDatabase(HArgs&)
{
    CloseCustomerDatabase();
    return GetCommandEmptyValue();
}

// Unlike CloseDatabase, which takes no workspace, this closes the index files of the one workspace
// named by WID.
const HValue& HCustomerRecordMethods::CloseIndexDatabase(HArgs&)
{
    CloseCustomerIndexDatabase(RequestID("WID"));
    return GetCommandEmptyValue();
}
