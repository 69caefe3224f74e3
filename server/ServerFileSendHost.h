#pragma once
// What a download asks of the web front (system/FileLinks.h): the server's
// header flags, its protective headers and the cloud's front proxy.

#include "system/FileLinks.h"

class HGeneralServer;

class HServerFileSendHost : public HFileSendHost {
public:
    explicit HServerFileSendHost(HGeneralServer& server) : m_server(server) {}

    bool AreHeadersWritten() override;
    void SetHeadersWritten() override;
    void WriteProtectiveHeaders() override;
    bool UseReproxy() override;
    void WriteReproxyHeader(const char* relativePath) override;

private:
    HGeneralServer& m_server;
};
