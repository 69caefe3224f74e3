#pragma once
// The Form command's settings pages of a form application: its fixed and
// free items, queries and report queries, the list view, the notification
// settings and mail, and the notice.

#include "commands/HCommandBase.h"

class HFormSettingMethods {
public:
    const HValue& SetFixedItem(HArgs& arguments);
    const HValue& AddItem(HArgs& arguments);
    const HValue& ModifyItem(HArgs& arguments);
    const HValue& DeleteItem(HArgs& arguments);
    const HValue& AddQuery(HArgs& arguments);
    const HValue& ModifyQuery(HArgs& arguments);
    const HValue& DeleteQuery(HArgs& arguments);
    const HValue& AddReportQuery(HArgs& arguments);
    const HValue& ModifyReportQuery(HArgs& arguments);
    const HValue& DeleteReportQuery(HArgs& arguments);
    const HValue& SetNotify(HArgs& arguments);
    const HValue& SetNotifyMail(HArgs& arguments);
    const HValue& SetView(HArgs& arguments);
    const HValue& SetInformation(HArgs& arguments);
};
