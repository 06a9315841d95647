// COvxFamilyOutputPin: the output pin of the family's own filters (the signal source, the
// signal adapter and the high-pass filter).
//
// It offers IOvxPin as an output pin of the system's framework does, with the same shared
// implementation (PinWalk/OvxPinImpl.h): it owns the connection's media-property object and
// hands it downstream, passes its stream-enabled flag downstream, and keeps the preroll count
// that the pins downstream ask for (there is nobody upstream to pass it to). Its samples must carry the family's properties, so it uses the downstream pin's
// allocator only when that is the framework allocator and otherwise its own.
//
// A derived pin provides the media types (CheckMediaType, GetMediaType) and the buffer sizes
// (DecideBufferSize), may answer seeking through QuerySeekingPassThrough, and may watch the preroll count through OnPrerollSampleCountChanged
// (called on whichever thread set the count; no lock held), or pass it upstream there: its
// result is the result of the downstream pin's SetPrerollSampleCount.
#pragma once

#include "Family/OvxModuleObject.h"
#include "PinWalk/OvxAllocatorPreference.h"
#include "PinWalk/OvxPinImpl.h"
#include "PinWalk/OvxPinWalk.h"
#include "Platform/DirectShowBase/DsPin.h"

#include <wrl/client.h>

#include <mutex>
#include <vector>

class COvxFamilyOutputPin : public CBaseOutputPin,
                            public Orvanta::PinWalk::COvxOutputPinImpl<COvxFamilyOutputPin>
{
    friend class Orvanta::PinWalk::COvxOutputPinImpl<COvxFamilyOutputPin>;

public:
    COvxFamilyOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                        LPCWSTR pName);
    ~COvxFamilyOutputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // A disabled stream delivers nothing (and says so with S_OK).
    HRESULT Deliver(IMediaSample* pSample) override;

    UINT PrerollSampleCount() const { return m_nPrerollSampleCount; }
    ULONG PrerollNotifications() const { return static_cast<ULONG>(m_nPrerollNotifications); }
    BOOL StreamEnabled() const { return m_bStreamEnabled; }

protected:
    virtual HRESULT OnPrerollSampleCountChanged(UINT) { return S_OK; }
    // IMediaPosition and IMediaSeeking of a filter with one input: a pass-through to pInput's
    // upstream, made on the first request (under a lock: two threads may ask at once).
    HRESULT QuerySeekingPassThrough(IPin* pInput, REFIID riid, void** ppv);

private:
    // IOvxPin hooks: the walk downstream; a new count is kept and counted, and handed to
    // OnPrerollSampleCountChanged.
    HRESULT FindNeighbourPins(std::vector<Microsoft::WRL::ComPtr<IOvxPin>>& pins);
    HRESULT OnPrerollSampleCountStored(UINT nCount, UINT nPrevious);

    volatile LONG m_nPrerollNotifications = 0;
    std::mutex m_positionLock;
    Microsoft::WRL::ComPtr<IUnknown> m_spPosition;
};
