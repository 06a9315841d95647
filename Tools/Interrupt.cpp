#include "Tools/Interrupt.h"

namespace IntDiffTool
{
namespace
{
BOOL WINAPI OnConsoleControl(DWORD dwType)
{
    switch (dwType)
    {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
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

void CheckInterrupted()
{
    if (WaitForSingleObject(InterruptEvent(), 0) == WAIT_OBJECT_0)
        throw CInterrupted();
}
}
