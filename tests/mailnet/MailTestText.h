#pragma once
// Text helpers shared by the mail tests: mails written with "\n" line ends
// in the test source turned into the CR LF text they stand for; byte
// buffers, raw header values and Base64 texts read back as strings.

#include <string>

#include "core/HByteBuffer.h"
#include "core/TextEncoders.h"
#include "mailnet/CMimeEntity.h"

namespace mailtest {

// The text with every "\n" turned into "\r\n".
inline std::string Crlf(const std::string& lfText)
{
    std::string text;
    for (char c : lfText) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    return text;
}

// The bytes of a buffer; empty when it holds none.
inline std::string Text(const HByteBuffer& buffer)
{
    return buffer.data ? std::string(reinterpret_cast<const char*>(buffer.data), buffer.length) : std::string();
}

// The raw value of a header of the entity; "<none>" when it has none.
inline std::string HeaderValue(CMimeEntity& entity, const char* name)
{
    HByteBuffer out;
    if (!entity.GetHeaderRaw(name, out))
        return "<none>";
    return Text(out);
}

// The bytes a Base64 text stands for.
inline std::string DecodeBase64(const std::string& text)
{
    HByteBuffer out;
    Base64Decode(out, text.data(), static_cast<int>(text.size()));
    return Text(out);
}

}  // namespace mailtest
