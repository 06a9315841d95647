// Unregistration and registration of the module through its own exports. These tests change
// the prefix's registry that every other test reads, so they run alone (RUN_SERIAL) and always
// leave the module registered.
#include "FamilyTestSupport.h"

#include <string>

namespace
{
// Removes the module's classes from the registry and restores them by calling its own registration
// exports, then checks the outcome by registry reads and by CoCreateInstance. SetUp has to read
// the module's path while the classes are still registered; the loaded handle then keeps the
// exports callable after the keys are gone.
const CLSID* const kClasses[] = {&CLSID_OvxMediaProperties, &CLSID_OvxMemAllocator, &CLSID_PhysicalQuantities};

std::wstring ServerKey(REFCLSID clsid)
{
    wchar_t sz[40];
    StringFromGUID2(clsid, sz, 40);
    return std::wstring(L"CLSID\\") + sz + L"\\InprocServer32";
}

bool ReadServerPath(REFCLSID clsid, std::wstring* pPath)
{
    wchar_t buffer[MAX_PATH * 2];
    DWORD cb = sizeof buffer;
    if (RegGetValueW(HKEY_CLASSES_ROOT, ServerKey(clsid).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &cb) !=
        ERROR_SUCCESS)
        return false;
    *pPath = buffer;
    return true;
}

// Looks at the class key itself rather than its server subkey, so a key left behind empty is
// noticed too.
bool ClassKeyExists(REFCLSID clsid)
{
    wchar_t sz[40];
    StringFromGUID2(clsid, sz, 40);
    HKEY h = nullptr;
    const LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + sz).c_str(), 0, KEY_READ, &h);
    if (h)
        RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

class FamilyRegistration : public ::testing::Test
{
protected:
    using EntryFn = HRESULT(STDAPICALLTYPE*)();

    void SetUp() override
    {
        std::wstring path;
        ASSERT_TRUE(ReadServerPath(CLSID_OvxMediaProperties, &path)) << "the fixture registers the module";
        m_hModule = LoadLibraryW(path.c_str());
        ASSERT_NE(m_hModule, nullptr);
        m_pfnRegister = Export("DllRegisterServer");
        m_pfnUnregister = Export("DllUnregisterServer");
        ASSERT_NE(m_pfnRegister, nullptr);
        ASSERT_NE(m_pfnUnregister, nullptr);
        wchar_t sz[MAX_PATH];
        ASSERT_GT(GetModuleFileNameW(m_hModule, sz, MAX_PATH), 0u);
        // Taken from the loaded module, as the reference for the path that registration has to
        // write.
        m_strModulePath = sz;
    }
    void TearDown() override
    {
        // Runs even when an assertion ended the test between unregistering and registering, and is
        // skipped only if SetUp never found the export.
        if (m_pfnRegister)
        {
            EXPECT_HR(S_OK, m_pfnRegister());
        }
        if (m_hModule)
            FreeLibrary(m_hModule);
    }
    EntryFn Export(const char* name)
    {
        return reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(m_hModule, name)));
    }

    HMODULE m_hModule = nullptr;
    EntryFn m_pfnRegister = nullptr;
    EntryFn m_pfnUnregister = nullptr;
    std::wstring m_strModulePath;
};

TEST_F(FamilyRegistration, UnregisterRemovesEveryClassAndRegisterRestoresIt)
{
    ASSERT_HR(S_OK, m_pfnUnregister());
    for (const CLSID* clsid : kClasses)
    {
        EXPECT_FALSE(ClassKeyExists(*clsid));
        ComPtr<IUnknown> sp;
        // Checks that COM itself no longer finds the class, not just that the key is gone.
        EXPECT_HR(REGDB_E_CLASSNOTREG, CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sp)));
    }
    EXPECT_HR(S_OK, m_pfnUnregister()) << "unregistering what is not registered succeeds";

    ASSERT_HR(S_OK, m_pfnRegister());
    EXPECT_HR(S_OK, m_pfnRegister()) << "registering twice succeeds";
    for (const CLSID* clsid : kClasses)
    {
        std::wstring path;
        ASSERT_TRUE(ReadServerPath(*clsid, &path));
        // The TRUE argument ignores case, since the two paths may differ in spelling and still
        // name one file.
        EXPECT_EQ(CompareStringOrdinal(path.c_str(), -1, m_strModulePath.c_str(), -1, TRUE), CSTR_EQUAL);
        ComPtr<IUnknown> sp;
        EXPECT_HR(S_OK, CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sp)));
    }
}
}
