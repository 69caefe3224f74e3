/*
 * Copies TLS reports out of a connection into strings of its own, through one pair of helpers that
 * take the CSocketIO getter as a member pointer. The public text getters read lazily on the first
 * request, while KeepFailure reads all three texts at once after an error.
 */
#include "mailnet/TlsDetails.h"

#include "core/HString.h"
#include "mailnet/CSocketIO.h"

void TlsDetails::Read(Text& target, const CSocketIO& connection, Reader reader)
{
    HString text;
    // When the reader returns false the target stays as it was, so a text not yet kept is tried
    // again by the next Get.
    if ((connection.*reader)(text)) {
        target.text.assign(text.GetText(), text.GetLength());
        target.kept = true;
    }
}

const char* TlsDetails::Get(Text& target, const CSocketIO* connection, Reader reader)
{
    if (!target.kept && connection != nullptr)
        Read(target, *connection, reader);
    // The pointer belongs to the kept string and is good only until this object goes or the same
    // text is read again.
    return target.kept ? target.text.c_str() : nullptr;
}

void TlsDetails::KeepFailure(const CSocketIO* connection)
{
    if (connection == nullptr || m_errorCode != 0 || connection->GetSSLErrorCode() <= 0)
        return;
    m_errorCode = connection->GetSSLErrorCode();
    Read(m_errorText, *connection, &CSocketIO::GetSSLErrorText);
    Read(m_protocol, *connection, &CSocketIO::GetSSLProtocol);
    Read(m_cipher, *connection, &CSocketIO::GetSSLCipher);
}

int32_t TlsDetails::ErrorCode(const CSocketIO* connection)
{
    if (m_errorCode > 0)
        return m_errorCode;
    if (connection != nullptr) {
        m_errorCode = connection->GetSSLErrorCode();
        return m_errorCode;
    }
    return 0;
}

const char* TlsDetails::ErrorText(const CSocketIO* connection)
{
    return Get(m_errorText, connection, &CSocketIO::GetSSLErrorText);
}

const char* TlsDetails::Protocol(const CSocketIO* connection)
{
    return Get(m_protocol, connection, &CSocketIO::GetSSLProtocol);
}

const char* TlsDetails::Cipher(const CSocketIO* connection)
{
    return Get(m_cipher, connection, &CSocketIO::GetSSLCipher);
}
