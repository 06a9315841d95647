// libFuzzer target of the engine, built natively with clang and AddressSanitizer /
// UndefinedBehaviorSanitizer: every element of every pair of sample types, driven as the filter
// drives it (random cuts into calls, random output rooms, a new Init now and then), against the
// scalar reference.
//
// The input chooses the pair, the order and the rates; the rest is a script of calls and the
// values. The element under test runs on the machine's best kernels with the script's cuts and
// rooms; the reference, an element of the same kind on the scalar kernels, takes the same calls
// (the arithmetic is defined per call: a window that spans two calls is summed in two parts, so
// other cuts may round differently). Both must accept every call with the same counts, and the
// outputs must agree bit for bit (a NaN of a filtering element only has to be a NaN: IEEE 754
// leaves open which NaN operand's payload an addition keeps). The sanitizers check every access
// and every operation on the way.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernelDispatch.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace
{
using namespace Orvanta::Engine;

class CInput
{
public:
    CInput(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    uint8_t Byte()
    {
        return m_i < m_n ? m_p[m_i++] : 0;
    }
    size_t Left() const { return m_n - m_i; }
    const uint8_t* Here() const { return m_p + m_i; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_i = 0;
};

[[noreturn]] void Fail(const char* pszWhat, int nOrder, size_t nAt)
{
    std::fprintf(stderr, "engine fuzzer: %s (order %d, at value %zu)\n", pszWhat, nOrder, nAt);
    std::abort();
}

template <typename T>
bool Same(T a, T b, bool bNaNLatitude)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        if (bNaNLatitude && std::isnan(a) && std::isnan(b))
            return true;
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::unique_ptr<CIntDiff> Make(ESampleType eIn, ESampleType eOut, int nOrder)
{
    CIntDiff* pElement = nullptr;
    HRESULT hr = E_FAIL;
    DispatchSampleTypes(eIn, eOut, [&](auto tIn, auto tOut) {
        using TIn = typename decltype(tIn)::type;
        using TOut = typename decltype(tOut)::type;
        hr = CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pElement);
    });
    if (hr != S_OK || pElement == nullptr)
        Fail("no element", nOrder, 0);
    return std::unique_ptr<CIntDiff>(pElement);
}

template <typename TIn, typename TOut>
void Run(CInput& in, int nOrder)
{
    static const double Rates[] = {1.0, 1000.0, 48000.0, 0.37, 1.0e-3, 1.0e9, 5e-324, 1e308};
    // The values: whatever bytes are left after the script, as TIn.
    const size_t nScript = 2 * (1 + in.Byte() % 32);
    std::vector<uint8_t> script(nScript);
    for (uint8_t& b : script)
        b = in.Byte();
    std::vector<TIn> values(in.Left() / sizeof(TIn));
    if (!values.empty())
        std::memcpy(values.data(), in.Here(), values.size() * sizeof(TIn));

    const ESampleType eIn = SampleTypeOf<TIn>();
    const ESampleType eOut = SampleTypeOf<TOut>();
    std::unique_ptr<CIntDiff> spCandidate = Make(eIn, eOut, nOrder);
    std::unique_ptr<CIntDiff> spReference = Make(eIn, eOut, nOrder);
    // The candidate keeps the machine's best kernels; the reference runs the scalar ones.
    spReference->SetInstructionSet(Kernels::EInstructionSet::Scalar);
    const bool bNaNLatitude = nOrder != 0;
    std::vector<TOut> candidate, reference;
    std::vector<TOut> room;
    size_t nPos = 0;
    size_t nStep = 0;
    bool bStalled = false;
    while (nPos < values.size())
    {
        const uint8_t cut = script[(2 * nStep) % nScript];
        const uint8_t roomByte = script[(2 * nStep + 1) % nScript];
        ++nStep;
        if (nStep == 1 || (cut & 0xE0) == 0xE0)
        {
            const double dRate = Rates[roomByte % (sizeof Rates / sizeof Rates[0])];
            const HRESULT hrC = spCandidate->Init(dRate);
            const HRESULT hrR = spReference->Init(dRate);
            if (hrC != hrR)
                Fail("Init differs", nOrder, nPos);
        }
        const size_t nLeft = values.size() - nPos;
        const int nIn = static_cast<int>(std::min<size_t>(nLeft, 1 + (cut & 0x1F) * ((cut & 0x80) ? 16 : 1)));
        int nOutMax = nIn;
        switch (roomByte % 4)
        {
        case 0: nOutMax = roomByte % (nIn + 1); break;  // short, maybe none
        case 1: nOutMax = nIn + roomByte; break;          // more than enough
        default: break;
        }
        if (bStalled)
            nOutMax = nIn;
        room.assign(static_cast<size_t>(nOutMax) + 1, TOut{});
        UINT nConsumed = 0xDEADBEEF, nProduced = 0xDEADBEEF;
        if (spCandidate->Filter(values.data() + nPos, nIn, room.data(), nOutMax, &nConsumed, &nProduced) != S_OK)
            Fail("candidate refused a call", nOrder, nPos);
        if (nConsumed > static_cast<UINT>(nIn) || nProduced > static_cast<UINT>(nOutMax))
            Fail("counts beyond the call", nOrder, nPos);
        candidate.insert(candidate.end(), room.begin(), room.begin() + nProduced);

        // The reference takes the same call on the scalar kernels.
        std::vector<TOut> roomRef(static_cast<size_t>(nOutMax) + 1, TOut{});
        UINT nConsumedRef = 0xDEADBEEF, nProducedRef = 0xDEADBEEF;
        if (spReference->Filter(values.data() + nPos, nIn, roomRef.data(), nOutMax, &nConsumedRef, &nProducedRef) !=
            S_OK)
            Fail("reference refused a call", nOrder, nPos);
        if (nConsumedRef != nConsumed || nProducedRef != nProduced)
            Fail("counts differ from the scalar reference", nOrder, nPos);
        reference.insert(reference.end(), roomRef.begin(), roomRef.begin() + nProducedRef);
        bStalled = nConsumed == 0;
        nPos += nConsumed;
    }
    if (candidate.size() != reference.size())
        Fail("output counts differ", nOrder, nPos);
    for (size_t i = 0; i < candidate.size(); ++i)
        if (!Same(candidate[i], reference[i], bNaNLatitude))
            Fail("output differs from the scalar reference", nOrder, i);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CInput in(pData, nSize);
    const uint8_t pair = in.Byte();
    const int nOrder = static_cast<int>(in.Byte() % 5) - 2;   // -2 .. 2 (2 is a pass-through too)
    const auto eIn = static_cast<ESampleType>(pair % SampleTypeCount);
    const auto eOut = static_cast<ESampleType>((pair / SampleTypeCount) % SampleTypeCount);
    DispatchSampleTypes(eIn, eOut, [&](auto tIn, auto tOut) {
        Run<typename decltype(tIn)::type, typename decltype(tOut)::type>(in, nOrder);
    });
    return 0;
}
