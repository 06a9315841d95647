#include "Platform/DirectShowBase/DsRegister.h"

namespace {

// A null name writes the key's default value. The size is in bytes and includes the terminator:
// "Both" is stored as (4 + 1) * 2 = 10 bytes.
HRESULT WriteString(HKEY hKey, LPCWSTR pszName, LPCWSTR pszValue)
{
    LONG r = RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                            DWORD((wcslen(pszValue) + 1) * sizeof(WCHAR)));
    return HRESULT_FROM_WIN32(r);
}

HRESULT RegisterComKeys(const CFactoryTemplate& t, LPCWSTR pszModulePath)
{
    // A GUID in braces is 38 characters, 39 with the terminator. With the six of "CLSID\" in
    // front, the key path needs 45 of its 64.
    WCHAR szClsid[40];
    if (!StringFromGUID2(*t.m_ClsID, szClsid, 40))
        return E_UNEXPECTED;
    WCHAR szKey[64] = L"CLSID\\";
    wcscat_s(szKey, szClsid);

    HKEY hKey = nullptr;
    LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, szKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr);
    if (r != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(r);
    HRESULT hr = WriteString(hKey, nullptr, t.m_Name ? t.m_Name : L"");
    HKEY hServer = nullptr;
    // From here each step runs only if the one before succeeded, and control still falls through
    // to close both keys.
    if (SUCCEEDED(hr)) {
        r = RegCreateKeyExW(hKey, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &hServer, nullptr);
        hr = HRESULT_FROM_WIN32(r);
    }
    if (SUCCEEDED(hr))
        hr = WriteString(hServer, nullptr, pszModulePath);
    if (SUCCEEDED(hr))
        hr = WriteString(hServer, L"ThreadingModel", L"Both");
    if (hServer)
        RegCloseKey(hServer);
    RegCloseKey(hKey);
    return hr;
}

HRESULT UnregisterComKeys(const CFactoryTemplate& t)
{
    WCHAR szClsid[40];
    if (!StringFromGUID2(*t.m_ClsID, szClsid, 40))
        return E_UNEXPECTED;
    HKEY hClsid = nullptr;
    LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS, &hClsid);
    if (r != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(r);
    // Removes the class key with its subkeys, InprocServer32 included. A key that is already gone
    // counts as success, so unregistering twice works.
    r = RegDeleteTreeW(hClsid, szClsid);
    RegCloseKey(hClsid);
    if (r == ERROR_FILE_NOT_FOUND)
        r = ERROR_SUCCESS;
    return HRESULT_FROM_WIN32(r);
}

} // namespace

HRESULT DsRegisterTemplates(const CFactoryTemplate* pTemplates, int cTemplates,
                            LPCWSTR pszModulePath, BOOL bRegister)
{
    HRESULT hrFirst = S_OK;
    auto keep = [&hrFirst](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(hrFirst))
            hrFirst = hr;
    };
    if (bRegister) {
        CheckPointer(pszModulePath, E_POINTER);
        for (int i = 0; i < cTemplates; ++i)
            keep(RegisterComKeys(pTemplates[i], pszModulePath));
        if (FAILED(hrFirst))
            return hrFirst;
    }

    HRESULT hrInit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IFilterMapper2* pMapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&pMapper));
    if (SUCCEEDED(hr)) {
        for (int i = 0; i < cTemplates; ++i)
            if (pTemplates[i].m_pAMovieSetup_Filter)
                keep(DsRegisterFilterSetup(pMapper, pTemplates[i].m_pAMovieSetup_Filter, bRegister));
        pMapper->Release();
    } else {
        keep(hr);
    }
    if (SUCCEEDED(hrInit))
        CoUninitialize();

    if (!bRegister)
        for (int i = 0; i < cTemplates; ++i)
            keep(UnregisterComKeys(pTemplates[i]));
    return hrFirst;
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister)
{
    WCHAR szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameW(DsModuleInstance(), szPath, MAX_PATH);
    // A return equal to the buffer size means the path was cut off; failing here keeps a truncated
    // path out of the registry.
    if (cch == 0 || cch >= MAX_PATH)
        return cch == 0 ? HRESULT_FROM_WIN32(GetLastError()) : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return DsRegisterTemplates(g_Templates, g_cTemplates, szPath, bRegister);
}

STDAPI AMovieDllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI AMovieDllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
