// Ini files: named sections of key=value lines, read into a map of sections
// whose values are typed (HValue) and written back.
//
// File format (UTF-8; written with CR LF line ends, LF or CR LF read):
//
// | line                      | meaning                                        |
// |---------------------------|------------------------------------------------|
// | blank                     | ignored                                        |
// | ';' after white space     | comment, ignored                               |
// | "[name]"                  | opens the section `name` (inner white space    |
// |                           | kept); a repeated name replaces the earlier one |
// | key=value                 | inside a section: sets key; ignored before the |
// |                           | first section, without '=' or with empty key    |
//
// Keys and values are tokens: '"' or '\'' quote them (inside quotes a
// backslash takes the next character literally and ';' is ordinary);
// outside quotes ';' starts a comment and surrounding white space (bytes
// 9-13 and space) is removed. A value's text becomes an HValue through
// HValue::SetFromText ("ts.", "da.", "tm.", "dt." forms, integers, strings).
//
// Writing: "[name]" CR LF, then key=value CR LF per key, then an empty line
// after each section. Keys and string values are quoted with '\'' where they
// hold '\'', '"', '=', ';' or CR, start or end with white space, or start
// with '[' (backslashes and apostrophes escaped inside the quotes); other
// values are written in their text form.
#pragma once

#include <cstdint>

#include "core/HException.h"
#include "core/HHashMap.h"
#include "core/HString.h"

// One section: a text-keyed map of values (case-sensitive as constructed)
// and its name.
class HConfigSection : public HHashMapStringToValue {
public:
    HConfigSection() = default;
    explicit HConfigSection(const char* name, int length = -1) : m_name(name, length) {}
    ~HConfigSection() override;

    const HString& GetName() const { return m_name; }

private:
    HString m_name;
};

class HConfigFile {
public:
    HConfigFile() = default;
    // Reads the file; a failed read throws HFileException with its cause.
    explicit HConfigFile(const char* path);
    HConfigFile(const HConfigFile&) = delete;
    HConfigFile& operator=(const HConfigFile&) = delete;

    virtual ~HConfigFile();
    // Replaces the whole content with the file's. False when the file cannot
    // be opened or read (the cause in error); sections completed before a
    // read error stay.
    virtual bool Read(const char* path, HFileException* error = nullptr);
    // Writes every section to path (null: the path of the last Read). False
    // with the cause in error when the file cannot be opened or written;
    // without an error object a write error is thrown. A name, key or string
    // value holding a line feed cannot be written without changing the
    // file's lines: it throws HInvalidArgumentException before the file is
    // touched.
    virtual bool Write(const char* path = nullptr, HFileException* error = nullptr);
    virtual const HString& GetFileName() const;
    virtual int32_t GetSectionCount() const;
    virtual void RemoveAll();
    virtual bool HasSection(const char* name) const;
    // HNotFoundException when missing, HInvalidArgumentException for a null
    // or empty name.
    virtual HConfigSection& FindSection(const char* name) const;
    // As FindSection, but with create a missing section is added empty.
    virtual HConfigSection& GetSection(const char* name, bool create);
    // Deletes the section; nothing when missing.
    virtual void RemoveSection(const char* name);

    // Section name -> HConfigSection*, in the order names were first added.
    // Holders that want case-free section names switch it here.
    HHashMapStringToPtr& GetSectionMap() { return m_sections; }
    const HHashMapStringToPtr& GetSectionMap() const { return m_sections; }

    // Reads one token of text (length bytes) into out; terminator 0 means
    // none (an ASCII character). Returns the index of the ';' or terminator that ended it, of the
    // closing quote, or length.
    static int ReadToken(const char* text, int length, char terminator, HString& out);
    // Splits a (trimmed) line into key and value; false when it is no
    // key=value line.
    static bool ParseLine(const HString& line, HString& key, HString& value);
    // The text as it is written for a key or a string value.
    static HString QuoteValue(const HString& text);

private:
    // Stores section under its name, deleting an earlier one of that name.
    void StoreSection(HConfigSection* section);

    HString m_fileName;
    HHashMapStringToPtr m_sections;
};
