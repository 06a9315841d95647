#include "Family/OvxPinWalk.h"

namespace Orvanta::Family
{
namespace
{
// Deep enough for any graph a test or the host builds; it only guards against cycles.
constexpr int kMaxDepth = 32;

void Walk(IPin* pPin, PIN_DIRECTION eDirection, std::vector<ComPtr<IOvxPin>>& pins, int depth)
{
    if (!pPin || depth > kMaxDepth)
        return;
    ComPtr<IOvxPin> spOvx;
    if (SUCCEEDED(pPin->QueryInterface(IID_IOvxPin, reinterpret_cast<void**>(spOvx.GetAddressOf()))) && spOvx) {
        pins.push_back(spOvx);
        return;
    }
    PIN_INFO info{};
    if (FAILED(pPin->QueryPinInfo(&info)) || !info.pFilter)
        return;
    ComPtr<IBaseFilter> spFilter;
    spFilter.Attach(info.pFilter);
    ComPtr<IEnumPins> spEnum;
    if (FAILED(spFilter->EnumPins(&spEnum)) || !spEnum)
        return;
    // Walking upstream we arrived at an output pin and continue from the filter's inputs.
    const PIN_DIRECTION eCross = eDirection == PINDIR_INPUT ? PINDIR_INPUT : PINDIR_OUTPUT;
    for (;;) {
        ComPtr<IPin> spPin;
        if (spEnum->Next(1, &spPin, nullptr) != S_OK || !spPin)
            break;
        PIN_DIRECTION d;
        if (FAILED(spPin->QueryDirection(&d)) || d != eCross)
            continue;
        ComPtr<IPin> spPeer;
        if (SUCCEEDED(spPin->ConnectedTo(&spPeer)) && spPeer)
            Walk(spPeer.Get(), eDirection, pins, depth + 1);
    }
}
}

HRESULT FindNearestOvxPins(IPin* pConnected, PIN_DIRECTION eDirection, std::vector<ComPtr<IOvxPin>>& pins)
{
    pins.clear();
    Walk(pConnected, eDirection, pins, 0);
    return S_OK;
}
}
