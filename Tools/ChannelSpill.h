// One channel's output, kept on disk while the channels of a run stream on their own threads:
// the writer takes them together, row by row, once every chain has finished. A temporary file
// that goes when it is closed (also when the process is killed), so memory stays bounded.
#pragma once

#include "Tools/Signal.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace IntDiffTool
{
class CChannelSpill
{
public:
    explicit CChannelSpill(const std::string& what);
    ~CChannelSpill();
    CChannelSpill(CChannelSpill&& other) noexcept;
    CChannelSpill(const CChannelSpill&) = delete;
    CChannelSpill& operator=(const CChannelSpill&) = delete;

    // On the channel's streaming thread.
    void Add(const OutputChunk& chunk);
    // After the stream: back to the first chunk.
    void Rewind();
    // The next chunk, its values in values; false at the end.
    bool Next(OutputChunk& chunk, std::vector<double>& values);

private:
    void Flush();
    void ReadExactly(void* p, size_t cb);

    std::string m_what;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    std::vector<char> m_buffer;
    size_t m_nAt = 0, m_nEnd = 0;
};

// Writes the spilled channels through the writer, chunk by chunk; the channels' chunks must
// agree in length, phase and time (the chains are built alike and fed alike).
void WriteSpilledChannels(std::vector<CChannelSpill>& spills, COutputWriter& writer);
}
