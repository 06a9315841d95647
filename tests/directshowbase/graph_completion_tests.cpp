// The one wait for the end of a graph's run, against a scripted event queue: which event ends
// it, what it reports, and the caller's own handles, ticks and timeout.
#include <gtest/gtest.h>

#include "Platform/DirectShowBase/DsGraphCompletion.h"
#include "tests/support/ComAssertions.h"

#include <deque>
#include <utility>
#include <vector>

namespace
{

// IMediaEvent of a graph whose queue holds the given events; its handle is signalled while
// the queue is not empty, as the graph manager's is.
class CScriptedEvents : public IMediaEvent
{
public:
    CScriptedEvents() : m_hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CScriptedEvents() { CloseHandle(m_hEvent); }

    void Queue(LONG lCode, LONG_PTR param1 = 0)
    {
        m_events.emplace_back(lCode, param1);
        SetEvent(m_hEvent);
    }

    ULONG nFreed = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IMediaEvent)
            return E_NOINTERFACE;
        *ppv = static_cast<IMediaEvent*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override
    {
        *hEvent = reinterpret_cast<OAEVENT>(m_hEvent);
        return S_OK;
    }
    STDMETHODIMP GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long) override
    {
        if (m_events.empty())
            return E_ABORT;
        *lEventCode = m_events.front().first;
        *lParam1 = m_events.front().second;
        *lParam2 = 0;
        m_events.pop_front();
        if (m_events.empty())
            ResetEvent(m_hEvent);
        return S_OK;
    }
    STDMETHODIMP WaitForCompletion(long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP CancelDefaultHandling(long) override { return E_NOTIMPL; }
    STDMETHODIMP RestoreDefaultHandling(long) override { return E_NOTIMPL; }
    STDMETHODIMP FreeEventParams(long, LONG_PTR, LONG_PTR) override
    {
        ++nFreed;
        return S_OK;
    }

private:
    HANDLE m_hEvent;
    std::deque<std::pair<LONG, LONG_PTR>> m_events;
};

// Events queued together: the first completion or abort ends the run, an abort wins over a
// completion, other events pass, and every event taken is freed.
TEST(GraphCompletion, TheQueuedEventsTellHowTheRunEnded)
{
    const LONG_PTR kFailure = static_cast<LONG_PTR>(static_cast<HRESULT>(0x80040227));
    struct Case
    {
        const char* pszName;
        std::vector<std::pair<LONG, LONG_PTR>> events;
        EGraphEnd eEnd;
        LONG lCode;
        HRESULT hr;
    } cases[] = {
        {"completion", {{EC_COMPLETE, S_OK}}, EGraphEnd::Complete, EC_COMPLETE, S_OK},
        {"other events first",
         {{EC_PAUSED, 0}, {EC_CLOCK_CHANGED, 0}, {EC_COMPLETE, S_OK}},
         EGraphEnd::Complete,
         EC_COMPLETE,
         S_OK},
        {"error abort with its code",
         {{EC_ERRORABORT, kFailure}},
         EGraphEnd::Aborted,
         EC_ERRORABORT,
         static_cast<HRESULT>(0x80040227)},
        {"error abort without a failure code",
         {{EC_ERRORABORT, S_OK}},
         EGraphEnd::Aborted,
         EC_ERRORABORT,
         E_FAIL},
        {"user abort", {{EC_USERABORT, 0}}, EGraphEnd::Aborted, EC_USERABORT, E_ABORT},
        {"stream stopped by an error",
         {{EC_STREAM_ERROR_STOPPED, kFailure}},
         EGraphEnd::Aborted,
         EC_STREAM_ERROR_STOPPED,
         static_cast<HRESULT>(0x80040227)},
        {"abort after completion",
         {{EC_COMPLETE, S_OK}, {EC_ERRORABORT, kFailure}},
         EGraphEnd::Aborted,
         EC_ERRORABORT,
         static_cast<HRESULT>(0x80040227)},
        {"the first abort counts",
         {{EC_USERABORT, 0}, {EC_ERRORABORT, kFailure}},
         EGraphEnd::Aborted,
         EC_USERABORT,
         E_ABORT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CScriptedEvents events;
        for (const auto& [lCode, param1] : c.events)
            events.Queue(lCode, param1);
        GraphWait wait;
        wait.dwTimeoutMs = 5000;
        const GraphEnd end = WaitForGraphEnd(&events, wait);
        EXPECT_EQ(static_cast<int>(end.eEnd), static_cast<int>(c.eEnd));
        EXPECT_EQ(end.lCode, c.lCode);
        EXPECT_HR(c.hr, end.hr);
        EXPECT_EQ(events.nFreed, c.events.size());
    }
}

// Events left from an earlier run are dropped; without an end the wait times out, calling the
// tick meanwhile; a caller's signalled handle ends it first, named by its index.
TEST(GraphCompletion, LeftoversTimeoutTicksAndTheCallersHandles)
{
    CScriptedEvents events;
    events.Queue(EC_COMPLETE);
    DiscardGraphEvents(&events);
    EXPECT_EQ(events.nFreed, 1u);

    int nTicks = 0;
    GraphWait wait;
    wait.dwTimeoutMs = 60;
    wait.dwTickMs = 10;
    wait.onTick = [&] { ++nTicks; };
    EXPECT_EQ(static_cast<int>(WaitForGraphEnd(&events, wait).eEnd), static_cast<int>(EGraphEnd::TimedOut));
    EXPECT_GE(nTicks, 2);

    HANDLE handles[] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                        CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    events.Queue(EC_COMPLETE);
    wait = GraphWait{};
    wait.pHandles = handles;
    wait.nHandles = 2;
    const GraphEnd end = WaitForGraphEnd(&events, wait);
    EXPECT_EQ(static_cast<int>(end.eEnd), static_cast<int>(EGraphEnd::Signalled));
    EXPECT_EQ(end.nSignalled, 1u);
    // The completion is still queued for whoever looks next.
    EXPECT_EQ(static_cast<int>(WaitForGraphEnd(&events, GraphWait{}).eEnd),
              static_cast<int>(EGraphEnd::Complete));
    for (HANDLE h : handles)
        CloseHandle(h);
}

} // namespace
