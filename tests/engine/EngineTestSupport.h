// Helpers shared by the engine tests: building elements through the factory, calling them the
// way the filter does (through the untyped block operation), and probes that expose an
// element's stream state.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"
#include "tests/support/ComAssertions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace EngineTest
{
using namespace Orvanta::Engine;

// Uses EXPECT because ASSERT needs a function returning void. If the allocation fails, the caller
// gets a null pointer along with the recorded failure. The returned pointer owns the element.
template <typename TIn, typename TOut>
std::unique_ptr<CIntDiff> MakeElement(int nOrder)
{
    CIntDiff* pElement = nullptr;
    EXPECT_HR(S_OK, (CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pElement)));
    return std::unique_ptr<CIntDiff>(pElement);
}

// The result code of one Filter call, with its counts of values consumed and produced.
struct CallResult
{
    HRESULT hr;
    UINT nIn;
    UINT nOut;
};

template <typename TIn, typename TOut>
CallResult Call(CIntDiff& element, const TIn* input, int nIn, TOut* output, int nOutMax)
{
    // The marker values remain visible if Filter returns without writing its counts, so a
    // forgotten count is not mistaken for zero.
    CallResult r{E_UNEXPECTED, 0xDEADBEEF, 0xDEADBEEF};
    r.hr = element.Filter(static_cast<const void*>(input), nIn, static_cast<void*>(output), nOutMax,
                          &r.nIn, &r.nOut);
    return r;
}

// Builds an element, initialises it and filters one whole stream in one call with ample room.
template <typename TIn, typename TOut>
std::vector<TOut> FilterOnce(int nOrder, double dSampleRate, const std::vector<TIn>& input,
                             CallResult* pResult = nullptr)
{
    auto element = MakeElement<TIn, TOut>(nOrder);
    EXPECT_HR(S_OK, element->Init(dSampleRate));
    // The spare slot also keeps data() a valid pointer when the input is empty.
    std::vector<TOut> output(input.size() + 1);
    const CallResult r = Call(*element, input.data(), static_cast<int>(input.size()), output.data(),
                              static_cast<int>(output.size()));
    EXPECT_HR(S_OK, r.hr);
    if (pResult != nullptr)
        *pResult = r;
    // After a failure nOut may still hold the marker, which must not become a vector size.
    output.resize(r.hr == S_OK ? r.nOut : 0);
    return output;
}

// Opens an element's stream state to the tests.
template <typename TElement>
struct Probe : TElement
{
    using TElement::m_eState;
    using TElement::m_lstHistory;
    using TElement::m_dGain;
    using TElement::m_nHistoryLength;
};

// Exposes the integrator's stages and state. It is built directly, not by the allocator, so its
// constructor sets the order and coefficients itself.
template <typename TIn, typename TOut>
struct IntegratorProbe : CInt1<TIn, TOut>
{
    using CInt1<TIn, TOut>::m_vStages;
    using CInt1<TIn, TOut>::m_eState;

    // The base depends on the template parameters, so its members are found only through this->.
    IntegratorProbe()
    {
        this->SetOrderOfIntegration(1);
        this->SetCoefficients(Int1Coefficients.data(), Int1Coefficients.size());
    }
};

// The same self-configuration for the first differentiator, on top of the members Probe opens.
template <typename TIn, typename TOut>
struct Diff1Probe : Probe<CDiff1<TIn, TOut>>
{
    Diff1Probe()
    {
        this->SetOrderOfIntegration(-1);
        this->SetCoefficients(Diff1Coefficients.data(), Diff1Coefficients.size());
    }
};

// Starts at zero: Ramp(4, 2.0) gives 0, 2, 4, 6. The product is formed before the cast to T.
template <typename T>
std::vector<T> Ramp(int n, T step)
{
    std::vector<T> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        values[static_cast<size_t>(i)] = static_cast<T>(i * step);
    return values;
}

template <typename T>
std::vector<double> ToDouble(const std::vector<T>& values)
{
    return std::vector<double>(values.begin(), values.end());
}

// Unlike ==, this tells -0.0 from 0.0 and lets a NaN match itself.
template <typename T>
bool SameBits(T a, T b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
}
