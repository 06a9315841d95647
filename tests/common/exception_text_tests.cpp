// Exceptions built from codes and string resources, and the texts they compose.
#include "test_support.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/ComAssertions.h"

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaNativeException.h"
#include "Shared/Common/IO/OrvaStreamImpl.h"

#include "Shared/Common/Text/OrvaConvert.h"

#include <objbase.h>

#include <thread>

using Orvanta::COrvaException;

namespace
{
// Builds COrvaException objects from plain text, error codes and string resources, and compares
// the texts they compose. what(), GetMessageText() and GetDisplayText() share one message; a
// location adds the details, and the display text then also ends with advice. This constant is the
// advice expected while no MFC resource library is loaded. Resource tests load their library
// first, since strings are searched in loaded modules. The last test covers the error value kept
// for each thread.
constexpr const wchar_t* DefaultAdvice =
    L"\n\nThis indicates a software or hardware problem.\nIf it persists, please report this problem and\n"
    L"any actions that may reproduce it to Orvanta.\n\nYou can copy this message to the clipboard by "
    L"pressing Ctrl+C.\n\nWe apologize for any inconvenience.";

// The TRUE makes the stream free its memory on the last Release, so releasing the returned pointer
// is all the caller has to do.
IStream* NewStream()
{
    IStream* pStream = nullptr;
    EXPECT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &pStream));
    return pStream;
}
}

TEST(ComposedTexts, WorkedExampleOfANullBuffer)
{
    IStream* pStream = NewStream();
    // A null buffer with a size of 4 fails the pointer assertion inside the reader, which gives an
    // exception with a real location and argument.
    COrvaException e = OrvaTest::Caught([&] { Orvanta::IO::Detail::ReadStreamBuffer(pStream, nullptr, 4); });
    pStream->Release();

    const std::vector<std::wstring> lines = OrvaTest::Lines(Orvanta::Text::FromUtf8(e.what()));
    // Ends the test on a wrong count, because the lines below are read by index.
    ASSERT_EQ(lines.size(), 8u) << e.what();
    EXPECT_EQ(lines[0], L"This pointer is NULL:");
    EXPECT_EQ(lines[1], L"");
    EXPECT_EQ(lines[2], L"   'buffer'");
    EXPECT_EQ(lines[3], L"HResult: 0x80434343, Facility: 67 (Orvanta), Code: 17219");
    EXPECT_EQ(lines[4], L"Function: 'Orvanta::IO::Detail::ReadStreamBuffer()'   ");
    EXPECT_EQ(lines[5], L"File: 'Shared/Common/IO/OrvaStreamImpl.cpp'   ");
    // The number changes whenever that source is edited, so it need only be positive. "Line: " has
    // six characters, and the prefix test comes first so that substr(6) is reached only when they
    // are there.
    EXPECT_TRUE(lines[6].starts_with(L"Line: ") && std::stoi(lines[6].substr(6)) > 0) << lines[6];
    EXPECT_EQ(lines[7], L"Arg1: 'buffer'");
    // With false, code, location and arguments stay out and just the message remains.
    EXPECT_EQ(e.GetMessageText(false), L"This pointer is NULL:\n\n   'buffer'");

    // With details: message, empty line, code text, empty line, location and argument lines.
    EXPECT_EQ(e.GetMessageText(true), L"This pointer is NULL:\n\n   'buffer'\n\n"
                                      L"HResult: 0x80434343, Facility: 67 (Orvanta), Code: 17219\n\n" +
                                          e.GetSource() + L"\nArg1: 'buffer'");
    EXPECT_EQ(e.GetDisplayText(), e.GetMessageText(true) + DefaultAdvice);
}

TEST(ComposedTexts, WithoutLocationOnlyTheMessage)
{
    COrvaException e(L"Unknown Media Type Format.");
    // Without a location all three texts are the bare message, and the advice is missing as well.
    EXPECT_STREQ(e.what(), "Unknown Media Type Format.");
    EXPECT_EQ(e.GetMessageText(true), L"Unknown Media Type Format.");
    EXPECT_EQ(e.GetDisplayText(), L"Unknown Media Type Format.");
    // The same with the source switched off: details stay out of the texts.
    e.SetLocation({"F", "f.cpp", 1}).ShowSource(false);
    EXPECT_STREQ(e.what(), "Unknown Media Type Format.");
    EXPECT_EQ(e.GetDisplayText(), L"Unknown Media Type Format.");
}

TEST(ComposedTexts, FailureCodeWithoutMessageIsAForwardingError)
{
    COrvaException e;
    // Sets a failure code while the message stays empty, which the composed texts replace with a
    // notice of their own.
    e.SetHResult(E_ORVA_GENERAL);
    const std::wstring forwarding =
        L"Exception forwarding error:\nError code is set but error message is empty.\n\n"
        L"HResult: 0x80430000, Facility: 67 (Orvanta), Code: 0\n\n";
    EXPECT_EQ(Orvanta::Text::FromUtf8(e.what()), forwarding);
    EXPECT_EQ(e.GetMessageText(false), forwarding);
    EXPECT_EQ(e.GetDisplayText(), forwarding);
    e.SetLocation({"F", "f.cpp", 2});
    // The location does not show up in this text; its only effect is the advice at the end of the
    // display text.
    EXPECT_EQ(e.GetMessageText(true), forwarding);
    EXPECT_EQ(e.GetDisplayText(), forwarding + DefaultAdvice);
}

TEST(ComposedTexts, ClosingAdviceComesFromTheResourceLibraryWhenLoaded)
{
    // Loaded libraries stay in the process, and mfcorv.dll would change the advice that other
    // tests compare with DefaultAdvice.
    ORVA_IN_FRESH_PROCESS();
    // The advice is searched among the MFC modules only.
    ASSERT_NE(LoadLibraryW(OrvaTest::BesideProgram(L"OrvaTestStrings.dll").c_str()), nullptr);
    ASSERT_NE(LoadLibraryW(OrvaTest::BesideProgram(L"mfcorv.dll").c_str()), nullptr);
    COrvaException e(L"text");
    e.SetLocation({"F", "f.cpp", 3});
    EXPECT_EQ(e.GetDisplayText(), e.GetMessageText(true) + L"\n\nAdvice from the MFC resource library.");
}

TEST(CodeAndText, CodesBecomeHResultsWithTheirDescriptions)
{
    const COrvaException win32(ERROR_ACCESS_DENIED, nullptr);
    EXPECT_HR(static_cast<HRESULT>(0x80070005), win32.GetHResult());
    EXPECT_FALSE(win32.GetTemplate().empty());
    EXPECT_FALSE(win32.HasSource());

    // A text that is passed in is used as it stands, in place of the system's description.
    const COrvaException given(E_FAIL, L"given text");
    EXPECT_EQ(given.GetTemplate(), L"given text");
    // The standard base carries the template that the analysis settled on.
    EXPECT_EQ(std::string(win32.std::runtime_error::what()), Orvanta::Text::ToUtf8(win32.GetTemplate()));

    // A template from the system gets the arguments of the failed call.
    COrvaException located(E_FAIL, nullptr);
    located.SetLocation({"Orvanta::Registry::OpenKey", "x.cpp", 9}).SetArguments(L"Locale");
    // Each argument starts with its own line feed, so the list can be appended directly after the
    // location.
    EXPECT_EQ(located.GetArguments(), L"\nArg1: 'Locale'");
}

TEST(CodeAndText, SuccessCodesSurfaceAsFailuresWhenThrown)
{
    const COrvaException success(0, nullptr);
    EXPECT_EQ(success.GetHResult(), 0);
    EXPECT_NO_THROW(success.ThrowIfFailed());
    // Throw() raises even for code 0, where ThrowIfFailed() does nothing. The caught exception has
    // a failure code, so a handler cannot take it for success.
    COrvaException e = OrvaTest::Caught([&] { success.Throw(); });
    EXPECT_HR(E_ORVA_GENERAL, e.GetHResult());
    EXPECT_TRUE(e.GetTemplate().starts_with(L"An API call failed but returned success"));
}

TEST(ResourceText, CodesFollowTheStringId)
{
    struct Case
    {
        int id;
        unsigned long code;
    };
    // Ids up to 512 share the code 0x80430200. Above that the id is the low word: 513 is 0x0201
    // and 38021 is 0x9485. From 65535 on it stays at 0xFFFF, so 70000 does not spill into the
    // facility.
    const Case cases[] = {{1, 0x80430200}, {100, 0x80430200}, {511, 0x80430200}, {512, 0x80430200},
                          {513, 0x80430201}, {38021, 0x80439485}, {65535, 0x8043FFFF}, {70000, 0x8043FFFF}};
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<unsigned long>(Orvanta::ResourceTextCode(c.id)), c.code) << c.id;

    ASSERT_NE(LoadLibraryW(OrvaTest::BesideProgram(L"OrvaTestStrings.dll").c_str()), nullptr);
    // Every loaded module is searched; system modules may hold 100 as well.
    const COrvaException e(Orvanta::ResourceText, 100);
    EXPECT_EQ(static_cast<unsigned long>(e.GetHResult()), 0x80430200ul);
    EXPECT_FALSE(e.GetTemplate().empty());
    const COrvaException own(Orvanta::ResourceText, 40123);
    EXPECT_EQ(static_cast<unsigned long>(own.GetHResult()), 0x80439CBBul);
    EXPECT_EQ(own.GetTemplate(), L"Resource forty thousand one hundred twenty-three");

    for (int id : {0, -3, 4999})
    {
        // The constructor itself throws when the string is not found, so no Throw() is needed.
        // Zero, a negative id and an absent one end the same way.
        COrvaException missing = OrvaTest::Caught([id] { COrvaException(Orvanta::ResourceText, id); });
        EXPECT_NE(missing.GetMessageText(false).find(L"not found for locale"), std::wstring::npos) << id;
    }
}

TEST(LastError, StickyValueSurvivesCallsThatClearIt)
{
    // Starts from a known state, since earlier calls on this thread may have left a value behind.
    Orvanta::ClearLastError();
    EXPECT_EQ(Orvanta::GetLastErrorSticky(FALSE), 0u);
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(Orvanta::GetLastErrorSticky(FALSE), 5u);
    SetLastError(0);
    // The last error is 0 by now, but FALSE still returns the 5 seen by the previous read.
    EXPECT_EQ(Orvanta::GetLastErrorSticky(FALSE), 5u);
    // TRUE does not fall back on the kept 5, so the current value 0 is returned.
    EXPECT_EQ(Orvanta::GetLastErrorSticky(TRUE), 0u);
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Orvanta::GetLastErrorSticky(FALSE), 2u);

    // The slot belongs to the thread.
    DWORD other = 99;
    std::thread([&] { other = Orvanta::GetLastErrorSticky(FALSE); }).join();
    EXPECT_EQ(other, 0u);

    // Resets both the system's last error and the kept copy; clearing just the first would leave 2
    // to be returned.
    Orvanta::ClearLastError();
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(Orvanta::GetLastErrorSticky(FALSE), 0u);
}
