// The class factory from the module's template table, the module object and lock counts that
// DllCanUnloadNow reads, aggregation through CUnknown, the entry point's initialisation
// routines, and registration of the table's COM keys and filter setup data.
#include <gtest/gtest.h>

#include "tests/directshowbase/TestFilters.h"
#include "tests/support/ComAssertions.h"

namespace {

// {6C0E2B51-8E2A-4C58-9F7B-0B8B7E1F3A30}
const CLSID CLSID_DsTestObject = {0x6c0e2b51, 0x8e2a, 0x4c58, {0x9f, 0x7b, 0x0b, 0x8b, 0x7e, 0x1f, 0x3a, 0x30}};
// {6C0E2B51-8E2A-4C58-9F7B-0B8B7E1F3A31}
const CLSID CLSID_DsTestFailing = {0x6c0e2b51, 0x8e2a, 0x4c58, {0x9f, 0x7b, 0x0b, 0x8b, 0x7e, 0x1f, 0x3a, 0x31}};

// A CUnknown object answering IPersist, aggregatable.
class CTestObject : public CUnknown, public IPersist
{
public:
    explicit CTestObject(LPUNKNOWN pUnk) : CUnknown(L"TestObject", pUnk) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // Answers only what CUnknown does not know; IUnknown and unknown IDs go on to the base.
        // The aggregation test relies on the reference taken here counting on the owner, which is
        // the outer object when pUnk is not null.
        if (riid == IID_IPersist)
            return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* p) override
    {
        *p = CLSID_DsTestObject;
        return S_OK;
    }

    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT*) { return new CTestObject(pUnk); }
    // Reports a failure and still returns an object, so the factory has to look at the code as
    // well as the pointer and destroy what it was given. LookupAndCreationFailures checks both.
    static CUnknown* WINAPI CreateFailing(LPUNKNOWN pUnk, HRESULT* phr)
    {
        *phr = E_ACCESSDENIED;
        return new CTestObject(pUnk);
    }
};

// Nothing resets these counts, so the exact values the entry point test expects hold for one
// attach and one detach in the process.
int g_nInitLoad = 0, g_nInitUnload = 0;
const CLSID* g_pInitClsid = nullptr;

void CALLBACK InitRoutine(BOOL bLoading, const CLSID* pClsid)
{
    // Both operands are int variables, so the conditional yields the counter itself and the
    // increment changes it in place.
    ++(bLoading ? g_nInitLoad : g_nInitUnload);
    g_pInitClsid = pClsid;
}

const AMOVIESETUP_MEDIATYPE sudTypes[] = {{&MEDIATYPE_DsTest, &MEDIASUBTYPE_DsTestA}};
const AMOVIESETUP_PIN sudPins[] = {
    {L"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudTypes},
};
// MERIT_DO_NOT_USE keeps the filter out of automatic graph building, so registering it in the test
// cannot make other graphs pick it up.
const AMOVIESETUP_FILTER sudSink = {&CLSID_DsTestSink, L"DsTest Sink", MERIT_DO_NOT_USE, 1, sudPins};

} // namespace

// The module's table, as every server module defines it.
CFactoryTemplate g_Templates[] = {
    {L"DsTest Object", &CLSID_DsTestObject, CTestObject::CreateInstance, InitRoutine, nullptr},
    {L"DsTest Failing", &CLSID_DsTestFailing, CTestObject::CreateFailing, nullptr, nullptr},
    {L"DsTest Sink", &CLSID_DsTestSink, CTestObject::CreateInstance, nullptr, &sudSink},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// Three holders are tried in turn: a factory, an object that outlives its factory, and a server
// lock with neither. After the object and after the lock the answer must return to S_OK, so a
// count that leaks shows up at the step that caused it.
TEST(ClassFactoryTest, FactoriesAndObjectsKeepTheModuleLoaded)
{
    // The counts belong to the whole process, so this also fails if an earlier test left an object
    // or lock behind.
    ASSERT_HR(S_OK, DsDllCanUnloadNow()) << "nothing of the module exists yet";
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, DsDllGetClassObject(CLSID_DsTestObject, IID_PPV_ARGS(&factory)));
    EXPECT_HR(S_FALSE, DsDllCanUnloadNow());

    ComPtr<IPersist> obj;
    ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_PPV_ARGS(&obj)));
    CLSID clsid{};
    ASSERT_HR(S_OK, obj->GetClassID(&clsid));
    EXPECT_EQ(CLSID_DsTestObject, clsid);
    ComPtr<IStream> none;
    // The object is created before the interface is found missing, so the factory must destroy it
    // again. A leak here would turn the S_OK expected after obj.Reset() into S_FALSE.
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_PPV_ARGS(&none)));
    EXPECT_EQ(nullptr, none.Get());

    factory.Reset();
    EXPECT_HR(S_FALSE, DsDllCanUnloadNow()) << "the object is still alive";
    obj.Reset();
    EXPECT_HR(S_OK, DsDllCanUnloadNow());

    ASSERT_HR(S_OK, DsDllGetClassObject(CLSID_DsTestObject, IID_IUnknown,
                                        &factory));
    ASSERT_HR(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_HR(S_FALSE, DsDllCanUnloadNow()) << "a server lock holds the module";
    EXPECT_EQ(1, DsModuleLockCount());
    // The factory that took the lock is gone, so the lock is given back through the module
    // function. Both work on the same count, which goes from 1 to 0.
    DsModuleLockServer(FALSE);
    EXPECT_HR(S_OK, DsDllCanUnloadNow());
}

TEST(ClassFactoryTest, LookupAndCreationFailures)
{
    // CLSID_DsTestSource has no row in g_Templates, so the class lookup fails. The last row names
    // a known class but asks the factory for an interface it lacks, which gives a different error.
    const struct
    {
        const CLSID* clsid;
        const IID* iid;
        HRESULT hr;
    } lookups[] = {
        {&CLSID_DsTestObject, &IID_IClassFactory, S_OK},
        {&CLSID_DsTestSink, &IID_IUnknown, S_OK},
        {&CLSID_DsTestSource, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_DsTestObject, &IID_IPersist, E_NOINTERFACE},
    };
    for (const auto& l : lookups) {
        // A non-null start value shows that a failed lookup clears the pointer; starting from null
        // would hide a call that leaves it untouched.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(l.hr, DsDllGetClassObject(*l.clsid, *l.iid, &pv));
        EXPECT_EQ(SUCCEEDED(l.hr), pv != nullptr);
        // A successful lookup hands over a reference. Keeping it would hold the module and break
        // the unload check at the end of this test.
        if (pv)
            static_cast<IUnknown*>(pv)->Release();
    }
    EXPECT_HR(E_POINTER, DsDllGetClassObject(CLSID_DsTestObject, IID_IClassFactory, nullptr));

    ComPtr<IClassFactory> failing;
    ASSERT_HR(S_OK, DsDllGetClassObject(CLSID_DsTestFailing, IID_PPV_ARGS(&failing)));
    ComPtr<IUnknown> obj;
    EXPECT_HR(E_ACCESSDENIED, failing->CreateInstance(nullptr, IID_PPV_ARGS(&obj)));
    EXPECT_EQ(nullptr, obj.Get());
    failing.Reset();
    EXPECT_HR(S_OK, DsDllCanUnloadNow()) << "the refused object was destroyed";
}

// An outer object that aggregates a CTestObject created through the factory.
class COuter : public IUnknown
{
public:
    // Only IUnknown is answered here, which gives the aggregate one identity. Other requests go to
    // the inner object, or fail while there is none.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pInner ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    // The count is only recorded and reaching zero deletes nothing, because the test keeps this
    // object on the stack. It starts at 1 for the test's own use.
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_cRef); }

    LONG m_cRef = 1;
    IUnknown* m_pInner = nullptr;
};

TEST(ClassFactoryTest, AggregatedObjectsDelegateToTheirOuterObject)
{
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, DsDllGetClassObject(CLSID_DsTestObject, IID_PPV_ARGS(&factory)));
    COuter outer;
    IPersist* pPersist = nullptr;
    // With an outer object the creator may ask only for IUnknown, since that is the one interface
    // through which the inner object's own lifetime can be controlled. Any other request is
    // refused.
    EXPECT_HR(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_PPV_ARGS(&pPersist)));
    ASSERT_HR(S_OK, factory->CreateInstance(&outer, IID_PPV_ARGS(&outer.m_pInner)));
    EXPECT_EQ(1, outer.m_cRef) << "the inner unknown does not count on the outer object";

    ASSERT_HR(S_OK, outer.QueryInterface(IID_PPV_ARGS(&pPersist)));
    EXPECT_EQ(2, outer.m_cRef) << "interfaces of the inner object count on the outer one";
    IUnknown* pIdentity = nullptr;
    // The query on the inner interface goes back to COuter, which returns itself and raises the
    // count from 2 to 3. The two releases below bring it back to 1.
    ASSERT_HR(S_OK, pPersist->QueryInterface(IID_PPV_ARGS(&pIdentity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), pIdentity);
    pIdentity->Release();
    pPersist->Release();
    EXPECT_EQ(1, outer.m_cRef);

    factory.Reset();
    EXPECT_HR(S_FALSE, DsDllCanUnloadNow());
    // m_pInner is the inner object's own unknown, so this release destroys it without touching the
    // outer count. With the factory already gone, it was the last thing holding the module.
    outer.m_pInner->Release();
    outer.m_pInner = nullptr;
    EXPECT_HR(S_OK, DsDllCanUnloadNow());
}

TEST(ClassFactoryTest, EntryPointRecordsTheInstanceAndRunsInitialisationRoutines)
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    EXPECT_EQ(self, DsModuleInstance()) << "an executable's code lives in the executable";
    ASSERT_TRUE(DllEntryPoint(self, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(self, g_hInst);
    // Only the first row of g_Templates names a routine, so one attach makes one call, and the
    // address passed is that row's CLSID pointer.
    EXPECT_EQ(1, g_nInitLoad);
    EXPECT_EQ(&CLSID_DsTestObject, g_pInitClsid);
    ASSERT_TRUE(DllEntryPoint(self, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(1, g_nInitUnload);
}

std::wstring ClsidKey(const CLSID& clsid, const wchar_t* sub = nullptr)
{
    // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
    wchar_t sz[40];
    StringFromGUID2(clsid, sz, 40);
    std::wstring k = std::wstring(L"CLSID\\") + sz;
    if (sub)
        k += std::wstring(L"\\") + sub;
    return k;
}

// A null value name reads the key's default value. Failures come back as marker texts, so a failed
// comparison shows whether the value was absent or had the wrong type.
std::wstring ReadString(const std::wstring& key, const wchar_t* value)
{
    wchar_t buf[MAX_PATH] = {};
    DWORD cb = sizeof(buf);
    DWORD type = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_ANY, &type, buf, &cb) != ERROR_SUCCESS)
        return L"<missing>";
    return type == REG_SZ ? buf : L"<not a string>";
}

bool KeyExists(const std::wstring& key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

TEST(ClassFactoryTest, RegistrationWritesComKeysAndTheFilterAndRemovesThem)
{
    const wchar_t* path = L"C:\\windows\\system32\\dstest-module.dll";
    const CFactoryTemplate* table = &g_Templates[2];   // the sink, with setup data
    // substr(6) cuts the leading "CLSID\" from the key and leaves the GUID in braces, which names
    // the filter's entry below the category's Instance key.
    std::wstring filterKey = std::wstring(L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\") +
                             ClsidKey(CLSID_DsTestSink).substr(6);

    // The second round runs over keys that already exist and must end with the same values.
    for (int round = 0; round < 2; ++round) {   // registering twice is fine
        ASSERT_HR(S_OK, DsRegisterTemplates(table, 1, path, TRUE));
        EXPECT_EQ(L"DsTest Sink", ReadString(ClsidKey(CLSID_DsTestSink), nullptr));
        EXPECT_EQ(path, ReadString(ClsidKey(CLSID_DsTestSink, L"InprocServer32"), nullptr));
        EXPECT_EQ(L"Both", ReadString(ClsidKey(CLSID_DsTestSink, L"InprocServer32"), L"ThreadingModel"));
        EXPECT_TRUE(KeyExists(filterKey)) << "the mapper lists the filter in the DirectShow category";
        EXPECT_EQ(L"DsTest Sink", ReadString(filterKey, L"FriendlyName"));
    }

    ASSERT_HR(S_OK, DsRegisterTemplates(table, 1, path, FALSE));
    EXPECT_FALSE(KeyExists(ClsidKey(CLSID_DsTestSink)));
    EXPECT_FALSE(KeyExists(filterKey));
    EXPECT_HR(S_OK, DsRegisterTemplates(table, 1, path, FALSE)) << "nothing left to remove is no failure";
}

} // namespace
