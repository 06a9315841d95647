/*
 * Holds the state of an exception and composes its texts on demand. The code-and-text and resource
 * forms run the error analysis while being constructed; SetLocation and SetArgumentList then add
 * the source and the filled-in message. Each text method first calls RunPreamble, which falls back
 * to the bare template, and then checks whether a forwarding text must stand in for an empty
 * message. Besides the exceptions, the code keeps one recorded last error per thread, which
 * ForgetFailure clears together with the COM error object.
 */
#include "Shared/Common/Diagnostics/OrvaException.h"

#include "Shared/Common/Diagnostics/OrvaNativeException.h"
#include "Shared/Common/Text/OrvaConvert.h"
#include "Shared/Common/Text/OrvaText.h"

#include <oleauto.h>

#include <utility>

namespace Orvanta
{
namespace
{
constexpr const wchar_t* SuccessThrownText =
    L"An API call failed but returned success (S_OK, S_FALSE, ERROR_SUCCESS) or did not call "
    L"SetLastError or SetErrorInfo to clarify the problem cause.";

std::wstring TemplateText(const wchar_t* psz)
{
    return Text::ToString(psz);
}

constexpr const wchar_t* ForwardingTemplate =
    L"Exception forwarding error:\nError code is set but error message is empty.\n\n%s\n\n%s";

constexpr UINT ClosingAdviceId = 38002;
constexpr const wchar_t* ClosingAdviceDefault =
    L"\n\nThis indicates a software or hardware problem.\nIf it persists, please report this "
    L"problem and\nany actions that may reproduce it to Orvanta.\n\nYou can copy this message to "
    L"the clipboard by pressing Ctrl+C.\n\nWe apologize for any inconvenience.";

// Written by GetLastErrorSticky and reset by ClearLastError; being per thread, it needs no lock.
thread_local DWORD t_dwLastError = 0;

std::wstring LocationName(const char* psz)
{
    if (psz == nullptr || *psz == '\0')
        return L"<empty>";
    return Text::FromAnsi(psz);
}
}

COrvaException::COrvaException()
    : std::runtime_error(std::string()), m_hr(0), m_bHasSource(false)
{
}

// The base class is built before the members, so the template is converted for it separately and
// not read from m_strTemplate.
COrvaException::COrvaException(AssertionTag, const wchar_t* pszTemplate)
    : std::runtime_error(Text::ToUtf8(TemplateText(pszTemplate))),
      m_hr(E_ORVA_ASSERTION),
      m_bHasSource(false),
      m_strTemplate(TemplateText(pszTemplate))
{
}

COrvaException::COrvaException(const wchar_t* pszText)
    : std::runtime_error(Text::ToUtf8(TemplateText(pszText))),
      m_hr(E_ORVA_GENERAL),
      m_bHasSource(false),
      m_strTemplate(TemplateText(pszText))
{
}

// The base text starts empty because the final text is known only after Analyze, which may fill in
// an empty template.
COrvaException::COrvaException(HRESULT code, const wchar_t* pszText)
    : std::runtime_error(std::string()),
      m_hr(code),
      m_bHasSource(false),
      m_strTemplate(pszText == nullptr ? L"" : pszText)
{
    Analyze();
}

COrvaException::COrvaException(ResourceTextTag, int nStringId)
    : std::runtime_error(std::string()), m_hr(ResourceTextCode(nStringId)), m_bHasSource(false)
{
    // Ids of 0 and below name no string; the lookup refuses them with its not-found assertion.
    m_strTemplate = Text::LoadStringResource(nStringId > 0 ? static_cast<UINT>(nStringId) : 0u, 0, 2);
    Analyze();
}

// The code goes in and comes back through m_hr. std::runtime_error has no way to change its text,
// so a fresh one is assigned over the base.
void COrvaException::Analyze()
{
    NativeException::AnalyzeCOMError(m_hr, m_hr, m_strTemplate, m_strSource, m_bHasSource);
    std::runtime_error::operator=(std::runtime_error(Text::ToUtf8(m_strTemplate)));
}

COrvaException& COrvaException::AnalyzeWith(IErrorInfo* pErrorInfo)
{
    NativeException::AnalyzeCOMError(m_hr, m_hr, m_strTemplate, m_strSource, m_bHasSource, pErrorInfo);
    return *this;
}

// The ids 1 to 511 share one code: 5 gives 512 (0x200), so 0x80430200. Id 1000 (0x3E8) gives
// 0x804303E8. Zero, negative ids and ids above 65535 keep the initial 65535 and give 0x8043FFFF.
// The top bit is set in every case, so the result is a failure code and Throw raises the exception
// itself.
HRESULT ResourceTextCode(int nStringId)
{
    unsigned int n = 65535;
    if (nStringId >= 1 && nStringId <= 511)
        n = 512;
    else if (nStringId >= 512 && nStringId <= 65535)
        n = static_cast<unsigned int>(nStringId);
    return static_cast<HRESULT>(0x80430000u | n);
}

// If one call fails with 5 and the next fails with the last error at 0, both return 5. A
// successful call returns 0 but leaves the recorded value, which stays until ClearLastError.
DWORD GetLastErrorSticky(BOOL bSucceeded)
{
    if (bSucceeded)
        return 0;
    const DWORD dwError = GetLastError();
    if (dwError != 0)
        t_dwLastError = dwError;
    return t_dwLastError;
}

void ClearLastError()
{
    SetLastError(0);
    t_dwLastError = 0;
}

void ForgetFailure() noexcept
{
    ClearLastError();
    SetErrorInfo(0, nullptr);
}

// std::exchange leaves the moved-from strings empty, where a plain move would leave their content
// unspecified. The code and the source flag stay in the moved-from object. The base is copied,
// which does not throw.
COrvaException::COrvaException(COrvaException&& other) noexcept
    : std::runtime_error(static_cast<const std::runtime_error&>(other)),
      m_hr(other.m_hr),
      m_bHasSource(other.m_bHasSource),
      m_strTemplate(std::exchange(other.m_strTemplate, {})),
      m_strMessage(std::exchange(other.m_strMessage, {})),
      m_strSource(std::exchange(other.m_strSource, {})),
      m_strArguments(std::exchange(other.m_strArguments, {})),
      m_strWhat(std::exchange(other.m_strWhat, {}))
{
}

COrvaException& COrvaException::operator=(COrvaException&& other) noexcept
{
    if (this != &other)
    {
        std::runtime_error::operator=(static_cast<const std::runtime_error&>(other));
        m_hr = other.m_hr;
        m_bHasSource = other.m_bHasSource;
        m_strTemplate = std::exchange(other.m_strTemplate, {});
        m_strMessage = std::exchange(other.m_strMessage, {});
        m_strSource = std::exchange(other.m_strSource, {});
        m_strArguments = std::exchange(other.m_strArguments, {});
        m_strWhat = std::exchange(other.m_strWhat, {});
    }
    return *this;
}

COrvaException::~COrvaException() = default;

COrvaException& COrvaException::SetLocation(const SourceLocation& location)
{
    // A source found by the error analysis also counts as the innermost site and is kept.
    if (!m_strSource.empty())
        return *this;
    // Building the text must not disturb the last error of the failure being reported.
    const DWORD lastError = GetLastError();
    m_strSource = L"Function: '" + LocationName(location.pszFunction) + L"()'   \nFile: '" +
                  LocationName(location.pszFile) + L"'   \nLine: " +
                  std::to_wstring(location.nLine);
    m_bHasSource = true;
    SetLastError(lastError);
    return *this;
}

// Reads m_strTemplate, so the template must be final before this call. Both texts are built in
// locals and moved in at the end; if building them throws, the exception keeps its earlier message
// and arguments. Arguments are numbered from 1 to match the inserts: the first one, pData, is
// recorded as Arg1: 'pData'.
COrvaException& COrvaException::SetArgumentList(const Text::MessageArgument* pArguments,
                                                size_t nArguments)
{
    std::wstring message =
        Text::FoldLineBreaks(Text::FormatMessageArguments(m_strTemplate, pArguments, nArguments));
    std::wstring arguments;
    for (size_t i = 0; i < nArguments; ++i)
        arguments += L"\nArg" + std::to_wstring(i + 1) + L": '" + pArguments[i].strText + L"'";
    m_strMessage = std::move(message);
    m_strArguments = std::move(arguments);
    return *this;
}

// Covers sites that never called SetArguments: the template itself becomes the message. Calling it
// again changes nothing, and with an empty template the message stays empty.
void COrvaException::RunPreamble()
{
    if (m_strMessage.empty())
    {
        m_strMessage = m_strTemplate;
        m_strArguments.clear();
    }
}

// Ask only after RunPreamble; before it, an empty message may just mean that the template has not
// been copied yet.
bool COrvaException::NeedsForwardingText() const
{
    return m_hr < 0 && m_strMessage.empty();
}

std::wstring COrvaException::ForwardingText() const
{
    return Text::ToString(ForwardingTemplate, NativeException::FormatHResult(m_hr), m_strArguments);
}

std::wstring COrvaException::TechnicalText()
{
    RunPreamble();
    if (NeedsForwardingText())
        return ForwardingText();
    if (!m_bHasSource)
        return m_strMessage;
    return Text::ToString(L"%s\n%s%s%s", m_strMessage, NativeException::FormatHResult(m_hr),
                          m_strSource.empty() ? std::wstring() : L"\n" + m_strSource,
                          m_strArguments);
}

// Composing a text can change the message, so a copy does that work and this object changes only
// its mutable m_strWhat. The returned pointer refers to that string and holds until the next
// what() call or the end of the exception.
const char* COrvaException::what() const noexcept
{
    try
    {
        COrvaException copy(*this);
        m_strWhat = Text::ToUtf8(copy.TechnicalText());
        return m_strWhat.c_str();
    }
    catch (...)
    {
        ForgetFailure();
        return "COrvaException::what() failed";
    }
}

std::wstring COrvaException::GetMessageText(bool bWithDetails)
{
    RunPreamble();
    if (NeedsForwardingText())
        return ForwardingText();
    // Looks at the source text and not at the flag, so a source hidden with ShowSource(false)
    // still appears when details are asked for. GetDisplayText tests the flag itself.
    if (bWithDetails && !m_strSource.empty())
        return Text::ToString(L"%s\n\n%s%s", m_strMessage, NativeException::FormatHResult(m_hr),
                              Text::ToString(L"\n\n%s%s", m_strSource, m_strArguments));
    return m_strMessage;
}

std::wstring COrvaException::GetDisplayText()
{
    if (!m_bHasSource)
        return GetMessageText(false);
    return GetMessageText(true) +
           Text::FindStringResource(ClosingAdviceId, ClosingAdviceDefault, 0, 1);
}

// Throws a copy, so the exception may be a temporary. A code of 0 or above cannot be raised as a
// failure; a general exception with its own text and this function as its location goes out
// instead, and the original texts are dropped.
void COrvaException::Throw() const
{
    if (m_hr < 0)
        throw *this;
    COrvaException replacement(SuccessThrownText);
    replacement.SetLocation({"Orvanta::COrvaException::Throw", __FILE__, __LINE__});
    throw replacement;
}

// Unlike Throw, does nothing for a code of 0 or above.
void COrvaException::ThrowIfFailed() const
{
    if (m_hr < 0)
        Throw();
}

// Hiding keeps the source text, so it can be shown again later; with no source text the flag stays
// false. ReportToCOM passes an empty source while it is hidden.
COrvaException& COrvaException::ShowSource(bool bShow)
{
    m_bHasSource = bShow && !m_strSource.empty();
    return *this;
}
}
