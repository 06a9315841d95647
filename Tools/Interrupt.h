// Ctrl-C, Ctrl-Break and closing the console end a run cleanly: the handler only raises an
// event; the command's wait loops see it, stop the graph, leave no partial output and end with
// exit code 130 ("intdiff: interrupted"), as shells expect.
//
// The run's deadline (--timeout) raises the same event: the run then fails with a line saying
// it ran out of time (exit code 1). A run stuck in a call that never looks at the event (a
// platform filter connecting for minutes) is ended a few seconds later, its temporary outputs
// removed.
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
// Raises CInterrupted once an interrupt has arrived, or the timeout failure once the
// deadline has passed.
void CheckInterrupted();
// Starts the clock of the whole run: after dSeconds from now it is stopped. Once per process.
void StartRunDeadline(double dSeconds);
}
