// What registration of OvxIntDiff.ax leaves in the registry (the test fixture registers the
// module before the tests run): the COM keys of both classes, the filter in the DirectShow
// category with its pins, and in the family's transform category with its short name.
#include "tests/filter/RegistryTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <string>

#include <ostream>

using namespace FilterTest;

// Reads back the registry entries that registration left and compares them with fixed names, then
// asks the filter mapper whether it can find the filter. The first tests read single values under
// HKEY_CLASSES_ROOT; the last goes through DirectShow's enumeration, so it also covers the
// registered pin types. Nothing here registers the module, so it has to be registered beforehand.
struct ClassCase
{
    const char* name;
    const CLSID* pclsid;
    const wchar_t* pszName;
};

inline void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class RegisteredClasses : public testing::TestWithParam<ClassCase>
{
};

TEST_P(RegisteredClasses, HaveTheirComKeys)
{
    const ClassCase& c = GetParam();
    const std::wstring key = L"CLSID\\" + GuidText(*c.pclsid);
    std::wstring str;
    // A null value name reads the key's default value, which holds the class's display name.
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, key, nullptr, &str)) << c.name;
    EXPECT_EQ(c.pszName, str);
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, &str));
    // Only the end of the path is fixed, as the folder depends on the machine. The leading
    // backslash makes the whole file name count, and Windows paths ignore case.
    EXPECT_TRUE(EndsWithNoCase(str, L"\\OvxIntDiff.ax")) << std::string(str.begin(), str.end());
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", &str));
    // Both lets COM create the object directly in a single-threaded or a multithreaded apartment,
    // without a proxy.
    EXPECT_EQ(L"Both", str);
}

INSTANTIATE_TEST_SUITE_P(Table, RegisteredClasses, testing::Values(
    ClassCase{"Filter", &CLSID_OvxIntDiff, L"Orvanta Int / Diff"},
    ClassCase{"PropertyPage", &CLSID_OvxIntDiffPropPage, L"Orvanta Int / Diff Property Page"}),
    [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

TEST(Registration, FilterIsInTheFamilyTransformCategoryWithItsShortName)
{
    // Categories are themselves registered as instances of one master category, so this key
    // describes the family's category and the next one the filter inside it.
    const std::wstring categoryKey = L"CLSID\\" + GuidText(CLSID_ActiveMovieCategoriesKey) + L"\\Instance\\" +
                                     GuidText(CATEGORY_OrvaTransformFilter);
    std::wstring str;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, categoryKey, L"FriendlyName", &str));
    EXPECT_EQ(L"Orvanta Transform Filter", str);

    const std::wstring instanceKey =
        L"CLSID\\" + GuidText(CATEGORY_OrvaTransformFilter) + L"\\Instance\\Orvanta Int / Diff";
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, instanceKey, L"FriendlyName", &str));
    EXPECT_EQ(L"Orvanta Int / Diff", str);
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, instanceKey, L"CLSID", &str));
    EXPECT_EQ(GuidText(CLSID_OvxIntDiff), str);
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, instanceKey, L"ShortName", &str));
    EXPECT_EQ(L"Int / Diff", str);
}

// The mapper's own view: the filter is found in the DirectShow category by its media types
// (at its own merit, which keeps it out of the graph builder's intelligent connect).
TEST(Registration, MapperFindsTheFilterByItsSignalTypes)
{
    ComPtr<IFilterMapper2> spMapper;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spMapper)));
    const GUID* majors[] = {&MEDIATYPE_Audio, &MEDIATYPE_SignalDoubleRate, &MEDIATYPE_SignalIntRate};
    const GUID* subs[] = {&MEDIASUBTYPE_NULL, &MEDIASUBTYPE_Signal, &MEDIASUBTYPE_Signal};
    for (int i = 0; i < 3; ++i)
    {
        GUID types[2] = {*majors[i], *subs[i]};
        ComPtr<IEnumMoniker> spEnum;
        ASSERT_HR(S_OK, spMapper->EnumMatchingFilters(&spEnum, 0, FALSE, OVX_MERIT_DO_NOT_USE, TRUE, 1, types,
                                                      nullptr, nullptr, FALSE, TRUE, 1, types, nullptr, nullptr));
        bool bFound = false;
        ComPtr<IMoniker> spMoniker;
        while (!bFound && spEnum->Next(1, &spMoniker, nullptr) == S_OK)
        {
            ComPtr<IPropertyBag> spBag;
            if (SUCCEEDED(spMoniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&spBag))))
            {
                VARIANT v;
                VariantInit(&v);
                if (SUCCEEDED(spBag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR)
                    bFound = GuidText(CLSID_OvxIntDiff) == v.bstrVal;
                VariantClear(&v);
            }
            spMoniker.Reset();
        }
        EXPECT_TRUE(bFound) << "media type " << i;
    }
}
