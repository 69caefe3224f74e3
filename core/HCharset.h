// Character sets and conversion.
//
// Text is UTF-8 inside the system; everything in another charset passes
// through here: charset names, the shared Shift_JIS converter, charset
// detection, the page output converter, Unicode normalisers, Japanese
// collators and break iterators. The conversions of HString itself
// (Encode, Decode, DecodeShiftJIS, SetOriginalBytes, GetOriginalBytes,
// RepairUTF8, Normalize) are declared with HString and defined in
// HCharset.cpp.
//
// Every ICU object made here on first use is kept for the process; a failed
// creation leaves nothing behind, so the next use tries again. The objects
// belong to the one working thread of the process.
#pragma once

#include <unicode/uversion.h>

class HString;
class HByteString;
struct UConverter;
struct UText;

U_NAMESPACE_BEGIN
class Normalizer2;
class Collator;
class BreakIterator;
U_NAMESPACE_END

// The ICU converter name for a charset name (compared without ASCII case):
// null -> "UTF-8", "ISO-2022-JP" -> "ISO_2022,locale=ja,version=4",
// "Shift_JIS" -> "ibm-943_P15A-2003", "EUC-JP" ->
// "ibm-33722_P12A_P12A-2009_U2", "GB2312" and "GBK" -> "gb18030", any other
// name -> the name itself.
const char* GetConverterName(const char* name);

// The same mapping for page output: only "Shift_JIS" and "EUC-JP" are
// mapped; every other name ("ISO-2022-JP" included) comes back unchanged.
const char* GetOutputConverterName(const char* name);

// New converters; the caller closes them (ucnv_close). Null when ICU cannot
// open one.
UConverter* OpenUtf8Converter();
UConverter* OpenShiftJisConverter();

// EUC-JP as Japanese mail writes it (eucJP-ms) holds JIS X 0212 and the NEC
// special characters of row 13, which the EUC-JP converter lacks: every
// decode through DecodeString reads them; a reader that converts with its
// own ucnv_toUnicode calls this once on its converter (any other converter
// is left as it is). The rest is substituted as ICU does.
void AddEucJpSupplement(UConverter* converter);

// The process's shared Shift_JIS converter, made on first use; null when it
// cannot be opened.
UConverter* GetShiftJisConverter();

// out = the detector's best charset name for the bytes (markup ignored);
// out unchanged when the detector cannot be opened, the text cannot be set
// or nothing is detected.
void DetectCharset(HString& out, const char* bytes, int length);

// out = the bytes decoded from their detected charset: as they are (with
// the UTF-8 repair) for no name, "UTF-8" or "ASCII"; with the shared
// converter for "Shift_JIS"; otherwise with a converter opened for the
// detected name (out unchanged when it does not open).
void DecodeAutoDetect(HString& out, const char* bytes, int length);

// Chooses the converter of page output. "UTF-8" (any case): none, true.
// Otherwise a converter for GetOutputConverterName(name); false (and none)
// when it does not open. For "Shift_JIS", "EUC-JP" and "ISO-2022-JP" the
// substitution becomes U+3013 (GETA MARK).
bool SetOutputCharset(const char* name);

// The converter of page output, or null for UTF-8 output.
UConverter* GetOutputConverter();

// Normaliser types: 2 NFD, 3 NFKD, 4 NFC, 5 NFKC, 6 FCD, 7 NFKD with case
// folding, 8 NFKC_Casefold. Type 4 is applied to names, keys and request
// values.
enum : int {
    kNormalizeNFD = 2,
    kNormalizeNFKD = 3,
    kNormalizeNFC = 4,
    kNormalizeNFKC = 5,
    kNormalizeFCD = 6,
    kNormalizeNFKDCaseFold = 7,
    kNormalizeNFKCCaseFold = 8
};

// ICU's normaliser of the type (not owned); null for any other type.
const icu::Normalizer2* GetNormalizer(int type);

// The process's normaliser of the type, made on first use; null for type 1
// and above 8.
const icu::Normalizer2* GetCachedNormalizer(int type);

// A new Japanese collator with normalisation on, owned by the caller:
// 3 quaternary + hiragana quaternary, 4 the same with numeric ordering,
// 5 primary, 6 primary numeric, 7 secondary, 8 secondary numeric. Null for
// any other type or when ICU cannot make it. The types are the comparison
// modes of the text-keyed maps.
icu::Collator* CreateCollator(int type);

// The process's collator of the type (3-8), made with CreateCollator on
// first use and kept; null for other types.
icu::Collator* GetCachedCollator(int type);

// The Japanese character (grapheme cluster) and line break iterators, made
// once and shared. With a text the iterator is set to it first. Null when
// creating or setting fails.
icu::BreakIterator* GetCharacterBreakIterator(UText* text);
icu::BreakIterator* GetLineBreakIterator(UText* text);

// ---- Conversions of HString ----------------------------------------------

// Encode modes: what an unmappable character becomes.
enum : int {
    kEncodeSubstitute = 0,    // the converter's substitution
    kEncodeCharReference = 1  // "&#<decimal code point>;", converted like the rest
};

// out = the UTF-8 text converted into the converter's charset. *unmappable
// (when given) receives 1 when a character had no mapping. False, with out
// empty, when the conversion fails or the input is ill-formed (the
// substituted text is still produced then); false with out untouched
// without converter.
bool EncodeString(const HString& text, UConverter* converter, HByteString& out, int mode,
                  int* unmappable = nullptr);

// text = the bytes converted from the converter's charset into UTF-8
// (length -1: up to the NUL). With keepRaw the bytes are also kept behind the
// text (GetOriginalBytes). False when something had to be substituted (the
// text then holds the substitutions) or the conversion failed (the text is
// empty); false with the text untouched without converter.
bool DecodeString(HString& text, UConverter* converter, const char* bytes, int length = -1,
                  bool keepRaw = false);

// DecodeString with the shared Shift_JIS converter.
bool DecodeShiftJisString(HString& text, const char* bytes, int length = -1, bool keepRaw = false);
bool DecodeShiftJisString(HString& text, const HByteString& bytes, bool keepRaw = false);

// Keeps a NUL-terminated copy of the bytes right after the text's NUL (flag
// bit 0 of the header); null bytes clear the flag. The copy lasts until the
// next buffer acquisition (any change of the text).
void SetOriginalBytes(HString& text, const char* bytes, int length = -1);

// The kept bytes, or null.
const char* GetOriginalBytes(const HString& text);

// Replaces every ill-formed UTF-8 sequence (over-long forms, encoded
// surrogates, truncated sequences, stray bytes) with U+FFFD, one per
// maximal ill-formed subpart; well-formed text is left alone. Kept bytes
// survive the repair.
void RepairUTF8(HString& text);

// The text in the normal form of the type (see the normaliser types) when it
// is not already; types 1 and above 8 do nothing.
void NormalizeString(HString& text, int type);
