#include "core/HCharset.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/HString.h"
#include "core/IcuInit.h"

namespace {

// ---- Process-wide ICU objects ---------------------------------------------
// Made on first use and kept until the process ends; a failed creation leaves
// its slot empty so the next use tries again. One thread uses them.

const icu::Normalizer2* g_normalizers[9];  // by normaliser type 2-8
icu::BreakIterator* g_lineBreak;
icu::BreakIterator* g_characterBreak;
UConverter* g_shiftJis;                    // shared by every Shift_JIS decode
icu::Collator* g_collators[9];             // by comparison mode 3-8
UConverter* g_utf8Repair;                  // the converter of RepairUTF8
UCharsetDetector* g_detector;
UConverter* g_output;                      // page output; null means UTF-8

const char kUtf8Name[] = "UTF-8";
const char kShiftJisIcuName[] = "ibm-943_P15A-2003";
const char kEucJpIcuName[] = "ibm-33722_P12A_P12A-2009_U2";
// Where the EUC-JP converter's missing JIS X 0212 and row 13 are read from.
const char kEucJpSupplementIcuName[] = "euc-jp-2007";
UConverter* g_eucJpSupplement;
const char kIso2022JpIcuName[] = "ISO_2022,locale=ja,version=4";
const char kGb18030IcuName[] = "gb18030";

// GETA MARK: what unmappable characters of Japanese page output become.
const UChar kGetaMark[] = {0x3013};

// ASCII letters compared without case, every other byte exactly; charset
// names never depend on the process locale.
bool EqualsNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

UConverter* OpenConverter(const char* icuName)
{
    InitIcu();
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(icuName, &status);
    if (U_FAILURE(status)) {
        if (converter)
            ucnv_close(converter);
        return nullptr;
    }
    return converter;
}

UConverter* GetUtf8RepairConverter()
{
    if (!g_utf8Repair)
        g_utf8Repair = OpenUtf8Converter();
    return g_utf8Repair;
}

bool IsInsideBuffer(const HString& text, const char* p)
{
    const char* begin = text.GetText();
    return text.GetCapacity() > 0 && p >= begin && p < begin + text.GetCapacity();
}

// ---- Conversion callbacks -------------------------------------------------

struct EncodeContext {
    int mode;
    bool unmappable;
    bool error;
};

// From Unicode: an unassigned character becomes the substitution (mode 0) or
// a numeric character reference (mode 1), converted like the rest; an
// ill-formed one becomes the substitution and marks the conversion failed.
void U_CALLCONV EncodeCallback(const void* context, UConverterFromUnicodeArgs* args,
                               const UChar* /*codeUnits*/, int32_t /*length*/, UChar32 codePoint,
                               UConverterCallbackReason reason, UErrorCode* err)
{
    EncodeContext* ctx = static_cast<EncodeContext*>(const_cast<void*>(context));
    if (reason == UCNV_UNASSIGNED) {
        ctx->unmappable = true;
        *err = U_ZERO_ERROR;
        if (ctx->mode == kEncodeCharReference) {
            UChar reference[16];
            int32_t n = 0;
            reference[n++] = u'&';
            reference[n++] = u'#';
            char digits[12];
            int32_t count = 0;
            uint32_t value = static_cast<uint32_t>(codePoint);
            do {
                digits[count++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            while (count > 0)
                reference[n++] = static_cast<UChar>(digits[--count]);
            reference[n++] = u';';
            const UChar* source = reference;
            ucnv_cbFromUWriteUChars(args, &source, reference + n, 0, err);
        } else {
            ucnv_cbFromUWriteSub(args, 0, err);
        }
    } else if (reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR) {
        ctx->error = true;
        *err = U_ZERO_ERROR;
        ucnv_cbFromUWriteSub(args, 0, err);
    }
}

struct DecodeContext {
    bool replaced;
};

// To Unicode: every unassigned, illegal or irregular sequence becomes the
// converter's substitution and is noted.
// EUC-JP as Japanese mail writes it (eucJP-ms) also holds JIS X 0212 (three
// bytes from 0x8F) and the NEC special characters of row 13 (lead byte 0xAD:
// circled numbers, Roman numerals, "No.", "TEL", ...); the converter EUC-JP
// opens knows neither. A sequence it leaves unassigned there is taken from
// a converter that has them, so that those characters are not lost.
bool DecodeEucJpSupplement(UConverterToUnicodeArgs* args, const char* codeUnits, int32_t length,
                           UErrorCode* err)
{
    if (!codeUnits || length < 2)
        return false;
    const unsigned char lead = static_cast<unsigned char>(codeUnits[0]);
    if (!(length == 3 && lead == 0x8F) && !(length == 2 && lead == 0xAD))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(args->converter, &status);
    if (U_FAILURE(status) || !name || std::strcmp(name, kEucJpIcuName) != 0)
        return false;
    if (!g_eucJpSupplement) {
        g_eucJpSupplement = OpenConverter(kEucJpSupplementIcuName);
        if (!g_eucJpSupplement)
            return false;
        ucnv_setToUCallBack(g_eucJpSupplement, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status))
            return false;
    }
    UChar unit[4];
    ucnv_reset(g_eucJpSupplement);
    const int32_t n = ucnv_toUChars(g_eucJpSupplement, unit, 4, codeUnits, length, &status);
    if (U_FAILURE(status) || n <= 0 || n > 2 || unit[0] == 0xFFFD || unit[0] == 0x1A)
        return false;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, unit, n, 0, err);
    return true;
}

// A reader's own to-Unicode callback: the supplement, else ICU's substitution.
void U_CALLCONV SupplementOrSubstitute(const void* context, UConverterToUnicodeArgs* args, const char* codeUnits,
                                       int32_t length, UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason == UCNV_UNASSIGNED && DecodeEucJpSupplement(args, codeUnits, length, err))
        return;
    UCNV_TO_U_CALLBACK_SUBSTITUTE(context, args, codeUnits, length, reason, err);
}

void U_CALLCONV DecodeCallback(const void* context, UConverterToUnicodeArgs* args,
                               const char* codeUnits, int32_t length,
                               UConverterCallbackReason reason, UErrorCode* err)
{
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR)
        return;
    if (reason == UCNV_UNASSIGNED && DecodeEucJpSupplement(args, codeUnits, length, err))
        return;
    static_cast<DecodeContext*>(const_cast<void*>(context))->replaced = true;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteSub(args, 0, err);
}

// True when every sequence is well-formed UTF-8: no over-long forms, no
// encoded surrogates, nothing above U+10FFFF, nothing truncated.
bool IsWellFormedUtf8(const unsigned char* s, int32_t length)
{
    int32_t i = 0;
    while (i < length) {
        // Plain ASCII eight bytes at a time.
        if (i + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char lead = s[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The common Japanese and Latin forms without a range check.
        if (lead >= 0xE1 && lead <= 0xEC && i + 2 < length && U8_IS_TRAIL(s[i + 1]) &&
            U8_IS_TRAIL(s[i + 2])) {
            i += 3;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < length && U8_IS_TRAIL(s[i + 1])) {
            i += 2;
            continue;
        }
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || c > 0x10FFFF || U8_LENGTH(c) != i - start)
            return false;
    }
    return true;
}

}  // namespace

// ---- Names and converters ---------------------------------------------------

const char* GetConverterName(const char* name)
{
    if (!name)
        return kUtf8Name;
    if (EqualsNoCase(name, "ISO-2022-JP"))
        return kIso2022JpIcuName;
    if (EqualsNoCase(name, "Shift_JIS"))
        return kShiftJisIcuName;
    if (EqualsNoCase(name, "EUC-JP"))
        return kEucJpIcuName;
    if (EqualsNoCase(name, "GB2312") || EqualsNoCase(name, "GBK"))
        return kGb18030IcuName;
    return name;
}

const char* GetOutputConverterName(const char* name)
{
    if (name && EqualsNoCase(name, "Shift_JIS"))
        return kShiftJisIcuName;
    if (name && EqualsNoCase(name, "EUC-JP"))
        return kEucJpIcuName;
    return name;
}

void AddEucJpSupplement(UConverter* converter)
{
    if (!converter)
        return;
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(converter, &status);
    if (U_FAILURE(status) || !name || std::strcmp(name, kEucJpIcuName) != 0)
        return;
    ucnv_setToUCallBack(converter, SupplementOrSubstitute, nullptr, nullptr, nullptr, &status);
}

UConverter* OpenUtf8Converter()
{
    return OpenConverter(kUtf8Name);
}

UConverter* OpenShiftJisConverter()
{
    return OpenConverter(kShiftJisIcuName);
}

UConverter* GetShiftJisConverter()
{
    if (!g_shiftJis)
        g_shiftJis = OpenShiftJisConverter();
    return g_shiftJis;
}

// ---- Detection -----------------------------------------------------------------

void DetectCharset(HString& out, const char* bytes, int length)
{
    if (!bytes)
        return;
    InitIcu();
    UErrorCode status = U_ZERO_ERROR;
    if (!g_detector) {
        UCharsetDetector* detector = ucsdet_open(&status);
        if (U_FAILURE(status)) {
            if (detector)
                ucsdet_close(detector);
            return;
        }
        // Markup is ignored when guessing: pages and HTML mail are mostly tags.
        ucsdet_enableInputFilter(detector, true);
        g_detector = detector;
    }
    ucsdet_setText(g_detector, bytes, length, &status);
    if (U_FAILURE(status))
        return;
    const UCharsetMatch* match = ucsdet_detect(g_detector, &status);
    if (U_FAILURE(status) || !match)
        return;
    const char* name = ucsdet_getName(match, &status);
    if (U_FAILURE(status) || !name)
        return;
    out.Assign(name);
}

void DecodeAutoDetect(HString& out, const char* bytes, int length)
{
    if (!bytes)
        return;
    HString name;
    DetectCharset(name, bytes, length);
    if (name.IsEmpty() || std::strcmp(name.GetText(), "UTF-8") == 0 ||
        std::strcmp(name.GetText(), "ASCII") == 0) {
        out.Assign(bytes, length);
        RepairUTF8(out);
        return;
    }
    if (std::strcmp(name.GetText(), "Shift_JIS") == 0) {
        DecodeShiftJisString(out, bytes, length);
        return;
    }
    // The detector's own name: its names are ICU converter names already.
    UConverter* converter = OpenConverter(name.GetText());
    if (!converter)
        return;
    DecodeString(out, converter, bytes, length);
    ucnv_close(converter);
}

// ---- Page output ---------------------------------------------------------------

bool SetOutputCharset(const char* name)
{
    if (g_output) {
        ucnv_close(g_output);
        g_output = nullptr;
    }
    // No name is UTF-8 output as well: ICU would open its platform default
    // converter for a null or empty name.
    if (!name || !*name || EqualsNoCase(name, "UTF-8"))
        return true;
    UConverter* converter = OpenConverter(GetOutputConverterName(name));
    if (!converter)
        return false;
    if (EqualsNoCase(name, "Shift_JIS") || EqualsNoCase(name, "EUC-JP") ||
        EqualsNoCase(name, "ISO-2022-JP")) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setSubstString(converter, kGetaMark, 1, &status);
    }
    g_output = converter;
    return true;
}

UConverter* GetOutputConverter()
{
    return g_output;
}

// ---- Normalisers, collators, break iterators --------------------------------

const icu::Normalizer2* GetNormalizer(int type)
{
    struct Kind {
        const char* name;
        UNormalization2Mode mode;
    };
    static const Kind kKinds[] = {
        {"nfc", UNORM2_DECOMPOSE},      // 2 NFD
        {"nfkc", UNORM2_DECOMPOSE},     // 3 NFKD
        {"nfc", UNORM2_COMPOSE},        // 4 NFC
        {"nfkc", UNORM2_COMPOSE},       // 5 NFKC
        {"nfc", UNORM2_FCD},            // 6 FCD
        {"nfkc_cf", UNORM2_DECOMPOSE},  // 7 NFKD with case folding
        {"nfkc_cf", UNORM2_COMPOSE},    // 8 NFKC_Casefold
    };
    if (type < kNormalizeNFD || type > kNormalizeNFKCCaseFold)
        return nullptr;
    InitIcu();
    const Kind& kind = kKinds[type - kNormalizeNFD];
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getInstance(nullptr, kind.name, kind.mode, status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

const icu::Normalizer2* GetCachedNormalizer(int type)
{
    if (type < kNormalizeNFD || type > kNormalizeNFKCCaseFold)
        return nullptr;
    if (!g_normalizers[type])
        g_normalizers[type] = GetNormalizer(type);
    return g_normalizers[type];
}

icu::Collator* CreateCollator(int type)
{
    struct Kind {
        UColAttributeValue strength;
        bool hiraganaQuaternary;
        bool numeric;
    };
    static const Kind kKinds[] = {
        {UCOL_QUATERNARY, true, false},   // 3
        {UCOL_QUATERNARY, true, true},    // 4
        {UCOL_PRIMARY, false, false},     // 5
        {UCOL_PRIMARY, false, true},      // 6
        {UCOL_SECONDARY, false, false},   // 7
        {UCOL_SECONDARY, false, true},    // 8
    };
    if (type < 3 || type > 8)
        return nullptr;
    InitIcu();
    const Kind& kind = kKinds[type - 3];
    UErrorCode status = U_ZERO_ERROR;
    icu::Collator* collator = icu::Collator::createInstance(icu::Locale::getJapanese(), status);
    if (U_FAILURE(status) || !collator) {
        delete collator;
        return nullptr;
    }
    collator->setAttribute(UCOL_STRENGTH, kind.strength, status);
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, kind.numeric ? UCOL_ON : UCOL_OFF, status);
    if (U_FAILURE(status)) {
        delete collator;
        return nullptr;
    }
    // Deprecated in ICU and without effect on today's Japanese tailoring, but
    // still accepted; whatever its status says, the collator is usable.
    UErrorCode hiraganaStatus = U_ZERO_ERROR;
    collator->setAttribute(UCOL_HIRAGANA_QUATERNARY_MODE, kind.hiraganaQuaternary ? UCOL_ON : UCOL_OFF,
                           hiraganaStatus);
    return collator;
}

icu::Collator* GetCachedCollator(int type)
{
    if (type < 3 || type > 8)
        return nullptr;
    if (!g_collators[type])
        g_collators[type] = CreateCollator(type);
    return g_collators[type];
}

namespace {

icu::BreakIterator* PrepareBreakIterator(icu::BreakIterator*& slot, bool lineInstance, UText* text)
{
    if (!slot) {
        InitIcu();
        UErrorCode status = U_ZERO_ERROR;
        icu::BreakIterator* iterator =
            lineInstance ? icu::BreakIterator::createLineInstance(icu::Locale::getJapanese(), status)
                         : icu::BreakIterator::createCharacterInstance(icu::Locale::getJapanese(), status);
        if (U_FAILURE(status) || !iterator) {
            delete iterator;
            return nullptr;
        }
        slot = iterator;
    }
    if (text) {
        UErrorCode status = U_ZERO_ERROR;
        slot->setText(text, status);
        if (U_FAILURE(status))
            return nullptr;
    }
    return slot;
}

}  // namespace

icu::BreakIterator* GetCharacterBreakIterator(UText* text)
{
    return PrepareBreakIterator(g_characterBreak, false, text);
}

icu::BreakIterator* GetLineBreakIterator(UText* text)
{
    return PrepareBreakIterator(g_lineBreak, true, text);
}

// ---- Conversions of HString ---------------------------------------------------

bool EncodeString(const HString& text, UConverter* converter, HByteString& out, int mode, int* unmappable)
{
    if (!converter)
        return false;
    EncodeContext context{mode, false, false};
    UConverterFromUCallback oldAction = nullptr;
    const void* oldContext = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter, EncodeCallback, &context, &oldAction, &oldContext, &status);
    if (U_FAILURE(status))
        return false;

    const int32_t length = text.GetLength();
    bool converted = false;
    try {
        HStringData* buffer = out.GetBuffer(length + 1, true, true);
        ucnv_reset(converter);
        int32_t produced = ucnv_fromAlgorithmic(converter, UCNV_UTF8, buffer->Text(), length, text.GetText(),
                                                length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            buffer = out.GetBuffer(produced + 1, true, true);
            ucnv_reset(converter);
            status = U_ZERO_ERROR;
            produced = ucnv_fromAlgorithmic(converter, UCNV_UTF8, buffer->Text(), produced, text.GetText(),
                                            length, &status);
        }
        if (U_SUCCESS(status)) {
            out.ReleaseBuffer(produced);
            converted = true;
        }
    } catch (...) {
        // Out of memory: restore the converter before the caller sees it.
        UErrorCode restore = U_ZERO_ERROR;
        ucnv_setFromUCallBack(converter, oldAction, oldContext, nullptr, nullptr, &restore);
        throw;
    }
    if (!converted) {
        out.SetLength(0);
        context.error = true;
    }
    UErrorCode restore = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter, oldAction, oldContext, nullptr, nullptr, &restore);
    if (unmappable)
        *unmappable = context.unmappable ? 1 : 0;
    return !context.error;
}

bool DecodeString(HString& text, UConverter* converter, const char* bytes, int length, bool keepRaw)
{
    if (!converter)
        return false;
    DecodeContext context{false};
    UConverterToUCallback oldAction = nullptr;
    const void* oldContext = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter, DecodeCallback, &context, &oldAction, &oldContext, &status);
    if (U_FAILURE(status))
        return false;

    struct RestoreCallback {
        UConverter* converter;
        UConverterToUCallback action;
        const void* context;
        ~RestoreCallback()
        {
            UErrorCode restore = U_ZERO_ERROR;
            ucnv_setToUCallBack(converter, action, context, nullptr, nullptr, &restore);
        }
    } restoreCallback{converter, oldAction, oldContext};

    if (!bytes) {
        bytes = "";
        length = 0;
    } else if (length < 0) {
        length = static_cast<int>(std::strlen(bytes));
    }
    // Bytes inside this string's own buffer would be overwritten (or freed)
    // by the buffer acquisition below: convert from a copy.
    std::string ownBytes;
    if (IsInsideBuffer(text, bytes)) {
        ownBytes.assign(bytes, static_cast<size_t>(length));
        bytes = ownBytes.c_str();
    }

    // Two bytes of UTF-8 per byte of input: the double-byte Japanese
    // charsets give 3 bytes per 2, ASCII 1 per 1, so real text converts in
    // one pass. Only text made mostly of half-width katakana (3 per 1) or a
    // converter that produces even more needs the second pass below.
    const int64_t twice = 2 * static_cast<int64_t>(length) + 16;
    const int32_t estimate = twice < INT32_MAX / 2 ? static_cast<int32_t>(twice) : length;
    HStringData* buffer = text.GetBuffer(estimate + (keepRaw ? length + 1 : 0) + 1, true, true);
    ucnv_reset(converter);
    int32_t produced = ucnv_toAlgorithmic(UCNV_UTF8, converter, buffer->Text(), estimate, bytes, length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer = text.GetBuffer(produced + (keepRaw ? length + 1 : 0) + 1, true, true);
        ucnv_reset(converter);
        status = U_ZERO_ERROR;
        produced = ucnv_toAlgorithmic(UCNV_UTF8, converter, buffer->Text(), produced, bytes, length, &status);
    }
    if (U_FAILURE(status)) {
        text.Release();
        return false;
    }
    text.ReleaseBuffer(produced);
    if (keepRaw)
        SetOriginalBytes(text, bytes, length);
    return !context.replaced;
}

bool DecodeShiftJisString(HString& text, const char* bytes, int length, bool keepRaw)
{
    return DecodeString(text, GetShiftJisConverter(), bytes, length, keepRaw);
}

bool DecodeShiftJisString(HString& text, const HByteString& bytes, bool keepRaw)
{
    return DecodeString(text, GetShiftJisConverter(), bytes.GetText(), bytes.GetLength(), keepRaw);
}

void SetOriginalBytes(HString& text, const char* bytes, int length)
{
    if (!bytes) {
        // Acquiring the (private) buffer is what clears the flag.
        if (text.GetCapacity() > 0)
            text.GetBuffer(text.GetLength() + 1, false, true);
        return;
    }
    if (length < 0)
        length = static_cast<int>(std::strlen(bytes));
    std::string ownBytes;
    if (IsInsideBuffer(text, bytes)) {
        ownBytes.assign(bytes, static_cast<size_t>(length));
        bytes = ownBytes.c_str();
    }
    const int textLength = text.GetLength();
    HStringData* buffer = text.GetBuffer(textLength + length + 2, false, true);
    buffer->flags |= 1u;
    char* kept = buffer->Text() + textLength + 1;
    if (length > 0)
        std::memcpy(kept, bytes, static_cast<size_t>(length));
    kept[length] = '\0';
}

const char* GetOriginalBytes(const HString& text)
{
    if (text.GetCapacity() <= 0)
        return nullptr;
    const HStringData* header = reinterpret_cast<const HStringData*>(text.GetText()) - 1;
    if ((header->flags & 1u) == 0)
        return nullptr;
    return text.GetText() + text.GetLength() + 1;
}

void RepairUTF8(HString& text)
{
    const int32_t length = text.GetLength();
    if (length <= 0)
        return;
    if (IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(text.GetText()), length))
        return;
    UConverter* converter = GetUtf8RepairConverter();
    if (!converter)
        return;
    // The shared copy keeps the ill-formed source (and its kept bytes) alive
    // while the text gets a new buffer.
    HString source(text);
    DecodeString(text, converter, source.GetText(), source.GetLength(), false);
    if (const char* kept = GetOriginalBytes(source))
        SetOriginalBytes(text, kept);
}

void NormalizeString(HString& text, int type)
{
    if (type == 1 || type > kNormalizeNFKCCaseFold)
        return;
    // ASCII text is in every form but the case-folded ones already (the
    // quick check below answers yes for it): most header texts of a mail
    // are, and they are normalised one by one as a mail is filed.
    if (type >= kNormalizeNFD && type <= kNormalizeFCD) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.GetText());
        const int32_t length = text.GetLength();
        int32_t i = 0;
        while (i < length && bytes[i] < 0x80)
            ++i;
        if (i == length)
            return;
    }
    const icu::Normalizer2* normalizer = GetCachedNormalizer(type);
    if (!normalizer)
        return;
    icu::UnicodeString unicode;
    text.ToUnicodeString(unicode);
    UErrorCode status = U_ZERO_ERROR;
    UNormalizationCheckResult check = normalizer->quickCheck(unicode, status);
    if (U_SUCCESS(status) && check == UNORM_YES)
        return;
    status = U_ZERO_ERROR;
    icu::UnicodeString normalized = normalizer->normalize(unicode, status);
    if (U_SUCCESS(status))
        text.AssignUnicode(normalized);
}

// ---- The HString members of the same operations --------------------------------

bool HString::Encode(UConverter* converter, HByteString& out, int mode, int* unmappable) const
{
    return EncodeString(*this, converter, out, mode, unmappable);
}

bool HString::Decode(UConverter* converter, const char* bytes, int length, bool keepRaw)
{
    return DecodeString(*this, converter, bytes, length, keepRaw);
}

bool HString::DecodeShiftJIS(const char* bytes, int length, bool keepRaw)
{
    return DecodeShiftJisString(*this, bytes, length, keepRaw);
}

bool HString::DecodeShiftJIS(const HByteString& bytes, bool keepRaw)
{
    return DecodeShiftJisString(*this, bytes, keepRaw);
}

void HString::SetOriginalBytes(const char* bytes, int length)
{
    ::SetOriginalBytes(*this, bytes, length);
}

const char* HString::GetOriginalBytes() const
{
    return ::GetOriginalBytes(*this);
}

void HString::RepairUTF8()
{
    ::RepairUTF8(*this);
}

void HString::Normalize(int type)
{
    NormalizeString(*this, type);
}
