// Runs this test program again in a child process (a test of its own, or one that must end its
// process) and collects what it printed. The wait is bounded: a child that does not end in time
// is ended and reported as such.
#pragma once

#include <windows.h>

#include <string>

namespace OrvaTest
{
struct ChildRun
{
    bool bStarted = false;
    bool bEnded = false;      // false: still running after the limit, and ended by force
    DWORD dwExitCode = 0;
    std::string output;       // standard output and standard error together
};

// This program with the given arguments (after its own quoted path).
ChildRun RunThisProgram(const std::wstring& arguments, DWORD dwTimeoutMs);
}
