// The mails of Python's own email tests, taken in by the program's mail
// import and shown through the shipped mail page of the real program, one
// process per request as a web server runs it: subject, sender,
// recipients, date, body text and every attachment (its name on the page,
// the size and bytes of its download) as Python's email package
// (policy.default) reads the same stored mail.
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "tests/commands/ShippedMailAppTest.h"
#include "tests/mailnet/PythonMailView.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// Debian's python3: the mails are those of its own email tests (the
// package libpython3.X-testsuite, which the setup installs), and its email
// package reads them.
constexpr const char* kPython = "/usr/bin/python3";

std::string CorpusDir()
{
    std::string dir = lrtest::CommandOutput(std::string(kPython) +
                                            " -c 'import os, test; print(os.path.join(os.path.dirname("
                                            "test.__file__), \"test_email\", \"data\"))' 2>/dev/null");
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r'))
        dir.pop_back();
    return dir;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string WithoutCr(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    return out;
}

std::string HtmlText(const std::string& html)
{
    std::string out;
    for (size_t i = 0; i < html.size(); i++) {
        if (html[i] != '&') {
            out += html[i];
            continue;
        }
        const size_t end = html.find(';', i);
        const std::string entity = end == std::string::npos ? "" : html.substr(i + 1, end - i - 1);
        static const std::map<std::string, std::string> named = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
        if (named.count(entity)) {
            out += named.at(entity);
        } else if (entity.size() > 1 && entity[0] == '#') {
            const unsigned long code =
                entity[1] == 'x' ? std::stoul(entity.substr(2), nullptr, 16) : std::stoul(entity.substr(1));
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            out += '&';
            continue;
        }
        i = end;
    }
    return out;
}

// The text between the first `open` (from `from` on) and the next `close`;
// npos in `at` when there is none.
std::string Between(const std::string& page, const std::string& open, const std::string& close, size_t& at)
{
    const size_t start = page.find(open, at);
    if (start == std::string::npos) {
        at = std::string::npos;
        return "";
    }
    const size_t end = page.find(close, start + open.size());
    at = end == std::string::npos ? std::string::npos : end + close.size();
    return page.substr(start + open.size(), end == std::string::npos ? std::string::npos : end - start - open.size());
}

std::string Between(const std::string& page, const std::string& open, const std::string& close)
{
    size_t at = 0;
    return Between(page, open, close, at);
}

// Runs of blanks, tabs and line ends as one blank, none at either end: a
// header's folds as a page shows it.
std::string Folded(const std::string& text)
{
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string TextLines(const std::string& text)
{
    std::string out = WithoutCr(text);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// An address header in one form for both sides: comments and quotes left
// out, a lone address without its angle brackets, blanks folded.
std::string AddressForm(const std::string& text)
{
    std::string plain;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '\\' && (quoted || depth > 0) && i + 1 < text.size()) {
            if (depth == 0)
                plain += text[i + 1];
            i++;
        } else if (c == '"' && depth == 0) {
            quoted = !quoted;
        } else if (c == '(' && !quoted) {
            depth++;
        } else if (c == ')' && !quoted && depth > 0) {
            depth--;
        } else if (depth == 0) {
            plain += c;
        }
    }
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t comma = plain.find(',', start);
        const size_t n = comma == std::string::npos ? std::string::npos : comma - start;
        std::string mailbox = Folded(plain.substr(start, n));
        if (mailbox.size() > 2 && mailbox.front() == '<' && mailbox.back() == '>')
            mailbox = mailbox.substr(1, mailbox.size() - 2);
        if (!mailbox.empty())
            out += (out.empty() ? "" : ", ") + mailbox;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// The text of HTML as a reader sees it: tags and the head (its title) left
// out, blanks folded.
std::string TagText(std::string html)
{
    const std::string lower = Lower(html);
    const size_t head = lower.find("<head");
    const size_t headEnd = lower.find("</head>");
    if (head != std::string::npos && headEnd != std::string::npos && headEnd > head)
        html.erase(head, headEnd - head);
    std::string text;
    bool inTag = false;
    for (char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    return Folded(HtmlText(text));
}

// Line ends of text as "\n".
std::string Lf(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            out += bytes[i];
    return out;
}

// A time as the page writes it, in this process's time zone (the page's).
std::string PageTime(time_t when)
{
    tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    return text;
}

time_t MailTime(const mailtest::PythonMail& mail)
{
    tm when{};
    when.tm_year = mail.year - 1900;
    when.tm_mon = mail.month - 1;
    when.tm_mday = mail.day;
    when.tm_hour = mail.hour;
    when.tm_min = mail.minute;
    return timegm(&when) - mail.offsetMinutes * 60;
}

// A part in Base64: its bytes are compared as they decode, line ends and
// all.
bool IsBase64(const mailtest::PythonAttachment& part) { return part.transferEncoding == "base64"; }

// An attachment as it is compared, by what Python tells of it (`python`):
// the bytes of a part not in Base64 with "\n" line ends (lr gives them as
// the mail has them, CR LF, Python as "\n"); a message part other than an
// enclosed mail (a delivery status, an external body) by its name alone,
// as Python reads it as headers and gives no bytes.
void Comparable(mailtest::PythonAttachment& part, const mailtest::PythonAttachment& python)
{
    if (python.type.rfind("message/", 0) == 0) {
        part.size = part.bytes = "-";
    } else if (!IsBase64(python) && part.size != "-") {
        part.bytes = Lf(part.bytes);
        part.size = std::to_string(part.bytes.size());
    }
}

struct Shown {
    std::string subject, from, to, date, body;
    bool html = false;
    std::vector<mailtest::PythonAttachment> attachments;
};

// What the page shows of a mail as Python reads it. lr's text body is
// every plain text part of the mail not marked as a file (no
// Content-Disposition), one after the other in the mail's order; Python
// takes the first of them as the body and lists the others as
// attachments, so here they join the body and leave the list. HTML is
// compared as its text, where the page shows the HTML (`html`).
Shown AsShown(const mailtest::PythonMail& python, time_t importedAt, bool html)
{
    Shown shown;
    shown.subject = Folded(python.subject);
    shown.from = AddressForm(python.from);
    shown.to = AddressForm(python.to);
    // A mail without a date Python can read shows when it came in.
    shown.date = PageTime(python.hasDate ? MailTime(python) : importedAt);
    shown.html = html;
    std::string text;
    const size_t leaves = python.attachments.size() + (python.bodyLeaf >= 0 ? 1 : 0);
    for (size_t n = 0, i = 0; n < leaves; n++) {
        if (static_cast<int>(n) == python.bodyLeaf) {
            text += python.bodyRaw;
            continue;
        }
        mailtest::PythonAttachment part = python.attachments[i++];
        if (python.bodyLeaf >= 0 && part.isText && part.disposition.empty()) {
            text += part.text;
            continue;
        }
        if (!shown.html || static_cast<int>(n) != python.htmlLeaf)
            shown.attachments.push_back(part);
    }
    shown.body = !html ? TextLines(text) : python.hasHtml ? TagText(python.html) : "(no HTML)";
    return shown;
}

// The mails where lr rightly or acceptably shows other than Python reads:
// which mail, which field, and why.
const struct Difference {
    const char* mail;
    const char* field;
    const char* why;
} kDifferences[] = {
    {"msg_15.txt", "attachments",
     "the alternative inside the mixed multipart has the same boundary: lr lists the GIF the mail sends as a file, "
     "Python ends the mixed multipart early and loses it"},
    {"msg_38.txt", "body",
     "the text holds delimiter lines of the multiparts around it: lr shows the text whole, Python ends the "
     "multiparts at them and shows the rest of the mail, MIME headers and all, as text"},
    {"msg_38.txt", "attachments",
     "the same: lr lists the six patches and the signature the mail sends, Python none"},
    {"msg_39.txt", "attachments",
     "each nested multipart has its parent's boundary: lr lists the six patches the mail sends, Python two"},
};

bool Differs(const std::string& mail, const std::string& field)
{
    return std::any_of(std::begin(kDifferences), std::end(kDifferences), [&](const Difference& d) {
        return mail == d.mail && field == d.field;
    });
}

class MailCorpusCgiTest : public cmdtest::ShippedMailAppTest {
protected:
    MailCorpusCgiTest() : cmdtest::ShippedMailAppTest("lr-mailcorpus") {}

    std::map<std::string, std::string> Env(const std::string& query) const
    {
        return {{"REQUEST_METHOD", "GET"},  {"QUERY_STRING", query},        {"SERVER_NAME", "127.0.0.1"},
                {"SERVER_PORT", "18999"},   {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "192.0.2.7"},
                {"HTTP_COOKIE", cookie_},   {"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}};
    }
    Result Get(const std::string& query) const { return lrtest::RunProgram(dir_ + "/lr.exe", Env(query)); }
    void LogIn()
    {
        std::map<std::string, std::string> env = Env("");
        const std::string body = "_System=Login&_Login=1&_Account=ann&Password=pw&page=E";
        env["REQUEST_METHOD"] = "POST";
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        cookie_ = lrtest::SessionCookie(lrtest::RunProgram(dir_ + "/lr.exe", env, body).out);
        ASSERT_FALSE(cookie_.empty());
    }
    std::string MailQuery(const char* page, uint32_t mid, uint32_t dbid) const
    {
        return std::string("page=") + page + "&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_) +
               "&MID=" + std::to_string(mid) + "&DBID=" + std::to_string(dbid);
    }

    // The mail page of the mail and the downloads of its attachments.
    Shown Show(uint32_t mid, uint32_t dbid) const
    {
        Shown shown;
        const Result page = Get(MailQuery("MailView", mid, dbid));
        EXPECT_EQ(0, page.exitCode) << page.err;
        const std::string& out = page.out;
        EXPECT_NE(std::string::npos, out.find("<h1 id=\"subject\">")) << out.substr(0, 3000);
        shown.subject = HtmlText(Between(out, "<h1 id=\"subject\">", "</h1>"));
        shown.from = HtmlText(Between(out, "<dt>差出人</dt><dd>", "</dd>"));
        shown.to = HtmlText(Between(out, "<dt>宛先</dt><dd>", "</dd>"));
        shown.date = HtmlText(Between(out, "<dt>日時</dt><dd>", "</dd>"));
        shown.html = out.find("<div class=\"mail-html\" id=\"html-body\">") != std::string::npos;
        if (shown.html) {
            // The mail's HTML, up to the end of the body's section.
            const std::string open = "<div class=\"mail-html\" id=\"html-body\">";
            const size_t start = out.find(open) + open.size();
            const size_t end = out.rfind("</div>", out.find("</section>", start));
            shown.body = out.substr(start, end == std::string::npos || end < start ? 0 : end - start);
        } else {
            shown.body = HtmlText(Between(out, "<pre class=\"mail-text\" id=\"body\">", "</pre>"));
        }
        const std::string list = Between(out, "<ul id=\"attachments\">", "</ul>");
        for (size_t at = 0; at != std::string::npos;) {
            const std::string path = HtmlText(Between(list, "&amp;Path=", "\"", at));
            if (at == std::string::npos)
                break;
            mailtest::PythonAttachment a;
            a.name = HtmlText(Between(list, "class=\"attachment\">", "</a>", at));
            const Result download = Get(MailQuery("MailDownload", mid, dbid) + "&ct=1&Path=" + path);
            const size_t headersEnd = download.out.find("\r\n\r\n");
            EXPECT_NE(std::string::npos, headersEnd) << download.out.substr(0, 500);
            a.bytes = headersEnd == std::string::npos ? download.out : download.out.substr(headersEnd + 4);
            a.size = std::to_string(a.bytes.size());
            // An enclosed message is compared by its name: Python gives no
            // bytes of its own for it.
            if (Lower(download.out.substr(0, headersEnd)).find("message/rfc822") != std::string::npos)
                a.size = a.bytes = "-";
            shown.attachments.push_back(a);
        }
        return shown;
    }

    std::string cookie_;
};

TEST_F(MailCorpusCgiTest, EveryMailOfPythonsEmailTestsIsShownAsPythonReadsIt)
{
    const std::string corpus = CorpusDir();
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(corpus, error))
        if (entry.path().filename().string().rfind("msg_", 0) == 0)
            names.push_back(entry.path().filename().string());
    // The mails come with the setup; without them the test fails.
    ASSERT_GE(names.size(), 40u) << "no mails of Python's email tests in \"" << corpus
                                 << "\": scripts/setup.sh installs them";
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> corpusText;  // line ends left out
    fs::create_directories(dir_ + "/lr/import/mr");
    for (const std::string& name : names) {
        fs::copy_file(corpus + "/" + name, dir_ + "/lr/import/mr/" + name);
        corpusText[name] = WithoutCr(lrtest::ReadFile(corpus + "/" + name));
    }
    const time_t importStarted = time(nullptr);
    const Result imported =
        lrtest::RunProgram(lrtest::BuiltProgram(), {"-x", "Mail", "-id", std::to_string(aid_)},
                           {{"X_KORVEL_LUMARIND_USER_DIR", dir_ + "/"}});
    ASSERT_EQ(0, imported.exitCode) << imported.out << imported.err;
    const time_t importedAt = time(nullptr);

    // Each stored mail is found again by its bytes.
    struct Stored {
        uint32_t mid = 0, dbid = 0;
        std::string source;
    };
    std::map<std::string, Stored> stored;
    Reopen();
    for (HObject* index : mailstoretest::ListedMails(HMailApplication(aid_).GetReceivedMap(false))) {
        Stored s;
        s.mid = index->GetOID();
        s.dbid = index->GetProperty("DBID").GetDWord();
        HString dir;
        HMailApplication(aid_).GetMailSourceDir(s.mid, dir, true);
        s.source = std::string(dir.GetText()) + "/" + std::to_string(s.mid);
        const std::string text = WithoutCr(lrtest::ReadFile(s.source));
        for (const auto& [name, original] : corpusText)
            if (original == text && !stored.count(name)) {
                stored[name] = s;
                break;
            }
    }
    system_->Close();
    for (const std::string& name : names)
        EXPECT_TRUE(stored.count(name)) << name << " was not stored as it came";

    std::vector<std::string> sources;
    for (const auto& [name, s] : stored)
        sources.push_back(s.source);
    std::map<std::string, mailtest::PythonMail> pythonViews = mailtest::PythonMailViews(sources, kPython);

    LogIn();
    for (const auto& [name, s] : stored) {
        SCOPED_TRACE(name);
        const mailtest::PythonMail& python = pythonViews[s.source];
        Shown shown = Show(s.mid, s.dbid);
        // The first view of an enclosed mail records it in the mail's file,
        // while the page goes on with the records it read before; a later
        // view finds it recorded. Both show the same.
        if (std::any_of(python.attachments.begin(), python.attachments.end(),
                        [](const mailtest::PythonAttachment& a) { return a.type == "message/rfc822"; })) {
            const Shown again = Show(s.mid, s.dbid);
            EXPECT_EQ(std::tie(again.subject, again.from, again.to, again.date, again.body, again.html),
                      std::tie(shown.subject, shown.from, shown.to, shown.date, shown.body, shown.html));
            EXPECT_EQ(again.attachments, shown.attachments);
        }
        Shown expected = AsShown(python, importedAt, shown.html);
        // The files' text: line ends as the mail has them on the page's
        // side, as Python gives them on its own.
        for (size_t i = 0; i < shown.attachments.size() && i < expected.attachments.size(); i++)
            for (mailtest::PythonAttachment* part : {&shown.attachments[i], &expected.attachments[i]})
                Comparable(*part, expected.attachments[i]);
        // A mail without a date shows when it came in: the minute the
        // import began or the one it ended in.
        if (!python.hasDate && shown.date == PageTime(importStarted))
            shown.date = expected.date;
        const std::pair<const char*, std::pair<std::string, std::string>> fields[] = {
            {"subject", {Folded(shown.subject), expected.subject}},
            {"from", {AddressForm(shown.from), expected.from}},
            {"to", {AddressForm(shown.to), expected.to}},
            {"date", {shown.date, expected.date}},
            {"body", {shown.html ? TagText(shown.body) : TextLines(shown.body), expected.body}},
        };
        // A listed difference that is gone has its line taken out.
        for (const auto& [field, values] : fields)
            if (!Differs(name, field)) {
                EXPECT_EQ(values.first, values.second) << field;
            } else {
                EXPECT_NE(values.first, values.second) << field << " agrees: its difference is no longer one";
            }
        if (!Differs(name, "attachments")) {
            EXPECT_EQ(shown.attachments, expected.attachments);
        } else {
            EXPECT_NE(shown.attachments, expected.attachments) << "its difference is no longer one";
        }
    }
}

}  // namespace
