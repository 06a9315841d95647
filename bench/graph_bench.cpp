// The whole graph against the engine alone, in one process under Wine: family source ->
// Orvanta Int / Diff -> recorder (counting only, so that no sample is copied or kept), 10^7
// values in media samples of 4096, for each order of integration; beside it the same element
// on the same blocks through its block operation, and the two ends alone (source -> recorder).
// Prints Msamples/s and the graph's share of the engine's speed, median of several runs.
//
//     bench/graph_bench.sh [values] [runs]      (registers the modules, then runs this)
#include "Contracts/OvxInterfaces.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"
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

// Values per second through the graph; 0 when it failed. nOrder < -10: no filter at all.
template <typename TIn>
double GraphRate(int nOrder, const std::vector<TIn>& input, const OVX_SIGNAL_FORMAT& format, ULONGLONG* pnBytes)
{
    CGraphHarness h;
    if (FAILED(h.Status()) || FAILED(h.SetFormat(format, kValuesPerSample, 4)))
        return 0.0;
    ComPtr<IBaseFilter> spFilter;
    if (nOrder >= -10)
    {
        ComPtr<IOvxIntDiff> spIntDiff;
        if (FAILED(CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter))) ||
            FAILED(spFilter.As(&spIntDiff)) || FAILED(spIntDiff->SetOrderOfIntegration(nOrder)))
            return 0.0;
    }
    h.Recorder()->SetCountOnly(TRUE);
    if (FAILED(h.Connect(spFilter.Get())))
        return 0.0;
    BlockProperties props;
    props.Flags(OVX_SAMPLE_FLAG_BLOCKSTART).SampleFlags(AM_SAMPLE_DATADISCONTINUITY).BlockTime(0.0);
    if (FAILED(h.Push(input, props)))
        return 0.0;
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = h.Run(120000);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ULONGLONG nSamples = 0;
    h.Recorder()->GetReceivedCount(&nSamples, pnBytes);
    return hr == S_OK ? static_cast<double>(input.size()) / elapsed.count() : 0.0;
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

template <typename TIn, typename TOut>
void BenchInput(const char* pszPair, const OVX_SIGNAL_FORMAT& format, std::size_t nValues, int nRuns)
{
    const std::vector<TIn> input = Signal<TIn>(nValues);
    std::vector<double> floor;
    ULONGLONG nBytes = 0;
    for (int r = 0; r < nRuns; ++r)
        floor.push_back(GraphRate<TIn>(-100, input, format, &nBytes));
    const double dFloor = Median(floor);
    std::printf("| source -> recorder | %s | %.0f | | | |\n", pszPair, dFloor / 1e6);
    struct Element
    {
        const char* pszName;
        int nOrder;
    } elements[] = {{"CDiff1", -1}, {"CDiff2", -2}, {"CInt1", 1}, {"CIdentity", 0}};
    for (const Element& e : elements)
    {
        std::vector<double> graph, engine;
        for (int r = 0; r < nRuns; ++r)
        {
            graph.push_back(GraphRate<TIn>(e.nOrder, input, format, &nBytes));
            engine.push_back(EngineRate<TIn, TOut>(e.nOrder, input));
        }
        const double g = Median(graph), en = Median(engine);
        // What the graph spends per media sample beyond the two ends alone and the element's own
        // work: the filter's sample path and the framework between them.
        const double dRest = (1.0 / g - 1.0 / dFloor - 1.0 / en) * kValuesPerSample * 1e6;
        std::printf("| %s | %s | %.0f | %.0f | %.2f | %.1f |\n", e.pszName, pszPair, g / 1e6, en / 1e6,
                    en > 0 ? g / en : 0.0, dRest);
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
    std::printf("| element | pair | graph | engine alone | graph / engine | rest, µs per sample |\n"
                "|---|---|---|---|---|---|\n");
    BenchInput<int16, float32>("short->float", Orvanta::Testing::Int16Audio(48000.0), nValues, nRuns);
    BenchInput<float64, float64>("double->double",
                                 Orvanta::Testing::SignalFormat(MEDIATYPE_SignalDoubleRate, 3, 8, 48000.0), nValues,
                                 nRuns);
    CoUninitialize();
    return 0;
}
