#pragma once
// HPostTreeSet ("PostTreeSet"): the bulk-mail cards of a workspace's post
// file ("Cards", keyed by card id). It is a plain HTreeSet stored under its
// own class name; its records are exactly those of HTreeSet.

#include "objdb/HTreeSet.h"

class HPostTreeSet : public HTreeSet {
public:
    explicit HPostTreeSet(HDatabase* database);
    ~HPostTreeSet() override;

    const char* GetClassName() override { return "PostTreeSet"; }
};
