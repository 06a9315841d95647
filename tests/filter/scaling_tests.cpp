// The output's physical quantity and scale factor, worked out from the input's media properties
// when they arrive, and the source factor of the output samples.
#include "tests/filter/GraphTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <cmath>

#include <ostream>
#include <utility>

using namespace FilterTest;

namespace
{
constexpr double TwoPi = 6.283185307179586;

struct PropertyValues
{
    double dScale = 0.0;
    double dAuxScale = 0.0;
    UINT nQuantity = 0;
};

PropertyValues Read(IOvxMediaPropertyObject* pObject)
{
    PropertyValues v;
    EXPECT_NE(nullptr, pObject);
    if (pObject)
    {
        pObject->GetScaleFactor(&v.dScale);
        pObject->GetAuxScaleFactor(&v.dAuxScale);
        pObject->GetQuantity(&v.nQuantity);
    }
    return v;
}
}

struct ScalingCase
{
    const char* name;
    int nOrder;
    double dRatio;
    double dRate;
    UINT nInQuantity;
    double dInScale;
    // Expected output; a negative scale means "the input's, unchanged".
    UINT nOutQuantity;
    double dOutScale;
};

inline void PrintTo(const ScalingCase& c, std::ostream* os) { *os << c.name; }

class Scaling : public FilterInHarness, public testing::WithParamInterface<ScalingCase>
{
};

TEST_P(Scaling, OutputTakesTheQuantityAndScaleOfTheIntegralOrDerivative)
{
    const ScalingCase& c = GetParam();
    constexpr double InAuxScale = 7.0;
    ASSERT_HR(S_OK, m_spParams->SetOrderOfIntegration(c.nOrder));
    ASSERT_HR(S_OK, m_spParams->SetBwToSampleFreq(c.dRatio));
    ComPtr<IOvxMediaPropertyObject> spIn;
    ASSERT_HR(S_OK, m_h.Source()->GetMediaPropertyObject(&spIn));
    ComPtr<IOvxMediaProperties> spInProps;
    ASSERT_HR(S_OK, spIn.As(&spInProps));
    ASSERT_HR(S_OK, spInProps->SetQuantity(c.nInQuantity, TRUE));
    ASSERT_HR(S_OK, spIn->PutScaleFactor(c.dInScale));
    ASSERT_HR(S_OK, spIn->PutAuxScaleFactor(InAuxScale));
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, c.dRate}, 64, 0);

    ComPtr<IOvxMediaPropertyObject> spOut;
    ASSERT_HR(S_OK, m_h.Recorder()->GetMediaPropertyObject(&spOut));
    const PropertyValues out = Read(spOut.Get());
    EXPECT_EQ(c.nOutQuantity, out.nQuantity);
    if (c.dOutScale < 0.0)
    {
        EXPECT_EQ(c.dInScale, out.dScale);
        EXPECT_EQ(InAuxScale, out.dAuxScale);
    }
    else
    {
        EXPECT_NEAR(c.dOutScale, out.dScale, 1e-12 * c.dOutScale);
        EXPECT_EQ(out.dScale, out.dAuxScale);
    }
    // The input's own properties are never changed by the filter.
    const PropertyValues in = Read(spIn.Get());
    EXPECT_EQ(c.nInQuantity, in.nQuantity);
    EXPECT_EQ(c.dInScale, in.dScale);
}

INSTANTIATE_TEST_SUITE_P(Table, Scaling, testing::Values(
    ScalingCase{"IntegrateVelocity", 1, 0.0, 10000.0, OVX_QUANTITY_VELOCITY, 0.5, OVX_QUANTITY_DISPLACEMENT,
                0.5 * 100.0 / (TwoPi * 10000.0)},
    ScalingCase{"DifferentiateVelocity", -1, 0.5, 10000.0, OVX_QUANTITY_VELOCITY, 1.0, OVX_QUANTITY_ACCELERATION,
                125663.70614359173},
    ScalingCase{"DifferentiateDisplacementTwice", -2, 0.25, 1000.0, OVX_QUANTITY_DISPLACEMENT, 2.0,
                OVX_QUANTITY_ACCELERATION, 2.0 * (TwoPi * 4000.0) * (TwoPi * 4000.0)},
    ScalingCase{"PassThroughKeepsTheInputs", 0, 0.0, 1000.0, OVX_QUANTITY_VELOCITY, 0.5, OVX_QUANTITY_VELOCITY, -1.0},
    // (A differentiating filter without the ratio refuses its connection: tests/harness.)
    ScalingCase{"NoQuantityToIntegrate", 1, 0.0, 1000.0, OVX_QUANTITY_NONE, 0.5, OVX_QUANTITY_NONE, -1.0}),
    [](const testing::TestParamInfo<ScalingCase>& info) { return std::string(info.param.name); });

TEST(ScalingHook, MissingRatioIsTheConditionAssertion)
{
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    ASSERT_HR(S_OK, f.Params()->SetOrderOfIntegration(-1));
    // Without a connection the factor is 1 and the ratio is not consulted; the input pin holds
    // no properties, so the scale factor cannot be read at all.
    COrvaInputPin* pInput = f.p->GetInputPin(0);
    ASSERT_NE(nullptr, pInput);
    EXPECT_HR(E_FAIL, f.p->SetOutputScaleFactors(pInput));
    EXPECT_HR(E_POINTER, f.p->SetOutputScaleFactors(nullptr));
    // Without media properties the change is ignored.
    EXPECT_HR(S_OK, f.p->InputMediaPropertiesChanged(pInput));
}

struct SourceFactorCase
{
    const char* name;
    int nOrder;
    double dExpectedSourceFactor;
};

inline void PrintTo(const SourceFactorCase& c, std::ostream* os) { *os << c.name; }

class SourceFactor : public FilterInHarness, public testing::WithParamInterface<SourceFactorCase>
{
};

// Output samples of another quantity than the input carry the input's factor as their source
// factor; of the same quantity they keep the source factor they were given.
TEST_P(SourceFactor, FollowsTheQuantityChange)
{
    const SourceFactorCase& c = GetParam();
    ASSERT_HR(S_OK, m_spParams->SetOrderOfIntegration(c.nOrder));
    ComPtr<IOvxMediaPropertyObject> spIn;
    ASSERT_HR(S_OK, m_h.Source()->GetMediaPropertyObject(&spIn));
    ComPtr<IOvxMediaProperties> spInProps;
    ASSERT_HR(S_OK, spIn.As(&spInProps));
    ASSERT_HR(S_OK, spInProps->SetQuantity(OVX_QUANTITY_VELOCITY, TRUE));
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, 1000.0}, 64, 0);
    std::vector<INT16> v(40, 5);
    OVX_SIGNAL_SAMPLE_PROPERTIES p = Props(AM_SAMPLE_DATADISCONTINUITY,
                                           OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_LASTBLOCK, 0.0);
    p.dFactor = 3.5;
    p.dSourceFactor = 9.0;
    ASSERT_HR(S_OK, m_h.Push(v, p));
    RunToCompletion();
    const std::vector<RecordedSample> records = m_h.Records();
    ASSERT_GE(records.size(), 2u);
    size_t nData = 0;
    for (const RecordedSample& r : records)
        if (r.IsSample())
        {
            EXPECT_EQ(c.dExpectedSourceFactor, r.record.properties.dSourceFactor);
            nData += r.record.lActualDataLength > 0;
        }
    EXPECT_GT(nData, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, SourceFactor, testing::Values(
    SourceFactorCase{"IntegratedQuantity", 1, 3.5}, SourceFactorCase{"SameQuantity", 0, 9.0}),
    [](const testing::TestParamInfo<SourceFactorCase>& info) { return std::string(info.param.name); });

namespace
{
// A class object that refuses every instance, registered for the process in place of the
// physical-quantities component.
class CRefusingFactory : public IClassFactory
{
public:
    explicit CRefusingFactory(HRESULT hr) : m_hr(hr) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory)
        {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return m_hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    HRESULT m_hr;
};
}

TEST(ScalingHook, ComponentThatCannotBeCreatedIsReportedWithItsClass)
{
    CRefusingFactory factory(E_OUTOFMEMORY);
    DWORD dwCookie = 0;
    ASSERT_HR(S_OK, CoRegisterClassObject(CLSID_PhysicalQuantities, &factory, CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &dwCookie));
    // The factory lives on this stack: it must be revoked on every way out of the test, a failed
    // assertion included, or COM would call into a dead object later.
    struct Revoke
    {
        DWORD dwCookie;
        ~Revoke()
        {
            if (dwCookie != 0)
                CoRevokeClassObject(dwCookie);
        }
    } revoke{dwCookie};
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    ComPtr<IOvxMediaPropertyObject> spObject;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxMediaProperties, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&spObject)));
    // The pin adopts the object (and tells the filter, which fails the same way); the hook is
    // then called once more to see its own result and error information.
    COrvaInputPin* pInput = f.p->GetInputPin(0);
    ASSERT_NE(nullptr, pInput);
    static_cast<IOvxPin*>(pInput)->SetMediaPropertyObject(spObject.Get());
    SetErrorInfo(0, nullptr);
    const HRESULT hr = f.p->InputMediaPropertiesChanged(pInput);
    const ErrorInfoTexts info = TakeErrorInfo();
    CoRevokeClassObject(std::exchange(revoke.dwCookie, 0));
    EXPECT_HR(static_cast<HRESULT>(0x80434343), hr);
    ASSERT_TRUE(info.bPresent);
    EXPECT_EQ(0u, info.description.find(L"CreateInstance() returned the following error:\n   ")) << info.description.c_str();
    EXPECT_NE(std::wstring::npos, info.description.find(L"\n\nVariable:  sIPhysQuantities2\nCoClass:  ::PhysicalQuantities "
                                                        L"({2b3131c0-e24e-4c18-aeab-e710ed74f227})"));
    EXPECT_NE(std::wstring::npos, info.description.find(L"0x8007000E")) << "the code text of the creation's failure";
    EXPECT_NE(std::wstring::npos, info.source.find(L"'COvxIntDiff::InputMediaPropertiesChanged()'"));
}
