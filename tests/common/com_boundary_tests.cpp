// The COM method boundary: conversion of every kind of thrown failure, and its report.
#include "test_support.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/ComThread.h"
#include "tests/support/ComAssertions.h"

#include "Shared/Common/Diagnostics/OrvaComBoundary.h"
#include "Shared/Common/Diagnostics/OrvaNativeException.h"
#include "Shared/Common/Include/Algorithm/ScopeGuard.h"
#include "Shared/Common/System/Library.h"
#include "Shared/Common/Text/OrvaConvert.h"

#include <boost/system/system_error.hpp>
#include <comdef.h>
#include <oleauto.h>

#include <new>
#include <stdexcept>
#include <thread>

using Orvanta::COrvaException;
using Orvanta::SourceLocation;

namespace
{
// Raises failures of many kinds and checks what becomes of them at a COM method's edge.
// Converted() throws and catches, FromCurrentException turns the failure into a COrvaException,
// and ReportToCOM writes that to the thread's error information and returns its HRESULT.
// TakeErrorInfo() then reads the result back and empties the thread's slot, so a test that needs
// the information twice must report twice. Tests that read the slot set up COM on their thread
// first, and those that depend on the library not having started, or on its memory reserve, run in
// a fresh process.
const SourceLocation Handler = {"CTest::Method", "handler.cpp", 77};
// The exact layout of a composed location: "()" is added to the function name, and the three
// blanks before each line feed belong to the text.
const std::wstring HandlerSource = L"Function: 'CTest::Method()'   \nFile: 'handler.cpp'   \nLine: 77";

// Runs raise and converts whatever it throws, with Handler as the place of the catch. If raise
// returns normally, the test is marked as failed and an empty exception lets the caller go on.
template <typename F>
COrvaException Converted(F raise)
{
    try
    {
        raise();
    }
    catch (...)
    {
        // Has to be called inside the catch block, because the exception to convert is not passed
        // but taken from the one being handled.
        return Orvanta::FromCurrentException(Handler);
    }
    ADD_FAILURE() << "nothing thrown";
    return COrvaException();
}

struct ErrorInfoRead
{
    bool bPresent = false;
    std::wstring description;
    std::wstring source;
    DWORD helpContext = 0;
};

// GetErrorInfo hands over the thread's object and clears the slot, so a second call without a new
// report finds nothing. With an empty slot the defaults come back and bPresent stays false.
ErrorInfoRead TakeErrorInfo()
{
    ErrorInfoRead read;
    IErrorInfo* pInfo = nullptr;
    if (GetErrorInfo(0, &pInfo) != S_OK || pInfo == nullptr)
        return read;
    read.bPresent = true;
    read.description = Orvanta::NativeException::DescriptionFromErrorInfo(pInfo);
    read.source = Orvanta::NativeException::SourceFromErrorInfo(pInfo);
    read.helpContext = Orvanta::NativeException::HelpContextFromErrorInfo(pInfo);
    pInfo->Release();
    return read;
}

// Builds an error object without attaching it to the thread. QueryInterface adds the reference
// that is returned, and releasing pCreate gives up the one from the creation.
IErrorInfo* NewErrorInfo(const wchar_t* pszDescription, DWORD helpContext, const wchar_t* pszSource)
{
    ICreateErrorInfo* pCreate = nullptr;
    CreateErrorInfo(&pCreate);
    pCreate->SetDescription(const_cast<LPOLESTR>(pszDescription));
    pCreate->SetSource(const_cast<LPOLESTR>(pszSource));
    pCreate->SetHelpContext(helpContext);
    IErrorInfo* pInfo = nullptr;
    pCreate->QueryInterface(IID_PPV_ARGS(&pInfo));
    pCreate->Release();
    return pInfo;
}

// A method the way the filter writes them.
class CTestObject
{
public:
    // Has three outcomes: a null pointer fails the assertion whatever the mode, mode 1 throws a
    // standard exception, and other modes store 42. The macros around the body turn both throws
    // into a returned HRESULT.
    HRESULT GetValue(int* pnValue, int nMode)
    {
        ORVA_COM_METHOD_BEGIN("CTestObject::GetValue")
        {
            ORVA_ASSERT_POINTER(pnValue, "CTestObject::GetValue");
            if (nMode == 1)
                throw std::runtime_error("plain failure");
            *pnValue = 42;
            // A success code other than S_OK, so the test can tell that the body's own result is
            // passed through and not replaced.
            return S_FALSE;
        }
        ORVA_COM_METHOD_END
    }
};
}

TEST(FromCurrentException, EveryKindBecomesAnException)
{
    struct Case
    {
        const char* name;
        std::function<void()> raise;
        HRESULT hr;
        // An empty text means that the message is not compared in the loop.
        std::wstring text;
        // True if the result must carry Handler's location, false if its source must be empty.
        bool bLocatedHere;
    };
    const std::wstring accessDenied = COrvaException(ERROR_ACCESS_DENIED, nullptr).GetTemplate();
    // E_INVALIDARG has type HRESULT, a long, so it is told apart from a thrown int, which is taken
    // as a string resource. Boost code 12 is the system's "not enough memory" and gets its own
    // HRESULT and text; code 5 becomes 0x80070000 + 5 = 0x80070005.
    const Case cases[] = {
        {"wide text", [] { throw L"thrown text"; }, E_ORVA_GENERAL, L"thrown text", true},
        {"standard", [] { throw std::logic_error("logic"); }, E_ORVA_GENERAL, L"logic", true},
        {"HRESULT", [] { throw E_INVALIDARG; }, E_INVALIDARG, Orvanta::NativeException::MessageFromHResult(E_INVALIDARG), false},
        {"boost memory", [] { throw boost::system::system_error(12, boost::system::system_category()); },
         E_OUTOFMEMORY, L"Out of memory - Boost", true},
        {"boost other",
         [] { throw boost::system::system_error(ERROR_ACCESS_DENIED, boost::system::system_category(), "opening"); },
         static_cast<HRESULT>(0x80070005), L"", true},
    };
    for (const Case& c : cases)
    {
        const COrvaException e = Converted(c.raise);
        EXPECT_EQ(e.GetHResult(), c.hr) << c.name;
        if (!c.text.empty())
        {
            EXPECT_EQ(e.GetTemplate(), c.text) << c.name;
        }
        EXPECT_EQ(e.GetSource(), c.bLocatedHere ? HandlerSource : L"") << c.name;
    }
    // The Boost text is its own message, not the system's.
    const COrvaException boost = Converted(
        [] { throw boost::system::system_error(ERROR_ACCESS_DENIED, boost::system::system_category(), "opening"); });
    // Only the start is compared, since what follows "opening" is the system's message and depends
    // on its language.
    EXPECT_TRUE(boost.GetTemplate().starts_with(L"opening")) << Orvanta::Text::ToUtf8(boost.GetTemplate());
}

TEST(FromCurrentException, OwnExceptionsKeepTheirInnermostLocation)
{
    // The assertion sets its own location before the exception reaches Converted(), so the later
    // Handler must not replace it.
    const COrvaException inner = Converted([] { ORVA_ASSERT(1 == 2, "Orvanta::Inner"); });
    EXPECT_HR(E_ORVA_ASSERTION, inner.GetHResult());
    EXPECT_NE(inner.GetSource().find(L"'Orvanta::Inner()'"), std::wstring::npos);
    EXPECT_EQ(inner.GetSource().find(L"handler.cpp"), std::wstring::npos);
}

TEST(FromCurrentException, ThrownIntIsAStringResource)
{
    // String resources are looked up in the loaded modules, so the library has to be in the
    // process before the number is thrown.
    ASSERT_NE(LoadLibraryW(OrvaTest::BesideProgram(L"OrvaTestStrings.dll").c_str()), nullptr);
    const COrvaException e = Converted([] { throw 40123; });
    // The id becomes the low word of the code: 40123 is 0x9CBB, and 0x80430000 + 0x9CBB gives
    // 0x80439CBB.
    EXPECT_EQ(static_cast<unsigned long>(e.GetHResult()), 0x80439CBBul);
    EXPECT_EQ(e.GetTemplate(), L"Resource forty thousand one hundred twenty-three");
    EXPECT_EQ(e.GetSource(), HandlerSource);

    // When even that cannot be built, the result still reports a failure, and nothing is left
    // behind in the thread's last error.
    SetLastError(ERROR_ACCESS_DENIED);
    const COrvaException missing = Converted([] { throw 4999; });
    EXPECT_LT(missing.GetHResult(), 0);
    EXPECT_TRUE(missing.GetTemplate().empty());
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(Orvanta::GetLastErrorSticky(FALSE), 0u);
}

TEST(FromCurrentException, UnknownKindsStillReportAFailure)
{
    struct Unknown
    {
    };
    // A local type that no specific handler can name, so only the general code is left, without
    // text or location.
    const COrvaException e = Converted([] { throw Unknown(); });
    EXPECT_HR(E_ORVA_GENERAL, e.GetHResult());
    EXPECT_TRUE(e.GetTemplate().empty());
    EXPECT_FALSE(e.HasSource());
}

TEST(FromCurrentException, OutOfMemoryFreesTheReserveOnce)
{
    // The reserve is state of the whole process. A fresh one makes sure that it is still held when
    // the first bad_alloc arrives.
    ORVA_IN_FRESH_PROCESS();
    Orvanta::Library::EnsureStarted();
    ASSERT_TRUE(Orvanta::Detail::IsMemoryReserveHeld());
    // The first round gives up the reserve; the second runs with it already gone and must produce
    // the same result.
    for (int i = 0; i < 2; ++i)
    {
        const COrvaException e = Converted([] { throw std::bad_alloc(); });
        EXPECT_HR(E_OUTOFMEMORY, e.GetHResult());
        EXPECT_EQ(e.GetTemplate(), L"Out of memory - bad_alloc(STD)");
        EXPECT_FALSE(e.HasSource());
        EXPECT_FALSE(Orvanta::Detail::IsMemoryReserveHeld());
    }
}

TEST(FromCurrentException, ComErrorsTakeTheirObjectsInformation)
{
    OrvaTest::CComThread com;
    IErrorInfo* pInfo = NewErrorInfo(L"from the object", E_INVALIDARG, L"object source");
    // The last argument makes _com_error add its own reference, so the test still owns pInfo and
    // releases it below.
    const COrvaException e = Converted([pInfo] { throw _com_error(E_INVALIDARG, pInfo, true); });
    pInfo->Release();
    EXPECT_HR(E_INVALIDARG, e.GetHResult());
    EXPECT_EQ(e.GetTemplate(), L"from the object");
    EXPECT_EQ(e.GetSource(), L"object source");
    EXPECT_TRUE(e.HasSource());

    // Without an error object the text falls back to the system's message for the code, and there
    // is no source.
    const COrvaException bare = Converted([] { throw _com_error(E_POINTER); });
    EXPECT_HR(E_POINTER, bare.GetHResult());
    EXPECT_EQ(bare.GetTemplate(), Orvanta::NativeException::MessageFromHResult(E_POINTER));
    EXPECT_FALSE(bare.HasSource());
}

TEST(ReportToCOM, ReportedFailureIsRebuiltFromItsHResult)
{
    OrvaTest::CComThread com;
    COrvaException original = Converted([] {
        COrvaException(Orvanta::Assertion, Orvanta::AssertionTemplate::ConditionFalse)
            .SetLocation({"Orvanta::Other::Component", "other.cpp", 12})
            .SetArguments(L"a == b")
            .Throw();
    });
    const HRESULT hr = Orvanta::ReportToCOM(original);
    EXPECT_HR(E_ORVA_ASSERTION, hr);

    // The next component sees only the HRESULT, and the thread's error information.
    COrvaException rebuilt(hr, nullptr);
    EXPECT_TRUE(rebuilt.HasSource());
    EXPECT_EQ(rebuilt.GetSource(), original.GetSource());
    EXPECT_EQ(rebuilt.GetMessageText(false), original.GetMessageText(false));
    // Its own location does not replace the innermost one.
    rebuilt.SetLocation({"COvxIntDiff::Outer", "outer.cpp", 1});
    EXPECT_EQ(rebuilt.GetSource(), original.GetSource());
}

TEST(ReportToCOM, WritesDescriptionSourceAndHelpContext)
{
    OrvaTest::CComThread com;
    COrvaException e(L"failed hard");
    e.SetLocation({"F", "f.cpp", 5}).SetHResult(E_ABORT);
    EXPECT_HR(E_ABORT, Orvanta::ReportToCOM(e));
    ErrorInfoRead info = TakeErrorInfo();
    EXPECT_TRUE(info.bPresent);
    EXPECT_EQ(info.description, L"failed hard");
    EXPECT_EQ(info.source, e.GetSource());
    // The help context carries the HRESULT. AnalyzeCOMError compares it with the code at hand to
    // see whether the information belongs to that failure.
    EXPECT_EQ(info.helpContext, static_cast<DWORD>(E_ABORT));

    // Without details the source stays empty.
    e.ShowSource(false);
    Orvanta::ReportToCOM(e);
    EXPECT_EQ(TakeErrorInfo().source, L"");

    // Success codes clear whatever was there.
    Orvanta::ReportToCOM(e);
    COrvaException success;
    EXPECT_HR(S_OK, Orvanta::ReportToCOM(success));
    EXPECT_FALSE(TakeErrorInfo().bPresent);
}

TEST(ReportToCOM, WithoutComTheHResultStillArrives)
{
    // This test sets up no COM, so just the returned code is checked. An exception made from text
    // alone carries E_ORVA_GENERAL.
    COrvaException e(L"no COM here");
    EXPECT_HR(E_ORVA_GENERAL, Orvanta::ReportToCOM(e));
}

TEST(ComMethodBoundary, BodiesReturnTheirOwnResultOrTheReportedFailure)
{
    // The check that the reserve is not held yet works only where nothing has started the library
    // before.
    ORVA_IN_FRESH_PROCESS();
    OrvaTest::CComThread com;
    CTestObject object;
    // The first method call starts the library: out of memory is reportable from then on.
    EXPECT_FALSE(Orvanta::Detail::IsMemoryReserveHeld());
    int nValue = 0;
    // Puts information in the slot that a successful call must leave alone.
    SetErrorInfo(0, NewErrorInfo(L"untouched", 0, L""));
    EXPECT_HR(S_FALSE, object.GetValue(&nValue, 0));
    EXPECT_EQ(nValue, 42);
    EXPECT_TRUE(Orvanta::Detail::IsMemoryReserveHeld());
    EXPECT_EQ(TakeErrorInfo().description, L"untouched");

    // The assertion fails before anything is written through the pointer.
    EXPECT_HR(E_ORVA_ASSERTION, object.GetValue(nullptr, 0));
    ErrorInfoRead info = TakeErrorInfo();
    EXPECT_EQ(info.description, L"This pointer is NULL:\n\n   'pnValue'");
    EXPECT_NE(info.source.find(L"Function: 'CTestObject::GetValue()'"), std::wstring::npos);
    EXPECT_EQ(info.helpContext, static_cast<DWORD>(E_ORVA_ASSERTION));

    EXPECT_HR(E_ORVA_GENERAL, object.GetValue(&nValue, 1));
    info = TakeErrorInfo();
    EXPECT_EQ(info.description, L"plain failure");
    EXPECT_NE(info.source.find(L"Function: 'CTestObject::GetValue()'"), std::wstring::npos);
    EXPECT_NE(info.source.find(L"File: 'tests/common/com_boundary_tests.cpp'"), std::wstring::npos);
}

TEST(ComMethodBoundary, ReportHResultLocatesAFailedCall)
{
    OrvaTest::CComThread com;
    // The code is returned unchanged, so a method can report a failed call and return it in one
    // statement.
    EXPECT_HR(E_ACCESSDENIED, Orvanta::ReportHResult(E_ACCESSDENIED, {"OvxRegister::Register", "reg.cpp", 3}));
    const ErrorInfoRead info = TakeErrorInfo();
    EXPECT_EQ(info.description, Orvanta::NativeException::MessageFromHResult(E_ACCESSDENIED));
    EXPECT_EQ(info.source, L"Function: 'OvxRegister::Register()'   \nFile: 'reg.cpp'   \nLine: 3");
}

TEST(ScopeGuard, RunsOnceAndSwallowsItsFailures)
{
    OrvaTest::CComThread com;
    int nRuns = 0;
    {
        auto guard = Orvanta::MakeScopeGuard([&] { ++nRuns; });
    }
    EXPECT_EQ(nRuns, 1);
    {
        auto guard = Orvanta::MakeScopeGuard([&] { ++nRuns; });
        // A dismissed guard does nothing at the end of its scope, so the count stays at 1.
        guard.Dismiss();
    }
    EXPECT_EQ(nRuns, 1);

    // Together with the last error set in the guard, this gives a failing clean-up three things to
    // remove: error information, last error and its sticky copy.
    SetErrorInfo(0, NewErrorInfo(L"stale", 0, L""));
    EXPECT_NO_THROW({
        auto guard = Orvanta::MakeScopeGuard([&] {
            ++nRuns;
            SetLastError(ERROR_ACCESS_DENIED);
            // Reading with FALSE copies the last error into the sticky slot, so both hold 5 when
            // the clean-up throws.
            Orvanta::GetLastErrorSticky(FALSE);
            throw std::runtime_error("clean-up failed");
        });
    });
    EXPECT_EQ(nRuns, 2);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(Orvanta::GetLastErrorSticky(FALSE), 0u);
    EXPECT_FALSE(TakeErrorInfo().bPresent);
}
