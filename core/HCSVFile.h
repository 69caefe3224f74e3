// Comma-separated files: HCSVWriter writes records, HCSVReader reads them
// forwards or backwards from any position through a byte iterator.
//
// Format of both sides:
// - a record is fields separated by ','; the writer ends every record with
//   CR LF, the reader accepts CR LF, LF or a lone CR;
// - a field that starts with '"' is quoted: inside it everything is data
//   (',' and line breaks too) except '"': two in a row stand for one, a
//   single one ends the field and must be followed by ',' or a line break;
// - an unquoted field runs to the next ',' or line break; a '"' inside it is
//   data.
//
// The reader handles the text as bytes: each byte becomes the character of
// that code (0x80-0xFF as two-byte UTF-8, so ISO 8859-1 arrives as UTF-8);
// NUL bytes are dropped. The writer writes the UTF-8 texts as they are.
#pragma once

#include <cstdint>

#include "core/HFile.h"
#include "core/HFileIterator.h"
#include "core/HString.h"

class StringList;

class HCSVWriter {
public:
    HCSVWriter() = default;
    // Opens; HFileException with the cause of a failed open.
    HCSVWriter(const char* path, uint32_t flags);
    virtual ~HCSVWriter();
    HCSVWriter(const HCSVWriter&) = delete;
    HCSVWriter& operator=(const HCSVWriter&) = delete;

    // Close, then HFile::Open (the error object receives the cause).
    bool Open(const char* path, uint32_t flags, HFileException* error = nullptr);
    // Closes the file when open; no record is open afterwards.
    void Close();

    // Opens a record: the next field is its first.
    void BeginRecord();
    // Writes the field quoted, with "," before every field but the first.
    void WriteField(const HString& value);
    // Ends an open record with CR LF; with flush the file is committed.
    void EndRecord(bool flush);
    // Writes a whole record on its own (quoted fields, ",", CR LF) without
    // touching the open record's state.
    void WriteRow(const StringList& fields);

    // An empty text stays empty; any other gets its '"' doubled and is
    // enclosed in '"'.
    static void QuoteField(HString& text);

    HFile& GetFile() { return m_file; }

private:
    HFile m_file;
    int32_t m_recordOpen = 0;
    int32_t m_fieldCount = 0;
    HString m_work;
};

class HCSVReader {
public:
    HCSVReader() = default;
    // Opens; HFileException with the cause of a failed open.
    HCSVReader(const char* path, uint32_t flags);
    virtual ~HCSVReader();
    HCSVReader(const HCSVReader&) = delete;
    HCSVReader& operator=(const HCSVReader&) = delete;

    // Close, HFile::Open, then the iterator is attached at the start.
    bool Open(const char* path, uint32_t flags, HFileException* error = nullptr);
    // Closes the file when open and detaches the iterator.
    void Close();
    // Seeks the file (origin 0 begin, 1 current, else end) and attaches the
    // iterator there; at the end it stands ready for backward reading. 0
    // without an open file.
    int32_t Seek(int32_t offset, int origin);

    // The next record / the record before the current position.
    bool ReadRecord(StringList* out);
    bool ReadRecordBackward(StringList* out);

    HFileIterator& GetIterator() { return m_iterator; }
    HFile& GetFile() { return m_file; }

private:
    void AttachIterator();

    HFile m_file;
    HFileIterator m_iterator;
};

// Field results.
enum : int {
    kCSVFieldEnd = 0,     // the field ended at a ','
    kCSVRecordEnd = 1,    // the field ended its record
    kCSVFieldError = -1   // malformed quoting, or no data
};

// Reading forwards. The iterator stands on the ',' or line break that ended
// the previous field, on the first byte of the file, or before it (index
// -1, where HCSVReader parks it at the start so that an empty first field
// or a blank first line is read as such). After the last record it stands
// at the end of the file.
int ReadCSVField(HFileIterator& it, HString* out);
// Up to 10,240 fields of the next record (the rest of a partly read record
// is skipped first). False at the end of the file or when a field was
// malformed (the fields before it stay in the list).
bool ReadCSVRecord(HFileIterator& it, StringList* out);

// Reading backwards: the record that ends before the current position, its
// fields in their normal order. Afterwards the iterator stands on the line
// break before that record, or before the first byte.
int ReadCSVFieldBackward(HFileIterator& it, HString* out);
bool ReadCSVRecordBackward(HFileIterator& it, StringList* out);
