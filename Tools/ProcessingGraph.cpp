#include "Tools/ProcessingGraph.h"

#include "Family/OvxFamilyFilters.h"
#include "Platform/DirectShowBase/DsGraphCompletion.h"
#include "Contracts/OvxInterfaces.h"
#include "Contracts/OvxSignalFormats.h"
#include "Tools/FileBytes.h"
#include "Tools/Interrupt.h"
#include "Tools/ProgressLine.h"
#include "Tools/ToolFailure.h"

#include <dshow.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace IntDiffTool
{
namespace
{
// Media samples of the signal source: large ones keep the cost per value low; where the
// overrange check runs, small ones keep its marks (one per media sample) fine-grained in time.
constexpr ULONG ValuesPerSample = 4096;
constexpr ULONG FineValuesPerSample = 256;
constexpr ULONG SourceBuffers = 8;
// The bound of the source's queue: enough to keep the graph busy while the feeder reads on.
constexpr ULONG QueuedSamples = 32;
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

// A media type that frees its format block (and the object it may hold) when it goes, with
// the rate and the bits per value its format carries: the one reading of the family's and the
// platform's two formats.
class CMediaTypeOf
{
public:
    CMediaTypeOf() = default;
    // Takes over a type the platform allocated whole (IEnumMediaTypes::Next).
    explicit CMediaTypeOf(AM_MEDIA_TYPE* pAllocated) : m_type(*pAllocated) { CoTaskMemFree(pAllocated); }
    ~CMediaTypeOf()
    {
        CoTaskMemFree(m_type.pbFormat);
        if (m_type.pUnk)
            m_type.pUnk->Release();
    }
    CMediaTypeOf(const CMediaTypeOf&) = delete;
    CMediaTypeOf& operator=(const CMediaTypeOf&) = delete;

    AM_MEDIA_TYPE* Get() { return &m_type; }
    double Rate() const
    {
        if (const auto* p = As<WAVEFORMATEX>(FORMAT_WaveFormatEx))
            return p->nSamplesPerSec;
        if (const auto* p = As<SignalDoubleRateFormat>(FORMAT_SignalDoubleRate))
            return p->dSamplesPerSec;
        return 0.0;
    }
    WORD Bits() const
    {
        if (const auto* p = As<WAVEFORMATEX>(FORMAT_WaveFormatEx))
            return p->wBitsPerSample;
        if (const auto* p = As<SignalDoubleRateFormat>(FORMAT_SignalDoubleRate))
            return p->wBitsPerSample;
        return 0;
    }

private:
    template <class Format>
    const Format* As(const GUID& formatType) const
    {
        return m_type.formattype == formatType && m_type.pbFormat && m_type.cbFormat >= sizeof(Format)
                   ? reinterpret_cast<const Format*>(m_type.pbFormat)
                   : nullptr;
    }

    AM_MEDIA_TYPE m_type{};
};

// The float64 type among those an output pin of Int / Diff offers.
std::unique_ptr<CMediaTypeOf> Float64OutputType(IPin* pOut, const std::string& what)
{
    ComPtr<IEnumMediaTypes> spEnum;
    Check(pOut->EnumMediaTypes(&spEnum), what + ": listing the output's types");
    for (AM_MEDIA_TYPE* pType = nullptr; spEnum->Next(1, &pType, nullptr) == S_OK; pType = nullptr)
    {
        auto offered = std::make_unique<CMediaTypeOf>(pType);
        if (offered->Bits() == 64)
            return offered;
    }
    Fail(what, VFW_E_NO_ACCEPTABLE_TYPES, "the filter offers no 64-bit floating-point output");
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

    IBaseFilter* Add(const ComPtr<IBaseFilter>& spFilter, const std::string& name)
    {
        Check(m_spGraph->AddFilter(spFilter.Get(), FromUtf8(name).c_str()), "adding " + name + " to the graph");
        m_chains.back().push_back({spFilter, name});
        return spFilter.Get();
    }

    // The filters added from now on form a chain of their own (a channel's).
    void NextChain() { m_chains.emplace_back(); }

    ComPtr<IBaseFilter> Create(REFCLSID clsid, const std::string& name)
    {
        ComPtr<IBaseFilter> sp;
        Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sp)), "creating " + name);
        Add(sp, name);
        return sp;
    }

    // Connects every filter of the chain to the next, directly, pin to pin. The filters'
    // outputs connect in float64 (they offer both widths): an integral of a long recording
    // drifts from the exact one in float32; a float32 output is rounded once, by the writer.
    void ConnectChains(const std::vector<ComPtr<IBaseFilter>>& float64Outputs)
    {
        for (const auto& chain : m_chains)
            ConnectChain(chain, float64Outputs);
    }

private:
    using Chain = std::vector<std::pair<ComPtr<IBaseFilter>, std::string>>;

    void ConnectChain(const Chain& chain, const std::vector<ComPtr<IBaseFilter>>& float64Outputs)
    {
        for (size_t i = 0; i + 1 < chain.size(); ++i)
        {
            const auto& [spUp, upName] = chain[i];
            const auto& [spDown, downName] = chain[i + 1];
            const ComPtr<IPin> spOut = FirstPin(spUp.Get(), PINDIR_OUTPUT, upName);
            const ComPtr<IPin> spIn = FirstPin(spDown.Get(), PINDIR_INPUT, downName);
            const std::string what = "connecting " + upName + " to " + downName;
            const bool bFloat64 = std::any_of(float64Outputs.begin(), float64Outputs.end(),
                                              [&](const ComPtr<IBaseFilter>& sp) { return sp.Get() == spUp.Get(); });
            if (!bFloat64)
            {
                const HRESULT hr = m_spGraph->ConnectDirect(spOut.Get(), spIn.Get(), nullptr);
                if (hr == VFW_E_NO_ACCEPTABLE_TYPES)
                    Fail(what, hr, upName + " offers no media type for this input that " + downName + " accepts");
                Check(hr, what);
                continue;
            }
            Check(m_spGraph->ConnectDirect(spOut.Get(), spIn.Get(), Float64OutputType(spOut.Get(), what)->Get()), what);
        }
    }

public:

    // Runs until the end of the stream. Completion is read from the event queue (under Wine a
    // graph's WaitForCompletion answers at once after its first completion); hFailure (set by
    // the feeding or the streaming thread) and an interrupt (also the run's deadline) stop the
    // graph early. progress() gives the share of the input read and the values through the graph.
    double Run(HANDLE hFailure, const std::function<void()>& onRunning, const std::function<void()>& raiseFailure,
               CProgressLine& line, const std::function<std::pair<double, size_t>()>& progress)
    {
        Check(m_spGraph.As(&m_spControl), "asking the graph for IMediaControl");
        ComPtr<IMediaEvent> spEvent;
        Check(m_spGraph->QueryInterface(IID_IMediaEvent, &spEvent), "asking the graph for IMediaEvent");
        const Clock::time_point start = Clock::now();
        Check(m_spControl->Run(), "running the graph");
        onRunning();
        // A failure of our own first: a refused sample also makes the filter abort the stream,
        // and the cause (a full disk, a bad row) is in the failure, not in the abort.
        const HANDLE handles[] = {hFailure, InterruptEvent()};
        GraphWait wait;
        wait.pHandles = handles;
        wait.nHandles = 2;
        wait.dwTickMs = 250;
        wait.onTick = [&] {
            const auto [fraction, nValues] = progress();
            line.Update(fraction, nValues);
        };
        const GraphEnd end = WaitForGraphEnd(spEvent.Get(), wait);
        line.Clear();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        m_spControl->Stop();
        if (end.eEnd == EGraphEnd::Complete)
            return seconds;
        if (end.eEnd == EGraphEnd::Signalled)
        {
            if (end.nSignalled == 1)
                CheckInterrupted();
            raiseFailure();
        }
        if (WaitForSingleObject(hFailure, 0) == WAIT_OBJECT_0)
            raiseFailure();
        Fail("streaming through the graph", end.hr);
    }

    void Stop()
    {
        if (m_spControl)
            m_spControl->Stop();
    }

    // Seeks the stopped graph (its renderer passes the request upstream to the source).
    void Seek(LONGLONG tStart, LONGLONG tStop)
    {
        ComPtr<IMediaSeeking> spSeeking;
        Check(m_spGraph.As(&spSeeking), "asking the graph for IMediaSeeking");
        Check(spSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), "choosing media time for seeking");
        Check(spSeeking->SetPositions(&tStart, AM_SEEKING_AbsolutePositioning, &tStop, AM_SEEKING_AbsolutePositioning),
              "seeking the graph to the range");
    }

    IFilterGraph2* Graph() const { return m_spGraph.Get(); }

private:
    ComPtr<IFilterGraph2> m_spGraph;
    ComPtr<IMediaControl> m_spControl;
    std::vector<Chain> m_chains{1};
};

// The filters of the request, configured, in the graph in stream order: a high-pass filter (when
// asked for) in front of every Int / Diff, so that each integration starts from a signal without
// drift. Every one of them delivers float64.
struct ProcessingChain
{
    std::vector<ComPtr<IBaseFilter>> intDiff;  // the Int / Diff filters
    std::vector<ComPtr<IBaseFilter>> all;      // every filter of the chain
};

ProcessingChain AddProcessingChain(CGraph& graph, const GraphRequest& request)
{
    ProcessingChain chain;
    const int nFilters = request.bTwice ? 2 : 1;
    for (int i = 0; i < nFilters; ++i)
    {
        const std::string suffix = request.bTwice ? (i == 0 ? " 1" : " 2") : "";
        if (request.highPass)
        {
            ComPtr<IBaseFilter> sp = CreateHighPassFilter(*request.highPass);
            graph.Add(sp, "Orvanta High-pass" + suffix);
            chain.all.push_back(sp);
        }
        ComPtr<IBaseFilter> sp = CreateIntDiffFilter();
        ConfigureFilter(sp.Get(), request.filter);
        graph.Add(sp, "Orvanta Int / Diff" + suffix);
        chain.intDiff.push_back(sp);
        chain.all.push_back(sp);
    }
    return chain;
}

// The rate and the bits per value of a filter's connection, as its media type carries them.
struct ConnectionFormat
{
    double dRate = 0.0;
    WORD nBits = 0;
};

ConnectionFormat ReadConnectionFormat(IBaseFilter* pFilter, PIN_DIRECTION direction)
{
    const bool bInput = direction == PINDIR_INPUT;
    const std::string what = std::string("reading the filter's ") + (bInput ? "input" : "output") + " type";
    const ComPtr<IPin> spPin = FirstPin(pFilter, direction, "Orvanta Int / Diff");
    CMediaTypeOf mt;
    Check(spPin->ConnectionMediaType(mt.Get()), what);
    const ConnectionFormat f{mt.Rate(), mt.Bits()};
    if (bInput && !(f.dRate > 0.0))
        Fail(what, VFW_E_INVALIDMEDIATYPE, "the input type carries no sample rate");
    if (!bInput && f.nBits != 32 && f.nBits != 64)
        Fail(what, VFW_E_INVALIDMEDIATYPE, "the output is not 32- or 64-bit floating point");
    return f;
}

// The tool's end of the recorder: every media sample's values, as doubles in the output
// quantity's unit, go to the output callback on the streaming thread. The first failure is kept
// (and signalled) for the calling thread; the samples after it are refused, which ends the
// stream.
class COutputHandler : public IOvxRecordHandler
{
public:
    COutputHandler(const StreamCallbacks& callbacks, double dScale, HANDLE hFailure)
        : m_callbacks(callbacks), m_dScale(dScale), m_hFailure(hFailure)
    {
    }

    void Start(WORD nBitsPerValue, double dSampleRate)
    {
        m_nWidth = nBitsPerValue / 8;
        m_dSampleRate = dSampleRate;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IOvxRecordHandler)
        {
            *ppv = static_cast<IOvxRecordHandler*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Owned by the graph's caller, which outlives the graph.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP OnSample(const OVX_RECORD* pRecord, const BYTE* pData) override
    {
        if (m_bFailed)
            return E_FAIL;
        try
        {
            const OVX_SIGNAL_SAMPLE_PROPERTIES& p = pRecord->properties;
            ++m_counts.nMediaSamples;
            if (p.dwFlags & OVX_SAMPLE_FLAG_BLOCKSTART)
                ++m_counts.nBlocks;
            const bool bOverrange = (p.dwFlags & OVX_SAMPLE_FLAG_OVERRANGE) != 0;
            if (bOverrange)
                ++m_counts.nOverrangeSamples;
            const size_t n = pData ? static_cast<size_t>(pRecord->lActualDataLength) / m_nWidth : 0;
            if (n == 0)
                return S_OK;
            const bool bPreroll = (p.dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
            OutputChunk chunk;
            chunk.ePhase = !bPreroll ? BlockPhase::Main : m_bMainSeen ? BlockPhase::TrailingPreroll : BlockPhase::LeadingPreroll;
            m_bMainSeen = m_bMainSeen || !bPreroll;
            chunk.bOverrange = bOverrange;
            chunk.dBlockStart = p.dBlockStart;
            m_values.resize(n);
            for (size_t k = 0; k < n; ++k)
            {
                double v;
                if (m_nWidth == 4)
                {
                    float f;
                    std::memcpy(&f, pData + 4 * k, 4);
                    v = f;
                }
                else
                    std::memcpy(&v, pData + 8 * k, 8);
                m_values[k] = v * m_dScale;
                if (!std::isfinite(m_values[k]) && m_counts.nNonFiniteOut++ == 0)
                    m_counts.dFirstNonFiniteBlockTime = p.dBlockStart + static_cast<double>(k) / m_dSampleRate;
            }
            chunk.pValues = m_values.data();
            chunk.nValues = n;
            m_callbacks.output(chunk);
            m_counts.nValuesOut += n;
            if (!bPreroll)
                m_nMainOut.store(m_counts.nMainOut += n, std::memory_order_relaxed);
            return S_OK;
        }
        catch (...)
        {
            m_failure = std::current_exception();
            m_bFailed = true;
            SetEvent(m_hFailure);
            return E_FAIL;
        }
    }

    const StreamCounts& Counts() const { return m_counts; }
    size_t MainOut() const { return m_nMainOut.load(std::memory_order_relaxed); }
    std::exception_ptr Failure() const { return m_bFailed ? m_failure : nullptr; }

private:
    const StreamCallbacks& m_callbacks;
    double m_dScale;
    HANDLE m_hFailure;
    size_t m_nWidth = 4;
    double m_dSampleRate = 1.0;
    bool m_bMainSeen = false;
    std::vector<double> m_values;
    StreamCounts m_counts;
    std::atomic<size_t> m_nMainOut{0};
    std::atomic<bool> m_bFailed{false};
    std::exception_ptr m_failure;
};

// An event that closes itself.
class CEvent
{
public:
    CEvent() : m_h(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (!m_h)
            FailWithLastError("creating an event");
    }
    ~CEvent() { CloseHandle(m_h); }
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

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

// Reads the input and queues it on the signal source as one block (leading preroll, main data
// in media samples of ValuesPerSample, trailing preroll), while the graph streams. The queue's
// bound holds it back to the pace of the graph.
class CFeeder
{
public:
    CFeeder(CSignalReader& reader, IOvxSignalSource* pSource, const StreamCallbacks& callbacks, UINT nPreroll,
            double dScaleValue, ULONG nValuesPerSample, HANDLE hFailure)
        : m_reader(reader), m_pSource(pSource), m_callbacks(callbacks), m_nPreroll(nPreroll),
          m_dScaleValue(dScaleValue), m_nValuesPerSample(nValuesPerSample), m_hFailure(hFailure)
    {
    }
    ~CFeeder() { Join(); }

    void Start() { m_thread = std::thread([this] { Feed(); }); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    double FractionRead() const { return m_fraction.load(std::memory_order_relaxed); }
    size_t ValuesRead() const { return m_nRead.load(std::memory_order_relaxed); }
    std::exception_ptr Failure() const { return m_failure; }

private:
    // False when the source no longer takes samples (the graph stopped): the caller knows why.
    bool Queue(const std::vector<BYTE>& bytes, const OVX_SIGNAL_SAMPLE_PROPERTIES& props)
    {
        const HRESULT hr = m_pSource->QueueBlock(static_cast<ULONG>(bytes.size()), bytes.data(), &props);
        if (hr == VFW_E_NOT_COMMITTED)
            return false;
        Check(hr, "queueing the input values");
        return true;
    }

    void Feed()
    {
        try
        {
            const InputFormat& f = m_reader.Format();
            const double fs = f.dSampleRate;
            const size_t width = f.nBytesPerValue;
            std::vector<BYTE> chunk(m_nValuesPerSample * width);
            const size_t D = m_nPreroll;
            m_reader.PrepareContinuation(D);
            size_t n = m_reader.Read(chunk.data(), m_nValuesPerSample);
            if (D && !Queue(m_reader.Continuation(false, D),
                            BlockProperties(AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY,
                                            OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET,
                                            -static_cast<double>(D) / fs, m_dScaleValue)))
                return;
            size_t nDone = 0;
            while (n > 0)
            {
                chunk.resize(n * width);
                if (m_callbacks.input)
                    m_callbacks.input(chunk.data(), n);
                const bool bFirst = nDone == 0;
                const DWORD dwSample = bFirst && !D ? AM_SAMPLE_DATADISCONTINUITY : 0;
                const DWORD dwOvx = bFirst && !D ? OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET : 0;
                if (!Queue(chunk, BlockProperties(dwSample, dwOvx, static_cast<double>(nDone) / fs, m_dScaleValue)))
                    return;
                nDone += n;
                m_nRead.store(nDone, std::memory_order_relaxed);
                m_fraction.store(m_reader.FractionRead(), std::memory_order_relaxed);
                if (InterruptRequested())
                    return;
                chunk.resize(m_nValuesPerSample * width);
                n = m_reader.Read(chunk.data(), m_nValuesPerSample);
            }
            if (nDone < 2)
                Fail("reading the input", HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "the input holds fewer than 2 values");
            const double tEnd = static_cast<double>(nDone) / fs;
            if (D)
            {
                if (!Queue(m_reader.Continuation(true, D),
                           BlockProperties(AM_SAMPLE_PREROLL, OVX_SAMPLE_FLAG_LASTBLOCK, tEnd, m_dScaleValue)))
                    return;
            }
            else if (!Queue({}, BlockProperties(0, OVX_SAMPLE_FLAG_LASTBLOCK, tEnd, m_dScaleValue)))
                return;
            Check(m_pSource->SetEndOfStream(TRUE), "ending the input");
        }
        catch (...)
        {
            m_failure = std::current_exception();
            SetEvent(m_hFailure);
        }
    }

    CSignalReader& m_reader;
    IOvxSignalSource* m_pSource;
    const StreamCallbacks& m_callbacks;
    UINT m_nPreroll;
    double m_dScaleValue;
    ULONG m_nValuesPerSample;
    HANDLE m_hFailure;
    std::thread m_thread;
    std::atomic<double> m_fraction{0.0};
    std::atomic<size_t> m_nRead{0};
    std::exception_ptr m_failure;
};

// What the connected graph tells the writers.
StreamFacts ReadFacts(IOvxSignalRecorder* pRecorder, const std::vector<ComPtr<IBaseFilter>>& filters, double fs,
                      UINT nUpstream)
{
    StreamFacts facts;
    facts.parameters = ReadParameters(filters.front().Get());
    facts.nBitsPerValue = ReadConnectionFormat(filters.back().Get(), PINDIR_OUTPUT).nBits;
    facts.dSampleRate = fs;
    facts.nUpstreamPreroll = nUpstream;
    ComPtr<IOvxMediaPropertyObject> spProperties;
    if (pRecorder->GetMediaPropertyObject(&spProperties) == S_OK && spProperties)
    {
        spProperties->GetQuantity(&facts.nQuantity);
        spProperties->GetScaleFactor(&facts.dScaleFactor);
    }
    return facts;
}

ComPtr<IOvxSignalRecorder> AddRecorder(CGraph& graph)
{
    const ComPtr<IBaseFilter> spRecorderFilter = graph.Create(CLSID_OvxSignalRecorder, "Orvanta Signal Recorder");
    ComPtr<IOvxSignalRecorder> spRecorder;
    Check(spRecorderFilter.As(&spRecorder), "asking the recorder for IOvxSignalRecorder");
    return spRecorder;
}

// Raises what the feeding thread (joined first) or the streaming thread failed on, if anything.
void RaiseThreadFailure(CFeeder* pFeeder, const COutputHandler& handler)
{
    if (pFeeder)
    {
        pFeeder->Join();
        if (pFeeder->Failure())
            std::rethrow_exception(pFeeder->Failure());
    }
    if (handler.Failure())
        std::rethrow_exception(handler.Failure());
}
}

namespace
{
// One channel's part of the graph: signal source -> [high-pass ->] Int / Diff [...] -> recorder,
// fed by a thread of its own.
struct ChannelStream
{
    ChannelStream(CSignalReader& r, const StreamCallbacks& callbacks, double dScale, HANDLE hFailure)
        : reader(r), handler(callbacks, dScale, hFailure)
    {
    }
    CSignalReader& reader;
    COutputHandler handler;
    ComPtr<IOvxSignalSource> spSource;
    ProcessingChain chain;
    ComPtr<IOvxSignalRecorder> spRecorder;
    std::unique_ptr<CFeeder> feeder;
};

void AddChannel(CGraph& graph, ChannelStream& c, const GraphRequest& request, ULONG nValuesPerSample,
                std::vector<ComPtr<IBaseFilter>>& float64Outputs)
{
    const InputFormat& input = c.reader.Format();
    graph.NextChain();
    const ComPtr<IBaseFilter> spSourceFilter = graph.Create(CLSID_OvxSignalSource, "Orvanta Signal Source");
    Check(spSourceFilter.As(&c.spSource), "asking the signal source for IOvxSignalSource");
    c.chain = AddProcessingChain(graph, request);
    float64Outputs.insert(float64Outputs.end(), c.chain.all.begin(), c.chain.all.end());
    c.spRecorder = AddRecorder(graph);
    Check(c.spRecorder->SetRecordHandler(&c.handler), "handing the output to the tool");

    // The input's meaning travels with the connection's media properties.
    ComPtr<IOvxMediaPropertyObject> spInputProperties;
    Check(c.spSource->GetMediaPropertyObject(&spInputProperties), "reading the source's media properties");
    Check(spInputProperties->PutQuantity(request.nQuantity), "setting the input's quantity");
    Check(spInputProperties->PutScaleFactor(request.dScale), "setting the input's scale factor");

    // Whole rates travel as audio, any other rate as the family's fractional-rate signal.
    const bool bWholeRate = input.dSampleRate == std::floor(input.dSampleRate) && input.dSampleRate <= 4.0e9;
    const OVX_SIGNAL_FORMAT format{bWholeRate ? MEDIATYPE_Audio : MEDIATYPE_SignalDoubleRate, input.wFormatTag,
                                   input.nBytesPerValue, input.dSampleRate};
    Check(c.spSource->SetSignalFormat(&format), "setting the signal source's format");
    Check(c.spSource->SetSampleLayout(nValuesPerSample, SourceBuffers), "setting the signal source's sample layout");
    Check(c.spSource->SetQueueLimit(QueuedSamples), "bounding the signal source's queue");
    Check(c.spSource->SetEndOfStream(FALSE), "setting the signal source's end of stream");
}
}

std::vector<StreamCounts> StreamChannelsThroughGraph(const std::vector<CSignalReader*>& readers,
                                                     const GraphRequest& request,
                                                     const std::vector<StreamCallbacks>& callbacks)
{
    CEvent failure;
    // Before the graph: the recorders hold the handlers until the graph goes.
    std::vector<std::unique_ptr<ChannelStream>> channels;
    CGraph graph;
    // Overrange marks hold for a whole media sample: small ones keep them fine-grained in time
    // where the check runs; otherwise large ones keep the cost per value low.
    const bool bOverrangeCheck = ResolveParameters(request.filter).dOverrangeLevel < 100.0;
    const ULONG nValuesPerSample = bOverrangeCheck ? FineValuesPerSample : ValuesPerSample;
    std::vector<ComPtr<IBaseFilter>> float64Outputs;
    for (size_t i = 0; i < readers.size(); ++i)
    {
        channels.push_back(std::make_unique<ChannelStream>(*readers[i], callbacks[i], request.dScale, failure.Get()));
        AddChannel(graph, *channels.back(), request, nValuesPerSample, float64Outputs);
    }
    graph.ConnectChains(float64Outputs);
    for (size_t i = 0; i < channels.size(); ++i)
    {
        ChannelStream* c = channels[i].get();
        Check(c->spRecorder->SetPrerollSampleCount(request.nDownstreamPreroll), "asking for the output's preroll");
        UINT nUpstream = 0;
        ULONG nNotifications = 0;
        Check(c->spSource->GetPrerollSampleCount(&nUpstream, &nNotifications), "reading the preroll the filter asks for");
        const StreamFacts facts = ReadFacts(c->spRecorder.Get(), c->chain.intDiff, c->reader.Format().dSampleRate, nUpstream);
        callbacks[i].prepare(facts);
        c->handler.Start(facts.nBitsPerValue, facts.dSampleRate);
        c->feeder = std::make_unique<CFeeder>(c->reader, c->spSource.Get(), callbacks[i], nUpstream,
                                              request.dScale / request.dFullScale, nValuesPerSample, failure.Get());
    }
    // The feeders start once the graph runs (a bounded queue of a stopped source takes nothing);
    // they are joined before the graph goes, on every path.
    struct Joiner
    {
        std::vector<std::unique_ptr<ChannelStream>>& channels;
        CGraph& g;
        ~Joiner()
        {
            g.Stop();
            for (auto& c : channels)
                c->feeder->Join();
        }
    } joiner{channels, graph};
    auto raiseAny = [&] {
        for (auto& c : channels)
            RaiseThreadFailure(c->feeder.get(), c->handler);
    };
    CProgressLine line(request.bProgress);
    const double dGraphSeconds = graph.Run(
        failure.Get(),
        [&] {
            for (auto& c : channels)
                c->feeder->Start();
        },
        [&] {
            raiseAny();
            Fail("streaming through the graph", E_FAIL);
        },
        line,
        [&] {
            double fraction = 1.0;
            size_t nValues = 0;
            for (auto& c : channels)
            {
                fraction = std::min(fraction, c->feeder->FractionRead());
                nValues += c->handler.MainOut();
            }
            return std::make_pair(fraction, nValues);
        });
    raiseAny();
    CheckInterrupted();
    std::vector<StreamCounts> counts;
    for (auto& c : channels)
    {
        ULONG nDelivered = 0;
        HRESULT hrLastDelivery = S_OK;
        Check(c->spSource->GetDeliveryState(&nDelivered, &hrLastDelivery), "reading the signal source's delivery state");
        Check(hrLastDelivery, "delivering the input to the filter");
        counts.push_back(c->handler.Counts());
        counts.back().dGraphSeconds = dGraphSeconds;
        counts.back().nValuesIn = c->feeder->ValuesRead();
    }
    return counts;
}

StreamCounts StreamThroughGraph(CSignalReader& reader, const GraphRequest& request, const StreamCallbacks& callbacks)
{
    return StreamChannelsThroughGraph({&reader}, request, {callbacks}).front();
}

StreamCounts StreamWavThroughParser(const std::wstring& path, unsigned nChannel, const InputFormat& expected,
                                    size_t nFrames, const GraphRequest& request, const StreamCallbacks& callbacks)
{
    CEvent failure;
    COutputHandler handler(callbacks, request.dScale, failure.Get());
    CGraph graph;
    const ComPtr<IBaseFilter> spFileSource = graph.Create(CLSID_AsyncReader, "File Source (Async)");
    ComPtr<IFileSourceFilter> spFile;
    Check(spFileSource.As(&spFile), "asking File Source (Async) for IFileSourceFilter");
    Check(spFile->Load(FullPath(path).c_str(), nullptr), "opening " + DisplayName(path) + " in File Source (Async)");
    graph.Create(CLSID_WAVEParser, "WAVE Parser");
    const ComPtr<IBaseFilter> spAdapterFilter = graph.Create(CLSID_OvxSignalAdapter, "Orvanta Signal Adapter");
    ComPtr<IOvxSignalAdapter> spAdapter;
    Check(spAdapterFilter.As(&spAdapter), "asking the signal adapter for IOvxSignalAdapter");
    Check(spAdapter->SetChannel(nChannel), "choosing channel " + std::to_string(nChannel) + " in the signal adapter");
    Check(spAdapter->SetQuantity(request.nQuantity), "setting the input's quantity in the signal adapter");
    Check(spAdapter->SetScaleFactor(request.dScale), "setting the input's scale factor in the signal adapter");
    Check(spAdapter->SetEdges(static_cast<UINT>(request.eEdges)), "setting the signal adapter's edge mode");
    if (request.mainRange)
        Check(spAdapter->SetMainRange(request.mainRange->first, request.mainRange->second),
              "giving the signal adapter the range of the main data");
    const ProcessingChain chain = AddProcessingChain(graph, request);
    const std::vector<ComPtr<IBaseFilter>>& filters = chain.intDiff;
    const ComPtr<IOvxSignalRecorder> spRecorder = AddRecorder(graph);
    Check(spRecorder->SetRecordHandler(&handler), "handing the output to the tool");
    graph.ConnectChains(chain.all);
    Check(spRecorder->SetPrerollSampleCount(request.nDownstreamPreroll), "asking for the output's preroll");

    // The preroll the first filter asks the adapter for arrives on the adapter's output pin.
    UINT nUpstream = 0;
    ComPtr<IOvxPin> spAdapterOut;
    Check(FirstPin(spAdapterFilter.Get(), PINDIR_OUTPUT, "Orvanta Signal Adapter").As(&spAdapterOut),
          "asking the signal adapter's output pin for IOvxPin");
    Check(spAdapterOut->GetPrerollSampleCount(&nUpstream), "reading the preroll the filter asks for");

    // One reading of the header decides: the parser's type must say what the tool read (a file
    // with two fmt chunks was read one way here and another way there).
    const ConnectionFormat connected = ReadConnectionFormat(chain.all.front().Get(), PINDIR_INPUT);
    if (connected.dRate != expected.dSampleRate || connected.nBits != expected.nBytesPerValue * 8)
        Fail("connecting " + DisplayName(path) + " through the WAVE Parser", VFW_E_TYPE_NOT_ACCEPTED,
             "the parser delivers " + std::to_string(connected.nBits) + "-bit values at " +
                 std::to_string(connected.dRate) + " samples/s where the file's header gives " +
                 std::to_string(expected.nBytesPerValue * 8) + "-bit values at " + std::to_string(expected.dSampleRate));
    const StreamFacts facts = ReadFacts(spRecorder.Get(), filters, connected.dRate, nUpstream);
    if (request.mainRange)
    {
        // The preroll's values too, and a value more at each end for the parser's rounding.
        const LONGLONG tMargin = static_cast<LONGLONG>(std::ceil((nUpstream + 2.0) * 1e7 / connected.dRate));
        graph.Seek(std::max<LONGLONG>(0, request.mainRange->first - tMargin), request.mainRange->second + tMargin);
    }
    callbacks.prepare(facts);
    handler.Start(facts.nBitsPerValue, facts.dSampleRate);
    CProgressLine line(request.bProgress);
    const double dGraphSeconds = graph.Run(
        failure.Get(), [] {},
        [&] {
            RaiseThreadFailure(nullptr, handler);
            Fail("streaming through the graph", E_FAIL);
        },
        line, [&] { return std::make_pair(static_cast<double>(handler.MainOut()) / nFrames, handler.MainOut()); });
    RaiseThreadFailure(nullptr, handler);
    CheckInterrupted();
    StreamCounts counts = handler.Counts();
    counts.dGraphSeconds = dGraphSeconds;
    counts.nValuesIn = nFrames;
    if (counts.nMainOut != nFrames)
        Fail("streaming " + DisplayName(path) + " through the graph", E_UNEXPECTED,
             "the graph delivered " + std::to_string(counts.nMainOut) + " values of main data for " +
                 std::to_string(nFrames) + " in the file");
    return counts;
}
}
