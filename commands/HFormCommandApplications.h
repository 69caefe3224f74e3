#pragma once
// The Form command's form applications and the lookups of their stored
// objects: the data file of a document's files, the form's root objects,
// a document, the login user's personal settings, whether the form can
// send its notification mail, and closing the form files.

#include "commands/HCommandBase.h"

class HFormApplicationMethods {
public:
    const HValue& CreateSystem(HArgs& arguments);
    const HValue& Modify(HArgs& arguments);
    const HValue& SetAvailable(HArgs& arguments);
    const HValue& GetFileDir(HArgs& arguments);
    const HValue& GetFormTop(HArgs& arguments);
    const HValue& GetFormIndex(HArgs& arguments);
    const HValue& GetFormData(HArgs& arguments);
    const HValue& GetPersonalForm(HArgs& arguments);
    const HValue& GetPersonalInfo(HArgs& arguments);
    const HValue& IsAvailableSystem(HArgs& arguments);
    const HValue& CloseDatabase(HArgs& arguments);
    const HValue& CloseIndexDatabase(HArgs& arguments);
};
