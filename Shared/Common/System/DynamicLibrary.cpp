/*
 * Loads libraries with an exception on failure and ties each handle to one CLibrary, whose moves
 * hand the handle over so that it's freed at most once.
 */
#include "Shared/Common/System/DynamicLibrary.h"

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"

#include <utility>

namespace Orvanta
{
namespace
{
constexpr int LibraryLoadFailedId = 38021;
}

HMODULE DynamicLibrary::Open(const std::wstring& path, DWORD dwFlags)
{
    HMODULE hModule = LoadLibraryExW(path.c_str(), nullptr, dwFlags);
    if (hModule == nullptr)
        COrvaException(ResourceText, LibraryLoadFailedId)
            .SetLocation(ORVA_LOCATION("Orvanta::DynamicLibrary::Open"))
            .SetArguments(path)
            .Throw();
    return hModule;
}

CLibrary::CLibrary(const std::wstring& path, bool bFreeOnDestroy, DWORD dwFlags)
    : m_strPath(path), m_hModule(nullptr), m_bFreeOnDestroy(bFreeOnDestroy)
{
    // If Open throws, the destructor doesn't run, but no handle is held yet either.
    if (!m_strPath.empty())
        m_hModule = DynamicLibrary::Open(m_strPath, dwFlags);
}

CLibrary::CLibrary(CLibrary&& other) noexcept
    : m_strPath(std::move(other.m_strPath)),
      m_hModule(std::exchange(other.m_hModule, nullptr)),
      m_bFreeOnDestroy(other.m_bFreeOnDestroy)
{
}

CLibrary& CLibrary::operator=(CLibrary&& other) noexcept
{
    if (this != &other)
    {
        // Has to come first: Release still needs the old handle together with the old
        // m_bFreeOnDestroy.
        Release();
        m_strPath = std::move(other.m_strPath);
        m_hModule = std::exchange(other.m_hModule, nullptr);
        m_bFreeOnDestroy = other.m_bFreeOnDestroy;
    }
    return *this;
}

CLibrary::~CLibrary()
{
    Release();
}

void CLibrary::Release() noexcept
{
    // The member is emptied before the handle is freed, so a repeated Release does nothing.
    // Without m_bFreeOnDestroy the handle is merely forgotten.
    HMODULE hModule = std::exchange(m_hModule, nullptr);
    if (hModule != nullptr && m_bFreeOnDestroy && !FreeLibrary(hModule))
        ForgetFailure();
}
}
