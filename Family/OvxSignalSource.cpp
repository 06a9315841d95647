/*
 * Implements a source filter that plays blocks of values queued by a host. QueueBlock cuts a block
 * into samples, works out the properties of each and appends them to m_queue; a thread started by
 * the pin's Active takes them off one by one and DeliverOne copies each into an allocator buffer
 * and sends it downstream. The queue and the delivery flags are shared under m_mQueue, with one
 * condition variable for the thread and for hosts waiting for room. Format and layout belong to
 * the filter lock and are fixed while connected. Stopping needs its order: request, decommit,
 * join.
 */
#include "Family/OvxSignalSource.h"

#include "Contracts/OvxSignalFormats.h"

#include <mmreg.h>

#include <algorithm>
#include <cmath>

using Microsoft::WRL::ComPtr;

namespace
{
// The subtype of an audio format tag: the tag in the first field of the base GUID of wave
// formats (MEDIASUBTYPE_PCM and MEDIASUBTYPE_IEEE_FLOAT are two of them).
GUID WaveSubtype(WORD wTag)
{
    return GUID{wTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// The upper bound is the largest DWORD, so the cast in BuildMediaType loses nothing. 1000.0 passes
// and 1000.5 does not; NaN fails the comparisons.
bool IsWholeRate(double d) { return d >= 1.0 && d <= 4294967295.0 && std::floor(d) == d; }

// When a block is cut into several samples, these flags stay only on its first sample, and the
// last-sample flags below only on its final one. A block that fits one sample keeps both kinds.
constexpr DWORD kFirstSampleOnly = AM_SAMPLE_DATADISCONTINUITY;
constexpr DWORD kFirstSampleOnlyOvx = OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET;
constexpr DWORD kLastSampleOnlyOvx = OVX_SAMPLE_FLAG_LASTBLOCK | OVX_SAMPLE_FLAG_STREAMEND;
}

// ---------------------------------------------------------------------------------------------
// COvxSignalSourcePin

COvxSignalSourcePin::COvxSignalSourcePin(COvxSignalSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : COvxFamilyOutputPin(L"Orvanta Signal Source Output", pFilter, pLock, phr, L"Output")
{
}

COvxSignalSourcePin::~COvxSignalSourcePin() = default;

// The cast holds because the constructor accepts only a COvxSignalSource as the filter.
COvxSignalSource* COvxSignalSourcePin::Source() const { return static_cast<COvxSignalSource*>(m_pFilter); }

HRESULT COvxSignalSourcePin::CheckMediaType(const CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    // Compared with a freshly built type, so the answer follows the format set at this moment and
    // no second copy can grow stale.
    CMediaType mt;
    HRESULT hr = Source()->BuildMediaType(&mt);
    if (FAILED(hr))
        return hr;
    return mt == *pmt ? S_OK : S_FALSE;
}

HRESULT COvxSignalSourcePin::GetMediaType(int iPosition, CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    if (iPosition < 0)
        return E_INVALIDARG;
    // Exactly one type is offered, the one built from the current format.
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    return Source()->BuildMediaType(pmt);
}

HRESULT COvxSignalSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    CheckPointer(pAlloc, E_POINTER);
    CheckPointer(pProp, E_POINTER);
    // The space for one full sample: 500 values of 2 bytes need 1000. The largest layout,
    // 0x1000000 values of 8 bytes, gives 134217728 and still fits a LONG.
    const LONG cbNeeded = static_cast<LONG>(Source()->ValuesPerSample() * Source()->BytesPerValue());
    ALLOCATOR_PROPERTIES request = *pProp;
    // What the other side asked for is only ever raised, never lowered, to the buffer count and
    // size needed here.
    request.cBuffers = std::max<LONG>(request.cBuffers, static_cast<LONG>(Source()->BufferCount()));
    request.cbBuffer = std::max(request.cbBuffer, cbNeeded);
    request.cbAlign = std::max<LONG>(request.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr))
        return hr;
    // Every chunk of a block must fit one sample.
    if (actual.cbBuffer < cbNeeded || actual.cBuffers < 1)
        return E_FAIL;
    return S_OK;
}

HRESULT COvxSignalSourcePin::Active()
{
    // A disabled pin succeeds without committing the allocator or starting the thread, so the rest
    // of the graph can still run.
    if (!StreamEnabled())
        return S_OK;
    // The base class commits the allocator. The thread must start after that, or its first request
    // for a buffer could fail with VFW_E_NOT_COMMITTED and halt delivery.
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    return Source()->StartDelivery();
}

HRESULT COvxSignalSourcePin::Inactive()
{
    // The thread is told first; decommitting then ends a wait for a buffer, so it can be joined.
    Source()->RequestStop();
    HRESULT hr = m_pAllocator ? m_pAllocator->Decommit() : S_OK;
    // The base filter stops its pins under the filter lock, so the delivery thread must never need
    // that lock; waiting for it here would otherwise not end.
    Source()->JoinDelivery();
    return hr;
}

// ---------------------------------------------------------------------------------------------
// COvxSignalSource

CUnknown* WINAPI COvxSignalSource::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    HRESULT hr = S_OK;
    auto p = new (std::nothrow) COvxSignalSource(pUnkOuter, &hr);
    if (!p)
        hr = E_OUTOFMEMORY;
    if (phr)
        *phr = hr;
    return p;
}

// Begins with a complete format, a double rate signal of 2 byte values at 1000 per second, so the
// pin can offer a type before SetSignalFormat is called.
COvxSignalSource::COvxSignalSource(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : CBaseFilter(L"Orvanta Signal Source", pUnkOuter, &m_csFilter, CLSID_OvxSignalSource),
      m_format{MEDIATYPE_SignalDoubleRate, 0xB370, 2, 1000.0}
{
    m_pPin.reset(new (std::nothrow) COvxSignalSourcePin(this, &m_csFilter, phr));
    if (!m_pPin && phr)
        *phr = E_OUTOFMEMORY;
}

COvxSignalSource::~COvxSignalSource()
{
    // Normally the graph has stopped the filter; a source dropped while running still must
    // not leave its thread waiting for a buffer.
    RequestStop();
    if (m_pPin && m_pPin->Allocator())
        m_pPin->Allocator()->Decommit();
    // The thread uses the pin, so it has to be gone before the pin is deleted; a std::thread
    // destroyed while still joinable would also end the process.
    JoinDelivery();
    m_pPin.reset();
}

STDMETHODIMP COvxSignalSource::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxSignalSource)
        return GetInterface(static_cast<IOvxSignalSource*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Derives the whole type from m_format. Every kind describes one channel, so the block alignment
// is the size of one value: 2 byte values at 1000 per second give 16 bits and, where the format
// has such a field, 2000 bytes per second. The type is put together in a local and copied at the
// end, so a failure on the way leaves pmt untouched.
HRESULT COvxSignalSource::BuildMediaType(CMediaType* pmt) const
{
    CheckPointer(pmt, E_POINTER);
    const OVX_SIGNAL_FORMAT& f = m_format;
    const WORD wBits = static_cast<WORD>(f.nBytesPerValue * 8);
    CMediaType mt(&f.majortype);
    mt.SetSubtype(&MEDIASUBTYPE_Signal);
    mt.SetSampleSize(f.nBytesPerValue);
    mt.SetTemporalCompression(FALSE);
    BOOL ok = FALSE;
    if (f.majortype == MEDIATYPE_Audio || f.majortype == MEDIATYPE_SignalIntRate) {
        WAVEFORMATEX wfx{};
        wfx.wFormatTag = f.wFormatTag;
        wfx.nChannels = 1;
        wfx.nSamplesPerSec = static_cast<DWORD>(f.dSamplesPerSec);
        wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * f.nBytesPerValue;
        wfx.nBlockAlign = f.nBytesPerValue;
        wfx.wBitsPerSample = wBits;
        // Both whole-rate kinds are filled through WAVEFORMATEX, which requires the two structures
        // to have the same size.
        static_assert(sizeof(WAVEFORMATEX) == sizeof(SignalIntRateFormat));
        if (f.majortype == MEDIATYPE_Audio) {
            const GUID sub = WaveSubtype(f.wFormatTag);
            // Replaces the signal subtype set above; the other kinds keep that one.
            mt.SetSubtype(&sub);
            mt.SetFormatType(&FORMAT_WaveFormatEx);
        } else {
            mt.SetFormatType(&FORMAT_SignalIntRate);
        }
        ok = mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
    } else if (f.majortype == MEDIATYPE_SignalDoubleRate) {
        SignalDoubleRateFormat sf{};
        sf.wFormatTag = f.wFormatTag;
        sf.nChannels = 1;
        sf.dSamplesPerSec = f.dSamplesPerSec;
        sf.dAvgBytesPerSec = f.dSamplesPerSec * f.nBytesPerValue;
        sf.nBlockAlign = f.nBytesPerValue;
        sf.wBitsPerSample = wBits;
        mt.SetFormatType(&FORMAT_SignalDoubleRate);
        ok = mt.SetFormat(reinterpret_cast<const BYTE*>(&sf), sizeof sf);
    } else if (f.majortype == MEDIATYPE_SignalExtended) {
        SignalExtendedFormat sf{};
        sf.wFormatTag = f.wFormatTag;
        sf.nChannels = 1;
        sf.cbHeader = sizeof sf;
        // The time per value in units of 100 ns, cut to a whole number: 1000 per second gives
        // 10000, and 3 per second gives 3333333.
        sf.llTimeBase = static_cast<LONGLONG>(10000000.0 / f.dSamplesPerSec);
        sf.wBitsPerSample = wBits;
        mt.SetFormatType(&FORMAT_SignalExtended);
        ok = mt.SetFormat(reinterpret_cast<const BYTE*>(&sf), sizeof sf);
    } else {
        // SetSignalFormat admits only the kinds handled above. A kind added there needs a branch
        // here as well.
        return E_UNEXPECTED;
    }
    if (!ok)
        return E_OUTOFMEMORY;
    return pmt->Set(mt);
}

STDMETHODIMP COvxSignalSource::SetSignalFormat(const OVX_SIGNAL_FORMAT* pFormat)
{
    CheckPointer(pFormat, E_POINTER);
    CAutoLock lock(&m_csFilter);
    if (m_pPin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    const OVX_SIGNAL_FORMAT& f = *pFormat;
    const bool bWholeRateKind = f.majortype == MEDIATYPE_Audio || f.majortype == MEDIATYPE_SignalIntRate;
    const bool bKnownKind = bWholeRateKind || f.majortype == MEDIATYPE_SignalDoubleRate ||
                            f.majortype == MEDIATYPE_SignalExtended;
    // Written as a negated comparison so that NaN is refused along with zero and negative rates. A
    // value size of at least 1 also matters to QueueBlock, which divides by it.
    if (!bKnownKind || f.nBytesPerValue < 1 || f.nBytesPerValue > 8 || !(f.dSamplesPerSec > 0.0) ||
        !std::isfinite(f.dSamplesPerSec) || (bWholeRateKind && !IsWholeRate(f.dSamplesPerSec)))
        return E_INVALIDARG;
    m_format = f;
    // Tells existing type enumerators that the type they list is out of date.
    m_pPin->IncrementTypeVersion();
    return S_OK;
}

STDMETHODIMP COvxSignalSource::GetSignalFormat(OVX_SIGNAL_FORMAT* pFormat)
{
    CheckPointer(pFormat, E_POINTER);
    CAutoLock lock(&m_csFilter);
    *pFormat = m_format;
    return S_OK;
}

STDMETHODIMP COvxSignalSource::SetSampleLayout(ULONG nValuesPerSample, ULONG nBuffers)
{
    CAutoLock lock(&m_csFilter);
    if (m_pPin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    // The lower bounds keep QueueBlock from dividing by zero and the allocator from being asked
    // for no buffers; the upper one on values keeps the byte count in DecideBufferSize within a
    // LONG.
    if (nValuesPerSample < 1 || nBuffers < 1 || nValuesPerSample > 0x1000000 || nBuffers > 1024)
        return E_INVALIDARG;
    m_nValuesPerSample = nValuesPerSample;
    m_nBuffers = nBuffers;
    return S_OK;
}

// Cuts a block into samples of at most nChunk values and queues them in order. Example with 2500
// values, nChunk 1000 and 1000 values per second: three samples of 1000, 1000 and 500 values, the
// last running from 2.0 to 2.5 seconds after the block's start. With a queue limit set, the call
// can wait, and it fails with VFW_E_NOT_COMMITTED while delivery is not active.
STDMETHODIMP COvxSignalSource::QueueBlock(ULONG cbValues, const BYTE* pValues,
                                          const OVX_SIGNAL_SAMPLE_PROPERTIES* pProperties)
{
    CheckPointer(pProperties, E_POINTER);
    if (cbValues > 0 && !pValues)
        return E_POINTER;
    OVX_SIGNAL_FORMAT f;
    ULONG nChunk;
    {
        // Both are copied in one locked step, so the block is cut by a format and a layout that
        // belong together even if a setter runs meanwhile.
        CAutoLock lock(&m_csFilter);
        f = m_format;
        nChunk = m_nValuesPerSample;
    }
    if (cbValues % f.nBytesPerValue != 0)
        return E_INVALIDARG;
    const ULONG nValues = cbValues / f.nBytesPerValue;
    // Rounded up for a short last sample. An empty block still makes one sample without data, so
    // its flags and other properties reach downstream.
    const ULONG nSamples = nValues == 0 ? 1 : (nValues + nChunk - 1) / nChunk;

    // The samples are built in a local list before the queue lock is taken, so copying a large
    // block does not hold up the delivery thread.
    std::vector<PendingSample> samples;
    try {
        samples.reserve(nSamples);
        for (ULONG k = 0; k < nSamples; ++k) {
            const ULONG nOffset = k * nChunk;
            const ULONG nCount = std::min(nChunk, nValues - nOffset);
            PendingSample s;
            s.data.assign(pValues + static_cast<size_t>(nOffset) * f.nBytesPerValue,
                          pValues + static_cast<size_t>(nOffset + nCount) * f.nBytesPerValue);
            OVX_SIGNAL_SAMPLE_PROPERTIES& p = s.properties;
            p = *pProperties;
            if (k > 0) {
                p.dwSampleFlags &= ~kFirstSampleOnly;
                p.dwFlags &= ~kFirstSampleOnlyOvx;
            }
            if (k + 1 < nSamples)
                p.dwFlags &= ~kLastSampleOnlyOvx;
            // Times are computed from the start of the block, not added up from sample to sample,
            // so rounding does not build up. The stop times given by the caller are not used; each
            // stop comes from the number of values.
            const double t0 = nOffset / f.dSamplesPerSec;
            const double t1 = (nOffset + nCount) / f.dSamplesPerSec;
            p.dBlockStart = pProperties->dBlockStart + t0;
            p.dBlockStop = pProperties->dBlockStart + t1;
            p.dSecondaryStart = pProperties->dSecondaryStart + t0;
            p.dSecondaryStop = pProperties->dSecondaryStart + t1;
            if (p.dwSampleFlags & AM_SAMPLE_TIMEVALID) {
                p.dwSampleFlags |= AM_SAMPLE_STOPVALID;
                // Multiplied before dividing, so that whole-number rates give exact ticks.
                p.tStart = pProperties->tStart + static_cast<REFERENCE_TIME>(nOffset * 10000000.0 / f.dSamplesPerSec);
                // The same expression as the start of the following sample, so one sample ends on
                // the exact tick where the next begins, even where the division is cut: at 3
                // values per second, value 1 gives 3333333 in both.
                p.tStop = pProperties->tStart +
                          static_cast<REFERENCE_TIME>((nOffset + nCount) * 10000000.0 / f.dSamplesPerSec);
            } else {
                // Without a valid start a stop time would have no meaning, so its flag is taken
                // away too.
                p.dwSampleFlags &= ~AM_SAMPLE_STOPVALID;
            }
            // The caller's number belongs to the first sample and the others count on from it: 7
            // becomes 7, 8, 9 for three samples.
            p.nSequenceNumber = pProperties->nSequenceNumber + k;
            samples.push_back(std::move(s));
        }
        std::unique_lock<std::mutex> lock(m_mQueue);
        if (m_nQueueLimit > 0) {
            // A bounded queue is fed while the source streams: wait for room, but never while
            // nothing would make room.
            // Once full, it waits until half of the queue is delivered, so that the two threads
            // wake each other once per many samples, not for every one.
            auto blocked = [this] { return m_bStopThread || !m_bActive || m_bHalted; };
            // With a limit of 100, a host that finds 100 samples waits until 50 are left. One that
            // finds 99 does not wait and adds its whole block, so the queue can pass the limit by
            // the length of a block.
            if (m_queue.size() >= m_nQueueLimit)
                m_cvQueue.wait(lock, [&] { return blocked() || m_queue.size() <= m_nQueueLimit / 2; });
            // Checked even when there was room, since a bounded queue takes samples only while
            // delivery is active. With no limit, blocks may be queued before the graph starts.
            if (blocked())
                return VFW_E_NOT_COMMITTED;
        }
        for (auto& s : samples)
            m_queue.push_back(std::move(s));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The thread and waiting hosts share this condition variable, so waking just one could wake
    // the wrong one.
    m_cvQueue.notify_all();
    return S_OK;
}

STDMETHODIMP COvxSignalSource::SetQueueLimit(ULONG nSamples)
{
    {
        std::lock_guard<std::mutex> guard(m_mQueue);
        m_nQueueLimit = nSamples;
    }
    // A host waiting in QueueBlock measures again against the new limit: with 100 samples queued,
    // raising the limit from 100 to 300 lets it go on, as 100 is below 150.
    m_cvQueue.notify_all();
    return S_OK;
}

// Also resets what GetDeliveryState reports. A halted delivery stays halted until StartDelivery
// runs again.
STDMETHODIMP COvxSignalSource::ClearQueue()
{
    std::lock_guard<std::mutex> guard(m_mQueue);
    m_queue.clear();
    m_nDelivered = 0;
    m_hrLastDelivery = S_OK;
    return S_OK;
}

STDMETHODIMP COvxSignalSource::SetEndOfStream(BOOL bSendEndOfStream)
{
    {
        std::lock_guard<std::mutex> guard(m_mQueue);
        m_bSendEndOfStream = bSendEndOfStream != FALSE;
    }
    // An idle thread with an empty queue has to wake for this, as it may now have the end of
    // stream to send.
    m_cvQueue.notify_all();
    return S_OK;
}

STDMETHODIMP COvxSignalSource::GetDeliveryState(ULONG* pnDelivered, HRESULT* phrLastDelivery)
{
    std::lock_guard<std::mutex> guard(m_mQueue);
    // Either pointer may be null when the caller wants only the other value. Both are read under
    // one lock and so belong to the same moment.
    if (pnDelivered)
        *pnDelivered = m_nDelivered;
    if (phrLastDelivery)
        *phrLastDelivery = m_hrLastDelivery;
    return S_OK;
}

STDMETHODIMP COvxSignalSource::GetPrerollSampleCount(UINT* pnCount, ULONG* pnNotifications)
{
    if (pnCount)
        m_pPin->GetPrerollSampleCount(pnCount);
    if (pnNotifications)
        *pnNotifications = m_pPin->PrerollNotifications();
    return S_OK;
}

STDMETHODIMP COvxSignalSource::GetMediaPropertyObject(IOvxMediaPropertyObject** ppObject)
{
    return m_pPin->GetMediaPropertyObject(ppObject);
}

// Requires that an earlier thread has been told to stop, because it is joined first; assigning
// over a joinable std::thread would end the process. Samples left in the queue from before are
// kept and go out first.
HRESULT COvxSignalSource::StartDelivery()
{
    JoinDelivery();
    {
        std::lock_guard<std::mutex> guard(m_mQueue);
        // Set before the thread exists, or it could see the old stop request and end at once.
        m_bStopThread = false;
        m_bActive = true;
        m_bHalted = false;
        m_bEndOfStreamSent = false;
    }
    try {
        m_thread = std::thread([this] { DeliveryThread(); });
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Only raises the flags and wakes the waiters. The thread may still be inside a downstream call or
// waiting for a buffer, which is why its callers decommit before they join.
void COvxSignalSource::RequestStop()
{
    {
        std::lock_guard<std::mutex> guard(m_mQueue);
        m_bStopThread = true;
        m_bActive = false;
    }
    m_cvQueue.notify_all();
}

void COvxSignalSource::JoinDelivery()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Runs from StartDelivery until m_bStopThread is set. Each round waits for a sample or a due end
// of stream, delivers it without holding m_mQueue, then stores the result under the lock. After a
// result other than S_OK the thread does not end but sets m_bHalted and sleeps until it is
// stopped, leaving the remaining samples queued.
void COvxSignalSource::DeliveryThread()
{
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        PendingSample sample;
        bool bRoom = false;
        {
            std::unique_lock<std::mutex> lock(m_mQueue);
            m_cvQueue.wait(lock, [this] {
                return m_bStopThread ||
                       (m_bActive && !m_bHalted &&
                        (!m_queue.empty() || (m_bSendEndOfStream && !m_bEndOfStreamSent)));
            });
            if (m_bStopThread)
                break;
            // The wait ends with an empty queue only when an end of stream is due. It is marked as
            // sent before the lock is released, so the next round does not send it again.
            if (m_queue.empty()) {
                m_bEndOfStreamSent = true;
                // Downstream may take long or call back into the source, so the lock is not held
                // across the call.
                lock.unlock();
                m_pPin->DeliverEndOfStream();
                continue;
            }
            sample = std::move(m_queue.front());
            m_queue.pop_front();
            // Tested for equality so that hosts are woken once on the way down: with a limit of
            // 100, by the sample that leaves 50.
            bRoom = m_nQueueLimit > 0 && m_queue.size() == m_nQueueLimit / 2;
        }
        // A host waiting for room in a bounded queue may go on.
        if (bRoom)
            m_cvQueue.notify_all();
        const HRESULT hr = DeliverOne(sample);
        bool bEndStream = false;
        {
            std::lock_guard<std::mutex> guard(m_mQueue);
            m_hrLastDelivery = hr;
            if (hr == S_OK) {
                ++m_nDelivered;
                continue;
            }
            // Besides a requested stop, the two codes mean that the allocator or the pin
            // downstream closed first. The sample is put back for the next start; after other
            // failures it is dropped, and neither case counts as delivered.
            if (FAILED(hr) && (m_bStopThread || hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE)) {
                // Stopping while the sample was on its way: it stays first in the queue.
                m_queue.push_front(std::move(sample));
                if (m_bStopThread)
                    break;
            }
            if (hr == S_FALSE) {
                // Downstream took the sample and wants no more: the stream ends here.
                ++m_nDelivered;
                m_bEndOfStreamSent = true;
                bEndStream = true;
            }
            // Reached for S_FALSE and for failures that did not end the thread. Hosts woken below
            // see the flag in QueueBlock and return instead of waiting for room that will not
            // come.
            m_bHalted = true;
        }
        m_cvQueue.notify_all();
        if (bEndStream)
            m_pPin->DeliverEndOfStream();
    }
    // CoUninitialize must match each successful CoInitializeEx, and only those.
    if (SUCCEEDED(hrCom))
        CoUninitialize();
}

// Sends one sample and returns the first failure, or what Deliver answers; DeliveryThread bases
// its next step on that. The sample is only read, so it is still whole if it has to go back into
// the queue.
HRESULT COvxSignalSource::DeliverOne(const PendingSample& sample)
{
    ComPtr<IMediaSample> spSample;
    // Waits until a buffer is free. Decommitting the allocator ends the wait with a failure, which
    // is how Inactive and the destructor get the thread out of here.
    HRESULT hr = m_pPin->GetDeliveryBuffer(&spSample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* pBuffer = nullptr;
    hr = spSample->GetPointer(&pBuffer);
    if (FAILED(hr))
        return hr;
    // Checked before copying, because a block may have been cut by a larger layout than the one
    // the allocator was set up for.
    if (static_cast<size_t>(spSample->GetSize()) < sample.data.size())
        return VFW_E_BUFFER_OVERFLOW;
    std::copy(sample.data.begin(), sample.data.end(), pBuffer);
    hr = spSample->SetActualDataLength(static_cast<LONG>(sample.data.size()));
    if (FAILED(hr))
        return hr;

    const OVX_SIGNAL_SAMPLE_PROPERTIES& p = sample.properties;
    // Local copies, since SetTime takes pointers to values that are not const. Without a valid
    // time, null is passed to clear the sample's times.
    REFERENCE_TIME tStart = p.tStart, tStop = p.tStop;
    spSample->SetTime((p.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &tStart : nullptr,
                      (p.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &tStop : nullptr);
    spSample->SetDiscontinuity((p.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
    spSample->SetPreroll((p.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    spSample->SetSyncPoint((p.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);

    ComPtr<IOvxMediaSamplePropOut> spProps;
    // A buffer from an allocator whose samples lack this interface is still delivered, only
    // without the family's properties.
    if (SUCCEEDED(spSample.As(&spProps))) {
        // The calls run in the order listed and all are made before the results are looked at, so
        // the first failure in the list is the one returned, and the sample is then not delivered.
        const HRESULT results[] = {
            spProps->PutFlags(p.dwFlags),
            spProps->PutBlockTime(p.dBlockStart, p.dBlockStop, p.bBlockTimeValid),
            spProps->PutSecondaryTime(p.dSecondaryStart, p.dSecondaryStop),
            spProps->PutScaleValue(p.dScaleValue),
            spProps->PutFactor(p.dFactor),
            spProps->PutSourceFactor(p.dSourceFactor),
            spProps->PutBlockNumber(p.nBlockNumber),
            spProps->PutChannelNumber(p.nChannelNumber),
            spProps->PutSequenceNumber(p.nSequenceNumber),
            spProps->PutTriggerTime(p.dTriggerTime),
        };
        for (HRESULT r : results)
            if (FAILED(r))
                return r;
    }
    return m_pPin->Deliver(spSample.Get());
}
