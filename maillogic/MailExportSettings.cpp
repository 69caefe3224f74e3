/*
 * Stores a user's mail export choices as a search plus a list of columns, and runs the export from
 * them. SetPersonalExport writes the search part through FillSearchEntry and then rebuilds the
 * column list, turning each column value into an object with a name, an item id or both.
 * ExportMails reads the same object back: its columns serve every export, while the search comes
 * either from the settings or from the kept search that ts names. Both obtain the object through
 * GetPersonalExport with create set.
 */
#include "maillogic/MailExportSettings.h"

#include <cstdlib>
#include <cstring>

#include "addressbook/CustomerDefinition.h"
#include "core/HException.h"
#include "core/HString.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "search/HMailSearch.h"
#include "search/MailSearchLists.h"
#include "search/MailSearchRun.h"
#include "system/SystemAccess.h"

namespace {

void SetText(HObject* object, const char* name, const char* text) { object->SetProperty(name, HValue(text)); }
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The "Type" of a column's item definition; the empty value without one.
void CopyType(HObject* column, HObject* definition)
{
    // Without a definition nothing is written, which on a newly created column leaves "Type"
    // empty.
    if (definition != nullptr)
        column->SetProperty(MailLogicProp::Type, HValue(definition->GetProperty(MailLogicProp::Type)));
}

}  // namespace

HObject* GetPersonalExport(uint32_t aid, bool create)
{
    HMailApplication mailApp(aid);
    HObject* personal = mailApp.GetPersonalMail();
    if (!create)
        return personal->GetObject("ExportMail");
    return GetChildObject(personal, "ExportMail", kInterfaceTarget, "Object");
}

HObject* SetPersonalExport(uint32_t aid, const char* type, int32_t span, const HDate& setDate, const HDate& endDate,
                           int32_t fid, int32_t sf, bool search, int32_t orFlag, int32_t fuzzy, int32_t count,
                           bool itemName, const std::vector<HValue>& columns, HProperties* request)
{
    HMailApplication mailApp(aid);
    HObject* settings = GetPersonalExport(aid, true);
    FillSearchEntry(settings, type, span, setDate, endDate, fid, sf, 0, "", orFlag, fuzzy, search ? count : 0,
                    request);
    if (search) {
        SetInt(settings, MailLogicProp::Search, 1);
    } else {
        // Flags left by an earlier save with conditions are removed, because ExportMails hands
        // this same object to SetConditions.
        for (const char* name : {"Search", "OR", "Fuzzy"})
            Clear(settings, name);
    }
    // Checked before RemoveAll, so a call without columns does not empty the earlier column list.
    if (columns.empty())
        throw HLRException(LrError::ExportWithoutColumns, __FILE__, __LINE__);
    HObject* items = GetChildObject(settings, "Items", kInterfaceCollection, "List");
    ToCollection(items)->RemoveAll();
    const uint32_t wid = mailApp.GetMailApplicationWID();
    for (const HValue& value : columns) {
        HObject* column = CreateStoredObject("Object", items);
        ToCollection(items)->Add(ToPersist(column));
        // An item id, as a number or as the decimal text a request gives.
        if (const uint32_t iid = ItemIdOf(value); iid != 0) {
            SetInt(column, MailLogicProp::IID, int32_t(iid));
            HCollection* definitions = ToCollection(mailApp.GetMailItemList(false));
            CopyType(column, definitions != nullptr && iid != 0 ? definitions->GetObjectByOID(iid) : nullptr);
            continue;
        }
        const HString text(value.GetText());
        // "CompanyItem12" becomes Item "Company" with IID 12: strtoul starts right behind the
        // prefix and gives 0 when no digits follow. With fid -6 neither prefix is recognised and
        // the whole text is stored as a column name.
        if (fid != -6 && StartsWith(text.GetText(), "CompanyItem")) {
            const uint32_t iid = uint32_t(std::strtoul(text.GetText() + std::strlen("CompanyItem"), nullptr, 10));
            SetText(column, "Item", "Company");
            SetInt(column, MailLogicProp::IID, int32_t(iid));
            CopyType(column, FindCompanyItem(wid, false, iid));
        } else if (fid != -6 && StartsWith(text.GetText(), "PersonItem")) {
            const uint32_t iid = uint32_t(std::strtoul(text.GetText() + std::strlen("PersonItem"), nullptr, 10));
            SetText(column, "Item", "Person");
            SetInt(column, MailLogicProp::IID, int32_t(iid));
            CopyType(column, FindPersonItem(wid, false, iid));
        } else {
            // Plain column names such as "Subject" are kept as text and get neither an IID nor a
            // Type.
            SetText(column, "Item", text.GetText());
        }
    }
    // The flag is stored by presence: false removes the property instead of writing 0.
    if (itemName)
        SetInt(settings, MailLogicProp::ItemName, 1);
    else
        Clear(settings, MailLogicProp::ItemName);
    return settings;
}

void ExportMails(uint32_t aid, const HValue& ts)
{
    HMailApplication mailApp(aid);
    HObject* settings = GetPersonalExport(aid, true);
    HMailSearch& search = GetMailSearchObject();
    // Export takes no arguments, so mode, application, workspace, columns and conditions must all
    // be set on the search object before it is called.
    search.mode = HLRSearchManager::kModePaged;
    search.SetProperty(MailLogicProp::BS, HValue().SetInt(int32_t(aid)));
    search.SetProperty(MailLogicProp::WID, HValue().SetInt(int32_t(mailApp.GetMailApplicationWID())));
    search.SetExportItems(settings->GetObject("Items"));
    if (ts.IsEmpty()) {
        // The settings are a kept search of their own: their type, span and
        // folder apply, and their conditions when "Search" is set.
        search.SetConditions(settings);
    } else {
        HObject* entry = FindSearchList(aid, ts);
        if (entry == nullptr)
            throw HLRException(LrError::SavedSearchNotFound, __FILE__, __LINE__);
        search.LoadState(entry);
    }
    search.Export();
}
