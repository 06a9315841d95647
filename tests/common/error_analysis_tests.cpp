// Error codes: HRESULTs, code texts with facility names, messages and COM error information.
#include "test_support.h"
#include "tests/support/ComThread.h"
#include "tests/support/ComAssertions.h"

#include "Shared/Common/Diagnostics/OrvaNativeException.h"
#include "Shared/Common/System/COM.h"

#include <oleauto.h>

using namespace Orvanta::NativeException;

namespace
{
// Checks how error codes are formatted, explained and tied to COM error information.
// SetThreadErrorInfo() fills the calling thread's slot, Analyze() passes a code through
// AnalyzeCOMError and collects its outputs, and ThreadHasErrorInfo() tells whether the slot is
// still filled. Reading the slot empties it, so the order is always to fill, analyze, then look,
// and each new case fills it again. System messages depend on language and version, so they are
// compared with what the platform returns and not with fixed text.
void SetThreadErrorInfo(const wchar_t* pszDescription, const wchar_t* pszSource, DWORD helpContext)
{
    ICreateErrorInfo* pCreate = nullptr;
    ASSERT_HR(S_OK, CreateErrorInfo(&pCreate));
    pCreate->SetDescription(const_cast<LPOLESTR>(pszDescription));
    pCreate->SetSource(const_cast<LPOLESTR>(pszSource));
    pCreate->SetHelpContext(helpContext);
    IErrorInfo* pInfo = nullptr;
    pCreate->QueryInterface(IID_PPV_ARGS(&pInfo));
    SetErrorInfo(0, pInfo);
    pInfo->Release();
    pCreate->Release();
}

// Looks into the slot without changing it. GetErrorInfo takes the object out, so it is set again;
// the slot then holds its own reference and the one obtained here is released.
bool ThreadHasErrorInfo()
{
    IErrorInfo* pInfo = nullptr;
    const bool bHas = GetErrorInfo(0, &pInfo) == S_OK && pInfo != nullptr;
    if (pInfo != nullptr)
    {
        SetErrorInfo(0, pInfo); // put it back
        pInfo->Release();
    }
    return bHas;
}

struct Analysis
{
    // May differ from the code passed in: 5 goes in and 0x80070005 comes out.
    HRESULT hr = 0;
    std::wstring description;
    std::wstring source;
    // Tells whether the error information supplied a source that is not empty.
    bool bHasSource = false;
};

// Starts from empty outputs for each call, so nothing from an earlier analysis can show up in a
// result.
Analysis Analyze(HRESULT code)
{
    Analysis a;
    AnalyzeCOMError(code, a.hr, a.description, a.source, a.bHasSource);
    return a;
}

// The first text the platform has among the codes, as the message search tries them.
std::wstring FirstPlatformText(std::initializer_list<DWORD> codes)
{
    for (DWORD code : codes)
    {
        std::wstring text = OrvaTest::PlatformMessage(code);
        if (!text.empty())
            return text;
    }
    // Empty if the platform knows none of the codes; the caller has to check for that, or two
    // empty texts would compare as equal.
    return {};
}
}

TEST(FormatHResult, CodeTextsWithTheFacilityTable)
{
    struct Case
    {
        unsigned int nFacility;
        const wchar_t* name;
    };
    // Facilities that are not listed, such as 5, 6 and 42 to 47, must be printed as a number
    // without a name.
    const Case names[] = {
        {0, L"SYSTEM"}, {1, L"RPC"}, {2, L"DISPATCH"}, {3, L"STORAGE"}, {4, L"ITF"}, {7, L"WIN32"},
        {8, L"WINDOWS"}, {9, L"SECURITY"}, {10, L"CONTROL"}, {11, L"CERT"}, {12, L"INTERNET"},
        {13, L"NS"}, {14, L"MSMQ"}, {15, L"SETUPAPI"}, {16, L"SCARD"}, {17, L"COMPLUS"},
        {18, L"AAF"}, {19, L"URT"}, {20, L"ACS"}, {21, L"DPLAY"}, {22, L"UMI"}, {23, L"SXS"},
        {24, L"WINDOWS_CE"}, {25, L"HTTP"}, {26, L"COMMONLOG"}, {27, L"VIDEO"},
        {28, L"FILTER_MANAGER"}, {29, L"MONITOR"}, {30, L"GRAPHICS_KERNEL"},
        {31, L"USERMODE_FILTER_MANAGER"}, {32, L"BACKGROUNDCOPY"}, {33, L"WIA"},
        {34, L"STATE_MANAGEMENT"}, {35, L"METADIRECTORY"}, {36, L"WINDOWSUPDATE"},
        {37, L"DIRECTORYSERVICE"}, {38, L"GRAPHICS"}, {39, L"SHELL"}, {40, L"INK"},
        {41, L"TPM_SOFTWARE"}, {48, L"PLA"}, {49, L"FVE"}, {50, L"FWP"}, {51, L"WINRM"},
        {52, L"NDIS"}, {53, L"HYPERVISOR"}, {54, L"IPSEC"}, {67, L"Orvanta"}, {80, L"WINDOWS_DEFENDER"},
    };
    unsigned int nNamed = 0;
    // Runs through all values of a 13-bit facility field. The highest, 0x1FFF shifted by 16, stays
    // below the failure bit 0x80000000.
    for (unsigned int nFacility = 0; nFacility < 0x2000; ++nFacility)
    {
        const wchar_t* expected = nullptr;
        for (const Case& c : names)
            if (c.nFacility == nFacility)
                expected = c.name;
        // Failure bit, facility and code 0x0102, which is 258. Facility 67 gives 0x80430102.
        const HRESULT hr = static_cast<HRESULT>(0x80000000u | (nFacility << 16) | 0x0102u);
        // Room for "0x", eight digits and the terminator, 11 characters in all.
        wchar_t code[16];
        swprintf(code, 16, L"0x%X", static_cast<unsigned int>(hr));
        const std::wstring text = L"HResult: " + std::wstring(code) + L", Facility: " + std::to_wstring(nFacility) +
                                  (expected ? L" (" + std::wstring(expected) + L")" : L"") + L", Code: 258";
        EXPECT_EQ(FormatHResult(hr), text);
        nNamed += expected != nullptr;
    }
    // Shows that each row of the table was met once. A facility listed twice or outside the range
    // would make the count smaller than the table.
    EXPECT_EQ(nNamed, std::size(names));
    // The low word 0x4343 is printed in decimal as 17219, and 0x43 is facility 67.
    EXPECT_EQ(FormatHResult(static_cast<HRESULT>(0x80434343)), L"HResult: 0x80434343, Facility: 67 (Orvanta), Code: 17219");
    EXPECT_EQ(FormatHResult(E_OUTOFMEMORY), L"HResult: 0x8007000E, Facility: 7 (WIN32), Code: 14");
    // 0x3C is facility 60, which has no name, so the brackets are left out.
    EXPECT_EQ(FormatHResult(static_cast<HRESULT>(0x803C0001)), L"HResult: 0x803C0001, Facility: 60, Code: 1");
}

TEST(AnalyzeCOMError, Win32ErrorsBecomeHResultsWithTheBestSystemText)
{
    OrvaTest::CComThread com;
    const Analysis a = Analyze(ERROR_ACCESS_DENIED);
    EXPECT_HR(static_cast<HRESULT>(0x80070005), a.hr);
    // Code 5 is looked up under the storage facility (3) first and under WIN32 (7) after that, so
    // the first one with a text wins.
    EXPECT_EQ(a.description, FirstPlatformText({0x80030005u, 0x80070005u}));
    EXPECT_FALSE(a.description.empty());
    EXPECT_FALSE(a.bHasSource);

    // 0 and 1 are no failures and are left alone.
    for (HRESULT code : {HRESULT(0), HRESULT(1)})
    {
        const Analysis none = Analyze(code);
        EXPECT_EQ(none.hr, code);
        EXPECT_TRUE(none.description.empty());
    }
}

TEST(AnalyzeCOMError, ErrorInformationIsTakenOnlyWhenItBelongsToTheCode)
{
    OrvaTest::CComThread com;
    struct Case
    {
        DWORD helpContext;
        bool bTaken;
    };
    // The code analyzed is E_FAIL, 0x80004005. A help context of 0 names no code and is accepted,
    // the same code is accepted, and 0x80070057 marks the information as that of another failure.
    const Case cases[] = {{0, true}, {0x80004005u, true}, {0x80070057u, false}};
    for (const Case& c : cases)
    {
        SetThreadErrorInfo(L"described elsewhere", L"Function: 'Inner()'", c.helpContext);
        const Analysis a = Analyze(E_FAIL);
        EXPECT_HR(E_FAIL, a.hr);
        // Information that does not belong is dropped in favour of the system's text for the code.
        EXPECT_EQ(a.description, c.bTaken ? L"described elsewhere" : OrvaTest::PlatformMessage(0x80004005u));
        EXPECT_EQ(a.source, c.bTaken ? L"Function: 'Inner()'" : L"");
        EXPECT_EQ(a.bHasSource, c.bTaken);
        // Either way the information has been consumed.
        EXPECT_FALSE(ThreadHasErrorInfo());
    }

    // An empty source leaves bHasSource false.
    SetThreadErrorInfo(L"only a description", L"", 0);
    const Analysis a = Analyze(E_FAIL);
    EXPECT_EQ(a.description, L"only a description");
    EXPECT_FALSE(a.bHasSource);
}

TEST(AnalyzeCOMError, NotInitializedReadsNoErrorInformation)
{
    OrvaTest::CComThread com;
    SetThreadErrorInfo(L"must stay", L"", 0);
    // COM is set up on this thread, so it is the code itself, not the state of the thread, that
    // keeps the slot from being read.
    const Analysis a = Analyze(CO_E_NOTINITIALIZED);
    EXPECT_NE(a.description, L"must stay");
    EXPECT_TRUE(ThreadHasErrorInfo());
    // The analysis left the information in place, so it is removed here before the thread goes on.
    SetErrorInfo(0, nullptr);
}

TEST(MessageFromHResult, FallbacksWhenTheSystemHasNoText)
{
    EXPECT_EQ(MessageFromHResult(E_FAIL), OrvaTest::PlatformMessage(0x80004005u));
    // Not each platform has a text for this code. Where there is none, the built-in sentence is
    // expected.
    EXPECT_EQ(MessageFromHResult(static_cast<HRESULT>(0xC0000005)),
              OrvaTest::PlatformMessage(0xC0000005u).empty()
                  ? L"Access Violation. An instruction referenced memory at an invalid address."
                  : OrvaTest::PlatformMessage(0xC0000005u));
    // A code without a system text or a built-in one still gives a message, with the code in
    // hexadecimal.
    EXPECT_EQ(MessageFromHResult(static_cast<HRESULT>(0xA0BC1234)),
              L"Unable to retrieve any information about error code 0xA0BC1234");
    // Texts are single-LF and end without a line break.
    const std::wstring text = MessageFromHResult(E_OUTOFMEMORY);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(L'\r'), std::wstring::npos);
    EXPECT_NE(text.back(), L'\n');
}

TEST(ErrorInfo, WrittenInformationRoundTripsAndEmptyDescriptionClears)
{
    OrvaTest::CComThread com;
    SetErrorInfoDescription(L"the description", L"the source", 0x80004005u, true);
    IErrorInfo* pInfo = nullptr;
    // Takes the object out of the slot, so the reference is owned here and released after the
    // three reads.
    ASSERT_HR(S_OK, GetErrorInfo(0, &pInfo));
    EXPECT_EQ(DescriptionFromErrorInfo(pInfo), L"the description");
    EXPECT_EQ(SourceFromErrorInfo(pInfo), L"the source");
    EXPECT_EQ(HelpContextFromErrorInfo(pInfo), 0x80004005u);
    pInfo->Release();

    // Fills the slot first, so that its being empty afterwards is the work of the call with the
    // empty description.
    SetThreadErrorInfo(L"stale", L"", 0);
    SetErrorInfoDescription(L"", L"ignored", 1, true);
    EXPECT_FALSE(ThreadHasErrorInfo());

    // A null object is read as empty text, so callers need not test for it.
    EXPECT_EQ(DescriptionFromErrorInfo(nullptr), L"");
    EXPECT_EQ(SourceFromErrorInfo(nullptr), L"");
}

TEST(ErrorInfo, WithoutComNothingIsWrittenOrTheAssertionWhenRequired)
{
    // Stops the test if COM is already set up on this thread, since both calls below depend on its
    // absence.
    ASSERT_FALSE(Orvanta::COM::IsInitialized());
    EXPECT_NO_THROW(SetErrorInfoDescription(L"lost", L"", 0, false));
    // The last argument decides what happens without COM: false drops the text silently, true
    // raises an assertion that carries the text as its explanation, so it is not lost.
    Orvanta::COrvaException e = OrvaTest::Caught([] { SetErrorInfoDescription(L"needed COM", L"", 0, true); });
    EXPECT_EQ(e.GetMessageText(false), L"This condition is false:\n\n   'COM::IsInitialized()'\n\nExplanation: needed COM");
    EXPECT_NE(e.GetSource().find(L"'Orvanta::NativeException::SetErrorInfoDescription()'"), std::wstring::npos);
}

TEST(ComInitialized, AnyApartmentCounts)
{
    EXPECT_FALSE(Orvanta::COM::IsInitialized());
    for (DWORD model : {DWORD(COINIT_MULTITHREADED), DWORD(COINIT_APARTMENTTHREADED)})
    {
        // Each pass must end with CoUninitialize, because a thread cannot change its apartment
        // model while it is initialized.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, model)));
        EXPECT_TRUE(Orvanta::COM::IsInitialized());
        CoUninitialize();
        EXPECT_FALSE(Orvanta::COM::IsInitialized());
    }
}
