/*
 * Stores a user's export layout and runs the export from it. SetFormExportSettings writes period,
 * conditions and columns into the "ExportDocument" object, and ExportFormDocuments later reads
 * that same object, so the layout must be stored before an export is run. The export goes through
 * the shared form search engine, which is loaded with workspace, columns and conditions before
 * Export is called.
 */
#include "search/FormExport.h"

#include "forms/FormDatabase.h"
#include "forms/FormDefinition.h"
#include "forms/FormSupport.h"
#include "app/LRTextUtil.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "search/FormSearches.h"
#include "search/HFormSearch.h"
#include "search/PropertyNames.h"
#include "system/SystemAccess.h"

// Without create, a missing settings object is not made, so such callers must be ready for null.
HObject* GetFormExportSettings(uint32_t n, bool create)
{
    HObject* personal = GetPersonalForm(n);
    if (!create)
        return personal->GetObject("ExportDocument");
    return GetChildObject(personal, "ExportDocument", kInterfaceTarget, "Object");
}

HObject* SetFormExportSettings(uint32_t n, int32_t span, const HDate& start, const HDate& end, bool useConditions,
                               int32_t orFlag, int32_t fuzzy, int32_t count, bool header,
                               const std::vector<HValue>& columns, HProperties& arguments)
{
    // Refused before anything changes, so the stored layout survives.
    if (columns.empty())
        throw HLRException(LrError::ExportWithoutColumns, __FILE__, __LINE__);
    HObject* settings = GetFormExportSettings(n, true);
    SetSearchSpan(settings, span, start, end);
    if (useConditions) {
        settings->SetPropertyInt(SearchProp::Search, 1);
        SetSearchQuery(n, settings, 0, "", orFlag, fuzzy, count, arguments);
    } else {
        // Without conditions, those of an earlier layout are emptied; otherwise they would still
        // narrow the next export.
        for (const char* name : {"Search", "OR", "Fuzzy"})
            settings->SetProperty(name, HValue::GetEmptyValue());
        EmptyFormList(settings, "Conditions");
    }
    EmptyFormList(settings, "Items");
    HObject* items = settings->GetObject("Items");
    HObject* definitions = GetFormItems(n, false);
    for (const HValue& column : columns) {
        HObject* entry = AddFormListMember(items, false);
        // Request values that are decimal texts name items too.
        if (column.GetType() != HValue::kInt && !IsNumberValue(column)) {
            entry->SetPropertyString(SearchProp::Item, column.GetText());
            continue;
        }
        // An Int 12 and the text "12" both end up here as item id 12, while a text such as
        // "Subject" was stored above as a fixed column.
        const uint32_t iid = column.GetDWord();
        entry->SetPropertyInt(SearchProp::IID, static_cast<int32_t>(iid));
        HCollection* list = ToCollection(definitions);
        // An id without a definition keeps its entry but gets no "Type".
        if (HObject* definition = list != nullptr ? list->GetObjectByOID(iid) : nullptr)
            entry->SetProperty(SearchProp::Type, definition->GetProperty(SearchProp::Type));
    }
    SetFormFlag(settings, "ItemName", header);
    return settings;
}

void ExportFormDocuments(uint32_t n, const HValue& timeStamp)
{
    HObject* settings = GetFormExportSettings(n, true);
    HFormSearch& search = GetFormSearchObject();
    HValue value;
    search.SetProperty(SearchProp::BS, value.SetInt(static_cast<int32_t>(n)));
    search.workspaceId = GetFormWorkSpaceId(n);
    search.SetExportItems(settings->GetObject("Items"));
    // An empty stamp takes period and conditions from the settings; otherwise the stored search
    // decides which documents are written.
    if (timeStamp.IsEmpty())
        search.SetConditions(settings);
    else
        search.LoadState(GetFormSearch(n, timeStamp));
    search.Export();
}
