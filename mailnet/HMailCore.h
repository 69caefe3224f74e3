// HMailCore: reads one MIME part of a stored mail. It classifies the part
// into a small set of part kinds, keeps the part's content headers, finds its
// file name, picks the text and HTML bodies out of a part tree and writes a
// part's decoded bytes to an output. It works on a parsed CMimeEntity and
// owns nothing of it. Base of the mail file object (HFileMail) and of the
// script part object (HMailPart).
//
// Dotted multipart path: the whole mail is ""; sub-part i (from 0) of the
// part with path P is "%s.%d" of P and i (.0, .1, .0.1, ...).
#pragma once

#include <cstdint>
#include <functional>

#include "core/HString.h"

class CMimeEntity;
class HByteBuffer;
class HFile;
class HStringArray;

// Part kinds: index into the part-kind table. 0-10 are matched against
// content types; 11 and 12 only name results.
enum HMailPartKind : int32_t {
    kPartNotClassified = -1,
    kPartTextPlain = 0,
    kPartTextHtml = 1,
    kPartMultipartAlternative = 2,
    kPartMultipartRelated = 3,
    kPartMultipart = 4,
    kPartApplication = 5,
    kPartImageGif = 6,
    kPartImageJpeg = 7,
    kPartImagePjpeg = 8,
    kPartImagePng = 9,
    kPartMessagePartial = 10,
    kPartOther = 11,
    kPartUnknown = 12,
    kPartKindCount = 13,
};

// How deep multiparts are read: the mail is level 0, its parts level 1, and
// parts below level kMaxPartLevel are not read, by any walk (bodies,
// attachments, leaves), as a hostile mail may nest parts without end and
// every level holds its own copy of its text. What lies below is counted
// (HFileMail::CountPartsLeftOut), so that the mail says it is not shown whole.
inline constexpr int kMaxPartLevel = 10;

// The type text of a part kind ("text/plain" ... "other", "unknown"); the
// text of kind 12 for anything outside 0-12.
const char* GetPartKindText(int kind);
// Its length in bytes.
int GetPartKindTextLength(int kind);

// One body the body walk collects into; the caller owns one for the text
// body and one for the HTML body.
struct BodyTarget {
    int32_t taken = 0;               // no further part of this kind is taken
    int32_t found = 0;               // at least one part was decoded into buffer
    HByteBuffer* buffer = nullptr;   // the caller's buffer, receives UTF-8
    HString path;                    // dotted path of the part taken
};

class HMailCore {
public:
    explicit HMailCore(CMimeEntity* entity = nullptr);
    virtual ~HMailCore();
    HMailCore(const HMailCore&) = delete;
    HMailCore& operator=(const HMailCore&) = delete;

    // The entity read; the base gives the stored pointer, the mail file
    // loads its file on first use.
    virtual CMimeEntity* GetEntity();

    // Classifies the part once; false only when no entity can be had (the
    // part is then kind 12, "unknown").
    bool ParseContentHeaders();

    // Fills the file name once; false when the part cannot be read.
    bool GetFileName();

    // The body undone from its transfer encoding, no charset conversion;
    // false for kind 12, without entity or when the result is empty.
    bool DecodeContents(HByteBuffer& out);

    // After a decode: takes the entity's conversion flag (never clearing the
    // own) and its detected charset when it has one.
    void TakeEntityCharset(CMimeEntity& entity);
    // The same from a sub-part's reader.
    void TakePartCharset(const HMailCore& part);

    // The body walk from this part (path "", depth 0, outside any
    // alternative); true when a text or HTML body was found. Every part
    // decoded as a body has its path appended to usedPaths.
    bool ExtractBodies(BodyTarget& text, BodyTarget& html, HStringArray& usedPaths);

    // Writes the decoded bytes of the part selected by typeText (null: this
    // part's own kind) to an open file / to standard output in binary mode.
    void WriteContents(const char* typeText, HFile& out);
    void WriteContentsToOutput(const char* typeText);

    int32_t GetKind() const { return m_kind; }
    const HString& GetContentType() const { return m_contentType; }
    const HString& GetMimeType() const { return m_mimeType; }
    const HString& GetMainType() const { return m_mainType; }
    const HString& GetSubType() const { return m_subType; }
    const HString& GetFileNameText() const { return m_fileName; }
    const HString& GetCharset() const { return m_charset; }
    void SetCharset(const HString& charset) { m_charset = charset; }
    const HString& GetContentId() const { return m_contentId; }
    const HString& GetDisposition() const { return m_disposition; }
    int32_t GetConversionFailure() const { return m_conversionFailure; }

protected:
    // Forgets the entity pointer (the mail file replaces its source).
    void ClearEntity() { m_entity = nullptr; }

private:
    using Sink = std::function<bool(const void*, size_t)>;

    CMimeEntity* CurrentEntity();
    // Content-ID and Content-Disposition, whatever the Content-Type.
    void ReadDispositionHeaders();

    bool WalkBodies(BodyTarget& text, BodyTarget& html, const HString& path, int depth, HStringArray& usedPaths,
                    bool inAlternative);
    void WriteStep(int requested, const Sink& sink, int depth);
    void WriteSelected(const char* typeText, const Sink& sink);

    CMimeEntity* m_entity;
    int32_t m_kind = kPartNotClassified;
    HString m_contentType;
    HString m_mimeType;
    HString m_mainType;
    HString m_subType;
    HString m_fileName;
    HString m_charset;
    HString m_contentId;
    HString m_disposition;
    int32_t m_conversionFailure = 0;
};

// Repairs ill-formed UTF-8 and normalises to NFC: the form every text taken
// from a mail is kept in.
void CleanMailText(HString& text);
