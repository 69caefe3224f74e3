// The content operations of CSendSmtpMail and the exact form of the message
// written after DATA: address syntax and bare addresses, RFC 2047 encoded
// words, folding, Date and Message-ID, the header order, the single-part and
// multipart body with the alternative plain text and attachments.
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/HByteBuffer.h"
#include "core/HCharset.h"
#include "core/HString.h"
#include "core/TextEncoders.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailnet/CSocketIO.h"
#include "mailnet/MailAddress.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformRandom.h"
#include "platform/PlatformSocket.h"

namespace {

// Only space and tab count. CR and LF are left out on purpose, because the callers treat a line
// end as a break or as the edge of an entry, not as spacing inside a text.
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Space to tilde. A tab fails this test just as a control byte does, so one tab in a header text
// is enough to send the whole text as encoded words.
inline bool IsPrintableAscii(unsigned char c)
{
    return c >= 0x20 && c <= 0x7E;
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// Unlike IsPrintableAscii this lets control bytes pass. Text converted to ISO-2022-JP, which
// consists of ESC sequences and 7-bit pairs, therefore counts as seven-bit and can be labelled
// "7bit". An empty text passes as well.
bool AllSevenBit(const char* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}

// CR and LF would start a new header line; they become blanks, except the
// folds (CR LF followed by a blank) that a caller may have written already.
std::string WithoutLineBreaks(const char* text, bool keepFolds)
{
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\r' && out[i] != '\n')
            continue;
        if (keepFolds && out[i] == '\r' && i + 2 < out.size() && out[i + 1] == '\n' && IsBlank(out[i + 2])) {
            // Moves onto the blank of the fold; the loop's own increment then steps past it, so
            // the three bytes stay as written. A lone LF before a blank is not a fold and is
            // replaced.
            i += 2;
            continue;
        }
        out[i] = ' ';
    }
    return out;
}

// A failing encoder throws std::bad_alloc, so the callers have no result to test, but the
// exception passes through them up to whoever catches it. Empty input yields an empty string
// without calling the encoder.
std::string Base64Of(const void* bytes, size_t length)
{
    if (length == 0)
        return std::string();
    HByteBuffer buffer;
    if (!Base64Encode(buffer, static_cast<const unsigned char*>(bytes), static_cast<unsigned>(length)))
        throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.length);
}

// Appends text as lines of Base64, 54 bytes (72 characters) a line.
void AppendBase64Lines(const char* bytes, size_t length, std::string& out)
{
    // 54 bytes are 18 whole groups of three, so padding can appear on the last line only. 100
    // bytes give one line of 72 characters and one of 64 for the remaining 46 bytes, ending in
    // "==".
    for (size_t at = 0; at < length; at += 54) {
        const size_t n = length - at < 54 ? length - at : 54;
        out += Base64Of(bytes + at, n);
        out += "\r\n";
    }
}

// A boundary for one message: the fixed prefix and random letters and digits,
// drawn again while "--" + it stands anywhere in the text it is to enclose
// (a quoted or forwarded text holding a boundary line must stay text).
std::string NewBoundary(const char* prefix, const std::string& enclosed)
{
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (;;) {
        unsigned char bytes[16];
        if (!platform::GetRandomBytes(bytes, sizeof bytes))
            throw std::bad_alloc();
        std::string boundary(prefix);
        boundary += '.';
        for (unsigned char b : bytes)
            boundary += kAlphabet[b % 36];
        if (enclosed.find("--" + boundary) == std::string::npos)
            return boundary;
    }
}

// Whether text[at] starts a half-width katakana (U+FF61..U+FF9F in UTF-8).
bool IsHalfwidthKanaAt(const char* text, size_t length, size_t at)
{
    // A sequence cut off by the end of the text is refused here, which lets callers advance by
    // three bytes after each match without running past the end.
    if (at + 2 >= length || static_cast<unsigned char>(text[at]) != 0xEF)
        return false;
    const unsigned char b1 = static_cast<unsigned char>(text[at + 1]);
    const unsigned char b2 = static_cast<unsigned char>(text[at + 2]);
    // The UTF-8 forms fall into two ranges: EF BD A1 to EF BD BF is U+FF61 to U+FF7F, and EF BE 80
    // to EF BE 9F is U+FF80 to U+FF9F.
    return (b1 == 0xBD && b2 >= 0xA1 && b2 <= 0xBF) || (b1 == 0xBE && b2 >= 0x80 && b2 <= 0x9F);
}

// ISO-2022-JP carries no half-width katakana: they become the full-width
// ones, a voiced mark joined to the kana before it (as Japanese mailers
// write them); a mark with nothing to join stands alone (U+309B, U+309C).
std::string WidenHalfwidthKana(const char* text, size_t length)
{
    std::string out;
    size_t at = 0;
    while (at < length) {
        if (!IsHalfwidthKanaAt(text, length, at)) {
            out += text[at++];
            continue;
        }
        // The whole run is normalized in one go, since a voiced mark joins only a kana it sees
        // before it: U+FF76 and U+FF9E become the single U+30AC. Text outside such runs never
        // reaches NFKC, which would also rewrite other characters, for instance full-width letters
        // into ASCII.
        size_t end = at;
        while (IsHalfwidthKanaAt(text, length, end))
            end += 3;
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
        icu::UnicodeString wide;
        if (U_SUCCESS(status) && nfkc)
            wide = nfkc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text + at, int32_t(end - at))),
                                   status);
        // If ICU fails, the run is kept in its original bytes rather than dropped from the text.
        if (U_FAILURE(status)) {
            out.append(text + at, end - at);
        } else {
            // NFKC turns the half-width marks into the combining U+3099 and U+309A. Those that
            // found a kana are composed away by now; the ones still present have nothing to join
            // and get their standalone form.
            wide.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x3099)), icu::UnicodeString(static_cast<UChar>(0x309B)));
            wide.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x309A)), icu::UnicodeString(static_cast<UChar>(0x309C)));
            wide.toUTF8String(out);
        }
        at = end;
    }
    return out;
}

// Fixed English names, because the Date header requires them whatever the locale of the process
// is. Weekdays count from Sunday as 0; months are indexed from 0, so a month number of 1 to 12 has
// to be reduced by one first.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The buffer's bytes replaced by text (kept terminated); false when memory
// runs out.
bool ReplaceBufferText(HByteBuffer& buffer, const std::string& text)
{
    // The old content is given up before the new text is appended, so after a false result the
    // caller cannot go back to it. A buffer without storage that receives an empty text stays
    // without storage and is not terminated.
    buffer.length = 0;
    if (!text.empty() && !buffer.Append(text.data(), static_cast<uint32_t>(text.size())))
        return false;
    if (buffer.data)
        buffer.Terminate();
    return true;
}

// The end of an encoding: the encoded text in the buffer, and the error
// kErrorNone, or kErrorNoMemory and false.
bool PutEncodedText(HByteBuffer& buffer, const std::string& text, int32_t& error)
{
    error = ReplaceBufferText(buffer, text) ? CSendSmtpMail::kErrorNone : CSendSmtpMail::kErrorNoMemory;
    return error == CSendSmtpMail::kErrorNone;
}

}  // namespace

// ---- charset --------------------------------------------------------------------------

bool CSendSmtpMail::SetCharset(const char* name)
{
    // Texts are held as UTF-8, and a null m_converter stands for "UTF-8, nothing to convert".
    // Closing the old converter first keeps that pairing on each exit below. Texts stored earlier
    // are not checked again here, so the charset has to be set before them.
    if (m_converter) {
        ucnv_close(m_converter);
        m_converter = nullptr;
    }
    try {
        m_charset.assign(name ? name : "UTF-8");
    } catch (const std::bad_alloc&) {
        m_charset = "UTF-8";
        m_error = kErrorNoMemory;
        return false;
    }
    if (strcasecmp(m_charset.c_str(), "UTF-8") != 0) {
        UErrorCode status = U_ZERO_ERROR;
        // Sending speaks ISO-2022-JP itself (ASCII, JIS X 0201 Roman, JIS X
        // 0208): the reading converter also writes JIS X 0212, KS C 5601 and
        // 8-bit kana, which receivers cannot read under this name.
        const bool jis = strcasecmp(m_charset.c_str(), "ISO-2022-JP") == 0;
        m_converter = ucnv_open(jis ? "ISO_2022,locale=ja,version=0" : GetConverterName(m_charset.c_str()), &status);
        if (U_FAILURE(status) || !m_converter) {
            if (m_converter)
                ucnv_close(m_converter);
            m_converter = nullptr;
            // The object stays usable after the failure: name and converter both go back to the
            // UTF-8 state, so a message can still be written.
            m_charset = "UTF-8";
            m_error = status == U_MEMORY_ALLOCATION_ERROR ? kErrorNoMemory : kErrorSyntax;
            return false;
        }
    }
    m_error = kErrorNone;
    return true;
}

std::string CSendSmtpMail::InCharsetForm(const char* text, size_t length) const
{
    // Returns a copy whose length may differ from the input's: a kana and its voiced mark take six
    // bytes before and three after. Callers must take pointers and lengths from the returned
    // string, not from the source.
    if (m_converter && strcasecmp(m_charset.c_str(), "ISO-2022-JP") == 0)
        return WidenHalfwidthKana(text, length);
    return std::string(text, length);
}

bool CSendSmtpMail::CanEncode(const char* text, int32_t length)
{
    if (!m_converter || !text)
        return true;
    const std::string form =
        InCharsetForm(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
    // A trial run: the converter gets no output buffer and only its verdict counts. The text is
    // tested in the form it will be sent in, so half-width kana alone does not push an ISO-2022-JP
    // message to UTF-8.
    const char* p = form.data();
    unsigned remaining = static_cast<unsigned>(form.size());
    if (remaining == 0 || EncodeCharsetChunk(m_converter, nullptr, -1, &p, &remaining))
        return true;
    // The switch holds for the whole message and goes one way: without a converter each later
    // check succeeds. This is why the setters call this method early and ignore its result, and
    // why encoding waits until PrepareHeaders and WriteMessage. A successful SetCharset also
    // clears m_error.
    SetCharset("UTF-8");
    return false;
}

bool CSendSmtpMail::ConvertChunk(const char*& text, unsigned& remaining, int limit, std::string& out)
{
    HByteBuffer piece;
    const unsigned before = remaining;
    EncodeCharsetChunk(m_converter, &piece, limit, &text, &remaining);
    // Progress is what decides here, not the converter's return value. A call that consumes
    // nothing is a failure, which keeps the callers' "while remaining" loops from running forever.
    // On success text and remaining have moved past the converted part.
    if (remaining == before)
        return false;
    if (piece.length > 0)
        out.append(reinterpret_cast<const char*>(piece.data), piece.length);
    return true;
}

bool CSendSmtpMail::EncodeWords(const char* text, size_t length, std::string& out)
{
    // Keeps an encoded word within the 75 characters RFC 2047 allows. For "UTF-8": (68 - 5) / 4 *
    // 3 = 45 bytes, which become 60 Base64 characters, and with "=?UTF-8?B?" and "?=" the word has
    // 72. Multiples of three avoid padding inside the limit. A charset name of 65 or more
    // characters would give zero or less, hence the floor of one Base64 group.
    int chunk = (68 - static_cast<int>(m_charset.size())) / 4 * 3;
    if (chunk < 3)
        chunk = 3;
    const std::string form = InCharsetForm(text, length);
    const char* p = form.data();
    unsigned remaining = static_cast<unsigned>(form.size());
    bool first = true;
    while (remaining > 0) {
        std::string converted;
        if (!ConvertChunk(p, remaining, chunk, converted)) {
            m_error = kErrorNoMemory;
            return false;
        }
        // Each further word goes on a line of its own. Readers drop the white space between two
        // adjacent encoded words, so the fold does not show up as a gap in the decoded text.
        if (!first)
            out += "\r\n ";
        first = false;
        out += "=?";
        out += m_charset;
        out += "?B?";
        out += Base64Of(converted.data(), converted.size());
        out += "?=";
    }
    return true;
}

bool CSendSmtpMail::EncodeHeaderText(std::string& text)
{
    // Set in advance so that an exception leaving this method finds the right code already in
    // place; the success path clears it at the end.
    m_error = kErrorNoMemory;
    bool plain = true;
    // CR and LF are not printable either, so a text holding a line break goes out as encoded words
    // and cannot open a header line of its own.
    for (unsigned char c : text)
        if (!IsPrintableAscii(c)) {
            plain = false;
            break;
        }
    std::string out;
    if (!plain) {
        if (!EncodeWords(text.data(), text.size(), out))
            return false;
    } else {
        // Fold before a blank at position 74 or earlier of what remains (or
        // the first blank after it); the next piece starts with that blank.
        size_t pos = 0;
        while (text.size() - pos > 75) {
            // A text of 100 characters with blanks at 40 and 70 is cut at 70, and the remaining 30
            // go out unfolded. The search stops at 1, not 0: after a cut the rest begins with the
            // blank it was cut at, and a cut of 0 would never advance.
            size_t cut = 0;
            for (size_t k = 74; k >= 1; --k)
                if (text[pos + k] == ' ') {
                    cut = k;
                    break;
                }
            if (cut == 0) {
                for (size_t k = 75; pos + k < text.size(); ++k)
                    if (text[pos + k] == ' ') {
                        cut = k;
                        break;
                    }
            }
            // With no blank left the rest stays on one line, since cutting inside a word would
            // change the text.
            if (cut == 0)
                break;
            out.append(text, pos, cut);
            out += "\r\n ";
            pos += cut;
        }
        out.append(text, pos, std::string::npos);
    }
    // The caller's text is replaced only here, so it is unchanged when the encoding fails.
    text.swap(out);
    m_error = kErrorNone;
    return true;
}

bool CSendSmtpMail::EncodeHeader(HByteBuffer** text)
{
    if (!text || !*text)
        return true;
    try {
        // The buffer object is rewritten in place; the caller's pointer stays the same and so does
        // its ownership.
        HByteBuffer* buffer = *text;
        std::string value(buffer->data ? reinterpret_cast<const char*>(buffer->data) : "", buffer->length);
        if (!EncodeHeaderText(value))
            return false;
        return PutEncodedText(*buffer, value, m_error);
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return false;
    }
}

bool CSendSmtpMail::EncodeFileNameParameter(HByteBuffer** text)
{
    if (!text || !*text)
        return true;
    try {
        HByteBuffer* buffer = *text;
        const std::string form =
            InCharsetForm(buffer->data ? reinterpret_cast<const char*>(buffer->data) : "", buffer->length);
        const char* p = form.data();
        unsigned remaining = static_cast<unsigned>(form.size());
        std::string converted;
        // The 4096 only bounds one round; the pieces are joined, because the split into parameter
        // pieces below works on converted bytes and not on the source characters.
        while (remaining > 0)
            if (!ConvertChunk(p, remaining, 4096, converted)) {
                m_error = kErrorNoMemory;
                return false;
            }
        bool plain = true;
        for (unsigned char c : converted)
            if (!IsPrintableAscii(c)) {
                plain = false;
                break;
            }
        // A plain name leaves the buffer untouched, without a "filename=" in front, so the caller
        // has to tell the two outcomes apart by the content. The encoded outcome is the complete
        // parameter, ending in CR LF.
        if (plain)
            return true;

        // RFC 2231 pieces; only the first names the charset (and the empty
        // language), as the continuation rules require.
        std::string out;
        int number = 0;
        std::string start = "filename*0*=" + m_charset + "''";
        std::string piece;
        static const char kHex[] = "0123456789ABCDEF";
        for (size_t i = 0; i < converted.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(converted[i]);
            std::string encoded;
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                encoded.assign(1, static_cast<char>(c));
            else if (c == ' ')
                encoded = "+";
            else {
                encoded = "%";
                encoded += kHex[c >> 4];
                encoded += kHex[c & 0x0F];
            }
            // Keeps start and piece within 71 characters. "filename*0*=UTF-8''" takes 19, leaving
            // 52, enough for 17 bytes written as "%XX"; later pieces start with 12 characters and
            // hold 19 such bytes. A "%XX" is added whole, so it is never split, and the test for
            // an empty piece makes sure each piece carries something.
            if (!piece.empty() && piece.size() + encoded.size() > 71 - start.size()) {
                out += start + piece + ";\r\n ";
                piece.clear();
                start = "filename*" + std::to_string(++number) + "*=";
            }
            piece += encoded;
        }
        out += start + piece + "\r\n";
        return PutEncodedText(*buffer, out, m_error);
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return false;
    }
}

// ---- addresses ---------------------------------------------------------------------------

bool CSendSmtpMail::ParseAddress(const char* text, size_t length, size_t* cursor, ParsedAddress& out)
{
    // One pass over the text tracks quotes, comment and angle brackets and notes two spans: the
    // bare address for the SMTP commands and the phrase that needs encoding. Positions are offsets
    // into the caller's text until the end, where they are made relative to the trimmed address.
    size_t i = *cursor;
    while (i < length && text[i] == ' ')
        ++i;
    const size_t start = i;
    bool inQuote = false, inComment = false, inAngle = false, angleUsed = false, atSeen = false;
    bool escaped = false, broken = false;
    // Start of the current word. When the first non-ASCII character turns up, the phrase begins
    // here and not at the character itself, so ASCII letters in front of it in the same word are
    // encoded with it.
    size_t wordStart = start;
    long phraseStart = -1, phraseEnd = -1, bareStart = -1, bareEnd = -1, atPos = -1;

    // Marks the phrase start once and moves the loop index over the UTF-8 continuation bytes
    // (10xxxxxx), so that the loop goes on with the next whole character.
    auto noteNonAscii = [&](size_t& at) {
        if (phraseStart < 0)
            phraseStart = static_cast<long>(wordStart);
        while (at + 1 < length && (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80)
            ++at;
    };

    for (; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Inside quotes a comma, bracket or "@" is ordinary text. Only the escape, the closing
        // quote and bytes to encode matter, and blanks do not start a new word, so the phrase
        // begins right after the opening quote.
        if (inQuote) {
            if (escaped) {
                escaped = false;
                if (c >= 0x80)
                    noteNonAscii(i);
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inQuote = false;
                if (phraseStart >= 0 && phraseEnd < 0)
                    phraseEnd = static_cast<long>(i);
                wordStart = i + 1;
            } else if (!IsPrintableAscii(c)) {
                noteNonAscii(i);
            }
            continue;
        }
        // A comma ends the address even within "<" or "(", and the check after the loop then
        // refuses the open bracket. EntryEnd cuts by the same rule, and the two have to stay in
        // step.
        if (c == ',')
            break;
        if (c == '\r' || c == '\n') {
            broken = true;
            break;
        }
        if (IsBlank(static_cast<char>(c))) {
            // A comment is kept together as one word, so in "a@x (東京 支店)" both parts fall into the
            // phrase.
            if (!inComment && !inAngle)
                wordStart = i + 1;
            continue;
        }
        // The first non-blank character after "<" starts the bare address. "<>" never sets it and
        // is refused further down.
        if (inAngle && bareStart < 0 && c != '>')
            bareStart = static_cast<long>(i);
        if (!IsPrintableAscii(c)) {
            noteNonAscii(i);
            continue;
        }
        switch (c) {
        case '"':
            inQuote = true;
            wordStart = i + 1;
            break;
        case '@':
            atSeen = true;
            if (atPos < 0)
                atPos = static_cast<long>(i);
            break;
        case '(':
            // A parenthesis opens a comment only after an "@" and outside angle brackets. In
            // "Sales (EU) <a@x>" it is simply part of the display name.
            if (atSeen && !inComment && !inAngle) {
                inComment = true;
                wordStart = i + 1;
            }
            break;
        case ')':
            if (inComment) {
                inComment = false;
                if (phraseStart >= 0 && phraseEnd < 0)
                    phraseEnd = static_cast<long>(i);
                wordStart = i + 1;
            }
            break;
        case '<':
            if (!inAngle && !inComment) {
                inAngle = true;
                angleUsed = true;
                // Blanks before "<" stay outside the phrase. For "山田 太郎 <a@x>" the "<" is at byte
                // 14, the phrase becomes 0 to 13 and the bare address 15 to 18. An end already set
                // by a closing quote is kept.
                if (phraseStart >= 0 && phraseEnd < 0) {
                    size_t e = i;
                    while (e > start && IsBlank(text[e - 1]))
                        --e;
                    phraseEnd = static_cast<long>(e);
                }
            }
            break;
        case '>':
            if (inAngle) {
                inAngle = false;
                if (bareEnd < 0)
                    bareEnd = static_cast<long>(i);
            }
            break;
        default:
            break;
        }
    }
    *cursor = i;
    // The cursor has been moved by now, so a caller can step past an entry that is about to be
    // refused.
    size_t end = i;
    while (end > start && IsBlank(text[end - 1]))
        --end;
    if (broken || end == start || inQuote || inComment || inAngle) {
        m_error = kErrorSyntax;
        return false;
    }

    if (angleUsed) {
        if (bareStart < 0 || bareEnd < 0) {
            m_error = kErrorSyntax;
            return false;
        }
        while (bareEnd > bareStart && IsBlank(text[bareEnd - 1]))
            --bareEnd;
    } else {
        // Without angle brackets the bare address is the run of non-delimiters around the first
        // "@", so "a@x (Taro)" gives 0 to 3. With no "@" the first printable word is taken, which
        // admits a plain local name; a text without either is refused.
        auto delimiter = [](char c) {
            return IsBlank(c) || c == '<' || c == '>' || c == '(' || c == ')' || c == ',';
        };
        long pivot = atPos;
        if (pivot < 0)
            for (size_t k = start; k < end; ++k)
                if (IsPrintableAscii(static_cast<unsigned char>(text[k])) && !delimiter(text[k])) {
                    pivot = static_cast<long>(k);
                    break;
                }
        if (pivot < 0) {
            m_error = kErrorSyntax;
            return false;
        }
        long l = pivot, r = pivot;
        while (l > static_cast<long>(start) && !delimiter(text[l - 1]))
            --l;
        while (r < static_cast<long>(end) && !delimiter(text[r]))
            ++r;
        bareStart = l;
        bareEnd = r;
    }
    // The bare address goes into MAIL FROM and RCPT TO: a control byte in it
    // (possible inside quotes) could end the command early.
    if (bareEnd <= bareStart) {
        m_error = kErrorSyntax;
        return false;
    }
    for (long k = bareStart; k < bareEnd; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c < 0x20 || c == 0x7F) {
            m_error = kErrorSyntax;
            return false;
        }
    }

    // For a quoted 山田 before "<a@x>" the scan gave 1 to 7, and the search for the surrounding
    // quotes widens it to 0 to 8. If one of the two quotes is missing, the span stays as it was.
    if (phraseStart >= 0 && phraseEnd > phraseStart) {
        // A quoted display name is replaced as a whole, quotes included: the
        // encoded word takes the place of the quoted string.
        long q1 = -1, q2 = -1;
        for (long k = phraseStart - 1; k >= static_cast<long>(start); --k)
            if (text[k] == '"') {
                q1 = k;
                break;
            }
        for (long k = phraseEnd; k < static_cast<long>(end); ++k)
            if (text[k] == '"') {
                q2 = k;
                break;
            }
        if (q1 >= 0 && q2 >= 0) {
            phraseStart = q1;
            phraseEnd = q2 + 1;
        }
        // The result is not needed: either the charset can carry the name, or the message has just
        // become UTF-8, which can.
        CanEncode(text + phraseStart, static_cast<int32_t>(phraseEnd - phraseStart));
    } else {
        // A non-ASCII stretch that no closing quote, ")" or "<" has ended gets no span, and
        // EncodeAddressText then leaves the text as it is.
        phraseStart = phraseEnd = -1;
    }

    out.text.assign(text + start, end - start);
    out.bareStart = static_cast<int32_t>(bareStart - static_cast<long>(start));
    out.bareEnd = static_cast<int32_t>(bareEnd - static_cast<long>(start));
    out.phraseStart = phraseStart < 0 ? -1 : static_cast<int32_t>(phraseStart - static_cast<long>(start));
    out.phraseEnd = phraseEnd < 0 ? -1 : static_cast<int32_t>(phraseEnd - static_cast<long>(start));
    return true;
}

bool CSendSmtpMail::SetSingleAddress(const char* text, bool skipBlanks, bool& has, Address& address)
{
    m_error = kErrorNone;
    try {
        address = Address();
        // The field counts as present before the text has passed the check. After a failed call
        // the address is empty yet present, and PrepareHeaders stops on it with error 3 instead of
        // leaving the header out silently.
        has = true;
        if (!text) {
            m_error = kErrorSyntax;
            return false;
        }
        // ParseAddress itself skips only spaces at the start; this also takes leading tabs away.
        if (skipBlanks)
            while (IsBlank(*text))
                ++text;
        // The cursor is dropped after the call, so what follows the first comma is ignored: "a@x,
        // b@y" stores "a@x".
        ParsedAddress parsed;
        size_t cursor = 0;
        if (!ParseAddress(text, std::strlen(text), &cursor, parsed))
            return false;
        address.text.swap(parsed.text);
        address.bareStart = parsed.bareStart;
        address.bareEnd = parsed.bareEnd;
        return true;
    } catch (const std::bad_alloc&) {
        address = Address();
        m_error = kErrorNoMemory;
        return false;
    }
}

bool CSendSmtpMail::SetFrom(const char* text)
{
    return SetSingleAddress(text, true, m_hasFrom, m_from);
}

bool CSendSmtpMail::SetReplyTo(const char* text)
{
    return SetSingleAddress(text, true, m_hasReplyTo, m_replyTo);
}

bool CSendSmtpMail::SetSender(const char* text)
{
    return SetSingleAddress(text, false, m_hasSender, m_sender);
}

bool CSendSmtpMail::SetToList(const char* text)
{
    m_to.clear();
    // The old list is gone before the new text is checked, so a failure leaves the message without
    // a To list. The local "has" is needed because SetSingleAddress raises it even for a refused
    // text.
    m_hasTo = false;
    Address address;
    bool has = false;
    if (!SetSingleAddress(text, true, has, address))
        return false;
    try {
        m_to.push_back(std::move(address));
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return false;
    }
    m_hasTo = true;
    return true;
}

namespace {

// Walks text[from, length) outside quoted strings (inside them a backslash
// escapes the next character) up to the first character stop(c) ends the
// walk at; none when there is no such character.
template <class Stop>
size_t ScanOutsideQuotes(const char* text, size_t from, size_t length, size_t none, Stop stop)
{
    // The walk assumes that "from" lies outside a quoted string. A quote that never closes
    // swallows the rest, and the caller gets "none".
    bool quoted = false;
    for (size_t i = from; i < length; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < length)
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (stop(c))
            return i;
    }
    return none;
}

// Where the name of a group ends ("team: a@x, b@y;"): its colon, outside
// quotes, before anything of an address; npos when the entry opens no group.
size_t GroupColon(const char* text, size_t from, size_t length)
{
    // The first of these characters decides. "team: a@x" stops at the colon, position 4, and opens
    // a group; "a@x:25" stops at the "@" and does not.
    const size_t end = ScanOutsideQuotes(text, from, length, std::string::npos, [](char c) {
        return c == ':' || c == '<' || c == '@' || c == ',' || c == ';' || c == '(' || c == '\r' || c == '\n';
    });
    return end != std::string::npos && text[end] == ':' ? end : std::string::npos;
}

// Where one entry ends: at the next comma outside quotes (where the address
// parser stops too), and inside a group also at the semicolon that closes it.
size_t EntryEnd(const char* text, size_t from, size_t length, bool inGroup)
{
    // A semicolon between "<" and ">" is part of the address and does not close the group. The
    // comma is tested before this flag is looked at, as in ParseAddress.
    bool angle = false;
    return ScanOutsideQuotes(text, from, length, length, [&](char c) {
        if (c == ',')
            return true;
        if (c == '<')
            angle = true;
        else if (c == '>')
            angle = false;
        else if (c == ';' && inGroup && !angle)
            return true;
        return false;
    });
}

}  // namespace

bool CSendSmtpMail::AppendAddresses(const char* text, std::vector<Address>& list)
{
    m_error = kErrorNone;
    m_skippedAddress.clear();
    if (!text)
        return false;
    const size_t length = std::strlen(text);
    bool appended = false;
    bool group = false;
    bool inGroup = false;
    std::string groupName;
    // Size of the list when the current group began. Comparing it with the present size tells
    // whether the group has a member yet, which decides both who opens it and whether there is
    // anyone to close it.
    size_t groupFirst = list.size();
    size_t cursor = 0;
    auto skipBlanks = [&] {
        while (cursor < length && IsBlank(text[cursor]))
            ++cursor;
    };
    try {
        while (cursor < length) {
            skipBlanks();
            if (cursor >= length)
                break;
            if (!inGroup) {
                const size_t colon = GroupColon(text, cursor, length);
                if (colon != std::string::npos) {
                    size_t nameEnd = colon;
                    while (nameEnd > cursor && IsBlank(text[nameEnd - 1]))
                        --nameEnd;
                    groupName.assign(text + cursor, nameEnd - cursor);
                    // Only the side effect is wanted: a name the charset cannot carry switches the
                    // message to UTF-8 now, before anything is encoded.
                    CanEncode(groupName.data(), static_cast<int32_t>(groupName.size()));
                    inGroup = true;
                    group = true;
                    groupFirst = list.size();
                    cursor = colon + 1;
                    skipBlanks();
                }
            }
            const size_t end = EntryEnd(text, cursor, length, inGroup);
            const bool closes = inGroup && end < length && text[end] == ';';
            // A line end before or after an entry (a list pasted line by
            // line) is no part of it.
            auto edge = [](char c) { return IsBlank(c) || c == '\r' || c == '\n'; };
            while (cursor < end && edge(text[cursor]))
                ++cursor;
            size_t entryEnd = end;
            while (entryEnd > cursor && edge(text[entryEnd - 1]))
                --entryEnd;
            if (entryEnd > cursor) {
                // Group syntax itself and texts that name no mailbox never
                // reach RCPT TO; the first such text is kept to be named.
                ParsedAddress parsed;
                size_t at = cursor;
                // The entry's end is passed as the length, so the parser cannot read into the next
                // entry. The moved position is not used, because the loop goes on from its own
                // end.
                if (ParseAddress(text, entryEnd, &at, parsed) &&
                    IsMailboxAddress(parsed.text.data() + parsed.bareStart,
                                     static_cast<size_t>(parsed.bareEnd - parsed.bareStart))) {
                    Address a;
                    a.text.swap(parsed.text);
                    a.bareStart = parsed.bareStart;
                    a.bareEnd = parsed.bareEnd;
                    // The first member that passes opens the group, not the first one written. In
                    // "team: a@x, b@y;" the first entry gets the name and the second the closing
                    // mark; if the first were skipped, b@y would carry both.
                    if (inGroup && list.size() == groupFirst) {
                        a.opensGroup = true;
                        a.groupName = groupName;
                    }
                    list.push_back(std::move(a));
                    appended = true;
                } else if (m_skippedAddress.empty()) {
                    m_skippedAddress.assign(text + cursor, entryEnd - cursor);
                }
            }
            // Steps over the comma or semicolon. At the end of the text this is one past the
            // length, so the tests on the cursor compare with "<" and not with "!=".
            cursor = end + 1;
            if (closes) {
                // A group whose entries were all skipped leaves no trace in the list.
                if (list.size() > groupFirst)
                    list.back().closesGroup = true;
                inGroup = false;
                // Whatever stands between the semicolon and the next comma
                // belongs to no entry.
                skipBlanks();
                // Only blanks and one comma are passed over. In "team: a@x; b@y" the second
                // address is read as the next entry, outside the group.
                if (cursor < length && text[cursor] == ',')
                    ++cursor;
            }
        }
        // A group left open is closed by the end of the text, so the header gets its semicolon all
        // the same.
        if (inGroup && list.size() > groupFirst)
            list.back().closesGroup = true;
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return false;
    }
    // An empty group is no error: it names nobody.
    m_error = kErrorNone;
    // Skipped entries show in m_skippedAddress only, since the code ParseAddress set for them has
    // been cleared. True means that at least one address was added or a group was named.
    return appended || group;
}

bool CSendSmtpMail::SetTo(const char* text)
{
    const bool ok = AppendAddresses(text, m_to);
    // A later call that adds nothing does not take the flag back. An empty group can set it while
    // the list stays empty; the header section therefore tests the list itself.
    m_hasTo = m_hasTo || ok;
    return ok;
}

bool CSendSmtpMail::SetCc(const char* text)
{
    const bool ok = AppendAddresses(text, m_cc);
    m_hasCc = m_hasCc || ok;
    return ok;
}

bool CSendSmtpMail::SetBcc(const char* text)
{
    const bool ok = AppendAddresses(text, m_bcc);
    m_hasBcc = m_hasBcc || ok;
    return ok;
}

bool CSendSmtpMail::EncodeAddressText(Address& address)
{
    // The stored address keeps only its bare span, so the text is parsed again to find the phrase.
    ParsedAddress parsed;
    size_t cursor = 0;
    if (!ParseAddress(address.text.c_str(), address.text.size(), &cursor, parsed))
        return false;
    if (parsed.phraseStart < 0) {
        address.text.swap(parsed.text);
        address.bareStart = parsed.bareStart;
        address.bareEnd = parsed.bareEnd;
        return true;
    }
    // A name before "<" that is not one quoted string but holds quotes or
    // backslashes (窓口 "OpenSMTPD" 係) has them as its own characters: the
    // whole name becomes the words, or a part would stay raw beside them.
    bool literal = false;
    if (parsed.bareStart > 0 && parsed.text[static_cast<size_t>(parsed.bareStart) - 1] == '<') {
        size_t nameEnd = static_cast<size_t>(parsed.bareStart) - 1;
        while (nameEnd > 0 && IsBlank(parsed.text[nameEnd - 1]))
            --nameEnd;
        const std::string name = parsed.text.substr(0, nameEnd);
        // Looks for a closing quote before the last character, stepping over escaped ones. A name
        // made of two quoted strings with a word between them starts and ends with a quote, but
        // the inner quote shows that it is not one string.
        bool oneQuoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
        for (size_t k = 1; oneQuoted && k + 1 < name.size(); ++k) {
            if (name[k] == '\\')
                ++k;
            else if (name[k] == '"')
                oneQuoted = false;
        }
        if (!oneQuoted && name.find_first_of("\"\\") != std::string::npos) {
            literal = true;
            parsed.phraseStart = 0;
            parsed.phraseEnd = static_cast<int32_t>(nameEnd);
            // The span is now wider than the one ParseAddress checked, so the whole name is tested
            // before it is converted.
            CanEncode(name.data(), static_cast<int32_t>(name.size()));
        }
    }
    const char* phrase = parsed.text.data() + parsed.phraseStart;
    size_t length = static_cast<size_t>(parsed.phraseEnd - parsed.phraseStart);
    // An encoded word may not stand inside a quoted string (RFC 2047): a
    // quoted name is encoded without its quotes and escapes, which the
    // recipient would otherwise show as part of the name.
    std::string unquoted;
    // Drops the outer quotes and the backslash of each escaped pair. A backslash directly before
    // the closing quote has nothing to escape and stays.
    if (!literal && length >= 2 && phrase[0] == '"' && phrase[length - 1] == '"') {
        for (size_t k = 1; k + 1 < length; ++k) {
            if (phrase[k] == '\\' && k + 2 < length)
                ++k;
            unquoted += phrase[k];
        }
        phrase = unquoted.data();
        length = unquoted.size();
    }
    std::string words;
    if (!EncodeWords(phrase, length, words))
        return false;
    std::string out = parsed.text.substr(0, parsed.phraseStart) + words + parsed.text.substr(parsed.phraseEnd);
    // The bare span moves only when it lies behind the phrase. For "山田 <a@x>" in UTF-8 the six
    // bytes become a word of 20 characters, delta is 14, and the span goes from 8 to 11 to 22 to
    // 25. In "a@x (山田)" the address comes first and keeps its place.
    const int32_t delta = static_cast<int32_t>(words.size()) - (parsed.phraseEnd - parsed.phraseStart);
    address.bareStart = parsed.bareStart >= parsed.phraseEnd ? parsed.bareStart + delta : parsed.bareStart;
    address.bareEnd = parsed.bareStart >= parsed.phraseEnd ? parsed.bareEnd + delta : parsed.bareEnd;
    address.text.swap(out);
    return true;
}

// A group's name in the header: as written when it is plain ASCII, else
// encoded words (a phrase, as a display name is).
bool CSendSmtpMail::EncodeGroupName(std::string& name)
{
    bool plain = true;
    // A raw ";" or "," in the name could be read as the end of the group or of an entry, so such a
    // name is encoded although it is ASCII.
    for (const char c : name)
        if (!IsPrintableAscii(static_cast<unsigned char>(c)) || c == ';' || c == ',')
            plain = false;
    if (plain)
        return true;
    std::string words;
    if (!EncodeWords(name.data(), name.size(), words))
        return false;
    name.swap(words);
    return true;
}

// ---- header texts --------------------------------------------------------------------------

bool CSendSmtpMail::SetHeaderText(const char* text, bool& has, std::string& value)
{
    m_error = kErrorNone;
    if (!text || !*text) {
        has = false;
        value.clear();
        return true;
    }
    // A false result is no failure, it means the message has become UTF-8. The text is stored
    // unencoded, since a later text may still change the charset.
    CanEncode(text, -1);
    try {
        value.assign(text);
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return false;
    }
    has = true;
    return true;
}

bool CSendSmtpMail::SetSubject(const char* text)
{
    return SetHeaderText(text, m_hasSubject, m_subject);
}

bool CSendSmtpMail::SetXMailer(const char* text)
{
    return SetHeaderText(text, m_hasXMailer, m_xMailer);
}

bool CSendSmtpMail::SetComments(const char* text)
{
    return SetHeaderText(text, m_hasComments, m_comments);
}

bool CSendSmtpMail::SetReferences(const char* text)
{
    if (!SetHeaderText(text, m_hasReferences, m_references))
        return false;
    // Written as they are: message ids of other mails must not bring
    // header lines of their own.
    if (m_hasReferences)
        m_references = WithoutLineBreaks(m_references.c_str(), true);
    return true;
}

bool CSendSmtpMail::SetInReplyTo(const char* text)
{
    if (!SetHeaderText(text, m_hasInReplyTo, m_inReplyTo))
        return false;
    // Folds are not kept here, so the value always ends up on one line. PrepareHeaders does not
    // encode this field or References.
    if (m_hasInReplyTo)
        m_inReplyTo = WithoutLineBreaks(m_inReplyTo.c_str(), false);
    return true;
}

bool CSendSmtpMail::SetPriority(uint32_t priority)
{
    m_error = kErrorNone;
    // Zero is the initial value and means that no X-Priority header is written. A refused value
    // leaves the earlier priority in force.
    if (priority < 1 || priority > 5) {
        m_error = kErrorSyntax;
        return false;
    }
    m_priority = priority;
    return true;
}

bool CSendSmtpMail::SetCharsetKind(const char* text)
{
    m_error = kErrorNone;
    if (text && (SearchNoCase(text, "sjis") || SearchNoCase(text, "pck"))) {
        m_charsetKind = 3;
        return true;
    }
    if (text && SearchNoCase(text, "euc")) {
        m_charsetKind = 2;
        return true;
    }
    // An unknown or null name leaves the stored kind unchanged.
    m_error = kErrorSyntax;
    return false;
}

// ---- body, attachments, extra headers -----------------------------------------------------

bool CSendSmtpMail::SetBodyBytes(const char* bytes, uint32_t length, const char* contentType,
                                 const char* alternative)
{
    m_error = kErrorNone;
    try {
        // The body is taken by length and may hold zero bytes, whereas the alternative is a
        // terminated string. A null body counts as empty whatever length says.
        m_body.assign(bytes ? bytes : "", bytes ? length : 0);
        // A missing type is plain text; a type never carries line breaks
        // into the header.
        m_bodyType = WithoutLineBreaks(contentType && *contentType ? contentType : "text/plain", false);
        m_hasAlternative = alternative != nullptr;
        m_alternative.assign(alternative ? alternative : "");
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return false;
    }
    m_hasBody = true;
    // Judged on the source text, before conversion. A Japanese body sets this flag even when
    // ISO-2022-JP makes it seven-bit on the wire, so WriteMessage looks at the converted bytes
    // again for the transfer encoding.
    m_body8Bit = !AllSevenBit(m_body.data(), m_body.size());
    if (m_converter && (strcasecmp(m_bodyType.c_str(), "text/plain") == 0 || m_bodyType == "text/html")) {
        CanEncode(m_body.data(), static_cast<int32_t>(m_body.size()));
        // The plain alternative is converted too; a character it cannot
        // carry must not turn into a substitute.
        if (m_hasAlternative)
            CanEncode(m_alternative.data(), static_cast<int32_t>(m_alternative.size()));
    }
    // Such a body, HTML without a plain version for example, gets its type written without a
    // charset as long as it is pure ASCII; WriteMessage tests m_body8Bit first.
    m_bodyNoCharset = !SearchNoCase(m_bodyType.c_str(), "text/plain") && !m_hasAlternative;
    return true;
}

bool CSendSmtpMail::SetBody(const char* text, const char* contentType, const char* alternative)
{
    // The text ends at its first zero byte; data that may contain one has to go through
    // SetBodyBytes.
    return SetBodyBytes(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0, contentType, alternative);
}

bool CSendSmtpMail::AddAttachment(const void* data, uint32_t size, const char* contentType, const char* fileName,
                                  bool isInline)
{
    m_error = kErrorNone;
    try {
        Attachment a;
        // The data is copied, so the caller may free its memory after the call. Null data makes an
        // empty attachment and the size is ignored.
        a.data.assign(data ? static_cast<const char*>(data) : "", data ? size : 0);
        a.contentType = WithoutLineBreaks(contentType && *contentType ? contentType : kDefaultAttachmentType, false);
        if (fileName && *fileName) {
            CanEncode(fileName, -1);
            a.fileName.assign(fileName);
        }
        a.isInline = isInline;
        m_attachments.push_back(std::move(a));
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return false;
    }
    return true;
}

bool CSendSmtpMail::AddHeader(const char* name, const char* value)
{
    std::string prefixed = "X-";
    prefixed += name ? name : "";
    return AddPlainHeader(prefixed.c_str(), value);
}

bool CSendSmtpMail::AddPlainHeader(const char* name, const char* value)
{
    try {
        // The name must not contain a blank: PrepareHeaders takes everything after the first blank
        // of the entry as the value, and normally that is the one added here.
        std::string line = name ? name : "";
        line += ": ";
        line += value ? value : "";
        m_extraHeaders.push_back(std::move(line));
    } catch (const std::bad_alloc&) {
        m_error = kErrorNoMemory;
        return false;
    }
    return true;
}

// ---- body text -------------------------------------------------------------------------------

bool CSendSmtpMail::EncodeBodyText(const char* source, size_t sourceLength, std::string& out, bool base64Allowed,
                                   bool* base64)
{
    // Works in two stages: the text is first cut into converted lines, and only then is the form
    // chosen, because a long or 8-bit line at the very end can still turn the whole text into
    // Base64.
    const std::string form = InCharsetForm(source, sourceLength);
    const char* text = form.data();
    const size_t length = form.size();
    if (base64)
        *base64 = false;
    out.clear();
    bool converting = false;  // on from the first byte outside printable ASCII
    bool split = false;
    std::string converted;   // the whole text in the message charset, CR LF lines
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < length) {
        const char* lf = static_cast<const char*>(std::memchr(text + at, '\n', length - at));
        size_t end = lf ? static_cast<size_t>(lf - text) : length;
        const size_t next = lf ? end + 1 : length;
        // LF and CR LF both end a line and are both written as CR LF. "a\nb" becomes two lines,
        // each with its CR LF, while a final line end adds no empty line. A CR without LF stays in
        // the text.
        if (lf && end > at && text[end - 1] == '\r')
            --end;
        const char* line = text + at;
        const size_t lineLength = end - at;
        if (!converting)
            for (size_t k = 0; k < lineLength; ++k)
                if (!IsPrintableAscii(static_cast<unsigned char>(line[k]))) {
                    converting = true;
                    break;
                }
        std::vector<std::string> pieces;
        // An empty line needs an empty piece of its own, or it would vanish from the body.
        if (lineLength == 0) {
            pieces.emplace_back();
        } else if (!converting) {
            // A plain line of 2500 characters gives pieces of 998, 998 and 504.
            for (size_t k = 0; k < lineLength; k += kMaxLineLength)
                pieces.emplace_back(line + k, lineLength - k < kMaxLineLength ? lineLength - k : kMaxLineLength);
        } else {
            const char* p = line;
            unsigned remaining = static_cast<unsigned>(lineLength);
            while (remaining > 0) {
                std::string piece;
                if (!ConvertChunk(p, remaining, static_cast<int>(kMaxLineLength), piece)) {
                    m_error = kErrorNoMemory;
                    return false;
                }
                pieces.push_back(std::move(piece));
            }
        }
        if (pieces.size() > 1)
            split = true;
        // When Base64 is allowed the pieces are joined again, so the cut leaves no trace and only
        // the split flag remembers that the line was too long. Otherwise the pieces become lines
        // of their own.
        if (base64Allowed) {
            std::string whole;
            for (const std::string& piece : pieces)
                whole += piece;
            lines.push_back(std::move(whole));
        } else {
            for (std::string& piece : pieces)
                lines.push_back(std::move(piece));
        }
        at = next;
    }

    bool eightBit = false;
    if (m_sevenBitOnly)
        for (const std::string& line : lines)
            if (!AllSevenBit(line.data(), line.size())) {
                eightBit = true;
                break;
            }
    if (base64Allowed && (split || eightBit)) {
        // Base64 carries the lines with CR LF ends, the form required for text. Leading dots are
        // not doubled on this path, as the Base64 alphabet has no dot.
        for (const std::string& line : lines) {
            converted += line;
            converted += "\r\n";
        }
        AppendBase64Lines(converted.data(), converted.size(), out);
        if (base64)
            *base64 = true;
        return true;
    }
    for (const std::string& line : lines) {
        // A line consisting of a single "." ends the message in SMTP, and the receiver removes one
        // leading dot from other lines. ".profile" is therefore sent as "..profile".
        if (!line.empty() && line[0] == '.')
            out += '.';
        out += line;
        out += "\r\n";
    }
    return true;
}

// ---- preparation and headers -------------------------------------------------------------------

bool CSendSmtpMail::PrepareHeaders()
{
    // Has to run before WriteMessage, which writes the stored texts as they are, and once per set
    // of texts, since it replaces them in place. A folded result contains CR LF: a second pass
    // would encode such a header text again and refuse such an address as a syntax error.
    if (m_hasFrom && !EncodeAddressText(m_from))
        return false;
    for (std::vector<Address>* list : {&m_to, &m_cc, &m_bcc})
        for (Address& a : *list)
            if (!EncodeAddressText(a) || (a.opensGroup && !EncodeGroupName(a.groupName)))
                return false;
    if (m_hasSender && !EncodeAddressText(m_sender))
        return false;
    if (m_hasReplyTo && !EncodeAddressText(m_replyTo))
        return false;
    if (m_hasSubject && !EncodeHeaderText(m_subject))
        return false;
    if (m_hasComments && !EncodeHeaderText(m_comments))
        return false;
    if (m_hasXMailer && !EncodeHeaderText(m_xMailer))
        return false;
    for (std::string& entry : m_extraHeaders) {
        // Notification headers arrive encoded already.
        if (StartsWithNoCase(entry, "X-Korvel-Notify-"))
            continue;
        // The first blank separates the name and its colon from the value. Only the value is
        // encoded, because a header name must stay plain.
        const size_t blank = entry.find(' ');
        if (blank == std::string::npos)
            continue;
        std::string value = entry.substr(blank + 1);
        if (!EncodeHeaderText(value))
            return false;
        entry.resize(blank + 1);
        entry += value;
    }
    m_error = kErrorNone;
    return true;
}

std::string CSendSmtpMail::NewMessageID()
{
    // The clock counts units of 100 nanoseconds: 10000000 to the second, 10000 to the millisecond.
    // 12.345 seconds after the epoch with process id 0x1A2B give "<1234500001a2b@".
    const uint64_t ticks = platform::GetSystemTimeAsFileTime() - platform::kFileTimeEpochOffset;
    const unsigned seconds = static_cast<unsigned>(ticks / 10000000);
    const unsigned millis = static_cast<unsigned>((ticks / 10000) % 1000);
    char head[64];
    std::snprintf(head, sizeof head, "<%u%03u%.8x@", seconds, millis, platform::GetCurrentProcessId());
    // The sender's own domain names the installation; a machine's short
    // name would not make the id unique beyond it.
    std::string domain;
    if (m_hasFrom) {
        // Relies on the bare span that EncodeAddressText kept in step with the encoded text.
        const std::string bare = m_from.text.substr(m_from.bareStart, m_from.bareEnd - m_from.bareStart);
        const size_t at = bare.rfind('@');
        if (at != std::string::npos)
            domain = bare.substr(at + 1);
        // A domain with any other character, such as an address in square brackets or a non-ASCII
        // name, is dropped in favour of the local host name.
        for (char c : domain)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
                domain.clear();
                break;
            }
    }
    return std::string(head) + (domain.empty() ? m_localHostName : domain) + ">";
}

std::string CSendSmtpMail::BuildHeaderSection()
{
    std::string h;
    char line[160];

    const uint64_t ticks = platform::GetSystemTimeAsFileTime() - platform::kFileTimeEpochOffset;
    platform::LocalTimeParts t{};
    if (!platform::GetLocalTimeParts(static_cast<int64_t>(ticks / 10000000), &t))
        t = platform::LocalTimeParts{1970, 1, 1, 4, 0, 0, 0, 0};
    // The offset of that same local time, so that summer time is counted.
    if (!m_fixedTimeZoneOffset)
        m_timeZoneOffset = t.gmtOffset;
    // Values outside the tables fall back to their first entry instead of indexing past them.
    const int weekday = t.weekday >= 0 && t.weekday < 7 ? t.weekday : 0;
    const int month = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
    // The offset is in seconds here. 32400 is written as +0900 and 19800 as +0530. A negative one
    // is negated before the division, so -12600 becomes -0330 and the sign appears once.
    if (m_timeZoneOffset >= 0)
        std::snprintf(line, sizeof line, "Date: %s, %.2u %s %.2u %.2u:%.2u:%.2u +%.2u%.2u\r\n",
                      kWeekdays[weekday], unsigned(t.day), kMonths[month], unsigned(t.year), unsigned(t.hour),
                      unsigned(t.minute), unsigned(t.second), unsigned(m_timeZoneOffset / 3600),
                      unsigned(m_timeZoneOffset % 3600 / 60));
    else
        std::snprintf(line, sizeof line, "Date: %s, %.2u %s %.2u %.2u:%.2u:%.2u -%.2i%.2i\r\n",
                      kWeekdays[weekday], unsigned(t.day), kMonths[month], unsigned(t.year), unsigned(t.hour),
                      unsigned(t.minute), unsigned(t.second), -m_timeZoneOffset / 3600,
                      -m_timeZoneOffset % 3600 / 60);
    h += line;

    h += "From: " + m_from.text + "\r\n";
    if (m_hasSender)
        h += "Sender: " + m_sender.text + "\r\n";
    if (m_hasReplyTo)
        h += "Reply-To: " + m_replyTo.text + "\r\n";
    auto addressList = [&h](const char* name, const std::vector<Address>& list) {
        if (list.empty())
            return;
        h += name;
        for (size_t i = 0; i < list.size(); ++i) {
            // One address to a line, with the blank marking the continuation. The members of
            // "team: a@x, b@y;" are written as "team: a@x," and, on the next line, " b@y;".
            if (i > 0)
                h += ",\r\n ";
            if (list[i].opensGroup)
                h += list[i].groupName + ": ";
            h += list[i].text;
            if (list[i].closesGroup)
                h += ";";
        }
        h += "\r\n";
    };
    addressList("To: ", m_to);
    addressList("Cc: ", m_cc);

    // A new id is made each time the headers are built, and it is kept so that GetMessageID can
    // return the one actually written.
    m_messageID = NewMessageID();
    h += "Message-ID: " + m_messageID + "\r\n";

    if (m_hasReferences) {
        const size_t prefix = std::strlen("References: ");
        h += "References: ";
        // Only a value that is not folded yet and does not fit beside its 12-character name, that
        // is over 986 bytes, is split up. A shorter or folded one is written unchanged.
        if (m_references.size() > kMaxLineLength - prefix && m_references.find("\r\n ") == std::string::npos) {
            // Cut before every blank or tab that precedes "<".
            std::vector<std::string> pieces;
            size_t pieceStart = 0;
            for (size_t k = 0; k + 1 < m_references.size(); ++k) {
                if (IsBlank(m_references[k]) && m_references[k + 1] == '<') {
                    pieces.push_back(m_references.substr(pieceStart, k - pieceStart));
                    pieceStart = k + 1;
                }
            }
            pieces.push_back(m_references.substr(pieceStart));
            size_t used = prefix;
            bool lineEmpty = true;
            for (const std::string& piece : pieces) {
                // An id this long fits on no line and cannot be cut without becoming another id,
                // so it is left out.
                if (piece.size() >= kMaxLineLength)
                    continue;
                // The joining blank counts as well. With 20 ids of 60 characters the first line
                // takes 16 of them and reaches 987; the seventeenth starts a new line, where
                // "used" begins at 61 for the blank and the id.
                const size_t need = piece.size() + (lineEmpty ? 0 : 1);
                if (used + need <= kMaxLineLength) {
                    if (!lineEmpty)
                        h += ' ';
                    h += piece;
                    used += need;
                } else {
                    h += "\r\n ";
                    h += piece;
                    used = 1 + piece.size();
                }
                lineEmpty = false;
            }
        } else {
            h += m_references;
        }
        h += "\r\n";
    }
    if (m_hasInReplyTo)
        h += "In-Reply-To: " + m_inReplyTo + "\r\n";
    if (m_hasSubject)
        h += "Subject: " + m_subject + "\r\n";
    if (m_hasComments)
        h += "Comments: " + m_comments + "\r\n";
    if (m_hasXMailer)
        h += "X-Mailer: " + m_xMailer + "\r\n";
    if (m_priority) {
        std::snprintf(line, sizeof line, "X-Priority: %u\r\n", m_priority);
        h += line;
    }
    for (const std::string& entry : m_extraHeaders)
        h += entry + "\r\n";
    return h;
}

// ---- the message ---------------------------------------------------------------------------------

bool CSendSmtpMail::Emit(const std::string& bytes, HByteBuffer* capture)
{
    if (bytes.empty())
        return true;
    // The bytes go to the connection and, when asked for, unchanged to the capture, so the copy
    // matches the transmitted form with doubled dots and Base64. A capture that cannot grow fails
    // the message too. An open connection is required.
    if (!m_connection->AppendSend(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        m_error = kErrorNoMemory;
        return false;
    }
    if (capture && !capture->Append(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        m_error = kErrorNoMemory;
        return false;
    }
    return true;
}

bool CSendSmtpMail::WriteMessage(HByteBuffer* capture, uint32_t& sent)
{
    // Writes headers, body, attachments and closing boundary in that order. Flushing is done in
    // the attachment loop only, so after a message without attachments, and for the last closing
    // boundary, the pending bytes are left to the caller.
    const std::string headers = BuildHeaderSection();
    if (!Emit(headers, capture))
        return false;
    m_connection->WriteLog(CSocketIO::kLogSent, headers.c_str(), static_cast<int32_t>(headers.size()));

    bool bodyBase64 = false;
    std::string body;
    // A line too long for SMTP goes as Base64: cutting it would change the
    // text the user wrote.
    if (!EncodeBodyText(m_body.data(), m_body.size(), body, true, &bodyBase64))
        return false;
    const bool hasBodyType = !m_bodyType.empty();
    const bool mime = m_bodyNoCharset || m_body8Bit || !m_attachments.empty() || hasBodyType || m_hasAlternative;

    // The plain alternative and the body are the only texts inside the
    // boundaries; attachments go as Base64, which holds no "-".
    std::string plain;
    bool plainBase64 = false;
    if (m_hasAlternative && !EncodeBodyText(m_alternative.data(), m_alternative.size(), plain, true, &plainBase64))
        return false;
    // The search covers the encoded texts exactly as they will be sent, which is why both have to
    // be ready before a boundary is drawn.
    const std::string mixedBoundary = m_attachments.empty() ? std::string() : NewBoundary(kMixedBoundary, plain + body);
    const std::string alternativeBoundary =
        m_hasAlternative ? NewBoundary(kAlternativeBoundary, plain + body) : std::string();

    std::string m;
    if (mime) {
        m += "Mime-Version: 1.0\r\n";
        // Opens the outer container and at once its first part; the type lines written next then
        // belong to that part and no longer to the message.
        if (!m_attachments.empty()) {
            m += "Content-Type: multipart/mixed; boundary=\"";
            m += mixedBoundary;
            m += "\"\r\n\r\n--";
            m += mixedBoundary;
            m += "\r\n";
        }
        // The plain part comes before the main body, because readers take the last alternative
        // they can show as the preferred one.
        if (m_hasAlternative) {
            m += "Content-Type: multipart/alternative; boundary=\"";
            m += alternativeBoundary;
            m += "\"\r\n\r\n--";
            m += alternativeBoundary;
            m += "\r\nContent-Type: text/plain; charset=" + m_charset + "\r\n";
            m += plainBase64 ? "Content-Transfer-Encoding: base64\r\n"
                 : AllSevenBit(plain.data(), plain.size()) ? "Content-Transfer-Encoding: 7bit\r\n"
                                                           : "Content-Transfer-Encoding: 8bit\r\n";
            m += "\r\n";
            m += plain;
            // No line break is needed in front: non-empty output of EncodeBodyText ends in CR LF,
            // and an empty one follows the empty line above, so the boundary starts a line either
            // way.
            m += "--";
            m += alternativeBoundary;
            m += "\r\n";
        }
        // The order of the three cases matters: 8-bit source text must name its charset even when
        // m_bodyNoCharset is set. The transfer encoding follows the converted bytes, so a Japanese
        // body in ISO-2022-JP is labelled "7bit" and the same text sent raw in UTF-8 "8bit".
        if (m_body8Bit) {
            m += "Content-Type: " + m_bodyType + "; charset=" + m_charset + "\r\n";
            if (bodyBase64)
                m += "Content-Transfer-Encoding: base64\r\n";
            else
                m += AllSevenBit(body.data(), body.size()) ? "Content-Transfer-Encoding: 7bit\r\n"
                                                            : "Content-Transfer-Encoding: 8bit\r\n";
        } else if (m_bodyNoCharset) {
            m += "Content-Type: " + m_bodyType + "\r\n";
            if (bodyBase64)
                m += "Content-Transfer-Encoding: base64\r\n";
        } else if (hasBodyType) {
            m += "Content-Type: " + m_bodyType + "; charset=" + m_charset + "\r\n";
            m += bodyBase64 ? "Content-Transfer-Encoding: base64\r\n" : "Content-Transfer-Encoding: 7bit\r\n";
        }
    }
    // The empty line that ends the headers, either those of the message itself or, in a multipart
    // message, those of the body's part. It is needed even without a MIME structure.
    m += "\r\n";
    m += body;
    if (m_hasAlternative) {
        m += "--";
        m += alternativeBoundary;
        m += "--\r\n";
    }
    if (!Emit(m, capture))
        return false;

    for (const Attachment& a : m_attachments) {
        std::string head = "--";
        head += mixedBoundary;
        head += "\r\nContent-Type: " + a.contentType;
        // Pure ASCII text needs no charset label, so detection runs only when there are 8-bit
        // bytes; if it finds nothing, no charset is claimed. The attachment's own bytes are
        // examined because they are sent unconverted and may differ from the message charset.
        if (StartsWithNoCase(a.contentType, "text/") && !AllSevenBit(a.data.data(), a.data.size())) {
            HString charset;
            DetectCharset(charset, a.data.data(), static_cast<int>(a.data.size()));
            if (!charset.IsEmpty())
                head += std::string("; charset=") + charset.GetText();
        }
        std::string name;
        if (!a.fileName.empty()) {
            // A copy is encoded and the attachment keeps its original name. The same encoded form
            // serves for both "name" and "filename".
            name = a.fileName;
            if (!EncodeHeaderText(name))
                return false;
            head += ";\r\n name=\"" + name + "\"";
        }
        head += "\r\nContent-Transfer-Encoding: base64\r\n";
        head += a.isInline ? "Content-Disposition: inline" : "Content-Disposition: attachment";
        if (!name.empty())
            head += "; filename=\"" + name + "\"";
        head += "\r\n\r\n";
        if (!Emit(head, capture))
            return false;

        // Flushed after the first line, every tenth line after it and at
        // the end, so a large attachment never sits in memory twice.
        size_t lineNumber = 0;
        for (size_t at = 0; at < a.data.size(); at += 54) {
            const size_t n = a.data.size() - at < 54 ? a.data.size() - at : 54;
            if (!Emit(Base64Of(a.data.data() + at, n) + "\r\n", capture))
                return false;
            ++lineNumber;
            if (lineNumber % 10 == 1 && !FlushCounted(sent))
                return false;
        }
        if (!FlushCounted(sent))
            return false;
    }
    // The closing boundary, with "--" at its end, is written once behind the last attachment.
    // Without attachments no mixed boundary was opened, so there is nothing to close.
    if (!m_attachments.empty()) {
        std::string close = "--";
        close += mixedBoundary;
        close += "--\r\n";
        if (!Emit(close, capture))
            return false;
    }
    return true;
}
