// COrvaException: the one exception type the system raises.
//
// An exception is a plain value filled in steps at the raising site: constructed (assertion,
// text or default form), located (SetLocation), given its arguments (SetArguments) and thrown
// (Throw). Each step returns the exception so that a site reads as one chain. The location of
// the innermost site wins: once the source text is set, later SetLocation calls keep it.
#pragma once

#include "Shared/Common/Diagnostics/OrvaHResults.h"
#include "Shared/Common/Text/OrvaArgument.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace Orvanta
{
// Where a raising site is: the qualified function name, the source path as the build supplies
// it, and the line.
struct SourceLocation
{
    const char* pszFunction;
    const char* pszFile;
    int nLine;
};

// Tag of the assertion construction form.
struct AssertionTag
{
    explicit AssertionTag() = default;
};
inline constexpr AssertionTag Assertion{};

namespace AssertionTemplate
{
inline constexpr const wchar_t* ConditionFalse = L"This condition is false:\n\n   '%1'";
inline constexpr const wchar_t* PointerNull = L"This pointer is NULL:\n\n   '%1'";
inline constexpr const wchar_t* ConditionFalseExplained =
    L"This condition is false:\n\n   '%1'\n\nExplanation: %2";
}

class COrvaException : public std::runtime_error
{
public:
    // Default form: code 0, everything empty; the target of a conversion.
    COrvaException();
    // Assertion form: code E_ORVA_ASSERTION with one of the assertion templates.
    COrvaException(AssertionTag, const wchar_t* pszTemplate);
    // Text form: code E_ORVA_GENERAL. A pointer value below 0x10000 is a number, not a text.
    explicit COrvaException(const wchar_t* pszText);

    COrvaException(const COrvaException&) = default;
    COrvaException& operator=(const COrvaException&) = default;
    COrvaException(COrvaException&& other) noexcept;
    COrvaException& operator=(COrvaException&& other) noexcept;
    ~COrvaException() override;

    COrvaException& SetLocation(const SourceLocation& location);

    // Fills the template's inserts with the arguments' texts and records the argument list.
    template <typename... TArgs>
    COrvaException& SetArguments(const TArgs&... args)
    {
        static_assert(sizeof...(TArgs) >= 1 && sizeof...(TArgs) <= 5, "1 to 5 arguments");
        const Text::MessageArgument list[] = {Text::MakeMessageArgument(args)...};
        return SetArgumentList(list, sizeof...(TArgs));
    }
    COrvaException& SetArgumentList(const Text::MessageArgument* pArguments, size_t nArguments);

    [[noreturn]] void Throw() const;
    void ThrowIfFailed() const;
    COrvaException& ShowSource(bool bShow);

    HRESULT GetHResult() const { return m_hr; }
    COrvaException& SetHResult(HRESULT hr)
    {
        m_hr = hr;
        return *this;
    }

    bool HasSource() const { return m_bHasSource; }
    const std::wstring& GetTemplate() const { return m_strTemplate; }
    const std::wstring& GetMessage() const { return m_strMessage; }
    const std::wstring& GetSource() const { return m_strSource; }
    const std::wstring& GetArguments() const { return m_strArguments; }

protected:
    HRESULT m_hr;
    bool m_bHasSource;
    std::wstring m_strTemplate;
    std::wstring m_strMessage;
    std::wstring m_strSource;
    std::wstring m_strArguments;
    std::string m_strWhat;
};
}
