// Media type accessors: recognition of the four kinds, reading and rewriting their format
// blocks, and the failures for records of no kind or of a kind an operation does not handle.
#include "OrvaDirectX/OvxBaseClasses/OrvaMediaType.h"
#include "tests/support/ComAssertions.h"

#include "Shared/Common/Diagnostics/OrvaException.h"

#include <gtest/gtest.h>

#include <dshow.h>
#include <uuids.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace MT = Orvanta::MediaType;
using Orvanta::COrvaException;

namespace
{
// A well-formed GUID that is neither a PCM nor a signal subtype. Audio records are still
// recognised with it, while signal records need MEDIASUBTYPE_Signal and are refused.
constexpr GUID OtherSubtype = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// An AM_MEDIA_TYPE over a block it owns.
struct TestType
{
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> block;

    // Starts with a block of cb zero bytes, so fields a builder leaves alone read as zero. A cb of
    // 0 gives a record without a block.
    TestType(const GUID& major, const GUID& sub, const GUID& format, size_t cb)
        : block(cb, 0)
    {
        mt.majortype = major;
        mt.subtype = sub;
        mt.formattype = format;
        Point();
    }
    // The default copy would leave pbFormat aimed at the source's vector, which dangles once a
    // temporary dies. Declaring this also suppresses the implicit move constructor, so the helpers
    // that return by value come through here, or are elided, and end up with a correct pointer.
    TestType(const TestType& other) : mt(other.mt), block(other.block) { Point(); }
    // Brings cbFormat and pbFormat back in line with the vector. Call it after anything that
    // resizes or replaces the block. An empty block becomes a null pointer with a zero count,
    // whatever data() returns.
    void Point()
    {
        mt.cbFormat = static_cast<ULONG>(block.size());
        mt.pbFormat = block.empty() ? nullptr : block.data();
    }
    // Views the block in place, so writes through the result change the record. The block must
    // hold at least sizeof(T) bytes; the builders guarantee this by sizing it from the same
    // struct.
    template <typename T>
    T& As() { return *reinterpret_cast<T*>(block.data()); }
    // Copies the bytes out because fields may sit unaligned, such as the double at offset 12 of a
    // double-rate block. The caller must keep offset + sizeof(T) within the block.
    template <typename T>
    T Read(size_t offset) const
    {
        T v;
        memcpy(&v, block.data() + offset, sizeof v);
        return v;
    }
    template <typename T>
    void Write(size_t offset, T v) { memcpy(block.data() + offset, &v, sizeof v); }
};

// Leaves nAvgBytesPerSec, nBlockAlign and cbSize at zero, so any nonzero value found there later
// was written by the code under test.
TestType Audio(WORD channels = 1, DWORD rate = 10000, WORD bits = 16, const GUID& sub = MEDIASUBTYPE_PCM)
{
    TestType t(MEDIATYPE_Audio, sub, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
    auto& w = t.As<WAVEFORMATEX>();
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    return t;
}
TestType IntRate(WORD channels = 1, DWORD rate = 10000, WORD bits = 16)
{
    TestType t(MEDIATYPE_SignalIntRate, MEDIASUBTYPE_Signal, FORMAT_SignalIntRate,
               sizeof(SignalIntRateFormat));
    auto& f = t.As<SignalIntRateFormat>();
    f.wFormatTag = 1;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    return t;
}
// The default rate has a fraction, which the integer-rate kinds could not store.
TestType DoubleRate(WORD channels = 1, double rate = 1000.5, WORD bits = 32)
{
    TestType t(MEDIATYPE_SignalDoubleRate, MEDIASUBTYPE_Signal, FORMAT_SignalDoubleRate,
               sizeof(SignalDoubleRateFormat));
    auto& f = t.As<SignalDoubleRateFormat>();
    f.wFormatTag = 3;
    f.nChannels = channels;
    f.dSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    return t;
}
// The one kind built without a rate: reading or setting a rate on it fails, and so does SetFormat.
TestType Extended(WORD channels = 2, WORD bits = 24)
{
    TestType t(MEDIATYPE_SignalExtended, MEDIASUBTYPE_Signal, FORMAT_SignalExtended,
               sizeof(SignalExtendedFormat));
    auto& f = t.As<SignalExtendedFormat>();
    f.wFormatTag = 7;
    f.nChannels = channels;
    f.cbHeader = sizeof(SignalExtendedFormat);
    f.wBitsPerSample = bits;
    return t;
}
// Keeps all three GUIDs, so a refusal of the result can come only from the missing block.
TestType WithoutBlock(TestType t)
{
    t.block.clear();
    t.Point();
    return t;
}
// Shortens the block while the GUIDs and the remaining bytes stay valid, which tests the minimum
// size alone. The new cbFormat takes effect through Point().
TestType Truncated(TestType t, size_t cb)
{
    t.block.resize(cb);
    t.Point();
    return t;
}
// Replaces the identifying GUIDs and leaves the block as it was, so the contents still match the
// kind the record was built as.
TestType WithGuids(TestType t, const GUID& major, const GUID& sub, const GUID& format)
{
    t.mt.majortype = major;
    t.mt.subtype = sub;
    t.mt.formattype = format;
    return t;
}

// Returns a copy of the exception, or nullopt when f finishes normally. Exceptions of other types
// pass through and are reported by the test framework as a failure of the test.
std::optional<COrvaException> CaughtFrom(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const COrvaException& e)
    {
        return e;
    }
    return std::nullopt;
}

// Rebuilds the full source text of an exception, spaces before the line breaks included, since
// callers compare it for equality. The function name is widened character by character, which
// suffices for ASCII names.
std::wstring Location(const char* function, int line)
{
    return L"Function: '" + std::wstring(function, function + strlen(function)) +
           L"()'   \nFile: 'OrvaDirectX/OvxBaseClasses/OrvaMediaType.cpp'   \nLine: " +
           std::to_wstring(line);
}

// The ASSERT returns from this helper alone, protecting the dereferences below it; the calling
// test carries on. The line is compared exactly, so it must match the number the failing operation
// reports.
void ExpectUnknownFormat(const std::optional<COrvaException>& e, const char* function, int line)
{
    ASSERT_TRUE(e.has_value()) << function << " did not fail";
    EXPECT_HR(static_cast<HRESULT>(0x80430000), e->GetHResult());
    EXPECT_EQ(e->GetTemplate(), L"Unknown Media Type Format.");
    EXPECT_EQ(e->GetSource(), Location(function, line));
}

// The condition is matched as text, so renaming a variable or reformatting the asserted expression
// in the implementation breaks the expectation even when behaviour is unchanged.
void ExpectConditionFalse(const std::optional<COrvaException>& e, const wchar_t* condition,
                          const char* function, int line)
{
    ASSERT_TRUE(e.has_value()) << "no assertion for " << std::string(condition, condition + wcslen(condition));
    EXPECT_HR(static_cast<HRESULT>(0x80434343), e->GetHResult());
    EXPECT_EQ(e->GetMessage(), std::wstring(L"This condition is false:\n\n   '") + condition + L"'");
    EXPECT_EQ(e->GetSource(), Location(function, line));
}

// ------------------------------------------------------------------------------------------
// Recognition

struct KindCase
{
    const char* name;
    TestType type;
    MT::Kind kind;
};
// Found by the test framework through argument-dependent lookup. Without it a failing case would
// be printed as a dump of the struct's raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }


class MediaTypeKind : public ::testing::TestWithParam<KindCase>
{
};

TEST_P(MediaTypeKind, PredicatesAndTypedBlocksAgreeWithTheKind)
{
    const KindCase& c = GetParam();
    // A shallow, non-const copy: pbFormat still points into the parameter's block, so the pointer
    // comparisons below hold, and the non-const accessor overloads can be called.
    AM_MEDIA_TYPE mt = c.type.mt;
    EXPECT_EQ(MT::GetKind(mt), c.kind);
    EXPECT_EQ(MT::IsAudio(mt), c.kind == MT::Kind::Audio);
    EXPECT_EQ(MT::IsSignalIntRate(mt), c.kind == MT::Kind::SignalIntRate);
    EXPECT_EQ(MT::IsSignalDoubleRate(mt), c.kind == MT::Kind::SignalDoubleRate);
    EXPECT_EQ(MT::IsSignalExtended(mt), c.kind == MT::Kind::SignalExtended);

    // The typed accessors must return this very address, not a copy of the block, or null when the
    // kind differs.
    const void* block = mt.pbFormat;
    // The const reference selects the const overloads; the last two checks go through mt to cover
    // non-const ones.
    const AM_MEDIA_TYPE& cmt = mt;
    EXPECT_EQ(MT::GetWaveFormatEx(cmt), c.kind == MT::Kind::Audio ? block : nullptr);
    EXPECT_EQ(MT::GetSignalIntRateFormat(cmt), c.kind == MT::Kind::SignalIntRate ? block : nullptr);
    EXPECT_EQ(MT::GetSignalDoubleRateFormat(cmt), c.kind == MT::Kind::SignalDoubleRate ? block : nullptr);
    EXPECT_EQ(MT::GetSignalExtendedFormat(cmt), c.kind == MT::Kind::SignalExtended ? block : nullptr);
    EXPECT_EQ(MT::GetWaveFormatEx(mt), c.kind == MT::Kind::Audio ? block : nullptr);
    EXPECT_EQ(MT::GetSignalExtendedFormat(mt), c.kind == MT::Kind::SignalExtended ? block : nullptr);
}

// The short blocks pin the minimum sizes from just below: 15, 23 and 39 bytes are refused. Audio
// is accepted from 16 bytes, which leaves out the two-byte cbSize at the end of WAVEFORMATEX. The
// other refused cases each break one GUID or drop the block, except Video and Empty, which differ
// in all GUIDs. The lambda supplies test names, which must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, MediaTypeKind,
    ::testing::Values(
        KindCase{"Audio", Audio(), MT::Kind::Audio},
        KindCase{"AudioOfAnySubtype", Audio(1, 10000, 16, OtherSubtype), MT::Kind::Audio},
        KindCase{"AudioWithoutExtraDataCount", Truncated(Audio(), 16), MT::Kind::Audio},
        KindCase{"AudioWithoutBlock", WithoutBlock(Audio()), MT::Kind::None},
        KindCase{"AudioWithShortBlock", Truncated(Audio(), 15), MT::Kind::None},
        KindCase{"AudioWithOtherFormatType",
                 WithGuids(Audio(), MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_SignalIntRate),
                 MT::Kind::None},
        KindCase{"IntRate", IntRate(), MT::Kind::SignalIntRate},
        KindCase{"IntRateWithOtherSubtype",
                 WithGuids(IntRate(), MEDIATYPE_SignalIntRate, OtherSubtype, FORMAT_SignalIntRate),
                 MT::Kind::None},
        KindCase{"IntRateWithOtherFormatType",
                 WithGuids(IntRate(), MEDIATYPE_SignalIntRate, MEDIASUBTYPE_Signal, FORMAT_WaveFormatEx),
                 MT::Kind::None},
        KindCase{"IntRateWithoutBlock", WithoutBlock(IntRate()), MT::Kind::None},
        KindCase{"DoubleRate", DoubleRate(), MT::Kind::SignalDoubleRate},
        KindCase{"DoubleRateWithShortBlock", Truncated(DoubleRate(), 23), MT::Kind::None},
        KindCase{"DoubleRateWithIntRateFormat",
                 WithGuids(DoubleRate(), MEDIATYPE_SignalDoubleRate, MEDIASUBTYPE_Signal,
                           FORMAT_SignalIntRate),
                 MT::Kind::None},
        KindCase{"Extended", Extended(), MT::Kind::SignalExtended},
        KindCase{"ExtendedWithShortBlock", Truncated(Extended(), 39), MT::Kind::None},
        KindCase{"ExtendedWithoutBlock", WithoutBlock(Extended()), MT::Kind::None},
        KindCase{"Video", WithGuids(Audio(), MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo),
                 MT::Kind::None},
        KindCase{"Empty", TestType(GUID_NULL, GUID_NULL, GUID_NULL, 0), MT::Kind::None}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------
// Reading

struct ReadCase
{
    const char* name;
    TestType type;
    WORD tag, channels, bits;
    // When false, rate is ignored and the test expects GetSamplesPerSec to throw instead.
    bool hasRate;
    double rate;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }


class MediaTypeRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(MediaTypeRead, ReadsTheFieldsOfEachKindFromTheirOffsets)
{
    const ReadCase& c = GetParam();
    const AM_MEDIA_TYPE& mt = c.type.mt;
    EXPECT_EQ(MT::GetFormatTag(mt), c.tag);
    EXPECT_EQ(MT::GetChannels(mt), c.channels);
    EXPECT_EQ(MT::GetBitsPerSample(mt), c.bits);
    // The pointer overloads must give the same answers as the reference overloads.
    EXPECT_EQ(MT::GetFormatTag(&mt), c.tag);
    EXPECT_EQ(MT::GetBitsPerSample(&mt), c.bits);
    // Exact comparison is sound here because every rate in the table is representable as a double.
    if (c.hasRate)
        EXPECT_EQ(MT::GetSamplesPerSec(mt), c.rate);
    else
        ExpectUnknownFormat(CaughtFrom([&] { MT::GetSamplesPerSec(mt); }),
                            "Orvanta::MediaType::GetSamplesPerSec", 434);
}

// The largest audio rate, 0xFFFFFFFF, must read as 4294967295.0; going through a signed 32-bit
// value would yield -1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MediaTypeRead,
    ::testing::Values(
        ReadCase{"Audio", Audio(2, 44100, 16), WAVE_FORMAT_PCM, 2, 16, true, 44100.0},
        ReadCase{"AudioLargestRate", Audio(1, 0xFFFFFFFFu, 8), WAVE_FORMAT_PCM, 1, 8, true, 4294967295.0},
        ReadCase{"IntRate", IntRate(3, 10000, 32), 1, 3, 32, true, 10000.0},
        ReadCase{"DoubleRate", DoubleRate(1, 1000.25, 64), 3, 1, 64, true, 1000.25},
        ReadCase{"Extended", Extended(4, 24), 7, 4, 24, false, 0.0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Distinct bytes at every offset: an accessor reading the wrong offset returns a wrong value.
TEST(MediaTypeRead, ExtendedBitsComeFromOffset38AndNoOtherField)
{
    TestType t = Extended();
    // Each byte from offset 4 on holds its own index, so a WORD read at 14, where WAVEFORMATEX
    // keeps its bits, would give 0x0F0E, or 3854, instead of 20. The first four bytes keep the
    // builder's values.
    for (size_t i = 4; i < t.block.size(); ++i)
        t.block[i] = static_cast<BYTE>(i);
    t.Write<WORD>(38, 20);
    EXPECT_EQ(MT::GetBitsPerSample(t.mt), 20);
    // Taken after the bits are written, so the final comparison shows that neither refused setter
    // changed a byte.
    const std::vector<BYTE> before = t.block;
    ExpectUnknownFormat(CaughtFrom([&] { MT::SetFormat(1, 8, t.mt); }), "Orvanta::MediaType::SetFormat", 570);
    ExpectUnknownFormat(CaughtFrom([&] { MT::SetSamplesPerSec(1000.0, t.mt); }),
                        "Orvanta::MediaType::SetSamplesPerSec", 466);
    EXPECT_EQ(t.block, before);
}

// One accessor or setter, paired with the function name and line its unknown-format failure must
// report.
struct Operation
{
    const char* function;
    int line;
    std::function<void(AM_MEDIA_TYPE&)> call;
};

// The setters get valid arguments on purpose. SetSamplesPerSec checks for a positive rate before
// it looks at the kind, so a rate of 0 would raise a different failure than the one expected here.
const Operation kOperations[] = {
    {"Orvanta::MediaType::GetFormatTag", 368, [](AM_MEDIA_TYPE& mt) { MT::GetFormatTag(mt); }},
    {"Orvanta::MediaType::GetChannels", 484, [](AM_MEDIA_TYPE& mt) { MT::GetChannels(mt); }},
    {"Orvanta::MediaType::GetBitsPerSample", 402, [](AM_MEDIA_TYPE& mt) { MT::GetBitsPerSample(mt); }},
    {"Orvanta::MediaType::GetSamplesPerSec", 434, [](AM_MEDIA_TYPE& mt) { MT::GetSamplesPerSec(mt); }},
    {"Orvanta::MediaType::SetFormat", 570, [](AM_MEDIA_TYPE& mt) { MT::SetFormat(1, 16, mt); }},
    {"Orvanta::MediaType::SetSamplesPerSec", 466, [](AM_MEDIA_TYPE& mt) { MT::SetSamplesPerSec(48000.0, mt); }},
};

TEST(MediaTypeFailure, EveryOperationRefusesARecordOfNoKind)
{
    // Each record fails for its own reason: no block, a block too short, a wrong subtype, a wrong
    // major type, and null GUIDs over a block large enough for any of the kinds.
    const TestType records[] = {
        WithoutBlock(Audio()),
        Truncated(Audio(), 8),
        WithGuids(IntRate(), MEDIATYPE_SignalIntRate, OtherSubtype, FORMAT_SignalIntRate),
        WithGuids(DoubleRate(), MEDIATYPE_Video, MEDIASUBTYPE_Signal, FORMAT_SignalDoubleRate),
        TestType(GUID_NULL, GUID_NULL, GUID_NULL, 64),
    };
    for (const TestType& record : records)
    {
        for (const Operation& op : kOperations)
        {
            // A fresh copy for each operation keeps a stray write by one setter from affecting the
            // next, and leaves the original block for comparison.
            TestType t = record;
            SCOPED_TRACE(op.function);
            ExpectUnknownFormat(CaughtFrom([&] { op.call(t.mt); }), op.function, op.line);
            EXPECT_EQ(t.block, record.block);
        }
    }
}

TEST(MediaTypeFailure, NullRecordIsAPointerAssertion)
{
    // The cast picks the pointer overload; a bare nullptr would not state which type is meant.
    const auto e = CaughtFrom([] { MT::GetChannels(static_cast<const AM_MEDIA_TYPE*>(nullptr)); });
    ASSERT_TRUE(e.has_value());
    // Null pointers and false conditions share this HRESULT, so the message is what tells them
    // apart.
    EXPECT_HR(static_cast<HRESULT>(0x80434343), e->GetHResult());
    EXPECT_EQ(e->GetMessage(), L"This pointer is NULL:\n\n   'pmt'");
    EXPECT_NE(e->GetSource().find(L"Orvanta::MediaType::GetChannels()"), std::wstring::npos);
}

// ------------------------------------------------------------------------------------------
// SetFormat

struct SetFormatCase
{
    const char* name;
    TestType type;
    WORD tag, bits;
    // The full alignment in bytes, which SetFormat returns as a UINT. It can exceed what the
    // 16-bit blockAlign field stores.
    UINT result;
    WORD blockAlign;
    // Held as a double to serve both layouts; for integer-rate records it is cast to DWORD before
    // the comparison.
    double avgBytesPerSec;
};
void PrintTo(const SetFormatCase& c, std::ostream* os) { *os << c.name; }


class MediaTypeSetFormat : public ::testing::TestWithParam<SetFormatCase>
{
};

TEST_P(MediaTypeSetFormat, KeepsBlockAlignmentAndByteRateConsistent)
{
    const SetFormatCase& c = GetParam();
    TestType t = c.type;
    // SetFormat derives the byte rate from the sample rate but must not alter the sample rate
    // itself.
    const double rateBefore = MT::GetSamplesPerSec(t.mt);
    EXPECT_EQ(MT::SetFormat(c.tag, c.bits, t.mt), c.result);
    EXPECT_EQ(MT::GetFormatTag(t.mt), c.tag);
    EXPECT_EQ(MT::GetBitsPerSample(t.mt), c.bits);
    EXPECT_EQ(MT::GetSamplesPerSec(t.mt), rateBefore);
    // The eight-byte rate shifts the later fields: the byte rate is a double at 12 and the
    // alignment sits at 20, against a DWORD at 8 and a WORD at 12 in the integer-rate layouts.
    if (MT::IsSignalDoubleRate(t.mt))
    {
        EXPECT_EQ(t.Read<WORD>(20), c.blockAlign);
        EXPECT_EQ(t.Read<double>(12), c.avgBytesPerSec);
    }
    else
    {
        EXPECT_EQ(t.Read<WORD>(12), c.blockAlign);
        EXPECT_EQ(t.Read<DWORD>(8), static_cast<DWORD>(c.avgBytesPerSec));
        EXPECT_EQ(t.Read<WORD>(16), 0) << "extra-data count must stay untouched";
    }
}

// Alignment is channels times whole bytes per sample: 2 channels of 24 bits give 6, and 6 * 48000
// = 288000. The byte rate uses the stored 16-bit alignment, not the returned one: 4096 * 17 =
// 69632 is stored as 4096, and 4096 * 2.5 = 10240. Integer byte rates wrap at 32 bits, so 2 *
// 0x80000000 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MediaTypeSetFormat,
    ::testing::Values(
        SetFormatCase{"AudioFloatMono", Audio(1, 10000, 16), 3, 32, 4, 4, 40000.0},
        SetFormatCase{"AudioStereo24", Audio(2, 48000, 16), 1, 24, 6, 6, 288000.0},
        SetFormatCase{"AudioBitsNotWholeBytes", Audio(1, 1000, 16), 1, 12, 1, 1, 1000.0},
        // 4096 channels of 128 bits: 65536 bytes, which the 16-bit alignment cannot hold.
        SetFormatCase{"IntRateAlignmentBeyond16Bits", IntRate(4096, 1000, 16), 1, 128, 65536, 0, 0.0},
        SetFormatCase{"IntRateByteRateWraps", IntRate(1, 0x80000000u, 8), 1, 16, 2, 2, 0.0},
        SetFormatCase{"DoubleRate", DoubleRate(1, 1000.5, 16), 3, 64, 8, 8, 8004.0},
        SetFormatCase{"DoubleRateAlignmentBeyond16Bits", DoubleRate(4096, 2.5, 16), 3, 136, 69632, 4096,
                      10240.0}),
    [](const ::testing::TestParamInfo<SetFormatCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------
// SetSamplesPerSec

struct RateCase
{
    const char* name;
    TestType type;
    double rate;
    double stored;                 // when no failure is expected
    const wchar_t* condition;      // the failing assertion, or null
    const char* function;
    // Compared only when condition is set; accepted rates leave it at 0.
    int line;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }


class MediaTypeSetSamplesPerSec : public ::testing::TestWithParam<RateCase>
{
};

constexpr const char* kSet = "Orvanta::MediaType::SetSamplesPerSec";
// The upper limit and whole-number checks run inside a lambda, so their failures carry this name
// rather than kSet.
constexpr const char* kCheck = "Orvanta::MediaType::SetSamplesPerSec::<lambda_1>::operator ()";
// Every ordered comparison with NaN is false, so it fails the check for a rate above zero without
// needing a check of its own.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_P(MediaTypeSetSamplesPerSec, StoresValidRatesAndRefusesOthers)
{
    const RateCase& c = GetParam();
    TestType t = c.type;
    // Serves both outcomes: a refused rate must leave the block identical, an accepted one may
    // change just the rate field.
    const std::vector<BYTE> before = t.block;
    const auto e = CaughtFrom([&] { MT::SetSamplesPerSec(c.rate, t.mt); });
    if (c.condition == nullptr)
    {
        ASSERT_FALSE(e.has_value()) << "unexpected failure";
        EXPECT_EQ(MT::GetSamplesPerSec(t.mt), c.stored);
        // Only the rate changes; the byte rate waits for SetFormat.
        std::vector<BYTE> after = t.block;
        // The rate starts at offset 4 in either layout, as an eight-byte double or a four-byte
        // DWORD. Zeroing it in both copies lets everything else be compared at once.
        const size_t rateBytes = MT::IsSignalDoubleRate(t.mt) ? 8 : 4;
        std::fill(after.begin() + 4, after.begin() + 4 + rateBytes, 0);
        std::vector<BYTE> expected = before;
        std::fill(expected.begin() + 4, expected.begin() + 4 + rateBytes, 0);
        EXPECT_EQ(after, expected);
    }
    else
    {
        ExpectConditionFalse(e, c.condition, c.function, c.line);
        EXPECT_EQ(t.block, before);
    }
}

// The cases fix the order of the checks. Positivity comes first for every kind, even for records
// that have no rate or no kind. Integer-rate kinds then test the upper limit, so 3e9 and infinity
// report that, and then wholeness, where 0.3 fails. The value one step below 48000 must be stored
// as 48000; plain truncation would give 47999. Double-rate records accept both fractions and 3e9.
INSTANTIATE_TEST_SUITE_P(
    Rates, MediaTypeSetSamplesPerSec,
    ::testing::Values(
        RateCase{"AudioWhole", Audio(), 48000.0, 48000.0, nullptr, nullptr, 0},
        RateCase{"IntRateWhole", IntRate(), 1.0, 1.0, nullptr, nullptr, 0},
        RateCase{"AudioLargestLong", Audio(), 2147483647.0, 2147483647.0, nullptr, nullptr, 0},
        RateCase{"AudioWithinOneUlp", Audio(), std::nextafter(48000.0, 0.0), 48000.0, nullptr, nullptr, 0},
        RateCase{"DoubleRateFraction", DoubleRate(), 1000.25, 1000.25, nullptr, nullptr, 0},
        RateCase{"DoubleRateHuge", DoubleRate(), 3e9, 3e9, nullptr, nullptr, 0},
        RateCase{"AudioFraction", Audio(), 1000.25, 0, L"fequal<double>(Round(samplesPerSec), samplesPerSec)", kCheck, 447},
        RateCase{"IntRateBelowOne", IntRate(), 0.3, 0, L"fequal<double>(Round(samplesPerSec), samplesPerSec)", kCheck, 447},
        RateCase{"AudioTooLarge", Audio(), 3e9, 0, L"samplesPerSec <= LONG_MAX", kCheck, 446},
        RateCase{"IntRateJustAboveLong", IntRate(), 2147483648.0, 0, L"samplesPerSec <= LONG_MAX", kCheck, 446},
        RateCase{"AudioInfinite", Audio(), std::numeric_limits<double>::infinity(), 0, L"samplesPerSec <= LONG_MAX", kCheck, 446},
        RateCase{"AudioZero", Audio(), 0.0, 0, L"dSamplesPerSec > 0.0", kSet, 442},
        RateCase{"IntRateZero", IntRate(), 0.0, 0, L"dSamplesPerSec > 0.0", kSet, 442},
        RateCase{"DoubleRateZero", DoubleRate(), 0.0, 0, L"dSamplesPerSec > 0.0", kSet, 442},
        RateCase{"ExtendedZero", Extended(), 0.0, 0, L"dSamplesPerSec > 0.0", kSet, 442},
        RateCase{"NoKindZero", WithoutBlock(Audio()), 0.0, 0, L"dSamplesPerSec > 0.0", kSet, 442},
        RateCase{"DoubleRateNegative", DoubleRate(), -1.0, 0, L"dSamplesPerSec > 0.0", kSet, 442},
        RateCase{"AudioNaN", Audio(), kNaN, 0, L"dSamplesPerSec > 0.0", kSet, 442},
        RateCase{"DoubleRateNaN", DoubleRate(), kNaN, 0, L"dSamplesPerSec > 0.0", kSet, 442}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(MediaTypeSetSamplesPerSec, RateChangeFollowedBySetFormatUpdatesTheByteRate)
{
    TestType t = Audio(2, 10000, 16);
    // The builder leaves the byte rate at zero, so this first call establishes 10000 * 2 channels
    // * 2 bytes = 40000.
    MT::SetFormat(1, 16, t.mt);
    MT::SetSamplesPerSec(22050.0, t.mt);
    // Still the old figure, since changing the rate does not recompute it. Callers must follow
    // with SetFormat, after which 22050 * 4 = 88200 is stored.
    EXPECT_EQ(t.As<WAVEFORMATEX>().nAvgBytesPerSec, 40000u);
    MT::SetFormat(1, 16, t.mt);
    EXPECT_EQ(t.As<WAVEFORMATEX>().nAvgBytesPerSec, 88200u);
}
}
