/*
 * Turns a format and a counted list of typed arguments into text, and loads the string resources
 * that can take a format's place. FormatStringV resolves the format first, then passes it to
 * FormatPrintfArguments, which parses and formats in one walk, or to FormatMessageArguments, which
 * has CheckInserts vet the whole format before FormatMessageW sees it. A mismatch on either path
 * ends in RaiseInsufficientArguments, so callers get a complete text or an exception.
 * LoadStringResource builds on FindStringResource and turns an empty result into an assertion that
 * names the locale and the modules.
 */
#include "Shared/Common/Text/OrvaText.h"

#include "Shared/Common/Diagnostics/OrvaException.h"
#include "Shared/Common/System/Language.h"
#include "Shared/Common/System/Module.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdint>
#include <vector>

namespace Orvanta::Text
{
namespace
{
// How the inserts of a message format read one argument. None means that no insert has named it so
// far; FormatMessageArguments then passes its text, just as for Text.
enum class InsertUse
{
    None,
    Text,
    Integer,
};

// What an insert's printf-type between exclamation marks asks of its argument; nullopt for
// types that a counted argument list cannot serve (floating point, '*' widths, narrow strings).
bool ClassifyInsertFormat(std::wstring_view insertFormat, InsertUse& use)
{
    // A '*' would make FormatMessageW take a further array entry as the width, which the index
    // check in CheckInserts does not count.
    if (insertFormat.empty() || insertFormat.find(L'*') != std::wstring_view::npos)
        return false;
    // The last character decides the use: "08X" ends in X and is an Integer. Flags, width and
    // precision before it do not change how the argument is read.
    const wchar_t conversion = insertFormat.back();
    switch (conversion)
    {
    case L's':
        // "hs" is a narrow string; "s", "ls" and "ws" are wide in the wide formatter.
        if (insertFormat.size() >= 2 && insertFormat[insertFormat.size() - 2] == L'h')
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

constexpr const wchar_t* MessageSyntaxName = L"FormatMessage";
constexpr const wchar_t* PrintfSyntaxName = L"printf format";

// The format shown is the resolved text, so for a string number the message quotes the loaded
// resource and not its number.
[[noreturn]] void RaiseInsufficientArguments(const wchar_t* pszSyntax, std::wstring_view format)
{
    COrvaException(Assertion, InsufficientArgumentsTemplate)
        .SetLocation({"Orvanta::Text::{anonymous}::FormatStringV", __FILE__, __LINE__})
        .SetArguments(pszSyntax, std::wstring(format))
        .Throw();
}

[[noreturn]] void RaiseInsufficientArguments(std::wstring_view format)
{
    RaiseInsufficientArguments(MessageSyntaxName, format);
}

// One printf conversion, parsed.
struct Conversion
{
    // Narrow, because FormatNumber rebuilds a narrow format for snprintf. A negative '*' width
    // also adds its '-' here.
    std::string strFlags;
    int nWidth = -1;     // -1: none
    int nPrecision = -1; // -1: none
    int nBits = 32;      // integer width named by the length modifier
    bool bNarrow = false;
    wchar_t chType = 0;
};

// Serves the text and character conversions and never shortens: "abc" with width 5 becomes "
// abc", or "abc  " with the '-' flag. The fill is a space even when the '0' flag is set.
std::wstring Pad(std::wstring text, const Conversion& c)
{
    if (c.nWidth > 0 && text.size() < static_cast<size_t>(c.nWidth))
    {
        const size_t fill = static_cast<size_t>(c.nWidth) - text.size();
        if (c.strFlags.find('-') != std::string::npos)
            text.append(fill, L' ');
        else
            text.insert(0, fill, L' ');
    }
    return text;
}

// Formats a number with the C runtime; the conversion was checked, so the call cannot misread.
template <typename T>
std::wstring FormatNumber(const Conversion& c, const char* pszLength, T value)
{
    // The format is rebuilt from the parsed parts, with the caller's length modifier in place of
    // the one written. "%08hX" becomes "%08llX", which matches the 64-bit value that is passed.
    std::string conversionFormat = "%" + c.strFlags;
    if (c.nWidth >= 0)
        conversionFormat += std::to_string(c.nWidth);
    if (c.nPrecision >= 0)
    {
        conversionFormat += '.';
        conversionFormat += std::to_string(c.nPrecision);
    }
    conversionFormat += pszLength;
    conversionFormat += static_cast<char>(c.chType);
    // The first call only measures. Zero is a valid outcome, as for the value 0 with "%.0d", and
    // gives an empty text just as an error does.
    const int length = std::snprintf(nullptr, 0, conversionFormat.c_str(), value);
    if (length <= 0)
        return {};
    // The extra character is room for the terminator that snprintf writes; the resize below
    // removes it again.
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(buffer.data(), buffer.size(), conversionFormat.c_str(), value);
    buffer.resize(static_cast<size_t>(length));
    return std::wstring(buffer.begin(), buffer.end());
}

// Cuts a value to the width its length modifier names, then widens it again so that one "ll"
// format fits every width. With 16 bits, 0xFFFF stays 65535 unsigned, but sign extension sets all
// upper bits and makes it -1.
ULONG64 Truncated(ULONG64 value, int nBits, bool bSignExtend)
{
    // Also keeps the shift below in range, since shifting a 64-bit value by 64 is undefined.
    if (nBits >= 64)
        return value;
    const ULONG64 mask = (ULONG64{1} << nBits) - 1;
    value &= mask;
    if (bSignExtend && (value & (ULONG64{1} << (nBits - 1))) != 0)
        value |= ~mask;
    return value;
}
}

// Each conversion is read in the order flags, width, precision, length modifier, letter, and takes
// its arguments from the list in sequence. Arguments left over after the last conversion are
// ignored.
std::wstring FormatPrintfArguments(std::wstring_view format, const MessageArgument* pArguments,
                                   size_t nArguments)
{
    if (format.empty())
        return {};
    // Checked and formatted in one pass, but nothing is returned unless every conversion fits.
    size_t nextArgument = 0;
    // The count is tested before the list is touched, so a null list with a count of 0 is never
    // read.
    auto take = [&]() -> const MessageArgument& {
        if (nextArgument >= nArguments)
            RaiseInsufficientArguments(PrintfSyntaxName, format);
        return pArguments[nextArgument++];
    };
    // Serves '*', which uses up an argument before the value itself: "%*.*f" takes an integer,
    // another integer and then a floating-point value.
    auto takeInteger = [&]() -> int {
        const MessageArgument& a = take();
        if (!a.bInteger)
            RaiseInsufficientArguments(PrintfSyntaxName, format);
        return static_cast<int>(a.nValue);
    };

    std::wstring result;
    size_t i = 0;
    while (i < format.size())
    {
        const wchar_t ch = format[i++];
        if (ch != L'%')
        {
            result += ch;
            continue;
        }
        // Only an adjacent pair is a literal percent sign and takes no argument. "%5%" reaches the
        // default case below and is refused.
        if (i < format.size() && format[i] == L'%')
        {
            result += L'%';
            ++i;
            continue;
        }
        Conversion c;
        // Flags come before the width, so a leading 0 counts as a flag: "%05d" has flags "0" and
        // width 5.
        while (i < format.size() && std::wstring_view(L"-+ #0").find(format[i]) != std::wstring_view::npos)
            c.strFlags += static_cast<char>(format[i++]);
        if (i < format.size() && format[i] == L'*')
        {
            ++i;
            c.nWidth = takeInteger();
            // As in C, a negative '*' width means left alignment: -6 becomes the '-' flag and
            // width 6.
            if (c.nWidth < 0)
            {
                c.strFlags += '-';
                c.nWidth = -c.nWidth;
            }
        }
        else
        {
            // The first digit replaces the -1 that stands for no width: "12" gives 1, then 1 * 10
            // + 2 = 12.
            while (i < format.size() && format[i] >= L'0' && format[i] <= L'9')
                c.nWidth = (c.nWidth < 0 ? 0 : c.nWidth * 10) + (format[i++] - L'0');
        }
        if (i < format.size() && format[i] == L'.')
        {
            ++i;
            // A dot without digits means precision 0, so "%.s" yields an empty text.
            c.nPrecision = 0;
            if (i < format.size() && format[i] == L'*')
            {
                ++i;
                c.nPrecision = takeInteger();
                // A negative '*' precision counts as if none were written.
                if (c.nPrecision < 0)
                    c.nPrecision = -1;
            }
            else
            {
                while (i < format.size() && format[i] >= L'0' && format[i] <= L'9')
                    c.nPrecision = c.nPrecision * 10 + (format[i++] - L'0');
            }
        }
        // Caps the size of a single padded field; 4096 still passes, and 4097 raises the same
        // assertion as a wrong argument.
        if (c.nWidth > 4096 || c.nPrecision > 4096)
            RaiseInsufficientArguments(PrintfSyntaxName, format);
        // Length modifiers, with the sizes of this platform (long is 32 bits).
        const std::wstring_view rest = format.substr(i);
        // The longer modifiers must be tested before the single letters. Otherwise "I32" would
        // match 'I' and become 64 bits wide, and the second 'l' of "ll" would be taken for the
        // conversion letter.
        if (rest.starts_with(L"I64") || rest.starts_with(L"ll"))
        {
            c.nBits = 64;
            i += rest.starts_with(L"I64") ? 3 : 2;
        }
        else if (rest.starts_with(L"I32"))
        {
            i += 3;
        }
        else if (rest.starts_with(L"hh"))
        {
            c.nBits = 8;
            i += 2;
        }
        else if (!rest.empty())
        {
            switch (rest[0])
            {
            case L'h': c.nBits = 16; c.bNarrow = true; ++i; break;
            // These keep the default of 32 bits. For floating point, 'L' changes nothing, since
            // the value is passed as a double either way.
            case L'l': case L'w': case L'L': ++i; break;
            case L'I': case L'z': case L'j': case L't': c.nBits = 64; ++i; break;
            default: break;
            }
        }
        // A format that ends inside a conversion, such as "50%", is refused instead of printing
        // the percent sign.
        if (i >= format.size())
            RaiseInsufficientArguments(PrintfSyntaxName, format);
        c.chType = format[i++];
        switch (c.chType)
        {
        case L's':
        case L'S':
        {
            const MessageArgument& a = take();
            // An argument counts as text when none of its three kind flags is set; numbers are not
            // converted for %s.
            if (a.bInteger || a.bPointer || a.bFloat)
                RaiseInsufficientArguments(PrintfSyntaxName, format);
            std::wstring text = a.strText;
            // Precision is an upper limit in wchar_t units: "%.3s" turns "abcdef" into "abc". The
            // cut comes before the padding, so the width applies to the shortened text.
            if (c.nPrecision >= 0 && text.size() > static_cast<size_t>(c.nPrecision))
                text.resize(static_cast<size_t>(c.nPrecision));
            result += Pad(std::move(text), c);
            break;
        }
        case L'c':
        case L'C':
        {
            const MessageArgument& a = take();
            if (!a.bInteger)
                RaiseInsufficientArguments(PrintfSyntaxName, format);
            // Only the low 16 bits count. The value 0 adds one null character to the result, not
            // an empty text.
            result += Pad(std::wstring(1, static_cast<wchar_t>(a.nValue & 0xFFFFu)), c);
            break;
        }
        case L'd': case L'i': case L'u': case L'o': case L'x': case L'X':
        {
            const MessageArgument& a = take();
            if (!a.bInteger)
                RaiseInsufficientArguments(PrintfSyntaxName, format);
            const bool bSignedConversion = c.chType == L'd' || c.chType == L'i';
            // Without a modifier 32 bits remain, so 0x100000001 prints as 1 with %d. With "%hd",
            // 65535 prints as -1.
            const ULONG64 value = Truncated(a.nValue, c.nBits, bSignedConversion);
            if (bSignedConversion)
                result += FormatNumber(c, "ll", static_cast<long long>(value));
            else
                result += FormatNumber(c, "ll", static_cast<unsigned long long>(value));
            break;
        }
        case L'p':
        {
            const MessageArgument& a = take();
            if (!a.bPointer && !a.bInteger)
                RaiseInsufficientArguments(PrintfSyntaxName, format);
            // Pointers print as upper-case hex with leading zeros to the full pointer size, 16
            // digits in a 64-bit build, unless the format gives its own precision. Length
            // modifiers have no effect here, as the value is not truncated.
            Conversion hex = c;
            hex.chType = L'X';
            if (hex.nPrecision < 0)
                hex.nPrecision = 2 * static_cast<int>(sizeof(void*));
            result += FormatNumber(hex, "ll", static_cast<unsigned long long>(a.nValue));
            break;
        }
        case L'e': case L'E': case L'f': case L'F': case L'g': case L'G': case L'a': case L'A':
        {
            const MessageArgument& a = take();
            if (!a.bFloat)
                RaiseInsufficientArguments(PrintfSyntaxName, format);
            result += FormatNumber(c, "", a.dValue);
            break;
        }
        default:
            // %n writes through an argument, and unknown conversions have no meaning here.
            RaiseInsufficientArguments(PrintfSyntaxName, format);
        }
    }
    return result;
}

namespace Detail
{
std::wstring FormatStringV(bool bMessageSyntax, const wchar_t* pszFormat,
                           const MessageArgument* pArguments, size_t nArguments)
{
    std::wstring strFormat;
    const auto value = reinterpret_cast<std::uintptr_t>(pszFormat);
    // A null format gives an empty text, not an assertion. It must be tested first, as 0 would
    // also pass the string number test below.
    if (value == 0)
        return {};
    // The string is looked up in the current user-interface language with scope 1. A missing one
    // raises the not-found assertion from LoadStringResource.
    if (value <= 0xFFFF)
        strFormat = LoadStringResource(static_cast<UINT>(value), 0, 1);
    else
        strFormat = pszFormat;
    if (strFormat.empty())
        return {};
    // Folding covers the finished text, so CR LF pairs that came in through an argument are folded
    // too. The printf path leaves line breaks as they are.
    if (bMessageSyntax)
        return FoldLineBreaks(FormatMessageArguments(strFormat, pArguments, nArguments));
    return FormatPrintfArguments(strFormat, pArguments, nArguments);
}
}

namespace
{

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
        // "%0" lands here as well, so an insert's index is at least 1 and the index - 1 below
        // cannot wrap around.
        if (next < L'1' || next > L'9')
        {
            ++i; // an escape: skip its character so that "%%1" stays literal
            continue;
        }
        size_t index = static_cast<size_t>(next - L'0');
        i += 1;
        // An insert number has at most two digits: "%123" is insert 12 followed by a literal 3.
        if (i + 1 < format.size() && format[i + 1] >= L'0' && format[i + 1] <= L'9')
        {
            index = index * 10 + static_cast<size_t>(format[i + 1] - L'0');
            i += 1;
        }
        // An insert without a type between exclamation marks is a string to FormatMessageW.
        InsertUse use = InsertUse::Text;
        if (i + 1 < format.size() && format[i + 1] == L'!')
        {
            // Here i stands on the last digit and i + 1 on the opening mark. In "%1!08X!" the type
            // starts at 3 and the closing mark is at 6, which leaves "08X".
            const size_t close = format.find(L'!', i + 2);
            if (close == std::wstring_view::npos ||
                !ClassifyInsertFormat(format.substr(i + 2, close - (i + 2)), use))
                RaiseInsufficientArguments(format);
            i = close;
        }
        if (index > nArguments)
            RaiseInsufficientArguments(format);
        InsertUse& recorded = uses[index - 1];
        // An argument has one slot in the array, holding either a text pointer or a number, so "%1
        // %1!d!" is refused. Repeating the same use is fine.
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
    // The spare entry keeps the array non-empty when there are no arguments.
    std::vector<DWORD_PTR> values(nArguments + 1, 0);
    for (size_t i = 0; i < nArguments; ++i)
    {
        if (uses[i] == InsertUse::Integer)
        {
            // Only integer inserts need this check; a text insert takes strText from an argument
            // of any kind.
            if (!pArguments[i].bInteger)
                RaiseInsufficientArguments(format);
            values[i] = static_cast<DWORD_PTR>(pArguments[i].nValue);
        }
        else
        {
            // These pointers refer into the caller's arguments, which must stay unchanged until
            // FormatMessageW returns.
            values[i] = reinterpret_cast<DWORD_PTR>(pArguments[i].strText.c_str());
        }
    }

    // A string_view need not end in a null character, which FormatMessageW relies on, so the
    // format is copied.
    const std::wstring formatText(format);
    LPWSTR pszResult = nullptr;
    // With ALLOCATE_BUFFER the function writes the address of its own buffer into pszResult, hence
    // the cast; LocalFree below releases it. A length of 0, on failure or for an empty message,
    // gives an empty text.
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

// Compacts in place: out never passes in, so no unread character is overwritten. A '\r' without a
// '\n' after it is kept.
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

std::wstring LocaleName(LCID lcid)
{
    // A field that cannot be read becomes empty, so an unknown locale yields just "_" instead of
    // an error.
    auto info = [lcid](LCTYPE type) {
        wchar_t buffer[128] = {};
        if (GetLocaleInfoW(lcid, type, buffer, 128) == 0)
            return std::wstring();
        return std::wstring(buffer);
    };
    std::wstring name = info(LOCALE_SENGLANGUAGE);
    name += L'_';
    name += info(LOCALE_SABBREVCTRYNAME);
    const std::wstring oemCodePage = info(LOCALE_IDEFAULTCODEPAGE);
    const std::wstring ansiCodePage = info(LOCALE_IDEFAULTANSICODEPAGE);
    // An OEM code page of "850" adds no suffix, while "1258" with the ANSI code page "1258" adds
    // ".1258". The ANSI values "0" and "1" are left out.
    if ((oemCodePage.starts_with(L"0") || oemCodePage.starts_with(L"1")) && ansiCodePage != L"0" &&
        ansiCodePage != L"1")
    {
        name += L'.';
        name += ansiCodePage;
    }
    return name;
}

namespace
{
constexpr const wchar_t* NotFoundTemplate =
    L"Resource string %1 not found for locale '%2'.\n\nNone of these loaded modules contains this "
    L"string resource:\n%3";

std::wstring CompactedPath(HMODULE hModule)
{
    const std::wstring path = Module::GetModuleFilename(hModule);
    // Room for 110 characters and the terminator, which PathCompactPathExW counts in its limit. If
    // compacting fails, the path is cut to the same 110 characters.
    wchar_t buffer[111] = {};
    if (!PathCompactPathExW(buffer, path.c_str(), 111, 0))
        return path.substr(0, 110);
    return buffer;
}
}

std::wstring LoadStringResource(UINT id, LANGID language, int nScope)
{
    // The empty default marks a miss, so a resource that exists but is empty is reported as not
    // found too.
    std::wstring text = FindStringResource(id, std::wstring(), language, nScope);
    if (!text.empty())
        return text;
    const LANGID lang = Language::GetLanguage(language);
    std::wstring modules = CompactedPath(OwnModule());
    // Used only for the message: this library's module is already listed first, so the loop skips
    // it. With scope 0 it stands alone.
    if (nScope != 0)
        for (HMODULE hModule : Module::GetStringModules(nScope, false))
            if (hModule != OwnModule())
            {
                modules += L"; ";
                modules += CompactedPath(hModule);
            }
    COrvaException(Assertion, NotFoundTemplate)
        .SetLocation({"Orvanta::Text::LoadStringResource", __FILE__, __LINE__})
        .SetArguments(static_cast<int>(id), LocaleName(MAKELCID(lang, SORT_DEFAULT)), modules)
        .Throw();
}
}
