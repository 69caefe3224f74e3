#pragma once
// The Mail command's drafts: composing, attachments, placeholders, sending,
// receiving on request and notices about a mail.

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

class HLRSystem;

class HMailDraftMethods : public HMailCommandArea {
public:
    // system: the application object the command serves (not owned).
    explicit HMailDraftMethods(HLRSystem& system) : m_system(system) {}

    // ---- drafts, receiving and notices ---------------------------
    const HValue& GetDraft(HArgs& arguments);          // (aid, did); 22218
    const HValue& InitDraft(HArgs& arguments);         // req BS, Type, MID, DBID, CID, Text, FID: the DID
    const HValue& SetDraft(HArgs& arguments);          // the compose page's fields
    const HValue& SetDraftTo(HArgs& arguments);        // (aid, did, text) needs 3
    const HValue& CancelDraft(HArgs& arguments);       // req BS, DID, MID, DBID, Type
    const HValue& SaveDraftMail(HArgs& arguments);     // req BS, DID, Type, MID, DBID: the record
    const HValue& AddDraftFile(HArgs& arguments);      // req BS, DID, upload "File": the file id
    const HValue& DeleteDraftFile(HArgs& arguments);   // req BS, DID, FileID
    const HValue& SetTemplateFiles(HArgs& arguments);  // req BS, DID, TID
    const HValue& SetInsertAddress(HArgs& arguments);  // req BS, DID, AddressType, ... Target, To, CC, BCC
    const HValue& CutLineString(HArgs& arguments);     // (aid, text) needs 2
    // (names... [, mode]); req BS, MID, DBID, Type, DID: the placeholders of
    // the named request values replaced in place.
    const HValue& TranslateArgs(HArgs& arguments);
    // req BS, DID, Type, MID, DBID, Status, NextUID, FID: the MID of the sent mail.
    // The system's databases are closed afterwards: objects the page held
    // before are gone.
    const HValue& SendMail(HArgs& arguments);
    // req BS, every MID: 1 when more than 20 were given and the rest waits.
    const HValue& SendEachMails(HArgs& arguments);
    const HValue& ReceiveMail(HArgs& arguments);  // req BS: true when receiving succeeded
    // req BS, MID, DBID, Type, every NotifyUIDs and the notice's texts; 22027.
    const HValue& Notify(HArgs& arguments);

private:
    HLRSystem& m_system;
};
