#include "Family/OvxFamilyOutputPin.h"

#include "Family/OvxMediaProperties.h"
#include "Family/OvxMemAllocator.h"

#include <algorithm>

using Microsoft::WRL::ComPtr;
using Orvanta::Family::CreateModuleObject;
using Orvanta::PinWalk::EAskFilter;
using Orvanta::PinWalk::FindNearestOvxPins;

COvxFamilyOutputPin::COvxFamilyOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                                         HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName)
{
    const HRESULT hr = CreateModuleObject(COvxMediaProperties::CreateInstance, IID_IOvxMediaPropertyObject,
                                          m_spMediaPropertyObject.GetAddressOf());
    if (FAILED(hr) && phr)
        *phr = hr;
}

COvxFamilyOutputPin::~COvxFamilyOutputPin() = default;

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
    return Orvanta::PinWalk::DecideFamilyAllocator(
        pPin, ppAlloc,
        {[this](IMemAllocator** pp) { return InitAllocator(pp); },
         [this](IMemAllocator* p, ALLOCATOR_PROPERTIES* pProp) { return DecideBufferSize(p, pProp); }});
}

HRESULT COvxFamilyOutputPin::CompleteConnect(IPin* pReceivePin)
{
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
    OnPrerollSampleCountChanged(0);
    return CBaseOutputPin::BreakConnect();
}

HRESULT COvxFamilyOutputPin::Deliver(IMediaSample* pSample)
{
    if (!m_bStreamEnabled)
        return S_OK;
    return CBaseOutputPin::Deliver(pSample);
}

STDMETHODIMP COvxFamilyOutputPin::GetMediaPropertyObject(IOvxMediaPropertyObject** ppObject)
{
    CheckPointer(ppObject, E_POINTER);
    *ppObject = nullptr;
    if (!m_spMediaPropertyObject)
        return E_FAIL;
    return m_spMediaPropertyObject.CopyTo(ppObject);
}

STDMETHODIMP COvxFamilyOutputPin::SetMediaPropertyObject(IOvxMediaPropertyObject* pObject)
{
    CheckPointer(pObject, E_POINTER);
    if (!m_spMediaPropertyObject)
        return E_FAIL;
    return m_spMediaPropertyObject->CopyFrom(pObject);
}

STDMETHODIMP COvxFamilyOutputPin::NotifyMediaPropertiesChanged()
{
    std::vector<ComPtr<IOvxPin>> pins;
    HRESULT hr = FindNearestOvxPins(this, PINDIR_OUTPUT, EAskFilter::No, pins);
    for (auto& sp : pins) {
        hr = sp->SetMediaPropertyObject(m_spMediaPropertyObject.Get());
        if (FAILED(hr))
            break;
    }
    return hr;
}

STDMETHODIMP COvxFamilyOutputPin::GetMediaProperties(IOvxMediaProperties** ppProperties)
{
    CheckPointer(ppProperties, E_POINTER);
    *ppProperties = nullptr;
    if (!m_spMediaPropertyObject)
        return E_FAIL;
    return m_spMediaPropertyObject->QueryInterface(IID_IOvxMediaProperties, reinterpret_cast<void**>(ppProperties));
}

STDMETHODIMP COvxFamilyOutputPin::CallMediaProperties(OVX_MEDIA_PROPERTY_RECORD* pRecord)
{
    ComPtr<IOvxMediaProperties> sp;
    HRESULT hr = GetMediaProperties(&sp);
    return FAILED(hr) ? hr : sp->GetPropertyRecord(pRecord);
}

STDMETHODIMP COvxFamilyOutputPin::GetMediaProperties2(IOvxMediaProperties2** ppProperties)
{
    CheckPointer(ppProperties, E_POINTER);
    *ppProperties = nullptr;
    if (!m_spMediaPropertyObject)
        return E_FAIL;
    return m_spMediaPropertyObject->QueryInterface(IID_IOvxMediaProperties2, reinterpret_cast<void**>(ppProperties));
}

STDMETHODIMP COvxFamilyOutputPin::CallMediaProperties2(const OVX_MEDIA_PROPERTY_RECORD* pRecord)
{
    ComPtr<IOvxMediaProperties2> sp;
    HRESULT hr = GetMediaProperties2(&sp);
    return FAILED(hr) ? hr : sp->SetPropertyRecord(pRecord);
}

STDMETHODIMP COvxFamilyOutputPin::GetStreamEnabled(UINT* pbEnabled)
{
    CheckPointer(pbEnabled, E_POINTER);
    *pbEnabled = m_bStreamEnabled;
    return S_OK;
}

STDMETHODIMP COvxFamilyOutputPin::SetStreamEnabled(UINT bEnabled)
{
    m_bStreamEnabled = bEnabled;
    return m_pInputPin ? NotifyStreamEnabledChanged() : S_OK;
}

STDMETHODIMP COvxFamilyOutputPin::NotifyStreamEnabledChanged()
{
    std::vector<ComPtr<IOvxPin>> pins;
    HRESULT hr = FindNearestOvxPins(this, PINDIR_OUTPUT, EAskFilter::No, pins);
    for (auto& sp : pins) {
        hr = sp->SetStreamEnabled(m_bStreamEnabled);
        if (FAILED(hr))
            break;
    }
    return hr;
}

STDMETHODIMP COvxFamilyOutputPin::GetPrerollSampleCount(UINT* pnCount)
{
    CheckPointer(pnCount, E_POINTER);
    *pnCount = m_nPrerollSampleCount;
    return S_OK;
}

STDMETHODIMP COvxFamilyOutputPin::SetPrerollSampleCount(UINT nCount)
{
    // The stream starts here: the count is kept, not passed on.
    m_nPrerollSampleCount = nCount;
    InterlockedIncrement(&m_nPrerollNotifications);
    OnPrerollSampleCountChanged(nCount);
    return S_OK;
}

STDMETHODIMP COvxFamilyOutputPin::NotifyPrerollSampleCountChanged()
{
    std::vector<ComPtr<IOvxPin>> pins;
    HRESULT hr = FindNearestOvxPins(this, PINDIR_OUTPUT, EAskFilter::No, pins);
    if (FAILED(hr))
        return hr;
    UINT nMax = 0;
    for (auto& sp : pins) {
        UINT n = 0;
        if (FAILED(sp->GetPrerollSampleCount(&n)))
            break;
        nMax = std::max(nMax, n);
    }
    return SetPrerollSampleCount(nMax);
}
