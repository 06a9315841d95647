// Text formatting and string resources.
//
// Two formatters build every text of the system: ToString with printf syntax and ToMessageString
// with the insert syntax of the Windows message formatter (%1 to %99, a printf type between
// exclamation marks, %% for a percent sign). Their arguments arrive as a typed, counted list, so
// a format whose conversions or inserts do not fit the arguments is refused with the
// insufficient-arguments assertion before any formatting call sees it, instead of letting the
// formatter read past the list. Both accept a string number (a pointer value from 1 to 65535,
// MAKEINTRESOURCEW) in place of the format: the string resource of that number is the format.
//
// ToMessageString gives its line breaks back as single LF, like every composed text of the system.
//
// ToString with a single argument is the argument text of that value (OrvaArgument.h); the
// printf formatter needs at least one argument after its format.
//
// String resources are found by number in a language: first in the module that holds this
// library, then (by scope) in the other loaded modules; every result is cached per process.
//
// Threads: the formatters touch no shared state. FindStringResource is safe from several threads:
// the string cache has a process-wide reader-writer lock (shared to read, exclusive to add), never
// held while a module's resources are searched.
#pragma once

#include "Shared/Common/Text/OrvaArgument.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace Orvanta::Text
{
inline constexpr const wchar_t* InsufficientArgumentsTemplate =
    L"Insufficient number of arguments or incorrect\nargument types for the %1 string:\n\n   '%2'";

// Formats with FormatMessageW (FORMAT_MESSAGE_FROM_STRING). Inserts %1 to %99 take the
// arguments' texts, or with an integer format between exclamation marks their values. Raises the
// insufficient-arguments assertion when an insert names a missing argument or a type that the
// argument does not have. The platform formatter's line breaks (CR LF) are kept.
std::wstring FormatMessageArguments(std::wstring_view format, const MessageArgument* pArguments,
                                    size_t nArguments);
// Formats with printf syntax. Every conversion must find an argument of its kind: %s a text,
// %d %i %u %x %X %o %c an integer, %p a pointer or integer, %e %f %g %a a floating-point value;
// '*' widths take integers. %n is refused.
std::wstring FormatPrintfArguments(std::wstring_view format, const MessageArgument* pArguments,
                                   size_t nArguments);

// Every CR LF pair becomes a single LF.
std::wstring FoldLineBreaks(std::wstring text);

namespace Detail
{
std::wstring FormatStringV(bool bMessageSyntax, const wchar_t* pszFormat,
                           const MessageArgument* pArguments, size_t nArguments);
}

template <typename... TArgs>
    requires(sizeof...(TArgs) >= 1)
std::wstring ToString(const wchar_t* pszFormat, const TArgs&... args)
{
    const MessageArgument list[] = {MakeMessageArgument(args)...};
    return Detail::FormatStringV(false, pszFormat, list, sizeof...(TArgs));
}

template <typename... TArgs>
std::wstring ToMessageString(const wchar_t* pszFormat, const TArgs&... args)
{
    if constexpr (sizeof...(TArgs) == 0)
    {
        return Detail::FormatStringV(true, pszFormat, nullptr, 0);
    }
    else
    {
        const MessageArgument list[] = {MakeMessageArgument(args)...};
        return Detail::FormatStringV(true, pszFormat, list, sizeof...(TArgs));
    }
}

// The cached lookup: the string, or strDefault when no module searched holds it; never raises
// for a missing string. Language 0 (or 0xFFFF) is the current user-interface language. Scope 0
// searches only this library's module, 1 also the loaded MFC modules, 2 every loaded module.
std::wstring FindStringResource(UINT id, const std::wstring& strDefault, LANGID language, int nScope);
// The string, or the resource-not-found assertion naming the modules searched.
std::wstring LoadStringResource(UINT id, LANGID language, int nScope);

// "German_DEU": English language name and three-letter country, with ".<ANSI code page>" for
// locales whose OEM code page text begins with 0 or 1.
std::wstring LocaleName(LCID lcid);

// One string of one module in one language, without cache or fallback; empty when absent.
std::wstring ReadModuleString(HMODULE hModule, UINT id, LANGID language);
// Whether a module holds at least one string table.
bool HoldsStringTable(HMODULE hModule);
// The module that holds this library's code.
HMODULE OwnModule();
}
