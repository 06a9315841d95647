/*
 * Searches a filter graph recursively: each step crosses one connection, asks the pin on the far
 * side, then if wanted its filter, and goes on through that filter's pins only when neither
 * answers. A branch thus ends at its first hit while its siblings are still searched, so a fork
 * can yield several objects. FindNearest checks the start pin and starts the recursion; the other
 * searches build on it and differ in what they do with a hit.
 */
#include "PinWalk/OvxPinWalk.h"

namespace Orvanta::PinWalk
{
namespace
{
void WalkFrom(IPin* pPin, PIN_DIRECTION dir, REFIID riid, EAskFilter eAskFilter, const FoundFn& found,
              int nDepth)
{
    // The start pin has depth 0, so up to 65 connections in a row are crossed (depths 0 to 64); a
    // cycle ends here instead of exhausting the stack.
    if (nDepth > kMaxDepth)
        return;
    PIN_DIRECTION dirPin;
    if (FAILED(pPin->QueryDirection(&dirPin)) || dirPin != dir)
        return;
    ComPtr<IPin> spOther;
    if (FAILED(pPin->ConnectedTo(&spOther)) || !spOther)
        return;
    ComPtr<IUnknown> spInterface;
    if (SUCCEEDED(spOther->QueryInterface(riid, &spInterface)) &&
        spInterface) {
        found(spInterface.Get());
        return;
    }
    ComPtr<IBaseFilter> spFilter = FilterOf(spOther.Get());
    if (!spFilter)
        return;
    if (eAskFilter == EAskFilter::Yes &&
        SUCCEEDED(spFilter->QueryInterface(riid, &spInterface)) &&
        spInterface) {
        found(spInterface.Get());
        return;
    }
    FILTER_INFO filterInfo{};
    if (FAILED(spFilter->QueryFilterInfo(&filterInfo)))
        return;
    // QueryFilterInfo returns a counted graph pointer, which would leak if it were not released.
    if (filterInfo.pGraph)
        filterInfo.pGraph->Release();
    ComPtr<IEnumPins> spEnum;
    if (FAILED(spFilter->EnumPins(&spEnum)) || !spEnum)
        return;
    for (;;) {
        ComPtr<IPin> spNext;
        ULONG nFetched = 0;
        if (spEnum->Next(1, &spNext, &nFetched) != S_OK || nFetched != 1 || !spNext)
            break;
        PIN_DIRECTION dirNext;
        // The pin the walk arrived at has the opposite direction, so this test also keeps it from
        // turning back.
        if (SUCCEEDED(spNext->QueryDirection(&dirNext)) && dirNext == dir)
            WalkFrom(spNext.Get(), dir, riid, eAskFilter, found, nDepth + 1);
    }
}
}

HRESULT FindNearest(IPin* pPin, PIN_DIRECTION dir, REFIID riid, EAskFilter eAskFilter, const FoundFn& found)
{
    if (pPin == nullptr)
        return E_POINTER;
    PIN_DIRECTION dirPin;
    const HRESULT hr = pPin->QueryDirection(&dirPin);
    if (FAILED(hr))
        return hr;
    // WalkFrom would end silently on a wrong direction, which the caller could not tell from
    // finding nothing.
    if (dirPin != dir)
        return E_INVALIDARG;
    WalkFrom(pPin, dir, riid, eAskFilter, found, 0);
    return S_OK;
}

HRESULT FindNearestOvxPins(IPin* pPin, PIN_DIRECTION dir, EAskFilter eAskFilter,
                           std::vector<ComPtr<IOvxPin>>& pins)
{
    pins.clear();
    // The cast holds because the pointer came from a query for IID_IOvxPin; the ComPtr built from
    // it adds the reference that outlives the callback.
    return FindNearest(pPin, dir, IID_IOvxPin, eAskFilter,
                       [&](IUnknown* p) { pins.emplace_back(static_cast<IOvxPin*>(p)); });
}

bool ComesFromOvxPin(IPin* pOutput)
{
    if (pOutput == nullptr)
        return false;
    ComPtr<IOvxPin> spPin;
    if (SUCCEEDED(pOutput->QueryInterface(IID_IOvxPin, reinterpret_cast<void**>(spPin.GetAddressOf()))) && spPin)
        return true;
    ComPtr<IBaseFilter> spFilter = FilterOf(pOutput);
    if (!spFilter)
        return false;
    if (SUCCEEDED(spFilter->QueryInterface(IID_IOvxPin, reinterpret_cast<void**>(spPin.GetAddressOf()))) && spPin)
        return true;
    ComPtr<IEnumPins> spEnum;
    if (FAILED(spFilter->EnumPins(&spEnum)) || !spEnum)
        return false;
    bool bFound = false;
    for (;;) {
        ComPtr<IPin> spNext;
        ULONG nFetched = 0;
        // One hit settles the answer, so the remaining input pins are not walked.
        if (bFound || spEnum->Next(1, &spNext, &nFetched) != S_OK || nFetched != 1 || !spNext)
            break;
        PIN_DIRECTION dir;
        if (SUCCEEDED(spNext->QueryDirection(&dir)) && dir == PINDIR_INPUT)
            FindNearest(spNext.Get(), PINDIR_INPUT, IID_IOvxPin, EAskFilter::Yes, [&](IUnknown*) { bFound = true; });
    }
    return bFound;
}

std::wstring FirstNeighbourNotStopped(IPin* pPin, PIN_DIRECTION dir)
{
    std::vector<ComPtr<IOvxPin>> pins;
    if (FAILED(FindNearestOvxPins(pPin, dir, EAskFilter::Yes, pins)))
        return std::wstring();
    for (const ComPtr<IOvxPin>& spOvxPin : pins) {
        ComPtr<IPin> spPin;
        if (FAILED(spOvxPin.As(&spPin)))
            continue;
        ComPtr<IBaseFilter> spFilter = FilterOf(spPin.Get());
        // A timeout of 0 does not wait for a pending transition; VFW_S_STATE_INTERMEDIATE is a
        // success code, so the reported state still counts.
        FILTER_STATE state = State_Stopped;
        // A filter in the middle of a state change answers with where it is going.
        if (!spFilter || FAILED(spFilter->GetState(0, &state)) || state == State_Stopped)
            continue;
        FILTER_INFO info{};
        std::wstring name;
        if (SUCCEEDED(spFilter->QueryFilterInfo(&info))) {
            name = info.achName;
            if (info.pGraph)
                info.pGraph->Release();
        }
        if (name.empty()) {
            CLSID clsid = CLSID_NULL;
            // A GUID string takes 38 characters and a terminator, 39 in all, so it fits.
            wchar_t text[40] = {};
            if (SUCCEEDED(spFilter->GetClassID(&clsid)) && StringFromGUID2(clsid, text, 40) > 0)
                name = text;
            else
                name = L"?";
        }
        return name;
    }
    return std::wstring();
}

ComPtr<IBaseFilter> FilterOf(IPin* pPin)
{
    ComPtr<IBaseFilter> spFilter;
    PIN_INFO info{};
    // Writing through the address takes over the returned reference; a plain assignment would add
    // a second one that nobody releases.
    if (pPin != nullptr && SUCCEEDED(pPin->QueryPinInfo(&info)))
        *spFilter.GetAddressOf() = info.pFilter;   // PIN_INFO carries one reference of its own
    return spFilter;
}
}
