#include "Tools/ModuleRegistration.h"

#include "Contracts/OvxInterfaces.h"
#include "Family/OvxFamilyFilters.h"
#include "Tools/ToolFailure.h"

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

// A class each module registers, to see where the registry has the module.
const GUID* ClassOf(const std::wstring& path)
{
    const std::wstring name = Lower(path.substr(path.find_last_of(L"\\/") + 1));
    if (name == L"ovxfamily.dll")
        return &CLSID_OvxSignalSource;
    if (name == L"ovxintdiff.ax")
        return &CLSID_OvxIntDiff;
    return nullptr;
}

bool RegisteredFrom(const GUID& clsid, const std::wstring& path)
{
    wchar_t guid[64];
    StringFromGUID2(clsid, guid, 64);
    const std::wstring key = std::wstring(L"CLSID\\") + guid + L"\\InprocServer32";
    wchar_t value[MAX_PATH * 4];
    DWORD cb = sizeof value;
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
        if (end > start)
            modules.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    auto stale = [](const std::wstring& path) {
        const GUID* pClass = ClassOf(path);
        return !pClass || !RegisteredFrom(*pClass, path);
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
