/*
 * Tries the connected pin's allocator first and falls back to the caller's hook when the interface
 * query or the size hook turns it down. The out pointer stays null until NotifyAllocator has
 * succeeded, so a failed call leaves the caller nothing to release.
 */
#include "PinWalk/OvxAllocatorPreference.h"

#include "Contracts/OvxInterfaces.h"

#include <wrl/client.h>

namespace Orvanta::PinWalk
{
using Microsoft::WRL::ComPtr;

HRESULT DecideFamilyAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc, const AllocatorHooks& hooks)
{
    if (pPin == nullptr || ppAlloc == nullptr)
        return E_POINTER;
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    ALLOCATOR_PROPERTIES prop{};
    if (FAILED(pPin->GetAllocatorRequirements(&prop)))
        prop = ALLOCATOR_PROPERTIES{};
    // CBaseAllocator::SetProperties refuses an alignment of 0 with VFW_E_BADALIGN.
    if (prop.cbAlign == 0)
        prop.cbAlign = 1;

    ComPtr<IMemAllocator> spAlloc;
    if (SUCCEEDED(pPin->GetAllocator(&spAlloc)) && spAlloc) {
        ComPtr<IUnknown> spOvx;
        // Dropping the pointer here is what sends a refused allocator into the fallback below.
        if (FAILED(spAlloc->QueryInterface(IID_IOvxAllocator, &spOvx)) ||
            FAILED(hooks.decideBufferSize(spAlloc.Get(), &prop)))
            spAlloc.Reset();
    }
    if (!spAlloc) {
        HRESULT hr = hooks.initAllocator(spAlloc.GetAddressOf());
        if (FAILED(hr))
            return hr;
        hr = hooks.decideBufferSize(spAlloc.Get(), &prop);
        if (FAILED(hr))
            return hr;
    }
    const HRESULT hr = pPin->NotifyAllocator(spAlloc.Get(), FALSE);
    if (FAILED(hr))
        return hr;
    *ppAlloc = spAlloc.Detach();
    return hr;
}
}
