// Streaming rules beyond a single block: restarts at a discontinuity, what an ending stream
// delivers, overrange marking, samples the filter must refuse or pass untouched, and the output
// types the filter offers once its input is connected.
#include "tests/filter/GraphTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <cmath>

#include <ostream>

using namespace FilterTest;
using namespace Orvanta::Engine;

namespace
{
constexpr double Fs = 1000.0;

std::vector<int16> Ramp(size_t n, int16 nStart, int16 nStep)
{
    std::vector<int16> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<int16>(nStart + nStep * static_cast<int>(i));
    return v;
}

std::vector<const RecordedSample*> DataRecords(const std::vector<RecordedSample>& records)
{
    std::vector<const RecordedSample*> v;
    for (const RecordedSample& r : records)
        if (r.IsSample() && r.record.lActualDataLength > 0)
            v.push_back(&r);
    return v;
}
}

// Two blocks, each starting with a discontinuity: the second is computed by an element that
// starts afresh (a pass through one fresh element per block gives the same values), with its own
// time origin.
TEST_F(FilterInHarness, DiscontinuityRestartsTheElementAndTheTimeOrigin)
{
    constexpr UINT P = 4, D = 12;
    constexpr size_t M = 40;
    ASSERT_HR(S_OK, m_spParams->SetOrderOfIntegration(-1));
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, Fs}, 64, P);

    std::vector<int16> blocks[2] = {Ramp(2 * D + M, 100, 3), Ramp(2 * D + M, -2000, 7)};
    for (int b = 0; b < 2; ++b)
    {
        // A quadratic term so that the derivative is no constant.
        for (size_t i = 0; i < blocks[b].size(); ++i)
            blocks[b][i] = static_cast<int16>(blocks[b][i] + static_cast<int>((i * i) % 50));
        const std::vector<int16>& v = blocks[b];
        // Block times count from the first main value, so leading preroll lies before 0 and
        // only trailing preroll after it; the secondary time runs on across blocks.
        ASSERT_HR(S_OK, m_h.Push(std::vector<int16>(v.begin(), v.begin() + D),
              Props(AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TIMEVALID,
                    OVX_SAMPLE_FLAG_BLOCKSTART, -static_cast<double>(D) / Fs, REFERENCE_TIME(b) * 100000000, 10.0 * (b + 1))));
        ASSERT_HR(S_OK, m_h.Push(std::vector<int16>(v.begin() + D, v.begin() + D + M), Props(0, 0, 0.0)));
        ASSERT_HR(S_OK, m_h.Push(std::vector<int16>(v.begin() + D + M, v.end()),
              Props(AM_SAMPLE_PREROLL, b == 1 ? static_cast<DWORD>(OVX_SAMPLE_FLAG_STREAMEND) : 0u, M / Fs)));
    }
    RunToCompletion();

    const std::vector<RecordedSample> records = m_h.Records();
    const std::vector<const RecordedSample*> data = DataRecords(records);
    size_t r = 0;
    for (int b = 0; b < 2; ++b)
    {
        size_t nValues = 0;
        size_t nRecords = 0;
        bool bFirst = true;
        std::vector<float32> expected;
        std::vector<float32> delivered;
        while (nValues < 2 * P + M)
        {
            ASSERT_LT(r, data.size());
            const RecordedSample& rec = *data[r++];
            ++nRecords;
            EXPECT_EQ(bFirst, (rec.SampleFlags() & AM_SAMPLE_DATADISCONTINUITY) != 0) << "block " << b;
            EXPECT_EQ(bFirst, (rec.Flags() & OVX_SAMPLE_FLAG_BLOCKSTART) != 0) << "block " << b;
            if (bFirst)
            {
                EXPECT_NEAR(-(P / Fs), rec.record.properties.dBlockStart, 1e-9);
                EXPECT_NEAR(10.0 * (b + 1) + (D - P) / Fs, rec.record.properties.dSecondaryStart, 1e-9);
                EXPECT_NEAR(static_cast<double>(b) * 1e8 + (D - P) * 1e4,
                            static_cast<double>(rec.record.properties.tStart), 1.0);
            }
            bFirst = false;
            const std::vector<float32> values = rec.Values<float32>();
            delivered.insert(delivered.end(), values.begin(), values.end());
            nValues += values.size();
        }
        EXPECT_EQ(2 * P + M, nValues) << "block " << b;
        std::vector<std::vector<int16>> pieces;
        const std::vector<int16>& v = blocks[b];
        AppendPieces(pieces, std::vector<int16>(v.begin(), v.begin() + D), 64);
        AppendPieces(pieces, std::vector<int16>(v.begin() + D, v.begin() + D + M), 64);
        AppendPieces(pieces, std::vector<int16>(v.begin() + D + M, v.end()), 64);
        std::vector<size_t> chunks;
        for (size_t k = r - nRecords; k < r; ++k)
            chunks.push_back(static_cast<size_t>(data[k]->record.lActualDataLength) / sizeof(float32));
        expected = Reference<int16, float32>(-1, Fs, pieces, chunks);
        ASSERT_EQ(delivered.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expected[i], delivered[i]) << "block " << b << " value " << i;
    }
    EXPECT_EQ(data.size(), r) << "nothing after the second block";
    const RecordedSample& marker = records[records.size() - 2];
    EXPECT_EQ(0, marker.record.lActualDataLength);
    EXPECT_NE(0u, marker.Flags() & OVX_SAMPLE_FLAG_STREAMEND);
}

// A stream that ends while the main data is still open: the values computed so far are
// delivered, then the empty marker with the stream-end flag.
TEST_F(FilterInHarness, StreamEndDeliversTheValuesComputedSoFar)
{
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, Fs}, 16, 0);
    const std::vector<int16> v = Ramp(40, -5, 1);
    ASSERT_HR(S_OK, m_h.Push(v, Props(AM_SAMPLE_DATADISCONTINUITY, OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_STREAMEND, 0.0)));
    RunToCompletion();
    const std::vector<RecordedSample> records = m_h.Records();
    std::vector<float32> delivered;
    for (const RecordedSample* r : DataRecords(records))
    {
        EXPECT_EQ(0u, r->SampleFlags() & AM_SAMPLE_PREROLL);
        EXPECT_EQ(0u, r->Flags() & OVX_SAMPLE_FLAG_STREAMEND);
        const std::vector<float32> values = r->Values<float32>();
        delivered.insert(delivered.end(), values.begin(), values.end());
    }
    ASSERT_EQ(v.size(), delivered.size());
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(static_cast<float32>(v[i]), delivered[i]);
    ASSERT_GE(records.size(), 2u);
    const RecordedSample& marker = records[records.size() - 2];
    EXPECT_EQ(0, marker.record.lActualDataLength);
    EXPECT_NE(0u, marker.Flags() & OVX_SAMPLE_FLAG_STREAMEND);
    EXPECT_EQ(0u, marker.Flags() & OVX_SAMPLE_FLAG_LASTBLOCK);
    // The marker's times are those of the position after the last value.
    EXPECT_NEAR(v.size() / Fs, marker.record.properties.dBlockStart, 1e-12);
}

// Before the first block start the block has no main data: P leading and P trailing preroll
// values, then nothing but end markers.
class WithoutBlockStart : public FilterInHarness, public testing::WithParamInterface<UINT>
{
};

TEST_P(WithoutBlockStart, OnlyPrerollAndEndMarkersComeOut)
{
    const UINT P = GetParam();
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, Fs}, 16, P);
    ASSERT_HR(S_OK, m_h.Push(Ramp(40, 0, 1), Props(AM_SAMPLE_DATADISCONTINUITY, 0, 0.0)));
    ASSERT_HR(S_OK, m_h.Push(Ramp(8, 0, 1), Props(0, OVX_SAMPLE_FLAG_LASTBLOCK, 0.04)));
    RunToCompletion();
    const std::vector<RecordedSample> records = m_h.Records();
    size_t nPreroll = 0;
    for (const RecordedSample* r : DataRecords(records))
    {
        EXPECT_NE(0u, r->SampleFlags() & AM_SAMPLE_PREROLL);
        nPreroll += r->Values<float32>().size();
    }
    EXPECT_EQ(2 * P, nPreroll);
    ASSERT_GE(records.size(), 2u);
    const RecordedSample& marker = records[records.size() - 2];
    EXPECT_EQ(0, marker.record.lActualDataLength);
    EXPECT_NE(0u, marker.Flags() & OVX_SAMPLE_FLAG_LASTBLOCK);
    EXPECT_EQ(OVX_RECORD_END_OF_STREAM, records.back().record.eKind);
}

INSTANTIATE_TEST_SUITE_P(Preroll, WithoutBlockStart, testing::Values(0u, 3u));

// Stream times from the delivered counts: at 1000 values per second, 100 values are 100 ms.
TEST_F(FilterInHarness, StreamTimesAdvanceWithTheDeliveredValues)
{
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, Fs}, 100, 0);
    ASSERT_HR(S_OK, m_h.Push(Ramp(200, 0, 1), Props(AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TIMEVALID,
                                 OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_LASTBLOCK, 0.0, 0)));
    RunToCompletion();
    const std::vector<RecordedSample> records = m_h.Records();
    const std::vector<const RecordedSample*> data = DataRecords(records);
    ASSERT_EQ(2u, data.size());
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(100, data[i]->record.lActualDataLength / 4);
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * 1000000, data[i]->record.properties.tStart);
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i + 1) * 1000000, data[i]->record.properties.tStop);
    }
}

struct OverrangeCase
{
    const char* name;
    double dLevel;
    int16 nPeak;
    bool bInputFlag;
    bool bFirstMarked;
    bool bSecondMarked;
};

inline void PrintTo(const OverrangeCase& c, std::ostream* os) { *os << c.name; }

class Overrange : public FilterInHarness, public testing::WithParamInterface<OverrangeCase>
{
};

// Scale value 0.01 and level L put the limit at L: a sample with a value at or beyond it (or the
// input's own flag) is marked; the default level tests nothing.
TEST_P(Overrange, MarksSamplesAtOrBeyondTheLimit)
{
    const OverrangeCase& c = GetParam();
    ASSERT_HR(S_OK, m_spParams->SetOverrangeLevel(c.dLevel));
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, Fs}, 8, 0);
    std::vector<int16> v = Ramp(16, 1, 1);
    v[12] = c.nPeak;
    OVX_SIGNAL_SAMPLE_PROPERTIES p = Props(AM_SAMPLE_DATADISCONTINUITY,
                                           OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_LASTBLOCK |
                                               (c.bInputFlag ? static_cast<DWORD>(OVX_SAMPLE_FLAG_OVERRANGE) : 0u),
                                           0.0);
    p.dScaleValue = 0.01;
    ASSERT_HR(S_OK, m_h.Push(v, p));
    RunToCompletion();
    const std::vector<RecordedSample> records = m_h.Records();
    const std::vector<const RecordedSample*> data = DataRecords(records);
    ASSERT_EQ(2u, data.size());
    EXPECT_EQ(c.bFirstMarked, (data[0]->Flags() & OVX_SAMPLE_FLAG_OVERRANGE) != 0);
    EXPECT_EQ(c.bSecondMarked, (data[1]->Flags() & OVX_SAMPLE_FLAG_OVERRANGE) != 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Overrange, testing::Values(
    OverrangeCase{"DefaultLevelTestsNothing", 110.0, 30000, false, false, false},
    OverrangeCase{"AboveTheLimit", 50.0, 60, false, false, true},
    OverrangeCase{"AtTheLimit", 50.0, 50, false, false, true},
    OverrangeCase{"BelowTheLimit", 70.0, 60, false, false, false},
    OverrangeCase{"NegativeBeyondTheLimit", 50.0, -51, false, false, true},
    OverrangeCase{"InputFlagPassesOn", 110.0, 0, true, true, true}),
    [](const testing::TestParamInfo<OverrangeCase>& info) { return std::string(info.param.name); });

// Samples handed to the input pin directly while the graph is paused. The source is told to keep
// its stream open, so that it never sends an end of stream of its own beside them.
class DirectReceive : public FilterInHarness
{
protected:
    void SetUp() override
    {
        FilterInHarness::SetUp();
        if (m_h.Source()) {
            ASSERT_HR(S_OK, m_h.Source()->SetEndOfStream(FALSE));
        }
    }

    ComPtr<IMediaSample> Sample(const CLSID& clsidAllocator, LONG cbData)
    {
        ComPtr<IMemAllocator> spAllocator;
        EXPECT_HR(S_OK, CoCreateInstance(clsidAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spAllocator)));
        if (!spAllocator)
            return nullptr;
        ALLOCATOR_PROPERTIES want{1, 256, 1, 0}, got{};
        EXPECT_HR(S_OK, spAllocator->SetProperties(&want, &got));
        EXPECT_HR(S_OK, spAllocator->Commit());
        ComPtr<IMediaSample> spSample;
        EXPECT_HR(S_OK, spAllocator->GetBuffer(&spSample, nullptr, nullptr, 0));
        if (spSample)
            spSample->SetActualDataLength(cbData);
        m_allocators.push_back(spAllocator);
        return spSample;
    }

    HRESULT Receive(IMediaSample* pSample)
    {
        ComPtr<IMemInputPin> spInput;
        EXPECT_HR(S_OK, m_spIn.As(&spInput));
        return spInput->Receive(pSample);
    }

    void TearDown() override
    {
        FilterInHarness::TearDown();
        for (auto& sp : m_allocators)
            sp->Decommit();
    }

    std::vector<ComPtr<IMemAllocator>> m_allocators;
};

TEST_F(DirectReceive, RefusesSamplesWithoutPropertiesAndUnpreparedElements)
{
    ASSERT_HR(S_OK, m_spParams->SetOrderOfIntegration(-1));
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, Fs}, 16, 0);
    ASSERT_TRUE(SUCCEEDED(m_spControl->Pause()));

    // A fresh differentiator has not been started: the first sample must be a discontinuity.
    ComPtr<IMediaSample> spFamily = Sample(CLSID_OvxMemAllocator, 32);
    ASSERT_TRUE(spFamily);
    spFamily->SetDiscontinuity(FALSE);
    EXPECT_HR(E_FAIL, Receive(spFamily.Get()));

    // Every input sample must carry the family's properties.
    ComPtr<IMediaSample> spPlain = Sample(CLSID_MemoryAllocator, 32);
    ASSERT_TRUE(spPlain);
    EXPECT_HR(E_POINTER, Receive(spPlain.Get()));

    spFamily->SetDiscontinuity(TRUE);
    EXPECT_HR(S_OK, Receive(spFamily.Get()));
}

TEST_F(DirectReceive, OtherStreamsPassUntouched)
{
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, Fs}, 16, 3);
    ASSERT_TRUE(SUCCEEDED(m_spControl->Pause()));
    ComPtr<IMediaSample> spSample = Sample(CLSID_OvxMemAllocator, 10);
    ASSERT_TRUE(spSample);
    ComPtr<IMediaSample2> spSample2;
    ASSERT_HR(S_OK, spSample.As(&spSample2));
    AM_SAMPLE2_PROPERTIES props{};
    ASSERT_HR(S_OK, spSample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
    props.dwStreamId = AM_STREAM_CONTROL;
    ASSERT_HR(S_OK, spSample2->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
    EXPECT_HR(S_OK, Receive(spSample.Get()));
    const std::vector<RecordedSample> records = m_h.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_CONTROL), records[0].record.dwStreamId);
    EXPECT_EQ(10, records[0].record.lActualDataLength);
}

TEST(DirectReceiveUnconnected, FailsWithoutInputConnection)
{
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    ASSERT_NE(nullptr, f.p->GetPin(0));
    EXPECT_HR(E_FAIL, f.p->Receive(nullptr));
}

struct OfferCase
{
    const char* name;
    GUID majortype;
    WORD wTag;
    WORD nBytes;
    double dRate;
    WORD wFirstBits;
};

inline void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class OfferedTypes : public FilterInHarness, public testing::WithParamInterface<OfferCase>
{
};

// The input's type with floating-point values: the natural width first, the other second.
TEST_P(OfferedTypes, FollowTheInputsKindAndRate)
{
    const OfferCase& c = GetParam();
    ASSERT_HR(S_OK, m_h.Source()->SetSignalFormat(&static_cast<const OVX_SIGNAL_FORMAT&>(
                        OVX_SIGNAL_FORMAT{c.majortype, c.wTag, c.nBytes, c.dRate})));
    ASSERT_HR(S_OK, m_h.Graph()->ConnectDirect(m_h.SourcePin(), m_spIn.Get(), nullptr));
    const ComPtr<IPin> spOut = m_spOut;

    ComPtr<IEnumMediaTypes> spEnum;
    ASSERT_HR(S_OK, spOut->EnumMediaTypes(&spEnum));
    const WORD expectedBits[] = {c.wFirstBits, static_cast<WORD>(c.wFirstBits == 32 ? 64 : 32)};
    for (WORD wBits : expectedBits)
    {
        AM_MEDIA_TYPE* pmt = nullptr;
        ASSERT_HR(S_OK, spEnum->Next(1, &pmt, nullptr));
        EXPECT_EQ(c.majortype, pmt->majortype);
        EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, Orvanta::MediaType::GetFormatTag(pmt));
        EXPECT_EQ(wBits, Orvanta::MediaType::GetBitsPerSample(pmt));
        EXPECT_EQ(1, Orvanta::MediaType::GetChannels(pmt));
        EXPECT_EQ(c.dRate, Orvanta::MediaType::GetSamplesPerSec(pmt));
        if (c.majortype == MEDIATYPE_Audio)
        {
            const WAVEFORMATEX* pwfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
            EXPECT_EQ(wBits / 8, pwfx->nBlockAlign);
            EXPECT_EQ(static_cast<DWORD>(c.dRate) * wBits / 8, pwfx->nAvgBytesPerSec);
        }
        DeleteMediaType(pmt);
    }
    AM_MEDIA_TYPE* pmt = nullptr;
    EXPECT_HR(S_FALSE, spEnum->Next(1, &pmt, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Table, OfferedTypes, testing::Values(
    OfferCase{"Int16Audio", MEDIATYPE_Audio, 1, 2, 48000.0, 32},
    OfferCase{"Float64Audio", MEDIATYPE_Audio, 3, 8, 1000.0, 64},
    OfferCase{"Int8DoubleRate", MEDIATYPE_SignalDoubleRate, 0xB370, 1, 2560.5, 32},
    OfferCase{"Float64DoubleRate", MEDIATYPE_SignalDoubleRate, 3, 8, 0.25, 64}),
    [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// The preroll asked for grows in the middle of a block, and the input then enters its trailing
// preroll: the main data has already passed the end that the new count implies, so it ends where
// it is and the block closes with its preroll instead of running on without end.
TEST_F(DirectReceive, MainDataEndsWhereItIsWhenItsLimitLiesBehind)
{
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, Fs}, 16, 0);
    ASSERT_TRUE(SUCCEEDED(m_spControl->Pause()));
    auto send = [&](DWORD dwFlags, bool bDiscontinuity, bool bPreroll, double dBlockStart) {
        ComPtr<IMediaSample> spSample = Sample(CLSID_OvxMemAllocator, 32);
        if (!spSample)
            return E_FAIL;
        BYTE* p = nullptr;
        spSample->GetPointer(&p);
        for (int i = 0; i < 16; ++i)
            reinterpret_cast<INT16*>(p)[i] = static_cast<INT16>(i);
        spSample->SetDiscontinuity(bDiscontinuity);
        spSample->SetPreroll(bPreroll);
        ComPtr<IOvxMediaSamplePropOut> spProps;
        EXPECT_HR(S_OK, spSample.As(&spProps));
        spProps->PutFlags(dwFlags);
        spProps->PutBlockTime(dBlockStart, dBlockStart + 0.016, TRUE);
        return Receive(spSample.Get());
    };
    ASSERT_HR(S_OK, send(OVX_SAMPLE_FLAG_BLOCKSTART, true, false, 0.0));
    ASSERT_HR(S_OK, m_h.Recorder()->SetPrerollSampleCount(4));
    EXPECT_HR(S_OK, send(0, false, true, 0.016));
    EXPECT_HR(S_OK, send(0, false, true, 0.032));

    const std::vector<RecordedSample> records = m_h.Records();
    const std::vector<const RecordedSample*> data = DataRecords(records);
    const size_t expectedSizes[] = {16, 4, 4};
    ASSERT_EQ(3u, data.size());
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(expectedSizes[i] * 4, static_cast<size_t>(data[i]->record.lActualDataLength));
        EXPECT_EQ(i > 0, (data[i]->SampleFlags() & AM_SAMPLE_PREROLL) != 0);
    }
}

// A new input type while the output is connected: the filter asks the graph to reconnect the
// output with floating-point values of the new natural width.
TEST_F(FilterInHarness, NewInputTypeReconnectsTheOutput)
{
    Connect(OVX_SIGNAL_FORMAT{MEDIATYPE_Audio, 1, 2, Fs}, 16, 0);
    AM_MEDIA_TYPE mt{};
    ASSERT_HR(S_OK, m_spOut->ConnectionMediaType(&mt));
    EXPECT_EQ(32, Orvanta::MediaType::GetBitsPerSample(mt));
    FreeMediaType(mt);

    IPin* const pSourceOut = m_h.SourcePin();
    ASSERT_HR(S_OK, m_h.Graph()->Disconnect(pSourceOut));
    ASSERT_HR(S_OK, m_h.Graph()->Disconnect(m_spIn.Get()));
    const OVX_SIGNAL_FORMAT format{MEDIATYPE_Audio, 3, 8, 2000.0};
    ASSERT_HR(S_OK, m_h.Source()->SetSignalFormat(&format));
    ASSERT_HR(S_OK, m_h.Graph()->ConnectDirect(pSourceOut, m_spIn.Get(), nullptr));

    mt = AM_MEDIA_TYPE{};
    ASSERT_HR(S_OK, m_spOut->ConnectionMediaType(&mt));
    EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, Orvanta::MediaType::GetFormatTag(mt));
    EXPECT_EQ(64, Orvanta::MediaType::GetBitsPerSample(mt));
    EXPECT_EQ(2000.0, Orvanta::MediaType::GetSamplesPerSec(mt));
    FreeMediaType(mt);
}
