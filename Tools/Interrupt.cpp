#include "Tools/Interrupt.h"

#include "Tools/OutputFile.h"
#include "Tools/ToolFailure.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace IntDiffTool
{
namespace
{
std::atomic<bool> g_bInterrupted{false};
std::atomic<bool> g_bTimedOut{false};
double g_dTimeoutSeconds = 0.0;

std::string TimeoutText()
{
    char text[160];
    std::snprintf(text, sizeof text, "the run did not complete within %g s (--timeout, or the time allowed for this input)",
                  g_dTimeoutSeconds);
    return text;
}

// How long a run stuck outside the tool's own loops gets to end by itself after the deadline.
constexpr DWORD GraceMs = 2000;

DWORD WINAPI WatchDeadline(void*)
{
    Sleep(static_cast<DWORD>(g_dTimeoutSeconds * 1000.0));
    g_bTimedOut = true;
    g_bInterrupted = true;
    SetEvent(InterruptEvent());
    Sleep(GraceMs);
    RemoveTemporaryOutputs();
    const std::string line = "intdiff: processing failed: " + TimeoutText() + " (HRESULT 0x800705B4)\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Not ExitProcess: detaching the modules while a platform thread still works in them
    // crashed the process (exit code 139 under Wine, about one run in three).
    TerminateProcess(GetCurrentProcess(), 1);
    return 1;
}

BOOL WINAPI OnConsoleControl(DWORD dwType)
{
    switch (dwType)
    {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        g_bInterrupted = true;
        SetEvent(InterruptEvent());
        return TRUE;
    }
    return FALSE;
}
}

HANDLE InterruptEvent()
{
    static const HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return hEvent;
}

void InstallInterruptHandler()
{
    InterruptEvent();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    // The wrapper holds a Ctrl-C back until this file exists: Wine's own handling of one that
    // arrives while a process starts up is not safe.
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetEnvironmentVariableW(L"INTDIFF_READY", path, MAX_PATH * 4);
    if (n > 0 && n < MAX_PATH * 4)
    {
        const HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
}

bool InterruptRequested()
{
    return g_bInterrupted.load(std::memory_order_relaxed);
}

void CheckInterrupted()
{
    if (g_bTimedOut.load())
        Fail("processing", HRESULT_FROM_WIN32(ERROR_TIMEOUT), TimeoutText());
    if (InterruptRequested())
        throw CInterrupted();
}

void StartRunDeadline(double dSeconds)
{
    static std::atomic<bool> bStarted{false};
    if (bStarted.exchange(true))
        return;
    g_dTimeoutSeconds = dSeconds;
    const HANDLE h = CreateThread(nullptr, 0, WatchDeadline, nullptr, 0, nullptr);
    if (h)
        CloseHandle(h);
}
}
