// COvxSignalSource: the family's push source (CLSID_OvxSignalSource).
//
// A test or the host queues blocks of raw values with their per-sample properties through
// IOvxSignalSource; the blocks are cut into media samples at once, so what is queued is exactly
// what will be delivered. When the filter leaves the stopped state its output pin commits the
// allocator and starts the delivery thread, which delivers from then on, in Paused as in Running,
// as the platform's sources do: a renderer completes its pause only once its first sample has
// arrived, so a source that waited for Run would hang the graph. The thread stops at the first
// failed Deliver (S_FALSE from downstream ends the stream with end of
// stream). Stopping wakes the thread (a wait for a buffer ends when the allocator is
// decommitted) and joins it before the pin is inactive; samples not yet delivered stay queued.
//
// The output pin uses the downstream pin's allocator only when it is the framework allocator
// (samples without the family's properties would lose them); otherwise the family's own.
// It offers IOvxPin as an output pin of the system's framework does, so the filters downstream
// find its media-property object and stream-enabled flag, and the preroll count that they ask
// for is recorded here.
//
// Locks: the filter lock guards configuration and state changes; the queue lock guards the
// queue and the delivery counters and is never held across a call into another filter.
#pragma once

#include "Family/OvxFamilyFilters.h"
#include "Family/OvxFamilyOutputPin.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class COvxSignalSource;

class COvxSignalSourcePin : public COvxFamilyOutputPin
{
public:
    COvxSignalSourcePin(COvxSignalSource* pFilter, CCritSec* pLock, HRESULT* phr);
    ~COvxSignalSourcePin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    COvxSignalSource* Source() const;
};

class COvxSignalSource : public CBaseFilter, public IOvxSignalSource, public IAMFilterMiscFlags
{
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);
    ~COvxSignalSource() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return m_pPin ? 1 : 0; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin.get() : nullptr; }

    // IOvxSignalSource
    STDMETHODIMP SetSignalFormat(const OVX_SIGNAL_FORMAT* pFormat) override;
    STDMETHODIMP GetSignalFormat(OVX_SIGNAL_FORMAT* pFormat) override;
    STDMETHODIMP SetSampleLayout(ULONG nValuesPerSample, ULONG nBuffers) override;
    STDMETHODIMP QueueBlock(ULONG cbValues, const BYTE* pValues,
                            const OVX_SIGNAL_SAMPLE_PROPERTIES* pProperties) override;
    STDMETHODIMP ClearQueue() override;
    STDMETHODIMP SetEndOfStream(BOOL bSendEndOfStream) override;
    STDMETHODIMP GetDeliveryState(ULONG* pnDelivered, HRESULT* phrLastDelivery) override;
    STDMETHODIMP GetPrerollSampleCount(UINT* pnCount, ULONG* pnNotifications) override;
    STDMETHODIMP GetMediaPropertyObject(IOvxMediaPropertyObject** ppObject) override;
    STDMETHODIMP SetQueueLimit(ULONG nSamples) override;

    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

    // For the pin.
    HRESULT BuildMediaType(CMediaType* pmt) const;
    ULONG ValuesPerSample() const { return m_nValuesPerSample; }
    ULONG BufferCount() const { return m_nBuffers; }
    WORD BytesPerValue() const { return m_format.nBytesPerValue; }
    HRESULT StartDelivery();
    void RequestStop();
    void JoinDelivery();

private:
    struct PendingSample
    {
        std::vector<BYTE> data;
        OVX_SIGNAL_SAMPLE_PROPERTIES properties;
    };

    COvxSignalSource(LPUNKNOWN pUnkOuter, HRESULT* phr);
    void DeliveryThread();
    HRESULT DeliverOne(const PendingSample& sample);

    CCritSec m_csFilter;
    std::unique_ptr<COvxSignalSourcePin> m_pPin;
    OVX_SIGNAL_FORMAT m_format;
    ULONG m_nValuesPerSample = 256;
    ULONG m_nBuffers = 4;

    std::mutex m_mQueue;
    std::condition_variable m_cvQueue;
    std::deque<PendingSample> m_queue;
    bool m_bActive = false;           // paused or running: the thread delivers
    bool m_bStopThread = false;
    bool m_bHalted = false;           // a failed Deliver ends delivery until the next activation
    bool m_bEndOfStreamSent = false;
    bool m_bSendEndOfStream = true;
    ULONG m_nQueueLimit = 0;          // samples; 0: unbounded
    ULONG m_nDelivered = 0;
    HRESULT m_hrLastDelivery = S_OK;
    std::thread m_thread;
};
