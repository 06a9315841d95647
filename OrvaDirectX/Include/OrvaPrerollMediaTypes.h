// The preroll filter's media types: which inputs it takes, which outputs it offers and accepts.
// Any one-channel integer or floating-point input of an admitted size; floating-point output of
// the input's kind and channel at the input's rate divided by the decimation factor.
//
// Free functions of the types alone: the filter's negotiation (COrvaPrerollFilter's
// CheckInputType, CheckOutputType, GetMediaType, SetMediaType) calls them inside its COM method
// boundaries with what it knows of its pins. The media type accessors raise their failures.
#pragma once

#include "Platform/DirectShowBase/DsMediaType.h"

namespace Orvanta::Preroll
{
// S_OK for an input type the filter takes; E_INVALIDARG for a kind, channel count, tag or size
// it does not; VFW_E_TYPE_NOT_ACCEPTED for an admitted sample type that could never stream.
HRESULT CheckInputType(const CMediaType& mt);

// S_OK for an output type the filter can deliver, S_FALSE otherwise. pmtInput: the connected
// input's type, whose kind, channel count and rate (divided by dDecimateFactor) the output must
// have; null while the input is not connected.
HRESULT CheckOutputType(const CMediaType& mt, const CMediaType* pmtInput, double dDecimateFactor);

// The floating-point tag of an output of mt's kind: tag 3 for audio and fractional-rate
// signals, the system's float tag for integer-rate signals; 0 for any other kind.
WORD OutputFloatTag(const CMediaType& mt);

// The natural size of the output's values for input values of nInputBytesPerValue bytes.
WORD NaturalOutputBits(UINT nInputBytesPerValue);

// Makes *pmt (a copy of the input's or the output's type) a floating-point output type of its
// kind with values of wBits bits at dSamplesPerSec. Returns false and leaves *pmt alone for a
// kind without a floating-point output.
bool MakeOutputType(CMediaType* pmt, WORD wBits, double dSamplesPerSec);
}
