/*
 * Answers script calls about mail records: builds a draft's body with its signature, looks up
 * records and directories in the mail store, closes its databases, and writes out contents and
 * attached files. The draft handlers share MakeDraftBody, which takes the application from the
 * request's BS field and the draft from the first argument. The lookups build a short-lived
 * HMailApplication from an id argument, and a call with too few arguments gets the empty value.
 * GetReceivedMailData goes beyond a lookup: it may parse a mail's kept source again and commit
 * before it answers.
 */
#include "app/HLRSystem.h"
#include "commands/HMailCommandRecords.h"

#include <cstring>
#include <vector>

#include "app/LRDataAccess.h"
#include "commands/MailCommandRequest.h"
#include "commands/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/MailDownloads.h"
#include "mailnet/HFileMail.h"
#include "mailnet/HMailPart.h"
#include "mailstore/HLRMail.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSystemLogic.h"
#include "markup/HHtmlViewer.h"
#include "markup/HtmlEscape.h"
#include "markup/OutputSink.h"
#include "script/ScriptNames.h"
#include "server/HCGIArgs.h"
#include "system/HSystem.h"

using mailcommand::Flag;
using mailcommand::Id;
using mailcommand::ObjectResult;
using mailcommand::RequestID;

namespace {

// The first bytes of text, moved back so that no UTF-8 character is cut.
size_t CharacterBoundary(const HString& text, size_t position)
{
    const size_t length = static_cast<size_t>(text.GetLength());
    // A position at or past the end becomes the length, so the loop below never reads beyond the
    // text and a signature then follows the whole body.
    if (position >= length)
        return length;
    const char* bytes = text.GetText();
    // UTF-8 continuation bytes have the form 10xxxxxx, so the loop steps back to the byte that
    // starts the character. For the three bytes E3 81 82 and position 2, it passes 82 and 81 and
    // stops at 0, before the character.
    while (position > 0 && (static_cast<unsigned char>(bytes[position]) & 0xC0) == 0x80)
        --position;
    return position;
}

// Gives the byte offset in the draft's body where the signature goes, or -1 for after the body.
// The offset counts only when the application's top record has SignatureAboveQuotedMessage set;
// name picks the property for the plain or the HTML body.
int32_t SignaturePosition(uint32_t aid, HObject* draft, const char* name)
{
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetMailTop(false);
    if (top == nullptr || top->GetProperty(CommandProp::SignatureAboveQuotedMessage).IsEmpty())
        return -1;
    const HValue& position = draft->GetProperty(name);
    // Emptiness is tested before the number is read because 0 is a real position, the signature
    // ahead of the body, while a draft without the property must give -1.
    return position.IsEmpty() ? -1 : position.GetInt();
}

}  // namespace

// ---- bodies of a draft -----------------------------------------------------------------------

bool HMailRecordMethods::MakeDraftBody(HArgs& arguments, BodyKind kind, HString& out)
{
    const uint32_t aid = RequestID("BS");
    HObject* draft = arguments.GetCount() > 0 ? ObjectArgument(arguments, 0) : nullptr;
    // On false, out is left untouched, and the four callers turn that into the empty value.
    if (aid == 0 || draft == nullptr)
        return false;
    HString body;
    HString signature;
    int32_t position = 0;
    if (kind == BodyKind::kPlain) {
        position = SignaturePosition(aid, draft, "SignaturePos");
        body = draft->GetProperty(CommandProp::Data).GetText();
        signature = draft->GetProperty(CommandProp::Signature).GetText();
    } else {
        position = SignaturePosition(aid, draft, "SignaturePosforHTML");
        body = draft->GetProperty(CommandProp::HtmlData).GetText();
        if (body.IsEmpty())
            body = "<br>\n";
        HString escaped;
        // The signature is stored as plain text, so it is escaped before it becomes markup;
        // otherwise a "<" in it would be read as a tag.
        HtmlEscapeMultiline(HString(draft->GetProperty(CommandProp::Signature).GetText()).GetText(), escaped);
        signature.Format("<div>\n%s\n</div>\n", escaped.GetText());
    }
    // With body "Hello" and signature "Bob", -1 gives Hello, Bob on two lines, 0 gives Bob, Hello,
    // and 2 gives He, Bob, llo on three. A position of 5 or more puts the whole body in head and
    // leaves tail empty.
    if (position < 0) {
        out.Format("%s\n%s", body.GetText(), signature.GetText());
    } else if (position == 0) {
        out.Format("%s\n%s", signature.GetText(), body.GetText());
    } else {
        // The position is a byte offset, so it may fall inside a multi-byte character. Head and
        // tail use the same adjusted cut, so no byte is lost or doubled.
        const size_t cut = CharacterBoundary(body, static_cast<size_t>(position));
        const HString head = body.Left(static_cast<int>(cut));
        const HString tail = body.MidFrom(static_cast<int>(cut));
        out.Format("%s\n%s\n%s", head.GetText(), signature.GetText(), tail.GetText());
    }
    return true;
}

// Writes the plain body straight into the page output, so the result is empty whether or not there
// was a draft to show.
const HValue& HMailRecordMethods::View(HArgs& arguments)
{
    HString text;
    if (!MakeDraftBody(arguments, BodyKind::kPlain, text))
        return GetCommandEmptyValue();
    OutputText("<tt>");
    OutputAutoLinkText(text.GetText(), 0, 0);
    OutputText("</tt>");
    return GetCommandEmptyValue();
}

const HValue& HMailRecordMethods::ViewHtml(HArgs& arguments)
{
    HString html;
    if (!MakeDraftBody(arguments, BodyKind::kHtml, html))
        return GetCommandEmptyValue();
    // The process-wide mail-link switch never leaves its start value, so
    // the viewer runs without a mail-link format.
    HHtmlViewer viewer;
    viewer.SetHtml(html.GetText());
    // Unlike View, the result tells the caller whether a body could be built.
    return GetCommandTrueValue();
}

// Returns the same text View prints, but without the tt element and the automatic links.
const HValue& HMailRecordMethods::GetBody(HArgs& arguments)
{
    HString text;
    if (!MakeDraftBody(arguments, BodyKind::kPlain, text))
        return GetCommandEmptyValue();
    return SetCommandResultText(text.GetText(), text.GetLength());
}

const HValue& HMailRecordMethods::GetBodyHtml(HArgs& arguments)
{
    HString html;
    if (!MakeDraftBody(arguments, BodyKind::kHtml, html))
        return GetCommandEmptyValue();
    return SetCommandResultText(html.GetText(), html.GetLength());
}

// ---- mail files and records -------------------------------------------------------------------

const HValue& HMailRecordMethods::GetMailTop(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The HMailApplication is a temporary that ends with this statement, so the record handed back
    // must not depend on it staying alive. The other one-line lookups below rely on the same.
    return ObjectResult(HMailApplication(Id(arguments, 0)).GetMailTop(Flag(arguments, 1)));
}

const HValue& HMailRecordMethods::GetMailIndex(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(HMailApplication(Id(arguments, 0)).GetMailIndexTop(Flag(arguments, 1)));
}

const HValue& HMailRecordMethods::GetWorkIndexTop(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(HMailApplication(Id(arguments, 0)).GetWorkIndexTop(Flag(arguments, 1)));
}

const HValue& HMailRecordMethods::GetMail(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectResult(HMailApplication(Id(arguments, 0)).GetMail(Id(arguments, 1), Flag(arguments, 2)));
}

// Takes aid, mid, dbid and optionally a charset and a write flag. It finds the record, decides
// from its properties and the requested charset whether it is out of date, and if so parses the
// mail again, commits and looks the record up once more.
const HValue& HMailRecordMethods::GetReceivedMailData(HArgs& arguments)
{
    const int count = arguments.GetCount();
    if (count < 3)
        return GetCommandEmptyValue();
    const uint32_t aid = Id(arguments, 0);
    HMailApplication mailApp(aid);
    const uint32_t mid = Id(arguments, 1);
    const uint32_t dbid = Id(arguments, 2);
    HString charset = count > 3 ? GetArgumentText(arguments, 3) : HString();
    const bool write = count > 4 && Flag(arguments, 4);

    HObject* record = mailApp.FindReceivedMailData(mid, dbid, write);
    if (record == nullptr) {
        // A mail this application lists whose data file is gone is damage;
        // a mail it does not list (another application's) is only missing.
        if (mailApp.GetMail(mid, false) != nullptr)
            mailApp.RequireReceivedDataFile(dbid, write);
        return GetCommandEmptyValue();
    }
    // Three separate tests below can set this flag; one is enough to have the mail parsed again.
    bool reread = false;
    const bool source = mailApp.IsMailSource(mid);
    // A record with no RecordLRVersion is parsed again in two cases: its conversion failed
    // although its charset is UTF-8, or it holds no HTML although the source has some. Both need
    // the kept source.
    if (record->GetProperty(CommandProp::RecordLRVersion).IsEmpty() && source) {
        if (record->GetProperty(CommandProp::ConvertFailure).GetInt() == 1 &&
            HString(record->GetProperty(CommandProp::CharSet).GetText()).CompareNoCase("UTF-8") == 0) {
            reread = true;
        } else if (record->GetProperty(CommandProp::HtmlData).IsEmpty()) {
            // The source is a file named by the mail's id, so mail 42 is "<dir>/42". It is opened
            // only when the record has no HTML, which spares the file access for the others.
            HString dir;
            mailApp.GetMailSourceDir(mid, dir, true);
            HString path;
            path.Format("%s/%u", dir.GetText(), mid);
            HFileMail mail;
            mail.SetFile(path.GetText());
            if (mail.ParseContentHeaders() && !mail.GetProperty(CommandProp::HtmlData).IsEmpty())
                reread = true;
        }
    }
    // An empty charset asks for no change. A name that differs from the record's forces a new
    // parse, and "-" does so too but is then cleared, so that the parser is given no charset at
    // all.
    if (!charset.IsEmpty() && charset.Compare(HString(record->GetProperty(CommandProp::CharSet).GetText()).GetText()) != 0) {
        reread = true;
        if (charset.Compare("-") == 0)
            charset = "";
    }
    // This test applies whatever the record's version, but leaves records with a DeleteTime alone.
    // As long as a record fails it, each call parses the mail again.
    if (source && record->GetProperty(CommandProp::DeleteTime).IsEmpty() && record->GetProperty(CommandProp::MailSchemeVer).GetInt() != 1)
        reread = true;
    // An up-to-date record is returned here, before any database is closed or committed.
    if (!reread)
        return ObjectResult(record);

    // The databases were opened for reading only, so they are closed and the data file is looked
    // up again for writing before the parse. The record found earlier must not be used after the
    // close.
    if (!write) {
        mailApp.CloseMailWorkDatabase();
        mailApp.CloseMailDataDatabase("Received", dbid);
        record = mailApp.FindReceivedMailData(mid, dbid, true);
    }
    // An emptied or omitted charset goes down as a null pointer, not as an empty name.
    ReparseReceivedMail(m_system, aid, mid, dbid, charset.IsEmpty() ? nullptr : charset.GetText());
    // Even a call that did not ask for writing ends in a commit when the mail was parsed again.
    m_system.Commit();
    // The record as it stands after the commit.
    record = mailApp.FindReceivedMailData(mid, dbid, true);
    return ObjectResult(record);
}

const HValue& HMailRecordMethods::GetSentMailData(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    const uint32_t aid = Id(arguments, 0);
    HMailApplication mailApp(aid);
    const uint32_t dbid = Id(arguments, 2);
    HObject* record = mailApp.FindSentMailData(Id(arguments, 1), dbid, Flag(arguments, 3));
    // Makes the same distinction as GetReceivedMailData: the data file is demanded only when this
    // application lists the mail. Sent mails are never parsed again here.
    if (record == nullptr && mailApp.GetMail(Id(arguments, 1), false) != nullptr)
        mailApp.RequireSentDataFile(dbid, Flag(arguments, 3));
    return ObjectResult(record);
}

// Needs four ids, with the write flag as an optional fifth argument. Unlike the received and sent
// lookups, it does not go on to demand the data file when nothing is found.
const HValue& HMailRecordMethods::GetIncludedMailData(HArgs& arguments)
{
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    return ObjectResult(
        HMailApplication(Id(arguments, 0))
            .FindIncludedMailData(Id(arguments, 1), Id(arguments, 2), Id(arguments, 3), Flag(arguments, 4)));
}

const HValue& HMailRecordMethods::IsMailSource(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // A mail without a kept source gives the empty value, not a separate false value.
    return HMailApplication(Id(arguments, 0)).IsMailSource(Id(arguments, 1)) ? GetCommandTrueValue()
                                                                             : GetCommandEmptyValue();
}

const HValue& HMailRecordMethods::GetSourceDir(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString dir;
    HMailApplication(Id(arguments, 0)).GetMailSourceDir(Id(arguments, 1), dir, false);
    return SetCommandResultText(dir.GetText(), dir.GetLength());
}

const HValue& HMailRecordMethods::GetReceivedDir(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString dir;
    HMailApplication(Id(arguments, 0)).GetReceivedFileDir(Id(arguments, 1), dir, false);
    return SetCommandResultText(dir.GetText(), dir.GetLength());
}

const HValue& HMailRecordMethods::GetSentDir(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString dir;
    HMailApplication(Id(arguments, 0)).GetSentFileDir(Id(arguments, 1), dir, false);
    return SetCommandResultText(dir.GetText(), dir.GetLength());
}

const HValue& HMailRecordMethods::CloseDatabase(HArgs& arguments)
{
    // Fewer than three arguments, even an aid and a type, take the general close through the
    // system object; one data file is closed only when its id is given as well.
    if (arguments.GetCount() < 3) {
        CloseMailDatabase(m_system);
        return GetCommandEmptyValue();
    }
    const HString type = GetArgumentText(arguments, 1);
    // Only "Received", in any letter case, selects the received files; any other text, an empty
    // one included, selects the sent ones.
    HMailApplication(Id(arguments, 0))
        .CloseMailDataDatabase(type.CompareNoCase("Received") == 0 ? "Received" : "Sent", Id(arguments, 2));
    return GetCommandEmptyValue();
}

const HValue& HMailRecordMethods::CloseIndexDatabase(HArgs& arguments)
{
    HMailApplication(Id(arguments, 0)).CloseMailIndexDatabase();
    return GetCommandEmptyValue();
}

// Closes the same database GetReceivedMailData closes before it switches from reading to writing.
const HValue& HMailRecordMethods::CloseWorkDatabase(HArgs& arguments)
{
    HMailApplication(Id(arguments, 0)).CloseMailWorkDatabase();
    return GetCommandEmptyValue();
}

const HValue& HMailRecordMethods::CreateIncludedMailData(HArgs& arguments)
{
    if (arguments.GetCount() < 5)
        return GetCommandEmptyValue();
    const HString path = GetArgumentText(arguments, 4);
    // The leading :: is required: inside the class the bare name finds this method, which hides
    // the free function. WriteContents, WriteFiles and WriteFilesFromMailSource need it for the
    // same reason.
    const uint32_t imid = ::CreateIncludedMailData(m_system, Id(arguments, 0), Id(arguments, 1), Id(arguments, 2),
                                                   Id(arguments, 3), path.GetText());
    return SetCommandResultInt(static_cast<int32_t>(imid));
}

const HValue& HMailRecordMethods::WriteContents(HArgs& arguments)
{
    // Only the three ids are required; the flag and the four texts after them may be left out.
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    const HString path = GetArgumentText(arguments, 4);
    const HString type = GetArgumentText(arguments, 5);
    const HString fileName = GetArgumentText(arguments, 6);
    const HString disposition = GetArgumentText(arguments, 7);
    ::WriteContents(m_system, Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), Flag(arguments, 3),
                    path.GetText(), type.GetText(), fileName.GetText(), disposition.GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailRecordMethods::WriteFiles(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    // The first argument must be an object, the collection of files to write; the two ids follow
    // it, so the argument order differs from the neighbouring handlers.
    HObject* files = ObjectArgument(arguments, 0);
    if (files == nullptr)
        return GetCommandEmptyValue();
    ::WriteFiles(m_system, files, Id(arguments, 1), Id(arguments, 2));
    return GetCommandTrueValue();
}

const HValue& HMailRecordMethods::WriteFilesFromMailSource(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    ::WriteFilesFromMailSource(m_system, Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), Flag(arguments, 3));
    // True says that the ids were given and the call returned, not that files were found.
    return GetCommandTrueValue();
}

// Turns the "cid:" references of a mail's HTML into download links for its attached parts, so that
// a browser can load inline images. Takes the HTML, then wid, aid, mid and dbid.
const HValue& HMailRecordMethods::LinkInlineParts(HArgs& arguments)
{
    if (arguments.GetCount() < 5)
        return GetCommandEmptyValue();
    HString html = GetArgumentText(arguments, 0);
    const uint32_t wid = Id(arguments, 1);
    const uint32_t aid = Id(arguments, 2);
    HMailApplication mailApp(aid);
    const uint32_t mid = Id(arguments, 3);
    const uint32_t dbid = Id(arguments, 4);
    // A missing record, one of another type and a mail without a part list all end as null, which
    // makes count 0 and returns the HTML unchanged.
    auto* mail = dynamic_cast<HLRMail*>(mailApp.FindReceivedMailData(mid, dbid, false));
    HObject* list = mail != nullptr ? mail->GetObject("AllAttachmentParts") : nullptr;
    auto* parts = list != nullptr ? static_cast<HCollection*>(list->GetInterface(kInterfaceCollection)) : nullptr;
    const int count = parts != nullptr ? parts->GetCount() : 0;
    // The search for "cid:" ends the loop early once no reference is left.
    for (int i = 0; i < count && std::strstr(html.GetText(), "cid:") != nullptr; ++i) {
        auto* part = dynamic_cast<HMailPart*>(parts->GetObjectByOID(static_cast<uint32_t>(i)));
        // A part without a content id cannot be referred to, and an empty id would produce a
        // pattern matching a bare "cid:".
        if (part == nullptr || part->GetContentId().IsEmpty())
            continue;
        // The sanitizer writes every attribute in double quotes, with the
        // value HTML-escaped as the id is here.
        HString id;
        // An id a&b stands in the HTML as a&amp;b, so the unescaped id would not be found.
        HtmlEscapeToString(part->GetContentId().GetText(), id);
        HString from;
        // The equals sign and both quotes belong to the pattern, so that a whole attribute value
        // must match: the id img1 leaves "cid:img10" alone.
        from.Format("=\"cid:%s\"", id.GetText());
        HString to;
        // The link is written into an attribute value, hence &amp; between its fields. With wid 3,
        // aid 7, mid 42 and dbid 5, ="cid:img1" becomes a link with WID=3, BS=7, MID=42, DBID=5
        // and the part's own path.
        to.Format("=\"lr.exe?page=MailDownload&amp;ct=1&amp;inline=1&amp;WID=%u&amp;BS=%u&amp;MID=%u&amp;DBID=%u&amp;Path=%s\"",
                  wid, aid, mid, dbid, part->GetPath().GetText());
        // Replaces each use of the part at once. If two parts share a content id, the first one
        // gets the references and the second finds none left.
        html.ReplaceAll(from.GetText(), to.GetText());
    }
    return SetCommandResultText(html.GetText(), html.GetLength());
}

// ---- personal records -------------------------------------------------

const HValue& HMailRecordMethods::GetPersonalMail(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // No user is passed along and there is no write flag; whose record it is gets settled within
    // HMailApplication. GetPersonalInfo works the same way.
    return ObjectResult(HMailApplication(Id(arguments, 0)).GetPersonalMail());
}

const HValue& HMailRecordMethods::GetPersonalInfo(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(HMailApplication(Id(arguments, 0)).GetPersonalMailInformation());
}
