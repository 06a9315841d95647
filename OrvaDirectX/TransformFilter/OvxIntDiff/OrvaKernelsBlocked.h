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

#include <cstring>
#include <type_traits>

namespace Orvanta::Engine::Kernels::Blocked
{
// Output types whose per-step rounding V can do in its lanes; int64 has no packed conversion
// before AVX-512 and takes the one-at-a-time path.
template <typename TOut>
inline constexpr bool HasLaneRounding = !std::is_same_v<TOut, int64>;

// Every lane rounded to TOut as ConvertSample<TOut> does, and widened back to double (exactly).
template <typename V, typename TOut>
typename V::D Round(typename V::D v)
{
    if constexpr (std::is_same_v<TOut, float64>)
        return v;
    else if constexpr (std::is_same_v<TOut, float32>)
        return V::RoundToFloat(v);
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

// K * W adjacent windows starting at xd[0] (doubles).
template <typename V, int K, typename TOut>
inline void WindowsBlocked(const double* xd, const double* c, int nTaps, const double* pdGain, TOut* out)
{
    using D = typename V::D;
    D acc[K];
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k)
        acc[k] = V::Zero();
    for (int i = 0; i < nTaps; ++i)
    {
        const D ci = V::Set1(c[i]);
        const double* xi = xd + i;
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            acc[k] = Round<V, TOut>(V::Add(acc[k], V::Mul(ci, V::Load(xi + k * V::W))));
    }
    if (pdGain != nullptr)
    {
        const D g = V::Set1(*pdGain);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k)
            acc[k] = Round<V, TOut>(V::Mul(acc[k], g));
    }
#pragma GCC unroll 16
    for (int k = 0; k < K; ++k)
        StoreLanes<V, TOut>(out + k * V::W, acc[k]);
}

template <typename V, typename TValue, typename TOut>
void FirWindows(const TValue* x, int n, const double* c, int nTaps, const double* pdGain, TOut* out)
{
    // Outputs per block, and the longest table the block buffer holds (the engine's have 13, 16
    // and 21 coefficients).
    constexpr int Block = 512;
    constexpr int MaxTaps = 64;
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
        constexpr int K = V::template Accumulators<TOut>;
        alignas(64) double buffer[std::is_same_v<TValue, double> ? 1 : Block + MaxTaps];
        for (int j0 = 0; j0 < n; j0 += Block)
        {
            const int nb = n - j0 < Block ? n - j0 : Block;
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
                const int nValues = nb + nTaps - 1;
                for (int k = 0; k < nValues; ++k)
                    buffer[k] = static_cast<double>(xs[k]);
                xd = buffer;
            }
            int j = 0;
            for (; j + K * V::W <= nb; j += K * V::W)
                WindowsBlocked<V, K>(xd + j, c, nTaps, pdGain, out + j0 + j);
            for (; j + V::W <= nb; j += V::W)
                WindowsBlocked<V, 1>(xd + j, c, nTaps, pdGain, out + j0 + j);
            if (j < nb)
                WindowsOneByOne<V>(xd + j, nb - j, c, nTaps, pdGain, out + j0 + j);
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

template <typename V, typename A, typename B>
const KernelSet<A, B>& Table()
{
    static constexpr KernelSet<A, B> kernels{&FirWindows<V, A, B>, &Convert<V, A, B>, &RunningSum<V, A, B>};
    return kernels;
}
}
