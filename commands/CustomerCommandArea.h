#pragma once
// HCustomerCommandArea: what every area of the Customer command shares (the
// access rights, entering, records, settings, sections, searches and
// exports, each an object the command owns and its method table points
// at): the rights a changing handler asks for, and the access-log records
// of customer changes.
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

#include <cstdint>

#include "commands/HCommandBase.h"
#include "objdb/HArgs.h"
#include "objdb/HNamedItems.h"

class HCustomerCommandArea {
public:
    // "アドレスデータ", the key of a customer in the log details and the
    // start of the operations on customers of either kind.
    static const char kAddressData[];

    // ---- shared readings and answers -------------------------------------------------------
    // The request's arguments, as the address book reads conditions and
    // columns from them.
    static HProperties* RequestArguments();
    // A stored search is named by a time stamp; any other value names none.
    static HValue StampArgument(HArgs& arguments, int index);
    static const HValue& IntResult(int32_t value);
    // An empty value answers the shared empty value.
    static const HValue& ValueResult(const HValue& value);

    // ---- rights and access-log records -------------------------------------------------------
    // A right the page asks for before it changes anything; the request is
    // refused with code the same way when it comes without the page (batch
    // runs are not checked).
    static void RequireRight(bool allowed, int code);

    // Writes one "Customer" access-log record for workspace wid.
    static void WriteCustomerLog(uint32_t wid, const char* operation, const char* detail);
    // The same with the detail "アドレスデータ=<cid>".
    static void WriteCustomerIdLog(uint32_t wid, const char* operation, uint32_t cid);
};
