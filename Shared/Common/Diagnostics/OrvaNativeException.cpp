/*
 * Turns Win32 codes and HRESULTs into readable text, and reads and writes the COM error
 * information of the calling thread. AnalyzeCOMError is the main path in: it settles the HRESULT,
 * takes description and source from matching error information, and falls back to
 * MessageFromHResult, which tries several message tables through SystemMessage.
 * SetErrorInfoDescription is the way out, and the help context it stores is what AnalyzeCOMError
 * later compares with its code. The state shared between the two is the thread's error information
 * slot, which reading through GetErrorInfo empties.
 */
#include "Shared/Common/Diagnostics/OrvaNativeException.h"

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"
#include "Shared/Common/System/COM.h"
#include "Shared/Common/System/DynamicLibrary.h"
#include "Shared/Common/Text/OrvaText.h"

#include <oleauto.h>

#include <optional>

namespace Orvanta::NativeException
{
namespace
{
struct FacilityEntry
{
    unsigned int nFacility;
    const wchar_t* pszName;
};

// Numbers missing here, such as 5 and 6, have no name, and FormatHResult then prints the bare
// number. The search takes the first match, so a second entry for the same number would have no
// effect.
constexpr FacilityEntry Facilities[] = {
    {0, L"SYSTEM"},        {1, L"RPC"},
    {2, L"DISPATCH"},      {3, L"STORAGE"},
    {4, L"ITF"},           {7, L"WIN32"},
    {8, L"WINDOWS"},       {9, L"SECURITY"},
    {10, L"CONTROL"},      {11, L"CERT"},
    {12, L"INTERNET"},     {13, L"NS"},
    {14, L"MSMQ"},         {15, L"SETUPAPI"},
    {16, L"SCARD"},        {17, L"COMPLUS"},
    {18, L"AAF"},          {19, L"URT"},
    {20, L"ACS"},          {21, L"DPLAY"},
    {22, L"UMI"},          {23, L"SXS"},
    {24, L"WINDOWS_CE"},   {25, L"HTTP"},
    {26, L"COMMONLOG"},    {27, L"VIDEO"},
    {28, L"FILTER_MANAGER"}, {29, L"MONITOR"},
    {30, L"GRAPHICS_KERNEL"}, {31, L"USERMODE_FILTER_MANAGER"},
    {32, L"BACKGROUNDCOPY"}, {33, L"WIA"},
    {34, L"STATE_MANAGEMENT"}, {35, L"METADIRECTORY"},
    {36, L"WINDOWSUPDATE"}, {37, L"DIRECTORYSERVICE"},
    {38, L"GRAPHICS"},     {39, L"SHELL"},
    {40, L"INK"},          {41, L"TPM_SOFTWARE"},
    {48, L"PLA"},          {49, L"FVE"},
    {50, L"FWP"},          {51, L"WINRM"},
    {52, L"NDIS"},         {53, L"HYPERVISOR"},
    {54, L"IPSEC"},        {67, L"Orvanta"},
    {80, L"WINDOWS_DEFENDER"},
};

constexpr const wchar_t* AccessViolationText =
    L"Access Violation. An instruction referenced memory at an invalid address.";

unsigned int FacilityOf(HRESULT hr)
{
    // The mask keeps 13 bits and so drops the severity bits: 0x80070005 gives 0x8007 & 0x1FFF = 7,
    // and 0xC0000005 gives 0.
    return (static_cast<unsigned long>(hr) >> 16) & 0x1FFFu;
}

// The line comes from the caller because __LINE__ used in here would name this helper instead of
// the call that failed.
[[noreturn]] void RaiseFailedCall(HRESULT hr, const char* pszFunction, int nLine)
{
    COrvaException(hr, nullptr).SetLocation({pszFunction, __FILE__, nLine}).Throw();
}

// A BSTR owned for the duration of a read.
struct CBstr
{
    BSTR p = nullptr;
    ~CBstr() { SysFreeString(p); }
    // The length is taken from the BSTR itself, so characters after an embedded null are kept.
    std::wstring Text() const { return p == nullptr ? std::wstring() : std::wstring(p, SysStringLen(p)); }
};

// Holds one COM reference and releases it on return and on a throw alike. The calls below write
// straight into p, so p must still be null then, or the earlier reference would be lost.
template <typename T>
struct CReleaser
{
    T* p = nullptr;
    ~CReleaser()
    {
        if (p != nullptr)
            p->Release();
    }
};
}

const wchar_t* FacilityName(unsigned int nFacility)
{
    for (const FacilityEntry& entry : Facilities)
        if (entry.nFacility == nFacility)
            return entry.pszName;
    return nullptr;
}

std::wstring FormatHResult(HRESULT hr)
{
    const unsigned int nFacility = FacilityOf(hr);
    const wchar_t* pszName = FacilityName(nFacility);
    // 0x80070005 reads "HResult: 0x80070005, Facility: 7 (WIN32), Code: 5".
    return Text::ToString(L"HResult: 0x%X, Facility: %d%s, Code: %d", static_cast<unsigned long>(hr),
                          static_cast<int>(nFacility),
                          pszName == nullptr ? std::wstring() : Text::ToString(L" (%s)", pszName),
                          static_cast<int>(static_cast<unsigned long>(hr) & 0xFFFFu));
}

std::wstring SystemMessage(DWORD code, const wchar_t* pszModule)
{
    // No insert arguments are passed, so placeholders such as %1 must be left in the text instead
    // of being filled. The system allocates the buffer, which is why it goes back through
    // LocalFree.
    DWORD dwFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE hModule = nullptr;
    // Declared outside the branch so that the module stays loaded until FormatMessageW has read
    // its table.
    std::optional<CLibrary> library;
    if (pszModule != nullptr)
    {
        // Only the module's own table: the system's texts are asked for separately.
        library.emplace(pszModule, true, LOAD_LIBRARY_AS_DATAFILE);
        hModule = library->GetHandle();
        if (hModule == nullptr)
            return {};
        dwFlags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    else
    {
        dwFlags |= FORMAT_MESSAGE_FROM_SYSTEM;
    }
    LPWSTR pszText = nullptr;
    const DWORD length = FormatMessageW(dwFlags, hModule, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        reinterpret_cast<LPWSTR>(&pszText), 0, nullptr);
    std::wstring text;
    if (length != 0 && pszText != nullptr)
        text.assign(pszText, length);
    if (pszText != nullptr)
        LocalFree(pszText);
    text = Text::FoldLineBreaks(std::move(text));
    // Runs after the folding, so looking for LF alone is enough to strip the line ends of a system
    // message.
    while (!text.empty() && text.back() == L'\n')
        text.pop_back();
    return text;
}

std::wstring MessageFromHResult(HRESULT hr)
{
    const DWORD code = static_cast<DWORD>(hr);
    std::wstring text;
    // Takes in HRESULTs of facility 7 and plain codes from 1 to 80. The plain code 5 is looked up
    // as 0x80030005, then 0x80070005, then 5, until one of them has a text.
    if (FacilityOf(hr) == FACILITY_WIN32 || (hr >= 1 && hr <= 80))
    {
        // The storage facility often words the same low word better than the Win32 table.
        text = SystemMessage(0x80030000u | (code & 0xFFFFu));
        // A negative HRESULT is also below 2, so 0x80070005 is passed on unchanged, as is the
        // plain code 1. Codes from 2 upwards get the 0x8007 prefix.
        if (text.empty())
            text = SystemMessage(hr < 2 ? code : (0x80070000u | (code & 0xFFFFu)));
    }
    if (text.empty())
        text = SystemMessage(code);
    // The .NET runtime's message file exists only with the .NET Framework installed on Windows;
    // its codes fall through to the general texts below.
    if (text.empty())
    {
        if (code == 0xC0000005u)
        {
            text = AccessViolationText;
        }
        else
        {
            // Loading the module can throw, and a failed lookup must not replace the error being
            // described, so it ends in the general text below.
            try
            {
                text = SystemMessage(code, L"ntdll.dll");
            }
            catch (...)
            {
                ForgetFailure();
            }
        }
    }
    // Guarantees a text that is not empty, which AnalyzeCOMError relies on for its description.
    if (text.empty())
        text = Text::ToString(L"Unable to retrieve any information about error code 0x%X", code);
    return text;
}

std::wstring DescriptionFromErrorInfo(IErrorInfo* pErrorInfo)
{
    if (pErrorInfo == nullptr)
        return {};
    // The callee allocates the string and the caller frees it; the holder does so even when the
    // failure below is raised.
    CBstr bstr;
    const HRESULT hr = pErrorInfo->GetDescription(&bstr.p);
    if (FAILED(hr))
        RaiseFailedCall(hr, "Orvanta::NativeException::DescriptionFromErrorInfo", __LINE__);
    return bstr.Text();
}

std::wstring SourceFromErrorInfo(IErrorInfo* pErrorInfo)
{
    if (pErrorInfo == nullptr)
        return {};
    CBstr bstr;
    const HRESULT hr = pErrorInfo->GetSource(&bstr.p);
    if (FAILED(hr))
        RaiseFailedCall(hr, "Orvanta::NativeException::SourceFromErrorInfo", __LINE__);
    return bstr.Text();
}

DWORD HelpContextFromErrorInfo(IErrorInfo* pErrorInfo)
{
    if (pErrorInfo == nullptr)
        return 0;
    DWORD dwContext = 0;
    const HRESULT hr = pErrorInfo->GetHelpContext(&dwContext);
    if (FAILED(hr))
        RaiseFailedCall(hr, "Orvanta::NativeException::HelpContextFromErrorInfo", __LINE__);
    return dwContext;
}

// Description and source are in-out: texts the caller already has are kept, and only empty ones
// are filled.
void AnalyzeCOMError(HRESULT code, HRESULT& hr, std::wstring& description, std::wstring& source,
                     bool& bHasSource, IErrorInfo* pErrorInfo)
{
    const auto unsignedCode = static_cast<unsigned long>(code);
    // Covers S_OK and S_FALSE. Description, source and bHasSource stay as the caller passed them.
    if (unsignedCode <= 1)
    {
        // Not a failure: Throw replaces such an exception by its own.
        hr = code;
        return;
    }
    if (code > 0)
    {
        // Only the low 16 bits survive: 5 becomes 0x80070005. The thread's error information is
        // not read on this path.
        hr = static_cast<HRESULT>(0x80070000u | (unsignedCode & 0xFFFFu));
    }
    else
    {
        hr = code;
        if (hr != CO_E_NOTINITIALIZED)
        {
            // GetErrorInfo hands over a reference, which this holder releases after the texts are
            // read. It returns S_FALSE when there is nothing to take, hence the test for S_OK. A
            // pErrorInfo from the caller is only borrowed and is not released.
            CReleaser<IErrorInfo> threadInfo;
            if (pErrorInfo == nullptr && GetErrorInfo(0, &threadInfo.p) == S_OK)
                pErrorInfo = threadInfo.p;
            if (pErrorInfo != nullptr)
            {
                const DWORD dwContext = HelpContextFromErrorInfo(pErrorInfo);
                // With hr 0x80004005, a context of 0 or 0x80004005 is accepted, while 0x80070005
                // marks the texts of another failure.
                if (dwContext == 0 || dwContext == static_cast<DWORD>(hr))
                {
                    if (description.empty())
                        description = DescriptionFromErrorInfo(pErrorInfo);
                    if (source.empty())
                        source = SourceFromErrorInfo(pErrorInfo);
                }
            }
        }
    }
    if (description.empty())
        description = MessageFromHResult(hr);
    bHasSource = !source.empty();
}

void SetErrorInfoDescription(const std::wstring& description, const std::wstring& source,
                             DWORD helpContext, bool bRequireCOM)
{
    constexpr const char* Function = "Orvanta::NativeException::SetErrorInfoDescription";
    if (description.empty())
    {
        // Clearing comes before the COM check, so it is also attempted on a thread without COM.
        SetErrorInfo(0, nullptr);
        return;
    }
    if (!COM::IsInitialized())
    {
        if (bRequireCOM)
            ORVA_ASSERT_EXPLAINED(COM::IsInitialized(), description.c_str(), Function);
        return;
    }
    // The object is filled completely before SetErrorInfo publishes it, so a failure on the way
    // leaves the thread's previous error information in place.
    CReleaser<ICreateErrorInfo> spICreateErrorInfo;
    HRESULT hr = CreateErrorInfo(&spICreateErrorInfo.p);
    if (FAILED(hr))
        RaiseFailedCall(hr, Function, __LINE__);
    hr = spICreateErrorInfo.p->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    if (FAILED(hr))
        RaiseFailedCall(hr, Function, __LINE__);
    hr = spICreateErrorInfo.p->SetSource(const_cast<LPOLESTR>(source.c_str()));
    if (FAILED(hr))
        RaiseFailedCall(hr, Function, __LINE__);
    // AnalyzeCOMError accepts these texts later only if this value is 0 or equals the HRESULT it
    // is analysing.
    hr = spICreateErrorInfo.p->SetHelpContext(helpContext);
    if (FAILED(hr))
        RaiseFailedCall(hr, Function, __LINE__);
    CReleaser<IErrorInfo> errorInfo;
    // ICreateErrorInfo only writes; SetErrorInfo needs the reading interface of the same object.
    hr = spICreateErrorInfo.p->QueryInterface(IID_PPV_ARGS(&errorInfo.p));
    if (FAILED(hr))
        RaiseFailedCall(hr, Function, __LINE__);
    IErrorInfo* const spIErrorInfo = errorInfo.p;
    ORVA_ASSERT_POINTER(spIErrorInfo, Function);
    // The thread's slot takes its own reference, so both local holders can release theirs on
    // return.
    hr = SetErrorInfo(0, spIErrorInfo);
    if (FAILED(hr))
        RaiseFailedCall(hr, Function, __LINE__);
}
}
