// COvxFamilyOutputPin: the output pin of the family's own filters that start a family stream
// (the signal source and the signal adapter).
//
// It offers IOvxPin as an output pin of the system's framework does: it owns the connection's
// media-property object and hands it downstream, passes its stream-enabled flag downstream, and
// keeps the preroll count that the pins downstream ask for (there is nobody upstream to pass
// it to). Its samples must carry the family's properties, so it uses the downstream pin's
// allocator only when that is the framework allocator and otherwise its own.
//
// A derived pin provides the media types (CheckMediaType, GetMediaType) and the buffer sizes
// (DecideBufferSize), and may watch the preroll count through OnPrerollSampleCountChanged
// (called on whichever thread set the count; no lock held).
#pragma once

#include "Family/OvxModuleObject.h"
#include "PinWalk/OvxAllocatorPreference.h"
#include "PinWalk/OvxPinWalk.h"
#include "Platform/DirectShowBase/DsPin.h"

class COvxFamilyOutputPin : public CBaseOutputPin, public IOvxPin
{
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

    // IOvxPin, as an output pin.
    STDMETHODIMP GetMediaPropertyObject(IOvxMediaPropertyObject** ppObject) override;
    STDMETHODIMP SetMediaPropertyObject(IOvxMediaPropertyObject* pObject) override;
    STDMETHODIMP NotifyMediaPropertiesChanged() override;
    STDMETHODIMP GetMediaProperties(IOvxMediaProperties** ppProperties) override;
    STDMETHODIMP CallMediaProperties(OVX_MEDIA_PROPERTY_RECORD* pRecord) override;
    STDMETHODIMP GetMediaProperties2(IOvxMediaProperties2** ppProperties) override;
    STDMETHODIMP CallMediaProperties2(const OVX_MEDIA_PROPERTY_RECORD* pRecord) override;
    STDMETHODIMP GetStreamEnabled(UINT* pbEnabled) override;
    STDMETHODIMP SetStreamEnabled(UINT bEnabled) override;
    STDMETHODIMP NotifyStreamEnabledChanged() override;
    STDMETHODIMP GetPrerollSampleCount(UINT* pnCount) override;
    STDMETHODIMP SetPrerollSampleCount(UINT nCount) override;
    STDMETHODIMP NotifyPrerollSampleCountChanged() override;

    UINT PrerollSampleCount() const { return m_nPrerollSampleCount; }
    ULONG PrerollNotifications() const { return static_cast<ULONG>(m_nPrerollNotifications); }
    BOOL StreamEnabled() const { return m_bStreamEnabled; }

protected:
    virtual void OnPrerollSampleCountChanged(UINT) {}

    Microsoft::WRL::ComPtr<IOvxMediaPropertyObject> m_spMediaPropertyObject;

private:
    volatile UINT m_bStreamEnabled = TRUE;
    volatile UINT m_nPrerollSampleCount = 0;
    volatile LONG m_nPrerollNotifications = 0;
};
