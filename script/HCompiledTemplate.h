#pragma once
// Compiled templates: a parsed template stored as nested, length-prefixed
// records (".cbs" files under the compiled template directory), so a later
// request can run it without reading and parsing its source. A compiled file
// is trusted only while its source keeps the modification time recorded in
// the header.
//
// All integers little-endian. File layout:
//
// | Offset | Width | Field                                                    |
// |--------|-------|----------------------------------------------------------|
// | 0      | int32 | magic 6109 (0x17DD)                                      |
// | 4      | int32 | file length in bytes, header included                    |
// | 8      | int32 | modification time of the source when written (seconds)  |
// | 12     | ...   | every sub record (type 5), then one root block (type 3)  |
//
// Record head (every record):
//
// | Offset | Width  | Field                                                   |
// |--------|--------|---------------------------------------------------------|
// | 0      | int32  | size: start of record to the end of its last child      |
// |        |        | (string: to the end of its NUL), padding not counted    |
// | 4      | uint16 | type (below)                                            |
// | 6      | uint16 | padding: zero bytes (0-3) after the record, so the next |
// |        |        | record starts on a 4-byte boundary (strings only)       |
// | 8      | ...    | type-specific head fields, then the children            |
//
// | Type | Record          | Head | Head fields                                  | Children                          |
// |------|-----------------|------|----------------------------------------------|-----------------------------------|
// | 0    | text line       | 8    | -                                            | one string                        |
// | 1    | statement       | 12   | 8 u16 statement kind; 10 u16 arithmetic flag | token list; group when flag is 1  |
// | 2    | embedded value  | 8    | -                                            | one string (name without "$")     |
// | 3    | block           | 12   | 8 i16 body count; 10 u8 block kind;          | header (token list or group) when |
// |      |                 |      | 11 u8 header flag                            | the flag is set, then the body    |
// | 4    | include         | 8    | -                                            | one string (name as written)      |
// | 5    | sub             | 12   | as type 3, block kind 9                      | token list of the sub line, body  |
// | 6    | string          | 12   | 8 i32 text length including its NUL          | none: text, NUL, padding zeros    |
// | 7    | token list      | 12   | 8 u16 arithmetic flag; 10 u16 token count    | one string per token              |
// | 8    | condition item  | 12   | 8 u16 0; 10 u8 prefix code; 11 u8 0          | one string (operand)              |
// | 9    | condition group | 16   | 8 i16 operator; 10 u16 item count;           | items and nested groups           |
// |      |                 |      | 12 u16 prefix code; 14 u16 1 when "(" opened |                                   |
//
// Block variants: plain blocks (root, for-to, for-each, sub) carry their
// line's token list first (an empty list for the page root; the header flag
// is set only when it holds tokens); an if chain is an outer kind-4 record
// whose children are its branch records (kind 4 for if and elif, 5 for else,
// each with its condition group as header when it has one); a select has its
// value's group as header, then its case branches (kind 7) and last its
// default (kind 8). An included template's root has no token list.
//
// A loaded file is one buffer: the bytes after the header, then 8 zero bytes.
// Records are used in place. Loading checks the whole record structure once
// (bounds, sizes, padding, child types, nesting depth), so the runner can
// step through records without checks of its own.

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/HString.h"

class HFile;
class TokenList;

namespace cbs {

constexpr int32_t kMagic = 6109;
constexpr int kHeaderSize = 12;
// Records nest at most this deep; a deeper file is refused.
constexpr int kMaxDepth = 200;
// A compiled file above this size is refused (no template comes near it).
constexpr int32_t kMaxFileLength = 64 * 1024 * 1024;

enum RecordType : uint16_t {
    kRecordText = 0,
    kRecordStatement = 1,
    kRecordEmbed = 2,
    kRecordBlock = 3,
    kRecordInclude = 4,
    kRecordSub = 5,
    kRecordString = 6,
    kRecordTokens = 7,
    kRecordEvalItem = 8,
    kRecordEvalItems = 9,
};

inline int32_t GetInt32(const char* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t GetUInt16(const char* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline int16_t GetInt16(const char* p)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint8_t GetUInt8(const char* p) { return static_cast<uint8_t>(*p); }

inline int32_t RecordSize(const char* r) { return GetInt32(r); }
inline int RecordType(const char* r) { return GetUInt16(r + 4); }
inline int RecordPadding(const char* r) { return GetUInt16(r + 6); }
// The head length of a record type; 0 for an unknown type.
int HeadLength(int type);
inline const char* RecordEnd(const char* r) { return r + RecordSize(r); }
inline const char* NextRecord(const char* r) { return r + RecordSize(r) + RecordPadding(r); }
inline const char* FirstChild(const char* r) { return r + HeadLength(RecordType(r)); }

// A compiled file open for reading. Compiled files are never written in
// place, only replaced whole by a rename, so an open one stays the version
// it was and the open records no share mode (nothing can tear it).
class CompiledFileReader {
public:
    explicit CompiledFileReader(const char* path);
    ~CompiledFileReader();
    CompiledFileReader(const CompiledFileReader&) = delete;
    CompiledFileReader& operator=(const CompiledFileReader&) = delete;
    bool IsOpen() const { return m_fd >= 0; }
    // The open file's length as it was opened (-1 when it is not open): a
    // compiled file is only ever replaced whole, never written in place.
    int64_t Length() const { return m_length; }
    // Reads exactly count bytes; false at an early end or a failure.
    bool ReadAll(char* buffer, int32_t count);

private:
    int m_fd = -1;
    int64_t m_length = -1;
};

// The bytes of a loaded compiled file after its header, followed by 8 zero
// bytes. Shared by whoever runs records from it: the page run, an include
// object and every sub bound to one of its sub records.
class HCompiledBuffer {
public:
    explicit HCompiledBuffer(int32_t length);
    char* GetData() { return m_data.get(); }
    const char* GetData() const { return m_data.get(); }
    const char* GetEnd() const { return m_data.get() + m_length; }
    int32_t GetLength() const { return m_length; }

private:
    std::unique_ptr<char[]> m_data;
    int32_t m_length;
};

// Checks the records in [begin, end): each lies inside its parent, has a
// known type, a size no smaller than its head, padding only where a string
// needs it, children of the types its type allows, and strings that end in
// their NUL.
bool ValidateRecords(const char* begin, const char* end, int parentType, int depth);

// Loads the compiled file of a template (the name as a page or include is
// named; ".html"/".htm" and what follows are cut). Refuses (null buffer)
// when the source is gone or newer, when the file is missing, locked,
// truncated or damaged. Binds the leading sub records to the process-wide
// subs. The root is the record after the subs, or null when there is none
// (refused for a page: allowRootless false).
bool LoadCompiledTemplate(const char* name, bool allowRootless, std::shared_ptr<HCompiledBuffer>& buffer,
                          const char*& root);

// Binds every leading sub record of [first, end) to the sub of its name in
// the process-wide sub map; the first record that is not a sub, or null.
const char* RegisterCompiledSubs(const char* first, const char* end, const std::shared_ptr<HCompiledBuffer>& owner);

// The compiled file path of a template below directory (with its trailing
// '/'), with the page-name rules: the name is cut at ".html" (else ".htm"),
// an empty name is the default page. With createDirectories the directory
// itself (only its last level) and a single sub-directory named before one
// "/" are created when missing. False when that fails, when the name holds
// more than one "/" or could leave the directory.
bool BuildCompiledTemplatePath(const char* directory, const char* defaultPage, const char* name, HString& path,
                               bool createDirectories);

// ---- writing -------------------------------------------------------------

// Each writes one record at the file's position; false when an item it
// needs is missing. Write errors throw HFileException.
bool WriteStringRecord(HFile& file, const char* text, int length);
bool WriteTokenListRecord(HFile& file, const TokenList& tokens);
bool WriteConditionItemRecord(HFile& file, const char* text, int length, int prefix);
// Stores size in the head and, for a leaf (string) record, the padding that
// brings the record to a 4-byte boundary.
void SetRecordSize(char* head, int32_t size, bool leaf);
// Writes a leaf record's padding bytes.
void WriteRecordPadding(const char* head, HFile& file, bool leaf);

// A container record being written: writes its head with size 0, and when
// the children are written, patches the size and returns to the end.
class HRecordWriter {
public:
    // headLength 8, 12 or 16; the head fields after the first 8 bytes are
    // set with the setters before Begin.
    HRecordWriter(HFile& file, int type, int headLength);
    void SetInt16(int offset, int16_t value);
    void SetUInt16(int offset, uint16_t value);
    void SetUInt8(int offset, uint8_t value);
    void Begin();
    void End();

private:
    HFile& m_file;
    char m_head[16] = {};
    int m_headLength;
    int32_t m_start = 0;
};

}  // namespace cbs

// ---- record handles ----------------------------------------------------------
// Light stack objects over one record of a loaded compiled file.

class HBSBase {
public:
    explicit HBSBase(const char* record = nullptr) : m_record(record) {}
    virtual ~HBSBase() = default;
    virtual const char* GetRecord() const { return nullptr; }

protected:
    const char* m_record;
};

// Any item record; its text is that of its string child.
class HBSItem : public HBSBase {
public:
    using HBSBase::HBSBase;
    const char* GetRecord() const override { return m_record; }
    // The text of the first child when it is a string; "" otherwise.
    const char* GetText() const;
};

class HBSString : public HBSItem {
public:
    using HBSItem::HBSItem;
    const char* GetString() const { return m_record != nullptr ? m_record + 12 : ""; }
};

class HBSTokens : public HBSBase {
public:
    using HBSBase::HBSBase;
    const char* GetRecord() const override { return m_record; }
    int GetCount() const;
    int GetSign() const { return m_record != nullptr ? cbs::GetUInt16(m_record + 8) : 0; }
    // The text of token index; "" when the index is out of range.
    const char* GetToken(int index) const;
    // Copies the tokens into a token list (for the statement operations).
    void CopyTo(TokenList& tokens) const;
};

class HBSLine : public HBSItem {
public:
    using HBSItem::HBSItem;
    int GetKind() const { return cbs::GetUInt16(m_record + 8); }
    int GetSign() const { return cbs::GetUInt16(m_record + 10); }
    HBSTokens GetTokens() const;
};

// A block or sub record; the pointer is null for any other type.
class HBSFlow : public HBSBase {
public:
    explicit HBSFlow(const char* record);
    const char* GetRecord() const override { return m_record; }
    virtual const char* GetFirstChild() const;
    // The first child, or the one after it when it is the block's header.
    const char* GetFirstBodyRecord() const;
    const char* GetEnd() const { return m_record != nullptr ? cbs::RecordEnd(m_record) : nullptr; }
    int GetKind() const { return m_record != nullptr ? cbs::GetUInt8(m_record + 10) : -1; }
    bool HasHeader() const { return m_record != nullptr && cbs::GetUInt8(m_record + 11) != 0; }
    // The header token list (an empty handle when there is none).
    HBSTokens GetTokens() const;
    const char* GetToken(int index) const { return GetTokens().GetToken(index); }
};

class HBSInclude : public HBSItem {
public:
    using HBSItem::HBSItem;
};

class HBSEvalItem : public HBSItem {
public:
    using HBSItem::HBSItem;
    int GetPrefix() const { return cbs::GetUInt8(m_record + 10); }
};

class HBSEvalItems : public HBSBase {
public:
    using HBSBase::HBSBase;
    const char* GetRecord() const override { return m_record; }
    int GetOperator() const { return cbs::GetInt16(m_record + 8); }
    int GetPrefix() const { return cbs::GetUInt16(m_record + 12); }
};

// ---- running ---------------------------------------------------------------
// Result codes as for parsed items: 0 go on, 1 exit, 2 continue, 3 abort.

int RunCompiledItem(const char* record);
int RunCompiledBlock(const char* record);
int RunCompiledBody(const HBSFlow& block);
int RunCompiledStatement(const char* record);
int OutputCompiledText(const char* record);
int OutputCompiledValue(const char* record);
// Conditions evaluated in place from a condition group or item record.
int CompiledConditionIsTrue(const char* record);
// The integer value of a condition group record holding a sum.
int CompiledSumValue(const char* group);
