#pragma once
// HTemplateImport: the CSV import of templates into one workspace (the
// manager's "WID"). The uploaded file is "template" in the personal folder
// (personal/<login UID>) of the file directory; its columns are the "Items"
// of the user's template import setting, and each row becomes a template,
// created or (with a known "ID") updated.
//
// Own setting "CTID": the category every imported template goes into; with
// 0 each row names its category in its "Category" column, looked up by name
// among the workspace's categories.
//
// A run answers 0 when every row was imported, the line it stopped at when
// it stopped early (the page goes on from there), and HLRException 22907
// when rows failed (the page lists them as "Errors").

#include <cstdint>

#include "addressbook/HLRImportManager.h"
#include "app/TemplateCsv.h"

class HGeneralSystem;

class HTemplateImport : public HLRImportManager {
public:
    using HLRImportManager::HLRImportManager;
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    using HLRImportManager::Import;
    int32_t Import() override;
    int32_t ImportRow(HDraftCSVRow& row) override;
    void GetFileLocation(HString& directory, HString& fileName) override;

    int32_t categoryId = 0;

private:
    HTemplateCategoryTable m_categories;
    HValue m_value;
};

// The import manager "ImportTemplate" of the system object owner: a new
// owner gets a new one.
HObject* GetTemplateImport(HGeneralSystem& owner);
