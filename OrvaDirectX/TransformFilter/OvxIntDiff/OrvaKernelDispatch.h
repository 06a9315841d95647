// Which kernels the elements use: the best instruction set of this processor, chosen once, or
// the one a test or benchmark switched to for a comparison. Elements look their kernels up at
// every block (one switch), so a switch takes effect at the next block.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernels.h"

namespace Orvanta::Engine::Kernels
{
// "scalar", "sse2", "avx2".
const char* InstructionSetName(EInstructionSet eSet);
// Whether this processor (and its operating system) can run the set's kernels.
bool IsSupported(EInstructionSet eSet);
// The widest supported set: the one elements use unless told otherwise.
EInstructionSet BestInstructionSet();
EInstructionSet ActiveInstructionSet();
// Makes eSet the active set; false (nothing changed) when the machine does not support it.
bool SetActiveInstructionSet(EInstructionSet eSet);

template <typename A, typename B>
const KernelSet<A, B>& KernelsFor(EInstructionSet eSet)
{
    switch (eSet)
    {
    case EInstructionSet::Avx2: return Avx2::Get<A, B>();
    case EInstructionSet::Sse2: return Sse2::Get<A, B>();
    default: return Scalar::Get<A, B>();
    }
}

template <typename A, typename B>
const KernelSet<A, B>& ActiveKernels()
{
    return KernelsFor<A, B>(ActiveInstructionSet());
}
}
