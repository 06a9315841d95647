// Throughput of the engine's elements, the way the filter drives them: a long stream in blocks
// through the untyped block operation. Prints the median of several runs in values per second.
//
//     engine_bench [values] [runs]
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"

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

// Upper limit on the values offered to Filter in one call, and on the output room offered with
// them.
constexpr int kBlock = 4096;

// The input is built once and reused by each run, and only the Filter loop is timed. A run's rate
// counts input values, however many outputs were written. *pdChecksum is added to and not reset
// here, so the caller must set it first.
template <typename TIn, typename TOut>
double MedianValuesPerSecond(int nOrder, size_t nValues, int nRuns, double* pdChecksum)
{
    std::vector<TIn> input(nValues);
    // Sine plus a ramp of 0 to 6 stays between -8000 and 8006, which int16 can hold.
    for (size_t i = 0; i < nValues; ++i)
        input[i] = ConvertSample<TIn>(8000.0 * std::sin(0.001 * static_cast<double>(i)) + static_cast<double>(i % 7));
    std::vector<TOut> output(nValues);

    CIntDiff* pRaw = nullptr;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // argument of the FAILED macro.
    if (FAILED((CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pRaw))))
    {
        std::fprintf(stderr, "no element for order %d\n", nOrder);
        std::exit(1);
    }
    std::unique_ptr<CIntDiff> element(pRaw);

    std::vector<double> rates;
    for (int run = 0; run < nRuns; ++run)
    {
        element->Init(1000.0);
        size_t consumed = 0, written = 0;
        const auto start = std::chrono::steady_clock::now();
        // Advances by the counts Filter reports, not by nIn, so values it did not take are offered
        // again. If blocks are taken whole, the default 10000000 values make 2441 full blocks and
        // a last one of 1664.
        while (consumed < nValues)
        {
            const int nIn = static_cast<int>(std::min<size_t>(kBlock, nValues - consumed));
            const int nOutMax = static_cast<int>(std::min<size_t>(kBlock, nValues - written));
            UINT nInFiltered = 0, nOutFiltered = 0;
            const HRESULT hr = element->Filter(input.data() + consumed, nIn, output.data() + written, nOutMax,
                                               &nInFiltered, &nOutFiltered);
            // A failed or stalled call would otherwise spin here for ever.
            if (FAILED(hr) || nInFiltered == 0)
            {
                std::fprintf(stderr, "Filter failed (0x%08lX) after %zu of %zu values\n",
                             static_cast<unsigned long>(hr), consumed, nValues);
                std::exit(1);
            }
            consumed += nInFiltered;
            written += nOutFiltered;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        rates.push_back(static_cast<double>(nValues) / elapsed.count());
        *pdChecksum += static_cast<double>(output[written / 2]);
    }
    std::sort(rates.begin(), rates.end());
    // With 7 runs this is index 3, the fourth smallest rate; an even count takes the upper of the
    // middle two. Needs nRuns of at least 1.
    return rates[rates.size() / 2];
}

template <typename TIn, typename TOut>
void BenchPair(size_t nValues, int nRuns, double* pdChecksum)
{
    struct Element
    {
        const char* pszName;
        int nOrder;
    } elements[] = {{"CDiff1", -1}, {"CDiff2", -2}, {"CInt1", 1}, {"CIdentity", 0}};
    for (const Element& e : elements)
    {
        const double rate = MedianValuesPerSecond<TIn, TOut>(e.nOrder, nValues, nRuns, pdChecksum);
        std::printf("%-10s %-7s -> %-7s %10.1f Mvalues/s\n", e.pszName, SampleTypeName<TIn>(),
                    SampleTypeName<TOut>(), rate / 1e6);
    }
}
}

int main(int argc, char** argv)
{
    const size_t nValues = argc > 1 ? static_cast<size_t>(std::atoll(argv[1])) : 10000000;
    const int nRuns = argc > 2 ? std::atoi(argv[2]) : 7;
    std::printf("%zu values in blocks of %d, median of %d runs\n", nValues, kBlock, nRuns);
    double checksum = 0.0;
    BenchPair<int16, float32>(nValues, nRuns, &checksum);
    BenchPair<float64, float64>(nValues, nRuns, &checksum);
    // Printing a sum drawn from the outputs gives the computed values a use, so the optimiser
    // cannot discard the work.
    std::printf("(checksum %g)\n", checksum);
    return 0;
}
