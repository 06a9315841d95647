/*
 * Ties a family filter's output pin to its neighbours and gates what it delivers. The constructor
 * makes the media-property object. Connecting chooses an allocator and sends the enabled flag and
 * the preroll count out through the shared implementation. From then on the enabled flag decides
 * in Deliver whether a sample goes on, and breaking the connection sets the count back to 0.
 */
#include "Family/OvxFamilyOutputPin.h"

#include "Family/OvxMediaProperties.h"
#include "Family/OvxMemAllocator.h"
#include "Platform/DirectShowBase/DsPosPassThru.h"

using Microsoft::WRL::ComPtr;
using Orvanta::Family::CreateModuleObject;
using Orvanta::PinWalk::EAskFilter;
using Orvanta::PinWalk::FindNearestOvxPins;

COvxFamilyOutputPin::COvxFamilyOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                                         HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName)
{
    // phr is written only on failure, so an error left there by the base constructor survives a
    // success here.
    const HRESULT hr = CreateModuleObject(COvxMediaProperties::CreateInstance, IID_IOvxMediaPropertyObject,
                                          m_pMediaPropertyObject.GetAddressOf());
    if (FAILED(hr) && phr)
        *phr = hr;
}

COvxFamilyOutputPin::~COvxFamilyOutputPin() = default;

HRESULT COvxFamilyOutputPin::QuerySeekingPassThrough(IPin* pInput, REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    *ppv = nullptr;
    std::lock_guard<std::mutex> lock(m_positionLock);
    // One object answers both seeking interfaces and is kept for later requests. A failed creation
    // leaves the pointer empty, so the next request tries again.
    if (!m_spPosition) {
        const HRESULT hr = CreatePosPassThru(m_pFilter->GetOwner(), FALSE, pInput, m_spPosition.ReleaseAndGetAddressOf());
        if (FAILED(hr)) {
            m_spPosition.Reset();
            return hr;
        }
    }
    return m_spPosition->QueryInterface(riid, ppv);
}

STDMETHODIMP COvxFamilyOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxPin)
        return GetInterface(static_cast<IOvxPin*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COvxFamilyOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    CheckPointer(ppAlloc, E_POINTER);
    return CreateModuleObject(COvxMemAllocator::CreateInstance, IID_IMemAllocator, ppAlloc);
}

HRESULT COvxFamilyOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    // The callbacks go through this pin's virtual methods, so a derived pin's DecideBufferSize
    // sets the buffer sizes.
    return Orvanta::PinWalk::DecideFamilyAllocator(
        pPin, ppAlloc,
        {[this](IMemAllocator** pp) { return InitAllocator(pp); },
         [this](IMemAllocator* p, ALLOCATOR_PROPERTIES* pProp) { return DecideBufferSize(p, pProp); }});
}

HRESULT COvxFamilyOutputPin::CompleteConnect(IPin* pReceivePin)
{
    // The base call settles the allocator, so the notifications below go out only over a
    // connection that has one.
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    hr = NotifyStreamEnabledChanged();
    if (FAILED(hr))
        return hr;
    return NotifyPrerollSampleCountChanged();
}

HRESULT COvxFamilyOutputPin::BreakConnect()
{
    // A count asked for by the old peer means nothing to the next one.
    m_nPrerollSampleCount = 0;
    // Called directly and not through OnPrerollSampleCountStored, so a disconnection does not
    // raise the notification counter.
    OnPrerollSampleCountChanged(0);
    return CBaseOutputPin::BreakConnect();
}

HRESULT COvxFamilyOutputPin::Deliver(IMediaSample* pSample)
{
    if (!m_bStreamEnabled)
        return S_OK;
    return CBaseOutputPin::Deliver(pSample);
}

HRESULT COvxFamilyOutputPin::FindNeighbourPins(std::vector<ComPtr<IOvxPin>>& pins)
{
    return FindNearestOvxPins(this, PINDIR_OUTPUT, EAskFilter::No, pins);
}

HRESULT COvxFamilyOutputPin::OnPrerollSampleCountStored(UINT nCount, UINT)
{
    // Counted before the hook runs, so a count that the derived pin refuses is counted too.
    InterlockedIncrement(&m_nPrerollNotifications);
    return OnPrerollSampleCountChanged(nCount);
}
