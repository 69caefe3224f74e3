#pragma once
// The Mail command's handling of what receiving left behind: error-mail
// records whose messages are dropped from the servers, and sets of split
// mails that never became whole.

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

class HLRSystem;

class HMailReceiveMethods : public HMailCommandArea {
public:
    // system: the application object the command serves (not owned).
    explicit HMailReceiveMethods(HLRSystem& system) : m_system(system) {}

    // ---- error mails and split mails -----------------------------
    // req BS, every MID (error-mail records): their messages deleted from
    // the servers; 22509 while receiving runs.
    const HValue& DeleteFromServer(HArgs& arguments);
    // req BS, every MID (sets of split mails): the sets and their fragments
    // dropped.
    const HValue& DeletePartial(HArgs& arguments);

private:
    HLRSystem& m_system;
};
