// XML: documents read through the XML library and queried with XPath, and
// XML-RPC messages read by the program's own XML parser, from a text and
// from a file.

#include <cstdint>
#include <memory>
#include <string>

#include "core/HException.h"
#include "core/HString.h"
#include "fuzz/FuzzSupport.h"
#include "markup/HXmlDocument.h"
#include "markup/HXmlRpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        HXmlDocument doc;
        if (doc.ReadText(text.c_str())) {
            HString value;
            int number = 0;
            doc.CountNodes("//incomingServer");
            doc.CountNodes("/*/*[@id]");
            doc.GetText("/clientConfig/emailProvider/domain", value);
            doc.GetText("//*[1]/@*", value);
            doc.GetInt("count(//*)", number);
        }
    } catch (const HException&) {
    }
    try {
        std::unique_ptr<HXmlRpcMessage> message(ParseXmlRpcText(text.data(), static_cast<int>(text.size())));
    } catch (const HException&) {
    }
    const std::string path = lrfuzz::ScratchFile("message.xml");
    lrfuzz::WriteFile(path, data, size);
    try {
        std::unique_ptr<HXmlRpcMessage> message(ParseXmlRpcFile(path.c_str()));
    } catch (const HException&) {
    }
    return 0;
}
