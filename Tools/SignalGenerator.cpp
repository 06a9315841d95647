/*
 * Computes test waveforms from a closed formula in time, so a value at one instant never depends
 * on the values before it. GenerateSignal samples that formula from time zero and describes the
 * result in words. ExtendGenerated samples it again before and after that stretch, so it needs the
 * same settings and a signal whose values are already filled.
 */
#include "Tools/SignalGenerator.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace IntDiffTool
{
namespace
{
// With the default second frequency of 0 and a first of 10 Hz this gives 40 Hz.
double SecondFrequency(const GeneratorSettings& s)
{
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
        // Sweep rate in Hz per second. From 10 to 40 Hz over 2 s it is 15, and the phase at the
        // end is 10*2 + 0.5*15*4 = 50 cycles. The branch beyond the end starts from that same
        // value, so the sine has no jump there.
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

InputSignal GenerateSignal(const GeneratorSettings& s)
{
    InputSignal signal;
    signal.dSampleRate = s.dRate;
    // Rounding instead of truncating keeps a product such as 299.9999 from losing its last sample.
    const size_t n = static_cast<size_t>(std::llround(s.dLength * s.dRate));
    signal.values.resize(n);
    for (size_t i = 0; i < n; ++i)
        signal.values[i] = GeneratorValue(s, static_cast<double>(i) / s.dRate);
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
    std::snprintf(tail, sizeof tail, ", %g samples/s, %zu values", s.dRate, n);
    signal.strDescription = std::string(text) + tail;
    return signal;
}

void ExtendGenerated(const GeneratorSettings& s, size_t nPreroll, InputSignal& signal)
{
    signal.leading.resize(nPreroll);
    signal.trailing.resize(nPreroll);
    const double n = static_cast<double>(signal.values.size());
    for (size_t k = 0; k < nPreroll; ++k)
    {
        // Both counts become double before the subtraction, since size_t would wrap below zero.
        // With a preroll of 3 at 1000 samples/s the times are -0.003, -0.002 and -0.001, oldest
        // first.
        signal.leading[k] = GeneratorValue(s, (static_cast<double>(k) - static_cast<double>(nPreroll)) / s.dRate);
        // Starts one sample interval after the last value, which stands at (n - 1) / rate.
        signal.trailing[k] = GeneratorValue(s, (n + static_cast<double>(k)) / s.dRate);
    }
}
}
