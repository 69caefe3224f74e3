#include "server/HCGIArgs.h"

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

void ReadFormBody(HCGIArgs& args, int32_t length, std::FILE* input)
{
    if (length > cgiargs::kMaxBodyInMemory)
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    std::unique_ptr<char[]> body(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    if (!body)
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    size_t got = std::fread(body.get(), 1, static_cast<size_t>(length), input);
    body[got] = '\0';
    cgiargs::ParseFormBody(args, body.get());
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
        if (eq != nullptr && pieceEnd - (eq + 1) >= 1) {
            CheckArgumentRoom(args);
            HString name(p, static_cast<int>(eq - p));
            HString value(eq + 1, static_cast<int>(pieceEnd - (eq + 1)));
            HProperty* item = args.AddNamed(name.GetText());
            // Decoded as a form's values are: a link and a form that name
            // the same value give the page the same text (a Japanese
            // keyword in a link finds what the form finds). Pages write
            // every argument escaped, so a decoded value holds no markup.
            UrlDecodeText(value);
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
    char* p = body;
    if (*p == '?')
        p++;
    // A piece without '=' of its own counts as a bare name only when no
    // later piece has one; one look at the last '=' answers that for every
    // piece, so the body is walked once.
    const char* lastEq = std::strrchr(p, '=');
    while (*p != '\0') {
        char* amp = std::strchr(p, '&');
        char* pieceEnd = amp != nullptr ? amp : p + std::strlen(p);
        char* eq = static_cast<char*>(std::memchr(p, '=', static_cast<size_t>(pieceEnd - p)));
        if (eq == nullptr && amp != nullptr && lastEq != nullptr && lastEq > amp) {
            p = amp + 1;
            continue;
        }
        CheckArgumentRoom(args);
        if (amp != nullptr)
            *amp = '\0';
        const char* value = "1";
        if (eq != nullptr) {
            *eq = '\0';
            UrlDecodeInPlace(eq + 1, -1);
            value = eq + 1;
        }
        HProperty* item = args.AddNamed(p);
        if (EqualsNoCase(p, "Password") || EqualsNoCase(p, "Retype"))
            item->value.SetText(value, -1);
        else
            SetArgumentText(item, value);
        if (amp == nullptr)
            break;
        p = amp + 1;
    }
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
