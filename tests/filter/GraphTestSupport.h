// The filter end to end in Wine's filter graph manager: the family's signal source, the filter
// made from the registry, the family's recorder. A test configures the three, queues blocks of
// values with their properties, runs the graph to completion and reads back every record.
#pragma once

#include "Family/OvxFamilyFilters.h"
#include "tests/filter/FilterTestSupport.h"

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace FilterTest
{
struct Recorded
{
    OVX_RECORD header{};
    std::vector<BYTE> data;

    template <class T>
    std::vector<T> Values() const
    {
        std::vector<T> v(data.size() / sizeof(T));
        if (!v.empty())
            std::memcpy(v.data(), data.data(), v.size() * sizeof(T));
        return v;
    }
    bool IsSample() const { return header.eKind == OVX_RECORD_SAMPLE; }
    DWORD Flags() const { return header.properties.dwFlags; }
    DWORD SampleFlags() const { return header.properties.dwSampleFlags; }
};

inline IPin* FirstPin(IBaseFilter* pFilter, PIN_DIRECTION dir, ComPtr<IPin>* pspPin)
{
    ComPtr<IEnumPins> spEnum;
    if (FAILED(pFilter->EnumPins(&spEnum)))
        return nullptr;
    ComPtr<IPin> spPin;
    while (spEnum->Next(1, &spPin, nullptr) == S_OK)
    {
        PIN_DIRECTION d{};
        if (SUCCEEDED(spPin->QueryDirection(&d)) && d == dir)
        {
            *pspPin = spPin;
            return spPin.Get();
        }
        spPin.Reset();
    }
    return nullptr;
}

class IntDiffGraph : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                         reinterpret_cast<void**>(m_spGraph.GetAddressOf())));
        ASSERT_EQ(S_OK, m_spGraph.As(&m_spControl));
        ASSERT_EQ(S_OK, m_spGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(m_spEvents.GetAddressOf())));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_OvxSignalSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(m_spSourceFilter.GetAddressOf())));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_OvxSignalRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(m_spRecorderFilter.GetAddressOf())));
        m_spFilter = CreateRegisteredFilter();
        ASSERT_TRUE(m_spFilter);
        ASSERT_EQ(S_OK, m_spSourceFilter.As(&m_spSource));
        ASSERT_EQ(S_OK, m_spRecorderFilter.As(&m_spRecorder));
        ASSERT_EQ(S_OK, m_spFilter.As(&m_spParams));
        ASSERT_EQ(S_OK, m_spGraph->AddFilter(m_spSourceFilter.Get(), L"Source"));
        ASSERT_EQ(S_OK, m_spGraph->AddFilter(m_spFilter.Get(), L"Int / Diff"));
        ASSERT_EQ(S_OK, m_spGraph->AddFilter(m_spRecorderFilter.Get(), L"Recorder"));
    }

    void TearDown() override
    {
        if (m_spControl)
            m_spControl->Stop();
    }

    // Format and layout of the source, then both connections, then the preroll asked for from
    // downstream.
    void Connect(const OVX_SIGNAL_FORMAT& format, ULONG nValuesPerSample, UINT nPreroll)
    {
        ASSERT_EQ(S_OK, m_spSource->SetSignalFormat(&format));
        ASSERT_EQ(S_OK, m_spSource->SetSampleLayout(nValuesPerSample, 8));
        ComPtr<IPin> spSourceOut, spIn, spOut, spRecorderIn;
        ASSERT_TRUE(FirstPin(m_spSourceFilter.Get(), PINDIR_OUTPUT, &spSourceOut));
        ASSERT_TRUE(FirstPin(m_spFilter.Get(), PINDIR_INPUT, &spIn));
        ASSERT_TRUE(FirstPin(m_spFilter.Get(), PINDIR_OUTPUT, &spOut));
        ASSERT_TRUE(FirstPin(m_spRecorderFilter.Get(), PINDIR_INPUT, &spRecorderIn));
        ASSERT_EQ(S_OK, m_spGraph->ConnectDirect(spSourceOut.Get(), spIn.Get(), nullptr));
        ASSERT_EQ(S_OK, m_spGraph->ConnectDirect(spOut.Get(), spRecorderIn.Get(), nullptr));
        ASSERT_EQ(S_OK, m_spRecorder->SetPrerollSampleCount(nPreroll));
        m_spIn = spIn;
        m_spOut = spOut;
    }

    template <class T>
    void Queue(const std::vector<T>& values, const OVX_SIGNAL_SAMPLE_PROPERTIES& props)
    {
        ASSERT_EQ(S_OK, m_spSource->QueueBlock(static_cast<ULONG>(values.size() * sizeof(T)),
                                               reinterpret_cast<const BYTE*>(values.data()), &props));
    }

    void RunToCompletion()
    {
        const HRESULT hrRun = m_spControl->Run();
        ASSERT_TRUE(SUCCEEDED(hrRun)) << std::hex << hrRun;
        LONG code = 0;
        EXPECT_EQ(S_OK, m_spEvents->WaitForCompletion(10000, &code));
        EXPECT_EQ(EC_COMPLETE, code);
        m_spControl->Stop();
        ULONG nDelivered = 0;
        HRESULT hrLast = E_FAIL;
        m_spSource->GetDeliveryState(&nDelivered, &hrLast);
        EXPECT_EQ(S_OK, hrLast) << "the filter refused a sample";
    }

    std::vector<Recorded> Records()
    {
        std::vector<Recorded> records;
        ULONG n = 0;
        m_spRecorder->GetRecordCount(&n);
        for (ULONG i = 0; i < n; ++i)
        {
            Recorded r;
            m_spRecorder->GetRecord(i, &r.header);
            ULONG cb = 0;
            m_spRecorder->GetRecordData(i, 0, nullptr, &cb);
            r.data.resize(cb);
            if (cb)
                m_spRecorder->GetRecordData(i, cb, r.data.data(), &cb);
            records.push_back(std::move(r));
        }
        return records;
    }

    ComPtr<IFilterGraph2> m_spGraph;
    ComPtr<IMediaControl> m_spControl;
    ComPtr<IMediaEventEx> m_spEvents;
    ComPtr<IBaseFilter> m_spSourceFilter, m_spFilter, m_spRecorderFilter;
    ComPtr<IOvxSignalSource> m_spSource;
    ComPtr<IOvxSignalRecorder> m_spRecorder;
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
// What the element of the same order makes of the same values, fresh from Init, called the way
// the filter calls it: input in the pieces the source delivered, output into samples of the sizes
// that were delivered. (The element's sums are computed per call, so the cut is part of the
// result.)
template <class TIn, class TOut>
inline
std::vector<TOut> Reference(int nOrder, double dFs, const std::vector<std::vector<TIn>>& pieces, const std::vector<size_t>& chunks)
{
    CIntDiff* pElement = nullptr;
    const HRESULT hrAllocate = CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pElement);
    EXPECT_EQ(S_OK, hrAllocate);
    if (!pElement)
        return {};
    EXPECT_EQ(S_OK, pElement->Init(dFs));
    size_t nTotal = 0;
    for (size_t n : chunks)
        nTotal += n;
    std::vector<TOut> out(nTotal);
    size_t c = 0, nFilled = 0, nWritten = 0;
    for (const std::vector<TIn>& piece : pieces)
    {
        size_t nConsumed = 0;
        while (nConsumed < piece.size() && c < chunks.size())
        {
            UINT nIn = 0, nOut = 0;
            EXPECT_EQ(S_OK, pElement->Filter(piece.data() + nConsumed, static_cast<int>(piece.size() - nConsumed),
                                             out.data() + nWritten, static_cast<int>(chunks[c] - nFilled), &nIn,
                                             &nOut));
            nConsumed += nIn;
            nFilled += nOut;
            nWritten += nOut;
            if (nFilled == chunks[c])
            {
                ++c;
                nFilled = 0;
            }
            if (nIn == 0 && nOut == 0)
                break;
        }
    }
    out.resize(nWritten);
    delete pElement;
    return out;
}

// The source cuts every queued block into samples of at most n values.
template <class TIn>
inline void AppendPieces(std::vector<std::vector<TIn>>& pieces, const std::vector<TIn>& block, size_t n)
{
    for (size_t i = 0; i < block.size(); i += n)
        pieces.emplace_back(block.begin() + i, block.begin() + std::min(block.size(), i + n));
}


// The sizes of the delivered data samples, in values.
template <class TOut>
inline std::vector<size_t> ChunkSizes(const std::vector<Recorded>& records)
{
    std::vector<size_t> chunks;
    for (const Recorded& r : records)
        if (r.IsSample() && r.header.lActualDataLength > 0)
            chunks.push_back(static_cast<size_t>(r.header.lActualDataLength) / sizeof(TOut));
    return chunks;
}
}
