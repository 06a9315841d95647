// Pins: CBasePin (IPin, IQualityControl), CBaseInputPin (adds IMemInputPin) and CBaseOutputPin.
//
// Connection. The output pin's Connect agrees a media type with the receiving pin: a fully
// specified type is tried alone; otherwise the receiving pin's proposals, then this pin's own
// (GetMediaType), each filtered by the partial type. For every candidate the pin checks the
// peer (CheckConnect), the type (CheckMediaType), stores it (SetMediaType), records the peer
// and calls the peer's ReceiveConnection, then CompleteConnect; any failure undoes the attempt
// (BreakConnect) before the next candidate. The receiving side runs CheckConnect,
// CheckMediaType, SetMediaType and CompleteConnect in the same order. Connect, ReceiveConnection
// and Disconnect hold the pin lock, which is the filter lock.
//
// Allocators. An output pin's CompleteConnect runs DecideAllocator: the input pin's allocator
// requirements, then the input pin's allocator (GetAllocator) sized by DecideBufferSize, or else
// its own (InitAllocator) sized the same way, and finally NotifyAllocator on the input pin.
// The output pin commits the allocator in Active and decommits it in Inactive.
//
// Streaming. CBaseInputPin::Receive checks the pin (CheckStreaming: stopped, flushing, run-time
// error) and records the sample's properties in m_SampleProps (AM_SAMPLE2_PROPERTIES) for the
// derived pin's processing; it returns S_OK when the sample should be processed. Flushing and
// a run-time error make Receive refuse samples until EndFlush or the next Active.
//
// Reference counting. A pin's AddRef and Release go to its filter: pins live as long as the
// filter. Pins that count their own references override NonDelegatingAddRef/Release.
#pragma once

#include "Platform/DirectShowBase/DsAllocator.h"
#include "Platform/DirectShowBase/DsFilter.h"
#include "Platform/DirectShowBase/DsMediaType.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl
{
public:
    CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // Connection hooks.
    virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

    // State hooks called by the filter for connected pins.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    BOOL IsFlushing() const { return m_bFlushing; }
    CBaseFilter* Filter() const { return m_pFilter; }
    LPCWSTR Name() const { return m_pName; }
    PIN_DIRECTION Direction() const { return m_dir; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // Disconnects without the state check; Disconnect and the connection clean-up use it.
    HRESULT DisconnectInternal();

protected:
    virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);

    // Sets or clears the peer (the pin takes over the caller's reference); the old peer's
    // reference is returned for the caller to release.
    IPin* ExchangeConnected(IPin* pPeer);

    LPWSTR m_pName = nullptr;
    // Written only under the filter lock (and the peer lock); ConnectedTo reads it under the
    // peer lock alone, see there.
    IPin* m_Connected = nullptr;
    CCritSec m_csConnected;
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    BOOL m_bRunTimeError = FALSE;
    BOOL m_bCanReconnectWhenActive = FALSE;
    BOOL m_bTryMyTypesFirst = FALSE;
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink = nullptr;   // not counted: the sink outlives its sources
    volatile LONG m_TypeVersion = 1;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = MAXLONGLONG;
    double m_dRate = 1.0;
    BOOL m_bFlushing = FALSE;
};

// Enumerates a pin's proposed types (GetMediaType from position 0 until it answers
// VFW_S_NO_MORE_ITEMS), with the pin's type version to notice changes.
class CEnumMediaTypes : public IEnumMediaTypes
{
public:
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnum = nullptr);
    virtual ~CEnumMediaTypes();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    BOOL AreOutOfSync() const { return m_Version != m_pPin->GetMediaTypeVersion(); }

    volatile LONG m_cRef = 1;
    CBasePin* m_pPin;
    int m_Position = 0;
    LONG m_Version;
};

class CBaseInputPin : public CBasePin, public IMemInputPin
{
public:
    CBaseInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                  LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IQualityControl: an input pin has nobody to ask; derived pins that can adapt override.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;
    HRESULT Active() override;

    // The streaming check of Receive: stopped VFW_E_WRONG_STATE, flushing S_FALSE, after a
    // run-time error VFW_E_RUNTIME_ERROR, else S_OK.
    virtual HRESULT CheckStreaming();
    // Passes a quality message upstream: to the sink when one was set, else to the connected
    // output pin; VFW_E_NOT_FOUND when neither takes it.
    HRESULT PassNotify(Quality& q);

    // Records a run-time error: Receive refuses samples until EndFlush or the next activation.
    void SetRunTimeError(BOOL b = TRUE) { m_bRunTimeError = b; }
    BOOL IsRunTimeError() const { return m_bRunTimeError; }
    BOOL IsReadOnly() const { return m_bReadOnly; }
    IMemAllocator* Allocator() const { return m_pAllocator; }
    // The properties of the sample being received (valid during Receive).
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

protected:
    IMemAllocator* m_pAllocator = nullptr;
    BOOL m_bReadOnly = FALSE;
    AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

class CBaseOutputPin : public CBasePin
{
public:
    CBaseOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName);
    ~CBaseOutputPin() override;

    // IPin: an output pin does not take these from upstream.
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    IMemAllocator* Allocator() const { return m_pAllocator; }
    IMemInputPin* InputPin() const { return m_pInputPin; }

protected:
    IMemAllocator* m_pAllocator = nullptr;
    IMemInputPin* m_pInputPin = nullptr;
};
