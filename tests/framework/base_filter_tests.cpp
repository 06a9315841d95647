// The base filter on its own: pin positions, identifiers and names, adding and removing pins,
// interfaces, page lists, the propagation hooks across one filter, and the copying of sample
// properties from an input sample to an output sample.
#include "tests/framework/FrameworkTestFilters.h"
#include "tests/support/ComAssertions.h"

#include <functional>

namespace {

// Gives each test one framework filter with a chosen number of pins and checks that nothing is
// left of it. The module's object count is taken before the test and compared after the filter is
// released, so a reference leaked anywhere in a test fails that test.
class BaseFilterTest : public testing::Test
{
protected:
    void SetUp() override { m_baseline = DsModuleObjectCount(); }
    void TearDown() override
    {
        // Has to come before the comparison, since this reference keeps the filter and its pins
        // alive.
        m_filter.Reset();
        EXPECT_EQ(m_baseline, DsModuleObjectCount()) << "every filter and pin object is gone";
    }
    void Make(int nInputs, int nOutputs)
    {
        // A test may call this again: the assignment drops the reference to the earlier filter,
        // and m_p then points to the new one.
        m_filter = MakeFilter(&m_p, nInputs, nOutputs);
        ASSERT_HR(S_OK, m_p->m_hrConstruct);
    }

    LONG m_baseline = 0;
    // Borrowed from m_filter, for the members that no interface offers.
    CTestFilter* m_p = nullptr;
    ComPtr<IBaseFilter> m_filter;
};

struct FindPinCase
{
    const wchar_t* id;
    // Zero-based, while identifiers start at 1: the text "1" belongs to position 0.
    int position;   // -1: not found
};

class FindPinTest : public BaseFilterTest, public testing::WithParamInterface<FindPinCase>
{
};

TEST_P(FindPinTest, IdentifiersArePositionsReadAsNumbers)
{
    // Two inputs and one output give the identifiers 1 to 3, with the output last.
    Make(2, 1);
    const FindPinCase& c = GetParam();
    ComPtr<IPin> pin;
    HRESULT hr = m_filter->FindPin(c.id, &pin);
    if (c.position < 0) {
        EXPECT_HR(VFW_E_NOT_FOUND, hr);
        EXPECT_EQ(nullptr, pin.Get());
    } else {
        ASSERT_HR(S_OK, hr);
        // Compared as IPin pointers, because the address of the pin object and that of its
        // interface can differ.
        EXPECT_EQ(static_cast<IPin*>(m_p->GetPin(c.position)), pin.Get());
    }
}

// A leading blank, a plus sign and trailing letters are tolerated, so "3x" is 3 and finds position
// 2. Numbers outside 1 to 3 find nothing. Neither does an empty text or a pin name such as
// "Input1": names are no identifiers here.
INSTANTIATE_TEST_SUITE_P(Ids, FindPinTest,
                         testing::Values(FindPinCase{L"1", 0}, FindPinCase{L"2", 1}, FindPinCase{L"3", 2},
                                         FindPinCase{L" 3", 2}, FindPinCase{L"+2", 1}, FindPinCase{L"3x", 2},
                                         FindPinCase{L"0", -1}, FindPinCase{L"4", -1}, FindPinCase{L"-1", -1},
                                         FindPinCase{L"", -1}, FindPinCase{L"Input1", -1},
                                         FindPinCase{L"Output1", -1}));

TEST_F(BaseFilterTest, PinsAreNumberedInputsFirstAndNamedBySerial)
{
    Make(2, 1);
    ASSERT_EQ(3, m_p->GetPinCount());
    // Names count inputs and outputs separately, identifiers run through both. The output is thus
    // "Output1" by name and "3" by identifier.
    const wchar_t* names[] = {L"Input1", L"Input2", L"Output1"};
    const wchar_t* ids[] = {L"1", L"2", L"3"};
    const PIN_DIRECTION dirs[] = {PINDIR_INPUT, PINDIR_INPUT, PINDIR_OUTPUT};
    for (int i = 0; i < 3; ++i) {
        CBasePin* pPin = m_p->GetPin(i);
        ASSERT_NE(nullptr, pPin);
        // The index must lead back to the position the pin came from.
        EXPECT_EQ(i, m_p->GetPinIndex(pPin));
        EXPECT_EQ(ids[i], PinId(pPin));
        EXPECT_EQ(names[i], PinName(pPin));
        EXPECT_EQ(dirs[i], pPin->Direction());
    }
    // Positions just outside either end give null instead of failing, for the combined list and
    // for each direction.
    EXPECT_EQ(nullptr, m_p->GetPin(-1));
    EXPECT_EQ(nullptr, m_p->GetPin(3));
    EXPECT_EQ(nullptr, m_p->GetInputPin(2));
    EXPECT_EQ(nullptr, m_p->GetOutputPin(1));
    EXPECT_HR(E_POINTER, m_filter->FindPin(L"1", nullptr));
    EXPECT_HR(E_POINTER, m_p->GetPin(0)->QueryId(nullptr));

    // A pin of another filter has no position here, and its identifier comes from its own.
    CTestFilter* pOther = nullptr;
    ComPtr<IBaseFilter> other = MakeFilter(&pOther, 1, 1);
    EXPECT_EQ(-1, m_p->GetPinIndex(pOther->GetPin(0)));
    EXPECT_EQ(-1, m_p->GetPinIndex(pOther->GetPin(1)));
    EXPECT_EQ(L"2", PinId(pOther->GetPin(1)));
}

TEST_F(BaseFilterTest, SerialNumbersAreNeverReusedAndPositionsClose)
{
    Make(2, 1);
    // This reference keeps the pin alive after its removal, so its name can still be asked.
    ComPtr<IPin> first(static_cast<IPin*>(m_p->GetInputPin(0)));
    ComPtr<IEnumPins> pins;
    // Made before the removal on purpose, so that it is out of date afterwards.
    ASSERT_HR(S_OK, m_filter->EnumPins(&pins));

    ASSERT_HR(S_OK, m_p->RemoveInputPin(m_p->GetInputPin(0)));
    // The enumerator notices, and the pin outlives its removal while it is referenced.
    IPin* pNext = nullptr;
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, pins->Next(1, &pNext, nullptr));
    EXPECT_EQ(L"Input1", PinName(first.Get()));
    // The identifier is worked out from the current position, which a removed pin no longer has.
    // Its name was fixed at creation and still answers.
    EXPECT_HR(VFW_E_NOT_FOUND, [&] { LPWSTR p = nullptr; return first->QueryId(&p); }());

    // The second input closes the gap: it keeps the name "Input2" but now has the identifier "1".
    EXPECT_EQ(L"Input2", PinName(m_p->GetPin(0)));
    EXPECT_EQ(L"1", PinId(m_p->GetPin(0)));
    EXPECT_EQ(L"2", PinId(m_p->GetPin(1)));   // the output moved up

    ASSERT_HR(S_OK, m_p->AddInputPin());
    // The serial goes on at 3 although "Input1" is free again. The order is now Input2, Input3,
    // Output1, so the output is back at position 2.
    EXPECT_EQ(L"Input3", PinName(m_p->GetInputPin(1)));
    EXPECT_EQ(L"Output1", PinName(m_p->GetPin(2)));

    // A pin that is not in the collection changes nothing.
    EXPECT_HR(E_INVALIDARG, m_p->RemoveInputPin(nullptr));
    CTestFilter* pOther = nullptr;
    ComPtr<IBaseFilter> other = MakeFilter(&pOther, 1, 1);
    // A pin of the right kind but from another filter must be refused as well, not just a null
    // pointer.
    EXPECT_HR(E_INVALIDARG, m_p->RemoveInputPin(pOther->GetInputPin(0)));
    EXPECT_HR(E_INVALIDARG, m_p->RemoveOutputPin(pOther->GetOutputPin(0)));
    EXPECT_EQ(3, m_p->GetPinCount());
}

TEST_F(BaseFilterTest, AFailedPinCreationRestoresTheSerialAndDestroysThePin)
{
    Make(0, 0);
    // Taken after the filter exists, so the comparison below concerns the pin alone.
    const LONG before = DsModuleObjectCount();
    m_p->m_hrFailCreate = E_ABORT;
    // CreateInputPin delivers a finished pin together with E_ABORT. The filter has to pass the
    // error on, keep the pin out of its list and destroy it.
    EXPECT_HR(E_ABORT, m_p->AddInputPin());
    EXPECT_EQ(0, m_p->InputPinCount());
    EXPECT_EQ(before, DsModuleObjectCount());
    m_p->m_hrFailCreate = S_OK;
    ASSERT_HR(S_OK, m_p->AddInputPin());
    // The failed attempt gave its serial back; otherwise this pin would be "Input2".
    EXPECT_EQ(L"Input1", PinName(m_p->GetPin(0)));
}

struct InterfaceCase
{
    // A pointer, because the table refers to the global identifiers.
    const IID* iid;
    const char* name;
    bool onFilter, onInput, onOutput;
};

void PrintTo(const InterfaceCase& c, std::ostream* os) { *os << c.name; }

class InterfaceTest : public BaseFilterTest, public testing::WithParamInterface<InterfaceCase>
{
};

// Asks the filter, an input pin and an output pin for the same interface. A wrong yes fails the
// test just as a wrong no does.
TEST_P(InterfaceTest, FilterAndPinsAnswerTheirInterfaces)
{
    Make(1, 1);
    const InterfaceCase& c = GetParam();
    ComPtr<IUnknown> p;
    EXPECT_EQ(c.onFilter ? S_OK : E_NOINTERFACE, m_filter->QueryInterface(*c.iid, &p));
    p.Reset();
    EXPECT_EQ(c.onInput ? S_OK : E_NOINTERFACE,
              static_cast<IPin*>(m_p->GetInputPin(0))->QueryInterface(*c.iid, &p));
    p.Reset();
    EXPECT_EQ(c.onOutput ? S_OK : E_NOINTERFACE,
              static_cast<IPin*>(m_p->GetOutputPin(0))->QueryInterface(*c.iid, &p));
}

// The two kinds of pin differ only in IMemInputPin. The last row is refused by all three:
// IOvxMediaProperties is reached through the pin's GetMediaProperties and not by a query.
INSTANTIATE_TEST_SUITE_P(
    Iids, InterfaceTest,
    testing::Values(InterfaceCase{&IID_IUnknown, "IUnknown", true, true, true},
                    InterfaceCase{&IID_IBaseFilter, "IBaseFilter", true, false, false},
                    InterfaceCase{&IID_IMediaFilter, "IMediaFilter", true, false, false},
                    InterfaceCase{&IID_IPersist, "IPersist", true, false, false},
                    InterfaceCase{&IID_IPersistStream, "IPersistStream", true, false, false},
                    InterfaceCase{&IID_IAMovieSetup, "IAMovieSetup", true, false, false},
                    InterfaceCase{&IID_ISpecifyPropertyPages, "ISpecifyPropertyPages", true, false, false},
                    InterfaceCase{&IID_IOvxNotifyPropertyPage, "IOvxNotifyPropertyPage", true, false, false},
                    InterfaceCase{&IID_IPin, "IPin", false, true, true},
                    InterfaceCase{&IID_IQualityControl, "IQualityControl", false, true, true},
                    InterfaceCase{&IID_IMemInputPin, "IMemInputPin", false, true, false},
                    InterfaceCase{&IID_IOvxPin, "IOvxPin", false, true, true},
                    InterfaceCase{&IID_IOvxMediaPropertyObject, "IOvxMediaPropertyObject", false, true, true},
                    InterfaceCase{&IID_IOvxMediaProperties, "IOvxMediaProperties", false, false, false}));

// IBaseFilter and IPersistStream each inherit IPersist, so GetClassID can be reached by two
// separate paths that have to agree.
TEST_F(BaseFilterTest, ClassIdentifierComesThroughBothPersistInterfaces)
{
    Make(0, 1);
    CLSID clsid{};
    ASSERT_HR(S_OK, m_filter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_FwTestFilter, clsid);
    ComPtr<IPersistStream> ps;
    ASSERT_HR(S_OK, m_filter.As(&ps));
    // Cleared so that the second call must write the value itself.
    clsid = GUID_NULL;
    ASSERT_HR(S_OK, ps->GetClassID(&clsid));
    EXPECT_EQ(CLSID_FwTestFilter, clsid);
}

TEST_F(BaseFilterTest, APinAnsweredAsMediaPropertyObjectIsThePinForwardingToItsObject)
{
    Make(0, 1);
    IPin* pPin = m_p->GetOutputPin(0);
    ComPtr<IOvxMediaPropertyObject> viaPin, object;
    ASSERT_HR(S_OK, pPin->QueryInterface(IID_PPV_ARGS(&viaPin)));
    ASSERT_HR(S_OK, OvxPin(pPin)->GetMediaPropertyObject(&object));
    // The query returns an interface of the pin, GetMediaPropertyObject the object behind it, so
    // the pointers have to differ.
    EXPECT_NE(viaPin.Get(), object.Get());
    // Same COM identity as the pin.
    ComPtr<IUnknown> a, b;
    // Only the IUnknown pointers decide COM identity; other interface pointers of one object may
    // differ.
    viaPin.As(&a);
    pPin->QueryInterface(IID_PPV_ARGS(&b));
    EXPECT_EQ(a.Get(), b.Get());
    // Writes through the pin land in the object, reads come from it.
    ASSERT_HR(S_OK, viaPin->PutScaleFactor(2.5));
    // Written on one side and read on the other, here and with the offset below in the reverse
    // direction. A pin that kept its own copy would fail.
    ASSERT_HR(S_OK, viaPin->PutQuantity(OVX_QUANTITY_VELOCITY));
    double d = 0;
    UINT q = 0;
    EXPECT_HR(S_OK, object->GetScaleFactor(&d));
    EXPECT_EQ(2.5, d);
    EXPECT_HR(S_OK, object->GetQuantity(&q));
    EXPECT_EQ(UINT(OVX_QUANTITY_VELOCITY), q);
    ASSERT_HR(S_OK, object->PutOffset(-1.25));
    EXPECT_HR(S_OK, viaPin->GetOffset(&d));
    EXPECT_EQ(-1.25, d);

    // An unconnected input pin holds no object: every forwarded operation fails.
    Make(1, 0);
    // From here on a filter with a single input is used; the earlier output pin had an object from
    // the start.
    ComPtr<IOvxMediaPropertyObject> input;
    ASSERT_HR(S_OK, static_cast<IPin*>(m_p->GetInputPin(0))->QueryInterface(IID_PPV_ARGS(&input)));
    EXPECT_HR(E_FAIL, input->GetScaleFactor(&d));
    EXPECT_HR(E_FAIL, input->PutQuantity(1));
    EXPECT_HR(E_FAIL, input->Reset());
}

struct PinInterfaceCase
{
    const char* what;
    bool output;
    HRESULT expected;
    // The operation under test, wrapped so that calls with different parameters fit into one
    // table.
    std::function<HRESULT(IOvxPin*)> call;
};

void PrintTo(const PinInterfaceCase& c, std::ostream* os) { *os << (c.output ? "output " : "input ") << c.what; }

class PinInterfaceTest : public BaseFilterTest, public testing::WithParamInterface<PinInterfaceCase>
{
};

TEST_P(PinInterfaceTest, UnconnectedPinAnswers)
{
    Make(1, 1);
    const PinInterfaceCase& c = GetParam();
    IPin* pPin = c.output ? static_cast<IPin*>(m_p->GetOutputPin(0)) : static_cast<IPin*>(m_p->GetInputPin(0));
    // Compares the exact code, so S_OK and S_FALSE or two different errors are told apart.
    EXPECT_EQ(c.expected, c.call(OvxPin(pPin)));
}

OVX_MEDIA_PROPERTY_RECORD MakeRecord()
{
    OVX_MEDIA_PROPERTY_RECORD r;
    // Clears the whole record first; cbSize has to be set afterwards or it would be wiped as well.
    memset(&r, 0, sizeof(r));
    r.cbSize = sizeof(r);
    return r;
}

// Shared by the table's calls, which capture nothing. They check just the result code, so what one
// call leaves in the record does not matter to the next.
OVX_MEDIA_PROPERTY_RECORD s_record = MakeRecord();

// An unconnected input has no object, so operations that need one answer E_FAIL, whereas an output
// works at once. Setting a null object shows the same difference: an input accepts having none, an
// output answers E_POINTER. A null result pointer is E_POINTER on either pin.
INSTANTIATE_TEST_SUITE_P(
    Operations, PinInterfaceTest,
    testing::Values(
        PinInterfaceCase{"GetMediaPropertyObject(null)", false, E_POINTER, [](IOvxPin* p) { return p->GetMediaPropertyObject(nullptr); }},
        PinInterfaceCase{"GetMediaPropertyObject(null)", true, E_POINTER, [](IOvxPin* p) { return p->GetMediaPropertyObject(nullptr); }},
        PinInterfaceCase{"GetMediaPropertyObject without object", false, E_FAIL,
                         [](IOvxPin* p) { ComPtr<IOvxMediaPropertyObject> o; return p->GetMediaPropertyObject(&o); }},
        PinInterfaceCase{"SetMediaPropertyObject(null)", true, E_POINTER, [](IOvxPin* p) { return p->SetMediaPropertyObject(nullptr); }},
        PinInterfaceCase{"SetMediaPropertyObject(null)", false, S_OK, [](IOvxPin* p) { return p->SetMediaPropertyObject(nullptr); }},
        PinInterfaceCase{"GetMediaProperties(null)", false, E_POINTER, [](IOvxPin* p) { return p->GetMediaProperties(nullptr); }},
        PinInterfaceCase{"GetMediaProperties without object", false, E_FAIL,
                         [](IOvxPin* p) { ComPtr<IOvxMediaProperties> o; return p->GetMediaProperties(&o); }},
        PinInterfaceCase{"GetMediaProperties", true, S_OK,
                         [](IOvxPin* p) { ComPtr<IOvxMediaProperties> o; return p->GetMediaProperties(&o); }},
        PinInterfaceCase{"GetMediaProperties2", true, S_OK,
                         [](IOvxPin* p) { ComPtr<IOvxMediaProperties2> o; return p->GetMediaProperties2(&o); }},
        PinInterfaceCase{"CallMediaProperties", false, E_FAIL, [](IOvxPin* p) { return p->CallMediaProperties(&s_record); }},
        PinInterfaceCase{"CallMediaProperties2", false, E_FAIL, [](IOvxPin* p) { return p->CallMediaProperties2(&s_record); }},
        PinInterfaceCase{"CallMediaProperties", true, S_OK, [](IOvxPin* p) { return p->CallMediaProperties(&s_record); }},
        PinInterfaceCase{"CallMediaProperties2", true, S_OK, [](IOvxPin* p) { return p->CallMediaProperties2(&s_record); }},
        PinInterfaceCase{"GetStreamEnabled(null)", false, E_POINTER, [](IOvxPin* p) { return p->GetStreamEnabled(nullptr); }},
        PinInterfaceCase{"GetStreamEnabled(null)", true, E_POINTER, [](IOvxPin* p) { return p->GetStreamEnabled(nullptr); }},
        PinInterfaceCase{"GetPrerollSampleCount(null)", false, E_POINTER, [](IOvxPin* p) { return p->GetPrerollSampleCount(nullptr); }},
        PinInterfaceCase{"GetPrerollSampleCount(null)", true, E_POINTER, [](IOvxPin* p) { return p->GetPrerollSampleCount(nullptr); }}));

// Writes the record through CallMediaProperties2 and reads it back through CallMediaProperties, so
// both calls must reach the same object. The quantity is then read a third way, through the
// interface the pin hands out.
TEST_F(BaseFilterTest, OutputPinCallsReachTheObjectsPropertyInterfaces)
{
    Make(0, 1);
    IOvxPin* pPin = OvxPin(m_p->GetOutputPin(0));
    OVX_MEDIA_PROPERTY_RECORD set = MakeRecord();
    // Both numbers are exact in binary, so the comparisons need no tolerance.
    set.dScaleFactor = 0.5;
    set.dFullScale = 10.0;
    set.nQuantity = OVX_QUANTITY_ACCELERATION;
    ASSERT_HR(S_OK, pPin->CallMediaProperties2(&set));
    OVX_MEDIA_PROPERTY_RECORD get = MakeRecord();
    ASSERT_HR(S_OK, pPin->CallMediaProperties(&get));
    EXPECT_EQ(0.5, get.dScaleFactor);
    EXPECT_EQ(10.0, get.dFullScale);
    EXPECT_EQ(UINT(OVX_QUANTITY_ACCELERATION), get.nQuantity);
    ComPtr<IOvxMediaProperties> props;
    ASSERT_HR(S_OK, pPin->GetMediaProperties(&props));
    UINT q = 0;
    EXPECT_HR(S_OK, props->GetQuantity(&q));
    EXPECT_EQ(UINT(OVX_QUANTITY_ACCELERATION), q);
}

struct PagesCase
{
    std::vector<GUID> own;
};

void PrintTo(const PagesCase& c, std::ostream* os) { *os << c.own.size() << " own pages"; }

class PagesTest : public BaseFilterTest, public testing::WithParamInterface<PagesCase>
{
};

// {3F1C6A20-5B7E-4D2A-9E11-7A0D5C2B9F20} and ...21
const GUID kPageA = {0x3f1c6a20, 0x5b7e, 0x4d2a, {0x9e, 0x11, 0x7a, 0x0d, 0x5c, 0x2b, 0x9f, 0x20}};
const GUID kPageB = {0x3f1c6a20, 0x5b7e, 0x4d2a, {0x9e, 0x11, 0x7a, 0x0d, 0x5c, 0x2b, 0x9f, 0x21}};

// The filter's own pages keep their order, and the common page is appended last even when there
// are none: no own pages give a list of one, two give three.
TEST_P(PagesTest, OwnPagesComeFirstThenTheCommonPage)
{
    Make(1, 1);
    m_p->m_pages = GetParam().own;
    ComPtr<ISpecifyPropertyPages> spp;
    ASSERT_HR(S_OK, m_filter.As(&spp));
    CAUUID pages{};
    ASSERT_HR(S_OK, spp->GetPages(&pages));
    std::vector<GUID> expected = GetParam().own;
    expected.push_back(CLSID_OvxFilterPropertyPage);
    // Must hold before the loop, which would otherwise read past the returned array.
    ASSERT_EQ(expected.size(), pages.cElems);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], pages.pElems[i]) << i;
    // GetPages allocates the array and the caller frees it.
    CoTaskMemFree(pages.pElems);
}

INSTANTIATE_TEST_SUITE_P(Lists, PagesTest,
                         testing::Values(PagesCase{{}}, PagesCase{{kPageA}}, PagesCase{{kPageA, kPageB}}));

struct EnabledCase
{
    // One flag for each input pin, so the length also sets the number of inputs.
    std::vector<UINT> inputs;
    UINT expected;
};

void PrintTo(const EnabledCase& c, std::ostream* os)
{
    *os << "inputs";
    for (UINT b : c.inputs)
        *os << (b ? " on" : " off");
}

class StreamEnabledAcrossTest : public BaseFilterTest, public testing::WithParamInterface<EnabledCase>
{
};

TEST_P(StreamEnabledAcrossTest, OutputsCarryTheCombinedInputFlag)
{
    const EnabledCase& c = GetParam();
    // Two outputs, to show that the result goes to all of them and not just to the first.
    Make(int(c.inputs.size()), 2);
    for (size_t i = 0; i < c.inputs.size(); ++i)
        m_p->In(int(i))->SetStreamEnabled(c.inputs[i]);
    // Start from the opposite of the expected value so that both outputs must be written.
    for (int o = 0; o < 2; ++o)
        static_cast<IOvxPin*>(m_p->Out(o))->SetStreamEnabled(!c.expected);
    // The flag passed in is deliberately the opposite of the expected one, so the result must come
    // from the pins' own flags. Without inputs In(0) is null, and the hook has to cope with that.
    EXPECT_HR(S_OK, m_p->InputStreamEnabledChanged(m_p->In(0), c.inputs.empty() ? FALSE : !c.expected));
    for (int o = 0; o < 2; ++o)
        EXPECT_EQ(c.expected, StreamEnabledOf(m_p->Out(o))) << o;
    // Neither TRUE nor FALSE, so an unwritten result is noticed.
    UINT b = 7;
    EXPECT_HR(S_OK, m_p->GetInputsStreamEnabled(&b));
    EXPECT_EQ(c.expected, b);
}

// The inputs combine as a logical AND: one disabled input disables the outputs, at whichever
// position it stands. With no inputs the result is TRUE.
INSTANTIATE_TEST_SUITE_P(Flags, StreamEnabledAcrossTest,
                         testing::Values(EnabledCase{{}, TRUE}, EnabledCase{{TRUE}, TRUE}, EnabledCase{{FALSE}, FALSE},
                                         EnabledCase{{TRUE, TRUE}, TRUE}, EnabledCase{{TRUE, FALSE}, FALSE},
                                         EnabledCase{{FALSE, TRUE}, FALSE}));

TEST_F(BaseFilterTest, InputPinsGetTheLargestOutputPrerollCount)
{
    Make(2, 2);
    // Setting an output count runs the hook; the other output still has its count.
    ASSERT_HR(S_OK, OvxPin(m_p->Out(0))->SetPrerollSampleCount(3));
    // Both inputs get the count, not just one.
    EXPECT_EQ(3u, PrerollOf(m_p->In(0)));
    EXPECT_EQ(3u, PrerollOf(m_p->In(1)));
    ASSERT_HR(S_OK, OvxPin(m_p->Out(1))->SetPrerollSampleCount(7));
    // The larger of 3 and 7.
    EXPECT_EQ(7u, PrerollOf(m_p->In(0)));
    EXPECT_EQ(7u, PrerollOf(m_p->In(1)));
    ASSERT_HR(S_OK, OvxPin(m_p->Out(1))->SetPrerollSampleCount(1));
    // Lowering the second output to 1 brings the inputs back to 3. The maximum is worked out anew
    // each time; a filter that only ever raised it would stay at 7.
    EXPECT_EQ(3u, PrerollOf(m_p->In(0)));
    EXPECT_EQ(3u, PrerollOf(m_p->In(1)));
}

TEST_F(BaseFilterTest, WalkFindsNothingFromAnUnconnectedPinAndChecksTheDirection)
{
    Make(1, 1);
    COrvaInterfaceList found;
    // Nothing is connected, so the walk succeeds with an empty list. Finding nothing is no error.
    EXPECT_HR(S_OK, m_p->FindConnectedPins(PINDIR_INPUT, m_p->In(0), IID_IOvxPin, &found));
    EXPECT_TRUE(found.IsEmpty());
    EXPECT_HR(S_OK, m_p->FindConnectedPins(PINDIR_OUTPUT, m_p->Out(0), IID_IOvxPin, &found));
    EXPECT_TRUE(found.IsEmpty());
    // The direction must match the pin the walk starts from, so each of these pairs is refused.
    EXPECT_HR(E_INVALIDARG, m_p->FindConnectedPins(PINDIR_OUTPUT, m_p->In(0), IID_IOvxPin, &found));
    EXPECT_HR(E_INVALIDARG, m_p->FindConnectedPins(PINDIR_INPUT, m_p->Out(0), IID_IOvxPin, &found));
}

TEST_F(BaseFilterTest, ReconnectionIsRequestedOnceUntilAnAllocatorArrives)
{
    Make(1, 1);
    const CMediaType mt = MakeFwType();
    // Outside a graph the request itself fails; what counts is that it is made only once.
    const HRESULT hrAsked = m_p->In(0)->RequestReconnect(&mt);
    // The actual code is kept in hrAsked and serves below as the sign that a request was really
    // made.
    EXPECT_TRUE(FAILED(hrAsked));
    // S_OK means that the pin remembered its open request and did not ask again, since asking
    // would have failed.
    EXPECT_HR(S_OK, m_p->In(0)->RequestReconnect(&mt));
    ComPtr<IMemAllocator> alloc;
    ASSERT_HR(S_OK, m_p->In(0)->GetAllocator(&alloc));
    // An arriving allocator shows that the connection was made anew, so the pin forgets the open
    // request and the next one is really made.
    ASSERT_HR(S_OK, m_p->In(0)->NotifyAllocator(alloc.Get(), FALSE));
    EXPECT_EQ(hrAsked, m_p->In(0)->RequestReconnect(&mt));

    // The output pin remembers on its own: the input's requests have not used up its first one.
    EXPECT_EQ(hrAsked, m_p->Out(0)->RequestReconnect(&mt));
    EXPECT_HR(S_OK, m_p->Out(0)->RequestReconnect(&mt));
}

TEST_F(BaseFilterTest, InputPinHandsOutTheFrameworkAllocator)
{
    Make(1, 0);
    ComPtr<IMemAllocator> a, b;
    ASSERT_HR(S_OK, m_p->In(0)->GetAllocator(&a));
    ASSERT_HR(S_OK, m_p->In(0)->GetAllocator(&b));
    // The second call must return the allocator of the first and not create another.
    EXPECT_EQ(a.Get(), b.Get());
    ComPtr<IUnknown> ovx;
    // Having this interface distinguishes the framework's allocator from the platform's.
    EXPECT_HR(S_OK, a->QueryInterface(IID_IOvxAllocator, &ovx));
    EXPECT_HR(E_POINTER, m_p->In(0)->GetAllocator(nullptr));
}

TEST_F(BaseFilterTest, FlushingTwiceBeginsOnceAndEndingWithoutBeginningDoesNothing)
{
    Make(1, 0);
    CTestInputPin* pIn = m_p->In(0);
    // Ending comes first here, on a pin that never began a flush.
    EXPECT_HR(S_OK, pIn->EndFlush());
    EXPECT_FALSE(pIn->IsFlushing());
    EXPECT_HR(S_OK, pIn->BeginFlush());
    EXPECT_TRUE(pIn->IsFlushing());
    // The error mark serves as a probe: the platform's EndFlush clears it, so its state tells
    // whether that code ran.
    pIn->SetRunTimeError();
    EXPECT_HR(S_OK, pIn->BeginFlush());
    // One end is enough after two begins, so flushes are not counted.
    EXPECT_HR(S_OK, pIn->EndFlush());
    EXPECT_FALSE(pIn->IsFlushing());
    EXPECT_FALSE(pIn->IsRunTimeError()) << "the platform's end of flush ran";
    // Set again with no flush under way. This time the mark has to survive.
    pIn->SetRunTimeError();
    EXPECT_HR(S_OK, pIn->EndFlush());
    EXPECT_TRUE(pIn->IsRunTimeError()) << "an end of flush without a flush does nothing";
}

// ---------------------------------------------------------------------------------------------
// Copying the sample properties

class InitializeOutputSampleTest : public BaseFilterTest
{
protected:
    void SetUp() override
    {
        BaseFilterTest::SetUp();
        Make(1, 1);
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxMemAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_alloc)));
        // Two buffers of 64 bytes, byte alignment and no prefix: one buffer for each of the two
        // samples.
        ALLOCATOR_PROPERTIES want{2, 64, 1, 0}, actual{};
        ASSERT_HR(S_OK, m_alloc->SetProperties(&want, &actual));
        // An allocator hands out buffers only once it is committed. After the two calls below none
        // is free, and a third would wait.
        ASSERT_HR(S_OK, m_alloc->Commit());
        ASSERT_HR(S_OK, m_alloc->GetBuffer(&m_in, nullptr, nullptr, 0));
        ASSERT_HR(S_OK, m_alloc->GetBuffer(&m_out, nullptr, nullptr, 0));
    }
    // The samples go back first, then the allocator is decommitted and released. The base class
    // counts objects last, so anything still held here would be reported as a leak.
    void TearDown() override
    {
        m_in.Reset();
        m_out.Reset();
        if (m_alloc)
            m_alloc->Decommit();
        m_alloc.Reset();
        BaseFilterTest::TearDown();
    }
    // Reads the flags from the sample's property block, which holds them together, while
    // IMediaSample has a separate getter for each.
    DWORD OutFlags()
    {
        ComPtr<IMediaSample2> s2;
        EXPECT_HR(S_OK, m_out.As(&s2));
        AM_SAMPLE2_PROPERTIES p{};
        EXPECT_HR(S_OK, s2->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)));
        return p.dwSampleFlags;
    }

    ComPtr<IMemAllocator> m_alloc;
    ComPtr<IMediaSample> m_in, m_out;
};

struct FlagsCase
{
    DWORD inFlags;
    // The output sample carries a new media type before the copy.
    bool outTypeChanged;
    DWORD expectedFlags;
};

void PrintTo(const FlagsCase& c, std::ostream* os)
{
    *os << "in 0x" << std::hex << c.inFlags << (c.outTypeChanged ? " out type changed" : "");
}

class InitializeFlagsTest : public InitializeOutputSampleTest, public testing::WithParamInterface<FlagsCase>
{
};

constexpr DWORD kTimes = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;

TEST_P(InitializeFlagsTest, OutputTakesTheRecordedInputFlagsButKeepsItsTypeChange)
{
    const FlagsCase& c = GetParam();
    // Stands in for a received sample: the test writes the pin's recorded properties directly, and
    // the filter takes flags and times from there, not from m_in.
    AM_SAMPLE2_PROPERTIES& in = *m_p->In(0)->SampleProps();
    in = AM_SAMPLE2_PROPERTIES{};
    in.dwSampleFlags = c.inFlags;
    // A value without meaning, chosen nonzero so that a missing copy shows.
    in.dwTypeSpecificFlags = 0x55;
    in.tStart = 1000;
    in.tStop = 2000;
    if (c.outTypeChanged) {
        // A rate other than the default makes a different type. Setting it on the sample is what
        // raises its AM_SAMPLE_TYPECHANGED flag.
        CMediaType mt = MakeFwType(48000);
        ASSERT_HR(S_OK, m_out->SetMediaType(&mt));
    }
    ASSERT_HR(S_OK, m_p->InitializeOutputSample(m_p->In(0), m_p->Out(0), m_in.Get(), m_out.Get()));
    EXPECT_EQ(c.expectedFlags, OutFlags());
    ComPtr<IMediaSample2> s2;
    ASSERT_HR(S_OK, m_out.As(&s2));
    AM_SAMPLE2_PROPERTIES p{};
    ASSERT_HR(S_OK, s2->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)));
    EXPECT_EQ(0x55u, p.dwTypeSpecificFlags);
    // The times count only with this flag; without it the output has none to compare.
    if (c.inFlags & AM_SAMPLE_TIMEVALID) {
        REFERENCE_TIME t0 = 0, t1 = 0;
        EXPECT_TRUE(SUCCEEDED(m_out->GetTime(&t0, &t1)));
        EXPECT_EQ(1000, t0);
        EXPECT_EQ(2000, t1);
    }
    // The separate getters have to agree with the combined flags checked above.
    EXPECT_EQ((c.inFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE, m_out->IsPreroll());
    EXPECT_EQ((c.inFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE, m_out->IsDiscontinuity());
}

// The type change flag belongs to the output alone. The input's is dropped, so TYPECHANGED with
// SPLICEPOINT leaves SPLICEPOINT, while the output's own is kept and joined with the copied flags,
// as in the row with PREROLL.
INSTANTIATE_TEST_SUITE_P(
    Flags, InitializeFlagsTest,
    testing::Values(FlagsCase{0, false, 0}, FlagsCase{kTimes, false, kTimes},
                    FlagsCase{AM_SAMPLE_PREROLL | AM_SAMPLE_SPLICEPOINT, false, AM_SAMPLE_PREROLL | AM_SAMPLE_SPLICEPOINT},
                    FlagsCase{AM_SAMPLE_DATADISCONTINUITY | kTimes, false, AM_SAMPLE_DATADISCONTINUITY | kTimes},
                    FlagsCase{0, true, AM_SAMPLE_TYPECHANGED},
                    FlagsCase{AM_SAMPLE_PREROLL, true, AM_SAMPLE_PREROLL | AM_SAMPLE_TYPECHANGED},
                    FlagsCase{AM_SAMPLE_TYPECHANGED | AM_SAMPLE_SPLICEPOINT, false, AM_SAMPLE_SPLICEPOINT}));

TEST_F(InitializeOutputSampleTest, PropertyBlockAndMediaTimeAreCopied)
{
    ComPtr<IOvxMediaSampleProp> in, out;
    ASSERT_HR(S_OK, m_in->QueryInterface(IID_PPV_ARGS(&in)));
    ASSERT_HR(S_OK, m_out->QueryInterface(IID_PPV_ARGS(&out)));
    ASSERT_HR(S_OK, in->PutBlockStart(TRUE));
    ASSERT_HR(S_OK, in->PutFactor(2.5));
    ASSERT_HR(S_OK, in->PutBlockTime(1.5, 2.5, TRUE));
    // Set on the output only, to show that the copy replaces old values and does not just add the
    // ones the input has set.
    ASSERT_HR(S_OK, out->PutOverrange(TRUE));
    LONGLONG m0 = 10, m1 = 20;
    ASSERT_HR(S_OK, m_in->SetMediaTime(&m0, &m1));
    *m_p->In(0)->SampleProps() = AM_SAMPLE2_PROPERTIES{};

    // The block properties and the media time come from the input sample itself; the recorded
    // properties were cleared just above and contribute nothing here.
    ASSERT_HR(S_OK, m_p->InitializeOutputSample(m_p->In(0), m_p->Out(0), m_in.Get(), m_out.Get()));
    BOOL b = FALSE;
    double d = 0, d2 = 0;
    EXPECT_HR(S_OK, out->GetBlockStart(&b));
    EXPECT_TRUE(b);
    EXPECT_HR(S_OK, out->GetFactor(&d));
    EXPECT_EQ(2.5, d);
    EXPECT_HR(S_OK, out->GetBlockTime(&d, &d2, &b));
    EXPECT_EQ(1.5, d);
    EXPECT_TRUE(b);
    EXPECT_HR(S_OK, out->GetOverrange(&b));
    EXPECT_FALSE(b) << "the whole block was replaced";
    LONGLONG t0 = 0, t1 = 0;
    ASSERT_HR(S_OK, m_out->GetMediaTime(&t0, &t1));
    EXPECT_EQ(10, t0);
    EXPECT_EQ(20, t1);

    // An input without media time clears the output's.
    ASSERT_HR(S_OK, m_in->SetMediaTime(nullptr, nullptr));
    ASSERT_HR(S_OK, m_p->InitializeOutputSample(m_p->In(0), m_p->Out(0), m_in.Get(), m_out.Get()));
    // The output still had 10 and 20 from the first copy, so a copy that merely skipped a missing
    // media time would leave them and fail here.
    EXPECT_NE(S_OK, m_out->GetMediaTime(&t0, &t1));
}

} // namespace
