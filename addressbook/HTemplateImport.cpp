/*
 * Imports templates from a user's uploaded CSV file. Import prepares the category names and starts
 * the base run, which asks GetFileLocation for the path and hands each row to ImportRow.
 * GetTemplateImport keeps the manager between calls, so a setting such as CTID lasts until another
 * owner asks.
 */
#include "addressbook/HTemplateImport.h"

#include <memory>
#include <vector>

#include "core/HException.h"
#include "core/TextUtils.h"
#include "system/HGeneralSystem.h"

const HValue& HTemplateImport::GetProperty(const char* name)
{
    if (name != nullptr && StrCompareNoCase(name, "CTID") == 0)
        return m_value.SetInt(categoryId);
    return HLRImportManager::GetProperty(name);
}

int HTemplateImport::SetProperty(const char* name, const HValue& value)
{
    if (name != nullptr && StrCompareNoCase(name, "CTID") == 0) {
        categoryId = value.GetInt();
        return 1;
    }
    return HLRImportManager::SetProperty(name, value);
}

int32_t HTemplateImport::Import()
{
    m_categories.clear();
    // Rows name their own category only while CTID is 0, so the names are collected once, ahead of
    // the first row.
    if (categoryId == 0)
        CollectTemplateCategoryNames(static_cast<uint32_t>(workspaceId), m_categories);
    const int32_t result = HLRImportManager::Import();
    // A run that stopped early with line at 57 answers 57 instead of -1; 0 is left to mean
    // complete.
    if (result < 0)
        return line;
    if (result > 0)
        throw HLRException(LrError::TemplateCsvRowsRefused, __FILE__, __LINE__);
    return 0;
}

int32_t HTemplateImport::ImportRow(HDraftCSVRow& row)
{
    std::vector<HString> cells;
    cells.reserve(size_t(row.GetCount()));
    for (int i = 0; i < row.GetCount(); ++i)
        cells.push_back(row.GetField(i));
    return ImportTemplateRow(static_cast<uint32_t>(workspaceId), static_cast<uint32_t>(categoryId), cells,
                             m_categories);
}

void HTemplateImport::GetFileLocation(HString& directory, HString& fileName)
{
    directory.Format("%s/%d", "personal", int(System().GetCurrentUID()));
    fileName = "template";
}

namespace {

// The manager belongs to one request's system object: a page sets it up and
// runs it within that request.
struct TemplateImportOwner {
    const HSystem* owner = nullptr;
    std::unique_ptr<HTemplateImport> manager;
};

}  // namespace

HObject* GetTemplateImport(HGeneralSystem& owner)
{
    // Never destroyed: a manager's end touches the template language's
    // tables, which may already be gone when the process exits.
    static TemplateImportOwner* held = new TemplateImportOwner;
    // Replacing the manager destroys the previous one, so a pointer handed out for an earlier
    // owner must not be kept.
    if (&owner != held->owner || !held->manager) {
        held->manager = std::make_unique<HTemplateImport>(owner);
        held->owner = &owner;
    }
    return held->manager.get();
}
