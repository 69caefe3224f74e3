#pragma once
// HGroup ("Group"): one group of the shared user database; its name and
// members are ordinary named properties and relations of the record.

#include "objdb/HTarget.h"

class HGroup : public HTarget {
public:
    explicit HGroup(HDatabase* database);
    ~HGroup() override;

    const char* GetClassName() override { return "Group"; }
};
