// The filter end to end on the graph harness: the family's signal source, the filter made from
// the registry, the family's recorder, in Wine's filter graph manager. A test sets the filter's
// parameters, connects, pushes blocks of values with their properties, runs and reads back every
// record of the harness.
#pragma once

#include "tests/filter/FilterTestSupport.h"
#include "tests/harness/IntDiffReference.h"
#include "tests/harness/OvxGraphHarness.h"
#include "tests/support/ComAssertions.h"

#include <vector>

namespace FilterTest
{
using Orvanta::Testing::AppendPieces;
using Orvanta::Testing::CGraphHarness;
using Orvanta::Testing::ChunkSizes;
using Orvanta::Testing::FindFreePin;
using Orvanta::Testing::FirstPin;
using Orvanta::Testing::RecordedSample;
using Orvanta::Testing::Reference;

// The harness with the filter under test in its graph (not yet connected).
class FilterInHarness : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_HR(S_OK, m_h.Status());
        ASSERT_HR(S_OK, m_h.Graph()->QueryInterface(IID_PPV_ARGS(&m_spControl)));
        m_spFilter = CreateRegisteredFilter();
        ASSERT_TRUE(m_spFilter);
        ASSERT_HR(S_OK, m_spFilter.As(&m_spParams));
        ASSERT_HR(S_OK, m_h.Graph()->AddFilter(m_spFilter.Get(), L"Int / Diff"));
        m_spIn = FindFreePin(m_spFilter.Get(), PINDIR_INPUT);
        m_spOut = FindFreePin(m_spFilter.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(m_spIn && m_spOut);
    }

    void TearDown() override { m_h.Stop(); }

    // Format and layout of the source, then both connections, then the preroll asked for from
    // downstream.
    void Connect(const OVX_SIGNAL_FORMAT& format, ULONG nValuesPerSample, UINT nPreroll)
    {
        ASSERT_HR(S_OK, m_h.SetFormat(format, nValuesPerSample, 8));
        ASSERT_HR(S_OK, m_h.Connect(m_spFilter.Get()));
        ASSERT_HR(S_OK, m_h.Recorder()->SetPrerollSampleCount(nPreroll));
    }

    // Runs to completion; every pushed sample must have been taken by the filter.
    void RunToCompletion()
    {
        ASSERT_HR(S_OK, m_h.Run());
        ULONG nDelivered = 0;
        HRESULT hrLast = E_FAIL;
        m_h.Source()->GetDeliveryState(&nDelivered, &hrLast);
        EXPECT_HR(S_OK, hrLast) << "the filter refused a sample";
    }

    CGraphHarness m_h;
    ComPtr<IMediaControl> m_spControl;
    ComPtr<IBaseFilter> m_spFilter;
    ComPtr<IOvxIntDiff2> m_spParams;
    ComPtr<IPin> m_spIn, m_spOut;
};

inline OVX_SIGNAL_SAMPLE_PROPERTIES Props(DWORD dwSampleFlags, DWORD dwFlags, double dBlockStart,
                                          REFERENCE_TIME tStart = 0, double dSecondary = 0.0)
{
    OVX_SIGNAL_SAMPLE_PROPERTIES p{};
    p.dwSampleFlags = dwSampleFlags;
    p.tStart = tStart;
    p.dwFlags = dwFlags;
    p.bBlockTimeValid = TRUE;
    p.dBlockStart = dBlockStart;
    p.dSecondaryStart = dSecondary;
    p.dScaleValue = 1.0;
    p.dFactor = 1.0;
    return p;
}
}
