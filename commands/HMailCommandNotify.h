#pragma once
// The Mail command's notification settings of an application, and moves of
// a mail to another application.

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

class HLRSystem;

class HMailNotifyMethods : public HMailCommandArea {
public:
    // system: whose log-in the moves check and through which they go (not
    // owned).
    explicit HMailNotifyMethods(HLRSystem& system) : m_system(system) {}

    // ---- notification settings and moves between applications -------
    // Every part flag is 1 when the notice shows that part; every non-zero
    // IID names a custom item the notification shows.
    const HValue& SetNotify(HArgs& arguments);
    const HValue& SetAssignedNotify(HArgs& arguments);
    const HValue& SetToDoNotify(HArgs& arguments);
    const HValue& SetReceivedNotify(HArgs& arguments);
    // req WID, BS, MID, DBID, TID ("<aid>" or "<aid>-<fid>"), Comment; 22107
    // unless the user may change mail of both applications.
    const HValue& MoveSystem(HArgs& arguments);

private:
    HLRSystem& m_system;
};
