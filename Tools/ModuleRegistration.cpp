/*
 * Registers the COM modules listed in an environment variable, unless the registry already has
 * their classes from those paths. EnsureModulesRegistered splits the list and looks for stale
 * modules without a lock, so a run with nothing to do takes no mutex. Otherwise it takes the named
 * mutex, looks again and calls the DllRegisterServer of what is still stale. It has to run before
 * the tool creates objects of these classes.
 */
#include "Tools/ModuleRegistration.h"

#include "Contracts/OvxInterfaces.h"
#include "Family/OvxFamilyFilters.h"
#include "Tools/ToolFailure.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace IntDiffTool
{
namespace
{
std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// The classes of each module that the tool creates, to see whether the registry has them from
// the module (a build that added a class needs registering again, though the path is the same).
std::vector<const GUID*> ClassesOf(const std::wstring& path)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0: the whole text is the
    // name.
    const std::wstring name = Lower(path.substr(path.find_last_of(L"\\/") + 1));
    if (name == L"ovxfamily.dll")
        return {&CLSID_OvxSignalSource, &CLSID_OvxSignalRecorder, &CLSID_OvxSignalAdapter, &CLSID_OvxHighPass};
    if (name == L"ovxintdiff.ax")
        return {&CLSID_OvxIntDiff};
    // For an unknown name the empty list makes stale() true, so such a module is registered on
    // every run.
    return {};
}

bool RegisteredFrom(const GUID& clsid, const std::wstring& path)
{
    wchar_t guid[64];
    StringFromGUID2(clsid, guid, 64);
    const std::wstring key = std::wstring(L"CLSID\\") + guid + L"\\InprocServer32";
    wchar_t value[MAX_PATH * 4];
    DWORD cb = sizeof value;
    // A missing key or value, or a path too long for the buffer, counts as not registered.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &cb) != ERROR_SUCCESS)
        return false;
    return Lower(value) == Lower(path);
}

void Register(const std::wstring& path)
{
    const std::string what = "registering " + ToUtf8(path);
    HMODULE h = LoadLibraryW(path.c_str());
    if (!h)
        FailWithLastError(what);
    using Entry = HRESULT(STDAPICALLTYPE*)();
    const auto pfn = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(h, "DllRegisterServer")));
    // The result is kept until the module is unloaded, since Check raises on failure and would
    // skip FreeLibrary.
    const HRESULT hr = pfn ? pfn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(h);
    Check(hr, what);
}
}

void EnsureModulesRegistered()
{
    const DWORD n = GetEnvironmentVariableW(L"INTDIFF_MODULES", nullptr, 0);
    if (n == 0)
        return;
    std::wstring list(n, L'\0');
    list.resize(GetEnvironmentVariableW(L"INTDIFF_MODULES", list.data(), n));
    std::vector<std::wstring> modules;
    for (size_t start = 0; start <= list.size();)
    {
        const size_t end = std::min(list.find(L';', start), list.size());
        // Drops empty items, as from "a;;b" or a trailing ';'.
        if (end > start)
            modules.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    auto stale = [](const std::wstring& path) {
        const std::vector<const GUID*> classes = ClassesOf(path);
        return classes.empty() ||
               std::any_of(classes.begin(), classes.end(), [&](const GUID* p) { return !RegisteredFrom(*p, path); });
    };
    bool bAny = false;
    for (const std::wstring& m : modules)
        bAny = bAny || stale(m);
    if (!bAny)
        return;
    const HANDLE hMutex = CreateMutexW(nullptr, FALSE, L"Local\\OrvantaIntDiffModuleRegistration");
    if (hMutex)
        WaitForSingleObject(hMutex, INFINITE);
    try
    {
        // Another run may have registered them meanwhile.
        for (const std::wstring& m : modules)
            if (stale(m))
                Register(m);
    }
    catch (...)
    {
        // A failed registration must free the mutex too, or runs waiting for it would stay blocked
        // while this process lives.
        if (hMutex)
        {
            ReleaseMutex(hMutex);
            CloseHandle(hMutex);
        }
        throw;
    }
    if (hMutex)
    {
        ReleaseMutex(hMutex);
        CloseHandle(hMutex);
    }
}
}
