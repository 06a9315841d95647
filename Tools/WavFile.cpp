/*
 * Reads one channel of a PCM or float WAV file into doubles and writes doubles as a mono float
 * WAV. Both ways work on the whole file in memory. Parse walks the chunks and checks the header,
 * and both read functions go through it, so the sample loop can rely on the format it returns.
 * Numbers are copied in the machine's byte order, which on Windows is the little-endian order of
 * WAV.
 */
#include "Tools/WavFile.h"

#include "Tools/FileBytes.h"
#include "Tools/ToolFailure.h"

#include <mmreg.h>

#include <cstdio>
#include <cstring>

namespace IntDiffTool
{
namespace
{
constexpr HRESULT Unsupported = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT share this tail after their first two bytes.
constexpr BYTE SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Copies instead of casting the pointer, because a chunk's fields need not be aligned for T. The
// caller must make sure that the bytes exist.
template <typename T>
T Read(const std::string& bytes, size_t offset)
{
    T v{};
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Parse returns this only with a checked format and at least one whole frame at nDataOffset.
struct Parsed
{
    WavFormat format;
    size_t nDataOffset = 0;
};

Parsed Parse(const std::wstring& path, const std::string& bytes)
{
    const std::string what = "reading " + DisplayName(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        Fail(what, Unsupported, "not a WAV file (no RIFF/WAVE header)");
    Parsed p;
    bool bFormat = false, bData = false;
    size_t offset = 12;
    // Goes on while a full chunk header of id and size fits; fewer than 8 bytes left at the end
    // are ignored.
    while (offset + 8 <= bytes.size())
    {
        const std::string id = bytes.substr(offset, 4);
        const size_t size = Read<DWORD>(bytes, offset + 4);
        const size_t body = offset + 8;
        // A chunk may claim more than the file holds, as in a recording that was cut short. What
        // is there is used.
        const size_t available = std::min(size, bytes.size() - body);
        if (id == "fmt ")
        {
            if (available < 16)
                Fail(what, Unsupported, "the fmt chunk is too short");
            WavFormat& f = p.format;
            f.wFormatTag = Read<WORD>(bytes, body);
            f.nChannels = Read<WORD>(bytes, body + 2);
            f.nSamplesPerSec = Read<DWORD>(bytes, body + 4);
            f.nBlockAlign = Read<WORD>(bytes, body + 12);
            f.wBitsPerSample = Read<WORD>(bytes, body + 14);
            WORD tag = f.wFormatTag;
            // The extensible form keeps the real tag in the first two bytes of the subformat GUID
            // at offset 24. The other 14 bytes must match the known tail, or those two would mean
            // nothing.
            if (tag == WAVE_FORMAT_EXTENSIBLE)
            {
                if (available < 40 || std::memcmp(bytes.data() + body + 26, SubFormatTail, sizeof SubFormatTail) != 0)
                    Fail(what, Unsupported, "an extensible WAV whose subformat is neither PCM nor IEEE float");
                tag = Read<WORD>(bytes, body + 24);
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
            // Limits the widths to those ReadWavChannel has a branch for.
            if (f.bFloat ? (b != 32 && b != 64) : (b != 8 && b != 16 && b != 24 && b != 32))
                Fail(what, Unsupported, "unsupported WAV: " + std::to_string(b) + "-bit " + (f.bFloat ? "float" : "PCM"));
            if (f.nChannels == 0 || f.nSamplesPerSec == 0)
                Fail(what, Unsupported, "the WAV header gives no channels or no sample rate");
            // For 16-bit stereo this must be 4. The sample loop steps by the alignment and adds
            // channel times width, so a mismatch would read the wrong bytes. It also rules out a
            // zero divisor for the frame count.
            if (f.nBlockAlign != f.nChannels * (b / 8))
                Fail(what, Unsupported, "the WAV header's block alignment does not match its channels and bits");
            bFormat = true;
        }
        else if (id == "data")
        {
            // The frame count needs the block alignment, so the format has to be known first.
            if (!bFormat)
                Fail(what, Unsupported, "the data chunk comes before the fmt chunk");
            p.nDataOffset = body;
            // Whole frames only: 10 bytes at an alignment of 4 give 2 frames, and the odd 2 bytes
            // are dropped.
            p.format.nFrames = available / p.format.nBlockAlign;
            bData = true;
            // Chunks after the data are not looked at.
            break;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte it does not
        // count: after 5 bytes the next begins at 6.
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
    return Parse(path, ReadFileBytes(path)).format;
}

// nChannel counts from 0 and must be below the file's channel count. PCM values stay in counts and
// float values stay as stored; nothing is scaled to 1.
InputSignal ReadWavChannel(const std::wstring& path, unsigned nChannel)
{
    const std::string bytes = ReadFileBytes(path);
    const Parsed p = Parse(path, bytes);
    const WavFormat& f = p.format;
    InputSignal signal;
    signal.dSampleRate = f.nSamplesPerSec;
    signal.values.resize(f.nFrames);
    const size_t width = f.wBitsPerSample / 8;
    for (size_t i = 0; i < f.nFrames; ++i)
    {
        const size_t at = p.nDataOffset + i * f.nBlockAlign + nChannel * width;
        double v = 0.0;
        if (f.bFloat)
            v = width == 4 ? Read<float>(bytes, at) : Read<double>(bytes, at);
        else if (width == 1)
            v = static_cast<double>(static_cast<unsigned char>(bytes[at])) - 128.0;
        else if (width == 2)
            v = Read<int16_t>(bytes, at);
        else if (width == 3)
        {
            // Put together from unsigned bytes, lowest first, as there is no 3-byte type to copy
            // into.
            int32_t x = static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8) |
                        (static_cast<unsigned char>(bytes[at + 2]) << 16);
            // Bit 23 is the sign. 0xFFFFFF is 16777215, and taking off 16777216 gives -1.
            if (x & 0x800000)
                x -= 0x1000000;
            v = x;
        }
        else
            v = Read<int32_t>(bytes, at);
        signal.values[i] = v;
    }
    signal.strDescription = DisplayName(path) + " (" + f.Describe() + (f.nChannels > 1 ? ", channel " + std::to_string(nChannel) : "") + ")";
    return signal;
}

// wBitsPerSample must be 32 or 64. The chunks are built as separate strings first, because each
// header needs the size of its content.
void WriteFloatWav(const std::wstring& path, const std::vector<double>& values, DWORD nSamplesPerSec,
                   WORD wBitsPerSample, const WavInfo& info)
{
    auto put32 = [](std::string& s, DWORD v) { s.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [](std::string& s, WORD v) { s.append(reinterpret_cast<const char*>(&v), 2); };
    const WORD width = wBitsPerSample / 8;

    std::string fmt;
    put16(fmt, WAVE_FORMAT_IEEE_FLOAT);
    put16(fmt, 1);
    put32(fmt, nSamplesPerSec);
    // Bytes per second; with one channel a frame is just one value wide.
    put32(fmt, nSamplesPerSec * width);
    put16(fmt, width);
    put16(fmt, wBitsPerSample);
    put16(fmt, 0);  // cbSize

    std::string list = "INFO";
    for (const auto& [id, text] : info)
    {
        // The terminating zero counts in the entry's size, the pad byte does not: "ab" is stored
        // with size 3 and one pad byte more.
        const std::string z = text + '\0';
        // A chunk id takes four bytes, so a longer one is cut and a shorter one would shift the
        // fields after it.
        list += id.substr(0, 4);
        put32(list, static_cast<DWORD>(z.size()));
        list += z;
        if (z.size() & 1)
            list += '\0';
    }

    std::string data;
    data.reserve(values.size() * width);
    for (double v : values)
    {
        if (width == 4)
        {
            // Narrowing to float keeps about seven significant digits; the 64-bit form stores the
            // doubles unchanged.
            const float f = static_cast<float>(v);
            data.append(reinterpret_cast<const char*>(&f), 4);
        }
        else
            data.append(reinterpret_cast<const char*>(&v), 8);
    }

    std::string body = "WAVE";
    // Appends id, size and content, with the pad byte that Parse skips when reading.
    auto chunk = [&](const char* id, const std::string& content) {
        body += id;
        put32(body, static_cast<DWORD>(content.size()));
        body += content;
        if (content.size() & 1)
            body += '\0';
    };
    chunk("fmt ", fmt);
    std::string fact;
    // The fact chunk holds the number of samples per channel, which for one channel is the number
    // of values.
    put32(fact, static_cast<DWORD>(values.size()));
    chunk("fact", fact);
    chunk("LIST", list);
    chunk("data", data);

    std::string file = "RIFF";
    // The RIFF size counts from "WAVE" on, without the 8 bytes of "RIFF" and the size itself, so
    // body must be complete by now.
    put32(file, static_cast<DWORD>(body.size()));
    file += body;
    WriteFileBytes(path, file);
}
}
