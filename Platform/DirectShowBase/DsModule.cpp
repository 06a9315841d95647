#include "Platform/DirectShowBase/DsCommon.h"

HINSTANCE g_hInst = nullptr;

HINSTANCE DsModuleInstance()
{
    if (g_hInst == nullptr) {
        HMODULE h = nullptr;
        // The module this code is linked into: the DLL for a server, the program otherwise.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(&DsModuleInstance), &h))
            g_hInst = h;
    }
    return g_hInst;
}

LPWSTR DsCoTaskStrDup(LPCWSTR psz)
{
    if (psz == nullptr)
        psz = L"";
    size_t cch = wcslen(psz) + 1;
    auto p = static_cast<LPWSTR>(CoTaskMemAlloc(cch * sizeof(WCHAR)));
    if (p)
        memcpy(p, psz, cch * sizeof(WCHAR));
    return p;
}
