// The whole graph against the engine alone, in one process under Wine: family source ->
// Orvanta Int / Diff -> recorder (counting only, so that no sample is copied or kept), 10^7
// values in media samples of 4096, for each order of integration; beside it the same element
// on the same blocks through its block operation, and the two ends alone (source -> recorder).
// Prints Msamples/s and the graph's share of the engine's speed, median of several runs: over
// the whole run (Run .. Stop), and while streaming (first .. last sample at the recorder, its
// count watched from this thread), with the run's fixed costs before and after in ms.
//
//     bench/graph_bench.sh [values] [runs]      (registers the modules, then runs this)
#include "Contracts/OvxInterfaces.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"
#include "Platform/DirectShowBase/DsGraphCompletion.h"
#include "tests/harness/OvxGraphHarness.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
using namespace Orvanta::Engine;
using Orvanta::Testing::BlockProperties;
using Orvanta::Testing::CGraphHarness;
using Orvanta::Testing::ComPtr;

constexpr ULONG kValuesPerSample = 4096;

template <typename T>
std::vector<T> Signal(std::size_t nValues)
{
    std::vector<T> values(nValues);
    for (std::size_t i = 0; i < nValues; ++i)
        values[i] = static_cast<T>(std::round(8000.0 * std::sin(0.001 * static_cast<double>(i)) + static_cast<double>(i % 7)));
    return values;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One run of the graph: values per second over the whole run (Run to Stop returned) and while
// streaming (first to last sample at the recorder), and the fixed costs of a run around that.
struct GraphTiming
{
    double dWhole = 0.0;      // values per second, Run .. Stop
    double dStreaming = 0.0;  // values per second, first .. last sample received
    double dStartMs = 0.0;    // Run called .. first sample received
    double dEndMs = 0.0;      // last sample received .. EC_COMPLETE taken and Stop returned
};

// nOrder < -10: no filter at all. All zero when the run failed.
template <typename TIn>
GraphTiming GraphRate(int nOrder, const std::vector<TIn>& input, const OVX_SIGNAL_FORMAT& format, ULONGLONG* pnBytes)
{
    using Clock = std::chrono::steady_clock;
    GraphTiming timing;
    CGraphHarness h;
    if (FAILED(h.Status()) || FAILED(h.SetFormat(format, kValuesPerSample, 4)))
        return timing;
    ComPtr<IBaseFilter> spFilter;
    if (nOrder >= -10)
    {
        ComPtr<IOvxIntDiff> spIntDiff;
        if (FAILED(CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter))) ||
            FAILED(spFilter.As(&spIntDiff)) || FAILED(spIntDiff->SetOrderOfIntegration(nOrder)))
            return timing;
    }
    h.Recorder()->SetCountOnly(TRUE);
    if (FAILED(h.Connect(spFilter.Get())))
        return timing;
    BlockProperties props;
    props.Flags(OVX_SAMPLE_FLAG_BLOCKSTART).SampleFlags(AM_SAMPLE_DATADISCONTINUITY).BlockTime(0.0);
    if (FAILED(h.Push(input, props)))
        return timing;
    ComPtr<IMediaEvent> spEvent;
    if (FAILED(h.Graph()->QueryInterface(IID_IMediaEvent, &spEvent)))
        return timing;

    // The recorder's count is watched between looks at the queue, so that the streaming phase
    // can be told from the run's fixed costs (under Wine the source's delivery thread takes
    // milliseconds to start).
    const Clock::time_point tRun = Clock::now();
    if (FAILED(h.Start()))
        return timing;
    Clock::time_point tFirst{}, tLast{};
    ULONGLONG nSeen = 0, nSamples = 0, nBytes = 0;
    GraphWait wait;
    wait.dwTimeoutMs = 120000;
    wait.dwTickMs = 0;
    wait.onTick = [&]
    {
        h.Recorder()->GetReceivedCount(&nSamples, &nBytes);
        if (nSamples != nSeen)
        {
            tLast = Clock::now();
            if (nSeen == 0)
                tFirst = tLast;
            nSeen = nSamples;
        }
    };
    const GraphEnd end = WaitForGraphEnd(spEvent.Get(), wait);
    if (end.eEnd == EGraphEnd::Aborted)
        return GraphTiming{};
    const bool bComplete = end.eEnd == EGraphEnd::Complete;
    const HRESULT hrStop = h.Stop();
    const Clock::time_point tStopped = Clock::now();
    h.Recorder()->GetReceivedCount(&nSamples, pnBytes);
    if (!bComplete || FAILED(hrStop) || nSamples < 2)
        return timing;
    const double dValues = static_cast<double>(input.size());
    auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    timing.dWhole = dValues / seconds(tRun, tStopped);
    // The first sample's values arrived at tFirst: the rest took tFirst .. tLast.
    timing.dStreaming = dValues * static_cast<double>(nSamples - 1) / static_cast<double>(nSamples) / seconds(tFirst, tLast);
    timing.dStartMs = seconds(tRun, tFirst) * 1e3;
    timing.dEndMs = seconds(tLast, tStopped) * 1e3;
    return timing;
}

// Values per second of the element alone on the same blocks.
template <typename TIn, typename TOut>
double EngineRate(int nOrder, const std::vector<TIn>& input)
{
    CIntDiff* pRaw = nullptr;
    if (FAILED((CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pRaw))))
        return 0.0;
    std::unique_ptr<CIntDiff> element(pRaw);
    std::vector<TOut> output(kValuesPerSample);
    element->Init(1000.0);
    const auto start = std::chrono::steady_clock::now();
    std::size_t consumed = 0;
    while (consumed < input.size())
    {
        const int nIn = static_cast<int>(std::min<std::size_t>(kValuesPerSample, input.size() - consumed));
        UINT nInFiltered = 0, nOutFiltered = 0;
        if (FAILED(element->Filter(input.data() + consumed, nIn, output.data(), static_cast<int>(kValuesPerSample),
                                   &nInFiltered, &nOutFiltered)) ||
            nInFiltered == 0)
            return 0.0;
        consumed += nInFiltered;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    volatile TOut sink = output[kValuesPerSample / 2];
    (void)sink;
    return static_cast<double>(input.size()) / elapsed.count();
}

template <typename T, typename F>
double MedianOf(const std::vector<T>& runs, F field)
{
    std::vector<double> v;
    for (const T& r : runs)
        v.push_back(field(r));
    return Median(v);
}

template <typename TIn, typename TOut>
void BenchInput(const char* pszPair, const OVX_SIGNAL_FORMAT& format, std::size_t nValues, int nRuns)
{
    const std::vector<TIn> input = Signal<TIn>(nValues);
    std::vector<GraphTiming> floor;
    ULONGLONG nBytes = 0;
    for (int r = 0; r < nRuns; ++r)
        floor.push_back(GraphRate<TIn>(-100, input, format, &nBytes));
    const double dFloor = MedianOf(floor, [](const GraphTiming& t) { return t.dStreaming; });
    std::printf("| source -> recorder | %s | %.0f | %.0f | | | | | %.1f | %.1f |\n", pszPair,
                MedianOf(floor, [](const GraphTiming& t) { return t.dWhole; }) / 1e6, dFloor / 1e6,
                MedianOf(floor, [](const GraphTiming& t) { return t.dStartMs; }),
                MedianOf(floor, [](const GraphTiming& t) { return t.dEndMs; }));
    struct Element
    {
        const char* pszName;
        int nOrder;
    } elements[] = {{"CDiff1", -1}, {"CDiff2", -2}, {"CInt1", 1}, {"CIdentity", 0}};
    for (const Element& e : elements)
    {
        std::vector<GraphTiming> graph;
        std::vector<double> engine;
        for (int r = 0; r < nRuns; ++r)
        {
            graph.push_back(GraphRate<TIn>(e.nOrder, input, format, &nBytes));
            engine.push_back(EngineRate<TIn, TOut>(e.nOrder, input));
        }
        const double g = MedianOf(graph, [](const GraphTiming& t) { return t.dWhole; });
        const double s = MedianOf(graph, [](const GraphTiming& t) { return t.dStreaming; });
        const double en = Median(engine);
        // What streaming spends per media sample beyond the two ends alone and the element's own
        // work: the filter's sample path and the framework between them.
        const double dRest = (1.0 / s - 1.0 / dFloor - 1.0 / en) * kValuesPerSample * 1e6;
        std::printf("| %s | %s | %.0f | %.0f | %.0f | %.2f | %.2f | %.1f | %.1f | %.1f |\n", e.pszName, pszPair, g / 1e6,
                    s / 1e6, en / 1e6, en > 0 ? g / en : 0.0, en > 0 ? s / en : 0.0, dRest,
                    MedianOf(graph, [](const GraphTiming& t) { return t.dStartMs; }),
                    MedianOf(graph, [](const GraphTiming& t) { return t.dEndMs; }));
        if (nBytes != nValues * sizeof(TOut) && e.nOrder == 0)
            std::printf("  (recorder received %llu bytes, expected %zu)\n", nBytes, nValues * sizeof(TOut));
    }
}
}

int main(int argc, char** argv)
{
    const std::size_t nValues = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 10000000;
    const int nRuns = argc > 2 ? std::atoi(argv[2]) : 5;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    std::printf("# %zu values in media samples of %lu, median of %d runs; Msamples/s; kernels: %s\n", nValues,
                kValuesPerSample, nRuns,
                Kernels::InstructionSetName(Kernels::ActiveInstructionSet()));
    std::printf("| element | pair | whole run | streaming | engine alone | whole / engine | streaming / engine | "
                "rest, µs per sample | start, ms | end, ms |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n");
    BenchInput<int16, float32>("short->float", Orvanta::Testing::Int16Audio(48000.0), nValues, nRuns);
    BenchInput<float64, float64>("double->double",
                                 Orvanta::Testing::SignalFormat(MEDIATYPE_SignalDoubleRate, 3, 8, 48000.0), nValues,
                                 nRuns);
    CoUninitialize();
    return 0;
}
