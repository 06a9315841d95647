// The conversion rule between sample types, the pass-through element that applies it, and the
// mapping of media formats to sample types.
#include "EngineTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <cmath>
#include <cstdint>
#include <limits>

using namespace EngineTest;

namespace
{
constexpr int32 kInt32Min = std::numeric_limits<int32>::min();
constexpr int64 kInt64Min = std::numeric_limits<int64>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Takes the caller's line because a failure inside this helper would otherwise report the helper's
// own position and not the failing row.
template <typename TOut, typename TIn>
void ExpectConverts(TIn value, TOut expected, int line)
{
    const TOut actual = ConvertSample<TOut>(value);
    if constexpr (std::is_floating_point_v<TOut>)
    {
        // A NaN equals nothing, itself included, so it is checked by class, and the comparisons
        // below are skipped.
        if (std::isnan(expected))
        {
            EXPECT_TRUE(std::isnan(actual)) << "line " << line;
            return;
        }
        // The equality below treats 0.0 and -0.0 as the same, so the sign is compared separately.
        EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << "line " << line;
    }
    // The unary plus promotes int8 to int; otherwise the stream would print it as a character.
    EXPECT_EQ(actual, expected) << "line " << line << ": " << +value;
}
// Casting the expected value lets rows use plain literals. TOut is named explicitly, while the
// source type is deduced from the value, so the type of each literal matters.
#define EXPECT_CONVERTS(TOut, value, expected) ExpectConverts<TOut>((value), static_cast<TOut>(expected), __LINE__)
}

// One or more cases per cell kind of the conversion matrix.
TEST(ConvertSample, IntegerSources)
{
    // keep: sign extension
    EXPECT_CONVERTS(int32, int16{-1}, -1);
    EXPECT_CONVERTS(int64, int8{-128}, -128);
    EXPECT_CONVERTS(int64, int32{kInt32Min}, kInt32Min);
    // wrap: low-order bits of the two's complement
    EXPECT_CONVERTS(int8, int16{300}, 44);
    // -129 is 0xFF7F in 16 bits, and its low byte 0x7F is 127. In the next row 200 exceeds 127 and
    // becomes 200 - 256 = -56.
    EXPECT_CONVERTS(int8, int16{-129}, 127);
    EXPECT_CONVERTS(int8, int16{200}, -56);
    // 70000 - 65536 = 4464, and in the next row -32769 + 65536 = 32767.
    EXPECT_CONVERTS(int16, int32{70000}, 4464);
    EXPECT_CONVERTS(int16, int32{-32769}, 32767);
    EXPECT_CONVERTS(int32, int64{0x100000005LL}, 5);
    // The shift binds tighter than the |, so the value is -2^40 with 0x80 in its low byte, and
    // that byte alone reads as -128.
    EXPECT_CONVERTS(int8, int64{-1LL << 40 | 0x80}, -128);
    // exact and nearest, ties to even
    EXPECT_CONVERTS(float32, int16{-32768}, -32768.0f);
    EXPECT_CONVERTS(float64, int32{kInt32Min}, -2147483648.0);
    // A float holds 24 significant bits, so above 2^24 only even integers exist. 2^24 + 1 lies
    // midway and goes to 2^24, whose mantissa is even; 2^24 + 3 goes up to 2^24 + 4 for the same
    // reason.
    EXPECT_CONVERTS(float32, int32{16777217}, 16777216.0f);
    EXPECT_CONVERTS(float32, int32{16777219}, 16777220.0f);
    EXPECT_CONVERTS(float32, int32{2147483647}, 2147483648.0f);
    // The same ties at the 53-bit limit of a double: 2^53 + 1 falls to 2^53, and 2^53 + 3 rises to
    // 2^53 + 4.
    EXPECT_CONVERTS(float64, int64{(1LL << 53) + 1}, 9007199254740992.0);
    EXPECT_CONVERTS(float64, int64{(1LL << 53) + 3}, 9007199254740996.0);
    EXPECT_CONVERTS(float32, int64{-(1LL << 40) - 1}, -1099511627776.0f);
}

TEST(ConvertSample, FloatingPointToFloatingPoint)
{
    // Widening is exact, so the result keeps the rounding error of 0.1f and is not the double 0.1.
    EXPECT_CONVERTS(float64, 0.1f, static_cast<double>(0.1f));
    EXPECT_CONVERTS(float64, -0.0f, -0.0);
    EXPECT_CONVERTS(float32, 0.1, 0.1f);
    // 1e39 is beyond the largest float, about 3.4e38, and turns into infinity with its sign kept.
    EXPECT_CONVERTS(float32, 1e39, std::numeric_limits<float>::infinity());
    EXPECT_CONVERTS(float32, -1e39, -std::numeric_limits<float>::infinity());
    EXPECT_CONVERTS(float32, -0.0, -0.0f);
    EXPECT_CONVERTS(float32, kNaN, kNaN);
}

TEST(ConvertSample, FloatingPointToNarrowIntegersTruncatesInto32Bits)
{
    // Two steps: truncate toward zero into 32 bits, then keep the low bits. 200.7 becomes 200,
    // whose low byte reads as -56.
    EXPECT_CONVERTS(int8, 200.7, -56);
    // A value outside 32 bits first becomes -2^31. Its low 8 and 16 bits are zero, so narrow
    // targets receive 0 while int32 shows -2^31 itself. NaN and the infinities take the same path.
    EXPECT_CONVERTS(int8, 1e10, 0);
    EXPECT_CONVERTS(int32, 1e10, kInt32Min);
    EXPECT_CONVERTS(int16, kNaN, 0);
    EXPECT_CONVERTS(int32, kNaN, kInt32Min);
    EXPECT_CONVERTS(int8, -0.9, 0);
    EXPECT_CONVERTS(int32, -1.5, -1);
    EXPECT_CONVERTS(int32, 3e9, kInt32Min);
    EXPECT_CONVERTS(int32, 3e9f, kInt32Min);
    // Truncation comes before the range check: the fraction drops off and the rest still fits. The
    // next row does the same at the negative end.
    EXPECT_CONVERTS(int32, 2147483647.9, 2147483647);
    EXPECT_CONVERTS(int32, -2147483648.9, kInt32Min);
    EXPECT_CONVERTS(int32, -kInf, kInt32Min);
    // 65537.5 truncates to 65537, which is 65536 + 1, leaving 1 in the low 16 bits.
    EXPECT_CONVERTS(int16, 65537.5, 1);
    // Out of the 32-bit range first, then the low bits of -2^31: not the low bits of 2^31 + 1.
    EXPECT_CONVERTS(int16, 2147483649.0, 0);
    EXPECT_CONVERTS(int8, kInf, 0);
    EXPECT_CONVERTS(int8, -130.0f, 126);
}

TEST(ConvertSample, FloatingPointToInt64)
{
    EXPECT_CONVERTS(int64, std::numeric_limits<float>::quiet_NaN(), kInt64Min);
    EXPECT_CONVERTS(int64, kInf, kInt64Min);
    // The 64-bit range ends just below 2^63, about 9.22e18, so 9.3e18 is out of range and gives
    // the minimum, whichever its sign.
    EXPECT_CONVERTS(int64, 9.3e18, kInt64Min);
    EXPECT_CONVERTS(int64, -9.3e18, kInt64Min);
    // This is 2^63 - 1024, the largest double below 2^63, so it must convert exactly. The row
    // after it is in range as well, although its result equals the out-of-range value.
    EXPECT_CONVERTS(int64, 9223372036854774784.0, 9223372036854774784LL);
    EXPECT_CONVERTS(int64, -9223372036854775808.0, kInt64Min);
    EXPECT_CONVERTS(int64, -1.5, -1);
    EXPECT_CONVERTS(int64, 1e10f, 10000000000LL);
}

TEST(ConvertSample, SameTypeCopiesBits)
{
    const uint32_t floatPayload = 0x7FA12345;  // a signalling NaN with a payload
    float f;
    // Copying bytes puts the pattern in place without a conversion. Converting to another
    // floating-point type and back could set the quiet bit, turning 0x7FA12345 into 0x7FE12345.
    std::memcpy(&f, &floatPayload, sizeof f);
    EXPECT_TRUE(SameBits(ConvertSample<float32>(f), f));
    const uint64_t doublePayload = 0xFFF8000000ABCDEFULL;
    double d;
    std::memcpy(&d, &doublePayload, sizeof d);
    EXPECT_TRUE(SameBits(ConvertSample<float64>(d), d));
    EXPECT_TRUE(std::signbit(ConvertSample<float64>(-0.0)));
}

TEST(Identity, CopiesNaNPayloadsThroughTheElement)
{
    // A signalling NaN, a negative quiet NaN with a payload, and negative zero: patterns that a
    // value comparison could not verify, hence the memcmp below.
    const uint32_t bits[] = {0x7FA12345, 0xFFC00001, 0x80000000};
    float in[3];
    std::memcpy(in, bits, sizeof in);
    float out[3] = {};
    // Init is not called here; the pass-through element filters without it.
    auto element = MakeElement<float32, float32>(0);
    const CallResult r = Call(*element, in, 3, out, 3);
    EXPECT_HR(S_OK, r.hr);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
}

// nIn, nOutMax and the counts an identity call reports; the second call passes the rest.
TEST(Identity, CountsAreTheSmallerOfInputAndRoom)
{
    struct Case
    {
        // The expected count is the smaller of the two numbers, but not below zero: an input
        // length of -2 counts as nothing to do and still succeeds.
        int nIn, nOutMax, nExpected;
    } cases[] = {{5, 3, 3}, {3, 5, 3}, {0, 5, 0}, {5, 0, 0}, {4, 4, 4}, {-2, 4, 0}};
    for (const Case& c : cases)
    {
        const int16 in[] = {200, -1, 300, 127, -129};
        // The 9s mark untouched slots, so the loop below also catches writes past the reported
        // count. Its conditional keeps in[i] from being read at index 5, beyond the five inputs.
        int8 out[6] = {9, 9, 9, 9, 9, 9};
        auto element = MakeElement<int16, int8>(0);
        EXPECT_HR(S_OK, element->Init(0.0));
        const CallResult r = Call(*element, in, c.nIn, out, c.nOutMax);
        EXPECT_HR(S_OK, r.hr);
        EXPECT_EQ(r.nIn, static_cast<UINT>(c.nExpected)) << c.nIn << "/" << c.nOutMax;
        EXPECT_EQ(r.nOut, static_cast<UINT>(c.nExpected));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out[i], i < c.nExpected ? ConvertSample<int8>(in[i]) : 9) << i;
    }
    // The caller's second call with the rest completes the block.
    auto element = MakeElement<int64, float64>(5);
    const int64 in[] = {1, (1LL << 53) + 1, -3, 4};
    double out[4] = {};
    CallResult r = Call(*element, in, 4, out, 2);
    EXPECT_EQ(r.nIn, 2u);
    // Both pointers move on by the two values already handled; nothing is held back inside the
    // element between calls.
    r = Call(*element, in + r.nIn, 4 - 2, out + 2, 2);
    EXPECT_EQ(r.nOut, 2u);
    EXPECT_THAT(out, testing::ElementsAre(1.0, 9007199254740992.0, -3.0, 4.0));
}

TEST(SampleTypes, FormatTagAndSizeGiveTheSampleType)
{
    // Two kinds of failure are kept apart: Refused is a known tag with a size it does not support,
    // such as tag 3 with 2 bytes, while UnknownTag rejects the tag whatever the size.
    struct Case
    {
        WORD wTag;
        UINT nBytes;
        ESampleTypeLookup eResult;
        ESampleType eType;
    } cases[] = {
        {1, 1, ESampleTypeLookup::Found, ESampleType::Int8},
        {1, 2, ESampleTypeLookup::Found, ESampleType::Int16},
        {0xB370, 2, ESampleTypeLookup::Found, ESampleType::Int16},
        {0xB370, 4, ESampleTypeLookup::Found, ESampleType::Int32},
        {0xB380, 8, ESampleTypeLookup::Found, ESampleType::Int64},
        {3, 4, ESampleTypeLookup::Found, ESampleType::Float32},
        {3, 8, ESampleTypeLookup::Found, ESampleType::Float64},
        {0xB381, 4, ESampleTypeLookup::Found, ESampleType::Float32},
        {0xB381, 8, ESampleTypeLookup::Found, ESampleType::Float64},
        {3, 2, ESampleTypeLookup::Refused, ESampleType::Int8},
        {0xB381, 1, ESampleTypeLookup::Refused, ESampleType::Int8},
        {1, 3, ESampleTypeLookup::Refused, ESampleType::Int8},
        {0xB380, 16, ESampleTypeLookup::Refused, ESampleType::Int8},
        {2, 2, ESampleTypeLookup::UnknownTag, ESampleType::Int8},
        {0xB371, 4, ESampleTypeLookup::UnknownTag, ESampleType::Int8},
        {0xFFFE, 4, ESampleTypeLookup::UnknownTag, ESampleType::Int8},
    };
    for (const Case& c : cases)
    {
        const SampleTypeLookup lookup = LookupSampleType(c.wTag, c.nBytes);
        EXPECT_EQ(lookup.eResult, c.eResult) << std::hex << c.wTag << " " << c.nBytes;
        // The type in a failing row is only a filler and is not compared.
        if (c.eResult == ESampleTypeLookup::Found)
        {
            EXPECT_EQ(lookup.eType, c.eType) << std::hex << c.wTag << " " << c.nBytes;
            // The type found has the size asked for.
            DispatchSampleType(lookup.eType, [&](auto tag) {
                EXPECT_EQ(sizeof(typename decltype(tag)::type), c.nBytes);
            });
        }
    }
}
