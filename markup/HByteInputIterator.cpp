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

HFileIterator::HFileIterator(HFile& file) : m_file(file)
{
    m_origin = file.GetPosition();
    int32_t length = file.GetLength() - m_origin;
    m_length = length > 0 ? length : 0;
}

unsigned char HFileIterator::ByteAt(int pos) const
{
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

unsigned char HFileIterator::PeekPrevious() const
{
    if (m_position <= 0 || m_position > m_length) return 0;
    return ByteAt(m_position - 1);
}

unsigned char HFileIterator::PeekNext() const
{
    if (m_position < 0 || m_position + 1 >= m_length) return 0;
    return ByteAt(m_position + 1);
}

void HFileIterator::MoveNext()
{
    if (m_position < m_length) m_position++;
}

void HFileIterator::MovePrevious()
{
    if (m_position > 0) m_position--;
}

unsigned char HFileIterator::Current() const { return IsValid() ? ByteAt(m_position) : 0; }
