#include "maillogic/HLRPostStoreServices.h"

#include <cstring>

#include "core/HValue.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"

bool HLRPostStoreServices::AppendReportLines(const char* group, uint32_t wid, std::vector<HString>& lines)
{
    HString line;
    if (std::strcmp(group, "Post") == 0) {
        HCollection* cards = ToCollection(GetPostCards(wid, false));
        line.Format("Post Data Count: %d", cards != nullptr ? cards->GetCount() : 0);
        lines.push_back(line);
        return true;
    }
    if (std::strcmp(group, "PostCustomer") == 0) {
        HObject* top = OpenPostCustomerIndexFile(wid, false);
        line.Format("Post Customer Temp DB Count: %d", top != nullptr ? top->GetProperty(MailLogicProp::DBID).GetInt() : 0);
        lines.push_back(line);
        HObject* index = GetPostMailIndex(wid, false);
        line.Format("Post Customer Temp Data Count: %d", index != nullptr ? index->GetProperty(MailLogicProp::Count).GetInt() : 0);
        lines.push_back(line);
        return true;
    }
    return false;
}

void RegisterPostStoreServices()
{
    static HLRPostStoreServices s_services;
    static const bool s_added = (AddStoreServices(&s_services), true);
    (void)s_added;
}
