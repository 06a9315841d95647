// The one graph walk of the family's pin interface, shared by the framework's pins and the
// family's own filters: from one of our pins across its connection to the nearest objects that
// offer an interface (IOvxPin, in practice), passing through filters that do not offer it. A
// filter passed through is crossed to its pins of the start pin's direction and walked on from
// each; upstream from an input pin, downstream from an output pin.
//
// The walk takes no lock and calls only the platform's pin and filter operations; the caller's
// locks are held throughout. It is deep enough for any graph and only guards against cycles.
#pragma once

#include "Contracts/OvxInterfaces.h"

#include <strmif.h>
#include <wrl/client.h>

#include <functional>
#include <string>
#include <vector>

namespace Orvanta::PinWalk
{
using Microsoft::WRL::ComPtr;

// How far the walk and the framework's upstream check follow filters that pass information on.
constexpr int kMaxDepth = 64;

// Whether a filter that a connected pin belongs to is asked for the interface before its pins
// are crossed. The framework's filters ask it (a filter may offer IOvxPin for all its pins);
// the family's source and recorder look at pins only.
enum class EAskFilter
{
    No,
    Yes,
};

// Called with every object found (no reference added; the caller adds one to keep it).
using FoundFn = std::function<void(IUnknown*)>;

// From pPin, whose direction is dir: a failing QueryDirection is returned, another direction is
// E_INVALIDARG; every failure further on finds nothing there and the walk still returns S_OK.
HRESULT FindNearest(IPin* pPin, PIN_DIRECTION dir, REFIID riid, EAskFilter eAskFilter, const FoundFn& found);

// The same walk for IOvxPin, the objects found as counted pointers in graph order.
HRESULT FindNearestOvxPins(IPin* pPin, PIN_DIRECTION dir, EAskFilter eAskFilter,
                           std::vector<ComPtr<IOvxPin>>& pins);

// Whether the stream that an output pin delivers comes from a family pin: the pin offers
// IOvxPin, or its filter does, or the walk upstream from one of its filter's input pins finds
// one. Asked before the output pin is connected to the asker, so it starts from that pin rather
// than from the asker's own input.
bool ComesFromOvxPin(IPin* pOutput);

// The name of the first filter, among those the walk from pPin (direction dir) reaches, that is
// not stopped: a filter that a change of pPin's filter must tell (media properties downstream,
// a preroll count upstream) can take it only while stopped. Empty when every one is stopped
// (or none is found). A filter that gives no name is named by its class identifier.
std::wstring FirstNeighbourNotStopped(IPin* pPin, PIN_DIRECTION dir);

// The filter a pin belongs to, adopting the reference QueryPinInfo returns; null when the pin
// gives no information or has no filter.
ComPtr<IBaseFilter> FilterOf(IPin* pPin);
}
