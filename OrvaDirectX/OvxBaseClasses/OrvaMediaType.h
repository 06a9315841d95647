// Media type accessors: the one place that looks into the format blocks of the media types the
// system's filters exchange.
//
// Four kinds are supported: DirectShow's audio type (WAVEFORMATEX) and the system's integer-rate,
// fractional-rate and extended signal types (OvxSignalFormats.h). A record is of a kind when its
// GUIDs match and it carries a format block large enough for that kind; a record with a missing
// or short block is of no kind, so no accessor ever reads or writes past the block it was given.
//
// The functions hold no state and work on plain AM_MEDIA_TYPE records (CMediaType derives from
// it). Every failure is raised as COrvaException; none returns an error code.
#pragma once

#include "Contracts/OvxInterfaces.h"
#include "Contracts/OvxSignalFormats.h"

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>

namespace Orvanta::MediaType
{
enum class Kind
{
    None,
    Audio,
    SignalIntRate,
    SignalDoubleRate,
    SignalExtended,
};

Kind GetKind(const AM_MEDIA_TYPE& mt);

bool IsAudio(const AM_MEDIA_TYPE& mt);
bool IsSignalIntRate(const AM_MEDIA_TYPE& mt);
bool IsSignalDoubleRate(const AM_MEDIA_TYPE& mt);
bool IsSignalExtended(const AM_MEDIA_TYPE& mt);

// The format block typed for its kind; null when the record is not of that kind.
const WAVEFORMATEX* GetWaveFormatEx(const AM_MEDIA_TYPE& mt);
WAVEFORMATEX* GetWaveFormatEx(AM_MEDIA_TYPE& mt);
const SignalIntRateFormat* GetSignalIntRateFormat(const AM_MEDIA_TYPE& mt);
SignalIntRateFormat* GetSignalIntRateFormat(AM_MEDIA_TYPE& mt);
const SignalDoubleRateFormat* GetSignalDoubleRateFormat(const AM_MEDIA_TYPE& mt);
SignalDoubleRateFormat* GetSignalDoubleRateFormat(AM_MEDIA_TYPE& mt);
const SignalExtendedFormat* GetSignalExtendedFormat(const AM_MEDIA_TYPE& mt);
SignalExtendedFormat* GetSignalExtendedFormat(AM_MEDIA_TYPE& mt);

WORD GetFormatTag(const AM_MEDIA_TYPE& mt);
WORD GetChannels(const AM_MEDIA_TYPE& mt);
WORD GetBitsPerSample(const AM_MEDIA_TYPE& mt);
// Audio, integer-rate and fractional-rate types; the extended type has no rate.
double GetSamplesPerSec(const AM_MEDIA_TYPE& mt);

// Sets format tag and bits per sample and keeps block alignment and bytes per second
// consistent with them; returns the block alignment before it is narrowed to 16 bits.
UINT SetFormat(WORD wFormatTag, WORD wBitsPerSample, AM_MEDIA_TYPE& mt);
// Sets the sample rate. Audio and integer-rate types need a whole, positive rate that fits a
// LONG. Bytes per second is left as it was: call SetFormat afterwards when it matters.
void SetSamplesPerSec(double dSamplesPerSec, AM_MEDIA_TYPE& mt);

// The same through pointers; a null record is a pointer assertion ("pmt").
WORD GetFormatTag(const AM_MEDIA_TYPE* pmt);
WORD GetChannels(const AM_MEDIA_TYPE* pmt);
WORD GetBitsPerSample(const AM_MEDIA_TYPE* pmt);
double GetSamplesPerSec(const AM_MEDIA_TYPE* pmt);
UINT SetFormat(WORD wFormatTag, WORD wBitsPerSample, AM_MEDIA_TYPE* pmt);
void SetSamplesPerSec(double dSamplesPerSec, AM_MEDIA_TYPE* pmt);
}
