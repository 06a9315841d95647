#include "Tools/WavFile.h"

#include "Tools/FileBytes.h"
#include "Tools/OutputFile.h"
#include "Tools/ToolFailure.h"

#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace IntDiffTool
{
using Orvanta::Family::ConvertChannel;
using Orvanta::Family::EAudioValue;
using Orvanta::Family::OutputFormatFor;
using Orvanta::Family::SignalOutputFormat;

namespace
{
constexpr HRESULT Unsupported = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT share this tail after their first two bytes.
constexpr BYTE SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Parsed
{
    WavFormat format;
    ULONGLONG nDataOffset = 0;
};

// Reads the chunk headers up to the data chunk, not the data.
Parsed Parse(const std::wstring& path, HANDLE hFile)
{
    const std::string what = "reading " + DisplayName(path);
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(hFile, &fileSize))
        FailWithLastError(what);
    const ULONGLONG nFileSize = static_cast<ULONGLONG>(fileSize.QuadPart);
    auto readAt = [&](ULONGLONG offset, void* p, DWORD cb) -> DWORD {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD n = 0;
        if (!SetFilePointerEx(hFile, at, nullptr, FILE_BEGIN) || !ReadFile(hFile, p, cb, &n, nullptr))
            FailWithLastError(what);
        return n;
    };
    char riff[12];
    if (readAt(0, riff, 12) < 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        Fail(what, Unsupported, "not a WAV file (no RIFF/WAVE header)");
    Parsed p;
    bool bFormat = false, bData = false;
    ULONGLONG offset = 12;
    while (offset + 8 <= nFileSize)
    {
        char header[8];
        readAt(offset, header, 8);
        DWORD size = 0;
        std::memcpy(&size, header + 4, 4);
        const ULONGLONG body = offset + 8;
        const ULONGLONG available = std::min<ULONGLONG>(size, nFileSize - body);
        if (std::memcmp(header, "fmt ", 4) == 0)
        {
            BYTE fmt[40] = {};
            const DWORD n = readAt(body, fmt, static_cast<DWORD>(std::min<ULONGLONG>(available, sizeof fmt)));
            if (n < 16)
                Fail(what, Unsupported, "the fmt chunk is too short");
            auto get16 = [&](size_t at) { WORD v; std::memcpy(&v, fmt + at, 2); return v; };
            WavFormat& f = p.format;
            f.wFormatTag = get16(0);
            f.nChannels = get16(2);
            std::memcpy(&f.nSamplesPerSec, fmt + 4, 4);
            f.nBlockAlign = get16(12);
            f.wBitsPerSample = get16(14);
            WORD tag = f.wFormatTag;
            if (tag == WAVE_FORMAT_EXTENSIBLE)
            {
                if (n < 40 || std::memcmp(fmt + 26, SubFormatTail, sizeof SubFormatTail) != 0)
                    Fail(what, Unsupported, "an extensible WAV whose subformat is neither PCM nor IEEE float");
                tag = get16(24);
            }
            if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT)
            {
                char text[128];
                std::snprintf(text, sizeof text, "unsupported WAV format tag 0x%04X: only PCM and IEEE float are read",
                              static_cast<unsigned>(tag));
                Fail(what, Unsupported, text);
            }
            f.bFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
            const WORD b = f.wBitsPerSample;
            if (f.bFloat ? (b != 32 && b != 64) : (b != 8 && b != 16 && b != 24 && b != 32))
                Fail(what, Unsupported, "unsupported WAV: " + std::to_string(b) + "-bit " + (f.bFloat ? "float" : "PCM"));
            if (f.nChannels == 0 || f.nSamplesPerSec == 0)
                Fail(what, Unsupported, "the WAV header gives no channels or no sample rate");
            if (f.nBlockAlign != f.nChannels * (b / 8))
                Fail(what, Unsupported, "the WAV header's block alignment does not match its channels and bits");
            bFormat = true;
        }
        else if (std::memcmp(header, "data", 4) == 0)
        {
            if (!bFormat)
                Fail(what, Unsupported, "the data chunk comes before the fmt chunk");
            p.nDataOffset = body;
            p.format.nFrames = static_cast<size_t>(available / p.format.nBlockAlign);
            bData = true;
            break;
        }
        offset = body + size + (size & 1);
    }
    if (!bFormat)
        Fail(what, Unsupported, "the WAV file has no fmt chunk");
    if (!bData)
        Fail(what, Unsupported, "the WAV file has no data chunk");
    if (p.format.nFrames == 0)
        Fail(what, Unsupported, "the WAV file holds no samples");
    return p;
}

HANDLE OpenForReading(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        FailWithLastError("reading " + DisplayName(path));
    return h;
}

EAudioValue ValueKind(const WavFormat& f)
{
    if (f.bFloat)
        return f.wBitsPerSample == 32 ? EAudioValue::Float32 : EAudioValue::Float64;
    switch (f.wBitsPerSample)
    {
    case 8:
        return EAudioValue::Unsigned8;
    case 16:
        return EAudioValue::Int16;
    case 24:
        return EAudioValue::Int24;
    default:
        return EAudioValue::Int32;
    }
}
}

std::string WavFormat::Describe() const
{
    char text[128];
    std::snprintf(text, sizeof text, "%u-bit %s, %u channel%s, %lu Hz", static_cast<unsigned>(wBitsPerSample),
                  bFloat ? "float" : "PCM", static_cast<unsigned>(nChannels), nChannels == 1 ? "" : "s",
                  static_cast<unsigned long>(nSamplesPerSec));
    return text;
}

WavFormat ReadWavFormat(const std::wstring& path)
{
    const HANDLE h = OpenForReading(path);
    try
    {
        const WavFormat f = Parse(path, h).format;
        CloseHandle(h);
        return f;
    }
    catch (...)
    {
        CloseHandle(h);
        throw;
    }
}

CWavReader::CWavReader(const std::wstring& path, unsigned nChannel) : m_path(path), m_nChannel(nChannel)
{
    m_hFile = OpenForReading(path);
    const Parsed p = Parse(path, m_hFile);
    m_wav = p.format;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(p.nDataOffset);
    if (!SetFilePointerEx(m_hFile, at, nullptr, FILE_BEGIN))
        FailWithLastError("reading " + DisplayName(path));
    m_in.eValue = ValueKind(m_wav);
    m_in.nChannels = m_wav.nChannels;
    m_in.nBytesPerValue = static_cast<WORD>(m_wav.wBitsPerSample / 8);
    m_in.nSamplesPerSec = m_wav.nSamplesPerSec;
    const SignalOutputFormat out = OutputFormatFor(m_in.eValue);
    m_format.wFormatTag = out.wFormatTag;
    m_format.nBytesPerValue = out.nBytesPerValue;
    m_format.dSampleRate = m_wav.nSamplesPerSec;
    m_format.nValues = m_wav.nFrames;
    m_format.strDescription = DisplayName(path) + " (" + m_wav.Describe() +
                              (m_wav.nChannels > 1 ? ", channel " + std::to_string(nChannel) : "") + ")";
    // About 1 MB of frames per read.
    m_frames.resize(std::max<size_t>(1, (1u << 20) / m_wav.nBlockAlign) * m_wav.nBlockAlign);
}

CWavReader::~CWavReader()
{
    CloseHandle(m_hFile);
}

size_t CWavReader::ReadValues(BYTE* pOut, size_t nMax)
{
    const size_t nFrames = std::min({nMax, m_wav.nFrames - m_nFramesRead, m_frames.size() / m_wav.nBlockAlign});
    if (nFrames == 0)
        return 0;
    const DWORD cb = static_cast<DWORD>(nFrames * m_wav.nBlockAlign);
    DWORD done = 0;
    while (done < cb)
    {
        DWORD n = 0;
        if (!ReadFile(m_hFile, m_frames.data() + done, cb - done, &n, nullptr))
            FailWithLastError("reading " + DisplayName(m_path));
        if (n == 0)
            Fail("reading " + DisplayName(m_path), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), "the file ended inside its data");
        done += n;
    }
    ConvertChannel(m_in, m_nChannel, m_frames.data(), static_cast<UINT>(nFrames), pOut);
    m_nFramesRead += nFrames;
    return nFrames;
}

double CWavReader::FractionRead() const
{
    return static_cast<double>(m_nFramesRead) / static_cast<double>(m_wav.nFrames);
}

namespace
{
void Put16(std::string& s, WORD v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string& s, DWORD v) { s.append(reinterpret_cast<const char*>(&v), 4); }
}

CFloatWavWriter::CFloatWavWriter(COutputFile& file, DWORD nSamplesPerSec, WORD wBitsPerSample, const WavInfo& info)
    : m_file(file), m_nWidth(wBitsPerSample / 8)
{
    std::string fmt;
    Put16(fmt, WAVE_FORMAT_IEEE_FLOAT);
    Put16(fmt, 1);
    Put32(fmt, nSamplesPerSec);
    Put32(fmt, nSamplesPerSec * m_nWidth);
    Put16(fmt, m_nWidth);
    Put16(fmt, wBitsPerSample);
    Put16(fmt, 0);  // cbSize

    std::string list = "INFO";
    for (const auto& [id, text] : info)
    {
        const std::string z = text + '\0';
        list += id.substr(0, 4);
        Put32(list, static_cast<DWORD>(z.size()));
        list += z;
        if (z.size() & 1)
            list += '\0';
    }

    // The sizes of RIFF, fact and data are written at the end.
    std::string head = "RIFF";
    Put32(head, 0);
    head += "WAVE";
    auto chunk = [&](const char* id, const std::string& content) {
        head += id;
        Put32(head, static_cast<DWORD>(content.size()));
        head += content;
        if (content.size() & 1)
            head += '\0';
    };
    chunk("fmt ", fmt);
    m_nFactOffset = head.size() + 8;
    chunk("fact", std::string(4, '\0'));
    chunk("LIST", list);
    head += "data";
    m_nDataSizeOffset = head.size();
    Put32(head, 0);
    m_nDataOffset = head.size();
    m_file.Write(head);
}

void CFloatWavWriter::Write(const OutputChunk& chunk)
{
    if (chunk.ePhase != BlockPhase::Main || chunk.nValues == 0)
        return;
    // RIFF sizes are 32-bit.
    if (m_nDataOffset + (m_nValues + chunk.nValues) * m_nWidth > 0xFFFFFFFFull)
        Fail("writing " + DisplayName(m_file.Target()), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
             "a WAV file holds at most 4 GiB; write a CSV file instead");
    char* p = m_file.Reserve(chunk.nValues * m_nWidth);
    if (m_nWidth == 4)
        for (size_t k = 0; k < chunk.nValues; ++k)
        {
            const float f = static_cast<float>(chunk.pValues[k]);
            if (std::isinf(f) && std::isfinite(chunk.pValues[k]))
                ++m_nOverflowed;
            std::memcpy(p + 4 * k, &f, 4);
        }
    else
        std::memcpy(p, chunk.pValues, chunk.nValues * 8);
    m_file.Appended(chunk.nValues * m_nWidth);
    m_nValues += chunk.nValues;
}

void CFloatWavWriter::Finish()
{
    const DWORD nData = static_cast<DWORD>(m_nValues * m_nWidth);
    const DWORD nCount = static_cast<DWORD>(m_nValues);
    const DWORD nRiff = static_cast<DWORD>(m_nDataOffset + nData - 8);
    m_file.WriteAt(4, &nRiff, 4);
    m_file.WriteAt(m_nFactOffset, &nCount, 4);
    m_file.WriteAt(m_nDataSizeOffset, &nData, 4);
}
}
