// The module as a COM server: registration in the registry, creation of every class from it,
// the interfaces each object answers, and unloading once nothing of the module is alive.
#include "FamilyTestSupport.h"

#include <strmif.h>

#include <cwctype>
#include <string>
#include <vector>

namespace
{
// One row per class of the module. The aggregation test asks for the last entry of answered, so a
// new row must not end that list with IUnknown.
struct ClassCase
{
    const char* name;
    const CLSID* clsid;
    std::vector<const IID*> answered;
    std::vector<const IID*> refused;
};

// GoogleTest finds this overload by the argument's type and prints the class name in failure
// messages instead of the raw bytes of the row.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

const IID kUnrelated = {0x0badf00d, 0x1234, 0x5678, {0x9a, 0xbc, 0xde, 0xf0, 1, 2, 3, 4}};

// Each refused list names at least one interface that another row answers, so a class that answers
// for its neighbour is caught as well as one that accepts the made-up kUnrelated.
const ClassCase kClasses[] = {
    {"MediaProperties", &CLSID_OvxMediaProperties,
     {&IID_IUnknown, &IID_IOvxMediaPropertyObject, &IID_IOvxMediaProperties, &IID_IOvxMediaProperties2},
     {&IID_IOvxPin, &IID_IMemAllocator, &IID_IPhysQuantities2, &kUnrelated}},
    {"MemAllocator", &CLSID_OvxMemAllocator,
     {&IID_IUnknown, &IID_IMemAllocator, &IID_IOvxAllocator},
     {&IID_IOvxMediaPropertyObject, &IID_IOvxMediaSampleProp, &kUnrelated}},
    {"PhysicalQuantities", &CLSID_PhysicalQuantities,
     {&IID_IUnknown, &IID_IPhysQuantities, &IID_IPhysQuantities2},
     {&IID_IOvxMediaProperties, &IID_IMemAllocator, &kUnrelated}},
};

std::wstring ClsidKey(REFCLSID clsid)
{
    // The text form of a GUID takes 38 characters with its braces, and the terminator makes 39, so
    // 40 is enough and the call cannot fail for want of room.
    wchar_t sz[40];
    StringFromGUID2(clsid, sz, 40);
    return std::wstring(L"CLSID\\") + sz;
}

// A REG_SZ value, or nothing when the key or the value is missing or of another type.
std::wstring ReadString(const std::wstring& key, const wchar_t* value, bool* pFound)
{
    // The size goes in as bytes, not characters. A value too long for the buffer makes the call
    // fail, so it reads as not found rather than cut short.
    wchar_t buffer[1024];
    DWORD cb = sizeof buffer;
    DWORD type = 0;
    // A null value name reads the default value of the key, which is where InprocServer32 keeps
    // the module path.
    const LONG r = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_ANY, &type, buffer, &cb);
    *pFound = r == ERROR_SUCCESS && type == REG_SZ;
    return *pFound ? std::wstring(buffer) : std::wstring();
}

std::wstring ModulePathFromRegistry()
{
    bool found = false;
    // The found flag is dropped here: a missing entry comes back as an empty path, and the caller
    // has to test for that.
    return ReadString(ClsidKey(CLSID_PhysicalQuantities) + L"\\InprocServer32", nullptr, &found);
}

class FamilyClass : public ::testing::Test, public ::testing::WithParamInterface<ClassCase>
{
};

TEST_P(FamilyClass, IsRegisteredAsInProcessServerOfTheModule)
{
    const std::wstring key = ClsidKey(*GetParam().clsid) + L"\\InprocServer32";
    bool found = false;
    // This copy is lowered so that the comparison of the file name below does not depend on the
    // case used at registration.
    std::wstring path = ReadString(key, nullptr, &found);
    ASSERT_TRUE(found);
    for (auto& ch : path)
        ch = static_cast<wchar_t>(std::towlower(ch));
    EXPECT_GE(path.size(), 13u);
    // The name compared has 13 characters, hence the minimum length checked before it and the
    // offset from the end.
    EXPECT_EQ(path.substr(path.size() - 13), L"ovxfamily.dll");
    // The path is read again because the first copy was lowered, and the file has to exist under
    // the spelling that was registered.
    EXPECT_NE(GetFileAttributesW(ReadString(key, nullptr, &found).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadString(key, L"ThreadingModel", &found), L"Both");
    EXPECT_TRUE(found);
}

TEST_P(FamilyClass, IsCreatedFromTheRegistryAndAnswersItsInterfacesOnly)
{
    const ClassCase& c = GetParam();
    ComPtr<IUnknown> spUnknown;
    ASSERT_HR(S_OK, CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spUnknown)));
    for (const IID* iid : c.answered)
    {
        ComPtr<IUnknown> sp;
        // The pointer may be of any interface in the list. Holding it as IUnknown is sound because
        // every COM interface starts with the IUnknown methods, and those are all that is used on
        // it.
        EXPECT_HR(S_OK, spUnknown->QueryInterface(*iid, &sp));
        ASSERT_NE(sp.Get(), nullptr);
        // Every interface leads back to one identity.
        ComPtr<IUnknown> spIdentity;
        EXPECT_HR(S_OK, sp.As(&spIdentity));
        // COM lets clients compare objects by their IUnknown pointer, so asking for IUnknown
        // through any interface has to give the very same address.
        EXPECT_EQ(spIdentity.Get(), spUnknown.Get());
    }
    for (const IID* iid : c.refused)
    {
        // Starting from a value that is not null proves that the refusal itself cleared the
        // pointer. With a null start the check below would pass even if nothing were written.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_HR(E_NOINTERFACE, spUnknown->QueryInterface(*iid, &pv));
        EXPECT_EQ(pv, nullptr);
    }
}

TEST_P(FamilyClass, RefusesAggregationForAnInterfaceOtherThanIUnknown)
{
    // Any living object can play the outer one, since the request has to be refused.
    ComPtr<IUnknown> spOuter = CreateFromRegistry<IUnknown>(CLSID_PhysicalQuantities);
    ASSERT_NE(spOuter.Get(), nullptr);
    ComPtr<IUnknown> sp;
    // COM allows an aggregated object to be requested only as IUnknown. The last answered
    // interface is one the class does support, so the refusal is due to the outer object and not
    // to an unknown interface.
    EXPECT_HR(CLASS_E_NOAGGREGATION,
              CoCreateInstance(*GetParam().clsid, spOuter.Get(), CLSCTX_INPROC_SERVER,
                               *GetParam().answered.back(), &sp));
}

INSTANTIATE_TEST_SUITE_P(Classes, FamilyClass, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// The module's own exports, reached by loading it as a host would, without COM's cache.
class FamilyModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taking the path from the registry makes these tests load the same file that COM would
        // load for the class.
        const std::wstring path = ModulePathFromRegistry();
        ASSERT_FALSE(path.empty());
        m_hModule = LoadLibraryW(path.c_str());
        ASSERT_NE(m_hModule, nullptr);
        m_pfnGetClassObject = Export<GetClassObjectFn>("DllGetClassObject");
        m_pfnCanUnloadNow = Export<CanUnloadNowFn>("DllCanUnloadNow");
        ASSERT_NE(m_pfnGetClassObject, nullptr);
        ASSERT_NE(m_pfnCanUnloadNow, nullptr);
        for (const char* name : {"DllRegisterServer", "DllUnregisterServer"})
            EXPECT_NE(GetProcAddress(m_hModule, name), nullptr) << name;
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so the handle may still be
    // null. Smart pointers local to a test body are gone by now, which matters because their
    // Release runs code inside the module.
    void TearDown() override
    {
        if (m_hModule)
            FreeLibrary(m_hModule);
    }

    // GetProcAddress gives a generic function pointer; the export's real type is known here.
    template <typename Fn>
    Fn Export(const char* name)
    {
        // An export that does not exist gives null, which SetUp checks before a test calls through
        // the pointer.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_hModule, name)));
    }

    ComPtr<IClassFactory> Factory(REFCLSID clsid)
    {
        ComPtr<IClassFactory> sp;
        // A failure here is recorded but does not stop the test, so callers check the returned
        // pointer before using it.
        EXPECT_HR(S_OK, m_pfnGetClassObject(clsid, IID_PPV_ARGS(&sp)));
        return sp;
    }

    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
    HMODULE m_hModule = nullptr;
    GetClassObjectFn m_pfnGetClassObject = nullptr;
    CanUnloadNowFn m_pfnCanUnloadNow = nullptr;
};

TEST_F(FamilyModule, CanUnloadOnlyWhenEveryObjectAndFactoryIsReleased)
{
    // The count belongs to the whole module, so this first check shows that nothing is left over
    // before the loop starts counting.
    EXPECT_HR(S_OK, m_pfnCanUnloadNow());
    for (const ClassCase& c : kClasses)
    {
        SCOPED_TRACE(c.name);
        ComPtr<IClassFactory> spFactory = Factory(*c.clsid);
        ASSERT_NE(spFactory.Get(), nullptr);
        ComPtr<IUnknown> spObject;
        ASSERT_HR(S_OK, spFactory->CreateInstance(nullptr, IID_PPV_ARGS(&spObject)));
        // The factory goes first, so the S_FALSE that follows can only come from the object.
        spFactory.Reset();
        EXPECT_HR(S_FALSE, m_pfnCanUnloadNow());
        ComPtr<IUnknown> spSecond = spObject;
        spObject.Reset();
        EXPECT_HR(S_FALSE, m_pfnCanUnloadNow()) << "a second reference keeps the object";
        spSecond.Reset();
        // Each pass has to end at zero, otherwise the next class would start with a count that is
        // not its own.
        EXPECT_HR(S_OK, m_pfnCanUnloadNow());
    }
}

TEST_F(FamilyModule, ServerLockAndFactoryKeepTheModuleLoaded)
{
    ComPtr<IClassFactory> spFactory = Factory(CLSID_OvxMediaProperties);
    ASSERT_NE(spFactory.Get(), nullptr);
    // No object was created yet: a factory that is merely held is enough to keep the module.
    EXPECT_HR(S_FALSE, m_pfnCanUnloadNow());
    EXPECT_HR(S_OK, spFactory->LockServer(TRUE));
    // With the factory gone, the lock alone has to hold the module.
    spFactory.Reset();
    EXPECT_HR(S_FALSE, m_pfnCanUnloadNow());
    // The lock is undone through a factory asked for anew, since it counts for the module and not
    // for the pointer that set it.
    spFactory = Factory(CLSID_OvxMediaProperties);
    EXPECT_HR(S_OK, spFactory->LockServer(FALSE));
    spFactory.Reset();
    EXPECT_HR(S_OK, m_pfnCanUnloadNow());
}

TEST_F(FamilyModule, AnOutstandingSampleKeepsItsAllocatorAndTheModuleAlive)
{
    ComPtr<IMemAllocator> spAllocator;
    {
        // The inner scope releases the factory, so that later only the allocator and its sample
        // can keep the module.
        ComPtr<IClassFactory> spFactory = Factory(CLSID_OvxMemAllocator);
        ASSERT_NE(spFactory.Get(), nullptr);
        ASSERT_HR(S_OK, spFactory->CreateInstance(nullptr, IID_PPV_ARGS(&spAllocator)));
    }
    // One buffer of 64 bytes, alignment 1 and no prefix. With a single buffer, the sample taken
    // below is the whole pool.
    ALLOCATOR_PROPERTIES request{1, 64, 1, 0}, actual{};
    ASSERT_HR(S_OK, spAllocator->SetProperties(&request, &actual));
    ASSERT_HR(S_OK, spAllocator->Commit());
    ComPtr<IMediaSample> spSample;
    ASSERT_HR(S_OK, spAllocator->GetBuffer(&spSample, nullptr, nullptr, 0));
    // Decommitting succeeds while the sample is still out. After the allocator pointer is dropped
    // too, the sample is the only thing the test holds.
    ASSERT_HR(S_OK, spAllocator->Decommit());
    spAllocator.Reset();
    EXPECT_HR(S_FALSE, m_pfnCanUnloadNow());
    ComPtr<IOvxMediaSampleProp> spProp;
    ASSERT_HR(S_OK, spSample.As(&spProp));
    // Calling into the sample now shows that it still works, not merely that the module is still
    // counted.
    EXPECT_HR(S_OK, spProp->PutBlockStart(TRUE));
    spProp.Reset();
    spSample.Reset();
    EXPECT_HR(S_OK, m_pfnCanUnloadNow());
}

TEST_F(FamilyModule, ClassObjectRequestsOutsideTheModuleAreRefused)
{
    void* pv = reinterpret_cast<void*>(1);
    // This class identifier is not among those in kClasses, and the module has to say so even
    // though the interface asked for is a valid one.
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, m_pfnGetClassObject(CLSID_OvxIntDiff, IID_IClassFactory, &pv));
    EXPECT_EQ(pv, nullptr);
    pv = reinterpret_cast<void*>(1);
    // Here the class is known, but its factory is asked for an interface that belongs to the
    // objects it creates.
    EXPECT_HR(E_NOINTERFACE, m_pfnGetClassObject(CLSID_OvxMediaProperties, IID_IOvxMediaProperties, &pv));
    EXPECT_EQ(pv, nullptr);
    // Refused requests must leave no count behind, or the module could never be unloaded.
    EXPECT_HR(S_OK, m_pfnCanUnloadNow());
}
}
