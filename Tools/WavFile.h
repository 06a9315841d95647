// WAV files: the header and one channel of a recording (for the summary, the plot and the
// checks the tool makes before it builds a graph; the values that are processed travel through
// the platform's WAVE parser), and mono float output with a LIST/INFO chunk.
#pragma once

#include "Tools/Signal.h"

#include <string>
#include <utility>
#include <vector>

namespace IntDiffTool
{
struct WavFormat
{
    WORD wFormatTag = 0;        // of the fmt chunk; WAVE_FORMAT_EXTENSIBLE resolved below
    bool bFloat = false;        // IEEE float (plain or extensible)
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    WORD wBitsPerSample = 0;
    WORD nBlockAlign = 0;
    size_t nFrames = 0;

    std::string Describe() const;  // "16-bit PCM, 2 channels, 48000 Hz"
};

// Reads the header; refuses what is not a RIFF/WAVE file or not uncompressed PCM or IEEE float.
WavFormat ReadWavFormat(const std::wstring& path);
// One channel as values in sample units (PCM: counts, 8-bit unsigned centred on 0).
InputSignal ReadWavChannel(const std::wstring& path, unsigned nChannel);

// LIST/INFO entries (four-character id, text).
using WavInfo = std::vector<std::pair<std::string, std::string>>;

// Mono IEEE float, 32 or 64 bits per value, at a whole sample rate.
void WriteFloatWav(const std::wstring& path, const std::vector<double>& values, DWORD nSamplesPerSec,
                   WORD wBitsPerSample, const WavInfo& info);
}
