// Small filters on the framework for the tests, and one without it:
//
//   CTestFilter     a COrvaBaseFilter with any number of input and output pins: with no input
//                   it is a source (Push), with no output a sink that records every sample;
//   CTestTransform  a COrvaTransformFilter that negates float values and logs its hooks;
//   CPlainFilter    a filter of the platform's pins only (no IOvxPin): a pass-through, a
//                   splitter with two outputs, or a source.
//
// All of them speak one test media type of float values, which no platform filter accepts, so
// the graph never inserts anything between them.
#pragma once

#include "OrvaDirectX/OvxBaseClasses/OrvaTransformFilter.h"
#include "tests/support/ComAssertions.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstring>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

// {3F1C6A20-5B7E-4D2A-9E11-7A0D5C2B9F01}
static const GUID MEDIATYPE_FwTest = {0x3f1c6a20, 0x5b7e, 0x4d2a, {0x9e, 0x11, 0x7a, 0x0d, 0x5c, 0x2b, 0x9f, 0x01}};
// {3F1C6A20-5B7E-4D2A-9E11-7A0D5C2B9F02}
static const GUID MEDIASUBTYPE_FwFloat = {0x3f1c6a20, 0x5b7e, 0x4d2a, {0x9e, 0x11, 0x7a, 0x0d, 0x5c, 0x2b, 0x9f, 0x02}};
// {3F1C6A20-5B7E-4D2A-9E11-7A0D5C2B9F03}
static const GUID FORMAT_FwTest = {0x3f1c6a20, 0x5b7e, 0x4d2a, {0x9e, 0x11, 0x7a, 0x0d, 0x5c, 0x2b, 0x9f, 0x03}};
// {3F1C6A20-5B7E-4D2A-9E11-7A0D5C2B9F10}
static const CLSID CLSID_FwTestFilter = {0x3f1c6a20, 0x5b7e, 0x4d2a, {0x9e, 0x11, 0x7a, 0x0d, 0x5c, 0x2b, 0x9f, 0x10}};
// {3F1C6A20-5B7E-4D2A-9E11-7A0D5C2B9F11}
static const CLSID CLSID_FwTestTransform = {0x3f1c6a20, 0x5b7e, 0x4d2a, {0x9e, 0x11, 0x7a, 0x0d, 0x5c, 0x2b, 0x9f, 0x11}};
// {3F1C6A20-5B7E-4D2A-9E11-7A0D5C2B9F12}
static const CLSID CLSID_FwPlain = {0x3f1c6a20, 0x5b7e, 0x4d2a, {0x9e, 0x11, 0x7a, 0x0d, 0x5c, 0x2b, 0x9f, 0x12}};

// The rate is the whole format block, so MakeFwType() and MakeFwType(48000) compare as different
// types while AcceptFwType takes both. Tests use this to change a type without having it refused.
inline CMediaType MakeFwType(DWORD rate = 1000)
{
    CMediaType mt(&MEDIATYPE_FwTest);
    mt.SetSubtype(&MEDIASUBTYPE_FwFloat);
    mt.SetFormatType(&FORMAT_FwTest);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&rate), sizeof(rate));
    return mt;
}

// Subtype and rate are not looked at. A refusal is S_FALSE, which is a success code, so callers
// have to compare with S_OK instead of using SUCCEEDED.
inline HRESULT AcceptFwType(const CMediaType* pmt)
{
    return (*pmt->Type() == MEDIATYPE_FwTest && *pmt->FormatType() == FORMAT_FwTest) ? S_OK : S_FALSE;
}

// Sizes an allocator to at least what the downstream pin asked and the pin's own minimum.
inline HRESULT SizeAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp, LONG cbMin)
{
    // The limits are raised in a copy, so the caller's request stays as it was. A request for 1
    // buffer of 100 bytes with cbMin 4096 becomes 4 buffers of 4096 bytes.
    ALLOCATOR_PROPERTIES want = *pProp;
    if (want.cBuffers < 4)
        want.cBuffers = 4;
    if (want.cbBuffer < cbMin)
        want.cbBuffer = cbMin;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(&want, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may succeed and still grant less than asked, so the granted size is compared.
    // The number of buffers is not.
    return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

// What a sample carries, for pushing and for recording.
struct SampleRecord
{
    std::vector<float> values;
    DWORD dwFlags = 0;              // AM_SAMPLE_... as the receiving pin recorded them
    REFERENCE_TIME tStart = 0, tStop = 0;
    // With this default FillSample leaves the stream id alone and needs no IMediaSample2.
    DWORD dwStreamId = AM_STREAM_MEDIA;
    BOOL bBlockStart = FALSE;       // two of the family's per-sample properties
    double dFactor = 0.0;
    DWORD dwThread = 0;
    const void* pSample = nullptr;  // identity only, no reference
};

// Writes values, times, flags and properties into a sample of the framework allocator.
inline HRESULT FillSample(IMediaSample* pSample, const SampleRecord& r)
{
    BYTE* p = nullptr;
    HRESULT hr = pSample->GetPointer(&p);
    if (FAILED(hr))
        return hr;
    // The length in bytes: three values give 12.
    const LONG cb = LONG(r.values.size() * sizeof(float));
    // Checked against the buffer's capacity before the copy, which would otherwise run past its
    // end.
    if (cb > pSample->GetSize())
        return E_INVALIDARG;
    memcpy(p, r.values.data(), size_t(cb));
    pSample->SetActualDataLength(cb);
    REFERENCE_TIME tStart = r.tStart, tStop = r.tStop;
    // A start without a stop is passed as a null stop time. Without AM_SAMPLE_TIMEVALID the
    // sample's times are not touched.
    if (r.dwFlags & AM_SAMPLE_TIMEVALID)
        pSample->SetTime(&tStart, (r.dwFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr);
    pSample->SetSyncPoint((r.dwFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    pSample->SetPreroll((r.dwFlags & AM_SAMPLE_PREROLL) != 0);
    pSample->SetDiscontinuity((r.dwFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
    // The stream id has no setter of its own on IMediaSample. The full property block is read,
    // changed and written back, so the times and flags set above survive.
    if (r.dwStreamId != AM_STREAM_MEDIA) {
        ComPtr<IMediaSample2> s2;
        if (FAILED(pSample->QueryInterface(IID_PPV_ARGS(&s2))))
            return E_NOINTERFACE;
        AM_SAMPLE2_PROPERTIES props{};
        hr = s2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        if (FAILED(hr))
            return hr;
        props.dwStreamId = r.dwStreamId;
        // The buffer fields are cleared so that the write back names no buffer; only the stream id
        // is meant to change.
        props.pbBuffer = nullptr;
        props.cbBuffer = 0;
        hr = s2->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        if (FAILED(hr))
            return hr;
    }
    // Optional: a sample from an allocator without these properties is still filled successfully.
    ComPtr<IOvxMediaSampleProp> prop;
    if (SUCCEEDED(pSample->QueryInterface(IID_PPV_ARGS(&prop)))) {
        prop->PutBlockStart(r.bBlockStart);
        prop->PutFactor(r.dFactor);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------

class CTestInputPin : public COrvaInputPin
{
public:
    // The three events let a test steer and watch Receive from another thread. With their initial
    // states samples pass without waiting, until a test resets m_hGate.
    CTestInputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
        : COrvaInputPin(L"TestInputPin", pFilter, pLock, phr, pName)
    {
        // Auto-reset, so one wait uses up the signal and several quick signals may merge into one.
        // WaitForSamples therefore counts the records, not the signals.
        m_hReceived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // Manual-reset and set at first: the gate stays open for all samples until it is reset.
        m_hGate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        // Manual-reset, so it stays set after the first Receive until a test resets it.
        m_hInReceive = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~CTestInputPin() override
    {
        CloseHandle(m_hReceived);
        CloseHandle(m_hGate);
        CloseHandle(m_hInReceive);
    }

    HRESULT CheckMediaType(const CMediaType* pmt) override { return AcceptFwType(pmt); }

    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override
    {
        // E_NOTIMPL is the usual answer of a pin without wishes. With m_bAskRequirements set, the
        // output pin gets m_requirements instead, for example to see how a request travels
        // upstream.
        if (!m_bAskRequirements)
            return E_NOTIMPL;
        *pProps = m_requirements;
        return S_OK;
    }
    // Counts the call, signals entry, waits at the gate, and only then refuses or records. A test
    // can thus hold a sample inside this call and act while the delivering thread is blocked.
    STDMETHODIMP Receive(IMediaSample* pSample) override
    {
        InterlockedIncrement(&m_nReceiveCalls);
        SetEvent(m_hInReceive);
        // The wait ends after 30 seconds at the latest, so a gate left closed delays a test but
        // does not hang it.
        WaitForSingleObject(m_hGate, 30000);
        // Refused before the framework sees the sample. The call is counted in m_nReceiveCalls but
        // leaves no record, and S_FALSE refuses just as an error does.
        if (m_hrReceive != S_OK)
            return m_hrReceive;
        // Must come before the recording: it fills the properties that SampleProps returns. A
        // sample it answers with anything but S_OK is not recorded.
        HRESULT hr = COrvaInputPin::Receive(pSample);
        if (hr != S_OK)
            return hr;
        SampleRecord r;
        const AM_SAMPLE2_PROPERTIES& p = *SampleProps();
        r.dwFlags = p.dwSampleFlags;
        r.tStart = p.tStart;
        r.tStop = p.tStop;
        r.dwStreamId = p.dwStreamId;
        const float* pv = reinterpret_cast<const float*>(p.pbBuffer);
        // Only whole floats count: 10 bytes give 2 values. The cast keeps the division signed, as
        // lActual is.
        r.values.assign(pv, pv + p.lActual / LONG(sizeof(float)));
        ComPtr<IOvxMediaSampleProp> prop;
        if (SUCCEEDED(pSample->QueryInterface(IID_PPV_ARGS(&prop)))) {
            prop->GetBlockStart(&r.bBlockStart);
            prop->GetFactor(&r.dFactor);
        }
        r.dwThread = GetCurrentThreadId();
        r.pSample = pSample;
        {
            // The lock covers just the append, since the test thread may be copying the list at
            // the same moment.
            CAutoLock lock(&m_csRecord);
            m_received.push_back(r);
        }
        // Signalled after the append, so a woken waiter finds the new record.
        SetEvent(m_hReceived);
        return S_OK;
    }
    // Notes how many samples had arrived, so a test can tell whether the end came after the last
    // one. It does not call the base class. The shared event also wakes WaitForSamples, which then
    // simply checks its count again.
    STDMETHODIMP EndOfStream() override
    {
        {
            CAutoLock lock(&m_csRecord);
            ++m_nEndOfStream;
            m_nReceivedAtEndOfStream = m_received.size();
            m_dwEndOfStreamThread = GetCurrentThreadId();
        }
        SetEvent(m_hReceived);
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override
    {
        // Counts calls, including repeated ones that the framework's own flush handling ignores.
        ++m_nBeginFlush;
        return COrvaInputPin::BeginFlush();
    }
    STDMETHODIMP EndFlush() override
    {
        ++m_nEndFlush;
        return COrvaInputPin::EndFlush();
    }

    std::vector<SampleRecord> Received()
    {
        // Returns a copy, so the caller can inspect it without the lock while more samples arrive.
        CAutoLock lock(&m_csRecord);
        return m_received;
    }
    // Waits (generously, for a queue thread) until n samples arrived; false otherwise.
    bool WaitForSamples(size_t n)
    {
        // At most 400 waits of 50 ms, about 20 seconds. The count is checked before each wait, so
        // samples that arrived earlier are found at once and a merged signal loses nothing.
        for (int i = 0; i < 400; ++i) {
            {
                CAutoLock lock(&m_csRecord);
                if (m_received.size() >= n)
                    return true;
            }
            WaitForSingleObject(m_hReceived, 50);
        }
        return false;
    }
    // Borrowed: no reference is added, so the pointer is good only while the pin keeps the object.
    IOvxMediaPropertyObject* HeldObject() const { return m_pMediaPropertyObject.Get(); }

    // Guards the record list and the end-of-stream values, which a streaming thread writes while
    // the test thread reads.
    CCritSec m_csRecord;
    std::vector<SampleRecord> m_received;
    int m_nEndOfStream = 0, m_nBeginFlush = 0, m_nEndFlush = 0;
    size_t m_nReceivedAtEndOfStream = 0;
    DWORD m_dwEndOfStreamThread = 0;
    HANDLE m_hReceived;
    HANDLE m_hGate;             // Receive waits for it (set: no waiting)
    HANDLE m_hInReceive;        // set when Receive was entered
    volatile LONG m_nReceiveCalls = 0;
    HRESULT m_hrReceive = S_OK; // refuses every sample with it unless S_OK
    bool m_bAskRequirements = false;
    ALLOCATOR_PROPERTIES m_requirements{};
};

class CTestOutputPin : public COrvaOutputPin
{
public:
    CTestOutputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
        : COrvaOutputPin(L"TestOutputPin", pFilter, pLock, phr, pName, FALSE)
    {
    }

    HRESULT CheckMediaType(const CMediaType* pmt) override { return AcceptFwType(pmt); }
    // Offers a single type at position 0. VFW_S_NO_MORE_ITEMS ends the enumeration, while a
    // negative position is an error.
    HRESULT GetMediaType(int i, CMediaType* pmt) override
    {
        if (i < 0)
            return E_INVALIDARG;
        if (i > 0)
            return VFW_S_NO_MORE_ITEMS;
        return pmt->Set(MakeFwType());
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override
    {
        return SizeAllocator(pAlloc, pProp, m_cbBuffer);
    }

    // One sample, as the streaming thread of a source would deliver it.
    HRESULT Push(const SampleRecord& r)
    {
        // With no flags set this waits for a free buffer, so Push can block while the receivers
        // hold all of them.
        ComPtr<IMediaSample> sample;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        hr = FillSample(sample.Get(), r);
        if (FAILED(hr))
            return hr;
        // The local reference goes when Push returns. The buffer is then free again unless someone
        // downstream kept the sample.
        return Deliver(sample.Get());
    }

    // In bytes, so 1024 floats. It is read while the allocator is being set up, so a test has to
    // change it before connecting.
    LONG m_cbBuffer = 4096;
};

class CTestFilter : public COrvaBaseFilter
{
public:
    CTestFilter(int nInputs, int nOutputs)
        : COrvaBaseFilter(L"TestFilter", nullptr, CLSID_FwTestFilter, &m_hrConstruct)
    {
        // The pins are added here because a virtual call made during the base constructor would
        // not reach the CreateInputPin and CreateOutputPin of this class.
        for (int i = 0; i < nInputs; ++i)
            EXPECT_HR(S_OK, AddInputPin());
        for (int i = 0; i < nOutputs; ++i)
            EXPECT_HR(S_OK, AddOutputPin());
    }

    int GetPinCount() override { return InputPinCount() + OutputPinCount(); }
    HRESULT CreateInputPin(LPCWSTR, LPCWSTR pszName, int, COrvaInputPin** ppPin) override
    {
        HRESULT hr = S_OK;
        *ppPin = new CTestInputPin(this, &m_csFilter, &hr, pszName);
        // Injects the failure after the pin was built, so the caller receives an error together
        // with a real pin and has to dispose of it.
        if (SUCCEEDED(hr) && FAILED(m_hrFailCreate))
            hr = m_hrFailCreate;
        return hr;
    }
    HRESULT CreateOutputPin(LPCWSTR, LPCWSTR pszName, int, COrvaOutputPin** ppPin) override
    {
        HRESULT hr = S_OK;
        *ppPin = new CTestOutputPin(this, &m_csFilter, &hr, pszName);
        return hr;
    }
    int GetPropertyPageCount() override { return int(m_pages.size()); }
    void GetPropertyPages(int nCount, GUID* pPages) override
    {
        // Stops at whichever is smaller, the caller's room or the list, so neither is overrun.
        for (int i = 0; i < nCount && size_t(i) < m_pages.size(); ++i)
            pPages[i] = m_pages[size_t(i)];
    }
    HRESULT OnReceiveConnection(COrvaInputPin* pPin, IPin* pConnector, const AM_MEDIA_TYPE* pmt) override
    {
        // Only a failing m_hrRefuse takes effect; with S_OK the framework decides.
        return FAILED(m_hrRefuse) ? m_hrRefuse : COrvaBaseFilter::OnReceiveConnection(pPin, pConnector, pmt);
    }
    HRESULT QueryInputsDisabled(LONGLONG* p) override
    {
        return m_bDisableInputs ? S_OK : COrvaBaseFilter::QueryInputsDisabled(p);
    }

    // The cast holds because every input pin of this filter comes from CreateInputPin above. A
    // position out of range gives null.
    CTestInputPin* In(int i) { return static_cast<CTestInputPin*>(GetInputPin(i)); }
    CTestOutputPin* Out(int i) { return static_cast<CTestOutputPin*>(GetOutputPin(i)); }
    UINT32 InputSerial() const { return m_nInputPinSerial; }

    HRESULT m_hrConstruct = S_OK;
    HRESULT m_hrFailCreate = S_OK;
    HRESULT m_hrRefuse = S_OK;
    bool m_bDisableInputs = false;
    std::vector<GUID> m_pages;
};

// ---------------------------------------------------------------------------------------------

// Transform pins that record reconnection requests instead of asking the graph.
class CRecordingTransformInputPin : public COrvaTransformInputPin
{
public:
    using COrvaTransformInputPin::COrvaTransformInputPin;
    HRESULT RequestReconnect(const AM_MEDIA_TYPE* pmt) override
    {
        // Stores a deep copy, as the caller keeps ownership of pmt and its format block. Answering
        // S_OK makes the request look accepted although no graph is involved.
        m_requests.push_back(CMediaType(*pmt));
        return S_OK;
    }
    std::vector<CMediaType> m_requests;
};

class CRecordingTransformOutputPin : public COrvaTransformOutputPin
{
public:
    using COrvaTransformOutputPin::COrvaTransformOutputPin;
    HRESULT RequestReconnect(const AM_MEDIA_TYPE* pmt) override
    {
        // As on the input pin: a copy is kept and the request counts as accepted.
        m_requests.push_back(CMediaType(*pmt));
        return S_OK;
    }
    std::vector<CMediaType> m_requests;
};

class CTestTransform : public COrvaTransformFilter
{
public:
    CTestTransform(BOOL bSameMediaType = FALSE, BOOL bLinkBufferSizes = TRUE, BOOL bUseOutputQueue = FALSE)
        : COrvaTransformFilter(L"TestTransform", nullptr, CLSID_FwTestTransform, &m_hrConstruct,
                               bSameMediaType, bLinkBufferSizes, bUseOutputQueue)
    {
        // Manual-reset and set at first, so Transform runs straight through. A test resets it to
        // hold a sample inside Transform, and waits for m_hInTransform to know that it got there.
        m_hRelease = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        m_hInTransform = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~CTestTransform() override
    {
        CloseHandle(m_hRelease);
        CloseHandle(m_hInTransform);
    }

    HRESULT CreateInputPin(LPCWSTR pszKind, LPCWSTR pszName, int nSerial, COrvaInputPin** ppPin) override
    {
        // Read at the moment a pin is made; setting the flag later does not change an existing
        // pin.
        if (!m_bRecordReconnects)
            return COrvaTransformFilter::CreateInputPin(pszKind, pszName, nSerial, ppPin);
        HRESULT hr = S_OK;
        *ppPin = new CRecordingTransformInputPin(this, &hr, pszName);
        return hr;
    }
    HRESULT CreateOutputPin(LPCWSTR pszKind, LPCWSTR pszName, int nSerial, COrvaOutputPin** ppPin) override
    {
        if (!m_bRecordReconnects)
            return COrvaTransformFilter::CreateOutputPin(pszKind, pszName, nSerial, ppPin);
        HRESULT hr = S_OK;
        *ppPin = new CRecordingTransformOutputPin(this, &hr, pszName, m_bUseOutputQueue);
        return hr;
    }
    HRESULT CheckInputType(const CMediaType* pmt) override { return AcceptFwType(pmt); }
    HRESULT CheckOutputType(const CMediaType* pmt) override
    {
        // The switch lets a test choose between the framework's own output check and plain
        // acceptance of any test type.
        return m_bDefaultOutputCheck ? COrvaTransformFilter::CheckOutputType(pmt) : AcceptFwType(pmt);
    }
    HRESULT GetMediaType(int i, CMediaType* pmt) override
    {
        if (i < 0)
            return E_INVALIDARG;
        if (i > 0)
            return VFW_S_NO_MORE_ITEMS;
        // Offers what the input currently has, so a changed input rate shows up in the output's
        // offer. The input pin must exist by then.
        return pmt->Set(m_pInput->CurrentMediaType());
    }
    // Negates each value, and keeps a log and counters around the work so that tests can check its
    // order against StartStreaming and StopStreaming.
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override
    {
        Log("Transform");
        // Counts calls that came before a successful StartStreaming or after a successful
        // StopStreaming.
        if (!m_bStreaming)
            ++m_nOutsideStreaming;
        SetEvent(m_hInTransform);
        // Blocks here with the framework's locks as they are during a transform, for 30 seconds at
        // most.
        WaitForSingleObject(m_hRelease, 30000);
        BYTE *pbIn = nullptr, *pbOut = nullptr;
        pIn->GetPointer(&pbIn);
        pOut->GetPointer(&pbOut);
        const LONG n = pIn->GetActualDataLength() / LONG(sizeof(float));
        // Checked before writing, because with unlinked buffer sizes the output buffer may be
        // smaller than the input's data.
        if (LONG(n * sizeof(float)) > pOut->GetSize())
            return E_FAIL;
        const float* pv = reinterpret_cast<const float*>(pbIn);
        float* po = reinterpret_cast<float*>(pbOut);
        for (LONG i = 0; i < n; ++i)
            po[i] = -pv[i];
        // Rounded down to whole floats: 10 input bytes give n = 2 and 8 output bytes.
        pOut->SetActualDataLength(n * LONG(sizeof(float)));
        InterlockedIncrement(&m_nTransforms);
        // A second entry marks the end, so a test can see that a stop waited for a transform in
        // progress and did not merely follow its start.
        Log("TransformDone");
        // Returned after the output was written and counted, so a test can inject S_FALSE or an
        // error for a finished transform.
        return m_hrTransform;
    }
    HRESULT StartStreaming() override
    {
        // The framework must hold both locks around this hook; that keeps a sample from being
        // processed during the change of state.
        EXPECT_TRUE(m_csFilter.IsLockedByMe());
        EXPECT_TRUE(m_csReceive.IsLockedByMe());
        Log("StartStreaming");
        // A failed start leaves the filter marked as not streaming, so a later Transform would be
        // counted as outside.
        if (SUCCEEDED(m_hrStart))
            m_bStreaming = true;
        return m_hrStart;
    }
    HRESULT StopStreaming() override
    {
        EXPECT_TRUE(m_csFilter.IsLockedByMe());
        EXPECT_TRUE(m_csReceive.IsLockedByMe());
        Log("StopStreaming");
        // A failed stop likewise leaves the mark as it was.
        if (SUCCEEDED(m_hrStop))
            m_bStreaming = false;
        return m_hrStop;
    }
    HRESULT InputMediaPropertiesChanged(COrvaInputPin* pPin) override
    {
        ++m_nMediaPropertiesChanged;
        return COrvaTransformFilter::InputMediaPropertiesChanged(pPin);
    }

    void Log(const char* psz)
    {
        // Hooks may log from a streaming thread while the test thread reads.
        CAutoLock lock(&m_csLog);
        m_log.push_back(psz);
    }
    std::vector<std::string> LogCopy()
    {
        CAutoLock lock(&m_csLog);
        return m_log;
    }
    // Finds the first match, or -1. With the log StartStreaming, Transform, TransformDone, asking
    // for TransformDone gives 2. It searches a copy, so the lock is not held during the
    // comparisons.
    int IndexInLog(const std::string& s)
    {
        auto log = LogCopy();
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i] == s)
                return int(i);
        return -1;
    }

    // Goes through GetPin, while InputMember and OutputMember read the base class's pointers as
    // they are. Tests can thus compare the two.
    COrvaTransformInputPin* Input() { return static_cast<COrvaTransformInputPin*>(GetPin(0)); }
    COrvaTransformOutputPin* Output() { return static_cast<COrvaTransformOutputPin*>(GetPin(1)); }
    COrvaTransformInputPin* InputMember() const { return m_pInput; }
    // Null when the pin was made without m_bRecordReconnects, so a test can tell which kind it
    // got.
    CRecordingTransformInputPin* RecordingInput() { return dynamic_cast<CRecordingTransformInputPin*>(Input()); }
    CRecordingTransformOutputPin* RecordingOutput() { return dynamic_cast<CRecordingTransformOutputPin*>(Output()); }
    COrvaTransformOutputPin* OutputMember() const { return m_pOutput; }

    HRESULT m_hrConstruct = S_OK;
    HRESULT m_hrTransform = S_OK;
    HRESULT m_hrStart = S_OK;
    HRESULT m_hrStop = S_OK;
    bool m_bDefaultOutputCheck = false;
    bool m_bRecordReconnects = false;   // set before the pins are made
    volatile bool m_bStreaming = false;
    volatile LONG m_nTransforms = 0;
    int m_nOutsideStreaming = 0;
    int m_nMediaPropertiesChanged = 0;
    HANDLE m_hRelease;       // Transform waits for it (set: no waiting)
    HANDLE m_hInTransform;   // set when Transform was entered
    CCritSec m_csLog;
    std::vector<std::string> m_log;
};

// ---------------------------------------------------------------------------------------------
// A filter of the platform's pins only.

class CPlainFilter;

class CPlainInputPin : public CBaseInputPin
{
public:
    CPlainInputPin(CPlainFilter* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override { return AcceptFwType(pmt); }
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Borrowed, without a reference: the pin is a member of that filter and cannot outlive it.
    CPlainFilter* m_pPlain;
    LONG m_nReceived = 0;
};

class CPlainOutputPin : public CBaseOutputPin
{
public:
    CPlainOutputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
        : CBaseOutputPin(L"PlainOutputPin", pFilter, pLock, phr, pName)
    {
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override { return AcceptFwType(pmt); }
    HRESULT GetMediaType(int i, CMediaType* pmt) override
    {
        if (i < 0)
            return E_INVALIDARG;
        if (i > 0)
            return VFW_S_NO_MORE_ITEMS;
        return pmt->Set(MakeFwType());
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override
    {
        return SizeAllocator(pAlloc, pProp, 4096);
    }
};

// Builds all four pins every time; the constructor arguments merely decide which of them GetPin
// and GetPinCount show. The order is first input, second input, then outputs.
class CPlainFilter : public CBaseFilter
{
public:
    CPlainFilter(bool bInput, int nOutputs, bool bSecondInput = false)
        : CBaseFilter(L"PlainFilter", nullptr, &m_cs, CLSID_FwPlain),
          m_in(this, &m_cs, &m_hr),
          m_in2(this, &m_cs, &m_hr),
          m_out0(this, &m_cs, &m_hr, L"Out0"),
          m_out1(this, &m_cs, &m_hr, L"Out1"),
          m_bInput(bInput),
          m_bSecondInput(bSecondInput),
          m_nOutputs(nOutputs)
    {
    }
    int GetPinCount() override { return (m_bInput ? 1 : 0) + (m_bSecondInput ? 1 : 0) + m_nOutputs; }
    // Each input that is present takes position 0 and shifts the rest down by one. In a mixer, n =
    // 2 drops to 1 and then 0, which is the first output. What is left must lie below m_nOutputs,
    // or the answer is null.
    CBasePin* GetPin(int n) override
    {
        if (m_bInput) {
            if (n == 0)
                return &m_in;
            --n;
        }
        if (m_bSecondInput) {
            if (n == 0)
                return &m_in2;
            --n;
        }
        if (n < 0 || n >= m_nOutputs)
            return nullptr;
        return n == 0 ? &m_out0 : &m_out1;
    }
    // Does no range check: anything but 0 gives the second output, whether it is shown or not.
    CPlainOutputPin* Out(int i) { return i == 0 ? &m_out0 : &m_out1; }

    // The lock and the result must stay declared before the pins, whose constructors receive their
    // addresses and may use them.
    CCritSec m_cs;
    HRESULT m_hr = S_OK;
    CPlainInputPin m_in, m_in2;
    CPlainOutputPin m_out0, m_out1;
    bool m_bInput;
    bool m_bSecondInput;
    int m_nOutputs;
};

inline CPlainInputPin::CPlainInputPin(CPlainFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"PlainInputPin", pFilter, pLock, phr, L"In"), m_pPlain(pFilter)
{
}

// Hands the very same sample object to the connected outputs without copying it, so upstream
// properties and the sample's identity reach the far side.
inline STDMETHODIMP CPlainInputPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // The platform answers S_FALSE while flushing, so this has to be a test for S_OK; such a
    // sample is neither counted nor passed on.
    if (hr != S_OK)
        return hr;
    InterlockedIncrement(&m_nReceived);
    // Unconnected outputs are skipped. If none is connected, the S_OK from above is the result and
    // the filter acts as a sink.
    for (int i = 0; i < m_pPlain->m_nOutputs; ++i)
        if (m_pPlain->Out(i)->IsConnected())
            hr = m_pPlain->Out(i)->Deliver(pSample);
    return hr;
}

// ---------------------------------------------------------------------------------------------

// A new filter object held by one counted pointer to its IBaseFilter.
template <class T, class... Args>
ComPtr<IBaseFilter> MakeFilter(T** ppFilter, Args&&... args)
{
    // A new object starts with no references, and the query below adds the first. The returned
    // pointer therefore owns the filter, and *ppFilter is valid only while some reference remains.
    T* p = new T(std::forward<Args>(args)...);
    *ppFilter = p;
    ComPtr<IBaseFilter> f;
    p->NonDelegatingQueryInterface(IID_PPV_ARGS(&f));
    return f;
}

// Returns a pointer without a reference, so it can be used in one expression. It is null when the
// pin has no IOvxPin, as with the platform's pins.
inline IOvxPin* OvxPin(IPin* pPin)
{
    IOvxPin* p = nullptr;
    pPin->QueryInterface(IID_PPV_ARGS(&p));
    if (p)
        p->Release();   // the caller holds the pin
    return p;
}

// The pin's media-property object (no reference kept), or null.
inline IOvxMediaPropertyObject* ObjectOf(IPin* pPin)
{
    // The reference is dropped on return, so the result is valid only while the pin keeps its
    // object. It suits comparisons of identity.
    ComPtr<IOvxMediaPropertyObject> p;
    if (FAILED(OvxPin(pPin)->GetMediaPropertyObject(&p)))
        return nullptr;
    return p.Get();
}

inline UINT StreamEnabledOf(IPin* pPin)
{
    // Neither TRUE nor FALSE, so a call that succeeds without writing shows up in the caller's
    // comparison.
    UINT b = 0xFFFF;
    EXPECT_HR(S_OK, OvxPin(pPin)->GetStreamEnabled(&b));
    return b;
}

inline UINT PrerollOf(IPin* pPin)
{
    // An unlikely count, for the same reason.
    UINT n = 0xFFFF;
    EXPECT_HR(S_OK, OvxPin(pPin)->GetPrerollSampleCount(&n));
    return n;
}

// The pin's identifier as text.
inline std::wstring PinId(IPin* pPin)
{
    LPWSTR psz = nullptr;
    if (FAILED(pPin->QueryId(&psz)))
        return L"<failed>";
    std::wstring s(psz);
    // QueryId allocates the text and the caller frees it, here after the copy was made.
    CoTaskMemFree(psz);
    return s;
}

inline std::wstring PinName(IPin* pPin)
{
    PIN_INFO info{};
    if (FAILED(pPin->QueryPinInfo(&info)))
        return L"<failed>";
    // QueryPinInfo adds a reference to the filter. Without this release the filter would never go
    // away and the object count checks would fail.
    if (info.pFilter)
        info.pFilter->Release();
    return info.achName;
}
