#include "mailstore/MailStoreClasses.h"

#include "app/HLRInner.h"
#include "app/HLRWorkSpace.h"
#include "mailstore/HLRMail.h"
#include "mailstore/HLRTimeStampMap.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemLogic.h"
#include "objdb/HObjectRegister.h"

namespace {

class MailWorkSource : public HLRMailWorkSource {
public:
    // An application whose work file is missing has nothing to count.
    HObject* GetWorkUser(uint32_t aid, uint32_t uid, bool write) override
    {
        HMailApplication mailApp(aid);
        return mailApp.OpenMailFile("mworkindex", write) != nullptr ? mailApp.GetWorkUser(uid, write) : nullptr;
    }
    HObject* GetInboxRelation(uint32_t aid, bool write) override
    {
        HMailApplication mailApp(aid);
        return mailApp.OpenMailFile("mworkindex", write) != nullptr ? mailApp.GetInboxRelation(write) : nullptr;
    }
    void CloseMailWorkDatabase(uint32_t aid) override
    {
        HMailApplication mailApp(aid);
        mailApp.CloseMailWorkDatabase();
    }
    bool GetWorkIndexPath(uint32_t aid, HString& out) override
    {
        HMailApplication mailApp(aid);
        // Where the group opens it (the data path follows a viewed period),
        // without making the folder as the group's own path call would.
        HString dir;
        mailApp.MakeMailDirName(dir);
        out = HLRInner::GetDataPath();
        out += "/";
        out += dir;
        out += "/mworkindex.odbx";
        return true;
    }
    bool IsWorkIndexOpen(uint32_t aid) override
    {
        HMailApplication mailApp(aid);
        HString dir;
        mailApp.MakeMailDirName(dir);
        return GetMailDBGroup().IsOpen(dir.GetText(), "mworkindex");
    }
};

}  // namespace

HLRMailWorkSource& GetMailStoreWorkSource()
{
    static MailWorkSource s_source;
    return s_source;
}

void RegisterMailStoreClasses()
{
    // Function statics: the classes' files may call this during static
    // initialisation before this file's own statics exist.
    static HObjectRegister<HLRMail> s_registerMail("LRMail");
    static HObjectRegister<HLRSentMail> s_registerSentMail("LRSentMail");
    static HObjectRegister<HLRTimeStampMap> s_registerMap("LRTimeStampMap");
    static HObjectRegister<HLRTimeStampRelation> s_registerRelation("LRTimeStampRelation");
    static HObjectRegister<HMailCustomerIndexMap> s_registerCustomerMap("CustomerUniqueStringMap");
}

namespace {
[[maybe_unused]] const bool s_registered = (RegisterMailStoreClasses(), true);
}
