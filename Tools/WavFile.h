// WAV files: the header (for the checks the tool makes before it builds a graph), one channel
// of a recording read piece by piece in the type the signal adapter would deliver, and mono
// float output with a LIST/INFO chunk, written as the values arrive.
#pragma once

#include "Family/OvxAudioConversion.h"
#include "Tools/Signal.h"

#include <string>
#include <utility>
#include <vector>

namespace IntDiffTool
{
class COutputFile;

struct WavFormat
{
    WORD wFormatTag = 0;        // of the fmt chunk; WAVE_FORMAT_EXTENSIBLE resolved below
    bool bFloat = false;        // IEEE float (plain or extensible)
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    WORD wBitsPerSample = 0;    // the container's width: what the values are read as
    WORD wValidBits = 0;        // of them, the bits the header calls valid (12 in a 16-bit container)
    WORD nBlockAlign = 0;
    size_t nFrames = 0;         // in the file
    size_t nPromisedFrames = 0; // as the data chunk's size gives them (more in a truncated file)
    bool bBigEndian = false;    // RIFX
    std::string container = "RIFF";  // RIFF, RF64 (over 4 GiB) or RIFX (big-endian)

    std::string Describe() const;  // "16-bit PCM, 2 channels, 48000 Hz"
};

// Reads the header; refuses what is not a RIFF, RF64 or RIFX WAVE file of uncompressed PCM or
// IEEE float, and a file whose fmt chunks disagree.
WavFormat ReadWavFormat(const std::wstring& path);

// One channel, converted as the signal adapter converts it (Family/OvxAudioConversion.h), so
// that either path gives the filter the same values of the same type.
class CWavReader : public CSignalReader
{
public:
    CWavReader(const std::wstring& path, unsigned nChannel);
    ~CWavReader() override;
    const WavFormat& Wav() const { return m_wav; }
    double FractionRead() const override;

private:
    size_t ReadValues(BYTE* pOut, size_t nMax) override;

    std::wstring m_path;
    unsigned m_nChannel;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    WavFormat m_wav;
    Orvanta::Family::AudioInputFormat m_in;
    std::vector<BYTE> m_frames;
    size_t m_nFramesRead = 0;
};

// LIST/INFO entries (four-character id, text).
using WavInfo = std::vector<std::pair<std::string, std::string>>;

// IEEE float, 32 or 64 bits per value, at a whole sample rate, one channel per chunk written
// together: the main data of the output.
class CFloatWavWriter : public COutputWriter
{
public:
    CFloatWavWriter(COutputFile& file, DWORD nSamplesPerSec, WORD wBitsPerSample, const WavInfo& info,
                    WORD nChannels = 1);
    using COutputWriter::Write;
    void Write(const OutputChunk* pChannels, size_t nChannels) override;
    void Finish() override;
    // Finite values that float32 cannot hold (written as infinities).
    size_t Overflowed() const { return m_nOverflowed; }

private:
    COutputFile& m_file;
    WORD m_nWidth;
    WORD m_nChannels;
    size_t m_nOverflowed = 0;
    size_t m_nFactOffset = 0, m_nDataSizeOffset = 0, m_nDataOffset = 0;
    size_t m_nValues = 0;
};
}
