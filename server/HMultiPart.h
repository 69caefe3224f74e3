#pragma once
// Multipart upload: the reader of a "multipart/form-data" request body.
// Text fields become request arguments; every file field becomes an
// HFileItem whose content is streamed into a temporary file of the upload
// directory, and whose cleaned file name is also the value of a request
// argument of the field's name. Uploaded files that no file action moved
// away are deleted with their items (at the latest when the process ends).
//
// The body is read byte by byte into lines of at most 4096 bytes; a line
// ends at a line feed (which it does not keep; a carriage return before it
// stays). A line begins with the delimiter ("--" and the boundary) when its
// first delimiter-length bytes equal it ignoring ASCII case.

#include <cstdint>
#include <cstdio>

#include "core/HString.h"
#include "core/HTempFile.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "system/HServerFileAction.h"

class HCGIArgs;

// A temporary file with a 512 KiB write buffer, so that an upload reaches
// the disk in large writes. Still open at destruction, it is deleted: only
// a file closed after a complete part is kept.
class HUploadTempFile : public HTempFile {
public:
    static constexpr int32_t kBufferSize = 0x80000;

    // HMemoryException when the buffer cannot be had.
    HUploadTempFile();
    ~HUploadTempFile() override;

    void Close() override;
    int32_t Write(const void* buffer, int32_t count) override;
    void Flush() override;
    // Writes the buffered bytes to the file.
    void WriteBuffer();

private:
    char* m_buffer = nullptr;
    int32_t m_buffered = 0;
};

// One uploaded file: name is the form field, value the cleaned file name.
// A queued file write of the request takes it as the uploaded file it moves
// into place at the commit.
class HFileItem : public HProperty, public HUploadedFile {
public:
    HFileItem() = default;
    // Deletes the temporary file unless it was moved away.
    virtual ~HFileItem();

    // Reads one file part after its "Content-Disposition" line from input,
    // the file into a new temporary file in tempDirectory (created when
    // missing). 1 = another part follows, 0 = the closing delimiter was
    // read, -1 = the body ended inside the part (no file is kept).
    // HInvalidArgumentException for an empty delimiter; HFileException
    // cause 6 when the item holds a file already, else the cause of a
    // failed create.
    int ReadFilePart(const HString& delimiter, int32_t& remaining, std::FILE* input,
                     const char* tempDirectory);

    // Content type trimmed; main type before its first '/' (all of it when
    // there is none), sub type after it.
    void SetContentType(const char* text);

    // Moves the temporary file to destination (replacing an existing file);
    // on success the item no longer owns a file. False when there is none
    // or the move fails.
    bool MoveTo(const char* destination) override;

    const HString& GetContentType() const { return m_contentType; }
    const HString& GetMainType() const { return m_mainType; }
    const HString& GetSubType() const { return m_subType; }
    const HString& GetTempPath() const { return m_tempPath; }
    int32_t GetSize() const { return m_size; }

private:
    HString m_contentType;
    HString m_mainType;
    HString m_subType;
    HString m_tempPath;
    int32_t m_size = 0;
};

// Every upload of a request lives in a folder of its own, "upload-" and the
// process id, below the temporary directory. The folder goes when the
// request ends (EndRequest, at the latest when the process ends); folders
// whose process is gone (a killed request) are removed by the next request
// that uploads and by the scheduled clean-up of the temporary directory
// (RemoveAbandonedUploadFolders).
class HMultiPart : public HNamedItems<HFileItem> {
public:
    HMultiPart() = default;
    ~HMultiPart();
    HMultiPart(const HMultiPart&) = delete;
    HMultiPart& operator=(const HMultiPart&) = delete;

    // Reads a body of length bytes from input; delimiter is "--" followed by
    // the boundary. Text fields go to args (typed), file fields to this list
    // and to args. Uploads go to the request's folder below the temporary
    // directory (SetTempDirectory). A body longer than the upload limit
    // (cgiargs::GetMaxUploadBytes, checked before reading) or more files or
    // arguments than a request may bring: HToolsException 2; too little disk
    // space before a file part: HServerException 103.
    void Parse(int32_t length, const HString& delimiter, std::FILE* input, HCGIArgs& args);

    // Appends a new item of that name (names may repeat).
    HFileItem* AddNamed(const char* name) { return AddNew(name); }
    // The first item of that name ignoring ASCII case, or null.
    HFileItem* Find(const char* name) { return HNamedItems<HFileItem>::Find(name, nullptr); }
    using HNamedItems<HFileItem>::Find;
    // Removes and deletes the first item of that name; false when none.
    bool RemoveNamed(const char* name);

    // Reads one text part after its "Content-Disposition" line; out gets the
    // value. Same results as HFileItem::ReadFilePart, and -2 when maxLength
    // is not negative and the value grew longer than that: the reading then
    // stops there, out holding the value's start.
    static int ReadTextPart(const HString& delimiter, int32_t& remaining, std::FILE* input,
                            HString& out, int32_t maxLength = -1);

    // The quoted value of parameter name (name, '=', a text between double
    // quotes; a quote after a backslash does not end it) in a header line.
    // False, out empty, when there is none.
    static bool ExtractQuotedParameter(const char* line, const char* name, HString& out);

    // Set when a file part was cut off by the end of the body: the run then
    // stops the request (HServerException 10302).
    bool IsCutOff() const { return m_cutOff != 0; }

    // The directory uploads are written to: the system object's temporary
    // directory ("lr/tmp" under the user data directory). The server sets it
    // before the body is read, until the system object answers it itself.
    void SetTempDirectory(const char* path);
    const HString& GetTempDirectory() const { return m_tempDirectory; }
    // The request's own upload folder, created (after abandoned ones are
    // removed) on first use; the temporary directory itself when none is
    // set.
    const HString& GetRequestFolder();
    // Deletes every item with its file and the request's folder.
    void EndRequest();
    // Tests switch the free-space check off.
    void SetCheckDiskSpace(bool on) { m_checkDiskSpace = on; }

private:
    int32_t m_cutOff = 0;
    int32_t m_fileCount = 0;
    bool m_checkDiskSpace = true;
    HString m_tempDirectory;
    HString m_requestFolder;
};

// The one global multipart reader of the request.
HMultiPart& GetMultiPart();
