#pragma once
// The request arguments: the one process-wide list of named values that a
// run collects its input into. A CGI run fills it from the query string and
// the request body (URL-encoded form, multipart form or a JSON document), a
// batch run from the command line. Templates, script commands and the
// server look arguments up by name (ASCII case ignored; the first item of a
// name wins; names may repeat).
//
// The reading operations live in the namespace cgiargs so that the server's
// virtual operations of the same names can delegate to them one by one.

#include <cstdint>
#include <cstdio>

#include "core/Json.h"

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"

class HCGIArgs : public HProperties {
public:
    // The value of the first argument of that name, or the shared empty
    // value when there is none. Never creates an item.
    const HValue& GetValue(const char* name);

    // Adds an item of that name with an empty value: at its ordered place
    // while the list is sorted and in order, else at the tail. Always adds,
    // even when the name exists.
    HProperty* AddNamed(const char* name) { return AddNew(name); }
};

// The one global list of request arguments.
HCGIArgs& GetCGIArgs();

// What reading a request tells the server; the server keeps one of these
// among its fields.
struct HRequestState {
    int32_t post = 0;       // the request is a POST
    int32_t get = 1;        // the method is GET or POST (cleared otherwise)
    int32_t multipart = 0;  // the body is multipart/form-data
    int32_t jsonBody = 0;   // a JSON body was read into json
    int32_t api = 0;        // the request path begins "/v1/"
    picojson::value json;   // the parsed JSON body; null until one is read
};

namespace cgiargs {

// Bodies held in memory (URL-encoded and JSON) are refused above this size
// with HToolsException 2, the same answer as a body that cannot be
// allocated: a client's CONTENT_LENGTH alone must not make the process
// reserve gigabytes. Multipart bodies are streamed and held to the upload
// limit instead. A JSON body also counts every value it holds (members,
// elements and the document itself) against the argument limit, so that
// its parsed form stays within a small multiple of the body.
constexpr int32_t kMaxBodyInMemory = 64 * 1024 * 1024;

// Nesting bound of a JSON body, arrays and objects alike; deeper documents
// are malformed (10801).
constexpr size_t kMaxJsonDepth = 100;

// How many arguments and uploaded files one request may bring; more is refused with
// HToolsException 2, the answer to an oversized body. The server sets them
// from its configuration ("MaxRequestArguments", "MaxUploadFiles").
constexpr int32_t kDefaultMaxArguments = 65536;
constexpr int32_t kDefaultMaxFiles = 1000;
// The most bytes a multipart body (uploads and its text fields together) may
// have ("MaxUploadSize", in MiB): a longer one is refused with
// HToolsException 2 before any of it is read, so no upload reaches the disk.
constexpr int64_t kDefaultMaxUploadBytes = int64_t(100) * 1024 * 1024;
// Values of 0 or less restore the defaults.
void SetRequestLimits(int32_t maxArguments, int32_t maxFiles, int64_t maxUploadBytes = 0);
int32_t GetMaxArguments();
int32_t GetMaxFiles();
int64_t GetMaxUploadBytes();
// Called before an argument is added: HToolsException 2 when args holds
// the most a request may have already.
void CheckArgumentRoom(HCGIArgs& args);

// Arguments whose values name something short: a page (a template's file
// name), the kind of answer ("ct") and its character set ("oencoding",
// "encoding"), a log-in action ("_System"), a database entry ("rw", "r") or
// an id ("WID", "BS", "VID"). A value longer than this (decoded) can name
// nothing and is refused while it is read, before anything is built from
// it or the rest of it is read.
constexpr int32_t kMaxNameValueLength = 255;
// The bound of the values of the argument name (compared ignoring case);
// -1 when its values are not bounded.
int32_t GetValueBound(const char* name);
// Refuses the over-long value of a bound argument, of which text holds at
// least the start (length bytes of it, decoded): a page name is a page that
// does not exist (HServerException 302, the argument "MissingPage" holding
// the start of the name), any other an oversized request (HToolsException
// 2).
[[noreturn]] void RefuseLongValue(HCGIArgs& args, const char* name, const char* text, size_t length);
// The start of a text for an error page: at most 40 bytes, cut at the start
// of a character, with "…" after it when something was cut.
HString ShortText(const char* text, size_t length);

// The arguments an error page shows ("MissingPage", "ODBName",
// "ODBDamaged", "AppName", "ErrorUser", "OSError") are set by the server
// only: a request that brings one of these names brings nothing under it,
// so that no page shows a sentence of the client's making.
bool IsServerArgument(const char* name);

// Fills args for this run. In a batch run (batch set) only the command line
// is read. Otherwise PATH_INFO, QUERY_STRING, REQUEST_METHOD, CONTENT_TYPE
// and CONTENT_LENGTH are read from the environment and the body from input
// (standard input in the program). A malformed JSON body throws
// HServerException 10801, an oversized or unallocatable in-memory body
// HToolsException 2. A multipart body goes to the global HMultiPart.
void ReadRequest(HCGIArgs& args, HRequestState& state, int argc, char** argv, bool batch,
                 const char* batchCommand, std::FILE* input);

// Adds the pieces of QUERY_STRING. Names are never decoded; values are
// percent-decoded like a form body's ("+" a blank, ill-formed UTF-8
// repaired); "text", "Password" and "Retype" stay plain strings, every
// other value is typed.
void ParseQueryString(HCGIArgs& args);

// Adds the pieces of a URL-encoded body held in a writable, NUL-terminated
// buffer, which is cut in place. Values are percent-decoded; "Password" and
// "Retype" stay plain strings, every other value is typed; a bare name gets
// the integer 1.
void ParseFormBody(HCGIArgs& args, char* body);

// Brings every string value with a byte of 0x80 or more to well-formed
// UTF-8 in NFC, decoding it from Shift_JIS first when the argument
// "encoding" says "shift_jis".
void ConvertArgumentEncoding(HCGIArgs& args);

// Batch arguments: "rw" = 1 unless the command is "task", "info" or "fts";
// then argv[1] .. argv[argc-1] as name=value (a bare name gets 1), typed.
void ReadCommandLineArgs(HCGIArgs& args, int argc, char** argv, const char* batchCommand);

// The item's value typed from the text ("ts.", "da.", "tm.", "dt." forms and
// integer texts become typed values, everything else a string).
void SetArgumentText(HProperty* item, const char* text);
void SetArgumentString(HProperty* item, const HString& text);

// Rewrites a query-string value so that it holds no byte outside digits,
// letters and "-._~+%": a blank becomes '+', every other byte "%XX".
// A value that is already safe is left as it is.
void EscapeArgumentValue(HString& value);

}  // namespace cgiargs
