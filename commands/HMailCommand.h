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

#include "app/HDividerList.h"
#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"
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

// The divider list the mail command hands to pages: its dividers are the
// ones the mail store keeps for the application, read without writing, so
// that a page that only shows the list changes no file.
class HMailDividerList : public HDividerList {
protected:
    HObject* GetStoredDividers(int32_t aid) override;
};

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

    // ---- index lists, counts and address lookups (HMailCommandLists.cpp) ------------------
    // (aid, view [, key [, write [, flag]]]): a non-zero flag turns view -5
    // (received mails by time stamp) into -10 (the "RTIndex" order).
    const HValue& GetIndexMails(HArgs& arguments);
    const HValue& GetIndexPrevID(HArgs& arguments);  // (aid, view, key, position, mid [, flag]) needs 5
    const HValue& GetIndexNextID(HArgs& arguments);  // as GetIndexPrevID
    // (aid, type, from, to); an invalid date leaves its side open; 22541.
    const HValue& GetMailsCount(HArgs& arguments);
    const HValue& GetInboxCount(HArgs& arguments);        // (aid, fid [, subfolders]) needs 2
    const HValue& SetCheckedMails(HArgs& arguments);      // req BS, every MID: replaces the list
    const HValue& GetCheckedMails(HArgs& arguments);      // (aid) needs 1
    const HValue& GetTempCustomerMail(HArgs& arguments);  // (aid, ctid, tdbid) needs 3
    const HValue& GetTempCustomer(HArgs& arguments);      // (aid, address) needs 2
    const HValue& GetMailTo(HArgs& arguments);            // ([aid [, address]])
    const HValue& GetDomain(HArgs& arguments);            // (address) needs 1
    const HValue& IsValidMailAddress(HArgs& arguments);   // ([text]): true without an argument
    const HValue& UseMailServerInfo(HArgs& arguments);
    // (address, name) both not empty: true when the presets of the address's
    // domain were found and stored in the named scratch object.
    const HValue& FindMailServerFromAddress(HArgs& arguments);
    // Full-text searching is not offered: empty.
    const HValue& FtsSearch(HArgs& arguments);

    // ---- folders, thread tree and dividers (HMailCommandLists.cpp) ------------------------
    const HValue& OpenFolder(HArgs& arguments);        // (aid, fid) needs 2
    const HValue& CloseFolder(HArgs& arguments);       // (aid, fid) needs 2
    const HValue& SetFolderEnable(HArgs& arguments);   // req ID
    const HValue& SetFolderDisable(HArgs& arguments);  // req ID
    const HValue& AddFolder(HArgs& arguments);         // req ID, Name, PID: the new FID; 501, 10204
    const HValue& ModifyFolder(HArgs& arguments);      // req ID, FID, PID, Name; 501, 10204
    const HValue& DeleteFolder(HArgs& arguments);      // req ID, FID; 22530
    const HValue& IsMailInFolder(HArgs& arguments);    // req ID, FID
    const HValue& GetFolder(HArgs& arguments);         // (aid [, fid [, write]]) needs 1
    const HValue& GetFolderPath(HArgs& arguments);     // (aid [, fid]) needs 1
    const HValue& GetFolderView(HArgs& arguments);     // (wid, aid [, n [, text]]) needs 2
    const HValue& GetFolderSetting(HArgs& arguments);  // (wid, aid) needs 2
    const HValue& GetFolderOptions(HArgs& arguments);  // (aid [, selected [, default [, a [, b]]]]) needs 1
    const HValue& GetTreeView(HArgs& arguments);       // (aid, mid, n [, text]) needs 3
    const HValue& MoveMailToFolder(HArgs& arguments);  // req WID, BS, SFID, every MID
    // req ID, DVID, Name, Position, Value, Unit, Message, Color, Enabled;
    // page FixedDate, FixedTime: the divider's id; 22006.
    const HValue& SetDivider(HArgs& arguments);
    const HValue& DeleteDivider(HArgs& arguments);   // req ID, DVID
    const HValue& GetDividerList(HArgs& arguments);  // (aid, reverse): the command's list, added to
    // req BS, LineMessage, LineMessage2; page LineDate, LineTime, LineDate2,
    // LineTime2 (an invalid date clears its line's date, time and stamp).
    const HValue& SetLine(HArgs& arguments);
    const HValue& IsLeftWarning(HArgs& arguments);  // (aid) needs 1
    const HValue& IsLogWarning(HArgs& arguments);   // (aid) needs 1


    // The command's object of one area: the method table's rows run their
    // handlers on it.
    template <class Area>
    Area& GetArea()
    {
        return std::get<Area>(m_areas);
    }

    // The command's divider list (filled by the divider handlers).
    HDividerList& GetDividers() { return m_dividers; }

private:
    enum class BodyKind { kPlain, kHtml };
    // The joined body of the draft of argument 0, or false (nothing to do).
    bool MakeDraftBody(HArgs& arguments, BodyKind kind, HString& out);

    HMailDividerList m_dividers;
    std::tuple<HMailAccessMethods, HMailReceiveMethods, HMailNotifyMethods, HMailRuleMethods, HMailSearchMethods, HMailWorkMethods, HMailDraftMethods, HMailSettingMethods> m_areas;
};
