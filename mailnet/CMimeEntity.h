// CMimeEntity: one raw MIME entity (a whole mail or one part of a multipart
// body) kept as received, answering questions about it on demand: raw and
// decoded header values, header parameters (RFC 2231 continuations and
// charsets included), the decoded body, and the sub-entities of a multipart
// body, split at the boundary the first time they are asked for.
//
// Decoded text is UTF-8. The text is read as a CR LF mail: the header block
// ends at the first CR LF CR LF; in a text without one, the header block is
// its leading run of header lines ("name:" lines and their folded
// continuations) and the body starts at the first other line.
//
// Failures are reported by false / 0 / null results and an error code kept
// in the object (never by exceptions): 1 memory exhausted, 2 no text. A
// charset that cannot be converted is not an error: its bytes pass through
// unchanged and the conversion flag is set (it is never cleared).
//
// Every scan is bounded by the entity's length: the text is outside input
// (a mail from anywhere) and may hold NUL bytes, stray CR or LF, or lie about
// its structure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/HString.h"

class HByteBuffer;

class CMimeEntity {
public:
    enum : int32_t {
        kErrorNone = 0,
        kErrorNoMemory = 1,
        kErrorNoText = 2,
    };

    // The charset kind of a fresh entity and of a mail read from a file. The
    // value is only handed on to sub-entities; it changes no decoding.
    static constexpr int32_t kDefaultCharsetKind = 257;
    // SetSpare keeps at most this many bytes.
    static constexpr uint32_t kMaxSpareLength = 512;

    CMimeEntity();
    ~CMimeEntity();
    CMimeEntity(const CMimeEntity&) = delete;
    CMimeEntity& operator=(const CMimeEntity&) = delete;

    // Copies the bytes (length 0: up to the NUL) into a new NUL-terminated
    // buffer and finds the end of the header block. Frees the previous text
    // and spare buffer (meant for a fresh entity: parts of an earlier text
    // are not reset). Null text: error 2, false; memory exhausted: error 1,
    // false.
    bool Parse(const char* text, uint32_t length, int32_t charsetKind);

    // Like Parse, but takes over the caller's buffer (allocated with
    // std::malloc; freed with the entity) with the text starting at offset.
    // length 0 means up to the NUL. The buffer must hold offset + length + 1
    // bytes: a NUL is written behind the text. A null buffer gives error 2,
    // false (the buffer is not taken).
    bool ParseInPlace(char* buffer, uint32_t offset, uint32_t length, int32_t charsetKind);

    // Appends the whole entity text; false without text (error 2) or when
    // memory runs out.
    bool AppendRaw(HByteBuffer& out) const;

    // The body (text + header length), or null without text.
    const char* GetBody() const;

    // The raw value of the first header of that name (a trailing ":" is
    // optional) at or after *position, folded lines kept with their CR LF
    // and indentation. With a position, *position receives the value's
    // offset so that the next call finds the next header of that name.
    // Appends the value to out and terminates it. Without text: error 2.
    bool GetHeaderRaw(const char* name, HByteBuffer& out, int* position = nullptr);

    // GetHeaderRaw, then DecodeHeaderValue into out. addressFlag is 1 for
    // "From" and "Reply-To" (raw ISO-2022-JP inside quotes keeps its quotes
    // escaped).
    bool GetHeader(const char* name, int addressFlag, HByteBuffer& out, int* position = nullptr);

    // DecodeHeaderText with the structured flag set for "Content-Type" and
    // "Content-Disposition" (without colon, any case).
    bool DecodeHeaderValue(HByteBuffer& out, const char* headerName, int addressFlag, const char* bytes,
                           uint32_t length);

    // Unfolds a header value and decodes its RFC 2047 encoded words (and raw
    // ISO-2022-JP) into UTF-8, appended to out and terminated.
    bool DecodeHeaderText(HByteBuffer& out, int structured, int addressFlag, const char* bytes, uint32_t length);

    // The decoded value of one parameter of a header ("Content-Type" with
    // "name", "Content-Disposition" with "filename"): RFC 2231 extended and
    // continued values, or a plain value decoded as a header value.
    bool GetHeaderParameter(const char* headerName, const char* paramName, HByteBuffer& out,
                            int* position = nullptr);

    // The plain value of a parameter in a raw header value: name= or the
    // numbered pieces name*0=, name*1=, ... joined; not decoded. Appended to
    // out and terminated.
    static bool GetParamValue(const char* rawValue, const char* paramName, HByteBuffer& out);

    // GetHeaderRaw, then GetParamValue.
    bool GetHeaderParamRaw(const char* headerName, const char* paramName, HByteBuffer& out,
                           int* position = nullptr);

    // The body undone from its transfer encoding (Base64, quoted-printable,
    // else as it is), appended to out. With convert, the bytes are converted
    // to UTF-8 from charset, or from the Content-Type charset, or from a
    // detected one (kept as the detected charset). Except for Base64 one
    // final line break is left out. False without text or body.
    bool DecodeBody(HByteBuffer& out, int convert, const char* charset);

    // The number of sub-entities of a multipart entity, split at the first
    // call that finds any; 0 for other entities and without text (error 2).
    uint32_t GetPartCount();

    // Sub-entity `index` (owned by this entity); false when the index is not
    // below the part count found so far (call GetPartCount first).
    bool GetPart(uint32_t index, CMimeEntity*& part);

    // Replaces the spare buffer by a copy of at most 512 bytes; false for
    // null bytes.
    bool SetSpare(const void* bytes, uint32_t length);

    // Appends the bytes converted from charset to UTF-8: unchanged for no
    // charset, "UTF-8", "US-ASCII" and "ASCII", and (with the conversion flag
    // set) when no converter opens for the charset.
    bool AppendConverted(HByteBuffer& out, const char* charset, const char* bytes, uint32_t length);

    // A part of a multipart/digest: without a Content-Type it is an enclosed
    // message (message/rfc822), not text.
    bool IsDigestMember() const { return m_digestMember; }
    bool HasText() const { return m_text != nullptr; }
    const char* GetText() const { return m_text; }
    int32_t GetLength() const { return m_length; }
    uint32_t GetHeaderLength() const { return m_headerLength; }
    int32_t GetCharsetKind() const { return m_charsetKind; }
    int32_t GetError() const { return m_error; }
    void ClearError() { m_error = kErrorNone; }
    const HString& GetDetectedCharset() const { return m_detectedCharset; }
    int32_t GetConversionFailed() const { return m_conversionFailed; }
    const unsigned char* GetSpare() const { return m_spare; }
    uint32_t GetSpareLength() const { return m_spareLength; }

private:
    void FreeText();
    void SetText(char* buffer, char* text, uint32_t length, int32_t charsetKind);
    bool GetExtendedParam(const char* rawValue, const char* headerName, const char* paramName, HByteBuffer& out);
    // What one split carries from one delimiter search to the next.
    static constexpr int64_t kClosingUnknown = -2;  // not searched yet
    static constexpr int64_t kClosingNone = -1;     // none after the last search
    struct SplitState {
        int64_t closing = kClosingUnknown;  // offset of the closing delimiter's CR
        uint32_t skipBudget = 1u << 20;     // lines nested-multipart skipping may visit
    };
    bool FindBoundary(uint32_t start, uint32_t& position, SplitState& state) const;
    int64_t FindDelimiter(uint32_t start, bool closing) const;
    // Whether a delimiter line (or the closing one) starts at the offset.
    bool StartsDelimiterLine(uint32_t at) const;
    uint32_t SkipNestedMultipart(uint32_t position, int depth, uint32_t& budget) const;

    char* m_text = nullptr;               // first byte of the entity, inside m_buffer
    unsigned char* m_spare = nullptr;     // owned, only SetSpare fills it
    uint32_t m_spareLength = 0;
    char* m_buffer = nullptr;             // owned, NUL-terminated (std::malloc)
    int32_t m_length = 0;
    uint32_t m_headerLength = 0;          // offset of the body; 0 = no header block
    int32_t m_charsetKind = kDefaultCharsetKind;
    std::string m_boundary;               // "--" + boundary, empty while not split
    std::vector<std::unique_ptr<CMimeEntity>> m_parts;
    int32_t m_error = kErrorNone;
    HString m_detectedCharset;
    int32_t m_conversionFailed = 0;
    bool m_digestMember = false;
};

// The converter name for a MIME charset name (ignoring case):
// "ISO-2022-JP" -> "ISO_2022,locale=ja,version=4", "Shift_JIS" ->
// "ibm-943_P15A-2003", "EUC-JP" -> "ibm-33722_P12A_P12A-2009_U2", "GB2312"
// and "GBK" -> "gb18030"; any other name unchanged (null stays null).
const char* ConvertCharsetName(const char* name);
