// Received mail: the MIME entity parser and the mail file with its part tree,
// bodies, headers and attachment list.

#include <cstdint>
#include <string>

#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "fuzz/FuzzSupport.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/HFileMail.h"
#include "mailnet/HMailPart.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"

namespace {

// Reads the same headers and the body of each entity, then descends into its parts. The results
// are not looked at; the calls matter for what they do on damaged input.
void WalkEntity(CMimeEntity& entity, int depth)
{
    HByteBuffer out;
    entity.GetHeader("Subject", 0, out);
    entity.GetHeader("From", 1, out);
    entity.GetHeaderParameter("Content-Type", "boundary", out);
    entity.GetHeaderParameter("Content-Disposition", "filename", out);
    entity.DecodeBody(out, 1, nullptr);
    // The root is depth 0, so entities at depth 4 are still read but their parts are not opened.
    if (depth >= 4)
        return;
    const uint32_t count = entity.GetPartCount();
    // Caps the width as the depth test caps the nesting, so an input with very many parts cannot
    // stall the run.
    for (uint32_t i = 0; i < count && i < 64; i++) {
        CMimeEntity* part = nullptr;
        if (entity.GetPart(i, part) && part != nullptr)
            WalkEntity(*part, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A length of 0 asks the parser for a NUL-terminated text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        CMimeEntity entity;
        if (entity.Parse(text.c_str(), static_cast<uint32_t>(text.size()), 0))
            WalkEntity(entity, 0);
    } catch (const HException&) {
    }

    const std::string path = lrfuzz::ScratchFile("mail.eml");
    lrfuzz::WriteFile(path, data, size);
    // A try block of its own, so an input that CMimeEntity refuses with an exception still reaches
    // HFileMail.
    try {
        HFileMail mail;
        mail.SetPropertyCString("File", path.c_str());
        mail.GetHeaderValue("Subject", 0);
        mail.GetHeaderValue("To", 1);
        mail.GetRawHeader("Date");
        mail.ExtractBodies();
        mail.GetObject("AllAttachmentParts");
        mail.GetAllAttachmentParts(1, &mail.GetBodyPaths(), 1);
        mail.GetAllAttachmentParts(0, nullptr, 0);
        HIterator* leaves = mail.GetIterator();
        // The limit ends the walk even if the iterator never runs out.
        for (int i = 0; leaves != nullptr && i < 100000 && leaves->HasNext(); i++)
            leaves->GetNext();
        mail.FindLeaf(3);
        mail.GetPartFromPath(".0.1");
    } catch (const HException&) {
    }
    return 0;
}
