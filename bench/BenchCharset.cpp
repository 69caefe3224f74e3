// Charset benchmark: decoding 10 MB of Japanese text in Shift_JIS,
// ISO-2022-JP and EUC-JP into UTF-8, the system's DecodeString against
// ICU's ucnv_convert called directly with the same converter.
//
//   bench_charset lr|icu [MEGABYTES]
//
// Prints "<charset> <milliseconds>" per charset.
#include <unicode/ucnv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/HCharset.h"
#include "core/HString.h"
#include "core/IcuInit.h"

namespace {

double Now()
{
    // The steady clock has no meaningful zero, so only differences between two calls are of use;
    // it does not jump when the system time is set.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Encode(const char* converterName, const std::string& utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    // Room for twice the UTF-8 size plus 64 bytes, which leaves space for the escape sequences of
    // ISO-2022-JP. Output that did not fit would be reported as a failure and end the program.
    std::vector<char> out(utf8.size() * 2 + 64);
    const int32_t n = ucnv_convert(converterName, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                   utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "cannot encode %s\n", converterName);
        std::exit(1);
    }
    return std::string(out.data(), static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_charset lr|icu [MEGABYTES]\n");
        return 1;
    }
    InitIcu();
    const std::string kind = argv[1];
    const size_t megabytes = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 10;
    // Kanji, kana and ASCII mixed as in a business mail, lines of CR LF.
    const std::string line =
        "お世話になっております。株式会社サンプルの山田です。先日ご依頼いただいた見積書 (No. 2016-0315) を"
        "添付いたします。ご確認のほど、よろしくお願い申し上げます。\r\n";
    const char* charsets[] = {"Shift_JIS", "ISO-2022-JP", "EUC-JP"};
    long total = 0;
    for (const char* charset : charsets) {
        const char* converterName = GetConverterName(charset);
        std::string text;
        std::string sample = Encode(converterName, line);
        // Whole encoded lines are appended, so no character is cut at the end and the text may
        // exceed the target by part of a line. A megabyte counts as 1000000 bytes here. Each copy
        // ends in CR LF, where ISO-2022-JP is back in ASCII, so the copies can be joined.
        while (text.size() < megabytes * 1000000)
            text += sample;
        double start = 0;
        if (kind == "lr") {
            UConverter* converter = nullptr;
            UErrorCode status = U_ZERO_ERROR;
            converter = ucnv_open(converterName, &status);
            // The clock starts after the converter is opened and is read before it is closed, so
            // this figure covers the decoding and the growth of the string only.
            start = Now();
            HString decoded;
            DecodeString(decoded, converter, text.data(), static_cast<int>(text.size()));
            total += decoded.GetLength();
            const double ms = Now() - start;
            ucnv_close(converter);
            std::printf("%s %.2f\n", charset, ms);
        } else {
            // Any contender name other than "lr" comes here. The timed part includes the output
            // buffer's allocation and zero fill, and the converters ucnv_convert opens by name.
            start = Now();
            // Three output bytes per input byte are enough: a two-byte kanji takes three bytes in
            // UTF-8, and so does a one-byte half-width katakana of Shift_JIS.
            std::vector<char> out(text.size() * 3 + 16);
            UErrorCode status = U_ZERO_ERROR;
            total += ucnv_convert("UTF-8", converterName, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                  static_cast<int32_t>(text.size()), &status);
            std::printf("%s %.2f\n", charset, Now() - start);
        }
    }
    // Printing the total uses the decoded lengths, so the work cannot be dropped as unused; stderr
    // keeps it apart from the timings.
    std::fprintf(stderr, "bytes %ld\n", total);
    return 0;
}
