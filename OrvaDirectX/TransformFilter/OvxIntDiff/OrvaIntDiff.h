// CIntDiff: the processing-element interface of the engine, its typed dispatch base and the
// pass-through element.
//
// The filter holds one element at a time and drives it through CIntDiff only: Init at every
// discontinuity, the untyped Filter for every input block, GetPrerollSampleCount for its own
// preroll. Each element is a class template over the input and output sample type, instantiated
// for all 36 pairs, so that every loop runs over one fixed pair of types.
//
// The block contract every element keeps: input is consumed strictly in order from the first
// value; apart from the values a filtering element holds back while it primes its history, each
// consumed value yields exactly one output value; the caller passes the unconsumed rest again,
// with the room left or a fresh buffer. Counts describe the present call only.
//
// Threads: an element holds no lock and shares no state with other elements; it is used by one
// thread at a time (the filter calls it under its receive lock, or under both filter locks while
// it builds or replaces one).
//
// Kernels: an element runs the kernels of one instruction set (OrvaKernels.h), the processor's
// best unless it is given another with SetInstructionSet; it takes that set's table at Init and
// keeps it until the next Init, so a block never looks anything up.
//
// The order of the virtual operations is the element's ABI; do not reorder them.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEnginePlatform.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernelDispatch.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaSampleTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

class CIntDiff
{
public:
    CIntDiff() = default;
    CIntDiff(const CIntDiff&) = delete;
    CIntDiff& operator=(const CIntDiff&) = delete;

    virtual ~CIntDiff() = default;
    virtual UINT GetCoefficientCount() { return static_cast<UINT>(m_vCoefficients.size()); }
    virtual UINT GetPrerollSampleCount() { return GetCoefficientCount() / 2; }
    virtual UINT GetPostrollSampleCount() { return GetCoefficientCount() - GetPrerollSampleCount(); }
    virtual UINT GetAttribute() { return m_nAttribute; }
    virtual int GetOrderOfIntegration() { return m_nOrderOfIntegration; }
    virtual UINT SetAttribute(UINT nAttribute)
    {
        m_nAttribute = nAttribute;
        return m_nAttribute;
    }
    virtual int SetOrderOfIntegration(int nOrderOfIntegration)
    {
        m_nOrderOfIntegration = nOrderOfIntegration;
        return m_nOrderOfIntegration;
    }
    // Prepares the element for a new continuous stream at dSampleRate samples per second.
    virtual HRESULT Init(double dSampleRate) = 0;
    // The block operation on buffers of the element's own input and output types.
    virtual HRESULT Filter(const void* input, int nIn, void* pTDataOut, int nOutMax,
                           UINT* piValuesInFiltered, UINT* piValuesOutFiltered) = 0;

    // The factory fills the coefficients; index 0 weights the oldest value of a window.
    void SetCoefficients(const double* pdCoefficients, std::size_t nCount)
    {
        m_vCoefficients.assign(pdCoefficients, pdCoefficients + nCount);
    }
    const std::vector<double>& GetCoefficients() const { return m_vCoefficients; }

    // The instruction set whose kernels the element takes at its next Init; false (nothing
    // changed) for a set this machine cannot run.
    bool SetInstructionSet(Orvanta::Engine::Kernels::EInstructionSet eSet)
    {
        if (!Orvanta::Engine::Kernels::IsSupported(eSet))
            return false;
        m_eInstructionSet = eSet;
        return true;
    }
    Orvanta::Engine::Kernels::EInstructionSet GetInstructionSet() const { return m_eInstructionSet; }

protected:
    // The table of the element's instruction set for one pair of types (what Init keeps).
    template <typename A, typename B>
    const Orvanta::Engine::Kernels::KernelSet<A, B>* ChosenKernels() const
    {
        return &Orvanta::Engine::Kernels::KernelsFor<A, B>(m_eInstructionSet);
    }

    UINT m_nAttribute = 1;
    int m_nOrderOfIntegration = 0;
    std::vector<double> m_vCoefficients;
    Orvanta::Engine::Kernels::EInstructionSet m_eInstructionSet = Orvanta::Engine::Kernels::BestInstructionSet();
};

// Fixes the element's input and output types and routes the untyped block operation to the typed
// one; it holds nothing itself.
template <typename TIn, typename TOut>
class CFilterDispatcher : public CIntDiff
{
    static_assert(Orvanta::Engine::IsSampleType<TIn> && Orvanta::Engine::IsSampleType<TOut>,
                  "elements exist for the six sample types only");

public:
    using InputType = TIn;
    using OutputType = TOut;

    HRESULT Filter(const void* input, int nIn, void* pTDataOut, int nOutMax,
                   UINT* piValuesInFiltered, UINT* piValuesOutFiltered) final
    {
        return Filter(static_cast<const TIn*>(input), nIn, static_cast<TOut*>(pTDataOut), nOutMax,
                      piValuesInFiltered, piValuesOutFiltered);
    }
    virtual HRESULT Filter(const TIn* input, int nIn, TOut* pTDataOut, int nOutMax,
                           UINT* piValuesInFiltered, UINT* piValuesOutFiltered) = 0;
};

// Order of integration 0: converts each value to the output type. No stream state, no history,
// no failure; every call is independent of the ones before.
template <typename TIn, typename TOut>
class CIdentity : public CFilterDispatcher<TIn, TOut>
{
public:
    using CFilterDispatcher<TIn, TOut>::Filter;

    HRESULT Init(double /*dSampleRate*/) override
    {
        m_pKernels = this->template ChosenKernels<TIn, TOut>();
        return S_OK;
    }

    HRESULT Filter(const TIn* input, int nIn, TOut* pTDataOut, int nOutMax,
                   UINT* piValuesInFiltered, UINT* piValuesOutFiltered) override
    {
        // Negative counts have no meaning; treating them as empty keeps the reported counts
        // from turning into huge unsigned values.
        const int n = std::max(0, std::min(nIn, nOutMax));
        *piValuesOutFiltered = static_cast<UINT>(n);
        *piValuesInFiltered = static_cast<UINT>(n);
        // For one type a copy of the bits: NaN payloads and signs of zero stay as they are.
        m_pKernels->pfnConvert(input, n, pTDataOut);
        return S_OK;
    }

protected:
    // Until the first Init, the best set's (an element is always usable).
    const Orvanta::Engine::Kernels::KernelSet<TIn, TOut>* m_pKernels = this->template ChosenKernels<TIn, TOut>();
};
