/*
 * Stores which columns and conditions a customer export uses and which file and columns an import
 * reads, runs the export, and writes the shell file for the batch import. The company and person
 * entry points pick a settings object and pass it to a common setter, which rebuilds the column
 * list through FillColumns. Exporting is a second step: ExportCustomers hands the stored columns,
 * with either the stored conditions or a kept search, to the shared customer search object. The
 * batch import stores its settings first and then writes the file.
 */
#include "search/CustomerExportSettings.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerQueries.h"
#include "app/LRTextUtil.h"
#include "core/HException.h"
#include "core/HString.h"
#include "objdb/HCollection.h"
#include "platform/PlatformProcess.h"
#include "search/CustomerSearchStates.h"
#include "search/HCustomerSearch.h"
#include "search/PropertyNames.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// For the settings objects themselves; their lists are fetched with the collection interface
// instead.
HObject* Child(HObject* parent, const char* name) { return GetChildObject(parent, name, kInterfaceTarget, "Object"); }

// An item id given as a number, or as decimal text; 0 for a column name.
uint32_t ColumnItemId(const HValue& value)
{
    // An integer is taken as it is, while text must pass as a number: "120" gives 120, "Name"
    // gives 0 and is treated as a fixed column.
    if (value.GetType() == HValue::kInt)
        return uint32_t(value.GetInt());
    return IsNumberValue(value) ? uint32_t(value.GetInt()) : 0;
}

// "Items" rebuilt from a column list; withType adds the definition's
// "Type".
void FillColumns(uint32_t wid, HObject* settings, const std::vector<HValue>& columns, bool withType)
{
    HObject* list = GetChildObject(settings, "Items", kInterfaceCollection, "List");
    // Emptied first, so that a repeated call replaces the columns and does not append to them.
    ToCollection(list)->RemoveAll();
    for (const HValue& value : columns) {
        HObject* column = CreateStoredObject("Object", list);
        // Added before its properties are set, so the early continues below still leave the column
        // in the list.
        ToCollection(list)->Add(ToPersist(column));
        const uint32_t iid = ColumnItemId(value);
        if (iid == 0) {
            column->SetProperty(SearchProp::Item, HValue(value.GetText()));
            continue;
        }
        SetInt(column, SearchProp::IID, int32_t(iid));
        // Company definitions are tried before person definitions; an id known to both is recorded
        // as "Company".
        HObject* definition = PeekCustomerItem(wid, true, iid);
        const char* kind = "Company";
        if (definition == nullptr) {
            definition = PeekCustomerItem(wid, false, iid);
            kind = "Person";
        }
        if (definition == nullptr)
            continue;
        column->SetPropertyCString(SearchProp::Item, kind);
        if (withType)
            column->SetProperty(SearchProp::Type, HValue(definition->GetProperty(SearchProp::Type)));
    }
}

// A name of a file in one folder: no folder parts, no NUL, not "." or "..".
bool IsPlainFileName(const char* name)
{
    // Must come first: building a std::string from a null pointer is undefined.
    if (name == nullptr || *name == '\0')
        return false;
    const std::string text(name);
    if (text == "." || text == "..")
        return false;
    // Both separators are refused, so "a/b.csv" and "a\b.csv" fail while "b.csv" passes.
    return text.find_first_of("/\\") == std::string::npos;
}

}  // namespace

// Fills the given settings object and returns the same one. The company flag decides the kind of
// conditions, so it has to match the object passed in.
HObject* SetExportSettings(uint32_t wid, HObject* settings, bool company, bool withConditions, int32_t orFlag,
                           int32_t fuzzy, int32_t count, HProperties* request, bool header,
                           const std::vector<HValue>& columns)
{
    if (withConditions) {
        SetInt(settings, SearchProp::Search, 1);
        SetCustomerConditionsFromRequest(wid, settings, company, orFlag, fuzzy, count, request);
    } else {
        // Removes what an earlier call with conditions left behind, so that the export does not go
        // on filtering by it.
        for (const char* name : {"Search", "OR", "Fuzzy"})
            Clear(settings, name);
        ToCollection(GetChildObject(settings, "Conditions", kInterfaceCollection, "List"))->RemoveAll();
        // The codes for no particular group: -1 for companies, 0 for persons, as IsCompanyCode in
        // the search states reads them.
        SetInt(settings, SearchProp::CGID, company ? -1 : 0);
        SetFlag(settings, SearchProp::Company, company);
    }
    // Tested ahead of FillColumns, so a request without columns leaves the previous column list in
    // place.
    if (columns.empty())
        throw HLRException(LrError::ExportWithoutColumns, __FILE__, __LINE__);
    FillColumns(wid, settings, columns, true);
    SetFlag(settings, SearchProp::ItemName, header);
    return settings;
}

HObject* SetExportCompanySettings(uint32_t wid, bool withConditions, int32_t orFlag, int32_t fuzzy, int32_t count,
                                  HProperties* request, bool header, const std::vector<HValue>& columns)
{
    return SetExportSettings(wid, Child(GetCustomerApplication(wid), "ExportCompany"), true, withConditions, orFlag,
                             fuzzy, count, request, header, columns);
}

HObject* SetExportPersonSettings(uint32_t wid, bool withConditions, int32_t orFlag, int32_t fuzzy, int32_t count,
                                 HProperties* request, bool header, const std::vector<HValue>& columns)
{
    return SetExportSettings(wid, Child(GetCustomerApplication(wid), "ExportPerson"), false, withConditions, orFlag,
                             fuzzy, count, request, header, columns);
}

// The columns come from the settings in both cases; ts decides just where the conditions come
// from.
void ExportCustomers(uint32_t wid, HObject* settings, const HValue& ts)
{
    HCustomerSearch& search = GetCustomerSearchObject();
    // The search object is shared with the page searches, so the workspace is set anew before it
    // is used.
    search.workspaceId = wid;
    search.SetExportItems(settings->GetObject("Items"));
    // GetPersonalSearch throws for an unknown stamp, so in that case Export is not reached.
    if (ts.IsEmpty())
        search.SetConditions(settings);
    else
        search.LoadState(GetPersonalSearch(wid, ts));
    search.Export();
}

void ExportCompanies(uint32_t wid, const HValue& ts)
{
    ExportCustomers(wid, Child(GetCustomerApplication(wid), "ExportCompany"), ts);
}

void ExportPersons(uint32_t wid, const HValue& ts)
{
    ExportCustomers(wid, Child(GetCustomerApplication(wid), "ExportPerson"), ts);
}

// Unlike the export setter, this accepts an empty column list, which leaves "Items" empty. A null
// file name is stored as empty text.
HObject* SetImportSettings(uint32_t wid, HObject* settings, const char* fileName, bool header,
                           const std::vector<HValue>& columns)
{
    settings->SetPropertyCString(SearchProp::FileName, fileName != nullptr ? fileName : "");
    SetFlag(settings, SearchProp::ItemName, header);
    FillColumns(wid, settings, columns, false);
    return settings;
}

HObject* SetImportCompanySettings(uint32_t wid, const char* fileName, bool header, const std::vector<HValue>& columns)
{
    return SetImportSettings(wid, Child(GetPersonalCustomerSettings(wid), "ImportCompany"), fileName, header,
                             columns);
}

HObject* SetImportPersonSettings(uint32_t wid, const char* fileName, bool header, const std::vector<HValue>& columns)
{
    return SetImportSettings(wid, Child(GetPersonalCustomerSettings(wid), "ImportPerson"), fileName, header, columns);
}

HObject* SetBatchImportSettings(uint32_t wid, const char* fileName, bool header, const std::vector<HValue>& columns)
{
    // The name comes from a page and the batch run reads and deletes that
    // file: it may only name a file of the import folder.
    if (!IsPlainFileName(fileName))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    // Reached after the name check, so a refused name changes neither the stored settings nor the
    // batch file.
    HObject* settings =
        SetImportSettings(wid, Child(OpenCustomerFile(wid, true), "ImportPerson"), fileName, header, columns);
    WriteCustomerImportBatchFile(wid);
    return settings;
}

// The path does not depend on the workspace, so each call replaces the file and it serves the
// workspace written last.
void WriteCustomerImportBatchFile(uint32_t wid)
{
    HString root(GetUserDataDirectory());
    // "/data" and "/data/" both lead to "/data/lr/import". An empty root stays empty, which makes
    // the paths relative to the working directory.
    if (!root.IsEmpty() && root.GetText()[root.GetLength() - 1] != '/')
        root += "/";
    HString folder;
    folder.Format("%s%s/%s", root.GetText(), "lr", "import");
    std::error_code ignored;
    // A failure here is not reported; the outcome of the call depends on the batch file alone.
    std::filesystem::create_directories(std::string(folder.GetText()) + "/customer", ignored);
    HString path;
    path.Format("%s%s", root.GetText(), "lrcustomer.bat");
    const std::string program = platform::GetProgramPath();
    // Without a program path the file is not opened, because "wb" would truncate an existing one.
    std::FILE* file = program.empty() ? nullptr : std::fopen(path.GetText(), "wb");
    if (file == nullptr)
        throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
    // The administrator runs the file from a shell as ./lrcustomer.bat: one
    // line ending in a bare LF (a CR would end up in the last argument), and
    // executable by the owner and the group that may already read it.
    HString quoted;
    // The quotes keep a program path with spaces together as one shell word.
    quoted.Format("\"%s\"", program.c_str());
    HString line;
    line.Format("%s -x %s -wid %d\n", quoted.GetText(), "Customer", int32_t(wid));
    // The results are collected and tested after fclose, so the file is closed on failure too.
    // fclose is evaluated first and counts as well, since buffered text may fail to reach the disk
    // only then.
    const bool written = std::fwrite(line.GetText(), 1, size_t(line.GetLength()), file) == size_t(line.GetLength());
    // Needs the descriptor, hence before fclose. Unlike the mode given when a file is created,
    // fchmod is not narrowed by the umask.
    const bool executable = ::fchmod(::fileno(file), 0770) == 0;
    if (std::fclose(file) != 0 || !written || !executable)
        throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
}
