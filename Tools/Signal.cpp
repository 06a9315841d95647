/*
 * Keeps the bookkeeping that the readers share around their own ReadValues. Every value passes
 * once through ReadAndKeep, which records the edge values and the non-finite count, whether it was
 * read ahead by PrepareContinuation or fetched directly by Read. Continuation later builds preroll
 * from those edges.
 */
#include "Tools/Signal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace IntDiffTool
{
double ValueAt(const InputFormat& format, const BYTE* pValues, size_t i)
{
    const BYTE* p = pValues + i * format.nBytesPerValue;
    auto as = [p](auto v) {
        // Copied bytewise because a value in a byte buffer need not be aligned for its type.
        std::memcpy(&v, p, sizeof v);
        return static_cast<double>(v);
    };
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return format.nBytesPerValue == 4 ? as(float{}) : as(double{});
    switch (format.nBytesPerValue)
    {
    case 1:
        return as(int8_t{});
    case 2:
        return as(int16_t{});
    default:
        return as(int32_t{});
    }
}

void CSignalReader::AddNote(const std::string& note)
{
    std::string& d = m_format.strDescription;
    // With a closing parenthesis, "a.wav (PCM)" becomes "a.wav (PCM; NOTE)"; otherwise the note
    // gets parentheses of its own.
    d = !d.empty() && d.back() == ')' ? d.substr(0, d.size() - 1) + "; " + note + ")" : d + " (" + note + ")";
}

size_t CSignalReader::Read(BYTE* pOut, size_t nMax)
{
    const size_t width = m_format.nBytesPerValue;
    if (m_nAheadPos < m_ahead.size())
    {
        // Values read ahead go out first, and possibly as a short piece: with 5 left and nMax 4096
        // this returns 5. Only 0 means the end.
        const size_t n = std::min(nMax, (m_ahead.size() - m_nAheadPos) / width);
        std::memcpy(pOut, m_ahead.data() + m_nAheadPos, n * width);
        m_nAheadPos += n * width;
        if (m_nAheadPos == m_ahead.size())
        {
            m_ahead.clear();
            m_nAheadPos = 0;
        }
        return n;
    }
    return ReadAndKeep(pOut, nMax);
}

size_t CSignalReader::ReadAndKeep(BYTE* pOut, size_t nMax)
{
    const size_t n = ReadValues(pOut, nMax);
    if (n > 0)
    {
        const size_t width = m_format.nBytesPerValue;
        const size_t cbKeep = m_nReach * width;
        if (m_first.size() < cbKeep)
            m_first.insert(m_first.end(), pOut, pOut + std::min(n * width, cbKeep - m_first.size()));
        // A piece at least as long as the reach replaces the tail; a shorter one is appended and
        // the oldest bytes dropped. With a reach of 3, values 0 to 3 leave 1, 2, 3, and then 4, 5
        // leave 3, 4, 5.
        if (n * width >= cbKeep)
            m_last.assign(pOut + n * width - cbKeep, pOut + n * width);
        else
        {
            m_last.insert(m_last.end(), pOut, pOut + n * width);
            if (m_last.size() > cbKeep)
                m_last.erase(m_last.begin(), m_last.begin() + static_cast<std::ptrdiff_t>(m_last.size() - cbKeep));
        }
        if (m_format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
            for (size_t i = 0; i < n; ++i)
                if (!std::isfinite(ValueAt(m_format, pOut, i)))
                    m_nonFinite.Add(m_nRead + i);
        m_nRead += n;
    }
    return n;
}

void CSignalReader::PrepareContinuation(size_t nCount)
{
    // Reflection reaches nCount values into the recording; the other modes take the edge value.
    m_nReach = m_eEdges == Orvanta::Family::EEdgeMode::Reflect ? nCount + 1 : 1;
    const size_t width = m_format.nBytesPerValue;
    // Loops because a read may return fewer values than wanted; an input shorter than the reach
    // ends it through n == 0.
    while (m_nRead < m_nReach)
    {
        const size_t nWant = m_nReach - m_nRead;
        const size_t at = m_ahead.size();
        m_ahead.resize(at + nWant * width);
        const size_t n = ReadAndKeep(m_ahead.data() + at, nWant);
        m_ahead.resize(at + n * width);
        if (n == 0)
            break;
    }
}

std::vector<BYTE> CSignalReader::Continuation(bool bTrailing, size_t nCount) const
{
    const std::vector<BYTE>& nearest = bTrailing ? m_last : m_first;
    const size_t width = m_format.nBytesPerValue;
    // An input without values is continued with zeros.
    std::vector<BYTE> values(nCount * width, 0);
    if (!nearest.empty())
        Orvanta::Family::ExtendEdge(m_eEdges, m_format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT, static_cast<WORD>(width),
                                    nearest.data(), nearest.size() / width, !bTrailing, nCount, values.data());
    return values;
}
}
