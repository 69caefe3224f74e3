/*
 * Turns file bytes into code points through a window of UTF-16 units that FillBuffer refills when
 * GetChar reaches its end. A parallel array holds the byte offset, relative to m_base, at which
 * the character of a unit starts, so GetBytePosition and Close can name a file position although
 * the file has been read ahead. Bytes read but not yet fed to the converter wait in m_pending for
 * the next fill. Open must come before reading, pushing back or seeking.
 */
#include "core/HUcnvFileReader.h"

#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HString.h"

HUcnvFileReader::~HUcnvFileReader()
{
    try {
        Close();
    } catch (const HException&) {
        // A destructor cannot report a file that refused to move.
    }
}

void HUcnvFileReader::CheckFile() const
{
    if (!m_file)
        throw HFileException(kFileErrorInvalidFile);
}

bool HUcnvFileReader::Open(HFile* file, const char* charset)
{
    Close();
    if (!file)
        throw HFileException(kFileErrorInvalidFile);
    m_file = file;
    m_units = new char16_t[kUnitCount];
    // One entry more than there are units, because the entry at m_end holds the offset of the
    // character after the buffered ones.
    m_offsets = new int32_t[kUnitCount + 1];
    Reset();
    if (charset && charset[0] != '\0')
        OpenConverter(charset, nullptr, 0);
    return true;
}

void HUcnvFileReader::Reset()
{
    // The base is the file's position at this moment, so a seek has to come before Reset; the
    // empty window then maps its read index to exactly that byte.
    m_base = m_file ? m_file->GetPosition() : 0;
    m_units[0] = 0;
    m_units[1] = 0;
    m_offsets[0] = 0;
    m_offsets[1] = 0;
    m_offsets[kHistory] = 0;
    m_read = kHistory;
    m_end = kHistory;
    m_pending.Release();
}

void HUcnvFileReader::OpenConverter(const char* charset, const char* bytes, int length)
{
    HString detected;
    const char* name = charset && charset[0] != '\0' ? charset : nullptr;
    if (!name && bytes && length > 0) {
        DetectCharset(detected, bytes, length);
        if (!detected.IsEmpty())
            name = detected.GetText();
    }
    UErrorCode status = U_ZERO_ERROR;
    m_converter = ucnv_open(GetConverterName(name), &status);
    if (U_FAILURE(status) || !m_converter) {
        if (m_converter)
            ucnv_close(m_converter);
        m_converter = OpenUtf8Converter();
    }
    AddEucJpSupplement(m_converter);
}

void HUcnvFileReader::FillBuffer()
{
    int32_t position = m_file->GetPosition();
    char block[kInputBlock];
    int32_t pending = m_pending.GetLength();
    if (pending > 0)
        std::memcpy(block, m_pending.GetText(), static_cast<size_t>(pending));
    m_pending.Release();
    // The pending bytes were already read from the file, so block[0] lies that many bytes before
    // its position: position 4095 with 11 pending gives base 4084.
    int32_t newBase = position - pending;

    // Keep the two units before the read index for UngetChar (and for a
    // surrogate pair whose halves arrive in different fills).
    char16_t history[kHistory] = {0, 0};
    int32_t historyOffsets[kHistory] = {0, 0};
    if (m_read >= kHistory) {
        for (int i = 0; i < kHistory; i++) {
            history[i] = m_units[m_read - kHistory + i];
            // The same byte of the file must come out under the new base: offset 4083 at base 0
            // becomes -1 at base 4084.
            historyOffsets[i] = m_offsets[m_read - kHistory + i] + m_base - newBase;
        }
    }
    for (int i = 0; i < kHistory; i++) {
        m_units[i] = history[i];
        m_offsets[i] = historyOffsets[i];
    }
    m_base = newBase;
    m_read = kHistory;
    m_end = kHistory;
    m_offsets[kHistory] = 0;

    int32_t want = kUnitCount - pending;
    int32_t got = m_file->Read(block + pending, want);
    if (got < 0)
        got = 0;
    int32_t total = pending + got;
    if (total == 0) {
        Reset();
        return;
    }
    if (!m_converter)
        OpenConverter(nullptr, block, total);
    if (!m_converter) {
        m_file->SeekToEnd();
        Reset();
        return;
    }
    // A short read means the file has no more: let the converter give up
    // what it still holds.
    bool atEnd = got < want;

    char16_t* target = m_units + kHistory;
    char16_t* const targetLimit = m_units + kUnitCount;
    const char* source = block;
    const char* const sourceLimit = block + total;
    while (source < sourceLimit) {
        // Feed no more bytes than the room left can take at two units a
        // byte, so the converter never has to hold units back; the rest
        // waits for the next fill.
        int32_t room = static_cast<int32_t>(targetLimit - target);
        // With 4095 ASCII bytes the room of 4093 units gives a first chunk of 2042 bytes, then
        // 1021, 511 and so on until 9 units are left; 4084 bytes are converted and 11 wait.
        int32_t chunk = (room - 8) / 2;
        if (chunk <= 0)
            break;
        if (chunk > sourceLimit - source)
            chunk = static_cast<int32_t>(sourceLimit - source);
        const char* chunkStart = source;
        bool flush = atEnd && chunkStart + chunk == sourceLimit;
        UErrorCode status = U_ZERO_ERROR;
        int32_t held = ucnv_toUCountPending(m_converter, &status);
        if (U_FAILURE(status) || held < 0)
            held = 0;
        int32_t* offsets = m_offsets + (target - m_units);
        char16_t* before = target;
        status = U_ZERO_ERROR;
        ucnv_toUnicode(m_converter, &target, targetLimit, &source, chunkStart + chunk, offsets, flush, &status);
        int32_t written = static_cast<int32_t>(target - before);
        int32_t chunkOffset = static_cast<int32_t>(chunkStart - block);
        // ICU counts offsets from the start of the chunk and gives a negative one to a unit whose
        // character began in an earlier call. With a chunk at 2042 and one byte held before it,
        // that unit gets 2041.
        for (int32_t i = 0; i < written; i++)
            offsets[i] = offsets[i] >= 0 ? offsets[i] + chunkOffset : chunkOffset - held;
        if (status == U_BUFFER_OVERFLOW_ERROR)
            break;
        if (U_FAILURE(status)) {
            // Reading ends quietly at a conversion failure.
            m_file->SeekToEnd();
            // Drops the units already converted from this block too; with the base at the end of
            // the file, GetChar returns -1 and Close leaves the file there.
            Reset();
            return;
        }
    }
    m_end = static_cast<int32_t>(target - m_units);
    int32_t consumed = static_cast<int32_t>(source - block);
    if (consumed < total) {
        // A byte copy: the rest may start with a zero byte.
        char* bytes = m_pending.GetBufferSetLength(total - consumed);
        std::memcpy(bytes, block + consumed, static_cast<size_t>(total - consumed));
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t held = ucnv_toUCountPending(m_converter, &status);
    if (U_FAILURE(status) || held < 0)
        held = 0;
    // Bytes held inside the converter are consumed but have produced no unit yet, so the next
    // character starts that far back.
    m_offsets[m_end] = consumed - held;
}

int32_t HUcnvFileReader::GetChar()
{
    CheckFile();
    for (;;) {
        if (m_read >= m_end) {
            FillBuffer();
            if (m_read >= m_end)
                return -1;
        }
        int32_t index = m_read++;
        char16_t unit = m_units[index];
        if (unit == 0xFEFF && m_base == 0 && m_offsets[index] == 0)
            continue;  // byte-order mark at the very start of the file
        if (U16_IS_LEAD(unit)) {
            if (m_read >= m_end)
                FillBuffer();
            // A lead with no trail after it, at the end of input too, is returned alone as its
            // surrogate value.
            if (m_read < m_end && U16_IS_TRAIL(m_units[m_read]))
                return static_cast<int32_t>(U16_GET_SUPPLEMENTARY(unit, m_units[m_read++]));
        }
        return unit;
    }
}

int32_t HUcnvFileReader::UngetChar(int32_t codePoint)
{
    CheckFile();
    if (codePoint < 0 || codePoint > 0x10FFFF)
        return -1;
    int need = codePoint > 0xFFFF ? 2 : 1;
    if (m_read < need)
        return -1;
    // Only the units are overwritten and their offsets stay, so the byte position is right when
    // the code points last read go back in reverse order.
    if (need == 2) {
        m_units[--m_read] = U16_TRAIL(codePoint);
        m_units[--m_read] = U16_LEAD(codePoint);
    } else {
        m_units[--m_read] = static_cast<char16_t>(codePoint);
    }
    return codePoint;
}

int32_t HUcnvFileReader::Seek(int32_t offset, int origin)
{
    CheckFile();
    int32_t position = m_file->Seek(offset, origin);
    // What the converter held belongs to the old position.
    if (m_converter)
        ucnv_resetToUnicode(m_converter);
    Reset();
    return position;
}

int32_t HUcnvFileReader::GetBytePosition()
{
    CheckFile();
    if (m_units && m_read <= m_end)
        return m_base + m_offsets[m_read];
    return m_file->GetPosition() - m_pending.GetLength();
}

void HUcnvFileReader::Close()
{
    HFile* file = m_file;
    // Worked out before the buffers go, as it needs m_offsets; -1 leaves the file where it is.
    int32_t target = -1;
    if (file && m_units && m_read <= m_end)
        target = m_base + m_offsets[m_read];
    if (m_converter) {
        ucnv_close(m_converter);
        m_converter = nullptr;
    }
    delete[] m_units;
    m_units = nullptr;
    delete[] m_offsets;
    m_offsets = nullptr;
    m_pending.Release();
    m_file = nullptr;
    m_read = m_end = 0;
    // Comes last because the seek may throw; by then the reader has let go of everything, and a
    // second Close does nothing.
    if (file && target >= 0 && file->IsOpen())
        file->Seek(target, 0);
}
