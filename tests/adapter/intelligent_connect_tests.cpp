// Int / Diff behind the platform's own WAV filters when the host leaves the graph to the graph
// builder: Connect(WAVE Parser output, Int / Diff input) inserts the Orvanta Signal Adapter by
// itself and gives the values of the graph built with the adapter by hand; a plain upstream
// (no family pin anywhere before it) is refused, with error information that names the adapter,
// instead of connecting and then delivering nothing.
#include "tests/adapter/AdapterTestSupport.h"

#include <ostream>

using namespace AdapterTest;

namespace
{
constexpr DWORD kRate = 8000;
constexpr size_t kFrames = 2500;
constexpr UINT kDownstreamPreroll = 20;
constexpr int kOrder = -1;

std::vector<std::vector<double>> Frames()
{
    std::vector<std::vector<double>> frames(kFrames, std::vector<double>(1));
    for (size_t i = 0; i < kFrames; ++i)
        frames[i][0] = std::round(20000 * std::sin(2 * 3.141592653589793 * 60 * static_cast<double>(i) / kRate));
    return frames;
}

struct WavFile
{
    std::wstring path;
    explicit WavFile(const wchar_t* pszName) : path(WriteWav(pszName, WavKind::Pcm16, kRate, Frames())) {}
    ~WavFile() { DeleteFileW(path.c_str()); }
};

ComPtr<IBaseFilter> NewIntDiff()
{
    ComPtr<IBaseFilter> spIntDiff = FilterTest::CreateRegisteredFilter();
    ComPtr<IOvxIntDiff> spParams;
    if (spIntDiff && SUCCEEDED(spIntDiff.As(&spParams)))
    {
        EXPECT_EQ(S_OK, spParams->SetOrderOfIntegration(kOrder));
    }
    return spIntDiff;
}

// File Source (Async) -> WAVE Parser, and whatever the test connects to the parser.
struct ParserGraph : PlatformGraph
{
    ComPtr<IBaseFilter> spFileSource, spParser;
    ComPtr<IPin> spParserOut;

    HRESULT Build(const std::wstring& path)
    {
        HRESULT hr = Create();
        if (FAILED(hr))
            return hr;
        if (FAILED(hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(spFileSource.GetAddressOf()))))
            return hr;
        ComPtr<IFileSourceFilter> spFile;
        if (FAILED(hr = spFileSource.As(&spFile)) || FAILED(hr = spFile->Load(path.c_str(), nullptr)))
            return hr;
        if (FAILED(hr = CoCreateInstance(kCLSID_WAVEParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(spParser.GetAddressOf()))))
            return hr;
        if (FAILED(hr = AddAndConnect({spFileSource.Get(), spParser.Get()})))
            return hr;
        return FirstPin(spParser.Get(), PINDIR_OUTPUT, &spParserOut) ? S_OK : E_FAIL;
    }
};

// Connects a recorder asking for the downstream preroll to pOut, runs the graph to its end and
// returns what the recorder kept.
std::vector<RecordedSample> RecordFrom(PlatformGraph& g, IPin* pOut)
{
    ComPtr<IBaseFilter> spRecorderFilter;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_OvxSignalRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(spRecorderFilter.GetAddressOf())));
    ComPtr<IOvxSignalRecorder> spRecorder;
    if (!spRecorderFilter || FAILED(spRecorderFilter.As(&spRecorder)))
        return {};
    EXPECT_EQ(S_OK, spRecorder->SetPrerollSampleCount(kDownstreamPreroll));
    EXPECT_EQ(S_OK, g.spGraph->AddFilter(spRecorderFilter.Get(), L"Recorder"));
    ComPtr<IPin> spIn;
    EXPECT_TRUE(FirstPin(spRecorderFilter.Get(), PINDIR_INPUT, &spIn));
    EXPECT_EQ(S_OK, g.spGraph->ConnectDirect(pOut, spIn.Get(), nullptr));
    EXPECT_TRUE(SUCCEEDED(RunGraph(g.spControl.Get())));
    EXPECT_EQ(EC_COMPLETE, WaitForEnd(g.spEvents.Get()));
    StopGraph(g.spControl.Get());
    return Records(spRecorder.Get());
}

CLSID ClassOf(IUnknown* p)
{
    CLSID clsid = CLSID_NULL;
    ComPtr<IPersist> spPersist;
    if (SUCCEEDED(p->QueryInterface(IID_IPersist, reinterpret_cast<void**>(spPersist.GetAddressOf()))))
        spPersist->GetClassID(&clsid);
    return clsid;
}

// The class of the filter that feeds pIn, CLSID_NULL when it is not connected.
CLSID UpstreamClass(IPin* pIn)
{
    ComPtr<IPin> spPeer;
    if (FAILED(pIn->ConnectedTo(&spPeer)) || !spPeer)
        return CLSID_NULL;
    PIN_INFO info{};
    if (FAILED(spPeer->QueryPinInfo(&info)) || !info.pFilter)
        return CLSID_NULL;
    const CLSID clsid = ClassOf(info.pFilter);
    info.pFilter->Release();
    return clsid;
}

// File -> parser -> adapter -> [Sample Grabber] -> Int / Diff -> recorder, built by hand.
std::vector<RecordedSample> ThroughAdapter(const std::wstring& path, bool bGrabberBetween)
{
    WavGraph g;
    EXPECT_EQ(S_OK, g.Build(path));
    ComPtr<IPin> spUpstream = g.spAdapterOut;
    ComPtr<IBaseFilter> spGrabber;
    if (bGrabberBetween)
    {
        ComPtr<IPin> spGrabberOut;
        EXPECT_EQ(S_OK, g.Append(kCLSID_SampleGrabber, g.spAdapterOut.Get(), &spGrabber, &spGrabberOut));
        spUpstream = spGrabberOut;
    }
    ComPtr<IBaseFilter> spIntDiff = NewIntDiff();
    if (!spIntDiff || !spUpstream)
        return {};
    EXPECT_EQ(S_OK, g.spGraph->AddFilter(spIntDiff.Get(), L"Int / Diff"));
    ComPtr<IPin> spIn, spOut;
    EXPECT_TRUE(FirstPin(spIntDiff.Get(), PINDIR_INPUT, &spIn));
    EXPECT_EQ(S_OK, g.spGraph->ConnectDirect(spUpstream.Get(), spIn.Get(), nullptr));
    EXPECT_TRUE(FirstPin(spIntDiff.Get(), PINDIR_OUTPUT, &spOut));
    return RecordFrom(g, spOut.Get());
}

bool NamesTheAdapter(const FilterTest::ErrorInfoTexts& e)
{
    return e.bPresent && e.description.find(L"Orvanta Signal Adapter") != std::wstring::npos;
}

TEST(IntelligentConnect, ConnectOfParserAndIntDiffInsertsTheAdapterAndGivesItsValues)
{
    WavFile file(L"connect_auto.wav");

    std::vector<RecordedSample> automatic;
    {
        ParserGraph g;
        ASSERT_EQ(S_OK, g.Build(file.path));
        ComPtr<IBaseFilter> spIntDiff = NewIntDiff();
        ASSERT_TRUE(spIntDiff);
        ASSERT_EQ(S_OK, g.spGraph->AddFilter(spIntDiff.Get(), L"Int / Diff"));
        ComPtr<IPin> spIn, spOut;
        ASSERT_TRUE(FirstPin(spIntDiff.Get(), PINDIR_INPUT, &spIn));
        ASSERT_EQ(S_OK, g.spGraph->Connect(g.spParserOut.Get(), spIn.Get()));
        EXPECT_EQ(CLSID_OvxSignalAdapter, UpstreamClass(spIn.Get())) << "the graph builder put the adapter between";
        ASSERT_TRUE(FirstPin(spIntDiff.Get(), PINDIR_OUTPUT, &spOut));
        automatic = RecordFrom(g, spOut.Get());
    }

    const std::vector<RecordedSample> explicitly = ThroughAdapter(file.path, false);
    const std::vector<float> main = Values<float>(automatic, false);
    EXPECT_EQ(kFrames, main.size()) << "every value of the file";
    EXPECT_EQ(Values<float>(explicitly, false), main);
    EXPECT_EQ(Values<float>(explicitly, true), Values<float>(automatic, true));
    EXPECT_EQ(2 * kDownstreamPreroll, Values<float>(automatic, true).size());
}

// Upstreams without a family pin: the parser itself, and a platform filter behind it.
enum class PlainUpstream
{
    Parser,
    GrabberBehindParser,
};

struct PlainCase
{
    const char* name;
    PlainUpstream eUpstream;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainUpstreamRefused : public testing::TestWithParam<PlainCase>
{
};

TEST_P(PlainUpstreamRefused, WithTypeNotAcceptedAndErrorInformationNamingTheAdapter)
{
    WavFile file(L"connect_plain.wav");
    ParserGraph g;
    ASSERT_EQ(S_OK, g.Build(file.path));
    ComPtr<IPin> spUpstream = g.spParserOut;
    ComPtr<IBaseFilter> spGrabber;
    if (GetParam().eUpstream == PlainUpstream::GrabberBehindParser)
    {
        ComPtr<IPin> spGrabberOut;
        ASSERT_EQ(S_OK, CoCreateInstance(kCLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(spGrabber.GetAddressOf())));
        ASSERT_EQ(S_OK, g.spGraph->AddFilter(spGrabber.Get(), L"Sample Grabber"));
        ComPtr<IPin> spGrabberIn;
        ASSERT_TRUE(FirstPin(spGrabber.Get(), PINDIR_INPUT, &spGrabberIn));
        ASSERT_EQ(S_OK, g.spGraph->ConnectDirect(g.spParserOut.Get(), spGrabberIn.Get(), nullptr));
        ASSERT_TRUE(FirstPin(spGrabber.Get(), PINDIR_OUTPUT, &spGrabberOut));
        spUpstream = spGrabberOut;
    }
    ComPtr<IBaseFilter> spIntDiff = NewIntDiff();
    ASSERT_TRUE(spIntDiff);
    ASSERT_EQ(S_OK, g.spGraph->AddFilter(spIntDiff.Get(), L"Int / Diff"));
    ComPtr<IPin> spIn;
    ASSERT_TRUE(FirstPin(spIntDiff.Get(), PINDIR_INPUT, &spIn));

    // The pin itself, offered a type the upstream pin has.
    ComPtr<IEnumMediaTypes> spTypes;
    ASSERT_EQ(S_OK, spUpstream->EnumMediaTypes(&spTypes));
    AM_MEDIA_TYPE* pmt = nullptr;
    ASSERT_EQ(S_OK, spTypes->Next(1, &pmt, nullptr));
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, spIn->ReceiveConnection(spUpstream.Get(), pmt));
    DeleteMediaType(pmt);
    const FilterTest::ErrorInfoTexts refused = FilterTest::TakeErrorInfo();
    EXPECT_TRUE(NamesTheAdapter(refused)) << "description: " << testing::PrintToString(refused.description);

    // The graph's direct connection fails and leaves the pin unconnected, with the same text.
    SetErrorInfo(0, nullptr);
    EXPECT_TRUE(FAILED(g.spGraph->ConnectDirect(spUpstream.Get(), spIn.Get(), nullptr)));
    EXPECT_TRUE(NamesTheAdapter(FilterTest::TakeErrorInfo()));
    ComPtr<IPin> spPeer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, spIn->ConnectedTo(&spPeer));
}

// A platform filter between two family pins that hands the adapter's samples on (the Sample
// Grabber) keeps the family's sample properties: Int / Diff takes the stream and delivers every
// value, the same as straight behind the adapter. (The grabber never sizes the allocator it is
// given, so the filter's output has no input buffer size to follow.)
TEST(IntelligentConnect, SampleGrabberBetweenAdapterAndIntDiffDeliversEveryValue)
{
    WavFile file(L"connect_grabber.wav");
    const std::vector<RecordedSample> direct = ThroughAdapter(file.path, false);
    const std::vector<RecordedSample> grabbed = ThroughAdapter(file.path, true);
    if (HasFatalFailure())
        return;
    const std::vector<float> main = Values<float>(grabbed, false);
    EXPECT_EQ(kFrames, main.size());
    EXPECT_EQ(Values<float>(direct, false), main);
    EXPECT_EQ(Values<float>(direct, true), Values<float>(grabbed, true));
}

INSTANTIATE_TEST_SUITE_P(Graphs, PlainUpstreamRefused, testing::Values(
    PlainCase{"WaveParser", PlainUpstream::Parser},
    PlainCase{"SampleGrabberBehindTheParser", PlainUpstream::GrabberBehindParser}),
    [](const testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });
}
