/*
 * Reads and writes numbers and flags under a nested registry path or in an INI file. The
 * location-based GetProfileUInt and WriteProfileUInt branch on IsIni first; the registry branch
 * then opens company, application and version key in turn. A missing key becomes a null handle,
 * and OpenKey and the key-based GetProfileUInt accept null, so a broken chain ends in the default
 * without a check at each level. No handle is cached: each call opens the path anew.
 */
#include "Shared/Common/System/RegistryAccess.h"

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"

#include <string>

namespace Orvanta::Registry
{
namespace
{
// The function name and line come from the caller, so the error points at the failed registry call
// and not at this helper.
[[noreturn]] void RaiseRegistryError(LSTATUS status, const char* pszFunction, int nLine)
{
    COrvaException(static_cast<HRESULT>(status), nullptr).SetLocation({pszFunction, __FILE__, nLine}).Throw();
}

bool Has(AccessFlags flags, AccessFlags flag)
{
    return (flags & flag) == flag;
}

// The company key: under HKEY_LOCAL_MACHINE only opened for reading, so that reading a
// machine-wide switch needs no rights to change it; under HKEY_CURRENT_USER created.
CSharedHKey CompanyKey(const RegistryLocation& location, bool bWrite)
{
    const std::wstring name = L"SOFTWARE\\" + location.m_cstrCompany;
    const AccessFlags view = location.ViewFlags();
    if (location.m_hRoot == HKEY_LOCAL_MACHINE && !bWrite)
        return OpenKey(location.m_hRoot, name, view | AccessFlags::ReadOnly);
    // Reads below HKEY_CURRENT_USER also end here, so even a plain read may create the company key
    // and asks for write access to it.
    return CreateKey(location.m_hRoot, name, view);
}

// With bWrite, missing levels are created; without it, a missing company or application key gives
// null. The company handle closes on return, which leaves the opened child key valid.
CSharedHKey ApplicationKey(const RegistryLocation& location, bool bWrite)
{
    const CSharedHKey company = CompanyKey(location, bWrite);
    const AccessFlags view = location.ViewFlags();
    return bWrite ? CreateKey(company.get(), location.m_cstrApplication, view)
                  : OpenKey(company.get(), location.m_cstrApplication, view | AccessFlags::ReadOnly);
}

CSharedHKey VersionKey(const RegistryLocation& location, bool bWrite)
{
    const CSharedHKey application = ApplicationKey(location, bWrite);
    const AccessFlags view = location.ViewFlags();
    return bWrite ? CreateKey(application.get(), location.m_cstrVersion, view)
                  : OpenKey(application.get(), location.m_cstrVersion, view | AccessFlags::ReadOnly);
}

void CheckIniFile(const std::wstring& cstrApplication, const char* pszFunction)
{
    ORVA_ASSERT_AS(cstrApplication != L"", L"cstrApplication != _T(\"\")", pszFunction);
    ORVA_ASSERT_AS(cstrApplication.size() <= MAX_PATH, L"cstrApplication.GetLength() <= _MAX_PATH",
                   pszFunction);
}
}

REGSAM FromAccessFlags(AccessFlags accessFlags)
{
    ORVA_ASSERT(!((accessFlags & AccessFlags::WOW64_32) == AccessFlags::WOW64_32 &&
                  (accessFlags & AccessFlags::WOW64_64) == AccessFlags::WOW64_64),
                "Orvanta::Registry::FromAccessFlags");
    // Write access includes read access: None gives KEY_READ and KEY_WRITE, while ReadOnly with
    // WOW64_64 gives KEY_READ and KEY_WOW64_64KEY.
    REGSAM mask = Has(accessFlags, AccessFlags::ReadOnly) ? KEY_READ : (KEY_READ | KEY_WRITE);
    if (Has(accessFlags, AccessFlags::WOW64_32))
        mask |= KEY_WOW64_32KEY;
    if (Has(accessFlags, AccessFlags::WOW64_64))
        mask |= KEY_WOW64_64KEY;
    return mask;
}

void CloseKey(HKEY hKey) noexcept
{
    // A shared_ptr built from a null pointer and a deleter still calls that deleter, as after
    // MakeSharedHKey(nullptr), so null has to be accepted here.
    if (hKey == nullptr)
        return;
    const LSTATUS status = RegCloseKey(hKey);
    if (status == ERROR_SUCCESS)
        return;
    try
    {
        // The exception is built but not thrown: this function runs as a deleter, possibly during
        // stack unwinding, and a throw leaving a noexcept function would end the process.
        COrvaException(static_cast<HRESULT>(status), nullptr)
            .SetLocation(ORVA_LOCATION("Orvanta::Registry::CloseKey"));
    }
    catch (...)
    {
    }
    ForgetFailure();
}

CSharedHKey OpenKey(HKEY hParent, const std::wstring& name, AccessFlags flags)
{
    const REGSAM mask = FromAccessFlags(flags);
    if (hParent == nullptr)
        return MakeSharedHKey(nullptr);
    HKEY hKey = nullptr;
    const LSTATUS status = RegOpenKeyExW(hParent, name.c_str(), 0, mask, &hKey);
    // Only a missing key becomes null. Other failures, such as denied access, are raised, so that
    // an unreadable setting is not mistaken for an absent one.
    if (status == ERROR_FILE_NOT_FOUND)
        return MakeSharedHKey(nullptr);
    if (status != ERROR_SUCCESS)
        RaiseRegistryError(status, "Orvanta::Registry::OpenKey", __LINE__);
    return MakeSharedHKey(hKey);
}

CSharedHKey CreateKey(HKEY hParent, const std::wstring& name, AccessFlags flags)
{
    // ReadOnly is dropped because a created key must accept new subkeys and values; KEY_WRITE
    // carries both rights.
    flags = flags & ~AccessFlags::ReadOnly;
    const REGSAM mask = FromAccessFlags(flags);
    if (hParent == nullptr)
        return MakeSharedHKey(nullptr);
    CSharedHKey existing = OpenKey(hParent, name, flags);
    if (existing)
        return existing;
    HKEY hKey = nullptr;
    // This also creates missing levels in between, such as SOFTWARE\Orvanta below the root, and
    // simply opens the key if another process has created it since the attempt above.
    const LSTATUS status = RegCreateKeyExW(hParent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           mask, nullptr, &hKey, nullptr);
    if (status != ERROR_SUCCESS)
        RaiseRegistryError(status, "Orvanta::Registry::CreateKey", __LINE__);
    return MakeSharedHKey(hKey);
}

DWORD GetProfileUInt(HKEY hKey, const std::wstring& name, DWORD dwDefault)
{
    if (hKey == nullptr)
        return dwDefault;
    DWORD dwType = 0;
    DWORD dwValue = 0;
    DWORD cbData = sizeof(dwValue);
    const LSTATUS status = RegQueryValueExW(hKey, name.c_str(), nullptr, &dwType,
                                            reinterpret_cast<BYTE*>(&dwValue), &cbData);
    if (status == ERROR_FILE_NOT_FOUND)
        return dwDefault;
    // A text too long for the buffer is reported as more data; its type tells that it is no
    // number at all.
    if (status == ERROR_MORE_DATA && dwType != REG_DWORD && dwType != REG_QWORD && dwType != REG_BINARY)
        RaiseRegistryError(ERROR_INVALID_DATA, "Orvanta::Registry::GetProfileUInt", __LINE__);
    if (status != ERROR_SUCCESS)
        RaiseRegistryError(status, "Orvanta::Registry::GetProfileUInt", __LINE__);
    // A short text can fit the buffer: the REG_SZ "1" takes 4 bytes with its terminator, so the
    // query succeeds and only this type check refuses it. The text "12" takes 6 bytes and is
    // refused above with the same code.
    if (dwType != REG_DWORD || cbData != sizeof(dwValue))
        RaiseRegistryError(ERROR_INVALID_DATA, "Orvanta::Registry::GetProfileUInt", __LINE__);
    return dwValue;
}

void WriteProfileUInt(HKEY hKey, const std::wstring& name, DWORD dwValue)
{
    if (hKey == nullptr)
        return;
    const LSTATUS status = RegSetValueExW(hKey, name.c_str(), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue));
    if (status != ERROR_SUCCESS)
        RaiseRegistryError(status, "Orvanta::Registry::WriteProfileUInt", __LINE__);
}

RegistryLocation::RegistryLocation(bool bPerUser, const std::wstring& application,
                                   const std::wstring& version, const std::wstring& section)
    : m_hRoot(bPerUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE),
      m_cstrCompany(L"Orvanta"),
      m_cstrApplication(application),
      m_cstrVersion(version),
      m_cstrSection(section),
      m_eView(0)
{
}

RegistryLocation RegistryLocation::IniFile(const std::wstring& file, const std::wstring& iniSection,
                                           const std::wstring& section)
{
    // The default constructor leaves m_hRoot and m_eView uninitialised, so both are assigned
    // below. The company name stays empty, which is what makes IsIni true.
    RegistryLocation location;
    location.m_hRoot = nullptr;
    location.m_cstrApplication = file;
    location.m_cstrVersion = iniSection;
    location.m_cstrSection = section;
    location.m_eView = 0;
    return location;
}

AccessFlags RegistryLocation::ViewFlags() const
{
    switch (m_eView)
    {
    case 1: return AccessFlags::WOW64_32;
    case 2: return AccessFlags::WOW64_64;
    default: return AccessFlags::None;
    }
}

DWORD GetProfileUInt(const RegistryLocation& location, const std::wstring& entry, DWORD dwDefault)
{
    if (location.IsIni())
        return GetINIInt(location, entry, dwDefault);
    const CSharedHKey version = VersionKey(location, false);
    // Section and entry are joined without a separator: section "Window" and entry "Width" address
    // the value "WindowWidth".
    return GetProfileUInt(version.get(), location.m_cstrSection + entry, dwDefault);
}

bool GetProfileBool(const RegistryLocation& location, const std::wstring& entry, bool bDefault)
{
    return GetProfileUInt(location, entry, bDefault ? 1u : 0u) != 0;
}

void WriteProfileUInt(const RegistryLocation& location, const std::wstring& entry, DWORD dwValue)
{
    if (location.IsIni())
    {
        WriteINIString(location.m_cstrApplication, location.m_cstrVersion,
                       location.m_cstrSection + entry, std::to_wstring(dwValue));
        return;
    }
    // An empty entry starts the version key over: its tree is deleted, then the key is opened or
    // created again and takes this value, named by the section alone. The deletion has to come
    // before VersionKey, or the handle would belong to a deleted key.
    if (entry.empty())
        DeleteSubKey(location, location.m_cstrVersion);
    const CSharedHKey version = VersionKey(location, true);
    WriteProfileUInt(version.get(), location.m_cstrSection + entry, dwValue);
}

void DeleteSubKey(const RegistryLocation& location, const std::wstring& name)
{
    const std::wstring& subKey = name.empty() ? location.m_cstrVersion : name;
    // Asking for write access creates the application key when it is missing. An INI location has
    // a null root, so the handle is null and nothing is deleted.
    const CSharedHKey application = ApplicationKey(location, true);
    if (!application)
        return;
    const LSTATUS status = RegDeleteTreeW(application.get(), subKey.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        RaiseRegistryError(status, "Orvanta::Registry::DeleteSubKey", __LINE__);
}

DWORD GetINIInt(const RegistryLocation& location, const std::wstring& entry, DWORD dwDefault)
{
    CheckIniFile(location.m_cstrApplication, "Orvanta::Registry::GetINIInt");
    return GetPrivateProfileIntW(location.m_cstrVersion.c_str(), (location.m_cstrSection + entry).c_str(),
                                 static_cast<INT>(dwDefault), location.m_cstrApplication.c_str());
}

void WriteINIString(const std::wstring& cstrApplication, const std::wstring& iniSection,
                    const std::wstring& cstrEntry, const std::wstring& text)
{
    constexpr const char* Function = "Orvanta::Registry::WriteINIString";
    CheckIniFile(cstrApplication, Function);
    ORVA_ASSERT_AS(cstrEntry.find(L'\t') == std::wstring::npos, L"cstrEntry.Find('\\t') == -1", Function);
    ORVA_ASSERT_AS(cstrEntry.size() < 4096, L"cstrEntry.GetLength() < 4096", Function);
    // The text is never passed as a null pointer, so an empty text stores an empty value instead
    // of removing the entry.
    const BOOL bWritten = WritePrivateProfileStringW(iniSection.c_str(), cstrEntry.c_str(), text.c_str(),
                                                     cstrApplication.c_str());
    COrvaException(static_cast<HRESULT>(GetLastErrorSticky(bWritten)), nullptr)
        .SetArguments(iniSection, cstrEntry, text, cstrApplication)
        .ThrowIfFailed();
}
}
