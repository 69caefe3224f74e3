#include "app/AppClasses.h"

#include "app/HLRTemplateList.h"
#include "app/HPostTreeSet.h"
#include "objdb/HObjectRegister.h"

void RegisterAppClasses()
{
    // Function statics: the classes' files may call this during static
    // initialisation before this file's own statics exist.
    static HObjectRegister<HPostTreeSet> s_registerPostTreeSet("PostTreeSet");
    static HObjectRegister<HLRTemplateList> s_registerTemplateList("LRTemplateList");
    static HObjectRegister<HLRTemplateRelation> s_registerTemplateRelation("LRTemplateRelation");
}

namespace {
[[maybe_unused]] const bool s_registered = (RegisterAppClasses(), true);
}
