#include "tests/support/ChildProcess.h"

#include <fstream>
#include <sstream>

namespace OrvaTest
{
ChildRun RunThisProgram(const std::wstring& arguments, DWORD dwTimeoutMs)
{
    ChildRun run;
    wchar_t program[MAX_PATH * 2] = {}, folder[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH * 2);
    GetTempPathW(MAX_PATH, folder);
    // The output goes to a file rather than a pipe: a child that hangs cannot block the reader,
    // and the file holds what it printed until it was ended. The name is this process's own,
    // since every test process of a prefix shares the temporary folder.
    static LONG nRuns = 0;
    const std::wstring log = std::wstring(folder) + L"child_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                             std::to_wstring(InterlockedIncrement(&nRuns)) + L".txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hLog = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hLog == INVALID_HANDLE_VALUE)
        return run;
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hLog;
    si.hStdError = hLog;
    PROCESS_INFORMATION pi{};
    run.bStarted =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != FALSE;
    CloseHandle(hLog);
    if (run.bStarted)
    {
        run.bEnded = WaitForSingleObject(pi.hProcess, dwTimeoutMs) == WAIT_OBJECT_0;
        if (!run.bEnded)
        {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 5000);
        }
        GetExitCodeProcess(pi.hProcess, &run.dwExitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    std::stringstream text;
    text << std::ifstream(log.c_str(), std::ios::binary).rdbuf();
    run.output = text.str();
    DeleteFileW(log.c_str());
    return run;
}
}
