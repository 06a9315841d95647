// Language, modules, libraries, COM initialisation and the task scheduler.
#include "test_support.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/ComAssertions.h"

#include "Shared/Common/System/COM.h"
#include "Shared/Common/System/DynamicLibrary.h"
#include "Shared/Common/System/Language.h"
#include "Shared/Common/System/Library.h"
#include "Shared/Common/System/Module.h"
#include "Shared/Common/System/Scheduler.h"
#include "Shared/Common/Text/OrvaConvert.h"
#include "Shared/Common/Text/OrvaText.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <thread>

using Orvanta::COrvaException;
namespace Language = Orvanta::Language;

namespace
{
// Path under HKEY_CURRENT_USER. The redirection in test_support.cpp decides which real key this
// reaches.
const wchar_t* const LocaleKey = L"SOFTWARE\\Orvanta\\Locale";

// APTTYPE_CURRENT doubles as the answer for a failed query, such as on a thread without COM. The
// qualifier is dropped, so APTTYPE_MTA is also what an uninitialised thread reports while another
// thread keeps the process's multithreaded apartment alive.
APTTYPE ApartmentType()
{
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return APTTYPE_CURRENT;
    return type;
}

// A null locale makes setlocale a pure query. The result is copied because a later setlocale call
// may overwrite the buffer it points to.
std::string CrtLocale(int category)
{
    const char* psz = std::setlocale(category, nullptr);
    return psz == nullptr ? std::string() : std::string(psz);
}
}

TEST(Language, ExplicitActivationAppliesStoresAndIsUndoneAtUnload)
{
    ASSERT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), LANG_ENGLISH) << "the test runs in English";
    // Taken before the activation, so that the comparison below shows number formatting keeps its
    // old locale while collation and time change.
    const std::string numeric = CrtLocale(LC_NUMERIC);
    // LANG_GERMAN is the bare primary language 0x07. The checks expect it with the default
    // sublanguage 1: (1 << 10) | 0x07 = 0x0407.
    Language::Activate(LANG_GERMAN);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    EXPECT_EQ(Language::GetCurrentLanguage(), 0x0407);
    // Zero asks for no particular language, so the activated one is the answer. Without an
    // activated language the user's own is returned, as NothingStoredChangesNothing checks.
    EXPECT_EQ(Language::GetLanguage(0), 0x0407);
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), 0x0407);
    EXPECT_EQ(CrtLocale(LC_COLLATE), "German_Germany.1252");
    EXPECT_EQ(CrtLocale(LC_TIME), "German_Germany.1252");
    EXPECT_EQ(CrtLocale(LC_NUMERIC), numeric);

    // The unload work empties the Locale key again.
    Orvanta::Library::Shutdown();
    // RawDword gives -1 when either the key or the value is missing, so this holds whether the key
    // itself goes or just its content.
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), -1);
    // The thread locale and the C runtime locale outlive the test, and Shutdown is not relied on
    // to reset them. Left German, they would leak into later tests of the same process.
    SetThreadLocale(0x0409);
    std::setlocale(LC_ALL, "C");
}

// The unload work is a registry call: it runs where the module says it can be unloaded, never
// at process detach, where the loader lock is held.
TEST(Language, UnloadWorkRunsAtDllCanUnloadNowNotAtDetach)
{
    using ActivateFn = void(WINAPI*)(LANGID);
    using HoldFn = void(WINAPI*)(BOOL);
    using CanUnloadFn = HRESULT(WINAPI*)();
    const std::wstring path = OrvaTest::BesideProgram(L"OrvaTestLanguageModule.dll");
    // Looks an export up by name; the casts go through void* as exports of any type do.
    auto Export = [](HMODULE h, const char* pszName) {
        return reinterpret_cast<void*>(GetProcAddress(h, pszName));
    };

    // Activated, then freed without asking: the stored language stays.
    HMODULE hModule = LoadLibraryW(path.c_str());
    ASSERT_NE(hModule, nullptr);
    reinterpret_cast<ActivateFn>(Export(hModule, "ActivateLanguage"))(LANG_GERMAN);
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), 0x0407);
    ASSERT_TRUE(FreeLibrary(hModule));
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), 0x0407);

    // A module with a live object keeps it; once the object is gone, the module's
    // DllCanUnloadNow removes it.
    hModule = LoadLibraryW(path.c_str());
    ASSERT_NE(hModule, nullptr);
    reinterpret_cast<ActivateFn>(Export(hModule, "ActivateLanguage"))(LANG_GERMAN);
    const auto Hold = reinterpret_cast<HoldFn>(Export(hModule, "HoldObject"));
    const auto CanUnloadNow = reinterpret_cast<CanUnloadFn>(Export(hModule, "DllCanUnloadNow"));
    Hold(TRUE);
    EXPECT_HR(S_FALSE, CanUnloadNow());
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), 0x0407);
    Hold(FALSE);
    EXPECT_HR(S_OK, CanUnloadNow());
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), -1);

    // Used again after that, the module arms its unload work again.
    reinterpret_cast<ActivateFn>(Export(hModule, "ActivateLanguage"))(LANG_GERMAN);
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), 0x0407);
    EXPECT_HR(S_OK, CanUnloadNow());
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), -1);
    FreeLibrary(hModule);
    SetThreadLocale(0x0409);
    std::setlocale(LC_ALL, "C");
}

TEST(Language, TheUsersOwnLanguageEmptiesTheStoredOne)
{
    // Seeds the key with German and a subkey. The subkey tells a real emptying of the key from a
    // mere overwrite of LCID, which would leave it in place.
    OrvaTest::SetRawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID", 0x0407);
    OrvaTest::SetRawDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale\\Old", L"x", 1);
    Language::Activate(LANG_ENGLISH);
    EXPECT_FALSE(OrvaTest::KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Locale\\Old"));
    // The key ends up holding the new language and nothing of the old content, so clearing must
    // not take the freshly stored value with it.
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), 0x0409);
    EXPECT_EQ(GetThreadLocale(), 0x0409u);
    // No SetThreadLocale is needed here, because the activation has already left the thread at
    // 0x0409.
    std::setlocale(LC_ALL, "C");
}

TEST(Language, StartUpAppliesTheLanguageStoredByAnotherComponent)
{
    // The stored language is read when the library starts. Earlier tests in a shared process may
    // have started it already, and the seeded value would then go unnoticed.
    ORVA_IN_FRESH_PROCESS();
    // Stored before this process's library starts: the first lookup starts it.
    OrvaTest::SetRawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID", 0x0407);
    // Must come before the thread locale check: this lookup triggers the start-up that sets the
    // locale.
    EXPECT_EQ(Language::GetLanguage(0), 0x0407);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    // Applying a stored language stores nothing and arms no unload work.
    Orvanta::Library::Shutdown();
    // Contrast with the explicit activation in the first test, where the same Shutdown call leaves
    // -1.
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), 0x0407);
    SetThreadLocale(0x0409);
    std::setlocale(LC_ALL, "C");
}

TEST(Language, StartUpSwallowsRegistryFailuresThatActivateRaises)
{
    ORVA_IN_FRESH_PROCESS();
    // A text where a number is expected gives start-up a value that exists but cannot be used,
    // which is a different case from a missing one.
    OrvaTest::SetRawString(HKEY_CURRENT_USER, LocaleKey, L"LCID", L"de-DE");
    // A lookup in an explicit language starts the library, which survives the broken value...
    EXPECT_EQ(Orvanta::Text::FindStringResource(1000, L"", 0x0409, 0), L"Integration / Differentiation");
    // Zero means that no language was activated, so the broken value was not replaced by a guess.
    EXPECT_EQ(Language::GetCurrentLanguage(), 0);
    // ...while an explicit activation reports it.
    COrvaException e = OrvaTest::Caught([] { Language::Activate(0); });
    // 0x8007000D is the Win32 error ERROR_INVALID_DATA (13) wrapped as an HRESULT. The cast is
    // there because HRESULT is signed and the literal is not.
    EXPECT_EQ(static_cast<unsigned long>(e.GetHResult()), 0x8007000Dul);
}

TEST(Language, NothingStoredChangesNothing)
{
    ORVA_IN_FRESH_PROCESS();
    const LCID before = GetThreadLocale();
    // Zero asks for the stored language. With nothing stored the call must neither fail nor write,
    // which the -1 below confirms.
    Language::Activate(0);
    EXPECT_EQ(Language::GetCurrentLanguage(), 0);
    EXPECT_EQ(GetThreadLocale(), before);
    EXPECT_EQ(OrvaTest::RawDword(HKEY_CURRENT_USER, LocaleKey, L"LCID"), -1);
    // The lookup language then is the user's.
    EXPECT_EQ(Language::GetLanguage(0), 0x0409);
}

TEST(Language, LookupsUseThePrimaryLanguagesDefault)
{
    struct Case
    {
        LANGID request;
        LANGID expected;
    };
    // The low ten bits hold the primary language, and the expected value pairs them with
    // sublanguage 1. For 0x0C07 that is 0x0C07 & 0x3FF = 0x007, then 0x007 | 0x400 = 0x0407.
    // 0x0007 has no sublanguage and gains one, while 0x040C already has the default and stays as
    // it is.
    const Case cases[] = {{0x0C07, 0x0407}, {0x0807, 0x0407}, {0x0007, 0x0407}, {0x0809, 0x0409}, {0x040C, 0x040C}};
    for (const Case& c : cases)
        EXPECT_EQ(Language::GetLanguage(c.request), c.expected) << std::hex << c.request;
}

TEST(Modules, ListFileNamesAndResourceOnlyHandles)
{
    const std::vector<HMODULE> modules = Orvanta::Module::GetCurrentModuleHandles();
    ASSERT_FALSE(modules.empty());
    // The program itself comes first in the list. A null name asks GetModuleHandleW for exactly
    // that module.
    EXPECT_EQ(modules.front(), GetModuleHandleW(nullptr));
    EXPECT_NE(std::find(modules.begin(), modules.end(), GetModuleHandleW(L"kernel32.dll")), modules.end());

    wchar_t expected[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, expected, MAX_PATH);
    EXPECT_EQ(Orvanta::Module::GetModuleFilename(nullptr), expected);

    // Windows marks handles of libraries loaded as data or as image resources in the two lowest
    // bits, which are zero in a normal module base address. Each bit is tried alone, giving
    // 0x10000001 and 0x10000002. No module needs to exist there, since the assertion is expected
    // to reject the handle.
    for (uintptr_t bits : {uintptr_t(1), uintptr_t(2)})
    {
        COrvaException e = OrvaTest::Caught([bits] {
            Orvanta::Module::GetModuleFilename(reinterpret_cast<HMODULE>(uintptr_t(0x10000000) | bits));
        });
        EXPECT_EQ(e.GetArguments(), L"\nArg1: '!IsResourceOnly(hModule)'");
        EXPECT_NE(e.GetSource().find(L"Shared/Common/System/Module"), std::wstring::npos);
    }
}

TEST(Modules, ListIsKeptUntilRefreshed)
{
    // Passing false accepts a list read earlier, so this call fixes the list that the next load
    // must not change.
    const std::vector<HMODULE> first = Orvanta::Module::GetLoadedModules(false);
    ASSERT_FALSE(first.empty());
    HMODULE hModule = LoadLibraryW(OrvaTest::BesideProgram(L"mfcorvenu.dll").c_str());
    ASSERT_NE(hModule, nullptr);
    // Equal to the first list although a library has been loaded in between: callers that need new
    // modules have to pass true.
    EXPECT_EQ(Orvanta::Module::GetLoadedModules(false), first);
    const std::vector<HMODULE> refreshed = Orvanta::Module::GetLoadedModules(true);
    EXPECT_NE(std::find(refreshed.begin(), refreshed.end(), hModule), refreshed.end());
    // The refresh replaces the kept list as well as returning a new one, so later calls with false
    // see the added module.
    EXPECT_EQ(Orvanta::Module::GetLoadedModules(false), refreshed);
}

TEST(Modules, PathsLongerThanMaxPathAreReadWhole)
{
    // A copy of a test library deep enough that its path needs more than MAX_PATH characters.
    std::wstring folder = L"\\\\?\\" + OrvaTest::BesideProgram(L"long-path");
    CreateDirectoryW(folder.c_str(), nullptr);
    // Six levels of 41 characters make 246, and "\mfcorvenu.dll" adds 14, so this part alone
    // reaches 260. The prefix and the program's folder push the whole path beyond MAX_PATH.
    // Folders left from an earlier run do no harm, as the results of CreateDirectoryW are not
    // checked and the copy overwrites.
    for (int i = 0; i < 6; ++i)
    {
        folder += L"\\" + std::wstring(40, static_cast<wchar_t>(L'a' + i));
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    const std::wstring copy = folder + L"\\mfcorvenu.dll";
    ASSERT_TRUE(CopyFileW(OrvaTest::BesideProgram(L"mfcorvenu.dll").c_str(), copy.c_str(), FALSE));
    HMODULE hModule = LoadLibraryW(copy.c_str());
    if (hModule == nullptr)
        GTEST_SKIP() << "the platform loads no library from a path this long";
    const std::wstring path = Orvanta::Module::GetModuleFilename(hModule);
    EXPECT_GT(path.size(), static_cast<size_t>(MAX_PATH));
    // The last folder is named with 'a' + 5 = 'f'. Checking the end of the path catches a result
    // cut off at a fixed buffer size, which a check of its beginning would miss.
    EXPECT_TRUE(path.ends_with(std::wstring(40, L'f') + L"\\mfcorvenu.dll")) << Orvanta::Text::ToUtf8(path);
    FreeLibrary(hModule);
}

TEST(Modules, UnloadedModuleHasNoName)
{
    // ListIsKeptUntilRefreshed keeps a reference to the same library. In a shared process the
    // FreeLibrary below would then not unload it, and its name would still be found.
    ORVA_IN_FRESH_PROCESS();
    HMODULE hModule = LoadLibraryW(OrvaTest::BesideProgram(L"mfcorvenu.dll").c_str());
    ASSERT_NE(hModule, nullptr);
    EXPECT_NE(Orvanta::Module::GetModuleFilename(hModule).find(L"mfcorvenu.dll"), std::wstring::npos);
    ASSERT_TRUE(FreeLibrary(hModule));
    // A handle that no longer belongs to a module gives an empty name, not an exception. The
    // assertion is for handles marked as resource-only.
    EXPECT_EQ(Orvanta::Module::GetModuleFilename(hModule), L"");
}

TEST(Libraries, OpenFailureRaisesString38021OrTheNotFoundAssertion)
{
    const std::wstring missing = OrvaTest::BesideProgram(L"no-such-library.dll");
    // Has to run before OrvaTestStrings.dll is loaded, because that library supplies string 38021.
    // Without it, the missing text is reported instead of the load failure.
    COrvaException withoutStrings = OrvaTest::Caught([&] { Orvanta::DynamicLibrary::Open(missing, 0); });
    EXPECT_NE(withoutStrings.GetMessageText(false).find(L"Resource string 38021 not found"), std::wstring::npos);

    ASSERT_NE(LoadLibraryW(OrvaTest::BesideProgram(L"OrvaTestStrings.dll").c_str()), nullptr);
    COrvaException e = OrvaTest::Caught([&] { Orvanta::DynamicLibrary::Open(missing, 0); });
    // The low 16 bits carry the string number: 0x9485 is 38021.
    EXPECT_EQ(static_cast<unsigned long>(e.GetHResult()), 0x80439485ul);
    EXPECT_EQ(e.GetMessageText(false), L"The library '" + missing + L"' could not be loaded.");
    EXPECT_EQ(e.GetArguments(), L"\nArg1: '" + missing + L"'");
    EXPECT_NE(e.GetSource().find(L"'Orvanta::DynamicLibrary::Open()'"), std::wstring::npos);
    EXPECT_NE(e.GetSource().find(L"Shared/Common/System/DynamicLibrary"), std::wstring::npos);
}

TEST(Libraries, HolderReleasesOnlyWhenAskedTo)
{
    ORVA_IN_FRESH_PROCESS();
    const std::wstring path = OrvaTest::BesideProgram(L"mfcorvenu.dll");
    // A reference held elsewhere would keep the library loaded after the first holder ends and
    // hide whether the holder released it.
    ASSERT_EQ(GetModuleHandleW(L"mfcorvenu.dll"), nullptr);
    {
        Orvanta::CLibrary library(path, true);
        EXPECT_NE(library.GetHandle(), nullptr);
        EXPECT_EQ(GetModuleHandleW(L"mfcorvenu.dll"), library.GetHandle());
    }
    EXPECT_EQ(GetModuleHandleW(L"mfcorvenu.dll"), nullptr);
    {
        // With false the holder goes away but its reference stays, which is why the module is
        // still found afterwards.
        Orvanta::CLibrary kept(path, false);
    }
    EXPECT_NE(GetModuleHandleW(L"mfcorvenu.dll"), nullptr);
    {
        // A library not loaded otherwise, so that it is mapped as data only.
        const Orvanta::CLibrary data(OrvaTest::BesideProgram(L"mfcorvdeu.dll"), true, LOAD_LIBRARY_AS_DATAFILE);
        EXPECT_TRUE(Orvanta::Module::IsResourceOnly(data.GetHandle()));
        // An empty path loads nothing and gives a null handle without an exception, unlike the
        // missing file in the previous test.
        const Orvanta::CLibrary empty(L"", true);
        EXPECT_EQ(empty.GetHandle(), nullptr);
    }
}

TEST(InitCOM, InitialisesAndUndoesAtTheEnd)
{
    {
        Orvanta::COM::CComGuard com = Orvanta::COM::InitCOM(COINIT_MULTITHREADED, false);
        EXPECT_EQ(ApartmentType(), APTTYPE_MTA);
        // Again on the same thread: S_FALSE, still a guard that undoes its count.
        Orvanta::COM::CComGuard again = Orvanta::COM::InitCOM(COINIT_MULTITHREADED, false);
        // COM counts S_FALSE as a successful initialisation that needs its own CoUninitialize. The
        // guards end in reverse order, and both must undo their count for the check after the
        // block to hold.
        EXPECT_TRUE(again.WillUninitialize());
    }
    EXPECT_FALSE(Orvanta::COM::IsInitialized());
}

TEST(InitCOM, OnlyIfNotInitializedLeavesAnInitialisedThreadAlone)
{
    ASSERT_HR(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
        // Asking for the other apartment would fail if CoInitializeEx were called.
        Orvanta::COM::CComGuard com = Orvanta::COM::InitCOM(COINIT_MULTITHREADED, true);
        EXPECT_FALSE(com.WillUninitialize());
    }
    EXPECT_EQ(ApartmentType(), APTTYPE_MAINSTA);
    CoUninitialize();
}

TEST(InitCOM, OtherApartmentFailsWithoutTheSetting)
{
    ASSERT_HR(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    COrvaException e = OrvaTest::Caught([] { Orvanta::COM::InitCOM(COINIT_MULTITHREADED, false); });
    EXPECT_HR(RPC_E_CHANGED_MODE, e.GetHResult());
    EXPECT_NE(e.GetSource().find(L"'Orvanta::COM::InitCOM()'"), std::wstring::npos);
    EXPECT_NE(e.GetSource().find(L"Shared/Common/System/COM"), std::wstring::npos);
    EXPECT_EQ(ApartmentType(), APTTYPE_MAINSTA);
    CoUninitialize();
}

TEST(InitCOM, OtherApartmentIsReplacedWithTheSetting)
{
    ORVA_IN_FRESH_PROCESS();
    // Read once per process: set before the first use.
    OrvaTest::SetRawDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvanta\\OrvaTask\\COM", L"IgnoreCoInitializeExError", 1);
    ASSERT_HR(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
        Orvanta::COM::CComGuard com = Orvanta::COM::InitCOM(COINIT_MULTITHREADED, false);
        EXPECT_EQ(ApartmentType(), APTTYPE_MTA);
    }
    // The thread's own initialisation was the one undone.
    EXPECT_FALSE(Orvanta::COM::IsInitialized());
}

namespace
{
// Carries results from the task's thread to the test. RecordTask fills the fields before it
// signals hDone and the test reads them after its wait, so the event is what orders the accesses.
// The struct does not close the handle; the tests do.
struct TaskRecord
{
    HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    APTTYPE apartment = APTTYPE_CURRENT;
    DWORD dwThread = 0;
    bool bThrow = false;
};

// The event is set after the results are written but before the optional throw. A throwing task
// that skipped the signal would leave the test waiting until its timeout.
void RecordTask(void* pParameter)
{
    auto* pRecord = static_cast<TaskRecord*>(pParameter);
    pRecord->apartment = ApartmentType();
    pRecord->dwThread = GetCurrentThreadId();
    // Leave a language list behind, as a careless task would.
    SetThreadPreferredUILanguages(MUI_LANGUAGE_NAME, L"de-DE\0", nullptr);
    SetEvent(pRecord->hDone);
    if (pRecord->bThrow)
        throw std::runtime_error("task failed");
}
}

TEST(Scheduler, TasksRunOnPoolThreadsWithComSetUp)
{
    auto scheduler = Orvanta::GetAmbientScheduler();
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(scheduler, Orvanta::GetAmbientScheduler());
    TaskRecord records[2];
    // The second task throws on a pool thread, where an escaping exception would end the process.
    // Getting through the loop depends on the scheduler containing it.
    records[1].bThrow = true;
    for (TaskRecord& record : records)
    {
        scheduler->schedule(&RecordTask, &record);
        // The 30-second limit turns a task that never runs into a failed test instead of a hang.
        ASSERT_EQ(WaitForSingleObject(record.hDone, 30000), WAIT_OBJECT_0);
        EXPECT_EQ(record.apartment, APTTYPE_MTA);
        EXPECT_NE(record.dwThread, GetCurrentThreadId());
        CloseHandle(record.hDone);
    }
}

// Runs the task steps directly on a thread of its own, because the state left behind can be
// inspected there once RunTask returns; a pool thread gives no such chance.
TEST(Scheduler, TaskStepsRestoreTheThreadAndEndCom)
{
    ULONG n = 0, size = 0;
    // With a null buffer and size 0 the call just reports the length the list needs. Comparing
    // lengths is enough here, since a leftover de-DE entry would change it.
    GetThreadPreferredUILanguages(MUI_LANGUAGE_NAME | MUI_THREAD_LANGUAGES, &n, nullptr, &size);
    const ULONG before = size;
    TaskRecord record;
    std::thread([&] {
        Orvanta::ComAndLanguageScheduler::RunTask(&RecordTask, &record);
        // The record's fields are reused from here on: bThrow now says whether COM is still
        // initialised and dwThread holds the list length. This is possible because the task has
        // finished with both, and join makes the values visible to the test.
        record.bThrow = Orvanta::COM::IsInitialized();
        ULONG count = 0, chars = 0;
        GetThreadPreferredUILanguages(MUI_LANGUAGE_NAME | MUI_THREAD_LANGUAGES, &count, nullptr, &chars);
        record.dwThread = chars;
    }).join();
    EXPECT_EQ(record.apartment, APTTYPE_MTA);
    EXPECT_FALSE(record.bThrow) << "COM still initialised after the task";
    EXPECT_EQ(record.dwThread, before);
    CloseHandle(record.hDone);
}
