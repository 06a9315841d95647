// Host program: streams a generated signal through the engine's elements and compares what comes
// out with the analytic integral and derivatives.
//
// A float64 sine of known amplitude and frequency is cut into blocks and pushed through the element
// of each order of integration exactly as the filter drives it (Init at the start of the stream,
// untyped Filter with the unconsumed rest of every block), producing float64 values. The measured
// amplitude of the output at the signal's frequency is printed beside A * omega^-order.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
struct Measurement
{
    unsigned preroll = 0;
    size_t produced = 0;
    double amplitude = 0.0;
    HRESULT hr = S_OK;
};

Measurement Run(int order, const std::vector<double>& input, double sampleRate, double frequency,
                int blockSize)
{
    Measurement m;
    CIntDiff* pRaw = nullptr;
    m.hr = CIntDiffAllocator::Allocate<double, double>(&order, &pRaw);
    std::unique_ptr<CIntDiff> element(pRaw);
    if (FAILED(m.hr))
        return m;
    m.preroll = element->GetPrerollSampleCount();
    if (FAILED(m.hr = element->Init(sampleRate)))
        return m;

    std::vector<double> output(input.size());
    size_t consumedTotal = 0;
    while (consumedTotal < input.size())
    {
        const int nIn = static_cast<int>(std::min<size_t>(blockSize, input.size() - consumedTotal));
        size_t blockDone = 0;
        while (blockDone < static_cast<size_t>(nIn))
        {
            UINT consumed = 0, written = 0;
            m.hr = element->Filter(input.data() + consumedTotal + blockDone,
                                   nIn - static_cast<int>(blockDone), output.data() + m.produced,
                                   static_cast<int>(output.size() - m.produced), &consumed, &written);
            if (FAILED(m.hr))
                return m;
            blockDone += consumed;
            m.produced += written;
        }
        consumedTotal += blockDone;
    }
    // The amplitude at the known frequency, by projection on sine and cosine over whole periods
    // (the mean is removed first: the integrator's running sum starts with an offset). Sampled
    // peaks would miss the true peak by up to half a sample of phase.
    const size_t period = static_cast<size_t>(std::lround(sampleRate / frequency));
    const size_t skip = period;
    const size_t n = (m.produced - skip) / period * period;
    double mean = 0.0;
    for (size_t i = 0; i < n; ++i)
        mean += output[skip + i];
    mean /= static_cast<double>(n);
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(period);
        a += (output[skip + i] - mean) * std::sin(phase);
        b += (output[skip + i] - mean) * std::cos(phase);
    }
    m.amplitude = 2.0 * std::hypot(a, b) / static_cast<double>(n);
    return m;
}
}

int main()
{
    constexpr double sampleRate = 1000.0;
    constexpr double frequency = 10.0;
    constexpr double amplitude = 1000.0;
    constexpr int blockSize = 4096;
    constexpr size_t count = 200000;
    const double omega = 2.0 * std::numbers::pi * frequency;

    std::vector<double> input(count);
    for (size_t i = 0; i < count; ++i)
        input[i] = amplitude * std::sin(omega * static_cast<double>(i) / sampleRate);

    std::printf("Orvanta Int / Diff engine: float64 sine, amplitude %.0f, %.0f Hz, %.0f samples/s, "
                "%zu values in blocks of %d, float64 output\n\n",
                amplitude, frequency, sampleRate, count, blockSize);
    std::printf("%5s  %7s  %8s  %20s  %20s  %11s\n", "order", "preroll", "values", "expected amplitude",
                "measured amplitude", "error (ppm)");
    int failures = 0;
    for (int order : {-2, -1, 0, 1})
    {
        const Measurement m = Run(order, input, sampleRate, frequency, blockSize);
        if (FAILED(m.hr))
        {
            std::printf("%5d  failed with 0x%08lX\n", order, static_cast<unsigned long>(m.hr));
            ++failures;
            continue;
        }
        const double expected = amplitude * std::pow(omega, -order);
        const double ratio = m.amplitude / expected;
        std::printf("%5d  %7u  %8zu  %20.6f  %20.6f  %11.2f\n", order, m.preroll, m.produced, expected,
                    m.amplitude, (ratio - 1.0) * 1e6);
        if (std::fabs(ratio - 1.0) > 1e-4)
            ++failures;
    }
    std::printf("\n%s\n", failures == 0 ? "All orders agree with the analytic result within 0.01 %."
                                        : "Some orders disagree with the analytic result.");
    return failures == 0 ? 0 : 1;
}
