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

// The file's bytes through a window of its own: a chunk list of any length is read in one pass,
// a few system calls per 64 KiB, and never beyond the file's end.
class CChunkReader
{
public:
    CChunkReader(HANDLE hFile, const std::string& what) : m_hFile(hFile), m_what(what), m_window(1 << 16)
    {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(hFile, &size))
            FailWithLastError(what);
        m_nFileSize = static_cast<ULONGLONG>(size.QuadPart);
    }
    ULONGLONG FileSize() const { return m_nFileSize; }
    // Up to cb bytes at offset (fewer at the end of the file).
    size_t Read(ULONGLONG offset, void* p, size_t cb)
    {
        if (offset >= m_nFileSize)
            return 0;
        cb = static_cast<size_t>(std::min<ULONGLONG>(cb, m_nFileSize - offset));
        if (offset < m_nAt || offset + cb > m_nAt + m_nHeld)
        {
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(offset);
            DWORD n = 0;
            if (!SetFilePointerEx(m_hFile, at, nullptr, FILE_BEGIN) ||
                !ReadFile(m_hFile, m_window.data(), static_cast<DWORD>(m_window.size()), &n, nullptr))
                FailWithLastError(m_what);
            m_nAt = offset;
            m_nHeld = n;
            cb = std::min<size_t>(cb, n);
        }
        std::memcpy(p, m_window.data() + (offset - m_nAt), cb);
        return cb;
    }

private:
    HANDLE m_hFile;
    std::string m_what;
    std::vector<BYTE> m_window;
    ULONGLONG m_nFileSize = 0, m_nAt = 0;
    size_t m_nHeld = 0;
};

// Little-endian (RIFF, RF64) or big-endian (RIFX) fields.
struct Fields
{
    bool bBigEndian = false;
    ULONGLONG Get(const BYTE* p, size_t cb) const
    {
        ULONGLONG v = 0;
        for (size_t i = 0; i < cb; ++i)
            v |= static_cast<ULONGLONG>(p[bBigEndian ? cb - 1 - i : i]) << (8 * i);
        return v;
    }
    WORD Get16(const BYTE* p) const { return static_cast<WORD>(Get(p, 2)); }
    DWORD Get32(const BYTE* p) const { return static_cast<DWORD>(Get(p, 4)); }
};

// The format of one fmt chunk. The container width (block alignment over channels) is what
// counts: 12-bit PCM in 16-bit containers is read as 16-bit values, as SciPy and soundfile read it.
WavFormat ParseFmt(const std::string& what, const BYTE* fmt, size_t n, const Fields& le)
{
    if (n < 16)
        Fail(what, Unsupported, "the fmt chunk is too short");
    WavFormat f;
    f.wFormatTag = le.Get16(fmt);
    f.nChannels = le.Get16(fmt + 2);
    f.nSamplesPerSec = le.Get32(fmt + 4);
    f.nBlockAlign = le.Get16(fmt + 12);
    f.wBitsPerSample = le.Get16(fmt + 14);
    f.wValidBits = f.wBitsPerSample;
    WORD tag = f.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE)
    {
        if (n < 40 || std::memcmp(fmt + 26, SubFormatTail, sizeof SubFormatTail) != 0)
            Fail(what, Unsupported, "an extensible WAV whose subformat is neither PCM nor IEEE float");
        tag = le.Get16(fmt + 24);
        const WORD wValid = le.Get16(fmt + 18);
        if (wValid != 0)
            f.wValidBits = wValid;
    }
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT)
    {
        char text[128];
        std::snprintf(text, sizeof text, "unsupported WAV format tag 0x%04X: only PCM and IEEE float are read",
                      static_cast<unsigned>(tag));
        Fail(what, Unsupported, text);
    }
    f.bFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
    if (f.nChannels == 0 || f.nSamplesPerSec == 0)
        Fail(what, Unsupported, "the WAV header gives no channels or no sample rate");
    const WORD b = f.wBitsPerSample;
    const WORD container = f.nBlockAlign % f.nChannels == 0 ? static_cast<WORD>(f.nBlockAlign / f.nChannels * 8) : 0;
    const bool bContainerOk = f.bFloat ? (container == 32 || container == 64) && b == container
                                       : (container == 8 || container == 16 || container == 24 || container == 32) &&
                                             b <= container && b + 8 > container;
    if (container == 0 || b == 0 || !bContainerOk)
    {
        if (f.bFloat ? (b != 32 && b != 64) : (b == 0 || b > 32))
            Fail(what, Unsupported, "unsupported WAV: " + std::to_string(b) + "-bit " + (f.bFloat ? "float" : "PCM"));
        Fail(what, Unsupported, "the WAV header's block alignment does not match its channels and bits");
    }
    if (f.wValidBits == 0 || f.wValidBits > container)
        Fail(what, Unsupported, "the WAV header's valid bits exceed its sample width");
    f.wBitsPerSample = container;
    return f;
}

// Reads the chunk headers up to the data chunk, not the data. The first fmt chunk decides; a
// later one that says something else makes the file's format uncertain, and it is refused.
Parsed Parse(const std::wstring& path, HANDLE hFile)
{
    const std::string what = "reading " + DisplayName(path);
    CChunkReader file(hFile, what);
    const ULONGLONG nFileSize = file.FileSize();
    BYTE riff[12];
    if (file.Read(0, riff, 12) < 12 || std::memcmp(riff + 8, "WAVE", 4) != 0 ||
        (std::memcmp(riff, "RIFF", 4) != 0 && std::memcmp(riff, "RIFX", 4) != 0 && std::memcmp(riff, "RF64", 4) != 0))
        Fail(what, Unsupported, "not a WAV file (no RIFF/WAVE header)");
    Fields le;
    le.bBigEndian = std::memcmp(riff, "RIFX", 4) == 0;
    const bool bRf64 = std::memcmp(riff, "RF64", 4) == 0;
    Parsed p;
    std::vector<BYTE> firstFmt;
    bool bData = false;
    ULONGLONG nRf64DataSize = 0;
    bool bDs64 = false;
    ULONGLONG offset = 12;
    while (offset + 8 <= nFileSize)
    {
        BYTE header[8];
        file.Read(offset, header, 8);
        ULONGLONG size = le.Get32(header + 4);
        const ULONGLONG body = offset + 8;
        if (std::memcmp(header, "ds64", 4) == 0 && bRf64)
        {
            BYTE ds64[24] = {};
            if (file.Read(body, ds64, 24) < 24)
                Fail(what, Unsupported, "the RF64 file's ds64 chunk is too short");
            nRf64DataSize = le.Get(ds64 + 8, 8);
            bDs64 = true;
        }
        else if (std::memcmp(header, "fmt ", 4) == 0)
        {
            std::vector<BYTE> fmt(static_cast<size_t>(std::min<ULONGLONG>(size, 64)));
            fmt.resize(file.Read(body, fmt.data(), fmt.size()));
            if (firstFmt.empty())
            {
                p.format = ParseFmt(what, fmt.data(), fmt.size(), le);
                firstFmt = fmt;
            }
            else if (fmt != firstFmt)
                Fail(what, Unsupported, "the file has two fmt chunks that disagree: its format is not certain");
        }
        else if (std::memcmp(header, "data", 4) == 0)
        {
            if (firstFmt.empty())
                Fail(what, Unsupported, "the data chunk comes before the fmt chunk");
            if (bRf64 && size == 0xFFFFFFFFull)
            {
                if (!bDs64)
                    Fail(what, Unsupported, "the RF64 file has no ds64 chunk before its data");
                size = nRf64DataSize;
            }
            p.nDataOffset = body;
            const ULONGLONG available = std::min<ULONGLONG>(size, nFileSize - body);
            p.format.nFrames = static_cast<size_t>(available / p.format.nBlockAlign);
            p.format.nPromisedFrames = static_cast<size_t>(size / p.format.nBlockAlign);
            bData = true;
            break;
        }
        offset = body + size + (size & 1);
    }
    if (firstFmt.empty())
        Fail(what, Unsupported, "the WAV file has no fmt chunk");
    if (!bData)
        Fail(what, Unsupported, "the WAV file has no data chunk");
    if (p.format.nFrames == 0)
        Fail(what, Unsupported, "the WAV file holds no samples");
    p.format.bBigEndian = le.bBigEndian;
    p.format.container = bRf64 ? "RF64" : le.bBigEndian ? "RIFX" : "RIFF";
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
    char text[192];
    std::snprintf(text, sizeof text, "%u-bit %s%s, %u channel%s, %lu Hz%s", static_cast<unsigned>(wBitsPerSample),
                  bFloat ? "float" : "PCM",
                  wValidBits != wBitsPerSample ? (" (" + std::to_string(wValidBits) + " bits valid)").c_str() : "",
                  static_cast<unsigned>(nChannels), nChannels == 1 ? "" : "s", static_cast<unsigned long>(nSamplesPerSec),
                  container == "RIFF" ? "" : (", " + container).c_str());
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
    if (m_wav.bBigEndian)
    {
        const size_t width = m_in.nBytesPerValue;
        for (BYTE* v = m_frames.data(); v < m_frames.data() + cb; v += width)
            std::reverse(v, v + width);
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

CFloatWavWriter::CFloatWavWriter(COutputFile& file, DWORD nSamplesPerSec, WORD wBitsPerSample, const WavInfo& info,
                                 WORD nChannels)
    : m_file(file), m_nWidth(wBitsPerSample / 8), m_nChannels(nChannels)
{
    std::string fmt;
    Put16(fmt, WAVE_FORMAT_IEEE_FLOAT);
    Put16(fmt, nChannels);
    Put32(fmt, nSamplesPerSec);
    Put32(fmt, nSamplesPerSec * m_nWidth * nChannels);
    Put16(fmt, static_cast<WORD>(m_nWidth * nChannels));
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

void CFloatWavWriter::Write(const OutputChunk* pChannels, size_t nChannels)
{
    const OutputChunk& first = pChannels[0];
    if (first.ePhase != BlockPhase::Main || first.nValues == 0)
        return;
    const size_t nFrameBytes = static_cast<size_t>(m_nWidth) * nChannels;
    // RIFF sizes are 32-bit.
    if (m_nDataOffset + (m_nValues + first.nValues) * nFrameBytes > 0xFFFFFFFFull)
        Fail("writing " + DisplayName(m_file.Target()), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
             "a WAV file holds at most 4 GiB; write a CSV file instead");
    char* p = m_file.Reserve(first.nValues * nFrameBytes);
    if (nChannels == 1 && m_nWidth == 8)
        std::memcpy(p, first.pValues, first.nValues * 8);
    else
        for (size_t k = 0; k < first.nValues; ++k)
            for (size_t c = 0; c < nChannels; ++c, p += m_nWidth)
            {
                const double v = pChannels[c].pValues[k];
                if (m_nWidth == 8)
                {
                    std::memcpy(p, &v, 8);
                    continue;
                }
                const float f = static_cast<float>(v);
                if (std::isinf(f) && std::isfinite(v))
                    ++m_nOverflowed;
                std::memcpy(p, &f, 4);
            }
    m_file.Appended(first.nValues * nFrameBytes);
    m_nValues += first.nValues;
}

void CFloatWavWriter::Finish()
{
    const DWORD nData = static_cast<DWORD>(m_nValues * m_nWidth * m_nChannels);
    const DWORD nCount = static_cast<DWORD>(m_nValues);
    const DWORD nRiff = static_cast<DWORD>(m_nDataOffset + nData - 8);
    m_file.WriteAt(4, &nRiff, 4);
    m_file.WriteAt(m_nFactOffset, &nCount, 4);
    m_file.WriteAt(m_nDataSizeOffset, &nData, 4);
}
}
