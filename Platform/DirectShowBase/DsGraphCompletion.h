// The one wait for the end of a graph's run, for whoever runs a graph (the tool, the test
// harness, the adapter tests, the graph benchmark).
//
// The end is read from the graph's event queue itself rather than from WaitForCompletion:
// under Wine, once a graph has completed, WaitForCompletion answers at once on every later run,
// while each run's EC_COMPLETE still arrives in the queue. Every wait is on kernel objects (the
// queue's handle and the caller's own); nothing polls per sample.
#pragma once

#include "Platform/DirectShowBase/DsCommon.h"

#include <functional>

enum class EGraphEnd
{
    Complete,  // EC_COMPLETE
    Aborted,   // EC_ERRORABORT, EC_USERABORT, EC_STREAM_ERROR_STOPPED or EC_ERROR_STILLPLAYING
    Signalled, // one of the caller's handles
    TimedOut,
};

struct GraphEnd
{
    EGraphEnd eEnd = EGraphEnd::TimedOut;
    LONG lCode = 0;       // the event that ended the run (Complete, Aborted)
    HRESULT hr = S_OK;    // an abort's code: the event's first parameter when it is a failure,
                          // E_ABORT for EC_USERABORT, E_FAIL otherwise
    DWORD nSignalled = 0; // the index of the caller's handle (Signalled)
};

struct GraphWait
{
    DWORD dwTimeoutMs = INFINITE;
    // Handles that end the wait when signalled (a failure, an interrupt); looked at before the
    // queue, in their order.
    const HANDLE* pHandles = nullptr;
    DWORD nHandles = 0;
    // Called at least every dwTickMs while the graph runs (progress, counters); 0 calls it
    // between non-blocking looks at the queue, for a caller that must see every change.
    std::function<void()> onTick;
    DWORD dwTickMs = INFINITE;
};

// Drops the events left from an earlier run, so that they cannot end the next one.
void DiscardGraphEvents(IMediaEvent* pEvents);

// Waits for the end of the running graph's stream. Of the events queued together, an abort wins
// over a completion: a failure is never reported as success. The graph is not stopped.
GraphEnd WaitForGraphEnd(IMediaEvent* pEvents, const GraphWait& wait);
