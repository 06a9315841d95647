// Throughput of the engine's elements on each instruction set's kernels (Google Benchmark,
// native build). A stream runs through the untyped block operation in blocks of 4096, the way
// the filter drives an element; items per second are input values per second.
//
//     engine_gbench [--orva_data=FILE] [--orva_taps] [Google Benchmark flags]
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

// Everything before the state loop is setup and is not timed. The library may call this several
// times for one benchmark while it settles the iteration count, so each call builds its own input
// and element.
template <typename TIn, typename TOut>
void RunElement(benchmark::State& state, int nOrder, EInstructionSet eSet)
{
    // Selected before the element is allocated and initialised, so that its whole life falls under
    // eSet.
    if (!Kernels::SetActiveInstructionSet(eSet))
    {
        state.SkipWithError("instruction set not available");
        return;
    }
    const std::vector<double>& signal = Signal();
    std::vector<TIn> input(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        input[i] = ConvertSample<TIn>(signal[i]);
    // Room for one block only: each Filter call overwrites the results of the one before.
    std::vector<TOut> output(kBlock);
    CIntDiff* pRaw = nullptr;
    if (FAILED((CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pRaw))))
    {
        state.SkipWithError("no element");
        return;
    }
    std::unique_ptr<CIntDiff> element(pRaw);
    // Called once, not per iteration: the element goes from the end of the signal straight back to
    // its start without being initialised again.
    element->Init(1000.0);
    for (auto _ : state)
    {
        std::size_t consumed = 0;
        while (consumed < input.size())
        {
            const int nIn = static_cast<int>(std::min<std::size_t>(kBlock, input.size() - consumed));
            UINT nInFiltered = 0, nOutFiltered = 0;
            if (FAILED(element->Filter(input.data() + consumed, nIn, output.data(), kBlock, &nInFiltered,
                                       &nOutFiltered)) ||
                nInFiltered == 0)
            {
                // SkipWithError only marks the benchmark as failed; the return is what leaves the
                // loop. Testing nInFiltered for 0 ends a call that succeeds without progress,
                // which would otherwise repeat for ever.
                state.SkipWithError("Filter failed");
                return;
            }
            consumed += nInFiltered;
        }
        // Together these make the compiler treat the output buffer as read, so the stores into it
        // have to happen.
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // One iteration is one pass over the signal: 10 iterations of the built-in signal count as
    // 10485760 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
    Kernels::SetActiveInstructionSet(Kernels::BestInstructionSet());
}

// A plain copy of the output bytes of a float32 or float64 block stream: the floor for the
// pass-through.
template <typename TOut>
void RunCopy(benchmark::State& state)
{
    const std::vector<double>& signal = Signal();
    std::vector<TOut> input(signal.begin(), signal.end());
    std::vector<TOut> output(kBlock);
    for (auto _ : state)
    {
        for (std::size_t consumed = 0; consumed < input.size(); consumed += kBlock)
        {
            const std::size_t n = std::min<std::size_t>(kBlock, input.size() - consumed);
            std::memcpy(output.data(), input.data() + consumed, n * sizeof(TOut));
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
    // Keeps the program name and the flags not handled here, in order, for benchmark::Initialize.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        // 12 is the length of the prefix, so what follows the equals sign becomes the file name;
        // if the flag is repeated, the last one wins.
        if (std::strncmp(argv[i], "--orva_data=", 12) == 0)
            pszData = argv[i] + 12;
        else if (std::strcmp(argv[i], "--orva_taps") == 0)
        {
            // Leaves before any signal is loaded or benchmark registered, so the output holds
            // nothing but the JSON.
            PrintTaps();
            return 0;
        }
        else
            args.push_back(argv[i]);
    }
    LoadSignal(pszData);

    // Four input types by two output types, with four elements each: 32 benchmarks per supported
    // instruction set, plus the two copies below.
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

    // Initialize takes the flags it knows out of args and lowers the count, hence a variable whose
    // address can be passed.
    int nArgs = static_cast<int>(args.size());
    benchmark::Initialize(&nArgs, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
