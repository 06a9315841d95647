// What the signal adapter reads from a platform audio media type, which single-channel type it
// delivers instead, and the conversion of one channel's values between the two.
//
// Accepted: MEDIATYPE_Audio with FORMAT_WaveFormatEx, format tag WAVE_FORMAT_PCM (8, 16, 24 or
// 32 bits), WAVE_FORMAT_IEEE_FLOAT (32 or 64 bits) or WAVE_FORMAT_EXTENSIBLE with the PCM or
// IEEE-float subformat (the container size counts; valid bits below it are left as they are),
// at least one channel and a rate above 0, frames packed (block alignment = channels x bytes).
//
// The output keeps the value type where the Int / Diff filter takes it and otherwise widens it
// without loss; the values stay in the input's own units, so a scale factor given for the
// input's values holds for the output's:
//   PCM 8 bits (unsigned, 128 = zero)  -> int8  (format tag 0xB370): value - 128, exact
//   PCM 16 bits                        -> int16 (WAVE_FORMAT_PCM): unchanged
//   PCM 24 bits (3 bytes, signed)      -> int32 (tag 0xB370): sign-extended, not shifted
//   PCM 32 bits                        -> int32 (tag 0xB370): unchanged
//   IEEE float 32 / 64 bits            -> float32 / float64 (WAVE_FORMAT_IEEE_FLOAT): unchanged
#pragma once

#include "Platform/DirectShowBase/DsMediaType.h"

namespace Orvanta::Family
{
// The family's format tag of signed integer values (8, 16 or 32 bits).
inline constexpr WORD FormatTagSignedInteger = 0xB370;

enum class EAudioValue
{
    Unsigned8,
    Int16,
    Int24,
    Int32,
    Float32,
    Float64,
};

struct AudioInputFormat
{
    EAudioValue eValue = EAudioValue::Int16;
    WORD nChannels = 0;
    WORD nBytesPerValue = 0;   // container bytes of one value
    DWORD nSamplesPerSec = 0;
};

struct SignalOutputFormat
{
    WORD wFormatTag = 0;
    WORD nBytesPerValue = 0;
};

// S_OK and the format for a type the adapter takes; otherwise VFW_E_TYPE_NOT_ACCEPTED and, in
// *ppszReason, the text that says why.
HRESULT ReadAudioInputFormat(const AM_MEDIA_TYPE& mt, AudioInputFormat& format, const wchar_t** ppszReason);

SignalOutputFormat OutputFormatFor(EAudioValue eValue);

// The one-channel audio type of the output: MEDIATYPE_Audio, the subtype of the format tag,
// fixed-size samples of one value, a plain WAVEFORMATEX.
HRESULT BuildOutputMediaType(const AudioInputFormat& in, CMediaType* pmt);

// Converts channel nChannel of nFrames packed input frames into nFrames output values.
void ConvertChannel(const AudioInputFormat& in, UINT nChannel, const BYTE* pFrames, UINT nFrames, BYTE* pOut);
}
