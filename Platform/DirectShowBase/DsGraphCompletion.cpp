/*
 * Waits for a DirectShow graph to finish by blocking on the caller's handles together with the
 * handle of the graph's event queue. WaitForGraphEnd sets a deadline, waits in slices when a tick
 * callback is given, and drains the queue through TakeQueuedEvents when that handle fires. An
 * event left by an earlier run would end the next wait, so DiscardGraphEvents has to come before a
 * graph is run again.
 */
#include "Platform/DirectShowBase/DsGraphCompletion.h"

#include <vector>

namespace
{
bool IsAbort(LONG lCode)
{
    return lCode == EC_ERRORABORT || lCode == EC_USERABORT || lCode == EC_STREAM_ERROR_STOPPED ||
           lCode == EC_ERROR_STILLPLAYING;
}

HRESULT AbortCode(LONG lCode, LONG_PTR param1)
{
    if (lCode == EC_USERABORT)
        return E_ABORT;
    const HRESULT hr = static_cast<HRESULT>(param1);
    return FAILED(hr) ? hr : E_FAIL;
}

// Takes every queued event; true when one of them ended the run.
bool TakeQueuedEvents(IMediaEvent* pEvents, GraphEnd& end)
{
    bool bEnded = false;
    long lCode = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (pEvents->GetEvent(&lCode, &p1, &p2, 0) == S_OK)
    {
        // FreeEventParams is handed p1 as well, so the value is kept aside for AbortCode.
        const LONG_PTR param1 = p1;
        pEvents->FreeEventParams(lCode, p1, p2);
        // The first abort sticks, while an EC_COMPLETE taken before it is overwritten: EC_COMPLETE
        // followed by EC_USERABORT gives Aborted with E_ABORT.
        if (IsAbort(lCode) && end.eEnd != EGraphEnd::Aborted)
        {
            end = GraphEnd{EGraphEnd::Aborted, lCode, AbortCode(lCode, param1), 0};
            bEnded = true;
        }
        else if (lCode == EC_COMPLETE && !bEnded)
        {
            end = GraphEnd{EGraphEnd::Complete, lCode, S_OK, 0};
            bEnded = true;
        }
    }
    return bEnded;
}
}

void DiscardGraphEvents(IMediaEvent* pEvents)
{
    long lCode = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (pEvents->GetEvent(&lCode, &p1, &p2, 0) == S_OK)
        pEvents->FreeEventParams(lCode, p1, p2);
}

GraphEnd WaitForGraphEnd(IMediaEvent* pEvents, const GraphWait& wait)
{
    GraphEnd end;
    OAEVENT hEvent = 0;
    if (FAILED(pEvents->GetEventHandle(&hEvent)))
        return GraphEnd{EGraphEnd::Aborted, 0, E_UNEXPECTED, 0};
    // The caller's handles come first because WaitForMultipleObjects reports the lowest signalled
    // index, which also becomes nSignalled.
    std::vector<HANDLE> handles(wait.pHandles, wait.pHandles + wait.nHandles);
    handles.push_back(reinterpret_cast<HANDLE>(hEvent));
    const ULONGLONG tEnd = wait.dwTimeoutMs == INFINITE ? ~0ull : GetTickCount64() + wait.dwTimeoutMs;
    for (;;)
    {
        const ULONGLONG tNow = GetTickCount64();
        if (tNow >= tEnd)
            return GraphEnd{};
        // A tick never stretches the wait past the deadline: with 50 ms left and a tick of 100 ms,
        // dwWait stays 50.
        DWORD dwWait = tEnd == ~0ull ? INFINITE : static_cast<DWORD>(tEnd - tNow);
        if (wait.onTick && wait.dwTickMs < dwWait)
            dwWait = wait.dwTickMs;
        const DWORD dwResult =
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, dwWait);
        if (dwResult < WAIT_OBJECT_0 + wait.nHandles)
            return GraphEnd{EGraphEnd::Signalled, 0, S_OK, dwResult - WAIT_OBJECT_0};
        if (dwResult == WAIT_OBJECT_0 + wait.nHandles)
        {
            if (TakeQueuedEvents(pEvents, end))
                return end;
            // The handle can stay signalled a moment after the queue was emptied.
            if (wait.dwTickMs != 0)
                Sleep(1);
        }
        else if (dwResult != WAIT_TIMEOUT)
        {
            return GraphEnd{EGraphEnd::Aborted, 0, HRESULT_FROM_WIN32(GetLastError()), 0};
        }
        if (wait.onTick)
            wait.onTick();
    }
}
