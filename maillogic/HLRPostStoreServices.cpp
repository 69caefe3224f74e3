/*
 * Answers the application object's questions about bulk mail by opening the "post" data read-only
 * for the report figures, or in the mode asked for the root. A missing object counts as 0.
 */
#include "maillogic/HLRPostStoreServices.h"

#include "core/HException.h"
#include "core/HValue.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"

HObject* HLRPostStoreServices::OpenPostRoot(uint32_t wid, bool write)
{
    try {
        return OpenPostFile(wid, write);
    } catch (const HException&) {
        // A workspace without bulk mail has no such root.
        return nullptr;
    }
}

void HLRPostStoreServices::AppendPostLines(uint32_t wid, std::vector<HString>& lines)
{
    HString line;
    HCollection* cards = ToCollection(GetPostCards(wid, false));
    // Prints "Post Data Count: 0" when there is no card collection, so the report keeps its line
    // either way.
    line.Format("Post Data Count: %d", cards != nullptr ? cards->GetCount() : 0);
    lines.push_back(line);
}

void HLRPostStoreServices::AppendPostCustomerLines(uint32_t wid, std::vector<HString>& lines)
{
    HString line;
    HObject* top = OpenPostCustomerIndexFile(wid, false);
    line.Format("Post Customer Temp DB Count: %d", top != nullptr ? top->GetProperty(MailLogicProp::DBID).GetInt() : 0);
    lines.push_back(line);
    HObject* index = GetPostMailIndex(wid, false);
    line.Format("Post Customer Temp Data Count: %d", index != nullptr ? index->GetProperty(MailLogicProp::Count).GetInt() : 0);
    lines.push_back(line);
}

HLRPostStore& GetPostStore()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and callers don't own it.
    static HLRPostStoreServices s_store;
    return s_store;
}
