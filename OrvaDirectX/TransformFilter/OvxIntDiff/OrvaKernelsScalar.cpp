// The scalar kernels: the reference of the engine's arithmetic, one step at a time in exactly
// the order the elements define. Built without auto-vectorisation, so that it stays the scalar
// baseline the vector kernels are measured and checked against. The FIR loop still sums a block
// of outputs tap by tap (each output in its own order), which keeps it bound by throughput
// rather than by the latency of one running sum.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernels.h"

#include <cstring>
#include <type_traits>

namespace Orvanta::Engine::Kernels::Scalar
{
namespace
{
template <typename TValue, typename TOut>
void FirWindows(const TValue* x, int n, const double* c, int nTaps, const double* pdGain, TOut* out)
{
    constexpr int Block = 512;
    for (int j0 = 0; j0 < n; j0 += Block)
    {
        const int nb = n - j0 < Block ? n - j0 : Block;
        TOut* acc = out + j0;
        for (int b = 0; b < nb; ++b)
            acc[b] = 0;
        for (int i = 0; i < nTaps; ++i)
        {
            const double ci = c[i];
            const TValue* xs = x + j0 + i;
            for (int b = 0; b < nb; ++b)
                acc[b] = ConvertSample<TOut>(static_cast<double>(acc[b]) + ci * static_cast<double>(xs[b]));
        }
        if (pdGain != nullptr)
        {
            const double dGain = *pdGain;
            for (int b = 0; b < nb; ++b)
                acc[b] = ConvertSample<TOut>(static_cast<double>(acc[b]) * dGain);
        }
    }
}

template <typename TIn, typename TOut>
void Convert(const TIn* in, int n, TOut* out)
{
    if constexpr (std::is_same_v<TIn, TOut>)
    {
        if (n > 0)
            std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(TOut));
    }
    else
    {
        for (int i = 0; i < n; ++i)
            out[i] = ConvertSample<TOut>(in[i]);
    }
}

template <typename TIn, typename TOut>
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

// The reference order: all running sums first, then the windows over them.
template <typename TIn, typename TOut>
void IntegratedWindows(const TIn* x, int n, TOut* sums, const double* c, int nTaps, const double* pdGain, TOut* out)
{
    if (n <= 0 || nTaps < 1)
        return;
    const int nHistory = nTaps - 1;
    const TOut tStart = nHistory > 0 ? sums[nHistory - 1] : TOut{0};
    RunningSum<TIn, TOut>(x, static_cast<UINT>(n), tStart, sums + nHistory);
    FirWindows<TOut, TOut>(sums, n, c, nTaps, pdGain, out);
}
}

template <typename A, typename B>
const KernelSet<A, B>& Get()
{
    static constexpr KernelSet<A, B> kernels{&FirWindows<A, B>, &Convert<A, B>, &RunningSum<A, B>,
                                             &IntegratedWindows<A, B>};
    return kernels;
}

#define ORVA_KERNELS_INSTANTIATE_(A, B) template const KernelSet<A, B>& Get<A, B>();
ORVA_FOR_EACH_SAMPLE_TYPE_PAIR(ORVA_KERNELS_INSTANTIATE_)
#undef ORVA_KERNELS_INSTANTIATE_
}
