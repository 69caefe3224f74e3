/*
 * Builds the quoted text of an answered or forwarded mail, and works out where the signature goes
 * in a draft. SetSignaturePositions finds the quote in the draft's body and stores its byte
 * offset; GetSignaturePos later reads that offset if the settings ask for a signature above the
 * quote, and InsertSignature cuts the body there. Plain text and HTML bodies keep separate
 * offsets, and -1 means that the signature goes to the end. The date-limited mail count of the
 * application also lives here.
 */
#include "mailstore/MailQuote.h"

#include <string>

#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "mailstore/MailApplication.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "core/TextEncoders.h"
#include "mailstore/MailDatabases.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlEscape.h"
#include "markup/HtmlToText.h"
#include "objdb/HObject.h"
#include "platform/PlatformSocket.h"

namespace {

// Both tables are indexed by position: weekday 0 is Sunday, and month 1 is entry 0 of the month
// table.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Removes the blanks a signature may stand before: spaces, U+3000 and the
// control white space.
std::string WithoutBlanks(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\v')
            continue;
        // U+3000 is three bytes in UTF-8; adding 2 here and 1 in the loop header steps over it.
        // Near the end of the text compare sees a shorter piece and simply does not match.
        if (text.compare(i, 3, "\xE3\x80\x80") == 0) {
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// Changes ASCII letters only, byte for byte, so an offset found in the result is also valid in the
// original text.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Writes a header block followed by the mail's body. isHtml tells the caller which form out has; a
// null mail gives an empty plain text.
void MakeQuotedMessage(HObject* mail, HString& out, int& isHtml)
{
    out = "";
    isHtml = 0;
    if (mail == nullptr)
        return;
    std::string date = PropertyText(mail, MailProp::Date).GetText();
    // A mail without a "Date" text gets one built from its time stamp, in local time.
    if (date.empty()) {
        const HValue& stamp = mail->GetProperty(MailProp::TimeStamp);
        const int64_t seconds = stamp.GetType() == HValue::kTimeStamp ? stamp.GetTimeStampRef() : 0;
        platform::LocalTimeParts t{};
        if (!platform::GetLocalTimeParts(seconds, &t))
            t = platform::LocalTimeParts{1970, 1, 1, 4, 0, 0, 0, 0};
        const int offset = t.gmtOffset;
        // The sign is printed separately, so hours and minutes come from the absolute offset in
        // seconds: -12600 gives 12600 / 3600 = 3 and 1800 / 60 = 30, printed as -03:30.
        const int zone = offset < 0 ? -offset : offset;
        char line[96];
        // A weekday or month out of range falls back to the first name, so the tables are not read
        // past their ends.
        std::snprintf(line, sizeof line, "%s, %.2u %s %.2u %.2u:%.2u:%.2u %c%.2u:%.2u",
                      kWeekdays[t.weekday >= 0 && t.weekday < 7 ? t.weekday : 0], unsigned(t.day),
                      kMonths[t.month >= 1 && t.month <= 12 ? t.month - 1 : 0], unsigned(t.year), unsigned(t.hour),
                      unsigned(t.minute), unsigned(t.second), offset < 0 ? '-' : '+', unsigned(zone / 3600),
                      unsigned(zone % 3600 / 60));
        date = line;
    }
    std::string block = "----- Original Message -----\r\nSubject: " + std::string(PropertyText(mail, MailProp::Subject).GetText()) + "\r\nDate: " + date +
                        "\r\nFrom: " + std::string(PropertyText(mail, MailProp::From).GetText()) + "\r\nTo: " + std::string(PropertyText(mail, MailProp::To).GetText()) + "\r\n";
    const std::string cc = PropertyText(mail, MailProp::CC).GetText();
    if (!cc.empty())
        block += "CC: " + cc + "\r\n";

    const std::string html = PropertyText(mail, MailProp::HtmlData).GetText();
    if (!html.empty()) {
        HHtmlSanitizer sanitizer;
        // The HTML body is used only when the sanitizer reports 1, and then only its output;
        // otherwise the quote falls back to the plain text body.
        if (sanitizer.Sanitize(html.c_str()) == 1) {
            HString escaped;
            // Escaping must come before the line breaks are turned into tags, or the <br> tags
            // would be escaped too.
            HtmlEscapeToString(block.c_str(), escaped);
            escaped.ReplaceAll("\r\n", "<br>\r\n");
            isHtml = 1;
            out = escaped;
            out += sanitizer.GetOutput();
            return;
        }
    }
    out = block.c_str();
    out += mail->GetProperty(MailProp::Data).GetText();
}

// Records where the quote begins in each form of the body. A form without a stored quote keeps its
// old position property; a quote that is no longer found, or has text after it, gives -1.
void SetSignaturePositions(HObject* draft, const char* kind)
{
    const std::string quoted = PropertyText(draft, MailProp::QuotedMessage).GetText();
    if (!quoted.empty()) {
        const std::string data = PropertyText(draft, MailProp::Data).GetText();
        // The last occurrence counts, since the same words may also stand earlier in the body. In
        // "Hello\n" followed by the quote the position is 6, provided only blanks come after it.
        const size_t at = data.rfind(quoted);
        int position = -1;
        if (at != std::string::npos)
            position = WithoutBlanks(data.substr(at + quoted.size())).empty() ? static_cast<int>(at) : -1;
        draft->SetPropertyInt(MailProp::SignaturePos, position);
    }
    std::string quotedHtml = PropertyText(draft, MailProp::QuotedHtmlMessage).GetText();
    if (!quotedHtml.empty()) {
        const bool forward = kind != nullptr && Lower(kind) == "forward";
        // The quote is matched from its marker onwards, so whatever precedes the marker in the
        // stored quote need not be in the body. Markers are lower case because they are sought in
        // a lowered copy; without a marker the whole quote is matched.
        const std::string marker = forward ? "<br> ----- original message -----" : "<blockquote";
        const size_t start = Lower(quotedHtml).find(marker);
        if (start != std::string::npos)
            quotedHtml = quotedHtml.substr(start);
        const std::string data = PropertyText(draft, MailProp::HtmlData).GetText();
        const size_t at = data.rfind(quotedHtml);
        int position = -1;
        if (at != std::string::npos) {
            HString rest;
            // Tags may follow the quote, such as closing ones, so the rest is reduced to text
            // before it is tested for blanks.
            HtmlToText(data.substr(at + quotedHtml.size()).c_str(), rest);
            position = WithoutBlanks(rest.GetText()).empty() ? static_cast<int>(at) : -1;
        }
        draft->SetPropertyInt(MailProp::SignaturePosforHTML, position);
    }
}

int GetSignaturePos(HObject* draft, HObject* mailRoot, bool html)
{
    if (mailRoot == nullptr || mailRoot->GetProperty(MailProp::SignatureAboveQuotedMessage).GetInt() == 0)
        return -1;
    const HValue& value = draft->GetProperty(html ? "SignaturePosforHTML" : "SignaturePos");
    // An unset position must become -1, because 0 is a real position: the very start of the body.
    return value.IsEmpty() ? -1 : value.GetInt();
}

// Places the signature at a byte offset of the body: 0 puts it first, a negative value last. With
// "Hello\nQ" and position 6 the signature lands between "Hello\n" and "Q", with a line break on
// either side. Null texts count as empty.
void InsertSignature(const char* body, const char* signature, int position, HString& out)
{
    const std::string text(body != nullptr ? body : "");
    const std::string sign(signature != nullptr ? signature : "");
    std::string result;
    if (position == 0) {
        result = sign + "\n" + text;
    } else if (position < 0 || static_cast<size_t>(position) >= text.size()) {
        // A position at or past the end leaves nothing after the signature.
        result = position < 0 ? text + "\n" + sign : text + "\n" + sign + "\n";
    } else {
        // A cut inside a character moves to that character's end, so that
        // the character is neither split nor written twice.
        size_t cut = static_cast<size_t>(position);
        // UTF-8 continuation bytes have the form 10xxxxxx. For a character in bytes 4 to 6 and
        // position 5, the cut moves on to 7.
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            ++cut;
        result = text.substr(0, cut) + "\n" + sign + "\n" + text.substr(cut);
    }
    out = result.c_str();
}

void MakeSignatureHtml(const char* signature, HString& out)
{
    HString escaped;
    // The signature is plain text, so it is escaped and cannot act as markup in the HTML body.
    HtmlEscapeMultiline(signature != nullptr ? signature : "", escaped);
    out.Format("<div>\n%s\n</div>\n", escaped.GetText());
}

void MakeBodyWithSignature(HObject* draft, uint32_t aid, HString& out)
{
    HMailApplication mailApp(aid);
    InsertSignature(draft->GetProperty(MailProp::Data).GetText().GetText(),
                    draft->GetProperty(MailProp::Signature).GetText().GetText(),
                    GetSignaturePos(draft, mailApp.GetMailTop(false), false), out);
}

void MakeHtmlBodyWithSignature(HObject* draft, uint32_t aid, HString& out)
{
    HMailApplication mailApp(aid);
    HString body = draft->GetProperty(MailProp::HtmlData).GetText();
    // An empty body is replaced by one blank line, so the signature does not stand in a body
    // without content.
    if (body.IsEmpty())
        body = "<br>\n";
    HString signature;
    MakeSignatureHtml(draft->GetProperty(MailProp::Signature).GetText().GetText(), signature);
    InsertSignature(body.GetText(), signature.GetText(), GetSignaturePos(draft, mailApp.GetMailTop(false), true), out);
}

// Counts the mails of one kind whose time lies between two dates, both days included. An unset or
// invalid date leaves that side open. The kind is matched without regard to case; an unknown one
// raises an error, and -1 means that the list cannot be walked.
int HMailApplication::GetMailsCount(const char* kind, const HDate& fromDate, const HDate& toDate)
{
    CheckDateRange(fromDate, toDate);
    const bool hasHead = fromDate.IsSet() && fromDate.IsValid();
    const bool hasStop = toDate.IsSet() && toDate.IsValid();
    int32_t head = 0;
    int32_t stop = 0;
    if (hasHead)
        head = HDateTime(fromDate, HTime(0, 0, 0)).GetTimeStamp();
    if (hasStop) {
        // The end is midnight after the last day, compared as exclusive: with 31 May as toDate the
        // limit is 1 June 00:00, so all of 31 May counts.
        HDate next = toDate;
        next.NextDay();
        stop = HDateTime(next, HTime(0, 0, 0)).GetTimeStamp();
    }
    const std::string name = Lower(kind != nullptr ? kind : "");
    HObject* list = nullptr;
    if (name == "received")
        list = GetReceivedMap(false);
    else if (name == "sent")
        list = GetSentMap(false);
    else if (name == "draft")
        list = GetDraftsMap(false);
    else
        throw HLRException(LrError::BadMailKind, __FILE__, __LINE__);
    HMap* map = list != nullptr ? static_cast<HMap*>(list->GetInterface(kInterfaceMap)) : nullptr;
    if (map == nullptr)
        return -1;
    // Oldest first; a mail list is walked only on request.
    HValue on, off;
    on.SetInt(1);
    off.SetInt(0);
    list->SetProperty(MailProp::Reverse, off);
    const int32_t couldIterate = list->GetProperty(MailProp::CanIterate).GetInt();
    list->SetProperty(MailProp::CanIterate, on);
    // Puts the list's former "CanIterate" value back on every way out, including the early return
    // below and an exception during the walk.
    struct Restore {
        HObject* list;
        int32_t flag;
        ~Restore()
        {
            HValue value;
            value.SetInt(flag);
            list->SetProperty(MailProp::CanIterate, value);
        }
    } restore{list, couldIterate};
    HIterator* walk = map->GetIterator();
    if (walk == nullptr)
        return -1;
    int count = 0;
    while (walk->HasNext()) {
        HObject* mail = walk->GetNext();
        if (mail == nullptr)
            continue;
        const int32_t stamp = mail->GetProperty(MailProp::TimeStamp).GetTimeStampRef();
        // Mails before the range are passed over, but the first one past its end stops the walk.
        // That is right only in oldest-first order, so "Reverse" must be off.
        if (hasHead && stamp < head)
            continue;
        if (hasStop && stamp >= stop)
            break;
        ++count;
    }
    return count;
}
