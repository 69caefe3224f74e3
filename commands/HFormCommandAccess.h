#pragma once
// The Form command's access rights of a form application: the five rows
// (req ID and "Access"/"AccessUIDs", "AccessCreate"/"CreateUIDs", ...), the
// questions true or empty and their guards empty or the access error.

#include "commands/HCommandBase.h"

class HFormAccessMethods {
public:
    const HValue& SetAccess(HArgs& arguments);
    const HValue& AccessCreate(HArgs& arguments);   // (n)
    const HValue& AccessModify(HArgs& arguments);   // as IsAccessModify
    const HValue& AccessDelete(HArgs& arguments);   // as IsAccessDelete
    const HValue& AccessFile(HArgs& arguments);     // (n)
    const HValue& AccessComment(HArgs& arguments);  // as IsAccessComment
    const HValue& IsAccessDisable(HArgs& arguments);  // (uid); req BS
    const HValue& IsAccessCreate(HArgs& arguments);   // (n)
    const HValue& IsAccessModify(HArgs& arguments);   // (n, rid [, mode [, dbid]])
    const HValue& IsAccessDelete(HArgs& arguments);   // (n, rid [, mode [, dbid]])
    const HValue& IsAccessFile(HArgs& arguments);     // (n)
    const HValue& IsAccessComment(HArgs& arguments);  // (n, rid, dbid, cmid [, mode])
};
