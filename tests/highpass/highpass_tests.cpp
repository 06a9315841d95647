// The family's high-pass filter as a registered COM object and in a real graph: family source
// -> Orvanta High-pass -> family recorder (the graph harness), the source delivering a block as
// the family frames it (leading preroll as asked, main data, trailing preroll, end marker).
// Values are compared bit for bit with the high-pass arithmetic run alone over the same input;
// that arithmetic is compared with SciPy in tests/dsp.
#include "Dsp/OrvaHighPass.h"
#include "Family/OvxFamilyFilters.h"
#include "tests/filter/FilterTestSupport.h"
#include "tests/filter/RegistryTestSupport.h"
#include "tests/harness/OvxGraphHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Microsoft::WRL::ComPtr;
using Orvanta::Testing::BlockProperties;
using Orvanta::Testing::CGraphHarness;
using Orvanta::Testing::FirstPin;
using Orvanta::Testing::RecordedSample;
using Orvanta::Testing::SignalFormat;
using namespace FilterTest;

namespace
{
// At 1000 values a second one value lasts 1 ms, which is 1e4 units of REFERENCE_TIME. The stream
// times in this file are worked out with that factor.
constexpr double kRate = 1000.0;

// A function that returns a value cannot use the ASSERT macros, so a failed creation is reported
// here and a null pointer handed back. The fixture's SetUp checks for it before going on.
ComPtr<IBaseFilter> CreateHighPass()
{
    ComPtr<IBaseFilter> sp;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_OvxHighPass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(sp.GetAddressOf())));
    return sp;
}

ComPtr<IOvxHighPass> Settings(IBaseFilter* p)
{
    ComPtr<IOvxHighPass> sp;
    EXPECT_EQ(S_OK, p->QueryInterface(IID_IOvxHighPass, reinterpret_cast<void**>(sp.GetAddressOf())));
    return sp;
}

// Gives the number of values the design needs to settle, taken from the same arithmetic the tests
// compare with. The expected preroll counts thus follow the design and are not fixed numbers in
// each test.
UINT Settling(UINT nOrder, double dCutoff, double dRate = kRate)
{
    return Orvanta::Dsp::SettlingValueCount(Orvanta::Dsp::DesignButterworthHighPass(nOrder, dCutoff, dRate), 1u << 30);
}

// Returns 0 when the value is missing, does not fit the 4096 bytes or is too short to hold a
// merit, so callers must take 0 as "nothing read".
DWORD MeritIn(const std::wstring& key)
{
    BYTE data[4096] = {};
    DWORD cb = sizeof data;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"FilterData", RRF_RT_REG_BINARY, nullptr, data, &cb) !=
            ERROR_SUCCESS ||
        cb < 8)
        return 0;
    DWORD merit = 0;
    memcpy(&merit, data + 4, 4);   // version, then merit lead the mapper's record
    return merit;
}

TEST(HighPassObject, RegisteredBesideIntDiffAtItsMerit)
{
    std::wstring text;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(CLSID_OvxHighPass), nullptr, &text));
    EXPECT_EQ(L"Orvanta High-pass", text);
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(CLSID_OvxHighPass) + L"\\InprocServer32", nullptr, &text));
    EXPECT_TRUE(EndsWithNoCase(text, L"\\OvxFamily.dll"));
    // The filter is listed in two categories whose instance keys are named differently: by class
    // identifier in the legacy one, by display name in the family's.
    const std::wstring legacy = L"CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\Instance\\";
    const std::wstring family = L"CLSID\\" + GuidText(CATEGORY_OrvaTransformFilter) + L"\\Instance\\";
    const DWORD intDiffMerit = MeritIn(legacy + GuidText(CLSID_OvxIntDiff));
    // A zero here would mean that the record of Int / Diff could not be read, and the comparison
    // that follows would have nothing to stand on.
    ASSERT_NE(0u, intDiffMerit);
    EXPECT_EQ(intDiffMerit, MeritIn(legacy + GuidText(CLSID_OvxHighPass)));
    EXPECT_EQ(MeritIn(family + L"Orvanta Int / Diff"), MeritIn(family + L"Orvanta High-pass"));
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, family + L"Orvanta High-pass", L"ShortName", &text));
    EXPECT_EQ(L"High-pass", text);
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, family + L"Orvanta High-pass", L"CLSID", &text));
    EXPECT_EQ(GuidText(CLSID_OvxHighPass), text);
}

TEST(HighPassObject, SettingsHaveDefaultsAndRefuseWhatCannotBeDesigned)
{
    ComPtr<IBaseFilter> spFilter = CreateHighPass();
    ComPtr<IOvxHighPass> sp = Settings(spFilter.Get());
    double dCutoff = 0.0;
    UINT nOrder = 0;
    ASSERT_EQ(S_OK, sp->GetCutoffFrequency(&dCutoff));
    ASSERT_EQ(S_OK, sp->GetOrder(&nOrder));
    EXPECT_EQ(1.0, dCutoff);
    EXPECT_EQ(4u, nOrder);
    EXPECT_EQ(E_POINTER, sp->GetOrder(nullptr));

    // Zero, a negative value, not-a-number and infinity: the last two would pass or slip by a
    // plain check for "greater than zero" or "not greater than zero", so both are tried.
    for (double d : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        EXPECT_EQ(E_INVALIDARG, sp->SetCutoffFrequency(d)) << d;
        // A refusal also leaves COM error information behind, whose help context repeats the
        // HRESULT.
        EXPECT_EQ(HRESULT(E_INVALIDARG), HRESULT(TakeErrorInfo().helpContext));
    }
    // Orders 1 to 8 are accepted, so 0 and 9 are the nearest values outside the range on either
    // side.
    for (UINT n : {0u, 9u, 100u})
        EXPECT_EQ(E_INVALIDARG, sp->SetOrder(n)) << n;
    // Read again after all the refusals: the defaults must still stand, since a refused value may
    // not be stored even in part.
    sp->GetCutoffFrequency(&dCutoff);
    sp->GetOrder(&nOrder);
    EXPECT_EQ(1.0, dCutoff);
    EXPECT_EQ(4u, nOrder);
    for (UINT n = 1; n <= 8; ++n)
        EXPECT_EQ(S_OK, sp->SetOrder(n)) << n;
    // Unconnected, any positive cut-off is kept; the rate decides at connection.
    EXPECT_EQ(S_OK, sp->SetCutoffFrequency(1e6));
}

TEST(HighPassObject, PersistsItsSettingsAndRefusesADamagedStream)
{
    ComPtr<IBaseFilter> spA = CreateHighPass();
    ASSERT_EQ(S_OK, Settings(spA.Get())->SetCutoffFrequency(2.5));
    ASSERT_EQ(S_OK, Settings(spA.Get())->SetOrder(7));
    ComPtr<IPersistStream> spPersist;
    ASSERT_EQ(S_OK, spA.As(&spPersist));
    // The two setters have made the object dirty. Save with TRUE as its second argument clears
    // that state, which the check after it confirms.
    EXPECT_EQ(S_OK, spPersist->IsDirty());
    ComPtr<IStream> spStream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spStream));
    ASSERT_EQ(S_OK, spPersist->Save(spStream.Get(), TRUE));
    EXPECT_EQ(S_FALSE, spPersist->IsDirty());
    ULARGE_INTEGER size{};
    ASSERT_EQ(S_OK, spPersist->GetSizeMax(&size));
    STATSTG stat{};
    ASSERT_EQ(S_OK, spStream->Stat(&stat, STATFLAG_NONAME));
    // The size announced must be exactly the size written, not merely an upper bound.
    EXPECT_EQ(size.QuadPart, stat.cbSize.QuadPart);

    ComPtr<IBaseFilter> spB = CreateHighPass();
    ComPtr<IPersistStream> spLoad;
    ASSERT_EQ(S_OK, spB.As(&spLoad));
    LARGE_INTEGER zero{};
    // Saving left the stream's position at its end; without going back to the start, Load would
    // find nothing to read.
    spStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(S_OK, spLoad->Load(spStream.Get()));
    double dCutoff = 0.0;
    UINT nOrder = 0;
    Settings(spB.Get())->GetCutoffFrequency(&dCutoff);
    Settings(spB.Get())->GetOrder(&nOrder);
    EXPECT_EQ(2.5, dCutoff);
    EXPECT_EQ(7u, nOrder);

    // The same record with order 9, and one cut short: refused, nothing changed.
    HGLOBAL h = nullptr;
    ASSERT_EQ(S_OK, GetHGlobalFromStream(spStream.Get(), &h));
    // Sized by the stream's own length, because the global memory block behind it may be larger
    // than what was written.
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    memcpy(bytes.data(), GlobalLock(h), bytes.size());
    GlobalUnlock(h);
    const std::vector<BYTE> good = bytes;
    // The order is the last four bytes of the record, lowest byte first, so this one byte turns
    // the saved 7 into 9, one above the highest order allowed.
    bytes[bytes.size() - 4] = 9;
    // The second copy loses its last two bytes and so ends in the middle of the order, after a
    // complete cut-off.
    for (const auto& damaged : {bytes, std::vector<BYTE>(good.begin(), good.end() - 2)}) {
        ComPtr<IStream> spBad;
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spBad));
        spBad->Write(damaged.data(), static_cast<ULONG>(damaged.size()), nullptr);
        spBad->Seek(zero, STREAM_SEEK_SET, nullptr);
        // A new filter for each damaged stream, so that the order read afterwards must be the
        // default 4 and neither the saved 7 nor the damaged 9.
        ComPtr<IBaseFilter> spC = CreateHighPass();
        ComPtr<IPersistStream> spBadLoad;
        ASSERT_EQ(S_OK, spC.As(&spBadLoad));
        EXPECT_TRUE(FAILED(spBadLoad->Load(spBad.Get())));
        Settings(spC.Get())->GetOrder(&nOrder);
        EXPECT_EQ(4u, nOrder);
    }
}

// A block as the family frames it: leading preroll of the count the source was asked for,
// main data, as much trailing preroll, then the end marker.
struct FramedBlock
{
    std::vector<double> leading, main, trailing;
    // Joins the three parts in the order they are streamed, which makes the result the input for
    // the arithmetic run alone.
    std::vector<double> All() const
    {
        std::vector<double> v(leading);
        v.insert(v.end(), main.begin(), main.end());
        v.insert(v.end(), trailing.begin(), trailing.end());
        return v;
    }
};

FramedBlock MakeBlock(UINT nPreroll, size_t nMain, double dOffset)
{
    FramedBlock b;
    for (size_t i = 0; i < nMain; ++i)
        b.main.push_back(dOffset + 0.5 * std::sin(2.0 * 3.141592653589793 * 37.0 * static_cast<double>(i) / kRate) +
                         0.001 * static_cast<double>(i));
    b.leading.assign(nPreroll, b.main.front());
    b.trailing.assign(nPreroll, b.main.back());
    return b;
}

// Pushes the parts so that block time 0 falls on the first main value: n values of leading preroll
// start at -n / 1000 s, while stream time runs from 0 through all three. Only the first part
// carries the start flags, and only the two outer parts are marked as preroll. A failed assertion
// ends this helper, not the calling test.
void PushBlock(CGraphHarness& h, const FramedBlock& b)
{
    const double n = static_cast<double>(b.leading.size());
    ASSERT_EQ(S_OK, h.Push(b.leading, BlockProperties()
                                          .SampleFlags(AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY)
                                          .Flags(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET)
                                          .BlockTime(-n / kRate)
                                          .StreamTime(0)));
    ASSERT_EQ(S_OK, h.Push(b.main, BlockProperties().BlockTime(0.0).StreamTime(static_cast<REFERENCE_TIME>(n * 1e4))));
    const double m = static_cast<double>(b.main.size());
    ASSERT_EQ(S_OK, h.Push(b.trailing, BlockProperties().SampleFlags(AM_SAMPLE_PREROLL).BlockTime(m / kRate)
                                           .StreamTime(static_cast<REFERENCE_TIME>((n + m) * 1e4))));
}

// A block without values still gives one sample, which here carries nothing but the two end flags.
void PushEnd(CGraphHarness& h)
{
    ASSERT_EQ(S_OK, h.Push(std::vector<double>{}, BlockProperties().Flags(OVX_SAMPLE_FLAG_LASTBLOCK | OVX_SAMPLE_FLAG_STREAMEND)));
}

class HighPassInGraph : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, m_h.Status());
        m_spFilter = CreateHighPass();
        ASSERT_TRUE(m_spFilter);
        m_sp = Settings(m_spFilter.Get());
    }
    void TearDown() override { m_h.Stop(); }

    void Connect(UINT nDownstream, const OVX_SIGNAL_FORMAT& format = SignalFormat(MEDIATYPE_SignalDoubleRate, 3, 8, kRate))
    {
        // The format has to be set before connecting, as the filter gets its rate from the
        // connection. The recorder's preroll count is set last, when there is a connected filter
        // to pass the request on to the source.
        ASSERT_EQ(S_OK, m_h.SetFormat(format, 256, 8));
        ASSERT_EQ(S_OK, m_h.Connect(m_spFilter.Get()));
        ASSERT_EQ(S_OK, m_h.Recorder()->SetPrerollSampleCount(nDownstream));
    }
    // Reads what has arrived at the source: the recorder's own count plus the settling count that
    // the filter adds. Stays 0 if nothing was obtained.
    UINT AskedUpstream()
    {
        UINT n = 0;
        ULONG k = 0;
        m_h.Source()->GetPrerollSampleCount(&n, &k);
        return n;
    }
    // Values and samples of the recorder, in order, the end marker apart.
    std::vector<double> RecordedValues(std::vector<RecordedSample>* pSamples = nullptr)
    {
        std::vector<double> v;
        for (const RecordedSample& s : m_h.Samples()) {
            const auto values = s.Values<double>();
            v.insert(v.end(), values.begin(), values.end());
            // The end marker adds no values, but it does go into this list, where the framing
            // checks expect it last.
            if (pSamples)
                pSamples->push_back(s);
        }
        return v;
    }

    // Declared first and therefore destroyed last: the two references to the filter are released
    // before the harness that holds the graph.
    CGraphHarness m_h;
    ComPtr<IBaseFilter> m_spFilter;
    ComPtr<IOvxHighPass> m_sp;
};

TEST_F(HighPassInGraph, AsksForItsSettlingAndDeliversTheFramedBlockFiltered)
{
    ASSERT_EQ(S_OK, m_sp->SetCutoffFrequency(5.0));
    ASSERT_EQ(S_OK, m_sp->SetOrder(3));
    const UINT D = 20, S = Settling(3, 5.0);
    Connect(D);
    ASSERT_GT(S, 100u);
    EXPECT_EQ(D + S, AskedUpstream());

    const FramedBlock block = MakeBlock(D + S, 3000, 40.0);
    PushBlock(m_h, block);
    PushEnd(m_h);
    ASSERT_EQ(S_OK, m_h.Run());

    std::vector<double> all = block.All();
    // The reference filters the whole block in one call, while the graph delivers it in samples of
    // 256 values. Equal bits therefore also show that the filter carries its state from one sample
    // to the next.
    Orvanta::Dsp::CHighPassCascade cascade(Orvanta::Dsp::DesignButterworthHighPass(3, 5.0, kRate));
    cascade.Filter(all.data(), all.data(), all.size());
    // The block holds (D + S) + 3000 + (D + S) values. The first S only settle the filter and are
    // not delivered, and neither are the last S, which the recorder did not ask for. With D = 20
    // this leaves 20 + 3000 + 20 = 3040 values.
    const std::vector<double> expected(all.begin() + S, all.begin() + S + D + 3000 + D);
    std::vector<RecordedSample> samples;
    const std::vector<double> got = RecordedValues(&samples);
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_EQ(expected, got);
    // The offset of 40 is gone from the main data once settled.
    EXPECT_LT(std::abs(got[D + 2000]), 1.0);

    // Framing: the first delivered sample starts the block at -D / fs; D leading and D trailing
    // preroll values; the end marker last with its flags.
    ASSERT_FALSE(samples.empty());
    const RecordedSample& first = samples.front();
    EXPECT_TRUE(first.Has(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET));
    EXPECT_TRUE(first.IsDiscontinuity());
    EXPECT_TRUE(first.IsPreroll());
    EXPECT_NEAR(-static_cast<double>(D) / kRate, first.Properties().dBlockStart, 1e-12);
    // Preroll met before any main value counts as leading, after it as trailing. The end marker is
    // empty and adds 0 whichever branch it takes.
    size_t nLeading = 0, nMain = 0, nTrailing = 0, nStarts = 0;
    for (const RecordedSample& s : samples) {
        const size_t n = s.Values<double>().size();
        nStarts += s.Has(OVX_SAMPLE_FLAG_BLOCKSTART) ? 1 : 0;
        if (!s.IsPreroll())
            nMain += n;
        else if (nMain == 0)
            nLeading += n;
        else
            nTrailing += n;
    }
    EXPECT_EQ(1u, nStarts);
    EXPECT_EQ(D, nLeading);
    EXPECT_EQ(3000u, nMain);
    EXPECT_EQ(D, nTrailing);
    EXPECT_TRUE(samples.back().Has(OVX_SAMPLE_FLAG_LASTBLOCK | OVX_SAMPLE_FLAG_STREAMEND));
    EXPECT_TRUE(samples.back().data.empty());
    // Samples that were not cut keep their times; the main data starts at block time 0.
    for (const RecordedSample& s : samples) {
        // PushBlock gave the main data the stream time of the D + S values before it. Cutting S
        // values off the leading preroll must not move that time.
        if (!s.IsPreroll() && !s.data.empty() && s.Properties().dBlockStart == 0.0) {
            EXPECT_EQ(static_cast<REFERENCE_TIME>((D + S) * 1e4), s.Properties().tStart);
        }
    }
}

TEST_F(HighPassInGraph, RestartsAtEveryBlockStartAndAfterAStop)
{
    const UINT D = 4, S = Settling(4, 1.0);
    Connect(D);
    const FramedBlock block = MakeBlock(D + S, 500, -12.0);
    PushBlock(m_h, block);
    // The same block again, with its own start flag. State left over from the first pass would
    // change the first values of the second, so the two halves can only be equal if the filter
    // starts from rest.
    PushBlock(m_h, block);
    PushEnd(m_h);
    ASSERT_EQ(S_OK, m_h.Run());
    const std::vector<double> twice = RecordedValues();
    // Per block 4 + 500 + 4 = 508 values come out, so the second block's output begins at index
    // 508.
    const size_t nBlock = D + 500 + D;
    ASSERT_EQ(2 * nBlock, twice.size());
    EXPECT_EQ(std::vector<double>(twice.begin(), twice.begin() + nBlock),
              std::vector<double>(twice.begin() + nBlock, twice.end()));

    // A second run after the stop starts from rest too (the first block only, no start flags).
    m_h.Recorder()->ClearRecords();
    m_h.Source()->ClearQueue();
    FramedBlock plain = block;
    // Pushed without preroll marks or start flags, so every value counts as main data and none is
    // held back for settling. The expected output is the whole filtered input, its first S values
    // included.
    ASSERT_EQ(S_OK, m_h.Push(plain.All(), BlockProperties().BlockTime(0.0)));
    PushEnd(m_h);
    ASSERT_EQ(S_OK, m_h.Run());
    std::vector<double> all = plain.All();
    Orvanta::Dsp::CHighPassCascade cascade(Orvanta::Dsp::DesignButterworthHighPass(4, 1.0, kRate));
    cascade.Filter(all.data(), all.data(), all.size());
    EXPECT_EQ(all, RecordedValues());
}

TEST_F(HighPassInGraph, RestartsAfterAFlush)
{
    // A block streams, the input is flushed while the source waits for more, and values
    // without a block start follow: they are filtered from rest, not from the first block's
    // state.
    Connect(0);
    // The source must not end the stream after the first block, because the flush and the second
    // push have to happen while the graph is running.
    ASSERT_EQ(S_OK, m_h.Source()->SetEndOfStream(FALSE));
    std::vector<double> a(512), b(512);
    for (size_t i = 0; i < a.size(); ++i) {
        // The first block lies around 118 and the second around -45. Were the state kept over the
        // flush, that jump would show in the first values that follow.
        a[i] = 100.0 + static_cast<double>(i % 37);
        b[i] = -50.0 + static_cast<double>(i % 11);
    }
    ASSERT_EQ(S_OK, m_h.Push(a, BlockProperties().Flags(OVX_SAMPLE_FLAG_BLOCKSTART).BlockTime(0.0)));
    ASSERT_EQ(S_OK, m_h.Start());
    ASSERT_TRUE(m_h.WaitForRecords(2));   // the block's two samples of 256
    ComPtr<IPin> spIn;
    ASSERT_TRUE(FirstPin(m_spFilter.Get(), PINDIR_INPUT, &spIn));
    ASSERT_EQ(S_OK, spIn->BeginFlush());
    ASSERT_EQ(S_OK, spIn->EndFlush());
    // 512 values at 1000 a second end at 0.512 s, so this block continues the first one in time
    // and carries no start flag. Only the flush can have reset the filter.
    ASSERT_EQ(S_OK, m_h.Push(b, BlockProperties().BlockTime(0.512)));
    // Two samples of the first block, the begin and the end of the flush, and two samples of the
    // second block make six.
    ASSERT_TRUE(m_h.WaitForRecords(6));   // the flush's two records and b's two samples
    m_h.Stop();

    std::vector<double> afterFlush;
    bool bFlushed = false;
    // Samples recorded before the end of the flush belong to the first block and are left out.
    for (const RecordedSample& r : m_h.Records()) {
        if (r.record.eKind == OVX_RECORD_END_FLUSH)
            bFlushed = true;
        else if (bFlushed && r.IsSample()) {
            const auto v = r.Values<double>();
            afterFlush.insert(afterFlush.end(), v.begin(), v.end());
        }
    }
    ASSERT_TRUE(bFlushed);
    Orvanta::Dsp::CHighPassCascade cascade(Orvanta::Dsp::DesignButterworthHighPass(4, 1.0, kRate));
    // Overwrites b in place, which is possible only now that its values have been pushed and their
    // output recorded.
    cascade.Filter(b.data(), b.data(), b.size());
    EXPECT_EQ(b, afterFlush);
}

TEST_F(HighPassInGraph, CarriesTheMediaPropertiesThrough)
{
    ComPtr<IOvxMediaPropertyObject> spSourceProps;
    ASSERT_EQ(S_OK, m_h.Source()->GetMediaPropertyObject(&spSourceProps));
    // Set on the source before connecting and read from the recorder afterwards, so the values can
    // only have got there through the filter between them.
    ASSERT_EQ(S_OK, spSourceProps->PutQuantity(OVX_QUANTITY_ACCELERATION));
    ASSERT_EQ(S_OK, spSourceProps->PutScaleFactor(0.001));
    ASSERT_EQ(S_OK, spSourceProps->PutChannelNumber(2));
    Connect(0, SignalFormat(MEDIATYPE_Audio, 1, 2, kRate));
    ComPtr<IOvxMediaPropertyObject> spRecorded;
    ASSERT_EQ(S_OK, m_h.Recorder()->GetMediaPropertyObject(&spRecorded));
    UINT nQuantity = 0, nChannel = 0;
    double dScale = 0.0;
    spRecorded->GetQuantity(&nQuantity);
    spRecorded->GetScaleFactor(&dScale);
    spRecorded->GetChannelNumber(&nChannel);
    EXPECT_EQ(static_cast<UINT>(OVX_QUANTITY_ACCELERATION), nQuantity);
    EXPECT_EQ(0.001, dScale);
    EXPECT_EQ(2u, nChannel);

    // int16 in, float32 out (the natural width of Int / Diff's output), the values filtered.
    ComPtr<IPin> spOut;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, m_h.RecorderPin()->ConnectionMediaType(&mt));
    // The size is checked before the block is read as a PCMWAVEFORMAT, because the cast itself
    // checks nothing.
    ASSERT_GE(mt.cbFormat, sizeof(PCMWAVEFORMAT));
    const auto* pwf = reinterpret_cast<const PCMWAVEFORMAT*>(mt.pbFormat);
    EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, pwf->wf.wFormatTag);
    EXPECT_EQ(32, pwf->wBitsPerSample);
    EXPECT_EQ(1000u, pwf->wf.nSamplesPerSec);
    // ConnectionMediaType hands out a copy whose format block belongs to the caller. The pointer
    // pwf looks into that block and must not be used from here on.
    CoTaskMemFree(mt.pbFormat);
    std::vector<INT16> values;
    for (int i = 0; i < 700; ++i)
        values.push_back(static_cast<INT16>(1000 + (i % 50) * 7));
    ASSERT_EQ(S_OK, m_h.Push(values, BlockProperties().Flags(OVX_SAMPLE_FLAG_BLOCKSTART).Scale(0.25)));
    PushEnd(m_h);
    ASSERT_EQ(S_OK, m_h.Run());
    std::vector<double> x(values.begin(), values.end());
    Orvanta::Dsp::CHighPassCascade cascade(Orvanta::Dsp::DesignButterworthHighPass(4, 1.0, kRate));
    // The reference takes the raw integers as doubles and leaves the scale of 0.25 out: the scale
    // travels as a property of the sample and is not multiplied into the values. Rounding to float
    // comes last, in the comparison below.
    cascade.Filter(x.data(), x.data(), x.size());
    std::vector<float> got;
    for (const RecordedSample& s : m_h.Samples()) {
        const auto v = s.Values<float>();
        got.insert(got.end(), v.begin(), v.end());
        // The end marker is a sample too, but it was pushed without this scale, so only samples
        // with values are checked.
        if (!v.empty()) {
            EXPECT_EQ(0.25, s.Properties().dScaleValue);
        }
    }
    ASSERT_EQ(x.size(), got.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(static_cast<float>(x[i]), got[i]) << i;
}

TEST_F(HighPassInGraph, ChangesOnlyWhenTheWholeGraphIsStopped)
{
    const UINT D = 10;
    Connect(D);
    // Checked as a starting point: the recorder's 10 values plus the settling of the default
    // design, order 4 at 1 Hz.
    ASSERT_EQ(D + Settling(4, 1.0), AskedUpstream());
    // Stopped: the count upstream follows at once.
    ASSERT_EQ(S_OK, m_sp->SetCutoffFrequency(10.0));
    EXPECT_EQ(D + Settling(4, 10.0), AskedUpstream());
    ASSERT_EQ(S_OK, m_sp->SetOrder(8));
    EXPECT_EQ(D + Settling(8, 10.0), AskedUpstream());
    // At or above half the rate: refused with a reason, nothing changed.
    EXPECT_EQ(E_INVALIDARG, m_sp->SetCutoffFrequency(500.0));
    EXPECT_NE(std::wstring::npos, TakeErrorInfo().description.find(L"half the input's sample rate"));

    // The source paused on its own: this filter is stopped, its upstream neighbour is not.
    ASSERT_EQ(S_OK, m_h.SourceFilter()->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_sp->SetOrder(2));
    EXPECT_NE(std::wstring::npos, TakeErrorInfo().description.find(L"Stop the whole graph"));
    // The source goes back to stopped before the whole graph is paused, so that each refusal is
    // tested from a clean start.
    ASSERT_EQ(S_OK, m_h.SourceFilter()->Stop());

    // The whole graph paused.
    ComPtr<IMediaControl> spControl;
    ASSERT_EQ(S_OK, m_h.Graph()->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(spControl.GetAddressOf())));
    // Pause may answer S_FALSE while the change of state is still under way, so every success code
    // is accepted.
    ASSERT_TRUE(SUCCEEDED(spControl->Pause()));
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_sp->SetCutoffFrequency(3.0));
    ASSERT_EQ(S_OK, spControl->Stop());

    double dCutoff = 0.0;
    UINT nOrder = 0;
    m_sp->GetCutoffFrequency(&dCutoff);
    m_sp->GetOrder(&nOrder);
    // The refused values 500 Hz, order 2 and 3 Hz have left no trace: settings and upstream count
    // are those last accepted.
    EXPECT_EQ(10.0, dCutoff);
    EXPECT_EQ(8u, nOrder);
    EXPECT_EQ(D + Settling(8, 10.0), AskedUpstream());
}

TEST_F(HighPassInGraph, RefusesARateAtOrBelowTwiceTheCutoff)
{
    // Accepted because nothing is connected yet and no rate is known. At 1000 Hz the limit is 500
    // Hz, so the refusal has to come from the connection.
    ASSERT_EQ(S_OK, m_sp->SetCutoffFrequency(600.0));
    // Set up by hand and not through the fixture's Connect, which asserts that connecting
    // succeeds.
    ASSERT_EQ(S_OK, m_h.SetFormat(SignalFormat(MEDIATYPE_SignalDoubleRate, 3, 8, kRate), 256, 8));
    EXPECT_TRUE(FAILED(m_h.Connect(m_spFilter.Get())));
}
}
