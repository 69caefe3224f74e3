/*
 * Reads an uploaded CSV file one row at a time and hands each row out as a vector of cleaned
 * texts. Iteration opens the file at m_current; HasNext parses a row into the single m_row and
 * moves m_current past it, and GetNext hands that row out, so a later request can go on from the
 * saved offset. ParseRow holds the row syntax and serves both this loop and FindUnclosedQuote,
 * which checks the whole file through a reader of its own. The error classes keep the line and
 * code of failed rows for scripts.
 */
#include "addressbook/HDraftCSVFile.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <string>

#include "core/ErrorCodes.h"
#include "addressbook/PropertyNames.h"
#include "core/HCharset.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HArgs.h"
#include "script/ScriptNames.h"
#include "objdb/HPropertyTable.h"

namespace {

// A field as stored: well-formed UTF-8 (lone surrogates become U+FFFD),
// NFC, and line breaks as LF only.
HString CleanField(const icu::UnicodeString& field)
{
    icu::UnicodeString text(field);
    UErrorCode status = U_ZERO_ERROR;
    // Without a normalizer, or when normalizing fails, the text is kept as it was read rather than
    // lost.
    if (const icu::Normalizer2* nfc = GetCachedNormalizer(kNormalizeNFC)) {
        icu::UnicodeString normalized = nfc->normalize(text, status);
        if (U_SUCCESS(status))
            text = normalized;
    }
    // CR LF has to go first: replacing lone CRs first would turn "a\r\nb" into "a\n\nb", two
    // breaks instead of one.
    text.findAndReplace(icu::UnicodeString(u"\r\n"), icu::UnicodeString(u"\n"));
    text.findAndReplace(icu::UnicodeString(u"\r"), icu::UnicodeString(u"\n"));
    std::string utf8;
    text.toUTF8String(utf8);
    return HString(utf8.c_str(), int(utf8.size()));
}

}  // namespace

// ---- row ----------------------------------------------------------------------------------

void* HDraftCSVRow::GetInterface(int kind)
{
    // The cast picks the HVector base before the pointer becomes void*; with several bases, the
    // address of the whole object need not be the address of that base.
    return kind == kInterfaceVector ? static_cast<HVector*>(this) : nullptr;
}

int HDraftCSVRow::Add(const HValue& value)
{
    m_fields.emplace_back(value.GetText());
    return 1;
}

const HValue& HDraftCSVRow::GetAt(int index)
{
    if (index < 0 || size_t(index) >= m_fields.size())
        return HValue::GetEmptyValue();
    // GetAt and GetNext answer through the same m_answer, so a returned reference holds its value
    // only until the next call of either.
    m_answer = HValue(m_fields[size_t(index)]);
    return m_answer;
}

// The row is its own iterator with one cursor, so a second loop over the same row restarts the
// first.
HVectorIterator* HDraftCSVRow::GetIterator()
{
    m_cursor = 0;
    return this;
}

int HDraftCSVRow::HasNext() { return m_cursor < m_fields.size() ? 1 : 0; }

const HValue& HDraftCSVRow::GetNext()
{
    if (m_cursor >= m_fields.size())
        return HValue::GetEmptyValue();
    m_answer = HValue(m_fields[m_cursor++]);
    return m_answer;
}

void HDraftCSVRow::AddField(const HString& text) { m_fields.push_back(text); }

// The reference points into the row itself and ends when the row is cleared or gains a field. An
// index outside the row gives a shared empty text.
const HString& HDraftCSVRow::GetField(int index) const
{
    static const HString empty;
    return index < 0 || size_t(index) >= m_fields.size() ? empty : m_fields[size_t(index)];
}

// ---- file ---------------------------------------------------------------------------------

HDraftCSVFile::~HDraftCSVFile() { Close(); }

void* HDraftCSVFile::GetInterface(int kind)
{
    return kind == kInterfaceCollection ? static_cast<HCollection*>(this) : nullptr;
}

// Script access to the file object; a friend of the class, so that the table can name private
// members.
struct HDraftCSVFileProperties {
    using F = HDraftCSVFile;
    static int SetFileName(F& f, const char*, const HValue& value)
    {
        f.SetFileName(value.GetText().GetText());
        return 1;
    }

    // Writing "Current" only changes the number; the offset is used when the file opens or
    // SetEncoding attaches the reader again.
    static constexpr HPropertyTable kTable{{
        PropertyMember<&F::m_current>(CustomerProp::Current),
        PropertyMemberReadOnly<&F::m_size>(CustomerProp::Size),
        PropertyComputed<F>(CustomerProp::FileName, HValue::kString, nullptr, &SetFileName),
    }};
};

const HValue& HDraftCSVFile::GetProperty(const char* name) { return HDraftCSVFileProperties::kTable.Get(*this, name, m_answer); }

int HDraftCSVFile::SetProperty(const char* name, const HValue& value)
{
    return HDraftCSVFileProperties::kTable.Set(*this, name, value);
}

const HValue& HDraftCSVFile::CallMethod(const char* name, HArgs& arguments)
{
    if (SameName(name, "Reset"))
        Reset();
    return HValue::GetEmptyValue();
}

// Starting an iteration opens the file, so a second start throws until the first has run to its
// end or Close was called.
HIterator* HDraftCSVFile::GetIterator()
{
    Open();
    return this;
}

void HDraftCSVFile::Open()
{
    if (m_open)
        throw HLRException(LrError::CsvFileUnusable, __FILE__, __LINE__);
    HString path;
    path.Format("%s/%s", m_directory.GetText(), m_fileName.GetText());
    if (!m_file.Open(path.GetText(), kFileRead | kFileBinary))
        throw HLRException(LrError::CsvFileUnusable, __FILE__, __LINE__);
    // Set as soon as the file is open, since Close does nothing while this is false.
    m_open = true;
    m_rowRead = false;
    // HasNext finds the end of the file by comparing m_current with this size.
    m_size = m_file.GetLength();
    // The seek comes before the reader is attached, so that decoding begins at the saved offset.
    if (m_current > 0)
        m_file.Seek(m_current, 0);
    m_reader.Open(&m_file, m_encoding.GetText());
}

void HDraftCSVFile::SetEncoding(const char* name)
{
    m_encoding = name != nullptr ? name : "";
    // An open file goes back to the first byte not yet consumed, so the next row is decoded in the
    // new character set. A row already waiting keeps its old decoding.
    if (m_open) {
        m_file.Seek(m_current, 0);
        m_reader.Open(&m_file, m_encoding.GetText());
    }
}

// Keeps m_current and m_size, so that the position can still be asked for after the file is
// closed.
void HDraftCSVFile::Close()
{
    if (!m_open)
        return;
    m_reader.Close();
    m_file.Close();
    m_open = false;
    m_rowRead = false;
}

void HDraftCSVFile::Reset()
{
    Close();
    m_current = 0;
}

// Calling it repeatedly reads no further until GetNext takes the waiting row. For the 10 bytes
// "a,b\r\nc,d\r\n" in UTF-8, m_current is 5 after the first row and 10 after the second; the next
// call finds 10 >= 10, closes the file and answers 0.
int HDraftCSVFile::HasNext()
{
    if (!m_open)
        return 0;
    if (m_rowRead)
        return 1;
    if (m_current >= m_size) {
        Close();
        return 0;
    }
    ReadRow();
    return 1;
}

// Hands out the same m_row each time; the next HasNext overwrites its fields, so a caller who
// needs them longer must copy them.
HObject* HDraftCSVFile::GetNext()
{
    m_rowRead = false;
    return &m_row;
}

namespace {

// One row read from the reader, a field at a time (the table in the
// header): addField takes each field's characters. line is the line of the
// file the next character stands on, advanced by every line break read;
// quoteLine gets the line where the last quoted field opened. False when
// the file ends inside a quoted field: its quote was never closed.
template <typename AddField>
bool ParseRow(HUcnvFileReader& reader, AddField addField, int32_t& line, int32_t& quoteLine)
{
    enum State { kStart, kUnquoted, kQuoted, kAfterQuote };
    icu::UnicodeString field;
    State state = kStart;
    // Emptying the buffer here lets every state start its next field without clearing it.
    auto add = [&]() {
        addField(field);
        field.remove();
    };
    // A CR and the LF after it are one line break.
    auto lineBreak = [&](int32_t c, bool keep) {
        ++line;
        if (keep)
            field.append(UChar32(c));
        if (c != '\r')
            return;
        // Only a look at the next character tells CR from CR LF. Anything but LF is put back,
        // because it belongs to the next row or, inside quotes, to the cell.
        const int32_t next = reader.GetChar();
        if (next == '\n') {
            if (keep)
                field.append(UChar32(next));
        } else if (next >= 0) {
            reader.UngetChar(next);
        }
    };
    for (;;) {
        const int32_t c = reader.GetChar();
        if (c < 0) {
            if (state == kQuoted)
                return false;
            // A last line without a line break still gives its last field: "a,b" gives two fields.
            // "a," ends in the start state and gives one, while "a," followed by a line break
            // gives two.
            if (state == kUnquoted)
                add();
            return true;
        }
        const bool isBreak = c == '\r' || c == '\n';
        if (state == kStart) {
            if (c == ',') {
                add();
            } else if (isBreak) {
                // A blank line therefore makes a row with one empty field, not a row without
                // fields.
                add();
                lineBreak(c, false);
                return true;
            } else if (c == '"') {
                state = kQuoted;
                // Kept before any break inside the cell advances line, so it names the line of the
                // opening quote.
                quoteLine = line;
            } else {
                field.append(UChar32(c));
                state = kUnquoted;
            }
        } else if (state == kUnquoted) {
            if (c == ',' || isBreak) {
                add();
                state = kStart;
                if (isBreak) {
                    lineBreak(c, false);
                    return true;
                }
            } else {
                field.append(UChar32(c));
            }
        } else if (state == kQuoted) {
            if (c == '"') {
                // Only the next character tells an escaped quote from the closing one: "a""b" in
                // quotes becomes a"b.
                const int32_t next = reader.GetChar();
                if (next == '"') {
                    field.append(UChar32('"'));
                } else {
                    if (next >= 0)
                        reader.UngetChar(next);
                    // The field is added at its closing quote, so the after-quote state must not
                    // add it again. For "x"y,z the row gets x and z.
                    add();
                    state = kAfterQuote;
                }
            } else if (isBreak) {
                // A spreadsheet writes a line break inside a cell in quotes,
                // as CR LF in a Windows file: it belongs to the cell.
                lineBreak(c, true);
            } else {
                field.append(UChar32(c));
            }
        } else {
            if (c == ',') {
                state = kStart;
            } else if (isBreak) {
                lineBreak(c, false);
                return true;
            }
        }
    }
}

}  // namespace

// On an unclosed quote it throws before m_current moves, so the offset still names the start of
// the row that failed.
void HDraftCSVFile::ReadRow()
{
    m_row.RemoveAll();
    int32_t line = 1;
    int32_t quoteLine = 0;
    if (!ParseRow(
            m_reader, [this](const icu::UnicodeString& field) { m_row.AddField(CleanField(field)); }, line,
            quoteLine))
        throw HLRException(LrError::CsvQuoteNotClosed, __FILE__, __LINE__);
    // The offset lies after the row's line break, which makes it a valid place for a later request
    // to start.
    m_current = m_reader.GetBytePosition();
    m_rowRead = true;
}

int32_t HDraftCSVFile::FindUnclosedQuote()
{
    HString path;
    path.Format("%s/%s", m_directory.GetText(), m_fileName.GetText());
    HStdioFile file;
    if (!file.Open(path.GetText(), kFileRead | kFileBinary))
        throw HLRException(LrError::CsvFileUnusable, __FILE__, __LINE__);
    HUcnvFileReader reader;
    reader.Open(&file, m_encoding.GetText());
    // Lines count from 1 and run on across rows, which leaves 0 free to mean that no quote is left
    // open.
    int32_t line = 1;
    int32_t quoteLine = 0;
    int32_t found = 0;
    for (;;) {
        // ParseRow also returns true at the end of the file, so the end is tested here first;
        // otherwise the loop would not stop.
        const int32_t c = reader.GetChar();
        if (c < 0)
            break;
        reader.UngetChar(c);
        if (!ParseRow(reader, [](const icu::UnicodeString&) {}, line, quoteLine)) {
            found = quoteLine;
            break;
        }
    }
    reader.Close();
    file.Close();
    return found;
}

// ---- errors -------------------------------------------------------------------------------

namespace {

const HValue& ErrorSentence(HCSVErrorItem& item, const char*, HValue& out)
{
    return out.SetString(HString(GetErrorSentence(item.code)));
}

constexpr HPropertyTable kErrorItem{{
    PropertyMember<&HCSVErrorItem::line>(CustomerProp::Line),
    PropertyMember<&HCSVErrorItem::code>(CustomerProp::Code),
    PropertyComputed<HCSVErrorItem>(CustomerProp::Text, HValue::kString, &ErrorSentence),
}};

const HValue& ErrorsUnread(HCSVErrorList& list, const char*, HValue&)
{
    return list.unread ? GetScriptTrueValue() : HValue::GetEmptyValue();
}

constexpr HPropertyTable kErrorList{{
    PropertyMemberReadOnly<&HCSVErrorList::stored>(CustomerProp::Stored),
    PropertyMemberReadOnly<&HCSVErrorList::line>(CustomerProp::Line),
    PropertyComputed<HCSVErrorList>(CustomerProp::Unread, HValue::kInt, &ErrorsUnread),
}};

}  // namespace

const HValue& HCSVErrorItem::GetProperty(const char* name) { return kErrorItem.Get(*this, name, m_answer); }

int HCSVErrorItem::SetProperty(const char* name, const HValue& value) { return kErrorItem.Set(*this, name, value); }

void* HCSVErrorList::GetInterface(int kind)
{
    return kind == kInterfaceCollection ? static_cast<HCollection*>(this) : nullptr;
}

const HValue& HCSVErrorList::GetProperty(const char* name) { return kErrorList.Get(*this, name, m_answer); }

// The cursor is cleared with the items, as it would otherwise point at an entry that is gone.
void HCSVErrorList::RemoveAll()
{
    m_items.RemoveAll();
    m_cursor = nullptr;
    stored = 0;
    line = 0;
    unread = false;
}

HIterator* HCSVErrorList::GetIterator()
{
    m_cursor = m_items.GetHeadPosition();
    return this;
}

HObject* HCSVErrorList::GetNext() { return m_cursor == nullptr ? nullptr : m_items.GetNext(m_cursor); }

// The parameters hide the list's own "Line": appending an error leaves that figure alone, and the
// import sets it separately.
void HCSVErrorList::Append(int32_t line, int32_t code)
{
    HCSVErrorItem* item = m_items.AddNew();
    item->line = line;
    item->code = code;
}
