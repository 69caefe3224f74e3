#pragma once
// The Mail command's mail files and records: the bodies of a draft, the mail
// files, records and data of received, sent and included mails, downloads,
// and the user's personal records of an application.

#include "commands/HCommandBase.h"
#include "commands/MailCommandArea.h"

class HLRSystem;
#include "core/HString.h"

class HMailRecordMethods : public HMailCommandArea {
public:
    // system: the application object the command serves (not owned).
    explicit HMailRecordMethods(HLRSystem& system) : m_system(system) {}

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

private:
    HLRSystem& m_system;
    enum class BodyKind { kPlain, kHtml };
    // The joined body of the draft of argument 0, or false (nothing to do).
    bool MakeDraftBody(HArgs& arguments, BodyKind kind, HString& out);
};
