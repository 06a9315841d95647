// Native stand-ins for the engine's few Windows types and codes, and the native form of the
// exception its assertions raise. Included only through OrvaEnginePlatform.h, and only where
// there is no <windows.h>.
//
// The values are those of the platform (HRESULT is a signed 32-bit code; UINT, WORD and DWORD
// are 32-, 16- and 32-bit unsigned), so results and counts read the same in both builds. The
// native COrvaException carries what the engine's assertions report (code, tested text,
// function, file and line); composing the family's message texts stays with the Windows build.
#pragma once

#if defined(_WIN32)
#error "the Windows build uses the real platform headers"
#endif

#include <cstdint>
#include <stdexcept>
#include <string>

using HRESULT = std::int32_t;
using UINT = unsigned int;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005)
#define E_POINTER ((HRESULT)0x80004003)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_ORVA_ASSERTION ((HRESULT)0x80434343)
#define E_ORVA_GENERAL ((HRESULT)0x80430000)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

namespace Orvanta
{
struct SourceLocation
{
    const char* pszFunction;
    const char* pszFile;
    int nLine;
};

class COrvaException : public std::runtime_error
{
public:
    COrvaException() : std::runtime_error("COrvaException"), m_location{"", "", 0} {}
    COrvaException(HRESULT hr, const SourceLocation& location, std::wstring strMessage)
        : std::runtime_error(Narrow(strMessage) + " in " + location.pszFunction), m_hr(hr),
          m_location(location), m_strMessage(std::move(strMessage))
    {
    }

    HRESULT GetHResult() const { return m_hr; }
    const std::wstring& GetMessage() const { return m_strMessage; }
    const SourceLocation& GetLocation() const { return m_location; }

private:
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    HRESULT m_hr = E_ORVA_GENERAL;
    SourceLocation m_location;
    std::wstring m_strMessage;
};
}

#define ORVA_WIDEN_(text) L##text
#define ORVA_WIDEN(text) ORVA_WIDEN_(text)
#define ORVA_LOCATION(function) (::Orvanta::SourceLocation{(function), __FILE__, __LINE__})

#define ORVA_ASSERT_POINTER(pointer, function)                                                 \
    do                                                                                         \
    {                                                                                          \
        if ((pointer) == nullptr)                                                              \
            throw ::Orvanta::COrvaException(E_ORVA_ASSERTION, ORVA_LOCATION(function),         \
                                            std::wstring(L"This pointer is NULL:\n\n   '") +   \
                                                ORVA_WIDEN(#pointer) + L"'");                  \
    } while (false)
