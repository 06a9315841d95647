#include "Platform/DirectShowBase/DsPosPassThru.h"

STDAPI CreatePosPassThru(LPUNKNOWN pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru)
{
    CheckPointer(ppPassThru, E_POINTER);
    *ppPassThru = nullptr;
    CheckPointer(pPin, E_POINTER);
    IUnknown* pInner = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, pAgg, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&pInner));
    if (FAILED(hr))
        return hr;
    // Interfaces taken from the inner object count on the outer one; this one is released
    // again before returning.
    ISeekingPassThru* pPassThru = nullptr;
    hr = pInner->QueryInterface(IID_PPV_ARGS(&pPassThru));
    if (FAILED(hr)) {
        pInner->Release();
        return hr;
    }
    hr = pPassThru->Init(bRenderer, pPin);
    pPassThru->Release();
    if (FAILED(hr)) {
        pInner->Release();
        return hr;
    }
    *ppPassThru = pInner;
    return S_OK;
}
