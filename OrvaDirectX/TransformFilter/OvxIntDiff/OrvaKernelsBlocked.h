// The register-blocked kernels, written once over a vector type V and included by each vector
// instruction set's translation unit (OrvaKernelsSse2.cpp, OrvaKernelsAvx2.cpp), which supplies V.
//
// V offers W double lanes and a few operations (load, store, add, multiply, and the rounding of
// every lane to the output type). A FIR block converts its input to double once, then computes
// K * W adjacent outputs at a time in K independent accumulators: for each tap, one broadcast
// coefficient, K unaligned loads, K products and K sums, each sum rounded to the output type
// right away. Lane l of accumulator k is output j + k * W + l and sees exactly the operations
// of the scalar reference in the same order (0 + c[0] x[j], then + c[1] x[j + 1], ...), so the
// results are identical bit for bit; the independent accumulators only hide the latency of
// each sum. Outputs left over at the end of a block take the same steps one at a time.
//
// Every template here depends on V, so the copies built with different flags are distinct
// functions and never merged by the linker.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Orvanta::Engine::Kernels::Blocked
{
// Output types whose per-step rounding V can do in its lanes; int64 has no packed conversion
// before AVX-512 and takes the one-at-a-time path.
template <typename TOut>
inline constexpr bool HasLaneRounding = !std::is_same_v<TOut, int64>;

// Every lane rounded to TOut as ConvertSample<TOut> does, and widened back to double (exactly).
// bInRange: the caller guarantees that every float32 rounding here meets a value that is zero or
// a normal float32 magnitude that stays finite (FloatRoundingRange), so V may round with its
// arithmetic units instead of its conversions.
template <typename V, typename TOut, bool bInRange = false>
typename V::D Round(typename V::D v)
{
    if constexpr (std::is_same_v<TOut, float64>)
        return v;
    else if constexpr (std::is_same_v<TOut, float32>)
    {
        if constexpr (bInRange)
            return V::RoundToFloatInRange(v);
        else
            return V::RoundToFloat(v);
    }
    else if constexpr (std::is_same_v<TOut, int32>)
        return V::template RoundToInt<32>(v);
    else if constexpr (std::is_same_v<TOut, int16>)
        return V::template RoundToInt<16>(v);
    else
        return V::template RoundToInt<8>(v);
}

// W lanes that already hold TOut values (Round) written as TOut.
template <typename V, typename TOut>
void StoreLanes(TOut* out, typename V::D v)
{
    if constexpr (std::is_same_v<TOut, float64>)
    {
        V::Store(out, v);
    }
    else if constexpr (std::is_same_v<TOut, float32>)
    {
        V::StoreFloat(out, v);
    }
    else
    {
        alignas(64) double lanes[V::W];
        V::Store(lanes, v);
        for (int l = 0; l < V::W; ++l)
            out[l] = static_cast<TOut>(static_cast<int32>(lanes[l]));
    }
}

// Where a window's float32 roundings can do without the conversion instructions.
//
// Rounding a double to float32 takes a narrowing and a widening conversion per step; on
// processors that run conversions on one pipe (Zen 3: one 4-lane conversion per cycle) these two
// bound the FIR at two cycles per vector step. Veltkamp's split, t = v * (2^29 + 1) and
// v' = t - (t - v), rounds v to 24 significant bits, to nearest with ties to even, with one
// multiply and two subtractions: the same result as the conversions whenever v is 0 or its
// magnitude is a normal float32 that does not round to infinity. Below that (float32 denormals)
// and above it, only the conversions are right.
//
// The steps of a window never leave that range when its input values x are finite and
// dLow <= |x| <= dHigh or x = ±0:
// - Every product c[i] x is a multiple of q = 2^(floor(log2(cmin |x|min)) - 53) (cmin the
//   smallest nonzero |c[i]|); so is every sum of such values, and so is every rounding of one to
//   double or float32 (a rounding that is not exact lands on a multiple of a larger power of 2).
//   A nonzero step value is therefore at least q, and dLow makes q >= 2^-126 (the smallest
//   normal float32), and the gain times q at least 2^-125.
// - Every step value is at most sum |c[i]| |x|max times (1 + 2^-23)^(2 nTaps); dHigh keeps that,
//   times the gain, below 2^126, far from the float32 limit 2^128 - 2^103.
struct FloatRoundingRange
{
    double dLow = 0.0;
    double dHigh = -1.0;  // no value qualifies
};

inline FloatRoundingRange FloatRoundingRangeFor(const double* c, int nTaps, const double* pdGain)
{
    FloatRoundingRange range;
    if (nTaps < 1 || nTaps > 64)
        return range;
    double dMin = 0.0, dSum = 0.0;
    for (int i = 0; i < nTaps; ++i)
    {
        const double a = c[i] < 0.0 ? -c[i] : c[i];
        if (!(a <= 1.0e300))
            return range;  // a NaN or infinite coefficient
        if (a != 0.0 && (dMin == 0.0 || a < dMin))
            dMin = a;
        dSum += a;
    }
    double dGain = 1.0;
    if (pdGain != nullptr)
    {
        dGain = *pdGain < 0.0 ? -*pdGain : *pdGain;
        if (!(dGain > 0.0 && dGain <= 1.0e300))
            return range;
    }
    constexpr double TwoTo54 = 18014398509481984.0;
    constexpr double TwoToMinus125 = 2.350988701644575e-38;   // 2^-125
    constexpr double TwoToMinus126 = 1.1754943508222875e-38;  // 2^-126
    constexpr double TwoTo126 = 8.507059173023462e37;
    double dStepMin = TwoToMinus126;
    if (pdGain != nullptr && TwoToMinus125 / dGain > dStepMin)
        dStepMin = TwoToMinus125 / dGain;
    range.dLow = dMin == 0.0 ? 0.0 : dStepMin * TwoTo54 / dMin;
    const double dGrowth = dSum * (dGain > 1.0 ? dGain : 1.0);
    range.dHigh = dGrowth == 0.0 ? 1.0e300 : TwoTo126 / dGrowth;
    if (!(range.dLow <= range.dHigh) || range.dHigh > 1.0e300)
        range.dHigh = range.dHigh > 1.0e300 ? 1.0e300 : -1.0;
    return range;
}

// Whether every one of the n doubles at p qualifies for the range (zero always does). A NaN
// may pass: every window that holds one gives a NaN either way, and the others do not see it.
// The smallest nonzero magnitude is found as the smallest of |x| one place below (as bits minus
// one), where a zero becomes a NaN that the minimum passes over.
template <typename V>
bool AllInFloatRoundingRange(const double* p, int n, const FloatRoundingRange& range)
{
    using D = typename V::D;
    D dMax0 = V::Zero(), dMax1 = V::Zero();
    D dMin0 = V::Set1(1.0e308), dMin1 = dMin0;
    int i = 0;
    for (; i + 2 * V::W <= n; i += 2 * V::W)
    {
        const D a0 = V::Abs(V::Load(p + i)), a1 = V::Abs(V::Load(p + i + V::W));
        dMax0 = V::Max(a0, dMax0);
        dMax1 = V::Max(a1, dMax1);
        dMin0 = V::Min(V::OnePlaceBelow(a0), dMin0);
        dMin1 = V::Min(V::OnePlaceBelow(a1), dMin1);
    }
    for (; i + V::W <= n; i += V::W)
    {
        const D a = V::Abs(V::Load(p + i));
        dMax0 = V::Max(a, dMax0);
        dMin0 = V::Min(V::OnePlaceBelow(a), dMin0);
    }
    double dMax = V::HorizontalMax(V::Max(dMax0, dMax1));
    double dMin = V::HorizontalMin(V::Min(dMin0, dMin1));
    for (; i < n; ++i)
    {
        const double a = p[i] < 0.0 ? -p[i] : p[i];
        if (a > dMax)
            dMax = a;
        if (a != 0.0 && a < dMin)
            dMin = a;
    }
    return dMax <= range.dHigh && dMin >= range.dLow;
}

// The same for float32 values, on their bits: a magnitude's bits grow with it, so the range is
// one interval of bits, tested 8 lanes at a time where V can (AVX2), one by one otherwise.
template <typename V>
bool AllInFloatRoundingRange(const float* p, int n, const FloatRoundingRange& range)
{
    if (!(range.dHigh >= 0.0))
        return false;
    // The largest float32 not above dHigh and the smallest not below dLow, as bits.
    constexpr double FloatMax = 3.4028234663852886e38;
    float fHigh = static_cast<float>(range.dHigh < FloatMax ? range.dHigh : FloatMax);
    if (static_cast<double>(fHigh) > range.dHigh)
        fHigh = std::nextafter(fHigh, 0.0f);
    std::uint32_t nHigh, nLow = 0x7F800000u;
    std::memcpy(&nHigh, &fHigh, sizeof nHigh);
    if (range.dLow <= FloatMax)
    {
        float fLow = static_cast<float>(range.dLow);
        if (static_cast<double>(fLow) < range.dLow)
            fLow = std::nextafter(fLow, std::numeric_limits<float>::infinity());
        std::memcpy(&nLow, &fLow, sizeof nLow);
    }
    int i = 0;
    std::uint32_t nMax = 0, nMinBelow = 0xFFFFFFFFu;  // the smallest nonzero magnitude's bits, minus one
    if constexpr (V::HasFloatBitRange)
        i = V::FloatBitRange(p, n, &nMax, &nMinBelow);
    for (; i < n; ++i)
    {
        std::uint32_t nBits;
        std::memcpy(&nBits, p + i, sizeof nBits);
        nBits &= 0x7FFFFFFFu;
        nMax = nBits > nMax ? nBits : nMax;
        nMinBelow = nBits - 1 < nMinBelow ? nBits - 1 : nMinBelow;
    }
    return nMax <= nHigh && (nMinBelow == 0xFFFFFFFFu || nMinBelow + 1 >= nLow);
}

// Whether every value of an integer type qualifies, so that blocks of it need no check.
template <typename TValue>
bool TypeInFloatRoundingRange(const FloatRoundingRange& range)
{
    if constexpr (std::is_integral_v<TValue>)
        return range.dLow <= 1.0 && range.dHigh >= -static_cast<double>(std::numeric_limits<TValue>::min());
    else
        return false;
}

// One window at a time, the reference steps (block ends, and int64 outputs).
template <typename V, typename TValue, typename TOut>
void WindowsOneByOne(const TValue* x, int n, const double* c, int nTaps, const double* pdGain, TOut* out)
{
    for (int j = 0; j < n; ++j)
    {
        TOut acc = 0;
        for (int i = 0; i < nTaps; ++i)
            acc = ConvertSample<TOut>(static_cast<double>(acc) + c[i] * static_cast<double>(x[j + i]));
        if (pdGain != nullptr)
            acc = ConvertSample<TOut>(static_cast<double>(acc) * *pdGain);
        out[j] = acc;
    }
}

// Nothing to do between taps (WindowsBlocked without a running sum beside it).
struct NoSideWork
{
    void operator()(int) const {}
};

// K * W adjacent windows starting at xd[0] (doubles). sideWork(i) runs after tap i's products:
// independent scalar work (the integrator's running sums) placed where the processor can overlap
// it with the accumulators.
//
// Where V shifts lanes across two registers (V::HasLaneShift for the output type), the taps go
// in groups of W: the K + 1 vectors of a group are loaded once, and tap g W + r reads accumulator
// k's window as lanes r .. r + W - 1 of vectors k and k + 1. Only the data movement differs;
// every sum takes the same steps. Wide unaligned loads that cross cache lines (seven in eight at
// eight lanes) would otherwise bound the loop. The last vector of a group is loaded only as far
// as the group's taps read it (V::LoadFirst, which does not touch the lanes left out): the
// windows end there, and so may the caller's buffer. Where the windows' input is the block's own
// converted copy (bOddLoads: 64-byte aligned, in L1), the odd taps load their windows instead:
// that splits the work between the load ports and the shuffle unit (measured: 1.2 times faster
// than shifts alone). Over a caller's float64 input the loads of odd taps slowed streaming from
// memory by a third (measured), so there every tap shifts.

template <typename V, int K, typename TOut, bool bInRange, bool bOddLoads, int R, typename TSideWork>
ORVA_ENGINE_INLINE void ShiftedTaps(typename V::D (&acc)[K], const typename V::D (&v)[K + 1], const double* xd,
                                    const double* c, int i0, int nTaps, TSideWork& sideWork)
{
    using D = typename V::D;
    if constexpr (R < V::W)
    {
        if (i0 + R >= nTaps)
            return;
        const D ci = V::Set1(c[i0 + R]);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
        {
            D window;
            if constexpr (bOddLoads && R % 2 == 1)
                window = V::Load(xd + i0 + R + k * V::W);
            else
                window = V::template Shift<R>(v[k], v[k + 1]);
            acc[k] = Round<V, TOut, bInRange>(V::Add(acc[k], V::Mul(ci, window)));
        }
        sideWork(i0 + R);
        ShiftedTaps<V, K, TOut, bInRange, bOddLoads, R + 1>(acc, v, xd, c, i0, nTaps, sideWork);
    }
}

template <typename V, int K, typename TOut, bool bInRange = false, bool bOddLoads = false,
          typename TSideWork = NoSideWork>
ORVA_ENGINE_INLINE void WindowsBlocked(const double* xd, const double* c, int nTaps, const double* pdGain, TOut* out,
                                       TSideWork&& sideWork = TSideWork{})
{
    using D = typename V::D;
    D acc[K];
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k)
        acc[k] = V::Zero();
    if constexpr (V::template HasLaneShift<TOut>)
    {
        for (int i0 = 0; i0 < nTaps; i0 += V::W)
        {
            D v[K + 1];
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k)
                v[k] = V::Load(xd + i0 + k * V::W);
            // Taps i0 .. i0 + nGroup - 1 read lanes 0 .. nGroup - 2 of the last vector.
            const int nGroup = nTaps - i0 < V::W ? nTaps - i0 : V::W;
            v[K] = V::LoadFirst(xd + i0 + K * V::W, nGroup - 1);
            ShiftedTaps<V, K, TOut, bInRange, bOddLoads, 0>(acc, v, xd, c, i0, nTaps, sideWork);
        }
    }
    else
    {
        for (int i = 0; i < nTaps; ++i)
        {
            const D ci = V::Set1(c[i]);
            const double* xi = xd + i;
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k)
                acc[k] = Round<V, TOut, bInRange>(V::Add(acc[k], V::Mul(ci, V::Load(xi + k * V::W))));
            sideWork(i);
        }
    }
    if (pdGain != nullptr)
    {
        const D g = V::Set1(*pdGain);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            acc[k] = Round<V, TOut, bInRange>(V::Mul(acc[k], g));
    }
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k)
        StoreLanes<V, TOut>(out + k * V::W, acc[k]);
}

// Outputs per block of FirWindows, and the longest table the block buffers hold (the engine's
// have 13, 16 and 21 coefficients).
inline constexpr int Block = 576;  // a multiple of every K * W
inline constexpr int MaxTaps = 64;

// Fewer than K * W windows: as many accumulators as they fill (one pass, so that the latency of
// a step is shared by all of them), then the last few one by one.
template <typename V, int K, typename TOut, bool bInRange, bool bOddLoads = false>
void WindowsRemainder(const double* xd, int n, const double* c, int nTaps, const double* pdGain, TOut* out)
{
    if constexpr (K > 1)
    {
        if (n >= (K - 1) * V::W)
        {
            WindowsBlocked<V, K - 1, TOut, bInRange, bOddLoads>(xd, c, nTaps, pdGain, out);
            const int nDone = (K - 1) * V::W;
            if (n > nDone)
                WindowsOneByOne<V>(xd + nDone, n - nDone, c, nTaps, pdGain, out + nDone);
            return;
        }
        WindowsRemainder<V, K - 1, TOut, bInRange, bOddLoads>(xd, n, c, nTaps, pdGain, out);
    }
    else if (n > 0)
    {
        WindowsOneByOne<V>(xd, n, c, nTaps, pdGain, out);
    }
}

// nb windows of the doubles xd: K * W at a time, then the remainder.
template <typename V, typename TOut, bool bInRange, bool bOddLoads = false>
void WindowsOfBlock(const double* xd, int nb, const double* c, int nTaps, const double* pdGain, TOut* out)
{
    constexpr int K = V::template Accumulators<TOut>;
    int j = 0;
    for (; j + K * V::W <= nb; j += K * V::W)
        WindowsBlocked<V, K, TOut, bInRange, bOddLoads>(xd + j, c, nTaps, pdGain, out + j);
    WindowsRemainder<V, K, TOut, bInRange, bOddLoads>(xd + j, nb - j, c, nTaps, pdGain, out + j);
}

template <typename V, typename TValue, typename TOut>
void FirWindows(const TValue* x, int n, const double* c, int nTaps, const double* pdGain, TOut* out)
{
    if constexpr (!HasLaneRounding<TOut>)
    {
        WindowsOneByOne<V>(x, n, c, nTaps, pdGain, out);
    }
    else
    {
        if (nTaps > MaxTaps || nTaps < 1)
        {
            WindowsOneByOne<V>(x, n, c, nTaps, pdGain, out);
            return;
        }
        FloatRoundingRange range;
        bool bTypeInRange = false;
        if constexpr (std::is_same_v<TOut, float32>)
        {
            range = FloatRoundingRangeFor(c, nTaps, pdGain);
            bTypeInRange = TypeInFloatRoundingRange<TValue>(range);
        }
        alignas(64) double buffer[std::is_same_v<TValue, double> ? 1 : Block + MaxTaps];
        for (int j0 = 0; j0 < n; j0 += Block)
        {
            const int nb = n - j0 < Block ? n - j0 : Block;
            const int nValues = nb + nTaps - 1;
            const double* xd;
            if constexpr (std::is_same_v<TValue, double>)
            {
                xd = x + j0;
            }
            else
            {
                // The block's input converted once, exactly as the reference converts every
                // value it multiplies.
                const TValue* xs = x + j0;
                for (int k = 0; k < nValues; ++k)
                    buffer[k] = static_cast<double>(xs[k]);
                xd = buffer;
            }
            bool bInRange = false;
            if constexpr (std::is_same_v<TOut, float32>)
            {
                if constexpr (std::is_same_v<TValue, float32>)
                    bInRange = AllInFloatRoundingRange<V>(x + j0, nValues, range);
                else
                    bInRange = bTypeInRange || AllInFloatRoundingRange<V>(xd, nValues, range);
            }
            // The block's own copy of a converted input is aligned and in L1.
            constexpr bool bOwnCopy = !std::is_same_v<TValue, double>;
            if (bInRange)
                WindowsOfBlock<V, TOut, true, bOwnCopy>(xd, nb, c, nTaps, pdGain, out + j0);
            else
                WindowsOfBlock<V, TOut, false, bOwnCopy>(xd, nb, c, nTaps, pdGain, out + j0);
        }
    }
}

// The running sum is one chain of dependent additions in a fixed order; only the conversions
// beside it can overlap.
template <typename V, typename TIn, typename TOut>
TOut RunningSum(const TIn* x, UINT n, TOut tStart, TOut* sums)
{
    TOut sum = tStart;
    for (UINT i = 0; i < n; ++i)
    {
        sum = AddWrapping(sum, ConvertSample<TOut>(x[i]));
        sums[i] = sum;
    }
    return sum;
}

// The integrator's running sums and its windows in one pass. The sums form one chain of dependent
// additions (three cycles each, whatever the instruction set), the windows are independent of
// each other; so while the accumulators work on K * W windows, the chain already forms the sums
// the next K * W windows need, a few after every tap, and the processor runs both at once. The
// sums are kept as doubles in a rolling buffer (the windows' input, converted once) and written
// to sums for the caller's history and rewind. Integer outputs (never used by the filter) take the
// two passes one after the other.
template <typename V, typename TIn, typename TOut>
void IntegratedWindows(const TIn* x, int n, TOut* sums, const double* c, int nTaps, const double* pdGain, TOut* out)
{
    if (n <= 0 || nTaps < 1)
        return;
    const int H = nTaps - 1;
    if constexpr (!std::is_floating_point_v<TOut>)
    {
        RunningSum<V>(x, static_cast<UINT>(n), H > 0 ? sums[H - 1] : TOut{0}, sums + H);
        FirWindows<V, TOut, TOut>(sums, n, c, nTaps, pdGain, out);
    }
    else
    {
        if (nTaps > MaxTaps || nTaps < 2)
        {
            RunningSum<V>(x, static_cast<UINT>(n), H > 0 ? sums[H - 1] : TOut{0}, sums + H);
            FirWindows<V, TOut, TOut>(sums, n, c, nTaps, pdGain, out);
            return;
        }
        constexpr int K = V::template IntegratorAccumulators<TOut>;
        constexpr int KW = K * V::W;
        // float64 sums are the windows' input as they are; float32 sums are kept as doubles in a
        // rolling buffer: buffer[b] holds sums[nBase + b].
        constexpr bool bWiden = !std::is_same_v<TOut, double>;
        constexpr int Capacity = bWiden ? Block + MaxTaps + 2 * KW : 1;
        alignas(64) double buffer[Capacity];
        FloatRoundingRange range;
        bool bAllInRange = false;
        if constexpr (std::is_same_v<TOut, float32>)
        {
            range = FloatRoundingRangeFor(c, nTaps, pdGain);
            if constexpr (std::is_integral_v<TIn>)
            {
                // Sums of integers stay integers in float32 (a nonzero one is at least 1), and
                // each step grows the magnitude by at most the input's largest plus one part in
                // 2^24: the whole call can be proven in range at once.
                double dStart = 0.0;
                bool bIntegers = true;
                for (int k = 0; k < H; ++k)
                {
                    const double v = static_cast<double>(sums[k]);
                    const double a = v < 0.0 ? -v : v;
                    bIntegers = bIntegers && a <= 9.0e18 && static_cast<double>(static_cast<int64>(a)) == a;
                    if (a > dStart)
                        dStart = a;
                }
                const double dBound =
                    (dStart + static_cast<double>(n) * -static_cast<double>(std::numeric_limits<TIn>::min())) * 1.001;
                bAllInRange = bIntegers && n < (1 << 20) && range.dLow <= 1.0 && dBound <= range.dHigh;
            }
        }
        int nBase = 0;
        auto window = [&](int m) -> const double* {
            if constexpr (bWiden)
                return buffer + (m - nBase);
            else
                return sums + m;
        };
        if constexpr (bWiden)
        {
            for (int b = 0; b < H; ++b)
                buffer[b] = static_cast<double>(sums[b]);
        }

        // Forms the sums up to index nUpTo one by one (the first and the last few).
        int nFormed = H;
        const int nEnd = n + H;
        TOut sum = sums[H - 1];
        auto form = [&](int nUpTo) {
            for (int m = nFormed; m < nUpTo; ++m)
            {
                sum = AddWrapping(sum, ConvertSample<TOut>(x[m - H]));
                sums[m] = sum;
                if constexpr (bWiden)
                    buffer[m - nBase] = static_cast<double>(sum);
            }
            if (nUpTo > nFormed)
                nFormed = nUpTo;
        };
        // Beside the windows only the additions run one by one: the inputs they take are
        // converted before (one vector conversion for several values), and the sums they give
        // are widened for the windows after.
        alignas(64) TOut converted[KW];
        int nConvertedBase = 0;
        auto convert = [&](int nFrom, int nTo) {
            for (int m = nFrom; m < nTo; ++m)
                converted[m - nFrom] = ConvertSample<TOut>(x[m - H]);
            nConvertedBase = nFrom;
        };
        auto chain = [&](int nUpTo) {
            for (int m = nFormed; m < nUpTo; ++m)
            {
                sum = AddWrapping(sum, converted[m - nConvertedBase]);
                sums[m] = sum;
            }
            if (nUpTo > nFormed)
                nFormed = nUpTo;
        };
        auto widen = [&](int nFrom, int nTo) {
            if constexpr (bWiden)
            {
                for (int m = nFrom; m < nTo; ++m)
                    buffer[m - nBase] = static_cast<double>(sums[m]);
            }
        };

        // Sums up to nChecked were tested for the float32 rounding range; the last one that failed
        // lies before nBadEnd.
        int nChecked = 0, nBadEnd = 0;
        auto checkFormed = [&]() {
            if constexpr (std::is_same_v<TOut, float32>)
            {
                if (!bAllInRange && nFormed > nChecked)
                {
                    if (!AllInFloatRoundingRange<V>(window(nChecked), nFormed - nChecked, range))
                        nBadEnd = nFormed;
                    nChecked = nFormed;
                }
            }
        };

        form(KW + H < nEnd ? KW + H : nEnd);
        int j = 0;
        for (; j + KW <= n; j += KW)
        {
            // Keep the window start and the sums still to come inside the buffer.
            if (bWiden && nFormed + KW - nBase > Capacity)
            {
                const int nKeep = nFormed - j;
                std::memmove(buffer, buffer + (j - nBase), static_cast<std::size_t>(nKeep) * sizeof(double));
                nBase = j;
            }
            checkFormed();
            // The sums of the next K * W windows, spread over the taps.
            const int nFrom = nFormed;
            const int nTarget = nFormed + KW < nEnd ? nFormed + KW : nEnd;
            const int nPerTap = (nTarget - nFormed + nTaps - 1) / nTaps;
            convert(nFrom, nTarget);
            auto sideWork = [&](int) {
                chain(nFormed + nPerTap < nTarget ? nFormed + nPerTap : nTarget);
            };
            const double* xd = window(j);
            if (std::is_same_v<TOut, float32> && nBadEnd <= j)
                WindowsBlocked<V, K, TOut, true, false>(xd, c, nTaps, pdGain, out + j, sideWork);
            else
                WindowsBlocked<V, K, TOut, false, false>(xd, c, nTaps, pdGain, out + j, sideWork);
            chain(nTarget);
            widen(nFrom, nTarget);
        }
        form(nEnd);
        checkFormed();
        if (j < n)
        {
            const double* xd = window(j);
            if (std::is_same_v<TOut, float32> && nBadEnd <= j)
                WindowsRemainder<V, K, TOut, true>(xd, n - j, c, nTaps, pdGain, out + j);
            else
                WindowsRemainder<V, K, TOut, false>(xd, n - j, c, nTaps, pdGain, out + j);
        }
    }
}

// The conversion loop as the compiler vectorises it for V's instruction set.
template <typename V, typename TIn, typename TOut>
void Convert(const TIn* in, int n, TOut* out)
{
    if constexpr (std::is_same_v<TIn, TOut>)
    {
        // A copy in V's integer registers: bits unchanged, and on short blocks faster than the C
        // library's copy, which some processors run slowly when source and destination alias
        // within a page. Overlap with the output behind the input needs the library's memmove.
        const std::size_t nBytes = n > 0 ? static_cast<std::size_t>(n) * sizeof(TOut) : 0;
        const char* pIn = reinterpret_cast<const char*>(in);
        char* pOut = reinterpret_cast<char*>(out);
        if (pOut > pIn && pOut < pIn + nBytes)
        {
            std::memmove(pOut, pIn, nBytes);
            return;
        }
        std::size_t i = 0;
        for (; i + 4 * V::Bytes <= nBytes; i += 4 * V::Bytes)
            V::Copy4(pOut + i, pIn + i);
        for (; i + V::Bytes <= nBytes; i += V::Bytes)
            V::Copy1(pOut + i, pIn + i);
        if (i < nBytes)
            std::memcpy(pOut + i, pIn + i, nBytes - i);
    }
    else
    {
        const TIn* __restrict pIn = in;
        TOut* __restrict pOut = out;
        for (int i = 0; i < n; ++i)
            pOut[i] = ConvertSample<TOut>(pIn[i]);
    }
}

template <typename V, typename A, typename B>
const KernelSet<A, B>& Table()
{
    static constexpr KernelSet<A, B> kernels{&FirWindows<V, A, B>, &Convert<V, A, B>, &RunningSum<V, A, B>,
                                             &IntegratedWindows<V, A, B>};
    return kernels;
}
}
