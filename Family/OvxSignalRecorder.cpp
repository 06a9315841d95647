/*
 * Implements a sink filter that stores what reaches its input pin, so that a host can read it back
 * by index. The pin's streaming calls build a Record and pass it to AddRecord, which appends it
 * under m_mRecords; the reading methods copy out under the same lock. For a sample, CountSample
 * and Handler first decide between storing it, calling the handler instead, or only counting.
 * Samples may also stay referenced in m_held, and the pin must be closed to holding before that
 * list is emptied. End of stream is recorded first and then turned into EC_COMPLETE according to
 * the filter's state.
 */
#include "Family/OvxSignalRecorder.h"

#include "Family/OvxFamilyInputPin.h"

#include "Platform/DirectShowBase/DsPosPassThru.h"

#include "Family/OvxMemAllocator.h"

#include <algorithm>

using Microsoft::WRL::ComPtr;
using Orvanta::Family::CreateModuleObject;
using Orvanta::PinWalk::EAskFilter;
using Orvanta::PinWalk::FindNearestOvxPins;

namespace
{
// Reads the family's properties through the operations a filter would call, one by one, so
// that a sample whose operations disagree with its property block shows it.
void ReadProperties(IOvxMediaSampleProp* p, IOvxMediaSamplePropOut* pOut, OVX_SIGNAL_SAMPLE_PROPERTIES& r)
{
    // Pairs a getter with its flag bit through a pointer to member, so that one loop can ask for
    // them in turn.
    struct FlagGetter
    {
        HRESULT (STDMETHODCALLTYPE IOvxMediaSampleProp::*get)(BOOL*);
        DWORD dwFlag;
    };
    // A flag without a row here never shows in dwFlags, even when the sample's property block
    // carries it.
    static const FlagGetter kFlags[] = {
        {&IOvxMediaSampleProp::GetOverrange, OVX_SAMPLE_FLAG_OVERRANGE},
        {&IOvxMediaSampleProp::GetConditionFlag, OVX_SAMPLE_FLAG_CONDITION},
        {&IOvxMediaSampleProp::GetTriggerFlag, OVX_SAMPLE_FLAG_TRIGGER},
        {&IOvxMediaSampleProp::GetGapFlag, OVX_SAMPLE_FLAG_GAP},
        {&IOvxMediaSampleProp::GetCalibrationFlag, OVX_SAMPLE_FLAG_CALIBRATION},
        {&IOvxMediaSampleProp::GetBlockStart, OVX_SAMPLE_FLAG_BLOCKSTART},
        {&IOvxMediaSampleProp::GetLastBlock, OVX_SAMPLE_FLAG_LASTBLOCK},
        {&IOvxMediaSampleProp::GetTimeReset, OVX_SAMPLE_FLAG_TIMERESET},
        {&IOvxMediaSampleProp::GetStreamEnd, OVX_SAMPLE_FLAG_STREAMEND},
    };
    r.dwFlags = 0;
    for (const FlagGetter& f : kFlags) {
        // Reset for every row, so that a getter that fails counts as a flag not set and cannot
        // inherit the answer of the row before.
        BOOL b = FALSE;
        if (SUCCEEDED((p->*f.get)(&b)) && b)
            r.dwFlags |= f.dwFlag;
    }
    p->GetBlockTime(&r.dBlockStart, &r.dBlockStop, &r.bBlockTimeValid);
    // The secondary time can only be read through the second interface. Without it the two fields
    // keep what the caller initialized them to.
    if (pOut)
        pOut->GetSecondaryTime(&r.dSecondaryStart, &r.dSecondaryStop);
    p->GetScaleValue(&r.dScaleValue);
    p->GetFactor(&r.dFactor);
    p->GetSourceFactor(&r.dSourceFactor);
    p->GetBlockNumber(&r.nBlockNumber);
    p->GetChannelNumber(&r.nChannelNumber);
    p->GetSequenceNumber(&r.nSequenceNumber);
    p->GetTriggerTime(&r.dTriggerTime);
}

// Supports reading in two steps: a null pBuffer asks for the size alone, then a second call
// copies. With 10 bytes stored, cb = 4 copies 4 and returns S_FALSE to tell of the cut, while cb =
// 16 copies 10 and returns S_OK. Callers hold the record lock, so the vector cannot change during
// the copy, but it may change between the two calls.
HRESULT CopyOut(const std::vector<BYTE>& v, ULONG cb, BYTE* pBuffer, ULONG* pcbCopied)
{
    CheckPointer(pcbCopied, E_POINTER);
    if (!pBuffer) {
        *pcbCopied = static_cast<ULONG>(v.size());
        return S_OK;
    }
    const ULONG n = std::min<ULONG>(cb, static_cast<ULONG>(v.size()));
    std::copy_n(v.begin(), n, pBuffer);
    *pcbCopied = n;
    return n == v.size() ? S_OK : S_FALSE;
}
}

// ---------------------------------------------------------------------------------------------
// COvxSignalRecorderPin

COvxSignalRecorderPin::COvxSignalRecorderPin(COvxSignalRecorder* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Orvanta Signal Recorder Input", pFilter, pLock, phr, L"Input")
{
}

COvxSignalRecorderPin::~COvxSignalRecorderPin() = default;

// The cast holds because the constructor takes a COvxSignalRecorder and hands that same object to
// the base class as its filter.
COvxSignalRecorder* COvxSignalRecorderPin::Recorder() const { return static_cast<COvxSignalRecorder*>(m_pFilter); }

STDMETHODIMP COvxSignalRecorderPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxPin)
        return GetInterface(static_cast<IOvxPin*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Limits later connections to one type; null lifts the limit. The type is fixed while connected,
// since CheckMediaType has already been answered with the old one.
HRESULT COvxSignalRecorderPin::SetAcceptedMediaType(const AM_MEDIA_TYPE* pmt)
{
    CAutoLock lock(m_pLock);
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    if (!pmt) {
        m_pAccepted.reset();
        return S_OK;
    }
    // The copy is completed before it replaces the old one, so a failed Set leaves the previous
    // limit in force.
    auto p = std::make_unique<CMediaType>();
    HRESULT hr = p->Set(*pmt);
    if (FAILED(hr))
        return hr;
    m_pAccepted = std::move(p);
    return S_OK;
}

// With no accepted type set, whatever is proposed is taken. S_FALSE counts as a refusal, because
// the base classes accept a type only on S_OK.
HRESULT COvxSignalRecorderPin::CheckMediaType(const CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    if (!m_pAccepted)
        return S_OK;
    return *m_pAccepted == *pmt ? S_OK : S_FALSE;
}

STDMETHODIMP COvxSignalRecorderPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    HRESULT hr = CBaseInputPin::ReceiveConnection(pConnector, pmt);
    if (FAILED(hr))
        return hr;
    // The count asked for goes upstream at every connection: a filter without IOvxPin in
    // between, connected from upstream first, never asks for it, and its source would deliver
    // too little preroll.
    NotifyPrerollSampleCountChanged();
    return NotifyStreamEnabledChanged();
}

// The media-property object is looked up again with each new type, after the base class has stored
// it. A failure of that lookup is returned as the failure to set the type.
HRESULT COvxSignalRecorderPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return NotifyMediaPropertiesChanged();
}

// The adopted object belongs to the connection, so it is dropped whatever the base class returns.
HRESULT COvxSignalRecorderPin::BreakConnect()
{
    HRESULT hr = CBaseInputPin::BreakConnect();
    ReleaseMediaPropertyObject();
    return hr;
}

STDMETHODIMP COvxSignalRecorderPin::GetAllocator(IMemAllocator** ppAllocator)
{
    return GetFamilyAllocator(m_pLock, m_pAllocator, ppAllocator);
}

// The order decides which answer upstream sees. A pin that is being stopped fails with
// VFW_E_WRONG_STATE even though the filter may still report its old state; then come the base
// class's own checks, such as flushing; a disabled stream comes last and refuses with S_FALSE,
// which is not an error.
HRESULT COvxSignalRecorderPin::CheckStreaming()
{
    if (m_bInactive)
        return VFW_E_WRONG_STATE;
    HRESULT hr = CBaseInputPin::CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_bStreamEnabled ? S_OK : S_FALSE;
}

HRESULT COvxSignalRecorderPin::Active()
{
    // Opened before the base class makes the pin active, so that a sample arriving straight
    // afterwards is not refused by CheckStreaming.
    InterlockedExchange(&m_bInactive, FALSE);
    return CBaseInputPin::Active();
}

HRESULT COvxSignalRecorderPin::Inactive()
{
    // Refuse first, then give the held samples back: an upstream thread that wakes on them
    // must find this pin closed, or it would deliver (and we would hold) one more.
    InterlockedExchange(&m_bInactive, TRUE);
    HRESULT hr = CBaseInputPin::Inactive();
    ReleaseHeldSamples();
    return hr;
}

// Takes the whole list out under the record lock and drops the references after that lock is free.
// It empties the list for good only if MayHold already answers false; otherwise AddRecord could
// hold another sample right after.
void COvxSignalRecorderPin::ReleaseHeldSamples()
{
    // Released outside the record lock: a returning sample may wake an upstream thread.
    auto held = Recorder()->TakeHeldSamples();
    held.clear();
}

// The base class checks the streaming state and fills m_SampleProps, so it must run first;
// anything but S_OK goes back upstream with nothing counted. After that there are three outcomes:
// with a handler set, the handler gets the sample and its result is returned upstream, even in
// count-only mode; without one, count-only mode ends after counting; otherwise the sample is
// copied into a record.
STDMETHODIMP COvxSignalRecorderPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    const bool bRecord = Recorder()->CountSample(pSample->GetActualDataLength());
    IOvxRecordHandler* pHandler = Recorder()->Handler();
    if (!bRecord && !pHandler)
        return S_OK;
    COvxSignalRecorder::Record r;
    OVX_RECORD& h = r.header;
    h.eKind = OVX_RECORD_SAMPLE;
    h.lActualDataLength = pSample->GetActualDataLength();
    h.lSize = pSample->GetSize();
    h.dwStreamId = m_SampleProps.dwStreamId;
    h.properties.dwSampleFlags = m_SampleProps.dwSampleFlags;
    h.properties.tStart = m_SampleProps.tStart;
    h.properties.tStop = m_SampleProps.tStop;
    BYTE* pData = nullptr;
    // A null pData stands for no readable data from here on, whether the pointer failed or the
    // length is zero or negative.
    if (FAILED(pSample->GetPointer(&pData)) || h.lActualDataLength <= 0)
        pData = nullptr;
    ComPtr<IOvxMediaSampleProp> spProp;
    ComPtr<IOvxMediaSamplePropOut> spOut;
    if (SUCCEEDED(pSample->QueryInterface(IID_PPV_ARGS(&spProp)))) {
        spProp.As(&spOut);
        // Set only when both property interfaces are present. ReadProperties still runs with the
        // first alone, so some family values may be filled in while this is false.
        h.bHasProperties = spOut != nullptr;
        ReadProperties(spProp.Get(), spOut.Get(), h.properties);
    }
    if (pHandler) {
        // The handler sees what arrived; its data ends with the sample's buffer.
        h.lActualDataLength = pData ? std::min(h.lActualDataLength, h.lSize) : 0;
        return pHandler->OnSample(&h, pData);
    }
    try {
        // The copy is bounded by the buffer, but the header keeps the length as reported: a sample
        // claiming 100 bytes in an 80 byte buffer is stored with 80 bytes of data and
        // lActualDataLength 100.
        if (pData)
            r.data.assign(pData, pData + std::min(h.lActualDataLength, h.lSize));
        ULONG cb = 0;
        BYTE* pBlock = nullptr;
        if (spProp && SUCCEEDED(spProp->GetPropertyBlock(&cb, &pBlock)) && pBlock) {
            r.propertyBlock.assign(pBlock, pBlock + cb);
            CoTaskMemFree(pBlock);
        }
    } catch (const std::bad_alloc&) {
        // The sample is already in the received counters by now, although no record is added for
        // it.
        return E_OUTOFMEMORY;
    }
    // The sample is passed along so that AddRecord can keep a reference to it, if the limit
    // allows.
    Recorder()->AddRecord(std::move(r), pSample);
    return S_OK;
}

STDMETHODIMP COvxSignalRecorderPin::EndOfStream()
{
    {
        // The filter lock covers only the state check. It is released before the record is added
        // and the event sent, so that neither happens under it.
        CAutoLock lock(m_pLock);
        // Between begin and end of flushing, and when stopped, the end of stream is void.
        if (m_bFlushing || IsStopped())
            return S_OK;
    }
    COvxSignalRecorder::Record r;
    r.header.eKind = OVX_RECORD_END_OF_STREAM;
    // Recorded before the filter is told, so that a host woken by EC_COMPLETE already finds this
    // record.
    Recorder()->AddRecord(std::move(r), nullptr);
    Recorder()->OnEndOfStream();
    return S_OK;
}

STDMETHODIMP COvxSignalRecorderPin::BeginFlush()
{
    // The base class sets the flushing flag first. From then on MayHold answers false, which lets
    // ReleaseHeldSamples below leave nothing behind. The record is added even if the base call
    // fails.
    HRESULT hr = CBaseInputPin::BeginFlush();
    COvxSignalRecorder::Record r;
    r.header.eKind = OVX_RECORD_BEGIN_FLUSH;
    Recorder()->AddRecord(std::move(r), nullptr);
    ReleaseHeldSamples();
    return hr;
}

STDMETHODIMP COvxSignalRecorderPin::EndFlush()
{
    // The record follows the base call, so it stands before the records of samples accepted once
    // flushing has ended.
    HRESULT hr = CBaseInputPin::EndFlush();
    COvxSignalRecorder::Record r;
    r.header.eKind = OVX_RECORD_END_FLUSH;
    Recorder()->AddRecord(std::move(r), nullptr);
    return hr;
}

STDMETHODIMP COvxSignalRecorderPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    HRESULT hr = CBaseInputPin::NewSegment(tStart, tStop, dRate);
    COvxSignalRecorder::Record r;
    r.header.eKind = OVX_RECORD_NEW_SEGMENT;
    r.header.tSegmentStart = tStart;
    r.header.tSegmentStop = tStop;
    r.header.dSegmentRate = dRate;
    Recorder()->AddRecord(std::move(r), nullptr);
    return hr;
}

HRESULT COvxSignalRecorderPin::FindNeighbourPins(std::vector<ComPtr<IOvxPin>>& pins)
{
    return FindNearestOvxPins(this, PINDIR_INPUT, EAskFilter::No, pins);
}

// ---------------------------------------------------------------------------------------------
// COvxSignalRecorder

CUnknown* WINAPI COvxSignalRecorder::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    HRESULT hr = S_OK;
    // The constructor reports through hr. An object whose constructor failed is still returned,
    // with the failure in phr, so the caller has to look at both.
    auto p = new (std::nothrow) COvxSignalRecorder(pUnkOuter, &hr);
    if (!p)
        hr = E_OUTOFMEMORY;
    if (phr)
        *phr = hr;
    return p;
}

COvxSignalRecorder::COvxSignalRecorder(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : CBaseFilter(L"Orvanta Signal Recorder", pUnkOuter, &m_csFilter, CLSID_OvxSignalRecorder)
{
    m_pPin.reset(new (std::nothrow) COvxSignalRecorderPin(this, &m_csFilter, phr));
    if (!m_pPin && phr)
        *phr = E_OUTOFMEMORY;
}

COvxSignalRecorder::~COvxSignalRecorder()
{
    // The held samples go first, while the pin still exists, and the pass-through is released
    // before the pin it was created with.
    TakeHeldSamples().clear();
    if (m_pPosition)
        m_pPosition->Release();
    m_pPin.reset();
}

STDMETHODIMP COvxSignalRecorder::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxSignalRecorder)
        return GetInterface(static_cast<IOvxSignalRecorder*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    // The pass-through is created once, on the first request, and kept until the destructor. It is
    // aggregated on the filter's owner, so asking its interfaces for others leads back to the
    // filter.
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        // As a renderer: the graph's seeking goes upstream through the input pin.
        *ppv = nullptr;
        CAutoLock lock(&m_csFilter);
        if (!m_pPosition) {
            HRESULT hr = CreatePosPassThru(GetOwner(), TRUE, m_pPin.get(), &m_pPosition);
            if (FAILED(hr)) {
                m_pPosition = nullptr;
                return hr;
            }
        }
        return m_pPosition->QueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Sends the completion that OnEndOfStream put off while paused. The flag is cleared in the same
// locked step that reads it, so the event goes out once; if the base call fails the flag stays for
// a later Run. The event is sent after the lock is released.
STDMETHODIMP COvxSignalRecorder::Run(REFERENCE_TIME tStart)
{
    bool bComplete = false;
    HRESULT hr;
    {
        CAutoLock lock(&m_csFilter);
        hr = CBaseFilter::Run(tStart);
        if (SUCCEEDED(hr) && m_bCompletePending) {
            m_bCompletePending = false;
            bComplete = true;
        }
    }
    if (bComplete)
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    return hr;
}

STDMETHODIMP COvxSignalRecorder::Pause()
{
    CAutoLock lock(&m_csFilter);
    // Leaving the stopped state begins a new stream, so a completion left from the last one is
    // dropped. This comes before the base call, because that call activates the pin and a new end
    // of stream may arrive at once.
    if (m_State == State_Stopped)
        m_bCompletePending = false;
    return CBaseFilter::Pause();
}

// Running completes now, paused leaves it to Run, and stopped does neither. Both this method and
// Run decide under the filter lock, so a change of state in between cannot lose the completion or
// send it twice.
void COvxSignalRecorder::OnEndOfStream()
{
    bool bComplete = false;
    {
        CAutoLock lock(&m_csFilter);
        if (m_State == State_Running)
            bComplete = true;
        else if (m_State == State_Paused)
            m_bCompletePending = true;
    }
    if (bComplete)
        NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void COvxSignalRecorder::AddRecord(Record&& record, IMediaSample* pHold)
{
    std::lock_guard<std::mutex> guard(m_mRecords);
    try {
        m_records.push_back(std::move(record));
        // Checked under the record lock, which the release of the held samples also takes after
        // closing the pin: a sample is either released by it or never held.
        if (pHold && m_held.size() < m_nHeldLimit && m_pPin->MayHold())
            m_held.emplace_back(pHold);
    } catch (const std::bad_alloc&) {
        // A record lost to memory exhaustion shows as a missing sample in the test that reads.
    }
}

std::vector<ComPtr<IMediaSample>> COvxSignalRecorder::TakeHeldSamples()
{
    std::lock_guard<std::mutex> guard(m_mRecords);
    // Moving from the vector leaves m_held empty, so the caller becomes the sole owner of these
    // references and drops them outside the lock.
    return std::move(m_held);
}

STDMETHODIMP COvxSignalRecorder::SetAcceptedMediaType(const AM_MEDIA_TYPE* pmt)
{
    return m_pPin->SetAcceptedMediaType(pmt);
}

STDMETHODIMP COvxSignalRecorder::GetRecordCount(ULONG* pnRecords)
{
    CheckPointer(pnRecords, E_POINTER);
    std::lock_guard<std::mutex> guard(m_mRecords);
    *pnRecords = static_cast<ULONG>(m_records.size());
    return S_OK;
}

STDMETHODIMP COvxSignalRecorder::GetRecord(ULONG nIndex, OVX_RECORD* pRecord)
{
    CheckPointer(pRecord, E_POINTER);
    std::lock_guard<std::mutex> guard(m_mRecords);
    // Indexes count from the oldest record kept, starting at zero, and become invalid once
    // ClearRecords has run.
    if (nIndex >= m_records.size())
        return E_INVALIDARG;
    *pRecord = m_records[nIndex].header;
    return S_OK;
}

STDMETHODIMP COvxSignalRecorder::GetRecordData(ULONG nIndex, ULONG cb, BYTE* pBuffer, ULONG* pcbCopied)
{
    std::lock_guard<std::mutex> guard(m_mRecords);
    if (nIndex >= m_records.size())
        return E_INVALIDARG;
    return CopyOut(m_records[nIndex].data, cb, pBuffer, pcbCopied);
}

STDMETHODIMP COvxSignalRecorder::GetRecordPropertyBlock(ULONG nIndex, ULONG cb, BYTE* pBuffer, ULONG* pcbCopied)
{
    std::lock_guard<std::mutex> guard(m_mRecords);
    if (nIndex >= m_records.size())
        return E_INVALIDARG;
    return CopyOut(m_records[nIndex].propertyBlock, cb, pBuffer, pcbCopied);
}

// Clears the records and both counters but not the held samples, which stay referenced until the
// pin stops or flushes.
STDMETHODIMP COvxSignalRecorder::ClearRecords()
{
    std::lock_guard<std::mutex> guard(m_mRecords);
    m_records.clear();
    m_nReceivedSamples = 0;
    m_nReceivedBytes = 0;
    return S_OK;
}

// A failure to get the object is reported as S_FALSE, so having none is an answer and not an
// error.
STDMETHODIMP COvxSignalRecorder::GetMediaPropertyObject(IOvxMediaPropertyObject** ppObject)
{
    CheckPointer(ppObject, E_POINTER);
    HRESULT hr = m_pPin->GetMediaPropertyObject(ppObject);
    return SUCCEEDED(hr) ? S_OK : S_FALSE;
}

STDMETHODIMP COvxSignalRecorder::GetStreamEnabled(UINT* pbEnabled)
{
    return m_pPin->GetStreamEnabled(pbEnabled);
}

STDMETHODIMP COvxSignalRecorder::SetPrerollSampleCount(UINT nCount)
{
    return m_pPin->SetPrerollSampleCount(nCount);
}

STDMETHODIMP COvxSignalRecorder::SetHeldSampleLimit(ULONG nSamples)
{
    std::lock_guard<std::mutex> guard(m_mRecords);
    // Takes effect with the next record. A lower limit does not release samples already held, and
    // zero, the initial value, holds none.
    m_nHeldLimit = nSamples;
    return S_OK;
}

// Setting a handler replaces recording of samples, since Receive returns after calling it; end of
// stream, flushes and segments are still recorded. Null goes back to recording.
STDMETHODIMP COvxSignalRecorder::SetRecordHandler(IOvxRecordHandler* pHandler)
{
    CAutoLock lock(&m_csFilter);
    // The streaming thread reads the handler without a lock: it changes only while stopped.
    if (m_State != State_Stopped)
        return VFW_E_NOT_STOPPED;
    m_spHandler = pHandler;
    return S_OK;
}

// Called once for each accepted sample, on the streaming thread. Relaxed order is enough because
// the counters stand for themselves and publish no other data; a negative length adds zero bytes.
bool COvxSignalRecorder::CountSample(LONG lBytes)
{
    m_nReceivedSamples.fetch_add(1, std::memory_order_relaxed);
    m_nReceivedBytes.fetch_add(lBytes > 0 ? static_cast<ULONGLONG>(lBytes) : 0, std::memory_order_relaxed);
    return !m_bCountOnly.load(std::memory_order_relaxed);
}

STDMETHODIMP COvxSignalRecorder::SetCountOnly(BOOL bCountOnly)
{
    m_bCountOnly = bCountOnly != FALSE;
    return S_OK;
}

// The two values are read one after the other, so while streaming they may differ by a sample that
// arrives in between.
STDMETHODIMP COvxSignalRecorder::GetReceivedCount(ULONGLONG* pnSamples, ULONGLONG* pnBytes)
{
    CheckPointer(pnSamples, E_POINTER);
    CheckPointer(pnBytes, E_POINTER);
    *pnSamples = m_nReceivedSamples.load();
    *pnBytes = m_nReceivedBytes.load();
    return S_OK;
}

STDMETHODIMP COvxSignalRecorder::GetHeldSampleCount(ULONG* pnSamples)
{
    CheckPointer(pnSamples, E_POINTER);
    std::lock_guard<std::mutex> guard(m_mRecords);
    *pnSamples = static_cast<ULONG>(m_held.size());
    return S_OK;
}
