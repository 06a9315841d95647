// Ctrl-C, Ctrl-Break and closing the console end a run cleanly: the handler only raises an
// event; the command's wait loops see it, stop the graph, leave no partial output and end with
// exit code 130 ("intdiff: interrupted"), as shells expect.
#pragma once

#include <windows.h>

#include <stdexcept>

namespace IntDiffTool
{
class CInterrupted : public std::runtime_error
{
public:
    CInterrupted() : std::runtime_error("interrupted") {}
};

// Also creates the file INTDIFF_READY names, if any, for a wrapper that waits for the handler.
void InstallInterruptHandler();
// Manual-reset: signalled from the first interrupt on.
HANDLE InterruptEvent();
// Without a call into the system: loops that run per media sample ask this one.
bool InterruptRequested();
// Raises CInterrupted once an interrupt has arrived.
void CheckInterrupted();
}
