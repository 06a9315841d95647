// The integrator: CInt1 forms the running sum of its input in the output type (the recursive
// stage held by CIIR), smooths the running sums with a 13-coefficient FIR stage of sum 1, and
// scales by one over the sample rate, so the result is in input units times seconds.
//
// The running sums are formed as the FIR stage reads them: the few it takes outside its full
// windows first, the rest in one pass with the windows (the fused kernel), so that the one
// dependent chain of the sums runs beside the window sums instead of before them. The FIR stage
// may consume fewer values than the call brings when the output room runs out, so after every
// call each stage is rewound to the running sum at the consumption point, and the unconsumed
// values are summed again when the caller passes them anew.
//
// The integrate adaptors let one loop integrate either the element's input (TIn) or the running
// sums of a previous stage (TOut) through one virtual call. Filter uses them as automatic
// objects, so a call allocates nothing beyond the stage buffers, which only grow to the largest
// call seen.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaFIR.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace Orvanta::Engine
{
inline constexpr std::array<double, 13> Int1Coefficients = {
    -6.535912321229621e-05,
    0.00038248957968683647,
    -0.0013366591413295694,
    0.004054775039012647,
    -0.013090108422658227,
    0.07173498112705107,
    0.8766397618828967,
    0.07173498112705107,
    -0.013090108422658227,
    0.004054775039012647,
    -0.0013366591413295694,
    0.00038248957968683647,
    -6.535912321229621e-05,
};
}

template <typename TIn, typename TOut>
class CSimpleIIRIntegrateAdaptor
{
public:
    // One running-sum stage per unit of the order of integration.
    struct IntegrationStage
    {
        TOut m_tLast = 0;           // running sum up to the last consumed value
        std::vector<TOut> m_vData;  // running sums of the present call's values
        UINT m_nCount = 0;          // valid values in m_vData
        TOut m_tCallStart = 0;      // m_tLast when the present call began, for the rewind
    };

    class CAbstractIntegrateAdaptor
    {
    public:
        virtual ~CAbstractIntegrateAdaptor() = default;
        virtual void Integrate(IntegrationStage& stage, UINT nValues) = 0;
        virtual CAbstractIntegrateAdaptor* Clone() const = 0;
    };

    // Sums the values at pData with the running-sum kernel of the element's kernel table.
    template <typename T>
    class CTypeIntegrateAdaptor : public CAbstractIntegrateAdaptor
    {
    public:
        CTypeIntegrateAdaptor(const T* pData, const Orvanta::Engine::Kernels::KernelSet<T, TOut>* pKernels)
            : m_pData(pData), m_pKernels(pKernels)
        {
        }

        void Integrate(IntegrationStage& stage, UINT nValues) override
        {
            stage.m_nCount = nValues;
            if (nValues > stage.m_vData.size())
                stage.m_vData.resize(nValues);
            stage.m_tLast = m_pKernels->pfnRunningSum(m_pData, nValues, stage.m_tLast, stage.m_vData.data());
        }

        CAbstractIntegrateAdaptor* Clone() const override { return new CTypeIntegrateAdaptor(m_pData, m_pKernels); }

    private:
        const T* m_pData;  // not owned
        const Orvanta::Engine::Kernels::KernelSet<T, TOut>* m_pKernels;
    };

    // Owns one adaptor and forwards to it.
    class CSmartIntegrateAdaptor : public CAbstractIntegrateAdaptor
    {
    public:
        explicit CSmartIntegrateAdaptor(CAbstractIntegrateAdaptor* pAdaptor = nullptr) : m_pAdaptor(pAdaptor) {}
        CSmartIntegrateAdaptor(const CSmartIntegrateAdaptor&) = delete;
        CSmartIntegrateAdaptor& operator=(const CSmartIntegrateAdaptor&) = delete;
        ~CSmartIntegrateAdaptor() override { delete m_pAdaptor; }

        void Reset(CAbstractIntegrateAdaptor* pAdaptor)
        {
            if (pAdaptor != m_pAdaptor)
            {
                delete m_pAdaptor;
                m_pAdaptor = pAdaptor;
            }
        }
        CAbstractIntegrateAdaptor* Get() const { return m_pAdaptor; }

        void Integrate(IntegrationStage& stage, UINT nValues) override
        {
            if (m_pAdaptor != nullptr)
                m_pAdaptor->Integrate(stage, nValues);
        }
        CAbstractIntegrateAdaptor* Clone() const override
        {
            return new CSmartIntegrateAdaptor(m_pAdaptor != nullptr ? m_pAdaptor->Clone() : nullptr);
        }

    private:
        CAbstractIntegrateAdaptor* m_pAdaptor;
    };
};

// The integrating stage: the FIR stage over running sums, plus the running-sum stages.
template <typename TIn, typename TOut>
class CIIR : public CFIR<TOut, TOut, TIn>
{
protected:
    using IntegrationStage = typename CSimpleIIRIntegrateAdaptor<TIn, TOut>::IntegrationStage;

    std::vector<IntegrationStage> m_vStages;
};

template <typename TIn, typename TOut>
class CInt1 : public CIIR<TIn, TOut>
{
    using Stage = CFIR<TOut, TOut, TIn>;
    using Adaptors = CSimpleIIRIntegrateAdaptor<TIn, TOut>;

public:
    // The untyped operation and the element's own typed one; the FIR stage's Filter over running
    // sums stays internal.
    using CFilterDispatcher<TIn, TOut>::Filter;

    HRESULT Init(double dSampleRate) override
    {
        m_pInputKernels = this->template ChosenKernels<TIn, TOut>();
        const int nOrder = this->GetOrderOfIntegration();
        // A negative order would size the stage vector from a negative count.
        if (nOrder <= 0)
            return E_FAIL;
        // An invalid rate is refused before anything is reset: resetting the running sums while
        // the FIR history kept the previous stream's sums would mix two streams in one window.
        if (!(dSampleRate > 0.0))
            return E_FAIL;
        if (this->m_vStages.size() != static_cast<std::size_t>(nOrder))
            this->m_vStages.resize(static_cast<std::size_t>(nOrder));
        for (auto& stage : this->m_vStages)
        {
            stage.m_tLast = 0;
            stage.m_vData.clear();
            stage.m_nCount = 0;
            stage.m_tCallStart = 0;
        }
        // Too few coefficients still succeeds here; every Filter then refuses.
        Stage::Init(dSampleRate);
        return S_OK;
    }

    HRESULT Filter(const TIn* input, int nIn, TOut* pTDataOut, int nOutMax,
                   UINT* piValuesInFiltered, UINT* piValuesOutFiltered) override
    {
        // Missing pointers are reported by the FIR stage before anything changes.
        if (pTDataOut == nullptr || piValuesInFiltered == nullptr)
            return Stage::Filter(static_cast<const TOut*>(nullptr), nIn, pTDataOut, nOutMax,
                                 piValuesInFiltered, piValuesOutFiltered);
        if (nIn < 0 || this->m_vStages.empty())
        {
            *piValuesInFiltered = 0;
            return E_FAIL;
        }

        // With one stage (the integrator) the running sums are formed as the FIR stage needs
        // them: here only those it reads outside its full windows (the values that complete the
        // priming, and those of the windows that still reach into the history); FullWindows forms
        // the rest beside the windows, in one pass. Further stages integrate whole calls.
        const bool bFormAsNeeded = this->m_vStages.size() == 1;
        UINT nFirst = static_cast<UINT>(nIn);
        if (bFormAsNeeded)
        {
            int nPrefix = this->m_nHistoryLength;
            if (this->m_eState == Orvanta::Engine::Priming)
                nPrefix += std::max(0, this->m_nHistoryLength - static_cast<int>(this->m_lstHistory.size()));
            nFirst = static_cast<UINT>(std::clamp(nPrefix, 0, nIn));
        }

        typename Adaptors::template CTypeIntegrateAdaptor<TIn> inputAdaptor(input, m_pInputKernels);
        typename Adaptors::template CTypeIntegrateAdaptor<TOut> sumsAdaptor(nullptr, this->m_pKernels);
        typename Adaptors::CAbstractIntegrateAdaptor* pAdaptor = &inputAdaptor;
        for (auto& stage : this->m_vStages)
        {
            stage.m_tCallStart = stage.m_tLast;
            pAdaptor->Integrate(stage, &stage == &this->m_vStages.back() ? nFirst : static_cast<UINT>(nIn));
            sumsAdaptor = typename Adaptors::template CTypeIntegrateAdaptor<TOut>(stage.m_vData.data(), this->m_pKernels);
            pAdaptor = &sumsAdaptor;
        }
        IntegrationStage& last = this->m_vStages.back();
        if (last.m_vData.size() < static_cast<std::size_t>(nIn))
            last.m_vData.resize(static_cast<std::size_t>(nIn));
        if (bFormAsNeeded)
        {
            m_pPendingInput = input;
            m_nPendingInput = static_cast<UINT>(nIn);
        }

        HRESULT hr;
        try
        {
            hr = Stage::Filter(last.m_vData.data(), nIn, pTDataOut, nOutMax, piValuesInFiltered, piValuesOutFiltered);
        }
        catch (...)
        {
            // The missing out-count is reported after the FIR stage consumed; the running sums
            // must still match what was consumed.
            m_pPendingInput = nullptr;
            Rewind(*piValuesInFiltered);
            throw;
        }
        if (FAILED(hr))
        {
            // A refused call leaves the sums of the whole call, as the separate passes did.
            if (bFormAsNeeded)
                FormSums(last, static_cast<UINT>(nIn));
            m_pPendingInput = nullptr;
            return hr;
        }
        m_pPendingInput = nullptr;
        Rewind(*piValuesInFiltered);
        return S_OK;
    }

protected:
    using IntegrationStage = typename CIIR<TIn, TOut>::IntegrationStage;

    // The windows over the running sums x[0] .. x[nWindows + L - 1], which lie in the stage's
    // buffer. While a call's sums are formed as needed, the ones missing are formed here together
    // with the windows (the fused kernel); otherwise the FIR stage's kernels filter them.
    void FullWindows(const TOut* x, int nWindows, const double* pdGain, TOut* pOut) override
    {
        if (m_pPendingInput != nullptr)
        {
            IntegrationStage& stage = this->m_vStages.back();
            const int L = this->m_nHistoryLength;
            const UINT nFirst = static_cast<UINT>(x - stage.m_vData.data());
            const UINT nNeeded = nFirst + static_cast<UINT>(nWindows + L);
            if (stage.m_nCount == nFirst + static_cast<UINT>(L) && nNeeded <= m_nPendingInput)
            {
                m_pInputKernels->pfnIntegratedWindows(
                    m_pPendingInput + stage.m_nCount, nWindows, stage.m_vData.data() + nFirst,
                    this->m_vCoefficients.data(), L + 1, pdGain, pOut);
                stage.m_nCount = nNeeded;
                stage.m_tLast = stage.m_vData[nNeeded - 1];
                return;
            }
            FormSums(stage, nNeeded);
        }
        Stage::FullWindows(x, nWindows, pdGain, pOut);
    }

    // Forms the running sums of the pending input up to nCount values.
    void FormSums(IntegrationStage& stage, UINT nCount)
    {
        if (m_pPendingInput == nullptr || nCount <= stage.m_nCount || nCount > m_nPendingInput)
            return;
        stage.m_tLast = m_pInputKernels->pfnRunningSum(
            m_pPendingInput + stage.m_nCount, nCount - stage.m_nCount, stage.m_tLast,
            stage.m_vData.data() + stage.m_nCount);
        stage.m_nCount = nCount;
    }

    void Rewind(UINT nConsumed)
    {
        for (auto& stage : this->m_vStages)
        {
            if (nConsumed == 0)
                stage.m_tLast = stage.m_tCallStart;
            else if (nConsumed <= stage.m_nCount)
                stage.m_tLast = stage.m_vData[nConsumed - 1];
        }
    }

private:
    // The present call's input while its running sums are formed as needed (null otherwise).
    const TIn* m_pPendingInput = nullptr;
    UINT m_nPendingInput = 0;

protected:
    // The kernels over the element's input, taken at Init (the stage's own take the sums).
    const Orvanta::Engine::Kernels::KernelSet<TIn, TOut>* m_pInputKernels = this->template ChosenKernels<TIn, TOut>();
};
