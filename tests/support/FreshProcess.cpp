#include "tests/support/FreshProcess.h"

#include "tests/support/ChildProcess.h"

#include <string>

namespace OrvaTest
{
bool InFreshProcess()
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() == 1)
        return true;
    const testing::TestInfo& test = *unit.current_test_info();
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    // A test of start-up takes a few seconds at most; one that hangs fails here instead of
    // holding the whole program until CTest's timeout.
    const ChildRun run = RunThisProgram(L"--gtest_filter=" + std::wstring(name.begin(), name.end()), 120000);
    // A filter that matched nothing would also exit with 0.
    const bool ranOne = run.output.find("[  PASSED  ] 1 test.") != std::string::npos;
    EXPECT_TRUE(run.bStarted && run.bEnded && run.dwExitCode == 0 && ranOne)
        << "in a process of its own, " << name << (run.bEnded ? "" : " did not end within 120 s and")
        << " gave (exit code " << run.dwExitCode << "):\n" << run.output;
    return false;
}
}
