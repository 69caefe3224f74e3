/*
 * Forwards a download's header and proxy requests to the server object it holds by reference, so
 * the headers-written flag is the server's own and no copy can drift from it.
 */
#include "server/ServerFileSendHost.h"

#include "server/HGeneralServer.h"

bool HServerFileSendHost::AreHeadersWritten() { return m_server.AreHeadersWritten(); }

void HServerFileSendHost::SetHeadersWritten() { m_server.SetHeadersWritten(true); }

void HServerFileSendHost::WriteProtectiveHeaders()
{
    m_server.WriteContentTypeOptionsHeader("nosniff");
    m_server.WriteFrameOptionsHeader();
}

bool HServerFileSendHost::UseReproxy() { return m_server.UseReproxy(); }

void HServerFileSendHost::WriteReproxyHeader(const char* relativePath) { m_server.WriteReproxyHeader(relativePath); }
