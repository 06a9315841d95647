// Helpers shared by the common library's tests.
//
// Every test process runs with HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE redirected to a private
// key of its own, so tests that write the stored language or the COM setting neither see nor
// disturb other test processes running at the same time.
#pragma once

#include "Shared/Common/Diagnostics/OrvaException.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

namespace OrvaTest
{
// Runs the function and returns the COrvaException it throws; a test failure when it throws
// nothing.
Orvanta::COrvaException Caught(const std::function<void()>& f);

// The platform's own text for a code, as FormatMessageW gives it (CR LF folded, trailing line
// breaks removed); empty when it has none.
std::wstring PlatformMessage(DWORD code);

// Full path of a file beside the test program.
std::wstring BesideProgram(const std::wstring& fileName);

// Splits at LF.
std::vector<std::wstring> Lines(const std::wstring& text);

// Registry values in the redirected hives, written and read without the library.
void SetRawDword(HKEY root, const wchar_t* pszKey, const wchar_t* pszName, DWORD value);
void SetRawString(HKEY root, const wchar_t* pszKey, const wchar_t* pszName, const wchar_t* pszValue);
bool KeyExists(HKEY root, const wchar_t* pszKey);
// The REG_DWORD value, or -1 when missing; -2 when of another type.
long long RawDword(HKEY root, const wchar_t* pszKey, const wchar_t* pszName);
void DeleteRawTree(HKEY root, const wchar_t* pszKey);
}
