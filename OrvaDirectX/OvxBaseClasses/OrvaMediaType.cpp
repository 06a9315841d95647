// Media type accessors (see OrvaMediaType.h).
//
// The failure locations carry fixed line numbers: tools and support staff identify each failure
// of these functions by function and line, and those must not move when this file is edited.
#include "OrvaDirectX/OvxBaseClasses/OrvaMediaType.h"

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"

#include <dshow.h>
#include <uuids.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>

namespace Orvanta::MediaType
{
namespace
{
constexpr const char* FnGetFormatTag = "Orvanta::MediaType::GetFormatTag";
constexpr const char* FnGetChannels = "Orvanta::MediaType::GetChannels";
constexpr const char* FnGetBitsPerSample = "Orvanta::MediaType::GetBitsPerSample";
constexpr const char* FnGetSamplesPerSec = "Orvanta::MediaType::GetSamplesPerSec";
constexpr const char* FnSetFormat = "Orvanta::MediaType::SetFormat";
constexpr const char* FnSetSamplesPerSec = "Orvanta::MediaType::SetSamplesPerSec";
// The range and whole-number checks in SetSamplesPerSec's conversion lambda report this name; its
// positive check and unknown-kind failure report FnSetSamplesPerSec.
constexpr const char* FnSetSamplesPerSecCheck =
    "Orvanta::MediaType::SetSamplesPerSec::<lambda_1>::operator ()";

// Four of these numbers belong to SetSamplesPerSec (positive, range, whole number, unknown kind),
// so a report tells which test refused the rate.
constexpr int LineGetFormatTag = 368;
constexpr int LineGetBitsPerSample = 402;
constexpr int LineGetSamplesPerSec = 434;
constexpr int LineSetSamplesPerSecPositive = 442;
constexpr int LineSetSamplesPerSecRange = 446;
constexpr int LineSetSamplesPerSecWhole = 447;
constexpr int LineSetSamplesPerSec = 466;
constexpr int LineGetChannels = 484;
constexpr int LineSetFormat = 570;

// Smallest block of each kind: the standard layout is used without its extra-data count
// (PCMWAVEFORMAT-sized blocks are common for audio), the others need their whole header.
constexpr ULONG MinWaveFormatSize = offsetof(WAVEFORMATEX, cbSize);
// Both standard-layout kinds may end right before cbSize, so a typed pointer from the getters
// below does not prove that cbSize is present; compare cbFormat before reading it.
constexpr ULONG MinIntRateFormatSize = offsetof(SignalIntRateFormat, cbSize);
constexpr ULONG MinDoubleRateFormatSize = sizeof(SignalDoubleRateFormat);
constexpr ULONG MinExtendedFormatSize = sizeof(SignalExtendedFormat);

// Being noreturn lets the value-returning functions below end on this call without a dummy return
// value.
[[noreturn]] void RaiseUnknownFormat(const char* pszFunction, int nLine)
{
    COrvaException(L"Unknown Media Type Format.")
        .SetLocation(SourceLocation{pszFunction, __FILE__, nLine})
        .Throw();
}

[[noreturn]] void RaiseConditionFalse(const char* pszFunction, int nLine, const wchar_t* pszCondition)
{
    Detail::RaiseConditionFalse(SourceLocation{pszFunction, __FILE__, nLine}, pszCondition);
}

// Tests the pointer as well as the length, because a media type can carry a nonzero cbFormat with
// a null block. Longer blocks pass, so extra data after the header is accepted.
bool HasBlock(const AM_MEDIA_TYPE& mt, ULONG cbMin)
{
    return mt.pbFormat != nullptr && mt.cbFormat >= cbMin;
}

bool IsSignal(const AM_MEDIA_TYPE& mt, const GUID& major, const GUID& format, ULONG cbMin)
{
    return mt.majortype == major && mt.subtype == MEDIASUBTYPE_Signal && mt.formattype == format &&
           HasBlock(mt, cbMin);
}

// The standard layout shared by audio and integer-rate signal types.
WAVEFORMATEX* StandardBlock(const AM_MEDIA_TYPE& mt)
{
    // One cast serves both kinds only while these fields sit at equal offsets; moving one of them
    // in SignalIntRateFormat stops the build instead of letting the accessors read the wrong
    // bytes.
    static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == offsetof(SignalIntRateFormat, nSamplesPerSec));
    static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == offsetof(SignalIntRateFormat, nAvgBytesPerSec));
    static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == offsetof(SignalIntRateFormat, nBlockAlign));
    static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == offsetof(SignalIntRateFormat, wBitsPerSample));
    // The result is writable even from a const media type, since const covers the structure and
    // not the block it points to. Callers establish the kind first and therefore use the pointer
    // without a null test.
    const Kind kind = GetKind(mt);
    if (kind == Kind::Audio || kind == Kind::SignalIntRate)
        return reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat);
    return nullptr;
}

// Whole-number test with a relative tolerance of one unit in the last place, so that a rate
// computed as 47999.999999999993 still counts as 48000.
double Round(double value)
{
    // Shifts by half a unit away from zero and lets the cast cut the fraction: 2.5 gives 3 and
    // -2.5 gives -3. The shifted value must fit in int32_t, which the caller's range check
    // ensures.
    const double shifted = value < 0.0 ? value - 0.5 : value + 0.5;
    return static_cast<double>(static_cast<int32_t>(shifted));
}

template <typename T>
bool fequal(T a, T b)
{
    if (a == b)
        return true;
    // Two zeros have already matched above; here a single zero means unequal, which also keeps the
    // division below from dividing by zero. A rate of 0.3 rounds to 0 and is refused at this
    // point.
    if (a == T(0) || b == T(0))
        return false;
    const T ratio = b / a;
    // Both bounds are strict, and a NaN ratio fails them. For 44100.5 the rounded value is 44101
    // and the ratio about 0.99999, far outside the tolerance.
    return ratio > T(1) - DBL_EPSILON && ratio < T(1) + DBL_EPSILON;
}
}

// The gate for all block access: a result other than None proves that pbFormat is set and long
// enough for that kind's minimum. Matching GUIDs with a short block still give None, for example a
// 14-byte audio block where 16 bytes are needed.
Kind GetKind(const AM_MEDIA_TYPE& mt)
{
    // The subtype is not examined for audio, so compressed and PCM types alike count as Audio; the
    // signal kinds must match their subtype too.
    if (mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx &&
        HasBlock(mt, MinWaveFormatSize))
        return Kind::Audio;
    if (IsSignal(mt, MEDIATYPE_SignalIntRate, FORMAT_SignalIntRate, MinIntRateFormatSize))
        return Kind::SignalIntRate;
    if (IsSignal(mt, MEDIATYPE_SignalDoubleRate, FORMAT_SignalDoubleRate, MinDoubleRateFormatSize))
        return Kind::SignalDoubleRate;
    if (IsSignal(mt, MEDIATYPE_SignalExtended, FORMAT_SignalExtended, MinExtendedFormatSize))
        return Kind::SignalExtended;
    return Kind::None;
}

bool IsAudio(const AM_MEDIA_TYPE& mt) { return GetKind(mt) == Kind::Audio; }
bool IsSignalIntRate(const AM_MEDIA_TYPE& mt) { return GetKind(mt) == Kind::SignalIntRate; }
bool IsSignalDoubleRate(const AM_MEDIA_TYPE& mt) { return GetKind(mt) == Kind::SignalDoubleRate; }
bool IsSignalExtended(const AM_MEDIA_TYPE& mt) { return GetKind(mt) == Kind::SignalExtended; }

// The typed getters return a pointer into the media type's own block, not a copy, so it is valid
// only as long as that block. A different kind gives nullptr, whereas the field accessors further
// down throw.
const WAVEFORMATEX* GetWaveFormatEx(const AM_MEDIA_TYPE& mt)
{
    return IsAudio(mt) ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat) : nullptr;
}
WAVEFORMATEX* GetWaveFormatEx(AM_MEDIA_TYPE& mt)
{
    return IsAudio(mt) ? reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat) : nullptr;
}
// Gives nullptr for Audio although the layouts overlap; StandardBlock is the one that accepts both
// kinds.
const SignalIntRateFormat* GetSignalIntRateFormat(const AM_MEDIA_TYPE& mt)
{
    return IsSignalIntRate(mt) ? reinterpret_cast<const SignalIntRateFormat*>(mt.pbFormat) : nullptr;
}
SignalIntRateFormat* GetSignalIntRateFormat(AM_MEDIA_TYPE& mt)
{
    return IsSignalIntRate(mt) ? reinterpret_cast<SignalIntRateFormat*>(mt.pbFormat) : nullptr;
}
const SignalDoubleRateFormat* GetSignalDoubleRateFormat(const AM_MEDIA_TYPE& mt)
{
    return IsSignalDoubleRate(mt) ? reinterpret_cast<const SignalDoubleRateFormat*>(mt.pbFormat)
                                  : nullptr;
}
SignalDoubleRateFormat* GetSignalDoubleRateFormat(AM_MEDIA_TYPE& mt)
{
    return IsSignalDoubleRate(mt) ? reinterpret_cast<SignalDoubleRateFormat*>(mt.pbFormat) : nullptr;
}
// GetSamplesPerSec, SetFormat and SetSamplesPerSec raise for this kind, while the tag, channel and
// bit-depth readers accept it.
const SignalExtendedFormat* GetSignalExtendedFormat(const AM_MEDIA_TYPE& mt)
{
    return IsSignalExtended(mt) ? reinterpret_cast<const SignalExtendedFormat*>(mt.pbFormat)
                                : nullptr;
}
SignalExtendedFormat* GetSignalExtendedFormat(AM_MEDIA_TYPE& mt)
{
    return IsSignalExtended(mt) ? reinterpret_cast<SignalExtendedFormat*>(mt.pbFormat) : nullptr;
}

WORD GetFormatTag(const AM_MEDIA_TYPE& mt)
{
    if (GetKind(mt) == Kind::None)
        RaiseUnknownFormat(FnGetFormatTag, LineGetFormatTag);
    // Every kind keeps the tag at offset 0.
    WORD wTag;
    // Copying the bytes avoids choosing a structure type per kind and makes no demand on the
    // alignment of the block.
    memcpy(&wTag, mt.pbFormat, sizeof wTag);
    return wTag;
}

WORD GetChannels(const AM_MEDIA_TYPE& mt)
{
    if (GetKind(mt) == Kind::None)
        RaiseUnknownFormat(FnGetChannels, LineGetChannels);
    // Every kind keeps the channel count at offset 2.
    WORD nChannels;
    memcpy(&nChannels, mt.pbFormat + 2, sizeof nChannels);
    return nChannels;
}

WORD GetBitsPerSample(const AM_MEDIA_TYPE& mt)
{
    switch (GetKind(mt))
    {
    case Kind::Audio:
    case Kind::SignalIntRate:
        return StandardBlock(mt)->wBitsPerSample;
    case Kind::SignalDoubleRate:
        return GetSignalDoubleRateFormat(mt)->wBitsPerSample;
    case Kind::SignalExtended:
        return GetSignalExtendedFormat(mt)->wBitsPerSample;
    case Kind::None:
        break;
    }
    // Reached only for None. The switch has no default label, so a compiler can warn when a new
    // Kind is not handled.
    RaiseUnknownFormat(FnGetBitsPerSample, LineGetBitsPerSample);
}

double GetSamplesPerSec(const AM_MEDIA_TYPE& mt)
{
    switch (GetKind(mt))
    {
    case Kind::Audio:
    case Kind::SignalIntRate:
        // Exact for every 32-bit rate, as a double holds 53 significant bits.
        return static_cast<double>(StandardBlock(mt)->nSamplesPerSec);
    case Kind::SignalDoubleRate:
        return GetSignalDoubleRateFormat(mt)->dSamplesPerSec;
    case Kind::SignalExtended:
    case Kind::None:
        break;
    }
    RaiseUnknownFormat(FnGetSamplesPerSec, LineGetSamplesPerSec);
}

// Changes tag and bit depth, then derives the block alignment and average byte rate from the
// channel count and sample rate already in the block, so those two must be set beforehand. An
// unsupported kind raises before anything is written.
UINT SetFormat(WORD wFormatTag, WORD wBitsPerSample, AM_MEDIA_TYPE& mt)
{
    switch (GetKind(mt))
    {
    case Kind::Audio:
    case Kind::SignalIntRate:
    {
        WAVEFORMATEX* pwfx = StandardBlock(mt);
        pwfx->wFormatTag = wFormatTag;
        pwfx->wBitsPerSample = wBitsPerSample;
        // Whole bytes per sample frame, fraction dropped: 2 channels of 24 bits give 6, 1 channel
        // of 12 bits gives 1.
        const UINT nAlign = (UINT(pwfx->nChannels) * UINT(wBitsPerSample)) / 8;
        pwfx->nBlockAlign = static_cast<WORD>(nAlign);
        // Uses the alignment as stored in 16 bits, so the two fields agree with each other: 2
        // channels of 16 bits at 48000 give 4 and 192000. The return value is the alignment before
        // narrowing and can be larger than the stored one.
        pwfx->nAvgBytesPerSec = DWORD(static_cast<WORD>(nAlign)) * pwfx->nSamplesPerSec;
        return nAlign;
    }
    case Kind::SignalDoubleRate:
    {
        SignalDoubleRateFormat* pFormat = GetSignalDoubleRateFormat(mt);
        pFormat->wFormatTag = wFormatTag;
        pFormat->wBitsPerSample = wBitsPerSample;
        const UINT nAlign = (UINT(pFormat->nChannels) * UINT(wBitsPerSample)) / 8;
        pFormat->nBlockAlign = static_cast<WORD>(nAlign);
        // Computed in floating point, so a fractional rate keeps its part: 4 bytes at 22050.5 give
        // 88202.
        pFormat->dAvgBytesPerSec = static_cast<double>(pFormat->nBlockAlign) * pFormat->dSamplesPerSec;
        return nAlign;
    }
    case Kind::SignalExtended:
    case Kind::None:
        break;
    }
    RaiseUnknownFormat(FnSetFormat, LineSetFormat);
}

void SetSamplesPerSec(double dSamplesPerSec, AM_MEDIA_TYPE& mt)
{
    // Written so that NaN fails as well.
    if (!(dSamplesPerSec > 0.0))
        RaiseConditionFalse(FnSetSamplesPerSec, LineSetSamplesPerSecPositive, L"dSamplesPerSec > 0.0");

    const Kind kind = GetKind(mt);
    // Handled before the whole-number checks because this kind stores the rate as a double;
    // 22050.5 is valid here and refused for the standard block.
    if (kind == Kind::SignalDoubleRate)
    {
        GetSignalDoubleRateFormat(mt)->dSamplesPerSec = dSamplesPerSec;
        return;
    }
    // The kind is tested before range and wholeness, so an unsupported type reports an unknown
    // format even when its rate is fractional.
    if (kind != Kind::Audio && kind != Kind::SignalIntRate)
        RaiseUnknownFormat(FnSetSamplesPerSec, LineSetSamplesPerSec);

    // The standard block stores whole samples per second.
    auto toWholeRate = [](double samplesPerSec) -> DWORD
    {
        // Must precede Round, whose int32_t cast is undefined for larger values; it stops infinity
        // too. The field itself is unsigned, so GetSamplesPerSec can return a rate that this
        // setter refuses.
        if (!(samplesPerSec <= LONG_MAX))
            RaiseConditionFalse(FnSetSamplesPerSecCheck, LineSetSamplesPerSecRange,
                                L"samplesPerSec <= LONG_MAX");
        if (!fequal<double>(Round(samplesPerSec), samplesPerSec))
            RaiseConditionFalse(FnSetSamplesPerSecCheck, LineSetSamplesPerSecWhole,
                                L"fequal<double>(Round(samplesPerSec), samplesPerSec)");
        // The half keeps a value just under a whole number from being cut to the one below:
        // 47999.999999999993 is stored as 48000, not 47999.
        return static_cast<DWORD>(samplesPerSec + 0.5);
    };
    // The conversion throws before the assignment, so a refused rate leaves the old one in place.
    StandardBlock(mt)->nSamplesPerSec = toWholeRate(dSamplesPerSec);
}

namespace
{
// Takes the public function's name so that the pointer check is given that name and not this
// helper's. It yields a const reference, which is why the two setters below do their own check.
const AM_MEDIA_TYPE& Deref(const AM_MEDIA_TYPE* pmt, const char* pszFunction)
{
    ORVA_ASSERT_POINTER(pmt, pszFunction);
    return *pmt;
}
}

// The pointer overloads only add the pointer check; passing the reference selects the overload
// above, which does the work and raises its own failures.
WORD GetFormatTag(const AM_MEDIA_TYPE* pmt) { return GetFormatTag(Deref(pmt, FnGetFormatTag)); }
WORD GetChannels(const AM_MEDIA_TYPE* pmt) { return GetChannels(Deref(pmt, FnGetChannels)); }
WORD GetBitsPerSample(const AM_MEDIA_TYPE* pmt)
{
    return GetBitsPerSample(Deref(pmt, FnGetBitsPerSample));
}
double GetSamplesPerSec(const AM_MEDIA_TYPE* pmt)
{
    return GetSamplesPerSec(Deref(pmt, FnGetSamplesPerSec));
}
UINT SetFormat(WORD wFormatTag, WORD wBitsPerSample, AM_MEDIA_TYPE* pmt)
{
    ORVA_ASSERT_POINTER(pmt, FnSetFormat);
    return SetFormat(wFormatTag, wBitsPerSample, *pmt);
}
void SetSamplesPerSec(double dSamplesPerSec, AM_MEDIA_TYPE* pmt)
{
    ORVA_ASSERT_POINTER(pmt, FnSetSamplesPerSec);
    SetSamplesPerSec(dSamplesPerSec, *pmt);
}
}
