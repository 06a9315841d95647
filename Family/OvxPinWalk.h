// The family filters' side of the IOvxPin propagation: finding the nearest pins that offer
// IOvxPin along the graph, skipping filters that do not (their pins are crossed from one side
// to the other, as the system's framework does).
#pragma once

#include "Contracts/OvxInterfaces.h"
#include "Platform/DirectShowBase/DsUnknown.h"

#include <wrl/client.h>

#include <vector>

namespace Orvanta::Family
{
using Microsoft::WRL::ComPtr;

// From the pin connected to one of ours: PINDIR_INPUT walks upstream (pConnected is an output
// pin), PINDIR_OUTPUT downstream. A pin without IOvxPin is crossed to the pins of the other
// direction of its filter and their peers. S_OK with the pins found, in graph order (possibly
// none); a null pConnected finds nothing.
HRESULT FindNearestOvxPins(IPin* pConnected, PIN_DIRECTION eDirection,
                           std::vector<ComPtr<IOvxPin>>& pins);

// Makes one of the module's own objects without the registry, as its class factory would
// (the object counts for DllCanUnloadNow like any other).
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
