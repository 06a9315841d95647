// The watchdog of the graph tests ends a test whose wait never returns, and says which test and
// which wait; a test that crashes ends its process at once instead of waiting for a debugger.
// This program runs itself for a test that blocks and for one that crashes.
#include "tests/support/ChildProcess.h"
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace
{
TEST(Watchdog, DISABLED_BlocksInAWaitThatNeverEnds)
{
    OrvaTest::Awaiting outer("the outer step");
    OrvaTest::Awaiting inner("an event nobody sets", 1000);
    HANDLE hNever = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(hNever, 30000);
    ADD_FAILURE() << "the watchdog let the test go on";
}

TEST(Watchdog, EndsABlockedTestAndNamesItsWaits)
{
    const OrvaTest::ChildRun run = OrvaTest::RunThisProgram(
        L"--gtest_filter=Watchdog.DISABLED_BlocksInAWaitThatNeverEnds --gtest_also_run_disabled_tests", 20000);
    ASSERT_TRUE(run.bStarted);
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(run.bEnded) << "the blocked test ran on";
    EXPECT_EQ(OrvaTest::kExitCode, run.dwExitCode);
    const std::string& text = run.output;
    EXPECT_NE(std::string::npos,
              text.find("[ WATCHDOG ] Watchdog.DISABLED_BlocksInAWaitThatNeverEnds: no answer after 1 s for an "
                        "event nobody sets"));
    const size_t nOuter = text.find("waiting for the outer step");
    const size_t nInner = text.find("waiting for an event nobody sets");
    EXPECT_NE(std::string::npos, nOuter);
    EXPECT_NE(std::string::npos, nInner);
    EXPECT_LT(nOuter, nInner) << "outermost first";
    EXPECT_EQ(std::string::npos, text.find("the watchdog let the test go on"));
}

TEST(Watchdog, DISABLED_CrashesOutsideAnyHandler)
{
    volatile int* p = nullptr;
    *p = 1;
}

// Wine starts the debugger of its prefix on a crash; the test prefix names one that returns at
// once, so that the process ends with the fault instead of hanging.
TEST(Watchdog, ACrashEndsItsProcessAtOnce)
{
    const OrvaTest::ChildRun run = OrvaTest::RunThisProgram(
        L"--gtest_filter=Watchdog.DISABLED_CrashesOutsideAnyHandler --gtest_also_run_disabled_tests "
        L"--gtest_catch_exceptions=0",
        20000);
    ASSERT_TRUE(run.bStarted);
    SCOPED_TRACE(run.output);
    EXPECT_TRUE(run.bEnded) << "the crashed test waited for a debugger";
    EXPECT_NE(0u, run.dwExitCode);
    EXPECT_EQ(std::string::npos, run.output.find("[  PASSED  ]"));
}
}
