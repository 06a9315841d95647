// CFIR: the streaming FIR stage shared by the differentiators and the integrator.
//
// The stage keeps the last L = N - 1 values of its stream (as doubles) and writes, for every new
// value, the weighted sum of the window of N values ending there, scaled by a gain that turns
// units per sample into units per second. Sums run in the output type and are converted after
// every step, exactly as the measurement chain has always computed them; for integer and float32
// outputs this makes the first L values of a call (computed as two separately converted partial
// sums, history part and input part) depend on how the stream was cut into calls. That is the
// established behaviour downstream consumers compare against, so it is kept bit for bit.
//
// States: Priming (history filling; nothing written), Running, Draining (entered by an empty call
// while Running; only further empty calls are accepted until Init).
//
// Performance: once Running, Filter allocates nothing. The history is a vector of exactly L
// doubles whose storage is reserved by Init; full windows are summed coefficient by coefficient
// over a block of outputs, which keeps every output's order of operations and lets the compiler
// vectorise across outputs.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEnginePlatform.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiff.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace Orvanta::Engine
{
// Relative comparison: false when b / a lies strictly within tolerance of 1; any NaN differs.
inline bool IsDifferent(double a, double b, double tolerance)
{
    if (a == 0.0 || b == 0.0)
        return a != b;
    if (a == b)
        return false;
    const double r = b / a;
    return !(r - tolerance < 1.0 && r + tolerance > 1.0);
}

// The gain step is skipped for a gain within one part in 2^52 of 1.
inline constexpr double GainTolerance = 2.220446049250313e-16;

enum EFIRState : int32
{
    Priming = 0,
    Running = 1,
    Draining = 2
};
}

template <typename TValue, typename TOut, typename TIn>
class CFIR : public CFilterDispatcher<TIn, TOut>
{
public:
    using CFilterDispatcher<TIn, TOut>::Filter;

    HRESULT Init(double dSampleRate) override
    {
        m_pKernels = this->template ChosenKernels<TValue, TOut>();
        // A NaN rate is refused like a non-positive one: it would turn every output into the
        // conversion of NaN.
        if (!(dSampleRate > 0.0))
            return E_FAIL;
        m_dGain = std::pow(dSampleRate, -static_cast<double>(this->GetOrderOfIntegration()));
        m_eState = Orvanta::Engine::Priming;
        m_nHistoryLength = static_cast<int>(this->GetCoefficientCount()) - 1;
        if (m_nHistoryLength <= 0)
            return E_FAIL;
        m_lstHistory.clear();
        m_lstHistory.reserve(static_cast<std::size_t>(m_nHistoryLength));
        m_itDrain = 0;
        return S_OK;
    }

    // The stage's block operation on values of the filtered stream (for the differentiators the
    // element's typed Filter itself).
    virtual HRESULT Filter(const TValue* input, int nIn, TOut* pTDataOut, int nOutMax,
                           UINT* piValuesInFiltered, UINT* piValuesOutFiltered)
    {
        using namespace Orvanta::Engine;

        ORVA_ASSERT_POINTER(pTDataOut, FilterFunctionName());
        ORVA_ASSERT_POINTER(piValuesInFiltered, FilterFunctionName());
        *piValuesInFiltered = 0;
        // Negative counts have no meaning; refusing them keeps the loops below in bounds.
        if (nIn < 0 || nOutMax < 0)
            return E_FAIL;

        // Written values still waiting for the gain step (the running windows take it in their
        // own pass).
        const bool bGain = IsDifferent(m_dGain, 1.0, GainTolerance);
        int out = 0;
        int nGainPending = 0;
        if (m_eState == Running && nIn == 0)
        {
            m_eState = Draining;
            m_itDrain = 0;
            out = Drain(pTDataOut, nOutMax);
            nGainPending = out;
        }
        else if (m_eState == Draining)
        {
            if (nIn != 0)
                return E_FAIL;
            out = Drain(pTDataOut, nOutMax);
            nGainPending = out;
        }
        else
        {
            if (m_eState == Priming)
            {
                const int need = m_nHistoryLength - static_cast<int>(m_lstHistory.size());
                if (need <= 0)
                    return E_FAIL;
                int take = nIn;
                if (nIn >= need)
                {
                    take = need;
                    m_eState = Running;
                }
                for (int i = 0; i < take; ++i)
                    m_lstHistory.push_back(static_cast<double>(input[i]));
                input += take;
                nIn -= take;
                *piValuesInFiltered += static_cast<UINT>(take);
            }
            if (m_eState == Running && nIn >= 1)
            {
                if (!IsConsistent())
                    return E_FAIL;
                out = std::min(nIn, nOutMax);
                FilterRunning(input, out, pTDataOut, bGain);
                *piValuesInFiltered += static_cast<UINT>(out);
            }
        }

        if (bGain)
            ApplyGain(pTDataOut, nGainPending);

        ORVA_ASSERT_POINTER(piValuesOutFiltered, FilterFunctionName());
        *piValuesOutFiltered = static_cast<UINT>(out);
        return S_OK;
    }

    // "CFIR<TValue,TOut,TIn>::Filter" with the element-name forms of the three types.
    static const char* FilterFunctionName()
    {
        using namespace Orvanta::Engine;
        static const std::string name = std::string("CFIR<") + SampleTypeName<TValue>() + "," +
                                        SampleTypeName<TOut>() + "," + SampleTypeName<TIn>() +
                                        ">::Filter";
        return name.c_str();
    }

protected:
    // Running means: exactly L history values and N = L + 1 coefficients.
    bool IsConsistent() const
    {
        return m_nHistoryLength > 0 &&
               m_lstHistory.size() == static_cast<std::size_t>(m_nHistoryLength) &&
               this->m_vCoefficients.size() == m_lstHistory.size() + 1;
    }

    // The gain step: each value already stored in TOut is scaled in double and converted again.
    void ApplyGain(TOut* __restrict pOut, int n) const
    {
        using namespace Orvanta::Engine;
        const double dGain = m_dGain;
        for (int i = 0; i < n; ++i)
            pOut[i] = ConvertSample<TOut>(static_cast<double>(pOut[i]) * dGain);
    }

    // Writes the windows ending at x[0] .. x[n-1] (with the gain step when bGain) and moves the
    // last values into the history.
    void FilterRunning(const TValue* __restrict x, int n, TOut* __restrict pOut, bool bGain)
    {
        using namespace Orvanta::Engine;
        const int L = m_nHistoryLength;
        const int N = L + 1;
        const double* __restrict c = this->m_vCoefficients.data();
        double* __restrict h = m_lstHistory.data();

        // Windows that still reach into the history: history part and input part are summed
        // separately and added in the output type.
        const int nSplit = std::min(n, L);
        for (int j = 0; j < nSplit; ++j)
        {
            TOut a = 0;
            for (int i = 0; i < L - j; ++i)
                a = ConvertSample<TOut>(static_cast<double>(a) + h[j + i] * c[i]);
            TOut b = 0;
            const double* cTail = c + (N - 1 - j);
            for (int i = 0; i <= j; ++i)
                b = ConvertSample<TOut>(static_cast<double>(b) + cTail[i] * static_cast<double>(x[i]));
            pOut[j] = AddWrapping(a, b);
        }
        if (bGain)
            ApplyGain(pOut, nSplit);

        // Full windows inside the input, summed like the loop above.
        if (n > L)
            FullWindows(x, n - L, bGain ? &m_dGain : nullptr, pOut + L);

        // The history becomes the last L values of (old history, x[0] .. x[n-1]).
        if (n >= L)
        {
            for (int k = 0; k < L; ++k)
                h[k] = static_cast<double>(x[n - L + k]);
        }
        else if (n > 0)
        {
            std::memmove(h, h + n, static_cast<std::size_t>(L - n) * sizeof(double));
            for (int k = 0; k < n; ++k)
                h[L - n + k] = static_cast<double>(x[k]);
        }
    }

    // The windows x[j] .. x[j + L] for j from 0 to nWindows - 1: the kernels of the element's
    // instruction set, which sum c[0] * oldest first and convert after every step. The integrator
    // forms the values x as it goes and supplies its own.
    virtual void FullWindows(const TValue* x, int nWindows, const double* pdGain, TOut* pOut)
    {
        m_pKernels->pfnFirWindows(x, nWindows, this->m_vCoefficients.data(), m_nHistoryLength + 1, pdGain, pOut);
    }

    // One value per history value, from the oldest, within the room; continues over calls. Each
    // is the window that ends that many values past the end of the stream, with the stream
    // continued by its newest value, so a steady signal drains to its steady result.
    int Drain(TOut* pOut, int nOutMax)
    {
        using namespace Orvanta::Engine;
        const std::size_t L = m_lstHistory.size();
        if (L == 0 || this->m_vCoefficients.size() != L + 1)
            return 0;
        const double* c = this->m_vCoefficients.data();
        const double* h = m_lstHistory.data();
        int out = 0;
        while (m_itDrain < L && out < nOutMax)
        {
            TOut sum = 0;
            for (std::size_t i = 0; i <= L; ++i)
            {
                const double value = h[std::min(m_itDrain + i, L - 1)];
                sum = ConvertSample<TOut>(static_cast<double>(sum) + value * c[i]);
            }
            pOut[out++] = sum;
            ++m_itDrain;
        }
        return out;
    }

    std::vector<double> m_lstHistory;
    int m_nHistoryLength = 0;
    std::size_t m_itDrain = 0;
    Orvanta::Engine::EFIRState m_eState = Orvanta::Engine::Priming;
    double m_dGain = 1.0;
    // The stage's kernels, taken at Init (until then the best set's).
    const Orvanta::Engine::Kernels::KernelSet<TValue, TOut>* m_pKernels = this->template ChosenKernels<TValue, TOut>();
};
