#pragma once
// The Mail command's work on mails: handles, properties, threads,
// customers and comments, and removal into the trash and back.

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

class HLRSystem;

class HMailWorkMethods : public HMailCommandArea {
public:
    // system: the application object the command serves (not owned).
    explicit HMailWorkMethods(HLRSystem& system) : m_system(system) {}

    // ---- handles, properties and comments --------------------------
    // req BS, MID, DBID, Type for the handle methods.
    // SetHandle, SetMailProperty and MakeStatusFinished with a posted
    // "MailState" (GetMailState of the page that was shown) are refused
    // with 22528 or 22529 when the mail changed since, the user who did it
    // named in the request's "ErrorUser".
    const HValue& GetMailState(HArgs& arguments);   // (aid, mid, dbid, type) needs 4
    const HValue& CheckHandle(HArgs& arguments);    // 22219, 22220, 22520, 22521
    const HValue& SetHandle(HArgs& arguments);      // ([force]); 22223, 22520, 22523, 22524
    const HValue& ReleaseHandle(HArgs& arguments);
    const HValue& SetMailProperty(HArgs& arguments);      // access log "の移動", then the fields
    const HValue& SetAjaxMailProperty(HArgs& arguments);  // without status, folder and log
    const HValue& SetEachMailProperty(HArgs& arguments);  // every checked mail
    const HValue& MakeStatusFinished(HArgs& arguments);   // req BS, MID, DBID
    const HValue& ModifyThread(HArgs& arguments);         // (aid, mid [, parent]) needs 2; 22539
    const HValue& ChangeCustomer(HArgs& arguments);       // (aid, mid, dbid, type, customer [, entry]) needs 5
    const HValue& AddComment(HArgs& arguments);           // req BS, MID, DBID, Type, Comment: the id
    const HValue& DeleteComment(HArgs& arguments);        // req BS, MID, DBID, Type, CMID

    // ---- removal, trash and restore --------------------------------
    const HValue& RemoveMail(HArgs& arguments);          // req WID, BS, MID; 22545
    const HValue& RemoveSelectedMail(HArgs& arguments);  // req WID, BS, every MID
    const HValue& DeleteSelectedMail(HArgs& arguments);  // req WID, BS, every MID (trash only)
    const HValue& RestoreMail(HArgs& arguments);         // req WID, BS, every MID
    const HValue& DeleteAllGarbages(HArgs& arguments);   // req WID, BS
    // req WID, ID, Mode (2 a period, 1 a folder, 0 the whole application;
    // anything else 10201 and nothing deleted), FID, SF; page SetDate, EndDate.
    const HValue& DeleteAll(HArgs& arguments);
    const HValue& DeleteSource(HArgs& arguments);      // req WID, BS, MID, DBID, Type
    const HValue& DeleteReplyDraft(HArgs& arguments);  // req WID, BS, MID, DBID, Status, NextUID
    const HValue& FixMails(HArgs& arguments);          // req BS, every MID: the count

private:
    HLRSystem& m_system;
};
