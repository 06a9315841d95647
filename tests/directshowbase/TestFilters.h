// Two small filters for the tests: a source with one output pin that delivers what the test
// pushes, and a sink with one input pin that records what arrives. Both count what their pins
// are told, so tests can check the calls the graph and the base classes make.
#pragma once

#include "Platform/DirectShowBase/DirectShowBase.h"

#include <wrl/client.h>

#include <cstring>
#include <vector>

using Microsoft::WRL::ComPtr;

// The test stream's own type: no platform filter accepts it, so nothing is inserted between.
// {6C0E2B51-8E2A-4C58-9F7B-0B8B7E1F3A01}
static const GUID MEDIATYPE_DsTest = {0x6c0e2b51, 0x8e2a, 0x4c58, {0x9f, 0x7b, 0x0b, 0x8b, 0x7e, 0x1f, 0x3a, 0x01}};
// {6C0E2B51-8E2A-4C58-9F7B-0B8B7E1F3A02}
static const GUID MEDIASUBTYPE_DsTestA = {0x6c0e2b51, 0x8e2a, 0x4c58, {0x9f, 0x7b, 0x0b, 0x8b, 0x7e, 0x1f, 0x3a, 0x02}};
// {6C0E2B51-8E2A-4C58-9F7B-0B8B7E1F3A03}
static const GUID MEDIASUBTYPE_DsTestB = {0x6c0e2b51, 0x8e2a, 0x4c58, {0x9f, 0x7b, 0x0b, 0x8b, 0x7e, 0x1f, 0x3a, 0x03}};
// {6C0E2B51-8E2A-4C58-9F7B-0B8B7E1F3A04}
static const GUID FORMAT_DsTest = {0x6c0e2b51, 0x8e2a, 0x4c58, {0x9f, 0x7b, 0x0b, 0x8b, 0x7e, 0x1f, 0x3a, 0x04}};
// {6C0E2B51-8E2A-4C58-9F7B-0B8B7E1F3A10}
static const CLSID CLSID_DsTestSource = {0x6c0e2b51, 0x8e2a, 0x4c58, {0x9f, 0x7b, 0x0b, 0x8b, 0x7e, 0x1f, 0x3a, 0x10}};
// {6C0E2B51-8E2A-4C58-9F7B-0B8B7E1F3A11}
static const CLSID CLSID_DsTestSink = {0x6c0e2b51, 0x8e2a, 0x4c58, {0x9f, 0x7b, 0x0b, 0x8b, 0x7e, 0x1f, 0x3a, 0x11}};

// Builds a complete media type whose format block is just the four bytes of the rate. SetFormat
// copies them, so passing the address of the parameter is fine. Because the block takes part in
// comparison, two types with the same subtype but different rates are not equal.
inline CMediaType MakeTestType(const GUID& subtype, DWORD rate)
{
    CMediaType mt(&MEDIATYPE_DsTest);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_DsTest);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&rate), sizeof(rate));
    return mt;
}

// ---------------------------------------------------------------------------------------------


class CTestSourcePin : public CBaseOutputPin
{
public:
    CTestSourcePin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
        : CBaseOutputPin(L"TestSourcePin", pFilter, pLock, phr, L"Out")
    {
        // By default the pin offers one type, subtype A with rate 1000. A test that needs others
        // changes m_types before connecting.
        m_types.push_back(MakeTestType(MEDIASUBTYPE_DsTestA, 1000));
    }

    // Accepts only types equal to an entry of m_types, format block included: subtype A with rate
    // 999 is refused while the default list is in place.
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        for (const CMediaType& t : m_types)
            if (t == *pmt)
                return S_OK;
        return S_FALSE;
    }
    // Enumerates m_types in order. The negative check must come before the cast to size_t, which
    // would turn -1 into a huge index. Running past the end is reported with a success code, so
    // callers have to compare with S_OK and not just test for failure.
    HRESULT GetMediaType(int i, CMediaType* pmt) override
    {
        if (i < 0)
            return E_INVALIDARG;
        if (size_t(i) >= m_types.size())
            return VFW_S_NO_MORE_ITEMS;
        return pmt->Set(m_types[size_t(i)]);
    }
    // Raises the request to at least two buffers of 64 bytes and leaves larger wishes alone: a
    // request for 1 buffer of 100 bytes becomes 2 of 100. Alignment and prefix pass through
    // unchanged.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override
    {
        ALLOCATOR_PROPERTIES want = *pProp;
        if (want.cBuffers < 2)
            want.cBuffers = 2;
        if (want.cbBuffer < 64)
            want.cbBuffer = 64;
        ALLOCATOR_PROPERTIES actual{};
        HRESULT hr = pAlloc->SetProperties(&want, &actual);
        if (FAILED(hr))
            return hr;
        // An allocator may succeed and still grant less than was asked, so the granted values are
        // compared too.
        return (actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer) ? E_FAIL : S_OK;
    }
    HRESULT Run(REFERENCE_TIME tStart) override
    {
        m_tRun = tStart;
        ++m_nRun;
        return S_OK;
    }
    // Records the quality message and ends its path here; nothing is passed further upstream.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override
    {
        m_pQualitySender = pSender;
        m_lastQuality = q;
        ++m_nQuality;
        return S_OK;
    }
    HRESULT Active() override
    {
        // Counted before the base call, so an activation that fails there is counted as well. The
        // base commits the connection's allocator, without which no buffer can be had.
        ++m_nActive;
        return CBaseOutputPin::Active();
    }
    HRESULT Inactive() override
    {
        // The base decommits the allocator, which also releases a thread waiting for a buffer.
        ++m_nInactive;
        return CBaseOutputPin::Inactive();
    }

    // Serves both GetMediaType and CheckMediaType, so what is offered and what is accepted stay in
    // step.
    std::vector<CMediaType> m_types;
    REFERENCE_TIME m_tRun = -1;
    int m_nRun = 0, m_nActive = 0, m_nInactive = 0;
    // Held without a reference: good for comparing with a filter the test still owns, not for
    // calling later.
    IBaseFilter* m_pQualitySender = nullptr;
    Quality m_lastQuality{};
    int m_nQuality = 0;
};

class CTestSourceFilter : public CBaseFilter
{
public:
    CTestSourceFilter()
        : CBaseFilter(L"TestSource", nullptr, &m_csFilter, CLSID_DsTestSource),
          m_pin(this, &m_csFilter, &m_hrPin)
    {
    }

    int GetPinCount() override { return 1; }
    // The pin is a member and lives exactly as long as the filter; the pointer is returned without
    // adding a reference.
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    // Delivers one sample with the given bytes, times and flags; the result is the downstream
    // pin's answer (or the failure of getting a buffer).
    HRESULT Push(const std::vector<BYTE>& data, const REFERENCE_TIME* pStart = nullptr,
                 const REFERENCE_TIME* pStop = nullptr, BOOL bSync = FALSE, BOOL bPreroll = FALSE,
                 BOOL bDiscontinuity = FALSE)
    {
        ComPtr<IMediaSample> sample;
        // Needs a connected pin with a committed allocator. With no flags set the call waits while
        // all buffers are in use, so a sink that keeps samples can block the push.
        HRESULT hr = m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        // Refuses data larger than the buffer before anything is copied; the smart pointer gives
        // the sample back.
        if (LONG(data.size()) > sample->GetSize())
            return E_INVALIDARG;
        memcpy(p, data.data(), data.size());
        // A fresh sample reports its full buffer as data, so the real length has to be set even
        // for short pushes.
        sample->SetActualDataLength(LONG(data.size()));
        // The casts are needed because SetTime takes non-const pointers. A null start leaves the
        // sample without a time.
        sample->SetTime(const_cast<REFERENCE_TIME*>(pStart), const_cast<REFERENCE_TIME*>(pStop));
        sample->SetSyncPoint(bSync);
        sample->SetPreroll(bPreroll);
        sample->SetDiscontinuity(bDiscontinuity);
        // The local reference is dropped on return; a sink that wants to keep the sample must hold
        // its own.
        return m_pin.Deliver(sample.Get());
    }

    CCritSec m_csFilter;
    // Must be declared before m_pin: members are initialised in this order, and a later
    // initialiser would overwrite a failure that the pin's constructor stored here.
    HRESULT m_hrPin = S_OK;
    CTestSourcePin m_pin;
};

// ---------------------------------------------------------------------------------------------

struct ReceivedSample
{
    // A copy whose two pointers are cleared, since they lead into a sample that is reused after
    // Receive. The bytes and the subtype are kept in the fields below.
    AM_SAMPLE2_PROPERTIES props;
    std::vector<BYTE> data;
    bool bTypeChanged;
    // GUID_NULL when the sample carried no media type.
    GUID subtype;
    DWORD threadId;
};


class CTestSinkPin : public CBaseInputPin
{
public:
    CTestSinkPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
        : CBaseInputPin(L"TestSinkPin", pFilter, pLock, phr, L"In")
    {
        // Auto-reset and initially unset: a signal wakes one waiter, and several signals before a
        // wait count as one.
        m_hReceived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~CTestSinkPin() override { CloseHandle(m_hReceived); }

    // Looks at the major type, subtype and format type but not at the rate, so a source may switch
    // between A and B or change the rate in mid-stream.
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        if (*pmt->Type() != MEDIATYPE_DsTest || *pmt->FormatType() != FORMAT_DsTest)
            return S_FALSE;
        return (*pmt->Subtype() == MEDIASUBTYPE_DsTestA || *pmt->Subtype() == MEDIASUBTYPE_DsTestB)
                   ? S_OK
                   : S_FALSE;
    }
    // The default answer, E_NOTIMPL, tells the source that there are no wishes; m_requirements
    // counts only once m_bAskRequirements is set.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override
    {
        if (!m_bAskRequirements)
            return E_NOTIMPL;
        *pProps = m_requirements;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* pSample) override
    {
        // The base comes first: it checks the streaming state and fills the block that SampleProps
        // returns. A sample it turns away, for example with S_FALSE during a flush, is not
        // recorded.
        HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK)
            return hr;
        ReceivedSample r{};
        r.props = *SampleProps();
        r.data.assign(r.props.pbBuffer, r.props.pbBuffer + r.props.lActual);
        r.bTypeChanged = (r.props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
        // Read before the next line clears the pointer it comes from.
        r.subtype = r.props.pMediaType ? r.props.pMediaType->subtype : GUID_NULL;
        r.props.pMediaType = nullptr;
        r.props.pbBuffer = nullptr;
        r.threadId = GetCurrentThreadId();
        {
            // The lock covers only the append and is released before the event is set, so a woken
            // waiter does not run straight into it.
            CAutoLock lock(&m_csRecord);
            m_received.push_back(r);
        }
        SetEvent(m_hReceived);
        return S_OK;
    }
    // Counts the call and keeps its thread, then signals the same event as Receive, so
    // WaitForSamples can wait for the end of the stream too.
    STDMETHODIMP EndOfStream() override
    {
        {
            CAutoLock lock(&m_csRecord);
            ++m_nEndOfStream;
            m_dwEndOfStreamThread = GetCurrentThreadId();
        }
        SetEvent(m_hReceived);
        return S_OK;
    }
    // With m_bReceiveWhileDeactivated, a sample arrives while the pin is being deactivated (a
    // streaming thread that has not seen the stop yet); the pin's answer is kept.
    HRESULT Inactive() override
    {
        if (m_bReceiveWhileDeactivated) {
            CMediaSample late(L"late", nullptr, nullptr, nullptr, 0);
            // The object lives on the stack and has no allocator. The extra reference keeps a
            // balanced AddRef and Release during the call from reaching zero, where a sample goes
            // back to its allocator.
            late.AddRef();
            // Calls the base version directly, so the late sample is judged but never added to
            // m_received.
            m_hrReceiveWhileDeactivated = CBaseInputPin::Receive(&late);
        }
        return CBaseInputPin::Inactive();
    }
    STDMETHODIMP BeginFlush() override
    {
        // Counted first and then forwarded; the base puts the pin into its flushing state, in
        // which Receive turns samples away until EndFlush.
        ++m_nBeginFlush;
        return CBaseInputPin::BeginFlush();
    }
    STDMETHODIMP EndFlush() override
    {
        ++m_nEndFlush;
        return CBaseInputPin::EndFlush();
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override
    {
        {
            CAutoLock lock(&m_csRecord);
            ++m_nNewSegment;
        }
        return CBaseInputPin::NewSegment(tStart, tStop, dRate);
    }

    size_t ReceivedCount()
    {
        CAutoLock lock(&m_csRecord);
        return m_received.size();
    }
    // Waits (generously) until n samples arrived; false on time-out.
    bool WaitForSamples(size_t n, int nEndOfStream = 0)
    {
        for (int i = 0; i < 200; ++i) {
            {
                CAutoLock lock(&m_csRecord);
                if (m_received.size() >= n && m_nEndOfStream >= nEndOfStream)
                    return true;
            }
            WaitForSingleObject(m_hReceived, 50);
        }
        return false;
    }

    // Guards the samples, the end-of-stream data and the segment count, which streaming threads
    // write while the test reads. It is separate from the filter's lock.
    CCritSec m_csRecord;
    std::vector<ReceivedSample> m_received;
    int m_nEndOfStream = 0, m_nBeginFlush = 0, m_nEndFlush = 0, m_nNewSegment = 0;
    DWORD m_dwEndOfStreamThread = 0;
    HANDLE m_hReceived;
    bool m_bAskRequirements = false;
    bool m_bReceiveWhileDeactivated = false;
    // Stays E_UNEXPECTED until a late sample has really been offered, so a test can tell that case
    // from a true answer.
    HRESULT m_hrReceiveWhileDeactivated = E_UNEXPECTED;
    ALLOCATOR_PROPERTIES m_requirements{};
};

class CTestSinkFilter : public CBaseFilter
{
public:
    CTestSinkFilter()
        : CBaseFilter(L"TestSink", nullptr, &m_csFilter, CLSID_DsTestSink),
          m_pin(this, &m_csFilter, &m_hrPin)
    {
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    CCritSec m_csFilter;
    HRESULT m_hrPin = S_OK;
    // Declared last so that the lock and the result it is given are already initialised when its
    // constructor runs.
    CTestSinkPin m_pin;
};

// Creates a filter object held by one counted pointer to its IBaseFilter.
template <class T>
ComPtr<IBaseFilter> MakeFilter(T** ppFilter)
{
    // A new object starts without references. The query below adds the first one, so the returned
    // pointer is the sole owner and its release destroys the filter. *ppFilter is uncounted and
    // may be used only while an owner is alive.
    T* p = new T();
    *ppFilter = p;
    ComPtr<IBaseFilter> f;
    p->NonDelegatingQueryInterface(IID_PPV_ARGS(&f));
    return f;
}
