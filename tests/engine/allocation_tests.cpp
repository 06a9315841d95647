// Once an element runs, its block operation allocates nothing: the filter calls it for every
// media sample on the streaming thread. This executable replaces the global allocation
// functions with counting ones, so it is a program of its own.
#include "EngineTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

namespace
{
std::atomic<long> g_nAllocations{0};

void* CountedAllocate(std::size_t nBytes)
{
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(nBytes != 0 ? nBytes : 1))
        return p;
    throw std::bad_alloc();
}
}

void* operator new(std::size_t nBytes) { return CountedAllocate(nBytes); }
void* operator new[](std::size_t nBytes) { return CountedAllocate(nBytes); }
void* operator new(std::size_t nBytes, const std::nothrow_t&) noexcept
{
    try
    {
        return CountedAllocate(nBytes);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t nBytes, const std::nothrow_t& tag) noexcept { return operator new(nBytes, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace
{
using namespace EngineTest;

TEST(RunningElements, FilterAllocatesNothingForAnyElementOrPair)
{
    ForEachSampleTypePair([](auto in, auto out) {
        using TIn = typename decltype(in)::type;
        using TOut = typename decltype(out)::type;
        for (int nOrder : {-2, -1, 1, 0})
        {
            auto element = MakeElement<TIn, TOut>(nOrder);
            ASSERT_HR(S_OK, element->Init(1000.0));
            std::vector<TIn> input(4096);
            std::mt19937 rng(7);
            for (TIn& v : input)
                v = static_cast<TIn>(rng() % 200);
            std::vector<TOut> output(4096);
            UINT nIn = 0, nOut = 0;
            // The first block primes the history and sizes the integrator's buffers for blocks
            // up to 4096 values.
            ASSERT_HR(S_OK, element->Filter(input.data(), 4096, output.data(), 4096, &nIn, &nOut));

            const long nBefore = g_nAllocations.load();
            for (int nCall = 0; nCall < 50; ++nCall)
            {
                const int n = 1 + static_cast<int>(rng() % 4096);
                const int nRoom = nCall % 3 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(n + 1)) : n;
                ASSERT_HR(S_OK, element->Filter(input.data(), n, output.data(), nRoom, &nIn, &nOut));
            }
            EXPECT_EQ(g_nAllocations.load() - nBefore, 0)
                << SampleTypeName<TIn>() << " -> " << SampleTypeName<TOut>() << ", order " << nOrder;
        }
    });
}
}
