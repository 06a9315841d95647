#include "tests/support/FreshProcess.h"

#include <windows.h>

#include <string>

namespace OrvaTest
{
namespace
{
// Runs the command line with its output in a pipe; the exit code, or -1 when it did not start.
long RunAndCollect(std::wstring commandLine, std::string& output)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0))
        return -1;
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &si, &pi);
    CloseHandle(hWrite);
    if (!started) {
        CloseHandle(hRead);
        return -1;
    }
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(hRead, buffer, sizeof buffer, &read, nullptr) && read != 0)
        output.append(buffer, read);
    CloseHandle(hRead);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<long>(code);
}
}

bool InFreshProcess()
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() == 1)
        return true;
    const testing::TestInfo& test = *unit.current_test_info();
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    wchar_t program[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH * 2);
    const std::wstring commandLine = L"\"" + std::wstring(program) + L"\" --gtest_filter=" +
                                     std::wstring(name.begin(), name.end());
    std::string output;
    const long code = RunAndCollect(commandLine, output);
    // A filter that matched nothing would also exit with 0.
    const bool ranOne = output.find("[  PASSED  ] 1 test.") != std::string::npos;
    EXPECT_TRUE(code == 0 && ranOne) << "in a process of its own, " << name << " gave (exit code " << code
                                     << "):\n" << output;
    return false;
}
}
