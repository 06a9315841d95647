// The SSE2 kernels (two double lanes), the baseline of every x86-64 processor.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernelsBlocked.h"

#include <emmintrin.h>

namespace Orvanta::Engine::Kernels::Sse2
{
namespace
{
struct Vector
{
    using D = __m128d;
    static constexpr int W = 2;
    // Accumulators per block: enough independent sums to cover the latency of a step (add, and
    // for float32 outputs its rounding), few enough to stay in the 16 registers (measured).
    template <typename TOut>
    static constexpr int Accumulators = std::is_same_v<TOut, float> ? 12 : 8;
    // The same beside the integrator's running sum, which takes registers of its own.
    template <typename TOut>
    static constexpr int IntegratorAccumulators = std::is_same_v<TOut, float> ? 12 : 8;

    // No shifts across two registers here: every tap loads its windows.
    template <typename TOut>
    static constexpr bool HasLaneShift = false;
    template <int R>
    static D Shift(D a, D) { return a; }
    static D LoadFirst(const double*, int) { return Zero(); }

    static constexpr int Bytes = 16;
    static void Copy1(char* pOut, const char* pIn)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut), _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn)));
    }
    static void Copy4(char* pOut, const char* pIn)
    {
        const __m128i* p = reinterpret_cast<const __m128i*>(pIn);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
        __m128i* q = reinterpret_cast<__m128i*>(pOut);
        _mm_storeu_si128(q, a);
        _mm_storeu_si128(q + 1, b);
        _mm_storeu_si128(q + 2, c);
        _mm_storeu_si128(q + 3, d);
    }

    static D Zero() { return _mm_setzero_pd(); }
    static D Set1(double d) { return _mm_set1_pd(d); }
    static D Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, D v) { _mm_storeu_pd(p, v); }
    static D Add(D a, D b) { return _mm_add_pd(a, b); }
    static D Mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D RoundToFloat(D v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
    // Veltkamp's split to 24 bits (see FloatRoundingRange for where it equals RoundToFloat).
    static D RoundToFloatInRange(D v)
    {
        const D t = _mm_mul_pd(v, _mm_set1_pd(536870913.0));  // 2^29 + 1
        return _mm_sub_pd(t, _mm_sub_pd(t, v));
    }
    static D Abs(D v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
    // Where a lane is NaN, the other operand.
    static D Max(D a, D b) { return _mm_max_pd(a, b); }
    static D Min(D a, D b) { return _mm_min_pd(a, b); }
    // A nonnegative value's bits minus one: the next smaller double, and NaN for zero.
    static D OnePlaceBelow(D a) { return _mm_castsi128_pd(_mm_sub_epi64(_mm_castpd_si128(a), _mm_set1_epi64x(1))); }
    static double HorizontalMax(D v) { return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v))); }
    static double HorizontalMin(D v) { return _mm_cvtsd_f64(_mm_min_sd(v, _mm_unpackhi_pd(v, v))); }
    // No unsigned 32-bit minimum and maximum before SSE4.1: float32 ranges are tested one by one.
    static constexpr bool HasFloatBitRange = false;
    static int FloatBitRange(const float*, int, std::uint32_t*, std::uint32_t*) { return 0; }
    static void StoreFloat(float* p, D v)
    {
        _mm_storel_pi(reinterpret_cast<__m64*>(p), _mm_cvtpd_ps(v));
    }
    // Truncation into int32 gives the "integer indefinite" -2^31 for NaN, infinities and
    // values out of range, which is the engine's rule; narrower types keep the low bits.
    template <int Bits>
    static D RoundToInt(D v)
    {
        __m128i i = _mm_cvttpd_epi32(v);
        if constexpr (Bits < 32)
            i = _mm_srai_epi32(_mm_slli_epi32(i, 32 - Bits), 32 - Bits);
        return _mm_cvtepi32_pd(i);
    }
};
}

template <typename A, typename B>
const KernelSet<A, B>& Get()
{
    return Blocked::Table<Vector, A, B>();
}

#define ORVA_KERNELS_INSTANTIATE_(A, B) template const KernelSet<A, B>& Get<A, B>();
ORVA_FOR_EACH_SAMPLE_TYPE_PAIR(ORVA_KERNELS_INSTANTIATE_)
#undef ORVA_KERNELS_INSTANTIATE_
}
