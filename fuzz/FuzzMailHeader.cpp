// Mail header values: addresses (current and earlier splitting rules, comment
// stripping, display names for reuse), dates, and encoded words.

#include <cstdint>
#include <string>

#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/HString.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/MailAddress.h"
#include "mailnet/MailDate.h"

// Feeds one input to the address, date, encoded word and parameter functions in turn. No result is
// compared, so only a crash, a sanitizer report or an exception other than HException counts as a
// failure. All calls share one try block: the first HException skips the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* value = text.c_str();
    try {
        HString name;
        HString address;
        SplitMailAddress(value, name, address, 1);
        StripAddressComments(address);
        SplitMailAddressLegacy(value, name, address, 0);
        MakeQuotableDisplayName(value, name, address);
        HString copy(value);
        StripAddressComments(copy);

        HString date(value);
        int32_t stamp = 0;
        ParseMailDate(stamp, date);
        GetMonthNumber(value);
        LookupMailZoneOffset(value);

        CMimeEntity entity;
        HByteBuffer out;
        // Takes the full size, so bytes after a NUL are decoded too, while the calls given value
        // see the text only up to it.
        entity.DecodeHeaderText(out, 0, 0, text.data(), static_cast<uint32_t>(text.size()));
        entity.DecodeHeaderText(out, 1, 1, text.data(), static_cast<uint32_t>(text.size()));
        HByteBuffer param;
        CMimeEntity::GetParamValue(value, "filename", param);
    } catch (const HException&) {
    }
    return 0;
}
