/*
 * Computes test signals as a pure function of time, and serves them as a reader of doubles.
 * Because a value depends only on the settings and its time, Continuation evaluates the same
 * formula outside the recording instead of extending kept edge values, and needs no earlier Read.
 */
#include "Tools/SignalGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace IntDiffTool
{
namespace
{
double SecondFrequency(const GeneratorSettings& s)
{
    // Without a positive second frequency it is four times the first: 10 Hz gives 40 Hz.
    return s.dFrequency2 > 0.0 ? s.dFrequency2 : 4.0 * s.dFrequency;
}
}

double GeneratorValue(const GeneratorSettings& s, double t)
{
    constexpr double TwoPi = 2.0 * std::numbers::pi;
    switch (s.eWaveform)
    {
    case Waveform::Sine:
        return s.dAmplitude * std::sin(TwoPi * s.dFrequency * t);
    case Waveform::Chirp:
    {
        // Phase of a linear sweep; outside the length the sweep's end frequencies hold.
        const double f0 = s.dFrequency, f1 = SecondFrequency(s), T = s.dLength;
        // Phase is counted in cycles, with k in Hz per second. For 10 to 40 Hz over 2 s, k is 15
        // and the phase at the end is 20 + 30 = 50 cycles. The branches agree at 0 and at T, so
        // the signal has no jump there.
        const double k = (f1 - f0) / T;
        double phase;
        if (t < 0.0)
            phase = f0 * t;
        else if (t > T)
            phase = f0 * T + 0.5 * k * T * T + f1 * (t - T);
        else
            phase = f0 * t + 0.5 * k * t * t;
        return s.dAmplitude * std::sin(TwoPi * phase);
    }
    case Waveform::Sum:
        return s.dAmplitude * std::sin(TwoPi * s.dFrequency * t) +
               0.5 * s.dAmplitude * std::sin(TwoPi * SecondFrequency(s) * t);
    }
    return 0.0;
}

CGeneratedReader::CGeneratedReader(const GeneratorSettings& s) : m_settings(s)
{
    // Rounds to the nearest count, halves upward: 0.5 s at 1001 samples/s gives 501 values.
    m_nTotal = static_cast<size_t>(std::llround(s.dLength * s.dRate));
    m_format.dSampleRate = s.dRate;
    m_format.nValues = m_nTotal;
    char text[256];
    switch (s.eWaveform)
    {
    case Waveform::Sine:
        std::snprintf(text, sizeof text, "generated sine, amplitude %g, %g Hz", s.dAmplitude, s.dFrequency);
        break;
    case Waveform::Chirp:
        std::snprintf(text, sizeof text, "generated chirp, amplitude %g, %g Hz to %g Hz", s.dAmplitude, s.dFrequency,
                      SecondFrequency(s));
        break;
    case Waveform::Sum:
        std::snprintf(text, sizeof text, "generated sum of sines, %g at %g Hz and %g at %g Hz", s.dAmplitude,
                      s.dFrequency, 0.5 * s.dAmplitude, SecondFrequency(s));
        break;
    }
    char tail[128];
    std::snprintf(tail, sizeof tail, ", %g samples/s, %zu values", s.dRate, m_nTotal);
    m_format.strDescription = std::string(text) + tail;
}

size_t CGeneratedReader::ReadValues(BYTE* pOut, size_t nMax)
{
    // Relies on m_format keeping its default type, an 8-byte float.
    double* out = reinterpret_cast<double*>(pOut);
    const size_t n = std::min(nMax, m_nTotal - m_nNext);
    // Time comes from the value's index, not from a running sum, so rounding errors do not build
    // up and the piece size does not change the values.
    for (size_t k = 0; k < n; ++k)
        out[k] = GeneratorValue(m_settings, static_cast<double>(m_nNext + k) / m_settings.dRate);
    m_nNext += n;
    return n;
}

double CGeneratedReader::FractionRead() const
{
    // An empty signal counts as fully read, which also avoids dividing by zero.
    return m_nTotal ? static_cast<double>(m_nNext) / static_cast<double>(m_nTotal) : 1.0;
}

std::vector<BYTE> CGeneratedReader::Continuation(bool bTrailing, size_t nCount) const
{
    std::vector<BYTE> bytes(nCount * sizeof(double));
    double* out = reinterpret_cast<double*>(bytes.data());
    const double n = static_cast<double>(m_nTotal);
    // Trailing values start at index m_nTotal, one step after the last. Leading ones end one step
    // before 0: three values at 100 samples/s lie at -0.03, -0.02 and -0.01 s. The subtraction is
    // done in double because size_t would wrap below zero.
    for (size_t k = 0; k < nCount; ++k)
        out[k] = bTrailing ? GeneratorValue(m_settings, (n + static_cast<double>(k)) / m_settings.dRate)
                           : GeneratorValue(m_settings, (static_cast<double>(k) - static_cast<double>(nCount)) / m_settings.dRate);
    return bytes;
}
}
