// The engine's inner loops per instruction set, behind one interface.
//
// Four block operations carry nearly all of the engine's work: the full windows of a FIR stage,
// the conversion of the pass-through, the running sums of the integrator, and the integrator's
// running sums and full windows in one pass (so that the one dependent chain of the sums runs
// beside the independent window sums instead of before them). Each exists as a
// scalar kernel, the reference of the engine's arithmetic written step for step, and as vector
// kernels (SSE2, AVX2, AVX-512) that compute the same values bit for bit: register-blocked across output
// positions, input converted to double once per block, every sum taken in the same order and
// rounded to the output type after every step, never re-associated and never fused (the build
// uses -ffp-contract=off). Each instruction set lives in its own translation unit compiled with
// its own flags (OrvaKernelsScalar.cpp, OrvaKernelsSse2.cpp, OrvaKernelsAvx2.cpp,
// OrvaKernelsAvx512.cpp).
//
// Every element holds the kernels of one instruction set, taken when it is initialised: the
// processor's best unless the element was given another (tests and benchmarks compare kernels
// that way).
//
// This header declares types only: it is included by the per-instruction-set translation units,
// and an inline function compiled there with wider flags could be merged into callers that run on
// any processor. The dispatch lives in OrvaKernelDispatch.h.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaSampleTypes.h"

namespace Orvanta::Engine::Kernels
{
enum class EInstructionSet : int
{
    Scalar = 0,
    Sse2 = 1,
    Avx2 = 2,
    Avx512 = 3,  // AVX-512 F, BW, VL and DQ
};
inline constexpr int InstructionSetCount = 4;

// out[j] = the window x[j] .. x[j + nTaps - 1] weighted with c[0] (oldest) .. c[nTaps - 1], for j
// from 0 to n - 1 (x holds n + nTaps - 1 values): the running sum starts at 0 in TOut and takes
// one product after the other, converted to TOut after every step. With pdGain not null every
// value is then replaced by ConvertSample<TOut>(value * *pdGain).
template <typename TValue, typename TOut>
using FirWindowsFn = void (*)(const TValue* x, int n, const double* c, int nTaps,
                              const double* pdGain, TOut* out);

// out[i] = ConvertSample<TOut>(in[i]) for i from 0 to n - 1.
template <typename TIn, typename TOut>
using ConvertFn = void (*)(const TIn* in, int n, TOut* out);

// sums[i] = tStart + ConvertSample<TOut>(x[0]) + ... + ConvertSample<TOut>(x[i]), added one value
// after the other in TOut arithmetic; returns the last sum (tStart when n is 0).
template <typename TIn, typename TOut>
using RunningSumFn = TOut (*)(const TIn* x, UINT n, TOut tStart, TOut* sums);

// The running sums and the windows over them in one operation. sums[0] .. sums[nTaps - 2] hold
// the running sums before x[0]; for i from 0 to n - 1, sums[nTaps - 1 + i] = sums[nTaps - 2 + i] +
// ConvertSample<TOut>(x[i]) in TOut arithmetic (as RunningSumFn), and out[i] is the window
// sums[i] .. sums[i + nTaps - 1] (as FirWindowsFn over TOut values, gain step included). The result
// equals RunningSumFn followed by FirWindowsFn bit for bit.
template <typename TIn, typename TOut>
using IntegratedWindowsFn = void (*)(const TIn* x, int n, TOut* sums, const double* c, int nTaps,
                                     const double* pdGain, TOut* out);

// The kernels of one pair of sample types (A = input of the operation, B = its output).
template <typename A, typename B>
struct KernelSet
{
    FirWindowsFn<A, B> pfnFirWindows;
    ConvertFn<A, B> pfnConvert;
    RunningSumFn<A, B> pfnRunningSum;
    IntegratedWindowsFn<A, B> pfnIntegratedWindows;
};

// Every instruction set's table, one per pair; defined in that set's translation unit. Ask for a
// set only when the machine has it (IsSupported).
namespace Scalar
{
template <typename A, typename B>
const KernelSet<A, B>& Get();
}
namespace Sse2
{
template <typename A, typename B>
const KernelSet<A, B>& Get();
}
namespace Avx2
{
template <typename A, typename B>
const KernelSet<A, B>& Get();
}
namespace Avx512
{
template <typename A, typename B>
const KernelSet<A, B>& Get();
}

#define ORVA_KERNELS_EXTERN_(A, B)                                                                 \
    namespace Scalar                                                                               \
    {                                                                                              \
    extern template const KernelSet<A, B>& Get<A, B>();                                            \
    }                                                                                              \
    namespace Sse2                                                                                 \
    {                                                                                              \
    extern template const KernelSet<A, B>& Get<A, B>();                                            \
    }                                                                                              \
    namespace Avx2                                                                                 \
    {                                                                                              \
    extern template const KernelSet<A, B>& Get<A, B>();                                            \
    }                                                                                              \
    namespace Avx512                                                                               \
    {                                                                                              \
    extern template const KernelSet<A, B>& Get<A, B>();                                            \
    }
ORVA_FOR_EACH_SAMPLE_TYPE_PAIR(ORVA_KERNELS_EXTERN_)
#undef ORVA_KERNELS_EXTERN_
}
