// The exception core: construction forms, location, arguments and throwing.
#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"
#include "tests/support/ComAssertions.h"

#include <gtest/gtest.h>

#include <string>

using Orvanta::COrvaException;

namespace
{
// Runs a function and hands back a copy of what it throws, since the caught object does not
// outlive the handler. It takes a plain function pointer, so lambdas passed here cannot capture.
// An exception of another type passes through to the test framework. When nothing is thrown the
// failure is recorded but the test goes on with a default exception.
COrvaException Caught(void (*raise)())
{
    try
    {
        raise();
    }
    catch (const COrvaException& e)
    {
        return e;
    }
    ADD_FAILURE() << "nothing was thrown";
    return COrvaException();
}

// The assertion must stay exactly two lines above kStreamPointerLine, which works out its line as
// __LINE__ - 2; a line inserted between them makes the location check fail. The variable's name
// matters too, because the macro puts it into the message as 'stream'.
void RaiseStreamPointer()
{
    const void* stream = nullptr;
    ORVA_ASSERT_POINTER(stream, "Orvanta::IO::Detail::ReadStreamBuffer");
}
constexpr int kStreamPointerLine = __LINE__ - 2;
}

TEST(ExceptionCore, PointerAssertionCarriesMessageLocationAndArguments)
{
    const COrvaException e = Caught(RaiseStreamPointer);
    EXPECT_HR(static_cast<HRESULT>(0x80434343), e.GetHResult());
    // The template keeps its %1 after the arguments are set; GetMessage returns the filled text
    // beside it.
    EXPECT_EQ(e.GetTemplate(), L"This pointer is NULL:\n\n   '%1'");
    EXPECT_EQ(e.GetMessage(), L"This pointer is NULL:\n\n   'stream'");
    EXPECT_EQ(e.GetArguments(), L"\nArg1: 'stream'");
    EXPECT_TRUE(e.HasSource());
    // The function is the name handed to the macro, not RaiseStreamPointer. The three spaces
    // before each line feed belong to the format, and the last line has none.
    EXPECT_EQ(e.GetSource(), L"Function: 'Orvanta::IO::Detail::ReadStreamBuffer()'   \n"
                             L"File: 'tests/diagnostics/exception_tests.cpp'   \n"
                             L"Line: " + std::to_wstring(kStreamPointerLine));
    // The standard base carries the template as UTF-8.
    EXPECT_STREQ(e.std::runtime_error::what(), "This pointer is NULL:\n\n   '%1'");
}

TEST(ExceptionCore, AssertionFormsFillTheirTemplates)
{
    struct Case
    {
        void (*raise)();
        const wchar_t* message;
        const wchar_t* arguments;
    };
    // The macro quotes the condition as written in the source, so the first case shows variable
    // names and not 3 and 4. A line feed inside an explanation arrives unchanged in both the
    // message and the argument list.
    const Case cases[] = {
        {[] { int sizeRead = 3, sizeToRead = 4; ORVA_ASSERT(sizeRead == sizeToRead, "F"); },
         L"This condition is false:\n\n   'sizeRead == sizeToRead'", L"\nArg1: 'sizeRead == sizeToRead'"},
        {[] { ORVA_ASSERT_EXPLAINED(1 + 1 == 3, L"arithmetic\nstill works", "F"); },
         L"This condition is false:\n\n   '1 + 1 == 3'\n\nExplanation: arithmetic\nstill works",
         L"\nArg1: '1 + 1 == 3'\nArg2: 'arithmetic\nstill works'"},
    };
    for (const Case& c : cases)
    {
        const COrvaException e = Caught(c.raise);
        EXPECT_HR(E_ORVA_ASSERTION, e.GetHResult());
        EXPECT_EQ(e.GetMessage(), c.message);
        EXPECT_EQ(e.GetArguments(), c.arguments);
    }
}

TEST(ExceptionCore, FirstLocationStaysAndNullNamesReadEmpty)
{
    COrvaException e(Orvanta::Assertion, Orvanta::AssertionTemplate::ConditionFalse);
    // The first location wins even though its function name is null. The outer one that follows is
    // ignored as a whole; it does not fill in the missing name.
    e.SetLocation({nullptr, "inner.cpp", 7});
    e.SetLocation({"Outer", "outer.cpp", 99});
    EXPECT_EQ(e.GetSource(), L"Function: '<empty>()'   \nFile: 'inner.cpp'   \nLine: 7");
}

TEST(ExceptionCore, SetLocationKeepsTheLastError)
{
    // Set before the exception is built, so the check covers the constructor as well as
    // SetLocation. A caller can therefore still read the failed call's error after the exception
    // has its location.
    SetLastError(ERROR_ACCESS_DENIED);
    COrvaException e(L"text");
    e.SetLocation({"F", "f.cpp", 1});
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(ExceptionCore, SecondArgumentListReplacesTheFirst)
{
    COrvaException e(Orvanta::Assertion, L"%1 and %2");
    e.SetArguments(L"a", L"b");
    // The new list replaces the old one instead of adding to it, and the message is filled again
    // from the kept template. The types may change as well: the second argument was text and is
    // now an integer.
    e.SetArguments(L"c", 42);
    EXPECT_EQ(e.GetMessage(), L"c and 42");
    EXPECT_EQ(e.GetArguments(), L"\nArg1: 'c'\nArg2: '42'");
}

TEST(ExceptionCore, TextFormAndNumberPointers)
{
    const COrvaException text(L"Unknown Media Type Format.");
    EXPECT_HR(E_ORVA_GENERAL, text.GetHResult());
    EXPECT_EQ(text.GetTemplate(), L"Unknown Media Type Format.");
    EXPECT_FALSE(text.HasSource());

    // A pointer value this small is taken as a number, so the template becomes its decimal text
    // and nothing is read at address 1234.
    const COrvaException number(reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(1234)));
    EXPECT_EQ(number.GetTemplate(), L"1234");

    // A default exception carries zero, which is S_OK, so its code alone does not mark a failure.
    const COrvaException empty;
    EXPECT_EQ(empty.GetHResult(), 0);
    EXPECT_TRUE(empty.GetTemplate().empty());
}

TEST(ExceptionCore, ThrowKeepsFailuresAndReplacesSuccessCodes)
{
    COrvaException failure(L"text form");
    failure.SetLocation({"F", "f.cpp", 3});
    try
    {
        // A failure code is thrown as it stands. Catching by the standard base and casting back
        // shows that the thrown object is still a full COrvaException and was not sliced.
        failure.Throw();
    }
    catch (const std::exception& e)
    {
        const auto* orva = dynamic_cast<const COrvaException*>(&e);
        // Must stop the test on null, because the next lines dereference the pointer.
        ASSERT_NE(orva, nullptr);
        EXPECT_HR(E_ORVA_GENERAL, orva->GetHResult());
        EXPECT_EQ(orva->GetTemplate(), L"text form");
    }

    COrvaException success(L"will be dropped");
    success.SetHResult(S_OK);
    // With a success code ThrowIfFailed does nothing, while Throw below must not return and so
    // needs a failure to throw.
    EXPECT_NO_THROW(success.ThrowIfFailed());
    try
    {
        success.Throw();
        FAIL() << "Throw returned";
    }
    catch (const COrvaException& e)
    {
        // The success code and its text are both dropped: S_OK becomes the general error and the
        // template becomes the fixed explanation.
        EXPECT_HR(E_ORVA_GENERAL, e.GetHResult());
        EXPECT_EQ(e.GetTemplate(),
                  L"An API call failed but returned success (S_OK, S_FALSE, ERROR_SUCCESS) or did "
                  L"not call SetLastError or SetErrorInfo to clarify the problem cause.");
        // The exception had no location of its own, so the one found here is that of Throw itself.
        EXPECT_NE(e.GetSource().find(L"Function: 'Orvanta::COrvaException::Throw()'"), std::wstring::npos);
        EXPECT_NE(e.GetSource().find(L"Shared/Common/Diagnostics/OrvaException"), std::wstring::npos);
    }

    COrvaException failed(L"x");
    failed.SetHResult(E_FAIL);
    EXPECT_THROW(failed.ThrowIfFailed(), COrvaException);
}

TEST(ExceptionCore, ShowSourceNeedsASource)
{
    COrvaException e(L"x");
    // Switching the source on cannot create one. HasSource needs both a location and the flag.
    e.ShowSource(true);
    EXPECT_FALSE(e.HasSource());
    e.SetLocation({"F", "f.cpp", 1}).ShowSource(false);
    EXPECT_FALSE(e.HasSource());
    // The location was only hidden, not discarded, so it comes back without another SetLocation.
    e.ShowSource(true);
    EXPECT_TRUE(e.HasSource());
}

TEST(ExceptionCore, MoveLeavesEmptyStringsAndCopyKeepsAll)
{
    COrvaException source(Orvanta::Assertion, L"%1");
    source.SetLocation({"F", "f.cpp", 1}).SetArguments(L"v");
    // The copy is taken before the move, while the source still has its strings to compare with.
    const COrvaException copy(source);
    EXPECT_EQ(copy.GetMessage(), L"v");
    EXPECT_EQ(copy.GetSource(), source.GetSource());
    const COrvaException moved(std::move(source));
    EXPECT_EQ(moved.GetMessage(), L"v");
    // The moved-from object is read on purpose: its strings must be empty, not merely in some
    // valid state.
    EXPECT_TRUE(source.GetTemplate().empty());
    EXPECT_TRUE(source.GetMessage().empty());
    EXPECT_TRUE(source.GetSource().empty());
    EXPECT_TRUE(source.GetArguments().empty());
}
