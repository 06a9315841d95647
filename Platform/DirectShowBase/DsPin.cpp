/*
 * Implements the pins of a DirectShow filter: connecting, listing media types, receiving samples
 * and delivering them. Connect settles on a type through AgreeMediaType and AttemptConnection,
 * which calls ReceiveConnection on the peer; both of these run the hooks CheckConnect,
 * CheckMediaType, SetMediaType and CompleteConnect and undo a failed attempt with BreakConnect. An
 * output pin uses CompleteConnect to settle the allocator, Active commits it, and Deliver then
 * hands samples to the peer's Receive. Connection changes are made under m_pLock, while
 * m_csConnected guards only the peer pointer.
 */
#include "Platform/DirectShowBase/DsPin.h"

// ---------------------------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter)
{
    if (pName) {
        size_t cch = wcslen(pName) + 1;
        m_pName = new (std::nothrow) WCHAR[cch];
        if (m_pName)
            memcpy(m_pName, pName, cch * sizeof(WCHAR));
        else if (phr)
            *phr = E_OUTOFMEMORY;
    }
}

CBasePin::~CBasePin()
{
    // A pin dies with its filter; the graph has disconnected it by then, but a filter never
    // added to a graph may still hold a peer.
    if (m_Connected)
        m_Connected->Release();
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to a pin are counted on its filter: holding a pin keeps the whole filter alive, and
// the pin is not destroyed by a Release of its own.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pReceivePin, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    HRESULT hrType = S_OK;
    CMediaType mt;
    if (pmt) {
        hrType = mt.Set(*pmt);
        if (FAILED(hrType))
            return hrType;
    }
    return AgreeMediaType(pReceivePin, pmt ? &mt : nullptr);
}

// A fully specified type is tried alone. Otherwise the types listed by the two pins are used, and
// pmt, if given, filters them.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt)
{
    if (pmt && !pmt->IsPartiallySpecified())
        return AttemptConnection(pReceivePin, pmt);

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        // Chooses whose types this pass uses. With m_bTryMyTypesFirst false, pass 0 compares true
        // with false and asks the peer, and pass 1 compares false with false and asks this pin;
        // with true the order is reversed.
        bool mine = (pass == 0) == bool(m_bTryMyTypesFirst);
        IEnumMediaTypes* pEnum = nullptr;
        HRESULT hr = mine ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
        if (FAILED(hr) || !pEnum)
            continue;
        hr = TryMediaTypes(pReceivePin, pmt, pEnum);
        pEnum->Release();
        if (SUCCEEDED(hr))
            return S_OK;
        // Keep a specific reason (a refused peer, no allocator) over "no type fitted".
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES && hr != E_FAIL)
            hrFailure = hr;
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum)
{
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    if (FAILED(pEnum->Reset()))
        return hrFailure;
    for (;;) {
        AM_MEDIA_TYPE* pType = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &pType, &fetched) != S_OK || fetched != 1 || !pType)
            break;
        CMediaType candidate;
        HRESULT hr = candidate.Set(*pType);
        DeleteMediaType(pType);
        if (FAILED(hr))
            return hr;
        if (pmt && !candidate.MatchesPartial(pmt))
            continue;
        hr = AttemptConnection(pReceivePin, &candidate);
        if (SUCCEEDED(hr))
            return S_OK;
        // VFW_E_TYPE_NOT_ACCEPTED and E_FAIL are ordinary answers to a type that does not fit. Any
        // other failure replaces hrFailure, so the last specific reason is the one returned.
        if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != E_FAIL && hr != S_FALSE)
            hrFailure = hr;
    }
    return hrFailure;
}

// Tries one type from start to finish and takes its steps back when one of them fails, so that the
// caller can go on with another type. Needs m_pLock held and m_Connected null, both of which
// Connect ensures.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt)
{
    // Repeated for each type, since BreakConnect after a failed attempt drops what CheckConnect
    // obtained, such as the IMemInputPin of an output pin.
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // S_FALSE means refusal here but would pass SUCCEEDED in the callers, so it is turned into a
    // failure code.
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    hr = SetMediaType(pmt);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    // The pin owns a reference on its peer. It is in place before ReceiveConnection, so that
    // ConnectedTo already answers if the peer asks back.
    pReceivePin->AddRef();
    ExchangeConnected(pReceivePin);
    hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
    if (SUCCEEDED(hr)) {
        // Runs only once the peer has accepted: CBaseOutputPin negotiates the allocator here
        // through the peer's IMemInputPin.
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr))
            return S_OK;
        // The peer accepted; undo its side too.
        pReceivePin->Disconnect();
    }
    // BreakConnect comes before the exchange, so that an override still finds the peer in
    // m_Connected. The exchange then returns the reference taken above for release.
    BreakConnect();
    ExchangeConnected(nullptr)->Release();
    m_mt = CMediaType();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The accepting half of a connection, called by the connecting pin. It makes its own checks of
// state, direction and type, and a failure tells the connector to undo its side; this pin never
// calls Disconnect on pConnector.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pConnector, E_POINTER);
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt;
    hr = mt.Set(*pmt);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    pConnector->AddRef();
    ExchangeConnected(pConnector);
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    BreakConnect();
    ExchangeConnected(nullptr)->Release();
    m_mt = CMediaType();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    // Only this public entry insists on a stopped filter; DisconnectInternal does the same work
    // without that condition.
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal()
{
    CAutoLock lock(m_pLock);
    if (!m_Connected)
        return S_FALSE;
    HRESULT hr = BreakConnect();
    // A BreakConnect that fails leaves peer and type in place, so the pin stays connected.
    if (FAILED(hr))
        return hr;
    ExchangeConnected(nullptr)->Release();
    m_mt = CMediaType();
    return S_OK;
}

// Swaps the peer under the peer lock and hands the old pointer, with its reference, to the caller.
// Callers that clear the peer release it after this lock is gone, so the peer's Release does not
// run inside it. A new pointer must already carry a reference.
IPin* CBasePin::ExchangeConnected(IPin* pPeer)
{
    CAutoLock lock(&m_csConnected);
    IPin* pOld = m_Connected;
    m_Connected = pPeer;
    return pOld;
}

// Not under the filter lock: the platform's seeking pass-throughs ask for the peer on streaming
// threads (a renderer's end of stream asks upstream for the stop position while a transform
// delivers it under its receive lock), and a Stop that holds the filter lock waits for that
// receive lock. The peer lock guards only the pointer and its reference.
STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin)
{
    CheckPointer(pPin, E_POINTER);
    CAutoLock lock(&m_csConnected);
    *pPin = m_Connected;
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    // The reference is added under the lock; outside it, a disconnect on another thread could
    // release the peer first.
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    CheckPointer(pInfo, E_POINTER);
    pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    if (m_pFilter)
        m_pFilter->AddRef();
    pInfo->achName[0] = L'\0';
    if (m_pName)
        wcsncpy_s(pInfo->achName, MAX_PIN_NAME, m_pName, _TRUNCATE);
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    CheckPointer(pPinDir, E_POINTER);
    *pPinDir = m_dir;
    return S_OK;
}

// A pin without a name gets an empty string from DsCoTaskStrDup, so a null result can only mean no
// memory. The caller frees the string with CoTaskMemFree.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id)
{
    CheckPointer(Id, E_POINTER);
    *Id = DsCoTaskStrDup(m_pName);
    return *Id ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pmt, E_POINTER);
    CMediaType mt;
    if (FAILED(mt.Set(*pmt)))
        return E_OUTOFMEMORY;
    HRESULT hr = CheckMediaType(&mt);
    // Refusals of any kind are "no" to the caller.
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

// The pointer is stored without an AddRef here, so the sink has to stay alive until it is replaced
// or set to null.
STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc)
{
    CAutoLock lock(m_pLock);
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pPin)
{
    PIN_DIRECTION dir;
    HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr))
        return hr;
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = m_mt.Set(*pmt);
    if (SUCCEEDED(hr))
        IncrementTypeVersion();
    return hr;
}

// The base pin offers no types: any answer but S_OK ends the loop in CEnumMediaTypes::Next.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

// ---------------------------------------------------------------------------------------------
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnum) : m_pPin(pPin)
{
    // A clone takes over position and version, so it goes on where its source stands and is as
    // current or as stale as that one. A fresh enumerator starts from the pin's present version.
    if (pEnum) {
        m_Position = pEnum->m_Position;
        m_Version = pEnum->m_Version;
    } else {
        m_Version = pPin->GetMediaTypeVersion();
    }
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
        *ppv = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release()
{
    LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0)
        delete this;
    return static_cast<ULONG>(c);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched)
{
    CheckPointer(ppMediaTypes, E_POINTER);
    // Without pcFetched, a caller asking for several types could not tell how many entries of the
    // array were filled.
    if (cMediaTypes != 1 && pcFetched == nullptr)
        return E_POINTER;
    if (pcFetched)
        *pcFetched = 0;
    if (AreOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType mt;
        // The pin is asked by index and gives no count; the first answer other than S_OK marks the
        // end. At position 2 of three types, a request for two returns one type with S_FALSE and
        // leaves m_Position at 3.
        HRESULT hr = m_pPin->GetMediaType(m_Position, &mt);
        if (hr != S_OK)
            break;
        ++m_Position;
        AM_MEDIA_TYPE* p = CreateMediaType(&mt);
        if (!p) {
            // Entries already filled are taken back, so that the caller has nothing to free after
            // a failure.
            for (ULONG i = 0; i < fetched; ++i) {
                DeleteMediaType(ppMediaTypes[i]);
                ppMediaTypes[i] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
        ppMediaTypes[fetched++] = p;
    }
    if (pcFetched)
        *pcFetched = fetched;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    if (AreOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    while (cMediaTypes) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK)
            return S_FALSE;
        ++m_Position;
        --cMediaTypes;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    // Taking the pin's current version makes an out-of-sync enumerator usable again.
    m_Version = m_pPin->GetMediaTypeVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    if (AreOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                             HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    CheckPointer(ppAllocator, E_POINTER);
    CAutoLock lock(m_pLock);
    // The allocator is made on the first request and kept, so repeated calls return the same one
    // until NotifyAllocator replaces it or BreakConnect drops it.
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto p = new (std::nothrow) CMemAllocator(L"CMemAllocator", nullptr, &hr);
        if (!p)
            return E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        p->NonDelegatingAddRef();
        m_pAllocator = static_cast<IMemAllocator*>(p);
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    CheckPointer(pAllocator, E_POINTER);
    CAutoLock lock(m_pLock);
    // AddRef comes before the old allocator's Release because both may be the same object, namely
    // when the peer settles on the one it got from GetAllocator.
    pAllocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator) {
        // Samples of a decommitted allocator fail at once instead of waiting for buffers.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Active()
{
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    return S_OK;
}

// Tells whether a sample may be taken now. A flush answers S_FALSE, which SUCCEEDED would let
// through, so callers have to compare with S_OK. The flush is tested first and hides a runtime
// error while it lasts.
HRESULT CBaseInputPin::CheckStreaming()
{
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// Checks the state and fills m_SampleProps from the sample without reading the data itself. A
// derived Receive can work from m_SampleProps once this has returned S_OK.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample)
{
    CheckPointer(pSample, E_POINTER);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;

    IMediaSample2* pSample2 = nullptr;
    if (SUCCEEDED(pSample->QueryInterface(IID_PPV_ARGS(&pSample2))) &&
        pSample2) {
        hr = pSample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
        // Past this point pSample2 is only tested for null, to tell which way the properties were
        // read and so who owns pMediaType.
        pSample2->Release();
        if (FAILED(hr))
            return hr;
    } else {
        // A sample without IMediaSample2: gather the same fields one by one.
        AM_SAMPLE2_PROPERTIES& p = m_SampleProps;
        p = AM_SAMPLE2_PROPERTIES{};
        p.cbData = sizeof(p);
        p.dwStreamId = AM_STREAM_MEDIA;
        // GetTime succeeds with VFW_S_NO_STOP_TIME when only the start is known: SUCCEEDED then
        // sets AM_SAMPLE_TIMEVALID, and the test for S_OK leaves AM_SAMPLE_STOPVALID out.
        hr = pSample->GetTime(&p.tStart, &p.tStop);
        if (SUCCEEDED(hr)) {
            p.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
            if (hr == S_OK)
                p.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        if (pSample->GetMediaType(&p.pMediaType) == S_OK)
            p.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        if (pSample->IsDiscontinuity() == S_OK)
            p.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        if (pSample->IsPreroll() == S_OK)
            p.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (pSample->IsSyncPoint() == S_OK)
            p.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        pSample->GetPointer(&p.pbBuffer);
        p.lActual = pSample->GetActualDataLength();
        p.cbBuffer = pSample->GetSize();
    }

    // A sample may carry a new type. CheckMediaType decides whether it is acceptable, but m_mt is
    // not changed here.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        CMediaType mt;
        hr = mt.Set(*m_SampleProps.pMediaType);
        bool accepted = SUCCEEDED(hr) && CheckMediaType(&mt) == S_OK;
        // A sample without IMediaSample2 handed us a copy of its type.
        if (!pSample2)
            DeleteMediaType(m_SampleProps.pMediaType), m_SampleProps.pMediaType = nullptr;
        if (!accepted) {
            // The flag makes CheckStreaming turn later samples away until EndFlush, Active or
            // Inactive clears it. EC_ERRORABORT tells the graph that the run has failed.
            m_bRunTimeError = TRUE;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    } else if (!pSample2 && m_SampleProps.pMediaType) {
        DeleteMediaType(m_SampleProps.pMediaType);
        m_SampleProps.pMediaType = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                            LONG* nSamplesProcessed)
{
    CheckPointer(pSamples, E_POINTER);
    CheckPointer(nSamplesProcessed, E_POINTER);
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    // The count doubles as the index of the next sample and leaves out the refused one: with five
    // samples and the third refused, it ends at 2 and the refusal is returned.
    while (nSamples-- > 0) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK)
            break;
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock()
{
    // A filter without output pins renders, and rendering may wait. Otherwise Receive blocks
    // only when some downstream pin's Receive does.
    int nOutputs = 0;
    int n = m_pFilter->GetPinCount();
    for (int i = 0; i < n; ++i) {
        CBasePin* pPin = m_pFilter->GetPin(i);
        if (!pPin || pPin->Direction() != PINDIR_OUTPUT)
            continue;
        ++nOutputs;
        // An unconnected output is counted but cannot block, so a filter whose outputs are all
        // unconnected answers S_FALSE.
        IPin* pConnected = pPin->GetConnected();
        if (!pConnected)
            continue;
        IMemInputPin* pInput = nullptr;
        if (SUCCEEDED(pConnected->QueryInterface(IID_PPV_ARGS(&pInput))) &&
            pInput) {
            HRESULT hr = pInput->ReceiveCanBlock();
            pInput->Release();
            if (hr != S_FALSE)
                return S_OK;
        } else {
            return S_OK;
        }
    }
    return nOutputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    // Clearing the error as well lets streaming resume after a refused type change.
    m_bRunTimeError = FALSE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

// Sends a quality message to the sink given to SetSink or, without one, to the upstream peer if
// that supports IQualityControl.
HRESULT CBaseInputPin::PassNotify(Quality& q)
{
    if (m_pQSink)
        return m_pQSink->Notify(static_cast<IBaseFilter*>(m_pFilter), q);
    if (!m_Connected)
        return VFW_E_NOT_FOUND;
    IQualityControl* pQC = nullptr;
    HRESULT hr = m_Connected->QueryInterface(IID_PPV_ARGS(&pQC));
    if (FAILED(hr) || !pQC)
        return VFW_E_NOT_FOUND;
    hr = pQC->Notify(static_cast<IBaseFilter*>(m_pFilter), q);
    pQC->Release();
    return hr;
}

// ---------------------------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
    if (m_pInputPin)
        m_pInputPin->Release();
}

// Besides checking the direction, fetches the peer's IMemInputPin, which CompleteConnect and
// Deliver rely on. It is held in m_pInputPin until BreakConnect, so an override has to call this
// version too.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    IMemInputPin* pInput = nullptr;
    hr = pPin->QueryInterface(IID_PPV_ARGS(&pInput));
    if (FAILED(hr) || !pInput)
        return E_NOINTERFACE;
    if (m_pInputPin)
        m_pInputPin->Release();
    m_pInputPin = pInput;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator) {
        // A failed Decommit returns before anything is released, and DisconnectInternal then keeps
        // the connection.
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*)
{
    if (!m_pInputPin)
        return E_UNEXPECTED;
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    CheckPointer(ppAlloc, E_POINTER);
    HRESULT hr = S_OK;
    auto p = new (std::nothrow) CMemAllocator(L"CMemAllocator", nullptr, &hr);
    if (!p)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    p->NonDelegatingAddRef();
    *ppAlloc = static_cast<IMemAllocator*>(p);
    return S_OK;
}

// Tries the peer's allocator first and a new one second; either has to get through
// DecideBufferSize and NotifyAllocator. On success *ppAlloc holds one reference, which
// BreakConnect later releases; when both fail it is left null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    CheckPointer(pPin, E_POINTER);
    CheckPointer(ppAlloc, E_POINTER);
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    ALLOCATOR_PROPERTIES prop{};
    // An input pin need not state requirements (CBaseInputPin answers E_NOTIMPL). A failing call
    // may still have written to prop, so it is zeroed again.
    if (FAILED(pPin->GetAllocatorRequirements(&prop)))
        prop = ALLOCATOR_PROPERTIES{};
    if (prop.cbAlign == 0)
        prop.cbAlign = 1;

    // The downstream pin's allocator first: it may own memory the renderer needs.
    IMemAllocator* pAlloc = nullptr;
    HRESULT hr = pPin->GetAllocator(&pAlloc);
    if (SUCCEEDED(hr) && pAlloc) {
        hr = DecideBufferSize(pAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(pAlloc, FALSE);
            if (SUCCEEDED(hr)) {
                *ppAlloc = pAlloc;
                return S_OK;
            }
        }
        pAlloc->Release();
        pAlloc = nullptr;
    }

    hr = InitAllocator(&pAlloc);
    if (FAILED(hr))
        return hr;
    hr = DecideBufferSize(pAlloc, &prop);
    if (SUCCEEDED(hr))
        hr = pPin->NotifyAllocator(pAlloc, FALSE);
    if (FAILED(hr)) {
        pAlloc->Release();
        return hr;
    }
    *ppAlloc = pAlloc;
    return S_OK;
}

// GetBuffer works only on a committed allocator, so this has to run before the first
// GetDeliveryBuffer.
HRESULT CBaseOutputPin::Active()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

// Under the IMemAllocator contract, decommitting also frees a thread that is waiting in GetBuffer,
// which then gets an error.
HRESULT CBaseOutputPin::Inactive()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

// May wait until a buffer is free, unless dwFlags forbids it. On success the caller owns a
// reference on the sample.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    CheckPointer(ppSample, E_POINTER);
    if (!m_pAllocator) {
        *ppSample = nullptr;
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Samples go through the IMemInputPin found by CheckConnect, the stream control calls below
// through the IPin in m_Connected. The caller's reference on pSample is not released here.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample)
{
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}
