// Int / Diff behind the adapter in front of the platform's own renderers: Sample Grabber ->
// Null Renderer. The output is labelled as what it holds (IEEE float), the graph can be seeked
// (through the filters' seeking pass-through down to the WAVE Parser) and run again.
#include "tests/adapter/AdapterTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <mutex>

using namespace AdapterTest;

namespace
{
// Runs the Int / Diff filter, the adapter and the family source in real filter graphs and checks
// connection format, values, block starts and state changes. The WAV tests write a short file,
// build a graph on it, may seek, run it and compare what came out; two tests queue values into the
// family source instead. For the seek test the expected output comes from a second graph, in which
// the adapter alone feeds a recorder: its pieces go through Reference, cut at the output's own
// chunk sizes. Graphs are set up in a fixed order: configure a filter, connect it, seek, run,
// wait, stop, read.
constexpr DWORD kRate = 8000;
constexpr size_t kFrames = 4000;

// Keeps what reaches the Sample Grabber: values, the platform's preroll flag and the family's
// block-start flag of each sample.
class Grabbed : public ISampleGrabberCB
{
public:
    struct Sample
    {
        std::vector<float> values;
        bool bPreroll;
        bool bBlockStart;
    };

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == kIID_ISampleGrabberCB)
        {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the callback object is a plain member of RendererGraph: its
    // lifetime follows the graph structure, and Release must not delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Called on the graph's streaming thread for each media sample. The values are copied out here
    // because the sample's buffer goes back to its allocator for reuse once the sample is
    // released.
    STDMETHODIMP SampleCB(double, IMediaSample* pSample) override
    {
        Sample s;
        BYTE* p = nullptr;
        pSample->GetPointer(&p);
        const LONG cb = pSample->GetActualDataLength();
        // Counts whole floats, so 4000 bytes give 1000 values. A sample without data is still
        // recorded, with no values, so that its flags are not lost.
        s.values.resize(static_cast<size_t>(cb) / sizeof(float));
        if (p && !s.values.empty())
            memcpy(s.values.data(), p, s.values.size() * sizeof(float));
        // IsPreroll answers S_OK for yes and S_FALSE for no. Both are success codes, so SUCCEEDED
        // would mark each sample as preroll.
        s.bPreroll = pSample->IsPreroll() == S_OK;
        BOOL b = FALSE;
        ComPtr<IOvxMediaSampleProp> spProps;
        // A sample that does not offer the family's interface leaves b at FALSE and counts as no
        // block start.
        if (SUCCEEDED(pSample->QueryInterface(IID_PPV_ARGS(&spProps))))
            spProps->GetBlockStart(&b);
        s.bBlockStart = b != FALSE;
        // The lock is taken after the copying, so it covers just the change to the shared vector,
        // which the test thread empties in Take.
        std::lock_guard<std::mutex> lock(m);
        samples.push_back(std::move(s));
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }

    // Hands over what was collected and leaves the member empty, since moving construction empties
    // a vector. A later run therefore starts from nothing.
    std::vector<Sample> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::move(samples);
    }

private:
    std::mutex m;
    std::vector<Sample> samples;
};

// Joins the values of the samples that are not preroll, in order of arrival. Block starts are
// counted over the preroll samples too, because a block that opens with preroll carries its flag
// there.
std::vector<float> Main(const std::vector<Grabbed::Sample>& samples, size_t* pnBlockStarts)
{
    std::vector<float> v;
    *pnBlockStarts = 0;
    for (const auto& s : samples)
    {
        *pnBlockStarts += s.bBlockStart ? 1 : 0;
        if (!s.bPreroll)
            v.insert(v.end(), s.values.begin(), s.values.end());
    }
    return v;
}

// The sizes of the samples as they arrived, preroll included, for Reference to cut its output in
// the same way. Samples without values are left out, as they hold no output.
std::vector<size_t> Chunks(const std::vector<Grabbed::Sample>& samples)
{
    std::vector<size_t> v;
    for (const auto& s : samples)
        if (!s.values.empty())
            v.push_back(s.values.size());
    return v;
}

// Writes a 30 Hz sine with a small sawtooth of period 7 on top, which makes neighbouring values
// differ by more than the smooth tone would. Frame 0 is 0; frame 1 is 471.2 + 11, rounded to 482.
// The largest possible value is 20066, well inside 16 bits.
std::wstring MonoPcm16(const wchar_t* name)
{
    std::vector<std::vector<double>> frames(kFrames, std::vector<double>(1));
    for (size_t i = 0; i < kFrames; ++i)
        frames[i][0] = std::round(20000 * std::sin(2 * 3.141592653589793 * 30 * i / kRate) + (i % 7) * 11);
    return WriteWav(name, WavKind::Pcm16, kRate, frames);
}

// File -> parser -> adapter -> Int / Diff (differentiating) -> Sample Grabber taking IEEE float
// only -> Null Renderer.
struct RendererGraph : WavGraph
{
    ComPtr<IBaseFilter> spIntDiff, spGrabberFilter, spRenderer;
    // Kept after Build so that a test can ask this pin which media type it was connected with.
    ComPtr<IPin> spIntDiffOut;
    Grabbed grabbed;

    // Extends the base graph one filter at a time and returns the first failure it checks. The
    // order of integration is set before the filter's pins are connected, and the grabber's type
    // and callback before its own, so that the connections are made under the final settings.
    HRESULT Build(const std::wstring& path)
    {
        HRESULT hr = WavGraph::Build(path);
        if (FAILED(hr))
            return hr;
        spIntDiff = FilterTest::CreateRegisteredFilter();
        ComPtr<IOvxIntDiff> spParams;
        // The conditions run left to right and stop at the first failure. When no filter was
        // created, hr still holds the success of the base Build, hence the fallback to E_FAIL.
        if (!spIntDiff || FAILED(hr = spIntDiff.As(&spParams)) || FAILED(hr = spParams->SetOrderOfIntegration(-1)))
            return FAILED(hr) ? hr : E_FAIL;
        spGraph->AddFilter(spIntDiff.Get(), L"Int / Diff");
        ComPtr<IPin> spIn;
        FirstPin(spIntDiff.Get(), PINDIR_INPUT, &spIn);
        // ConnectDirect puts no other filter between the pins, so the connection succeeds just
        // when the two agree on a type themselves.
        if (FAILED(hr = spGraph->ConnectDirect(spAdapterOut.Get(), spIn.Get(), nullptr)))
            return hr;
        FirstPin(spIntDiff.Get(), PINDIR_OUTPUT, &spIntDiffOut);

        if (FAILED(hr = CoCreateInstance(kCLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spGrabberFilter))))
            return hr;
        ComPtr<ISampleGrabber> spGrabber;
        if (FAILED(hr = spGrabberFilter->QueryInterface(kIID_ISampleGrabber, &spGrabber)))
            return hr;
        // Only major type and subtype are filled in; the zero format type leaves the rest open.
        // With this set before the connection, the grabber turns down an output that is labelled
        // as anything but IEEE float, and Build fails.
        AM_MEDIA_TYPE want{};
        want.majortype = MEDIATYPE_Audio;
        want.subtype = MEDIASUBTYPE_IEEE_FLOAT;
        spGrabber->SetMediaType(&want);
        spGrabber->SetBufferSamples(FALSE);
        // The second argument chooses the callback method: 0 is SampleCB, which receives the media
        // sample itself with its flags, while 1 would be BufferCB, which gets bare bytes.
        spGrabber->SetCallback(&grabbed, 0);
        spGraph->AddFilter(spGrabberFilter.Get(), L"Sample Grabber");
        ComPtr<IPin> spGrabberIn, spGrabberOut;
        FirstPin(spGrabberFilter.Get(), PINDIR_INPUT, &spGrabberIn);
        if (FAILED(hr = spGraph->ConnectDirect(spIntDiffOut.Get(), spGrabberIn.Get(), nullptr)))
            return hr;
        FirstPin(spGrabberFilter.Get(), PINDIR_OUTPUT, &spGrabberOut);
        return Append(kCLSID_NullRenderer, spGrabberOut.Get(), &spRenderer, nullptr);
    }

    // One complete run from the current position. The samples are taken after the stop, when the
    // streaming thread no longer delivers. Run may answer with a success code other than S_OK
    // while the graph is still changing state, so the check is for success in general.
    std::vector<Grabbed::Sample> RunOnce()
    {
        const HRESULT hr = RunGraph(spControl.Get());
        EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        EXPECT_EQ(EC_COMPLETE, WaitForEnd(spEvents.Get()));
        StopGraph(spControl.Get());
        return grabbed.Take();
    }
};

// What the adapter alone delivers from the file, as pieces, seeked first to nStart (100 ns)
// through its own output pin's seeking, with preroll D.
std::vector<RecordedSample> AdapterPieces(const std::wstring& path, UINT nPreroll, LONGLONG nStart)
{
    WavGraph g;
    EXPECT_HR(S_OK, g.Build(path));
    ComPtr<IBaseFilter> spRecorderFilter;
    ComPtr<IPin> unused;
    EXPECT_HR(S_OK, g.Append(CLSID_OvxSignalRecorder, g.spAdapterOut.Get(), &spRecorderFilter, &unused));
    ComPtr<IOvxSignalRecorder> spRecorder;
    spRecorderFilter.As(&spRecorder);
    spRecorder->SetPrerollSampleCount(nPreroll);
    // At 0 the seek is left out and the file plays from its beginning.
    if (nStart > 0)
    {
        ComPtr<IMediaSeeking> spSeeking;
        EXPECT_HR(S_OK, g.spAdapterOut->QueryInterface(IID_PPV_ARGS(&spSeeking)));
        LONGLONG pos = nStart;
        // AM_SEEKING_NoPositioning leaves the stop position alone, so the stream still runs to the
        // end of the file.
        EXPECT_HR(S_OK, spSeeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    }
    EXPECT_TRUE(SUCCEEDED(RunGraph(g.spControl.Get())));
    EXPECT_EQ(EC_COMPLETE, WaitForEnd(g.spEvents.Get()));
    StopGraph(g.spControl.Get());
    return Records(spRecorder.Get());
}

TEST(PlatformRenderers, PcmInputGivesAnOutputLabelledIeeeFloat)
{
    const std::wstring path = MonoPcm16(L"adapter_label.wav");
    RendererGraph g;
    ASSERT_HR(S_OK, g.Build(path));
    AM_MEDIA_TYPE mt{};
    // The call fills mt with a copy whose format block belongs to the caller, which is why
    // FreeMediaType follows once the fields have been read.
    ASSERT_HR(S_OK, g.spIntDiffOut->ConnectionMediaType(&mt));
    EXPECT_EQ(MEDIATYPE_Audio, mt.majortype);
    EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, mt.subtype);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_EQ(4u, mt.lSampleSize);
    // Format type and size are asserted before the cast below, because pbFormat may be read as a
    // WAVEFORMATEX only when both hold.
    ASSERT_EQ(FORMAT_WaveFormatEx, mt.formattype);
    ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX));
    const auto* pwfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, pwfx->wFormatTag);
    EXPECT_EQ(32, pwfx->wBitsPerSample);
    EXPECT_EQ(1, pwfx->nChannels);
    EXPECT_EQ(kRate, pwfx->nSamplesPerSec);
    FreeMediaType(mt);

    size_t nBlocks = 0;
    // Differentiating keeps the count: 4000 values in the file give 4000 main values out, once
    // preroll has been dropped.
    EXPECT_EQ(kFrames, Main(g.RunOnce(), &nBlocks).size());
    EXPECT_EQ(1u, nBlocks);
    DeleteFileW(path.c_str());
}

TEST(PlatformRenderers, SeekingToTheMiddleGivesOneCleanBlockFromThere)
{
    const std::wstring path = MonoPcm16(L"adapter_seek.wav");
    RendererGraph g;
    ASSERT_HR(S_OK, g.Build(path));
    ComPtr<IOvxPin> spAdapterPin;
    ASSERT_HR(S_OK, g.spAdapterOut->QueryInterface(IID_PPV_ARGS(&spAdapterPin)));
    UINT nPreroll = 0;
    // Asked after the whole chain is connected; the same count is handed to the comparison graph
    // below, so that its adapter delivers the same preroll as this one.
    spAdapterPin->GetPrerollSampleCount(&nPreroll);
    EXPECT_EQ(8u, nPreroll) << "the first derivative's own delay, nothing downstream asks for more";

    LONGLONG duration = 0;
    ASSERT_HR(S_OK, g.spSeeking->GetDuration(&duration));
    // 4000 frames at 8000 per second last 0.5 s, which is 5000000 units of 100 ns. Half of that,
    // 2500000, falls exactly on frame 2000, so no rounding blurs where the second half begins.
    EXPECT_EQ(static_cast<LONGLONG>(kFrames) * 10000000 / kRate, duration);
    LONGLONG middle = duration / 2;
    ASSERT_HR(S_OK, g.spSeeking->SetPositions(&middle, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    const std::vector<Grabbed::Sample> out = g.RunOnce();

    // The adapter from the same position: the second half of the values, in the same pieces.
    const std::vector<RecordedSample> adapted = AdapterPieces(path, nPreroll, middle);
    const std::vector<int16_t> values = Values<int16_t>(adapted, false);
    EXPECT_EQ(kFrames / 2, values.size());

    size_t nBlocks = 0;
    const std::vector<float> main = Main(out, &nBlocks);
    EXPECT_EQ(1u, nBlocks);
    ASSERT_EQ(values.size(), main.size());
    // The engine is fed the adapter's pieces, preroll included, and asked for output in the chunks
    // the grabber saw. Nothing downstream asked for preroll here, so the main data is compared
    // from the first reference value on.
    const std::vector<float> reference =
        Reference<int16_t, float>(-1, kRate, Pieces<int16_t>(adapted), Chunks(out));
    // Guards the iterator arithmetic in the next line, which would run past the end of a shorter
    // reference. The comparison there is exact, without a tolerance.
    ASSERT_GE(reference.size(), main.size());
    EXPECT_EQ(std::vector<float>(reference.begin(), reference.begin() + main.size()), main);
    DeleteFileW(path.c_str());
}

// A second Run after Stop starts a new block and gives the same output. The platform source here
// is the family's: it delivers plain 16-bit PCM audio, which the adapter takes like any other.
// (The WAVE Parser's reruns that seemed to hang were the base pins' ConnectedTo deadlocking a
// transform's Stop behind platform renderers; parser graphs rerun cleanly since.)
TEST(PlatformRenderers, SecondRunAfterStopGivesTheSameOutput)
{
    PlatformGraph g;
    ASSERT_HR(S_OK, g.Create());
    ComPtr<IBaseFilter> spSourceFilter, spAdapter, spRecorderFilter;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxSignalSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spSourceFilter)));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxSignalAdapter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spAdapter)));
    ComPtr<IBaseFilter> spIntDiff = FilterTest::CreateRegisteredFilter();
    ASSERT_TRUE(spIntDiff);
    ComPtr<IOvxIntDiff> spParams;
    ASSERT_HR(S_OK, spIntDiff.As(&spParams));
    ASSERT_HR(S_OK, spParams->SetOrderOfIntegration(-1));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxSignalRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spRecorderFilter)));
    ComPtr<IOvxSignalSource> spSource;
    ComPtr<IOvxSignalRecorder> spRecorder;
    ASSERT_HR(S_OK, spSourceFilter.As(&spSource));
    ASSERT_HR(S_OK, spRecorderFilter.As(&spRecorder));
    // The 2 is the size of one value in bytes and agrees with the int16_t values queued below,
    // whose byte count is values.size() * 2.
    const OVX_SIGNAL_FORMAT format{MEDIATYPE_Audio, WAVE_FORMAT_PCM, 2, static_cast<double>(kRate)};
    ASSERT_HR(S_OK, spSource->SetSignalFormat(&format));
    ASSERT_HR(S_OK, spRecorder->SetPrerollSampleCount(20));
    ASSERT_HR(S_OK, g.AddAndConnect({spSourceFilter.Get(), spAdapter.Get(), spIntDiff.Get(), spRecorderFilter.Get()}));
    std::vector<int16_t> values(kFrames);
    for (size_t i = 0; i < kFrames; ++i)
        values[i] = static_cast<int16_t>(std::round(20000 * std::sin(2 * 3.141592653589793 * 30 * i / kRate)));
    OVX_SIGNAL_SAMPLE_PROPERTIES props{};
    // The braces above set all fields to zero; the three factors have to be 1 for values that are
    // to pass unscaled.
    props.dScaleValue = props.dFactor = props.dSourceFactor = 1.0;
    // One run from empty records to a stopped graph. Clearing first keeps the records of the two
    // runs apart, and the block of 8000 bytes is queued anew for each run before the graph starts.
    auto run = [&] {
        spRecorder->ClearRecords();
        EXPECT_HR(S_OK, spSource->QueueBlock(static_cast<ULONG>(values.size() * 2),
                                             reinterpret_cast<const BYTE*>(values.data()), &props));
        EXPECT_TRUE(SUCCEEDED(RunGraph(g.spControl.Get())));
        EXPECT_EQ(EC_COMPLETE, WaitForEnd(g.spEvents.Get(), 10000));
        StopGraph(g.spControl.Get());
        return Records(spRecorder.Get());
    };
    const std::vector<RecordedSample> first = run();
    const std::vector<RecordedSample> second = run();
    const std::vector<float> main = Values<float>(first, false);
    EXPECT_EQ(kFrames, main.size());
    EXPECT_EQ(main, Values<float>(second, false));
    // The recorder asked for 20 preroll values, so the second run has to repeat those as well, not
    // just the main data.
    EXPECT_EQ(Values<float>(first, true), Values<float>(second, true));
    size_t nBlocks = 0;
    for (const RecordedSample& r : second)
        nBlocks += (r.Flags() & OVX_SAMPLE_FLAG_BLOCKSTART) ? 1 : 0;
    EXPECT_EQ(1u, nBlocks);
}

// The family's source in front of a platform renderer: the renderer completes its pause only
// once a sample has arrived, so a source that waited for Run would hang the graph. With the
// graph's clock the renderer's pause waits for that sample; without one it does not wait.
class FamilySourceBeforeNullRenderer : public testing::TestWithParam<bool>
{
};

TEST_P(FamilySourceBeforeNullRenderer, CompletesThePauseAndDeliversEverySample)
{
    const bool bClock = GetParam();
    PlatformGraph g;
    ASSERT_EQ(S_OK, g.Create());
    if (bClock)
    {
        ASSERT_EQ(S_OK, g.spGraph->SetDefaultSyncSource());
    }
    ComPtr<IBaseFilter> spSourceFilter, spRenderer;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxSignalSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spSourceFilter)));
    ASSERT_HR(S_OK, CoCreateInstance(kCLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spRenderer)));
    ComPtr<IOvxSignalSource> spSource;
    ASSERT_HR(S_OK, spSourceFilter.As(&spSource));
    const OVX_SIGNAL_FORMAT format{MEDIATYPE_Audio, WAVE_FORMAT_PCM, 2, 1000.0};
    ASSERT_HR(S_OK, spSource->SetSignalFormat(&format));
    ASSERT_HR(S_OK, g.AddAndConnect({spSourceFilter.Get(), spRenderer.Get()}));
    std::vector<int16_t> values(600, 5);
    OVX_SIGNAL_SAMPLE_PROPERTIES props{};
    props.dScaleValue = props.dFactor = props.dSourceFactor = 1.0;
    // Queued before the pause: with a clock the renderer finishes pausing only on a sample, so
    // there has to be something to deliver by then.
    ASSERT_HR(S_OK, spSource->QueueBlock(static_cast<ULONG>(values.size() * 2),
                                         reinterpret_cast<const BYTE*>(values.data()), &props));
    EXPECT_TRUE(SUCCEEDED(PauseGraph(g.spControl.Get())));
    OAFilterState state = State_Stopped;
    {
        OrvaTest::Awaiting waiting("IMediaControl::GetState after Pause");
        // Waits up to 10 s for the state change. A change still under way is reported with another
        // success code, so the result is compared with S_OK itself.
        EXPECT_EQ(S_OK, g.spControl->GetState(10000, &state)) << "the renderer got its first sample while paused";
    }
    EXPECT_EQ(State_Paused, state);
    const HRESULT hr = RunGraph(g.spControl.Get());
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    EXPECT_EQ(EC_COMPLETE, WaitForEnd(g.spEvents.Get(), 10000));
    StopGraph(g.spControl.Get());
    ULONG nDelivered = 0;
    spSource->GetDeliveryState(&nDelivered, nullptr);
    EXPECT_EQ(3u, nDelivered);
}

// Runs the test once without and once with the clock. The lambda turns the bool into a readable
// suffix for the test name, which may hold no spaces.
INSTANTIATE_TEST_SUITE_P(PlatformRenderers, FamilySourceBeforeNullRenderer, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithTheGraphsClock" : "WithoutAClock");
                         });
}

namespace
{
// A seek while the graph is paused flushes the stream: what follows the flush is a new block
// from the new position, with its own leading preroll, and nothing of the old one.
TEST(PlatformRenderers, SeekWhilePausedFlushesAndStartsANewBlock)
{
    const std::wstring path = MonoPcm16(L"adapter_flush.wav");
    WavGraph g;
    ASSERT_HR(S_OK, g.Build(path));
    ComPtr<IBaseFilter> spRecorderFilter;
    ComPtr<IPin> unused;
    ASSERT_HR(S_OK, g.Append(CLSID_OvxSignalRecorder, g.spAdapterOut.Get(), &spRecorderFilter, &unused));
    ComPtr<IOvxSignalRecorder> spRecorder;
    ASSERT_HR(S_OK, spRecorderFilter.As(&spRecorder));
    ASSERT_HR(S_OK, spRecorder->SetPrerollSampleCount(5));
    ASSERT_TRUE(SUCCEEDED(PauseGraph(g.spControl.Get())));
    // The recorder takes samples while paused: wait until the first part has come through.
    for (int i = 0; i < 200; ++i)
    {
        ULONG n = 0;
        spRecorder->GetRecordCount(&n);
        // Waits at most 200 times 10 ms, about 2 s. Running out of time is no failure here; the
        // checks after the seek decide.
        if (n >= 3)
            break;
        Sleep(10);
    }
    ComPtr<IMediaSeeking> spSeeking;
    ASSERT_HR(S_OK, g.spAdapterOut->QueryInterface(IID_PPV_ARGS(&spSeeking)));
    // The cast comes first so that the product, 2000 * 10000000, is formed in 64 bits. The result
    // is 2500000, the time of frame 2000.
    LONGLONG middle = static_cast<LONGLONG>(kFrames / 2) * 10000000 / kRate;
    ASSERT_HR(S_OK, spSeeking->SetPositions(&middle, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_TRUE(SUCCEEDED(RunGraph(g.spControl.Get())));
    // The stream before the seek may have ended already (and completed the graph): wait for the
    // end of the stream that follows the flush.
    std::vector<RecordedSample> all;
    // Polls for up to 500 times 20 ms, about 10 s. Records is read afresh in each round while the
    // graph is still running.
    for (int i = 0; i < 500; ++i)
    {
        all = Records(spRecorder.Get());
        bool bFlushed = false, bEnded = false;
        for (const RecordedSample& r : all)
        {
            bFlushed = bFlushed || r.record.eKind == OVX_RECORD_END_FLUSH;
            // Assigned anew for each record, so after the loop it tells whether the last record is
            // an end of stream that follows a flush. An end of stream from before the flush does
            // not count.
            bEnded = bFlushed && r.record.eKind == OVX_RECORD_END_OF_STREAM;
        }
        if (bEnded)
            break;
        Sleep(20);
    }
    StopGraph(g.spControl.Get());
    std::string kinds;
    for (const RecordedSample& r : all)
    {
        kinds += std::to_string(r.record.eKind);
        if (r.IsSample())
        {
            kinds += '(';
            kinds += std::to_string(r.record.lActualDataLength);
            kinds += ')';
        }
        kinds += ' ';
    }
    SCOPED_TRACE(kinds);
    // Searches backwards for the last end of a flush. The base() of a reverse iterator points one
    // element further on, so the copy below starts with the first record after the flush. Without
    // a match it would be the whole list, hence the assertion in between.
    auto flushEnd = std::find_if(all.rbegin(), all.rend(),
                                 [](const RecordedSample& r) { return r.record.eKind == OVX_RECORD_END_FLUSH; });
    ASSERT_NE(all.rend(), flushEnd) << "the seek flushed the stream";
    const std::vector<RecordedSample> after(flushEnd.base(), all.end());
    const std::vector<int16_t> main = Values<int16_t>(after, false);
    ASSERT_EQ(kFrames / 2, main.size());
    const std::vector<int16_t> preroll = Values<int16_t>(after, true);
    // 5 values lead the block and 5 trail it. The leading ones repeat the first value after the
    // seek, the trailing ones the last value of the file.
    ASSERT_EQ(10u, preroll.size());
    EXPECT_EQ(std::vector<int16_t>(5, main.front()), std::vector<int16_t>(preroll.begin(), preroll.begin() + 5));
    EXPECT_EQ(std::vector<int16_t>(5, main.back()), std::vector<int16_t>(preroll.begin() + 5, preroll.end()));
    size_t nBlocks = 0;
    for (const RecordedSample& r : after)
        nBlocks += r.Has(OVX_SAMPLE_FLAG_BLOCKSTART) ? 1 : 0;
    EXPECT_EQ(1u, nBlocks);
    DeleteFileW(path.c_str());
}
}
