// The factories of the engine: CIntDiffAllocator builds the processing element for an order of
// integration and a pair of sample types, CDefaultOverrangeCheckerAllocator the overrange checker
// for the same pair. The caller owns what they return and destroys it through the virtual
// destructor. Both keep no state.
//
// A run-time pair of sample types (from the media formats) picks the instantiation like this:
//
//     const SampleTypeLookup in = LookupSampleType(wInTag, nInBytes);
//     const SampleTypeLookup out = LookupSampleType(wOutTag, nOutBytes);
//     // ... Refused: E_FAIL; UnknownTag: keep what is there ...
//     DispatchSampleTypes(in.eType, out.eType, [&](auto tIn, auto tOut) {
//         using TIn = typename decltype(tIn)::type;
//         using TOut = typename decltype(tOut)::type;
//         pChecker = CDefaultOverrangeCheckerAllocator::Allocate<TIn, TOut>();
//         hr = CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pElement);
//     });
//
// The 36 pairs of every element class are instantiated once in the engine library; the extern
// declarations below keep other translation units from instantiating them again.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEnginePlatform.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaDiff.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIIR.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiff.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaOverrangeChecker.h"

#include <new>

class CIntDiffAllocator
{
public:
    // Order -2: CDiff2, -1: CDiff1, 1: CInt1, anything else: CIdentity (order 0).
    template <typename TIn, typename TOut>
    static HRESULT Allocate(const int* pnOrder, CIntDiff** ppIntDiff)
    {
        using namespace Orvanta::Engine;
        if (ppIntDiff == nullptr || pnOrder == nullptr)
            return E_POINTER;
        *ppIntDiff = nullptr;
        const int nOrder = *pnOrder;
        CIntDiff* pElement = nullptr;
        try
        {
            switch (nOrder)
            {
            case -2:
                pElement = new CDiff2<TIn, TOut>;
                pElement->SetCoefficients(Diff2Coefficients.data(), Diff2Coefficients.size());
                break;
            case -1:
                pElement = new CDiff1<TIn, TOut>;
                pElement->SetCoefficients(Diff1Coefficients.data(), Diff1Coefficients.size());
                break;
            case 1:
                pElement = new CInt1<TIn, TOut>;
                pElement->SetCoefficients(Int1Coefficients.data(), Int1Coefficients.size());
                break;
            default:
                pElement = new CIdentity<TIn, TOut>;
                break;
            }
        }
        catch (const std::bad_alloc&)
        {
            delete pElement;
            return E_OUTOFMEMORY;
        }
        pElement->SetOrderOfIntegration(nOrder == -2 || nOrder == -1 || nOrder == 1 ? nOrder : 0);
        *ppIntDiff = pElement;
        return S_OK;
    }
};

class CDefaultOverrangeCheckerAllocator
{
public:
    // Null when no memory is left.
    template <typename TIn, typename TOut>
    static COverrangeChecker* Allocate()
    {
        return new (std::nothrow) CDefaultOverrangeChecker<TIn, TOut>;
    }
};

#define ORVA_ENGINE_EXTERN_PAIR_(TIn, TOut)                                                        \
    extern template class CIdentity<TIn, TOut>;                                                    \
    extern template class CFIR<TIn, TOut, TIn>;                                                    \
    extern template class CFIR<TOut, TOut, TIn>;                                                   \
    extern template class CDiff1<TIn, TOut>;                                                       \
    extern template class CDiff2<TIn, TOut>;                                                       \
    extern template class CInt1<TIn, TOut>;                                                        \
    extern template class CDefaultOverrangeChecker<TIn, TOut>;
ORVA_FOR_EACH_SAMPLE_TYPE_PAIR(ORVA_ENGINE_EXTERN_PAIR_)
#undef ORVA_ENGINE_EXTERN_PAIR_
