#include "server/HCGIArgs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "core/FileSystem.h"
#include "core/HCharset.h"
#include "core/HException.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "server/HMultiPart.h"

namespace {

// JSON bodies are read in pieces of this size.
constexpr int32_t kJsonChunk = 4096;
// URL-encoded bodies are read and parsed in pieces of this size.
constexpr int32_t kFormChunk = 65536;

struct RequestLimits {
    int32_t maxArguments = cgiargs::kDefaultMaxArguments;
    int32_t maxFiles = cgiargs::kDefaultMaxFiles;
    int64_t maxUploadBytes = cgiargs::kDefaultMaxUploadBytes;
};

RequestLimits& Limits()
{
    static RequestLimits limits;
    return limits;
}

// The library's own context counts only arrays against the depth bound, so
// a body of nested objects recursed until the stack ran out. This one counts
// both, and counts every value against the request's argument limit: a body
// of tiny values ("[[],[],...]") otherwise grew some twenty times its size in
// memory.
class DepthParseContext {
public:
    DepthParseContext(picojson::value* out, size_t depths, int32_t* values)
        : m_out(out), m_depths(depths), m_values(values)
    {
    }
    DepthParseContext(const DepthParseContext&) = delete;
    DepthParseContext& operator=(const DepthParseContext&) = delete;

    bool set_null()
    {
        CountValue();
        *m_out = picojson::value();
        return true;
    }
    bool set_bool(bool b)
    {
        CountValue();
        *m_out = picojson::value(b);
        return true;
    }
#ifdef PICOJSON_USE_INT64
    bool set_int64(int64_t i)
    {
        CountValue();
        *m_out = picojson::value(i);
        return true;
    }
#endif
    bool set_number(double f)
    {
        CountValue();
        *m_out = picojson::value(f);
        return true;
    }
    template <typename Iter>
    bool parse_string(picojson::input<Iter>& in)
    {
        CountValue();
        *m_out = picojson::value(picojson::string_type, false);
        return picojson::_parse_string(m_out->get<std::string>(), in);
    }
    // An array or object one level deeper; refused past the depth limit.
    bool StartContainer(int type)
    {
        if (m_depths == 0)
            return false;
        CountValue();
        --m_depths;
        *m_out = picojson::value(type, false);
        return true;
    }
    bool parse_array_start() { return StartContainer(picojson::array_type); }
    template <typename Iter>
    bool parse_array_item(picojson::input<Iter>& in, size_t)
    {
        picojson::array& a = m_out->get<picojson::array>();
        a.push_back(picojson::value());
        DepthParseContext child(&a.back(), m_depths, m_values);
        return picojson::_parse(child, in);
    }
    bool parse_array_stop(size_t)
    {
        ++m_depths;
        return true;
    }
    bool parse_object_start() { return StartContainer(picojson::object_type); }
    template <typename Iter>
    bool parse_object_item(picojson::input<Iter>& in, const std::string& key)
    {
        picojson::object& o = m_out->get<picojson::object>();
        DepthParseContext child(&o[key], m_depths, m_values);
        return picojson::_parse(child, in);
    }
    bool parse_object_stop()
    {
        ++m_depths;
        return true;
    }

private:
    // More values than a request may bring arguments: an oversized body.
    void CountValue()
    {
        if (++*m_values > cgiargs::GetMaxArguments())
            throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    }

    picojson::value* m_out;
    size_t m_depths;
    int32_t* m_values;
};

bool StartsWithNoCase(const char* text, const char* prefix)
{
    return text != nullptr && CompareNoCaseN(text, prefix, static_cast<unsigned>(std::strlen(prefix))) == 0;
}

bool EqualsNoCase(const char* a, const char* b)
{
    return StrCompareNoCase(a == nullptr ? "" : a, b) == 0;
}

// CONTENT_LENGTH read the way atol reads it (blanks, a sign, the leading
// digits), saturated to the 32-bit range.
int32_t ParseContentLength(const char* text)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX)
            return negative ? INT32_MIN : INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool HasHighBytes(const char* text, int32_t length)
{
    for (int32_t i = 0; i < length; i++)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return true;
    return false;
}

void ReadJsonBody(HRequestState& state, int32_t length, std::FILE* input)
{
    if (length > cgiargs::kMaxBodyInMemory)
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    // Collected as bytes first: a piece that starts with a NUL byte must not
    // vanish (appending to a text treats such a piece as empty).
    std::string bytes;
    // Room for the declared length at once (pages not filled are never
    // touched): growing by doubling held up to three times the body.
    bytes.reserve(static_cast<size_t>(length));
    char chunk[kJsonChunk];
    int32_t total = 0;
    int32_t want = length < kJsonChunk ? length : kJsonChunk;
    while (total < length) {
        size_t got = std::fread(chunk, 1, static_cast<size_t>(want), input);
        bytes.append(chunk, got);
        total += static_cast<int32_t>(got);
        // fread only comes back short at the end of the input or on an
        // error: nothing more will arrive.
        if (got < static_cast<size_t>(want))
            break;
        int32_t rest = length - total;
        want = rest < kJsonChunk ? rest : kJsonChunk;
    }
    HString text(bytes.data(), static_cast<int>(bytes.size()));
    std::string().swap(bytes);  // one copy of the body at a time
    text.RepairUTF8();

    picojson::value value;
    std::string error;
    const char* first = text.GetText();
    const char* last = first + text.GetLength();
    // Only the first complete value counts; text after it is not examined.
    int32_t values = 0;
    DepthParseContext context(&value, cgiargs::kMaxJsonDepth, &values);
    try {
        picojson::_parse(context, first, last, &error);
    } catch (const std::overflow_error&) {
        // A number beyond the range of a double (such as 1e999) is as
        // malformed as any other bad token.
        error = "number out of range";
    }
    if (!error.empty())
        throw HServerException(RequestError::BadJsonBody, __FILE__, __LINE__);
    state.json = std::move(value);
    state.jsonBody = 1;
}

// A URL-encoded body taken piece by piece as it arrives, so that the body is
// never held whole: each piece's name and raw value are collected, and the
// value is decoded and stored when its piece ends. A value of an argument
// whose values are short names (a page, a kind of answer, ...) is refused
// as soon as it has grown past its bound, before the rest of it is read.
//
// The pieces mean what they mean in a body read whole: a leading '?' is
// skipped; a piece without '=' is a bare name (the value 1) only when no
// later byte of the body is a '='; a NUL byte ends the body.
class FormBodyParser {
public:
    explicit FormBodyParser(HCGIArgs& args) : m_args(args) {}

    // False once a NUL byte has ended the body.
    bool Feed(const char* bytes, size_t n)
    {
        size_t i = 0;
        if (!m_started && n > 0) {
            m_started = true;
            if (bytes[0] == '?')
                i = 1;
        }
        while (i < n) {
            size_t run = i;
            while (run < n && bytes[run] != '&' && bytes[run] != '=' && bytes[run] != '\0')
                run++;
            if (m_inValue)
                AppendValue(bytes + i, run - i);
            else
                m_name.append(bytes + i, run - i);
            if (run == n)
                break;
            const char c = bytes[run];
            i = run + 1;
            if (c == '\0')
                return false;
            if (c == '=') {
                // A later '=': the bare names before it are no arguments.
                m_pending.clear();
                m_pendingCount = 0;
                if (m_inValue) {
                    AppendValue("=", 1);
                } else {
                    m_inValue = true;
                    m_bound = cgiargs::GetValueBound(m_name.c_str());
                }
            } else {
                EndPiece();
            }
        }
        return true;
    }

    // The end of the body: the piece in progress and the bare names that no
    // '=' followed.
    void Finish()
    {
        if (m_inValue || !m_name.empty())
            EndPiece();
        if (m_pendingCount == 0)
            return;
        // While bare names wait no other argument is added: the room they
        // found is the room they get.
        if (m_pendingCount > static_cast<int64_t>(cgiargs::GetMaxArguments()) - static_cast<int64_t>(m_args.GetCount()))
            throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
        for (size_t at = 0; at < m_pending.size();) {
            const size_t end = m_pending.find('\0', at);
            const char* name = m_pending.c_str() + at;
            at = end + 1;
            if (cgiargs::IsServerArgument(name))
                continue;
            cgiargs::CheckArgumentRoom(m_args);
            cgiargs::SetArgumentText(m_args.AddNamed(name), "1");
        }
    }

private:
    void AppendValue(const char* bytes, size_t n)
    {
        // Decoding makes a value shorter, three bytes ("%41") to one at
        // most: a raw value this long cannot come within its bound.
        const size_t most = 3 * static_cast<size_t>(m_bound) + 2;
        const size_t own = static_cast<size_t>(m_value.GetLength());
        const bool over = m_bound >= 0 && own + n > most;
        if (over)
            n = most - own;
        if (n > 0) {
            // Written into the text's own buffer, which grows by doubling:
            // the value is held once, and stored as it is.
            HStringData* data = m_value.GetBuffer(static_cast<int>(own + n + 1), true, true);
            std::memcpy(data->Text() + own, bytes, n);
            data->length = static_cast<int32_t>(own + n);
            data->Text()[data->length] = '\0';
        }
        if (over) {
            const size_t length = DecodeValue();
            cgiargs::RefuseLongValue(m_args, m_name.c_str(), m_value.GetText(), length);
        }
    }

    // Decodes the value in place; its length. A decoded NUL ends the value,
    // as it ends a text.
    size_t DecodeValue()
    {
        if (m_value.IsEmpty())
            return 0;
        HStringData* data = m_value.GetBuffer(m_value.GetLength() + 1, true, true);
        const int decoded = UrlDecodeInPlace(data->Text(), data->length);
        data->length = static_cast<int32_t>(strnlen(data->Text(), static_cast<size_t>(decoded)));
        data->Text()[data->length] = '\0';
        return static_cast<size_t>(data->length);
    }

    void EndPiece()
    {
        if (!m_inValue) {
            // Kept until the body says whether a '=' follows it. Past the
            // room left the names themselves are not needed: a later '='
            // drops them, else the count alone refuses the body.
            if (m_pendingCount < cgiargs::GetMaxArguments()) {
                m_pending += m_name;
                m_pending += '\0';
            }
            m_pendingCount++;
            m_name.clear();
            return;
        }
        if (cgiargs::IsServerArgument(m_name.c_str())) {
            ClearPiece();
            return;
        }
        cgiargs::CheckArgumentRoom(m_args);
        const size_t length = DecodeValue();
        if (m_bound >= 0 && length > static_cast<size_t>(m_bound))
            cgiargs::RefuseLongValue(m_args, m_name.c_str(), m_value.GetText(), length);
        HProperty* item = m_args.AddNamed(m_name.c_str());
        if (EqualsNoCase(m_name.c_str(), "Password") || EqualsNoCase(m_name.c_str(), "Retype"))
            item->value.SetString(m_value);
        else
            item->value.SetFromText(m_value);
        ClearPiece();
    }

    void ClearPiece()
    {
        // The value keeps its buffer; the next one starts a buffer of its own.
        m_value = HString();
        m_name.clear();
        m_inValue = false;
        m_bound = -1;
    }

    HCGIArgs& m_args;
    bool m_started = false;
    bool m_inValue = false;
    int32_t m_bound = -1;  // the bound of the current piece's value; -1 none
    std::string m_name;    // raw: names are never decoded
    HString m_value;       // raw until its piece ends
    std::string m_pending;  // bare names since the last '=', each ended by NUL
    int64_t m_pendingCount = 0;
};

void ReadFormBody(HCGIArgs& args, int32_t length, std::FILE* input)
{
    if (length > cgiargs::kMaxBodyInMemory)
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    FormBodyParser parser(args);
    char chunk[kFormChunk];
    int32_t remaining = length;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min(remaining, kFormChunk));
        const size_t got = std::fread(chunk, 1, want, input);
        remaining -= static_cast<int32_t>(got);
        // A body shorter than announced: what arrived is the body.
        if (!parser.Feed(chunk, got) || got < want)
            break;
    }
    parser.Finish();
}

}  // namespace

const HValue& HCGIArgs::GetValue(const char* name)
{
    HProperty* item = Find(name, nullptr);
    return item != nullptr ? item->value : HValue::GetEmptyValue();
}

HCGIArgs& GetCGIArgs()
{
    static HCGIArgs args;
    return args;
}

namespace cgiargs {

void ReadRequest(HCGIArgs& args, HRequestState& state, int argc, char** argv, bool batch,
                 const char* batchCommand, std::FILE* input)
{
    if (batch) {
        ReadCommandLineArgs(args, argc, argv, batchCommand);
        return;
    }

    HString pathInfo;
    const char* path = GetEnvUTF8("PATH_INFO", &pathInfo);
    if (path != nullptr && std::strncmp(path, "/v1/", 4) == 0)
        state.api = 1;

    ParseQueryString(args);

    HString methodText;
    const char* method = GetEnvUTF8("REQUEST_METHOD", &methodText);
    if (method == nullptr) {
        ConvertArgumentEncoding(args);
        return;
    }
    // Whole names: "POSTX" is no POST.
    if (!EqualsNoCase(method, "post")) {
        if (!EqualsNoCase(method, "get"))
            state.get = 0;
        ConvertArgumentEncoding(args);
        return;
    }
    state.post = 1;

    HString contentTypeText;
    const char* contentType = GetEnvUTF8("CONTENT_TYPE", &contentTypeText);
    HString delimiter;
    if (StartsWithNoCase(contentType, "multipart/form-data")) {
        state.multipart = 1;
        const char* boundary = std::strstr(contentType, "boundary=");
        if (boundary == nullptr)
            return;
        boundary += 9;
        const char* comma = std::strchr(boundary, ',');
        delimiter = "--";
        delimiter.Append(boundary, comma != nullptr ? static_cast<int>(comma - boundary) : -1);
    }

    HString lengthText;
    const char* lengthValue = GetEnvUTF8("CONTENT_LENGTH", &lengthText);
    if (lengthValue == nullptr)
        return;
    int32_t length = ParseContentLength(lengthValue);
    if (length <= 0)
        return;

    if (state.multipart) {
        GetMultiPart().Parse(length, delimiter, input, args);
        return;
    }
    if (StartsWithNoCase(contentType, "application/json")) {
        ReadJsonBody(state, length, input);
        return;
    }
    ReadFormBody(args, length, input);
    ConvertArgumentEncoding(args);
}

void ParseQueryString(HCGIArgs& args)
{
    HString queryText;
    const char* query = GetEnvUTF8("QUERY_STRING", &queryText);
    if (query == nullptr || *query == '\0')
        return;
    const char* end = query + queryText.GetLength();
    const char* p = query;
    for (;;) {
        // Each piece is looked at on its own: searching the rest of the text
        // for every piece made a long query quadratic.
        const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
        const char* pieceEnd = amp != nullptr ? amp : end;
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(pieceEnd - p)));
        HString name(eq != nullptr ? p : "", eq != nullptr ? static_cast<int>(eq - p) : 0);
        if (eq != nullptr && pieceEnd - (eq + 1) >= 1 && !IsServerArgument(name.GetText())) {
            CheckArgumentRoom(args);
            HString value(eq + 1, static_cast<int>(pieceEnd - (eq + 1)));
            // Decoded as a form's values are: a link and a form that name
            // the same value give the page the same text (a Japanese
            // keyword in a link finds what the form finds). Pages write
            // every argument escaped, so a decoded value holds no markup.
            UrlDecodeText(value);
            const int32_t bound = GetValueBound(name.GetText());
            if (bound >= 0 && value.GetLength() > bound)
                RefuseLongValue(args, name.GetText(), value.GetText(), static_cast<size_t>(value.GetLength()));
            HProperty* item = args.AddNamed(name.GetText());
            if (EqualsNoCase(name.GetText(), "text") || EqualsNoCase(name.GetText(), "Password") ||
                EqualsNoCase(name.GetText(), "Retype"))
                item->value.SetString(value);
            else
                SetArgumentString(item, value);
        }
        if (amp == nullptr || amp[1] == '\0')
            break;
        p = amp + 1;
    }
}

void ParseFormBody(HCGIArgs& args, char* body)
{
    if (body == nullptr)
        return;
    FormBodyParser parser(args);
    parser.Feed(body, std::strlen(body));
    parser.Finish();
}

int32_t GetValueBound(const char* name)
{
    static const char* const kBound[] = {"page", "ct", "oencoding", "encoding", "_System", "rw",
                                         "r",    "WID", "BS",       "VID"};
    for (const char* bound : kBound)
        if (EqualsNoCase(name, bound))
            return kMaxNameValueLength;
    return -1;
}

void RefuseLongValue(HCGIArgs& args, const char* name, const char* text, size_t length)
{
    if (!EqualsNoCase(name, "page"))
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    HString shown = ShortText(text, length);
    shown.RepairUTF8();
    args.AddNamed("MissingPage")->value.SetString(shown);
    throw HServerException(ServerError::NotAPage, __FILE__, __LINE__);
}

HString ShortText(const char* text, size_t length)
{
    constexpr size_t kShown = 40;
    if (text == nullptr)
        return HString();
    if (length <= kShown)
        return HString(text, static_cast<int>(length));
    size_t end = kShown;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    HString shown(text, static_cast<int>(end));
    shown += "\xE2\x80\xA6";
    return shown;
}

bool IsServerArgument(const char* name)
{
    for (const char* own : {"MissingPage", "ODBName", "ODBDamaged", "AppName", "ErrorUser", "OSError"})
        if (EqualsNoCase(name, own))
            return true;
    return false;
}

void SetRequestLimits(int32_t maxArguments, int32_t maxFiles, int64_t maxUploadBytes)
{
    Limits().maxArguments = maxArguments > 0 ? maxArguments : kDefaultMaxArguments;
    Limits().maxFiles = maxFiles > 0 ? maxFiles : kDefaultMaxFiles;
    Limits().maxUploadBytes = maxUploadBytes > 0 ? maxUploadBytes : kDefaultMaxUploadBytes;
}

int32_t GetMaxArguments() { return Limits().maxArguments; }
int32_t GetMaxFiles() { return Limits().maxFiles; }
int64_t GetMaxUploadBytes() { return Limits().maxUploadBytes; }

void CheckArgumentRoom(HCGIArgs& args)
{
    if (args.GetCount() >= static_cast<uint32_t>(Limits().maxArguments))
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
}

void ConvertArgumentEncoding(HCGIArgs& args)
{
    bool shiftJis = EqualsNoCase(args.GetValue("encoding").GetText().GetText(), "shift_jis");
    HPosition pos = args.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* item = args.GetNext(pos);
        if (item == nullptr || item->value.GetType() != HValue::kString)
            continue;
        const char* bytes = item->value.GetCString();
        int32_t length = item->value.GetTextLength();
        if (!HasHighBytes(bytes, length))
            continue;
        HString text;
        UConverter* converter = shiftJis ? GetShiftJisConverter() : nullptr;
        if (converter == nullptr || !text.Decode(converter, bytes, length))
            text.Assign(bytes, length);
        text.RepairUTF8();
        text.Normalize(kNormalizeNFC);
        item->value.SetString(text);
    }
}

void ReadCommandLineArgs(HCGIArgs& args, int argc, char** argv, const char* batchCommand)
{
    args.SetSorted(false);
    if (!EqualsNoCase(batchCommand, "task") && !EqualsNoCase(batchCommand, "info") &&
        !EqualsNoCase(batchCommand, "fts"))
        args.AddNamed("rw")->value.SetInt(1);
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        const char* eq = std::strchr(arg, '=');
        HString name(arg, eq != nullptr ? static_cast<int>(eq - arg) : -1);
        HProperty* item = args.AddNamed(name.GetText());
        SetArgumentString(item, HString(eq != nullptr ? eq + 1 : "1"));
    }
}

void SetArgumentText(HProperty* item, const char* text)
{
    item->value.SetFromText(text, text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0);
}

void SetArgumentString(HProperty* item, const HString& text)
{
    item->value.SetFromText(text);
}

void EscapeArgumentValue(HString& value)
{
    auto safe = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
               c == '.' || c == '_' || c == '~' || c == '+' || c == '%';
    };
    const char* text = value.GetText();
    int length = value.GetLength();
    bool allSafe = true;
    for (int i = 0; i < length && allSafe; i++)
        allSafe = safe(static_cast<unsigned char>(text[i]));
    if (allSafe)
        return;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(length) * 3);
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (safe(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    value.Assign(out.data(), static_cast<int>(out.size()));
}

}  // namespace cgiargs
