#include "system/SystemClasses.h"

#include "objdb/HObjectRegister.h"
#include "system/HGroup.h"
#include "system/HGroups.h"
#include "system/HUser.h"
#include "system/HUsers.h"

void RegisterSystemClasses()
{
    // Function statics: the classes' files may call this during static
    // initialisation before this file's own statics exist.
    static HObjectRegister<HUsers> s_registerUsers("Users");
    static HObjectRegister<HUser> s_registerUser("User");
    static HObjectRegister<HGroups> s_registerGroups("Groups");
    static HObjectRegister<HGroup> s_registerGroup("Group");
}

namespace {
[[maybe_unused]] const bool s_registered = (RegisterSystemClasses(), true);
}
