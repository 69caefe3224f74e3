/*
 * Writes templates as CSV rows and turns CSV rows back into templates, both steered by an ordered
 * column list kept in the user's personal settings. Export takes its category and columns from the
 * stored setting, walks one template list or a category tree, and sends each record through Cell
 * and WriteRow to the output. Import reads one row at a time against the stored columns, fills
 * gaps from the template being updated, and ends in a single create or update call. The import
 * setting must therefore be stored before the first row is imported.
 */
#include "app/TemplateCsv.h"

#include <functional>
#include <unordered_set>

#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "app/TemplateDatabase.h"
#include "app/TemplateDrafts.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlEscape.h"
#include "markup/HtmlToText.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"

namespace {

// Keeps "subject set but empty" apart from "no subject" on a round trip: export writes this marker
// for the first and an empty cell for the second, and ImportTemplateRow reads both back.
constexpr char kEmptySubject[] = "%Empty%";

// With create false nothing is made on the way, so a missing personal template object gives null
// just as a missing setting does.
HObject* Settings(uint32_t wid, const char* name, bool create)
{
    if (create)
        return GetChildObject(GetPersonalTemplate(wid), name, kInterfaceTarget, "Object");
    HObject* personal = GetPersonalWorkSpace(wid)->GetObject("Template");
    return personal != nullptr ? personal->GetObject(name) : nullptr;
}

// Replaces the whole column list: the old entries go first, then one entry per name is appended,
// so the order of itemNames becomes the order of the CSV columns.
void SetItems(HObject* settings, const std::vector<HString>& itemNames)
{
    HCollection* items = ToCollection(GetChildObject(settings, "Items", kInterfaceCollection, "List"));
    // The loop ends only when the list has no head, so a removal that fails has to throw;
    // otherwise the same head would be tried forever.
    while (items->GetHead() != nullptr)
        if (items->RemoveHead() == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    for (const HString& name : itemNames) {
        HObject* entry = CreateStoredObject("Object", settings);
        if (items->AddObject(entry) == 0)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        entry->SetPropertyString(AppProp::IID, name);
    }
}

std::vector<HString> ItemNames(HObject* items)
{
    std::vector<HString> names;
    for (HObject* entry : GetCollectionMembers(items))
        names.push_back(HString(entry->GetProperty(AppProp::IID).GetText()));
    return names;
}

// The decimal reading of a cell, as the run time's atol gave it.
int32_t Number(const HString& text)
{
    HValue value;
    value.SetCString(text.GetText());
    return value.GetInt();
}

// Null both for an object that is no target and for a target without that relation, so callers
// need a single test.
HObject* Related(HObject* object, const char* name)
{
    HTarget* target = ToTarget(object);
    return target != nullptr ? target->GetRelatedObject(name) : nullptr;
}

// The text of one export cell.
HString Cell(HObject* record, const HString& item)
{
    HString text;
    if (SameName(item, "ID")) {
        // Ids are written signed and cast back to unsigned on import: id 4294967295 leaves as "-1"
        // and is read as 4294967295 again.
        text.Format("%d", static_cast<int32_t>(record->GetOID()));
    } else if (SameName(item, "Category")) {
        if (HObject* category = Related(record, "Category"))
            text = category->GetProperty(AppProp::Name).GetText();
    } else if (SameName(item, "Subject")) {
        if (record->GetProperty(AppProp::SetSubject).GetInt() != 0) {
            text = record->GetProperty(AppProp::Subject).GetText();
            if (text.IsEmpty())
                text = kEmptySubject;
        }
    } else if (SameName(item, "RichText")) {
        text = record->GetProperty(AppProp::HtmlData).GetText().IsEmpty() ? "0" : "1";
    } else if (SameName(item, "Data")) {
        // The HTML body goes first, in step with the "1" that "RichText" writes for the same
        // record; the plain text is used only when there is no HTML.
        text = record->GetProperty(AppProp::HtmlData).GetText();
        if (text.IsEmpty())
            text = record->GetProperty(AppProp::Data).GetText();
    } else {
        // The property is read by the spelling in this list, not by the item's own, so a column
        // stored as "cc" still finds "CC". An unknown item matches nothing and leaves the cell
        // empty.
        for (const char* name : {"Name", "To", "CC", "BCC"})
            if (SameName(item, name))
                text = record->GetProperty(name).GetText();
    }
    return text;
}

// The quotes around a field are written here and its content is escaped by OutputCsvText: the
// cells 12 and A"B come out as "12","A""B".
void WriteRow(HObject* record, const std::vector<HString>& items)
{
    for (size_t i = 0; i < items.size(); ++i) {
        WriteOutput(i == 0 ? "\"" : ",\"");
        OutputCsvText(Cell(record, items[i]).GetText());
        WriteOutput("\"");
    }
    WriteOutput("\n");
}

// Writes the category's own templates before those of its sub-categories. The set seen is shared
// by the whole recursion, so a category reached a second time writes no rows and a loop in the
// tree ends.
void WriteCategory(HObject* category, bool subFolders, const std::vector<HString>& items,
                   std::unordered_set<uint32_t>& seen)
{
    if (!seen.insert(category->GetOID()).second)
        return;
    HTarget* target = ToTarget(category);
    if (target == nullptr)
        return;
    if (HObject* templates = target->GetRelation("Templates", 2)) {
        // The rows are written once here too, so the same cache release applies as in
        // WriteTemplatesCsv.
        templates->SetPropertyInt(AppProp::CanDeactivate, 1);
        HCollection* list = ToCollection(templates);
        HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext())
            if (HObject* record = it->GetNext())
                WriteRow(record, items);
    }
    if (subFolders)
        for (HObject* child : GetCollectionMembers(target->GetRelation("Categories", 2)))
            WriteCategory(child, true, items, seen);
}

}  // namespace

// The two names are keys of stored objects and differ in their first letter's case; changing
// either spelling could leave existing settings unfound.
HObject* GetPersonalExportSettings(uint32_t wid, bool create) { return Settings(wid, "Export", create); }
HObject* GetPersonalImportSettings(uint32_t wid, bool create) { return Settings(wid, "import", create); }

HObject* SetPersonalExportSettings(uint32_t wid, uint32_t ctid, bool subFolders, bool itemName,
                                   const std::vector<HString>& itemNames)
{
    HObject* settings = GetPersonalExportSettings(wid, true);
    settings->SetPropertyInt(AppProp::CTID, static_cast<int32_t>(ctid));
    SetFlag(settings, AppProp::SF, subFolders);
    SetFlag(settings, AppProp::ItemName, itemName);
    // Thrown before SetItems, so the column list stored earlier is still there after a call
    // without columns.
    if (itemNames.empty())
        throw HLRException(LrError::ExportWithoutColumns, __FILE__, __LINE__);
    SetItems(settings, itemNames);
    return settings;
}

// A null file name is stored as an empty text. Unlike the export setting, an empty column list is
// accepted here.
HObject* SetPersonalImportSettings(uint32_t wid, const char* fileName, uint32_t ctid, bool itemName,
                                   const std::vector<HString>& itemNames)
{
    HObject* settings = GetPersonalImportSettings(wid, true);
    settings->SetPropertyCString(AppProp::FileName, fileName != nullptr ? fileName : "");
    settings->SetPropertyInt(AppProp::CTID, static_cast<int32_t>(ctid));
    SetFlag(settings, AppProp::ItemName, itemName);
    SetItems(settings, itemNames);
    return settings;
}

void WriteTemplatesCsv(HObject* templates, HObject* items)
{
    HCollection* list = ToCollection(templates);
    if (list == nullptr)
        return;
    const std::vector<HString> names = ItemNames(items);
    // Rows are written once and never looked at again: the collection may
    // let each template go from the cache after its row.
    templates->SetPropertyInt(AppProp::CanDeactivate, 1);
    HIterator* it = list->GetIterator();
    while (it != nullptr && it->HasNext())
        if (HObject* record = it->GetNext())
            WriteRow(record, names);
}

void WriteCategoryTemplatesCsv(HObject* category, bool subFolders, HObject* items)
{
    if (category == nullptr)
        return;
    // A fresh set for each call: it guards against repeats within one export only.
    std::unordered_set<uint32_t> seen;
    WriteCategory(category, subFolders, ItemNames(items), seen);
}

void ExportTemplates(uint32_t wid)
{
    HObject* settings = GetPersonalExportSettings(wid, true);
    HObject* items = GetChildObject(settings, "Items", kInterfaceCollection, "List");
    const uint32_t ctid = settings->GetProperty(AppProp::CTID).GetDWord();
    if (ctid != 0) {
        // A stored category that is no longer found writes nothing; the return below keeps such a
        // setting from falling through to the export of every template.
        if (HObject* category = GetTemplateCategory(wid, ctid, false))
            WriteCategoryTemplatesCsv(category, settings->GetProperty(AppProp::SF).GetInt() != 0, items);
        return;
    }
    WriteTemplatesCsv(GetTemplateList(wid, false), items);
}

void CollectTemplateCategoryNames(uint32_t wid, HTemplateCategoryTable& table)
{
    // Opened for writing: the rows that follow write to the same file, and a
    // file first opened for reading cannot be written in the same run.
    for (HObject* category : GetCollectionMembers(GetCategorySet(wid, true))) {
        const HString name(category->GetProperty(AppProp::Name).GetText());
        // emplace keeps the first entry, so of two categories with the same name the one met first
        // wins. Keys are compared byte by byte, so unlike column names they depend on case.
        table.emplace(name.GetText(), category->GetOID());
    }
}

// Works in three steps: the cells are sorted into fields by column name, the fields without a
// column are filled from the existing template, and the complete set goes to UpdateTemplate or
// CreateTemplate.
int32_t ImportTemplateRow(uint32_t wid, uint32_t ctid, const std::vector<HString>& cells,
                          const HTemplateCategoryTable& categoryTable)
{
    try {
        const std::vector<HString> items = ItemNames(
            GetChildObject(GetPersonalImportSettings(wid, true), "Items", kInterfaceCollection, "List"));
        uint32_t tid = 0;
        bool hasId = false;
        int32_t richText = 0;
        HString categoryName;
        // Name, Subject, Data, To, CC, BCC
        static const char* const kTexts[6] = {"Name", "Subject", "Data", "To", "CC", "BCC"};
        HString texts[6];
        // Records that a column is in the setting, whatever its cell holds. That is how an empty
        // cell, which clears the stored text, differs from an absent column, which keeps it.
        bool present[6] = {};
        bool setSubject = false;
        for (size_t i = 0; i < items.size(); ++i) {
            // A row shorter than the column list reads as empty cells, and cells beyond the list
            // are ignored: with 3 columns and 2 cells the third is empty but still counts as
            // present.
            HString cell = i < cells.size() ? cells[i] : HString();
            cell.TrimLeft();
            cell.TrimRight();
            const HString& item = items[i];
            if (SameName(item, "ID")) {
                tid = static_cast<uint32_t>(Number(cell));
                hasId = true;
            } else if (SameName(item, "RichText")) {
                richText = Number(cell);
            } else if (SameName(item, "Category")) {
                categoryName = cell;
            } else {
                for (int k = 0; k < 6; ++k)
                    if (SameName(item, kTexts[k])) {
                        texts[k] = cell;
                        present[k] = true;
                        // Index 1 is "Subject". An empty cell leaves setSubject false, "%Empty%"
                        // sets it with an empty text, and other text sets it with that text.
                        if (k == 1 && !cell.IsEmpty()) {
                            setSubject = true;
                            if (cell.CompareNoCase(kEmptySubject) == 0)
                                texts[k] = "";
                        }
                    }
            }
        }
        uint32_t category = 0;
        // Names count only when no fixed category is given. A name missing from the table leaves
        // category at 0, as an empty cell does.
        if (ctid == 0 && !categoryName.IsEmpty()) {
            auto hit = categoryTable.find(categoryName.GetText());
            if (hit != categoryTable.end())
                category = hit->second;
        }
        HString html;
        bool isHtml = false;
        // Only a body the sanitizer cleaned is stored as HTML: a file from
        // outside never brings its own markup in unchecked.
        if (richText > 0 && present[2]) {
            HHtmlSanitizer sanitizer;
            // On 0 the cell stays in texts[2] as the plain body and isHtml stays false. Otherwise
            // the cleaned HTML is kept and the plain body is derived from it, so both carry the
            // same content.
            if (sanitizer.Sanitize(texts[2].GetText()) != 0) {
                html = sanitizer.GetOutput();
                texts[2] = "";
                HtmlToText(html.GetText(), texts[2]);
                isHtml = true;
            }
        }
        // Without an "ID" column, with an id of 0, or when the lookup gives null, the row creates
        // a new template instead of updating one.
        HObject* existing = hasId && tid != 0 ? GetTemplate(wid, tid, true) : nullptr;
        if (existing != nullptr) {
            if (category == 0) {
                HObject* current = Related(existing, "Category");
                category = current != nullptr ? current->GetOID() : 0;
            }
            // The update gets a full set of fields, so name, "To", "CC" and "BCC" without a column
            // must be loaded from the template or they would be overwritten with empty texts.
            for (int k : {0, 3, 4, 5})
                if (!present[k])
                    texts[k] = existing->GetProperty(kTexts[k]).GetText();
            // The flag and the text are restored together, because an empty subject alone cannot
            // tell whether one was set.
            if (!present[1]) {
                setSubject = existing->GetProperty(AppProp::SetSubject).GetInt() != 0;
                texts[1] = existing->GetProperty(AppProp::Subject).GetText();
            }
            if (!present[2]) {
                // The stored body as it is; a template without an HTML body
                // stays plain.
                texts[2] = existing->GetProperty(AppProp::Data).GetText();
                html = existing->GetProperty(AppProp::HtmlData).GetText();
                isHtml = richText > 0 && !html.IsEmpty();
            }
        }
        HTemplateFields fields;
        fields.name = texts[0].GetText();
        fields.setSubject = setSubject;
        fields.subject = texts[1].GetText();
        // ctid steps in only when neither the category name nor the existing template gave a
        // category.
        fields.ctid = category != 0 ? category : ctid;
        fields.data = texts[2].GetText();
        // Null, not an empty text, tells that the template has no HTML body.
        fields.html = isHtml ? html.GetText() : nullptr;
        fields.to = texts[3].GetText();
        fields.cc = texts[4].GetText();
        fields.bcc = texts[5].GetText();
        if (existing != nullptr)
            UpdateTemplate(wid, tid, fields);
        else
            CreateTemplate(wid, fields);
        return 0;
    } catch (const HToolsException& e) {
        // Only exceptions of the HToolsException family become a return code; others pass on to
        // the caller. The try also covers reading the import setting, so a failure there is
        // reported the same way.
        return e.GetCode();
    }
}
