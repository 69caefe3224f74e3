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
// The settings handlers (item definitions, groups, queries, the view, the
// batch import) are the workspace managers'; sections ask for the modify
// right on the company; searches, totals, history counts, export and the
// personal import settings need only the open address book.

#include <cstdint>

#include <tuple>
#include <type_traits>

#include "commands/CustomerCommandArea.h"
#include "commands/HCommandBase.h"
#include "commands/HCustomerCommandAccess.h"
#include "commands/HCustomerCommandEntry.h"
#include "commands/HCustomerCommandRecords.h"
#include "commands/HCustomerCommandSections.h"
#include "commands/HCustomerCommandSearch.h"
#include "commands/HCustomerCommandExport.h"
#include "core/HString.h"

class HCustomerCommand : public HCommandBase, public HCustomerCommandArea {
public:
    HCustomerCommand() = default;
    ~HCustomerCommand() override;
    HCustomerCommand(const HCustomerCommand&) = delete;
    HCustomerCommand& operator=(const HCustomerCommand&) = delete;

    // The dispatch rule over the method table (HCustomerCommand.cpp).
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The names of the method table, in table order (for tests and reviews).
    static const char* const* GetMethodNames(size_t& count);
    // Whether the name is in the table.
    static bool IsMethodBuilt(const char* name);

    // ---- item definitions, groups, queries and the view (request arguments) -----------------
    const HValue& SetCompanyFixedItem(HArgs& arguments);  // WID, Item and its values
    const HValue& SetPersonFixedItem(HArgs& arguments);
    // WID, Name, Type, Necessary, Comment and the type's values; the new id
    // or empty for an unknown type.
    const HValue& AddCompanyItem(HArgs& arguments);
    const HValue& AddPersonItem(HArgs& arguments);
    const HValue& ModifyCompanyItem(HArgs& arguments);  // as Add, with IID
    const HValue& ModifyPersonItem(HArgs& arguments);
    const HValue& DeleteCompanyItem(HArgs& arguments);  // WID, IID
    const HValue& DeletePersonItem(HArgs& arguments);
    const HValue& SetCompanyItemAccess(HArgs& arguments);  // WID, IID, Access, UIDs
    const HValue& SetPersonItemAccess(HArgs& arguments);
    const HValue& AddCompanyGroup(HArgs& arguments);  // WID, Name: the CGID
    const HValue& AddPersonGroup(HArgs& arguments);
    const HValue& ModifyCompanyGroup(HArgs& arguments);  // WID, CGID, Name
    const HValue& ModifyPersonGroup(HArgs& arguments);
    const HValue& DeleteCompanyGroup(HArgs& arguments);  // WID, CGID
    const HValue& DeletePersonGroup(HArgs& arguments);
    // WID, [QID,] Name, OR, Fuzzy, CC and the conditions; Add answers the QID.
    const HValue& AddCompanyQuery(HArgs& arguments);
    const HValue& ModifyCompanyQuery(HArgs& arguments);
    const HValue& DeleteCompanyQuery(HArgs& arguments);
    const HValue& AddPersonQuery(HArgs& arguments);
    const HValue& ModifyPersonQuery(HArgs& arguments);
    const HValue& DeletePersonQuery(HArgs& arguments);
    const HValue& AddCompanyReportQuery(HArgs& arguments);
    const HValue& ModifyCompanyReportQuery(HArgs& arguments);
    const HValue& DeleteCompanyReportQuery(HArgs& arguments);
    const HValue& AddPersonReportQuery(HArgs& arguments);
    const HValue& ModifyPersonReportQuery(HArgs& arguments);
    const HValue& DeletePersonReportQuery(HArgs& arguments);
    const HValue& SetView(HArgs& arguments);  // WID and the columns

    // The command's object of one area: the method table's rows run their
    // handlers on it.
    template <class Area>
    Area& GetArea()
    {
        if constexpr (std::is_same_v<Area, HCustomerCommand>)
            return *this;
        else
            return std::get<Area>(m_areas);
    }

private:
    std::tuple<HCustomerAccessMethods, HCustomerEntryMethods, HCustomerRecordMethods, HCustomerSectionMethods, HCustomerSearchMethods, HCustomerExportMethods> m_areas;
};
