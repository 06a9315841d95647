/*
 * Reads a wave-format media type into a short value description, derives the one-channel output
 * type from it, and converts one channel of interleaved frames to that type. ReadAudioInputFormat
 * comes first, because the other functions rely on what it has checked and check none of it again.
 * OutputFormatFor holds the output widths: BuildOutputMediaType announces them and ConvertChannel
 * must write exactly those, so a changed width needs a matching change in the conversion. Nothing
 * is kept between calls.
 */
#include "Family/OvxAudioConversion.h"

#include <mmreg.h>

#include <cstring>

namespace Orvanta::Family
{
namespace
{
// The subtype of a wave format tag: the tag in the first field of the wave formats' base GUID
// (MEDIASUBTYPE_PCM and MEDIASUBTYPE_IEEE_FLOAT, and the SubFormat GUIDs of
// WAVE_FORMAT_EXTENSIBLE, are of this form).
GUID WaveSubtype(WORD wTag)
{
    // The 16-bit tag widens into the 32-bit first field, so tag 0xB370 gives
    // 0000B370-0000-0010-8000-00AA00389B71.
    return GUID{wTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

constexpr ULONG kExtensibleBytes = 40;   // WAVEFORMATEX (18) + the 22 bytes of the extension

// Copies instead of casting the pointer, since a byte buffer need not be aligned for T. The caller
// must have checked that sizeof(T) bytes are there.
template <class T>
T Read(const BYTE* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Write(BYTE* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}
}

HRESULT ReadAudioInputFormat(const AM_MEDIA_TYPE& mt, AudioInputFormat& format, const wchar_t** ppszReason)
{
    // Lets each check refuse in one return statement; the reason is optional, so a null ppszReason
    // is skipped.
    auto refuse = [ppszReason](const wchar_t* pszReason) {
        if (ppszReason)
            *ppszReason = pszReason;
        return VFW_E_TYPE_NOT_ACCEPTED;
    };
    // The 16 bytes of PCMWAVEFORMAT reach through wBitsPerSample, which covers the five fields
    // read below, but not cbSize at offset 16.
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
        mt.cbFormat < sizeof(PCMWAVEFORMAT))
        return refuse(L"The signal adapter takes audio with a wave format only.");
    if (mt.bTemporalCompression)
        return refuse(L"The signal adapter takes uncompressed audio only.");

    const BYTE* p = mt.pbFormat;
    WORD wTag = Read<WORD>(p + offsetof(WAVEFORMATEX, wFormatTag));
    const WORD nChannels = Read<WORD>(p + offsetof(WAVEFORMATEX, nChannels));
    const DWORD nRate = Read<DWORD>(p + offsetof(WAVEFORMATEX, nSamplesPerSec));
    const WORD nAlign = Read<WORD>(p + offsetof(WAVEFORMATEX, nBlockAlign));
    const WORD wBits = Read<WORD>(p + offsetof(WAVEFORMATEX, wBitsPerSample));
    if (wTag == WAVE_FORMAT_EXTENSIBLE) {
        // The length is tested first because cbSize may lie beyond the 16 bytes guaranteed so far.
        if (mt.cbFormat < kExtensibleBytes || Read<WORD>(p + offsetof(WAVEFORMATEX, cbSize)) < 22)
            return refuse(L"The extensible wave format is incomplete.");
        // The subformat replaces the tag, so that plain and extensible types share the checks that
        // follow.
        const GUID sub = Read<GUID>(p + offsetof(WAVEFORMATEXTENSIBLE, SubFormat));
        if (sub == WaveSubtype(WAVE_FORMAT_PCM))
            wTag = WAVE_FORMAT_PCM;
        else if (sub == WaveSubtype(WAVE_FORMAT_IEEE_FLOAT))
            wTag = WAVE_FORMAT_IEEE_FLOAT;
        else
            return refuse(L"The signal adapter takes PCM or IEEE-float audio only; this type is compressed.");
    }

    AudioInputFormat f;
    if (wTag == WAVE_FORMAT_PCM) {
        switch (wBits) {
        case 8: f.eValue = EAudioValue::Unsigned8; break;
        case 16: f.eValue = EAudioValue::Int16; break;
        case 24: f.eValue = EAudioValue::Int24; break;
        case 32: f.eValue = EAudioValue::Int32; break;
        default: return refuse(L"PCM audio must have 8, 16, 24 or 32 bits per sample.");
        }
    } else if (wTag == WAVE_FORMAT_IEEE_FLOAT) {
        switch (wBits) {
        case 32: f.eValue = EAudioValue::Float32; break;
        case 64: f.eValue = EAudioValue::Float64; break;
        default: return refuse(L"IEEE-float audio must have 32 or 64 bits per sample.");
        }
    } else {
        return refuse(L"The signal adapter takes PCM or IEEE-float audio only; this type is compressed.");
    }
    // The alignment check would not catch this: with 0 channels, an alignment of 0 matches.
    if (nChannels == 0)
        return refuse(L"The audio type has no channels.");
    if (nRate == 0)
        return refuse(L"The audio type has no sample rate.");
    f.nChannels = nChannels;
    // Exact, as only multiples of 8 passed the switches: 24 bits give 3 bytes.
    f.nBytesPerValue = static_cast<WORD>(wBits / 8);
    f.nSamplesPerSec = nRate;
    // Frames are read at the block alignment; one that does not match the values would read
    // past the data of a sample.
    if (static_cast<ULONG>(nAlign) != static_cast<ULONG>(nChannels) * f.nBytesPerValue)
        return refuse(L"The audio type's block alignment does not match its channels and bits per sample.");
    // Assigned only after every check, so a refused type leaves the caller's format unchanged.
    format = f;
    return S_OK;
}

SignalOutputFormat OutputFormatFor(EAudioValue eValue)
{
    switch (eValue) {
    case EAudioValue::Unsigned8: return {FormatTagSignedInteger, 1};
    case EAudioValue::Int16: return {WAVE_FORMAT_PCM, 2};
    case EAudioValue::Int24: return {FormatTagSignedInteger, 4};
    case EAudioValue::Int32: return {FormatTagSignedInteger, 4};
    case EAudioValue::Float32: return {WAVE_FORMAT_IEEE_FLOAT, 4};
    case EAudioValue::Float64: return {WAVE_FORMAT_IEEE_FLOAT, 8};
    }
    // Reached only by a value outside the enumeration; tag and width are then 0.
    return {};
}

// The type is built in a local object, so pmt is still untouched if allocating the format block
// fails. Example: 24-bit input at 48000 Hz gives 4-byte values, 32 bits and 192000 bytes per
// second, whatever the input's channel count.
HRESULT BuildOutputMediaType(const AudioInputFormat& in, CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    const SignalOutputFormat out = OutputFormatFor(in.eValue);
    CMediaType mt(&MEDIATYPE_Audio);
    const GUID sub = WaveSubtype(out.wFormatTag);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetTemporalCompression(FALSE);
    mt.SetSampleSize(out.nBytesPerValue);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = out.wFormatTag;
    wfx.nChannels = 1;
    wfx.nSamplesPerSec = in.nSamplesPerSec;
    wfx.nAvgBytesPerSec = in.nSamplesPerSec * out.nBytesPerValue;
    wfx.nBlockAlign = out.nBytesPerValue;
    wfx.wBitsPerSample = static_cast<WORD>(out.nBytesPerValue * 8);
    if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx))
        return E_OUTOFMEMORY;
    return pmt->Set(mt);
}

namespace
{
// Gathers values cbFrame bytes apart into a packed array; p must already point at the wanted
// channel in the first frame. For 16-bit stereo, reads at 0, 4, 8 go to 0, 2, 4.
template <size_t Width>
void CopyStrided(const BYTE* p, size_t cbFrame, UINT nFrames, BYTE* pOut)
{
    for (UINT i = 0; i < nFrames; ++i, p += cbFrame)
        std::memcpy(pOut + static_cast<size_t>(i) * Width, p, Width);
}
}

// nChannel must be below in.nChannels, and pOut needs nFrames times the output width. The buffers
// must not overlap: 24-bit mono grows from 3 to 4 bytes per value and would overwrite unread
// input. With three 24-bit channels, channel 1 is read at bytes 3, 12, 21.
void ConvertChannel(const AudioInputFormat& in, UINT nChannel, const BYTE* pFrames, UINT nFrames, BYTE* pOut)
{
    const size_t cbFrame = static_cast<size_t>(in.nChannels) * in.nBytesPerValue;
    const BYTE* p = pFrames + static_cast<size_t>(nChannel) * in.nBytesPerValue;
    switch (in.eValue) {
    case EAudioValue::Unsigned8:
        // Maps 0 to -128, 128 to 0 and 255 to 127.
        for (UINT i = 0; i < nFrames; ++i, p += cbFrame)
            pOut[i] = static_cast<BYTE>(static_cast<signed char>(static_cast<int>(*p) - 128));
        break;
    case EAudioValue::Int24:
        for (UINT i = 0; i < nFrames; ++i, p += cbFrame) {
            // Little-endian, the top byte's sign extended through the 32 bits.
            const UINT32 u = static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) |
                             (static_cast<UINT32>(p[2]) << 16);
            // Bytes 00 00 80 give u = 0x800000; shifted left, bit 23 becomes the sign bit, and the
            // signed shift back yields -8388608.
            const INT32 v = static_cast<INT32>(u << 8) >> 8;
            Write<INT32>(pOut + 4 * static_cast<size_t>(i), v);
        }
        break;
    default:
        // The same value type: the selected channel's bytes as they are, in one copy for one
        // channel; otherwise a copy of constant size per frame, which the compiler inlines (a
        // call per value of the C runtime's memcpy costs more than the filter).
        if (in.nChannels == 1)
            std::memcpy(pOut, pFrames, static_cast<size_t>(nFrames) * in.nBytesPerValue);
        else if (in.nBytesPerValue == 2)
            CopyStrided<2>(p, cbFrame, nFrames, pOut);
        else if (in.nBytesPerValue == 4)
            CopyStrided<4>(p, cbFrame, nFrames, pOut);
        else
            CopyStrided<8>(p, cbFrame, nFrames, pOut);
        break;
    }
}
}
