// Reading what registration leaves in the registry.
#pragma once

#include "tests/filter/FilterTestSupport.h"

#include <string>

namespace FilterTest
{
inline std::wstring GuidText(const GUID& guid)
{
    // The text form is 38 characters with its braces plus the terminator, so 64 is ample. The
    // braces stay in the result, and the key paths below rely on them.
    wchar_t sz[64] = {};
    StringFromGUID2(guid, sz, 64);
    return sz;
}

// Writes *pstr only on success. A missing key, a missing value and a value of another type than
// REG_SZ all give false alike.
inline bool ReadString(HKEY hRoot, const std::wstring& path, const wchar_t* pszValue, std::wstring* pstr)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    wchar_t sz[1024] = {};
    // One character is held back from the call, so text stored without a terminator still ends at
    // the zero the array was filled with. Text that does not fit makes the query fail.
    DWORD cb = sizeof sz - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = RegQueryValueExW(hKey, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(sz), &cb);
    RegCloseKey(hKey);
    if (r != ERROR_SUCCESS || type != REG_SZ)
        return false;
    *pstr = sz;
    return true;
}

inline bool KeyExists(HKEY hRoot, const std::wstring& path)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

inline bool EndsWithNoCase(const std::wstring& s, const std::wstring& suffix)
{
    // The length test must come first: for a shorter s the subtraction would wrap around.
    return s.size() >= suffix.size() &&
           _wcsicmp(s.c_str() + (s.size() - suffix.size()), suffix.c_str()) == 0;
}

inline constexpr GUID CLSID_ActiveMovieCategoriesKey = {0xda4e3da0, 0xd07d, 0x11d0, {0xbd, 0x50, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

// The registry keys of the module's registration.
inline std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + GuidText(clsid); }
inline std::wstring CategoryKey(REFCLSID category)
{
    return L"CLSID\\" + GuidText(CLSID_ActiveMovieCategoriesKey) + L"\\Instance\\" + GuidText(category);
}
inline std::wstring CategoryInstanceKey() { return L"CLSID\\" + GuidText(CATEGORY_OrvaTransformFilter) + L"\\Instance\\Orvanta Int / Diff"; }
inline std::wstring LegacyInstanceKey()
{
    return L"CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" + GuidText(CLSID_OvxIntDiff);
}
}
