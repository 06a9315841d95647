// Settings in the registry under the maker's key, or in INI files.
//
// A RegistryLocation names the place of a group of values:
// root\SOFTWARE\Orvanta\application\version, each value named section + entry. A location
// without a company name addresses an INI file instead (application = file path, version = INI
// section). A missing key or value reads as the default; every other registry error is raised
// with its Win32 code. Only closing a key swallows its errors.
//
// Keys are held by CSharedHKey, so every path closes them.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace Orvanta::Registry
{
enum class AccessFlags : unsigned int
{
    None = 0,
    ReadOnly = 1,
    WOW64_32 = 2,
    WOW64_64 = 4,
};
constexpr AccessFlags operator|(AccessFlags a, AccessFlags b)
{
    return static_cast<AccessFlags>(static_cast<unsigned int>(a) | static_cast<unsigned int>(b));
}
constexpr AccessFlags operator&(AccessFlags a, AccessFlags b)
{
    return static_cast<AccessFlags>(static_cast<unsigned int>(a) & static_cast<unsigned int>(b));
}
constexpr AccessFlags operator~(AccessFlags a)
{
    return static_cast<AccessFlags>(~static_cast<unsigned int>(a) & 7u);
}

// The access mask for the flags; both WOW64 views at once are an assertion.
REGSAM FromAccessFlags(AccessFlags accessFlags);

// Closes a key; never throws.
void CloseKey(HKEY hKey) noexcept;

struct CHKeyDeleter
{
    void operator()(HKEY hKey) const noexcept { CloseKey(hKey); }
};
// Shared ownership of an open key; a null key stands for a key that does not exist.
using CSharedHKey = std::shared_ptr<std::remove_pointer_t<HKEY>>;
inline CSharedHKey MakeSharedHKey(HKEY hKey)
{
    return CSharedHKey(hKey, CHKeyDeleter());
}

// Null for a null parent and for a key that does not exist.
CSharedHKey OpenKey(HKEY hParent, const std::wstring& name, AccessFlags flags);
// Opens the key, or creates it; null for a null parent.
CSharedHKey CreateKey(HKEY hParent, const std::wstring& name, AccessFlags flags);

// A REG_DWORD value; default for a null key or a missing value.
DWORD GetProfileUInt(HKEY hKey, const std::wstring& name, DWORD dwDefault);
// Writes a REG_DWORD value; nothing for a null key.
void WriteProfileUInt(HKEY hKey, const std::wstring& name, DWORD dwValue);

class RegistryLocation
{
public:
    // root HKEY_CURRENT_USER when bPerUser, else HKEY_LOCAL_MACHINE; company "Orvanta".
    RegistryLocation(bool bPerUser, const std::wstring& application, const std::wstring& version,
                     const std::wstring& section);
    // An INI file: version is the INI section, section the prefix of every key.
    static RegistryLocation IniFile(const std::wstring& file, const std::wstring& iniSection,
                                    const std::wstring& section);

    bool IsIni() const { return m_cstrCompany.empty(); }
    // The registry view: 0 default, 1 32-bit, 2 64-bit.
    RegistryLocation& SetView(int eView)
    {
        m_eView = eView;
        return *this;
    }
    AccessFlags ViewFlags() const;

    HKEY m_hRoot;
    std::wstring m_cstrCompany;
    std::wstring m_cstrApplication;
    std::wstring m_cstrVersion;
    std::wstring m_cstrSection;
    int m_eView;

private:
    RegistryLocation() = default;
};

DWORD GetProfileUInt(const RegistryLocation& location, const std::wstring& entry, DWORD dwDefault);
bool GetProfileBool(const RegistryLocation& location, const std::wstring& entry, bool bDefault);
void WriteProfileUInt(const RegistryLocation& location, const std::wstring& entry, DWORD dwValue);
// Removes the subtree name (the version key when empty) under the application key; an empty
// name with an empty version empties the application key. A missing subtree is no error.
void DeleteSubKey(const RegistryLocation& location, const std::wstring& name);

// INI files: full paths (a bare name goes to the Windows folder).
DWORD GetINIInt(const RegistryLocation& location, const std::wstring& entry, DWORD dwDefault);
void WriteINIString(const std::wstring& cstrApplication, const std::wstring& iniSection,
                    const std::wstring& cstrEntry, const std::wstring& text);
}
