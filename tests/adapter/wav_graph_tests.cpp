// The adapter between the platform's own filters and the system's: a WAV file written here,
// File Source (Async) -> WAVE Parser -> Orvanta Signal Adapter -> Orvanta Int / Diff -> family
// recorder, for every order. Beside it the same file through the adapter alone, which shows
// what the adapter delivered (its cut into samples, its preroll) and so what the engine makes of
// exactly those calls.
#include "tests/adapter/AdapterTestSupport.h"

#include <ostream>

using namespace AdapterTest;

namespace
{
constexpr DWORD kRate = 8000;
constexpr size_t kFrames = 3000;
constexpr UINT kDownstreamPreroll = 20;

// Channel values in the file's own units: the selected channel a sum of two tones, any other
// channel something else, so that a wrong channel shows.
double Value(WavKind kind, size_t i, UINT nChannel, UINT nSelected)
{
    const double t = static_cast<double>(i) / kRate;
    double v = 0.8 * std::sin(2 * 3.141592653589793 * 50 * t) + 0.15 * std::cos(2 * 3.141592653589793 * 310 * t);
    if (nChannel != nSelected)
        v = -0.5 * v + 0.1;
    switch (kind)
    {
    case WavKind::Pcm16: return std::round(v * 30000);
    case WavKind::Pcm8: return std::round(v * 120 + 128);
    case WavKind::Pcm24: return std::round(v * 8000000);
    default: return v;
    }
}

struct FormatCase
{
    const char* name;
    WavKind kind;
    WORD nChannels;
    UINT nSelected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::vector<double>> Frames(const FormatCase& c)
{
    std::vector<std::vector<double>> frames(kFrames, std::vector<double>(c.nChannels));
    for (size_t i = 0; i < kFrames; ++i)
        for (UINT ch = 0; ch < c.nChannels; ++ch)
            frames[i][ch] = Value(c.kind, i, ch, c.nSelected);
    return frames;
}

template <class T>
std::vector<T> Selected(const FormatCase& c)
{
    std::vector<T> v(kFrames);
    for (size_t i = 0; i < kFrames; ++i)
        v[i] = static_cast<T>(Value(c.kind, i, c.nSelected, c.nSelected));
    return v;
}

// The adapter alone before the recorder, with the preroll count D that the filter asked for.
void RunAdapterAlone(const std::wstring& path, UINT nSelected, UINT nPreroll, std::vector<RecordedSample>* pRecords)
{
    WavGraph g;
    ASSERT_EQ(S_OK, g.Build(path, nSelected));
    ComPtr<IBaseFilter> spRecorderFilter;
    ComPtr<IOvxSignalRecorder> spRecorder;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_OvxSignalRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(spRecorderFilter.GetAddressOf())));
    ASSERT_EQ(S_OK, spRecorderFilter.As(&spRecorder));
    ASSERT_EQ(S_OK, spRecorder->SetPrerollSampleCount(nPreroll));
    ASSERT_EQ(S_OK, g.spGraph->AddFilter(spRecorderFilter.Get(), L"Recorder"));
    ComPtr<IPin> spIn;
    ASSERT_TRUE(FirstPin(spRecorderFilter.Get(), PINDIR_INPUT, &spIn));
    ASSERT_EQ(S_OK, g.spGraph->ConnectDirect(g.spAdapterOut.Get(), spIn.Get(), nullptr));
    ASSERT_TRUE(SUCCEEDED(g.spControl->Run()));
    ASSERT_EQ(EC_COMPLETE, WaitForEnd(g.spEvents.Get()));
    g.spControl->Stop();
    *pRecords = Records(spRecorder.Get());
}

class WavThroughAdapter : public testing::TestWithParam<FormatCase>
{
};

template <class TIn, class TOut>
void CheckOrders(const FormatCase& c, const std::wstring& path)
{
    const std::vector<TIn> input = Selected<TIn>(c);
    for (int nOrder : {1, 0, -1, -2})
    {
        SCOPED_TRACE(testing::Message() << "order " << nOrder);
        // Adapter -> Int / Diff -> recorder, the recorder asking for its preroll.
        WavGraph g;
        ASSERT_EQ(S_OK, g.Build(path, c.nSelected));
        ComPtr<IBaseFilter> spIntDiff = FilterTest::CreateRegisteredFilter();
        ASSERT_TRUE(spIntDiff);
        ComPtr<IOvxIntDiff> spParams;
        ASSERT_EQ(S_OK, spIntDiff.As(&spParams));
        ASSERT_EQ(S_OK, spParams->SetOrderOfIntegration(nOrder));
        ASSERT_EQ(S_OK, g.spGraph->AddFilter(spIntDiff.Get(), L"Int / Diff"));
        ComPtr<IPin> spIn, spOut, spRecorderIn;
        ASSERT_TRUE(FirstPin(spIntDiff.Get(), PINDIR_INPUT, &spIn));
        ASSERT_EQ(S_OK, g.spGraph->ConnectDirect(g.spAdapterOut.Get(), spIn.Get(), nullptr));
        ComPtr<IBaseFilter> spRecorderFilter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_OvxSignalRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(spRecorderFilter.GetAddressOf())));
        ComPtr<IOvxSignalRecorder> spRecorder;
        ASSERT_EQ(S_OK, spRecorderFilter.As(&spRecorder));
        ASSERT_EQ(S_OK, spRecorder->SetPrerollSampleCount(kDownstreamPreroll));
        ASSERT_EQ(S_OK, g.spGraph->AddFilter(spRecorderFilter.Get(), L"Recorder"));
        ASSERT_TRUE(FirstPin(spIntDiff.Get(), PINDIR_OUTPUT, &spOut));
        ASSERT_TRUE(FirstPin(spRecorderFilter.Get(), PINDIR_INPUT, &spRecorderIn));
        ASSERT_EQ(S_OK, g.spGraph->ConnectDirect(spOut.Get(), spRecorderIn.Get(), nullptr));

        // The adapter answers the count the filter asks for: its own delay on top of the 20.
        ComPtr<IOvxPin> spAdapterPin;
        ASSERT_EQ(S_OK, g.spAdapterOut.As(&spAdapterPin));
        UINT nPreroll = 0;
        ASSERT_EQ(S_OK, spAdapterPin->GetPrerollSampleCount(&nPreroll));
        EXPECT_GE(nPreroll, kDownstreamPreroll);

        ASSERT_TRUE(SUCCEEDED(g.spControl->Run()));
        ASSERT_EQ(EC_COMPLETE, WaitForEnd(g.spEvents.Get()));
        g.spControl->Stop();
        const std::vector<RecordedSample> out = Records(spRecorder.Get());

        std::vector<RecordedSample> adapted;
        RunAdapterAlone(path, c.nSelected, nPreroll, &adapted);
        if (testing::Test::HasFatalFailure())
            return;

        // What the adapter delivered: D copies of the first value, every value of the channel,
        // D copies of the last, then the end marker and the end of stream.
        const std::vector<TIn> lead(nPreroll, input.front());
        std::vector<TIn> preroll = lead;
        preroll.insert(preroll.end(), nPreroll, input.back());
        EXPECT_EQ(input, Values<TIn>(adapted, false));
        EXPECT_EQ(preroll, Values<TIn>(adapted, true));
        ASSERT_GE(adapted.size(), 3u);
        EXPECT_EQ(OVX_RECORD_END_OF_STREAM, adapted.back().record.eKind);
        const RecordedSample& marker = adapted[adapted.size() - 2];
        EXPECT_EQ(0, marker.record.lActualDataLength);
        EXPECT_EQ(static_cast<DWORD>(OVX_SAMPLE_FLAG_STREAMEND | OVX_SAMPLE_FLAG_LASTBLOCK), marker.Flags());
        const auto first = std::find_if(adapted.begin(), adapted.end(), [](const RecordedSample& r) { return r.IsSample(); });
        ASSERT_NE(adapted.end(), first);
        EXPECT_EQ(static_cast<DWORD>(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET), first->Flags());
        EXPECT_TRUE(first->SampleFlags() & AM_SAMPLE_DATADISCONTINUITY);
        EXPECT_EQ(-static_cast<double>(nPreroll) / kRate, first->record.properties.dBlockStart);
        size_t nBlockStarts = 0;
        for (const RecordedSample& r : adapted)
            nBlockStarts += (r.Flags() & OVX_SAMPLE_FLAG_BLOCKSTART) ? 1 : 0;
        EXPECT_EQ(1u, nBlockStarts);

        // The filter's main data covers every input value and is what the engine computes from
        // those very pieces.
        const std::vector<TOut> main = Values<TOut>(out, false);
        ASSERT_EQ(input.size(), main.size());
        const std::vector<TOut> reference = Reference<TIn, TOut>(
            nOrder, kRate, Pieces<TIn>(adapted), ChunkSizes<TOut>(out));
        ASSERT_GE(reference.size(), kDownstreamPreroll + input.size());
        const std::vector<TOut> expected(reference.begin() + kDownstreamPreroll,
                                         reference.begin() + kDownstreamPreroll + input.size());
        EXPECT_EQ(expected, main);
        EXPECT_EQ(2 * kDownstreamPreroll, Values<TOut>(out, true).size());
    }
}

TEST_P(WavThroughAdapter, MainDataIsTheEngineResultOfEveryValue)
{
    const FormatCase& c = GetParam();
    const std::wstring path = WriteWav(std::wstring(L"adapter_") + std::wstring(c.name, c.name + strlen(c.name)) + L".wav",
                                       c.kind, kRate, Frames(c));
    switch (c.kind)
    {
    case WavKind::Pcm16: CheckOrders<int16_t, float>(c, path); break;
    case WavKind::Float32: CheckOrders<float, float>(c, path); break;
    case WavKind::Float64: CheckOrders<double, double>(c, path); break;
    default: FAIL() << "no case for this kind";
    }
    DeleteFileW(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Wav, WavThroughAdapter, testing::Values(
    FormatCase{"MonoPcm16", WavKind::Pcm16, 1, 0},
    FormatCase{"MonoFloat32", WavKind::Float32, 1, 0},
    FormatCase{"MonoFloat64", WavKind::Float64, 1, 0},
    FormatCase{"StereoPcm16Channel1", WavKind::Pcm16, 2, 1},
    FormatCase{"StereoFloat32Channel1", WavKind::Float32, 2, 1},
    FormatCase{"StereoFloat64Channel1", WavKind::Float64, 2, 1}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });
}
