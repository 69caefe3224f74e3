#pragma once
// HUsers ("Users"): the stored list of users below the user database's root.
// It owns its members as every container list does.

#include "objdb/HContainerList.h"

class HUsers : public HContainerList {
public:
    explicit HUsers(HDatabase* database);
    ~HUsers() override;

    const char* GetClassName() override { return "Users"; }
};
