// What a receive connection's TLS layer reported (error code, error text,
// protocol, cipher), kept so that it can still be asked for after the
// connection is gone. A text once read is kept, even an empty one.
#pragma once

#include <cstdint>
#include <string>

class CSocketIO;
class HString;

class TlsDetails {
public:
    // Keeps everything the connection reports, when its TLS layer failed and
    // nothing is kept yet; a null connection keeps nothing.
    void KeepFailure(const CSocketIO* connection);

    // The kept value, else the connection's (kept from then on; a code only
    // when above 0); 0 or null without either.
    int32_t ErrorCode(const CSocketIO* connection);
    const char* ErrorText(const CSocketIO* connection);
    const char* Protocol(const CSocketIO* connection);
    const char* Cipher(const CSocketIO* connection);

private:
    struct Text {
        std::string text;
        bool kept = false;
    };
    using Reader = bool (CSocketIO::*)(HString&) const;
    static void Read(Text& target, const CSocketIO& connection, Reader reader);
    static const char* Get(Text& target, const CSocketIO* connection, Reader reader);

    int32_t m_errorCode = 0;
    Text m_errorText, m_protocol, m_cipher;
};
