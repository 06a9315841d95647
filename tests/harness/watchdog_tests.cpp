// The watchdog of the graph tests ends a test whose wait never returns, and says which test and
// which wait: this program runs itself for a test that blocks.
#include "tests/support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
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
    wchar_t program[MAX_PATH] = {}, folder[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    GetTempPathW(MAX_PATH, folder);
    const std::wstring log = std::wstring(folder) + L"watchdog_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hLog = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hLog);
    std::wstring commandLine = L"\"" + std::wstring(program) +
                               L"\" --gtest_filter=Watchdog.DISABLED_BlocksInAWaitThatNeverEnds --gtest_also_run_disabled_tests";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hLog;
    si.hStdError = hLog;
    PROCESS_INFORMATION pi{};
    const BOOL bStarted =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(hLog);
    ASSERT_TRUE(bStarted);
    const DWORD dwWait = WaitForSingleObject(pi.hProcess, 20000);
    if (dwWait != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 1);
    DWORD dwCode = 0;
    GetExitCodeProcess(pi.hProcess, &dwCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    std::stringstream output;
    output << std::ifstream(log.c_str()).rdbuf();
    DeleteFileW(log.c_str());
    SCOPED_TRACE(output.str());
    ASSERT_EQ(WAIT_OBJECT_0, dwWait) << "the blocked test ran on";
    EXPECT_EQ(OrvaTest::kExitCode, dwCode);
    const std::string text = output.str();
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
}
