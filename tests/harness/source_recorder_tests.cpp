// Source straight into recorder: the offered media types, and values with their per-sample
// properties arriving unchanged, cut into media samples as configured.
#include "tests/harness/HarnessTestSupport.h"

#include "Family/OvxMemAllocator.h"
#include "Contracts/OvxSignalFormats.h"

#include <mmreg.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

using namespace Orvanta::Testing;

namespace
{
// The mask for comparing dwSampleFlags: bits outside these five are left out of the comparison.
constexpr DWORD kPlatformFlags =
    AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;

// One source format and where its values must appear in the connection's format block. The offsets
// are in bytes. The tag at 0, the channel count at 2 and the rate at 4 are common to the checks;
// the size of the block and the place of the bits per value differ by kind.
struct FormatCase
{
    const char* name;
    OVX_SIGNAL_FORMAT format;
    GUID formattype;
    ULONG cbFormat;
    ULONG nBitsOffset;
    bool bDoubleRate;   // the rate is a double at offset 4, else a DWORD
};

// Test names and failure messages show the case by its name.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// An 18-byte block has a DWORD rate at 4 and the bits at 14. With a double rate the block is
// expected to be 24 bytes, with the bits in its last WORD at 22. The rates 1000.25 and 0.5 would
// not survive being stored as whole numbers.
const FormatCase kFormats[] = {
    {"AudioPcm16", SignalFormat(MEDIATYPE_Audio, WAVE_FORMAT_PCM, 2, 48000), FORMAT_WaveFormatEx, 18, 14, false},
    {"AudioFloat32", SignalFormat(MEDIATYPE_Audio, WAVE_FORMAT_IEEE_FLOAT, 4, 1000), FORMAT_WaveFormatEx, 18, 14, false},
    {"IntRateFloat64", SignalFormat(MEDIATYPE_SignalIntRate, 0xB381, 8, 2000), FORMAT_SignalIntRate, 18, 14, false},
    {"DoubleRateInt8", SignalFormat(MEDIATYPE_SignalDoubleRate, 0xB370, 1, 1000.25), FORMAT_SignalDoubleRate, 24, 22, true},
    {"DoubleRateInt32", SignalFormat(MEDIATYPE_SignalDoubleRate, 0xB370, 4, 0.5), FORMAT_SignalDoubleRate, 24, 22, true},
    {"ExtendedInt16", SignalFormat(MEDIATYPE_SignalExtended, 0xB370, 2, 100), FORMAT_SignalExtended, 40, 38, false},
};

class SourceFormat : public ::testing::TestWithParam<FormatCase>
{
};

// Copies the value out and doesn't cast the pointer, because the offset need not suit T's
// alignment: a double at offset 4 is one case. There is no bounds check, so the caller must know
// the size of the block first.
template <typename T>
T At(const BYTE* p, ULONG offset)
{
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

TEST_P(SourceFormat, ConnectsWithTheConfiguredTypeAndDeliversTheBytesUnchanged)
{
    const FormatCase& c = GetParam();
    CGraphHarness h;
    ConnectDirect(h, c.format, 64);

    AM_MEDIA_TYPE mt{};
    // The pin fills mt with a copy that the caller owns, both the format block and pUnk. They are
    // released below, once the last field has been read.
    ASSERT_HR(S_OK, h.RecorderPin()->ConnectionMediaType(&mt));
    EXPECT_EQ(mt.majortype, c.format.majortype);
    EXPECT_EQ(mt.formattype, c.formattype);
    // Size and pointer are fatal checks because the reads that follow go up to offset 38 and would
    // otherwise run past a shorter block.
    ASSERT_EQ(mt.cbFormat, c.cbFormat);
    ASSERT_NE(mt.pbFormat, nullptr);
    EXPECT_EQ(At<WORD>(mt.pbFormat, 0), c.format.wFormatTag);
    EXPECT_EQ(At<WORD>(mt.pbFormat, 2), 1) << "one channel";
    // The format counts bytes per value while the block counts bits: 2 bytes must read 16, and 8
    // bytes 64.
    EXPECT_EQ(At<WORD>(mt.pbFormat, c.nBitsOffset), c.format.nBytesPerValue * 8);
    // The extended block's rate is not compared here; for that kind the test covers the tag,
    // channel, bits and subtype.
    if (c.formattype != FORMAT_SignalExtended) {
        // Both branches end up as double. A DWORD fits into a double exactly, so comparing for
        // equality is sound for 48000 as for 0.5.
        const double dRate = c.bDoubleRate ? At<double>(mt.pbFormat, 4) : At<DWORD>(mt.pbFormat, 4);
        EXPECT_EQ(dRate, c.format.dSamplesPerSec);
    }
    // For audio the first field of the subtype GUID carries the wave format tag. The signal kinds
    // share one subtype and have their tag in the format block alone.
    if (c.format.majortype == MEDIATYPE_Audio)
        EXPECT_EQ(mt.subtype.Data1, c.format.wFormatTag) << "wave subtype of the tag";
    else
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_Signal);
    CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk)
        mt.pUnk->Release();

    // Bytes that are not a ramp of any sample type, 150 values: three samples of 64.
    std::vector<BYTE> bytes(150u * c.format.nBytesPerValue);
    // The pattern starts 11, 48, 85 and wraps at 256, so i = 7 gives 270 - 256 = 14. As 37 is odd,
    // it goes through all 256 byte values before it repeats.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>((i * 37 + 11) & 0xFF);
    ASSERT_HR(S_OK, h.Push(bytes));
    ASSERT_HR(S_OK, h.Run());
    std::vector<BYTE> received;
    // Joined in order of arrival and compared as raw bytes, since read as floats some patterns
    // could be NaN, which never equals itself. How the block is cut is left to the Chunking test.
    for (const RecordedSample& s : h.Samples()) {
        EXPECT_EQ(static_cast<size_t>(s.record.lActualDataLength), s.data.size());
        received.insert(received.end(), s.data.begin(), s.data.end());
    }
    EXPECT_EQ(received, bytes);
}

INSTANTIATE_TEST_SUITE_P(Formats, SourceFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedFormatCase
{
    const char* name;
    OVX_SIGNAL_FORMAT format;
};

// A fractional rate or 5e9 doesn't fit the DWORD that holds the rate for these kinds, whose limit
// is 4294967295. NaN has a row of its own because each ordered comparison with it is false, so a
// plain test for rates of zero or below would let it through.
const RefusedFormatCase kRefusedFormats[] = {
    {"AudioFractionalRate", SignalFormat(MEDIATYPE_Audio, 1, 2, 1000.5)},
    {"IntRateBeyondDword", SignalFormat(MEDIATYPE_SignalIntRate, 0xB381, 4, 5e9)},
    {"ZeroRate", SignalFormat(MEDIATYPE_SignalDoubleRate, 3, 4, 0.0)},
    {"NaNRate", SignalFormat(MEDIATYPE_SignalDoubleRate, 3, 4, std::nan(""))},
    {"NoBytes", SignalFormat(MEDIATYPE_SignalDoubleRate, 3, 0, 1000)},
    {"NineBytes", SignalFormat(MEDIATYPE_SignalDoubleRate, 3, 9, 1000)},
    {"VideoKind", SignalFormat(MEDIATYPE_Video, 3, 4, 1000)},
};

TEST(SourceConfiguration, RefusesFormatsItCannotDescribeAndKeepsThePreviousOne)
{
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    // A format known to be accepted comes first, so that there is something to keep when the
    // others are refused.
    const OVX_SIGNAL_FORMAT good = Float32Signal(500);
    ASSERT_HR(S_OK, h.Source()->SetSignalFormat(&good));
    for (const RefusedFormatCase& c : kRefusedFormats) {
        SCOPED_TRACE(c.name);
        EXPECT_HR(E_INVALIDARG, h.Source()->SetSignalFormat(&c.format));
        // Read back after each refusal, so a format that was stored in spite of the error is
        // reported under the name of its own case.
        OVX_SIGNAL_FORMAT now{};
        ASSERT_HR(S_OK, h.Source()->GetSignalFormat(&now));
        EXPECT_EQ(now.majortype, good.majortype);
        EXPECT_EQ(now.dSamplesPerSec, good.dSamplesPerSec);
    }
    // Each of the two layout counts is tried as zero with the other one valid, so neither refusal
    // can be owed to the other count.
    EXPECT_HR(E_INVALIDARG, h.Source()->SetSampleLayout(0, 4));
    EXPECT_HR(E_INVALIDARG, h.Source()->SetSampleLayout(16, 0));
    const BYTE three[3] = {};
    const BlockProperties props;
    EXPECT_HR(E_INVALIDARG, h.Source()->QueueBlock(3, three, &props)) << "not whole float32 values";
}

TEST(SourceConfiguration, FormatAndLayoutAreFixedWhileConnected)
{
    CGraphHarness h;
    ConnectDirect(h, Float32Signal(500));
    const OVX_SIGNAL_FORMAT other = Int16Audio(8000);
    // The expected code is the one for an existing connection, not E_INVALIDARG: it is the moment
    // that is wrong, not the format.
    EXPECT_HR(VFW_E_ALREADY_CONNECTED, h.Source()->SetSignalFormat(&other));
    EXPECT_HR(VFW_E_ALREADY_CONNECTED, h.Source()->SetSampleLayout(8, 2));
}

TEST(RecorderConfiguration, AcceptsOnlyTheConfiguredTypeWhenOneIsSet)
{
    // The recorder takes the type the source offers; configured for another, it refuses.
    for (bool bSameRate : {true, false}) {
        SCOPED_TRACE(bSameRate ? "same type" : "other rate");
        // The first graph serves just to get a complete media type as the source really offers it.
        // The type is a copy, so it outlives this graph's release.
        CGraphHarness first;
        ConnectDirect(first, Float32Signal(500));
        AM_MEDIA_TYPE mt{};
        ASSERT_HR(S_OK, first.RecorderPin()->ConnectionMediaType(&mt));
        first.Release();

        CGraphHarness h;
        ASSERT_HR(S_OK, h.Status());
        ASSERT_HR(S_OK, h.Recorder()->SetAcceptedMediaType(&mt));
        // Freed before the connection is tried, so the recorder has to work from its own copy of
        // the format block.
        CoTaskMemFree(mt.pbFormat);
        // 501 differs from the accepted type in the rate alone, so a comparison that stopped at
        // the major type would wrongly let it connect.
        ASSERT_HR(S_OK, h.SetFormat(Float32Signal(bSameRate ? 500 : 501)));
        // For the other rate just the failure is checked, not its code.
        if (bSameRate)
            EXPECT_HR(S_OK, h.Connect());
        else
            EXPECT_TRUE(FAILED(h.Connect()));
    }
}

// One block and its properties. Each block here is small enough to arrive as a single media
// sample, so what is sent and what is recorded can be compared one to one.
struct PropertyCase
{
    const char* name;
    size_t nValues;
    BlockProperties props;
};

// Test names and failure messages show the case by its name.
void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

// Gives the properties values that differ from each other, so that two fields mixed up on the way
// would show. The stream time is negative, -25 ms in units of 100 ns, and the sequence number
// needs more than 32 bits.
BlockProperties Full()
{
    BlockProperties p;
    p.Flags(OVX_SAMPLE_FLAG_ALL).SampleFlags(AM_SAMPLE_PREROLL | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_DATADISCONTINUITY);
    p.StreamTime(-250000).BlockTime(-3.75).SecondaryTime(1e6).Scale(0.001).Factor(9.81);
    p.dSourceFactor = 2.5;
    p.nBlockNumber = 7;
    p.nChannelNumber = 3;
    p.nSequenceNumber = 1234567890123LL;
    p.dTriggerTime = 0.125;
    return p;
}

// EndMarker has no values at all: an empty block must still arrive as one sample, because its
// flags and times are the message.
const PropertyCase kProperties[] = {
    {"Defaults", 10, BlockProperties()},
    {"BlockStartWithTimes", 10,
     BlockProperties().Flags(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET).SampleFlags(AM_SAMPLE_DATADISCONTINUITY)
         .StreamTime(5000000).BlockTime(1.5).SecondaryTime(100.25)},
    {"TrailingPreroll", 4, BlockProperties().SampleFlags(AM_SAMPLE_PREROLL).BlockTime(0.5).Flags(OVX_SAMPLE_FLAG_CONDITION)},
    {"EveryPropertySet", 10, Full()},
    {"EndMarker", 0, BlockProperties().Flags(OVX_SAMPLE_FLAG_LASTBLOCK | OVX_SAMPLE_FLAG_STREAMEND).BlockTime(2.0)},
};

class SampleProperties : public ::testing::TestWithParam<PropertyCase>
{
};

TEST_P(SampleProperties, ArriveAsSentThroughTheOperationsAndTheBlock)
{
    const PropertyCase& c = GetParam();
    // At 1000 values per second one value lasts 1 ms, which is 10000 units of 100 ns. That is the
    // factor in the stop time below.
    constexpr double fs = 1000.0;
    CGraphHarness h;
    ConnectDirect(h, Float32Signal(fs));
    const std::vector<float> values = Ramp<float>(c.nValues, 0.5f);
    ASSERT_HR(S_OK, h.Push(values, c.props));
    ASSERT_HR(S_OK, h.Run());

    const auto samples = h.Samples();
    // Fatal, since samples[0] is taken next.
    ASSERT_EQ(samples.size(), 1u);
    const RecordedSample& s = samples[0];
    EXPECT_EQ(s.Values<float>(), values);
    ASSERT_TRUE(s.record.bHasProperties) << "samples of the framework allocator";
    EXPECT_EQ(s.record.dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));

    const OVX_SIGNAL_SAMPLE_PROPERTIES& r = s.Properties();
    const double dDuration = c.nValues / fs;
    // A block with a start time gets a stop time worked out from its length, so STOPVALID is
    // expected on top of the flags sent. Ten values from 5000000 stop at 5100000. Without a start
    // time neither flag may appear.
    const bool bTimed = (c.props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    EXPECT_EQ(r.dwSampleFlags & kPlatformFlags, c.props.dwSampleFlags | (bTimed ? AM_SAMPLE_STOPVALID : 0));
    if (bTimed) {
        EXPECT_EQ(r.tStart, c.props.tStart);
        EXPECT_EQ(r.tStop, c.props.tStart + static_cast<REFERENCE_TIME>(c.nValues * 10000));
    }
    EXPECT_EQ(r.dwFlags, c.props.dwFlags);
    EXPECT_EQ(r.bBlockTimeValid, c.props.bBlockTimeValid);
    // Block and secondary times are compared with a small tolerance because the stops are sums of
    // doubles. Fields that are merely passed on, such as dFactor, must match exactly. For the
    // empty block the duration is 0, so start and stop coincide.
    EXPECT_DOUBLE_EQ(r.dBlockStart, c.props.dBlockStart);
    EXPECT_DOUBLE_EQ(r.dBlockStop, c.props.dBlockStart + dDuration);
    EXPECT_DOUBLE_EQ(r.dSecondaryStart, c.props.dSecondaryStart);
    EXPECT_DOUBLE_EQ(r.dSecondaryStop, c.props.dSecondaryStart + dDuration);
    EXPECT_EQ(r.dScaleValue, c.props.dScaleValue);
    EXPECT_EQ(r.dFactor, c.props.dFactor);
    EXPECT_EQ(r.dSourceFactor, c.props.dSourceFactor);
    EXPECT_EQ(r.nBlockNumber, c.props.nBlockNumber);
    EXPECT_EQ(r.nChannelNumber, c.props.nChannelNumber);
    EXPECT_EQ(r.nSequenceNumber, c.props.nSequenceNumber);
    EXPECT_EQ(r.dTriggerTime, c.props.dTriggerTime);

    // The whole block, as a filter copies it to its output samples, says the same.
    ASSERT_EQ(s.propertyBlock.size(), sizeof(OvxSamplePropertyBlock));
    OvxSamplePropertyBlock b;
    // Copied into a real structure after the size has been checked, so no field is read from
    // beyond the recorded bytes.
    std::memcpy(&b, s.propertyBlock.data(), sizeof b);
    EXPECT_EQ(b.cbSize, sizeof b);
    // Compared with r, not with what was sent: r has been checked above, and both are readings of
    // the same sample, so even the computed stop times must be exactly equal.
    EXPECT_EQ(b.dwFlags, r.dwFlags);
    EXPECT_EQ(b.bBlockTimeValid, r.bBlockTimeValid);
    EXPECT_EQ(b.dBlockStart, r.dBlockStart);
    EXPECT_EQ(b.dBlockStop, r.dBlockStop);
    EXPECT_EQ(b.dSecondaryStart, r.dSecondaryStart);
    EXPECT_EQ(b.dSecondaryStop, r.dSecondaryStop);
    EXPECT_EQ(b.dScaleValue, r.dScaleValue);
    EXPECT_EQ(b.dFactor, r.dFactor);
    EXPECT_EQ(b.dSourceFactor, r.dSourceFactor);
    EXPECT_EQ(b.nBlockNumber, r.nBlockNumber);
    EXPECT_EQ(b.nChannelNumber, r.nChannelNumber);
    EXPECT_EQ(b.nSequenceNumber, r.nSequenceNumber);
    EXPECT_EQ(b.dTriggerTime, r.dTriggerTime);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleProperties, ::testing::ValuesIn(kProperties),
                         [](const auto& info) { return std::string(info.param.name); });

// lengths holds the number of values expected in each media sample, in order; its size is the
// expected number of samples.
struct ChunkCase
{
    const char* name;
    ULONG nValues;
    ULONG nChunk;
    std::vector<ULONG> lengths;
};

// Test names and failure messages show the case by its name.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

// 250 values at 100 per sample give 100, 100 and a short last sample of 50. An empty block gives
// one sample of length 0, not none.
const ChunkCase kChunks[] = {
    {"Exact", 200, 100, {100, 100}},
    {"Remainder", 250, 100, {100, 100, 50}},
    {"SmallerThanOneSample", 7, 256, {7}},
    {"OneValueEach", 3, 1, {1, 1, 1}},
    {"EmptyBlock", 0, 16, {0}},
};

class Chunking : public ::testing::TestWithParam<ChunkCase>
{
};

TEST_P(Chunking, CutsABlockIntoSamplesWithBoundaryFlagsAtTheEndsAndAdvancingTimes)
{
    const ChunkCase& c = GetParam();
    constexpr double fs = 1000.0;
    // 1000 units are 0.1 ms. A start other than zero shows up times that are counted from zero
    // instead of from the block's own time.
    constexpr REFERENCE_TIME t0 = 1000;
    CGraphHarness h;
    ConnectDirect(h, SignalFormat(MEDIATYPE_SignalDoubleRate, 0xB370, 2, fs), c.nChunk);
    BlockProperties props;
    // Three kinds of flag are set at once: the start flags belong on the first sample, LASTBLOCK
    // and STREAMEND on the last, and CONDITION on each one. The loop below checks where they end
    // up.
    props.Flags(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET | OVX_SAMPLE_FLAG_LASTBLOCK |
                OVX_SAMPLE_FLAG_STREAMEND | OVX_SAMPLE_FLAG_CONDITION)
        .SampleFlags(AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_PREROLL)
        .StreamTime(t0).BlockTime(2.0).SecondaryTime(10.0).Factor(4.0);
    props.nSequenceNumber = 100;
    const std::vector<short> values = Ramp<short>(c.nValues, 1);
    ASSERT_HR(S_OK, h.Push(values, props));
    ASSERT_HR(S_OK, h.Run());

    const auto samples = h.Samples();
    // Fatal, because the loop uses k as an index into c.lengths as well.
    ASSERT_EQ(samples.size(), c.lengths.size());
    std::vector<short> joined;
    ULONG nOffset = 0;
    for (size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE(k);
        const RecordedSample& s = samples[k];
        const ULONG n = c.lengths[k];
        // With a single sample both are true, and it must carry the start flags and the end flags
        // together.
        const bool bFirst = k == 0, bLast = k + 1 == samples.size();
        ASSERT_EQ(s.data.size(), n * sizeof(short));
        const auto v = s.Values<short>();
        joined.insert(joined.end(), v.begin(), v.end());
        EXPECT_EQ(s.Has(OVX_SAMPLE_FLAG_BLOCKSTART), bFirst);
        EXPECT_EQ(s.Has(OVX_SAMPLE_FLAG_TIMERESET), bFirst);
        EXPECT_EQ(s.IsDiscontinuity(), bFirst);
        EXPECT_EQ(s.Has(OVX_SAMPLE_FLAG_LASTBLOCK), bLast);
        EXPECT_EQ(s.Has(OVX_SAMPLE_FLAG_STREAMEND), bLast);
        EXPECT_TRUE(s.Has(OVX_SAMPLE_FLAG_CONDITION));
        EXPECT_TRUE(s.IsPreroll());
        EXPECT_EQ(s.Properties().dFactor, 4.0);
        // The block's number goes to its first sample and each further one adds 1: three samples
        // carry 100, 101 and 102.
        EXPECT_EQ(s.Properties().nSequenceNumber, 100 + static_cast<LONGLONG>(k));
        // For the third sample of Remainder nOffset is 200 and n is 50: tStart is 1000 + 2000000 =
        // 2001000 and tStop 2501000, while the block time runs from 2.2 to 2.25.
        EXPECT_EQ(s.Properties().tStart, t0 + nOffset * 10000);
        EXPECT_EQ(s.Properties().tStop, t0 + (nOffset + n) * 10000);
        EXPECT_DOUBLE_EQ(s.Properties().dBlockStart, 2.0 + nOffset / fs);
        EXPECT_DOUBLE_EQ(s.Properties().dBlockStop, 2.0 + (nOffset + n) / fs);
        EXPECT_DOUBLE_EQ(s.Properties().dSecondaryStart, 10.0 + nOffset / fs);
        // Moved on after the checks, which need the offset of this sample's first value.
        nOffset += n;
    }
    EXPECT_EQ(joined, values);
}

INSTANTIATE_TEST_SUITE_P(Cases, Chunking, ::testing::ValuesIn(kChunks),
                         [](const auto& info) { return std::string(info.param.name); });
}
