/*
 * Moves whole files between disk and memory with the Win32 API and answers questions about paths.
 * A failing call's system code has to survive until FailWithLastError reads it, so ReadFileBytes
 * and DisplayName both put the thread's last error back after work that could change it. Writing
 * is left to COutputFile, whose Commit puts the finished file in place. Display names come from a
 * table parsed once from an environment variable, and SameFile compares absolute spellings before
 * it opens anything.
 */
#include "Tools/FileBytes.h"

#include "Tools/OutputFile.h"
#include "Tools/ToolFailure.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <utility>
#include <vector>

namespace IntDiffTool
{
std::string ReadFileBytes(const std::wstring& path)
{
    // Composed before the open, so that nothing runs between a failing CreateFileW and the reading
    // of its error code.
    const std::string what = "reading " + DisplayName(path);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        FailWithLastError(what);
    std::string bytes;
    char buffer[65536];
    for (;;)
    {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr))
        {
            // CloseHandle may change the last error, so ReadFile's code is kept across it.
            const DWORD dwError = GetLastError();
            CloseHandle(h);
            SetLastError(dwError);
            FailWithLastError(what);
        }
        // A successful read of zero bytes is the end of the file.
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    CloseHandle(h);
    return bytes;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    COutputFile file(path);
    file.Write(bytes);
    file.Commit();
}

namespace
{
// The paths as the user gave them to a wrapper that turned them into Windows paths.
const std::vector<std::pair<std::wstring, std::wstring>>& PathsAsGiven()
{
    static const std::vector<std::pair<std::wstring, std::wstring>> names = [] {
        std::vector<std::pair<std::wstring, std::wstring>> list;
        // Called without a buffer it returns the size with the terminating null; 0 means there is
        // no such variable.
        const DWORD n = GetEnvironmentVariableW(L"INTDIFF_PATH_NAMES", nullptr, 0);
        if (n == 0)
            return list;
        std::wstring text(n, L'\0');
        // The second call returns the length without the null, so this resize drops it.
        text.resize(GetEnvironmentVariableW(L"INTDIFF_PATH_NAMES", text.data(), n));
        for (size_t at = 0; at < text.size();)
        {
            // U+001E ends an entry and U+001F parts its two paths. The min turns npos into the
            // text's end, so the last entry needs no separator.
            const size_t end = std::min(text.find(L'\x1E', at), text.size());
            const std::wstring entry = text.substr(at, end - at);
            const size_t mark = entry.find(L'\x1F');
            if (mark != std::wstring::npos)
                list.emplace_back(entry.substr(0, mark), entry.substr(mark + 1));
            at = end + 1;
        }
        return list;
    }();
    return names;
}
}

std::string DisplayName(const std::wstring& path)
{
    // Named in failure texts before the failure's code is read: the last error stays as it was.
    const DWORD dwLastError = GetLastError();
    const auto& names = PathsAsGiven();
    SetLastError(dwLastError);
    for (const auto& [windows, given] : names)
        if (path == windows)
            return ToUtf8(given);
    return ToUtf8(path);
}

std::string BaseName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return ToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

namespace
{
std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}
}

std::wstring Extension(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    const size_t dot = path.find_last_of(L'.');
    // A dot before the last slash belongs to a folder: "a.b\data" has no extension.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return {};
    return Lower(path.substr(dot));
}

std::wstring FullPath(const std::wstring& path)
{
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
    // A result of the buffer's size or more is the length needed, not a path written.
    if (n == 0 || n >= std::size(buffer))
        return path;
    return std::wstring(buffer, n);
}

bool SameFile(const std::wstring& a, const std::wstring& b)
{
    if (Lower(FullPath(a)) == Lower(FullPath(b)))
        return true;
    // Another name of the same file (a link, another spelling): the same volume and file index.
    auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
        // Access 0 asks for no read or write right, enough to query the identity.
        const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const BOOL ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        return ok != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    // A file that cannot be opened, such as an output not created yet, counts as different.
    return identity(a, ia) && identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}
}
