// Every vector kernel this machine has computes exactly what the scalar reference computes.
//
// Two elements of the same kind and pair are driven side by side through the same stream, one on
// the scalar kernels and one on the instruction set under test, the way the filter drives them:
// random cuts into calls, random output rooms (full, short, none), and a new Init now and then.
// The streams mix ordinary values with NaNs, infinities, signed zeros, denormals, values that
// overflow float32 sums and integers that wrap in narrower outputs. Every call must give the same
// result, the same counts and the same output bits. The one latitude: when both operands of an
// addition are NaN, IEEE 754 leaves open which payload survives, and compilers order the operands
// of a commutative addition as they like, so a NaN output of a filtering element only has to be
// a NaN. Pass-through outputs, and every integer output, are compared bit for bit.
#include "EngineTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>

namespace
{
using namespace EngineTest;
using Orvanta::Engine::Kernels::EInstructionSet;

// Makes an instruction set active for one scope.
class CScopedInstructionSet
{
public:
    explicit CScopedInstructionSet(EInstructionSet eSet)
        : m_ePrevious(Orvanta::Engine::Kernels::ActiveInstructionSet())
    {
        EXPECT_TRUE(Orvanta::Engine::Kernels::SetActiveInstructionSet(eSet));
    }
    ~CScopedInstructionSet() { Orvanta::Engine::Kernels::SetActiveInstructionSet(m_ePrevious); }
    CScopedInstructionSet(const CScopedInstructionSet&) = delete;
    CScopedInstructionSet& operator=(const CScopedInstructionSet&) = delete;

private:
    EInstructionSet m_ePrevious;
};

// How a stretch of the stream looks.
enum class ERegime
{
    Ordinary,        // moderate values only
    SparseSpecials,  // ordinary with an occasional NaN, infinity, zero or denormal
    DenseSpecials,   // one value in five special
    Extreme,         // full-range integers, floats near the top of the output's range
    Tiny,            // denormals and values close to them
};

template <typename T>
T Special(std::mt19937_64& rng)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        constexpr int nMantissa = std::numeric_limits<T>::digits - 1;
        const Bits sign = static_cast<Bits>(rng() & 1) << (sizeof(T) * 8 - 1);
        const Bits exponentAll = ((Bits{1} << (sizeof(T) * 8 - 1 - nMantissa)) - 1) << nMantissa;
        const Bits mantissaMask = (Bits{1} << nMantissa) - 1;
        Bits bits = 0;
        switch (rng() % 4)
        {
        case 0: bits = sign | exponentAll | ((static_cast<Bits>(rng()) & mantissaMask) | 1); break;  // NaN
        case 1: bits = sign | exponentAll; break;                                                    // infinity
        case 2: bits = sign; break;                                                                  // zero
        default: bits = sign | ((static_cast<Bits>(rng()) & mantissaMask) | 1); break;               // denormal
        }
        T value;
        std::memcpy(&value, &bits, sizeof(T));
        return value;
    }
    else
    {
        const T extremes[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T{0}, T{-1}};
        return extremes[rng() % 4];
    }
}

template <typename T>
T Ordinary(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> d(-3000.0, 3000.0);
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(d(rng));
    else
        return static_cast<T>(static_cast<std::int64_t>(d(rng)) % 100);
}

template <typename T>
T Extreme(std::mt19937_64& rng)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        // Near the top of float32 (sums overflow to infinity there) or of float64.
        const double top = std::is_same_v<T, float> ? 3.0e38 : 1.0e307;
        std::uniform_real_distribution<double> d(-top, top);
        return static_cast<T>(d(rng));
    }
    else
    {
        return static_cast<T>(rng());  // every bit pattern, wrapping in any narrower output
    }
}

template <typename T>
T Tiny(std::mt19937_64& rng)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        std::uniform_real_distribution<double> d(-4.0, 4.0);
        return static_cast<T>(d(rng) * std::numeric_limits<T>::denorm_min() * static_cast<double>(rng() % 1000));
    }
    else
    {
        return static_cast<T>(static_cast<int>(rng() % 5) - 2);
    }
}

template <typename T>
std::vector<T> RandomStream(std::mt19937_64& rng, std::size_t nValues)
{
    std::vector<T> values;
    values.reserve(nValues);
    while (values.size() < nValues)
    {
        const ERegime eRegime = static_cast<ERegime>(rng() % 5);
        const std::size_t nStretch = 50 + rng() % 900;
        for (std::size_t i = 0; i < nStretch && values.size() < nValues; ++i)
        {
            switch (eRegime)
            {
            case ERegime::Ordinary: values.push_back(Ordinary<T>(rng)); break;
            case ERegime::SparseSpecials: values.push_back(rng() % 100 == 0 ? Special<T>(rng) : Ordinary<T>(rng)); break;
            case ERegime::DenseSpecials: values.push_back(rng() % 5 == 0 ? Special<T>(rng) : Ordinary<T>(rng)); break;
            case ERegime::Extreme: values.push_back(Extreme<T>(rng)); break;
            case ERegime::Tiny: values.push_back(Tiny<T>(rng)); break;
            }
        }
    }
    return values;
}

template <typename T>
bool SameOutput(T a, T b, bool bAnyNaN)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        if (bAnyNaN && std::isnan(a) && std::isnan(b))
            return true;
    }
    return SameBits(a, b);
}

template <typename T>
std::string Show(T value)
{
    std::ostringstream text;
    text.precision(17);
    if constexpr (sizeof(T) == 1)
        text << static_cast<int>(value);
    else
        text << value;
    return text.str();
}

// One stream through a reference element on the scalar kernels and a candidate on eSet.
template <typename TIn, typename TOut>
void CompareOneStream(EInstructionSet eSet, int nOrder, std::uint64_t nSeed)
{
    std::mt19937_64 rng(nSeed);
    const std::vector<TIn> input = RandomStream<TIn>(rng, 4000 + rng() % 4000);
    auto reference = MakeElement<TIn, TOut>(nOrder);
    auto candidate = MakeElement<TIn, TOut>(nOrder);
    const double rates[] = {1.0, 1000.0, 48000.0, 0.37, 1.0e-3};
    const bool bAnyNaN = nOrder != 0;
    std::vector<TOut> outRef(4200), outCand(4200);

    std::size_t pos = 0;
    int nCall = 0;
    bool bStalled = false;
    while (pos < input.size())
    {
        if (nCall == 0 || rng() % 40 == 0)
        {
            const double rate = rates[rng() % std::size(rates)];
            ASSERT_EQ(reference->Init(rate), candidate->Init(rate));
        }
        const std::size_t left = input.size() - pos;
        // Mostly short calls (where the split windows weigh most), some whole blocks and more.
        const std::size_t nMax = rng() % 3 == 0 ? 4096 : 40;
        const int nIn = static_cast<int>(std::min<std::size_t>(left, 1 + rng() % nMax));
        int nOutMax = nIn;
        switch (rng() % 5)
        {
        case 0: nOutMax = static_cast<int>(rng() % static_cast<unsigned>(nIn + 1)); break;  // short, maybe none
        case 1: nOutMax = nIn + static_cast<int>(rng() % 100); break;                         // more than enough
        default: break;
        }
        if (bStalled)
            nOutMax = nIn;  // make progress after a call without room
        std::fill(outRef.begin(), outRef.end(), TOut{0});
        std::fill(outCand.begin(), outCand.end(), TOut{0});
        CallResult r, c;
        {
            CScopedInstructionSet scoped(EInstructionSet::Scalar);
            r = Call(*reference, input.data() + pos, nIn, outRef.data(), nOutMax);
        }
        {
            CScopedInstructionSet scoped(eSet);
            c = Call(*candidate, input.data() + pos, nIn, outCand.data(), nOutMax);
        }
        const std::string where = std::string(SampleTypeName<TIn>()) + " -> " + SampleTypeName<TOut>() +
                                  ", order " + std::to_string(nOrder) + ", seed " + std::to_string(nSeed) +
                                  ", call " + std::to_string(nCall) + " at value " + std::to_string(pos) +
                                  " (nIn " + std::to_string(nIn) + ", room " + std::to_string(nOutMax) + ")";
        ASSERT_EQ(r.hr, c.hr) << where;
        ASSERT_EQ(r.nIn, c.nIn) << where;
        ASSERT_EQ(r.nOut, c.nOut) << where;
        ASSERT_HR(S_OK, r.hr) << where;
        for (UINT i = 0; i < r.nOut; ++i)
            ASSERT_TRUE(SameOutput(outRef[i], outCand[i], bAnyNaN))
                << where << ", output " << i << ": " << Show(outRef[i]) << " vs " << Show(outCand[i]);
        bStalled = r.nIn == 0;
        pos += r.nIn;
        ++nCall;
    }
}

class KernelIdentity : public ::testing::TestWithParam<EInstructionSet>
{
};

TEST_P(KernelIdentity, EveryElementAndPairMatchesTheScalarReferenceBitForBit)
{
    const EInstructionSet eSet = GetParam();
    if (!Orvanta::Engine::Kernels::IsSupported(eSet))
        GTEST_SKIP() << Orvanta::Engine::Kernels::InstructionSetName(eSet) << " is not available here";
    std::uint64_t nSeed = 0x5eed0000u + static_cast<std::uint64_t>(eSet) * 1000;
    ForEachSampleTypePair([&](auto in, auto out) {
        using TIn = typename decltype(in)::type;
        using TOut = typename decltype(out)::type;
        for (int nOrder : {-2, -1, 1, 0})
            for (int nStream = 0; nStream < 2; ++nStream)
                CompareOneStream<TIn, TOut>(eSet, nOrder, ++nSeed);
    });
}

// The float32 roundings at their edges, kernel against kernel: values that lie exactly halfway
// between two float32 (ties go to the even one), and magnitudes swept from float32 denormals to
// beyond the float32 range, a narrow band per block, so that blocks wholly inside the range where
// a vector kernel may round with its arithmetic units alternate with blocks that cross its edges
// (denormal steps, sums that round to infinity, and gains that carry a step over either edge).
std::vector<double> EdgeStream(std::mt19937_64& rng, std::size_t nValues)
{
    std::vector<double> values;
    values.reserve(nValues);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    while (values.size() < nValues)
    {
        const int nExponent = -160 + static_cast<int>(rng() % 300);  // 2^-160 .. 2^139
        const std::size_t nStretch = 20 + rng() % 700;
        for (std::size_t i = 0; i < nStretch && values.size() < nValues; ++i)
        {
            double value = std::ldexp(mantissa(rng), nExponent + static_cast<int>(rng() % 5) - 2);
            if (rng() % 3 == 0)
            {
                // A float32 plus half of its last place, or an odd number of half places: with the
                // tap pair {1, 1} below, the step after it is an exact tie.
                const float f = static_cast<float>(value);
                const double dHalfUlp = std::ldexp(1.0, std::ilogb(f) - 24);
                value = static_cast<double>(f) + dHalfUlp * static_cast<double>(2 * (rng() % 4) + 1);
            }
            if (rng() % 11 == 0)
                value = 0.0;
            values.push_back(rng() % 2 ? -value : value);
        }
    }
    return values;
}

template <typename TValue>
void CompareEdgeWindows(EInstructionSet eSet, std::uint64_t nSeed)
{
    using Orvanta::Engine::Kernels::KernelsFor;
    std::mt19937_64 rng(nSeed);
    std::vector<TValue> x;
    for (double value : EdgeStream(rng, 6000))
        x.push_back(static_cast<TValue>(value));
    const std::vector<double> tiesTaps = {1.0, 1.0};
    const std::vector<double> diffTaps(Diff1Coefficients.begin(), Diff1Coefficients.end());
    const std::vector<double> intTaps(Int1Coefficients.begin(), Int1Coefficients.end());
    const double gains[] = {1.0, 1000.0, 1.0e-30, 1.0e30, 2.0e-3};
    for (const std::vector<double>* pTaps : {&tiesTaps, &diffTaps, &intTaps})
        for (double dGain : gains)
            for (bool bGain : {false, true})
            {
                const int nTaps = static_cast<int>(pTaps->size());
                const int n = static_cast<int>(x.size()) - nTaps + 1;
                std::vector<float> ref(n), cand(n);
                KernelsFor<TValue, float>(EInstructionSet::Scalar)
                    .pfnFirWindows(x.data(), n, pTaps->data(), nTaps, bGain ? &dGain : nullptr, ref.data());
                KernelsFor<TValue, float>(eSet).pfnFirWindows(x.data(), n, pTaps->data(), nTaps,
                                                              bGain ? &dGain : nullptr, cand.data());
                for (int j = 0; j < n; ++j)
                    ASSERT_TRUE(SameOutput(ref[j], cand[j], true))
                        << SampleTypeName<TValue>() << " windows, " << nTaps << " taps, gain "
                        << (bGain ? Show(dGain) : std::string("none")) << ", seed " << nSeed << ", window " << j
                        << ": " << Show(ref[j]) << " vs " << Show(cand[j]);
            }
}

// The integrator's fused kernel over the same edges: running sums that start anywhere, inputs
// whose sums cross the edges as they go.
template <typename TIn>
void CompareEdgeIntegratedWindows(EInstructionSet eSet, std::uint64_t nSeed)
{
    using Orvanta::Engine::Kernels::KernelsFor;
    std::mt19937_64 rng(nSeed);
    std::vector<TIn> x;
    for (double value : EdgeStream(rng, 6000))
        x.push_back(ConvertSample<TIn>(value));
    const int nTaps = static_cast<int>(Int1Coefficients.size());
    const double gains[] = {1.0e-3, 1.0e-30, 1.0e30, 1.0e-36};
    for (double dGain : gains)
        for (int nStart : {0, 1, 7})
        {
            const int n = static_cast<int>(x.size()) - nStart;
            std::vector<float> sumsRef(n + nTaps), sumsCand(n + nTaps), ref(n), cand(n);
            // Integer inputs continue integer sums, as they do in the integrator.
            for (int k = 0; k < nTaps - 1; ++k)
                sumsRef[k] = sumsCand[k] = std::is_integral_v<TIn> ? static_cast<float>(static_cast<int>(rng() % 2001) - 1000)
                                                                   : static_cast<float>(EdgeStream(rng, 1)[0]);
            KernelsFor<TIn, float>(EInstructionSet::Scalar)
                .pfnIntegratedWindows(x.data() + nStart, n, sumsRef.data(), Int1Coefficients.data(), nTaps, &dGain,
                                      ref.data());
            KernelsFor<TIn, float>(eSet).pfnIntegratedWindows(x.data() + nStart, n, sumsCand.data(),
                                                              Int1Coefficients.data(), nTaps, &dGain, cand.data());
            for (int j = 0; j < n; ++j)
            {
                ASSERT_TRUE(SameOutput(sumsRef[nTaps - 1 + j], sumsCand[nTaps - 1 + j], false))
                    << SampleTypeName<TIn>() << " running sum " << j << ", seed " << nSeed;
                ASSERT_TRUE(SameOutput(ref[j], cand[j], true))
                    << SampleTypeName<TIn>() << " integrated windows, gain " << Show(dGain) << ", seed " << nSeed
                    << ", window " << j << ": " << Show(ref[j]) << " vs " << Show(cand[j]);
            }
        }
}

TEST_P(KernelIdentity, Float32RoundingsAtTiesAndAtTheEdgesOfTheFloat32Range)
{
    const EInstructionSet eSet = GetParam();
    if (!Orvanta::Engine::Kernels::IsSupported(eSet))
        GTEST_SKIP() << Orvanta::Engine::Kernels::InstructionSetName(eSet) << " is not available here";
    for (std::uint64_t nSeed = 1; nSeed <= 3; ++nSeed)
    {
        CompareEdgeWindows<double>(eSet, nSeed);
        CompareEdgeWindows<float>(eSet, nSeed + 10);
        CompareEdgeIntegratedWindows<double>(eSet, nSeed + 20);
        CompareEdgeIntegratedWindows<float>(eSet, nSeed + 30);
        CompareEdgeIntegratedWindows<int32>(eSet, nSeed + 40);
        CompareEdgeIntegratedWindows<int16>(eSet, nSeed + 50);
    }
}

INSTANTIATE_TEST_SUITE_P(VectorKernels, KernelIdentity,
                         ::testing::Values(EInstructionSet::Sse2, EInstructionSet::Avx2),
                         [](const ::testing::TestParamInfo<EInstructionSet>& info) {
                             return std::string(Orvanta::Engine::Kernels::InstructionSetName(info.param));
                         });

// The reference the comparison rests on: the instruction set a test switches to is the one the
// elements use, and the machine's best set is the one they use by default.
TEST(KernelDispatch, ScalarIsAlwaysThereAndTheBestSetIsTheDefault)
{
    using namespace Orvanta::Engine::Kernels;
    EXPECT_TRUE(IsSupported(EInstructionSet::Scalar));
    EXPECT_EQ(ActiveInstructionSet(), BestInstructionSet());
    EXPECT_TRUE(IsSupported(BestInstructionSet()));
    {
        CScopedInstructionSet scoped(EInstructionSet::Scalar);
        EXPECT_EQ(ActiveInstructionSet(), EInstructionSet::Scalar);
    }
    EXPECT_EQ(ActiveInstructionSet(), BestInstructionSet());
}
}
