// Choice of the kernels' instruction set. Compiled with the baseline flags: it must run on every
// processor, to find out what this one has.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernelDispatch.h"

#include <atomic>

namespace Orvanta::Engine::Kernels
{
namespace
{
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
    }
    return false;
}

std::atomic<int>& ActiveSet()
{
    static std::atomic<int> nActive{static_cast<int>(BestInstructionSet())};
    return nActive;
}
}

const char* InstructionSetName(EInstructionSet eSet)
{
    switch (eSet)
    {
    case EInstructionSet::Scalar: return "scalar";
    case EInstructionSet::Sse2: return "sse2";
    case EInstructionSet::Avx2: return "avx2";
    }
    return "?";
}

bool IsSupported(EInstructionSet eSet)
{
    static const bool bSupported[InstructionSetCount] = {DetectSupport(EInstructionSet::Scalar),
                                                         DetectSupport(EInstructionSet::Sse2),
                                                         DetectSupport(EInstructionSet::Avx2)};
    const int n = static_cast<int>(eSet);
    return n >= 0 && n < InstructionSetCount && bSupported[n];
}

EInstructionSet BestInstructionSet()
{
    for (int n = InstructionSetCount - 1; n > 0; --n)
        if (IsSupported(static_cast<EInstructionSet>(n)))
            return static_cast<EInstructionSet>(n);
    return EInstructionSet::Scalar;
}

EInstructionSet ActiveInstructionSet()
{
    return static_cast<EInstructionSet>(ActiveSet().load(std::memory_order_relaxed));
}

bool SetActiveInstructionSet(EInstructionSet eSet)
{
    if (!IsSupported(eSet))
        return false;
    ActiveSet().store(static_cast<int>(eSet), std::memory_order_relaxed);
    return true;
}
}
