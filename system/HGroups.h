#pragma once
// HGroups ("Groups"): the stored list of groups below the user database's
// root. It owns its members as every container list does.

#include "objdb/HContainerList.h"

class HGroups : public HContainerList {
public:
    explicit HGroups(HDatabase* database);
    ~HGroups() override;

    const char* GetClassName() override { return "Groups"; }
};
