/*
 * Turns error codes into exceptions that carry a finished one-line message. The Check and
 * FailWithLastError helpers lead to the Fail that looks up a description, and that one leads to
 * the Fail that throws. CToolFailure then flattens the text and adds the code. The UTF-8
 * conversions serve these messages and other callers.
 */
#include "Tools/ToolFailure.h"

#include "Shared/Common/Diagnostics/OrvaException.h"

#include <errors.h>

#include <cstdio>

namespace IntDiffTool
{
namespace
{
// Error texts carry line breaks (assertion texts, system messages); a failure is one line.
std::string OneLine(std::string text)
{
    std::string line;
    bool bSpace = false;
    for (char c : text)
    {
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ')
        {
            // A run of white space is only remembered and becomes one space when more text
            // follows, so none is left at either end: "a\r\n  b." gives "a b".
            bSpace = !line.empty();
            continue;
        }
        if (bSpace)
            line += ' ';
        bSpace = false;
        line += c;
    }
    // Full stops go because the HRESULT follows in the same line.
    while (!line.empty() && line.back() == '.')
        line.pop_back();
    return line;
}
}

CToolFailure::CToolFailure(const std::string& strWhat, HRESULT hr, const std::string& strDescription)
    : std::runtime_error(strWhat), m_hr(hr)
{
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    m_strLine = strWhat + " failed: " + OneLine(strDescription) + " (HRESULT " + code + ")";
}

void Fail(const std::string& strWhat, HRESULT hr)
{
    Orvanta::COrvaException analysed(hr, nullptr);
    std::wstring description = analysed.GetMessageText(false);
    // The system has no texts for DirectShow's codes here; quartz keeps its own.
    if (HRESULT_FACILITY(analysed.GetHResult()) == FACILITY_ITF && description.rfind(L"Unable to retrieve", 0) == 0)
    {
        // Starts empty and is used only when the lookup succeeded with some text; otherwise the
        // earlier description stays.
        wchar_t text[MAX_ERROR_TEXT_LEN] = L"";
        if (AMGetErrorTextW(analysed.GetHResult(), text, MAX_ERROR_TEXT_LEN) && text[0])
            description = text;
    }
    // Passes on the code the analysis holds, so that code and description belong together.
    Fail(strWhat, analysed.GetHResult(), ToUtf8(description));
}

void Fail(const std::string& strWhat, HRESULT hr, const std::string& strDescription)
{
    throw CToolFailure(strWhat, hr, strDescription);
}

// S_FALSE and other success codes come back unchanged for the caller to tell apart.
HRESULT Check(HRESULT hr, const std::string& strWhat)
{
    if (FAILED(hr))
        Fail(strWhat, hr);
    return hr;
}

void FailWithLastError(const std::string& strWhat)
{
    const DWORD dwError = GetLastError();
    // With no error set, HRESULT_FROM_WIN32(0) would be S_OK, so a general failure stands in.
    Fail(strWhat, HRESULT_FROM_WIN32(dwError ? dwError : ERROR_GEN_FAILURE));
}

std::string ToUtf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    // The first call only measures. The length is given explicitly, so no terminator is counted;
    // an empty text returned earlier because the API rejects length 0.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n, nullptr, nullptr);
    return result;
}

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
    return result;
}
}
