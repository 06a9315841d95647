// The adapter's registration and the merit of the system's filters: the mapper's records hold
// the number of the setup data for the filters and their entries in the family's transform
// category. Int / Diff stays at the platform's "do not use" level (0x00200000), so the graph
// builder never brings it into a graph that did not ask for it; the adapter is at "unlikely"
// (0x00400000), so that connecting a plain audio source to a family filter inserts it.
#include "tests/adapter/AdapterTestSupport.h"
#include "tests/filter/RegistryTestSupport.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/ComAssertions.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

using namespace AdapterTest;
using namespace FilterTest;

namespace
{
DWORD MeritIn(const std::wstring& key)
{
    BYTE data[4096] = {};   // the DirectShow category's record lists the pins and their types
    DWORD cb = sizeof data;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"FilterData", RRF_RT_REG_BINARY, nullptr, data, &cb) !=
            ERROR_SUCCESS ||
        cb < 8)
        return 0;
    DWORD merit = 0;
    memcpy(&merit, data + 4, 4);   // version, then merit lead the mapper's record
    return merit;
}

struct MeritCase
{
    const char* name;
    const CLSID* pclsid;
    const wchar_t* pszName;
    DWORD dwMerit;
};

void PrintTo(const MeritCase& c, std::ostream* os) { *os << c.name; }

class RegisteredMerit : public testing::TestWithParam<MeritCase>
{
};

TEST_P(RegisteredMerit, IsTheSetupDataNumberInBothCategories)
{
    const MeritCase& c = GetParam();
    const std::wstring legacy = L"CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" + GuidText(*c.pclsid);
    const std::wstring family = L"CLSID\\" + GuidText(CATEGORY_OrvaTransformFilter) + L"\\Instance\\" + c.pszName;
    EXPECT_EQ(c.dwMerit, MeritIn(legacy));
    EXPECT_EQ(c.dwMerit, MeritIn(family));
    std::wstring text;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, family, L"CLSID", &text));
    EXPECT_EQ(GuidText(*c.pclsid), text);
}

INSTANTIATE_TEST_SUITE_P(Filters, RegisteredMerit, testing::Values(
    MeritCase{"IntDiff", &CLSID_OvxIntDiff, L"Orvanta Int / Diff", 0x00200000u},
    MeritCase{"SignalAdapter", &CLSID_OvxSignalAdapter, L"Orvanta Signal Adapter", 0x00400000u}),
    [](const testing::TestParamInfo<MeritCase>& info) { return std::string(info.param.name); });

TEST(AdapterRegistration, HasItsComKeysAndShortName)
{
    std::wstring text;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(CLSID_OvxSignalAdapter), nullptr, &text));
    EXPECT_EQ(L"Orvanta Signal Adapter", text);
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(CLSID_OvxSignalAdapter) + L"\\InprocServer32", nullptr, &text));
    EXPECT_TRUE(EndsWithNoCase(text, L"\\OvxFamily.dll"));
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT,
                           L"CLSID\\" + GuidText(CATEGORY_OrvaTransformFilter) + L"\\Instance\\Orvanta Signal Adapter",
                           L"ShortName", &text));
    EXPECT_EQ(L"Signal Adapter", text);
}

// The sound driver of this process alone: HKCU is overridden with a private key whose Wine
// driver settings name pszAudio ("" for none, "pulse" for Wine's PulseAudio driver, which
// finds the test run's null sink through PULSE_SERVER) and keep the null display driver. Wine
// reads the setting when its audio devices are first enumerated, so this comes first in a
// fresh process.
class ProcessAudioDriver
{
public:
    explicit ProcessAudioDriver(const wchar_t* pszAudio)
        : m_path(L"Software\\Orvanta Tests\\Audio " + std::to_wstring(GetCurrentProcessId()))
    {
        HKEY hDrivers = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 KEY_ALL_ACCESS, nullptr, &m_hUser, nullptr));
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(m_hUser, L"Software\\Wine\\Drivers", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 KEY_ALL_ACCESS, nullptr, &hDrivers, nullptr));
        SetString(hDrivers, L"Audio", pszAudio);
        SetString(hDrivers, L"Graphics", L"null");
        RegCloseKey(hDrivers);
        EXPECT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CURRENT_USER, m_hUser));
    }
    ~ProcessAudioDriver()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_hUser);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Orvanta Tests");   // when no other process has its key there
    }

private:
    static void SetString(HKEY h, const wchar_t* pszName, const wchar_t* pszValue)
    {
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(h, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                                                static_cast<DWORD>((wcslen(pszValue) + 1) * sizeof(wchar_t))));
    }
    std::wstring m_path;
    HKEY m_hUser = nullptr;
};

// Whether the test run's null audio sink is there (tests/wine/null-audio-sink.sh).
bool NullAudioSinkRuns(std::wstring* pWhy)
{
    wchar_t server[1024] = {};
    if (GetEnvironmentVariableW(L"PULSE_SERVER", server, 1024) == 0)
    {
        *pWhy = L"PULSE_SERVER is not set";
        return false;
    }
    std::wstring unixPath = std::wstring(server).substr(wcsncmp(server, L"unix:", 5) == 0 ? 5 : 0);
    // The daemon's pid file beside its socket (Wine shows no socket to a Windows program), as a
    // Windows path: Z: is the prefix's drive of the root.
    unixPath = unixPath.substr(0, unixPath.rfind(L'/')) + L"/pid";
    std::wstring windowsPath = L"Z:" + unixPath;
    std::replace(windowsPath.begin(), windowsPath.end(), L'/', L'\\');
    if (GetFileAttributesW(windowsPath.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        *pWhy = L"no null audio sink at " + unixPath + L" (PulseAudio is not installed)";
        return false;
    }
    return true;
}

std::wstring PlainWav(const wchar_t* pszName)
{
    std::vector<std::vector<double>> frames(800, std::vector<double>(1));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i][0] = static_cast<double>(static_cast<int>(i % 200) * 100 - 10000);
    return WriteWav(pszName, WavKind::Pcm16, 8000, frames);
}

using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

// With an audio device the platform's audio renderer takes the stream: RenderFile completes the
// graph and the graph builder never needs either module, although the adapter is registered at
// a merit it would try.
TEST(AdapterRegistration, WithAnAudioDeviceRenderingAPlainWavLoadsNeitherModule)
{
    ORVA_IN_FRESH_PROCESS();
    std::wstring why;
    if (!NullAudioSinkRuns(&why))
        GTEST_SKIP() << "no audio device can be had here: " << testing::PrintToString(why);
    ProcessAudioDriver audio(L"pulse");
    const std::wstring path = PlainWav(L"adapter_render_audio.wav");
    ASSERT_EQ(nullptr, GetModuleHandleW(L"OvxIntDiff.ax"));
    ASSERT_EQ(nullptr, GetModuleHandleW(L"OvxFamily.dll"));
    {
        ComPtr<IGraphBuilder> spGraph;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void**>(spGraph.GetAddressOf())));
        EXPECT_EQ(S_OK, spGraph->RenderFile(path.c_str(), nullptr)) << "the null sink is an audio device";
        EXPECT_EQ(nullptr, GetModuleHandleW(L"OvxIntDiff.ax"));
        EXPECT_EQ(nullptr, GetModuleHandleW(L"OvxFamily.dll"));
    }
    DeleteFileW(path.c_str());
}

// Without any audio device nothing can render the stream: the graph builder may try the adapter
// (its merit lets it) and drop it again. Int / Diff is never tried; the family module, when it
// was loaded for the attempt, holds nothing once the graph is released and unloads.
TEST(AdapterRegistration, WithoutAnAudioDeviceATriedAdapterLeavesItsModuleUnloadable)
{
    ORVA_IN_FRESH_PROCESS();
    ProcessAudioDriver audio(L"");
    const std::wstring path = PlainWav(L"adapter_render_silent.wav");
    ASSERT_EQ(nullptr, GetModuleHandleW(L"OvxIntDiff.ax"));
    ASSERT_EQ(nullptr, GetModuleHandleW(L"OvxFamily.dll"));
    {
        ComPtr<IGraphBuilder> spGraph;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void**>(spGraph.GetAddressOf())));
        EXPECT_TRUE(FAILED(spGraph->RenderFile(path.c_str(), nullptr))) << "no renderer for the audio stream";
        EXPECT_EQ(nullptr, GetModuleHandleW(L"OvxIntDiff.ax"));
    }
    const HMODULE hFamily = GetModuleHandleW(L"OvxFamily.dll");
    if (hFamily != nullptr)
    {
        auto pfn = reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(hFamily, "DllCanUnloadNow")));
        ASSERT_NE(nullptr, pfn);
        EXPECT_EQ(S_OK, pfn()) << "no object of the tried adapter may outlive the graph";
        // CoFreeUnusedLibraries with no delay: the plain call leaves the module loaded here (Wine
        // unloads a module of the "Both" threading model only after a delay).
        CoFreeUnusedLibrariesEx(0, 0);
        EXPECT_EQ(nullptr, GetModuleHandleW(L"OvxFamily.dll"));
    }
    else
    {
        std::printf("the graph builder did not try the adapter\n");
    }
    DeleteFileW(path.c_str());
}
}
