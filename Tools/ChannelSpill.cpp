#include "Tools/ChannelSpill.h"

#include "Tools/ToolFailure.h"

#include <algorithm>
#include <cstring>

namespace IntDiffTool
{
namespace
{
constexpr size_t BufferBytes = 1 << 20;

// What precedes a chunk's values in the file.
struct ChunkRecord
{
    uint64_t nValues;
    double dBlockStart;
    uint8_t ePhase;
    uint8_t bOverrange;
};
}

CChannelSpill::CChannelSpill(const std::string& what) : m_what(what), m_buffer(BufferBytes)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"ivx", 0, path))
        FailWithLastError(m_what);
    m_hFile = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
        FailWithLastError(m_what);
}

CChannelSpill::CChannelSpill(CChannelSpill&& other) noexcept
    : m_what(std::move(other.m_what)), m_hFile(other.m_hFile), m_buffer(std::move(other.m_buffer)),
      m_nAt(other.m_nAt), m_nEnd(other.m_nEnd)
{
    other.m_hFile = INVALID_HANDLE_VALUE;
}

CChannelSpill::~CChannelSpill()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
}

void CChannelSpill::Flush()
{
    size_t done = 0;
    while (done < m_nEnd)
    {
        DWORD n = 0;
        if (!WriteFile(m_hFile, m_buffer.data() + done, static_cast<DWORD>(m_nEnd - done), &n, nullptr) || n == 0)
            FailWithLastError(m_what);
        done += n;
    }
    m_nEnd = 0;
}

void CChannelSpill::Add(const OutputChunk& chunk)
{
    const ChunkRecord record{chunk.nValues, chunk.dBlockStart, static_cast<uint8_t>(chunk.ePhase),
                             static_cast<uint8_t>(chunk.bOverrange)};
    const size_t cb = sizeof record + chunk.nValues * sizeof(double);
    if (m_nEnd + cb > m_buffer.size())
        Flush();
    if (cb > m_buffer.size())
        m_buffer.resize(cb);
    std::memcpy(m_buffer.data() + m_nEnd, &record, sizeof record);
    std::memcpy(m_buffer.data() + m_nEnd + sizeof record, chunk.pValues, chunk.nValues * sizeof(double));
    m_nEnd += cb;
}

void CChannelSpill::Rewind()
{
    Flush();
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(m_hFile, start, nullptr, FILE_BEGIN))
        FailWithLastError(m_what);
    m_nAt = m_nEnd = 0;
}

void CChannelSpill::ReadExactly(void* p, size_t cb)
{
    char* out = static_cast<char*>(p);
    while (cb > 0)
    {
        if (m_nAt == m_nEnd)
        {
            DWORD n = 0;
            if (!ReadFile(m_hFile, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), &n, nullptr))
                FailWithLastError(m_what);
            if (n == 0)
                Fail(m_what, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), "a channel's kept output ended early");
            m_nAt = 0;
            m_nEnd = n;
        }
        const size_t n = std::min(cb, m_nEnd - m_nAt);
        std::memcpy(out, m_buffer.data() + m_nAt, n);
        m_nAt += n;
        out += n;
        cb -= n;
    }
}

bool CChannelSpill::Next(OutputChunk& chunk, std::vector<double>& values)
{
    if (m_nAt == m_nEnd)
    {
        DWORD n = 0;
        if (!ReadFile(m_hFile, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), &n, nullptr))
            FailWithLastError(m_what);
        if (n == 0)
            return false;
        m_nAt = 0;
        m_nEnd = n;
    }
    ChunkRecord record{};
    ReadExactly(&record, sizeof record);
    values.resize(static_cast<size_t>(record.nValues));
    ReadExactly(values.data(), values.size() * sizeof(double));
    chunk.pValues = values.data();
    chunk.nValues = values.size();
    chunk.dBlockStart = record.dBlockStart;
    chunk.ePhase = static_cast<BlockPhase>(record.ePhase);
    chunk.bOverrange = record.bOverrange != 0;
    return true;
}

void WriteSpilledChannels(std::vector<CChannelSpill>& spills, COutputWriter& writer)
{
    for (CChannelSpill& spill : spills)
        spill.Rewind();
    std::vector<OutputChunk> chunks(spills.size());
    std::vector<std::vector<double>> values(spills.size());
    for (;;)
    {
        size_t nEnded = 0;
        for (size_t c = 0; c < spills.size(); ++c)
            nEnded += spills[c].Next(chunks[c], values[c]) ? 0 : 1;
        if (nEnded == spills.size())
            return;
        const OutputChunk& first = chunks[0];
        const bool bAlike = nEnded == 0 && std::all_of(chunks.begin(), chunks.end(), [&](const OutputChunk& c) {
                                return c.nValues == first.nValues && c.ePhase == first.ePhase &&
                                       c.dBlockStart == first.dBlockStart;
                            });
        if (!bAlike)
            Fail("writing the channels together", E_UNEXPECTED, "the channels' outputs are not cut alike");
        writer.Write(chunks.data(), chunks.size());
    }
}
}
