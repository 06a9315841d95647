#include "Tools/BatchRunner.h"

#include "Tools/FileBytes.h"
#include "Tools/Interrupt.h"
#include "Tools/OutputFile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace IntDiffTool
{
namespace
{
[[noreturn]] void Usage(const std::string& text)
{
    throw CUsageError(text + " (see: intdiff process --help)");
}

// One argument as the C runtime splits a command line again.
std::wstring Quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t nBackslashes = 0;
    for (wchar_t c : arg)
    {
        if (c == L'\\')
        {
            ++nBackslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * nBackslashes + 1 : nBackslashes, L'\\');
        nBackslashes = 0;
        out.push_back(c);
    }
    out.append(2 * nBackslashes, L'\\');
    return out + L"\"";
}

std::wstring OwnPath()
{
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size())
        FailWithLastError("finding the tool's own program file");
    path.resize(n);
    return path;
}

struct Job
{
    std::wstring input, output;
};

struct Outcome
{
    DWORD dwExitCode = 1;
    std::string stderrText;
    double dSeconds = 0.0;
};

// Runs the tool once, its standard error collected, standard input and output on NUL.
Outcome RunChild(const std::wstring& program, const std::vector<std::wstring>& args)
{
    const auto start = std::chrono::steady_clock::now();
    std::wstring commandLine = Quoted(program);
    for (const auto& a : args)
        commandLine += L" " + Quoted(a);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0))
        FailWithLastError("creating a pipe for a run's messages");
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE hNul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hNul;
    si.hStdOutput = hNul;
    si.hStdError = hWrite;
    PROCESS_INFORMATION pi{};
    const BOOL bStarted = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &si, &pi);
    const DWORD dwError = GetLastError();
    CloseHandle(hWrite);
    if (hNul != INVALID_HANDLE_VALUE)
        CloseHandle(hNul);
    Outcome outcome;
    if (!bStarted)
    {
        CloseHandle(hRead);
        outcome.stderrText = "intdiff: starting a run failed (system error " + std::to_string(dwError) + ")\n";
        return outcome;
    }
    char buffer[4096];
    for (DWORD n = 0; ReadFile(hRead, buffer, sizeof buffer, &n, nullptr) && n > 0;)
        outcome.stderrText.append(buffer, n);
    CloseHandle(hRead);
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &outcome.dwExitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    outcome.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

// The line of a run's summary that starts with prefix (after its indentation), without it.
std::string SummaryField(const std::string& text, const std::string& prefix)
{
    const size_t at = text.find("\n  " + prefix);
    if (at == std::string::npos)
        return {};
    const size_t from = at + 3 + prefix.size();
    return text.substr(from, text.find('\n', from) - from);
}

// The failure line of a run (the last line that starts with "intdiff: "), without the prefix.
std::string FailureLine(const std::string& text)
{
    std::string last;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.rfind("intdiff: ", 0) == 0)
            last = line.substr(9);
        at = end + 1;
    }
    return last.empty() ? "the run ended without saying why" : last;
}

std::string Seconds(double d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", d);
    return text;
}
}

const std::vector<OptionSpec>& BatchOptions()
{
    static const std::vector<OptionSpec> options{
        {"out-dir", "DIR", "many inputs: process every IN into DIR, the output named from the input's\n"
                           "name and --out-ext; one line per file and a total (exit code 1 when any failed)"},
        {"out-ext", "csv|wav", "with --out-dir: the outputs' type (default csv)"},
        {"jobs", "N", "with --out-dir: files processed at once (default: one per processor)"},
    };
    return options;
}

int RunBatch(const CArguments& args)
{
    const std::wstring outDir = *args.Text("out-dir");
    const std::string ext = args.Choice("out-ext", {"csv", "wav"}).value_or("csv");
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const int nJobs = args.Integer("jobs", 1, 1024).value_or(static_cast<int>(std::max<DWORD>(1, info.dwNumberOfProcessors)));
    if (args.Has("generate"))
        Usage("--out-dir takes input files, not --generate");
    if (args.Has("plot"))
        Usage("--plot names one file: it does not go with --out-dir");
    if (args.Positional().empty())
        Usage("give the input files before --out-dir");
    const DWORD dwAttributes = GetFileAttributesW(outDir.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        Usage("the output folder " + DisplayName(outDir) + " does not exist");

    // Every output name once: two inputs of the same name would write one file twice.
    std::vector<Job> jobs;
    std::map<std::wstring, std::wstring> byOutput;
    std::wstring folder = outDir;
    // The separator the user wrote, so that the names in the messages read as given.
    const wchar_t separator = folder.find(L'/') != std::wstring::npos && folder.find(L'\\') == std::wstring::npos ? L'/' : L'\\';
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += separator;
    for (const std::wstring& input : args.Positional())
    {
        const std::wstring inExt = Extension(input);
        const std::string base = BaseName(input);
        const std::string stem = base.substr(0, base.size() - std::min(base.size(), inExt.size()));
        Job job{input, folder + FromUtf8(stem) + L"." + FromUtf8(ext)};
        std::wstring key = job.output;
        std::transform(key.begin(), key.end(), key.begin(), ::towlower);
        if (const auto it = byOutput.find(key); it != byOutput.end())
            Usage("the inputs " + DisplayName(it->second) + " and " + DisplayName(input) + " would both be written to " +
                  DisplayName(job.output));
        byOutput.emplace(key, input);
        jobs.push_back(job);
    }

    const std::wstring program = OwnPath();
    const std::vector<std::wstring> options = args.OptionArguments({"out-dir", "out-ext", "jobs"});
    const auto start = std::chrono::steady_clock::now();
    std::atomic<size_t> next{0};
    std::mutex print;
    size_t nFailed = 0, nValues = 0;
    auto worker = [&] {
        for (size_t i; !InterruptRequested() && (i = next++) < jobs.size();)
        {
            const Job& job = jobs[i];
            std::vector<std::wstring> childArgs{L"process", job.input, job.output};
            childArgs.insert(childArgs.end(), options.begin(), options.end());
            const Outcome o = RunChild(program, childArgs);
            std::string line;
            std::lock_guard<std::mutex> guard(print);
            if (o.dwExitCode == 0)
            {
                const std::string values = SummaryField(o.stderrText, "values in: ");
                const unsigned long long n = std::strtoull(values.c_str(), nullptr, 10);
                nValues += n;
                line = "intdiff: " + DisplayName(job.input) + " -> " + DisplayName(job.output) + ": " +
                       std::to_string(n) + " values, " + Seconds(o.dSeconds) + "\n";
            }
            else
            {
                ++nFailed;
                line = "intdiff: " + DisplayName(job.input) + " failed (exit code " + std::to_string(o.dwExitCode) +
                       "): " + FailureLine(o.stderrText) + "\n";
            }
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < std::min<int>(nJobs, static_cast<int>(jobs.size())); ++k)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();
    CheckInterrupted();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t nDone = jobs.size() - nFailed;
    const std::string total = "intdiff: " + std::to_string(jobs.size()) + " files: " + std::to_string(nDone) +
                              " written, " + std::to_string(nFailed) + " failed; " + std::to_string(nValues) +
                              " values in " + Seconds(dSeconds) + " with " +
                              std::to_string(std::min<size_t>(nJobs, jobs.size())) + " at once\n";
    std::fwrite(total.data(), 1, total.size(), stderr);
    return nFailed ? 1 : 0;
}
}
