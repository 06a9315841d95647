// The watchdog of the graph tests. A call into a filter graph can block for good (a deadlock in a
// filter, a platform filter that never ends its stream); CTest would then wait for its timeout
// and report nothing useful. Linking orva_test_watchdog bounds every test of the executable
// (kTestLimitMs, or ORVA_WATCHDOG_TEST_LIMIT seconds, 0 for none); a test names what it waits for with Awaiting, which can bound that wait more
// tightly. When a limit passes, the watchdog prints the test, what it was waiting for and for how
// long, and ends the process with kExitCode: the blocked threads cannot be unwound.
#pragma once

#include <windows.h>

#include <string>

namespace OrvaTest
{
inline constexpr DWORD kTestLimitMs = 120000;
inline constexpr DWORD kWaitLimitMs = 60000;
inline constexpr UINT kExitCode = 124;

// Names what the calling test waits for while it lives, bounded by dwLimitMs. Nests: the report
// lists every open wait, outermost first.
class Awaiting
{
public:
    explicit Awaiting(std::string what, DWORD dwLimitMs = kWaitLimitMs);
    ~Awaiting();
    Awaiting(const Awaiting&) = delete;
    Awaiting& operator=(const Awaiting&) = delete;

private:
    unsigned long long m_nId;
};
}
