#pragma once
// HTemplateCommand: the script object "Template", the pages' entry to a
// workspace's template application: access answers and guards, the
// category tree and its three HTML views, templates, the per-user draft with
// its files and recipient picker, CSV export and import settings, the export
// itself and the expansion of include placeholders in the posted "Data".
//
// Conventions of the handlers:
// - Positional arguments from HArgs; request arguments by name (a missing
//   one reads as 0 or the empty text). Ids read as unsigned numbers, flags
//   as signed ones.
// - The getters take an optional last argument "write": non-zero opens the
//   template database for writing; without it the database is opened for
//   writing exactly when the request is a POST.
// - Answers: the shared empty or true value, or the shared result value
//   holding an integer, a text or an object (which may be null).
// - The handlers test no rights of their own except the access methods; the
//   command guard table checks who may call what.

#include <cstddef>

#include "commands/HCommandBase.h"

class HLRSystem;

class HTemplateCommand : public HCommandBase {
public:
    // system: the application object the command serves (not owned); it
    // tells whether the request is a POST, holds the users an address pick
    // names and the image folder of the views.
    explicit HTemplateCommand(HLRSystem& system) : m_system(system) {}
    ~HTemplateCommand() override;
    HTemplateCommand(const HTemplateCommand&) = delete;
    HTemplateCommand& operator=(const HTemplateCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The names of the method table, in table order (for tests and reviews).
    static const char* const* GetMethodNames(size_t& count);

    const HValue& SetAccess(HArgs& arguments);
    const HValue& IsAccessModify(HArgs& arguments);
    const HValue& IsAccessDelete(HArgs& arguments);
    const HValue& AccessCreate(HArgs& arguments);
    const HValue& AccessModify(HArgs& arguments);
    const HValue& AccessDelete(HArgs& arguments);
    const HValue& AccessFile(HArgs& arguments);
    const HValue& AddCategory(HArgs& arguments);
    const HValue& ModifyCategory(HArgs& arguments);
    const HValue& DeleteCategory(HArgs& arguments);
    const HValue& GetDraft(HArgs& arguments);
    const HValue& InitDraft(HArgs& arguments);
    const HValue& SetDraft(HArgs& arguments);
    const HValue& DeleteDraft(HArgs& arguments);
    const HValue& AddDraftFile(HArgs& arguments);
    const HValue& DeleteDraftFile(HArgs& arguments);
    const HValue& SetInsertAddress(HArgs& arguments);
    const HValue& AddTemplate(HArgs& arguments);
    const HValue& ModifyTemplate(HArgs& arguments);
    const HValue& DeleteTemplate(HArgs& arguments);
    const HValue& GetCategory(HArgs& arguments);
    const HValue& GetCategories(HArgs& arguments);
    const HValue& GetTemplate(HArgs& arguments);
    const HValue& GetTemplates(HArgs& arguments);
    const HValue& GetCategoryOptions(HArgs& arguments);
    const HValue& GetCategorySetting(HArgs& arguments);
    const HValue& GetCategoryView(HArgs& arguments);
    const HValue& OpenFolder(HArgs& arguments);
    const HValue& CloseFolder(HArgs& arguments);
    const HValue& GetPersonalImport(HArgs& arguments);
    const HValue& SetPersonalImport(HArgs& arguments);
    const HValue& GetPersonalExport(HArgs& arguments);
    const HValue& SetPersonalExport(HArgs& arguments);
    const HValue& Export(HArgs& arguments);
    const HValue& Include(HArgs& arguments);
    const HValue& IncludeView(HArgs& arguments);
    const HValue& DeleteAll(HArgs& arguments);
    const HValue& CloseDatabase(HArgs& arguments);

private:
    HLRSystem& m_system;
};
