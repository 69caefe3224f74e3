/*
 * Keeps a process-wide list of registered stores and puts each question to them in order of
 * registration. The first store that gives a non-null or true answer ends the search, so an
 * earlier store hides a later one that knows the same name. The list holds bare pointers: a store
 * has to stay alive until it is removed.
 */
#include "app/HLRStoreServices.h"

#include <algorithm>

#include "core/HException.h"

namespace {

std::vector<HLRStoreServices*>& Stores()
{
    // Built on first use, so a store that registers during static initialisation already finds the
    // list.
    static std::vector<HLRStoreServices*> stores;
    return stores;
}

}  // namespace

void AddStoreServices(HLRStoreServices* services)
{
    // Null and repeated registrations are dropped, so no store is asked twice.
    if (services != nullptr && std::find(Stores().begin(), Stores().end(), services) == Stores().end())
        Stores().push_back(services);
}

void RemoveStoreServices(HLRStoreServices* services)
{
    // Removing a store that was not registered changes nothing.
    Stores().erase(std::remove(Stores().begin(), Stores().end(), services), Stores().end());
}

const std::vector<HLRStoreServices*>& GetStoreServices() { return Stores(); }

HObject* FindWorkSpaceRoot(const char* name, uint32_t wid, bool write)
{
    for (HLRStoreServices* store : Stores())
        if (HObject* root = store->OpenWorkSpaceRoot(name, wid, write))
            return root;
    return nullptr;
}

HObject* FindServiceObject(const char* name)
{
    for (HLRStoreServices* store : Stores())
        if (HObject* object = store->GetServiceObject(name))
            return object;
    return nullptr;
}

HObject* FindMailTop(uint32_t aid, bool write)
{
    for (HLRStoreServices* store : Stores())
        if (HObject* top = store->GetMailTop(aid, write))
            return top;
    return nullptr;
}

bool CollectReportLines(const char* group, uint32_t id, std::vector<HString>& lines)
{
    for (HLRStoreServices* store : Stores())
        if (store->AppendReportLines(group, id, lines))
            return true;
    return false;
}

bool FindMailToLink(uint32_t aid, const char* query, HString& url)
{
    for (HLRStoreServices* store : Stores())
        if (store->MakeMailToLink(aid, query, url))
            return true;
    return false;
}
