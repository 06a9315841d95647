// The adapter's registration and the merit of the system's filters: the mapper's records hold
// the number of the setup data for the filters and their entries in the family's transform
// category. Int / Diff stays at the platform's "do not use" level (0x00200000), so the graph
// builder never brings it into a graph that did not ask for it; the adapter is at "unlikely"
// (0x00400000), so that connecting a plain audio source to a family filter inserts it.
#include "tests/adapter/AdapterTestSupport.h"
#include "tests/filter/RegistryTestSupport.h"
#include "tests/support/FreshProcess.h"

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

// A module that the graph builder tried would still be loaded afterwards: this needs a process
// in which nothing else loaded them.
TEST(AdapterRegistration, RenderingAPlainWavCreatesNeitherFilter)
{
    ORVA_IN_FRESH_PROCESS();
    std::vector<std::vector<double>> frames(800, std::vector<double>(1));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i][0] = static_cast<double>(static_cast<int>(i % 200) * 100 - 10000);
    const std::wstring path = WriteWav(L"adapter_render.wav", WavKind::Pcm16, 8000, frames);
    ASSERT_EQ(nullptr, GetModuleHandleW(L"OvxIntDiff.ax"));
    ASSERT_EQ(nullptr, GetModuleHandleW(L"OvxFamily.dll"));
    ComPtr<IGraphBuilder> spGraph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(spGraph.GetAddressOf())));
    // Without an audio device the graph cannot be completed; what matters is what was tried.
    spGraph->RenderFile(path.c_str(), nullptr);
    EXPECT_EQ(nullptr, GetModuleHandleW(L"OvxIntDiff.ax"));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"OvxFamily.dll"));
    spGraph.Reset();
    DeleteFileW(path.c_str());
}
}
