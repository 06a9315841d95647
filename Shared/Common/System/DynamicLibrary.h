// Loading libraries, and CLibrary, the owner of a loaded library.
#pragma once

#include <windows.h>

#include <string>

namespace Orvanta
{
namespace DynamicLibrary
{
// LoadLibraryEx of the path with the flags. A failure raises the exception of string resource
// 38021 with the path as argument.
HMODULE Open(const std::wstring& path, DWORD dwFlags);
}

// A loaded library owned by its holder; released at the end when bFreeOnDestroy. An empty path
// loads nothing. The release never throws: a failure to release is dropped.
class CLibrary
{
public:
    CLibrary(const std::wstring& path, bool bFreeOnDestroy, DWORD dwFlags = 0);
    CLibrary(CLibrary&& other) noexcept;
    CLibrary& operator=(CLibrary&& other) noexcept;
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;
    ~CLibrary();

    HMODULE GetHandle() const { return m_hModule; }
    const std::wstring& GetPath() const { return m_strPath; }

private:
    void Release() noexcept;

    std::wstring m_strPath;
    HMODULE m_hModule;
    bool m_bFreeOnDestroy;
};
}
