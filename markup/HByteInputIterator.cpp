/*
 * Walks an input one byte at a time, in a memory text or in an open file, with the same bounds in
 * both. Moving only changes the position, which stays between 0 and the length; a byte is fetched
 * when Current or a peek asks for it. The file version fetches through ByteAt, which refills its
 * window as a side effect of these const reads.
 */
#include "markup/HByteInputIterator.h"

#include <cstring>

#include "core/HFile.h"

// ---------------------------------------------------------------- text

void HBasicStringInputIterator<0, unsigned char>::Reset(const char* text, int length)
{
    m_position = 0;
    if (text == nullptr) {
        m_text = nullptr;
        m_length = 0;
        return;
    }
    if (length < 0) length = static_cast<int>(std::strlen(text));
    m_text = text;
    m_length = length;
}

unsigned char HBasicStringInputIterator<0, unsigned char>::PeekPrevious() const
{
    if (m_text == nullptr || m_position <= 0 || m_position > m_length) return 0;
    return static_cast<unsigned char>(m_text[m_position - 1]);
}

unsigned char HBasicStringInputIterator<0, unsigned char>::PeekNext() const
{
    if (m_text == nullptr || m_position < 0 || m_position + 1 >= m_length) return 0;
    return static_cast<unsigned char>(m_text[m_position + 1]);
}

void HBasicStringInputIterator<0, unsigned char>::MoveNext()
{
    if (m_position < m_length) m_position++;
}

void HBasicStringInputIterator<0, unsigned char>::MovePrevious()
{
    if (m_position > 0) m_position--;
}

unsigned char HBasicStringInputIterator<0, unsigned char>::Current() const
{
    return IsValid() ? static_cast<unsigned char>(m_text[m_position]) : 0;
}

// ---------------------------------------------------------------- file

HByteFileIterator::HByteFileIterator(HFile& file) : m_file(file)
{
    m_origin = file.GetPosition();
    // A file position already past the end gives a negative difference, which becomes an empty
    // input.
    int32_t length = file.GetLength() - m_origin;
    m_length = length > 0 ? length : 0;
}

unsigned char HByteFileIterator::ByteAt(int pos) const
{
    // A miss loads a window that begins at pos itself. Reading forward therefore costs one read
    // per full window, while stepping back out of the window reads again for each byte.
    if (pos < m_windowStart || pos >= m_windowStart + m_windowLength) {
        m_file.Seek(m_origin + pos, 0);
        int got = m_file.Read(m_window, kWindowSize);
        m_windowStart = pos;
        m_windowLength = got > 0 ? got : 0;
        // A file cut short behind our back reads as ending here.
        if (m_windowLength == 0) return 0;
    }
    return m_window[pos - m_windowStart];
}

unsigned char HByteFileIterator::PeekPrevious() const
{
    if (m_position <= 0 || m_position > m_length) return 0;
    return ByteAt(m_position - 1);
}

unsigned char HByteFileIterator::PeekNext() const
{
    if (m_position < 0 || m_position + 1 >= m_length) return 0;
    return ByteAt(m_position + 1);
}

void HByteFileIterator::MoveNext()
{
    if (m_position < m_length) m_position++;
}

void HByteFileIterator::MovePrevious()
{
    if (m_position > 0) m_position--;
}

unsigned char HByteFileIterator::Current() const { return IsValid() ? ByteAt(m_position) : 0; }
