#include "Tools/ToolFailure.h"

#include "Shared/Common/Diagnostics/OrvaException.h"

#include <errors.h>

#include <algorithm>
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

// Words for the DirectShow codes a run meets, where the platform gives none (Wine's quartz
// answers "Error: 0x80040207").
static const char* DirectShowText(HRESULT hr)
{
    switch (hr)
    {
    case VFW_E_NO_ACCEPTABLE_TYPES:
        return "the upstream filter offers no media type that the downstream filter accepts";
    case VFW_E_TYPE_NOT_ACCEPTED:
        return "the media type was not accepted";
    case VFW_E_INVALIDMEDIATYPE:
        return "the media type is not valid";
    case VFW_E_CANNOT_CONNECT:
        return "no combination of filters connects the two pins";
    case VFW_E_NOT_CONNECTED:
        return "a pin is not connected";
    case VFW_E_ALREADY_CONNECTED:
        return "a pin is already connected";
    case VFW_E_NOT_COMMITTED:
        return "the allocator is not committed: the graph is not running";
    case VFW_E_WRONG_STATE:
        return "the filter is not in a state that allows this";
    case VFW_E_NOT_STOPPED:
        return "the graph must be stopped for this";
    case VFW_E_UNSUPPORTED_STREAM:
        return "the platform's filters cannot read this stream";
    case VFW_E_INVALID_FILE_FORMAT:
        return "the file's format is not valid";
    case VFW_E_UNKNOWN_FILE_TYPE:
        return "the file's type is not known to the platform";
    case VFW_E_NOT_FOUND:
        return "the object was not found";
    case VFW_E_RUNTIME_ERROR:
        return "a filter failed while the graph ran";
    }
    return nullptr;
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
    // The system has no texts for DirectShow's codes here; quartz keeps its own, and where it
    // has none either ("Error: 0x..."), the tool's words say it.
    if (HRESULT_FACILITY(analysed.GetHResult()) == FACILITY_ITF && description.rfind(L"Unable to retrieve", 0) == 0)
    {
        wchar_t text[MAX_ERROR_TEXT_LEN] = L"";
        if (AMGetErrorTextW(analysed.GetHResult(), text, MAX_ERROR_TEXT_LEN) && text[0])
            description = text;
        if (const char* words = DirectShowText(analysed.GetHResult());
            words && (description.rfind(L"Error: 0x", 0) == 0 || description.rfind(L"Unable to retrieve", 0) == 0))
            description = FromUtf8(words);
    }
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

std::string QuotedText(std::string_view text, size_t nMax)
{
    std::string quoted;
    size_t nChars = 0;
    for (size_t i = 0; i < text.size(); ++nChars)
    {
        if (nChars == nMax)
            return quoted + "\u2026";
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A well-formed multi-byte sequence passes whole; anything else byte by byte.
        size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
        if (n > 1 && (i + n > text.size() || !std::all_of(text.begin() + i + 1, text.begin() + i + n, [](char b) {
                          return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
                      })))
            n = 1;
        if (n > 1 || (c >= 0x20 && c < 0x7F))
            quoted.append(text.substr(i, n));
        else
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            quoted += escaped;
        }
        i += n;
    }
    return quoted;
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
