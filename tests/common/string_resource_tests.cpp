// The string search: own module first, then by scope and language, with the process-wide cache.
#include "test_support.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/ComAssertions.h"

#include "Shared/Common/System/Module.h"
#include "Shared/Common/Text/OrvaText.h"

#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <thread>

using Orvanta::COrvaException;
using namespace Orvanta::Text;

namespace
{
constexpr LANGID English = 0x0409;
constexpr LANGID German = 0x0407;

HMODULE Load(const wchar_t* pszName)
{
    HMODULE hModule = LoadLibraryW(OrvaTest::BesideProgram(pszName).c_str());
    EXPECT_NE(hModule, nullptr) << "cannot load the test library";
    return hModule;
}

std::wstring Compacted(HMODULE hModule)
{
    const std::wstring path = Orvanta::Module::GetModuleFilename(hModule);
    wchar_t buffer[111] = {};
    PathCompactPathExW(buffer, path.c_str(), 111, 0);
    return buffer;
}
}

TEST(StringResources, OwnModuleFirstThenItsNeutralStrings)
{
    Load(L"OrvaTestStrings.dll");
    EXPECT_EQ(LoadStringResource(1000, English, 2), L"Integration / Differentiation");
    // The own module's neutral string wins over another module's string in the language asked.
    EXPECT_EQ(LoadStringResource(1001, English, 2), L"Own module, neutral");
    EXPECT_EQ(LoadStringResource(4000, English, 2), L"Only in the library");
    EXPECT_EQ(LoadStringResource(4000, German, 2), L"Nur in der Bibliothek, \u00E4\u00F6\u00FC");
    // A sublanguage is looked up as its primary language's default.
    EXPECT_EQ(LoadStringResource(4000, 0x0C07, 2), L"Nur in der Bibliothek, \u00E4\u00F6\u00FC");
    // Language 0 is the current language, English here.
    EXPECT_EQ(LoadStringResource(4000, 0, 2), L"Only in the library");
}

TEST(StringResources, ScopesChooseTheModulesSearched)
{
    ORVA_IN_FRESH_PROCESS();
    Load(L"OrvaTestStrings.dll");
    Load(L"mfcorv.dll");
    // The cache does not know scopes: an empty default keeps misses out of it, and each id goes
    // from the narrowest scope to the widest.
    struct Case
    {
        UINT id;
        int nScope;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {1000, 0, L"Integration / Differentiation"},
        {3000, 0, L""},
        {3000, 1, L"From the MFC module"},
        {4000, 0, L""},
        {4000, 1, L""},
        {4000, 5, L"Only in the library"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindStringResource(c.id, L"", English, c.nScope), c.expected) << c.id << " scope " << c.nScope;
}

TEST(StringResources, ModulesLoadedAfterTheLastEnumerationAreFound)
{
    ORVA_IN_FRESH_PROCESS();
    // The first lookup enumerates the modules; the library is loaded only afterwards.
    EXPECT_EQ(FindStringResource(1000, L"", English, 2), L"Integration / Differentiation");
    const std::vector<HMODULE> before = Orvanta::Module::GetLoadedModules(false);
    HMODULE hLibrary = Load(L"OrvaTestStrings.dll");
    EXPECT_EQ(std::count(before.begin(), before.end(), hLibrary), 0);
    EXPECT_EQ(FindStringResource(4000, L"", English, 2), L"Only in the library");
    const std::vector<HMODULE> after = Orvanta::Module::GetLoadedModules(false);
    EXPECT_EQ(std::count(after.begin(), after.end(), hLibrary), 1);
}

TEST(StringResources, EveryResultIsCachedDefaultsIncluded)
{
    ORVA_IN_FRESH_PROCESS();
    const std::wstring advice = L"the default advice";
    EXPECT_EQ(FindStringResource(38002, advice, English, 1), advice);
    // Now a module holds the string, but the cached default answers for this language...
    Load(L"OrvaTestStrings.dll");
    EXPECT_EQ(FindStringResource(38002, L"another default", English, 2), advice);
    // ...while another language searches and finds it.
    EXPECT_EQ(FindStringResource(38002, advice, German, 2), L"\n\nRat aus der Ressourcenbibliothek.");
    // Numbers outside 1 to 65535 are never looked up.
    EXPECT_EQ(FindStringResource(0, L"zero", English, 2), L"zero");
    EXPECT_EQ(FindStringResource(70000, L"big", English, 2), L"big");
}

TEST(StringResources, LanguageResourceLibraryOfTheMfcModuleIsLoaded)
{
    ORVA_IN_FRESH_PROCESS();
    Load(L"mfcorv.dll");
    Orvanta::Module::GetLoadedModules(true);
    EXPECT_EQ(GetModuleHandleW(L"mfcorvdeu.dll"), nullptr);
    EXPECT_EQ(FindStringResource(5000, L"", German, 1), L"Aus der deutschen Sprachbibliothek");
    EXPECT_NE(GetModuleHandleW(L"mfcorvdeu.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"mfcorvenu.dll"), nullptr);
    EXPECT_EQ(FindStringResource(5000, L"", English, 1), L"From the English language library");
    EXPECT_NE(GetModuleHandleW(L"mfcorvenu.dll"), nullptr);
}

TEST(StringResources, NotFoundNamesTheLocaleAndTheModulesSearched)
{
    ORVA_IN_FRESH_PROCESS();
    HMODULE hMfc = Load(L"mfcorv.dll");
    Load(L"OrvaTestStrings.dll");
    Orvanta::Module::GetLoadedModules(true);
    const std::wstring own = Compacted(nullptr);
    struct Case
    {
        UINT id;
        LANGID language;
        int nScope;
        std::wstring locale;
        std::wstring modules;
    };
    const Case cases[] = {
        {0, English, 2, L"English_USA", L""},
        {4000, German, 0, L"German_DEU", own},
        // German prepares the MFC module's German library, which the refreshed list then names.
        {4001, German, 1, L"German_DEU", L"mfcorvdeu"},
    };
    for (const Case& c : cases)
    {
        COrvaException e = OrvaTest::Caught([&] { LoadStringResource(c.id, c.language, c.nScope); });
        EXPECT_HR(E_ORVA_ASSERTION, e.GetHResult());
        const std::wstring text = e.GetMessageText(false);
        const std::wstring head = L"Resource string " + std::to_wstring(c.id) + L" not found for locale '" +
                                  c.locale + L"'.\n\nNone of these loaded modules contains this string resource:\n";
        ASSERT_EQ(text.substr(0, head.size()), head);
        if (c.nScope == 0)
            EXPECT_EQ(text.substr(head.size()), c.modules);
        else if (c.nScope == 1)
            EXPECT_EQ(text.substr(head.size()), own + L"; " + Compacted(hMfc) + L"; " +
                                                    Compacted(GetModuleHandleW(L"mfcorvdeu.dll")));
        else
            EXPECT_NE(text.find(Compacted(hMfc)), std::wstring::npos);
        EXPECT_NE(e.GetSource().find(L"Function: 'Orvanta::Text::LoadStringResource()'"), std::wstring::npos);
        EXPECT_NE(e.GetSource().find(L"File: 'Shared/Common/Text/OrvaText"), std::wstring::npos);
    }
    // The own module is this program; its path is named as the platform compacts it.
    EXPECT_LE(own.size(), 110u);
    EXPECT_NE(own.find(L"common_tests.exe"), std::wstring::npos);
}

TEST(StringResources, ConcurrentLookupsAgree)
{
    Load(L"OrvaTestStrings.dll");
    struct Case
    {
        UINT id;
        LANGID language;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {1000, English, L"Integration / Differentiation"},
        {4000, English, L"Only in the library"},
        {4000, German, L"Nur in der Bibliothek, \u00E4\u00F6\u00FC"},
        {1001, German, L"Own module, neutral"},
        {4002, English, L"missing"},
    };
    std::atomic<int> nWrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (size_t i = 0; i < std::size(cases); ++i)
                {
                    const Case& c = cases[(i + static_cast<size_t>(t)) % std::size(cases)];
                    if (FindStringResource(c.id, L"missing", c.language, 2) != c.expected)
                        ++nWrong;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nWrong.load(), 0);
}
