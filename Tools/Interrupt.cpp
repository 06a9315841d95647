#include "Tools/Interrupt.h"

#include <atomic>

namespace IntDiffTool
{
namespace
{
std::atomic<bool> g_bInterrupted{false};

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
    if (InterruptRequested())
        throw CInterrupted();
}
}
