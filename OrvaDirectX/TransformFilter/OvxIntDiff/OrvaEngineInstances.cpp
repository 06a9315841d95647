// The one place where the element classes are instantiated for all 36 pairs of sample types.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"

// Explicit instantiation of a class does not cover members it inherits, so the bases CFIR and CIIR
// are listed beside CDiff1, CDiff2 and CInt1. CInt1 also rests on CFIR<TOut, TOut, TIn>, which
// this list yields only when both types are equal.
#define ORVA_ENGINE_INSTANTIATE_PAIR_(TIn, TOut)                                                   \
    template class CIdentity<TIn, TOut>;                                                           \
    template class CFIR<TIn, TOut, TIn>;                                                           \
    template class CDiff1<TIn, TOut>;                                                              \
    template class CDiff2<TIn, TOut>;                                                              \
    template class CIIR<TIn, TOut>;                                                                \
    template class CInt1<TIn, TOut>;                                                               \
    template class CDefaultOverrangeChecker<TIn, TOut>;
// These instantiations stand at global scope because the class templates are declared there,
// outside Orvanta::Engine.
ORVA_FOR_EACH_SAMPLE_TYPE_PAIR(ORVA_ENGINE_INSTANTIATE_PAIR_)

// The integrator's FIR stage over running sums; for TIn equal to TOut it is the class above.
#define ORVA_ENGINE_INSTANTIATE_SUM_STAGE_(TIn, TOut) template class CFIR<TOut, TOut, TIn>;
#define ORVA_ENGINE_SUM_STAGES_FROM_(TIn, A, B, C, D, E)                                           \
    ORVA_ENGINE_INSTANTIATE_SUM_STAGE_(TIn, A)                                                     \
    ORVA_ENGINE_INSTANTIATE_SUM_STAGE_(TIn, B)                                                     \
    ORVA_ENGINE_INSTANTIATE_SUM_STAGE_(TIn, C)                                                     \
    ORVA_ENGINE_INSTANTIATE_SUM_STAGE_(TIn, D)                                                     \
    ORVA_ENGINE_INSTANTIATE_SUM_STAGE_(TIn, E)

namespace
{
using namespace Orvanta::Engine;
}
// In each row the input type comes first, then the five others: int8 with int16 gives CFIR<int16,
// int16, int8>. Listing the input type again among the five would instantiate CFIR<int8, int8,
// int8> a second time, which is an error. The short type names resolve here through the
// using-directive in the unnamed namespace above.
ORVA_ENGINE_SUM_STAGES_FROM_(int8, int16, int32, int64, float32, float64)
ORVA_ENGINE_SUM_STAGES_FROM_(int16, int8, int32, int64, float32, float64)
ORVA_ENGINE_SUM_STAGES_FROM_(int32, int8, int16, int64, float32, float64)
ORVA_ENGINE_SUM_STAGES_FROM_(int64, int8, int16, int32, float32, float64)
ORVA_ENGINE_SUM_STAGES_FROM_(float32, int8, int16, int32, int64, float64)
ORVA_ENGINE_SUM_STAGES_FROM_(float64, int8, int16, int32, int64, float32)
