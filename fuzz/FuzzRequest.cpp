// Request reading: the query string, URL-encoded and multipart form bodies
// and JSON bodies. The first byte chooses the kind, the rest is the query
// string or the body. A malformed request may be refused with the request
// reader's errors, never crash or throw anything else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/HException.h"
#include "fuzz/FuzzSupport.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"

namespace {

const char* const kCgiVariables[] = {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH",
                                     "PATH_INFO"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const std::string uploads = [] {
        std::string dir = lrfuzz::ScratchDir() + "/upload";
        std::filesystem::create_directories(dir);
        GetMultiPart().SetTempDirectory(dir.c_str());
        return dir;
    }();
    for (const char* name : kCgiVariables)
        unsetenv(name);
    const int kind = data[0] % 4;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::FILE* input = std::tmpfile();
    if (input == nullptr)
        return 0;
    if (kind == 3) {
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("QUERY_STRING", rest.c_str(), 1);
    } else {
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("QUERY_STRING", "page=x", 1);
        setenv("CONTENT_TYPE",
               kind == 0 ? "application/x-www-form-urlencoded"
                         : kind == 1 ? "multipart/form-data; boundary=XyZ" : "application/json",
               1);
        setenv("CONTENT_LENGTH", std::to_string(rest.size()).c_str(), 1);
        std::fwrite(rest.data(), 1, rest.size(), input);
        std::rewind(input);
    }
    HCGIArgs args;
    HRequestState state;
    try {
        cgiargs::ReadRequest(args, state, 0, nullptr, false, "", input);
    } catch (const HException&) {
    }
    std::fclose(input);
    GetMultiPart().RemoveAll();
    return 0;
}
