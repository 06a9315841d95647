/*
 * Ends the test process when a test, or a named wait inside one, passes its deadline. The test
 * listener and the Awaiting objects write deadlines into one shared State under its lock, then
 * call Changed() to wake a background thread. That thread sleeps until the nearest deadline and
 * calls Expire() once one has passed.
 */
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace OrvaTest
{
namespace
{
struct Wait
{
    unsigned long long nId;
    std::string what;
    DWORD dwLimitMs;
    ULONGLONG tDeadline;
};

// Never destroyed: the watchdog thread reads it until the process is gone, static destructors
// included.
struct State
{
    CRITICAL_SECTION cs;
    // Auto-reset, so a change signalled while the thread is not yet waiting is kept and ends its
    // next wait at once.
    HANDLE hChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::string strTest;
    ULONGLONG tTestDeadline = 0;   // 0: no test runs
    std::vector<Wait> waits;
    unsigned long long nNextId = 1;

    State() { InitializeCriticalSection(&cs); }
};

State& TheState()
{
    static State* const p = new State;
    return *p;
}

// Called with s.cs held, so the test name and the list of waits cannot change while the report is
// built.
[[noreturn]] void Expire(State& s, const std::string& reason)
{
    std::string text = "\n[ WATCHDOG ] " + s.strTest + ": " + reason;
    for (const Wait& w : s.waits)
        text += "\n[ WATCHDOG ]   waiting for " + w.what;
    text += "\n[ WATCHDOG ] the test process ends here: its blocked calls cannot be unwound\n";
    fflush(stdout);
    fputs(text.c_str(), stderr);
    fflush(stderr);
    // Runs no destructors or DLL detach code, which a blocked thread could stall.
    TerminateProcess(GetCurrentProcess(), kExitCode);
    ExitProcess(kExitCode);
}

// kTestLimitMs, or ORVA_WATCHDOG_TEST_LIMIT seconds for long runs of a count-bounded program
// (0: the whole test is not bounded; its named waits still are).
ULONGLONG TestLimitMs()
{
    const char* psz = std::getenv("ORVA_WATCHDOG_TEST_LIMIT");
    // "90" gives 90000 ms; text that does not start with a number gives 0, thus no limit for the
    // test.
    return psz == nullptr || *psz == 0 ? kTestLimitMs : std::strtoull(psz, nullptr, 10) * 1000;
}

DWORD WINAPI WatchdogThread(void*)
{
    State& s = TheState();
    for (;;) {
        DWORD dwSleep = INFINITE;
        EnterCriticalSection(&s.cs);
        const ULONGLONG tNow = GetTickCount64();
        if (s.tTestDeadline != 0) {
            if (tNow >= s.tTestDeadline)
                Expire(s, "not finished after " + std::to_string(TestLimitMs() / 1000) + " s");
            dwSleep = static_cast<DWORD>(s.tTestDeadline - tNow);
        }
        for (const Wait& w : s.waits) {
            if (tNow >= w.tDeadline)
                Expire(s, "no answer after " + std::to_string(w.dwLimitMs / 1000) + " s for " + w.what);
            // The nearest deadline wins: with 9000 ms left for the test and 3000 ms for a wait,
            // the thread sleeps 3000 ms.
            dwSleep = std::min(dwSleep, static_cast<DWORD>(w.tDeadline - tNow));
        }
        LeaveCriticalSection(&s.cs);
        WaitForSingleObject(s.hChanged, dwSleep);
    }
}

void Changed()
{
    // The first call starts the thread; later calls only signal it.
    static const HANDLE hThread = CreateThread(nullptr, 0, WatchdogThread, nullptr, 0, nullptr);
    (void)hThread;
    SetEvent(TheState().hChanged);
}

class Listener : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo& info) override
    {
        State& s = TheState();
        EnterCriticalSection(&s.cs);
        s.strTest = std::string(info.test_suite_name()) + "." + info.name();
        const ULONGLONG tLimit = TestLimitMs();
        s.tTestDeadline = tLimit == 0 ? 0 : GetTickCount64() + tLimit;
        // An Awaiting left from an earlier test loses its entry here; its destructor then finds no
        // matching id and removes nothing.
        s.waits.clear();
        LeaveCriticalSection(&s.cs);
        Changed();
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        State& s = TheState();
        EnterCriticalSection(&s.cs);
        // Lifts only the test's own limit; waits still listed keep their deadlines.
        s.tTestDeadline = 0;
        LeaveCriticalSection(&s.cs);
        Changed();
    }
};

// Runs during static initialization, before the tests start; the listener list takes ownership of
// the object.
const bool s_bRegistered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new Listener);
    return true;
}();
}

Awaiting::Awaiting(std::string what, DWORD dwLimitMs)
{
    State& s = TheState();
    EnterCriticalSection(&s.cs);
    m_nId = s.nNextId++;
    s.waits.push_back(Wait{m_nId, std::move(what), dwLimitMs, GetTickCount64() + dwLimitMs});
    LeaveCriticalSection(&s.cs);
    Changed();
}

Awaiting::~Awaiting()
{
    State& s = TheState();
    EnterCriticalSection(&s.cs);
    // Looked up by id because waits may end in any order and two may share the same text.
    for (auto it = s.waits.begin(); it != s.waits.end(); ++it)
        if (it->nId == m_nId) {
            s.waits.erase(it);
            break;
        }
    LeaveCriticalSection(&s.cs);
    Changed();
}
}
