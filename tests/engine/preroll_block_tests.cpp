// The preroll filter's block cursor as tables: flags and counts in; pending flags, chunk sizes
// and times out.
#include "OrvaDirectX/Include/OrvaPrerollBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Orvanta::Preroll;

InputProperties Values(int nValues)
{
    InputProperties in;
    in.nValues = nValues;
    return in;
}

InputProperties BlockStart(int nValues, double dBlockTime = 0.0)
{
    InputProperties in = Values(nValues);
    in.bBlockStart = true;
    in.bBlockTimeValid = true;
    in.dBlockTimeStart = dBlockTime;
    return in;
}

// An input flagged preroll whose block time lies after the block's start: the input has entered
// its trailing preroll.
InputProperties TrailingInput(int nValues)
{
    InputProperties in = Values(nValues);
    in.bPreroll = true;
    in.bBlockTimeValid = true;
    in.dBlockTimeStart = 1.0;
    return in;
}

std::string Describe(const OutputFlags& f)
{
    std::string s;
    s += f.bTimeReset ? "T" : "-";
    s += f.bStreamEnd ? "E" : "-";
    s += f.bBlockStart ? "B" : "-";
    s += f.bLastBlock ? "L" : "-";
    s += f.bDiscontinuity ? "D" : "-";
    s += f.bOverrange ? "O" : "-";
    s += f.bCondition ? "C" : "-";
    return s;
}

// What a data sample and then the end marker carry after a sequence of inputs, no output sample
// going out in between. The letters: time reset, stream end, block start, last block,
// discontinuity, overrange, condition.
TEST(PendingFlags, DataSampleAndEndMarkerCarryWhatTheInputsLeftPending)
{
    InputProperties overrange, condition, blockStart, timeReset, discontinuity, streamEnd, lastBlock;
    overrange.bOverrange = true;
    condition.bCondition = true;
    blockStart.bBlockStart = true;
    timeReset.bTimeReset = true;
    discontinuity.bDiscontinuity = true;
    streamEnd.bStreamEnd = true;
    lastBlock.bLastBlock = true;
    InputProperties blockStartOverrange = blockStart;
    blockStartOverrange.bOverrange = true;
    InputProperties resetCondition = timeReset;
    resetCondition.bCondition = true;

    struct Case
    {
        const char* pszName;
        std::vector<InputProperties> inputs;
        const char* pszData;
        const char* pszEndMarker;
    } cases[] = {
        {"nothing", {Values(4)}, "-------", "-------"},
        {"overrange and condition", {overrange, condition}, "-----OC", "-------"},
        // Flags before a block start, a time reset or a discontinuity belonged to earlier values.
        {"overrange then block start", {overrange, blockStart}, "--B----", "--B----"},
        {"condition then block start", {condition, blockStart}, "--B----", "--B----"},
        {"overrange then time reset", {overrange, timeReset}, "T------", "T------"},
        {"condition then discontinuity", {condition, discontinuity}, "----D--", "----D--"},
        {"overrange on the block start itself", {blockStartOverrange}, "--B--O-", "--B----"},
        {"condition on the time reset itself", {overrange, resetCondition}, "T-----C", "T------"},
        {"overrange after the block start", {blockStart, overrange}, "--B--O-", "--B----"},
        // The end flags go only on the end marker.
        {"stream end", {streamEnd}, "-------", "-E-----"},
        {"last block with overrange", {lastBlock, overrange}, "-----O-", "---L---"},
        {"every flag",
         {blockStart, timeReset, discontinuity, streamEnd, lastBlock, overrange, condition},
         "T-B-DOC",
         "TEBLD--"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        PendingFlags pending;
        for (const InputProperties& in : c.inputs)
            pending.OnInput(in);
        EXPECT_EQ(Describe(pending.ForData()), c.pszData);
        EXPECT_EQ(Describe(pending.ForEndMarker()), c.pszEndMarker);
        EXPECT_EQ(pending.IsEndMarkerDue(), c.pszEndMarker[1] == 'E' || c.pszEndMarker[3] == 'L');
    }
}

// A data sample takes all but the end flags; the end marker takes everything.
TEST(PendingFlags, TakingLeavesOnlyTheEndFlagsForTheEndMarker)
{
    InputProperties in;
    in.bBlockStart = in.bTimeReset = in.bDiscontinuity = in.bStreamEnd = in.bLastBlock = in.bOverrange =
        in.bCondition = true;
    PendingFlags pending;
    pending.OnInput(in);
    EXPECT_EQ(Describe(pending.TakeForData()), "T-B-DOC");
    EXPECT_EQ(Describe(pending.Peek()), "-E-L---");
    EXPECT_EQ(Describe(pending.TakeForData()), "-------");
    EXPECT_TRUE(pending.IsEndMarkerDue());
    EXPECT_EQ(Describe(pending.TakeForEndMarker()), "-E-L---");
    EXPECT_EQ(Describe(pending.Peek()), "-------");
    EXPECT_FALSE(pending.IsEndMarkerDue());
    pending.OnInput(in);
    pending.Reset();
    EXPECT_EQ(Describe(pending.Peek()), "-------");
}

struct Chunk
{
    EPhase ePhase;
    UINT nSize;
    double dBlockStart;
    double dBlockStop;
    std::int64_t rtStart;
    std::int64_t rtStop;
};

// Delivers full samples of at most nCapacity values until the block is complete (or maxChunks),
// as the filter does when the element turns every input value into an output value.
std::vector<Chunk> DeliverBlock(BlockCursor& cursor, const BlockShape& shape, std::int64_t nCapacity,
                                size_t maxChunks = 20)
{
    std::vector<Chunk> chunks;
    while (!cursor.IsBlockComplete(shape) && chunks.size() < maxChunks)
    {
        const UINT nSize = cursor.GetOutputChunkSize(shape, nCapacity);
        const EPhase ePhase = cursor.Phase();
        const OutputProperties props = cursor.ForDataSample(nSize, 1.0, shape);
        EXPECT_EQ(props.bPreroll, ePhase != MainData);
        chunks.push_back(
            {ePhase, nSize, props.t0.dBlock, props.t1.dBlock, props.t0.rtStream, props.t1.rtStream});
        if (nSize == 0)
            break;
    }
    return chunks;
}

// P = 4, D = 12 at 1000 samples per second, samples of at most 10 values: the leading preroll,
// the main data up to the limit the trailing input fixed (40 - 12 = 28), the trailing preroll;
// each chunk ends its phase exactly, and times count from the block's first input sample.
TEST(BlockCursor, ChunksEndEachPhaseExactlyAndTimesFollowTheDeliveredCounts)
{
    const BlockShape shape{12, 4, 1, 1000.0};
    BlockCursor cursor;
    InputProperties start = BlockStart(40, 5.0);
    start.bTimeReset = true;
    start.rtStreamStart = 50000000;
    cursor.OnInput(start, shape);
    cursor.OnInput(TrailingInput(20), shape);
    const std::vector<Chunk> expected = {
        {LeadingPreroll, 4, 5.008, 5.012, 50080000, 50120000},
        {MainData, 10, 5.012, 5.022, 50120000, 50220000},
        {MainData, 10, 5.022, 5.032, 50220000, 50320000},
        {MainData, 8, 5.032, 5.040, 50320000, 50400000},
        {TrailingPreroll, 4, 5.040, 5.044, 50400000, 50440000},
    };
    const std::vector<Chunk> chunks = DeliverBlock(cursor, shape, 10);
    ASSERT_EQ(chunks.size(), expected.size());
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(chunks[i].ePhase, expected[i].ePhase);
        EXPECT_EQ(chunks[i].nSize, expected[i].nSize);
        EXPECT_DOUBLE_EQ(chunks[i].dBlockStart, expected[i].dBlockStart);
        EXPECT_DOUBLE_EQ(chunks[i].dBlockStop, expected[i].dBlockStop);
        EXPECT_EQ(chunks[i].rtStart, expected[i].rtStart);
        EXPECT_EQ(chunks[i].rtStop, expected[i].rtStop);
    }
    EXPECT_TRUE(cursor.IsBlockComplete(shape));
    // A complete block leaves no room until the next block start.
    EXPECT_EQ(cursor.GetOutputChunkSize(shape, 10), 0u);
}

// Where the main data ends, as the input says it: the main chunk that follows with ample room.
TEST(BlockCursor, MainLimitFollowsTheLastBlockAndTheTrailingInput)
{
    struct Step
    {
        InputProperties in;
        UINT nDeliverAfter; // main values delivered after this input
    };
    InputProperties lastBlock = Values(20);
    lastBlock.bLastBlock = true;
    InputProperties startTrailing = TrailingInput(30);
    startTrailing.bBlockStart = true;
    startTrailing.bBlockTimeValid = false; // a block start without a valid time starts at 0
    InputProperties trailingAtZero = TrailingInput(10);
    trailingAtZero.dBlockTimeStart = 0.0;

    struct Case
    {
        const char* pszName;
        BlockShape shape;
        std::vector<Step> steps;
        UINT nExpectedRoom; // of 1000
        bool bExpectedComplete;
    } cases[] = {
        {"no block start yet: no main data", {0, 0, 1, 1000.0}, {{Values(50), 0}}, 0, true},
        {"open main data", {0, 0, 1, 1000.0}, {{BlockStart(50), 0}}, 1000, false},
        {"D = 0, last block: ends with it",
         {0, 0, 1, 1000.0},
         {{BlockStart(30), 0}, {lastBlock, 0}},
         50,
         false},
        {"D > 0, last block: still open",
         {12, 0, 1, 1000.0},
         {{BlockStart(30), 0}, {lastBlock, 0}},
         1000,
         false},
        {"trailing input: D before it",
         {12, 0, 1, 1000.0},
         {{BlockStart(30), 0}, {TrailingInput(10), 0}},
         18,
         false},
        {"trailing input at decimation 2",
         {12, 0, 2, 1000.0},
         {{BlockStart(30), 0}, {TrailingInput(10), 0}},
         9,
         false},
        {"trailing input at block time 0: open",
         {12, 0, 1, 1000.0},
         {{BlockStart(30), 0}, {trailingAtZero, 0}},
         1000,
         false},
        {"block start without a valid time: open", {12, 0, 1, 1000.0}, {{startTrailing, 0}}, 1000, false},
        {"part delivered before the limit",
         {12, 0, 1, 1000.0},
         {{BlockStart(30), 10}, {TrailingInput(10), 0}},
         8,
         false},
        // The limit would lie behind what went out already: the main data ends where it is.
        {"too early a trailing input",
         {12, 0, 1, 1000.0},
         {{BlockStart(20), 15}, {TrailingInput(10), 0}},
         0,
         true},
        {"trailing input before D values",
         {12, 0, 1, 1000.0},
         {{BlockStart(5), 0}, {TrailingInput(10), 0}},
         0,
         true},
        {"a block start opens the limit again",
         {12, 0, 1, 1000.0},
         {{BlockStart(20), 0}, {TrailingInput(10), 0}, {BlockStart(5), 0}},
         1000,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        BlockCursor cursor;
        for (const Step& step : c.steps)
        {
            cursor.OnInput(step.in, c.shape);
            if (step.nDeliverAfter > 0)
            {
                ASSERT_EQ(cursor.GetOutputChunkSize(c.shape, step.nDeliverAfter), step.nDeliverAfter);
                cursor.ForDataSample(step.nDeliverAfter, 1.0, c.shape);
            }
        }
        EXPECT_EQ(cursor.GetOutputChunkSize(c.shape, 1000), c.nExpectedRoom);
        EXPECT_EQ(cursor.Phase(), MainData);
        EXPECT_EQ(cursor.IsBlockComplete(c.shape), c.bExpectedComplete);
    }
}

// Before any block start the main limit is 0: P leading and P trailing values, then nothing.
TEST(BlockCursor, WithoutABlockStartOnlyThePrerollGoesOut)
{
    const BlockShape shape{3, 3, 1, 1000.0};
    BlockCursor cursor;
    cursor.OnInput(Values(100), shape);
    const std::vector<Chunk> chunks = DeliverBlock(cursor, shape, 2);
    std::vector<std::pair<EPhase, UINT>> sizes;
    for (const Chunk& c : chunks)
        sizes.emplace_back(c.ePhase, c.nSize);
    EXPECT_EQ(sizes,
              (std::vector<std::pair<EPhase, UINT>>{
                  {LeadingPreroll, 2}, {LeadingPreroll, 1}, {TrailingPreroll, 2}, {TrailingPreroll, 1}}));
    EXPECT_TRUE(cursor.IsBlockComplete(shape));
}

// Which input sets which time origin: the times of the position D after the block's first input
// sample (P = 0, so the first output position) at 1000 samples per second.
TEST(BlockCursor, TimeOriginsComeFromBlockStartsTimeResetsAndDiscontinuities)
{
    auto with = [](InputProperties in, double dBlock, bool bValid, std::int64_t rtStream, double dSecondary)
    {
        in.bBlockTimeValid = bValid;
        in.dBlockTimeStart = dBlock;
        in.rtStreamStart = rtStream;
        in.dSecondaryStart = dSecondary;
        return in;
    };
    InputProperties timeReset, discontinuity, blockStartOnly;
    timeReset.bTimeReset = true;
    discontinuity.bDiscontinuity = true;
    blockStartOnly.bBlockStart = true;
    const InputProperties first = with(BlockStart(0), 5.0, true, 0, 0.0);

    struct Case
    {
        const char* pszName;
        InputProperties in;
        double dBlock;
        double dSecondary;
        std::int64_t rtStream;
    } cases[] = {
        {"plain input: nothing", with(Values(0), 9.0, true, 70000000, 8.0), 5.002, 0.002, 20000},
        {"time reset: all three", with(timeReset, 9.0, true, 70000000, 8.0), 9.002, 8.002, 70020000},
        {"time reset without a valid block time", with(timeReset, 9.0, false, 70000000, 8.0), 5.002, 8.002,
         70020000},
        {"discontinuity: all three", with(discontinuity, 3.0, true, 10000000, 4.0), 3.002, 4.002, 10020000},
        {"block start: the block time only", with(blockStartOnly, 9.0, true, 70000000, 8.0), 9.002, 0.002,
         20000},
        {"block start without a valid time", with(blockStartOnly, 9.0, false, 70000000, 8.0), 5.002, 0.002,
         20000},
    };
    const BlockShape shape{2, 0, 1, 1000.0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        BlockCursor cursor;
        cursor.OnInput(first, shape);
        cursor.OnInput(c.in, shape);
        const OutputTimes t = cursor.TimesAt(shape);
        EXPECT_DOUBLE_EQ(t.dBlock, c.dBlock);
        EXPECT_DOUBLE_EQ(t.dSecondary, c.dSecondary);
        EXPECT_EQ(t.rtStream, c.rtStream);
    }
}

// Stream times: the origin plus the offset in 100-ns units, truncated toward zero; no offset
// without a rate.
TEST(BlockCursor, StreamTimesTruncateTowardZeroAndNeedARate)
{
    struct Case
    {
        BlockShape shape;
        std::int64_t rtExpected;
    } cases[] = {
        {{0, 0, 1, 1000.0}, 1000},        // position 0
        {{1, 0, 1, 3.0}, 1000 + 3333333}, // 1/3 s
        {{0, 2, 1, 3.0}, 1000 - 6666666}, // two leading preroll values before the origin
        {{1, 0, 1, 0.0}, 1000},           // no rate: no offset
    };
    for (const Case& c : cases)
    {
        BlockCursor cursor;
        InputProperties in = BlockStart(0);
        in.bTimeReset = true;
        in.rtStreamStart = 1000;
        cursor.OnInput(in, c.shape);
        EXPECT_EQ(cursor.TimesAt(c.shape).rtStream, c.rtExpected)
            << c.shape.nInputPreroll << "/" << c.shape.nOutputPreroll;
    }
}

// The end marker's times are those of the position reached; a reset ends the block and keeps
// the origins.
TEST(BlockCursor, EndMarkerAndReset)
{
    const BlockShape shape{0, 0, 1, 1000.0};
    BlockCursor cursor;
    InputProperties in = BlockStart(10, 2.0);
    in.bStreamEnd = true;
    in.bOverrange = true;
    cursor.OnInput(in, shape);
    ASSERT_EQ(cursor.GetOutputChunkSize(shape, 4), 4u);
    const OutputProperties data = cursor.ForDataSample(4, 0.5, shape);
    EXPECT_EQ(Describe(data.flags), "--B--O-");
    EXPECT_EQ(data.nCount, 4u);
    EXPECT_EQ(data.dFactor, 0.5);
    cursor.Pending().TakeForData();
    const OutputProperties marker = cursor.ForEndMarker(0.5, shape);
    EXPECT_EQ(Describe(marker.flags), "-E-----");
    EXPECT_EQ(marker.nCount, 0u);
    EXPECT_FALSE(marker.bPreroll);
    EXPECT_DOUBLE_EQ(marker.t0.dBlock, 2.004);
    EXPECT_DOUBLE_EQ(marker.t1.dBlock, 2.004);

    cursor.Reset();
    EXPECT_FALSE(cursor.Pending().IsEndMarkerDue());
    EXPECT_EQ(cursor.GetOutputChunkSize(shape, 4), 0u);
    EXPECT_TRUE(cursor.IsBlockComplete(shape));
    EXPECT_DOUBLE_EQ(cursor.TimesAt(shape).dBlock, 2.0);
}

TEST(BlockCursor, OutputCountsDivideByTheFactorAndAreNeverNegative)
{
    struct Case
    {
        std::int64_t nInput;
        UINT nDecimate;
        std::int64_t nExpected;
    } cases[] = {{10, 1, 10}, {11, 2, 5}, {-5, 1, 0}, {-1, 2, 0}, {0, 3, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ToOutputCount(c.nInput, c.nDecimate), c.nExpected) << c.nInput << "/" << c.nDecimate;
}
}
