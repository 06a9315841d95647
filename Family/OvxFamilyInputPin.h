// The input pin of the family's one-in, one-out filters (the signal adapter, the high-pass):
// it hands every sample, the end of stream and flushing to its filter, which does the work.
// TFilter provides Receive(IMediaSample*, const AM_SAMPLE2_PROPERTIES&), EndOfStream(),
// BeginFlush() and EndFlush().
//
// Also the framework allocator that a family input pin offers upstream, so that the samples it
// receives can carry the family's properties.
#pragma once

#include "Family/OvxMemAllocator.h"
#include "Family/OvxModuleObject.h"
#include "Platform/DirectShowBase/DsPin.h"

// The pin's allocator, made on the first request (pLock held): the framework allocator.
inline HRESULT GetFamilyAllocator(CCritSec* pLock, IMemAllocator*& rpAllocator, IMemAllocator** ppAllocator)
{
    CheckPointer(ppAllocator, E_POINTER);
    *ppAllocator = nullptr;
    CAutoLock lock(pLock);
    if (!rpAllocator) {
        const HRESULT hr = Orvanta::Family::CreateModuleObject(COvxMemAllocator::CreateInstance, IID_IMemAllocator, &rpAllocator);
        if (FAILED(hr))
            return hr;
    }
    *ppAllocator = rpAllocator;
    rpAllocator->AddRef();
    return S_OK;
}

template <class TFilter>
class COvxFamilyInputPin : public CBaseInputPin
{
public:
    COvxFamilyInputPin(LPCWSTR pObjectName, TFilter* pFilter, CCritSec* pLock, HRESULT* phr)
        : CBaseInputPin(pObjectName, pFilter, pLock, phr, L"Input")
    {
    }

    STDMETHODIMP Receive(IMediaSample* pSample) override
    {
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK)
            return hr;
        return Filter()->Receive(pSample, m_SampleProps);
    }

    STDMETHODIMP EndOfStream() override
    {
        {
            CAutoLock lock(m_pLock);
            // Between begin and end of flushing, and when stopped, the end of stream is void.
            if (m_bFlushing || IsStopped())
                return S_OK;
        }
        return Filter()->EndOfStream();
    }

    STDMETHODIMP BeginFlush() override
    {
        const HRESULT hr = CBaseInputPin::BeginFlush();
        Filter()->BeginFlush();
        return hr;
    }

    STDMETHODIMP EndFlush() override
    {
        Filter()->EndFlush();
        return CBaseInputPin::EndFlush();
    }

protected:
    TFilter* Filter() const { return static_cast<TFilter*>(m_pFilter); }
};
