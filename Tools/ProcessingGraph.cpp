/*
 * Streams values through a chain of DirectShow filters, from memory or from a WAV file, and
 * returns what the recorder at the end holds as values with times, phases and overrange marks.
 * Both entry points keep one order: add and configure the filters, connect them, ask the recorder
 * for preroll, read the preroll that reaches the head of the chain, run, collect. The chain is
 * wired in the order of the Create and Add calls, so moving one rewires the graph. The calling
 * thread must have COM initialised beforehand, and the code relies on Check and Fail not returning
 * after a failure.
 */
#include "Tools/ProcessingGraph.h"

#include "Family/OvxFamilyFilters.h"
#include "Contracts/OvxInterfaces.h"
#include "Contracts/OvxSignalFormats.h"
#include "Tools/ToolFailure.h"

#include <dshow.h>
#include <mmreg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace IntDiffTool
{
namespace
{
// Small samples keep overrange marks (one per media sample) fine-grained in time.
constexpr ULONG ValuesPerSample = 256;
// With 256 values per sample, 16 full buffers come to 4096 values, or 32 KiB as float64.
constexpr ULONG SourceBuffers = 16;
// The platform's WAVE Parser (quartz).
constexpr GUID CLSID_WAVEParser = {0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

using Clock = std::chrono::steady_clock;

// Takes the first pin in enumeration order that has the wanted direction, whether or not it is
// connected. There is no return after Fail, so Fail must never come back.
ComPtr<IPin> FirstPin(IBaseFilter* pFilter, PIN_DIRECTION direction, const std::string& filterName)
{
    ComPtr<IEnumPins> spEnum;
    Check(pFilter->EnumPins(&spEnum), "listing the pins of " + filterName);
    ComPtr<IPin> spPin;
    // ReleaseAndGetAddressOf drops the pin of the previous round before Next stores a new one;
    // without that, each rejected pin would leak a reference.
    while (spEnum->Next(1, spPin.ReleaseAndGetAddressOf(), nullptr) == S_OK)
    {
        PIN_DIRECTION d{};
        if (SUCCEEDED(spPin->QueryDirection(&d)) && d == direction)
            return spPin;
    }
    Fail("finding the " + std::string(direction == PINDIR_INPUT ? "input" : "output") + " pin of " + filterName,
         VFW_E_NOT_FOUND, "the filter has no such pin");
}

// A graph of named filters, connected in a chain and run to its end.
class CGraph
{
public:
    CGraph()
    {
        Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_spGraph)),
              "creating the filter graph manager");
        // No reference clock: every filter passes samples on as fast as they come.
        ComPtr<IMediaFilter> spMediaFilter;
        if (SUCCEEDED(m_spGraph.As(&spMediaFilter)))
            spMediaFilter->SetSyncSource(nullptr);
    }

    // m_spControl is set only in Run, so a graph that failed earlier has nothing to stop. When an
    // exception leaves Run or Collect, this stops the filters before the members release them.
    ~CGraph()
    {
        if (m_spControl)
            m_spControl->Stop();
    }

    // The returned pointer is borrowed: the chain and the graph hold the references. A filter
    // joins m_chain only after the graph has accepted it.
    IBaseFilter* Add(const ComPtr<IBaseFilter>& spFilter, const std::string& name)
    {
        Check(m_spGraph->AddFilter(spFilter.Get(), FromUtf8(name).c_str()), "adding " + name + " to the graph");
        m_chain.push_back({spFilter, name});
        return spFilter.Get();
    }

    ComPtr<IBaseFilter> Create(REFCLSID clsid, const std::string& name)
    {
        ComPtr<IBaseFilter> sp;
        Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sp)), "creating " + name);
        Add(sp, name);
        return sp;
    }

    // Connects every filter of the chain to the next, directly, pin to pin.
    void ConnectChain()
    {
        // Written as i + 1 < size() because size() - 1 would wrap around for an empty chain. Four
        // filters give i = 0, 1, 2, hence three connections. The pins are looked up inside the
        // loop, from the source downwards, because the WAVE Parser has no output pin until its
        // input is connected.
        for (size_t i = 0; i + 1 < m_chain.size(); ++i)
        {
            const auto& [spUp, upName] = m_chain[i];
            const auto& [spDown, downName] = m_chain[i + 1];
            const ComPtr<IPin> spOut = FirstPin(spUp.Get(), PINDIR_OUTPUT, upName);
            const ComPtr<IPin> spIn = FirstPin(spDown.Get(), PINDIR_INPUT, downName);
            // ConnectDirect inserts no filters of its own, unlike Connect, so two pins that share
            // no media type make this fail instead of gaining a hidden converter. The null type
            // leaves the choice to the pins.
            Check(m_spGraph->ConnectDirect(spOut.Get(), spIn.Get(), nullptr), "connecting " + upName + " to " + downName);
        }
    }

    // Runs until the end of the stream; progress() gives the fraction done for the progress
    // line. Completion is read from the event queue (under Wine a graph's WaitForCompletion
    // answers at once after its first completion).
    double Run(DWORD dwTimeoutMs, bool bProgress, const std::function<double()>& progress)
    {
        Check(m_spGraph.As(&m_spControl), "asking the graph for IMediaControl");
        ComPtr<IMediaEvent> spEvent;
        Check(m_spGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(spEvent.GetAddressOf())),
              "asking the graph for IMediaEvent");
        // The handle belongs to the graph and must not be closed here. It stays signalled while
        // events are queued.
        OAEVENT hEvent = 0;
        Check(spEvent->GetEventHandle(&hEvent), "asking the graph for its event handle");
        const Clock::time_point start = Clock::now();
        Check(m_spControl->Run(), "running the graph");
        bool bProgressShown = false;
        for (;;)
        {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // Tested at the top of every round, so a graph that sends no events at all still ends
            // in a timeout.
            if (elapsed * 1000.0 > dwTimeoutMs)
            {
                if (bProgressShown)
                    std::fputs("\n", stderr);
                m_spControl->Stop();
                char text[160];
                std::snprintf(text, sizeof text, "the graph did not complete within %g s (the time allowed for this input)",
                              dwTimeoutMs / 1000.0);
                Fail("running the graph", HRESULT_FROM_WIN32(ERROR_TIMEOUT), text);
            }
            const double left = dwTimeoutMs - elapsed * 1000.0;
            // The wait is capped at 250 ms to keep the progress line moving, and it shrinks near
            // the deadline: 10000 ms left waits 250, 40 ms left waits 40, 0.3 ms left waits 1. Its
            // result is not needed, since the queue is read either way.
            WaitForSingleObject(reinterpret_cast<HANDLE>(hEvent), static_cast<DWORD>(std::clamp(left, 1.0, 250.0)));
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            bool bComplete = false;
            // Empties the queue without waiting. Completion is only noted here and acted on after
            // the loop, so an error queued behind it still makes the run fail.
            while (spEvent->GetEvent(&code, &p1, &p2, 0) == S_OK)
            {
                // Freeing the parameters first does no harm to p1 below: for the three error codes
                // it is an HRESULT held by value, not a string or an interface.
                spEvent->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE)
                    bComplete = true;
                else if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_ERROR_STILLPLAYING)
                {
                    if (bProgressShown)
                        std::fputs("\n", stderr);
                    m_spControl->Stop();
                    Fail("streaming through the graph", static_cast<HRESULT>(p1));
                }
                else if (code == EC_USERABORT)
                {
                    m_spControl->Stop();
                    Fail("streaming through the graph", E_ABORT);
                }
            }
            if (bComplete)
            {
                // The blanks after the percentage overwrite the tail of the longer "after ... s"
                // text on the same line.
                if (bProgressShown)
                    std::fprintf(stderr, "\rprocessing: 100 %%                                \n");
                // Taken before Stop, so the time reported leaves out the shutdown of the filters.
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                m_spControl->Stop();
                return seconds;
            }
            // Runs of up to 1.5 s print no progress. The flag remembers that a line is open, so
            // later output first ends it.
            if (bProgress && elapsed > 1.5)
            {
                std::fprintf(stderr, "\rprocessing: %3.0f %% after %.0f s", 100.0 * std::clamp(progress(), 0.0, 1.0), elapsed);
                std::fflush(stderr);
                bProgressShown = true;
            }
        }
    }

    IFilterGraph2* Graph() const { return m_spGraph.Get(); }

private:
    ComPtr<IFilterGraph2> m_spGraph;
    ComPtr<IMediaControl> m_spControl;
    std::vector<std::pair<ComPtr<IBaseFilter>, std::string>> m_chain;
};

// The filter(s) of the request, configured, in the graph.
std::vector<ComPtr<IBaseFilter>> AddIntDiffFilters(CGraph& graph, const GraphRequest& request)
{
    std::vector<ComPtr<IBaseFilter>> filters;
    for (int i = 0; i < (request.bTwice ? 2 : 1); ++i)
    {
        ComPtr<IBaseFilter> sp = CreateIntDiffFilter();
        ConfigureFilter(sp.Get(), request.filter);
        graph.Add(sp, request.bTwice ? (i == 0 ? "Orvanta Int / Diff 1" : "Orvanta Int / Diff 2") : "Orvanta Int / Diff");
        filters.push_back(sp);
    }
    return filters;
}

// Reads back what the recorder kept: values, block times, phases and overrange marks.
// The bits per value of the filter's output connection: 32 or 64 (float).
WORD OutputBits(IBaseFilter* pFilter)
{
    // ConnectionMediaType fails on an unconnected pin, so this works only after ConnectChain.
    const ComPtr<IPin> spOut = FirstPin(pFilter, PINDIR_OUTPUT, "Orvanta Int / Diff");
    AM_MEDIA_TYPE mt{};
    Check(spOut->ConnectionMediaType(&mt), "reading the filter's output type");
    WORD bits = 0;
    // The size is checked before the cast, so a short format block leaves bits at 0 and is refused
    // below.
    if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX))
        bits = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->wBitsPerSample;
    else if (mt.formattype == FORMAT_SignalDoubleRate && mt.pbFormat && mt.cbFormat >= sizeof(SignalDoubleRateFormat))
        bits = reinterpret_cast<const SignalDoubleRateFormat*>(mt.pbFormat)->wBitsPerSample;
    // The caller owns the format block and pUnk of the returned type. Both are released before the
    // check that may fail, so that path leaks nothing.
    CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk)
        mt.pUnk->Release();
    if (bits != 32 && bits != 64)
        Fail("reading the filter's output type", VFW_E_INVALIDMEDIATYPE, "the output is not 32- or 64-bit floating point");
    return bits;
}

// Fills four parallel arrays with one entry per value; they must grow together. The last filter
// must still be connected, because the value width comes from its output connection.
OutputSignal Collect(IOvxSignalRecorder* pRecorder, IBaseFilter* pLastFilter, double dSampleRate)
{
    OutputSignal out;
    out.dSampleRate = dSampleRate;
    out.nBitsPerValue = OutputBits(pLastFilter);

    ComPtr<IOvxMediaPropertyObject> spProperties;
    // Without a property object, quantity and scale factor keep the defaults of OutputSignal.
    if (pRecorder->GetMediaPropertyObject(&spProperties) == S_OK && spProperties)
    {
        spProperties->GetQuantity(&out.nQuantity);
        spProperties->GetScaleFactor(&out.dScaleFactor);
    }

    ULONG nRecords = 0;
    Check(pRecorder->GetRecordCount(&nRecords), "reading the recorder");
    bool bMainSeen = false;
    std::vector<BYTE> data;
    for (ULONG i = 0; i < nRecords; ++i)
    {
        OVX_RECORD record{};
        Check(pRecorder->GetRecord(i, &record), "reading the recorder");
        if (record.eKind != OVX_RECORD_SAMPLE)
            continue;
        // Samples and block starts are counted before the length test, so a sample without data
        // counts too, although it adds no values.
        ++out.nMediaSamples;
        const OVX_SIGNAL_SAMPLE_PROPERTIES& p = record.properties;
        if (p.dwFlags & OVX_SAMPLE_FLAG_BLOCKSTART)
            ++out.nBlocks;
        if (record.lActualDataLength <= 0)
            continue;
        data.resize(static_cast<size_t>(record.lActualDataLength));
        ULONG cb = 0;
        Check(pRecorder->GetRecordData(i, static_cast<ULONG>(data.size()), data.data(), &cb), "reading the recorder");
        const bool bPreroll = (p.dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
        // Preroll is leading until the first main sample with data and trailing from then on:
        // preroll, main, preroll gives Leading, Main, Trailing. bMainSeen is never reset, so
        // preroll between two main blocks would count as trailing.
        const BlockPhase phase = !bPreroll ? BlockPhase::Main : bMainSeen ? BlockPhase::TrailingPreroll : BlockPhase::LeadingPreroll;
        if (!bPreroll)
            bMainSeen = true;
        const bool bOverrange = (p.dwFlags & OVX_SAMPLE_FLAG_OVERRANGE) != 0;
        if (bOverrange)
            ++out.nOverrangeSamples;
        const size_t width = out.nBitsPerValue == 64 ? 8 : 4;
        // Uses the byte count the recorder reported; the integer division drops an incomplete
        // value at the end.
        const size_t n = cb / width;
        for (size_t k = 0; k < n; ++k)
        {
            double v;
            if (width == 4)
            {
                float f;
                // Copied with memcpy, since a cast pointer into the byte buffer would break the
                // aliasing rules.
                std::memcpy(&f, data.data() + k * 4, 4);
                v = f;
            }
            else
                std::memcpy(&v, data.data() + k * 8, 8);
            out.values.push_back(v);
            // k restarts with each media sample, so dBlockStart is taken as the time of that
            // sample's first value. At 1000 values per second, a start of 2.0 s and k = 5 give
            // 2.005 s.
            out.times.push_back(p.dBlockStart + static_cast<double>(k) / out.dSampleRate);
            out.phases.push_back(phase);
            // The mark exists per media sample, so one flag marks all values of the sample.
            out.overrange.push_back(bOverrange ? 1 : 0);
        }
    }
    return out;
}

DWORD TimeoutFor(size_t nValues, const GraphRequest& request)
{
    // Tests for presence, not for non-zero, so an explicit 0 is used as given. Rounding up turns
    // 1.5 ms into 2 ms.
    if (request.timeoutSeconds)
        return static_cast<DWORD>(std::ceil(*request.timeoutSeconds * 1000.0));
    // Generous: the filter streams millions of values per second; a graph that falls far behind
    // that is stuck, not slow.
    return static_cast<DWORD>(20000 + std::min<size_t>(nValues / 20, 3600000));
}

OVX_SIGNAL_SAMPLE_PROPERTIES BlockProperties(DWORD dwSampleFlags, DWORD dwFlags, double dBlockStart, double dScaleValue)
{
    OVX_SIGNAL_SAMPLE_PROPERTIES p{};
    p.dwSampleFlags = dwSampleFlags;
    p.dwFlags = dwFlags;
    p.bBlockTimeValid = TRUE;
    p.dBlockStart = dBlockStart;
    p.dScaleValue = dScaleValue;
    p.dFactor = 1.0;
    p.dSourceFactor = 1.0;
    return p;
}
// The input rate as the filter's input connection carries it.
double RecordedRate(IBaseFilter* pFilter)
{
    const ComPtr<IPin> spIn = FirstPin(pFilter, PINDIR_INPUT, "Orvanta Int / Diff");
    AM_MEDIA_TYPE mt{};
    Check(spIn->ConnectionMediaType(&mt), "reading the filter's input type");
    double rate = 0.0;
    if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX))
        rate = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec;
    else if (mt.formattype == FORMAT_SignalDoubleRate && mt.pbFormat && mt.cbFormat >= sizeof(SignalDoubleRateFormat))
        rate = reinterpret_cast<const SignalDoubleRateFormat*>(mt.pbFormat)->dSamplesPerSec;
    CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk)
        mt.pUnk->Release();
    // Written as a negated comparison so that NaN is refused too; rate <= 0.0 would let it pass.
    if (!(rate > 0.0))
        Fail("reading the filter's input type", VFW_E_INVALIDMEDIATYPE, "the input type carries no sample rate");
    return rate;
}

// About how much of the input has reached the recorder: records times the first one's length.
double RecordedFraction(IOvxSignalRecorder* pRecorder, size_t nTotal, double dBytesPerValue)
{
    ULONG nRecords = 0;
    OVX_RECORD first{};
    if (FAILED(pRecorder->GetRecordCount(&nRecords)) || nRecords == 0 || FAILED(pRecorder->GetRecord(0, &first)))
        return 0.0;
    return static_cast<double>(nRecords) * std::max<LONG>(first.lActualDataLength, 0) / dBytesPerValue /
           static_cast<double>(nTotal);
}
}

size_t OutputSignal::MainCount() const
{
    return static_cast<size_t>(std::count(phases.begin(), phases.end(), BlockPhase::Main));
}

// The signal must hold at least one value, as front() and back() are undefined on an empty vector.
// Values 3, 5, 9 with nPreroll 2 give leading 3, 3 and trailing 9, 9.
void RepeatEdges(size_t nPreroll, InputSignal& signal)
{
    signal.leading.assign(nPreroll, signal.values.front());
    signal.trailing.assign(nPreroll, signal.values.back());
}

// The input is not const because supplyPreroll writes its leading and trailing values. That can
// happen only midway, since the count needed is known once the graph is connected.
GraphResult ProcessValues(InputSignal& input, const GraphRequest& request, const PrerollSupplier& supplyPreroll)
{
    CGraph graph;
    const ComPtr<IBaseFilter> spSourceFilter = graph.Create(CLSID_OvxSignalSource, "Orvanta Signal Source");
    ComPtr<IOvxSignalSource> spSource;
    Check(spSourceFilter.As(&spSource), "asking the signal source for IOvxSignalSource");
    const std::vector<ComPtr<IBaseFilter>> filters = AddIntDiffFilters(graph, request);
    const ComPtr<IBaseFilter> spRecorderFilter = graph.Create(CLSID_OvxSignalRecorder, "Orvanta Signal Recorder");
    ComPtr<IOvxSignalRecorder> spRecorder;
    Check(spRecorderFilter.As(&spRecorder), "asking the recorder for IOvxSignalRecorder");

    // The input's meaning travels with the connection's media properties.
    ComPtr<IOvxMediaPropertyObject> spInputProperties;
    Check(spSource->GetMediaPropertyObject(&spInputProperties), "reading the source's media properties");
    Check(spInputProperties->PutQuantity(request.nQuantity), "setting the input's quantity");
    Check(spInputProperties->PutScaleFactor(request.dScale), "setting the input's scale factor");

    // The values travel as float64, whole rates as audio, any other rate as the family's
    // fractional-rate signal.
    const bool bWholeRate = input.dSampleRate == std::floor(input.dSampleRate) && input.dSampleRate <= 4.0e9;
    // The limit of 4.0e9 keeps a whole rate within the 32-bit rate field of the audio format.
    // 44100.0 goes out as audio, 44100.5 as the fractional-rate signal.
    const OVX_SIGNAL_FORMAT format{bWholeRate ? MEDIATYPE_Audio : MEDIATYPE_SignalDoubleRate, WAVE_FORMAT_IEEE_FLOAT,
                                   sizeof(double), input.dSampleRate};
    Check(spSource->SetSignalFormat(&format), "setting the signal source's format");
    Check(spSource->SetSampleLayout(ValuesPerSample, SourceBuffers), "setting the signal source's sample layout");
    graph.ConnectChain();
    // Has to come after ConnectChain, because the request passes upstream over the connections,
    // and before the source's count is read below.
    Check(spRecorder->SetPrerollSampleCount(request.nDownstreamPreroll), "asking for the output's preroll");

    UINT nUpstream = 0;
    ULONG nNotifications = 0;
    Check(spSource->GetPrerollSampleCount(&nUpstream, &nNotifications), "reading the preroll the filter asks for");
    supplyPreroll(nUpstream, input);

    // One block: leading preroll, main data, trailing preroll.
    const double fs = input.dSampleRate;
    // A dScale of 2.0 and a dFullScale of 10.0 give 0.2. Every block queued below carries the same
    // figure.
    const double dScaleValue = request.dScale / request.dFullScale;
    // Packs the values as float64 bytes. An empty vector becomes a block of zero bytes, and the
    // copy is skipped because data() may then be null.
    auto queue = [&](const std::vector<double>& values, const OVX_SIGNAL_SAMPLE_PROPERTIES& props) {
        std::vector<BYTE> bytes(values.size() * sizeof(double));
        if (!values.empty())
            std::memcpy(bytes.data(), values.data(), bytes.size());
        Check(spSource->QueueBlock(static_cast<ULONG>(bytes.size()), bytes.data(), &props), "queueing the input values");
    };
    // Counts what the supplier really stored, which decides the block times and which block comes
    // first.
    const size_t D = input.leading.size();
    // Starts before zero so that the main data begins at exactly 0: 100 values at 1000 per second
    // start at -0.1 s. The discontinuity, block start and time reset flags belong to whichever
    // block is first, so the main block takes them only when D is 0.
    if (D)
        queue(input.leading, BlockProperties(AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY,
                                             OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET,
                                             -static_cast<double>(D) / fs, dScaleValue));
    // The | binds tighter than the ?:, so both flags fall in the branch for D equal to 0.
    queue(input.values, BlockProperties(D ? 0 : AM_SAMPLE_DATADISCONTINUITY,
                                        D ? 0 : OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET, 0.0, dScaleValue));
    // Starts where the main data ends: 5000 values at 1000 per second give 5.0 s. The last-block
    // flag has to be sent in either case, so without trailing preroll an empty block carries it.
    if (!input.trailing.empty())
        queue(input.trailing, BlockProperties(AM_SAMPLE_PREROLL, OVX_SAMPLE_FLAG_LASTBLOCK,
                                              static_cast<double>(input.values.size()) / fs, dScaleValue));
    else
        queue({}, BlockProperties(0, OVX_SAMPLE_FLAG_LASTBLOCK, static_cast<double>(input.values.size()) / fs, dScaleValue));

    // Counts the trailing preroll as long as the leading one. The sum serves only the timeout and
    // the progress line.
    const size_t nTotal = input.values.size() + 2 * D;
    GraphResult result;
    result.parameters = ReadParameters(filters.front().Get());
    result.dElapsedSeconds = graph.Run(TimeoutFor(nTotal, request), request.bProgress, [&] {
        ULONG nDelivered = 0;
        HRESULT hr = S_OK;
        spSource->GetDeliveryState(&nDelivered, &hr);
        // Counts each delivered sample as full, so 10 samples stand for 2560 values; a part-filled
        // sample can push this above 1, which Run clamps.
        return static_cast<double>(nDelivered) * ValuesPerSample / static_cast<double>(nTotal);
    });
    ULONG nDelivered = 0;
    HRESULT hrLastDelivery = S_OK;
    // A completed graph does not prove that the source delivered everything, so its last delivery
    // result is checked before the output is collected.
    Check(spSource->GetDeliveryState(&nDelivered, &hrLastDelivery), "reading the signal source's delivery state");
    Check(hrLastDelivery, "delivering the input to the filter");
    result.output = Collect(spRecorder.Get(), filters.back().Get(), fs);
    result.output.nUpstreamPreroll = nUpstream;
    return result;
}

// nFrames is the number of values expected from the chosen channel. It sets the timeout and the
// progress scale, and the main data must match it exactly at the end.
GraphResult ProcessWavFile(const std::wstring& path, unsigned nChannel, size_t nFrames, const GraphRequest& request)
{
    CGraph graph;
    const ComPtr<IBaseFilter> spFileSource = graph.Create(CLSID_AsyncReader, "File Source (Async)");
    ComPtr<IFileSourceFilter> spFile;
    Check(spFileSource.As(&spFile), "asking File Source (Async) for IFileSourceFilter");
    // File Source (Async) has no output pin until a file is loaded, so this must precede
    // ConnectChain.
    Check(spFile->Load(path.c_str(), nullptr), "opening " + ToUtf8(path) + " in File Source (Async)");
    // The returned reference can be dropped, as the chain keeps its own.
    graph.Create(CLSID_WAVEParser, "WAVE Parser");
    const ComPtr<IBaseFilter> spAdapterFilter = graph.Create(CLSID_OvxSignalAdapter, "Orvanta Signal Adapter");
    ComPtr<IOvxSignalAdapter> spAdapter;
    Check(spAdapterFilter.As(&spAdapter), "asking the signal adapter for IOvxSignalAdapter");
    Check(spAdapter->SetChannel(nChannel), "choosing channel " + std::to_string(nChannel) + " in the signal adapter");
    Check(spAdapter->SetQuantity(request.nQuantity), "setting the input's quantity in the signal adapter");
    Check(spAdapter->SetScaleFactor(request.dScale), "setting the input's scale factor in the signal adapter");
    const std::vector<ComPtr<IBaseFilter>> filters = AddIntDiffFilters(graph, request);
    const ComPtr<IBaseFilter> spRecorderFilter = graph.Create(CLSID_OvxSignalRecorder, "Orvanta Signal Recorder");
    ComPtr<IOvxSignalRecorder> spRecorder;
    Check(spRecorderFilter.As(&spRecorder), "asking the recorder for IOvxSignalRecorder");
    graph.ConnectChain();
    Check(spRecorder->SetPrerollSampleCount(request.nDownstreamPreroll), "asking for the output's preroll");

    // The preroll the first filter asks the adapter for arrives on the adapter's output pin.
    UINT nUpstream = 0;
    ComPtr<IOvxPin> spAdapterOut;
    Check(FirstPin(spAdapterFilter.Get(), PINDIR_OUTPUT, "Orvanta Signal Adapter").As(&spAdapterOut),
          "asking the signal adapter's output pin for IOvxPin");
    Check(spAdapterOut->GetPrerollSampleCount(&nUpstream), "reading the preroll the filter asks for");

    // The caller passes no rate, so the one agreed on the first filter's input is used for the
    // output times.
    const double fs = RecordedRate(filters.front().Get());
    const double dOutputBytes = OutputBits(filters.back().Get()) / 8.0;
    GraphResult result;
    result.parameters = ReadParameters(filters.front().Get());
    result.dElapsedSeconds = graph.Run(TimeoutFor(nFrames + 2 * nUpstream, request), request.bProgress,
                                       [&] { return RecordedFraction(spRecorder.Get(), nFrames, dOutputBytes); });
    result.output = Collect(spRecorder.Get(), filters.back().Get(), fs);
    result.output.nUpstreamPreroll = nUpstream;
    // Catches a graph that signals completion after too few or too many values. Preroll is left
    // out of the count, as its length depends on the request and not on the file.
    if (result.output.MainCount() != nFrames)
        Fail("streaming " + ToUtf8(path) + " through the graph", E_UNEXPECTED,
             "the graph delivered " + std::to_string(result.output.MainCount()) + " values of main data for " +
                 std::to_string(nFrames) + " in the file");
    return result;
}
}
