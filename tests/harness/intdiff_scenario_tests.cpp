// The harness around the system's own filter: what a filter test looks like as a scenario.
// Pass-through (order 0) of one int16 block that is also the last one: its values arrive as
// float32, followed by the end marker that carries the last-block flag, and end of stream.
#include "tests/harness/HarnessTestSupport.h"

#include <mmreg.h>

#include <cstring>
#include <ostream>

using namespace Orvanta::Testing;

namespace
{
// Order 0 adds no preroll and leaves the values as they are, so the input itself is the expected
// output. The checks follow the stream: negotiated preroll, then the records in order of arrival,
// then the media type at the recorder.
TEST(IntDiffScenario, PassThroughOfALastBlockDeliversItsValuesThenTheEndMarker)
{
    ComPtr<IBaseFilter> spFilter;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
    ComPtr<IOvxIntDiff> spIntDiff;
    ASSERT_HR(S_OK, spFilter.As(&spIntDiff));
    ASSERT_HR(S_OK, spIntDiff->SetOrderOfIntegration(0));

    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, h.SetFormat(SignalFormat(MEDIATYPE_SignalDoubleRate, 0xB370, 2, 1000)));
    ASSERT_HR(S_OK, h.Connect(spFilter.Get()));
    // 99 is a value the call must overwrite, so a 0 afterwards was really reported by the source
    // pin.
    UINT nPreroll = 99;
    ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&nPreroll, nullptr));
    EXPECT_EQ(nPreroll, 0u) << "nothing asked downstream, no preroll of its own";

    // One push carries both block flags. On the output they part: the block start stays with the
    // ten values, the last-block flag moves to the empty marker behind them.
    ASSERT_HR(S_OK, h.Push<short>({-3, -2, -1, 0, 1, 2, 3, 4, 5, 6},
                                  BlockProperties()
                                      .Flags(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_LASTBLOCK)
                                      .SampleFlags(AM_SAMPLE_DATADISCONTINUITY)
                                      .StreamTime(0)
                                      .BlockTime(0.0)));
    ASSERT_HR(S_OK, h.Run());

    const auto records = h.Records();
    // Fatal on a mismatch, because records[0] to records[2] are indexed below.
    ASSERT_EQ(records.size(), 3u);
    const RecordedSample& data = records[0];
    ASSERT_TRUE(data.IsSample());
    // Exact comparison holds because small integers convert to float without rounding.
    EXPECT_EQ(data.Values<float>(), (std::vector<float>{-3, -2, -1, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(data.Has(OVX_SAMPLE_FLAG_BLOCKSTART));
    EXPECT_FALSE(data.Has(OVX_SAMPLE_FLAG_LASTBLOCK));
    EXPECT_TRUE(data.IsDiscontinuity());
    EXPECT_FALSE(data.IsPreroll());
    const RecordedSample& marker = records[1];
    ASSERT_TRUE(marker.IsSample());
    EXPECT_TRUE(marker.data.empty());
    EXPECT_TRUE(marker.Has(OVX_SAMPLE_FLAG_LASTBLOCK));
    EXPECT_EQ(records[2].record.eKind, OVX_RECORD_END_OF_STREAM);

    AM_MEDIA_TYPE mt{};
    ASSERT_HR(S_OK, h.RecorderPin()->ConnectionMediaType(&mt));
    // The second read takes two bytes at offset 22, so it needs 24 bytes of format block.
    ASSERT_GE(mt.cbFormat, 24u);
    WORD wTag = 0, wBits = 0;
    std::memcpy(&wTag, mt.pbFormat, 2);
    std::memcpy(&wBits, mt.pbFormat + 22, 2);
    EXPECT_EQ(wTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(wBits, 32);
    // ConnectionMediaType hands the caller its own copy of the format block, allocated with
    // CoTaskMemAlloc.
    CoTaskMemFree(mt.pbFormat);
}
}

namespace
{
struct PrerollChainCase
{
    int nOrder;
    UINT nAskedDownstream;
    UINT nExpectedAtSource;   // the count asked downstream plus the element's own preroll
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PrerollChainCase.
void PrintTo(const PrerollChainCase& c, std::ostream* os) { *os << "order " << c.nOrder << ", P " << c.nAskedDownstream; }

// The difference between the last and the middle number is the element's own share: 0 for order 0,
// 12 - 4 = 8 for -1, 30 - 20 = 10 for -2 and 9 - 3 = 6 for 1.
const PrerollChainCase kChain[] = {
    {0, 0, 0}, {0, 5, 5}, {-1, 4, 12}, {-2, 20, 30}, {1, 3, 9},
};

class IntDiffPrerollChain : public ::testing::TestWithParam<PrerollChainCase>
{
};

TEST_P(IntDiffPrerollChain, TheSourceIsAskedForTheRecordersCountPlusTheElementsPreroll)
{
    const PrerollChainCase& c = GetParam();
    // The count must reach the source whether it is set before the connection or changed
    // afterwards. Each pass builds a new filter and graph, so nothing carries over from the first.
    for (bool bAskFirst : {true, false}) {
        SCOPED_TRACE(bAskFirst ? "asked before connecting" : "asked while connected");
        ComPtr<IBaseFilter> spFilter;
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
        ComPtr<IOvxIntDiff> spIntDiff;
        ASSERT_HR(S_OK, spFilter.As(&spIntDiff));
        ASSERT_HR(S_OK, spIntDiff->SetOrderOfIntegration(c.nOrder));
        CGraphHarness h;
        ASSERT_HR(S_OK, h.Status());
        if (bAskFirst) {
            ASSERT_HR(S_OK, h.Recorder()->SetPrerollSampleCount(c.nAskedDownstream));
        }
        ASSERT_HR(S_OK, h.SetFormat(Int16Audio(1000)));
        ASSERT_HR(S_OK, h.Connect(spFilter.Get()));
        if (!bAskFirst) {
            ASSERT_HR(S_OK, h.Recorder()->SetPrerollSampleCount(c.nAskedDownstream));
        }
        UINT n = 99;
        ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&n, nullptr));
        // Not fatal, so a wrong count in the first pass still lets the second one run.
        EXPECT_EQ(n, c.nExpectedAtSource);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, IntDiffPrerollChain, ::testing::ValuesIn(kChain));
}
