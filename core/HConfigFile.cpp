#include "core/HConfigFile.h"

#include <cstring>
#include <memory>

#include "core/HFile.h"
#include "core/HStdioFile.h"
#include "core/HValue.h"

namespace {

// The open-flag words of the two directions: read binary; create or
// truncate, read-write, deny all, binary.
constexpr uint32_t kReadFlags = kFileBinary | kFileRead;
constexpr uint32_t kWriteFlags = kFileBinary | kFileCreate | kFileShareDenyAll | kFileReadWrite;

bool IsWhite(char c) { return (c >= 9 && c <= 13) || c == ' '; }

// Bytes of the UTF-8 sequence that starts with lead, never past the end.
int SequenceLength(unsigned char lead, int remaining)
{
    int n = 1;
    if (lead >= 0xF0 && lead <= 0xF7)
        n = 4;
    else if (lead >= 0xE0)
        n = lead <= 0xEF ? 3 : 1;
    else if (lead >= 0xC0)
        n = 2;
    return n < remaining ? n : remaining;
}

bool HasLineFeed(const HString& text)
{
    return std::memchr(text.GetText(), '\n', size_t(text.GetLength())) != nullptr;
}

void WriteBytes(HFile& file, const HString& text) { file.Write(text.GetText(), text.GetLength()); }

}  // namespace

HConfigSection::~HConfigSection() = default;

HConfigFile::HConfigFile(const char* path)
{
    HFileException error(kFileErrorNone);
    if (!Read(path, &error)) {
        // The destructor does not run for a constructor that throws.
        RemoveAll();
        throw error;
    }
}

HConfigFile::~HConfigFile() { RemoveAll(); }

bool HConfigFile::Read(const char* path, HFileException* error)
{
    RemoveAll();
    m_fileName = path;
    HStdioFile file;
    if (!file.Open(path, kReadFlags, error))
        return false;
    // The section being read belongs to nobody until it is stored, so a
    // read error drops it here.
    std::unique_ptr<HConfigSection> current;
    try {
        HString line;
        HString key;
        HString value;
        while (file.ReadLine(line, false)) {
            line.TrimLeft();
            if (line.IsEmpty() || line.GetAt(0) == ';')
                continue;
            line.TrimRight();
            if (line.IsEmpty())
                continue;
            const char* text = line.GetText();
            const int length = line.GetLength();
            if (text[0] == '[' && text[length - 1] == ']') {
                if (current)
                    StoreSection(current.release());
                current.reset(new HConfigSection(text + 1, length - 2));
                continue;
            }
            if (current && ParseLine(line, key, value))
                current->GetOrAdd(key).SetFromText(value);
        }
        file.Close();
    } catch (const HFileException& e) {
        if (error)
            *error = e;
        return false;
    }
    if (current)
        StoreSection(current.release());
    return true;
}

void HConfigFile::StoreSection(HConfigSection* section)
{
    void*& slot = m_sections.GetOrAdd(section->GetName());
    delete static_cast<HConfigSection*>(slot);
    slot = section;
}

bool HConfigFile::Write(const char* path, HFileException* error)
{
    const HString target = path ? HString(path) : m_fileName;

    // A line feed inside a name, key or string would start a new line of the
    // file and could plant keys or sections of its own; refuse before the
    // file is truncated.
    for (HPosition pos = m_sections.GetStartPosition(); pos;) {
        const auto* section = static_cast<const HConfigSection*>(m_sections.GetNextValue(pos));
        if (HasLineFeed(section->GetName()))
            throw HInvalidArgumentException();
        for (HPosition at = section->GetStartPosition(); at;) {
            const HValue& value = section->GetValueAt(at);
            const HString& key = section->GetNextKey(at);
            if (HasLineFeed(key) || (value.GetType() == HValue::kString && HasLineFeed(value.GetText())))
                throw HInvalidArgumentException();
        }
    }

    HFile file;
    if (!file.Open(target.GetText(), kWriteFlags, error))
        return false;
    try {
        HString line;
        for (HPosition pos = m_sections.GetStartPosition(); pos;) {
            const auto* section = static_cast<const HConfigSection*>(m_sections.GetNextValue(pos));
            line = "[";
            line += section->GetName();
            line += "]\r\n";
            WriteBytes(file, line);
            for (HPosition at = section->GetStartPosition(); at;) {
                const HValue& value = section->GetValueAt(at);
                const HString& key = section->GetNextKey(at);
                line = QuoteValue(key);
                line += "=";
                // Only strings are quoted: the text forms of the other types
                // must read back as those types.
                if (value.GetType() == HValue::kString)
                    line += QuoteValue(value.GetText());
                else
                    line += value.GetText();
                line += "\r\n";
                WriteBytes(file, line);
            }
            file.Write("\r\n", 2);
        }
        file.Close();
    } catch (const HFileException& e) {
        if (!error)
            throw;
        *error = e;
        return false;
    }
    return true;
}

const HString& HConfigFile::GetFileName() const { return m_fileName; }

int32_t HConfigFile::GetSectionCount() const { return m_sections.GetCount(); }

void HConfigFile::RemoveAll()
{
    for (HPosition pos = m_sections.GetStartPosition(); pos;)
        delete static_cast<HConfigSection*>(m_sections.GetNextValue(pos));
    m_sections.RemoveAll();
}

bool HConfigFile::HasSection(const char* name) const
{
    void* section = nullptr;
    return name && m_sections.Lookup(name, section);
}

HConfigSection& HConfigFile::FindSection(const char* name) const
{
    if (!name || !*name)
        throw HInvalidArgumentException();
    void* section = nullptr;
    if (!m_sections.Lookup(name, section))
        throw HNotFoundException();
    return *static_cast<HConfigSection*>(section);
}

HConfigSection& HConfigFile::GetSection(const char* name, bool create)
{
    if (!name || !*name)
        throw HInvalidArgumentException();
    void* section = nullptr;
    if (m_sections.Lookup(name, section))
        return *static_cast<HConfigSection*>(section);
    if (!create)
        throw HNotFoundException();
    auto added = std::make_unique<HConfigSection>(name);
    m_sections.SetAt(name, added.get());
    return *added.release();
}

void HConfigFile::RemoveSection(const char* name)
{
    if (!name)
        return;
    delete static_cast<HConfigSection*>(m_sections.RemoveKey(name));
}

int HConfigFile::ReadToken(const char* text, int length, char terminator, HString& out)
{
    out.Release();
    if (!text)
        length = 0;
    else if (length < 0)
        length = int(std::strlen(text));
    char quote = 0;
    int i = 0;
    while (i < length) {
        const char c = text[i];
        const int n = SequenceLength(static_cast<unsigned char>(c), length - i);
        if (quote == 0) {
            if (c == '"' || c == '\'') {
                quote = c;
                i++;
                continue;
            }
            if (c == ';' || (terminator != 0 && c == terminator)) {
                out.TrimLeft();
                out.TrimRight();
                return i;
            }
        } else {
            if (c == quote)
                return i;
            if (c == '\\') {
                if (i + 1 >= length)
                    return length;
                const int m = SequenceLength(static_cast<unsigned char>(text[i + 1]), length - i - 1);
                out.Append(text + i + 1, m);
                i += 1 + m;
                continue;
            }
        }
        out.Append(text + i, n);
        i += n;
    }
    return length;
}

bool HConfigFile::ParseLine(const HString& line, HString& key, HString& value)
{
    const char* text = line.GetText();
    const int length = line.GetLength();
    int i = ReadToken(text, length, '=', key);
    if (key.IsEmpty() || i >= length)
        return false;
    if (text[i] != '=') {
        // Only the closing quote of a quoted key may stand here; then white
        // space up to the '='.
        if (text[i] != '"' && text[i] != '\'')
            return false;
        i++;
        while (i < length && IsWhite(text[i]))
            i++;
        if (i >= length || text[i] != '=')
            return false;
    }
    i++;
    while (i < length && IsWhite(text[i]))
        i++;
    ReadToken(text + i, length - i, 0, value);
    return true;
}

HString HConfigFile::QuoteValue(const HString& text)
{
    const char* bytes = text.GetText();
    const int length = text.GetLength();
    bool apostrophe = false;
    // Unquoted, the reader trims white space at either end, ends the line
    // at a CR it trims, and takes a line starting with '[' for a section:
    // such texts are quoted so that they come back as they were.
    bool special = length > 0 && (IsWhite(bytes[0]) || IsWhite(bytes[length - 1]) || bytes[0] == '[');
    for (int i = 0; i < length; i++) {
        const char c = bytes[i];
        if (c == '\'')
            apostrophe = true;
        else if (c == '"' || c == '=' || c == ';' || c == '\r')
            special = true;
    }
    if (!apostrophe && !special)
        return text;
    // Inside quotes the reader takes the character after a backslash
    // literally, so a backslash of the text is doubled as well as every
    // apostrophe escaped; otherwise it would be lost on the way back.
    HString out("'");
    int start = 0;
    for (int i = 0; i < length; i++) {
        if (bytes[i] != '\'' && bytes[i] != '\\')
            continue;
        out.Append(bytes + start, i - start);
        out.Append("\\", 1);
        start = i;
    }
    out.Append(bytes + start, length - start);
    out.Append("'", 1);
    return out;
}
