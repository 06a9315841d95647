#include "Shared/Common/Text/OrvaText.h"

#include "Shared/Common/Diagnostics/OrvaException.h"

#include <windows.h>

#include <vector>

namespace Orvanta::Text
{
namespace
{
enum class InsertUse
{
    None,
    Text,
    Integer,
};

// What an insert's printf-type between exclamation marks asks of its argument; nullopt for
// types that a counted argument list cannot serve (floating point, '*' widths, narrow strings).
bool ClassifyInsertFormat(std::wstring_view spec, InsertUse& use)
{
    if (spec.empty() || spec.find(L'*') != std::wstring_view::npos)
        return false;
    const wchar_t conversion = spec.back();
    switch (conversion)
    {
    case L's':
        // "hs" is a narrow string; "s", "ls" and "ws" are wide in the wide formatter.
        if (spec.size() >= 2 && spec[spec.size() - 2] == L'h')
            return false;
        use = InsertUse::Text;
        return true;
    case L'd': case L'i': case L'u': case L'x': case L'X': case L'o': case L'c': case L'C':
        use = InsertUse::Integer;
        return true;
    default:
        return false;
    }
}

[[noreturn]] void RaiseInsufficientArguments(std::wstring_view format)
{
    COrvaException(Assertion, InsufficientArgumentsTemplate)
        .SetLocation({"Orvanta::Text::{anonymous}::FormatStringV", __FILE__, __LINE__})
        .SetArguments(L"FormatMessage", std::wstring(format))
        .Throw();
}

// Checks every insert of the format against the argument list and records how each argument
// is used. Escapes (%%, %n, %0, ...) are left to the platform formatter.
std::vector<InsertUse> CheckInserts(std::wstring_view format, size_t nArguments)
{
    std::vector<InsertUse> uses(nArguments, InsertUse::None);
    for (size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] != L'%' || i + 1 >= format.size())
            continue;
        const wchar_t next = format[i + 1];
        if (next < L'1' || next > L'9')
        {
            ++i; // an escape: skip its character so that "%%1" stays literal
            continue;
        }
        size_t index = static_cast<size_t>(next - L'0');
        i += 1;
        if (i + 1 < format.size() && format[i + 1] >= L'0' && format[i + 1] <= L'9')
        {
            index = index * 10 + static_cast<size_t>(format[i + 1] - L'0');
            i += 1;
        }
        InsertUse use = InsertUse::Text;
        if (i + 1 < format.size() && format[i + 1] == L'!')
        {
            const size_t close = format.find(L'!', i + 2);
            if (close == std::wstring_view::npos ||
                !ClassifyInsertFormat(format.substr(i + 2, close - (i + 2)), use))
                RaiseInsufficientArguments(format);
            i = close;
        }
        if (index > nArguments)
            RaiseInsufficientArguments(format);
        InsertUse& recorded = uses[index - 1];
        if (recorded != InsertUse::None && recorded != use)
            RaiseInsufficientArguments(format);
        recorded = use;
    }
    return uses;
}
}

std::wstring FormatMessageArguments(std::wstring_view format, const MessageArgument* pArguments,
                                    size_t nArguments)
{
    if (format.empty())
        return {};
    const std::vector<InsertUse> uses = CheckInserts(format, nArguments);
    std::vector<DWORD_PTR> values(nArguments + 1, 0);
    for (size_t i = 0; i < nArguments; ++i)
    {
        if (uses[i] == InsertUse::Integer)
        {
            if (!pArguments[i].bInteger)
                RaiseInsufficientArguments(format);
            values[i] = static_cast<DWORD_PTR>(pArguments[i].nValue);
        }
        else
        {
            values[i] = reinterpret_cast<DWORD_PTR>(pArguments[i].strText.c_str());
        }
    }

    const std::wstring formatText(format);
    LPWSTR pszResult = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        formatText.c_str(), 0, 0, reinterpret_cast<LPWSTR>(&pszResult), 0,
        reinterpret_cast<va_list*>(values.data()));
    std::wstring result;
    if (length != 0 && pszResult != nullptr)
        result.assign(pszResult, length);
    if (pszResult != nullptr)
        LocalFree(pszResult);
    return result;
}

std::wstring FoldLineBreaks(std::wstring text)
{
    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in)
    {
        if (text[in] == L'\r' && in + 1 < text.size() && text[in + 1] == L'\n')
            continue;
        text[out++] = text[in];
    }
    text.resize(out);
    return text;
}
}
