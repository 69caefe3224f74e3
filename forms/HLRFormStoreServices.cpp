/*
 * Checks the database files of a workspace's forms and writes the report figures of one form
 * application, through one shared store object.
 */
#include "forms/HLRFormStoreServices.h"

#include "forms/FormApplication.h"
#include "forms/FormDatabase.h"
#include "core/HValue.h"
#include "forms/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"

void HLRFormStoreServices::VisitWorkSpaceFiles(HObject* workspace)
{
    if (workspace == nullptr)
        return;
    const uint32_t wid = workspace->GetOID();
    // An exception from one application ends the pass, leaving the later ones unvisited.
    for (HObject* form : GetCollectionMembers(workspace->GetObject("Forms")))
        CheckFormDatabases(wid, form->GetOID(), GetFormDatabaseGroup());
}

void HLRFormStoreServices::AppendReportLines(uint32_t n, std::vector<HString>& lines)
{
    HString line;
    line.Format("Form%d DB Count: %d", static_cast<int32_t>(n), OpenFormIndexFile(n, false)->GetProperty(FormProp::DBID).GetInt());
    // The list takes a copy, so line can be reused for the second figure.
    lines.push_back(line);
    line.Format("Form%d Data Count: %d", static_cast<int32_t>(n),
                GetFormDocuments(n, false)->GetProperty(FormProp::Count).GetInt());
    lines.push_back(line);
}

HLRFormStore& GetFormStore()
{
    // Built on the first call and kept until the process ends.
    static HLRFormStoreServices s_store;
    return s_store;
}
