// Which kernels an element may use: the instruction sets this processor runs, the best of them
// (what every element takes unless it is given another), and the table of one set for a pair of
// sample types. Elements look their table up once, when they are initialised, and keep it.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernels.h"

namespace Orvanta::Engine::Kernels
{
// "scalar", "sse2", "avx2", "avx512".
const char* InstructionSetName(EInstructionSet eSet);
// Whether this processor (and its operating system) can run the set's kernels.
bool IsSupported(EInstructionSet eSet);
// The widest supported set.
EInstructionSet BestInstructionSet();

// The table of eSet, which must be supported.
template <typename A, typename B>
const KernelSet<A, B>& KernelsFor(EInstructionSet eSet)
{
    switch (eSet)
    {
    case EInstructionSet::Avx512: return Avx512::Get<A, B>();
    case EInstructionSet::Avx2: return Avx2::Get<A, B>();
    case EInstructionSet::Sse2: return Sse2::Get<A, B>();
    default: return Scalar::Get<A, B>();
    }
}
}
