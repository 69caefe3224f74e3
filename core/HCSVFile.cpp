#include "core/HCSVFile.h"

#include <string>
#include <vector>

#include "core/HItems.h"

namespace {

constexpr int kMaxFieldsPerRecord = 10240;

bool IsLineBreak(unsigned char c)
{
    return c == '\r' || c == '\n';
}

// The reader's characters: one per byte, 0x80-0xFF as two-byte UTF-8, NUL
// dropped.
void AppendByteAsChar(std::string& text, unsigned char c)
{
    if (c == 0)
        return;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void StoreField(HString* out, const std::string& bytes)
{
    if (!out)
        return;
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes)
        AppendByteAsChar(text, static_cast<unsigned char>(c));
    out->Assign(text.c_str(), static_cast<int>(text.size()));
}

// The iterator stands on the CR or LF that ended a record. When that line
// break runs to the last byte of the file, the iterator moves past it so the
// next record read sees the end.
int FinishRecord(HFileIterator& it)
{
    int32_t end = it.GetPosition();
    if (it.GetCurrent() == '\r' && it.PeekNext() == '\n')
        end++;
    if (end == it.GetLength() - 1) {
        while (it.IsValid())
            it.Next();
    }
    return kCSVRecordEnd;
}

// Moves off the delimiter that ended the previous field (or onto the first
// byte from before the start); the delimiter stepped over, 0 for none.
unsigned char StepOverDelimiter(HFileIterator& it)
{
    int32_t position = it.GetPosition();
    if (position < 0) {
        it.Next();
        return 0;
    }
    unsigned char c = it.GetCurrent();
    if (!it.IsValid())
        return 0;
    // A fresh iterator on the first byte of a field: nothing to step over.
    if (position == 0 && c != ',' && !IsLineBreak(c))
        return 0;
    bool recordEnd = false;
    if (c == '\r') {
        if (it.Next() == '\n' && it.IsValid())
            it.Next();
        recordEnd = true;
    } else if (c == '\n') {
        it.Next();
        recordEnd = true;
    } else {
        it.Next();
    }
    // A single stray line break at the very end of the file (an extra line
    // feed after the last record) is not a record of its own; any other
    // last byte is a last record without a line break.
    if (recordEnd && it.IsValid() && it.GetPosition() == it.GetLength() - 1 && IsLineBreak(it.GetCurrent()))
        it.Next();
    return c;
}

int ReadFieldForward(HFileIterator& it, std::string& field)
{
    unsigned char delimiter = StepOverDelimiter(it);
    // A ',' as the file's last byte ends a last record without a line break
    // whose last field is empty.
    if (!it.IsValid())
        return delimiter == ',' ? kCSVRecordEnd : kCSVFieldError;
    unsigned char c = it.GetCurrent();
    if (c == ',')
        return kCSVFieldEnd;
    if (IsLineBreak(c))
        return FinishRecord(it);
    bool quoted = c == '"';
    if (!quoted)
        field += static_cast<char>(c);
    for (;;) {
        c = it.Next();
        if (!it.IsValid())
            return kCSVFieldEnd;  // end of the file inside the field
        if (!quoted) {
            if (c == ',')
                return kCSVFieldEnd;
            if (IsLineBreak(c))
                return FinishRecord(it);
            field += static_cast<char>(c);
            continue;
        }
        if (c != '"') {
            field += static_cast<char>(c);
            continue;
        }
        bool hasNext = it.GetPosition() + 1 < it.GetLength();
        if (!hasNext) {
            // The closing quote is the file's last byte: a last record
            // without a line break.
            it.Next();
            return kCSVRecordEnd;
        }
        unsigned char next = it.PeekNext();
        if (hasNext && next == '"') {
            field += '"';
            it.Next();
            continue;
        }
        if (hasNext && next == ',') {
            it.Next();
            return kCSVFieldEnd;
        }
        if (hasNext && IsLineBreak(next)) {
            it.Next();
            return FinishRecord(it);
        }
        return kCSVFieldError;
    }
}

// Moves back off the delimiter in front of the previously read field; at the
// end of the file, back over the line break that ends the last record. True
// when a delimiter was stepped over.
bool StepBackOverDelimiter(HFileIterator& it)
{
    if (it.IsAtEnd()) {
        unsigned char c = it.Previous();
        if (!it.IsValid())
            return false;
        if (c == '\n') {
            if (it.Previous() == '\r' && it.IsValid())
                it.Previous();
            return true;
        }
        if (c == '\r') {
            it.Previous();
            return true;
        }
        return false;
    }
    if (!it.IsValid())
        return false;
    unsigned char c = it.GetCurrent();
    if (c == '\n') {
        if (it.Previous() == '\r' && it.IsValid())
            it.Previous();
    } else {
        it.Previous();
    }
    return true;
}

// Collects the field's bytes last first.
int ReadFieldBackward(HFileIterator& it, std::string& reversed)
{
    // A delimiter at the very start of the file leaves an empty first
    // field in front of it (",x" or a blank first line).
    bool stepped = StepBackOverDelimiter(it);
    if (!it.IsValid())
        return stepped && it.GetPosition() < 0 ? kCSVRecordEnd : kCSVFieldError;
    unsigned char c = it.GetCurrent();
    if (c == ',')
        return kCSVFieldEnd;
    if (IsLineBreak(c))
        return kCSVRecordEnd;
    bool quoted = c == '"';
    if (!quoted)
        reversed += static_cast<char>(c);
    for (;;) {
        c = it.Previous();
        if (!it.IsValid())
            return quoted ? kCSVFieldError : kCSVRecordEnd;  // the first record starts the file
        if (!quoted) {
            if (c == ',')
                return kCSVFieldEnd;
            if (IsLineBreak(c))
                return kCSVRecordEnd;
            reversed += static_cast<char>(c);
            continue;
        }
        if (c != '"') {
            reversed += static_cast<char>(c);
            continue;
        }
        int32_t position = it.GetPosition();
        unsigned char previous = it.PeekPrevious();
        if (position > 0 && previous == '"') {
            reversed += '"';
            it.Previous();
            continue;
        }
        // The opening quote: it follows a ',', a line break or the start of
        // the file.
        if (position == 0 || previous == ',' || IsLineBreak(previous)) {
            unsigned char delimiter = it.Previous();
            if (!it.IsValid())
                return kCSVRecordEnd;
            return delimiter == ',' ? kCSVFieldEnd : kCSVRecordEnd;
        }
        return kCSVFieldError;
    }
}

}  // namespace

// ---- Reading -------------------------------------------------------------------

int ReadCSVField(HFileIterator& it, HString* out)
{
    std::string field;
    int result = ReadFieldForward(it, field);
    StoreField(out, field);
    return result;
}

bool ReadCSVRecord(HFileIterator& it, StringList* out)
{
    if (out)
        out->RemoveAll();
    if (it.IsAtEnd())
        return false;
    int32_t position = it.GetPosition();
    unsigned char c = it.GetCurrent();
    bool atStart = position < 0 || (position == 0 && c != ',' && !IsLineBreak(c));
    if (!atStart && !IsLineBreak(c)) {
        // Skip the rest of a partly read record.
        for (;;) {
            c = it.Next();
            if (!it.IsValid())
                return false;
            if (IsLineBreak(c))
                break;
        }
    }
    for (int i = 0; i < kMaxFieldsPerRecord; i++) {
        HString field;
        int result = ReadCSVField(it, &field);
        if (result == kCSVFieldError)
            return false;
        if (out)
            out->AddTail(field);
        if (result == kCSVRecordEnd || !it.IsValid())
            break;
    }
    return true;
}

int ReadCSVFieldBackward(HFileIterator& it, HString* out)
{
    std::string reversed;
    int result = ReadFieldBackward(it, reversed);
    StoreField(out, std::string(reversed.rbegin(), reversed.rend()));
    return result;
}

bool ReadCSVRecordBackward(HFileIterator& it, StringList* out)
{
    if (out)
        out->RemoveAll();
    if (!it.IsAtEnd()) {
        if (!it.IsValid())
            return false;
        if (!IsLineBreak(it.GetCurrent())) {
            // Inside a record: back to the line break that ends the one
            // before it.
            for (;;) {
                unsigned char c = it.Previous();
                if (!it.IsValid())
                    return false;
                if (IsLineBreak(c))
                    break;
            }
        }
    }
    std::vector<HString> fields;
    bool ok = true;
    for (int i = 0; i < kMaxFieldsPerRecord; i++) {
        HString field;
        int result = ReadCSVFieldBackward(it, &field);
        if (result == kCSVFieldError) {
            ok = false;
            break;
        }
        fields.push_back(field);
        if (result == kCSVRecordEnd)
            break;
    }
    if (out)
        for (auto f = fields.rbegin(); f != fields.rend(); ++f)
            out->AddTail(*f);
    return ok;
}

// ---- Writer --------------------------------------------------------------------

HCSVWriter::HCSVWriter(const char* path, uint32_t flags)
{
    HFileException error(kFileErrorNone);
    if (!Open(path, flags, &error))
        throw error;
}

HCSVWriter::~HCSVWriter()
{
    try {
        Close();
    } catch (const HException&) {
        // A destructor cannot report a failed close.
    }
}

bool HCSVWriter::Open(const char* path, uint32_t flags, HFileException* error)
{
    Close();
    return m_file.Open(path, flags, error);
}

void HCSVWriter::Close()
{
    m_recordOpen = 0;
    m_fieldCount = 0;
    if (m_file.IsOpen())
        m_file.Close();
}

void HCSVWriter::BeginRecord()
{
    m_recordOpen = 1;
    m_fieldCount = 0;
}

void HCSVWriter::WriteField(const HString& value)
{
    m_work = value;
    QuoteField(m_work);
    if (m_fieldCount > 0)
        m_file.Write(",", 1);
    if (!m_work.IsEmpty())
        m_file.Write(m_work.GetText(), m_work.GetLength());
    m_fieldCount++;
}

void HCSVWriter::EndRecord(bool flush)
{
    if (m_recordOpen) {
        m_file.Write("\r\n", 2);
        m_recordOpen = 0;
        m_fieldCount = 0;
    }
    if (flush && m_file.IsOpen())
        m_file.Flush();
}

void HCSVWriter::WriteRow(const StringList& fields)
{
    HString line;
    HString field;
    bool first = true;
    for (HPosition pos = fields.GetHeadPosition(); pos != nullptr;) {
        field = *fields.GetNext(pos);
        QuoteField(field);
        if (!first)
            line += ",";
        line += field;
        first = false;
    }
    line += "\r\n";
    m_file.Write(line.GetText(), line.GetLength());
}

void HCSVWriter::QuoteField(HString& text)
{
    if (text.IsEmpty())
        return;
    HString quoted("\"");
    const char* chars = text.GetText();
    int length = text.GetLength();
    int start = 0;
    for (int i = 0; i < length; i++) {
        if (chars[i] == '"') {
            quoted.Append(chars + start, i + 1 - start);
            quoted += "\"";
            start = i + 1;
        }
    }
    quoted.Append(chars + start, length - start);
    quoted += "\"";
    text = quoted;
}

// ---- Reader --------------------------------------------------------------------

HCSVReader::HCSVReader(const char* path, uint32_t flags)
{
    HFileException error(kFileErrorNone);
    if (!Open(path, flags, &error))
        throw error;
}

HCSVReader::~HCSVReader()
{
    try {
        Close();
    } catch (const HException&) {
        // A destructor cannot report a failed close.
    }
}

bool HCSVReader::Open(const char* path, uint32_t flags, HFileException* error)
{
    Close();
    if (!m_file.Open(path, flags, error))
        return false;
    AttachIterator();
    return true;
}

void HCSVReader::Close()
{
    m_iterator.Attach(nullptr);
    if (m_file.IsOpen())
        m_file.Close();
}

int32_t HCSVReader::Seek(int32_t offset, int origin)
{
    if (!m_file.IsOpen())
        return 0;
    int32_t position = m_file.Seek(offset, origin);
    AttachIterator();
    return position;
}

void HCSVReader::AttachIterator()
{
    m_iterator.Attach(&m_file);
    // At the start the iterator waits before the first byte, so that a
    // leading ',' or line break is read as an empty field, not taken for the
    // end of a previous one.
    if (m_iterator.GetPosition() == 0 && !m_iterator.IsAtEnd())
        m_iterator.Previous();
}

bool HCSVReader::ReadRecord(StringList* out)
{
    return ReadCSVRecord(m_iterator, out);
}

bool HCSVReader::ReadRecordBackward(StringList* out)
{
    return ReadCSVRecordBackward(m_iterator, out);
}
