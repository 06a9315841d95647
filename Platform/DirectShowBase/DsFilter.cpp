/*
 * Moves a filter's pins between the stopped, paused and running states, ties the filter to its
 * graph, clock and event sink, and enumerates its pins. Stop, Pause and Run walk GetPinCount and
 * GetPin under the filter lock; Stop writes m_State before it calls the pins, the other two after.
 * JoinFilterGraph stores the graph and sink pointers that NotifyEvent and ReconnectPin use, and
 * without them both return an error. CEnumPins reads the same pin list and compares pin versions
 * to notice a changed one. Register and Unregister share one helper that hands the setup data to
 * the filter mapper.
 */
#include "Platform/DirectShowBase/DsFilter.h"
#include "Platform/DirectShowBase/DsPin.h"

#include <cwchar>

CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock)
{
}

// The HRESULT pointer is ignored, so the caller's value stays as it was.
CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid)
{
}

CBaseFilter::~CBaseFilter()
{
    // The clock is the one interface held with a reference; the graph and sink are not counted and
    // must not be released here.
    if (m_pClock)
        m_pClock->Release();
    CoTaskMemFree(m_pName);
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves
    // all three.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IAMovieSetup)
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID)
{
    CheckPointer(pClsID, E_POINTER);
    *pClsID = m_clsid;
    return S_OK;
}

BOOL CBaseFilter::IsActive()
{
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
}

STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    const FILTER_STATE eWas = m_State;
    // Stopped first: an input pin's streaming check reads the state, so a sample that arrives
    // while the pins are being deactivated is refused rather than taken in.
    m_State = State_Stopped;
    // Stopping a filter that is already stopped calls no pin and returns S_OK.
    if (eWas != State_Stopped) {
        // Every connected pin is deactivated; the first failure is reported, but all pins stop.
        int n = GetPinCount();
        for (int i = 0; i < n; ++i) {
            CBasePin* pPin = GetPin(i);
            if (pPin && pPin->IsConnected()) {
                HRESULT hrPin = pPin->Inactive();
                if (FAILED(hrPin) && SUCCEEDED(hr))
                    hr = hrPin;
            }
        }
    }
    return hr;
}

STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    // Only a stopped filter activates its pins; coming from running, just the state changes. A pin
    // that fails ends the call before m_State is written, so the filter still reports stopped.
    if (m_State == State_Stopped) {
        int n = GetPinCount();
        for (int i = 0; i < n; ++i) {
            CBasePin* pPin = GetPin(i);
            if (pPin && pPin->IsConnected()) {
                HRESULT hr = pPin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(m_pLock);
    // Stored before the pins are told, so a pin that asks for StreamTime inside its Run already
    // gets the new offset.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause takes the filter lock a second time on this thread, which works because the lock
        // is re-entrant.
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        int n = GetPinCount();
        for (int i = 0; i < n; ++i) {
            CBasePin* pPin = GetPin(i);
            if (pPin && pPin->IsConnected()) {
                HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout is unused: the current state is returned at once, after any state change that holds
// the lock has finished.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State)
{
    CheckPointer(State, E_POINTER);
    CAutoLock lock(m_pLock);
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock)
{
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot drop its last reference in between. Null removes the clock.
    if (pClock)
        pClock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock)
{
    CheckPointer(pClock, E_POINTER);
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* prtStream)
{
    CheckPointer(prtStream, E_POINTER);
    CAutoLock lock(m_pLock);
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    // Times are in 100 ns units: with a clock at 50,000,000 and m_tStart at 30,000,000 the result
    // is 20,000,000, two seconds into the run.
    REFERENCE_TIME t = 0;
    HRESULT hr = m_pClock->GetTime(&t);
    if (FAILED(hr))
        return hr;
    *prtStream = t - m_tStart;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = new (std::nothrow) CEnumPins(this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    CheckPointer(ppPin, E_POINTER);
    *ppPin = nullptr;
    CheckPointer(Id, E_POINTER);
    CAutoLock lock(m_pLock);
    int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
        CBasePin* pPin = GetPin(i);
        // The id is matched against the pin's name, case-sensitively, and the first match wins.
        if (pPin && pPin->Name() && wcscmp(pPin->Name(), Id) == 0) {
            *ppPin = pPin;
            pPin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    CheckPointer(pInfo, E_POINTER);
    CAutoLock lock(m_pLock);
    pInfo->achName[0] = L'\0';
    if (m_pName)
        wcsncpy_s(pInfo->achName, MAX_FILTER_NAME, m_pName, _TRUNCATE);
    pInfo->pGraph = m_pGraph;
    // The caller receives a counted graph pointer and must release it, although the filter itself
    // holds none.
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock(m_pLock);
    // The graph owns the filter: neither it nor its event sink is counted here.
    m_pGraph = pGraph;
    // Cleared first, so leaving the graph (null pGraph) or joining one without an event sink
    // leaves no stale pointer.
    m_pSink = nullptr;
    if (pGraph) {
        IMediaEventSink* pSink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_PPV_ARGS(&pSink))) &&
            pSink) {
            m_pSink = pSink;
            pSink->Release();
        }
    }
    CoTaskMemFree(m_pName);
    m_pName = nullptr;
    if (pName) {
        m_pName = DsCoTaskStrDup(pName);
        if (!m_pName)
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    IMediaEventSink* pSink = m_pSink;
    if (!pSink)
        return E_NOTIMPL;
    if (EventCode == EC_COMPLETE)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pPin, E_POINTER);
    IFilterGraph* pGraph = m_pGraph;
    if (!pGraph)
        return E_NOINTERFACE;
    // Reconnect has no media type parameter, so pmt is dropped when the graph lacks IFilterGraph2.
    IFilterGraph2* pGraph2 = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_PPV_ARGS(&pGraph2))) &&
        pGraph2) {
        HRESULT hr = pGraph2->ReconnectEx(pPin, pmt);
        pGraph2->Release();
        return hr;
    }
    return pGraph->Reconnect(pPin);
}

static HRESULT RegisterWithMapper(const AMOVIESETUP_FILTER* pSetup, BOOL bRegister)
{
    // No setup data, the default of GetSetupData, means nothing to register: S_FALSE is still a
    // success code.
    if (!pSetup)
        return S_FALSE;
    IFilterMapper2* pMapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&pMapper));
    if (FAILED(hr))
        return hr;
    hr = DsRegisterFilterSetup(pMapper, pSetup, bRegister);
    pMapper->Release();
    return hr;
}

STDMETHODIMP CBaseFilter::Register() { return RegisterWithMapper(GetSetupData(), TRUE); }
STDMETHODIMP CBaseFilter::Unregister() { return RegisterWithMapper(GetSetupData(), FALSE); }

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins) : m_pFilter(pFilter)
{
    // A clone takes over position and version; a fresh enumerator starts at pin 0 with the
    // filter's current version.
    if (pEnumPins) {
        m_Position = pEnumPins->m_Position;
        m_Version = pEnumPins->m_Version;
    } else {
        m_Version = pFilter->GetPinVersion();
    }
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown || riid == IID_IEnumPins) {
        *ppv = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CEnumPins::Release()
{
    LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0)
        delete this;
    // Returns the local count, because m_cRef no longer exists after the delete.
    return static_cast<ULONG>(c);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    CheckPointer(ppPins, E_POINTER);
    // Without pcFetched a caller could not tell how many pins a partial fetch returned, so null is
    // accepted only for a single pin.
    if (cPins != 1 && pcFetched == nullptr)
        return E_POINTER;
    if (pcFetched)
        *pcFetched = 0;
    if (AreOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    int count = m_pFilter->GetPinCount();
    // With three pins, position 2 and cPins 2, one pin is stored, the position becomes 3 and the
    // result is S_FALSE.
    while (fetched < cPins && m_Position < count) {
        CBasePin* pPin = m_pFilter->GetPin(m_Position);
        if (!pPin)
            break;
        ++m_Position;
        ppPins[fetched] = pPin;
        pPin->AddRef();
        ++fetched;
    }
    if (pcFetched)
        *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins)
{
    if (AreOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    int count = m_pFilter->GetPinCount();
    // With three pins and position 1, two remain: Skip(2) moves to 3 and returns S_OK, Skip(3)
    // also stops at 3 but returns S_FALSE.
    if (ULONG(count - m_Position) < cPins) {
        m_Position = count;
        return S_FALSE;
    }
    m_Position += int(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset()
{
    // Adopting the current version is what makes an out-of-sync enumerator usable again.
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    if (AreOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
