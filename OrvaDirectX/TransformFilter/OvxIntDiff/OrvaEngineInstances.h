// Explicit instantiation of the element classes, one input type per translation unit so that
// the 36 pairs build in parallel. Included only by the OrvaEngineInstances*.cpp files.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"

#define ORVA_ENGINE_INSTANTIATE_PAIR(TIn, TOut)                                                    \
    template class CIdentity<TIn, TOut>;                                                           \
    template class CFIR<TIn, TOut, TIn>;                                                           \
    template class CDiff1<TIn, TOut>;                                                              \
    template class CDiff2<TIn, TOut>;                                                              \
    template class CIIR<TIn, TOut>;                                                                \
    template class CInt1<TIn, TOut>;                                                               \
    template class CDefaultOverrangeChecker<TIn, TOut>;

// The integrator's FIR stage over running sums, for the five output types other than TIn (for
// TOut equal to TIn it is CFIR<TIn, TIn, TIn>, instantiated with the pair).
#define ORVA_ENGINE_INSTANTIATE_SUM_STAGES(TIn, A, B, C, D, E)                                     \
    template class CFIR<A, A, TIn>;                                                                \
    template class CFIR<B, B, TIn>;                                                                \
    template class CFIR<C, C, TIn>;                                                                \
    template class CFIR<D, D, TIn>;                                                                \
    template class CFIR<E, E, TIn>;

using Orvanta::Engine::float32;
using Orvanta::Engine::float64;
using Orvanta::Engine::int16;
using Orvanta::Engine::int32;
using Orvanta::Engine::int64;
using Orvanta::Engine::int8;
