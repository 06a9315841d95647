// The six sample types of the engine and the one conversion rule between them.
//
// Every place of the engine that stores a value into another type goes through ConvertSample, so
// that integer wrap-around, truncation and the "integer indefinite" results for values that do
// not fit are the same everywhere. The float-to-integer rules are written out explicitly: a C++
// cast of an out-of-range floating-point value is undefined behaviour, and the results here must
// not depend on what the optimiser makes of it.
//
// The type-name table gives the names used in element names of messages (char, short, int,
// __int64, float, double); LookupSampleType maps a media format's tag and bytes per value to a
// sample type; ForEachSampleType and DispatchSampleTypes turn a run-time type (pair) into a
// template instantiation.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEnginePlatform.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// The per-value arithmetic is always inlined: the kernels of every instruction set use it, and an
// out-of-line copy built with wider flags must never be what a baseline caller reaches.
#define ORVA_ENGINE_INLINE [[gnu::always_inline]] inline

namespace Orvanta::Engine
{
using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using float32 = float;
using float64 = double;

template <typename T>
inline constexpr bool IsSampleType =
    std::is_same_v<T, int8> || std::is_same_v<T, int16> || std::is_same_v<T, int32> ||
    std::is_same_v<T, int64> || std::is_same_v<T, float32> || std::is_same_v<T, float64>;

// Name of a sample type inside element names ("CFIR<short,double,short>::Filter").
template <typename T>
constexpr const char* SampleTypeName()
{
    static_assert(IsSampleType<T>, "not a sample type");
    if constexpr (std::is_same_v<T, int8>)
        return "char";
    else if constexpr (std::is_same_v<T, int16>)
        return "short";
    else if constexpr (std::is_same_v<T, int32>)
        return "int";
    else if constexpr (std::is_same_v<T, int64>)
        return "__int64";
    else if constexpr (std::is_same_v<T, float32>)
        return "float";
    else
        return "double";
}

namespace Detail
{
// Truncation toward zero into int32; NaN, infinities and truncations outside the int32 range give
// the most negative value. Every float32 is exactly a double, so one double version serves both.
ORVA_ENGINE_INLINE int32 TruncateToInt32(double value)
{
    // The bounds are exact doubles; a value strictly between them truncates into range.
    if (value > -2147483649.0 && value < 2147483648.0)
        return static_cast<int32>(value);
    return std::numeric_limits<int32>::min();
}

ORVA_ENGINE_INLINE int64 TruncateToInt64(double value)
{
    // -2^63 is a double; the next double below it already truncates out of range.
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0)
        return static_cast<int64>(value);
    return std::numeric_limits<int64>::min();
}
}

// Converts one value of a sample type (or an intermediate double) to sample type TOut.
template <typename TOut, typename TValue>
ORVA_ENGINE_INLINE TOut ConvertSample(TValue value)
{
    static_assert(IsSampleType<TOut> && IsSampleType<TValue>, "not a sample type");
    if constexpr (std::is_same_v<TOut, TValue>)
    {
        return value;
    }
    else if constexpr (std::is_integral_v<TValue> && std::is_integral_v<TOut>)
    {
        // Widening keeps the value; narrowing keeps the low-order bits (C++20 modular cast).
        return static_cast<TOut>(value);
    }
    else if constexpr (std::is_integral_v<TValue>)
    {
        // The hardware conversion rounds to nearest, ties to even.
        return static_cast<TOut>(value);
    }
    else if constexpr (std::is_floating_point_v<TOut>)
    {
        // float32 to float64 is exact; float64 to float32 rounds to nearest and overflows to
        // infinity of the same sign.
        return static_cast<TOut>(value);
    }
    else if constexpr (std::is_same_v<TOut, int64>)
    {
        return Detail::TruncateToInt64(static_cast<double>(value));
    }
    else
    {
        return static_cast<TOut>(Detail::TruncateToInt32(static_cast<double>(value)));
    }
}

// Sum of two values in the arithmetic of T: integers wrap around in the width of T, float32 adds
// in single precision.
template <typename T>
ORVA_ENGINE_INLINE T AddWrapping(T a, T b)
{
    if constexpr (std::is_integral_v<T>)
    {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
    }
    else
    {
        return a + b;
    }
}

// Negation in the arithmetic of T (the negative of the most negative integer is itself).
template <typename T>
ORVA_ENGINE_INLINE T NegateWrapping(T a)
{
    if constexpr (std::is_integral_v<T>)
    {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(U{0} - static_cast<U>(a)));
    }
    else
    {
        return -a;
    }
}

// Run-time identity of a sample type, in the order of the table of types.
enum class ESampleType
{
    Int8,
    Int16,
    Int32,
    Int64,
    Float32,
    Float64
};

inline constexpr int SampleTypeCount = 6;

template <typename T>
constexpr ESampleType SampleTypeOf()
{
    static_assert(IsSampleType<T>, "not a sample type");
    if constexpr (std::is_same_v<T, int8>)
        return ESampleType::Int8;
    else if constexpr (std::is_same_v<T, int16>)
        return ESampleType::Int16;
    else if constexpr (std::is_same_v<T, int32>)
        return ESampleType::Int32;
    else if constexpr (std::is_same_v<T, int64>)
        return ESampleType::Int64;
    else if constexpr (std::is_same_v<T, float32>)
        return ESampleType::Float32;
    else
        return ESampleType::Float64;
}

// Format tags of the integer and floating-point media formats the engine can process.
inline constexpr WORD FormatTagPcm = 1;        // WAVE_FORMAT_PCM
inline constexpr WORD FormatTagIeeeFloat = 3;  // WAVE_FORMAT_IEEE_FLOAT
inline constexpr WORD FormatTagOvxInteger1 = 0xB370;
inline constexpr WORD FormatTagOvxInteger2 = 0xB380;
inline constexpr WORD FormatTagOvxFloat = 0xB381;

enum class ESampleTypeLookup
{
    Found,       // eType holds the sample type
    Refused,     // a known tag with a size its class does not have
    UnknownTag,  // a tag of neither class
};

struct SampleTypeLookup
{
    ESampleTypeLookup eResult;
    ESampleType eType;  // meaningful only for Found
};

// The sample type of a media format, from its format tag and bytes per value.
constexpr SampleTypeLookup LookupSampleType(WORD wFormatTag, UINT nBytesPerValue)
{
    const bool bInteger = wFormatTag == FormatTagPcm || wFormatTag == FormatTagOvxInteger1 ||
                          wFormatTag == FormatTagOvxInteger2;
    const bool bFloat = wFormatTag == FormatTagIeeeFloat || wFormatTag == FormatTagOvxFloat;
    if (bInteger)
    {
        switch (nBytesPerValue)
        {
        case 1: return {ESampleTypeLookup::Found, ESampleType::Int8};
        case 2: return {ESampleTypeLookup::Found, ESampleType::Int16};
        case 4: return {ESampleTypeLookup::Found, ESampleType::Int32};
        case 8: return {ESampleTypeLookup::Found, ESampleType::Int64};
        default: return {ESampleTypeLookup::Refused, ESampleType::Int8};
        }
    }
    if (bFloat)
    {
        switch (nBytesPerValue)
        {
        case 4: return {ESampleTypeLookup::Found, ESampleType::Float32};
        case 8: return {ESampleTypeLookup::Found, ESampleType::Float64};
        default: return {ESampleTypeLookup::Refused, ESampleType::Float32};
        }
    }
    return {ESampleTypeLookup::UnknownTag, ESampleType::Int8};
}

template <typename T>
struct SampleTypeTag
{
    using type = T;
};

// Calls f(SampleTypeTag<T>{}) for the sample type that eType names.
template <typename F>
decltype(auto) DispatchSampleType(ESampleType eType, F&& f)
{
    switch (eType)
    {
    case ESampleType::Int8: return f(SampleTypeTag<int8>{});
    case ESampleType::Int16: return f(SampleTypeTag<int16>{});
    case ESampleType::Int32: return f(SampleTypeTag<int32>{});
    case ESampleType::Int64: return f(SampleTypeTag<int64>{});
    case ESampleType::Float32: return f(SampleTypeTag<float32>{});
    default: return f(SampleTypeTag<float64>{});
    }
}

// Calls f(SampleTypeTag<TIn>{}, SampleTypeTag<TOut>{}) for the pair that eIn and eOut name.
template <typename F>
decltype(auto) DispatchSampleTypes(ESampleType eIn, ESampleType eOut, F&& f)
{
    return DispatchSampleType(eIn, [&](auto in) -> decltype(auto) {
        return DispatchSampleType(eOut, [&](auto out) -> decltype(auto) { return f(in, out); });
    });
}

// Calls f(SampleTypeTag<T>{}) once for each of the six sample types, in table order.
template <typename F>
void ForEachSampleType(F&& f)
{
    f(SampleTypeTag<int8>{});
    f(SampleTypeTag<int16>{});
    f(SampleTypeTag<int32>{});
    f(SampleTypeTag<int64>{});
    f(SampleTypeTag<float32>{});
    f(SampleTypeTag<float64>{});
}

// Calls f(SampleTypeTag<TIn>{}, SampleTypeTag<TOut>{}) for all 36 pairs.
template <typename F>
void ForEachSampleTypePair(F&& f)
{
    ForEachSampleType([&](auto in) { ForEachSampleType([&](auto out) { f(in, out); }); });
}
}

// The 36 pairs, for explicit instantiations: ORVA_FOR_EACH_SAMPLE_TYPE_PAIR(M) expands M(TIn, TOut);
// ORVA_FOR_EACH_SAMPLE_TYPE_OUT(M, TIn) the six pairs with one input type.
#define ORVA_FOR_EACH_SAMPLE_TYPE_OUT(M, TIn)                                                     \
    M(TIn, ::Orvanta::Engine::int8)                                                                \
    M(TIn, ::Orvanta::Engine::int16)                                                               \
    M(TIn, ::Orvanta::Engine::int32)                                                               \
    M(TIn, ::Orvanta::Engine::int64)                                                               \
    M(TIn, ::Orvanta::Engine::float32)                                                             \
    M(TIn, ::Orvanta::Engine::float64)
#define ORVA_FOR_EACH_SAMPLE_TYPE_PAIR(M)                                                          \
    ORVA_FOR_EACH_SAMPLE_TYPE_OUT(M, ::Orvanta::Engine::int8)                                     \
    ORVA_FOR_EACH_SAMPLE_TYPE_OUT(M, ::Orvanta::Engine::int16)                                    \
    ORVA_FOR_EACH_SAMPLE_TYPE_OUT(M, ::Orvanta::Engine::int32)                                    \
    ORVA_FOR_EACH_SAMPLE_TYPE_OUT(M, ::Orvanta::Engine::int64)                                    \
    ORVA_FOR_EACH_SAMPLE_TYPE_OUT(M, ::Orvanta::Engine::float32)                                  \
    ORVA_FOR_EACH_SAMPLE_TYPE_OUT(M, ::Orvanta::Engine::float64)
