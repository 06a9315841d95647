// Seeking pass-through: the platform's CLSID_SeekingPassThru object, aggregated into the
// caller's object and initialised with the pin that seeking requests are passed to.
#pragma once

#include "Platform/DirectShowBase/DsCommon.h"

// *ppPassThru receives the inner IUnknown of the aggregated object (one reference); the
// caller's non-delegating QueryInterface hands IMediaSeeking and IMediaPosition to it.
STDAPI CreatePosPassThru(LPUNKNOWN pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru);
