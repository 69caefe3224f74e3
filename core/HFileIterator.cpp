/*
 * Walks a file byte by byte in both directions while holding one window of it in memory. Attach
 * places the window around the file's current position, Next and Previous move the index and call
 * LoadWindow when it leaves the window, and the peeks look at a neighbour without moving. Window
 * start and index together give the position, so a load and the index that belongs to it must
 * change together. Window loads leave the file's own position moved, while single-byte peeks put
 * it back.
 */
#include "core/HFileIterator.h"

#include <cstring>

#include "core/HException.h"
#include "core/HFile.h"

namespace {

constexpr unsigned char kNoByte = 0xFF;

}  // namespace

bool HFileIterator::IsValid() const
{
    return m_index >= 0 && GetPosition() < m_length;
}

bool HFileIterator::IsAtBegin() const
{
    return GetPosition() == 0;
}

bool HFileIterator::IsAtEnd() const
{
    return GetPosition() == m_length;
}

int32_t HFileIterator::GetPosition() const
{
    return m_windowStart + m_index;
}

int32_t HFileIterator::GetLength() const
{
    return m_length;
}

void HFileIterator::CheckFile() const
{
    if (!m_file)
        throw HFileException(kFileErrorInvalidFile);
}

int32_t HFileIterator::LoadWindow(int32_t offset, int32_t count)
{
    if (count > kWindowSize)
        count = kWindowSize;
    if (count < 0)
        count = 0;
    m_file->Seek(offset, 0);
    char* bytes = m_window.GetBufferSetLength(kWindowSize);
    int32_t got = count > 0 ? m_file->Read(bytes, count) : 0;
    if (got < 0)
        got = 0;
    // Shrinks the text to the bytes really read, so that the window's length tells the other
    // methods where valid bytes end.
    m_window.GetBufferSetLength(got);
    m_windowStart = offset;
    return got;
}

unsigned char HFileIterator::ReadByteAt(int32_t offset)
{
    int32_t saved = m_file->GetPosition();
    m_file->Seek(offset, 0);
    unsigned char byte = kNoByte;
    int32_t got = m_file->Read(&byte, 1);
    m_file->Seek(saved, 0);
    return got == 1 ? byte : kNoByte;
}

void HFileIterator::Attach(HFile* file)
{
    m_file = file;
    m_windowStart = 0;
    m_index = 0;
    m_length = 0;
    m_window.Release();
    if (!file)
        return;
    m_length = file->GetLength();
    int32_t position = file->GetPosition();
    if (position >= m_length) {
        int32_t count = m_length < kWindowSize ? m_length : kWindowSize;
        // In a file of 5000 bytes this loads 4095 bytes from offset 905; index 4095 then gives
        // position 5000, and Previous can step back without another read.
        int32_t got = LoadWindow(m_length - count, count);
        m_index = got;
    } else {
        LoadWindow(position, m_length - position);
        m_index = 0;
    }
}

unsigned char HFileIterator::GetCurrent() const
{
    if (!IsValid() || m_index >= m_window.GetLength())
        return kNoByte;
    return static_cast<unsigned char>(m_window.GetText()[m_index]);
}

unsigned char HFileIterator::Next()
{
    CheckFile();
    int32_t windowLength = m_window.GetLength();
    if (m_index >= windowLength)
        return kNoByte;
    m_index++;
    // Loads only while the file goes on; in the last window the index stays one past its last
    // byte, which is the end position.
    if (m_index == windowLength && m_windowStart + windowLength < m_length) {
        int32_t next = m_windowStart + windowLength;
        LoadWindow(next, m_length - next);
        m_index = 0;
    }
    return GetCurrent();
}

unsigned char HFileIterator::Previous()
{
    CheckFile();
    if (m_index < 0)
        return kNoByte;
    if (m_index == 0 && m_windowStart > 0) {
        // Near the start less than a full window is left: with the window at 100, 100 bytes are
        // loaded from offset 0 and the index becomes 99.
        int32_t count = m_windowStart < kWindowSize ? m_windowStart : kWindowSize;
        int32_t got = LoadWindow(m_windowStart - count, count);
        if (got <= 0)
            throw HFileException(kFileErrorBadSeek);
        m_index = got - 1;
        return GetCurrent();
    }
    // At position 0 this gives index -1, from which Next returns to the first byte.
    m_index--;
    return GetCurrent();
}

unsigned char HFileIterator::PeekNext() { return PeekBy(1); }

unsigned char HFileIterator::PeekPrevious() { return PeekBy(-1); }

unsigned char HFileIterator::PeekBy(int32_t step)
{
    CheckFile();
    int32_t target = GetPosition() + step;
    if (target < 0 || target >= m_length)
        return kNoByte;
    int32_t inWindow = target - m_windowStart;
    if (inWindow >= 0 && inWindow < m_window.GetLength())
        return static_cast<unsigned char>(m_window.GetText()[inWindow]);
    return ReadByteAt(target);
}

HFileIterator& HFileIterator::Increment()
{
    Next();
    return *this;
}

HFileIterator& HFileIterator::Decrement()
{
    Previous();
    return *this;
}

int32_t HFileIterator::Distance(const HFileIterator& other) const
{
    return GetPosition() - other.GetPosition();
}

void HFileIterator::Assign(const HFileIterator& other)
{
    if (this == &other)
        return;
    m_file = other.m_file;
    m_length = other.m_length;
    m_windowStart = other.m_windowStart;
    m_index = other.m_index;
    // A byte copy: the window may hold zero bytes anywhere.
    int32_t count = other.m_window.GetLength();
    char* bytes = m_window.GetBufferSetLength(count);
    if (count > 0)
        std::memcpy(bytes, other.m_window.GetText(), static_cast<size_t>(count));
}
