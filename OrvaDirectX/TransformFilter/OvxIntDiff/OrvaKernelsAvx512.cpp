// The AVX-512 kernels (eight double lanes, 32 registers). Built with -mavx512f/bw/vl/dq and
// without FMA: a fused multiply-add would skip the rounding of each product.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaKernelsBlocked.h"

#include <immintrin.h>

namespace Orvanta::Engine::Kernels::Avx512
{
namespace
{
struct Vector
{
    using D = __m512d;
    static constexpr int W = 8;
    // Accumulators per block: enough independent sums to cover the latency of a step (add, and
    // for float32 outputs its rounding), few enough to stay in the 32 registers beside the
    // broadcast coefficient and the loads (measured).
    template <typename TOut>
    static constexpr int Accumulators = 12;
    // The same beside the integrator's running sum, which takes registers of its own.
    template <typename TOut>
    static constexpr int IntegratorAccumulators = std::is_same_v<TOut, float> ? 12 : 8;

    // Lanes R .. R + 7 of the sixteen lanes of a then b (valignq). Float32 outputs, bound by
    // their roundings, run faster without the shifts beside them (measured).
    template <typename TOut>
    static constexpr bool HasLaneShift = !std::is_same_v<TOut, float>;
    template <int R>
    static D Shift(D a, D b)
    {
        if constexpr (R == 0)
            return a;
        else
            return _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(b), _mm512_castpd_si512(a), R));
    }

    static constexpr int Bytes = 64;
    static void Copy1(char* pOut, const char* pIn) { _mm512_storeu_si512(pOut, _mm512_loadu_si512(pIn)); }
    static void Copy4(char* pOut, const char* pIn)
    {
        const __m512i a = _mm512_loadu_si512(pIn), b = _mm512_loadu_si512(pIn + 64),
                      c = _mm512_loadu_si512(pIn + 128), d = _mm512_loadu_si512(pIn + 192);
        _mm512_storeu_si512(pOut, a);
        _mm512_storeu_si512(pOut + 64, b);
        _mm512_storeu_si512(pOut + 128, c);
        _mm512_storeu_si512(pOut + 192, d);
    }

    static D Zero() { return _mm512_setzero_pd(); }
    static D Set1(double d) { return _mm512_set1_pd(d); }
    static D Load(const double* p) { return _mm512_loadu_pd(p); }
    // Lanes 0 .. n - 1 from p, the others zero; the memory of the others is not read.
    static D LoadFirst(const double* p, int n)
    {
        return _mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << n) - 1u), p);
    }
    static void Store(double* p, D v) { _mm512_storeu_pd(p, v); }
    static D Add(D a, D b) { return _mm512_add_pd(a, b); }
    static D Mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D RoundToFloat(D v) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(v)); }
    // Veltkamp's split to 24 bits (see FloatRoundingRange for where it equals RoundToFloat).
    static D RoundToFloatInRange(D v)
    {
        const D t = _mm512_mul_pd(v, _mm512_set1_pd(536870913.0));  // 2^29 + 1
        return _mm512_sub_pd(t, _mm512_sub_pd(t, v));
    }
    static D Abs(D v) { return _mm512_abs_pd(v); }
    // Where a lane is NaN, the other operand (the second, as with the narrower sets).
    static D Max(D a, D b) { return _mm512_max_pd(a, b); }
    static D Min(D a, D b) { return _mm512_min_pd(a, b); }
    // A nonnegative value's bits minus one: the next smaller double, and NaN for zero.
    static D OnePlaceBelow(D a)
    {
        return _mm512_castsi512_pd(_mm512_sub_epi64(_mm512_castpd_si512(a), _mm512_set1_epi64(1)));
    }
    // The accumulators these reduce never hold a NaN (Max and Min pass over them), so the order
    // of the reduction does not matter.
    static double HorizontalMax(D v)
    {
        const __m256d h = _mm256_max_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
        const __m128d m = _mm_max_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
        return _mm_cvtsd_f64(_mm_max_sd(m, _mm_unpackhi_pd(m, m)));
    }
    static double HorizontalMin(D v)
    {
        const __m256d h = _mm256_min_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
        const __m128d m = _mm_min_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
        return _mm_cvtsd_f64(_mm_min_sd(m, _mm_unpackhi_pd(m, m)));
    }
    // Largest magnitude bits and smallest nonzero magnitude bits minus one of p[0] .. p[i - 1],
    // 16 float32 lanes at a time; returns i, the values done (a multiple of 16).
    static constexpr bool HasFloatBitRange = true;
    static int FloatBitRange(const float* p, int n, std::uint32_t* pnMax, std::uint32_t* pnMinBelow)
    {
        const __m512i abs = _mm512_set1_epi32(0x7FFFFFFF), one = _mm512_set1_epi32(1);
        __m512i vMax = _mm512_setzero_si512(), vMin = _mm512_set1_epi32(-1);
        int i = 0;
        for (; i + 16 <= n; i += 16)
        {
            const __m512i a = _mm512_and_si512(_mm512_loadu_si512(p + i), abs);
            vMax = _mm512_max_epu32(vMax, a);
            vMin = _mm512_min_epu32(vMin, _mm512_sub_epi32(a, one));
        }
        const std::uint32_t nMax = _mm512_reduce_max_epu32(vMax), nMin = _mm512_reduce_min_epu32(vMin);
        *pnMax = nMax > *pnMax ? nMax : *pnMax;
        *pnMinBelow = nMin < *pnMinBelow ? nMin : *pnMinBelow;
        return i;
    }
    static void StoreFloat(float* p, D v) { _mm256_storeu_ps(p, _mm512_cvtpd_ps(v)); }
    // Truncation into int32 gives the "integer indefinite" -2^31 for NaN, infinities and
    // values out of range, which is the engine's rule; narrower types keep the low bits.
    template <int Bits>
    static D RoundToInt(D v)
    {
        __m256i i = _mm512_cvttpd_epi32(v);
        if constexpr (Bits < 32)
            i = _mm256_srai_epi32(_mm256_slli_epi32(i, 32 - Bits), 32 - Bits);
        return _mm512_cvtepi32_pd(i);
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
