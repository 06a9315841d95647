// Insert syntax of the message formatter with a counted, typed argument list.
#include "Shared/Common/Diagnostics/OrvaException.h"
#include "Shared/Common/Text/OrvaText.h"
#include "tests/support/ComAssertions.h"

#include <gtest/gtest.h>

using Orvanta::COrvaException;

namespace
{
// Fills a template the way an assertion does and returns the result. Arguments are taken by value,
// so string literals arrive as pointers. A list that does not fit the template raises out of this
// function, so callers here pass only fitting ones.
std::wstring Filled(const wchar_t* pszTemplate, auto... args)
{
    COrvaException e(Orvanta::Assertion, pszTemplate);
    e.SetArguments(args...);
    return e.GetMessage();
}
}

TEST(MessageFormat, InsertsEscapesAndLineBreaks)
{
    EXPECT_EQ(Filled(L"%2-%1", L"a", L"b"), L"b-a");
    EXPECT_EQ(Filled(L"100%% of %1", L"x"), L"100% of x");
    // The format between exclamation marks follows printf rules: 08X pads 0xBEEF with zeros to
    // eight digits.
    EXPECT_EQ(Filled(L"%1!d! and %2!08X!", -5, 0xBEEFu), L"-5 and 0000BEEF");
    // One argument can serve several inserts, so the number of inserts may exceed the number of
    // arguments.
    EXPECT_EQ(Filled(L"%1 is %1", 7), L"7 is 7");
    // The platform writes CR LF for a bare LF; the exception folds it back.
    EXPECT_EQ(Filled(L"a\nb %1", L"c"), L"a\nb c");
    // Only the pair CR LF is folded; the lone CR between b and c stays.
    EXPECT_EQ(Orvanta::Text::FoldLineBreaks(L"a\r\nb\rc\r\n"), L"a\nb\rc\n");
}

TEST(MessageFormat, ArgumentTexts)
{
    const GUID iunknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    EXPECT_EQ(Orvanta::Text::ToString(iunknown), L"{00000000-0000-0000-c000-000000000046}");
    // The pointer has ten hex digits and only the low eight are printed, so the leading 12 is
    // dropped.
    EXPECT_EQ(Orvanta::Text::ToString(reinterpret_cast<const void*>(0x12345ABCDEull)), L"345ABCDE");
    EXPECT_EQ(Orvanta::Text::ToString(static_cast<const wchar_t*>(nullptr)), L"0");
    // 4000000000 is above the signed 32-bit range and must stay positive, and a narrow string is
    // accepted beside wide ones.
    EXPECT_EQ(Filled(L"%1|%2|%3", -1, 4000000000u, "narrow"), L"-1|4000000000|narrow");
}

TEST(MessageFormat, InsertsThatDoNotFitRaiseBeforeFormatting)
{
    struct Case
    {
        const wchar_t* format;
        // Selects one of the two argument lists below; other counts than 1 get two texts.
        int nArgs;
    };
    const Case cases[] = {
        {L"%1 and %2", 1},        // too few arguments
        {L"%1!d!", 1},            // an integer format for a text argument
        {L"%1!f!", 1},            // floating point cannot come from the list
        {L"%1!*d!", 1},           // a width taken from further arguments
        {L"%1!d", 1},             // an unterminated format
        {L"%3", 2},
    };
    for (const Case& c : cases)
    {
        // Built outside the try block: a bad template is accepted here and only noticed when
        // arguments are set.
        COrvaException e(Orvanta::Assertion, c.format);
        try
        {
            if (c.nArgs == 1)
                e.SetArguments(L"text");
            else
                e.SetArguments(L"a", L"b");
            ADD_FAILURE() << "no assertion for format";
        }
        catch (const COrvaException& raised)
        {
            // The caught object is a separate assertion raised by the formatter, not e, and its
            // own message quotes the template that failed.
            EXPECT_HR(E_ORVA_ASSERTION, raised.GetHResult());
            EXPECT_EQ(raised.GetMessage(),
                      L"Insufficient number of arguments or incorrect\nargument types for the "
                      L"FormatMessage string:\n\n   '" + std::wstring(c.format) + L"'");
            EXPECT_NE(raised.GetSource().find(L"FormatStringV()"), std::wstring::npos);
            EXPECT_NE(raised.GetSource().find(L"Shared/Common/Text/OrvaText"), std::wstring::npos);
        }
    }
}

TEST(MessageFormat, EmptyFormatGivesEmptyText)
{
    // A null list is valid when the count is zero.
    EXPECT_EQ(Orvanta::Text::FormatMessageArguments(L"", nullptr, 0), L"");
    // An unused argument is no error, in contrast to a missing one.
    EXPECT_EQ(Filled(L"", L"unused"), L"");
}
