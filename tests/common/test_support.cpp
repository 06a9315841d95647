/*
 * Gives each test process a private registry and supplies the small helpers the tests build on. A
 * static object redirects both hives when the process starts and undoes that at its end, so the
 * raw registry helpers, the library and any module loaded into the process all see the same
 * private keys. The helpers use plain Windows calls, which lets a test check what the library
 * stored without relying on the library itself. The remaining functions catch exceptions, fetch
 * system messages, build paths and split text.
 */
#include "test_support.h"

#include "Shared/Common/System/Library.h"
#include "Shared/Common/Text/OrvaText.h"

#include <string>
#include <vector>

namespace OrvaTest
{
namespace
{
// Redirects the two hives for the whole process before any test (and before the library's
// start-up reads the stored language) and removes the private keys at the end.
class CRegistrySandbox
{
public:
    // Both keys must be created before the first override, since Create goes through
    // HKEY_CURRENT_USER and would otherwise land inside the private key. The machine hive is also
    // kept under the user's, where no administrator rights are needed.
    CRegistrySandbox()
    {
        // Process id and tick count together keep parallel runs apart, even when an id is reused
        // later.
        m_strPath = L"Software\\OrvaTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(GetTickCount64());
        m_hUser = Create(m_strPath + L"\\HKCU");
        m_hMachine = Create(m_strPath + L"\\HKLM");
        RegOverridePredefKey(HKEY_CURRENT_USER, m_hUser);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_hMachine);
    }
    ~CRegistrySandbox()
    {
        // The library's unload work writes into the redirected hive; it must run first.
        Orvanta::Library::Shutdown();
        // A null key restores the real hive. This has to precede the deletion below, whose path is
        // relative to the real HKEY_CURRENT_USER.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegCloseKey(m_hUser);
        RegCloseKey(m_hMachine);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_strPath.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, m_strPath.c_str());
    }

private:
    static HKEY Create(const std::wstring& path)
    {
        HKEY hKey = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr);
        return hKey;
    }

    std::wstring m_strPath;
    HKEY m_hUser = nullptr;
    HKEY m_hMachine = nullptr;
};

CRegistrySandbox g_sandbox;
}

Orvanta::COrvaException Caught(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Orvanta::COrvaException& e)
    {
        return e;
    }
    // ASSERT macros return without a value and so cannot be used in this function. The failure is
    // recorded, and the caller goes on with a default exception.
    ADD_FAILURE() << "no COrvaException was thrown";
    return Orvanta::COrvaException();
}

std::wstring PlatformMessage(DWORD code)
{
    LPWSTR pszText = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                            FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        reinterpret_cast<LPWSTR>(&pszText), 0, nullptr);
    std::wstring text;
    if (length != 0)
        text.assign(pszText, length);
    if (pszText != nullptr)
        LocalFree(pszText);
    std::wstring folded;
    // A CR is dropped only when an LF follows, so a lone CR survives. "a\r\nb\r\n" becomes
    // "a\nb\n" here and "a\nb" after the loop below.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n'))
            folded += text[i];
    while (!folded.empty() && folded.back() == L'\n')
        folded.pop_back();
    return folded;
}

std::wstring BesideProgram(const std::wstring& fileName)
{
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring folder(path);
    // Keeps the separator, so the file name can be appended directly: "C:\t\x.exe" becomes
    // "C:\t\".
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + fileName;
}

std::vector<std::wstring> Lines(const std::wstring& text)
{
    // Starts with one empty line, so an empty text gives one line and "a\n" gives two, "a" and "".
    std::vector<std::wstring> lines(1);
    for (wchar_t ch : text)
    {
        if (ch == L'\n')
            lines.emplace_back();
        else
            lines.back() += ch;
    }
    return lines;
}

void SetRawDword(HKEY root, const wchar_t* pszKey, const wchar_t* pszName, DWORD value)
{
    HKEY hKey = nullptr;
    // A failed ASSERT leaves this helper but not the test that called it, which continues without
    // the value.
    ASSERT_EQ(RegCreateKeyExW(root, pszKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr), ERROR_SUCCESS);
    RegSetValueExW(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(hKey);
}

void SetRawString(HKEY root, const wchar_t* pszKey, const wchar_t* pszName, const wchar_t* pszValue)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, pszKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr), ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: "de-DE" takes (5 + 1) * 2 = 12.
    RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                   static_cast<DWORD>((wcslen(pszValue) + 1) * sizeof(wchar_t)));
    RegCloseKey(hKey);
}

bool KeyExists(HKEY root, const wchar_t* pszKey)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(root, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

// The wide return type keeps -1 and -2 apart from every DWORD, including 0xFFFFFFFF.
long long RawDword(HKEY root, const wchar_t* pszKey, const wchar_t* pszName)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(root, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return -1;
    DWORD type = 0, value = 0, size = sizeof(value);
    const LSTATUS status = RegQueryValueExW(hKey, pszName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(hKey);
    if (status == ERROR_FILE_NOT_FOUND)
        return -1;
    // A text such as "de-DE" does not fit the four-byte buffer and fails with ERROR_MORE_DATA, so
    // it ends here through the status. A value of another type that does fit is caught by the type
    // check.
    if (status != ERROR_SUCCESS || type != REG_DWORD)
        return -2;
    return value;
}

void DeleteRawTree(HKEY root, const wchar_t* pszKey)
{
    RegDeleteTreeW(root, pszKey);
    RegDeleteKeyW(root, pszKey);
}
}
