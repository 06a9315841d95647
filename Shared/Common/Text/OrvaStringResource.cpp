// The string-resource search and its process-wide cache.
//
// Lookups are cached per language and number, so repeated messages do not walk the modules
// again; the module list is enumerated afresh only when a string is not found in the cached list.
// The search itself runs without the cache's lock: two threads may look up the same string at
// once, and both store the same result.
#include "Shared/Common/Diagnostics/OrvaException.h"
#include "Shared/Common/Include/Algorithm/ProcessWide.h"
#include "Shared/Common/System/Language.h"
#include "Shared/Common/System/Library.h"
#include "Shared/Common/System/Module.h"
#include "Shared/Common/Text/OrvaText.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace Orvanta::Text
{
namespace
{
struct StringCache
{
    std::shared_mutex lock;
    std::map<LANGID, std::map<UINT, std::wstring>> texts;
};

// Lives until the process ends: error reports may still look up texts while other static
// objects are being destroyed.
StringCache& Cache() { return ProcessWide<StringCache>(); }

// Languages whose language resource library has been loaded.
std::array<std::atomic<LANGID>, 16> g_preparedLanguages{};

BOOL CALLBACK FindStringType(HMODULE, LPWSTR pszType, LONG_PTR lParam)
{
    if (IS_INTRESOURCE(pszType) && pszType == RT_STRING)
    {
        *reinterpret_cast<bool*>(lParam) = true;
        return FALSE;
    }
    return TRUE;
}

// The MFC library names its language resource libraries after its own first six characters
// plus the language abbreviation ("mfc140" + "deu" + ".dll").
void LoadLanguageResourceLibrary(LANGID lang)
{
    const std::vector<HMODULE> modules = Module::GetStringModules(1, false);
    if (modules.empty())
        return;
    std::wstring name = Module::GetModuleFilename(modules.front());
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    name = name.substr(0, 6) + (PRIMARYLANGID(lang) == LANG_GERMAN ? L"deu" : L"enu") + L".dll";
    // Stays loaded: its strings are wanted for the rest of the process.
    LoadLibraryW(name.c_str());
}

void PrepareLanguage(LANGID lang)
{
    for (std::atomic<LANGID>& slot : g_preparedLanguages)
    {
        LANGID current = slot.load();
        if (current == lang)
            return;
        if (current == 0 && slot.compare_exchange_strong(current, lang))
        {
            LoadLanguageResourceLibrary(lang);
            return;
        }
        if (current == lang)
            return;
    }
    // The table is full: the library is loaded on every such lookup.
    LoadLanguageResourceLibrary(lang);
}

std::wstring SearchModules(const std::vector<HMODULE>& modules, UINT id, LANGID lang)
{
    for (HMODULE hModule : modules)
    {
        std::wstring text = ReadModuleString(hModule, id, lang);
        if (!text.empty())
            return text;
    }
    return {};
}

std::wstring Lookup(UINT id, LANGID lang, int nScope, const std::wstring& strDefault)
{
    PrepareLanguage(lang);
    std::wstring text = ReadModuleString(OwnModule(), id, lang);
    if (text.empty())
        text = ReadModuleString(OwnModule(), id, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!text.empty())
        return text;
    if (nScope == 0)
        return strDefault;
    text = SearchModules(Module::GetStringModules(nScope, false), id, lang);
    if (text.empty())
        text = SearchModules(Module::GetStringModules(nScope, true), id, lang);
    return text.empty() ? strDefault : text;
}
}

HMODULE OwnModule()
{
    static const HMODULE hOwn = [] {
        HMODULE h = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&OwnModule), &h);
        return h;
    }();
    return hOwn;
}

bool HoldsStringTable(HMODULE hModule)
{
    bool bFound = false;
    EnumResourceTypesW(hModule, FindStringType, reinterpret_cast<LONG_PTR>(&bFound));
    return bFound;
}

std::wstring ReadModuleString(HMODULE hModule, UINT id, LANGID language)
{
    if (hModule == nullptr || id < 1 || id > 0xFFFF)
        return {};
    HRSRC hResource = FindResourceExW(hModule, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (hResource == nullptr)
        return {};
    HGLOBAL hData = LoadResource(hModule, hResource);
    const auto* pEntry = static_cast<const WCHAR*>(hData == nullptr ? nullptr : LockResource(hData));
    if (pEntry == nullptr)
        return {};
    const WCHAR* const pEnd = pEntry + SizeofResource(hModule, hResource) / sizeof(WCHAR);
    // A block holds 16 counted strings; walk to the entry, never past the block.
    for (UINT entry = 0; entry < id % 16; ++entry)
    {
        if (pEntry >= pEnd)
            return {};
        pEntry += 1 + *pEntry;
    }
    if (pEntry >= pEnd || pEntry + 1 + *pEntry > pEnd)
        return {};
    return std::wstring(pEntry + 1, *pEntry);
}

std::wstring FindStringResource(UINT id, const std::wstring& strDefault, LANGID language, int nScope)
{
    Library::EnsureStarted();
    if (id < 1 || id > 0xFFFF)
        return strDefault;
    const LANGID lang = Language::GetLanguage(language);
    StringCache& cache = Cache();
    {
        std::shared_lock reader(cache.lock);
        const auto perLanguage = cache.texts.find(lang);
        if (perLanguage != cache.texts.end())
        {
            const auto found = perLanguage->second.find(id);
            if (found != perLanguage->second.end() && !found->second.empty())
                return found->second;
        }
    }
    std::wstring text = Lookup(id, lang, nScope, strDefault);
    {
        std::unique_lock writer(cache.lock);
        cache.texts[lang][id] = text;
    }
    return text;
}
}
