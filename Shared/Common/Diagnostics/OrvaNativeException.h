// The meaning and the words of error codes, and the thread's COM error information.
//
// AnalyzeCOMError gives a code its HRESULT (Win32 errors become 0x8007xxxx) and its description.
// COM error information that belongs to the code (help context 0 or the code itself) supplies
// description and source: that is how a failure keeps its text and its innermost location while
// it travels from component to component. Error information with another help context belongs to
// some other failure and is ignored (and, being read, consumed).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

namespace Orvanta::NativeException
{
// Fills hr, and description and source where they are still empty, for a code (an HRESULT or a
// Win32 error). Without pErrorInfo the thread's current error information is taken (and thereby
// cleared). bHasSource tells whether source ends up filled.
void AnalyzeCOMError(HRESULT code, HRESULT& hr, std::wstring& description, std::wstring& source,
                     bool& bHasSource, IErrorInfo* pErrorInfo = nullptr);

// Null pointers and null texts give empty texts; failing calls raise.
std::wstring DescriptionFromErrorInfo(IErrorInfo* pErrorInfo);
std::wstring SourceFromErrorInfo(IErrorInfo* pErrorInfo);
DWORD HelpContextFromErrorInfo(IErrorInfo* pErrorInfo);

// Writes the thread's error information; an empty description clears it. Without COM on the
// thread nothing is written, or with bRequireCOM an assertion is raised.
void SetErrorInfoDescription(const std::wstring& description, const std::wstring& source,
                             DWORD helpContext, bool bRequireCOM);

// "HResult: 0x80434343, Facility: 67 (Orvanta), Code: 17219"
std::wstring FormatHResult(HRESULT hr);
// The name of a facility in code texts; null for facilities without one.
const wchar_t* FacilityName(unsigned int nFacility);

// The best text the operating system has for a code; never empty.
std::wstring MessageFromHResult(HRESULT hr);
// The message of a code from the system's message table or, with a module name, only from that
// module's; CR LF folded to LF, trailing LF removed; empty when there is none.
std::wstring SystemMessage(DWORD code, const wchar_t* pszModule = nullptr);
}
