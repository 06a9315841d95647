/*
 * Lists the modules of the process, caches the list and picks those that hold string tables.
 * GetStringModules filters the result of GetLoadedModules, which takes a new snapshot on request
 * or while the cache is empty. The handles carry no reference, so a module may be unloaded while
 * its handle is still listed; GetModuleFilename answers that case with an empty name.
 */
#include "Shared/Common/System/Module.h"
#include "Shared/Common/Include/Algorithm/ProcessWide.h"

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"
#include "Shared/Common/System/Library.h"
#include "Shared/Common/Text/OrvaText.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <mutex>

namespace Orvanta::Module
{
namespace
{
// An empty vector means that no snapshot has been stored yet.
struct ModuleList
{
    std::mutex lock;
    std::vector<HMODULE> modules;
};

ModuleList& List() { return ProcessWide<ModuleList>(); }

[[noreturn]] void RaiseLastError(int nLine)
{
    COrvaException(GetLastErrorSticky(FALSE), nullptr)
        .SetLocation({"Orvanta::Module::GetCurrentModuleHandles", __FILE__, nLine})
        .Throw();
}

struct CSnapshot
{
    HANDLE h;
    ~CSnapshot()
    {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
};

// Judges by the file name alone: a path ending in \MFC140U.dll is cut to "mfc140u" and matches. A
// module that has gone away has an empty name and doesn't match.
bool IsMfcModule(HMODULE hModule)
{
    std::wstring name = GetModuleFilename(hModule);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name.erase(dot);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](wchar_t ch) { return static_cast<wchar_t>(std::towlower(ch)); });
    return name.starts_with(L"mfc");
}
}

std::vector<HMODULE> GetCurrentModuleHandles()
{
    CSnapshot snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0)};
    // The snapshot fails with ERROR_BAD_LENGTH while the module list changes under it.
    while ((snapshot.h == INVALID_HANDLE_VALUE || snapshot.h == nullptr) &&
           GetLastError() == ERROR_BAD_LENGTH)
        snapshot.h = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot.h == INVALID_HANDLE_VALUE || snapshot.h == nullptr)
        RaiseLastError(__LINE__);

    std::vector<HMODULE> modules;
    MODULEENTRY32W entry = {};
    // Module32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    if (!Module32FirstW(snapshot.h, &entry))
        RaiseLastError(__LINE__);
    do
        modules.push_back(entry.hModule);
    while (Module32NextW(snapshot.h, &entry));
    return modules;
}

std::vector<HMODULE> GetLoadedModules(bool bRefresh)
{
    ModuleList& list = List();
    if (!bRefresh)
    {
        // The lock ends with this block, so the snapshot below is taken without it. Two threads
        // may then both take one, and the later store wins.
        std::lock_guard guard(list.lock);
        if (!list.modules.empty())
            return list.modules;
    }
    std::vector<HMODULE> modules = GetCurrentModuleHandles();
    std::lock_guard guard(list.lock);
    list.modules = modules;
    // Callers get a copy and can walk it without the lock.
    return modules;
}

std::vector<HMODULE> GetStringModules(int nScope, bool bRefresh)
{
    std::vector<HMODULE> modules;
    if (nScope == 0)
        return modules;
    // Scope 1 admits only MFC modules, other nonzero scopes admit each module; both require a
    // string table.
    for (HMODULE hModule : GetLoadedModules(bRefresh))
        if ((nScope != 1 || IsMfcModule(hModule)) && Text::HoldsStringTable(hModule))
            modules.push_back(hModule);
    return modules;
}

std::wstring GetModuleFilename(HMODULE hModule)
{
    constexpr const char* Function = "Orvanta::Module::GetModuleFilename";
    ORVA_ASSERT(!IsResourceOnly(hModule), Function);
    // Paths longer than MAX_PATH exist; a truncated path would name another file.
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        // One less than the buffer holds. A truncated path returns exactly this size, so only a
        // smaller length proves that the path is complete.
        const DWORD size = static_cast<DWORD>(path.size() - 1);
        const DWORD length = GetModuleFileNameW(hModule, path.data(), size);
        if (length == 0)
            break;
        if (length < size)
        {
            path.resize(length);
            return path;
        }
        // The buffer doubles from 260 (520, 1040 and so on) and reaches 33280 after seven steps,
        // where the search gives up.
        if (path.size() >= 32768)
            break;
        path.resize(path.size() * 2);
    }
    // Both breaks lead here, so the last error must still be that of GetModuleFileNameW.
    COrvaException e(GetLastErrorSticky(FALSE), nullptr);
    e.SetLocation(ORVA_LOCATION(Function)).SetArguments(hModule);
    // A module that went away in the meantime simply has no name.
    if (e.GetHResult() == ERROR_MOD_NOT_FOUND || e.GetHResult() == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))
        e.SetHResult(0);
    e.ThrowIfFailed();
    return {};
}
}
