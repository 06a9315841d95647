// The Int / Diff filter as host applications use it, in a real graph: blocks interrupted by a
// new block, by the end of the stream, by a seek (flush) or by a stop and restart; a disabled
// output; settings changed on a connected filter; output types a host proposes; the preroll
// count across a platform filter in the middle.
//
// The streaming cases are one table: each scenario drives the graph (pushes, flushes, stops,
// runs) and names the sample records the recorder must hold afterwards. Pass-through (order 0)
// of int16 ramps keeps every value recognisable: a value tells which block it came from.
#include "tests/harness/HarnessTestSupport.h"

#include <mmreg.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

using namespace Orvanta::Testing;

namespace
{
constexpr double Fs = 1000.0;
constexpr HRESULT E_ORVA_ASSERTION_CODE = static_cast<HRESULT>(0x80434343);

ComPtr<IOvxPin> OvxPinOf(IPin* pPin)
{
    ComPtr<IOvxPin> sp;
    if (pPin)
        pPin->QueryInterface(IID_PPV_ARGS(&sp));
    return sp;
}

ComPtr<IPin> PinOf(IBaseFilter* pFilter, const wchar_t* pszId)
{
    ComPtr<IPin> sp;
    if (pFilter)
        pFilter->FindPin(pszId, &sp);
    return sp;
}

// The filter under test with its order (and ratio) set.
ComPtr<IBaseFilter> MakeIntDiff(int nOrder, double dRatio = 0.5)
{
    ComPtr<IBaseFilter> spFilter;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
    ComPtr<IOvxIntDiff2> spParams;
    if (spFilter && SUCCEEDED(spFilter.As(&spParams))) {
        EXPECT_HR(S_OK, spParams->SetBwToSampleFreq(dRatio));
        EXPECT_HR(S_OK, spParams->SetOrderOfIntegration(nOrder));
    }
    return spFilter;
}

// The stream the harness's source delivers is labelled velocity.
HRESULT SourceCarriesVelocity(CGraphHarness& h)
{
    ComPtr<IOvxMediaPropertyObject> spObject;
    const HRESULT hr = h.Source()->GetMediaPropertyObject(&spObject);
    return FAILED(hr) ? hr : spObject->PutQuantity(OVX_QUANTITY_VELOCITY);
}

ComPtr<IOvxIntDiff2> Params(IBaseFilter* pFilter)
{
    ComPtr<IOvxIntDiff2> sp;
    if (pFilter)
        pFilter->QueryInterface(IID_PPV_ARGS(&sp));
    return sp;
}

BlockProperties BlockStart(double dBlockTime = 0.0)
{
    return BlockProperties()
        .Flags(OVX_SAMPLE_FLAG_BLOCKSTART)
        .SampleFlags(AM_SAMPLE_DATADISCONTINUITY)
        .StreamTime(0)
        .BlockTime(dBlockTime);
}

// Media samples the source has delivered and the result of its last delivery, once at least
// nDelivered went out (false after a few seconds).
bool WaitForDeliveries(CGraphHarness& h, ULONG nDelivered, HRESULT* phrLast = nullptr)
{
    const ULONGLONG tEnd = GetTickCount64() + 5000;
    for (;;) {
        ULONG n = 0;
        HRESULT hr = S_OK;
        h.Source()->GetDeliveryState(&n, &hr);
        if (n >= nDelivered) {
            if (phrLast)
                *phrLast = hr;
            return true;
        }
        if (GetTickCount64() >= tEnd)
            return false;
        Sleep(1);
    }
}

// One expected sample record: its value count, the first of its consecutive ramp values (NaN
// when the values are not a ramp of the input), and the flags that tell where it belongs.
struct Expected
{
    size_t nValues;
    float fFirst;
    bool bBlockStart;
    bool bPreroll;
};

constexpr float NotARamp = NAN;

struct Scenario;
using Script = std::function<void(const Scenario&, CGraphHarness&, IBaseFilter*)>;

struct Scenario
{
    const char* name;
    int nOrder;
    UINT nPreroll;            // asked by the recorder before connecting
    ULONG nValuesPerSample;   // of the source; the filter's output samples hold as many
    Script drive;
    std::vector<Expected> expected;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Runs once to completion.
void RunToCompletion(CGraphHarness& h) { ASSERT_HR(S_OK, h.Run(5000)); }

// Starts the graph without end of stream, waits until the source has delivered n samples.
void StartAndDeliver(CGraphHarness& h, ULONG n)
{
    ASSERT_HR(S_OK, h.Source()->SetEndOfStream(FALSE));
    ASSERT_HR(S_OK, h.Start());
    ASSERT_TRUE(WaitForDeliveries(h, n));
}

// Lets the source end the stream and waits for the end of stream at the recorder.
void FinishRunning(CGraphHarness& h)
{
    const size_t nBefore = h.Records().size();
    ASSERT_HR(S_OK, h.Source()->SetEndOfStream(TRUE));
    const ULONGLONG tEnd = GetTickCount64() + 5000;
    bool bEnded = false;
    while (!bEnded && GetTickCount64() < tEnd) {
        const auto records = h.Records();
        for (size_t i = nBefore; i < records.size(); ++i)
            bEnded = bEnded || records[i].record.eKind == OVX_RECORD_END_OF_STREAM;
        if (!bEnded)
            Sleep(1);
    }
    EXPECT_TRUE(bEnded) << "end of stream reaches the recorder";
    ASSERT_HR(S_OK, h.Stop());
}

void Flush(IBaseFilter* pFilter)
{
    ComPtr<IPin> spIn = PinOf(pFilter, L"1");
    ASSERT_TRUE(spIn);
    ASSERT_HR(S_OK, spIn->BeginFlush());
    ASSERT_HR(S_OK, spIn->EndFlush());
}

const Scenario kScenarios[] = {
    {"ABlockStartSendsTheInterruptedBlockAheadAsAShortSample", 0, 0, 16,
     [](const Scenario&, CGraphHarness& h, IBaseFilter*) {
         ASSERT_HR(S_OK, h.Push(Ramp<short>(10, 100), BlockStart()));
         ASSERT_HR(S_OK, h.Push(Ramp<short>(20, 200), BlockStart(1.0)));
         RunToCompletion(h);
     },
     {{10, 100, true, false}, {16, 200, true, false}, {4, 216, false, false}}},

    {"EndOfStreamDeliversThePartFilledSample", 0, 0, 16,
     [](const Scenario&, CGraphHarness& h, IBaseFilter*) {
         ASSERT_HR(S_OK, h.Push(Ramp<short>(40, 0), BlockStart()));
         RunToCompletion(h);
     },
     {{16, 0, true, false}, {16, 16, false, false}, {8, 32, false, false}}},

    {"AFlushDropsThePendingSampleSoTheBlockAfterTheSeekIsWhole", 0, 0, 16,
     [](const Scenario&, CGraphHarness& h, IBaseFilter* pFilter) {
         ASSERT_HR(S_OK, h.Push(Ramp<short>(10, 100), BlockStart()));
         StartAndDeliver(h, 1);
         Flush(pFilter);
         // After the seek the source continues without a block start of its own at first.
         ASSERT_HR(S_OK, h.Push(Ramp<short>(6, 150), BlockProperties()));
         ASSERT_HR(S_OK, h.Push(Ramp<short>(20, 200), BlockStart(5.0)));
         FinishRunning(h);
     },
     {{16, 200, true, false}, {4, 216, false, false}}},

    {"SamplesThatArriveWhileFlushingAreRefused", 0, 0, 8,
     [](const Scenario&, CGraphHarness& h, IBaseFilter* pFilter) {
         ComPtr<IPin> spIn = PinOf(pFilter, L"1");
         ASSERT_TRUE(spIn);
         ASSERT_HR(S_OK, h.Source()->SetEndOfStream(FALSE));
         ASSERT_HR(S_OK, h.Start());
         ASSERT_HR(S_OK, spIn->BeginFlush());
         ASSERT_HR(S_OK, h.Push(Ramp<short>(20, 0), BlockStart()));
         HRESULT hrLast = E_FAIL;
         ASSERT_TRUE(WaitForDeliveries(h, 1, &hrLast));
         EXPECT_HR(S_FALSE, hrLast) << "refused, and the source stops pushing";
         ASSERT_HR(S_OK, spIn->EndFlush());
         ASSERT_HR(S_OK, h.Stop());
     },
     {}},

    {"AStopEndsTheBlockAndARestartWithoutFlagsStartsNoNewOne", 0, 0, 16,
     [](const Scenario&, CGraphHarness& h, IBaseFilter*) {
         ASSERT_HR(S_OK, h.Push(Ramp<short>(10, 100), BlockStart()));
         StartAndDeliver(h, 1);
         ASSERT_HR(S_OK, h.Stop());
         ASSERT_HR(S_OK, h.Source()->SetEndOfStream(TRUE));
         // Neither a discontinuity nor a block start: these values belong to no block.
         ASSERT_HR(S_OK, h.Push(Ramp<short>(20, 200), BlockProperties()));
         ASSERT_HR(S_OK, h.Push(Ramp<short>(20, 300), BlockStart(2.0)));
         RunToCompletion(h);
     },
     {{16, 300, true, false}, {4, 316, false, false}}},

    {"ARestartedDifferentiatorNeedsNoDiscontinuity", -1, 0, 16,
     [](const Scenario&, CGraphHarness& h, IBaseFilter*) {
         ASSERT_HR(S_OK, h.Push(Ramp<short>(30, 0), BlockStart()));
         StartAndDeliver(h, 2);
         ASSERT_HR(S_OK, h.Stop());
         ASSERT_HR(S_OK, h.Source()->SetEndOfStream(TRUE));
         ASSERT_HR(S_OK, h.Recorder()->ClearRecords());
         BlockProperties p = BlockStart(3.0);
         p.dwSampleFlags = 0;
         ASSERT_HR(S_OK, h.Push(Ramp<short>(40, 0), p));
         RunToCompletion(h);
         HRESULT hrLast = E_FAIL;
         ASSERT_TRUE(WaitForDeliveries(h, 1, &hrLast));
         EXPECT_HR(S_OK, hrLast);
         const auto samples = h.Samples();
         ASSERT_FALSE(samples.empty());
         EXPECT_TRUE(samples[0].IsDiscontinuity()) << "the restart is a discontinuity downstream";
         size_t n = 0;
         for (const auto& s : samples)
             n += s.Values<float>().size();
         // The element's history takes the first values; the rest come out as main data.
         EXPECT_GT(n, 20u);
         EXPECT_LE(n, 40u);
     },
     {}},

    {"ADisabledOutputDropsItsSamplesAndTheStreamStillEnds", 0, 0, 16,
     [](const Scenario&, CGraphHarness& h, IBaseFilter* pFilter) {
         ComPtr<IOvxPin> spOut = OvxPinOf(PinOf(pFilter, L"2").Get());
         ASSERT_TRUE(spOut);
         ASSERT_HR(S_OK, spOut->SetStreamEnabled(FALSE));
         ASSERT_HR(S_OK, h.Push(Ramp<short>(40, 0), BlockStart()));
         RunToCompletion(h);
         ULONG n = 0;
         HRESULT hrLast = E_FAIL;
         ASSERT_HR(S_OK, h.Source()->GetDeliveryState(&n, &hrLast));
         EXPECT_EQ(n, 3u);
         EXPECT_HR(S_OK, hrLast);
     },
     {}},

    {"AnOrderChangedWhileConnectedAsksForItsPrerollAtOnce", 0, 4, 16,
     [](const Scenario&, CGraphHarness& h, IBaseFilter* pFilter) {
         ComPtr<IOvxMediaPropertyObject> spIn;
         ASSERT_HR(S_OK, h.Source()->GetMediaPropertyObject(&spIn));
         ComPtr<IOvxMediaProperties> spInProps;
         ASSERT_HR(S_OK, spIn.As(&spInProps));
         // (Set after the connection: the source's object is shared with the filter's input.)
         ASSERT_HR(S_OK, spInProps->SetQuantity(OVX_QUANTITY_VELOCITY, TRUE));
         ASSERT_HR(S_OK, Params(pFilter)->SetOrderOfIntegration(-1));
         UINT nAsked = 0;
         ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&nAsked, nullptr));
         EXPECT_EQ(nAsked, 12u) << "4 asked downstream and the differentiator's 8";
         ComPtr<IOvxMediaPropertyObject> spOut;
         ASSERT_HR(S_OK, h.Recorder()->GetMediaPropertyObject(&spOut));
         UINT nQuantity = 0;
         double dScale = 0;
         ASSERT_HR(S_OK, spOut->GetQuantity(&nQuantity));
         ASSERT_HR(S_OK, spOut->GetScaleFactor(&dScale));
         EXPECT_EQ(nQuantity, static_cast<UINT>(OVX_QUANTITY_ACCELERATION));
         EXPECT_NEAR(dScale, 6.283185307179586 * Fs / 0.5, 1e-9);

         // One block: 12 leading preroll values, 40 main values, 12 trailing preroll values.
         ASSERT_HR(S_OK, h.Push(Ramp<short>(12, 0), BlockStart(-0.012).SampleFlags(AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_PREROLL)));
         ASSERT_HR(S_OK, h.Push(Ramp<short>(40, 12), BlockProperties().BlockTime(0.0)));
         ASSERT_HR(S_OK, h.Push(Ramp<short>(12, 52), BlockProperties().SampleFlags(AM_SAMPLE_PREROLL).BlockTime(0.040)));
         RunToCompletion(h);

         // Back to pass-through: the output carries the input's quantity again.
         ASSERT_HR(S_OK, Params(pFilter)->SetOrderOfIntegration(0));
         ASSERT_HR(S_OK, spOut->GetQuantity(&nQuantity));
         EXPECT_EQ(nQuantity, static_cast<UINT>(OVX_QUANTITY_VELOCITY));
         ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&nAsked, nullptr));
         EXPECT_EQ(nAsked, 4u);
     },
     {{4, NotARamp, true, true},
      {16, NotARamp, false, false},
      {16, NotARamp, false, false},
      {8, NotARamp, false, false},
      {4, NotARamp, false, true}}},
};

class HostScenario : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(HostScenario, DeliversEachBlockWholeAndNothingOfAnother)
{
    const Scenario& s = GetParam();
    ComPtr<IBaseFilter> spFilter = MakeIntDiff(s.nOrder);
    ASSERT_TRUE(spFilter);
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, h.Recorder()->SetPrerollSampleCount(s.nPreroll));
    ASSERT_HR(S_OK, h.SetFormat(Int16Audio(Fs), s.nValuesPerSample, 4));
    ASSERT_HR(S_OK, h.Connect(spFilter.Get()));

    s.drive(s, h, spFilter.Get());
    if (HasFatalFailure())
        return;

    const auto samples = h.Samples();
    if (s.expected.empty() && s.nOrder != 0)
        return;   // the script judged the values itself
    ASSERT_EQ(samples.size(), s.expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const Expected& e = s.expected[i];
        const std::vector<float> v = samples[i].Values<float>();
        ASSERT_EQ(v.size(), e.nValues);
        if (!std::isnan(e.fFirst)) {
            for (size_t k = 0; k < v.size(); ++k)
                EXPECT_EQ(v[k], e.fFirst + static_cast<float>(k)) << "value " << k;
        }
        EXPECT_EQ(samples[i].Has(OVX_SAMPLE_FLAG_BLOCKSTART), e.bBlockStart);
        EXPECT_EQ(samples[i].IsPreroll(), e.bPreroll);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });
}

namespace
{
// An owned copy of a media type with its format block.
struct OwnedType
{
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> format;
    AM_MEDIA_TYPE* Get()
    {
        mt.pbFormat = format.empty() ? nullptr : format.data();
        mt.cbFormat = static_cast<ULONG>(format.size());
        return &mt;
    }
};

OwnedType FirstOfferedType(IPin* pOutput)
{
    OwnedType t;
    ComPtr<IEnumMediaTypes> spEnum;
    EXPECT_HR(S_OK, pOutput->EnumMediaTypes(&spEnum));
    AM_MEDIA_TYPE* pmt = nullptr;
    if (spEnum && spEnum->Next(1, &pmt, nullptr) == S_OK && pmt) {
        t.mt = *pmt;
        t.format.assign(pmt->pbFormat, pmt->pbFormat + pmt->cbFormat);
        if (pmt->pUnk)
            pmt->pUnk->Release();
        t.mt.pUnk = nullptr;
        CoTaskMemFree(pmt->pbFormat);
        CoTaskMemFree(pmt);
    }
    EXPECT_GE(t.format.size(), sizeof(WAVEFORMATEX) - 2);
    return t;
}

WAVEFORMATEX& Wave(OwnedType& t) { return *reinterpret_cast<WAVEFORMATEX*>(t.format.data()); }

struct OutputTypeCase
{
    const char* name;
    void (*change)(OwnedType&);
    HRESULT hrExpected;
};

void PrintTo(const OutputTypeCase& c, std::ostream* os) { *os << c.name; }

const OutputTypeCase kOutputTypes[] = {
    {"TheOfferedType", [](OwnedType&) {}, S_OK},
    {"DoublePrecision", [](OwnedType& t) {
         Wave(t).wBitsPerSample = 64;
         Wave(t).nBlockAlign = 8;
         Wave(t).nAvgBytesPerSec = 8 * Wave(t).nSamplesPerSec;
     }, S_OK},
    {"AnotherRate", [](OwnedType& t) {
         Wave(t).nSamplesPerSec = 48000;
         Wave(t).nAvgBytesPerSec = 4 * 48000;
     }, VFW_E_TYPE_NOT_ACCEPTED},
    {"TwoChannels", [](OwnedType& t) {
         Wave(t).nChannels = 2;
         Wave(t).nBlockAlign = 8;
     }, VFW_E_TYPE_NOT_ACCEPTED},
    {"AnotherKind", [](OwnedType& t) {
         t.mt.majortype = MEDIATYPE_SignalIntRate;
         t.mt.subtype = MEDIASUBTYPE_Signal;
         t.mt.formattype = FORMAT_SignalIntRate;
         Wave(t).wFormatTag = 0xB381;
     }, VFW_E_TYPE_NOT_ACCEPTED},
};

class OutputType : public ::testing::TestWithParam<OutputTypeCase>
{
};

// A host that proposes the output type itself (ConnectDirect with a type) gets it only when it
// has the input's rate, kind and one channel: downstream reads the values at that rate.
TEST_P(OutputType, MustHaveTheInputsRateKindAndChannel)
{
    const OutputTypeCase& c = GetParam();
    ComPtr<IBaseFilter> spFilter = MakeIntDiff(0);
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, h.SetFormat(Int16Audio(Fs)));
    ASSERT_HR(S_OK, h.Graph()->AddFilter(spFilter.Get(), L"Int / Diff"));
    ComPtr<IPin> spIn = PinOf(spFilter.Get(), L"1"), spOut = PinOf(spFilter.Get(), L"2");
    ASSERT_HR(S_OK, h.Graph()->ConnectDirect(h.SourcePin(), spIn.Get(), nullptr));
    OwnedType t = FirstOfferedType(spOut.Get());
    c.change(t);
    EXPECT_HR(c.hrExpected, h.Graph()->ConnectDirect(spOut.Get(), h.RecorderPin(), t.Get()));
    if (c.hrExpected == S_OK) {
        AM_MEDIA_TYPE mt{};
        ASSERT_HR(S_OK, h.RecorderPin()->ConnectionMediaType(&mt));
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec, 1000u);
        CoTaskMemFree(mt.pbFormat);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OutputType, ::testing::ValuesIn(kOutputTypes),
                         [](const ::testing::TestParamInfo<OutputTypeCase>& info) { return std::string(info.param.name); });

std::wstring ErrorDescription()
{
    IErrorInfo* pInfo = nullptr;
    std::wstring s;
    if (GetErrorInfo(0, &pInfo) == S_OK && pInfo) {
        BSTR b = nullptr;
        if (SUCCEEDED(pInfo->GetDescription(&b)) && b)
            s = b;
        SysFreeString(b);
        pInfo->Release();
    }
    return s;
}

// A differentiating filter needs the bandwidth ratio for its output scale. Without it (the
// default 0) the failure reaches the host with the assertion and its text: the connection of a
// filter set to differentiate fails, and an order change on a connected filter is refused and
// changes nothing (its output keeps the input's quantity, the graph still starts). Once the
// ratio is set the change goes through.
TEST(DifferentiatingWithoutRatio, FailsTheConnectionOrIsRefusedAndChangesNothing)
{
    ComPtr<IOvxMediaPropertyObject> spSourceObject;
    {
        ComPtr<IBaseFilter> spFilter = MakeIntDiff(-1, 0.0);
        CGraphHarness h;
        ASSERT_HR(S_OK, h.Status());
        ASSERT_HR(S_OK, h.Source()->GetMediaPropertyObject(&spSourceObject));
        ASSERT_HR(S_OK, spSourceObject->PutQuantity(OVX_QUANTITY_VELOCITY));
        ASSERT_HR(S_OK, h.SetFormat(Int16Audio(Fs)));
        EXPECT_HR(E_ORVA_ASSERTION_CODE, h.Connect(spFilter.Get()));
        EXPECT_NE(ErrorDescription().find(L"m_dBwToSampleFreq > 0"), std::wstring::npos);
    }
    {
        ComPtr<IBaseFilter> spFilter = MakeIntDiff(0, 0.0);
        CGraphHarness h;
        ASSERT_HR(S_OK, h.Status());
        ASSERT_HR(S_OK, SourceCarriesVelocity(h));
        ASSERT_HR(S_OK, h.SetFormat(Int16Audio(Fs)));
        ASSERT_HR(S_OK, h.Connect(spFilter.Get()));
        SetErrorInfo(0, nullptr);
        EXPECT_HR(E_ORVA_ASSERTION_CODE, Params(spFilter.Get())->SetOrderOfIntegration(-2));
        EXPECT_NE(ErrorDescription().find(L"m_dBwToSampleFreq > 0"), std::wstring::npos);
        int nOrder = 99;
        ASSERT_HR(S_OK, Params(spFilter.Get())->GetOrderOfIntegration(&nOrder));
        EXPECT_EQ(0, nOrder);
        ComPtr<IOvxMediaPropertyObject> spOut;
        ASSERT_HR(S_OK, h.Recorder()->GetMediaPropertyObject(&spOut));
        UINT nQuantity = 99;
        ASSERT_HR(S_OK, spOut->GetQuantity(&nQuantity));
        EXPECT_EQ(nQuantity, static_cast<UINT>(OVX_QUANTITY_VELOCITY));
        ASSERT_HR(S_OK, h.Push(Ramp<short>(40, 0), BlockStart()));
        EXPECT_HR(S_OK, spFilter->Pause());
        ASSERT_HR(S_OK, spFilter->Stop());

        // With the ratio set the order changes and the output is worked out for it.
        ASSERT_HR(S_OK, Params(spFilter.Get())->SetBwToSampleFreq(0.5));
        ASSERT_HR(S_OK, Params(spFilter.Get())->SetOrderOfIntegration(-2));
        ASSERT_HR(S_OK, spOut->GetQuantity(&nQuantity));
        EXPECT_EQ(nQuantity, static_cast<UINT>(OVX_QUANTITY_JERK));
        EXPECT_HR(S_OK, h.Run(5000));
    }
}

// The graph manager pauses the filters downstream first, so an order change can reach a stopped
// filter whose downstream neighbour has already left the stopped state and cannot take the new
// output properties. The change is refused with VFW_E_NOT_STOPPED and changes nothing (before,
// it was taken half, and the filter's Pause failed with E_FAIL); the filter starts; once the
// whole graph is stopped the same change goes through, downstream included.
TEST(OrderChangedWhileDownstreamIsPaused, IsRefusedUntilTheWholeGraphIsStopped)
{
    ComPtr<IBaseFilter> spFirst = MakeIntDiff(0);
    ComPtr<IBaseFilter> spSecond = MakeIntDiff(0);
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, SourceCarriesVelocity(h));
    ASSERT_HR(S_OK, h.SetFormat(Int16Audio(Fs)));
    ASSERT_HR(S_OK, h.Graph()->AddFilter(spFirst.Get(), L"First"));
    ASSERT_HR(S_OK, h.Graph()->AddFilter(spSecond.Get(), L"Second"));
    ASSERT_HR(S_OK, h.Graph()->ConnectDirect(h.SourcePin(), PinOf(spFirst.Get(), L"1").Get(), nullptr));
    ASSERT_HR(S_OK, h.Graph()->ConnectDirect(PinOf(spFirst.Get(), L"2").Get(), PinOf(spSecond.Get(), L"1").Get(),
                                             nullptr));
    ASSERT_HR(S_OK, h.Graph()->ConnectDirect(PinOf(spSecond.Get(), L"2").Get(), h.RecorderPin(), nullptr));
    ComPtr<IOvxMediaPropertyObject> spOut;
    ASSERT_HR(S_OK, h.Recorder()->GetMediaPropertyObject(&spOut));
    UINT nQuantity = 0;
    ASSERT_HR(S_OK, spOut->GetQuantity(&nQuantity));
    ASSERT_EQ(nQuantity, static_cast<UINT>(OVX_QUANTITY_VELOCITY));
    ComPtr<IOvxPin> spSourcePin;
    ASSERT_HR(S_OK, h.SourcePin()->QueryInterface(IID_PPV_ARGS(&spSourcePin)));
    UINT nSourcePreroll = 0;
    ASSERT_HR(S_OK, spSourcePin->GetPrerollSampleCount(&nSourcePreroll));

    // Half way through the graph's pause: the second filter and the recorder are paused. The
    // graph manager does not know of these pauses, and it cannot remove a filter that is not
    // stopped: whatever fails, every filter is stopped before the graph goes.
    struct StopAll
    {
        std::vector<IBaseFilter*> filters;
        ~StopAll()
        {
            for (IBaseFilter* p : filters)
                p->Stop();
        }
    } stopAll{{h.RecorderFilter(), spSecond.Get(), spFirst.Get()}};
    ASSERT_HR(S_OK, h.RecorderFilter()->Pause());
    ASSERT_HR(S_OK, spSecond->Pause());
    SetErrorInfo(0, nullptr);
    EXPECT_HR(VFW_E_NOT_STOPPED, Params(spFirst.Get())->SetOrderOfIntegration(-1));
    const std::wstring text = ErrorDescription();
    EXPECT_EQ(0u, text.find(L"Stop the whole graph to change the order of integration")) << testing::PrintToString(text);
    EXPECT_NE(std::wstring::npos, text.find(L"Second")) << "names the neighbour that is not stopped";
    int nOrder = 99;
    ASSERT_HR(S_OK, Params(spFirst.Get())->GetOrderOfIntegration(&nOrder));
    EXPECT_EQ(0, nOrder);
    UINT nPreroll = 0;
    ASSERT_HR(S_OK, spSourcePin->GetPrerollSampleCount(&nPreroll));
    EXPECT_EQ(nSourcePreroll, nPreroll) << "the source is not asked for another preroll";
    EXPECT_HR(S_OK, spFirst->Pause());
    ASSERT_HR(S_OK, spOut->GetQuantity(&nQuantity));
    EXPECT_EQ(nQuantity, static_cast<UINT>(OVX_QUANTITY_VELOCITY));

    // Stopped from downstream up, as the graph manager does; then the change is taken whole.
    ASSERT_HR(S_OK, h.RecorderFilter()->Stop());
    ASSERT_HR(S_OK, spSecond->Stop());
    ASSERT_HR(S_OK, spFirst->Stop());
    ASSERT_HR(S_OK, Params(spFirst.Get())->SetOrderOfIntegration(-1));
    ASSERT_HR(S_OK, spOut->GetQuantity(&nQuantity));
    EXPECT_EQ(nQuantity, static_cast<UINT>(OVX_QUANTITY_ACCELERATION));
    ASSERT_HR(S_OK, spSourcePin->GetPrerollSampleCount(&nPreroll));
    EXPECT_GT(nPreroll, nSourcePreroll) << "the differentiator's own preroll is asked upstream";

    ASSERT_HR(S_OK, h.Push(Ramp<short>(400, 0), BlockStart()));
    EXPECT_HR(S_OK, h.Run(5000));
    EXPECT_FALSE(h.Samples().empty());
}

// Error information is fresh. A failure of the output's properties that the start of streaming
// reports carries its own text, never one an earlier call left on the thread (a quantity that
// the physical-quantities component does not know fails without any text of its own); an order
// change on a running filter is refused with a text that says why.
TEST(KeptOutputFailure, CarriesItsOwnErrorInformationNeverAStaleText)
{
    ComPtr<IBaseFilter> spFilter = MakeIntDiff(1);
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, SourceCarriesVelocity(h));
    ASSERT_HR(S_OK, h.SetFormat(Int16Audio(Fs)));
    ASSERT_HR(S_OK, h.Connect(spFilter.Get()));

    // Upstream tells of a quantity that has no integral in the table.
    ComPtr<IOvxMediaPropertyObject> spSourceObject;
    ASSERT_HR(S_OK, h.Source()->GetMediaPropertyObject(&spSourceObject));
    ASSERT_HR(S_OK, spSourceObject->PutQuantity(99999));
    ComPtr<IOvxPin> spSourcePin;
    ASSERT_HR(S_OK, h.SourcePin()->QueryInterface(IID_PPV_ARGS(&spSourcePin)));
    ASSERT_HR(S_OK, spSourcePin->NotifyMediaPropertiesChanged());

    const wchar_t* const pszStale = L"The filter must be stopped to load its state.";
    for (int nStart = 0; nStart < 2; ++nStart)
    {
        SCOPED_TRACE(testing::Message() << "start " << nStart);
        ComPtr<ICreateErrorInfo> spCreate;
        ASSERT_HR(S_OK, CreateErrorInfo(&spCreate));
        spCreate->SetDescription(const_cast<LPOLESTR>(pszStale));
        ComPtr<IErrorInfo> spStale;
        ASSERT_HR(S_OK, spCreate.As(&spStale));
        SetErrorInfo(0, spStale.Get());
        EXPECT_HR(E_INVALIDARG, spFilter->Pause());
        const std::wstring text = ErrorDescription();
        EXPECT_EQ(std::wstring::npos, text.find(pszStale)) << testing::PrintToString(text);
        EXPECT_NE(std::wstring::npos, text.find(L"physical quantity")) << testing::PrintToString(text);
        ASSERT_HR(S_OK, spFilter->Stop());
    }

    // With a quantity the table knows again the filter runs; a new order is refused meanwhile.
    ASSERT_HR(S_OK, spSourceObject->PutQuantity(OVX_QUANTITY_VELOCITY));
    ASSERT_HR(S_OK, spSourcePin->NotifyMediaPropertiesChanged());
    ASSERT_HR(S_OK, spFilter->Pause());
    SetErrorInfo(0, nullptr);
    EXPECT_HR(E_FAIL, Params(spFilter.Get())->SetOrderOfIntegration(-1));
    EXPECT_EQ(L"The order of integration changes only while the filter is stopped.", ErrorDescription());
    int nOrder = 0;
    ASSERT_HR(S_OK, Params(spFilter.Get())->GetOrderOfIntegration(&nOrder));
    EXPECT_EQ(1, nOrder);
    ASSERT_HR(S_OK, spFilter->Stop());
}

// The ratio moves a connected differentiating filter's output scale, so it follows the order's
// rule: refused with VFW_E_NOT_STOPPED while the filter is paused (ratio and scale stay), taken
// whole once stopped (the recorder downstream sees the new scale at once).
TEST(RatioOfAConnectedDifferentiator, ChangesOnlyWhileStoppedAndThenReachesDownstream)
{
    ComPtr<IBaseFilter> spFilter = MakeIntDiff(-1, 0.5);
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, SourceCarriesVelocity(h));
    ASSERT_HR(S_OK, h.SetFormat(Int16Audio(Fs)));
    ASSERT_HR(S_OK, h.Connect(spFilter.Get()));
    ComPtr<IOvxMediaPropertyObject> spOut;
    ASSERT_HR(S_OK, h.Recorder()->GetMediaPropertyObject(&spOut));
    double dScaleBefore = 0.0, dScale = 0.0, dRatio = 0.0;
    ASSERT_HR(S_OK, spOut->GetScaleFactor(&dScaleBefore));

    ASSERT_HR(S_OK, spFilter->Pause());
    SetErrorInfo(0, nullptr);
    EXPECT_HR(VFW_E_NOT_STOPPED, Params(spFilter.Get())->SetBwToSampleFreq(0.25));
    EXPECT_EQ(0u, ErrorDescription().find(L"Stop the whole graph to change the bandwidth-to-sample-frequency ratio"));
    ASSERT_HR(S_OK, Params(spFilter.Get())->GetBwToSampleFreq(&dRatio));
    EXPECT_EQ(0.5, dRatio);
    ASSERT_HR(S_OK, spOut->GetScaleFactor(&dScale));
    EXPECT_EQ(dScaleBefore, dScale);
    ASSERT_HR(S_OK, spFilter->Stop());

    ASSERT_HR(S_OK, Params(spFilter.Get())->SetBwToSampleFreq(0.25));
    ASSERT_HR(S_OK, spOut->GetScaleFactor(&dScale));
    // Differentiating once scales by 2 pi fs / ratio: half the ratio, twice the scale.
    EXPECT_DOUBLE_EQ(dScaleBefore * 2.0, dScale);
}

// Loading the persisted state on a connected, stopped filter changes the order as the setter
// does: the source is asked for the new element's preroll and the output is relabelled.
TEST(PersistedStateLoadedWhileConnected, RecomputesThePrerollAndTheOutputProperties)
{
    ComPtr<IBaseFilter> spFilter = MakeIntDiff(0, 0.0);
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, SourceCarriesVelocity(h));
    ASSERT_HR(S_OK, h.Recorder()->SetPrerollSampleCount(4));
    ASSERT_HR(S_OK, h.SetFormat(Int16Audio(Fs)));
    ASSERT_HR(S_OK, h.Connect(spFilter.Get()));

    // Version text "00000000000 ", order -1, level 110, ratio 0.5.
    std::vector<BYTE> record;
    for (wchar_t c : std::wstring(L"00000000000 "))
        record.insert(record.end(), {static_cast<BYTE>(c), 0});
    const int nOrder = -1;
    const double dLevel = 110.0, dRatio = 0.5;
    record.insert(record.end(), reinterpret_cast<const BYTE*>(&nOrder), reinterpret_cast<const BYTE*>(&nOrder + 1));
    record.insert(record.end(), reinterpret_cast<const BYTE*>(&dLevel), reinterpret_cast<const BYTE*>(&dLevel + 1));
    record.insert(record.end(), reinterpret_cast<const BYTE*>(&dRatio), reinterpret_cast<const BYTE*>(&dRatio + 1));
    ComPtr<IStream> spStream;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spStream));
    ASSERT_HR(S_OK, spStream->Write(record.data(), static_cast<ULONG>(record.size()), nullptr));
    ASSERT_HR(S_OK, spStream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
    ComPtr<IPersistStream> spPersist;
    ASSERT_HR(S_OK, spFilter.As(&spPersist));
    ASSERT_HR(S_OK, spPersist->Load(spStream.Get()));

    UINT nAsked = 0;
    ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&nAsked, nullptr));
    EXPECT_EQ(nAsked, 12u);
    ComPtr<IOvxMediaPropertyObject> spOut;
    ASSERT_HR(S_OK, h.Recorder()->GetMediaPropertyObject(&spOut));
    UINT nQuantity = 0;
    ASSERT_HR(S_OK, spOut->GetQuantity(&nQuantity));
    EXPECT_EQ(nQuantity, static_cast<UINT>(OVX_QUANTITY_ACCELERATION));
    EXPECT_HR(S_OK, h.Run(5000)) << "the loaded ratio is the one the output was worked out with";
}

// A platform filter without IOvxPin between two family pins (Sample Grabber), the graph
// connected from upstream: the preroll count the recorder asked for before connecting still
// reaches the source, alone and through the Int / Diff filter.
TEST(PrerollAcrossAPlatformFilter, ReachesTheSourceWhenConnectedFromUpstream)
{
    const GUID clsidSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
    for (bool bThroughIntDiff : {false, true}) {
        SCOPED_TRACE(bThroughIntDiff ? "source, grabber, Int / Diff (-1), recorder" : "source, grabber, recorder");
        CGraphHarness h;
        ASSERT_HR(S_OK, h.Status());
        ComPtr<IBaseFilter> spGrabber;
        ASSERT_HR(S_OK, CoCreateInstance(clsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spGrabber)));
        ASSERT_HR(S_OK, h.Graph()->AddFilter(spGrabber.Get(), L"Sample Grabber"));
        ASSERT_HR(S_OK, h.Recorder()->SetPrerollSampleCount(5));
        ASSERT_HR(S_OK, h.SetFormat(Int16Audio(Fs), 16));
        ComPtr<IPin> spGrabberIn = FindFreePin(spGrabber.Get(), PINDIR_INPUT);
        ComPtr<IPin> spGrabberOut = FindFreePin(spGrabber.Get(), PINDIR_OUTPUT);
        ASSERT_HR(S_OK, h.Graph()->ConnectDirect(h.SourcePin(), spGrabberIn.Get(), nullptr));
        ComPtr<IBaseFilter> spFilter;
        if (bThroughIntDiff) {
            spFilter = MakeIntDiff(-1);
            ASSERT_HR(S_OK, h.Graph()->AddFilter(spFilter.Get(), L"Int / Diff"));
            ASSERT_HR(S_OK, h.Graph()->ConnectDirect(spGrabberOut.Get(), PinOf(spFilter.Get(), L"1").Get(), nullptr));
            ASSERT_HR(S_OK, h.Graph()->ConnectDirect(PinOf(spFilter.Get(), L"2").Get(), h.RecorderPin(), nullptr));
        } else {
            ASSERT_HR(S_OK, h.Graph()->ConnectDirect(spGrabberOut.Get(), h.RecorderPin(), nullptr));
        }
        UINT nAsked = 0;
        ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&nAsked, nullptr));
        EXPECT_EQ(nAsked, bThroughIntDiff ? 13u : 5u);
    }
}
}
