/*
 * Converts in two passes, first measuring and then filling a string of exactly that size, and
 * returns an empty string when the input is empty, too long or cannot be measured.
 */
#include "Shared/Common/Text/OrvaConvert.h"

#include <windows.h>

#include <limits>

namespace Orvanta::Text
{
namespace
{
std::wstring Widen(UINT codePage, std::string_view text)
{
    // The Windows call takes an int length and fails on zero; a larger size would turn negative or
    // be cut in the cast.
    if (text.empty() || text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return {};
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring result(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, result.data(), needed);
    return result;
}
}

std::string ToUtf8(std::wstring_view text)
{
    if (text.empty() || text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return {};
    const int length = static_cast<int>(text.size());
    // For CP_UTF8 the last two arguments must be null, or the call fails.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string result(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}

std::wstring FromUtf8(std::string_view text)
{
    return Widen(CP_UTF8, text);
}

std::wstring FromAnsi(std::string_view text)
{
    // The result depends on the calling thread's locale.
    return Widen(CP_THREAD_ACP, text);
}
}
