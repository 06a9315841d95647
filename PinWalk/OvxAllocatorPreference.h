// The one allocator preference of output pins that deliver family streams (the framework's
// output pins and the family's signal source): the downstream pin's allocator is taken only when
// it is the framework allocator (IOvxAllocator) and agrees to the buffer sizes, because only its
// samples carry the per-sample properties that the filters downstream read; otherwise the pin's
// own allocator. The chosen one is announced to the downstream pin with NotifyAllocator.
//
// Called by the pin's DecideAllocator while connecting, on the application's thread with the
// filter lock held; takes no lock of its own.
#pragma once

#include <strmif.h>

#include <functional>

namespace Orvanta::PinWalk
{
// The pin's own hooks: its allocator (InitAllocator) and the buffer sizes it needs
// (DecideBufferSize).
struct AllocatorHooks
{
    std::function<HRESULT(IMemAllocator** ppAlloc)> initAllocator;
    std::function<HRESULT(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)> decideBufferSize;
};

// DecideAllocator of such a pin: *ppAlloc (released first if set) receives the chosen allocator
// with one reference.
HRESULT DecideFamilyAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc, const AllocatorHooks& hooks);
}
