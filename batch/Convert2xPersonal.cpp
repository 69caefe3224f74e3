/*
 * When the installation is connected, refreshes the name of each user record that has a ConnectUID
 * from the Pardel user it points to; a zero or unresolved link leaves the name untouched.
 */
#include "app/HLRUser.h"
#include "batch/Convert2x.h"
#include "batch/PropertyNames.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"

void RefreshConnectedUserNames()
{
    if (!IsConnect())
        return;
    for (HObject* user : GetCollectionMembers(GetUserList(0))) {
        const uint32_t linked = user->GetProperty(BatchProp::ConnectUID).GetDWord();
        if (HObject* source = linked != 0 ? GetPardelUser(linked) : nullptr)
            user->SetProperty(BatchProp::Name, source->GetProperty(BatchProp::Name));
    }
}
