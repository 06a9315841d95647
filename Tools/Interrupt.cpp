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
