// The AVX2 kernels (four double lanes). Built with -mavx2 and without FMA: a fused
// multiply-add would skip the rounding of each product.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernelsBlocked.h"

#include <immintrin.h>

namespace Orvanta::Engine::Kernels::Avx2
{
namespace
{
struct Vector
{
    using D = __m256d;
    static constexpr int W = 4;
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

    static constexpr int Bytes = 32;
    static void Copy1(char* pOut, const char* pIn)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn)));
    }
    static void Copy4(char* pOut, const char* pIn)
    {
        const __m256i* p = reinterpret_cast<const __m256i*>(pIn);
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1), c = _mm256_loadu_si256(p + 2), d = _mm256_loadu_si256(p + 3);
        __m256i* q = reinterpret_cast<__m256i*>(pOut);
        _mm256_storeu_si256(q, a);
        _mm256_storeu_si256(q + 1, b);
        _mm256_storeu_si256(q + 2, c);
        _mm256_storeu_si256(q + 3, d);
    }

    static D Zero() { return _mm256_setzero_pd(); }
    static D Set1(double d) { return _mm256_set1_pd(d); }
    static D Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D Add(D a, D b) { return _mm256_add_pd(a, b); }
    static D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D RoundToFloat(D v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    // Veltkamp's split to 24 bits (see FloatRoundingRange for where it equals RoundToFloat).
    static D RoundToFloatInRange(D v)
    {
        const D t = _mm256_mul_pd(v, _mm256_set1_pd(536870913.0));  // 2^29 + 1
        return _mm256_sub_pd(t, _mm256_sub_pd(t, v));
    }
    static D Abs(D v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    // Where a lane is NaN, the other operand.
    static D Max(D a, D b) { return _mm256_max_pd(a, b); }
    static D Min(D a, D b) { return _mm256_min_pd(a, b); }
    // A nonnegative value's bits minus one: the next smaller double, and NaN for zero.
    static D OnePlaceBelow(D a)
    {
        return _mm256_castsi256_pd(_mm256_sub_epi64(_mm256_castpd_si256(a), _mm256_set1_epi64x(1)));
    }
    static double HorizontalMax(D v)
    {
        const __m128d m = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_max_sd(m, _mm_unpackhi_pd(m, m)));
    }
    static double HorizontalMin(D v)
    {
        const __m128d m = _mm_min_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_min_sd(m, _mm_unpackhi_pd(m, m)));
    }
    // Largest magnitude bits and smallest nonzero magnitude bits minus one of p[0] .. p[i - 1],
    // 8 float32 lanes at a time; returns i, the values done (a multiple of 8).
    static constexpr bool HasFloatBitRange = true;
    static int FloatBitRange(const float* p, int n, std::uint32_t* pnMax, std::uint32_t* pnMinBelow)
    {
        const __m256i abs = _mm256_set1_epi32(0x7FFFFFFF), one = _mm256_set1_epi32(1);
        __m256i vMax = _mm256_setzero_si256(), vMin = _mm256_set1_epi32(-1);
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), abs);
            vMax = _mm256_max_epu32(vMax, a);
            vMin = _mm256_min_epu32(vMin, _mm256_sub_epi32(a, one));
        }
        alignas(32) std::uint32_t nMax[8], nMin[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(nMax), vMax);
        _mm256_store_si256(reinterpret_cast<__m256i*>(nMin), vMin);
        for (int l = 0; l < 8; ++l)
        {
            *pnMax = nMax[l] > *pnMax ? nMax[l] : *pnMax;
            *pnMinBelow = nMin[l] < *pnMinBelow ? nMin[l] : *pnMinBelow;
        }
        return i;
    }
    static void StoreFloat(float* p, D v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
    // Truncation into int32 gives the "integer indefinite" -2^31 for NaN, infinities and
    // values out of range, which is the engine's rule; narrower types keep the low bits.
    template <int Bits>
    static D RoundToInt(D v)
    {
        __m128i i = _mm256_cvttpd_epi32(v);
        if constexpr (Bits < 32)
            i = _mm_srai_epi32(_mm_slli_epi32(i, 32 - Bits), 32 - Bits);
        return _mm256_cvtepi32_pd(i);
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
