// Makes one of the module's own objects without the registry, as its class factory would (the
// object counts for DllCanUnloadNow like any other).
#pragma once

#include "Platform/DirectShowBase/DsUnknown.h"

namespace Orvanta::Family
{
template <typename I>
HRESULT CreateModuleObject(CUnknown*(WINAPI* pfnCreate)(LPUNKNOWN, HRESULT*), REFIID riid, I** pp)
{
    *pp = nullptr;
    HRESULT hr = S_OK;
    CUnknown* pObj = pfnCreate(nullptr, &hr);
    if (!pObj)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete pObj;
        return hr;
    }
    pObj->NonDelegatingAddRef();
    hr = pObj->NonDelegatingQueryInterface(riid, reinterpret_cast<void**>(pp));
    pObj->NonDelegatingRelease();
    return hr;
}
}
