#include "Tools/Signal.h"

#include <cmath>
#include <cstring>

namespace IntDiffTool
{
double ValueAt(const InputFormat& format, const BYTE* pValues, size_t i)
{
    const BYTE* p = pValues + i * format.nBytesPerValue;
    auto as = [p](auto v) {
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
    d = !d.empty() && d.back() == ')' ? d.substr(0, d.size() - 1) + "; " + note + ")" : d + " (" + note + ")";
}

size_t CSignalReader::Read(BYTE* pOut, size_t nMax)
{
    const size_t n = ReadValues(pOut, nMax);
    if (n > 0)
    {
        const size_t width = m_format.nBytesPerValue;
        if (m_nRead == 0)
            m_first.assign(pOut, pOut + width);
        m_last.assign(pOut + (n - 1) * width, pOut + n * width);
        if (m_format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
            for (size_t i = 0; i < n; ++i)
                if (!std::isfinite(ValueAt(m_format, pOut, i)))
                    m_nonFinite.Add(m_nRead + i);
        m_nRead += n;
    }
    return n;
}

std::vector<BYTE> CSignalReader::Continuation(bool bTrailing, size_t nCount) const
{
    const std::vector<BYTE>& edge = bTrailing ? m_last : m_first;
    std::vector<BYTE> values;
    values.reserve(nCount * edge.size());
    for (size_t k = 0; k < nCount; ++k)
        values.insert(values.end(), edge.begin(), edge.end());
    return values;
}
}
