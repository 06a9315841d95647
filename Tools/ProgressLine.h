// The progress line of a long run, on standard error and only when that is a terminal: the
// share of the input read, values per second and the time left, a few times a second, erased
// at the end so that the summary (or the failure line) starts on a clean line.
#pragma once

#include <chrono>
#include <cstddef>

namespace IntDiffTool
{
class CProgressLine
{
public:
    explicit CProgressLine(bool bWanted);
    ~CProgressLine() { Clear(); }
    // fraction: of the input read; nValues: values through the graph so far.
    void Update(double fraction, size_t nValues);
    void Clear();

private:
    using Clock = std::chrono::steady_clock;
    bool m_bEnabled;
    bool m_bShown = false;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_last = m_start;
};
}
