// Registry and INI access. The hives are this process's private ones (test_support.cpp).
#include "test_support.h"
#include "tests/support/FreshProcess.h"

#include "Shared/Common/System/RegistryAccess.h"
#include "Shared/Common/Text/OrvaConvert.h"

using Orvanta::COrvaException;
using namespace Orvanta::Registry;

namespace
{
// The first argument picks the hive, true for the current user and false for the local machine.
// Application, version and section follow; an empty version adds no key level, so this is
// SOFTWARE\Orvanta\Locale.
const RegistryLocation LocaleLocation(true, L"Locale", L"", L"");
const RegistryLocation ComLocation(false, L"OrvaTask", L"COM", L"");

// The process id keeps test programs running at the same time apart. GetTempPathW ends its result
// with a backslash, so the name is simply appended.
std::wstring TempIniPath(const wchar_t* pszName)
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"orva-" + std::to_wstring(GetCurrentProcessId()) + L"-" + pszName;
}
}

TEST(AccessFlags, MasksForEveryCombination)
{
    struct Case
    {
        AccessFlags flags;
        REGSAM mask;
    };
    // 0x2001F is KEY_READ combined with KEY_WRITE, and 0x20019 is KEY_READ alone, so None means
    // full read and write access. The view flags add 0x200 for the 32-bit and 0x100 for the 64-bit
    // registry.
    const Case cases[] = {
        {AccessFlags::None, 0x2001F},
        {AccessFlags::ReadOnly, 0x20019},
        {AccessFlags::WOW64_32, 0x2001F | 0x200},
        {AccessFlags::ReadOnly | AccessFlags::WOW64_64, 0x20019 | 0x100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromAccessFlags(c.flags), c.mask);

    // Both views at once: refused before any registry call.
    COrvaException e = OrvaTest::Caught(
        [] { OpenKey(nullptr, L"x", AccessFlags::WOW64_32 | AccessFlags::WOW64_64); });
    // The parent key is null, which alone would quietly give a null key. An exception therefore
    // shows that the flags are checked before the key. The argument is the failed condition as
    // written in the source.
    EXPECT_EQ(e.GetArguments(),
              L"\nArg1: '!((accessFlags & AccessFlags::WOW64_32) == AccessFlags::WOW64_32 && "
              L"(accessFlags & AccessFlags::WOW64_64) == AccessFlags::WOW64_64)'");
    EXPECT_NE(e.GetSource().find(L"Shared/Common/System/RegistryAccess"), std::wstring::npos);
}

TEST(RegistryLocation, ReadingTheLanguageCreatesOnlyTheCompanyKey)
{
    // Other tests write under the company key, so its absence can only be relied on in a new
    // process.
    ORVA_IN_FRESH_PROCESS();
    ASSERT_FALSE(OrvaTest::KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta"));
    // The missing value yields the default, yet the read leaves the company key behind; the
    // application key appears only with the first write.
    EXPECT_EQ(GetProfileUInt(LocaleLocation, L"LCID", 1234u), 1234u);
    EXPECT_TRUE(OrvaTest::KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta"));
    EXPECT_FALSE(OrvaTest::KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale"));

    WriteProfileUInt(LocaleLocation, L"LCID", 0x0407);
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale", L"LCID"), 0x0407);
    // The default 0 differs from the stored number, so the result must have come from the
    // registry.
    EXPECT_EQ(GetProfileUInt(LocaleLocation, L"LCID", 0), 0x0407u);
}

TEST(RegistryLocation, ValueOfAnotherTypeIsInvalidData)
{
    // Texts that fit the four bytes of a number and texts that do not: both are no number.
    for (const wchar_t* pszText : {L"d", L"de-DE"})
    {
        // With its terminator "d" takes exactly four bytes in UTF-16, the size of a DWORD, so a
        // check of the size alone would accept it. "de-DE" takes twelve.
        OrvaTest::SetRawString(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale", L"LCID", pszText);
        COrvaException e = OrvaTest::Caught([] { GetProfileUInt(LocaleLocation, L"LCID", 0); });
        // 0x8007000D is Win32 error 13, ERROR_INVALID_DATA.
        EXPECT_EQ(static_cast<unsigned long>(e.GetHResult()), 0x8007000Dul) << Orvanta::Text::ToUtf8(pszText);
        EXPECT_NE(e.GetSource().find(L"'Orvanta::Registry::GetProfileUInt()'"), std::wstring::npos);
    }
    // A number of eight bytes does not fit and is an error too, not a truncated number.
    HKEY hKey = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale", 0, KEY_ALL_ACCESS, &hKey);
    // The low half is 0x00000407, so a truncating read would return a plausible language id and
    // hide the error.
    const ULONG64 big = 0x0000000100000407ull;
    RegSetValueExW(hKey, L"LCID", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&big), sizeof(big));
    RegCloseKey(hKey);
    EXPECT_LT(OrvaTest::Caught([] { GetProfileUInt(LocaleLocation, L"LCID", 0); }).GetHResult(), 0);
}

TEST(RegistryLocation, MachineSettingReadsFalseWhenMissingAndNeverCreatesKeys)
{
    // Needs a machine hive in which nobody has created the company key yet.
    ORVA_IN_FRESH_PROCESS();
    EXPECT_FALSE(GetProfileBool(ComLocation, L"IgnoreCoInitializeExError", false));
    EXPECT_TRUE(GetProfileBool(ComLocation, L"IgnoreCoInitializeExError", true));
    // Unlike the user hive above, reading leaves no company key here.
    EXPECT_FALSE(OrvaTest::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvanta"));
    // The value 2 shows that a number other than 1 also reads as true.
    OrvaTest::SetRawDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvanta\\OrvaTask\\COM", L"IgnoreCoInitializeExError", 2);
    EXPECT_TRUE(GetProfileBool(ComLocation, L"IgnoreCoInitializeExError", false));
}

TEST(RegistryLocation, WritesReachTheMachineKeyToo)
{
    // A write that found no company key must not vanish silently.
    WriteProfileUInt(ComLocation, L"IgnoreCoInitializeExError", 1);
    // Read back without the library's path handling, so a wrong location cannot cancel itself out.
    EXPECT_EQ(OrvaTest::RawDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvanta\\OrvaTask\\COM", L"IgnoreCoInitializeExError"), 1);
}

TEST(RegistryLocation, SectionPrefixesValueNamesAndEmptyEntryReplacesTheVersionKey)
{
    // The version adds a key level, while the section is put in front of the value name: "Value"
    // is stored as "Pre.Value" under App\V1.
    const RegistryLocation location(true, L"App", L"V1", L"Pre.");
    WriteProfileUInt(location, L"Value", 7);
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\App\\V1", L"Pre.Value"), 7);
    OrvaTest::SetRawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\App\\V1\\Sub", L"x", 1);
    // An empty name drops the version key with its subkeys and values, then creates it again for
    // the new number. That is why Sub and Pre.Value are gone and 9 stands under the bare prefix
    // "Pre.".
    WriteProfileUInt(location, L"", 9);
    EXPECT_FALSE(OrvaTest::KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\App\\V1\\Sub"));
    // RawDword answers -1 for a value that is not there.
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\App\\V1", L"Pre.Value"), -1);
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\App\\V1", L"Pre."), 9);
}

TEST(RegistryLocation, DeleteSubKey)
{
    // A subtree that is not there is no error.
    EXPECT_NO_THROW(DeleteSubKey(RegistryLocation(true, L"App", L"Missing", L""), L""));
    // An empty name with an empty version empties the application key and keeps it.
    OrvaTest::SetRawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale", L"LCID", 0x0407);
    // Both a value and a subkey are planted, because emptying the key has to remove both kinds of
    // content.
    OrvaTest::SetRawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale\\Sub", L"x", 1);
    DeleteSubKey(LocaleLocation, L"");
    EXPECT_TRUE(OrvaTest::KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale"));
    EXPECT_FALSE(OrvaTest::KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale\\Sub"));
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale", L"LCID"), -1);
}

TEST(RegistryKeys, NullKeysStandForMissingKeys)
{
    // A null key passes through each call: opening or creating below it gives null, reading gives
    // the default, and writing or closing does nothing. Callers can chain these calls without
    // testing each result.
    EXPECT_EQ(OpenKey(nullptr, L"x", AccessFlags::ReadOnly), nullptr);
    EXPECT_EQ(CreateKey(nullptr, L"x", AccessFlags::None), nullptr);
    // The cast selects the overload that takes a key handle.
    EXPECT_EQ(GetProfileUInt(static_cast<HKEY>(nullptr), L"x", 5u), 5u);
    EXPECT_NO_THROW(WriteProfileUInt(static_cast<HKEY>(nullptr), L"x", 5u));
    EXPECT_NO_THROW(CloseKey(nullptr));
    // A key that does not exist is reported as null too, not as an exception.
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\NotThere", AccessFlags::ReadOnly), nullptr);

    // A read-only key refuses writes with the registry's code.
    OrvaTest::SetRawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Keys", L"v", 1);
    const CSharedHKey key = OpenKey(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Keys", AccessFlags::ReadOnly);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(GetProfileUInt(key.get(), L"v", 0), 1u);
    COrvaException e = OrvaTest::Caught([&] { WriteProfileUInt(key.get(), L"v", 2); });
    // Win32 error 5, access denied, as an HRESULT. So only a null key makes a write do nothing; a
    // refused write is raised.
    EXPECT_EQ(static_cast<unsigned long>(e.GetHResult()), 0x80070005ul);
    EXPECT_NE(e.GetSource().find(L"'Orvanta::Registry::WriteProfileUInt()'"), std::wstring::npos);
}

TEST(IniFiles, ValuesRoundTripThroughTheFile)
{
    const std::wstring file = TempIniPath(L"settings.ini");
    const RegistryLocation location = RegistryLocation::IniFile(file, L"Filter", L"Pre.");
    // The file does not exist yet, so the default comes back.
    EXPECT_EQ(GetProfileUInt(location, L"Order", 3), 3u);
    // Larger than 2147483647, the biggest signed 32-bit number, so a signed conversion on the way
    // to the text or back would show.
    WriteProfileUInt(location, L"Order", 4000000000u);
    EXPECT_EQ(GetProfileUInt(location, L"Order", 3), 4000000000u);
    wchar_t text[64] = {};
    // Read through the system's own function to pin the layout in the file: the section prefix
    // goes before the key name, and the number is stored as unsigned decimal text.
    GetPrivateProfileStringW(L"Filter", L"Pre.Order", L"", text, 64, file.c_str());
    EXPECT_STREQ(text, L"4000000000");
    DeleteFileW(file.c_str());
}

TEST(IniFiles, FileNamesAndKeysAreCheckedFirst)
{
    const std::wstring file = TempIniPath(L"checked.ini");
    struct Case
    {
        std::wstring file;
        std::wstring key;
        const wchar_t* condition;
    };
    // Each row breaks one rule and names the condition expected in the message. 261 characters is
    // one more than _MAX_PATH, and 4096 is the first key length refused; 4095 is accepted further
    // down.
    const Case cases[] = {
        {L"", L"k", L"cstrApplication != _T(\"\")"},
        {std::wstring(261, L'a'), L"k", L"cstrApplication.GetLength() <= _MAX_PATH"},
        {file, L"a\tb", L"cstrEntry.Find('\\t') == -1"},
        {file, std::wstring(4096, L'k'), L"cstrEntry.GetLength() < 4096"},
    };
    for (const Case& c : cases)
    {
        COrvaException e = OrvaTest::Caught([&] { WriteINIString(c.file, L"S", c.key, L"v"); });
        EXPECT_EQ(e.GetMessageText(false), L"This condition is false:\n\n   '" + std::wstring(c.condition) + L"'");
        EXPECT_NE(e.GetSource().find(L"'Orvanta::Registry::WriteINIString()'"), std::wstring::npos);
    }
    // None of the refused writes got as far as creating the file.
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NO_THROW(WriteINIString(file, L"S", std::wstring(4095, L'k'), L"v"));
    DeleteFileW(file.c_str());

    COrvaException read = OrvaTest::Caught(
        [] { GetProfileUInt(RegistryLocation::IniFile(L"", L"S", L""), L"k", 0); });
    // Reads check the file name as well, and the source names the INI function, although the call
    // entered through GetProfileUInt.
    EXPECT_NE(read.GetSource().find(L"'Orvanta::Registry::GetINIInt()'"), std::wstring::npos);
}

TEST(IniFiles, FailedWritesRaiseWithTheirValues)
{
    // The prefix becomes part of the folder name, giving a folder that does not exist. The names
    // pass the checks, and the write itself fails.
    const std::wstring file = TempIniPath(L"no-such-folder\\x.ini");
    COrvaException e = OrvaTest::Caught([&] { WriteINIString(file, L"Sec", L"Key", L"Val"); });
    EXPECT_LT(e.GetHResult(), 0);
    // The arguments follow the order section, key, value, file, so the message shows what was lost
    // and where.
    EXPECT_EQ(e.GetArguments(), L"\nArg1: 'Sec'\nArg2: 'Key'\nArg3: 'Val'\nArg4: '" + file + L"'");
}
