// The filter as a COM object: creation from the registry, its interfaces, its parameters and
// the rules for changing them, its property pages.
#include "tests/filter/FilterTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <cmath>
#include <limits>

#include <ostream>

using namespace FilterTest;

namespace
{
// Apart from the module test, which calls the DLL's exports directly, the tests create a
// registered filter and reach what they examine through QueryInterface. Query drops the HRESULT,
// so a refused interface comes back as an empty pointer, and Params is its shorthand for the
// parameter interface. The interface table runs one parameterised test per row, each with a filter
// of its own. The tests on changing parameters depend on the order of Pause, Run and Stop, because
// the filter's state decides whether a setter is obeyed. References must balance throughout: the
// module test ends by expecting that no object of the DLL is left alive in the process.
template <class I>
ComPtr<I> Query(IUnknown* p, REFIID riid)
{
    ComPtr<I> sp;
    p->QueryInterface(riid, &sp);
    return sp;
}

ComPtr<IOvxIntDiff2> Params(const ComPtr<IBaseFilter>& spFilter)
{
    return Query<IOvxIntDiff2>(spFilter.Get(), IID_IOvxIntDiff2);
}
}

TEST(FilterObject, CreatedFromTheRegistryWithDefaultsAndTwoPins)
{
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    ASSERT_TRUE(spFilter);
    CLSID clsid{};
    ASSERT_HR(S_OK, spFilter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_OvxIntDiff, clsid);

    ComPtr<IOvxIntDiff2> spParams = Params(spFilter);
    ASSERT_TRUE(spParams);
    // The starting values differ from the expected defaults, so a getter that returned S_OK
    // without writing its result would fail the comparisons below.
    int nOrder = 99;
    double dLevel = 0.0, dRatio = 1.0;
    EXPECT_HR(S_OK, spParams->GetOrderOfIntegration(&nOrder));
    EXPECT_HR(S_OK, spParams->GetOverrangeLevel(&dLevel));
    EXPECT_HR(S_OK, spParams->GetBwToSampleFreq(&dRatio));
    EXPECT_EQ(0, nOrder);
    EXPECT_EQ(110.0, dLevel);
    EXPECT_EQ(0.0, dRatio);

    ComPtr<IEnumPins> spEnum;
    ASSERT_HR(S_OK, spFilter->EnumPins(&spEnum));
    const wchar_t* expectedNames[] = {L"Input", L"Output"};
    const PIN_DIRECTION expectedDirections[] = {PINDIR_INPUT, PINDIR_OUTPUT};
    // The enumerator has to deliver the input pin first and the output pin second; index i picks
    // the expected name and direction for each step.
    for (int i = 0; i < 2; ++i)
    {
        ComPtr<IPin> spPin;
        ULONG n = 0;
        ASSERT_HR(S_OK, spEnum->Next(1, &spPin, &n));
        PIN_INFO info{};
        ASSERT_HR(S_OK, spPin->QueryPinInfo(&info));
        EXPECT_STREQ(expectedNames[i], info.achName);
        EXPECT_EQ(expectedDirections[i], info.dir);
        // QueryPinInfo hands out a counted reference to the owning filter. Without this Release
        // the filter would outlive the test, and the check that the module can unload would fail
        // later in the same process.
        if (info.pFilter)
            info.pFilter->Release();
    }
    ComPtr<IPin> spNone;
    ULONG n = 0;
    // Asking for a third pin must give S_FALSE, meaning fewer pins than requested. This is what
    // proves that there are exactly two.
    EXPECT_HR(S_FALSE, spEnum->Next(1, &spNone, &n));
}

struct InterfaceCase
{
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // nothing but letters, digits and underscores.
    const char* name;
    const IID* piid;
    bool bPresent;
};

// GoogleTest finds this function by the argument's type. Without it a failing row would be printed
// as the raw bytes of the struct.
inline void PrintTo(const InterfaceCase& c, std::ostream* os) { *os << c.name; }

class FilterInterfaces : public testing::TestWithParam<InterfaceCase>
{
};

TEST_P(FilterInterfaces, AnswersExactlyItsOwn)
{
    const InterfaceCase& c = GetParam();
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    ASSERT_TRUE(spFilter);
    IUnknown* p = nullptr;
    // Every COM interface begins with the three methods of IUnknown, so the result can be held,
    // queried and released as IUnknown whatever interface the row asked for.
    const HRESULT hr = spFilter->QueryInterface(*c.piid, reinterpret_cast<void**>(&p));
    if (c.bPresent)
    {
        ASSERT_HR(S_OK, hr);
        ASSERT_NE(nullptr, p);
        // COM identity: every interface leads back to the same IUnknown.
        ComPtr<IUnknown> spA = Query<IUnknown>(p, IID_IUnknown);
        // COM promises a constant pointer only for IID_IUnknown. Other interfaces of one object
        // may lie at different addresses, so p itself can't be compared with the filter pointer.
        ComPtr<IUnknown> spB = Query<IUnknown>(spFilter.Get(), IID_IUnknown);
        EXPECT_EQ(spA.Get(), spB.Get());
        // Gives back the reference from the raw QueryInterface call above; no smart pointer owns
        // p.
        p->Release();
    }
    else
    {
        EXPECT_HR(E_NOINTERFACE, hr);
        EXPECT_EQ(nullptr, p);
    }
}

// Ten rows must be answered and eight refused. Among the refused ones are interfaces that belong
// to neighbouring objects, such as IPin and IMemInputPin on pins, IPropertyPage on the page and
// IClassFactory on the factory. An interface added to the filter needs a row here with true.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterInterfaces,
    testing::Values(InterfaceCase{"IUnknown", &IID_IUnknown, true},
                    InterfaceCase{"IBaseFilter", &IID_IBaseFilter, true},
                    InterfaceCase{"IMediaFilter", &IID_IMediaFilter, true},
                    InterfaceCase{"IPersist", &IID_IPersist, true},
                    InterfaceCase{"IPersistStream", &IID_IPersistStream, true},
                    InterfaceCase{"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages, true},
                    InterfaceCase{"IAMovieSetup", &IID_IAMovieSetup, true},
                    InterfaceCase{"IOvxNotifyPropertyPage", &IID_IOvxNotifyPropertyPage, true},
                    InterfaceCase{"IOvxIntDiff", &IID_IOvxIntDiff, true},
                    InterfaceCase{"IOvxIntDiff2", &IID_IOvxIntDiff2, true},
                    InterfaceCase{"IPin", &IID_IPin, false},
                    InterfaceCase{"IOvxPin", &IID_IOvxPin, false},
                    InterfaceCase{"IMemInputPin", &IID_IMemInputPin, false},
                    InterfaceCase{"IMediaSeeking", &IID_IMediaSeeking, false},
                    InterfaceCase{"IPropertyPage", &IID_IPropertyPage, false},
                    InterfaceCase{"IClassFactory", &IID_IClassFactory, false},
                    InterfaceCase{"IOvxMediaPropertyObject", &IID_IOvxMediaPropertyObject, false},
                    InterfaceCase{"IPhysQuantities2", &IID_IPhysQuantities2, false}),
    [](const testing::TestParamInfo<InterfaceCase>& info) { return std::string(info.param.name); });

TEST(FilterObject, BothParameterInterfacesAreOnePointer)
{
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    ASSERT_TRUE(spFilter);
    void* p1 = nullptr;
    void* p2 = nullptr;
    ASSERT_HR(S_OK, spFilter->QueryInterface(IID_IOvxIntDiff, &p1));
    ASSERT_HR(S_OK, spFilter->QueryInterface(IID_IOvxIntDiff2, &p2));
    // Comparing the untyped addresses shows that one interface pointer answers both identifiers,
    // so a client of the older interface and one of the newer interface call through the same
    // table.
    EXPECT_EQ(p1, p2);
    // Each successful QueryInterface added a reference, so two releases are due although both
    // pointers are equal.
    static_cast<IUnknown*>(p1)->Release();
    static_cast<IUnknown*>(p2)->Release();
    EXPECT_HR(E_POINTER, spFilter->QueryInterface(IID_IOvxIntDiff, nullptr));
}

TEST(FilterObject, OrderChangesOnlyWhileStopped)
{
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    ComPtr<IOvxIntDiff2> spParams = Params(spFilter);
    ASSERT_TRUE(spParams);
    // Every value is stored, also those outside -2..1 (they build the pass-through).
    for (int nOrder : {1, -1, -2, 5, -3, 0, std::numeric_limits<int>::min()})
    {
        EXPECT_HR(S_OK, spParams->SetOrderOfIntegration(nOrder)) << nOrder;
        // The second call sets the value that is already stored; while the filter is stopped this
        // must succeed as well.
        EXPECT_HR(S_OK, spParams->SetOrderOfIntegration(nOrder)) << nOrder;
        // A value that doesn't occur in the list, so an untouched result can't pass for the stored
        // order.
        int nRead = 12345;
        EXPECT_HR(S_OK, spParams->GetOrderOfIntegration(&nRead));
        EXPECT_EQ(nOrder, nRead);
    }
    // The order that has to survive the three refused calls below, which try 1, -2 and -1 while
    // the filter is paused or running.
    ASSERT_HR(S_OK, spParams->SetOrderOfIntegration(-2));

    ASSERT_HR(S_OK, spFilter->Pause());
    EXPECT_HR(E_FAIL, spParams->SetOrderOfIntegration(1));
    // Setting the present value is refused as well: the filter is not stopped.
    EXPECT_HR(E_FAIL, spParams->SetOrderOfIntegration(-2));
    ASSERT_HR(S_OK, spFilter->Run(0));
    EXPECT_HR(E_FAIL, spParams->SetOrderOfIntegration(-1));
    int nRead = 0;
    EXPECT_HR(S_OK, spParams->GetOrderOfIntegration(&nRead));
    // Still -2: a refused call must leave the stored value alone, and reading it is allowed while
    // the filter runs.
    EXPECT_EQ(-2, nRead);

    ASSERT_HR(S_OK, spFilter->Stop());
    // The value refused during the pause is accepted once the filter is stopped, so the refusals
    // came from the state and not from the number.
    EXPECT_HR(S_OK, spParams->SetOrderOfIntegration(1));
    EXPECT_HR(S_OK, spParams->GetOrderOfIntegration(&nRead));
    EXPECT_EQ(1, nRead);
}

struct LevelCase
{
    double dLevel;
    // Also decides what is read back afterwards: the new level after S_OK, otherwise the level
    // before the call.
    HRESULT hrExpected;
};

TEST(FilterObject, OverrangeLevelMustBePositive)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The edges of "greater than zero". Negative zero compares equal to zero and is refused; NaN
    // fails every ordered comparison, so a test written as "refuse if <= 0" would let it through.
    // 4.9e-324 is the smallest positive double and still counts, and infinity shows that there is
    // no upper limit.
    const LevelCase cases[] = {
        {50.0, S_OK},          {0.0, E_INVALIDARG}, {-1.0, E_INVALIDARG}, {-0.0, E_INVALIDARG},
        {nan, E_INVALIDARG},   {-inf, E_INVALIDARG}, {4.9e-324, S_OK},    {inf, S_OK},
        {100.000000001, S_OK}, {1e300, S_OK},
    };
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    ComPtr<IOvxIntDiff2> spParams = Params(spFilter);
    ASSERT_TRUE(spParams);
    double dPrevious = 110.0;
    for (const LevelCase& c : cases)
    {
        EXPECT_EQ(c.hrExpected, spParams->SetOverrangeLevel(c.dLevel)) << c.dLevel;
        double dRead = 0.0;
        EXPECT_HR(S_OK, spParams->GetOverrangeLevel(&dRead));
        // A refused level must leave the last accepted one. After 50.0 is stored, the five refused
        // rows that follow each expect to read 50.0 again, until 4.9e-324 replaces it.
        const double dExpected = c.hrExpected == S_OK ? c.dLevel : dPrevious;
        EXPECT_EQ(dExpected, dRead) << c.dLevel;
        dPrevious = dExpected;
    }
    // The level may change while the filter runs.
    ASSERT_HR(S_OK, spFilter->Run(0));
    EXPECT_HR(S_OK, spParams->SetOverrangeLevel(75.0));
    EXPECT_HR(S_OK, spFilter->Stop());
}

TEST(FilterObject, RatioIsStoredWithoutTest)
{
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    ComPtr<IOvxIntDiff2> spParams = Params(spFilter);
    ASSERT_TRUE(spParams);
    for (double dRatio : {0.25, -3.0, 0.0, 1e-300, std::numeric_limits<double>::infinity()})
    {
        EXPECT_HR(S_OK, spParams->SetBwToSampleFreq(dRatio));
        // Not among the values of the list, so a getter that wrote nothing would be noticed.
        double dRead = 42.0;
        EXPECT_HR(S_OK, spParams->GetBwToSampleFreq(&dRead));
        EXPECT_EQ(dRatio, dRead);
    }
    // NaN stands outside the loop because it is unequal even to itself: the EXPECT_EQ used there
    // would fail although the value was stored correctly.
    EXPECT_HR(S_OK, spParams->SetBwToSampleFreq(std::numeric_limits<double>::quiet_NaN()));
    double dRead = 0.0;
    EXPECT_HR(S_OK, spParams->GetBwToSampleFreq(&dRead));
    EXPECT_TRUE(std::isnan(dRead));
}

TEST(FilterObject, OtherGettersRefuseNullPointers)
{
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    ComPtr<IOvxIntDiff2> spParams = Params(spFilter);
    ASSERT_TRUE(spParams);
    // These two getters answer a null pointer with the plain E_POINTER. The getter of the ratio
    // uses a different code and error information, which the next test covers.
    EXPECT_HR(E_POINTER, spParams->GetOrderOfIntegration(nullptr));
    EXPECT_HR(E_POINTER, spParams->GetOverrangeLevel(nullptr));
}

TEST(FilterObject, NullRatioPointerIsReportedWithErrorInformation)
{
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    ComPtr<IOvxIntDiff2> spParams = Params(spFilter);
    ASSERT_TRUE(spParams);
    // Clears the thread's error object, so text left by an earlier call can't be mistaken for the
    // report of this one.
    SetErrorInfo(0, nullptr);
    // The constant is an unsigned literal beyond the range of a signed 32-bit HRESULT, hence the
    // cast. The help context below carries the same number as an unsigned value.
    EXPECT_HR(static_cast<HRESULT>(0x80434343), spParams->GetBwToSampleFreq(nullptr));
    const ErrorInfoTexts info = TakeErrorInfo();
    ASSERT_TRUE(info.bPresent);
    // Searches for fragments instead of comparing whole texts, so words added around them do no
    // harm. The name of the parameter, the method and the source path are fixed, however; renaming
    // one of them means changing this test.
    EXPECT_NE(std::wstring::npos, info.description.find(L"This pointer is NULL:\n\n   'pdBwToSampleFreq'"))
        << info.description;
    EXPECT_NE(std::wstring::npos, info.source.find(L"'COvxIntDiff::GetBwToSampleFreq()'")) << info.source;
    EXPECT_NE(std::wstring::npos, info.source.find(L"OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiff"))
        << info.source;
    EXPECT_EQ(0x80434343u, info.helpContext);

    // A successful call leaves no error information behind.
    double dRatio = 1.0;
    EXPECT_HR(S_OK, spParams->GetBwToSampleFreq(&dRatio));
    EXPECT_FALSE(TakeErrorInfo().bPresent);
}

TEST(FilterObject, ReportsItsOwnPageFirstThenTheCommonOne)
{
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    ComPtr<ISpecifyPropertyPages> spPages = Query<ISpecifyPropertyPages>(spFilter.Get(), IID_ISpecifyPropertyPages);
    ASSERT_TRUE(spPages);
    CAUUID pages{};
    ASSERT_HR(S_OK, spPages->GetPages(&pages));
    // An ASSERT, because the array is indexed up to 1 below and must not be read if it is shorter.
    ASSERT_EQ(2u, pages.cElems);
    EXPECT_EQ(CLSID_OvxIntDiffPropPage, pages.pElems[0]);
    EXPECT_EQ(CLSID_OvxFilterPropertyPage, pages.pElems[1]);
    // The array was allocated by GetPages with the COM task allocator and belongs to the caller.
    CoTaskMemFree(pages.pElems);
}

TEST(FilterObject, PageOfTheFilterIsServedByTheModule)
{
    ComPtr<IClassFactory> spFactory;
    // Goes through COM's class lookup, so the test needs the page registered as well as the
    // filter.
    ASSERT_HR(S_OK, CoGetClassObject(CLSID_OvxIntDiffPropPage, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&spFactory)));
    ComPtr<IPropertyPage> spPage;
    ASSERT_HR(S_OK, spFactory->CreateInstance(nullptr, IID_PPV_ARGS(&spPage)));
    // The page connects to the filter through its parameter interface.
    ComPtr<IBaseFilter> spFilter = CreateRegisteredFilter();
    IUnknown* pObjects[] = {spFilter.Get()};
    EXPECT_HR(S_OK, spPage->SetObjects(1, pObjects));
    // A count of zero tells a property page to let go of its objects; here this happens while the
    // filter is still alive.
    EXPECT_HR(S_OK, spPage->SetObjects(0, nullptr));
}

TEST(FilterObject, ModuleServesNoOtherClass)
{
    // GetModuleHandleW finds a DLL only if it is already loaded and adds no reference to it. When
    // this test runs alone, a filter has to be created first to bring the module in and hold it
    // there.
    HMODULE hModule = GetModuleHandleW(L"OvxIntDiff.ax");
    ComPtr<IBaseFilter> spKeepLoaded;
    if (!hModule)
    {
        spKeepLoaded = CreateRegisteredFilter();
        hModule = GetModuleHandleW(L"OvxIntDiff.ax");
    }
    ASSERT_NE(nullptr, hModule);
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    // The exported function is called directly, so the answers come from the module itself and not
    // from COM's registry lookup. The step through void* avoids compiler warnings about casting
    // between unlike function pointer types.
    auto pfn = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    ASSERT_NE(nullptr, pfn);
    // A non-null start value: the null check after the refused call passes only if the module
    // cleared the output pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, pfn(CLSID_OvxMediaProperties, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
    // The class is known here but its factory doesn't offer IBaseFilter, so the error concerns the
    // interface and not the class.
    EXPECT_HR(E_NOINTERFACE, pfn(CLSID_OvxIntDiff, IID_IBaseFilter, &p));
    ComPtr<IClassFactory> spFactory;
    EXPECT_HR(S_OK, pfn(CLSID_OvxIntDiff, IID_PPV_ARGS(&spFactory)));

    // The module stays loaded while any of its objects lives.
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    auto pfnCanUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(hModule, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, pfnCanUnload);
    // The factory held by spFactory is enough to keep the module in use, whether or not a filter
    // was created above.
    EXPECT_HR(S_FALSE, pfnCanUnload());
    spFactory.Reset();
    spKeepLoaded.Reset();
    // Holds only after both pointers are reset, and only if earlier tests in the process left no
    // object of the module behind.
    EXPECT_HR(S_OK, pfnCanUnload());
}
