// How the tool reports what went wrong.
//
// Two kinds of trouble end a command: a usage error (the command line itself is wrong: exit
// code 2, with a hint to --help) and a failure (something the command tried did not work: exit
// code 1). A failure is one line: what the tool was doing, the description of the cause and its
// HRESULT in hexadecimal. The description comes from the common library's error analysis, so a
// filter or a platform component that left COM error information for the code is quoted, and
// otherwise the system's text for the code is used.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace IntDiffTool
{
class CUsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class CToolFailure : public std::runtime_error
{
public:
    CToolFailure(const std::string& strWhat, HRESULT hr, const std::string& strDescription);
    HRESULT GetHResult() const { return m_hr; }
    // "what failed: description (HRESULT 0x...)", on one line.
    const std::string& GetLine() const { return m_strLine; }

private:
    HRESULT m_hr;
    std::string m_strLine;
};

// Raises a failure for hr, its description taken from the thread's error information (which is
// consumed) or the system's message for the code. Only for failed codes.
[[noreturn]] void Fail(const std::string& strWhat, HRESULT hr);
// The same with the tool's own description, for causes the tool found itself.
[[noreturn]] void Fail(const std::string& strWhat, HRESULT hr, const std::string& strDescription);
// Fail when hr is a failure code; passes success codes through.
HRESULT Check(HRESULT hr, const std::string& strWhat);
// Fail with the thread's last Win32 error.
[[noreturn]] void FailWithLastError(const std::string& strWhat);

// A piece of the input quoted in a message: bytes that are not printable UTF-8 escaped as
// \xHH, and cut after nMax characters with "…" (a bad field may be megabytes long).
std::string QuotedText(std::string_view text, size_t nMax = 40);

// UTF-8 <-> UTF-16 for file names, texts from COM components and the console.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
}
