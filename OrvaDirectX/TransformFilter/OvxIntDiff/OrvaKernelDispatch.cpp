// Choice of the kernels' instruction set. Compiled with the baseline flags: it must run on every
// processor, to find out what this one has.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernelDispatch.h"

#include <cpuid.h>
#include <cstdint>

namespace Orvanta::Engine::Kernels
{
namespace
{
// The state components the operating system saves on a thread switch (XCR0); meaningful only
// where CPUID reports OSXSAVE.
std::uint64_t SavedStateComponents()
{
    std::uint32_t nLow = 0, nHigh = 0;
    __asm__ volatile("xgetbv" : "=a"(nLow), "=d"(nHigh) : "c"(0));
    return (static_cast<std::uint64_t>(nHigh) << 32) | nLow;
}

bool HasAvx512()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE))
        return false;
    // SSE, AVX (upper halves of ymm), opmask, upper halves of zmm0-15 and zmm16-31: all saved.
    constexpr std::uint64_t Zmm = 0xE6;
    if ((SavedStateComponents() & Zmm) != Zmm)
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    constexpr unsigned Needed = bit_AVX512F | bit_AVX512DQ | bit_AVX512BW | bit_AVX512VL;
    return (b & Needed) == Needed;
}

bool DetectSupport(EInstructionSet eSet)
{
    switch (eSet)
    {
    case EInstructionSet::Scalar: return true;
    case EInstructionSet::Sse2: return true;  // part of x86-64
    case EInstructionSet::Avx2:
        // The compiler's check includes the operating system's saving of the wide registers.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    case EInstructionSet::Avx512: return HasAvx512();
    }
    return false;
}
}

const char* InstructionSetName(EInstructionSet eSet)
{
    switch (eSet)
    {
    case EInstructionSet::Scalar: return "scalar";
    case EInstructionSet::Sse2: return "sse2";
    case EInstructionSet::Avx2: return "avx2";
    case EInstructionSet::Avx512: return "avx512";
    }
    return "?";
}

bool IsSupported(EInstructionSet eSet)
{
    static const bool bSupported[InstructionSetCount] = {
        DetectSupport(EInstructionSet::Scalar), DetectSupport(EInstructionSet::Sse2),
        DetectSupport(EInstructionSet::Avx2), DetectSupport(EInstructionSet::Avx512)};
    const int n = static_cast<int>(eSet);
    return n >= 0 && n < InstructionSetCount && bSupported[n];
}

EInstructionSet BestInstructionSet()
{
    static const EInstructionSet eBest = [] {
        for (int n = InstructionSetCount - 1; n > 0; --n)
            if (IsSupported(static_cast<EInstructionSet>(n)))
                return static_cast<EInstructionSet>(n);
        return EInstructionSet::Scalar;
    }();
    return eBest;
}
}
