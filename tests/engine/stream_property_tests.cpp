// Properties over random streams, for every element and every pair of sample types: the block
// contract under random cuts and rooms, and (for float64 outputs) independence of the cuts.
// Plus the physics: differentiating and integrating a sampled sine.
#include "EngineTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>

using namespace EngineTest;

namespace
{
template <typename T>
std::vector<T> RandomStream(std::mt19937& rng, size_t n)
{
    std::vector<T> values(n);
    if constexpr (std::is_integral_v<T>)
    {
        // Full range for the narrow types; big enough to exercise wrap-around elsewhere.
        const int64 limit = sizeof(T) <= 2 ? std::numeric_limits<T>::max() : (sizeof(T) == 4 ? 1000000 : 1000000000000LL);
        std::uniform_int_distribution<int64> dist(-limit, limit);
        for (T& v : values)
            v = static_cast<T>(dist(rng));
    }
    else
    {
        std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
        for (T& v : values)
            v = static_cast<T>(dist(rng));
    }
    return values;
}

constexpr unsigned char kGuard = 0xA5;
constexpr int kGuardValues = 8;

template <typename TIn, typename TOut>
void CheckStreams(int nOrder, unsigned seed)
{
    const std::string where = std::string(SampleTypeName<TIn>()) + "->" + SampleTypeName<TOut>() +
                              " order " + std::to_string(nOrder) + " seed " + std::to_string(seed);
    std::mt19937 rng(seed);
    const double rates[] = {1.0, 10.0, 1000.0, 48000.0};
    for (int stream = 0; stream < 4; ++stream)
    {
        const size_t n = std::uniform_int_distribution<size_t>(30, 700)(rng);
        const double dRate = rates[stream];
        const std::vector<TIn> input = RandomStream<TIn>(rng, n);

        CallResult whole{};
        const std::vector<TOut> reference = FilterOnce<TIn, TOut>(nOrder, dRate, input, &whole);
        auto element = MakeElement<TIn, TOut>(nOrder);
        const size_t L = element->GetCoefficientCount() == 0 ? 0 : element->GetCoefficientCount() - 1;
        ASSERT_EQ(whole.nIn, n) << where;
        ASSERT_EQ(reference.size(), n - L) << where;

        ASSERT_HR(S_OK, element->Init(dRate)) << where;
        std::vector<TOut> written;
        std::vector<bool> bFullWindow;
        size_t consumed = 0;
        int nCalls = 0;
        while (consumed < n)
        {
            ASSERT_LT(++nCalls, 10000) << where;
            const int nIn = std::uniform_int_distribution<int>(1, static_cast<int>(std::min<size_t>(n - consumed, 90)))(rng);
            const int nRoom = std::uniform_int_distribution<int>(0, 60)(rng);
            std::vector<unsigned char> buffer((nRoom + kGuardValues) * sizeof(TOut), kGuard);
            TOut* pOut = reinterpret_cast<TOut*>(buffer.data());
            const CallResult r = Call(*element, input.data() + consumed, nIn, pOut, nRoom);
            ASSERT_HR(S_OK, r.hr) << where;
            ASSERT_LE(r.nIn, static_cast<UINT>(nIn)) << where;
            ASSERT_LE(r.nOut, static_cast<UINT>(nRoom)) << where;
            // Nothing is touched beyond the values reported written.
            for (size_t b = r.nOut * sizeof(TOut); b < buffer.size(); ++b)
                ASSERT_EQ(buffer[b], kGuard) << where << " byte " << b;
            // Each consumed value past the priming yields one output value.
            const size_t primed = std::min(L, consumed + r.nIn) - std::min(L, consumed);
            ASSERT_EQ(r.nOut, r.nIn - primed) << where;
            // Only a lack of room holds input back.
            if (r.nIn < static_cast<UINT>(nIn))
            {
                ASSERT_EQ(r.nOut, static_cast<UINT>(nRoom)) << where;
            }
            // Outputs past the first L of a call are full windows, whatever the cut.
            for (UINT j = 0; j < r.nOut; ++j)
                bFullWindow.push_back(j >= L);
            written.insert(written.end(), pOut, pOut + r.nOut);
            consumed += r.nIn;
        }
        ASSERT_EQ(written.size(), reference.size()) << where;
        if (nOrder == 0)
        {
            for (size_t i = 0; i < n; ++i)
            {
                ASSERT_TRUE(SameBits(written[i], ConvertSample<TOut>(input[i]))) << where << " [" << i << "]";
                ASSERT_TRUE(SameBits(written[i], reference[i])) << where << " [" << i << "]";
            }
        }
        for (size_t i = L; i < written.size(); ++i)
        {
            if (bFullWindow[i])
            {
                ASSERT_TRUE(SameBits(written[i], reference[i])) << where << " [" << i << "]";
            }
        }
        if constexpr (std::is_same_v<TOut, float64>)
        {
            // Only the two-part sums of each call's first values may differ, in the last bits.
            double scale = 0.0;
            for (double v : reference)
                scale = std::max(scale, std::abs(v));
            for (size_t i = 0; i < reference.size(); ++i)
                ASSERT_NEAR(written[i], reference[i], 1e-13 * scale) << where << " [" << i << "]";
        }
    }
}
}

TEST(StreamProperties, EveryElementForEveryPairKeepsTheBlockContract)
{
    unsigned seed = 1;
    ForEachSampleTypePair([&](auto in, auto out) {
        using TIn = typename decltype(in)::type;
        using TOut = typename decltype(out)::type;
        for (int nOrder : {-2, -1, 0, 1})
            CheckStreams<TIn, TOut>(nOrder, seed++);
    });
}

// The coefficient tables against physics: d/dt sin(wt) = w cos(wt), d2/dt2 sin = -w^2 sin, and
// the integral of cos(wt) is sin(wt) / w. Each output is compared at its window's centre.
TEST(StreamProperties, SampledSineGivesItsDerivativesAndIntegral)
{
    const double fs = 1000.0;
    const double w = 2.0 * std::numbers::pi * 7.0;
    std::vector<double> sine(2000), cosine(2000);
    for (size_t k = 0; k < sine.size(); ++k)
    {
        sine[k] = std::sin(w * static_cast<double>(k) / fs);
        cosine[k] = std::cos(w * static_cast<double>(k) / fs);
    }
    struct Case
    {
        const char* pszName;
        int nOrder;
        const std::vector<double>* pInput;
        std::function<double(double)> expected;  // of the centre's position in samples
        double dCentre;
        double dTolerance;
    } cases[] = {
        {"first derivative", -1, &sine, [&](double t) { return w * std::cos(w * t / fs); }, 7.5, 1e-5 * w},
        {"second derivative", -2, &sine, [&](double t) { return -w * w * std::sin(w * t / fs); }, 10.0, 1e-5 * w * w},
        // The running sum up to value n covers the interval up to n + 1/2 from -1/2.
        {"integral", 1, &cosine,
         [&](double t) { return (std::sin(w * (t + 0.5) / fs) + std::sin(w * 0.5 / fs)) / w; }, 6.0, 1e-5 / w},
    };
    for (const Case& c : cases)
    {
        const std::vector<double> out = FilterOnce<float64, float64>(c.nOrder, fs, *c.pInput);
        ASSERT_FALSE(out.empty());
        double worst = 0.0;
        for (size_t m = 0; m < out.size(); ++m)
            worst = std::max(worst, std::abs(out[m] - c.expected(static_cast<double>(m) + c.dCentre)));
        EXPECT_LT(worst, c.dTolerance) << c.pszName;
        // A wrong centre or a wrong gain would be far outside the tolerance.
        EXPECT_GT(std::abs(out[0] - c.expected(c.dCentre + 1.0)), c.dTolerance) << c.pszName;
    }
}
