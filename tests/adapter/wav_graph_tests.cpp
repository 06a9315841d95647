// The adapter between the platform's own filters and the system's: a WAV file written here,
// File Source (Async) -> WAVE Parser -> Orvanta Signal Adapter -> Orvanta Int / Diff -> family
// recorder, for every order. Beside it the same file through the adapter alone, which shows
// what the adapter delivered (its cut into samples, its preroll) and so what the engine makes of
// exactly those calls.
#include "tests/adapter/AdapterTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <ostream>

using namespace AdapterTest;

namespace
{
// Plays WAV files of several value types through the platform's source and parser into the
// adapter, and checks both what the adapter hands on and what Int / Diff makes of it. The first
// suite runs each file twice per order, once through adapter and filter and once through the
// adapter alone with the same preroll count; the pieces recorded in the second run feed Reference,
// whose result must equal the filter's output exactly. The second suite leaves Int / Diff out and
// checks the adapter's output type and converted values. Expected inputs are computed from the
// same formulas as the files, not read back.
constexpr DWORD kRate = 8000;
constexpr size_t kFrames = 3000;
constexpr UINT kDownstreamPreroll = 20;

// Channel values in the file's own units: the selected channel a sum of two tones, any other
// channel something else, so that a wrong channel shows.
double Value(WavKind kind, size_t i, UINT nChannel, UINT nSelected)
{
    const double t = static_cast<double>(i) / kRate;
    // The tones reach at most 0.95 in size, so the scaled values stay inside each integer type:
    // 28500 for 16 bits, 14 to 242 for 8 bits, 7600000 for 24 bits. At i = 0 the selected channel
    // is 0.15, or 4500 as Pcm16, and any other channel is 0.025, or 750.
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

// One row per frame with one value per channel, the layout WriteWav takes.
std::vector<std::vector<double>> Frames(const FormatCase& c)
{
    std::vector<std::vector<double>> frames(kFrames, std::vector<double>(c.nChannels));
    for (size_t i = 0; i < kFrames; ++i)
        for (UINT ch = 0; ch < c.nChannels; ++ch)
            frames[i][ch] = Value(c.kind, i, ch, c.nSelected);
    return frames;
}

// The selected channel alone, in the type the adapter is expected to deliver. Passing nSelected as
// the channel too makes Value take its unaltered branch, so this is the same series that Frames
// puts in that column.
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
    // The result goes out through a pointer because the ASSERT macros need a function returning
    // void. They leave just this function, so the caller has to check for a fatal failure before
    // it uses the records.
    WavGraph g;
    ASSERT_HR(S_OK, g.Build(path, nSelected));
    ComPtr<IBaseFilter> spRecorderFilter;
    ComPtr<IOvxSignalRecorder> spRecorder;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxSignalRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spRecorderFilter)));
    ASSERT_HR(S_OK, spRecorderFilter.As(&spRecorder));
    // Set before the pins are connected, so the adapter meets the same demand for preroll here as
    // it does from Int / Diff in the other graph.
    ASSERT_HR(S_OK, spRecorder->SetPrerollSampleCount(nPreroll));
    ASSERT_HR(S_OK, g.spGraph->AddFilter(spRecorderFilter.Get(), L"Recorder"));
    ComPtr<IPin> spIn;
    ASSERT_TRUE(FirstPin(spRecorderFilter.Get(), PINDIR_INPUT, &spIn));
    ASSERT_HR(S_OK, g.spGraph->ConnectDirect(g.spAdapterOut.Get(), spIn.Get(), nullptr));
    ASSERT_TRUE(SUCCEEDED(RunGraph(g.spControl.Get())));
    ASSERT_EQ(EC_COMPLETE, WaitForEnd(g.spEvents.Get()));
    StopGraph(g.spControl.Get());
    *pRecords = Records(spRecorder.Get());
}

class WavThroughAdapter : public testing::TestWithParam<FormatCase>
{
};

// TIn is the type the adapter delivers and TOut the type Int / Diff puts out, for example int16_t
// in and float out. Each order gets its own graph on the same file, so no state passes from one
// order to the next.
template <class TIn, class TOut>
void CheckOrders(const FormatCase& c, const std::wstring& path)
{
    const std::vector<TIn> input = Selected<TIn>(c);
    for (int nOrder : {1, 0, -1, -2})
    {
        SCOPED_TRACE(testing::Message() << "order " << nOrder);
        // Adapter -> Int / Diff -> recorder, the recorder asking for its preroll.
        WavGraph g;
        ASSERT_HR(S_OK, g.Build(path, c.nSelected));
        ComPtr<IBaseFilter> spIntDiff = FilterTest::CreateRegisteredFilter();
        ASSERT_TRUE(spIntDiff);
        ComPtr<IOvxIntDiff> spParams;
        ASSERT_HR(S_OK, spIntDiff.As(&spParams));
        ASSERT_HR(S_OK, spParams->SetOrderOfIntegration(nOrder));
        ASSERT_HR(S_OK, g.spGraph->AddFilter(spIntDiff.Get(), L"Int / Diff"));
        ComPtr<IPin> spIn, spOut, spRecorderIn;
        ASSERT_TRUE(FirstPin(spIntDiff.Get(), PINDIR_INPUT, &spIn));
        ASSERT_HR(S_OK, g.spGraph->ConnectDirect(g.spAdapterOut.Get(), spIn.Get(), nullptr));
        ComPtr<IBaseFilter> spRecorderFilter;
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxSignalRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spRecorderFilter)));
        ComPtr<IOvxSignalRecorder> spRecorder;
        ASSERT_HR(S_OK, spRecorderFilter.As(&spRecorder));
        ASSERT_HR(S_OK, spRecorder->SetPrerollSampleCount(kDownstreamPreroll));
        ASSERT_HR(S_OK, g.spGraph->AddFilter(spRecorderFilter.Get(), L"Recorder"));
        ASSERT_TRUE(FirstPin(spIntDiff.Get(), PINDIR_OUTPUT, &spOut));
        ASSERT_TRUE(FirstPin(spRecorderFilter.Get(), PINDIR_INPUT, &spRecorderIn));
        ASSERT_HR(S_OK, g.spGraph->ConnectDirect(spOut.Get(), spRecorderIn.Get(), nullptr));

        // The adapter answers the count the filter asks for: its own delay on top of the 20.
        ComPtr<IOvxPin> spAdapterPin;
        ASSERT_HR(S_OK, g.spAdapterOut.As(&spAdapterPin));
        UINT nPreroll = 0;
        ASSERT_HR(S_OK, spAdapterPin->GetPrerollSampleCount(&nPreroll));
        // The recorder's 20 travel upstream through the filter, which may add to them. The exact
        // sum depends on the order, so only the lower bound is checked, and the count found here
        // is used for the rest of the comparison.
        EXPECT_GE(nPreroll, kDownstreamPreroll);

        ASSERT_TRUE(SUCCEEDED(RunGraph(g.spControl.Get())));
        ASSERT_EQ(EC_COMPLETE, WaitForEnd(g.spEvents.Get()));
        StopGraph(g.spControl.Get());
        const std::vector<RecordedSample> out = Records(spRecorder.Get());

        std::vector<RecordedSample> adapted;
        RunAdapterAlone(path, c.nSelected, nPreroll, &adapted);
        if (testing::Test::HasFatalFailure())
            return;

        // What the adapter delivered: D copies of the first value, every value of the channel,
        // D copies of the last, then the end marker and the end of stream.
        const std::vector<TIn> lead(nPreroll, input.front());
        // The preroll values are recorded in order of delivery, so the expected list is the
        // leading copies followed by the trailing ones, 2 * nPreroll in all.
        std::vector<TIn> preroll = lead;
        preroll.insert(preroll.end(), nPreroll, input.back());
        EXPECT_EQ(input, Values<TIn>(adapted, false));
        EXPECT_EQ(preroll, Values<TIn>(adapted, true));
        // One data sample, the end marker and the end of stream are the least that can arrive. The
        // check also keeps the index size() - 2 below in range.
        ASSERT_GE(adapted.size(), 3u);
        EXPECT_EQ(OVX_RECORD_END_OF_STREAM, adapted.back().record.eKind);
        const RecordedSample& marker = adapted[adapted.size() - 2];
        EXPECT_EQ(0, marker.record.lActualDataLength);
        EXPECT_EQ(static_cast<DWORD>(OVX_SAMPLE_FLAG_STREAMEND | OVX_SAMPLE_FLAG_LASTBLOCK), marker.Flags());
        const auto first = std::find_if(adapted.begin(), adapted.end(), [](const RecordedSample& r) { return r.IsSample(); });
        ASSERT_NE(adapted.end(), first);
        EXPECT_EQ(static_cast<DWORD>(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET), first->Flags());
        EXPECT_TRUE(first->SampleFlags() & AM_SAMPLE_DATADISCONTINUITY);
        // The block's time is that of its first value, preroll included, so it lies before zero:
        // with 20 preroll values at 8000 per second it would be -0.0025 s.
        EXPECT_EQ(-static_cast<double>(nPreroll) / kRate, first->record.properties.dBlockStart);
        size_t nBlockStarts = 0;
        for (const RecordedSample& r : adapted)
            nBlockStarts += (r.Flags() & OVX_SAMPLE_FLAG_BLOCKSTART) ? 1 : 0;
        EXPECT_EQ(1u, nBlockStarts);

        // The filter's main data covers every input value and is what the engine computes from
        // those very pieces.
        const std::vector<TOut> main = Values<TOut>(out, false);
        ASSERT_EQ(input.size(), main.size());
        // The engine gets the adapter's pieces as they were cut, and its output is taken in the
        // chunk sizes of the filter's own output, so both computations see the same sequence of
        // calls and can be compared without a tolerance.
        const std::vector<TOut> reference = Reference<TIn, TOut>(
            nOrder, kRate, Pieces<TIn>(adapted), ChunkSizes<TOut>(out));
        ASSERT_GE(reference.size(), kDownstreamPreroll + input.size());
        // The first 20 reference values are the leading preroll the recorder asked for. The 3000
        // after them belong to the input values, which is why at least 3020 are required above.
        const std::vector<TOut> expected(reference.begin() + kDownstreamPreroll,
                                         reference.begin() + kDownstreamPreroll + input.size());
        EXPECT_EQ(expected, main);
        // 20 values before the main data and 20 after it, so 40.
        EXPECT_EQ(2 * kDownstreamPreroll, Values<TOut>(out, true).size());
    }
}

TEST_P(WavThroughAdapter, MainDataIsTheEngineResultOfEveryValue)
{
    const FormatCase& c = GetParam();
    const std::wstring path = WriteWav(std::wstring(L"adapter_") + std::wstring(c.name, c.name + strlen(c.name)) + L".wav",
                                       c.kind, kRate, Frames(c));
    // Picks the pair of types for the file's kind. A kind without a pair here fails the test
    // instead of passing unchecked.
    switch (c.kind)
    {
    case WavKind::Pcm16: CheckOrders<int16_t, float>(c, path); break;
    case WavKind::Float32: CheckOrders<float, float>(c, path); break;
    case WavKind::Float64: CheckOrders<double, double>(c, path); break;
    default: FAIL() << "no case for this kind";
    }
    DeleteFileW(path.c_str());
}

// In the stereo cases channel 1 is selected, so an adapter that simply took the first channel
// would deliver the wrong values and fail.
INSTANTIATE_TEST_SUITE_P(Wav, WavThroughAdapter, testing::Values(
    FormatCase{"MonoPcm16", WavKind::Pcm16, 1, 0},
    FormatCase{"MonoFloat32", WavKind::Float32, 1, 0},
    FormatCase{"MonoFloat64", WavKind::Float64, 1, 0},
    FormatCase{"StereoPcm16Channel1", WavKind::Pcm16, 2, 1},
    FormatCase{"StereoFloat32Channel1", WavKind::Float32, 2, 1},
    FormatCase{"StereoFloat64Channel1", WavKind::Float64, 2, 1}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });
}

namespace
{
// What the adapter makes of each kind of value: the output type it connects with and the
// values. 8-bit PCM is unsigned around 128 and becomes signed 8-bit (value - 128); 24-bit PCM
// becomes 32-bit, sign-extended and not shifted; the others keep their type.
struct ConversionCase
{
    const char* name;
    WavKind kind;
    WORD nChannels;
    UINT nSelected;
    // Expected twice in the connected type: as the format tag and as the first field of the
    // subtype GUID.
    WORD wOutTag;
    WORD wOutBits;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class AdapterConversion : public testing::TestWithParam<ConversionCase>
{
};

// Unsigned 8-bit values move down by 128, so 0 becomes -128, 128 becomes 0 and 255 becomes 127.
// Other kinds are merely cast to the output type.
template <class TOut>
std::vector<TOut> Expected(const ConversionCase& c, const std::vector<std::vector<double>>& frames)
{
    std::vector<TOut> v;
    for (const auto& f : frames)
        v.push_back(static_cast<TOut>(c.kind == WavKind::Pcm8 ? f[c.nSelected] - 128 : f[c.nSelected]));
    return v;
}

TEST_P(AdapterConversion, ConnectsWithTheNearestTypeAndConvertsEveryValue)
{
    const ConversionCase& c = GetParam();
    // Values over the whole range of the file's type, the extremes included.
    std::vector<std::vector<double>> frames(1000, std::vector<double>(c.nChannels));
    for (size_t i = 0; i < frames.size(); ++i)
        for (UINT ch = 0; ch < c.nChannels; ++ch)
        {
            // 37 shares no factor with 1000, so the 1000 frames of a channel run through all
            // remainders from 0 to 999 once each. For channel 0, frame 0 gives x = 0 and frame 27
            // gives 999 / 999 = 1, so both ends of the range occur. The 101 shifts the channels
            // against each other, so a wrong channel shows.
            const double x = static_cast<double>((i * 37 + ch * 101) % 1000) / 999.0;   // 0 .. 1
            switch (c.kind)
            {
            case WavKind::Pcm8: frames[i][ch] = std::round(x * 255); break;
            // x = 0 gives -8388608 and x = 1 gives 8388607, the two ends of 24 bits.
            case WavKind::Pcm24: frames[i][ch] = std::round(x * 16777215) - 8388608; break;
            case WavKind::Pcm16: frames[i][ch] = std::round(x * 65535) - 32768; break;
            default: frames[i][ch] = x * 2 - 1; break;
            }
        }
    const std::wstring path =
        WriteWav(std::wstring(L"adapter_conv_") + std::wstring(c.name, c.name + strlen(c.name)) + L".wav", c.kind,
                 kRate, frames);
    // Declared outside the block so that the records outlive the graph, which is released before
    // the values are compared and the file is deleted.
    std::vector<RecordedSample> records;
    {
        WavGraph g;
        ASSERT_HR(S_OK, g.Build(path, c.nSelected));
        ComPtr<IBaseFilter> spRecorderFilter;
        ComPtr<IPin> unused;
        ASSERT_HR(S_OK, g.Append(CLSID_OvxSignalRecorder, g.spAdapterOut.Get(), &spRecorderFilter, &unused));
        AM_MEDIA_TYPE mt{};
        ASSERT_HR(S_OK, g.spAdapterOut->ConnectionMediaType(&mt));
        EXPECT_EQ(MEDIATYPE_Audio, mt.majortype);
        // The standard layout of a wave format's subtype: the format tag in the first field, the
        // rest fixed.
        const GUID sub{c.wOutTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
        EXPECT_EQ(sub, mt.subtype);
        EXPECT_EQ(static_cast<ULONG>(c.wOutBits / 8), mt.lSampleSize);
        ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX));
        const auto* pwfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        EXPECT_EQ(c.wOutTag, pwfx->wFormatTag);
        EXPECT_EQ(c.wOutBits, pwfx->wBitsPerSample);
        // One channel whatever the file holds: the adapter passes on the selected channel alone.
        EXPECT_EQ(1, pwfx->nChannels);
        EXPECT_EQ(kRate, pwfx->nSamplesPerSec);
        FreeMediaType(mt);
        ComPtr<IOvxSignalRecorder> spRecorder;
        ASSERT_HR(S_OK, spRecorderFilter.As(&spRecorder));
        ASSERT_TRUE(SUCCEEDED(RunGraph(g.spControl.Get())));
        ASSERT_EQ(EC_COMPLETE, WaitForEnd(g.spEvents.Get()));
        StopGraph(g.spControl.Get());
        records = Records(spRecorder.Get());
    }
    // The type used to read the records has to match wOutBits of the case: int8_t for 8-bit files,
    // but int32_t for 24-bit ones, whose values are widened.
    switch (c.kind)
    {
    case WavKind::Pcm8: EXPECT_EQ(Expected<int8_t>(c, frames), Values<int8_t>(records, false)); break;
    case WavKind::Pcm16: EXPECT_EQ(Expected<int16_t>(c, frames), Values<int16_t>(records, false)); break;
    case WavKind::Pcm24: EXPECT_EQ(Expected<int32_t>(c, frames), Values<int32_t>(records, false)); break;
    case WavKind::Float32: EXPECT_EQ(Expected<float>(c, frames), Values<float>(records, false)); break;
    case WavKind::Float64: EXPECT_EQ(Expected<double>(c, frames), Values<double>(records, false)); break;
    }
    DeleteFileW(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Wav, AdapterConversion, testing::Values(
    ConversionCase{"MonoPcm8", WavKind::Pcm8, 1, 0, 0xB370, 8},
    ConversionCase{"StereoPcm8Channel1", WavKind::Pcm8, 2, 1, 0xB370, 8},
    ConversionCase{"MonoPcm24", WavKind::Pcm24, 1, 0, 0xB370, 32},
    ConversionCase{"ThreeChannelPcm24Channel2", WavKind::Pcm24, 3, 2, 0xB370, 32},
    ConversionCase{"StereoPcm16Channel0", WavKind::Pcm16, 2, 0, WAVE_FORMAT_PCM, 16},
    ConversionCase{"MonoFloat32", WavKind::Float32, 1, 0, WAVE_FORMAT_IEEE_FLOAT, 32},
    ConversionCase{"StereoFloat64Channel1", WavKind::Float64, 2, 1, WAVE_FORMAT_IEEE_FLOAT, 64}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });
}
