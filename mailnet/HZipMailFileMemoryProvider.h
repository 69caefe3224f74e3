// A zip entry whose content is one decoded part of a stored mail (the
// attachments of a mail downloaded at once): properties "MailFile" (an
// object reference to the HFileMail) and "MultipartPath" (the part's dotted
// path in it).
#pragma once

#include "core/HByteBuffer.h"
#include "objdb/HZipMemoryProvider.h"

class HZipMailFileMemoryProvider : public HZipMemoryProvider {
public:
    // Decodes the part; HServerException 501 when "MailFile" is not a mail
    // file, the path names no part (or the mail itself), or the part decodes
    // to nothing.
    void GetData(const void** data, int* length) override;
    void ReleaseData() override;

    // Decodes the part's body (transfer encoding undone) into the buffer.
    void ReadPart();

private:
    HByteBuffer m_buffer;
};
