/*
 * Constructing the set also registers the application classes through RegisterAppClasses.
 */
#include "app/HPostTreeSet.h"

#include "app/AppClasses.h"

HPostTreeSet::HPostTreeSet(HDatabase* database) : HTreeSet(database) { RegisterAppClasses(); }

HPostTreeSet::~HPostTreeSet() = default;
