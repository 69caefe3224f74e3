/*
 * Hands each CSV row to the user store as a plain list of fields, and turns the result of the base
 * class's run into 0 or an exception for the page.
 */
#include "addressbook/HUserImport.h"

#include <vector>

#include "app/UserMaintenance.h"
#include "core/HException.h"

int32_t MapImportRunForPage(int32_t result, int errorCode)
{
    if (result < 0)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    if (result > 0)
        throw HLRException(errorCode, __FILE__, __LINE__);
    return 0;
}

int32_t HUserImport::Import() { return MapImportRunForPage(HLRImportManager::Import(), LrError::UserCsvRowsRefused); }

int32_t HUserImport::ImportRow(HDraftCSVRow& row)
{
    std::vector<HString> fields;
    fields.reserve(size_t(row.GetCount()));
    for (int i = 0; i < row.GetCount(); ++i)
        fields.push_back(row.GetField(i));
    // A code other than 0 makes the base list the row as failed.
    return rowImporter != nullptr ? rowImporter(fields) : ImportUserRow(System(), fields);
}

void HUserImport::GetFileLocation(HString& directory, HString& fileName)
{
    directory = "user";
    fileName = "Users";
}
