// Throughput of the engine's elements on each instruction set's kernels (Google Benchmark,
// native build). A stream runs through the untyped block operation in blocks of 4096, the way
// the filter drives an element; items per second are input values per second.
//
//     engine_gbench [--orva_data=FILE] [--orva_full_output] [--orva_taps] [Google Benchmark flags]
//
// The Streaming/ benchmarks run the first derivative float64 -> float64 over arrays of 256 MiB
// beside single-core copies of the same bytes (--benchmark_filter=Streaming/ to run only them).
//
// --orva_data reads the signal as raw little-endian float64 values (bench/peers.py writes one,
// integer-valued, so that every sample type holds it exactly); without it a sine with a little
// noise is used. --orva_taps prints the coefficient tables as JSON and exits.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Orvanta::Engine;
using Kernels::EInstructionSet;

// Shared by RunElement and RunCopy, so that the copy floor is measured on blocks of the same
// length as the elements.
constexpr int kBlock = 4096;

// --orva_full_output: every element writes the whole stream into one output as long as its
// input (as a peer writing a whole array does) instead of reusing one block of 4096.
bool& FullOutput()
{
    static bool bFull = false;
    return bFull;
}

// The one signal all benchmarks read, held as float64 and converted to the input type by each of
// them. LoadSignal must fill it before the benchmarks run.
std::vector<double>& Signal()
{
    static std::vector<double> signal;
    return signal;
}

void LoadSignal(const char* pszFile)
{
    std::vector<double>& signal = Signal();
    if (pszFile != nullptr)
    {
        // Opened at the end so that tellg gives the size in bytes; the seek back to 0 must come
        // before the read.
        std::ifstream file(pszFile, std::ios::binary | std::ios::ate);
        const std::streamsize nBytes = file.tellg();
        file.seekg(0);
        // Whole values only: a file of 20 bytes gives 2 values and its last 4 bytes are ignored.
        signal.resize(static_cast<std::size_t>(nBytes) / sizeof(double));
        file.read(reinterpret_cast<char*>(signal.data()), static_cast<std::streamsize>(signal.size() * sizeof(double)));
        if (!file || signal.empty())
        {
            std::fprintf(stderr, "cannot read %s\n", pszFile);
            std::exit(2);
        }
        return;
    }
    // 1048576 values, exactly 256 blocks of 4096. Rounding makes them whole numbers between -8000
    // and 8006, so the integer and float types all receive the same signal.
    signal.resize(1 << 20);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = std::round(8000.0 * std::sin(0.001 * static_cast<double>(i)) + static_cast<double>(i % 7));
}

template <typename TIn, typename TOut>
void RunElement(benchmark::State& state, int nOrder, EInstructionSet eSet)
{
    const std::vector<double>& signal = Signal();
    std::vector<TIn> input(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        input[i] = ConvertSample<TIn>(signal[i]);
    const bool bFull = FullOutput();
    std::vector<TOut> output(bFull ? input.size() : kBlock);
    CIntDiff* pRaw = nullptr;
    if (FAILED((CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pRaw))))
    {
        state.SkipWithError("no element");
        return;
    }
    std::unique_ptr<CIntDiff> element(pRaw);
    if (!element->SetInstructionSet(eSet))
    {
        state.SkipWithError("instruction set not available");
        return;
    }
    element->Init(1000.0);
    for (auto _ : state)
    {
        std::size_t consumed = 0, written = 0;
        while (consumed < input.size())
        {
            const int nIn = static_cast<int>(std::min<std::size_t>(kBlock, input.size() - consumed));
            TOut* pOut = bFull ? output.data() + written : output.data();
            const int nOutMax = bFull ? static_cast<int>(output.size() - written) : kBlock;
            UINT nInFiltered = 0, nOutFiltered = 0;
            if (FAILED(element->Filter(input.data() + consumed, nIn, pOut, nOutMax, &nInFiltered, &nOutFiltered)) ||
                nInFiltered == 0)
            {
                state.SkipWithError("Filter failed");
                return;
            }
            consumed += nInFiltered;
            written = bFull ? written + nOutFiltered : 0;
        }
        // A full output takes the next stream from its start.
        if (bFull)
            element->Init(1000.0);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

// The integrator's running sum alone (the kernel, blocks of 4096): one chain of dependent
// additions, the bound of CInt1 whatever the width of the vectors beside it.
template <typename TIn, typename TOut>
void RunRunningSum(benchmark::State& state, EInstructionSet eSet)
{
    const std::vector<double>& signal = Signal();
    std::vector<TIn> input(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        input[i] = ConvertSample<TIn>(signal[i]);
    std::vector<TOut> sums(kBlock);
    const Kernels::KernelSet<TIn, TOut>& kernels = Kernels::KernelsFor<TIn, TOut>(eSet);
    for (auto _ : state)
    {
        TOut sum = 0;
        for (std::size_t consumed = 0; consumed < input.size(); consumed += kBlock)
        {
            const UINT n = static_cast<UINT>(std::min<std::size_t>(kBlock, input.size() - consumed));
            sum = kernels.pfnRunningSum(input.data() + consumed, n, sum, sums.data());
        }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

// Arrays far larger than the caches: the first derivative float64 -> float64 over a whole input
// into a whole output (in blocks of 4096, as the filter drives it), beside single-core copies of
// the same bytes, the memory bound it meets there (16 bytes per value, read and written).
constexpr std::size_t kStreamValues = std::size_t{1} << 25;  // 256 MiB per array

struct StreamArrays
{
    std::vector<double> input, output;
};

StreamArrays& Arrays()
{
    static StreamArrays arrays;
    if (arrays.input.empty())
    {
        arrays.input.resize(kStreamValues);
        arrays.output.resize(kStreamValues);
        for (std::size_t i = 0; i < kStreamValues; ++i)
            arrays.input[i] = std::round(8000.0 * std::sin(0.001 * static_cast<double>(i)) + static_cast<double>(i % 7));
    }
    return arrays;
}

void RunStreamingDiff1(benchmark::State& state, EInstructionSet eSet)
{
    StreamArrays& a = Arrays();
    int nOrder = -1;
    CIntDiff* pRaw = nullptr;
    if (FAILED((CIntDiffAllocator::Allocate<float64, float64>(&nOrder, &pRaw))))
    {
        state.SkipWithError("no element");
        return;
    }
    std::unique_ptr<CIntDiff> element(pRaw);
    if (!element->SetInstructionSet(eSet))
    {
        state.SkipWithError("instruction set not available");
        return;
    }
    for (auto _ : state)
    {
        element->Init(1000.0);
        std::size_t consumed = 0, written = 0;
        while (consumed < kStreamValues)
        {
            const int nIn = static_cast<int>(std::min<std::size_t>(kBlock, kStreamValues - consumed));
            UINT nInFiltered = 0, nOutFiltered = 0;
            if (FAILED(element->Filter(a.input.data() + consumed, nIn, a.output.data() + written,
                                       static_cast<int>(kStreamValues - written), &nInFiltered, &nOutFiltered)) ||
                nInFiltered == 0)
            {
                state.SkipWithError("Filter failed");
                return;
            }
            consumed += nInFiltered;
            written += nOutFiltered;
        }
        benchmark::DoNotOptimize(a.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStreamValues));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * kStreamValues * sizeof(double)));
}

// The C library's copy (non-temporal stores at this size) and a loop of ordinary loads and
// stores (what the kernels do): both move the first derivative's bytes.
void RunStreamingCopy(benchmark::State& state, bool bLibrary)
{
    StreamArrays& a = Arrays();
    for (auto _ : state)
    {
        if (bLibrary)
        {
            std::memcpy(a.output.data(), a.input.data(), kStreamValues * sizeof(double));
        }
        else
        {
            const double* __restrict pIn = a.input.data();
            double* __restrict pOut = a.output.data();
            for (std::size_t i = 0; i < kStreamValues; ++i)
                pOut[i] = pIn[i];
        }
        benchmark::DoNotOptimize(a.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStreamValues));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * kStreamValues * sizeof(double)));
}

// A plain copy of the output bytes of a float32 or float64 block stream: the floor for the
// pass-through.
template <typename TOut>
void RunCopy(benchmark::State& state)
{
    const std::vector<double>& signal = Signal();
    std::vector<TOut> input(signal.begin(), signal.end());
    const bool bFull = FullOutput();
    std::vector<TOut> output(bFull ? input.size() : kBlock);
    for (auto _ : state)
    {
        for (std::size_t consumed = 0; consumed < input.size(); consumed += kBlock)
        {
            const std::size_t n = std::min<std::size_t>(kBlock, input.size() - consumed);
            std::memcpy(output.data() + (bFull ? consumed : 0), input.data() + consumed, n * sizeof(TOut));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

// Registers one benchmark for each element on each supported instruction set; nothing is measured
// until main runs them.
template <typename TIn, typename TOut>
void RegisterPair()
{
    struct Element
    {
        const char* pszName;
        int nOrder;
    };
    static const Element elements[] = {{"CDiff1", -1}, {"CDiff2", -2}, {"CInt1", 1}, {"CIdentity", 0}};
    for (const Element& e : elements)
        for (int n = 0; n < Kernels::InstructionSetCount; ++n)
        {
            // Relies on the enumerators being numbered from 0 up to InstructionSetCount without
            // gaps.
            const auto eSet = static_cast<EInstructionSet>(n);
            if (!Kernels::IsSupported(eSet))
                continue;
            // Element, type pair and instruction set are separated by slashes, so a benchmark
            // filter can pick out any of them.
            const std::string name = std::string(e.pszName) + "/" + SampleTypeName<TIn>() + "->" +
                                     SampleTypeName<TOut>() + "/" + Kernels::InstructionSetName(eSet);
            // Copied so that the lambda, which runs long after this loop has ended, holds its own
            // order and instruction set.
            const int nOrder = e.nOrder;
            benchmark::RegisterBenchmark(name.c_str(), [nOrder, eSet](benchmark::State& state) {
                RunElement<TIn, TOut>(state, nOrder, eSet);
            });
        }
}

// The processor model and the vector extensions that matter here (in the report's context).
void DescribeProcessor()
{
    std::string model = "?", flags;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
    {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 2 > line.size())
            continue;
        if (line.rfind("model name", 0) == 0 && model == "?")
            model = line.substr(colon + 2);
        else if (line.rfind("flags", 0) == 0 && flags.empty())
            flags = line.substr(colon + 1) + " ";
    }
    std::string extensions;
    for (const char* pszFlag : {"sse2", "avx2", "fma", "avx512f", "avx512bw", "avx512vl", "avx512dq"})
        if (flags.find(std::string(" ") + pszFlag + " ") != std::string::npos)
            extensions += (extensions.empty() ? "" : " ") + std::string(pszFlag);
    std::string sets;
    for (int n = 0; n < Kernels::InstructionSetCount; ++n)
        if (Kernels::IsSupported(static_cast<EInstructionSet>(n)))
            sets += (sets.empty() ? "" : " ") + std::string(Kernels::InstructionSetName(static_cast<EInstructionSet>(n)));
    benchmark::AddCustomContext("cpu_model", model);
    benchmark::AddCustomContext("cpu_extensions", extensions);
    benchmark::AddCustomContext("kernel_sets", sets);
}

void PrintTaps()
{
    // Generic so that tables of different lengths can be passed. bLast drops the comma after the
    // final entry, which JSON does not allow; 17 significant digits let a double be read back
    // exactly.
    auto print = [](const char* pszName, const auto& table, bool bLast) {
        std::printf("  \"%s\": [", pszName);
        for (std::size_t i = 0; i < table.size(); ++i)
            std::printf("%s%.17g", i ? ", " : "", table[i]);
        std::printf("]%s\n", bLast ? "" : ",");
    };
    std::printf("{\n");
    print("CDiff1", Diff1Coefficients, false);
    print("CDiff2", Diff2Coefficients, false);
    print("CInt1", Int1Coefficients, true);
    std::printf("}\n");
}
}

int main(int argc, char** argv)
{
    const char* pszData = nullptr;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--orva_data=", 12) == 0)
            pszData = argv[i] + 12;
        else if (std::strcmp(argv[i], "--orva_full_output") == 0)
            FullOutput() = true;
        else if (std::strcmp(argv[i], "--orva_taps") == 0)
        {
            PrintTaps();
            return 0;
        }
        else
            args.push_back(argv[i]);
    }
    LoadSignal(pszData);
    DescribeProcessor();

    RegisterPair<int16, float32>();
    RegisterPair<int16, float64>();
    RegisterPair<int32, float32>();
    RegisterPair<int32, float64>();
    RegisterPair<float32, float32>();
    RegisterPair<float32, float64>();
    RegisterPair<float64, float32>();
    RegisterPair<float64, float64>();
    benchmark::RegisterBenchmark("memcpy/float->float", RunCopy<float32>);
    benchmark::RegisterBenchmark("memcpy/double->double", RunCopy<float64>);
    for (int n = 0; n < Kernels::InstructionSetCount; ++n)
    {
        const auto eSet = static_cast<EInstructionSet>(n);
        if (!Kernels::IsSupported(eSet))
            continue;
        const std::string set = Kernels::InstructionSetName(eSet);
        benchmark::RegisterBenchmark(("RunningSum/short->float/" + set).c_str(),
                                     [eSet](benchmark::State& state) { RunRunningSum<int16, float32>(state, eSet); });
        benchmark::RegisterBenchmark(("RunningSum/double->double/" + set).c_str(),
                                     [eSet](benchmark::State& state) { RunRunningSum<float64, float64>(state, eSet); });
    }
    for (int n = 0; n < Kernels::InstructionSetCount; ++n)
    {
        const auto eSet = static_cast<EInstructionSet>(n);
        if (Kernels::IsSupported(eSet))
            benchmark::RegisterBenchmark(
                (std::string("Streaming/CDiff1/double->double/") + Kernels::InstructionSetName(eSet)).c_str(),
                [eSet](benchmark::State& state) { RunStreamingDiff1(state, eSet); })
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Streaming/copy/memcpy", [](benchmark::State& state) { RunStreamingCopy(state, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Streaming/copy/loop", [](benchmark::State& state) { RunStreamingCopy(state, false); })
        ->Unit(benchmark::kMillisecond);

    int nArgs = static_cast<int>(args.size());
    benchmark::Initialize(&nArgs, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
