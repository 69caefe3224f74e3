/*
 * Turns path parts, stored file objects and request arguments into file-data paths, download links
 * and whole-file responses. The path functions all build on MakeFileDataPath, whose result must be
 * true before the path is used; both link methods go through DescribeFileLink to MakeDownloadUrl.
 * SendFile resolves a path and hands it to SendFileResponse, which writes headers and bytes
 * straight to standard output, while links go through WriteOutput. The file-data directory, the
 * installed host and the content type object are shared by all calls in the process.
 */
#include "system/FileLinks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "markup/LinkMarkup.h"
#include "system/HSystem.h"
#include "core/HValue.h"
#include "core/TextEncoders.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "objdb/HObject.h"
#include "platform/PlatformStdout.h"
#include "script/HContentType.h"
#include "system/HEnvObject.h"
#include "system/PropertyNames.h"
#include "system/SystemDirectories.h"

namespace {

// Read-only, denying writers, binary.
constexpr uint32_t kSendFileOpenFlags = 0x8021;
// The copy buffer of this size lives on the stack, so a download needs the same memory whatever
// the file's length.
constexpr int kSendBlockSize = 4096;

HFileSendHost g_plainHost;
// While this is null, GetFileSendHost answers with g_plainHost, so callers get a usable host
// without a test of their own.
HFileSendHost* g_host = nullptr;

HString& FileDataDirectory()
{
    // Being local to the function, the string is built at the first call, so code that runs during
    // static start-up can use it too.
    static HString directory("file");
    return directory;
}

// The media type of file names for links, shared by the file methods.
HContentType& LinkContentType()
{
    // One object serves every call and SetFromFileName refills it, so a caller copies out what it
    // needs before the next name is set.
    static HContentType type;
    return type;
}

bool WriteRaw(const HString& text)
{
    return platform::WriteStdout(text.GetText(), static_cast<size_t>(text.GetLength()));
}

HString FormEncode(const char* text)
{
    return FormEncodeText(text);
}

HString SafeUrlFileName(const char* name)
{
    // CensorFileName changes its argument in place, so it works on a copy and the caller's name
    // stays as it was for other encodings.
    HString safe(name);
    CensorFileName(safe, true);
    return safe;
}

// A header value must stay on its line.
HString OneLine(const char* text)
{
    HString out(text != nullptr ? text : "");
    // Each character is replaced by itself, so "a\r\nb" becomes "a", two blanks and "b". A line
    // break left in would end the header and start another one.
    out.ReplaceChar('\r', ' ');
    out.ReplaceChar('\n', ' ');
    return out;
}

// The parts of a path method: items 0 and 1, and 2 when present.
bool ReadPathParts(HArgs& args, HFilePathParts& parts)
{
    if (args.GetCount() < 2)
        return false;
    parts.clear();
    // The list gets exactly three entries. A missing third argument becomes an empty part, which
    // MakeFileDataPath skips, so two and three arguments need no separate handling.
    for (int i = 0; i < 3; ++i)
        parts.push_back(i < args.GetCount() ? args.GetAt(i).GetText() : HString());
    return true;
}

HObject* ObjectArgument(HArgs& args)
{
    if (args.GetCount() < 1)
        return nullptr;
    const HValue& value = args.GetAt(0);
    // A missing argument and one of another type both give null, so callers have a single case to
    // test.
    return value.GetType() == HValue::kObject ? value.GetObject() : nullptr;
}

HString TextArgument(HArgs& args, int index)
{
    return index < args.GetCount() ? HString(args.GetAt(index).GetText()) : HString();
}

int IntArgument(HArgs& args, int index) { return index < args.GetCount() ? args.GetAt(index).GetInt() : 0; }

}  // namespace

HBrowserTests HFileSendHost::GetBrowserTests()
{
    HBrowserTests tests;
    tests.msie = UserAgentIsMSIE();
    tests.msie55 = UserAgentIsMSIE55();
    tests.firefox = UserAgentIsFirefox();
    tests.netscape = UserAgentIsNetscape();
    tests.safari = UserAgentIsSafari();
    return tests;
}

void SetFileSendHost(HFileSendHost* host) { g_host = host; }
HFileSendHost& GetFileSendHost() { return g_host != nullptr ? *g_host : g_plainHost; }

void SetFileDataDirectory(const char* relative) { FileDataDirectory() = relative != nullptr ? relative : ""; }
const HString& GetFileDataDirectory() { return FileDataDirectory(); }

// ---- paths -----------------------------------------------------------------------------

bool IsRefusedFileDataPath(const char* path)
{
    // A null path counts as refused, so the checks below can rely on a real string.
    if (path == nullptr)
        return true;
    // This is a plain text search: "a../b" is refused as well, while "a..b" passes because no
    // slash follows the dots.
    if (std::strstr(path, "../") != nullptr || std::strstr(path, "..\\") != nullptr)
        return true;
    // A final ".." has no slash after it, so the search above misses it. The length test keeps the
    // pointer from going before the start of a shorter text.
    const size_t length = std::strlen(path);
    return length >= 2 && std::strcmp(path + length - 2, "..") == 0;
}

bool MakeFileDataPath(HString& out, const HFilePathParts& parts)
{
    // Nothing is put between the two directories, so the first must bring its own separator. With
    // "/data/" and "file", the parts "12", "" and "a.txt" give "/data/file/12/a.txt".
    out = GetUserDataDirectory();
    out += FileDataDirectory();
    for (const HString& part : parts) {
        if (part.IsEmpty())
            continue;
        out += "/";
        out += part;
    }
    // The check runs on the joined path, so a part that is just ".." is caught too: the slash
    // before the next part makes it "../".
    return !IsRefusedFileDataPath(out.GetText());
}

bool FileDataExists(const HFilePathParts& parts)
{
    HString path;
    return MakeFileDataPath(path, parts) && IsFile(path.GetText());
}

int32_t GetFileDataSize(const HFilePathParts& parts)
{
    HString path;
    if (!MakeFileDataPath(path, parts) || !IsFile(path.GetText()))
        return -1;
    return GetFileSizeByName(path.GetText());
}

// ---- links -----------------------------------------------------------------------------

bool MakeDownloadUrl(HString& out, HObject* file, const char* page, const char* fileName,
                     const char* extension, const char* type, const char* subtype, const char* aid)
{
    HString downloadPage(page != nullptr ? page : "");
    downloadPage += "Download";
    // The name goes into the URL twice: censored as the last path segment, and form-encoded from
    // the unchanged text as flname.
    const HString pathName = SafeUrlFileName(fileName != nullptr ? fileName : "");
    const HString flname = FormEncode(fileName != nullptr ? fileName : "");
    HString suffix;
    // The suffix stands at the very end of the URL, so for these browsers the address ends in the
    // extension, as in "&.pdf".
    if (extension != nullptr && *extension != '\0' && GetFileSendHost().GetBrowserTests().msie)
        suffix.Format("&.%s", SafeUrlFileName(extension).GetText());
    HString typePart;
    // Type and subtype count only as a pair: "image" with an empty subtype falls back to
    // application/octet-stream.
    if (type != nullptr && *type != '\0' && subtype != nullptr && *subtype != '\0')
        typePart.Format("&type=%s&subtype=%s", type, subtype);
    else
        typePart = "&type=application&subtype=octet-stream";
    out.Format("%s/%s?page=%s%s&id=%d&aid=%s&ct=1&flname=%s%s", GetRunRequest().programName.GetText(),
               pathName.GetText(), downloadPage.GetText(), typePart.GetText(),
               file != nullptr ? static_cast<int32_t>(file->GetOID()) : 0, aid != nullptr ? aid : "",
               flname.GetText(), suffix.GetText());
    return !out.IsEmpty();
}

// ---- headers and sending ----------------------------------------------------------------

namespace {

bool IsTokenText(const char* text)
{
    if (text == nullptr || *text == '\0')
        return false;
    for (const char* p = text; *p != '\0'; ++p) {
        // Unsigned, so that bytes from 0x80 up compare as large values and fail the range test
        // even where char is signed.
        const unsigned char c = static_cast<unsigned char>(*p);
        // Separators are refused because they would end the token: "inline; x=1" fails at the
        // semicolon, and MakeDownloadDisposition then uses "attachment".
        if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr)
            return false;
    }
    return true;
}

}  // namespace

bool IsActiveContentType(const char* type)
{
    HString media(type != nullptr ? type : "");
    // Parameters are cut before trimming, since "Text/HTML ; charset=utf-8" leaves a blank at the
    // end. Trimmed and lowered, it matches "text/html" in the list.
    const int semicolon = media.Find(';');
    if (semicolon >= 0)
        media = media.Left(semicolon);
    media.TrimLeft();
    media.TrimRight();
    media.MakeLower();
    const std::string text = media.GetText();
    static const char* const kActive[] = {
        "text/html",         "application/xhtml+xml",    "image/svg+xml",     "text/xml",
        "application/xml",   "text/javascript",          "text/ecmascript",   "application/javascript",
        "application/ecmascript", "application/x-javascript", "text/jscript",  "text/vbscript",
        "text/x-javascript", "application/x-shockwave-flash", "text/xsl",      "application/xslt+xml",
    };
    for (const char* active : kActive)
        if (text == active)
            return true;
    // Any other XML document (RSS, MathML ...) may load a style sheet.
    return text.size() > 4 && text.compare(text.size() - 4, 4, "+xml") == 0;
}

void MakeDownloadDisposition(const char* fileName, const char* disposition, const char* contentType, HString& out)
{
    HString type = IsTokenText(disposition) ? HString(disposition) : HString("attachment");
    // This comes after the token check so that it overrides even a valid "inline" when the given
    // content type is active.
    if (IsActiveContentType(contentType))
        type = "attachment";
    out = "Content-Disposition: ";
    out += type;
    const std::string name = fileName != nullptr ? fileName : "";
    if (!name.empty()) {
        std::string plain;
        std::string starred;
        // The loop goes byte by byte. An "é" in UTF-8 is the two bytes C3 A9, so it gives "__" in
        // the quoted name and "%C3%A9" in the starred one. A tab becomes "_" in the first and is
        // left out of the second.
        for (unsigned char c : name) {
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
                plain += static_cast<char>(c);
            else if (c >= 0x80 || c == '\t' || c == '"' || c == '\\')
                plain += '_';
            // CR, LF and other control characters leave the name.
            if (c < 0x20 || c == 0x7F)
                continue;
            // These characters may stand unencoded in the starred form. The percent sign is not
            // among them and becomes "%25", so decoding gives the name back unambiguously.
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::strchr("!#$&+-.^_`|~", c) != nullptr) {
                starred += static_cast<char>(c);
            } else {
                // Room for the percent sign, two hex digits and the closing null.
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                starred += hex;
            }
        }
        HString parameters;
        parameters.Format("; filename=\"%s\"; filename*=UTF-8''%s", plain.c_str(), starred.c_str());
        out += parameters;
    }
    // This ends the header line only; the blank line that closes the header block is left to the
    // caller.
    out += "\r\n";
}

void WriteContentDisposition(const char* fileName, const char* dispositionType, bool withFileName)
{
    HString line;
    MakeDownloadDisposition(withFileName ? fileName : "", dispositionType, "", line);
    WriteRaw(line);
}

void SendFileResponse(const char* fileName, const char* path, const char* contentType,
                      const char* dispositionType)
{
    HFileSendHost& host = GetFileSendHost();
    // Tested before anything is written, so a second header block cannot start in a response whose
    // headers are out.
    if (host.AreHeadersWritten())
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    HString type = OneLine(contentType);
    if (type.IsEmpty())
        type = "text/plain";
    // Must run before SetHeadersWritten below, after which the host counts the headers as sent.
    host.WriteProtectiveHeaders();
    const HString& userDirectory = GetUserDataDirectory();
    const HString filePath(path != nullptr ? path : "");
    const bool reproxy = host.UseReproxy();
    // Only the leading characters are compared, and the same length is then cut off: with "/data/"
    // as user directory, "/data/file/a.txt" is announced as "file/a.txt".
    if (reproxy && !userDirectory.IsEmpty() && filePath.Compare(userDirectory.GetText(), userDirectory.GetLength()) == 0)
        host.WriteReproxyHeader(filePath.GetText() + userDirectory.GetLength());

    // What is still buffered has to leave first, because the writes below bypass that buffer and
    // would otherwise overtake it.
    FlushOutput();
    SetOutputBuffering(0, 65536);
    // On Windows, text mode would turn each LF into CR LF, which would damage binary files and
    // make the body longer than its Content-Length.
    platform::SetStdoutBinary(true);
    // From here on the response is this file: nothing may add headers to it.
    host.SetHeadersWritten();
    if (!host.GetBrowserTests().msie55)
        WriteContentDisposition(fileName, dispositionType, true);
    HString line;
    line.Format("Content-Type: %s;\r\n", type.GetText());
    WriteRaw(line);

    if (reproxy) {
        // The blank line ends the headers and no body follows, since the front proxy delivers the
        // file's bytes.
        WriteRaw(HString("\r\n"));
    } else {
        HFile file;
        if (file.Open(filePath.GetText(), kSendFileOpenFlags, nullptr)) {
            const int32_t length = file.GetLength();
            // With a negative length the header is left out and the body is sent without an
            // announced size.
            if (length >= 0) {
                line.Format("Content-Length: %d\r\n", length);
                WriteRaw(line);
            }
            WriteRaw(HString("\r\n"));
            char block[kSendBlockSize];
            for (;;) {
                const int32_t count = file.Read(block, kSendBlockSize);
                if (count <= 0)
                    break;
                // A failed write ends the copy, as reading the rest of the file would serve
                // nobody.
                if (!platform::WriteStdout(block, static_cast<size_t>(count)))
                    break;
            }
            file.Close();
        } else {
            WriteRaw(HString("\r\n"));
        }
    }
    // Flushed before the mode goes back, so that bytes still held by the stream leave in binary
    // mode.
    platform::FlushStdout();
    platform::SetStdoutBinary(false);
}

void SendFile(const char* type, const char* subtype, const HFilePathParts& parts, const char* fileName,
              const char* dispositionType)
{
    HString path;
    if (!MakeFileDataPath(path, parts))
        return;
    // Checked here, before SendFileResponse writes its first header, so the error is raised while
    // the response is still unstarted.
    if (!IsFile(path.GetText()))
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    // Stays empty unless both halves are given; SendFileResponse then sends "text/plain", unlike a
    // link, whose default is application/octet-stream.
    HString contentType;
    if (type != nullptr && *type != '\0' && subtype != nullptr && *subtype != '\0')
        contentType.Format("%s/%s", type, subtype);
    SendFileResponse(fileName, path.GetText(), contentType.GetText(), dispositionType);
}

HFileLink DescribeFileLink(HObject* file, const char* page, const char* aid)
{
    // The file is used without a null test, so callers check it first, as both link methods do.
    HFileLink link;
    link.name = file->GetProperty(SystemProp::FileName).GetText();
    link.name.TrimLeft();
    link.name.TrimRight();
    if (link.name.IsEmpty())
        link.name = "notitle";
    HContentType& type = LinkContentType();
    // The type follows the trimmed name, not any type stored with the object. The shared object
    // must not be set again before the URL below is built, which still reads its extension.
    type.SetFromFileName(link.name);
    link.type = type.type;
    link.subtype = type.subtype;
    MakeDownloadUrl(link.url, file, page, link.name.GetText(), type.extension.GetText(), type.type.GetText(),
                    type.subtype.GetText(), aid);
    return link;
}

// ---- script methods ----------------------------------------------------------------------

void FileLinkMethod(HArgs& args, HValue& result)
{
    // Cleared first, so that each early return leaves "no answer" rather than an old value.
    result.Clear();
    HObject* file = args.GetCount() >= 2 ? ObjectArgument(args) : nullptr;
    if (file == nullptr)
        return;
    const int image = IntArgument(args, 2);
    const int noType = IntArgument(args, 3);
    const HString aid = TextArgument(args, 4);
    const char* target = args.GetCount() > 5 && args.GetAt(5).GetInt() != 0 ? "_blank" : "_top";
    // The temporary text of the page argument lives until the end of this statement, long enough
    // for the call; the link keeps its own strings.
    const HFileLink link = DescribeFileLink(file, TextArgument(args, 1).GetText(), aid.GetText());

    HString text;
    // Only the subtypes listed here show as pictures. Others, such as image/svg+xml, fall through
    // to the text link.
    if (image != 0 && link.type.Compare("image") == 0) {
        for (const char* sub : {"gif", "png", "jpg", "jpeg", "jpe", "pjpeg"}) {
            if (link.subtype.Compare(sub) == 0) {
                // The image shows in place of the file's link: its name is its text.
                HImageTag tag;
                tag.url = link.url;
                tag.alt = link.name;
                WriteOutput(ImageTag(tag));
                // A picture leaves the result empty; the type pair is returned only along with a
                // text link.
                return;
            }
        }
    }
    WriteOutput(TextLinkTag(link.url.GetText(), target, link.name.GetText()));
    HString pair;
    if (!link.type.IsEmpty() && !link.subtype.IsEmpty())
        pair.Format("%s/%s", link.type.GetText(), link.subtype.GetText());
    if (noType == 0) {
        text.Format(" (%s)", pair.GetText());
        WriteOutput(text);
    }
    // The pair is returned even when noType kept it from being printed, so a template can place it
    // itself.
    if (!pair.IsEmpty())
        result.SetString(pair);
}

void GetFileLinkMethod(HArgs& args, HValue& result)
{
    result.Clear();
    HObject* file = ObjectArgument(args);
    if (file == nullptr)
        return;
    const HFileLink link = DescribeFileLink(file, TextArgument(args, 1).GetText(), TextArgument(args, 2).GetText());
    if (!link.url.IsEmpty())
        result.SetString(link.url);
}

void ExistFileMethod(HArgs& args, HValue& result)
{
    result.Clear();
    HFilePathParts parts;
    // Too few arguments leave the result empty, which a template can tell from 0, the answer for a
    // missing file or refused path.
    if (ReadPathParts(args, parts))
        result.SetInt(FileDataExists(parts) ? 1 : 0);
}

void GetFileSizeMethod(HArgs& args, HValue& result)
{
    result.Clear();
    HFilePathParts parts;
    if (ReadPathParts(args, parts))
        result.SetInt(GetFileDataSize(parts));
}

void GetFileSizeKBMethod(HArgs& args, HValue& result)
{
    result.Clear();
    HFilePathParts parts;
    if (!ReadPathParts(args, parts))
        return;
    const int32_t size = GetFileDataSize(parts);
    // Rounds up to whole kilobytes: 0 gives 0, 1 and 1024 give 1, 1025 gives 2. The sum is made in
    // 64 bits because adding 1023 to a size near the 32-bit limit would overflow. A size of -1 is
    // passed on separately, as rounding would turn it into 0, the answer for an empty file.
    result.SetInt(size < 0 ? -1 : static_cast<int32_t>((static_cast<int64_t>(size) + 1023) / 1024));
}

void ContentDispositionMethod(HArgs& args, HValue& result)
{
    result.Clear();
    HString name;
    const HBrowserTests browser = GetFileSendHost().GetBrowserTests();
    if (args.GetCount() >= 1) {
        name = args.GetAt(0).GetText();
        // For these two browsers the name is taken as percent-encoded and decoded first, so
        // "a%20b" goes into the header as "a b".
        if (browser.firefox || browser.netscape) {
            HByteString bytes(name.GetText(), name.GetLength());
            UrlDecodeBytes(bytes);
            HString decoded;
            decoded = bytes.GetText();
            name = decoded;
        }
    }
    const HString type = TextArgument(args, 1);
    // Without arguments, name and type are both empty and the line is just "Content-Disposition:
    // attachment". The result stays empty either way; the header line is the method's only effect.
    if (!browser.msie55)
        WriteContentDisposition(name.GetText(), type.GetText(), true);
}
