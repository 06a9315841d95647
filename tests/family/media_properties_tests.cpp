// The media-property object: every property round-trips through both of its interfaces,
// CopyFrom takes over another object's contents whole or not at all, and the record, change
// count and conversions agree with the stored values.
#include "FamilyTestSupport.h"

#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace
{
// Exercises one media-property object through its three interfaces. The fixture creates a new
// object for each test and queries the other two interfaces from it, so a write through one
// pointer must be visible through the others. Tables of accessors feed the parameterised tests,
// Fill and ExpectFilled write and check a complete set of contents, and a forwarding
// implementation stands in for a foreign or failing source of CopyFrom. The last test shares the
// object between threads and looks for records whose fields do not belong together.
class MediaProperties : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_spObject = CreateFromRegistry<IOvxMediaPropertyObject>(CLSID_OvxMediaProperties);
        ASSERT_NE(m_spObject.Get(), nullptr);
        ASSERT_HR(S_OK, m_spObject.As(&m_spProps));
        ASSERT_HR(S_OK, m_spObject.As(&m_spProps2));
    }

    // Gives a second, independent object for tests that need a source, a target or an untouched
    // object to compare with.
    ComPtr<IOvxMediaPropertyObject> NewObject()
    {
        return CreateFromRegistry<IOvxMediaPropertyObject>(CLSID_OvxMediaProperties);
    }

    // Three references to one object, each through a different interface.
    ComPtr<IOvxMediaPropertyObject> m_spObject;
    ComPtr<IOvxMediaProperties> m_spProps;
    ComPtr<IOvxMediaProperties2> m_spProps2;
};

// TakeText frees the string and turns null into an empty text. A failing getter is therefore
// recorded as a failure and then reads as an empty name.
std::wstring Name(IOvxMediaPropertyObject* p)
{
    BSTR b = nullptr;
    EXPECT_HR(S_OK, p->GetName(&b));
    return TakeText(b);
}
std::wstring Unit(IOvxMediaPropertyObject* p)
{
    BSTR b = nullptr;
    EXPECT_HR(S_OK, p->GetUnit(&b));
    return TakeText(b);
}
// Both arguments take part in deducing I, so the pointer's type must be the very interface that
// the getter is named with. If the getter fails, the failure is recorded and the value-initialised
// result, zero for numbers, is returned so the test can go on.
template <typename T, typename I>
T Value(I* p, HRESULT (STDMETHODCALLTYPE I::*get)(T*))
{
    T v{};
    EXPECT_HR(S_OK, (p->*get)(&v));
    return v;
}

// One numeric property: how to write it through each interface and read it through each.
struct NumericProperty
{
    const char* name;
    // Values of every property travel as double, so that UINT and double properties fit into one
    // table. The small whole numbers used by the test convert both ways without loss.
    std::function<HRESULT(IOvxMediaPropertyObject*, double)> put;
    std::function<HRESULT(IOvxMediaProperties*, double)> set;
    std::function<double(IOvxMediaPropertyObject*)> getObject;
    std::function<double(IOvxMediaProperties*)> getProps;
    // What a newly created object must report, and what the property must still report after a
    // different one was written.
    double initial;
};

void PrintTo(const NumericProperty& p, std::ostream* os) { *os << p.name; }

// Each row is both a test parameter and one of the properties that must not change when another is
// written. The quantity row passes FALSE to SetQuantity so that no unit is set along with it; the
// test expects the unit to stay empty.
const NumericProperty kNumeric[] = {
    {"ScaleFactor", [](auto p, double v) { return p->PutScaleFactor(v); },
     [](auto p, double v) { return p->SetScaleFactor(v); },
     [](auto p) { return Value(p, &IOvxMediaPropertyObject::GetScaleFactor); },
     [](auto p) { return Value(p, &IOvxMediaProperties::GetScaleFactor); }, 1.0},
    {"AuxScaleFactor", [](auto p, double v) { return p->PutAuxScaleFactor(v); },
     [](auto p, double v) { return p->SetAuxScaleFactor(v); },
     [](auto p) { return Value(p, &IOvxMediaPropertyObject::GetAuxScaleFactor); },
     [](auto p) { return Value(p, &IOvxMediaProperties::GetAuxScaleFactor); }, 1.0},
    {"Offset", [](auto p, double v) { return p->PutOffset(v); }, [](auto p, double v) { return p->SetOffset(v); },
     [](auto p) { return Value(p, &IOvxMediaPropertyObject::GetOffset); },
     [](auto p) { return Value(p, &IOvxMediaProperties::GetOffset); }, 0.0},
    {"FullScale", [](auto p, double v) { return p->PutFullScale(v); },
     [](auto p, double v) { return p->SetFullScale(v); },
     [](auto p) { return Value(p, &IOvxMediaPropertyObject::GetFullScale); },
     [](auto p) { return Value(p, &IOvxMediaProperties::GetFullScale); }, 1.0},
    {"Quantity", [](auto p, double v) { return p->PutQuantity(static_cast<UINT>(v)); },
     [](auto p, double v) { return p->SetQuantity(static_cast<UINT>(v), FALSE); },
     [](auto p) { return double(Value(p, &IOvxMediaPropertyObject::GetQuantity)); },
     [](auto p) { return double(Value(p, &IOvxMediaProperties::GetQuantity)); }, 0.0},
    {"ChannelNumber", [](auto p, double v) { return p->PutChannelNumber(static_cast<UINT>(v)); },
     [](auto p, double v) { return p->SetChannelNumber(static_cast<UINT>(v)); },
     [](auto p) { return double(Value(p, &IOvxMediaPropertyObject::GetChannelNumber)); },
     [](auto p) { return double(Value(p, &IOvxMediaProperties::GetChannelNumber)); }, 0.0},
};

class MediaPropertiesNumeric : public MediaProperties, public ::testing::WithParamInterface<NumericProperty>
{
};

TEST_P(MediaPropertiesNumeric, RoundTripsThroughBothInterfacesAndTouchesNothingElse)
{
    const NumericProperty& prop = GetParam();
    EXPECT_EQ(prop.getObject(m_spObject.Get()), prop.initial);

    // Neither 3 nor 12 is the initial value of a property in the table, so reading them back
    // proves that the write arrived.
    ASSERT_HR(S_OK, prop.put(m_spObject.Get(), 3.0));
    EXPECT_EQ(prop.getObject(m_spObject.Get()), 3.0);
    EXPECT_EQ(prop.getProps(m_spProps.Get()), 3.0);
    ASSERT_HR(S_OK, prop.set(m_spProps.Get(), 12.0));
    EXPECT_EQ(prop.getObject(m_spObject.Get()), 12.0);

    for (const NumericProperty& other : kNumeric)
    {
        // The names are plain character pointers. Building a string makes this a comparison of the
        // texts instead of the addresses.
        if (std::string(other.name) != prop.name)
        {
            EXPECT_EQ(other.getObject(m_spObject.Get()), other.initial) << other.name << " changed too";
        }
    }
    // The texts are not part of the table, so they are checked separately for side effects.
    EXPECT_EQ(Name(m_spObject.Get()), L"");
    EXPECT_EQ(Unit(m_spObject.Get()), L"");
}

INSTANTIATE_TEST_SUITE_P(Properties, MediaPropertiesNumeric, ::testing::ValuesIn(kNumeric),
                         [](const ::testing::TestParamInfo<NumericProperty>& info) { return std::string(info.param.name); });

TEST_F(MediaProperties, TextsRoundTripAndRefuseNullPointers)
{
    ASSERT_HR(S_OK, m_spObject->PutName(L"Shaft speed"));
    // Name and unit are written through different interfaces and both read through the first, then
    // the name is also read through the second.
    ASSERT_HR(S_OK, m_spProps->SetUnit(L"rad/s"));
    EXPECT_EQ(Name(m_spObject.Get()), L"Shaft speed");
    EXPECT_EQ(Unit(m_spObject.Get()), L"rad/s");
    BSTR b = nullptr;
    ASSERT_HR(S_OK, m_spProps->GetName(&b));
    EXPECT_EQ(TakeText(b), L"Shaft speed");

    EXPECT_HR(E_POINTER, m_spObject->PutName(nullptr));
    EXPECT_HR(E_POINTER, m_spProps->SetUnit(nullptr));
    EXPECT_HR(E_POINTER, m_spObject->GetName(nullptr));
    EXPECT_HR(E_POINTER, m_spObject->GetScaleFactor(nullptr));
    EXPECT_HR(E_POINTER, m_spProps->GetQuantity(nullptr));
    // The refused null must not have cleared the name.
    EXPECT_EQ(Name(m_spObject.Get()), L"Shaft speed");
}

// Every value differs from that of a new object. The unit is fixed whatever the quantity is, so a
// velocity filled here keeps m/s^2; ExpectFilled thereby also shows that PutQuantity does not
// replace the unit.
void Fill(IOvxMediaPropertyObject* p, const wchar_t* name, UINT quantity, double scale)
{
    EXPECT_HR(S_OK, p->PutName(name));
    EXPECT_HR(S_OK, p->PutUnit(L"m/s^2"));
    EXPECT_HR(S_OK, p->PutQuantity(quantity));
    EXPECT_HR(S_OK, p->PutChannelNumber(5));
    EXPECT_HR(S_OK, p->PutScaleFactor(scale));
    EXPECT_HR(S_OK, p->PutAuxScaleFactor(scale * 2));
    EXPECT_HR(S_OK, p->PutOffset(-0.25));
    EXPECT_HR(S_OK, p->PutFullScale(32767.0));
}

// Takes the same arguments as the matching Fill. Exact comparison works because scale * 2 is
// computed the same way in both.
void ExpectFilled(IOvxMediaPropertyObject* p, const wchar_t* name, UINT quantity, double scale)
{
    EXPECT_EQ(Name(p), name);
    EXPECT_EQ(Unit(p), L"m/s^2");
    EXPECT_EQ(Value(p, &IOvxMediaPropertyObject::GetQuantity), quantity);
    EXPECT_EQ(Value(p, &IOvxMediaPropertyObject::GetChannelNumber), 5u);
    EXPECT_EQ(Value(p, &IOvxMediaPropertyObject::GetScaleFactor), scale);
    EXPECT_EQ(Value(p, &IOvxMediaPropertyObject::GetAuxScaleFactor), scale * 2);
    EXPECT_EQ(Value(p, &IOvxMediaPropertyObject::GetOffset), -0.25);
    EXPECT_EQ(Value(p, &IOvxMediaPropertyObject::GetFullScale), 32767.0);
}

TEST_F(MediaProperties, CopyFromTakesOverEveryPropertyAndStaysIndependent)
{
    ComPtr<IOvxMediaPropertyObject> spSource = NewObject();
    Fill(spSource.Get(), L"Input", OVX_QUANTITY_ACCELERATION, 0.001);
    ASSERT_HR(S_OK, m_spObject->CopyFrom(spSource.Get()));
    ExpectFilled(m_spObject.Get(), L"Input", OVX_QUANTITY_ACCELERATION, 0.001);
    BOOL bEqual = FALSE;
    ASSERT_HR(S_OK, m_spProps2->IsEqual(spSource.Get(), &bEqual));
    EXPECT_TRUE(bEqual);

    // A copy, not a share: later changes of either side stay on that side.
    ASSERT_HR(S_OK, spSource->PutScaleFactor(9.0));
    EXPECT_EQ(Value(m_spObject.Get(), &IOvxMediaPropertyObject::GetScaleFactor), 0.001);
    ASSERT_HR(S_OK, m_spProps2->IsEqual(spSource.Get(), &bEqual));
    EXPECT_FALSE(bEqual);

    // Copying an object onto itself is allowed and leaves its contents as they are.
    EXPECT_HR(S_OK, m_spObject->CopyFrom(m_spObject.Get()));
    ExpectFilled(m_spObject.Get(), L"Input", OVX_QUANTITY_ACCELERATION, 0.001);
    EXPECT_HR(E_POINTER, m_spObject->CopyFrom(nullptr));
}

// Another implementation of the interface: forwards to an inner object, like a framework pin,
// and can be told to fail one of its getters.
class ForwardingObject : public IOvxMediaPropertyObject
{
public:
    // Holds no reference to the inner object, so the caller must keep that object alive for as
    // long as this one is used.
    explicit ForwardingObject(IOvxMediaPropertyObject* pInner) : m_pInner(pInner) {}
    // A failure code here makes GetUnit return it without calling the inner object or touching the
    // result. All the other getters go on working.
    HRESULT m_hrUnit = S_OK;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        // Offers no more than these two interfaces. Code that needs any other interface of a
        // source gets E_NOINTERFACE here and has to manage with the public getters.
        if (riid == IID_IUnknown || riid == IID_IOvxMediaPropertyObject)
        {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the tests create this object on the stack. Release must
    // never delete it, and its lifetime is that of the enclosing scope.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetName(BSTR* p) override { return m_pInner->GetName(p); }
    STDMETHODIMP PutName(LPCWSTR p) override { return m_pInner->PutName(p); }
    STDMETHODIMP GetScaleFactor(double* p) override { return m_pInner->GetScaleFactor(p); }
    STDMETHODIMP PutScaleFactor(double d) override { return m_pInner->PutScaleFactor(d); }
    STDMETHODIMP GetUnit(BSTR* p) override { return FAILED(m_hrUnit) ? m_hrUnit : m_pInner->GetUnit(p); }
    STDMETHODIMP PutUnit(LPCWSTR p) override { return m_pInner->PutUnit(p); }
    STDMETHODIMP GetOffset(double* p) override { return m_pInner->GetOffset(p); }
    STDMETHODIMP PutOffset(double d) override { return m_pInner->PutOffset(d); }
    STDMETHODIMP Reset() override { return m_pInner->Reset(); }
    STDMETHODIMP CopyFrom(IOvxMediaPropertyObject* p) override { return m_pInner->CopyFrom(p); }
    STDMETHODIMP GetFullScale(double* p) override { return m_pInner->GetFullScale(p); }
    STDMETHODIMP PutFullScale(double d) override { return m_pInner->PutFullScale(d); }
    STDMETHODIMP GetChannelNumber(UINT* p) override { return m_pInner->GetChannelNumber(p); }
    STDMETHODIMP PutChannelNumber(UINT n) override { return m_pInner->PutChannelNumber(n); }
    STDMETHODIMP GetAuxScaleFactor(double* p) override { return m_pInner->GetAuxScaleFactor(p); }
    STDMETHODIMP PutAuxScaleFactor(double d) override { return m_pInner->PutAuxScaleFactor(d); }
    STDMETHODIMP GetQuantity(UINT* p) override { return m_pInner->GetQuantity(p); }
    STDMETHODIMP PutQuantity(UINT n) override { return m_pInner->PutQuantity(n); }

private:
    IOvxMediaPropertyObject* m_pInner;
};

TEST_F(MediaProperties, CopyFromAnyImplementationIncludingOneThatForwardsToItself)
{
    ComPtr<IOvxMediaPropertyObject> spSource = NewObject();
    Fill(spSource.Get(), L"Upstream", OVX_QUANTITY_VELOCITY, 0.5);
    ForwardingObject forwarding(spSource.Get());
    ASSERT_HR(S_OK, m_spObject->CopyFrom(&forwarding));
    ExpectFilled(m_spObject.Get(), L"Upstream", OVX_QUANTITY_VELOCITY, 0.5);

    // Copying from a forwarder onto its own inner object must neither deadlock nor change it.
    ForwardingObject self(m_spObject.Get());
    // The getters of the forwarder call back into the object whose CopyFrom is still running. A
    // lock that is not recursive and is held while the source is read would block here forever.
    ASSERT_HR(S_OK, m_spObject->CopyFrom(&self));
    ExpectFilled(m_spObject.Get(), L"Upstream", OVX_QUANTITY_VELOCITY, 0.5);
}

TEST_F(MediaProperties, CopyFromASourceThatFailsChangesNothing)
{
    ComPtr<IOvxMediaPropertyObject> spSource = NewObject();
    Fill(spSource.Get(), L"Broken", OVX_QUANTITY_JERK, 4.0);
    // The target gets contents of its own first. With a new object, a copy that wrongly reset it
    // could not be told from one that left it alone.
    Fill(m_spObject.Get(), L"Kept", OVX_QUANTITY_ANGLE, 2.0);
    ULONG before = 0, after = 0;
    ASSERT_HR(S_OK, m_spProps2->GetChangeCount(&before));
    ForwardingObject failing(spSource.Get());
    // Only the unit fails, while name, scale and the rest can be read. An implementation that
    // stored each value as it arrived would leave parts of the source behind, such as the name.
    failing.m_hrUnit = E_UNEXPECTED;
    // The source's own error code is passed on to the caller, not replaced by a general one.
    EXPECT_HR(E_UNEXPECTED, m_spObject->CopyFrom(&failing));
    ExpectFilled(m_spObject.Get(), L"Kept", OVX_QUANTITY_ANGLE, 2.0);
    ASSERT_HR(S_OK, m_spProps2->GetChangeCount(&after));
    // A failed copy does not count as a change either.
    EXPECT_EQ(after, before);
}

TEST_F(MediaProperties, ResetRestoresANewObjectsContents)
{
    Fill(m_spObject.Get(), L"Anything", OVX_QUANTITY_FORCE, 7.0);
    ASSERT_HR(S_OK, m_spObject->Reset());
    BOOL bEqual = FALSE;
    ComPtr<IOvxMediaPropertyObject> spFresh = NewObject();
    // Comparing with a new object avoids a second list of initial values that would have to be
    // kept up to date.
    ASSERT_HR(S_OK, m_spProps2->IsEqual(spFresh.Get(), &bEqual));
    EXPECT_TRUE(bEqual);
}

struct SetQuantityCase
{
    const char* name;
    UINT quantity;
    BOOL setUnit;
    // The unit expected after the call, given that the test sets "counts" beforehand.
    const wchar_t* unit;
};

void PrintTo(const SetQuantityCase& c, std::ostream* os) { *os << c.name; }

class MediaPropertiesSetQuantity : public MediaProperties, public ::testing::WithParamInterface<SetQuantityCase>
{
};

TEST_P(MediaPropertiesSetQuantity, StoresTheQuantityAndGivesItsUnitWhenAsked)
{
    const SetQuantityCase& c = GetParam();
    // None of the quantities in the table has this unit, so it tells a unit that was kept from one
    // that was set.
    ASSERT_HR(S_OK, m_spObject->PutUnit(L"counts"));
    ASSERT_HR(S_OK, m_spProps->SetQuantity(c.quantity, c.setUnit));
    EXPECT_EQ(Value(m_spProps.Get(), &IOvxMediaProperties::GetQuantity), c.quantity);
    EXPECT_EQ(Value(m_spObject.Get(), &IOvxMediaPropertyObject::GetQuantity), c.quantity);
    EXPECT_EQ(Unit(m_spObject.Get()), c.unit);
}

// The unit is replaced only when it is asked for and the quantity has one. With FALSE, with no
// quantity and with the unknown number 4711 it stays at "counts". The number itself is stored in
// every case, even the unknown one.
INSTANTIATE_TEST_SUITE_P(
    Quantities, MediaPropertiesSetQuantity,
    ::testing::Values(SetQuantityCase{"VelocityWithUnit", OVX_QUANTITY_VELOCITY, TRUE, L"m/s"},
                      SetQuantityCase{"DisplacementWithUnit", OVX_QUANTITY_DISPLACEMENT, TRUE, L"m"},
                      SetQuantityCase{"AngularAccelerationWithUnit", OVX_QUANTITY_ANGULAR_ACCELERATION, TRUE, L"rad/s^2"},
                      SetQuantityCase{"VelocityKeepingUnit", OVX_QUANTITY_VELOCITY, FALSE, L"counts"},
                      SetQuantityCase{"NoneKeepsUnit", OVX_QUANTITY_NONE, TRUE, L"counts"},
                      SetQuantityCase{"UnknownKeepsUnit", 4711, TRUE, L"counts"}),
    [](const ::testing::TestParamInfo<SetQuantityCase>& info) { return std::string(info.param.name); });

TEST_F(MediaProperties, RecordCarriesEveryNumericPropertyBothWays)
{
    Fill(m_spObject.Get(), L"Source", OVX_QUANTITY_PRESSURE, 0.125);
    OVX_MEDIA_PROPERTY_RECORD record{};
    // The caller states the size before the call, for reading as well as for writing; a record
    // with another size is refused.
    record.cbSize = sizeof record;
    ASSERT_HR(S_OK, m_spProps->GetPropertyRecord(&record));
    EXPECT_EQ(record.nQuantity, UINT(OVX_QUANTITY_PRESSURE));
    EXPECT_EQ(record.nChannelNumber, 5u);
    EXPECT_EQ(record.dScaleFactor, 0.125);
    // Fill stores twice the scale factor here: 0.125 * 2 = 0.25.
    EXPECT_EQ(record.dAuxScaleFactor, 0.25);
    EXPECT_EQ(record.dOffset, -0.25);
    EXPECT_EQ(record.dFullScale, 32767.0);

    ComPtr<IOvxMediaPropertyObject> spTarget = NewObject();
    ComPtr<IOvxMediaProperties2> spTarget2;
    ASSERT_HR(S_OK, spTarget.As(&spTarget2));
    // The record carries only numbers. The texts have to be set by hand, or IsEqual would report a
    // difference even though the record was transferred completely.
    ASSERT_HR(S_OK, spTarget->PutName(L"Source"));
    ASSERT_HR(S_OK, spTarget->PutUnit(L"m/s^2"));
    ASSERT_HR(S_OK, spTarget2->SetPropertyRecord(&record));
    BOOL bEqual = FALSE;
    ASSERT_HR(S_OK, spTarget2->IsEqual(m_spObject.Get(), &bEqual));
    EXPECT_TRUE(bEqual);

    ULONG cb = 0;
    ASSERT_HR(S_OK, m_spProps2->GetPropertyRecordSize(&cb));
    EXPECT_EQ(cb, sizeof record);
}

TEST_F(MediaProperties, RecordOfAnotherSizeIsRefusedUntouched)
{
    // Covers a size that was never filled in, one that is too small and one that is too large. The
    // size must match exactly, so a larger record is not accepted either.
    for (ULONG cbSize : {0ul, ULONG(sizeof(OVX_MEDIA_PROPERTY_RECORD) - 8), ULONG(sizeof(OVX_MEDIA_PROPERTY_RECORD) + 8)})
    {
        OVX_MEDIA_PROPERTY_RECORD record{};
        record.cbSize = cbSize;
        record.dScaleFactor = 77.0;
        EXPECT_HR(E_INVALIDARG, m_spProps->GetPropertyRecord(&record));
        // The marker value shows that a refused read writes nothing into the caller's record.
        EXPECT_EQ(record.dScaleFactor, 77.0);
        EXPECT_HR(E_INVALIDARG, m_spProps2->SetPropertyRecord(&record));
        // The same record offered 77.0 for writing, yet the object must still have its initial
        // factor of 1.0.
        EXPECT_EQ(Value(m_spObject.Get(), &IOvxMediaPropertyObject::GetScaleFactor), 1.0);
    }
    EXPECT_HR(E_POINTER, m_spProps->GetPropertyRecord(nullptr));
    EXPECT_HR(E_POINTER, m_spProps2->SetPropertyRecord(nullptr));
}

TEST_F(MediaProperties, ChangeCountGrowsOnlyWhenContentsChange)
{
    ULONG n0 = 0, n = 0;
    ASSERT_HR(S_OK, m_spProps2->GetChangeCount(&n0));
    ASSERT_HR(S_OK, m_spObject->PutScaleFactor(1.0));   // the value it already has
    // An empty name is what a new object already has, so this is no change either.
    ASSERT_HR(S_OK, m_spObject->PutName(L""));
    ASSERT_HR(S_OK, m_spProps2->GetChangeCount(&n));
    EXPECT_EQ(n, n0);
    ASSERT_HR(S_OK, m_spObject->PutScaleFactor(2.0));
    ASSERT_HR(S_OK, m_spProps->SetQuantity(OVX_QUANTITY_VELOCITY, TRUE));
    ASSERT_HR(S_OK, m_spProps2->GetChangeCount(&n));
    // One step for the scale factor and one for SetQuantity. The latter changes both the quantity
    // and the unit, from empty to m/s, but counts as a single change.
    EXPECT_EQ(n, n0 + 2);
}

TEST_F(MediaProperties, ConvertsBetweenSampleAndQuantityValues)
{
    ASSERT_HR(S_OK, m_spObject->PutScaleFactor(0.5));
    ASSERT_HR(S_OK, m_spObject->PutOffset(10.0));
    double v = 0.0;
    // Quantity value = sample value * scale factor + offset: 4 * 0.5 + 10 = 12. The way back is
    // (12 - 10) / 0.5 = 4.
    ASSERT_HR(S_OK, m_spProps2->ToQuantityValue(4.0, &v));
    EXPECT_EQ(v, 12.0);
    ASSERT_HR(S_OK, m_spProps2->ToSampleValue(12.0, &v));
    EXPECT_EQ(v, 4.0);
    // With a factor of zero every sample value maps to the offset, so there is no way back. The
    // call must refuse and leave the result variable alone.
    ASSERT_HR(S_OK, m_spObject->PutScaleFactor(0.0));
    v = 99.0;
    EXPECT_HR(E_INVALIDARG, m_spProps2->ToSampleValue(12.0, &v));
    EXPECT_EQ(v, 99.0);
}

TEST_F(MediaProperties, DescriptionNamesTheSignalAndItsUnit)
{
    // The unit stands in brackets, and the space appears only when there is a name before it. With
    // neither text the description is empty, but the call still succeeds.
    const struct
    {
        const wchar_t* name;
        const wchar_t* unit;
        const wchar_t* description;
    } cases[] = {{L"Speed", L"m/s", L"Speed [m/s]"}, {L"Speed", L"", L"Speed"}, {L"", L"V", L"[V]"}, {L"", L"", L""}};
    for (const auto& c : cases)
    {
        // All cases use the same object, so each one writes both texts, including the empty ones,
        // to remove what the case before left.
        ASSERT_HR(S_OK, m_spObject->PutName(c.name));
        ASSERT_HR(S_OK, m_spObject->PutUnit(c.unit));
        BSTR b = nullptr;
        ASSERT_HR(S_OK, m_spProps2->GetDescription(&b));
        EXPECT_EQ(TakeText(b), c.description);
    }
}
}

namespace
{
// The object is shared by every holder of a connection and read on streaming threads while the
// host thread writes: a record must never be seen half written.
TEST_F(MediaProperties, RecordsStayWholeUnderConcurrentWritersAndReaders)
{
    constexpr int kWriters = 2, kReaders = 2, kRounds = 200000;
    std::atomic<int> torn{0};
    // All threads start together so that their calls really overlap.
    std::atomic<int> waiting{kWriters + kReaders};
    // Each thread counts itself off and waits until the counter reaches zero. The initial count
    // must equal the number of threads that pass through; if one were missing, the others would
    // wait forever.
    auto gate = [&waiting] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0)
            std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    // Plain pointers are enough for the threads, because the fixture holds its references until
    // after they have been joined.
    IOvxMediaProperties* pProps = m_spProps.Get();
    IOvxMediaProperties2* pProps2 = m_spProps2.Get();
    // Start from a record whose fields agree, as every written one does.
    OVX_MEDIA_PROPERTY_RECORD first{sizeof first, 0, 0, 0, 0.0, 0.0, 0.0, 0.0};
    // A new object has scale factors of 1.0 but an offset and quantity of 0. A reader that came
    // before the first write would take that for a torn record.
    ASSERT_HR(S_OK, pProps2->SetPropertyRecord(&first));
    for (int w = 0; w < kWriters; ++w)
    {
        // The writer's number is captured by value since the loop variable changes and ends while
        // the thread runs. The gate can be captured by reference because the threads are joined
        // before it goes out of scope.
        threads.emplace_back([pProps2, w, &gate] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            gate();
            for (int i = 0; i < kRounds; ++i)
            {
                // The ranges of the writers do not overlap: 0 to 199999 for the first and 200000
                // to 399999 for the second. A mixture of two different records therefore always
                // shows, and all these numbers are exact both as UINT and as double.
                const double v = w * kRounds + i;
                OVX_MEDIA_PROPERTY_RECORD r{sizeof r, UINT(v), UINT(v), 0, v, v, v, v};
                pProps2->SetPropertyRecord(&r);
            }
            CoUninitialize();
        });
    }
    for (int t = 0; t < kReaders; ++t)
    {
        threads.emplace_back([pProps, &torn, &gate] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            gate();
            for (int i = 0; i < kRounds; ++i)
            {
                OVX_MEDIA_PROPERTY_RECORD r{};
                r.cbSize = sizeof r;
                pProps->GetPropertyRecord(&r);
                const double v = r.dScaleFactor;
                // Every writer puts one number into all six of these fields, so any of them can
                // serve as the reference. A difference means that the record was put together from
                // more than one write.
                if (r.dAuxScaleFactor != v || r.dOffset != v || r.dFullScale != v ||
                    double(r.nQuantity) != v || double(r.nChannelNumber) != v)
                    ++torn;
            }
            CoUninitialize();
        });
    }
    // Joining comes before the count is read and before the locals that the threads refer to are
    // destroyed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    OVX_MEDIA_PROPERTY_RECORD last{};
    last.cbSize = sizeof last;
    ASSERT_HR(S_OK, m_spProps->GetPropertyRecord(&last));
    // Each writer writes in ascending order, so the very last write of all is the final one of
    // either writer: 199999 or 399999. Any other value would mean that a later write was lost.
    EXPECT_TRUE(last.dScaleFactor == kRounds - 1 || last.dScaleFactor == 2 * kRounds - 1);
}
}
