/*
 * Turns argument values into text and, for the kinds a numeric format can use, marks the kind and
 * keeps the value. The MakeMessageArgument overloads rely on ToString or a code page conversion
 * for the text.
 */
#include "Shared/Common/Text/OrvaArgument.h"

#include "Shared/Common/Text/OrvaConvert.h"

#include <cstdint>
#include <cwchar>

namespace Orvanta::Text
{
std::wstring ToString(const wchar_t* psz)
{
    const auto value = reinterpret_cast<std::uintptr_t>(psz);
    // Such a pointer is a number in disguise, as MAKEINTRESOURCE makes it, and reading through it
    // would crash. Null gives "0", and 101 gives "101".
    if (value < 0x10000)
        return std::to_wstring(static_cast<unsigned long long>(value));
    return psz;
}

std::wstring ToString(int n) { return std::to_wstring(n); }
std::wstring ToString(unsigned int n) { return std::to_wstring(n); }
std::wstring ToString(long long n) { return std::to_wstring(n); }
std::wstring ToString(unsigned long long n) { return std::to_wstring(n); }

std::wstring ToString(const void* p)
{
    // Eight digits and the terminator need 9 characters. The mask keeps a 64-bit pointer within
    // that: 0x00007FF612345678 becomes "12345678".
    wchar_t buffer[16];
    swprintf(buffer, 16, L"%08X",
             static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(p) & 0xFFFFFFFFu));
    return buffer;
}

std::wstring ToString(const GUID& guid)
{
    // The text has 38 characters with braces and hyphens, so 39 with the terminator.
    wchar_t buffer[40];
    swprintf(buffer, 40, L"{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
             static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
             guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
             guid.Data4[6], guid.Data4[7]);
    return buffer;
}

MessageArgument MakeMessageArgument(const wchar_t* psz) { return {ToString(psz)}; }
MessageArgument MakeMessageArgument(const std::wstring& str) { return {str}; }
MessageArgument MakeMessageArgument(std::wstring_view str) { return {std::wstring(str)}; }
MessageArgument MakeMessageArgument(const char* psz)
{
    if (reinterpret_cast<std::uintptr_t>(psz) < 0x10000)
        return {std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(psz)))};
    return {FromAnsi(psz)};
}
MessageArgument MakeMessageArgument(const std::string& str) { return {FromAnsi(str)}; }
MessageArgument MakeMessageArgument(const GUID& guid) { return {ToString(guid)}; }
MessageArgument MakeMessageArgument(double value)
{
    MessageArgument argument;
    // The text has six decimals, so 1.5 reads "1.500000"; dValue keeps the full precision.
    argument.strText = std::to_wstring(value);
    argument.bFloat = true;
    argument.dValue = value;
    return argument;
}
// Without this overload, nullptr would match the wide and the narrow pointer overloads equally
// well and not compile. It reads "00000000", unlike a null wide-string pointer, which reads "0".
MessageArgument MakeMessageArgument(std::nullptr_t)
{
    MessageArgument argument;
    argument.strText = ToString(static_cast<const void*>(nullptr));
    argument.bPointer = true;
    return argument;
}
}

namespace Orvanta::Text
{
MessageArgument MakeMessageArgument(wchar_t ch)
{
    MessageArgument argument;
    argument.strText = std::wstring(1, ch);
    argument.bInteger = true;
    // For L'A' the text is "A" and the value 65.
    argument.nValue = static_cast<ULONG64>(ch);
    return argument;
}
}
