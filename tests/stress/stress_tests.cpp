// Stress of the filter in a streaming graph (family source -> Int / Diff -> family recorder, and
// the same before the platform's Null Renderer with the graph's clock): state changes, parameter
// setters, Load, preroll counts, flushes and property-page notifications from several threads at
// once, a setter in a tight loop beside Run/Stop cycles, a page that stops pumping messages, and
// a leak check over a thousand graphs.
//
// Strict: every Run, Pause and Stop succeeds. A setter that the filter refuses because it or a
// neighbour is not stopped (E_FAIL for the order of a running filter, VFW_E_NOT_STOPPED,
// VFW_E_WRONG_STATE for Load) is counted and allowed; any other setter failure fails the test.
// The cycles are counted, not timed: ORVA_STRESS_CYCLES sets their number for a long run (the CI
// default is a few thousand). Every run ends with every last Release returning 0 and
// DllCanUnloadNow S_OK for both modules.
#include "tests/fuzz/FuzzSupport.h"
#include "tests/harness/OvxGraphHarness.h"
#include "tests/support/TestWatchdog.h"
#include "tests/support/ComAssertions.h"

#include "Contracts/OvxInterfaces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <thread>

using Microsoft::WRL::ComPtr;
using OrvaFuzz::CRandom;
using namespace Orvanta::Testing;

namespace
{
uint64_t Cycles(uint64_t nDefault)
{
    const char* psz = std::getenv("ORVA_STRESS_CYCLES");
    return psz == nullptr || *psz == 0 ? nDefault : std::strtoull(psz, nullptr, 10);
}

HRESULT ModuleCanUnloadNow(const wchar_t* pszModule)
{
    HMODULE h = GetModuleHandleW(pszModule);
    if (!h)
        return E_FAIL;
    using Fn = HRESULT(STDAPICALLTYPE*)();
    auto pfn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(h, "DllCanUnloadNow")));
    return pfn ? pfn() : E_FAIL;
}

// A setter's result: applied, refused because the filter or a neighbour is not stopped (allowed),
// or failed otherwise (a fault).
struct SetterCounts
{
    std::atomic<uint64_t> nApplied{0}, nRefused{0}, nFailed{0};
    std::atomic<HRESULT> hrFirstFailure{S_OK};

    void Count(HRESULT hr)
    {
        if (SUCCEEDED(hr))
            ++nApplied;
        else if (hr == E_FAIL || hr == VFW_E_NOT_STOPPED || hr == VFW_E_WRONG_STATE)
            ++nRefused;
        else if (nFailed++ == 0)
            hrFirstFailure = hr;
    }
};

// The host's state changes, each under the watchdog's name: a starved or deadlocked one ends
// the test program with a report instead of hanging it.
HRESULT StateChange(IMediaControl* pControl, int nWhich)
{
    switch (nWhich)
    {
    case 0: { OrvaTest::Awaiting waiting("IMediaControl::Run"); return pControl->Run(); }
    case 1: { OrvaTest::Awaiting waiting("IMediaControl::Pause"); return pControl->Pause(); }
    default: { OrvaTest::Awaiting waiting("IMediaControl::Stop"); return pControl->Stop(); }
    }
}

// A thread of the multithreaded apartment that runs a loop until told to stop.
class CWorker
{
public:
    template <class F>
    explicit CWorker(F body)
        : m_thread([this, body]() mutable {
              CoInitializeEx(nullptr, COINIT_MULTITHREADED);
              while (!m_bStop.load())
              {
                  body();
                  ++m_nOperations;
              }
              CoUninitialize();
          })
    {
    }
    ~CWorker() { Join(); }
    void Join()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    uint64_t Operations() const { return m_nOperations.load(); }

private:
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_nOperations{0};
    std::thread m_thread;
};

// A window of a page on a thread of its own, which pumps its messages and counts the
// notifications; Busy keeps it from pumping until Release.
class CPageWindow
{
public:
    static constexpr UINT StateMessage = WM_APP + 1;
    static constexpr UINT ConnectionMessage = WM_APP + 2;
    static constexpr UINT PropertiesMessage = WM_APP + 3;

    CPageWindow()
    {
        m_hBusy = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_hRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE hReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, hReady] {
            // The parent window the null display driver needs for a child.
            m_hParent = CreateWindowExW(0, L"STATIC", L"page frame", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                        nullptr, nullptr, nullptr);
            m_hwnd = CreateWindowExW(0, L"STATIC", L"page", WS_CHILD, 0, 0, 10, 10, m_hParent, nullptr, nullptr,
                                     nullptr);
            SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            m_prevProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CPageWindow::Proc)));
            SetEvent(hReady);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            {
                if (msg.message == WM_APP + 100)
                {
                    // Busy: no message is pumped until the test lets go (at most 20 s).
                    SetEvent(m_hBusy);
                    m_bReleasedInTime = WaitForSingleObject(m_hRelease, 20000) == WAIT_OBJECT_0;
                    ResetEvent(m_hBusy);
                    continue;
                }
                DispatchMessageW(&msg);
            }
            DestroyWindow(m_hwnd);
            DestroyWindow(m_hParent);
        });
        WaitForSingleObject(hReady, INFINITE);
        CloseHandle(hReady);
    }
    ~CPageWindow()
    {
        SetEvent(m_hRelease);
        PostMessageW(m_hwnd, WM_QUIT, 0, 0);
        m_thread.join();
        CloseHandle(m_hBusy);
        CloseHandle(m_hRelease);
    }

    HWND Handle() const { return m_hwnd; }
    ULONG Notifications() const { return m_nNotifications.load(); }

    // The page thread stops pumping; returns once it has.
    void Busy()
    {
        ResetEvent(m_hRelease);
        PostMessageW(m_hwnd, WM_APP + 100, 0, 0);
        WaitForSingleObject(m_hBusy, INFINITE);
    }
    // Lets it pump again; true when it was still waiting for this (not given up on its own).
    bool Release()
    {
        SetEvent(m_hRelease);
        // A round trip through its queue: it pumps again.
        SendMessageW(m_hwnd, WM_NULL, 0, 0);
        return m_bReleasedInTime.load();
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* pThis = reinterpret_cast<CPageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (uMsg == StateMessage || uMsg == ConnectionMessage || uMsg == PropertiesMessage)
        {
            ++pThis->m_nNotifications;
            return 0;
        }
        return CallWindowProcW(pThis->m_prevProc, hwnd, uMsg, wParam, lParam);
    }

    std::thread m_thread;
    HWND m_hParent = nullptr;
    HWND m_hwnd = nullptr;
    WNDPROC m_prevProc = nullptr;
    HANDLE m_hBusy = nullptr;
    HANDLE m_hRelease = nullptr;
    std::atomic<bool> m_bReleasedInTime{false};
    std::atomic<ULONG> m_nNotifications{0};
};

// A record saved by a filter with these values.
std::vector<BYTE> SavedRecord(int nOrder, double dLevel, double dRatio)
{
    ComPtr<IOvxIntDiff2> spParams;
    ComPtr<IPersistStream> spPersist;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spParams)));
    spParams.As(&spPersist);
    spParams->SetOrderOfIntegration(nOrder);
    spParams->SetOverrangeLevel(dLevel);
    spParams->SetBwToSampleFreq(dRatio);
    ComPtr<IStream> spStream;
    CreateStreamOnHGlobal(nullptr, TRUE, &spStream);
    spPersist->Save(spStream.Get(), FALSE);
    HGLOBAL h = nullptr;
    GetHGlobalFromStream(spStream.Get(), &h);
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(h));
    std::vector<BYTE> bytes(p, p + 44);
    GlobalUnlock(h);
    return bytes;
}

// Where the filter's output goes: the family recorder, or the platform's Null Renderer with the
// graph's clock, which completes a pause only once a sample has reached it (the family source
// delivers from Pause for it).
enum class ESink
{
    Recorder,
    NullRendererWithClock,
};

void PrintTo(ESink e, std::ostream* os) { *os << (e == ESink::Recorder ? "Recorder" : "NullRendererWithClock"); }

constexpr GUID kCLSID_NullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// The graph under stress: source -> filter -> sink, the source waiting for more blocks instead
// of ending the stream.
struct StressGraph
{
    ComPtr<IBaseFilter> spRenderer;

    CGraphHarness h;
    ComPtr<IBaseFilter> spFilter;
    ComPtr<IOvxIntDiff2> spParams;
    ComPtr<IPersistStream> spPersist;
    ComPtr<IMediaControl> spControl;
    ComPtr<IPin> spFilterInput;
    ComPtr<IOvxNotifyPropertyPage> spNotify;

    HRESULT Build(ESink eSink = ESink::Recorder)
    {
        HRESULT hr = h.Status();
        if (SUCCEEDED(hr))
            hr = h.SetFormat(Float32Signal(1000.0), 64, 4);
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter));
        if (SUCCEEDED(hr))
            hr = spFilter.As(&spParams);
        if (SUCCEEDED(hr))
            hr = spFilter.As(&spPersist);
        if (SUCCEEDED(hr))
            hr = spFilter.As(&spNotify);
        if (SUCCEEDED(hr))
        {
            spFilterInput = FindFreePin(spFilter.Get(), PINDIR_INPUT);
            hr = spFilterInput ? S_OK : E_FAIL;
        }
        // Every order can stream: differentiating needs a ratio.
        if (SUCCEEDED(hr))
            hr = spParams->SetBwToSampleFreq(0.25);
        if (SUCCEEDED(hr) && eSink == ESink::Recorder)
            hr = h.Connect(spFilter.Get());
        if (SUCCEEDED(hr) && eSink == ESink::NullRendererWithClock)
        {
            ComPtr<IPin> spRendererIn;
            ComPtr<IPin> spFilterOutput = FindFreePin(spFilter.Get(), PINDIR_OUTPUT);
            hr = CoCreateInstance(kCLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spRenderer));
            if (SUCCEEDED(hr))
                hr = h.Graph()->AddFilter(spFilter.Get(), L"Int / Diff");
            if (SUCCEEDED(hr))
                hr = h.Graph()->AddFilter(spRenderer.Get(), L"Null Renderer");
            if (SUCCEEDED(hr))
                hr = FirstPin(spRenderer.Get(), PINDIR_INPUT, &spRendererIn) ? S_OK : E_FAIL;
            if (SUCCEEDED(hr))
                hr = h.Graph()->ConnectDirect(h.SourcePin(), spFilterInput.Get(), nullptr);
            if (SUCCEEDED(hr))
                hr = h.Graph()->ConnectDirect(spFilterOutput.Get(), spRendererIn.Get(), nullptr);
            if (SUCCEEDED(hr))
                hr = h.Graph()->SetDefaultSyncSource();
        }
        if (SUCCEEDED(hr))
            hr = h.Graph()->QueryInterface(IID_PPV_ARGS(&spControl));
        if (SUCCEEDED(hr))
            hr = h.Source()->SetEndOfStream(FALSE);
        return hr;
    }

    // Releases the graph and the filter; the filter's last Release must return 0.
    ULONG Release()
    {
        if (spControl)
            spControl->Stop();
        spControl.Reset();
        spFilterInput.Reset();
        spNotify.Reset();
        spParams.Reset();
        spPersist.Reset();
        if (spRenderer && h.Graph())
            h.Graph()->RemoveFilter(spRenderer.Get());
        spRenderer.Reset();
        h.Release();
        return spFilter ? spFilter.Detach()->Release() : 0;
    }
};
}


class StressOfSink : public testing::TestWithParam<ESink>
{
};

TEST_P(StressOfSink, ParametersLoadStateChangesFlushesAndNotificationsFromSeveralThreads)
{
    const uint64_t nCycles = Cycles(2000);
    const std::vector<std::vector<BYTE>> records = {SavedRecord(-1, 90.0, 0.25), SavedRecord(1, 110.0, 0.25),
                                                    SavedRecord(-2, 50.0, 0.125), SavedRecord(0, 100.0, 0.25)};
    {
        CPageWindow page;
        StressGraph g;
        ASSERT_HR(S_OK, g.Build(GetParam()));
        ASSERT_TRUE(g.spFilterInput);
        ASSERT_HR(S_OK, g.spNotify->SetStateMessage(CPageWindow::StateMessage));
        ASSERT_HR(S_OK, g.spNotify->SetConnectionMessage(CPageWindow::ConnectionMessage));
        ASSERT_HR(S_OK, g.spNotify->SetPropertiesMessage(CPageWindow::PropertiesMessage));
        ASSERT_HR(S_OK, g.spNotify->SetNotifyWindow(page.Handle()));

        SetterCounts setterCounts;
        uint64_t nRunFailures = 0;
        HRESULT hrFirstRunFailure = S_OK;
        {
            CRandom rSetters(OrvaFuzz::Seed()), rFeeder(OrvaFuzz::Seed() + 1), rFlush(OrvaFuzz::Seed() + 2),
                rPreroll(OrvaFuzz::Seed() + 3);
            CWorker setters([&] {
                static const int Orders[] = {-2, -1, 0, 1};
                switch (rSetters.Below(5))
                {
                case 0: setterCounts.Count(g.spParams->SetOrderOfIntegration(Orders[rSetters.Below(4)])); break;
                case 1: setterCounts.Count(g.spParams->SetOverrangeLevel(rSetters.OneIn(2) ? 50.0 : 110.0)); break;
                case 2: setterCounts.Count(g.spParams->SetBwToSampleFreq(rSetters.OneIn(2) ? 0.25 : 0.125)); break;
                default:
                {
                    const std::vector<BYTE>& r = records[rSetters.Below(records.size())];
                    OrvaFuzz::CScriptedStream stream(r);
                    setterCounts.Count(g.spPersist->Load(&stream));
                    break;
                }
                }
            });
            CWorker feeder([&] {
                std::vector<float> values(1 + rFeeder.Below(200));
                for (size_t i = 0; i < values.size(); ++i)
                    values[i] = static_cast<float>(i % 17);
                BlockProperties props;
                if (rFeeder.OneIn(3))
                    props.Flags(OVX_SAMPLE_FLAG_BLOCKSTART).BlockTime(0.0);
                if (rFeeder.OneIn(4))
                    props.SampleFlags(AM_SAMPLE_DATADISCONTINUITY);
                g.h.Push(values, props);
                if (rFeeder.OneIn(64))
                    g.h.Recorder()->ClearRecords();
                // The source's queue stays short: the blocks go out as fast as they come.
                Sleep(0);
            });
            CWorker flusher([&] {
                if (rFlush.OneIn(8))
                {
                    g.spFilterInput->BeginFlush();
                    g.spFilterInput->EndFlush();
                }
                Sleep(1);
            });
            CWorker preroll([&] {
                g.h.Recorder()->SetPrerollSampleCount(static_cast<UINT>(rPreroll.Below(40)));
                Sleep(1);
            });

            // The state changes of the host, counted.
            CRandom rControl(OrvaFuzz::Seed() + 4);
            for (uint64_t n = 0; n < nCycles; ++n)
            {
                const HRESULT hr = StateChange(g.spControl.Get(), static_cast<int>(rControl.Below(3)));
                if (FAILED(hr))
                {
                    if (nRunFailures++ == 0)
                        hrFirstRunFailure = hr;
                    g.spControl->Stop();
                }
                if (rControl.OneIn(16))
                    g.h.Source()->ClearQueue();
            }
            g.spControl->Stop();
            setters.Join();
            feeder.Join();
            flusher.Join();
            preroll.Join();
            std::printf("[stress] %llu state changes; setters %llu, blocks %llu, flushes %llu, preroll counts %llu; "
                        "%lu page notifications\n",
                        static_cast<unsigned long long>(nCycles), static_cast<unsigned long long>(setters.Operations()),
                        static_cast<unsigned long long>(feeder.Operations()),
                        static_cast<unsigned long long>(flusher.Operations()),
                        static_cast<unsigned long long>(preroll.Operations()), page.Notifications());
        }
        // An order change, Load or ratio on another thread meets state changes in every phase,
        // the filters downstream already paused among them: it is taken whole or refused, no
        // state change fails for it, and once the threads are gone the graph streams again.
        std::printf("[stress] %llu state changes failed (first 0x%08lx); setters applied %llu, refused while not "
                    "stopped %llu, failed otherwise %llu (first 0x%08lx)\n",
                    static_cast<unsigned long long>(nRunFailures), static_cast<unsigned long>(hrFirstRunFailure),
                    static_cast<unsigned long long>(setterCounts.nApplied.load()),
                    static_cast<unsigned long long>(setterCounts.nRefused.load()),
                    static_cast<unsigned long long>(setterCounts.nFailed.load()),
                    static_cast<unsigned long>(setterCounts.hrFirstFailure.load()));
        EXPECT_EQ(0u, nRunFailures) << "first failure 0x" << std::hex << static_cast<unsigned long>(hrFirstRunFailure);
        EXPECT_EQ(0u, setterCounts.nFailed.load())
            << "first failure 0x" << std::hex << static_cast<unsigned long>(setterCounts.hrFirstFailure.load());
        EXPECT_HR(S_OK, g.spControl->Stop());
        // A renderer with a clock that has no sample yet completes its pause later (S_FALSE).
        EXPECT_TRUE(SUCCEEDED(g.spControl->Pause()));
        EXPECT_TRUE(SUCCEEDED(g.spControl->Run()));
        EXPECT_HR(S_OK, g.spControl->Stop());
        g.spNotify->SetNotifyWindow(nullptr);
        EXPECT_EQ(0u, g.Release());
    }
    EXPECT_HR(S_OK, ModuleCanUnloadNow(L"OvxIntDiff.ax"));
    EXPECT_HR(S_OK, FamilyCanUnloadNow());
}

INSTANTIATE_TEST_SUITE_P(Stress, StressOfSink, testing::Values(ESink::Recorder, ESink::NullRendererWithClock),
                         [](const testing::TestParamInfo<ESink>& info) {
                             return std::string(info.param == ESink::Recorder ? "Recorder" : "NullRendererWithClock");
                         });

// A host thread that sets the order in a tight loop on a connected filter while another runs
// Run/Stop cycles: the setter prepares its change outside the filter lock and holds the lock
// only to apply it, so the cycles are never starved (they took 310-362 ms each, and one Run
// never returned, while the setter created objects under the lock); every Run and Stop
// succeeds, and the setter's changes are applied or refused, never failed. Bounded by the number
// of cycles; a starved state change ends the program through the watchdog.
TEST(Stress, OrderSetInATightLoopBesideRunStopCycles)
{
    const uint64_t nCycles = Cycles(2000);
    {
        StressGraph g;
        ASSERT_EQ(S_OK, g.Build());
        SetterCounts setterCounts;
        uint64_t nRunFailures = 0;
        HRESULT hrFirstRunFailure = S_OK;
        const ULONGLONG tStart = GetTickCount64();
        {
            int nNext = 0;
            CWorker setter([&] {
                static const int Orders[] = {-2, -1, 0, 1};
                setterCounts.Count(g.spParams->SetOrderOfIntegration(Orders[nNext++ % 4]));
            });
            for (uint64_t n = 0; n < nCycles; ++n)
                for (int nWhich : {0, 2})
                {
                    const HRESULT hr = StateChange(g.spControl.Get(), nWhich);
                    if (FAILED(hr) && nRunFailures++ == 0)
                        hrFirstRunFailure = hr;
                }
            setter.Join();
            std::printf("[stress] %llu Run/Stop cycles in %llu ms beside %llu order changes: applied %llu, refused "
                        "%llu, failed otherwise %llu; %llu state changes failed\n",
                        static_cast<unsigned long long>(nCycles),
                        static_cast<unsigned long long>(GetTickCount64() - tStart),
                        static_cast<unsigned long long>(setter.Operations()),
                        static_cast<unsigned long long>(setterCounts.nApplied.load()),
                        static_cast<unsigned long long>(setterCounts.nRefused.load()),
                        static_cast<unsigned long long>(setterCounts.nFailed.load()),
                        static_cast<unsigned long long>(nRunFailures));
        }
        EXPECT_EQ(0u, nRunFailures) << "first failure 0x" << std::hex << static_cast<unsigned long>(hrFirstRunFailure);
        EXPECT_EQ(0u, setterCounts.nFailed.load())
            << "first failure 0x" << std::hex << static_cast<unsigned long>(setterCounts.hrFirstFailure.load());
        EXPECT_GT(setterCounts.nApplied.load(), 0u) << "the setter got its changes in between the cycles";
        EXPECT_EQ(0u, g.Release());
    }
    EXPECT_EQ(S_OK, ModuleCanUnloadNow(L"OvxIntDiff.ax"));
    EXPECT_EQ(S_OK, FamilyCanUnloadNow());
}

// A page whose thread stops pumping messages must not hold the filter: while it is busy, a
// state change with a notification for it runs on one thread, and on another the filter's
// locking calls must still return. Bounded waits stand in for the stall: the page is let go
// after the check, so a failure ends instead of hanging.
TEST(Stress, PageThatStopsPumpingDoesNotHoldTheFilter)
{
    {
        CPageWindow page;
        StressGraph g;
        ASSERT_HR(S_OK, g.Build());
        ASSERT_HR(S_OK, g.spNotify->SetStateMessage(CPageWindow::StateMessage));
        ASSERT_HR(S_OK, g.spNotify->SetNotifyWindow(page.Handle()));

        page.Busy();
        std::atomic<HRESULT> hrPause{E_PENDING};
        std::thread host([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            hrPause = g.spFilter->Pause();
            CoUninitialize();
        });
        // Another client of the filter (a second page, the graph's own calls) meanwhile.
        HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread other([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // Give the host's state change time to reach its notification first.
            Sleep(200);
            int nOrder = 0;
            g.spParams->GetOrderOfIntegration(&nOrder);
            FILTER_STATE state{};
            g.spFilter->GetState(0, &state);
            SetEvent(hDone);
            CoUninitialize();
        });
        const bool bReturned = WaitForSingleObject(hDone, 5000) == WAIT_OBJECT_0;
        EXPECT_TRUE(bReturned) << "a locking call waited for the busy page";
        EXPECT_TRUE(page.Release());
        other.join();
        host.join();
        CloseHandle(hDone);
        EXPECT_HR(S_OK, hrPause.load());
        EXPECT_HR(S_OK, g.spFilter->Stop());
        g.spNotify->SetNotifyWindow(nullptr);
        EXPECT_EQ(0u, g.Release());
    }
    EXPECT_HR(S_OK, ModuleCanUnloadNow(L"OvxIntDiff.ax"));
    EXPECT_HR(S_OK, FamilyCanUnloadNow());
}

namespace
{
// Busy blocks of every heap of the process.
size_t HeapBlocks()
{
    HANDLE heaps[256];
    const DWORD nHeaps = GetProcessHeaps(256, heaps);
    size_t nBlocks = 0;
    for (DWORD i = 0; i < nHeaps && i < 256; ++i)
    {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                ++nBlocks;
        HeapUnlock(heaps[i]);
    }
    return nBlocks;
}

// Wine 8 answers 0 here; on Windows the count is real.
DWORD Handles()
{
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

// One graph built, run through a block to completion and released; the filter's last Release.
ULONG BuildAndRunOnce(int nOrder)
{
    StressGraph g;
    if (FAILED(g.Build()) || FAILED(g.h.Source()->SetEndOfStream(TRUE)) ||
        FAILED(g.spParams->SetOrderOfIntegration(nOrder)))
    {
        ADD_FAILURE() << "graph not built";
        return g.Release();
    }
    std::vector<float> values(300);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i);
    g.h.Push(values, BlockProperties().Flags(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_STREAMEND).BlockTime(0.0)
                         .SampleFlags(AM_SAMPLE_DATADISCONTINUITY));
    EXPECT_HR(S_OK, g.h.Run());
    return g.Release();
}
}

// A thousand graph builds and runs leave no object of either module alive, and heap blocks and
// handles grow no more than with as many bare graph managers: Wine's filter graph manager keeps
// one heap block per graph it made (measured here with nothing of ours in it), so that is the
// baseline; a leak of ours of one block per graph would show a thousand more.
TEST(Leaks, AThousandGraphBuildsAndRunsLeaveNothingBehind)
{
    const uint64_t nGraphs = Cycles(1000);
    // The platform's one-time allocations (libraries, caches, thread pools) happen here.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(0u, BuildAndRunOnce(i % 4 - 2));
    const size_t nBareBefore = HeapBlocks();
    for (uint64_t i = 0; i < nGraphs; ++i)
    {
        ComPtr<IFilterGraph2> spGraph;
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spGraph)));
    }
    const size_t nPlatformBlocks = HeapBlocks() - nBareBefore;
    const size_t nBlocksBefore = HeapBlocks();
    const DWORD nHandlesBefore = Handles();
    uint64_t nLastReleaseNotZero = 0;
    for (uint64_t i = 0; i < nGraphs; ++i)
        nLastReleaseNotZero += BuildAndRunOnce(static_cast<int>(i % 4) - 2) != 0;
    const size_t nBlocksAfter = HeapBlocks();
    const DWORD nHandlesAfter = Handles();
    std::printf("[leaks] %llu graphs: heap blocks %zu -> %zu (bare graph managers alone: %zu more), handles "
                "%lu -> %lu\n",
                static_cast<unsigned long long>(nGraphs), nBlocksBefore, nBlocksAfter, nPlatformBlocks,
                static_cast<unsigned long>(nHandlesBefore), static_cast<unsigned long>(nHandlesAfter));
    EXPECT_EQ(0u, nLastReleaseNotZero);
    EXPECT_LT(nBlocksAfter, nBlocksBefore + nPlatformBlocks + nGraphs / 10);
    EXPECT_LT(nHandlesAfter, nHandlesBefore + nGraphs / 10);
    EXPECT_HR(S_OK, ModuleCanUnloadNow(L"OvxIntDiff.ax"));
    EXPECT_HR(S_OK, FamilyCanUnloadNow());
}
