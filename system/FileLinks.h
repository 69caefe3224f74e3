#pragma once
// File links and downloads. A stored object that carries a file has the
// properties "FileName", "Type" and "SubType"; the file itself lies in the
// file-data tree under the user data directory. Templates show such files
// as links to the download page, ask whether a file exists and how large it
// is, and write download headers; the application object sends a file as
// the whole response.
//
// Browsers differ in how they take non-ASCII file names, so links and
// headers ask the browser tests of the request. What the download needs of
// the server (its header flags and protective headers, the cloud's front
// proxy) comes through HFileSendHost, which the web front installs; a plain
// host answers for a program without a web front.
//
// A file-data path never leaves the file-data tree: any path with "../",
// "..\\" or a final ".." is refused, which gives "no file".

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HArgs;
class HObject;
class HValue;

// The browser facts that change links and headers.
struct HBrowserTests {
    bool msie = false;      // Internet Explorer of any version
    bool msie55 = false;    // Internet Explorer 5.5
    bool firefox = false;
    bool netscape = false;
    bool safari = false;
};

class HFileSendHost {
public:
    virtual ~HFileSendHost() = default;
    // The browser tests of the request's agent (the Env object's tests).
    virtual HBrowserTests GetBrowserTests();
    // True once the response headers went out.
    virtual bool AreHeadersWritten() { return false; }
    // A download's own header block counts as the response's headers.
    virtual void SetHeadersWritten() {}
    // "X-Content-Type-Options" and "X-Frame-Options" of the server.
    virtual void WriteProtectiveHeaders() {}
    // The cloud service's front proxy delivers files itself (ReproxyURL).
    virtual bool UseReproxy() { return false; }
    // The proxy's header for path relative to the user data directory.
    virtual void WriteReproxyHeader(const char* relativePath) {}
};

// The installed host (not owned); null brings back the plain one.
void SetFileSendHost(HFileSendHost* host);
HFileSendHost& GetFileSendHost();

// The file-data tree relative to the user data directory: "file" at start,
// "lr/file" once the application object sets it.
void SetFileDataDirectory(const char* relative);
const HString& GetFileDataDirectory();

using HFilePathParts = std::vector<HString>;

// The user data directory, the file-data directory and "/part" for each
// non-empty part. False (out still written) when the path is refused.
bool MakeFileDataPath(HString& out, const HFilePathParts& parts);
// True when a path with "../", "..\\" or a final ".." could leave the tree.
bool IsRefusedFileDataPath(const char* path);
// The path is not refused and names an existing file (not a directory).
bool FileDataExists(const HFilePathParts& parts);
// Size in bytes; -1 when the path is refused or the file cannot be read.
int32_t GetFileDataSize(const HFilePathParts& parts);

// The download URL of a file object:
// "<program>/<safe name>?page=<page>Download&type=..&subtype=..&id=<oid>
//  &aid=<aid>&ct=1&flname=<encoded name>[&.<ext> for Internet Explorer]".
bool MakeDownloadUrl(HString& out, HObject* file, const char* page, const char* fileName,
                     const char* extension, const char* type, const char* subtype, const char* aid);

// A file object's download link: its name (trimmed, "notitle" when blank),
// its content type by the name's extension and its MakeDownloadUrl URL.
struct HFileLink {
    HString name;
    HString type;
    HString subtype;
    HString url;
};
HFileLink DescribeFileLink(HObject* file, const char* page, const char* aid);

// A whole-response download of a file of the file-data tree: nothing for a
// refused path; HServerException 10302 when the file does not exist.
void SendFile(const char* type, const char* subtype, const HFilePathParts& parts, const char* fileName,
              const char* dispositionType);
// The download headers and the file's bytes, written straight to standard
// output in binary mode. HServerException 10302 when headers went out
// already. Every CR and LF of the content type becomes a blank.
void SendFileResponse(const char* fileName, const char* path, const char* contentType,
                      const char* dispositionType);
// MakeDownloadDisposition's line straight to standard output (no name
// when withFileName is false).
void WriteContentDisposition(const char* fileName, const char* dispositionType, bool withFileName);
// Whether a content type (parameters ignored, ASCII case ignored) is one a
// browser would run or render as a page.
bool IsActiveContentType(const char* type);
// "Content-Disposition: <type>; filename=\"<name>\"; filename*=UTF-8''<name>"
// with CR LF: the disposition "attachment" when empty, when not one token,
// or for an active content type; the quoted name keeps the printable ASCII
// of the name except quotes and backslashes (others become "_"); the
// starred one carries the UTF-8 name percent-encoded. No name, no
// parameters.
void MakeDownloadDisposition(const char* fileName, const char* disposition, const char* contentType, HString& out);

// ---- the System object's file methods ------------------------------------------------
// Each writes its answer into result (left empty for "no answer").

// "FileLink"(file, page, [image], [noType], [aid], [newWindow]).
void FileLinkMethod(HArgs& args, HValue& result);
// "GetFileLink"(file, page, [aid]).
void GetFileLinkMethod(HArgs& args, HValue& result);
// "ExistFile", "GetFileSize", "GetFileSizeKB"(part1, part2, [part3]).
void ExistFileMethod(HArgs& args, HValue& result);
void GetFileSizeMethod(HArgs& args, HValue& result);
void GetFileSizeKBMethod(HArgs& args, HValue& result);
// "ContentDisposition"(name, [type]).
void ContentDispositionMethod(HArgs& args, HValue& result);
