// Streaming through the graph: end of stream after the queue, a stream that restarts, stopping
// in the middle of a stream without losing or leaking anything, and the recorder's records of
// flushing and new segments.
#include "tests/harness/HarnessTestSupport.h"

#include <ostream>
#include <string>

using namespace Orvanta::Testing;

namespace
{
// Reduces the records to their kinds, in order, so that one comparison checks the whole sequence:
// a missing, extra or misplaced record fails it.
std::vector<OVX_RECORD_KIND> Kinds(const std::vector<RecordedSample>& records)
{
    std::vector<OVX_RECORD_KIND> v;
    for (const auto& r : records)
        v.push_back(r.record.eKind);
    return v;
}

TEST(EndOfStream, FollowsTheLastSampleOnceAndCompletesTheGraphEveryRun)
{
    CGraphHarness h;
    ConnectDirect(h, Float32Signal(1000), 10);
    // With 10 values to a sample, 25 values make three samples (10, 10 and 5) and 10 make one. An
    // empty block still travels as one sample without values, hence the 1 in the last row.
    const struct
    {
        size_t nValues;
        size_t nSamples;
    } kRuns[] = {{25, 3}, {10, 1}, {0, 1}};
    for (const auto& run : kRuns) {
        SCOPED_TRACE(run.nValues);
        // The same graph serves all three runs, so what the run before recorded has to go, or the
        // sequences would add up.
        ASSERT_HR(S_OK, h.Recorder()->ClearRecords());
        ASSERT_HR(S_OK, h.Push(Ramp<float>(run.nValues)));
        ASSERT_HR(S_OK, h.Run());
        std::vector<OVX_RECORD_KIND> expected(run.nSamples, OVX_RECORD_SAMPLE);
        expected.push_back(OVX_RECORD_END_OF_STREAM);
        EXPECT_EQ(Kinds(h.Records()), expected);
    }
}

TEST(EndOfStream, IsNotSentWhenTheSourceIsToldToWaitForMoreBlocks)
{
    CGraphHarness h;
    ConnectDirect(h, Float32Signal(1000), 10);
    // Without an end of stream the graph never completes, so this test uses Start and waits for
    // record counts: 50 values give five samples, the later 10 the sixth.
    ASSERT_HR(S_OK, h.Source()->SetEndOfStream(FALSE));
    ASSERT_HR(S_OK, h.Push(Ramp<float>(50)));
    ASSERT_HR(S_OK, h.Start());
    ASSERT_TRUE(h.WaitForRecords(5));
    ASSERT_HR(S_OK, h.Push(Ramp<float>(10)));   // queued while running: delivered too
    ASSERT_TRUE(h.WaitForRecords(6));
    ASSERT_HR(S_OK, h.Stop());
    EXPECT_EQ(Kinds(h.Records()), std::vector<OVX_RECORD_KIND>(6, OVX_RECORD_SAMPLE));
    ULONG nDelivered = 0;
    // Preset to a failure, so that the S_OK expected below must have been written by the call.
    HRESULT hrLast = E_FAIL;
    ASSERT_HR(S_OK, h.Source()->GetDeliveryState(&nDelivered, &hrLast));
    EXPECT_EQ(nDelivered, 6u);
    EXPECT_HR(S_OK, hrLast);
}

// How a running graph is brought down while the source waits for a buffer that the recorder
// holds.
enum class Ending
{
    StopThenFinish,   // stop, then run again to deliver the rest
    ReleaseRunning,   // release the graph and every filter while it runs
};

void PrintTo(Ending e, std::ostream* os) { *os << (e == Ending::StopThenFinish ? "StopThenFinish" : "ReleaseRunning"); }

class StopMidStream : public ::testing::TestWithParam<Ending>
{
};

TEST_P(StopMidStream, ReleasesTheHeldSamplesLosesNoBlockAndLeavesNothingAlive)
{
    // Ten samples of 8 values are queued, but the source has two buffers and the recorder may hold
    // two samples. After two deliveries no buffer is free, and the third sample waits inside the
    // source.
    constexpr ULONG kBuffers = 2, kSamples = 10, kChunk = 8;
    {
        // The harness lives in this inner scope so that it and every reference it holds are gone
        // before the module is asked whether it can unload.
        CGraphHarness h;
        ConnectDirect(h, SignalFormat(MEDIATYPE_SignalDoubleRate, 0xB370, 4, 1000), kChunk, kBuffers);
        ASSERT_HR(S_OK, h.Recorder()->SetHeldSampleLimit(kBuffers));
        ASSERT_HR(S_OK, h.Push(Ramp<int>(kSamples * kChunk)));
        ASSERT_HR(S_OK, h.Start());
        ASSERT_TRUE(h.WaitForRecords(kBuffers));
        ULONG nHeld = 0;
        ASSERT_HR(S_OK, h.Recorder()->GetHeldSampleCount(&nHeld));
        EXPECT_EQ(nHeld, kBuffers) << "every buffer of the source is held: streaming stalls";
        EXPECT_TRUE(FamilyModuleLoaded());

        if (GetParam() == Ending::StopThenFinish) {
            ASSERT_HR(S_OK, h.Stop());
            ASSERT_HR(S_OK, h.Recorder()->GetHeldSampleCount(&nHeld));
            EXPECT_EQ(nHeld, 0u);
            ULONG nDelivered = 0;
            ASSERT_HR(S_OK, h.Source()->GetDeliveryState(&nDelivered, nullptr));
            // Only the two samples that reached the recorder count as delivered; the one waiting
            // for a buffer when the graph stopped does not.
            EXPECT_EQ(nDelivered, kBuffers);
            // With the limit of two still in force, the second run would stall just as the first
            // did.
            ASSERT_HR(S_OK, h.Recorder()->SetHeldSampleLimit(0));
            ASSERT_HR(S_OK, h.Run());
            const auto samples = h.Samples();
            // The records are not cleared between the runs, so the two samples of the first run
            // and the eight of the second must make ten. A sample sent twice or dropped changes
            // the count or breaks the ramp joined below.
            ASSERT_EQ(samples.size(), kSamples);
            std::vector<int> joined;
            for (const auto& s : samples) {
                const auto v = s.Values<int>();
                joined.insert(joined.end(), v.begin(), v.end());
            }
            EXPECT_EQ(joined, Ramp<int>(kSamples * kChunk)) << "the sample on its way at Stop is not lost";
        } else {
            // The graph goes with its last reference, while it runs.
            h.Release(false);
        }
    }
    EXPECT_HR(S_OK, FamilyCanUnloadNow()) << "no object of the module may outlive the graph";
    // An unload delay of 0 makes COM release the unused DLL in this call and not after its usual
    // waiting time, so the next line can check at once.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(FamilyModuleLoaded());
}

INSTANTIATE_TEST_SUITE_P(Endings, StopMidStream, ::testing::Values(Ending::StopThenFinish, Ending::ReleaseRunning),
                         [](const auto& info) {
                             return std::string(info.param == Ending::StopThenFinish ? "StopThenFinish" : "ReleaseRunning");
                         });

TEST(Recorder, RecordsSegmentsAndFlushesInOrderAndIgnoresEndOfStreamWhileFlushing)
{
    CGraphHarness h;
    ConnectDirect(h, Float32Signal(1000), 4);
    ASSERT_HR(S_OK, h.Source()->SetEndOfStream(FALSE));
    // Twelve values at 4 to a sample give three samples, and the limit lets the recorder keep all
    // of them. The flush below therefore has something to give back.
    ASSERT_HR(S_OK, h.Recorder()->SetHeldSampleLimit(3));
    ASSERT_HR(S_OK, h.Push(Ramp<float>(12)));
    ASSERT_HR(S_OK, h.Start());
    ASSERT_TRUE(h.WaitForRecords(3));

    // What an upstream filter sends around a seek.
    IPin* pIn = h.RecorderPin();
    // The test thread calls the recorder's pin directly. All three queued samples have been
    // recorded by now, so none can slip in between these calls and disturb the expected order.
    ASSERT_HR(S_OK, pIn->NewSegment(100, 5000, 2.0));
    ASSERT_HR(S_OK, pIn->BeginFlush());
    ULONG nHeld = 99;
    ASSERT_HR(S_OK, h.Recorder()->GetHeldSampleCount(&nHeld));
    EXPECT_EQ(nHeld, 0u) << "flushing gives the samples back";
    // Sent twice on purpose: the first call falls inside the flush and must succeed without
    // leaving a record, the second comes after it and is the only one in the expected list.
    ASSERT_HR(S_OK, pIn->EndOfStream());
    ASSERT_HR(S_OK, pIn->EndFlush());
    ASSERT_HR(S_OK, pIn->EndOfStream());
    long lCode = 0;
    ComPtr<IMediaEvent> spEvent;
    ASSERT_HR(S_OK, h.Graph()->QueryInterface(IID_IMediaEvent, &spEvent));
    EXPECT_HR(S_OK, spEvent->WaitForCompletion(10000, &lCode));
    EXPECT_EQ(lCode, EC_COMPLETE);
    ASSERT_HR(S_OK, h.Stop());

    const auto records = h.Records();
    EXPECT_EQ(Kinds(records),
              (std::vector<OVX_RECORD_KIND>{OVX_RECORD_SAMPLE, OVX_RECORD_SAMPLE, OVX_RECORD_SAMPLE, OVX_RECORD_NEW_SEGMENT,
                                            OVX_RECORD_BEGIN_FLUSH, OVX_RECORD_END_FLUSH, OVX_RECORD_END_OF_STREAM}));
    // The comparison above does not end the test when it fails, so the size is checked before the
    // fourth record is read.
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records[3].record.tSegmentStart, 100);
    EXPECT_EQ(records[3].record.tSegmentStop, 5000);
    EXPECT_EQ(records[3].record.dSegmentRate, 2.0);
}
}
