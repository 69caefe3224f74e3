#pragma once
// HMailCommand: the script object "Mail", the mail screens' only entry to
// the mail store: mail files and records, bodies and downloads, indexes,
// drafts, sending, handles, removal, folders, searches, the user's personal
// records and the settings of mail applications.
//
// Conventions every handler follows:
// - Positional arguments from HArgs (missing ones read as the shared empty
//   value: 0 or ""); a handler marked "needs n" answers the shared empty
//   value with fewer than n of them, without touching a file.
// - Identifiers read as unsigned 32-bit numbers, flags and modes as signed
//   ones, texts as the value's text form.
// - Request arguments by name: "BS" (the application of the mail screens),
//   "ID" (the application of the settings pages), "WID" (only to label the
//   access log), "MID" (a mail; several items form a list,
//   GetRequestIDList), "DBID", "Type" ("Received", "Sent", "Draft",
//   "Forward"), "DID", "FID"/"SFID"/"PID", "UID"/"NextUID", "Status".
// - An object argument must hold an object reference (type 0x1001);
//   anything else makes the handler answer empty. A time-stamp argument
//   counts only as a value of type 4 (else 0). Dates and times of page
//   variables are resolved by name like template names.
// - Answers: the shared empty, true or false value, or the shared result
//   value (integer, text, time stamp, object reference). Objects handed out
//   belong to their file's cache (valid until it is closed or the run ends).
// - Access: the guard table (commands/CommandGuards.h) checks the log-in,
//   the application's "Access" rows and, for settings, its managers before
//   a handler runs; the handlers themselves check no rights.
//
// The readings and access-log records every area shares are in
// commands/MailCommandArea.h.

#include <cstdint>
#include <tuple>

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"
#include "commands/HMailCommandLists.h"
#include "commands/HMailCommandSettings.h"
#include "commands/HMailCommandDrafts.h"
#include "commands/HMailCommandWork.h"
#include "commands/HMailCommandSearch.h"
#include "commands/HMailCommandRules.h"
#include "commands/HMailCommandNotify.h"
#include "commands/HMailCommandReceive.h"
#include "commands/HMailCommandAccess.h"
#include "core/HDateTime.h"
#include "core/HString.h"

class HMailCommand : public HCommandBase, public HMailCommandArea {
public:
    HMailCommand() = default;
    ~HMailCommand() override;
    HMailCommand(const HMailCommand&) = delete;
    HMailCommand& operator=(const HMailCommand&) = delete;

    // The dispatch rule over the 207-name method table (HMailCommand.cpp).
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The names of the method table, in table order (for tests and reviews).
    static const char* const* GetMethodNames(size_t& count);
    // Whether the name is in the table.
    static bool IsMethodBuilt(const char* name);

    // ---- bodies of a draft -----------------------------------------------------------
    // (draft); req BS. The body with its signature: written as "<tt>" text
    // with links (View), through the HTML viewer (ViewHtml: true), or
    // answered (GetBody, GetBodyHtml).
    const HValue& View(HArgs& arguments);
    const HValue& ViewHtml(HArgs& arguments);
    const HValue& GetBody(HArgs& arguments);
    const HValue& GetBodyHtml(HArgs& arguments);

    // ---- mail files and records ----------------------------------------------------------
    const HValue& GetMailTop(HArgs& arguments);        // (aid [, write]) needs 1; 22501
    const HValue& GetMailIndex(HArgs& arguments);      // (aid [, write]) needs 1; 22502
    const HValue& GetWorkIndexTop(HArgs& arguments);   // (aid [, write]) needs 1; 22535
    const HValue& GetMail(HArgs& arguments);           // (aid, mid [, write]) needs 2
    // (aid, mid, dbid [, charset [, write]]) needs 3: the record, read again
    // from its raw source when it is older than the current reader, failed
    // to convert as UTF-8, lacks an HTML body the source has, or another
    // charset is asked for ("-": the mail's own). Reading again commits.
    const HValue& GetReceivedMailData(HArgs& arguments);
    const HValue& GetSentMailData(HArgs& arguments);      // (aid, mid, dbid [, write]) needs 3
    const HValue& GetIncludedMailData(HArgs& arguments);  // (aid, mid, dbid, imid [, write]) needs 4
    const HValue& IsMailSource(HArgs& arguments);         // (aid, mid) needs 2
    const HValue& GetSourceDir(HArgs& arguments);         // (aid, mid) needs 2: "mail<N>/m<N>-<k>"
    const HValue& GetReceivedDir(HArgs& arguments);       // (aid, dbid) needs 2: "mail<N>/m<N>r<DBID>"
    const HValue& GetSentDir(HArgs& arguments);           // (aid, dbid) needs 2: "mail<N>/m<N>s<DBID>"
    // () every mail file; (aid, type, dbid) one data file ("Received": the
    // received one, any other type the sent one).
    const HValue& CloseDatabase(HArgs& arguments);
    const HValue& CloseIndexDatabase(HArgs& arguments);  // (aid)
    const HValue& CloseWorkDatabase(HArgs& arguments);   // (aid)
    // (aid, mid, dbid, imid, part path) needs 5: the included mail's IMID.
    const HValue& CreateIncludedMailData(HArgs& arguments);
    // (aid, mid, dbid [, included [, path [, type [, file name [,
    // disposition]]]]]) needs 3: the mail or a part as the response.
    const HValue& WriteContents(HArgs& arguments);
    // (files, aid, dbid) needs 3: true; empty when files holds no object.
    const HValue& WriteFiles(HArgs& arguments);
    // (aid, mid, dbid [, included]) needs 3: true.
    const HValue& WriteFilesFromMailSource(HArgs& arguments);
    // (html, wid, aid, mid, dbid) needs 5: the html with every image source
    // "cid:<id>" naming a part of the received mail replaced by that part's
    // address on the download page, so that the image shows in place.
    const HValue& LinkInlineParts(HArgs& arguments);

    // ---- personal records ----------------------------------------------------------------
    const HValue& GetPersonalMail(HArgs& arguments);  // (aid) needs 1
    const HValue& GetPersonalInfo(HArgs& arguments);  // (aid) needs 1


    // The command's object of one area: the method table's rows run their
    // handlers on it.
    template <class Area>
    Area& GetArea()
    {
        return std::get<Area>(m_areas);
    }


private:
    enum class BodyKind { kPlain, kHtml };
    // The joined body of the draft of argument 0, or false (nothing to do).
    bool MakeDraftBody(HArgs& arguments, BodyKind kind, HString& out);

    std::tuple<HMailAccessMethods, HMailReceiveMethods, HMailNotifyMethods, HMailRuleMethods, HMailSearchMethods, HMailWorkMethods, HMailDraftMethods, HMailSettingMethods, HMailListMethods> m_areas;
};
