// The Customer command's export and import settings and the exports
// themselves; the batch import's settings also write its batch file.
#include "commands/HCustomerCommandExport.h"

#include "commands/MailCommandRequest.h"
#include "core/HException.h"
#include "search/CustomerExportSettings.h"

using namespace mailcommand;

namespace {

// The settings saved, for the page that writes the export next.
HObject* SetExport(bool company)
{
    // Reads the same form fields for both kinds of export, and only the setter at the end differs.
    // Search and ItemName count as on for any non-zero number, so a request without them turns
    // them off.
    const uint32_t wid = RequestID("WID");
    const bool withConditions = RequestInt("Search") != 0;
    const int32_t orFlag = RequestInt("OR");
    const int32_t fuzzy = RequestInt("Fuzzy");
    const int32_t count = RequestInt("CC");
    const bool header = RequestInt("ItemName") != 0;
    const std::vector<HValue> columns = RequestValues("IIDs");
    // Both setters take the same eight arguments in the same order, so a new setting has to be
    // added to both calls.
    if (company)
        return SetExportCompanySettings(wid, withConditions, orFlag, fuzzy, count, HCustomerCommandArea::RequestArguments(), header,
                                        columns);
    return SetExportPersonSettings(wid, withConditions, orFlag, fuzzy, count, HCustomerCommandArea::RequestArguments(), header, columns);
}

}  // namespace

// ---- export and import ------------------------------------------------------------------------------------

const HValue& HCustomerExportMethods::SetExportCompany(HArgs&)
{
    // The saved settings go back to the page as an object, unlike the import handlers below, which
    // always answer empty.
    return ObjectOrEmpty(SetExport(true));
}

const HValue& HCustomerExportMethods::SetExportPerson(HArgs&)
{
    return ObjectOrEmpty(SetExport(false));
}

const HValue& HCustomerExportMethods::ExportCompany(HArgs& arguments)
{
    // Too few arguments and a finished export give the same empty answer, so a page cannot tell
    // from it whether anything was exported. The stamp in the second position is not part of this
    // check.
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    ExportCompanies(Id(arguments, 0), StampArgument(arguments, 1));
    return GetCommandEmptyValue();
}

const HValue& HCustomerExportMethods::ExportPerson(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    ExportPersons(Id(arguments, 0), StampArgument(arguments, 1));
    return GetCommandEmptyValue();
}

// The three import handlers read the same four request fields, WID, FileName, ItemName and IIDs,
// and differ only in the function that stores them; a field added to one is probably needed in the
// others.
const HValue& HCustomerExportMethods::SetImportCompany(HArgs&)
{
    const HString fileName = RequestText("FileName");
    SetImportCompanySettings(RequestID("WID"), fileName.GetText(), RequestInt("ItemName") != 0,
                             RequestValues("IIDs"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerExportMethods::SetImportPerson(HArgs&)
{
    const HString fileName = RequestText("FileName");
    SetImportPersonSettings(RequestID("WID"), fileName.GetText(), RequestInt("ItemName") != 0,
                            RequestValues("IIDs"));
    return GetCommandEmptyValue();
}

const HValue& HCustomerExportMethods::SetBatchImport(HArgs&)
{
    // Held in a local so that the pointer passed below stays valid for the whole call.
    const HString fileName = RequestText("FileName");
    SetBatchImportSettings(RequestID("WID"), fileName.GetText(), RequestInt("ItemName") != 0,
                           RequestValues("IIDs"));
    return GetCommandEmptyValue();
}
