// Shared helpers of the harness tests.
#pragma once

#include "tests/harness/OvxGraphHarness.h"
#include "tests/support/ComAssertions.h"

#include <gtest/gtest.h>

#include <numeric>

namespace Orvanta::Testing
{
// 0, 1, 2, ... as the sample type.
template <typename T>
std::vector<T> Ramp(size_t n, T first = T(0))
{
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<T>(first + static_cast<T>(i));
    return v;
}

// A harness whose graph, source and recorder exist, with source and recorder connected.
inline void ConnectDirect(CGraphHarness& h, const OVX_SIGNAL_FORMAT& f, ULONG nValuesPerSample = 256, ULONG nBuffers = 4)
{
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, h.SetFormat(f, nValuesPerSample, nBuffers));
    ASSERT_HR(S_OK, h.Connect());
}
}
