/*
 * Draws a one-line status on standard error that overwrites itself in place, and blanks it again
 * on request. Whether it draws is settled once in the constructor, so on a disabled line Update
 * returns at once and Clear finds nothing to erase.
 */
#include "Tools/ProgressLine.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace IntDiffTool
{
namespace
{
// A console, or a relay to the user's terminal (the wrapper says so): never a pipe or a file.
bool StandardErrorIsTerminal()
{
    wchar_t relayed[4] = L"";
    // A result of 1 means exactly one character was copied, so a value of "10" does not match.
    if (GetEnvironmentVariableW(L"INTDIFF_TERMINAL", relayed, 4) == 1 && relayed[0] == L'1')
        return true;
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

constexpr int LineWidth = 72;
}

CProgressLine::CProgressLine(bool bWanted) : m_bEnabled(bWanted && StandardErrorIsTerminal())
{
}

void CProgressLine::Update(double fraction, size_t nValues)
{
    if (!m_bEnabled)
        return;
    const Clock::time_point now = Clock::now();
    // m_last begins equal to m_start, so a run shorter than 250 ms prints nothing.
    if (now - m_last < std::chrono::milliseconds(250))
        return;
    m_last = now;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    fraction = std::clamp(fraction, 0.0, 1.0);
    char left[32] = "?";
    // Assumes a steady pace: 10 s elapsed at 0.25 gives 10 * 0.75 / 0.25 = 30 s.
    if (fraction > 0.0)
        std::snprintf(left, sizeof left, "%.0f s", elapsed * (1.0 - fraction) / fraction);
    char text[128];
    std::snprintf(text, sizeof text, "\rprocessing: %3.0f %% read, %.3g values/s, %s left", 100.0 * fraction,
                  static_cast<double>(nValues) / std::max(elapsed, 1e-9), left);
    std::fprintf(stderr, "%-*s", LineWidth, text);
    std::fflush(stderr);
    m_bShown = true;
}

void CProgressLine::Clear()
{
    if (!m_bShown)
        return;
    std::fprintf(stderr, "\r%*s\r", LineWidth, "");
    std::fflush(stderr);
    m_bShown = false;
}
}
