// Unregistration and registration through the module's own exports. These tests change the
// registry every other test reads, so they run alone and always leave the module registered.
#include "tests/filter/RegistryTestSupport.h"
#include "tests/support/ComAssertions.h"

using namespace FilterTest;

namespace
{
// Loads the module from its registered path and calls its two registration exports directly, so
// each test starts from a registered module and can take the registration away. SetUp finds the
// file through the registry, and TearDown registers again, which is what lets the next SetUp
// succeed even after a test failed half way.
class ModuleRegistration : public testing::Test
{
protected:
    using EntryFn = HRESULT(STDAPICALLTYPE*)();

    void SetUp() override
    {
        std::wstring path;
        ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(CLSID_OvxIntDiff) + L"\\InprocServer32", nullptr, &path))
            << "the fixture registers the module";
        m_hModule = LoadLibraryW(path.c_str());
        ASSERT_NE(nullptr, m_hModule);
        // The step through void* keeps compilers from warning about a cast between unrelated
        // function pointer types.
        m_pfnRegister = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllRegisterServer")));
        m_pfnUnregister = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllUnregisterServer")));
        ASSERT_NE(nullptr, m_pfnRegister);
        ASSERT_NE(nullptr, m_pfnUnregister);
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at a failed assertion, so the pointers may still
        // be null.
        if (m_pfnRegister)
        {
            EXPECT_HR(S_OK, m_pfnRegister());
        }
        // Unloading comes last because both function pointers lead into the module's code.
        if (m_hModule)
            FreeLibrary(m_hModule);
    }

    HMODULE m_hModule = nullptr;
    EntryFn m_pfnRegister = nullptr;
    EntryFn m_pfnUnregister = nullptr;
};
}

TEST_F(ModuleRegistration, UnregistrationRemovesEverythingButTheCategory)
{
    // Both keys must exist first; otherwise their absence after the call would prove nothing.
    ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, CategoryInstanceKey()));
    ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, LegacyInstanceKey()));
    ASSERT_HR(S_OK, m_pfnUnregister());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_OvxIntDiff)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_OvxIntDiffPropPage)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, CategoryInstanceKey()));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, LegacyInstanceKey()));
    // The category belongs to the whole family.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, CategoryKey(CATEGORY_OrvaTransformFilter)));
    ComPtr<IBaseFilter> spFilter;
    EXPECT_HR(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
}

TEST_F(ModuleRegistration, RegisteringTwiceSucceedsAndRestoresEverything)
{
    // Starting unregistered means that whatever is read below was written by the two calls that
    // follow.
    ASSERT_HR(S_OK, m_pfnUnregister());
    EXPECT_HR(S_OK, m_pfnRegister());
    // The second call meets keys that already exist and must still succeed.
    EXPECT_HR(S_OK, m_pfnRegister());
    std::wstring str;
    EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(CLSID_OvxIntDiff), nullptr, &str));
    EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(CLSID_OvxIntDiffPropPage), nullptr, &str));
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, CategoryInstanceKey(), L"ShortName", &str));
    EXPECT_EQ(L"Int / Diff", str);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, LegacyInstanceKey()));
    ComPtr<IBaseFilter> spFilter;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
}
