#include "addressbook/HLRCustomerStoreServices.h"

#include <strings.h>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerImport.h"
#include "addressbook/PropertyNames.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"

namespace {

using Opener = HObject* (*)(uint32_t, bool);

struct RootFile {
    const char* name;
    Opener open;
};

// The root-object names of the workspace's customer files.
constexpr RootFile kRootFiles[] = {
    {"customer", OpenCustomerFile},
    {"cindex", OpenCustomerIndexFile},
    {"cyomiindex", OpenCustomerYomiIndexFile},
    {"ccodeindex", OpenCustomerCodeIndexFile},
    {"cnameindex", OpenCustomerNameIndexFile},
    {"ctelindex", OpenCustomerTelIndexFile},
    {"cmailindex", OpenCustomerMailIndexFile},
};

}  // namespace

HObject* HLRCustomerStoreServices::OpenCustomerRoot(const char* name, uint32_t wid, bool write)
{
    if (name == nullptr)
        return nullptr;
    for (const RootFile& file : kRootFiles) {
        if (strcasecmp(name, file.name) != 0)
            continue;
        try {
            return file.open(wid, write);
        } catch (const HException&) {
            // A workspace without an address book has no such root.
            return nullptr;
        }
    }
    return nullptr;
}

void HLRCustomerStoreServices::VisitWorkSpaceFiles(HObject* workspace)
{
    if (workspace == nullptr)
        return;
    const uint32_t wid = workspace->GetOID();
    for (const RootFile& file : kRootFiles) {
        try {
            file.open(wid, false);
        } catch (const HException&) {
            // A file that is missing or refused is the check's to report.
        }
    }
}

// One of each for the life of the process, as the application object
// holds them; never destroyed, so that no page's error list outlives the
// table that names it.
HObject* GetCompanyImport(HGeneralSystem& owner)
{
    static HCompanyImport* const s_companies = new HCompanyImport(owner);
    s_companies->ServeFor(owner);
    return s_companies;
}

HObject* GetPersonImport(HGeneralSystem& owner)
{
    static HPersonImport* const s_persons = new HPersonImport(owner);
    s_persons->ServeFor(owner);
    return s_persons;
}

void HLRCustomerStoreServices::AppendReportLines(uint32_t wid, std::vector<HString>& lines)
{
    HObject* index = OpenCustomerIndexFile(wid, false);
    HString line;
    line.Format("Customer DB Count: %d", index != nullptr ? index->GetProperty(CustomerProp::DBID).GetInt() : 0);
    lines.push_back(line);
    HCollection* cards = ToCollection(GetCustomerCards(wid, false));
    line.Format("Customer Data Count: %d", cards != nullptr ? cards->GetCount() : 0);
    lines.push_back(line);
}

HLRCustomerStore& GetCustomerStore()
{
    static HLRCustomerStoreServices s_store;
    return s_store;
}
