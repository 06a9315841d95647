#include "OrvaDirectX/Include/OrvaPrerollMediaTypes.h"

#include "OrvaDirectX/OvxBaseClasses/OrvaMediaType.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaSampleTypes.h"

namespace Orvanta::Preroll
{
namespace
{
namespace MT = Orvanta::MediaType;

// Whether an input type of an admitted sample type can ever stream: a channel to read, a rate the
// times and the element's gain can be worked out from, and values that are not compressed.
// Refusing the others at once keeps the failure at the connection that caused it instead of at
// the output's.
bool CanStream(const CMediaType& mt)
{
    if (mt.bTemporalCompression || MT::GetChannels(mt) == 0)
        return false;
    const double dRate = MT::GetSamplesPerSec(mt);
    // Written so that NaN is refused as well.
    return dRate > 0.0 && dRate < 2147483648.0;
}

// The sizes each class of format tags admits.
HRESULT CheckFormatClass(const CMediaType& mt, WORD wIntegerTag, WORD wFloatTag)
{
    if (MT::GetChannels(mt) > 1)
        return E_INVALIDARG;
    const WORD wTag = MT::GetFormatTag(mt);
    const WORD wBits = MT::GetBitsPerSample(mt);
    if (wTag == wIntegerTag)
        return (static_cast<WORD>(static_cast<WORD>(wBits - 8u) & 0xFFE7u) == 0 && wBits != 24)
                   ? S_OK
                   : E_INVALIDARG;
    if (wTag == wFloatTag)
        return static_cast<WORD>(static_cast<WORD>(wBits - 32u) & 0xFFDFu) == 0 ? S_OK : E_INVALIDARG;
    return E_INVALIDARG;
}

// The output's values are floating point whatever the input's were: an audio type says so in its
// subtype (the wave subtype of the format tag, MEDIASUBTYPE_IEEE_FLOAT for tag 3), and every type
// in its fixed sample size of one value. Platform consumers read both; the system's signal kinds
// keep their own subtype.
void LabelOutputValues(CMediaType* pmt, WORD wTag, WORD wBits)
{
    if (MT::IsAudio(*pmt))
    {
        const GUID subtype{wTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
        pmt->SetSubtype(&subtype);
    }
    pmt->SetSampleSize(wBits / 8);
}
}

HRESULT CheckInputType(const CMediaType& mt)
{
    if (!MT::IsAudio(mt) && !MT::IsSignalDoubleRate(mt))
        return E_INVALIDARG;
    if (MT::GetChannels(mt) > 1)
        return E_INVALIDARG;
    const WORD wTag = MT::GetFormatTag(mt);
    const WORD wBits = MT::GetBitsPerSample(mt);
    const HRESULT hr = wTag == WAVE_FORMAT_PCM ? (wBits == 16 ? S_OK : E_INVALIDARG)
                                               : CheckFormatClass(mt, Orvanta::Engine::FormatTagOvxInteger1,
                                                                  WAVE_FORMAT_IEEE_FLOAT);
    if (hr != S_OK)
        return hr;
    return CanStream(mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

WORD OutputFloatTag(const CMediaType& mt)
{
    if (MT::IsAudio(mt) || MT::IsSignalDoubleRate(mt))
        return WAVE_FORMAT_IEEE_FLOAT;
    if (MT::IsSignalIntRate(mt))
        return Orvanta::Engine::FormatTagOvxFloat;
    return 0;
}

HRESULT CheckOutputType(const CMediaType& mt, const CMediaType* pmtInput, double dDecimateFactor)
{
    if (mt.bTemporalCompression)
        return S_FALSE;
    const WORD wFloatTag = OutputFloatTag(mt);
    if (wFloatTag == 0)
        return S_FALSE;
    const WORD wBits = MT::GetBitsPerSample(mt);
    if (MT::GetFormatTag(mt) != wFloatTag || (wBits != 32 && wBits != 64))
        return S_FALSE;
    // Downstream is told the output's rate and kind from this type: once the input is connected
    // they must be the input's, with its one channel, or the values would be read at a rate they
    // do not have.
    if (pmtInput != nullptr &&
        (MT::GetKind(*pmtInput) != MT::GetKind(mt) || MT::GetChannels(mt) != MT::GetChannels(*pmtInput) ||
         MT::GetSamplesPerSec(mt) != MT::GetSamplesPerSec(*pmtInput) / dDecimateFactor))
        return S_FALSE;
    return S_OK;
}

WORD NaturalOutputBits(UINT nInputBytesPerValue) { return nInputBytesPerValue > 4 ? 64 : 32; }

bool MakeOutputType(CMediaType* pmt, WORD wBits, double dSamplesPerSec)
{
    const WORD wTag = OutputFloatTag(*pmt);
    if (wTag == 0)
        return false;
    MT::SetSamplesPerSec(dSamplesPerSec, pmt);
    MT::SetFormat(wTag, wBits, pmt);
    LabelOutputValues(pmt, wTag, wBits);
    return true;
}
}
