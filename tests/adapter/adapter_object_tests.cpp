// The adapter as a COM object: its settings and their refusals, their persistence, and which
// input types it takes (a refusal says why in the thread's error information).
#include "tests/adapter/AdapterTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <limits>
#include <ostream>

using namespace AdapterTest;

namespace
{
// Checks the signal adapter on its own, without a graph: no filter is connected and no sample
// flows. Each test creates fresh adapters through COM and reaches them by their interfaces: the
// settings interface, IPersistStream, or the pins found by FirstPin. Input types are judged
// through QueryAccept, so AudioType only has to build a media type from a table row. The tests
// share no adapter, but the thread's error information outlives a call, so it is taken right after
// the refusal it belongs to.
ComPtr<IBaseFilter> NewAdapter()
{
    ComPtr<IBaseFilter> sp;
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and so
    // work only in void functions. After a failure the test goes on with whatever pointer is in
    // sp.
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_OvxSignalAdapter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sp)));
    return sp;
}

ComPtr<IOvxSignalAdapter> Settings(IBaseFilter* p)
{
    ComPtr<IOvxSignalAdapter> sp;
    EXPECT_HR(S_OK, p->QueryInterface(IID_PPV_ARGS(&sp)));
    return sp;
}

TEST(AdapterSettings, DefaultsAndRefusals)
{
    ComPtr<IBaseFilter> spFilter = NewAdapter();
    ComPtr<IOvxSignalAdapter> sp = Settings(spFilter.Get());
    // Starts at a value that is not the expected default, so a GetChannel that returned S_OK
    // without writing would fail the next check.
    UINT n = 99;
    double d = 0.0;
    ASSERT_HR(S_OK, sp->GetChannel(&n));
    EXPECT_EQ(0u, n);
    ASSERT_HR(S_OK, sp->GetQuantity(&n));
    EXPECT_EQ(0u, n);
    ASSERT_HR(S_OK, sp->GetScaleFactor(&d));
    EXPECT_EQ(1.0, d);

    EXPECT_HR(E_INVALIDARG, sp->SetQuantity(9999));
    // Must directly follow the refused call: the thread has a single error object, and a later
    // call may replace it. The help context is expected to carry the same HRESULT as the return
    // value.
    const FilterTest::ErrorInfoTexts info = FilterTest::TakeErrorInfo();
    EXPECT_TRUE(info.bPresent);
    EXPECT_FALSE(info.description.empty());
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), info.helpContext);
    // Zero, NaN and infinity are refused, but a negative factor is valid, as -0.25 shows below.
    for (double bad : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_HR(E_INVALIDARG, sp->SetScaleFactor(bad)) << bad;

    ASSERT_HR(S_OK, sp->SetQuantity(OVX_QUANTITY_ACCELERATION));
    ASSERT_HR(S_OK, sp->SetScaleFactor(-0.25));
    // Taken although no input is connected, so there is no channel count to compare with. The
    // comparison comes with the type: see the ChannelOutOfRange row of the table.
    ASSERT_HR(S_OK, sp->SetChannel(3));
    ASSERT_HR(S_OK, sp->GetScaleFactor(&d));
    EXPECT_EQ(-0.25, d);

    // The output's media properties describe the input's values.
    ComPtr<IPin> spOut;
    ASSERT_TRUE(FirstPin(spFilter.Get(), PINDIR_OUTPUT, &spOut));
    ComPtr<IOvxPin> spOvx;
    ASSERT_HR(S_OK, spOut->QueryInterface(IID_PPV_ARGS(&spOvx)));
    ComPtr<IOvxMediaProperties> spProps;
    ASSERT_HR(S_OK, spOvx->GetMediaProperties(&spProps));
    ASSERT_HR(S_OK, spProps->GetQuantity(&n));
    EXPECT_EQ(static_cast<UINT>(OVX_QUANTITY_ACCELERATION), n);
    ASSERT_HR(S_OK, spProps->GetScaleFactor(&d));
    EXPECT_EQ(-0.25, d);
    ASSERT_HR(S_OK, spProps->GetChannelNumber(&n));
    EXPECT_EQ(3u, n);
}

TEST(AdapterSettings, PersistAndRestore)
{
    ComPtr<IBaseFilter> spA = NewAdapter();
    ComPtr<IOvxSignalAdapter> a = Settings(spA.Get());
    ASSERT_HR(S_OK, a->SetChannel(1));
    ASSERT_HR(S_OK, a->SetQuantity(OVX_QUANTITY_VELOCITY));
    ASSERT_HR(S_OK, a->SetScaleFactor(0.003));
    ASSERT_HR(S_OK, a->SetEdges(OVX_EDGES_ZERO));
    ComPtr<IPersistStream> spSave;
    ASSERT_HR(S_OK, spA->QueryInterface(IID_PPV_ARGS(&spSave)));
    // S_OK means there are changes to save; S_FALSE would mean there are none, so a SUCCEEDED test
    // could not tell the two apart.
    EXPECT_HR(S_OK, spSave->IsDirty());
    ULARGE_INTEGER cbMax{};
    ASSERT_HR(S_OK, spSave->GetSizeMax(&cbMax));
    // 24 bytes of version text, then 20 bytes of settings: 16 that the first version already had,
    // and 4 for the edge mode. A new persisted setting changes this number and the size check
    // after Save.
    EXPECT_EQ(44u, cbMax.QuadPart);
    ComPtr<IStream> spStream;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spStream));
    ASSERT_HR(S_OK, spSave->Save(spStream.Get(), TRUE));
    STATSTG st{};
    spStream->Stat(&st, STATFLAG_NONAME);
    EXPECT_EQ(44u, st.cbSize.QuadPart);

    // A second, untouched adapter, so the values read back can only have come from the stream.
    ComPtr<IBaseFilter> spB = NewAdapter();
    ComPtr<IPersistStream> spLoad;
    ASSERT_HR(S_OK, spB->QueryInterface(IID_PPV_ARGS(&spLoad)));
    const LARGE_INTEGER zero{};
    // Save leaves the position at the end of the record; without the rewind, Load would find
    // nothing to read.
    ASSERT_HR(S_OK, spStream->Seek(zero, STREAM_SEEK_SET, nullptr));
    ASSERT_HR(S_OK, spLoad->Load(spStream.Get()));
    ComPtr<IOvxSignalAdapter> b = Settings(spB.Get());
    UINT n = 0;
    double d = 0.0;
    b->GetChannel(&n);
    EXPECT_EQ(1u, n);
    b->GetQuantity(&n);
    EXPECT_EQ(static_cast<UINT>(OVX_QUANTITY_VELOCITY), n);
    b->GetScaleFactor(&d);
    EXPECT_EQ(0.003, d);
    b->GetEdges(&n);
    EXPECT_EQ(static_cast<UINT>(OVX_EDGES_ZERO), n);

    // A record of the first version (no edge mode, 16 bytes after the version text) loads with
    // the default.
    {
        HGLOBAL h = nullptr;
        ASSERT_HR(S_OK, GetHGlobalFromStream(spStream.Get(), &h));
        // 24 bytes of version text plus the 16 bytes of the old settings. The edge mode, at bytes
        // 40 to 43, is left out.
        std::vector<BYTE> bytes(40);
        memcpy(bytes.data(), GlobalLock(h), bytes.size());
        GlobalUnlock(h);
        ComPtr<IStream> spOld;
        ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spOld));
        // Writes version 1 as text in place of the saved version, so Load must not expect the edge
        // mode. The old settings then follow unchanged from the copied record.
        ASSERT_HR(S_OK, CPersistStream::WriteInt(spOld.Get(), 1));
        ASSERT_HR(S_OK, spOld->Write(bytes.data() + CPersistStream::kVersionTextBytes, 16, nullptr));
        ASSERT_HR(S_OK, spOld->Seek(zero, STREAM_SEEK_SET, nullptr));
        ComPtr<IBaseFilter> spOldFilter = NewAdapter();
        ComPtr<IPersistStream> spOldLoad;
        ASSERT_HR(S_OK, spOldFilter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(spOldLoad.GetAddressOf())));
        ASSERT_HR(S_OK, spOldLoad->Load(spOld.Get()));
        Settings(spOldFilter.Get())->GetScaleFactor(&d);
        EXPECT_EQ(0.003, d);
        Settings(spOldFilter.Get())->GetEdges(&n);
        EXPECT_EQ(static_cast<UINT>(OVX_EDGES_REPEAT), n);
    }

    // A damaged record (a quantity nobody knows) changes nothing.
    const LARGE_INTEGER quantityAt{{28, 0}};
    ASSERT_HR(S_OK, spStream->Seek(quantityAt, STREAM_SEEK_SET, nullptr));
    const UINT32 unknown = 9999;
    ASSERT_HR(S_OK, spStream->Write(&unknown, sizeof unknown, nullptr));
    ASSERT_HR(S_OK, spStream->Seek(zero, STREAM_SEEK_SET, nullptr));
    ComPtr<IBaseFilter> spC = NewAdapter();
    ComPtr<IPersistStream> spLoadC;
    ASSERT_HR(S_OK, spC->QueryInterface(IID_PPV_ARGS(&spLoadC)));
    EXPECT_HR(VFW_E_INVALID_FILE_FORMAT, spLoadC->Load(spStream.Get()));
    // Still the default of a new adapter: a failed Load must not leave the unknown quantity
    // behind.
    Settings(spC.Get())->GetQuantity(&n);
    EXPECT_EQ(0u, n);
}

// One row of the input type table: the format to offer, the channel selected beforehand and the
// expected answer. wSubTag is read only when wTag is WAVE_FORMAT_EXTENSIBLE; other rows give 0.
struct InputCase
{
    const char* name;
    WORD wTag;          // WAVE_FORMAT_EXTENSIBLE: the subformat's tag in wSubTag
    WORD wSubTag;
    WORD nChannels;
    WORD wBits;
    DWORD nRate;
    UINT nChannel;      // selected
    bool bAccepted;
};

// googletest finds this by argument-dependent lookup; without it, a failure would print the row as
// raw bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// Builds the audio type of a row without correcting it, so that impossible formats reach the
// adapter too.
CMediaType AudioType(const InputCase& c)
{
    WAVEFORMATEXTENSIBLE wfx{};
    wfx.Format.wFormatTag = c.wTag;
    wfx.Format.nChannels = c.nChannels;
    wfx.Format.nSamplesPerSec = c.nRate;
    // Four channels of 24 bits give 4 * 24 / 8 = 12 bytes. The division truncates, so the 12-bit
    // mono row gets 1, and the row without channels gets 0.
    wfx.Format.nBlockAlign = static_cast<WORD>(c.nChannels * c.wBits / 8);
    wfx.Format.nAvgBytesPerSec = c.nRate * wfx.Format.nBlockAlign;
    wfx.Format.wBitsPerSample = c.wBits;
    ULONG cb = sizeof(WAVEFORMATEX);
    if (c.wTag == WAVE_FORMAT_EXTENSIBLE)
    {
        // The bytes that WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX: 40 - 18 = 22. A plain format
        // keeps 0 here and passes only the first 18 bytes of wfx.
        wfx.Format.cbSize = 22;
        wfx.Samples.wValidBitsPerSample = c.wBits;
        wfx.SubFormat = GUID{c.wSubTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
        cb = sizeof wfx;
    }
    CMediaType mt(&MEDIATYPE_Audio);
    // The subtype comes from wTag even for an extensible format; the tag of the actual encoding is
    // then only in wfx.SubFormat.
    const GUID sub{c.wTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), cb);
    return mt;
}

class AdapterInputTypes : public testing::TestWithParam<InputCase>
{
};

TEST_P(AdapterInputTypes, AreTakenOrRefusedWithAReason)
{
    const InputCase& c = GetParam();
    ComPtr<IBaseFilter> spFilter = NewAdapter();
    // Selected before the type is offered, because whether a type is accepted also depends on the
    // channel: channel 2 is refused for two channels, which are numbered from 0.
    ASSERT_HR(S_OK, Settings(spFilter.Get())->SetChannel(c.nChannel));
    ComPtr<IPin> spIn;
    ASSERT_TRUE(FirstPin(spFilter.Get(), PINDIR_INPUT, &spIn));
    // Drops any error information left by earlier calls, so what is found after QueryAccept
    // belongs to it.
    FilterTest::TakeErrorInfo();
    const CMediaType mt = AudioType(c);
    // QueryAccept refuses with S_FALSE, which is a success code, so the exact value is compared.
    // The reason's help context carries VFW_E_TYPE_NOT_ACCEPTED instead.
    EXPECT_EQ(c.bAccepted ? S_OK : S_FALSE, spIn->QueryAccept(&mt));
    const FilterTest::ErrorInfoTexts info = FilterTest::TakeErrorInfo();
    if (!c.bAccepted)
    {
        EXPECT_TRUE(info.bPresent);
        EXPECT_FALSE(info.description.empty());
        EXPECT_EQ(static_cast<DWORD>(VFW_E_TYPE_NOT_ACCEPTED), info.helpContext);
    }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AdapterInputTypes, testing::Values(
    InputCase{"Pcm8", WAVE_FORMAT_PCM, 0, 1, 8, 8000, 0, true},
    InputCase{"Pcm16Stereo", WAVE_FORMAT_PCM, 0, 2, 16, 44100, 1, true},
    InputCase{"Pcm24", WAVE_FORMAT_PCM, 0, 1, 24, 48000, 0, true},
    InputCase{"Pcm32SixChannels", WAVE_FORMAT_PCM, 0, 6, 32, 48000, 5, true},
    InputCase{"Float32", WAVE_FORMAT_IEEE_FLOAT, 0, 1, 32, 1000, 0, true},
    InputCase{"Float64", WAVE_FORMAT_IEEE_FLOAT, 0, 1, 64, 1000, 0, true},
    InputCase{"ExtensiblePcm24", WAVE_FORMAT_EXTENSIBLE, WAVE_FORMAT_PCM, 4, 24, 96000, 2, true},
    InputCase{"ExtensibleFloat64", WAVE_FORMAT_EXTENSIBLE, WAVE_FORMAT_IEEE_FLOAT, 2, 64, 8000, 0, true},
    InputCase{"Pcm12", WAVE_FORMAT_PCM, 0, 1, 12, 8000, 0, false},
    InputCase{"Float16", WAVE_FORMAT_IEEE_FLOAT, 0, 1, 16, 8000, 0, false},
    InputCase{"Mp3", 0x0055, 0, 2, 16, 44100, 0, false},
    InputCase{"ExtensibleCompressed", WAVE_FORMAT_EXTENSIBLE, 0x0055, 2, 16, 44100, 0, false},
    InputCase{"NoChannels", WAVE_FORMAT_PCM, 0, 0, 16, 8000, 0, false},
    InputCase{"NoRate", WAVE_FORMAT_PCM, 0, 1, 16, 0, 0, false},
    InputCase{"ChannelOutOfRange", WAVE_FORMAT_PCM, 0, 2, 16, 8000, 2, false}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST(AdapterInputTypesOther, VideoAndMissingFormatsAreRefused)
{
    ComPtr<IBaseFilter> spFilter = NewAdapter();
    ComPtr<IPin> spIn;
    ASSERT_TRUE(FirstPin(spFilter.Get(), PINDIR_INPUT, &spIn));
    CMediaType video(&MEDIATYPE_Video);
    EXPECT_HR(S_FALSE, spIn->QueryAccept(&video));
    CMediaType bare(&MEDIATYPE_Audio);
    // Announces a WAVEFORMATEX but sets no format block, so the length is 0 and the pointer null.
    // The adapter has to check this before it reads any field.
    bare.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_HR(S_FALSE, spIn->QueryAccept(&bare));
}
}
