/*
 * Adds the framework's behaviour around the platform's pin code: an override typically checks
 * something or asks the filter, calls the platform's version, and then tells the filter or the
 * neighbouring pins what changed. Samples leave through an output queue if one was created at
 * activation, otherwise directly. The reconnect-pending flags are set by a request and cleared by
 * a later connection step, so requests made in between collapse into one. References are counted
 * in two ways, with the filter's own hold kept apart from those of others.
 */
#include "OrvaDirectX/OvxBaseClasses/OrvaPin.h"

#include "OrvaDirectX/OvxBaseClasses/OrvaBaseFilter.h"
#include "PinWalk/OvxAllocatorPreference.h"
#include "PinWalk/OvxPinWalk.h"

#include <wrl/client.h>

#include <cstdio>

using Microsoft::WRL::ComPtr;

namespace
{
// A pin's identifier: its filter position plus 1, in a CoTaskMemAlloc block of 12 characters.
HRESULT MakePinId(COrvaBaseFilter* pFilter, CBasePin* pPin, LPWSTR* Id)
{
    CheckPointer(Id, E_POINTER);
    *Id = nullptr;
    // The identifier counts from 1: the pin at position 0 becomes "1". A null filter and a
    // negative position both end below 1 and are reported as not found, with *Id left null.
    const int n = pFilter ? pFilter->GetPinIndex(pPin) + 1 : 0;
    if (n < 1)
        return VFW_E_NOT_FOUND;
    constexpr size_t cch = 12;
    auto* psz = static_cast<LPWSTR>(CoTaskMemAlloc(cch * sizeof(WCHAR)));
    if (!psz)
        return E_OUTOFMEMORY;
    swprintf(psz, cch, L"%d", n);
    *Id = psz;
    return S_OK;
}

// The pins' walk for IOvxPin is their filter's (a subclass may replace it), in the pin's own
// direction.
HRESULT FindNeighbours(COrvaBaseFilter* pFilter, PIN_DIRECTION dir, IPin* pPin,
                       std::vector<ComPtr<IOvxPin>>& pins)
{
    pins.clear();
    COrvaInterfaceList found;
    const HRESULT hr = pFilter->FindConnectedPins(dir, pPin, IID_IOvxPin, &found);
    for (size_t i = 0; i < found.Count(); ++i)
        pins.emplace_back(found.At<IOvxPin>(i));
    return hr;
}

// A reference from outside holds the filter too, as the platform's pins do: a host that keeps
// an IPin (or an enumerator or media-property interface reached through it) after releasing
// the filter still has a filter to call into. The filter's own hold on the pin goes through
// AddFilterHold/ReleaseFilterHold instead, so that it does not keep the filter alive itself.
ULONG AddPinRef(CBaseFilter* pFilter, volatile LONG* pc)
{
    if (pFilter)
        pFilter->AddRef();
    return static_cast<ULONG>(InterlockedIncrement(pc));
}

// Deletes the pin at count 0 (with the count raised again while the destructor runs, so that
// a destructor taking and dropping references does not delete twice), then drops the filter
// reference that came with this one; the pin may be gone by then.
template <class Pin>
ULONG ReleasePinRef(Pin* pPin, CBaseFilter* pFilter, volatile LONG* pc, bool bFilterHold)
{
    // The result is kept in a local because pc points into the pin and must not be read once the
    // pin is deleted. With a count of 1 this gives 0, the count is set back to 1 and the
    // destructor runs; with 2 it gives 1 and the pin stays.
    const LONG c = InterlockedDecrement(pc);
    if (c == 0) {
        *pc = 1;
        delete pPin;
    }
    // pFilter was passed by value, so it is still usable after the pin is gone. This release can
    // destroy the filter, which is why it follows the pin's destructor. A filter hold carried no
    // filter reference and therefore returns none.
    if (pFilter && !bFilterHold)
        pFilter->Release();
    return static_cast<ULONG>(c);
}
}

// =============================================================================================
// COrvaInputPin

COrvaInputPin::COrvaInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                             HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, pLock, phr, pName)
{
}

COrvaInputPin::~COrvaInputPin() = default;

COrvaBaseFilter* COrvaInputPin::OrvaFilter() const { return static_cast<COrvaBaseFilter*>(m_pFilter); }

STDMETHODIMP COrvaInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxPin)
        return GetInterface(static_cast<IOvxPin*>(this), ppv);
    if (riid == IID_IOvxMediaPropertyObject)
        return GetInterface(static_cast<IOvxMediaPropertyObject*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) COrvaInputPin::NonDelegatingAddRef() { return AddPinRef(m_pFilter, &m_cRef); }

STDMETHODIMP_(ULONG) COrvaInputPin::NonDelegatingRelease()
{
    return ReleasePinRef(this, m_pFilter, &m_cRef, false);
}

// Passing no filter is what makes this hold one-sided. It must be given back through
// ReleaseFilterHold, since NonDelegatingRelease would also drop a filter reference that was never
// taken.
ULONG COrvaInputPin::AddFilterHold() { return AddPinRef(nullptr, &m_cRef); }

ULONG COrvaInputPin::ReleaseFilterHold() { return ReleasePinRef(this, m_pFilter, &m_cRef, true); }

STDMETHODIMP COrvaInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    CAutoLock lock(m_pLock);
    // The filter can refuse here before the platform has recorded anything, so a refusal leaves
    // the pin unconnected. The lock is already held; critical sections are re-entrant, so the
    // platform may take it again.
    HRESULT hr = OrvaFilter()->OnReceiveConnection(this, pConnector, pmt);
    if (FAILED(hr))
        return hr;
    hr = CBaseInputPin::ReceiveConnection(pConnector, pmt);
    if (FAILED(hr))
        return hr;
    return NotifyStreamEnabledChanged();
}

STDMETHODIMP COrvaInputPin::Disconnect()
{
    CAutoLock lock(m_pLock);
    HRESULT hr = CBaseInputPin::Disconnect();
    // Sent only if the platform let go of the connection. BreakConnect refuses while the filter is
    // not stopped, and then the filter hears nothing.
    if (SUCCEEDED(hr))
        OrvaFilter()->SendConnectionNotification(FALSE);
    return hr;
}

STDMETHODIMP COrvaInputPin::QueryId(LPWSTR* Id) { return MakePinId(OrvaFilter(), this, Id); }

STDMETHODIMP COrvaInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    if (m_bFlushing)
        return S_OK;
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP COrvaInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    if (!m_bFlushing)
        return S_OK;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP COrvaInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    CheckPointer(ppAllocator, E_POINTER);
    *ppAllocator = nullptr;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = CoCreateInstance(CLSID_OvxMemAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(&m_pAllocator));
        if (FAILED(hr)) {
            m_pAllocator = nullptr;
            return hr;
        }
    }
    m_pAllocator->AddRef();
    *ppAllocator = m_pAllocator;
    return S_OK;
}

STDMETHODIMP COrvaInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    CAutoLock lock(m_pLock);
    HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
    // The allocator notice comes last in a connection, so a pending reconnect is over here,
    // whether or not the allocator was accepted. From now on RequestReconnect passes requests on
    // again.
    m_bReconnectPending = FALSE;
    // The input side reports its connection here and not in ReceiveConnection, because no
    // allocator has been agreed at that point.
    if (SUCCEEDED(hr))
        OrvaFilter()->SendConnectionNotification(TRUE);
    return hr;
}

HRESULT COrvaInputPin::SetMediaType(const CMediaType* pmt)
{
    if (!IsStopped())
        return E_FAIL;
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return NotifyMediaPropertiesChanged();
}

HRESULT COrvaInputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = CheckUpstreamPin(pPin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT COrvaInputPin::BreakConnect()
{
    if (!IsStopped())
        return E_FAIL;
    HRESULT hr = CBaseInputPin::BreakConnect();
    if (FAILED(hr))
        return hr;
    // The object belongs to a pin upstream, so the hold on it ends with the connection. The filter
    // hears of it only when ReleaseMediaPropertyObject answers true.
    if (ReleaseMediaPropertyObject())
        OrvaFilter()->InputMediaPropertiesChanged(this);
    return hr;
}

HRESULT COrvaInputPin::CheckStreaming()
{
    HRESULT hr = CBaseInputPin::CheckStreaming();
    if (FAILED(hr))
        return hr;
    return m_bStreamEnabled ? S_OK : S_FALSE;
}

UINT COrvaInputPin::IsStreamEnabled() { return m_bStreamEnabled; }

HRESULT COrvaInputPin::RequestReconnect(const AM_MEDIA_TYPE* pmt)
{
    // While a request is outstanding, further ones succeed without reaching the graph;
    // NotifyAllocator lifts the block. Without it, each change noticed during the reconnection
    // would ask for another.
    if (m_bReconnectPending)
        return S_OK;
    m_bReconnectPending = TRUE;
    return m_pFilter->ReconnectPin(static_cast<IPin*>(this), pmt);
}

HRESULT COrvaInputPin::CheckUpstreamPin(IPin* pPin) { return CheckUpstreamPinFrom(pPin, 0); }

// Accepts at once when the output pin on the other side offers IOvxPin. Otherwise it follows
// the single way upstream through that pin's filter: a filter with no connected input is a
// source and is accepted, a filter with one connected input is checked further up, and a
// filter that merges several connected inputs is refused, because the stream information
// would have no single origin.
HRESULT COrvaInputPin::CheckUpstreamPinFrom(IPin* pPin, int nDepth)
{
    CheckPointer(pPin, E_POINTER);
    // Bounds the recursion, which a graph with a loop would otherwise keep going. A chain longer
    // than the limit is accepted, not refused.
    if (nDepth > Orvanta::PinWalk::kMaxDepth)
        return S_OK;
    PIN_DIRECTION dir;
    HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr))
        return hr;
    ComPtr<IPin> pOutput;
    // CheckConnect hands in the peer's output pin, whereas the recursion hands in a connected
    // input pin, whose peer is the output pin to examine.
    if (dir == PINDIR_OUTPUT) {
        pOutput = pPin;
    } else {
        hr = pPin->ConnectedTo(&pOutput);
        if (FAILED(hr))
            return hr;
        if (!pOutput)
            return S_OK;
    }
    ComPtr<IOvxPin> pOvxPin;
    if (SUCCEEDED(pOutput.As(&pOvxPin)))
        return S_OK;

    ComPtr<IBaseFilter> pFilter = Orvanta::PinWalk::FilterOf(pOutput.Get());
    if (!pFilter)
        return S_OK;
    ComPtr<IEnumPins> pEnum;
    if (FAILED(pFilter->EnumPins(&pEnum)) || !pEnum)
        return S_OK;
    ComPtr<IPin> pUpstream;
    for (;;) {
        ComPtr<IPin> pNext;
        ULONG nFetched = 0;
        if (pEnum->Next(1, &pNext, &nFetched) != S_OK || nFetched != 1 || !pNext)
            break;
        PIN_DIRECTION dirNext;
        if (FAILED(pNext->QueryDirection(&dirNext)) || dirNext != PINDIR_INPUT)
            continue;
        ComPtr<IPin> pPeer;
        if (FAILED(pNext->ConnectedTo(&pPeer)) || !pPeer)
            continue;
        // Only connected inputs count. With three inputs of which the first and third are
        // connected, the first is remembered, the second skipped, and the third finds pUpstream
        // set and refuses the connection.
        if (pUpstream)
            return E_FAIL;
        pUpstream = pNext;
    }
    if (!pUpstream)
        return S_OK;
    return CheckUpstreamPinFrom(pUpstream.Get(), nDepth + 1);
}

HRESULT COrvaInputPin::FindNeighbourPins(std::vector<ComPtr<IOvxPin>>& pins)
{
    return FindNeighbours(OrvaFilter(), PINDIR_INPUT, this, pins);
}

void COrvaInputPin::OnMediaPropertyObjectAdopted() { OrvaFilter()->InputMediaPropertiesChanged(this); }

void COrvaInputPin::OnStreamEnabledStored(UINT bEnabled)
{
    if (m_pFilter)
        OrvaFilter()->InputStreamEnabledChanged(this, bEnabled);
}

// An upstream output pin may feed further input pins (through a splitter without IOvxPin) that
// ask for more: it collects the counts of all of them again instead of taking this pin's count,
// so that its count stays the largest one downstream.
HRESULT COrvaInputPin::PassPrerollSampleCountTo(IOvxPin& upstream)
{
    return upstream.NotifyPrerollSampleCountChanged();
}

// =============================================================================================
// COrvaOutputPin

COrvaOutputPin::COrvaOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName, BOOL bUseOutputQueue)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName), m_bUseOutputQueue(bUseOutputQueue)
{
    // The output pin starts with a media-property object of its own. A constructor cannot return
    // an error, so a failed creation is reported through phr alone, and the forwarded property
    // operations answer E_FAIL while no object is present.
    HRESULT hr = CoCreateInstance(CLSID_OvxMediaProperties, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&m_pMediaPropertyObject));
    if (FAILED(hr)) {
        m_pMediaPropertyObject.Reset();
        if (phr)
            *phr = hr;
    }
}

// Defined here, where COutputQueue is complete: the header only declares it, and the unique_ptr
// needs the full type to delete it.
COrvaOutputPin::~COrvaOutputPin() = default;

COrvaBaseFilter* COrvaOutputPin::OrvaFilter() const { return static_cast<COrvaBaseFilter*>(m_pFilter); }

STDMETHODIMP COrvaOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxPin)
        return GetInterface(static_cast<IOvxPin*>(this), ppv);
    if (riid == IID_IOvxMediaPropertyObject)
        return GetInterface(static_cast<IOvxMediaPropertyObject*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) COrvaOutputPin::NonDelegatingAddRef() { return AddPinRef(m_pFilter, &m_cRef); }

STDMETHODIMP_(ULONG) COrvaOutputPin::NonDelegatingRelease()
{
    return ReleasePinRef(this, m_pFilter, &m_cRef, false);
}

ULONG COrvaOutputPin::AddFilterHold() { return AddPinRef(nullptr, &m_cRef); }

ULONG COrvaOutputPin::ReleaseFilterHold() { return ReleasePinRef(this, m_pFilter, &m_cRef, true); }

STDMETHODIMP COrvaOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    // A reconnection arrives as a new Connect on the output pin, so the outstanding request is
    // settled here, even if the connection then fails.
    m_bReconnectPending = FALSE;
    return CBaseOutputPin::Connect(pReceivePin, pmt);
}

STDMETHODIMP COrvaOutputPin::Disconnect()
{
    CAutoLock lock(m_pLock);
    HRESULT hr = CBaseOutputPin::Disconnect();
    if (SUCCEEDED(hr)) {
        OrvaFilter()->SendConnectionNotification(FALSE);
        m_nPrerollSampleCount = 0;
    }
    return hr;
}

STDMETHODIMP COrvaOutputPin::QueryId(LPWSTR* Id) { return MakePinId(OrvaFilter(), this, Id); }

HRESULT COrvaOutputPin::Active()
{
    // A disabled or unconnected pin reports success without committing its allocator or creating a
    // queue, so the rest of the filter can still start.
    if (!m_bStreamEnabled || !IsConnected())
        return S_OK;
    if (m_bUseOutputQueue) {
        // An earlier queue is destroyed before a new one is attached to the same peer. The queue
        // settings are read at this point, which is why changes to them wait for the next
        // activation.
        m_pOutputQueue.reset();
        HRESULT hr = S_OK;
        m_pOutputQueue.reset(new (std::nothrow) COutputQueue(m_Connected, &hr, bAuto, bQueue, lBatchSize,
                                                             bBatchExact, lListSize, dwPriority, false));
        if (!m_pOutputQueue)
            return E_OUTOFMEMORY;
        if (FAILED(hr)) {
            m_pOutputQueue.reset();
            return hr;
        }
    }
    return CBaseOutputPin::Active();
}

HRESULT COrvaOutputPin::Inactive()
{
    // The queue goes first: its destructor ends the worker thread and lets go of waiting samples,
    // and only then does the platform decommit the allocator.
    m_pOutputQueue.reset();
    return CBaseOutputPin::Inactive();
}

HRESULT COrvaOutputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    OrvaFilter()->SendConnectionNotification(TRUE);
    if (m_pInputPin) {
        hr = NotifyStreamEnabledChanged();
        if (FAILED(hr))
            return hr;
        hr = NotifyPrerollSampleCountChanged();
    }
    return hr;
}

HRESULT COrvaOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    return Orvanta::PinWalk::DecideFamilyAllocator(
        pPin, ppAlloc,
        {[this](IMemAllocator** pp) { return InitAllocator(pp); },
         [this](IMemAllocator* p, ALLOCATOR_PROPERTIES* pProp) { return DecideBufferSize(p, pProp); }});
}

HRESULT COrvaOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    CheckPointer(ppAlloc, E_POINTER);
    *ppAlloc = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_OvxMemAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(ppAlloc));
    if (FAILED(hr))
        *ppAlloc = nullptr;
    return hr;
}

HRESULT COrvaOutputPin::Deliver(IMediaSample* pSample)
{
    if (!m_bStreamEnabled)
        return S_OK;
    if (m_pOutputQueue) {
        // The queue takes over a reference of its own.
        pSample->AddRef();
        return m_pOutputQueue->Receive(pSample);
    }
    return CBaseOutputPin::Deliver(pSample);
}

HRESULT COrvaOutputPin::DeliverEndOfStream()
{
    // The end of stream passes through the queue so that it arrives behind the samples still
    // waiting there. What the peer answers is not handed back.
    if (m_pOutputQueue)
        m_pOutputQueue->EOS();
    else
        CBaseOutputPin::DeliverEndOfStream();
    return S_OK;
}

HRESULT COrvaOutputPin::DeliverBeginFlush()
{
    // The flag pairs the calls going downstream: Begin, Begin, End, End from the caller becomes
    // one Begin and one End, and an End without a Begin sends nothing.
    if (!m_bDeliveringFlush) {
        if (m_pOutputQueue)
            m_pOutputQueue->BeginFlush();
        else
            CBaseOutputPin::DeliverBeginFlush();
        m_bDeliveringFlush = TRUE;
    }
    return S_OK;
}

HRESULT COrvaOutputPin::DeliverEndFlush()
{
    if (m_bDeliveringFlush) {
        if (m_pOutputQueue)
            m_pOutputQueue->EndFlush();
        else
            CBaseOutputPin::DeliverEndFlush();
        m_bDeliveringFlush = FALSE;
    }
    return S_OK;
}

HRESULT COrvaOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (m_pOutputQueue) {
        m_pOutputQueue->NewSegment(tStart, tStop, dRate);
        return S_OK;
    }
    return CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate);
}

UINT COrvaOutputPin::IsStreamEnabled() { return m_bStreamEnabled; }

HRESULT COrvaOutputPin::RequestReconnect(const AM_MEDIA_TYPE* pmt)
{
    if (m_bReconnectPending)
        return S_OK;
    m_bReconnectPending = TRUE;
    return m_pFilter->ReconnectPin(static_cast<IPin*>(this), pmt);
}

// Deliver looks at the queue object and not at this setting, so a running pin keeps its way of
// delivering until the next Active.
void COrvaOutputPin::SetUseOutputQueue(BOOL bUseOutputQueue) { m_bUseOutputQueue = bUseOutputQueue; }

// Stores the settings for the queue that Active creates next. With bAuto set, the queue decides
// for itself whether it needs a thread, and bQueue has no influence.
void COrvaOutputPin::SetOutputQueueParameters(BOOL bAutoIn, BOOL bQueueIn, LONG lBatchSizeIn,
                                              BOOL bBatchExactIn, LONG lListSizeIn,
                                              DWORD dwPriorityIn)
{
    bAuto = bAutoIn;
    bQueue = bQueueIn;
    lBatchSize = lBatchSizeIn;
    bBatchExact = bBatchExactIn;
    lListSize = lListSizeIn;
    dwPriority = dwPriorityIn;
}

HRESULT COrvaOutputPin::FindNeighbourPins(std::vector<ComPtr<IOvxPin>>& pins)
{
    return FindNeighbours(OrvaFilter(), PINDIR_OUTPUT, this, pins);
}

HRESULT COrvaOutputPin::OnPrerollSampleCountStored(UINT nCount, UINT nPrevious)
{
    if (!m_pFilter)
        return S_OK;
    // The new count is already stored when the filter is asked. Only E_INVALIDARG brings the
    // previous one back; after another failure the new count stays and the error is returned.
    const HRESULT hr = OrvaFilter()->OutputPrerollSampleCountChanged(this, nCount);
    // A count the filter refuses as out of range is not kept either.
    if (hr == E_INVALIDARG)
        m_nPrerollSampleCount = nPrevious;
    return hr;
}
