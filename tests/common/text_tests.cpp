// The two formatters, argument texts and locale names.
#include "test_support.h"
#include "tests/support/ComAssertions.h"

#include "Shared/Common/Text/OrvaConvert.h"
#include "Shared/Common/Text/OrvaText.h"

#include <cstdint>

using Orvanta::COrvaException;
using namespace Orvanta::Text;

TEST(PrintfFormatter, ConversionsTakeTheirArgumentsByKind)
{
    // A named const int checks that an lvalue is taken as an integer just like the literals in the
    // table.
    const int minusFive = -5;
    // The value fits in 32 bits, so the sixteen digits expected for %p show zero padding to the
    // pointer width of a 64-bit build.
    const void* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(0xABCDEF12));
    struct Case
    {
        // Filled while the table is built, so all rows are formatted before the first comparison;
        // a row that raised would end the test with nothing compared.
        std::wstring actual;
        const wchar_t* expected;
    };
    // Star widths consume an argument ahead of the value: in "%*d|%-*d" with 4, 1, 3, 2 the first
    // conversion prints 1 in width 4 and the second prints 2 left-aligned in width 3. "%hd" keeps
    // 16 signed bits, so 65535 reads as -1. The last row shows that a surplus argument is
    // accepted.
    const Case cases[] = {
        {ToString(L"%s-%s", L"a", std::wstring(L"b")), L"a-b"},
        {ToString(L"%d|%u|%x|%X|%o", minusFive, 7u, 255, 255u, 8), L"-5|7|ff|FF|10"},
        {ToString(L"%08X", 0xBEEFu), L"0000BEEF"},
        {ToString(L"%5s|%-5s|%.2s", L"ab", L"cd", L"efgh"), L"   ab|cd   |ef"},
        {ToString(L"%*d|%-*d", 4, 1, 3, 2), L"   1|2  "},
        {ToString(L"%I64d %lld", -9000000000LL, 9000000000LL), L"-9000000000 9000000000"},
        // Without a length modifier an integer conversion is 32 bits, as the C runtime reads it.
        {ToString(L"%u", 0x100000001ULL), L"1"},
        {ToString(L"%hd", 65535), L"-1"},
        {ToString(L"%.3f %e", 1.5, 250.0), L"1.500 2.500000e+02"},
        {ToString(L"%c%c", L'o', L'k'), L"ok"},
        {ToString(L"%p", pointer), L"00000000ABCDEF12"},
        {ToString(L"100%% of %s", L"x"), L"100% of x"},
        {ToString(L"no conversions", 1), L"no conversions"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(PrintfFormatter, ConversionsWithoutFittingArgumentsRaiseBeforeFormatting)
{
    const std::function<void()> calls[] = {
        [] { ToString(L"%s", 42); },                // an integer for a text
        [] { ToString(L"%s and %s", L"one"); },     // too few arguments
        [] { ToString(L"%d", L"text"); },           // a text for an integer
        [] { ToString(L"%f", 3); },                 // an integer for a double
        [] { ToString(L"%*d", L"w", 3); },          // a text for a width
        [] { ToString(L"%n", 0); },                 // writes through its argument
        [] { ToString(L"%", 0); },                  // an unfinished conversion
        [] { ToString(L"%q", 0); },                 // an unknown conversion
    };
    // Runs parallel to calls: entry i must repeat the format used by calls[i], because the
    // expected message quotes it.
    const wchar_t* formats[] = {L"%s", L"%s and %s", L"%d", L"%f", L"%*d", L"%n", L"%", L"%q"};
    for (size_t i = 0; i < std::size(calls); ++i)
    {
        COrvaException e = OrvaTest::Caught(calls[i]);
        EXPECT_HR(E_ORVA_ASSERTION, e.GetHResult());
        EXPECT_EQ(e.GetMessageText(false),
                  L"Insufficient number of arguments or incorrect\nargument types for the printf format "
                  L"string:\n\n   '" + std::wstring(formats[i]) + L"'");
        // The location names the formatter, not the calling test. The file is matched without
        // extension or line number, so moving code inside the formatter does not break the check.
        EXPECT_NE(e.GetSource().find(L"Function: 'Orvanta::Text::{anonymous}::FormatStringV()'"), std::wstring::npos);
        EXPECT_NE(e.GetSource().find(L"File: 'Shared/Common/Text/OrvaText"), std::wstring::npos);
    }
}

TEST(MessageFormatter, InsertsAndTheirFailures)
{
    EXPECT_EQ(ToMessageString(L"This condition is false:\n\n   '%1'", L"x"), L"This condition is false:\n\n   'x'");
    // Inserts pick arguments by number, not by position: %2!d! prints the 3 first, then %1 prints
    // "all".
    EXPECT_EQ(ToMessageString(L"%2!d! of %1", L"all", 3), L"3 of all");
    EXPECT_EQ(ToMessageString(L"50%%"), L"50%");
    EXPECT_EQ(ToMessageString(L""), L"");
    // An empty format is valid even when an argument is left over.
    EXPECT_EQ(ToString(L"", 1), L"");

    COrvaException e = OrvaTest::Caught([] { ToMessageString(L"%1 %2", L"only one"); });
    EXPECT_EQ(e.GetMessageText(false),
              L"Insufficient number of arguments or incorrect\nargument types for the FormatMessage "
              L"string:\n\n   '%1 %2'");
}

TEST(Formatters, AStringNumberStandsForItsResource)
{
    // MAKEINTRESOURCEW puts the number where the pointer would be, so there is no text at that
    // address to read. Resource 1010 must hold a printf format and 1011 an insert format that
    // yield these results.
    EXPECT_EQ(ToString(MAKEINTRESOURCEW(1010), L"key", 5), L"printf key=5");
    EXPECT_EQ(ToMessageString(MAKEINTRESOURCEW(1011), L"a", L"b"), L"insert a and b");
    // A number that no module holds raises the not-found assertion of the lookup.
    COrvaException e = OrvaTest::Caught([] { ToMessageString(MAKEINTRESOURCEW(1012), L"a"); });
    EXPECT_NE(e.GetMessageText(false).find(L"Resource string 1012 not found"), std::wstring::npos);
}

TEST(ArgumentTexts, ValuesBecomeText)
{
    // This is the value of IID_IUnknown; its C0 byte shows that hex letters come out in lower
    // case.
    const GUID iunknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    EXPECT_EQ(ToString(iunknown), L"{00000000-0000-0000-c000-000000000046}");
    // A module handle prints as eight digits holding its low 32 bits: 0x7FF612340000 becomes
    // 12340000.
    EXPECT_EQ(ToString(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7FF612340000))), L"12340000");
    EXPECT_EQ(ToString(static_cast<const wchar_t*>(nullptr)), L"0");
    // 0xFFFF is the largest value that still counts as a number rather than an address, so it
    // prints in decimal; null above is the lower end, 0.
    EXPECT_EQ(ToString(reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(0xFFFF))), L"65535");
    EXPECT_EQ(ToString(-17), L"-17");
    EXPECT_EQ(ToString(4294967295u), L"4294967295");

    COrvaException e(Orvanta::Assertion, L"%1 %2 %3");
    e.SetArguments(iunknown, reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000000)), -1);
    // Each argument begins with its own line feed and is numbered from 1, so the list starts with
    // a line break.
    EXPECT_EQ(e.GetArguments(), L"\nArg1: '{00000000-0000-0000-c000-000000000046}'\nArg2: '10000000'\nArg3: '-1'");
}

TEST(LocaleNames, LanguageAndCountryWithTheCodePageRule)
{
    EXPECT_EQ(LocaleName(0x0407), L"German_DEU");
    EXPECT_EQ(LocaleName(0x0409), L"English_USA");
    // The name is what the C runtime accepts for its locale.
    EXPECT_NE(_wsetlocale(LC_COLLATE, LocaleName(0x0407).c_str()), nullptr);
    // The C runtime locale belongs to the whole process, so collation goes back to the startup "C"
    // locale before other tests run.
    _wsetlocale(LC_COLLATE, L"C");
}

TEST(Conversions, Utf8RoundTripAndAnsi)
{
    // Two characters that take two bytes in UTF-8 and one that takes three, the euro sign.
    const std::wstring text = L"Gr\u00FC\u00DFe \u20AC";
    // The literal is split after \x9F because the following e is a hex digit and would otherwise
    // be read as part of the escape.
    EXPECT_EQ(ToUtf8(text), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    // Plain ASCII reads the same in the ANSI code pages, so the result does not depend on the
    // machine's setting.
    EXPECT_EQ(FromAnsi("plain"), L"plain");
}
