// Test signals for trying the filter without a file: a sine, a linear chirp, and a sum of two
// sines. The generator also gives the values before the first and after the last sample, so
// that the preroll the filter asks for continues the signal exactly.
#pragma once

#include "Tools/Signal.h"

#include <string>

namespace IntDiffTool
{
enum class Waveform
{
    Sine,
    Chirp,   // frequency rising linearly from dFrequency to dFrequency2 over the length
    Sum,     // A sin(2 pi f t) + A/2 sin(2 pi f2 t)
};

struct GeneratorSettings
{
    Waveform eWaveform = Waveform::Sine;
    double dAmplitude = 1.0;
    double dFrequency = 10.0;
    double dFrequency2 = 0.0;   // 0: 4 x dFrequency
    double dRate = 1000.0;
    double dLength = 2.0;       // seconds
};

// The signal at time t (seconds from the first value).
double GeneratorValue(const GeneratorSettings& settings, double t);
// The generated signal as a reader; its preroll continues the signal exactly.
class CGeneratedReader : public CSignalReader
{
public:
    explicit CGeneratedReader(const GeneratorSettings& settings);
    std::vector<BYTE> Continuation(bool bTrailing, size_t nCount) const override;
    double FractionRead() const override;

private:
    size_t ReadValues(BYTE* pOut, size_t nMax) override;

    GeneratorSettings m_settings;
    size_t m_nTotal = 0;
    size_t m_nNext = 0;
};
}
