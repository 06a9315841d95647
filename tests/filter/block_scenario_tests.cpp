// One block with preroll, from end to end: the source delivers D leading preroll values, the
// main data and D trailing preroll values; the filter delivers P leading preroll values, the
// main data and P trailing ones, computed by the engine element, stamped with the flags of the
// input and with times from the delivered counts, and an end marker.
#include "tests/filter/GraphTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <cmath>

#include <ostream>

using namespace FilterTest;
using namespace Orvanta::Engine;

namespace
{
constexpr UINT P = 20;
constexpr double Fs = 1000.0;
constexpr size_t MainCount = 100;
constexpr REFERENCE_TIME StreamOrigin = 5000000;  // 0.5 s
constexpr double SecondaryOrigin = 100.0;

template <class TIn>
std::vector<TIn> Signal(size_t n, int nSeed)
{
    std::vector<TIn> v(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double x = 1000.0 * std::sin(0.05 * static_cast<double>(i) + nSeed) +
                         37.0 * std::cos(0.31 * static_cast<double>(i * i % 97));
        v[i] = static_cast<TIn>(std::lround(x));
    }
    return v;
}
}

struct BlockCase
{
    const char* name;
    int nOrder;
    UINT nElementPreroll;
};

inline void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockScenario : public FilterInHarness, public testing::WithParamInterface<BlockCase>
{
protected:
    template <class TIn, class TOut>
    void RunBlock(WORD wTag, ULONG nValuesPerSample);
};

template <class TIn, class TOut>
void BlockScenario::RunBlock(WORD wTag, ULONG nValuesPerSample)
{
    const BlockCase& c = GetParam();
    const UINT D = P + c.nElementPreroll;
    ASSERT_HR(S_OK, m_spParams->SetOrderOfIntegration(c.nOrder));
    ASSERT_HR(S_OK, m_spParams->SetBwToSampleFreq(0.5));
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, wTag, static_cast<WORD>(sizeof(TIn)), Fs}, nValuesPerSample, P);

    // The filter asks upstream for its own preroll on top of what downstream asked for.
    UINT nUpstream = 0;
    ULONG nNotifications = 0;
    ASSERT_HR(S_OK, m_h.Source()->GetPrerollSampleCount(&nUpstream, &nNotifications));
    EXPECT_EQ(D, nUpstream);

    const std::vector<TIn> input = Signal<TIn>(2 * D + MainCount, c.nOrder);
    const std::vector<TIn> leading(input.begin(), input.begin() + D);
    const std::vector<TIn> main(input.begin() + D, input.begin() + D + MainCount);
    const std::vector<TIn> trailing(input.begin() + D + MainCount, input.end());
    ASSERT_HR(S_OK,
              m_h.Push(leading, Props(AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TIMEVALID,
                                      OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET,
                                      -static_cast<double>(D) / Fs, StreamOrigin, SecondaryOrigin)));
    ASSERT_HR(S_OK, m_h.Push(main, Props(0, 0, 0.0)));
    ASSERT_HR(S_OK, m_h.Push(trailing, Props(AM_SAMPLE_PREROLL, OVX_SAMPLE_FLAG_LASTBLOCK, MainCount / Fs)));
    RunToCompletion();

    const std::vector<RecordedSample> records = m_h.Records();
    std::vector<std::vector<TIn>> pieces;
    AppendPieces(pieces, leading, nValuesPerSample);
    AppendPieces(pieces, main, nValuesPerSample);
    AppendPieces(pieces, trailing, nValuesPerSample);
    const std::vector<TOut> expected = Reference<TIn, TOut>(c.nOrder, Fs, pieces, ChunkSizes<TOut>(records));
    ASSERT_EQ(2 * P + MainCount, expected.size());

    std::vector<TOut> delivered;
    size_t j = 0;  // output position in the block
    size_t nIndex = 0;
    for (; nIndex < records.size(); ++nIndex)
    {
        const RecordedSample& r = records[nIndex];
        ASSERT_TRUE(r.IsSample());
        ASSERT_TRUE(r.record.bHasProperties);
        if (r.record.lActualDataLength == 0)
            break;
        const std::vector<TOut> values = r.Values<TOut>();
        const size_t n = values.size();
        ASSERT_GT(n, 0u);
        // One sample never mixes two phases.
        const bool bLeading = j < P;
        const bool bTrailing = j >= P + MainCount;
        const size_t nPhaseEnd = bLeading ? P : bTrailing ? 2 * P + MainCount : P + MainCount;
        EXPECT_LE(j + n, nPhaseEnd) << "record " << nIndex;
        EXPECT_EQ(bLeading || bTrailing, (r.SampleFlags() & AM_SAMPLE_PREROLL) != 0) << "record " << nIndex;
        // Only the first sample carries the input's start flags.
        const bool bFirst = nIndex == 0;
        EXPECT_EQ(bFirst, (r.SampleFlags() & AM_SAMPLE_DATADISCONTINUITY) != 0) << "record " << nIndex;
        EXPECT_EQ(bFirst, (r.Flags() & OVX_SAMPLE_FLAG_BLOCKSTART) != 0) << "record " << nIndex;
        EXPECT_EQ(bFirst, (r.Flags() & OVX_SAMPLE_FLAG_TIMERESET) != 0) << "record " << nIndex;
        EXPECT_EQ(0u, r.Flags() & (OVX_SAMPLE_FLAG_LASTBLOCK | OVX_SAMPLE_FLAG_STREAMEND | OVX_SAMPLE_FLAG_OVERRANGE));
        // Block time: 0 at the first main value, leading preroll before it.
        const OVX_SIGNAL_SAMPLE_PROPERTIES& p = r.record.properties;
        EXPECT_TRUE(p.bBlockTimeValid);
        EXPECT_NEAR((static_cast<double>(j) - P) / Fs, p.dBlockStart, 1e-12) << "record " << nIndex;
        EXPECT_NEAR((static_cast<double>(j + n) - P) / Fs, p.dBlockStop, 1e-12) << "record " << nIndex;
        // Secondary and stream times run from the input's origins, D values before the first
        // main value's input (their rounding is the block cursor's table tests').
        const double dPos0 = static_cast<double>(D) - P + static_cast<double>(j);
        EXPECT_NEAR(SecondaryOrigin + dPos0 / Fs, p.dSecondaryStart, 1e-9);
        EXPECT_NEAR(SecondaryOrigin + (dPos0 + n) / Fs, p.dSecondaryStop, 1e-9);
        ASSERT_TRUE(p.dwSampleFlags & AM_SAMPLE_TIMEVALID);
        EXPECT_NEAR(static_cast<double>(StreamOrigin) + dPos0 * 10000.0, static_cast<double>(p.tStart), 1.0);
        EXPECT_NEAR(static_cast<double>(StreamOrigin) + (dPos0 + n) * 10000.0, static_cast<double>(p.tStop),
                    1.0);
        delivered.insert(delivered.end(), values.begin(), values.end());
        j += n;
    }
    ASSERT_EQ(2 * P + MainCount, delivered.size());
    for (size_t i = 0; i < delivered.size(); ++i)
        ASSERT_EQ(expected[i], delivered[i]) << "value " << i;

    // The end marker: empty, with the last-block flag, then the end of the stream.
    ASSERT_LT(nIndex, records.size());
    EXPECT_EQ(0, records[nIndex].record.lActualDataLength);
    EXPECT_NE(0u, records[nIndex].Flags() & OVX_SAMPLE_FLAG_LASTBLOCK);
    EXPECT_EQ(0u, records[nIndex].Flags() & OVX_SAMPLE_FLAG_STREAMEND);
    ASSERT_EQ(nIndex + 2, records.size());
    EXPECT_EQ(OVX_RECORD_END_OF_STREAM, records[nIndex + 1].record.eKind);
}

TEST_P(BlockScenario, Int16ToFloat32InSamplesOfSixteen) { RunBlock<int16, float32>(1, 16); }
TEST_P(BlockScenario, Float64ToFloat64InSamplesOfSeven) { RunBlock<float64, float64>(3, 7); }
TEST_P(BlockScenario, Int8ToFloat32InOneSample) { RunBlock<int8, float32>(0xB370, 400); }

INSTANTIATE_TEST_SUITE_P(Orders, BlockScenario, testing::Values(
    BlockCase{"Integrate", 1, 6}, BlockCase{"PassThrough", 0, 0}, BlockCase{"Differentiate", -1, 8},
    BlockCase{"DifferentiateTwice", -2, 10}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });
