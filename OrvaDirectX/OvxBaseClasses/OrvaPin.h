// The framework's pins: COrvaInputPin and COrvaOutputPin, over the platform's input and
// output pins.
//
// Besides connection, allocator agreement and streaming (the platform's), the pins carry three
// pieces of stream information from filter to filter through IOvxPin:
//
//   - the media-property object, downstream: every output pin owns one; an input pin holds the
//     object of the nearest upstream output pin that offers IOvxPin, shared by reference;
//   - the stream-enabled flag, downstream: a disabled output pin neither activates nor
//     delivers, a disabled input pin answers S_FALSE to the platform's streaming check;
//   - the preroll sample count, upstream: what the filters downstream ask for, to which every
//     filter on the way may add its own.
//
// Filters without IOvxPin are skipped by the filter's graph walk (FindConnectedPins); inside a
// framework filter the information passes through the filter's hooks. The pins reach their
// filter through the platform's filter pointer, as a COrvaBaseFilter. IOvxPin itself is the
// implementation the family's pins share too (PinWalk/OvxPinImpl.h); what these pins add is
// the filter's walk and what a change tells the filter (their private hooks below).
//
// Lifetime: a pin counts its own references. The filter holds one per pin (AddFilterHold);
// every other reference also holds the filter, as the platform's pins do, so a host that keeps
// a pin, or an enumerator reached through it, after releasing the filter calls into a live
// filter, and the filter goes when the last of them does. The pin lock is the filter's
// m_csFilter; the IOvxPin operations take no lock of their own and run synchronously on the
// calling thread, calling into other filters' pins.
//
// Both pins also implement IOvxMediaPropertyObject by forwarding every operation to the
// media-property object they hold (OrvaMediaPropertyForwarding.h), so a caller that asks a pin
// for that interface gets the pin itself and reaches the object through it.
#pragma once

#include "Contracts/OvxInterfaces.h"
#include "OrvaDirectX/OvxBaseClasses/OrvaMediaPropertyForwarding.h"
#include "PinWalk/OvxPinImpl.h"
#include "Platform/DirectShowBase/DirectShowBase.h"

#include <wrl/client.h>

#include <memory>
#include <vector>

class COrvaBaseFilter;

class COrvaInputPin : public CBaseInputPin,
                      public COrvaMediaPropertyForwarding<Orvanta::PinWalk::COvxInputPinImpl<COrvaInputPin>>
{
    friend class Orvanta::PinWalk::COvxInputPinImpl<COrvaInputPin>;

public:
    COrvaInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                  LPCWSTR pName);
    ~COrvaInputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
    // The filter's own reference on the pin: counted like any other, but without the filter
    // reference that every other one carries.
    ULONG AddFilterHold();
    ULONG ReleaseFilterHold();

    // IPin
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;

    // Platform hooks
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CheckStreaming() override;

    // Framework operations
    virtual UINT IsStreamEnabled();
    virtual HRESULT RequestReconnect(const AM_MEDIA_TYPE* pmt);
    virtual HRESULT CheckUpstreamPin(IPin* pPin);

    COrvaBaseFilter* OrvaFilter() const;

protected:
    UINT m_bReconnectPending = FALSE;

private:
    HRESULT CheckUpstreamPinFrom(IPin* pPin, int nDepth);

    // IOvxPin hooks: the filter's walk upstream; a new object and a new flag go to the filter;
    // a pin upstream collects the counts of all its branches again.
    HRESULT FindNeighbourPins(std::vector<Microsoft::WRL::ComPtr<IOvxPin>>& pins);
    void OnMediaPropertyObjectAdopted();
    void OnStreamEnabledStored(UINT bEnabled);
    HRESULT PassPrerollSampleCountTo(IOvxPin& upstream);
};

class COutputQueue;

class COrvaOutputPin : public CBaseOutputPin,
                       public COrvaMediaPropertyForwarding<Orvanta::PinWalk::COvxOutputPinImpl<COrvaOutputPin>>
{
    friend class Orvanta::PinWalk::COvxOutputPinImpl<COrvaOutputPin>;

public:
    COrvaOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, BOOL bUseOutputQueue);
    ~COrvaOutputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
    // The filter's own reference on the pin: counted like any other, but without the filter
    // reference that every other one carries.
    ULONG AddFilterHold();
    ULONG ReleaseFilterHold();

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;

    // Platform hooks
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
    HRESULT Deliver(IMediaSample* pSample) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // Framework operations
    virtual UINT IsStreamEnabled();
    virtual HRESULT RequestReconnect(const AM_MEDIA_TYPE* pmt);
    virtual void SetUseOutputQueue(BOOL bUseOutputQueue);
    virtual void SetOutputQueueParameters(BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                                          BOOL bBatchExact, LONG lListSize, DWORD dwPriority);

    COrvaBaseFilter* OrvaFilter() const;
    COutputQueue* OutputQueue() const { return m_pOutputQueue.get(); }

protected:
    UINT m_bDeliveringFlush = FALSE;
    UINT m_bReconnectPending = FALSE;
    BOOL bAuto = TRUE;
    BOOL bQueue = TRUE;
    LONG lBatchSize = 1;
    BOOL bBatchExact = FALSE;
    LONG lListSize = 100;
    DWORD dwPriority = THREAD_PRIORITY_NORMAL;
    UINT m_bUseOutputQueue;
    std::unique_ptr<COutputQueue> m_pOutputQueue;

private:
    // IOvxPin hooks: the filter's walk downstream; a new count goes to the filter, which may
    // refuse it.
    HRESULT FindNeighbourPins(std::vector<Microsoft::WRL::ComPtr<IOvxPin>>& pins);
    HRESULT OnPrerollSampleCountStored(UINT nCount, UINT nPrevious);
};
