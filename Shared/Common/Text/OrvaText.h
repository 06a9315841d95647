// Text formatting with the insert syntax of the Windows message formatter.
//
// The arguments arrive as a typed, counted list, so a format whose inserts do not fit them is
// refused with an assertion before the platform formatter ever sees it (instead of letting the
// formatter read past the list).
#pragma once

#include "Shared/Common/Text/OrvaArgument.h"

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

// Every CR LF pair becomes a single LF.
std::wstring FoldLineBreaks(std::wstring text);
}
