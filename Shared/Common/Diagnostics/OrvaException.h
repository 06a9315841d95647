// COrvaException: the one exception type the system raises.
//
// An exception is a plain value filled in steps at the raising site: constructed (assertion,
// text or default form), located (SetLocation), given its arguments (SetArguments) and thrown
// (Throw). Each step returns the exception so that a site reads as one chain. The location of
// the innermost site wins: once the source text is set, later SetLocation calls keep it.
//
// Sites that raise from a failed call use the code-and-text form:
//
//     COrvaException(Orvanta::GetLastErrorSticky(FALSE), nullptr)
//         .SetLocation(ORVA_LOCATION("Orvanta::Registry::OpenKey"))
//         .SetArguments(strName)
//         .Throw();
//
// The error analysis then gives the code its HRESULT and its description, or picks up the
// description and the innermost source that another component left in the thread's COM error
// information for the same code.
//
// Three texts are composed: what() for a log (UTF-8, never throws), GetMessageText(false) for a
// COM caller's error information, and GetDisplayText() for a person.
#pragma once

#include "Shared/Common/Diagnostics/OrvaHResults.h"
#include "Shared/Common/Text/OrvaArgument.h"

#include <windows.h>
#include <oaidl.h>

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

// Tag of the resource-text construction form.
struct ResourceTextTag
{
    explicit ResourceTextTag() = default;
};
inline constexpr ResourceTextTag ResourceText{};

// The code of an exception built from string resource id: 0x80430000 OR n, with n = 512 for ids
// 1 to 511, the id itself up to 65535, and 65535 above.
HRESULT ResourceTextCode(int nStringId);

// The thread's last error, kept across calls that fail without setting one: a nonzero value of
// the operating system is recorded per thread first, and the recorded value is returned. 0 when
// bSucceeded is true.
DWORD GetLastErrorSticky(BOOL bSucceeded);
// Sets the thread's last error and the recorded value to 0. Every place that swallows an
// exception calls it.
void ClearLastError();
// What a place that swallows an exception does: ClearLastError and clearing of the thread's COM
// error information.
void ForgetFailure() noexcept;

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
    // Code-and-text form: an HRESULT or a Win32 error code, and a text (null or empty allowed);
    // the error analysis fills in the HRESULT, description and source.
    COrvaException(HRESULT code, const wchar_t* pszText);
    // Resource-text form: the string resource, looked up in every loaded module. Raises the
    // resource-not-found assertion instead when no module holds the string.
    COrvaException(ResourceTextTag, int nStringId);

    COrvaException(const COrvaException&) = default;
    COrvaException& operator=(const COrvaException&) = default;
    COrvaException(COrvaException&& other) noexcept;
    COrvaException& operator=(COrvaException&& other) noexcept;
    ~COrvaException() override;

    COrvaException& SetLocation(const SourceLocation& location);
    // Runs the error analysis of the code once more against an error object; fills only the
    // description and source that are still empty.
    COrvaException& AnalyzeWith(IErrorInfo* pErrorInfo);

    // Fills the template's inserts with the arguments' texts and records the argument list.
    template <typename... TArgs>
    COrvaException& SetArguments(const TArgs&... args)
    {
        static_assert(sizeof...(TArgs) >= 1 && sizeof...(TArgs) <= 5, "1 to 5 arguments");
        const Text::MessageArgument list[] = {Text::MakeMessageArgument(args)...};
        return SetArgumentList(list, sizeof...(TArgs));
    }
    COrvaException& SetArgumentList(const Text::MessageArgument* pArguments, size_t nArguments);

    // The technical text, UTF-8; never throws.
    const char* what() const noexcept override;
    // The message alone, or with code text, source and arguments.
    std::wstring GetMessageText(bool bWithDetails);
    // The text for a person: with the details and the closing advice when the source is shown.
    std::wstring GetDisplayText();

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
    void Analyze();
    // Steps shared by the composed texts; see GetMessageText.
    void RunPreamble();
    bool NeedsForwardingText() const;
    std::wstring ForwardingText() const;
    std::wstring TechnicalText();

    HRESULT m_hr;
    bool m_bHasSource;
    std::wstring m_strTemplate;
    std::wstring m_strMessage;
    std::wstring m_strSource;
    std::wstring m_strArguments;
    mutable std::string m_strWhat;
};
}
