// A file with a buffered stream for line reading and text writing. The
// stream honours the text flag of the open-flag word: LF in memory, CR LF on
// disk (neither text nor binary set means text). GetLength asks the
// descriptor and does not count data still in the stream's buffer; Duplicate
// gives a plain HFile.
#pragma once

#include "core/HFile.h"

namespace platform {
class FileStream;
}

class HStdioFile : public HFile {
public:
    HStdioFile();
    ~HStdioFile() override;

    // Fails with cause 0 when a stream is open; else opens the descriptor
    // without forcing binary and a stream on it.
    bool Open(const char* path, uint32_t flags, HFileException* error = nullptr) override;
    void Close() override;
    bool IsOpen() const override;
    int32_t Read(void* buffer, int32_t count) override;
    // A short write throws.
    int32_t Write(const void* buffer, int32_t count) override;
    void Flush() override;
    int32_t Seek(int32_t offset, int origin) override;
    int32_t SetLength(int32_t length) override;
    int32_t GetPosition() override;
    // A plain HFile on a duplicate descriptor; the stream shares the offset
    // with it from then on.
    HFile* Duplicate() override;

    // A stream on an already open descriptor (which the file then owns):
    // cause 0 when a stream is open, cause 2 for descriptor -1. The path
    // stays empty.
    virtual bool Attach(int descriptor, uint32_t flags, HFileException* error = nullptr);
    // One line without its line end (unless keepLineEnd, which turns a final
    // CR LF into LF), repaired as UTF-8. False at end of file.
    virtual bool ReadLine(HString& out, bool keepLineEnd);
    // One stream line read into buffer (at most size - 1 bytes); unless
    // keepLineEnd a final "\n" and a "\r" before it are removed. Null at end
    // of file.
    virtual char* ReadString(char* buffer, int size, bool keepLineEnd);
    // ReadLine into a byte string, without any UTF-8 check.
    virtual bool ReadLineBytes(HByteString& out, bool keepLineEnd);
    virtual void WriteString(const HString& text);
    // Nothing and 0 for a null text, a text whose first byte is NUL or length
    // 0 (-1: up to the NUL); a short write throws.
    virtual int32_t WriteText(const char* text, int32_t length = -1);
    virtual void WriteStringInCodePage(const HString& text);
    // The text converted to the host's ANSI code page (Shift_JIS), unmapped
    // characters substituted.
    virtual void WriteTextInCodePage(const char* text, int32_t length = -1);
    // The stream mode text ("r", "w", "a", "+", then "b" or "t") into out (at
    // least 5 bytes); the length without the "b" or "t".
    virtual int BuildModeText(uint32_t flags, char* out);

protected:
    // Reads one line in chunks of at most 255 bytes; see ReadLine.
    template <class S>
    bool ReadLineRaw(S& out, bool keepLineEnd);
    void CheckStream() const;

    platform::FileStream* m_stream;
};
