#pragma once
// The Mail command's access answers: whether the user may change, delete,
// send, attach or comment in a mail application, as a question (true or
// empty) or as a guard (empty or the error code).

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

class HGeneralSystem;

class HMailAccessMethods : public HMailCommandArea {
public:
    // system: whose log-in and request the answers read (not owned).
    explicit HMailAccessMethods(HGeneralSystem& system) : m_system(system) {}

    // ---- access answers ----------------------------------------------
    // The questions answer true or empty; the guards empty or their code.
    const HValue& IsAccessDisable(HArgs& arguments);  // (uid); req BS
    const HValue& IsAccessModify(HArgs& arguments);   // (aid [, uid])
    const HValue& IsAccessSend(HArgs& arguments);     // (aid)
    const HValue& IsAccessFile(HArgs& arguments);     // (aid)
    const HValue& IsAccessDelete(HArgs& arguments);   // (aid) or (aid, mid, type [, write [, dbid]])
    const HValue& IsAccessComment(HArgs& arguments);  // (aid, mid, dbid, comment, type [, write])
    const HValue& AccessModify(HArgs& arguments);     // 22107
    const HValue& AccessDelete(HArgs& arguments);     // 22108
    const HValue& AccessSend(HArgs& arguments);       // 22109
    const HValue& AccessFile(HArgs& arguments);       // 22110
    const HValue& AccessComment(HArgs& arguments);    // 22136

private:
    HGeneralSystem& m_system;
};
