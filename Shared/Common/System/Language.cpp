/*
 * Keeps the process's current language in an atomic and in step with a per-user registry value.
 * Activate reads that value, sets the locales and, for an explicit choice, writes it back and arms
 * a guard; RunUnloadGuard later fires the guard, which deletes the key.
 */
#include "Shared/Common/System/Language.h"
#include "Shared/Common/Include/Algorithm/ProcessWide.h"

#include "Shared/Common/Include/Algorithm/ScopeGuard.h"
#include "Shared/Common/System/Library.h"
#include "Shared/Common/System/RegistryAccess.h"
#include "Shared/Common/Text/OrvaText.h"

#include <atomic>
#include <clocale>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>

namespace Orvanta::Language
{
namespace
{
std::atomic<LANGID> g_currentLanguage{0};

Registry::RegistryLocation LocaleLocation()
{
    return Registry::RegistryLocation(true, L"Locale", L"", L"");
}

void EmptyLocaleKey()
{
    Registry::DeleteSubKey(LocaleLocation(), L"");
}

using UnloadGuard = ScopeGuard<std::function<void()>>;

struct UnloadState
{
    std::mutex lock;
    std::optional<UnloadGuard> guard;
};

// Never destroyed by itself: the unload work runs it explicitly, in its order.
UnloadState& Unload() { return ProcessWide<UnloadState>(); }

void ArmUnloadGuard()
{
    UnloadState& state = Unload();
    std::lock_guard lock(state.lock);
    // Repeated activations keep the guard already armed, so the key is deleted once per unload.
    if (!state.guard)
        state.guard.emplace(std::function<void()>(EmptyLocaleKey));
}

LCID DefaultLocaleOf(LANGID language)
{
    // Reduces to the primary language first: 0x0C07 (Austria) becomes 0x07 and then 0x0407
    // (Germany).
    return ConvertDefaultLocale(MAKELCID(PRIMARYLANGID(language), SORT_DEFAULT));
}
}

LANGID GetCurrentLanguage()
{
    return g_currentLanguage.load();
}

void Activate(LANGID language)
{
    Library::EnsureStarted();
    if (language == PRIMARYLANGID(GetUserDefaultUILanguage()))
        EmptyLocaleKey();
    const DWORD stored = Registry::GetProfileUInt(LocaleLocation(), L"LCID", 0);
    // Nothing stored and nothing requested: thread, runtime and current language stay as they are.
    if (stored == 0 && language == 0)
        return;
    g_currentLanguage = LOWORD(stored);
    // Used for 0 and 0xFFFF; the stored language comes before the user's UI language.
    const LANGID start = LOWORD(stored) != 0 ? LOWORD(stored) : GetUserDefaultUILanguage();
    const LCID lcid = DefaultLocaleOf(language != 0 && language != 0xFFFF ? language : start);

    SetThreadUILanguage(LANGIDFROMLCID(lcid));
    SetThreadLocale(lcid);
    const std::wstring name = Text::LocaleName(lcid);
    for (int category : {LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_TIME})
        _wsetlocale(category, name.c_str());

    // Applying the stored language (0) must not rewrite it or arm the guard, or this process would
    // delete another component's choice on unload.
    if (language != 0)
    {
        const LCID threadLocale = GetThreadLocale();
        g_currentLanguage = LANGIDFROMLCID(threadLocale);
        Registry::WriteProfileUInt(LocaleLocation(), L"LCID", threadLocale);
        ArmUnloadGuard();
    }
}

LANGID GetLanguage(LANGID language)
{
    LANGID start = language;
    if (language == 0 || language == 0xFFFF)
    {
        Library::EnsureStarted();
        start = g_currentLanguage.load();
        // No language is known yet: the stored one is tried, then the user's UI language.
        if (start == 0)
        {
            Activate(0);
            start = g_currentLanguage.load();
        }
        if (start == 0)
            start = GetUserDefaultUILanguage();
    }
    return LANGIDFROMLCID(DefaultLocaleOf(start));
}

void Detail::RunUnloadGuard() noexcept
{
    UnloadState& state = Unload();
    // Declared outside the locked block, so the registry call happens after the lock is released.
    std::optional<UnloadGuard> guard;
    {
        std::lock_guard lock(state.lock);
        if (state.guard)
        {
            guard.emplace(std::move(*state.guard));
            // Destroys the moved-from guard, which is inactive and therefore runs nothing.
            state.guard.reset();
        }
    }
    // The guard runs (and swallows its failures) as it ends here.
}
}
