#include "Shared/Common/Diagnostics/OrvaException.h"

#include "Shared/Common/Text/OrvaConvert.h"
#include "Shared/Common/Text/OrvaText.h"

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

void COrvaException::Throw() const
{
    if (m_hr < 0)
        throw *this;
    COrvaException replacement(SuccessThrownText);
    replacement.SetLocation({"Orvanta::COrvaException::Throw", __FILE__, __LINE__});
    throw replacement;
}

void COrvaException::ThrowIfFailed() const
{
    if (m_hr < 0)
        Throw();
}

COrvaException& COrvaException::ShowSource(bool bShow)
{
    m_bHasSource = bShow && !m_strSource.empty();
    return *this;
}
}
