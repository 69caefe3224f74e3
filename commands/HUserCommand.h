#pragma once
// HUserCommand: the script object "User". Pages maintain users and groups,
// the link to a Pardel user database and each user's view, default and
// notification settings through it; every handler reads the request and
// calls one operation of app/UserMaintenance.h or commands/UserLink.h.
//
// Who may call what is decided before a handler runs, by the guard table
// (commands/CommandGuards.h): adding and removing users and groups and the
// link need the administrator; the per-user settings and "Modify" need a
// log-in, and a "UID" other than the caller's own needs the administrator;
// "GetUserName" is open.

#include "commands/HCommandBase.h"

class HLRSystem;

class HUserCommand : public HCommandBase {
public:
    // system: the application object the command serves (not owned).
    explicit HUserCommand(HLRSystem& system) : m_system(system) {}
    ~HUserCommand() override = default;
    HUserCommand(const HUserCommand&) = delete;
    HUserCommand& operator=(const HUserCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // ---- handlers, in method-table order ----
    // The name of UID (position 0) as a text, "" for an unknown id; empty
    // without an argument.
    const HValue& GetUserName(HArgs& arguments);
    // The new UID.
    const HValue& Add(HArgs& arguments);
    // Linked mode: first workspace, image and (outside administrator pages)
    // memo. Own mode, administrator page: every field; other pages: contact
    // data, image and memo.
    const HValue& Modify(HArgs& arguments);
    const HValue& ModifyUserDefault(HArgs& arguments);
    const HValue& Delete(HArgs& arguments);
    const HValue& DeleteAll(HArgs& arguments);
    // "FirstFID<AID>" reading 0 falls back to "SFID<AID>".
    const HValue& SetDefault(HArgs& arguments);
    const HValue& SetNotify(HArgs& arguments);
    const HValue& SetPushNotify(HArgs& arguments);
    const HValue& SetMemo(HArgs& arguments);
    const HValue& SetView(HArgs& arguments);
    const HValue& SetAppmenuView(HArgs& arguments);
    // The new GID.
    const HValue& AddGroup(HArgs& arguments);
    const HValue& ModifyGroup(HArgs& arguments);
    const HValue& DeleteGroup(HArgs& arguments);
    const HValue& DeleteAllGroup(HArgs& arguments);
    const HValue& SetConnect(HArgs& arguments);
    const HValue& SetAvailableUsers(HArgs& arguments);

private:
    HLRSystem& m_system;
};
