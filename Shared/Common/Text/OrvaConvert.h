// Conversions between the system's UTF-16 texts and narrow texts.
//
// Inside the system every text is UTF-16. Texts for the standard exception base and for `what`
// are UTF-8; narrow texts that come from outside (function names, file paths, messages of
// foreign exceptions) are read in the thread's ANSI code page.
#pragma once

#include <string>
#include <string_view>

namespace Orvanta::Text
{
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
// Reads a narrow text in the thread's ANSI code page.
std::wstring FromAnsi(std::string_view text);
}
