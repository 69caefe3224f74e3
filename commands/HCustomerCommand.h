#pragma once
// HCustomerCommand: the script object "Customer", the pages' entry to a
// workspace's address book: its access rights, entering and changing
// companies and persons, lookups, removal and repair.
//
// Conventions every handler follows (as for the "Mail" object):
// - Positional arguments from HArgs; a handler marked "needs n" answers the
//   shared empty value with fewer than n of them, without touching a file.
// - Identifiers (WID, CID, DBID, IDXID, CompanyID, CompanyDB, SectionID)
//   read as unsigned 32-bit numbers, flags and small numbers (Access, FIX,
//   Stop, SCGID, a mode) as signed ones, texts as the value's text form;
//   a missing request argument reads as 0 or "" and the address book
//   decides.
// - A mode argument of 2 opens for writing, anything less for reading;
//   without one the lookups read.
// - Answers: the shared empty or true value, or the shared result value
//   (integer, text, object reference).
// - Access: the guard table (commands/CommandGuards.h) checks the log-in,
//   the address book of the named workspace open to the user and, for the
//   settings, deletion of all and repair, a manager of the workspace or the
//   administrator. The changing handlers also ask the right their page
//   asks for (create, modify, delete, files), so a request that skips the
//   page's check changes nothing. Batch runs are not checked.
//
// Changes of customer data write access-log records of category
// "Customer":
//
// | handler               | operation                   | detail               |
// |-----------------------|-----------------------------|----------------------|
// | AddCompany            | "会社データの登録"           | "アドレスデータ=<CID>" |
// | AddPerson             | "顧客データの登録"           | "アドレスデータ=<CID>" |
// | ModifyCompany         | "会社データの変更"           | "アドレスデータ=<CID>" |
// | ModifyPerson          | "顧客データの変更"           | "アドレスデータ=<CID>" |
// | ChangeCompany         | "アドレスデータの変更"       | "アドレスデータ=<CID>" |
// | Delete, DeleteChecked | "アドレスデータの削除"       | "アドレスデータ=<CID>" |
// | DeleteAll             | "アドレスデータの一括削除"   | "件数=<removed>"      |
//
// The handlers of item definitions, groups, queries, views, sections,
// searches, totals, history counts, imports and exports are not part of
// this build yet: their names answer HServerException 501.

#include <cstdint>

#include "commands/HCommandBase.h"
#include "core/HString.h"

class HCustomerCommand : public HCommandBase {
public:
    HCustomerCommand() = default;
    ~HCustomerCommand() override;
    HCustomerCommand(const HCustomerCommand&) = delete;
    HCustomerCommand& operator=(const HCustomerCommand&) = delete;

    // The dispatch rule over the method table (HCustomerCommand.cpp).
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The names of the method table, in table order (for tests and reviews).
    static const char* const* GetMethodNames(size_t& count);
    // Whether the name's handler is built (false: it answers 501).
    static bool IsMethodBuilt(const char* name);

    // ---- access rights ------------------------------------------------------------------
    // req WID and the five rows ("Access"/"AccessUIDs", "AccessCreate"/
    // "CreateUIDs", ...; "g"-prefixed items are groups); 22235, 22131, 22130.
    const HValue& SetAccess(HArgs& arguments);
    const HValue& AccessCreate(HArgs& arguments);  // 22114
    const HValue& AccessModify(HArgs& arguments);  // as IsAccessModify; 22101
    const HValue& AccessDelete(HArgs& arguments);  // as IsAccessDelete; 22102
    const HValue& AccessFile(HArgs& arguments);    // 22103
    const HValue& IsAccessDisable(HArgs& arguments);  // (uid); req WID
    const HValue& IsAccessCreate(HArgs& arguments);
    const HValue& IsAccessModify(HArgs& arguments);  // (wid, cid [, mode [, dbid]])
    const HValue& IsAccessDelete(HArgs& arguments);  // (wid [, cid [, mode [, dbid]]])
    const HValue& IsAccessFile(HArgs& arguments);
    const HValue& IsAccessItem(HArgs& arguments);  // (item definition object)
    const HValue& SetCompanyEnable(HArgs& arguments);   // req WID
    const HValue& SetCompanyDisable(HArgs& arguments);  // req WID

    // ---- entering and changing ----------------------------------------------------------------
    // The request's customer form; the card as an object reference.
    const HValue& AddCompany(HArgs& arguments);
    const HValue& AddPerson(HArgs& arguments);
    const HValue& ModifyCompany(HArgs& arguments);
    const HValue& ModifyPerson(HArgs& arguments);
    // (wid, cid, companyID, companyDB [, sectionID]) needs 4.
    const HValue& ChangeCompany(HArgs& arguments);

    // ---- lookups ---------------------------------------------------------------------------------
    const HValue& GetDBName(HArgs& arguments);    // (wid, cid) needs 2: "c<DBID>" or ""
    const HValue& GetCustomer(HArgs& arguments);  // (wid, cid [, mode [, dbid]]) needs 2
    const HValue& GetPersonalCustomer(HArgs& arguments);  // (wid) needs 1
    const HValue& NormalizeTel(HArgs& arguments);   // (text) needs 1
    const HValue& NormalizeMail(HArgs& arguments);  // (text) needs 1
    const HValue& GetCustomerByMail(HArgs& arguments);  // (wid, address) needs 2
    const HValue& GetYomiIndexTop(HArgs& arguments);    // (wid [, mode]) needs 1; 22315

    // ---- removal, repair and files -------------------------------------------------------------
    const HValue& Delete(HArgs& arguments);                 // req WID, CID, FIX
    const HValue& FixCustomer(HArgs& arguments);            // req WID, CID, DBID, IDXID, SearchItem
    const HValue& DeleteCheckedCustomer(HArgs& arguments);  // req WID, CID (repeated)
    // req WID: one slice of about ten seconds; true while customers remain.
    const HValue& DeleteAll(HArgs& arguments);
    const HValue& CloseDatabase(HArgs& arguments);
    const HValue& CloseIndexDatabase(HArgs& arguments);  // req WID

    // The handlers not part of this build: HServerException 501.
    const HValue& HandledLater(HArgs& arguments);

    // Writes one "Customer" access-log record for workspace wid.
    static void WriteCustomerLog(uint32_t wid, const char* operation, const char* detail);

private:
    enum class Kind { kCompany, kPerson };
    const HValue& EnterCustomer(Kind kind, bool change);
    bool AnswerModify(HArgs& arguments);
    bool AnswerDelete(HArgs& arguments);
};
