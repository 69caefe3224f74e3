#pragma once
// Reading uploaded CSV files for the imports, row by row in a chosen
// character set, without loading the file whole.
//
// HDraftCSVRow: the fields of one row, in order (a vector of texts).
// HDraftCSVFile: one CSV file; iterating it reads rows. "Current" is the
// byte offset of the first byte not yet consumed: set before the file
// opens, reading begins there, so that a later request goes on where an
// earlier one stopped. "Encoding" names the character set (empty: detected
// from the first block, falling back to UTF-8); a byte-order mark at the
// very start is skipped.
//
// Row syntax, a field at a time:
// | state       | ","              | CR / LF            | '"'                | other    |
// |-------------|------------------|--------------------|--------------------|----------|
// | start       | empty field      | empty field, row   | quoted, empty      | unquoted |
// | unquoted    | field, start     | field, row ends    | kept               | kept     |
// | quoted      | kept             | kept (CR LF: one)  | '""' one '"'; else | kept     |
// |             |                  |                    | field, after-quote |          |
// | after-quote | start            | row ends           | dropped            | dropped  |
// A CR that ends a row also takes an LF after it. At the end of the file an
// unquoted field is added; the start state adds none; the quoted state
// means a quote that was never closed: the file cannot be read (22908),
// since every row after it would have run into one cell. Each field
// is repaired to well-formed UTF-8, normalised to NFC, and CR LF / CR become
// LF.
//
// HCSVErrorItem: "Line" and "Code" of a row that failed; HCSVErrorList:
// the failed rows in order.
//
// Failures: HLRException 22901 when the file is opened twice or does not
// open; 22908 a row that meets the end of the file inside quotes.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/HItems.h"
#include "core/HString.h"
#include "core/HStdioFile.h"
#include "core/HUcnvFileReader.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"

class HDraftCSVRow : public HObject, public HVector, public HVectorIterator {
public:
    void* GetInterface(int kind) override;
    int GetCount() override { return int(m_fields.size()); }
    int IsEmpty() override { return m_fields.empty() ? 1 : 0; }
    int Add(const HValue& value) override;
    void RemoveAll() override { m_fields.clear(); }
    const HValue& GetAt(int index) override;
    HVectorIterator* GetIterator() override;
    int HasNext() override;
    const HValue& GetNext() override;

    void AddField(const HString& text);
    const HString& GetField(int index) const;

private:
    std::vector<HString> m_fields;
    size_t m_cursor = 0;
    HValue m_answer;
};

class HDraftCSVFile : public HObject, public HCollection, public HIterator {
public:
    HDraftCSVFile() = default;
    ~HDraftCSVFile() override;
    HDraftCSVFile(const HDraftCSVFile&) = delete;
    HDraftCSVFile& operator=(const HDraftCSVFile&) = delete;

    // Script face: "Current" (read, write), "Size" (read), "FileName"
    // (write), method "Reset", iteration over rows.
    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // Opens the file on the first request (22901 when open already or when
    // it does not open).
    HIterator* GetIterator() override;
    // Reads the next row unless one waits; false at the end (the file is
    // closed then).
    int HasNext() override;
    // Hands out the row read by HasNext.
    HObject* GetNext() override;

    void SetDirectory(const char* directory) { m_directory = directory != nullptr ? directory : ""; }
    void SetFileName(const char* name) { m_fileName = name != nullptr ? name : ""; }
    // Attaches the reader again when the file is open.
    void SetEncoding(const char* name);
    void SetCurrent(int32_t offset) { m_current = offset; }
    int32_t GetCurrent() const { return m_current; }
    int32_t GetSize() const { return m_size; }
    bool IsOpen() const { return m_open; }
    // Closes the file; nothing when it is not open.
    void Close();
    // Closes the file and starts over at the beginning.
    void Reset();
    HDraftCSVRow& GetRow() { return m_row; }
    // Reads the whole file from its start on its own (the file need not be
    // open): the line where a quote opens that is never closed, else 0.
    // 22901 when the file does not open.
    int32_t FindUnclosedQuote();

private:
    friend struct HDraftCSVFileProperties;
    void Open();
    void ReadRow();

    HString m_directory;
    HString m_fileName;
    HString m_encoding;
    HStdioFile m_file;
    HUcnvFileReader m_reader;
    bool m_open = false;
    int32_t m_size = 0;
    int32_t m_current = 0;
    bool m_rowRead = false;
    HDraftCSVRow m_row;
    HValue m_answer;
};

class HCSVErrorItem : public HObject {
public:
    // "Line", "Code", and "Text": the sentence of the code.
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    int32_t line = 0;
    int32_t code = 0;

private:
    HValue m_answer;
};

class HCSVErrorList : public HObject, public HCollection, public HIterator {
public:
    void* GetInterface(int kind) override;
    // "Stored" (rows of the import stored), "Line" (the last line read),
    // "Unread" (true when the run left rows of the file unread).
    const HValue& GetProperty(const char* name) override;
    int GetCount() override { return int(m_items.GetCount()); }
    int IsEmpty() override { return m_items.GetCount() == 0 ? 1 : 0; }
    void RemoveAll() override;
    HIterator* GetIterator() override;
    int HasNext() override { return m_cursor != nullptr ? 1 : 0; }
    HObject* GetNext() override;

    void Append(int32_t line, int32_t code);
    HItems<HCSVErrorItem>& GetItems() { return m_items; }

    int32_t stored = 0;
    int32_t line = 0;
    bool unread = false;

private:
    HItems<HCSVErrorItem> m_items;
    HPosition m_cursor = nullptr;
    HValue m_answer;
};
