// Argument texts: how a value passed to an exception's SetArguments becomes text.
//
// Every argument carries its text; numbers and pointers also keep their value so that an insert
// with a numeric format ("%1!d!", printf's "%08X") can be filled from the value itself, and a
// format that asks for another kind than the argument has is refused before formatting.
#pragma once

#include <windows.h>

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace Orvanta::Text
{
struct MessageArgument
{
    std::wstring strText;
    bool bInteger = false;
    bool bSigned = false;
    bool bPointer = false;
    bool bFloat = false;
    ULONG64 nValue = 0;
    double dValue = 0.0;
};

// A wide-string pointer below 0x10000 (null included) is a number, written in unsigned decimal.
std::wstring ToString(const wchar_t* psz);
std::wstring ToString(int n);
std::wstring ToString(unsigned int n);
std::wstring ToString(long long n);
std::wstring ToString(unsigned long long n);
// Pointers and handles: "%08X" of the low 32 bits.
std::wstring ToString(const void* p);
// Registry form, lower case.
std::wstring ToString(const GUID& guid);

MessageArgument MakeMessageArgument(const wchar_t* psz);
MessageArgument MakeMessageArgument(const std::wstring& str);
MessageArgument MakeMessageArgument(std::wstring_view str);
// Narrow texts come from outside and are read in the thread's ANSI code page.
MessageArgument MakeMessageArgument(const char* psz);
MessageArgument MakeMessageArgument(const std::string& str);
MessageArgument MakeMessageArgument(const GUID& guid);
MessageArgument MakeMessageArgument(double value);
inline MessageArgument MakeMessageArgument(float value) { return MakeMessageArgument(static_cast<double>(value)); }
MessageArgument MakeMessageArgument(std::nullptr_t);
// A character is its text, and its code for %c.
MessageArgument MakeMessageArgument(wchar_t ch);

template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, wchar_t> && !std::same_as<T, char>)
MessageArgument MakeMessageArgument(T value)
{
    MessageArgument argument;
    argument.bInteger = true;
    argument.bSigned = std::is_signed_v<T>;
    if constexpr (std::is_signed_v<T>)
    {
        argument.strText = ToString(static_cast<long long>(value));
        argument.nValue = static_cast<ULONG64>(static_cast<long long>(value));
    }
    else
    {
        argument.strText = ToString(static_cast<unsigned long long>(value));
        argument.nValue = static_cast<ULONG64>(value);
    }
    return argument;
}

template <typename T>
    requires std::is_pointer_v<T> &&
             (!std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, wchar_t>) &&
             (!std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>)
MessageArgument MakeMessageArgument(T pointer)
{
    MessageArgument argument;
    argument.strText = ToString(static_cast<const void*>(pointer));
    argument.bPointer = true;
    argument.nValue = reinterpret_cast<ULONG64>(static_cast<const void*>(pointer));
    return argument;
}
}
