// MIME benchmark: the mail parser against GMime 3 on the same generated
// mails (a Japanese text part in ISO-2022-JP and two Base64 attachments).
//
//   bench_mime lr|gmime [COUNT]
//
// Prints "mime <milliseconds>" for parsing every mail, splitting it into
// its parts and decoding every part (text converted to UTF-8).
#include <gmime/gmime.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/IcuInit.h"
#include "mailnet/CMimeEntity.h"

namespace {

// Steady-clock milliseconds from an arbitrary zero point; subtract two readings to get a duration.
double Now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Packs three bytes at a time into 24 bits and emits four 6-bit digits, with '=' for each missing
// byte. "Man" is 0x4D616E, giving digits 19, 22, 5, 46, or "TWFu"; a lone "M" gives "TQ==".
std::string Base64Lines(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Without the unsigned cast, a byte of 0x80 or more could sign-extend and spill ones over
        // its neighbours' bits in v.
        const uint32_t a = static_cast<unsigned char>(bytes[i]);
        const uint32_t b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const uint32_t c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const uint32_t v = (a << 16) | (b << 8) | c;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
        column += 4;
        // The column grows by 4, so it meets 76 exactly, after 19 groups or 57 input bytes.
        if (column == 76) {
            out += "\r\n";
            column = 0;
        }
    }
    // Ends a partly filled last line. Input whose length is a multiple of 57 already ended with a
    // line break, and empty input yields nothing.
    if (column)
        out += "\r\n";
    return out;
}

std::string ToIso2022Jp(const std::string& utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    // Escape sequences that switch character sets add bytes, so the buffer is sized well above the
    // input.
    std::vector<char> out(utf8.size() * 3 + 64);
    const int32_t n = ucnv_convert("ISO_2022,locale=ja,version=4", "UTF-8", out.data(),
                                   static_cast<int32_t>(out.size()), utf8.data(), static_cast<int32_t>(utf8.size()),
                                   &status);
    // The status is tested before n is used, because on overflow ICU returns the length it needed,
    // which would run past the buffer. Any failure yields an empty string.
    return U_SUCCESS(status) ? std::string(out.data(), static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> MakeMails(int count)
{
    std::string line = ToIso2022Jp("お世話になっております。添付の資料をご確認ください。よろしくお願いいたします。");
    std::vector<std::string> mails;
    // The fixed seed makes every run, and so both parsers, see identical mails. It carries on from
    // one mail to the next, so the attachments differ.
    uint32_t seed = 7;
    for (int i = 0; i < count; ++i) {
        // Sizes cycle through 20000 to 38000 bytes in steps of 3000.
        std::string attachment(static_cast<size_t>(20000 + (i % 7) * 3000), '\0');
        for (char& c : attachment) {
            seed = seed * 1103515245u + 12345u;
            // Takes bits 16 to 23, since the low bits of this kind of generator repeat after short
            // periods.
            c = static_cast<char>(seed >> 16);
        }
        std::string second(static_cast<size_t>(4000 + (i % 5) * 500), 'x');
        // 7 and 26 share no factor, so the text runs through all 26 letters before repeating: for
        // i = 0 it starts a, h, o, v, c. The mail index shifts the starting letter.
        for (size_t k = 0; k < second.size(); ++k)
            second[k] = static_cast<char>('a' + (k * 7 + static_cast<size_t>(i)) % 26);
        std::string mail;
        mail += "From: sender" + std::to_string(i) + "@example.com\r\n";
        mail += "To: team@example.com\r\n";
        mail += "Subject: =?ISO-2022-JP?B?GyRCO3FOQRsoQg==?= " + std::to_string(i) + "\r\n";
        mail += "Date: Tue, 15 Mar 2016 10:30:00 +0900\r\n";
        mail += "Message-ID: <" + std::to_string(i) + "@example.com>\r\n";
        mail += "MIME-Version: 1.0\r\n";
        mail += "Content-Type: multipart/mixed; boundary=\"----=_Part_" + std::to_string(i) + "\"\r\n\r\n";
        mail += "This is a multi-part message in MIME format.\r\n";
        // A delimiter line is the declared boundary with two hyphens in front: "----=_Part_0" in
        // the header becomes "------=_Part_0" here. It must start a line, so everything appended
        // before it ends in a line break.
        const std::string boundary = "------=_Part_" + std::to_string(i);
        mail += boundary + "\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
        for (int k = 0; k < 20; ++k)
            mail += line + "\r\n";
        mail += boundary + "\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                           "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n";
        mail += Base64Lines(attachment);
        mail += boundary + "\r\nContent-Type: text/plain; name=\"notes.txt\"; charset=US-ASCII\r\n"
                           "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n";
        mail += Base64Lines(second);
        // The two trailing hyphens mark the end of the last part.
        mail += boundary + "--\r\n";
        mails.push_back(std::move(mail));
    }
    return mails;
}

// Parses each mail, fetches its subject, then takes the parts by index and decodes each one. The
// result sums the decoded body lengths; the subject is fetched for its cost alone and adds
// nothing.
long RunLr(const std::vector<std::string>& mails)
{
    long total = 0;
    for (const std::string& text : mails) {
        CMimeEntity mail;
        mail.Parse(text.data(), static_cast<uint32_t>(text.size()), CMimeEntity::kDefaultCharsetKind);
        HByteBuffer subject;
        mail.GetHeader("Subject", 0, subject);
        const uint32_t parts = mail.GetPartCount();
        for (uint32_t p = 0; p < parts; ++p) {
            CMimeEntity* part = nullptr;
            // A part that can't be fetched is skipped before its pointer is used.
            if (!mail.GetPart(p, part))
                continue;
            HByteBuffer type;
            part->GetHeaderRaw("Content-Type", type);
            const char* typeText = reinterpret_cast<const char*>(type.data);
            // The null test covers a Content-Type that yields no data; such a part is decoded as
            // non-text. The match is case-sensitive and may fall anywhere in the raw value.
            const bool text = typeText && std::strstr(typeText, "text/") != nullptr;
            HByteBuffer body;
            part->DecodeBody(body, text ? 1 : 0, nullptr);
            total += body.length;
        }
    }
    return total;
}

// Does the same work through GMime: parse, read the subject, decode each direct child of the
// top-level multipart. A body that isn't multipart contributes nothing beyond the subject.
long RunGmime(const std::vector<std::string>& mails)
{
    long total = 0;
    for (const std::string& text : mails) {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
        // The message stays valid without the parser and stream. Releasing both before the null
        // test means the early continue leaks neither.
        g_object_unref(parser);
        g_object_unref(stream);
        if (!message)
            continue;
        const char* subject = g_mime_message_get_subject(message);
        // Adds one per mail with a subject, so this total isn't a pure byte count like the one
        // from RunLr.
        total += subject ? 1 : 0;
        GMimeObject* body = g_mime_message_get_mime_part(message);
        if (GMIME_IS_MULTIPART(body)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(body);
            const int count = g_mime_multipart_get_count(multipart);
            for (int p = 0; p < count; ++p) {
                // The multipart keeps ownership of the part, so it is not unreferenced here.
                GMimeObject* part = g_mime_multipart_get_part(multipart, p);
                // A GMime text part is also a GMimePart, so this test must come first, or text
                // would take the branch below without charset conversion.
                if (GMIME_IS_TEXT_PART(part)) {
                    // Returns a newly allocated UTF-8 string that the caller must free.
                    char* decoded = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
                    total += decoded ? static_cast<long>(std::strlen(decoded)) : 0;
                    g_free(decoded);
                } else if (GMIME_IS_PART(part)) {
                    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
                    GMimeStream* out = g_mime_stream_mem_new();
                    // Writing the wrapper out undoes the transfer encoding, so the stream length
                    // read next is the decoded size.
                    g_mime_data_wrapper_write_to_stream(content, out);
                    total += static_cast<long>(g_mime_stream_length(out));
                    g_object_unref(out);
                }
            }
        }
        g_object_unref(message);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_mime lr|gmime [COUNT]\n");
        return 1;
    }
    InitIcu();
    const std::string kind = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::vector<std::string> mails = MakeMails(count);
    long total = 0;
    double start = 0;
    if (kind == "lr") {
        start = Now();
        total = RunLr(mails);
    } else {
        g_mime_init();
        // The clock starts after library set-up and mail generation, so only the parsing run is
        // timed.
        start = Now();
        total = RunGmime(mails);
    }
    std::printf("mime %.2f\n", Now() - start);
    // Goes to stderr so that stdout holds just the timing line.
    std::fprintf(stderr, "bytes %ld\n", total);
    return 0;
}
