// CBaseFilter: the filter object of IBaseFilter and IAMovieSetup.
//
// A subclass owns its pins and reports them through GetPinCount and GetPin; the filter walks
// them for state changes (stopped, paused, running), enumeration and FindPin. State changes and
// graph membership run under the filter lock given to the constructor, the lock every pin of
// the filter shares (pins take it in their connection and flushing methods). The graph is held
// without a reference: the graph owns the filter.
//
// Run pauses a stopped filter first and keeps the stream time offset tStart that StreamTime
// subtracts from the reference clock. Pins are activated (Active) on leaving the stopped
// state, told about the run (Run) and deactivated (Inactive) on entering it; only connected
// pins take part. Removing or adding pins must call IncrementPinVersion so that existing pin
// enumerators report VFW_E_ENUM_OUT_OF_SYNC.
#pragma once

#include "Platform/DirectShowBase/DsSetup.h"
#include "Platform/DirectShowBase/DsUnknown.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup
{
public:
    CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: registers GetSetupData with the filter mapper.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // The pins, by position; GetPin returns no reference.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    BOOL IsActive();
    BOOL IsStopped() const { return m_State == State_Stopped; }
    FILTER_STATE State() const { return m_State; }
    CCritSec* FilterLock() const { return m_pLock; }
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    LPCWSTR FilterName() const { return m_pName; }
    REFERENCE_TIME StartTime() const { return m_tStart; }

    // Stream time: the reference clock's time less the start offset; VFW_E_NO_CLOCK without one.
    virtual HRESULT StreamTime(REFERENCE_TIME* prtStream);

    // Sends an event to the graph's event sink (EC_COMPLETE carries this filter as param 2).
    HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    // Asks the graph to reconnect pPin with pmt (ReconnectEx when the graph offers
    // IFilterGraph2, else Reconnect). A null pin is refused here, the graph would crash on it.
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

protected:
    FILTER_STATE m_State = State_Stopped;
    IReferenceClock* m_pClock = nullptr;
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec* m_pLock;
    LPWSTR m_pName = nullptr;
    IFilterGraph* m_pGraph = nullptr;
    IMediaEventSink* m_pSink = nullptr;
    volatile LONG m_PinVersion = 1;
};

// Enumerates a filter's pins by position, with the filter's pin version to notice changes.
class CEnumPins : public IEnumPins
{
public:
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins = nullptr);
    virtual ~CEnumPins();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    BOOL AreOutOfSync() const { return m_Version != m_pFilter->GetPinVersion(); }

    volatile LONG m_cRef = 1;
    CBaseFilter* m_pFilter;
    int m_Position = 0;
    LONG m_Version;
};
