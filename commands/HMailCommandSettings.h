#pragma once
// The Mail command's settings of mail applications: the applications
// themselves, views, alerts, information text, statuses, access rows,
// receiving, log, accounts and senders.

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

class HLRSystem;

class HMailSettingMethods : public HMailCommandArea {
public:
    // system: the application object the command serves (not owned).
    explicit HMailSettingMethods(HLRSystem& system) : m_system(system) {}

    // ---- views, alerts, information, statuses and access rows ------------------------------
    const HValue& SetView(HArgs& arguments);          // req ID and the view fields
    const HValue& SetAlert(HArgs& arguments);         // req ID, DLWarning, StatusWarning, DeleteWarning
    // req BS, RichText, Information: with RichText the sanitised HTML in
    // "InformationHtml" and its plain text in "Information".
    const HValue& SetInformation(HArgs& arguments);
    const HValue& AddStatus(HArgs& arguments);     // req ID, Name, Color: the new id
    const HValue& ModifyStatus(HArgs& arguments);  // req ID, SID, Name, Color; 22212
    // req ID and the five restriction rows (switch and "...UIDs" items,
    // "g"-prefixed items being groups); 22131, 22135, 22130, 22235.
    const HValue& SetAccess(HArgs& arguments);

    // ---- applications, accounts, senders, notices -------------------
    const HValue& IsDisableToAddSystem(HArgs& arguments);  // (wid): true also without it
    const HValue& AddSystem(HArgs& arguments);             // req WID, Name, Icon, URL: the AID
    const HValue& ModifySystem(HArgs& arguments);
    const HValue& DeleteSystem(HArgs& arguments);
    const HValue& IsAvailableSystem(HArgs& arguments);     // (aid)
    const HValue& SetAutoReceive(HArgs& arguments);
    const HValue& SetLog(HArgs& arguments);
    const HValue& SetCommonConfig(HArgs& arguments);
    const HValue& CheckAccount(HArgs& arguments);          // (server object); the account form
    const HValue& AddAccount(HArgs& arguments);            // ([skip check]): the ACID
    const HValue& ModifyAccount(HArgs& arguments);         // ([skip check])
    const HValue& DeleteAccount(HArgs& arguments);
    const HValue& AddFrom(HArgs& arguments);               // the FRID
    const HValue& ModifyFrom(HArgs& arguments);
    const HValue& GetFrom(HArgs& arguments);               // (aid, frid [, write]) needs 2
    const HValue& DeleteFrom(HArgs& arguments);
    const HValue& GetAutoForwardUIDs(HArgs& arguments);    // every ForwardUIDs: the session's list

private:
    HLRSystem& m_system;
};
